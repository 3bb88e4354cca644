// The exFAT side of the dialog's commands: the scan hand-off, recovery and wipe.
#include <algorithm>
#include <climits>

#include "app/salvikdlg.h"
#include "core/rowformat.h"
#include "core/strings.h"
#include "platform/messagebox.h"

namespace app {

namespace {

int ProgressUpper(std::uint64_t size) { return static_cast<int>(std::min<std::uint64_t>(size, INT_MAX)); }

// The source folder of a folder row: its folder cell and its name, with the
// bare drive root ("E:\") joined without a second backslash.
std::string FolderSourcePath(std::string folder, const std::string& name) {
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder + "\\" + name;
}

// The most a name on the destination may hold, in bytes.
constexpr std::size_t kMaxNameBytes = 255;

// An item's name for the destination: whole from its entry set (a cell holds
// at most 254 bytes), made safe, and, when longer than a destination name may
// be, shortened before its extension at a character boundary.
std::string DestinationName(const std::string& name) {
    std::string safe = SafeFileName(name);
    if (safe.size() <= kMaxNameBytes) return safe;
    const std::size_t dot = safe.rfind('.');
    std::string extension = dot != std::string::npos && safe.size() - dot <= 16 ? safe.substr(dot) : "";
    std::size_t cut = kMaxNameBytes - extension.size();
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    return safe.substr(0, cut) + extension;
}

bool IsFolderRow(core::FoundItemList& list, int row) {
    return list.GetItemText(row, core::kColSize).empty();
}

}  // namespace

void CSalvikDlg::ShowExFatError(const std::string& prefix, DWORD code) {
    switch (code) {
    case CExFATDrive::kErrOverwritten:
        AfxMessageBox((prefix + "its clusters are in use by another file: the data has been overwritten.").c_str(),
                      MB_ICONWARNING);
        return;
    case CExFATDrive::kErrNoSet:
        AfxMessageBox((prefix + "its entry is no longer on the volume as the scan found it.").c_str(), MB_ICONWARNING);
        return;
    default: ShowSystemError(prefix, code);
    }
}

void CSalvikDlg::ExFatHandOff(const OpenedVolume& volume, const std::string& filter) {
    m_ExFATDrive.SetDrive(m_hDrive, static_cast<BYTE>(volume.driveCode), &m_list, &m_view);
    const DWORD code = m_ExFATDrive.Initialize();
    if (code != ERROR_SUCCESS) {
        // The engine has shown what went wrong; it closes the handle it took.
        m_ExFATDrive.CloseDrive();
        m_hDrive = INVALID_HANDLE_VALUE;
        return;
    }
    // The engine keeps the handle for recovery and wiping.
    m_hDrive = INVALID_HANDLE_VALUE;
    m_bExFatList = true;
    m_ExFATDrive.ScanDrive(filter);
}

CSalvikDlg::ItemResult CSalvikDlg::RecoverExFatFile(const std::string& targetFolder, int row, bool askOverwrite) {
    std::string name = m_list.GetItemText(row, core::kColName);
    const auto entryCluster = static_cast<std::uint32_t>(core::ParseSize64(m_list.GetItemText(row, core::kColLocatorCluster)));
    const auto entryOffset = static_cast<std::uint32_t>(core::ParseSize64(m_list.GetItemText(row, core::kColLocatorSlot)));
    exfat::EntrySet set;
    DWORD code = m_ExFATDrive.ReadItem(entryCluster, entryOffset, set);
    if (code == ERROR_SUCCESS) code = m_ExFATDrive.CheckRecoverable(set);
    if (code != ERROR_SUCCESS) {
        ShowExFatError(name + ": ", code);
        return ItemResult::Failed;
    }
    name = exfat::ToUtf8(set.name);
    const std::string targetPath = targetFolder + "\\" + DestinationName(name);
    if (askOverwrite && GetFileAttributesA(targetPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        const std::string message = core::LoadString(core::IDS_OVERWRITE) + PathFindFileNameA(targetPath.c_str());
        if (AfxMessageBox(message.c_str(), MB_OKCANCEL | MB_ICONWARNING) != IDOK) return ItemResult::Stop;
    }
    HANDLE hFile = CreateFileA(targetPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        ShowSystemError(name + ": ", GetLastError());
        return ItemResult::Failed;
    }
    m_view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(set.dataLength));
    code = m_ExFATDrive.ExtractFile(hFile, set, CExFATDrive::ProgressBar{&m_view, IDC_WORK_PROGRESS});
    if (code == ERROR_SUCCESS) {
        FILETIME modified{};
        if (CExFATDrive::ModifiedTime(set, modified)) SetFileTime(hFile, nullptr, nullptr, &modified);
    }
    CloseHandle(hFile);
    m_view.SetProgressPos(IDC_WORK_PROGRESS, 0);
    if (code != ERROR_SUCCESS) {
        // No half-written file is left behind as if it were the item.
        DeleteFileA(targetPath.c_str());
        ShowExFatError(name + ": ", code);
        return ItemResult::Failed;
    }
    return ItemResult::Done;
}

CSalvikDlg::ItemResult CSalvikDlg::RecoverExFatFolder(const std::string& targetPath, const std::string& sourceFolder,
                                                      int& failures) {
    if (!CreateDirectoryA(targetPath.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        ShowSystemError(GetLastError());
        return ItemResult::Stop;
    }
    const int count = m_list.GetItemCount();
    for (int row = 0; row < count; ++row) {
        if (m_closing) return ItemResult::Stop;
        if (m_list.GetItemText(row, core::kColFolder) != sourceFolder) continue;
        const std::string name = m_list.GetItemText(row, core::kColName);
        ItemResult result;
        if (IsFolderRow(m_list, row)) {
            result = RecoverExFatFolder(targetPath + "\\" + DestinationName(name), FolderSourcePath(sourceFolder, name),
                                        failures);
        } else {
            result = RecoverExFatFile(targetPath, row, false);
            if (result == ItemResult::Failed) ++failures;
        }
        if (result == ItemResult::Stop) return result;
    }
    return ItemResult::Done;
}

UINT CSalvikDlg::ExFatRecoveryThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    std::string destination;
    if (!dialog->BeginRecovery(destination)) return 1;

    SalvikView& view = dialog->m_view;
    core::FoundItemList& list = dialog->m_list;
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) view.EnableControl(id, false);
    int failures = 0;
    bool stopped = false;
    for (int row = list.GetNextSelected(-1); row >= 0 && !stopped; row = list.GetNextSelected(row)) {
        const std::string name = list.GetItemText(row, core::kColName);
        ItemResult result;
        if (IsFolderRow(list, row)) {
            result = dialog->RecoverExFatFolder(destination + "\\" + DestinationName(name),
                                                FolderSourcePath(list.GetItemText(row, core::kColFolder), name), failures);
        } else {
            result = dialog->RecoverExFatFile(destination, row, true);
            if (result == ItemResult::Failed) ++failures;
        }
        stopped = result == ItemResult::Stop;
    }
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) view.EnableControl(id, true);
    if (stopped) return 1;
    if (failures > 0) {
        const std::string text = "Recovery finished, but " + std::to_string(failures) +
                                 (failures == 1 ? " item was" : " items were") + " not recovered.";
        AfxMessageBox(text.c_str(), MB_ICONWARNING);
        view.OpenFolder(destination);
        return 1;
    }
    AfxMessageBox(core::LoadString(core::IDS_RECOVERY_DONE).c_str(), MB_ICONINFORMATION);
    view.OpenFolder(destination);
    return 0;
}

UINT CSalvikDlg::ExFatWipeThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    SalvikView& view = dialog->m_view;
    core::FoundItemList& list = dialog->m_list;
    CExFATDrive& drive = dialog->m_ExFATDrive;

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
    UINT result = 0;
    for (int row = list.GetNextSelected(-1); row >= 0; row = list.GetNextSelected(row - 1)) {
        const auto entryCluster = static_cast<std::uint32_t>(core::ParseSize64(list.GetItemText(row, core::kColLocatorCluster)));
        const auto entryOffset = static_cast<std::uint32_t>(core::ParseSize64(list.GetItemText(row, core::kColLocatorSlot)));
        view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(core::ParseSize64(list.GetItemText(row, core::kColSize))));
        const DWORD code = drive.DeleteFile(entryCluster, entryOffset, CExFATDrive::ProgressBar{&view, IDC_WORK_PROGRESS});
        if (code != ERROR_SUCCESS) {
            dialog->ShowExFatError(list.GetItemText(row, core::kColName) + ": ", code);
            result = 1;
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
    return result;
}

}  // namespace app
