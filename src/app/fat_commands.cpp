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

CSalvikDlg::ItemResult CSalvikDlg::RecoverFatFile(RecoveryWriter& writer, const platform::Folder& parent,
                                                  const std::string& name, DWORD firstCluster, std::uint64_t size,
                                                  const std::string& modified, bool topLevel) {
    std::string safeName;
    bool replace = false;
    const ItemResult chosen = ChooseTarget(writer, parent, name, topLevel, safeName, replace);
    if (chosen != ItemResult::Done) return chosen;
    RecoveryWriter::File file;
    if (const DWORD code = writer.BeginFile(parent, safeName, replace, false, file)) {
        ReportItemFailure(writer, name, code, {});
        return ItemResult::Failed;
    }
    m_view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(size));
    const DWORD code = m_FATDrive.ExtractFile(file.handle, firstCluster, static_cast<LONGLONG>(size),
                                              CFATDrive::ProgressBar{&m_view, IDC_WORK_PROGRESS});
    m_view.SetProgressPos(IDC_WORK_PROGRESS, 0);
    FILETIME uft{};
    const bool dated = TimeFromCell(modified, uft);
    return FinishFile(writer, file, name, code, dated ? &uft : nullptr);
}

CSalvikDlg::ItemResult CSalvikDlg::RecoverFatFolder(RecoveryWriter& writer, const platform::Folder& parent,
                                                    const std::string& name, const std::string& cstrParentDir) {
    platform::Folder folder;
    std::string finalName;
    if (const DWORD code = writer.MakeFolder(parent, MakeSafeName(name), folder, finalName)) {
        ReportItemFailure(writer, name, code, {});
        return ItemResult::Failed;
    }
    const int count = m_list.GetItemCount();
    for (int row = 0; row < count; ++row) {
        if (m_closing) return ItemResult::EndRun;
        const std::string cstrParentDirTmp = m_list.GetItemText(row, core::kColFolder);
        if (cstrParentDirTmp != cstrParentDir) continue;
        const std::string childName = m_list.GetItemText(row, core::kColName);
        const std::uint64_t size = FatSizeCell(m_list.GetItemText(row, core::kColSize));
        const auto firstCluster = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocator)));
        const ItemResult result =
            size == 0 ? RecoverFatFolder(writer, folder, childName, FolderSourcePath(cstrParentDirTmp, childName))
                      : RecoverFatFile(writer, folder, childName, firstCluster, size,
                                       m_list.GetItemText(row, core::kColModified), false);
        if (result == ItemResult::EndRun) return result;
    }
    return ItemResult::Done;
}

UINT CSalvikDlg::FatRecoveryThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    std::string szPath;
    if (!dialog->BeginRecovery(szPath)) return 1;

    SalvikView& view = dialog->m_view;
    core::FoundItemList& list = dialog->m_list;
    RecoveryWriter writer(dialog->m_closing);
    if (const DWORD code = writer.Open(szPath)) {
        dialog->ShowSystemError(code);
        return 1;
    }
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) view.EnableControl(id, false);
    bool ended = false;
    for (int row = list.GetNextSelected(-1); row >= 0 && !ended; row = list.GetNextSelected(row)) {
        if (dialog->m_closing) break;
        const std::string name = list.GetItemText(row, core::kColName);
        const std::uint64_t size = FatSizeCell(list.GetItemText(row, core::kColSize));
        const auto firstCluster = static_cast<DWORD>(core::ParseInt(list.GetItemText(row, core::kColLocator)));
        const ItemResult result =
            size == 0 ? dialog->RecoverFatFolder(writer, writer.Root(), name,
                                                 FolderSourcePath(list.GetItemText(row, core::kColFolder), name))
                      : dialog->RecoverFatFile(writer, writer.Root(), name, firstCluster, size,
                                               list.GetItemText(row, core::kColModified), true);
        ended = result == ItemResult::EndRun;
    }
    return dialog->EndRecovery(writer, szPath, ended) ? 0 : 1;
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
