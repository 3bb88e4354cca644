// The NTFS side of Recover and Wipe: the recovery thread, folders with their
// listed children, encrypted items through the raw import, and the wipe.
#include <climits>
#include <cstring>

#include "app/salvikdlg.h"
#include "core/readfailures.h"
#include "core/rowformat.h"
#include "core/strings.h"
#include "core/text.h"
#include "platform/messagebox.h"

namespace app {
namespace {

constexpr DWORD kFolderFlag = 0x10000000;

// A folder's own path as its children's folder cells show it.
// The path of an item from the root, without the drive: its folder's and its
// name (the root itself is ".").
std::string ItemPath(const char* folder, const char* name) {
    const bool root = !*folder || std::strcmp(folder, ".") == 0;
    return root ? std::string(name) : std::string(folder) + "\\" + name;
}

}  // namespace

// The raw import's reader: the next bytes of the encrypted item's image.
DWORD EncryptedImportCallback(PBYTE pbData, PVOID pvCallbackContext, PULONG ulLength) {
    HANDLE file = *static_cast<HANDLE*>(pvCallbackContext);
    DWORD read = 0;
    if (!ReadFile(file, pbData, *ulLength, &read, nullptr)) read = 0;
    *ulLength = read;
    return 0;
}

bool CSalvikDlg::RestoreEncryptedFile(HANDLE image, const std::string& importPath) {
    if (SetFilePointer(image, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
        ShowSystemError(GetLastError());
        return false;
    }
    PVOID context = nullptr;
    const DWORD opened = OpenEncryptedFileRawA(importPath.c_str(), CREATE_FOR_IMPORT, &context);
    if (opened != 0) {
        ShowSystemError(opened);
        return false;
    }
    const DWORD imported = WriteEncryptedFileRaw(&EncryptedImportCallback, &image, context);
    CloseEncryptedFileRaw(context);
    if (imported != 0) {
        ShowSystemError(imported);
        return false;
    }
    return true;
}

CSalvikDlg::ItemResult CSalvikDlg::RecoverNtfsFile(RecoveryWriter& writer, const platform::Folder& parent,
                                                   const std::string& fileName, DWORD position, ULONGLONG size,
                                                   const FileDetail& detail, bool topLevel) {
    std::string safeName;
    bool replace = false;
    const ItemResult chosen = ChooseTarget(writer, parent, fileName, topLevel, safeName, replace);
    if (chosen != ItemResult::Done) return chosen;
    const bool readOnly = (detail.dwAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    RecoveryWriter::File file;
    if (const DWORD code = writer.BeginFile(parent, safeName, replace, readOnly, file)) {
        ReportItemFailure(writer, fileName, code, {});
        return ItemResult::Failed;
    }
    // The size comes from the record, in 64 bits; the cell of a deep-scan row
    // may have been cut.
    size = detail.n64Size;
    m_view.SetProgressRange(IDC_WORK_PROGRESS, 0, static_cast<int>(std::min<ULONGLONG>(size, INT_MAX)));
    ULONGLONG done = 0;
    const DWORD result = m_NTFSDrive.ExtractFile(position, file.handle, size, [&](DWORD bytes) {
        done += bytes;
        m_view.SetProgressPos(IDC_WORK_PROGRESS, static_cast<int>(std::min<ULONGLONG>(done, INT_MAX)));
    });
    m_view.SetProgressPos(IDC_WORK_PROGRESS, 0);
    const bool encrypted = (detail.dwAttributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    if (!encrypted || result != ERROR_SUCCESS) {
        return FinishSalvagedFile(writer, file, fileName, result, &detail.ftModification,
                                  m_NTFSDrive.LastUnreadable());
    }

    // The file holds the item's raw image; the import writes the file itself
    // into a second temporary file, which then takes the item's name.
    RecoveryWriter::File imported;
    DWORD code = writer.BeginFile(parent, safeName, replace, readOnly, imported);
    if (code == ERROR_SUCCESS && !RestoreEncryptedFile(file.handle, RecoveryWriter::TemporaryPath(imported)))
        code = ERROR_INVALID_DATA;
    if (code != ERROR_SUCCESS) {
        // The image is the only copy of the recovered data: it stays.
        writer.DiscardFile(imported);
        const std::string kept = writer.AbandonFile(file, ".tmp");
        writer.Failed(fileName);
        if (!m_closing && !kept.empty())
            AfxMessageBox(("The encrypted data of " + fileName + " was kept in " + parent.PathOf(kept) + ".").c_str(),
                          MB_ICONINFORMATION);
        return m_closing ? ItemResult::EndRun : ItemResult::Failed;
    }
    writer.DiscardFile(file);
    return FinishFile(writer, imported, fileName, ERROR_SUCCESS, &detail.ftModification);
}

CSalvikDlg::ItemResult CSalvikDlg::RecoverNtfsFolder(RecoveryWriter& writer, const platform::Folder& parent,
                                                     const std::string& fileName, const std::string& path,
                                                     bool compress) {
    platform::Folder folder;
    std::string finalName;
    if (const DWORD code = writer.MakeFolder(parent, MakeSafeName(fileName), folder, finalName)) {
        ReportItemFailure(writer, fileName, code, {});
        return ItemResult::Failed;
    }
    if (compress) {
        // Compressed again where the destination can; elsewhere the contents
        // are recovered uncompressed. The folder is reached through its own
        // descriptor, never by its path.
        const std::string self = "/proc/self/fd/" + std::to_string(folder.Descriptor());
        HANDLE handle = CreateFileA(self.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0x02000000 /* backup semantics: a folder */, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            USHORT format = 1;
            DWORD returned = 0;
            DeviceIoControl(handle, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr);
            CloseHandle(handle);
        }
    }
    // Its items are the walk rows whose folder cell is its path, as the list
    // cut it; where the cut made two folders' cells alike, the path the
    // item's own records give decides.
    const std::string cell(core::CutToCharacters(NtfsFolderCell(path), core::FoundItemList::kMaxCellLength));
    const int rows = m_list.GetItemCount();
    for (int row = 0; row < rows; ++row) {
        if (m_closing) return ItemResult::EndRun;
        if (m_list.GetItemText(row, core::kColFolder) != cell) continue;
        const std::string childName = m_list.GetItemText(row, core::kColName);
        const ULONGLONG size = core::ParseSize64(m_list.GetItemText(row, core::kColSize));
        const DWORD position = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocator)) + 16);
        FileDetail detail{};
        if (const DWORD error = m_NTFSDrive.GetFileDetail(position, detail, true)) {
            ReportItemFailure(writer, childName, error, {});
            continue;
        }
        if (path != detail.szFolder) continue;
        // The whole name, which the cell may hold only in part.
        const ItemResult result =
            (detail.dwNameFlags & kFolderFlag)
                ? RecoverNtfsFolder(writer, folder, detail.szFileName, ItemPath(detail.szFolder, detail.szFileName),
                                    (detail.dwAttributes & FILE_ATTRIBUTE_COMPRESSED) != 0)
                : RecoverNtfsFile(writer, folder, detail.szFileName, position, size, detail, false);
        if (result == ItemResult::EndRun) return result;
    }
    return ItemResult::Done;
}

UINT CSalvikDlg::NtfsRecoveryThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    return dialog->RunRecovery([dialog](RecoveryWriter& writer, int row) {
        return dialog->RecoverNtfsRow(writer, row);
    });
}

