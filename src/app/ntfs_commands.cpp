// The NTFS side of Recover and Wipe: the recovery thread, folders with their
// listed children, encrypted items through the raw import, and the wipe.
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/salvikdlg.h"
#include "core/rowformat.h"
#include "core/strings.h"
#include "platform/messagebox.h"

namespace app {
namespace {

constexpr DWORD kFolderFlag = 0x10000000;

// Bytes fed to the encrypted-file import in this run of the program.
DWORD g_dwImportedBytes = 0;

// A folder's own path as its children's folder cells show it.
std::string ChildFolderText(const std::string& folderCell, const std::string& name) {
    std::string parent = folderCell;
    if (parent.find_last_of('\\') == 2) {
        while (!parent.empty() && parent.back() == '\\') parent.pop_back();
    }
    return parent + "\\" + name;
}

}  // namespace

// The raw import's reader: the next bytes of the temporary copy.
DWORD EncryptedImportCallback(PBYTE pbData, PVOID pvCallbackContext, PULONG ulLength) {
    HANDLE file = *static_cast<HANDLE*>(pvCallbackContext);
    DWORD read = 0;
    if (!ReadFile(file, pbData, *ulLength, &read, nullptr)) read = 0;
    *ulLength = read;
    g_dwImportedBytes += read;
    std::printf("\r %u", g_dwImportedBytes);
    std::fflush(stdout);
    return 0;
}

std::string SafeFileName(const std::string& name) {
    // Names come from the volume: none may lead out of the destination folder.
    std::string safe;
    for (char c : name) {
        if (c == '?') continue;  // characters the code page lacked
        safe += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    }
    if (safe.empty() || safe == "." || safe == "..") safe.insert(safe.begin(), '_');
    return safe;
}

bool CSalvikDlg::RestoreEncryptedFile(const std::string& temporaryPath) {
    HANDLE file = CreateFileA(temporaryPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ShowSystemError(GetLastError());
        return false;
    }
    const std::string finalPath = temporaryPath.substr(0, temporaryPath.rfind('.'));
    PVOID context = nullptr;
    const DWORD opened = OpenEncryptedFileRawA(finalPath.c_str(), CREATE_FOR_IMPORT, &context);
    if (opened != 0) {
        ShowSystemError(opened);
        CloseHandle(file);
        return false;
    }
    const DWORD imported = WriteEncryptedFileRaw(&EncryptedImportCallback, &file, context);
    CloseEncryptedFileRaw(context);
    CloseHandle(file);
    if (imported != 0) {
        ShowSystemError(imported);
        return false;
    }
    return true;
}

bool CSalvikDlg::RecoverNtfsFile(std::string targetPath, const std::string& fileName, DWORD position,
                                 ULONGLONG size, const FileDetail& detail, bool topLevel) {
    const bool encrypted = (detail.dwAttributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    if (encrypted) targetPath += ".tmp";
    if (topLevel && GetFileAttributesA(targetPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        const std::string question = core::LoadString(core::IDS_OVERWRITE) + PathFindFileNameA(targetPath.c_str());
        if (AfxMessageBox(question.c_str(), MB_OKCANCEL | MB_ICONWARNING) != IDOK) {
            m_recoveryEnded = true;
            return false;
        }
    }
    HANDLE file = CreateFileA(targetPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              detail.dwAttributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ShowSystemError(GetLastError());
        if (topLevel) {
            AfxMessageBox((targetPath + " CreateFile Failure!!").c_str(), MB_ICONWARNING);
            m_recoveryEnded = true;
        }
        return false;
    }
    // The size comes from the record, in 64 bits; the cell of a deep-scan row
    // may have been cut.
    size = detail.n64Size;
    m_view.SetProgressRange(IDC_WORK_PROGRESS, 0, static_cast<int>(std::min<ULONGLONG>(size, INT_MAX)));
    ULONGLONG done = 0;
    const DWORD result = m_NTFSDrive.ExtractFile(position, file, size, [&](DWORD bytes) {
        done += bytes;
        m_view.SetProgressPos(IDC_WORK_PROGRESS, static_cast<int>(std::min<ULONGLONG>(done, INT_MAX)));
    });
    CloseHandle(file);
    if (result != 0) {
        ShowSystemError(result);
        if (topLevel) AfxMessageBox((fileName + " failed!!").c_str(), MB_ICONWARNING);
        m_view.SetProgressPos(IDC_WORK_PROGRESS, 0);
        return false;
    }
    if (encrypted) {
        if (RestoreEncryptedFile(targetPath)) {
            DeleteFileA(targetPath.c_str());
        } else {
            // The image is the only copy of the recovered data: it stays.
            AfxMessageBox(("The encrypted data of " + fileName + " was kept in " + targetPath + ".").c_str(),
                          MB_ICONINFORMATION);
        }
        targetPath.erase(targetPath.rfind('.'));
    }
    HANDLE dated = CreateFileA(targetPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    if (dated != INVALID_HANDLE_VALUE) {
        // The data's last modification, as column 4 shows it.
        SetFileTime(dated, nullptr, nullptr, &detail.ftModification);
        CloseHandle(dated);
    }
    m_view.SetProgressPos(IDC_WORK_PROGRESS, 0);
    return true;
}

void CSalvikDlg::RecoverNtfsFolder(std::string targetPath, std::string sourcePath, bool compress) {
    if (!CreateDirectoryA(targetPath.c_str(), nullptr)) {
        ShowSystemError(GetLastError());
        return;
    }
    if (compress) {
        // Compressed again where the destination can; elsewhere the contents
        // are recovered uncompressed.
        HANDLE folder = CreateFileA(targetPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    0x02000000 /* backup semantics: a folder */, nullptr);
        if (folder != INVALID_HANDLE_VALUE) {
            USHORT format = 1;
            DWORD returned = 0;
            DeviceIoControl(folder, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr);
            CloseHandle(folder);
        }
    }
    const int rows = m_list.GetItemCount();
    for (int row = 0; row < rows; ++row) {
        if (m_closing) return;
        if (m_list.GetItemText(row, core::kColFolder) != sourcePath) continue;
        const std::string fileName = m_list.GetItemText(row, core::kColName);
        const std::string childPath = targetPath + "\\" + SafeFileName(fileName);
        const ULONGLONG size = core::ParseSize64(m_list.GetItemText(row, core::kColSize));
        const DWORD position = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocator)) + 16);
        FileDetail detail{};
        if (const DWORD error = m_NTFSDrive.GetFileDetail(position, detail, true)) {
            ShowSystemError(error);
            return;
        }
        if (detail.dwNameFlags & kFolderFlag) {
            RecoverNtfsFolder(childPath, ChildFolderText(m_list.GetItemText(row, core::kColFolder), fileName),
                              (detail.dwAttributes & FILE_ATTRIBUTE_COMPRESSED) != 0);
        } else if (!RecoverNtfsFile(childPath, fileName, position, size, detail, false)) {
            return;
        }
    }
}

UINT CSalvikDlg::NtfsRecoveryThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    std::string path;
    if (!dialog->BeginRecovery(path)) return 1;
    return dialog->RunNtfsRecovery(path) ? 0 : 1;
}

