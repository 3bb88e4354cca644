// The exFAT side of the dialog's commands: the scan hand-off, recovery and wipe.
#include <algorithm>
#include <climits>
#include <set>
#include <unordered_set>
#include <utility>

#include "app/salvikdlg.h"
#include "core/readfailures.h"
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

// Where a row's entry set lies: its first cluster and its offset there.
std::pair<std::uint32_t, std::uint32_t> RowPlace(core::FoundItemList& list, int row) {
    return {static_cast<std::uint32_t>(core::ParseSize64(list.GetItemText(row, core::kColLocatorCluster))),
            static_cast<std::uint32_t>(core::ParseSize64(list.GetItemText(row, core::kColLocatorSlot)))};
}

bool IsFolderRow(core::FoundItemList& list, int row) {
    return list.GetItemText(row, core::kColSize).empty();
}

}  // namespace

std::string CSalvikDlg::ExFatResultText(DWORD code) const {
    switch (code) {
    case CExFATDrive::kErrUnread: return m_ExFATDrive.LastUnread();
    case CExFATDrive::kErrOverwritten: return "Its clusters are in use by another file: the data has been overwritten.";
    case CExFATDrive::kErrNoSet: return "Its entry is no longer on the volume as the scan found it.";
    case CExFATDrive::kErrTooLong:
        return "Its entry gives it a length larger than the volume can hold: the entry is damaged, so nothing is "
               "written.";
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
    return FinishSalvagedFile(writer, file, name, code, dated ? &modified : nullptr, m_ExFATDrive.LastUnreadable());
}

CSalvikDlg::ItemResult CSalvikDlg::RecoverExFatFolder(RecoveryWriter& writer, const platform::Folder& parent, int row,
                                                      int depth, std::set<std::pair<std::uint32_t, std::uint32_t>>& done) {
    std::string name = m_list.GetItemText(row, core::kColName);
    const auto [entryCluster, entryOffset] = RowPlace(m_list, row);
    exfat::EntrySet set;
    if (const DWORD code = m_ExFATDrive.ReadItem(entryCluster, entryOffset, set)) {
        const std::string text = ExFatResultText(code);
        ReportItemFailure(writer, name, text.empty() ? code : ERROR_SUCCESS, text);
        return ItemResult::Failed;
    }
    name = exfat::ToUtf8(set.name);
    // Its items are the rows whose sets lie in its clusters (by place, not by
    // the folder cell, which a long path fills before its end). A folder whose
    // clusters are in use again holds nothing of its own any more.
    const std::vector<std::uint32_t> own = m_ExFATDrive.FolderClusters(set);
    if (own.empty()) {
        ReportItemFailure(writer, name, ERROR_SUCCESS, ExFatResultText(CExFATDrive::kErrOverwritten));
        return ItemResult::Failed;
    }
    platform::Folder folder;
    std::string finalName;
    if (const DWORD code = writer.MakeFolder(parent, MakeSafeName(name), folder, finalName)) {
        ReportItemFailure(writer, name, code, {});
        return ItemResult::Failed;
    }
    // A damaged volume can list a folder inside itself.
    if (depth >= 128) return ItemResult::Done;
    // The deep scan may list the same set again: each is recovered once.
    const std::unordered_set<std::uint32_t> clusters(own.begin(), own.end());
    const int count = m_list.GetItemCount();
    for (int child = 0; child < count; ++child) {
        if (m_closing) return ItemResult::EndRun;
        const auto place = RowPlace(m_list, child);
        if (!clusters.count(place.first) || !done.insert(place).second) continue;
        const ItemResult result = IsFolderRow(m_list, child) ? RecoverExFatFolder(writer, folder, child, depth + 1, done)
                                                             : RecoverExFatFile(writer, folder, child, false);
        if (result == ItemResult::EndRun) return result;
    }
    return ItemResult::Done;
}

UINT CSalvikDlg::ExFatRecoveryThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    return dialog->RunRecovery([dialog](RecoveryWriter& writer, int row) {
        core::FoundItemList& list = dialog->m_list;
        std::set<std::pair<std::uint32_t, std::uint32_t>> done{RowPlace(list, row)};
        return IsFolderRow(list, row) ? dialog->RecoverExFatFolder(writer, writer.Root(), row, 0, done)
                                      : dialog->RecoverExFatFile(writer, writer.Root(), row, true);
    });
}

UINT CSalvikDlg::ExFatWipeThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    SalvikView& view = dialog->m_view;
    core::FoundItemList& list = dialog->m_list;
    CExFATDrive& drive = dialog->m_ExFATDrive;

    if (!dialog->BeginWipe(drive.DriveHandle())) return 1;
    UINT result = 0;
    // A wiped row leaves the list, so the next search starts one row up; a
    // row that could not be wiped stays, and the search goes on after it.
    bool kept = false;
    for (int row = list.GetNextSelected(-1); row >= 0; row = list.GetNextSelected(kept ? row : row - 1)) {
        kept = false;
        const auto entryCluster = static_cast<std::uint32_t>(core::ParseSize64(list.GetItemText(row, core::kColLocatorCluster)));
        const auto entryOffset = static_cast<std::uint32_t>(core::ParseSize64(list.GetItemText(row, core::kColLocatorSlot)));
        view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(core::ParseSize64(list.GetItemText(row, core::kColSize))));
        const DWORD code = drive.DeleteFile(entryCluster, entryOffset, CExFATDrive::ProgressBar{&view, IDC_WORK_PROGRESS});
        if (code == CExFATDrive::kErrUnread) {
            // Said for this item alone; the other items are still wiped.
            dialog->ReportWipeFailure(list.GetItemText(row, core::kColName), drive.LastUnread());
            view.SetProgressPos(IDC_WORK_PROGRESS, 0);
            result = 1;
            kept = true;
            continue;
        }
        if (code != ERROR_SUCCESS) {
            const std::string text = dialog->ExFatResultText(code);
            const std::string why = text.empty() ? "the wipe failed: " + core::ErrorText(code) : text;
            AfxMessageBox((list.GetItemText(row, core::kColName) + ": " + why).c_str(), MB_ICONWARNING);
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