CSalvikDlg::ItemResult CSalvikDlg::RecoverNtfsRow(RecoveryWriter& writer, int row) {
    const std::string fileName = m_list.GetItemText(row, core::kColName);
    const ULONGLONG size = core::ParseSize64(m_list.GetItemText(row, core::kColSize));
    const DWORD position = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocator)) + 16);
    FileDetail detail{};
    if (const DWORD error = m_NTFSDrive.GetFileDetail(position, detail, true)) {
        ReportItemFailure(writer, fileName, error, {});
        return ItemResult::Failed;
    }
    return (detail.dwNameFlags & kFolderFlag)
               ? RecoverNtfsFolder(writer, writer.Root(), detail.szFileName,
                                   ItemPath(detail.szFolder, detail.szFileName),
                                   (detail.dwAttributes & FILE_ATTRIBUTE_COMPRESSED) != 0)
               : RecoverNtfsFile(writer, writer.Root(), detail.szFileName, position, size, detail, true);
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
    if (RefuseWipeOfVolumeInUse()) return;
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
    // A wiped row leaves the list, so the next search starts one row up; a
    // row that could not be wiped stays, and the search goes on after it.
    bool kept = false;
    for (int row = m_list.GetNextSelected(-1); row >= 0; row = m_list.GetNextSelected(kept ? row : row - 1)) {
        kept = false;
        const DWORD position = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocator)) + 16);
        const LONGLONG cluster = core::ParseInt64(m_list.GetItemText(row, core::kColLocatorCluster));
        const DWORD slot = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocatorSlot)));
        const DWORD error = m_NTFSDrive.DeleteFile(position, cluster, slot);
        if (error == NTFS_UNREAD) {
            ReportWipeFailure(m_list.GetItemText(row, core::kColName), m_NTFSDrive.LastUnread());
            kept = true;
            continue;
        }
        if (error != 0) {
            const std::string name = m_list.GetItemText(row, core::kColName);
            AfxMessageBox((name + ": the wipe failed: " + core::ErrorText(error)).c_str(), MB_ICONERROR);
            break;
        }
        m_list.DeleteItem(row);
    }
    // The count follows the list: wiped rows are gone from it.
    m_view.SetControlText(IDC_FOUND_COUNT, std::to_string(m_list.GetItemCount()));
    m_view.CloseBusyWindow();
    if (g_bIsVer6 &&
        !DeviceIoControl(m_NTFSDrive.m_hDrive, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
        ShowSystemError(GetLastError());
}

}  // namespace app
