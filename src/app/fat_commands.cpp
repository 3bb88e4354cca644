// The FAT side of the dialog's commands: the scan hand-off, recovery and wipe.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

#include "app/salvikdlg.h"
#include "core/readfailures.h"
#include "core/rowformat.h"
#include "core/strings.h"
#include "fat/direntry.h"
#include "platform/drivemap.h"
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
        if (code == CFATDrive::kErrFatAccess && m_FATDrive.LastError() != ERROR_SUCCESS) {
            // The table could not be read: said once, naming the volume and
            // the file or device it lies on.
            const auto entry =
                platform::DriveMap::Instance().Find(m_cstrDriveRoot.empty() ? 0 : m_cstrDriveRoot[0]);
            std::string where = m_cstrDriveRoot;
            if (entry && !entry->source.empty()) where += " (" + entry->source + ")";
            const std::string text = "The FAT of " + where + " could not be read (" +
                                     m_FATDrive.UnreadableFatSectors() +
                                     "): " + core::ErrorText(m_FATDrive.LastError());
            AfxMessageBox(text.c_str(), MB_ICONERROR);
        } else if (code == CFATDrive::kErrFatAccess) {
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

CSalvikDlg::ItemResult CSalvikDlg::RecoverFatFile(RecoveryWriter& writer, const platform::Folder& parent,
                                                  const std::string& name, DWORD firstCluster, std::uint64_t size,
                                                  const std::string& modified, bool topLevel) {
    // Another file's bytes are never written under this item's name.
    const CFATDrive::ItemCheck check = m_FATDrive.CheckItem(firstCluster, size);
    if (check.overwritten) {
        ReportItemFailure(writer, name, 0,
                          "It is overwritten: its first cluster (" + std::to_string(firstCluster) +
                              ") now belongs to another file, so it is not recovered.");
        return ItemResult::Failed;
    }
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
    const ItemResult result =
        FinishSalvagedFile(writer, file, name, code, dated ? &uft : nullptr, m_FATDrive.LastUnreadable());
    if (result == ItemResult::Done && check.guessed) {
        writer.Note(name +
                    ": guessed, check it. Its clusters after the first are a guess that skips clusters in use, "
                    "runs through another found item or may have lost the high word of its first cluster.");
    }
    return result;
}

CSalvikDlg::ItemResult CSalvikDlg::RecoverFatFolder(RecoveryWriter& writer, const platform::Folder& parent,
                                                    const std::string& name, DWORD folderCluster, int depth,
                                                    std::unordered_set<DWORD>* written) {
    // Stale entries of a damaged volume can name one folder's clusters many
    // times over: each folder's contents are written once per item.
    std::unordered_set<DWORD> own;
    if (!written) written = &own;
    if (!written->insert(folderCluster).second) {
        writer.Note(name + ": its clusters were recovered already as another folder of this item; not repeated.");
        return ItemResult::Done;
    }
    platform::Folder folder;
    std::string finalName;
    if (const DWORD code = writer.MakeFolder(parent, MakeSafeName(name), folder, finalName)) {
        ReportItemFailure(writer, name, code, {});
        return ItemResult::Failed;
    }
    // A damaged volume can list a folder inside itself.
    if (depth >= 128) return ItemResult::Done;
    // The children are the walk rows found in this folder's clusters.
    const int count = m_list.GetItemCount();
    for (int row = 0; row < count; ++row) {
        if (m_closing) return ItemResult::EndRun;
        const auto parentCluster = RowFolder(m_list, row);
        if (!parentCluster || *parentCluster != folderCluster) continue;
        const std::string childName = m_list.GetItemText(row, core::kColName);
        const std::uint64_t size = FatSizeCell(m_list.GetItemText(row, core::kColSize));
        const auto firstCluster = static_cast<DWORD>(core::ParseInt(m_list.GetItemText(row, core::kColLocator)));
        ItemResult result = ItemResult::Done;
        if (FolderRow(m_list, row)) {
            if (firstCluster != folderCluster)
                result = RecoverFatFolder(writer, folder, childName, firstCluster, depth + 1, written);
        } else {
            result = RecoverFatFile(writer, folder, childName, firstCluster, size,
                                    m_list.GetItemText(row, core::kColModified), false);
        }
        if (result == ItemResult::EndRun) return result;
    }
    return ItemResult::Done;
}

UINT CSalvikDlg::FatRecoveryThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    return dialog->RunRecovery([dialog](RecoveryWriter& writer, int row) {
        core::FoundItemList& list = dialog->m_list;
        const std::string name = list.GetItemText(row, core::kColName);
        const std::uint64_t size = FatSizeCell(list.GetItemText(row, core::kColSize));
        const auto firstCluster = static_cast<DWORD>(core::ParseInt(list.GetItemText(row, core::kColLocator)));
        return size == 0 ? dialog->RecoverFatFolder(writer, writer.Root(), name, firstCluster)
                         : dialog->RecoverFatFile(writer, writer.Root(), name, firstCluster, size,
                                                  list.GetItemText(row, core::kColModified), true);
    });
}

