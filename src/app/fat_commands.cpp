// The FAT side of the dialog's commands: the scan hand-off, recovery and wipe.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "app/salvikdlg.h"
#include "core/rowformat.h"
#include "core/strings.h"
#include "fat/direntry.h"
#include "platform/messagebox.h"

namespace app {

namespace {

// Sizes are unsigned 32-bit values on FAT: a cell is read whole, never as a
// signed number, so files of 2 GiB up to 4 GiB less one byte stay whole.
std::uint64_t FatSizeCell(const std::string& cell) {
    return std::min<std::uint64_t>(core::ParseSize64(cell), 0xFFFFFFFFu);
}

// The progress range of an item: the size, cut to what the bar can hold.
int ProgressUpper(std::uint64_t size) { return static_cast<int>(std::min<std::uint64_t>(size, INT_MAX)); }

// The source folder of a folder row: its folder cell and its name, with the
// bare drive root ("E:\") joined without a second backslash.
std::string FolderSourcePath(std::string folder, const std::string& name) {
    if (folder.rfind('\\') == 2) {
        while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    }
    return folder + "\\" + name;
}

// Column 4 back into a last-write time: year, month, day, hour and minute at
// fixed places, local time, seconds 0. False when the text is no valid time.
bool TimeFromCell(const std::string& cell, FILETIME& utc) {
    if (cell.size() < 16) return false;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(std::atoi(cell.substr(0, 4).c_str()));
    st.wMonth = static_cast<WORD>(std::atoi(cell.substr(5, 2).c_str()));
    st.wDay = static_cast<WORD>(std::atoi(cell.substr(8, 2).c_str()));
    st.wHour = static_cast<WORD>(std::atoi(cell.substr(11, 2).c_str()));
    st.wMinute = static_cast<WORD>(std::atoi(cell.substr(14, 2).c_str()));
    if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 || st.wHour > 23 || st.wMinute > 59)
        return false;
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft)) return false;
    return LocalFileTimeToFileTime(&ft, &utc) != FALSE;
}

}  // namespace

void CSalvikDlg::FatHandOff(const OpenedVolume& volume, const std::string& filter, bool ntFamily) {
    m_FATDrive.SetDrive(m_hDrive, static_cast<BYTE>(volume.driveCode), ntFamily ? TRUE : FALSE, &m_list, &m_view);
    const DWORD code = m_FATDrive.Initialize();
    if (code != ERROR_SUCCESS) {
        ShowSystemError(code);
        // The engine had taken the handle; it is closed once, there.
        m_FATDrive.CloseDrive();
        m_hDrive = INVALID_HANDLE_VALUE;
        return;
    }
    // The engine keeps the handle for recovery and wiping; the next scan opens
    // the volume anew.
    m_hDrive = INVALID_HANDLE_VALUE;
    m_bFatList = true;
    m_FATDrive.ScanDrive(filter);
}

bool CSalvikDlg::RecoverFatFile(std::string targetPath, DWORD firstCluster, std::uint64_t size,
                                const std::string& modified, bool askOverwrite) {
    targetPath.erase(std::remove(targetPath.begin(), targetPath.end(), '?'), targetPath.end());
    if (askOverwrite && GetFileAttributesA(targetPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        const std::string cstrMessage = core::LoadString(core::IDS_OVERWRITE) + PathFindFileNameA(targetPath.c_str());
        if (AfxMessageBox(cstrMessage.c_str(), MB_OKCANCEL | MB_ICONWARNING) != IDOK) return false;
    }
    HANDLE hFile = CreateFileA(targetPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        ShowSystemError(GetLastError());
        return false;
    }
    m_view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(size));
    const DWORD code = m_FATDrive.ExtractFile(hFile, firstCluster, static_cast<LONGLONG>(size),
                                              CFATDrive::ProgressBar{&m_view, IDC_WORK_PROGRESS});
    if (code != ERROR_SUCCESS) {
        ShowSystemError(code);
        CloseHandle(hFile);
        m_view.SetProgressPos(IDC_WORK_PROGRESS, 0);
        return false;
    }
    CloseHandle(hFile);

    FILETIME uft{};
    if (TimeFromCell(modified, uft)) {
        hFile = CreateFileA(targetPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
        if (hFile != INVALID_HANDLE_VALUE) {
            SetFileTime(hFile, nullptr, nullptr, &uft);
            CloseHandle(hFile);
        }
    }
    m_view.SetProgressPos(IDC_WORK_PROGRESS, 0);
    return true;
}

void CSalvikDlg::RecoverFatFolder(std::string cstrTargetPath, std::string cstrParentDir) {
    if (!CreateDirectoryA(cstrTargetPath.c_str(), nullptr)) {
        ShowSystemError(GetLastError());
        return;
    }
    const int count = m_list.GetItemCount();
    for (int row = 0; row < count; ++row) {
        const std::string cstrParentDirTmp = m_list.GetItemText(row, core::kColFolder);
        if (cstrParentDirTmp != cstrParentDir) continue;
        const std::string cstrFileName = fat::SafeName(m_list.GetItemText(row, core::kColName));
        const std::uint64_t size = FatSizeCell(m_list.GetItemText(row, core::kColSize));
        const auto firstCluster = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocator)));
        const std::string childTarget = cstrTargetPath + "\\" + cstrFileName;
        if (size == 0) {
            RecoverFatFolder(childTarget, FolderSourcePath(cstrParentDirTmp, m_list.GetItemText(row, core::kColName)));
            continue;
        }
        if (!RecoverFatFile(childTarget, firstCluster, size, m_list.GetItemText(row, core::kColModified), false))
            return;
    }
}

