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

bool IsFolderRow(core::FoundItemList& list, int row) {
    return list.GetItemText(row, core::kColSize).empty();
}

}  // namespace

std::string CSalvikDlg::ExFatResultText(DWORD code) {
    switch (code) {
    case CExFATDrive::kErrOverwritten: return "Its clusters are in use by another file: the data has been overwritten.";
    case CExFATDrive::kErrNoSet: return "Its entry is no longer on the volume as the scan found it.";
    default: return {};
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

CSalvikDlg::ItemResult CSalvikDlg::RecoverExFatFile(RecoveryWriter& writer, const platform::Folder& parent, int row,
                                                    bool topLevel) {
    std::string name = m_list.GetItemText(row, core::kColName);
    const auto entryCluster =
        static_cast<std::uint32_t>(core::ParseSize64(m_list.GetItemText(row, core::kColLocatorCluster)));
    const auto entryOffset = static_cast<std::uint32_t>(core::ParseSize64(m_list.GetItemText(row, core::kColLocatorSlot)));
    exfat::EntrySet set;
    DWORD code = m_ExFATDrive.ReadItem(entryCluster, entryOffset, set);
    if (code == ERROR_SUCCESS) code = m_ExFATDrive.CheckRecoverable(set);
    if (code != ERROR_SUCCESS) {
        // Nothing is written for an item whose bytes cannot be vouched for.
        const std::string text = ExFatResultText(code);
        ReportItemFailure(writer, name, text.empty() ? code : ERROR_SUCCESS, text);
        return ItemResult::Failed;
    }
    // The whole name, which a cell may hold only in part.
    name = exfat::ToUtf8(set.name);
    std::string safeName;
    bool replace = false;
    const ItemResult chosen = ChooseTarget(writer, parent, name, topLevel, safeName, replace);
    if (chosen != ItemResult::Done) return chosen;
    RecoveryWriter::File file;
    if (const DWORD begun = writer.BeginFile(parent, safeName, replace, false, file)) {
        ReportItemFailure(writer, name, begun, {});
        return ItemResult::Failed;
    }
    m_view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(set.dataLength));
    code = m_ExFATDrive.ExtractFile(file.handle, set, CExFATDrive::ProgressBar{&m_view, IDC_WORK_PROGRESS});
    m_view.SetProgressPos(IDC_WORK_PROGRESS, 0);
    if (code != ERROR_SUCCESS && !ExFatResultText(code).empty()) {
        writer.AbandonFile(file);
        ReportItemFailure(writer, name, ERROR_SUCCESS, ExFatResultText(code));
        return ItemResult::Failed;
    }
    FILETIME modified{};
    const bool dated = CExFATDrive::ModifiedTime(set, modified);
    return FinishFile(writer, file, name, code, dated ? &modified : nullptr);
}

CSalvikDlg::ItemResult CSalvikDlg::RecoverExFatFolder(RecoveryWriter& writer, const platform::Folder& parent,
                                                      const std::string& name, const std::string& sourceFolder) {
    platform::Folder folder;
    std::string finalName;
    if (const DWORD code = writer.MakeFolder(parent, MakeSafeName(name), folder, finalName)) {
        ReportItemFailure(writer, name, code, {});
        return ItemResult::Failed;
    }
    const int count = m_list.GetItemCount();
    for (int row = 0; row < count; ++row) {
        if (m_closing) return ItemResult::EndRun;
        if (m_list.GetItemText(row, core::kColFolder) != sourceFolder) continue;
        const std::string childName = m_list.GetItemText(row, core::kColName);
        const ItemResult result = IsFolderRow(m_list, row)
                                      ? RecoverExFatFolder(writer, folder, childName,
                                                           FolderSourcePath(sourceFolder, childName))
                                      : RecoverExFatFile(writer, folder, row, false);
        if (result == ItemResult::EndRun) return result;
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
    RecoveryWriter writer(dialog->m_closing);
    if (const DWORD code = writer.Open(destination)) {
        dialog->ShowSystemError(code);
        return 1;
    }
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) view.EnableControl(id, false);
    bool ended = false;
    for (int row = list.GetNextSelected(-1); row >= 0 && !ended; row = list.GetNextSelected(row)) {
        if (dialog->m_closing) break;
        const std::string name = list.GetItemText(row, core::kColName);
        const ItemResult result =
            IsFolderRow(list, row)
                ? dialog->RecoverExFatFolder(writer, writer.Root(), name,
                                             FolderSourcePath(list.GetItemText(row, core::kColFolder), name))
                : dialog->RecoverExFatFile(writer, writer.Root(), row, true);
        ended = result == ItemResult::EndRun;
    }
    return dialog->EndRecovery(writer, destination, ended) ? 0 : 1;
}

UINT CSalvikDlg::ExFatWipeThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    SalvikView& view = dialog->m_view;
    core::FoundItemList& list = dialog->m_list;
    CExFATDrive& drive = dialog->m_ExFATDrive;

    if (!dialog->BeginWipe(drive.DriveHandle())) return 1;
    UINT result = 0;
    for (int row = list.GetNextSelected(-1); row >= 0; row = list.GetNextSelected(row - 1)) {
        const auto entryCluster = static_cast<std::uint32_t>(core::ParseSize64(list.GetItemText(row, core::kColLocatorCluster)));
        const auto entryOffset = static_cast<std::uint32_t>(core::ParseSize64(list.GetItemText(row, core::kColLocatorSlot)));
        view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(core::ParseSize64(list.GetItemText(row, core::kColSize))));
        const DWORD code = drive.DeleteFile(entryCluster, entryOffset, CExFATDrive::ProgressBar{&view, IDC_WORK_PROGRESS});
        if (code != ERROR_SUCCESS) {
            const std::string text = ExFatResultText(code);
            if (text.empty()) {
                dialog->ShowSystemError(code);
            } else {
                AfxMessageBox((list.GetItemText(row, core::kColName) + ": " + text).c_str(), MB_ICONWARNING);
            }
            result = 1;
            break;
        }
        if (IsFolderRow(list, row)) {
            // The folder's items were wiped with it: their rows go too, those
            // of its folders included (the walk lists them after the folder).
            const std::string inside =
                FolderSourcePath(list.GetItemText(row, core::kColFolder), list.GetItemText(row, core::kColName));
            for (int below = row + 1; below < list.GetItemCount();) {
                const std::string folder = list.GetItemText(below, core::kColFolder);
                if (folder == inside || folder.rfind(inside + "\\", 0) == 0) {
                    list.DeleteItem(below);
                } else {
                    ++below;
                }
            }
        }
        list.DeleteItem(row);
        view.SetProgressPos(IDC_WORK_PROGRESS, 0);
    }
    if (!dialog->EndWipe(drive.DriveHandle())) return 1;
    return result;
}

}  // namespace app