bool CSalvikDlg::RunNtfsRecovery(const std::string& destination) {
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) m_view.EnableControl(id, false);
    m_recoveryEnded = false;
    bool complete = true;
    for (int row = m_list.GetNextSelected(-1); row >= 0 && !m_closing; row = m_list.GetNextSelected(row)) {
        const std::string fileName = m_list.GetItemText(row, core::kColName);
        const ULONGLONG size = core::ParseSize64(m_list.GetItemText(row, core::kColSize));
        const DWORD position = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocator)) + 16);
        const std::string targetPath = destination + "\\" + SafeFileName(fileName);
        FileDetail detail{};
        if (const DWORD error = m_NTFSDrive.GetFileDetail(position, detail, true)) {
            ShowSystemError(error);
            complete = false;
            break;
        }
        if (detail.dwNameFlags & kFolderFlag) {
            RecoverNtfsFolder(targetPath, ChildFolderText(m_list.GetItemText(row, core::kColFolder), fileName),
                              (detail.dwAttributes & FILE_ATTRIBUTE_COMPRESSED) != 0);
            continue;
        }
        RecoverNtfsFile(targetPath, fileName, position, size, detail, true);
        if (m_recoveryEnded) {
            complete = false;
            break;
        }
    }
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) m_view.EnableControl(id, true);
    if (!complete) return false;
    AfxMessageBox(core::LoadString(core::IDS_RECOVERY_DONE).c_str(), MB_ICONINFORMATION);
    m_view.OpenFolder(destination);
    return true;
}

void CSalvikDlg::WipeNtfsItems() {
    if (m_list.GetNextSelected(-1) < 0) {
        AfxMessageBox(core::LoadString(core::IDS_SELECT_WIPE).c_str(), MB_ICONWARNING);
        return;
    }
    if (g_bIsVer6 && m_bSystemDrive) {
        AfxMessageBox(core::LoadString(core::IDS_SYSTEM_DRIVE).c_str(), MB_ICONWARNING);
        return;
    }
    if (AfxMessageBox(core::LoadString(core::IDS_WIPE_CONFIRM).c_str(), MB_OKCANCEL | MB_ICONWARNING) != IDOK) return;

    DWORD returned = 0;
    if (g_bIsVer6 &&
        !DeviceIoControl(m_NTFSDrive.m_hDrive, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        bool locked = false;
        if (GetLastError() == ERROR_NOT_READY) {
            // The medium went away and came back: open it anew and try once more.
            CloseDrive();
            m_hDrive = CreateFileA(m_cstrDevicePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            m_NTFSDrive.m_hDrive = m_hDrive;
            locked = DeviceIoControl(m_NTFSDrive.m_hDrive, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned,
                                     nullptr) != FALSE;
        }
        if (!locked) {
            if (GetLastError() == ERROR_ACCESS_DENIED)
                AfxMessageBox(core::LoadString(core::IDS_DRIVE_IN_USE).c_str(), MB_ICONWARNING);
            else
                ShowSystemError(GetLastError());
            return;
        }
    }

    m_view.ShowBusyWindow(kBusyWiping);
    for (int row = m_list.GetNextSelected(-1); row >= 0; row = m_list.GetNextSelected(row - 1)) {
        const DWORD position = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocator)) + 16);
        const LONGLONG cluster = core::ParseInt64(m_list.GetItemText(row, core::kColLocatorCluster));
        const DWORD slot = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocatorSlot)));
        if (const DWORD error = m_NTFSDrive.DeleteFile(position, cluster, slot)) {
            ShowSystemError(error);
            break;
        }
        m_list.DeleteItem(row);
    }
    m_view.CloseBusyWindow();
    if (g_bIsVer6 &&
        !DeviceIoControl(m_NTFSDrive.m_hDrive, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
        ShowSystemError(GetLastError());
}

}  // namespace app