UINT CSalvikDlg::FatWipeThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    SalvikView& view = dialog->m_view;
    core::FoundItemList& list = dialog->m_list;
    CFATDrive& drive = dialog->m_FATDrive;

    if (!dialog->BeginWipe(drive.DriveHandle())) return 1;
    bool stopped = false;
    // A wiped row leaves the list, so the next search starts one row up; a
    // row whose wipe stopped stays, and the search goes on after it.
    for (int row = list.GetNextSelected(-1); row >= 0; row = list.GetNextSelected(stopped ? row : row - 1)) {
        stopped = false;
        const CFATDrive::ItemPlace place = CFATDrive::PlaceOfRow(list, row);
        view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(place.size));
        std::string note;
        const DWORD code = drive.WipeItem(place, CFATDrive::ProgressBar{&view, IDC_WORK_PROGRESS}, note);
        if (code == CFATDrive::kErrWipeStopped) {
            // Said for this item alone; the other items are still wiped.
            const std::string text = ItemText(list, row) + ": the wipe " + note + ". Its names are kept.";
            AfxMessageBox(text.c_str(), MB_ICONWARNING);
            view.SetProgressPos(IDC_WORK_PROGRESS, 0);
            stopped = true;
            continue;
        }
        if (code == CFATDrive::kErrWipeUnread) {
            dialog->ReportWipeFailure(ItemText(list, row), note);
            view.SetProgressPos(IDC_WORK_PROGRESS, 0);
            stopped = true;
            continue;
        }
        if (code != ERROR_SUCCESS) {
            const std::string text = FatErrorText(code);
            AfxMessageBox((ItemText(list, row) + ": the wipe failed: " + (text.empty() ? core::ErrorText(code) : text))
                              .c_str(),
                          MB_ICONERROR);
            break;
        }
        if (place.folder) {
            // The rows of what lay in the folder go too. The walk lists a
            // folder's items after its own row, so one pass downwards finds
            // them, the items of its folders included.
            std::vector<DWORD> wiped{place.firstCluster};
            for (int below = row + 1; below < list.GetItemCount();) {
                const auto parent = RowFolder(list, below);
                if (!parent || std::find(wiped.begin(), wiped.end(), *parent) == wiped.end()) {
                    ++below;
                    continue;
                }
                if (FolderRow(list, below))
                    wiped.push_back(static_cast<DWORD>(core::ParseInt(list.GetItemText(below, core::kColLocator))));
                list.DeleteItem(below);
            }
        }
        list.DeleteItem(row);
        view.SetProgressPos(IDC_WORK_PROGRESS, 0);
    }
    if (!dialog->EndWipe(drive.DriveHandle())) return 1;
    return 0;
}

}  // namespace app
