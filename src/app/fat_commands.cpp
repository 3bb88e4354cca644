// The FAT side of the dialog's commands: the scan hand-off, recovery and wipe.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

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

// The folder locator of a walk row (the first cluster of the folder it was
// found in), or nothing for a deep-scan row.
std::optional<DWORD> RowFolder(const core::FoundItemList& list, int row) {
    if (core::ParseInt(list.GetItemText(row, core::kColLocatorCluster)) != 0) return std::nullopt;
    std::uint32_t folder = 0, index = 0;
    if (!CFATDrive::ParseWalkLocator(list.GetItemText(row, core::kColLocatorSlot), folder, index))
        return std::nullopt;
    return folder;
}

bool FolderRow(const core::FoundItemList& list, int row) {
    return list.GetItemText(row, core::kColAttributes).find('D') != std::string::npos;
}

// How the run's messages name an item: its folder and name.
std::string ItemText(const core::FoundItemList& list, int row) {
    std::string folder = list.GetItemText(row, core::kColFolder);
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder + list.GetItemText(row, core::kColName);
}

// The FAT engine's own codes in words of the FAT; other codes as the system says.
std::string FatErrorText(DWORD code) {
    switch (code) {
    case CFATDrive::kErrUnknownType:
        return "The volume is not FAT12, FAT16 or FAT32, or its boot sector is damaged (error 42).";
    case CFATDrive::kErrFatAccess:
        return "The volume's FAT could not be read or written, or it does not fit on the volume (error 43).";
    default: return {};
    }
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
        // The engine's box has named what the volume holds for 42.
        if (code == CFATDrive::kErrFatAccess) {
            AfxMessageBox(FatErrorText(code).c_str(), MB_ICONERROR);
        } else if (code != CFATDrive::kErrUnknownType) {
            ShowSystemError(code);
        }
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
    const std::string itemName = PathFindFileNameA(targetPath.c_str());
    // Another file's bytes are never written under this item's name.
    const CFATDrive::ItemCheck check = m_FATDrive.CheckItem(firstCluster, size);
    if (check.overwritten) {
        const std::string text = itemName + ": overwritten. Its first cluster (" + std::to_string(firstCluster) +
                                 ") now belongs to another file, so it is not recovered.";
        AfxMessageBox(text.c_str(), MB_ICONWARNING);
        return false;
    }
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
    if (check.guessed) {
        const std::string text = itemName +
                                 ": guessed, check it. Its clusters after the first are a guess that skips clusters "
                                 "in use, runs through another found item or may have lost the high word of its "
                                 "first cluster.";
        AfxMessageBox(text.c_str(), MB_ICONINFORMATION);
    }
    return true;
}

void CSalvikDlg::RecoverFatFolder(std::string cstrTargetPath, DWORD folderCluster, int depth) {
    if (!CreateDirectoryA(cstrTargetPath.c_str(), nullptr)) {
        ShowSystemError(GetLastError());
        return;
    }
    // A damaged volume can list a folder inside itself.
    if (depth >= 128) return;
    const int count = m_list.GetItemCount();
    for (int row = 0; row < count; ++row) {
        const auto parent = RowFolder(m_list, row);
        if (!parent || *parent != folderCluster) continue;
        const std::string cstrFileName = fat::SafeName(m_list.GetItemText(row, core::kColName));
        const std::uint64_t size = FatSizeCell(m_list.GetItemText(row, core::kColSize));
        const auto firstCluster = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocator)));
        const std::string childTarget = cstrTargetPath + "\\" + cstrFileName;
        if (FolderRow(m_list, row)) {
            if (firstCluster != folderCluster) RecoverFatFolder(childTarget, firstCluster, depth + 1);
            continue;
        }
        // A failed item is reported by RecoverFatFile; the others go on.
        RecoverFatFile(childTarget, firstCluster, size, m_list.GetItemText(row, core::kColModified), false);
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
            dialog->RecoverFatFolder(cstrTargetPath, firstCluster);
            continue;
        }
        // An item that fails is reported on its own; the run goes on.
        if (!dialog->RecoverFatFile(cstrTargetPath, firstCluster, size, list.GetItemText(row, core::kColModified),
                                    true))
            completed = false;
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
        const CFATDrive::ItemPlace place = CFATDrive::PlaceOfRow(list, row);
        view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(place.size));
        std::string note;
        const DWORD code = drive.WipeItem(place, CFATDrive::ProgressBar{&view, IDC_WORK_PROGRESS}, note);
        if (code == CFATDrive::kErrWipeStopped) {
            const std::string text = ItemText(list, row) + ": the wipe " + note + ". Its names are kept.";
            AfxMessageBox(text.c_str(), MB_ICONWARNING);
            break;
        }
        if (code != ERROR_SUCCESS) {
            const std::string text = FatErrorText(code);
            if (text.empty()) {
                dialog->ShowSystemError(code);
            } else {
                AfxMessageBox(text.c_str(), MB_ICONERROR);
            }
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