UINT CSalvikDlg::FatRecoveryThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    std::string szPath;
    if (!dialog->BeginRecovery(szPath)) return 1;

    SalvikView& view = dialog->m_view;
    core::FoundItemList& list = dialog->m_list;
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) view.EnableControl(id, false);
    bool completed = true;
    for (int row = list.GetNextSelected(-1); row >= 0; row = list.GetNextSelected(row)) {
        const std::string cstrFileName = fat::SafeName(list.GetItemText(row, core::kColName));
        const std::uint64_t size = FatSizeCell(list.GetItemText(row, core::kColSize));
        const auto firstCluster = static_cast<DWORD>(core::ParseInt(list.GetItemText(row, core::kColLocator)));
        const std::string cstrTargetPath = szPath + "\\" + cstrFileName;
        if (size == 0) {
            const std::string cstrParentDir =
                FolderSourcePath(list.GetItemText(row, core::kColFolder), list.GetItemText(row, core::kColName));
            dialog->RecoverFatFolder(cstrTargetPath, cstrParentDir);
            continue;
        }
        if (!dialog->RecoverFatFile(cstrTargetPath, firstCluster, size, list.GetItemText(row, core::kColModified),
                                    true)) {
            completed = false;
            break;
        }
    }
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) view.EnableControl(id, true);
    if (!completed) return 1;
    AfxMessageBox(core::LoadString(core::IDS_RECOVERY_DONE).c_str(), MB_ICONINFORMATION);
    view.OpenFolder(szPath);
    return 0;
}

UINT CSalvikDlg::FatWipeThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    SalvikView& view = dialog->m_view;
    core::FoundItemList& list = dialog->m_list;
    CFATDrive& drive = dialog->m_FATDrive;

    if (list.GetNextSelected(-1) < 0) {
        AfxMessageBox(core::LoadString(core::IDS_SELECT_WIPE).c_str(), MB_ICONWARNING);
        return 1;
    }
    if (dialog->RefuseWipeOfVolumeInUse()) return 1;
    if (AfxMessageBox(core::LoadString(core::IDS_WIPE_CONFIRM).c_str(), MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return 1;
    DWORD dwBytesReturned = 0;
    if (g_bIsVer6 &&
        !DeviceIoControl(drive.DriveHandle(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &dwBytesReturned, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED) {
            AfxMessageBox(core::LoadString(core::IDS_DRIVE_IN_USE).c_str(), MB_ICONWARNING);
        } else {
            dialog->ShowSystemError(code);
        }
        return 1;
    }

    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) view.EnableControl(id, false);
    for (int row = list.GetNextSelected(-1); row >= 0; row = list.GetNextSelected(row - 1)) {
        const auto size = static_cast<DWORD>(FatSizeCell(list.GetItemText(row, core::kColSize)));
        const auto firstCluster = static_cast<DWORD>(core::ParseInt(list.GetItemText(row, core::kColLocator)));
        const auto dirCluster = static_cast<DWORD>(core::ParseInt(list.GetItemText(row, core::kColLocatorCluster)));
        const auto entryOffset = static_cast<DWORD>(core::ParseInt(list.GetItemText(row, core::kColLocatorSlot)));
        view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(size));
        const DWORD code = drive.DeleteFile(firstCluster, size, dirCluster, entryOffset,
                                            CFATDrive::ProgressBar{&view, IDC_WORK_PROGRESS});
        if (code != ERROR_SUCCESS) {
            dialog->ShowSystemError(code);
            break;
        }
        list.DeleteItem(row);
        view.SetProgressPos(IDC_WORK_PROGRESS, 0);
    }
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) view.EnableControl(id, true);

    if (g_bIsVer6 &&
        !DeviceIoControl(drive.DriveHandle(), FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &dwBytesReturned, nullptr)) {
        dialog->ShowSystemError(GetLastError());
        return 1;
    }
    return 0;
}

}  // namespace app
