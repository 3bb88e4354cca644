// Recovery from the scan's model, the same for every engine: the selected
// items, each written once (an item inside a selected folder is written
// inside that folder), folders with every item the model has below them
// whether the filter shows it or not, names and times from the records.
// Overwritten items are not written; guessed and partly overwritten ones are
// written and named in the run's notes.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "app/salvikdlg.h"
#include "app/worktext.h"
#include "core/rowformat.h"
#include "core/strings.h"
#include "platform/messagebox.h"

namespace app {
namespace {

FILETIME FileTimeOf(std::int64_t ticks) {
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return time;
}

// Sets a recreated folder's last-write time once everything inside it is
// written (writing into it would move the time on).
void SetFolderTime(const platform::Folder& folder, std::int64_t ticks) {
    if (ticks <= 0 || !folder.IsOpen()) return;
    // FILETIME ticks to Unix time.
    constexpr std::int64_t kEpochDifference = 116444736000000000LL;
    const std::int64_t unixTicks = ticks - kEpochDifference;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unixTicks / 10000000);
    times[1].tv_nsec = static_cast<long>((unixTicks % 10000000) * 100);
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
    }
    ::futimens(folder.Descriptor(), times);
}

}  // namespace

std::vector<core::ItemId> CSalvikDlg::SelectedItems() const {
    std::vector<core::ItemId> ids;
    for (int row = m_list.GetNextSelected(-1); row >= 0; row = m_list.GetNextSelected(row)) {
        const auto id = static_cast<core::ItemId>(m_list.GetItemData(row));
        if (m_items.Valid(id)) ids.push_back(id);
    }
    return ids;
}

std::string CSalvikDlg::ItemLabel(const core::FoundItem& item) const {
    std::string text = m_cstrDriveRoot;
    if (!item.folder.empty()) text += item.folder + "\\";
    return text + item.name;
}

CSalvikDlg::ItemResult CSalvikDlg::RecoverItemFile(RecoveryWriter& writer, const platform::Folder& parent,
                                                   core::ItemId id, bool topLevel) {
    const core::FoundItem& item = m_items[id];
    const std::string label = ItemLabel(item);
    if (item.state.kind == core::ItemState::Overwritten) {
        // Another file's bytes are never written under this item's name.
        writer.Failed(item.name);
        m_overwritten.push_back(label);
        return ItemResult::Failed;
    }
    std::string safeName;
    bool replace = false;
    // An encrypted item's bytes on the volume are its raw EFS image. Where
    // the import makes the file again from it, the file takes the item's
    // name; elsewhere the image itself is written, as "name.efs", never
    // under the document's own name.
    const bool imageOnly = item.encrypted && !EncryptedRawImportDecrypts();
    const ItemResult chosen =
        ChooseTarget(writer, parent, imageOnly ? item.name + ".efs" : item.name, topLevel, safeName, replace);
    if (chosen != ItemResult::Done) return chosen;
    const bool readOnly = (item.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    RecoveryWriter::File file;
    if (const DWORD code = writer.BeginFile(parent, safeName, replace, readOnly, file)) {
        ReportItemFailure(writer, item.name, code, {});
        return ItemResult::Failed;
    }
    m_view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(item.size));
    core::ByteRanges unreadable;
    const core::EngineResult result = m_engine->Extract(item, file.handle, [this](std::uint64_t done) {
        m_view.SetProgressPos(IDC_WORK_PROGRESS, ProgressUpper(done));
        m_view.ShowWorkCounts(m_work.items, m_work.itemsTotal, m_work.bytes + done, m_work.bytesTotal);
    }, unreadable);
    m_view.SetProgressPos(IDC_WORK_PROGRESS, 0);
    CountWork(item.size);
    const FILETIME modified = FileTimeOf(item.times.modified);
    const FILETIME* lastWrite = item.times.modified > 0 ? &modified : nullptr;
    DWORD code = ERROR_SUCCESS;
    if (!result.ok()) code = result.code ? result.code : ERROR_INVALID_DATA;
    if (result.ok() && imageOnly) {
        const ItemResult written = FinishFile(writer, file, item.name, ERROR_SUCCESS, lastWrite);
        if (written == ItemResult::Done)
            m_encryptedImages.push_back(label + " (written as " + parent.PathOf(safeName) + ")");
        return written;
    }
    if (result.ok() && item.encrypted) return FinishEncryptedFile(writer, file, item, lastWrite);
    if (!result.ok() && !result.detail.empty()) {
        writer.AbandonFile(file);
        ReportItemFailure(writer, item.name, result.code, result.detail);
        return m_closing ? ItemResult::EndRun : ItemResult::Failed;
    }
    const ItemResult written = FinishSalvagedFile(writer, file, item.name, code, lastWrite, unreadable);
    if (written == ItemResult::Done) NoteDoubt(writer, item, label);
    return written;
}

void CSalvikDlg::NoteDoubt(RecoveryWriter& writer, const core::FoundItem& item, const std::string& label) {
    switch (item.state.kind) {
    case core::ItemState::Guessed: writer.Note(label + ": guessed, check it."); break;
    case core::ItemState::Partly:
        writer.Note(label + ": partly overwritten (" + std::to_string(item.state.percent) + " %), check it.");
        break;
    default: break;
    }
}

CSalvikDlg::ItemResult CSalvikDlg::RecoverItemTree(RecoveryWriter& writer, core::ItemId top) {
    // A file comes with its named streams (the model's Stream items below
    // it), each beside it as "name:stream" made safe for the destination.
    auto recoverFile = [&](const platform::Folder& parent, core::ItemId id, bool topLevel) {
        ItemResult result = RecoverItemFile(writer, parent, id, topLevel);
        if (result == ItemResult::EndRun || m_items[id].kind == core::ItemKind::Stream) return result;
        for (core::ItemId stream : m_items.ChildrenOf(id)) {
            if (m_items[stream].kind != core::ItemKind::Stream) continue;
            if (m_closing) return ItemResult::EndRun;
            const ItemResult written = RecoverItemFile(writer, parent, stream, topLevel);
            if (written == ItemResult::EndRun) return written;
            if (written == ItemResult::Failed) result = written;
        }
        return result;
    };
    const core::FoundItem& topItem = m_items[top];
    if (!topItem.IsFolder()) return recoverFile(writer.Root(), top, true);

    // Depth first over an explicit stack: one open folder per level, however
    // deep the tree, and every item of the model below the folder.
    struct Level {
        core::ItemId id;
        platform::Folder folder;
        std::vector<core::ItemId> children;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    std::unordered_set<core::ItemId> entered;
    auto enter = [&](const platform::Folder& parent, core::ItemId id) -> ItemResult {
        const core::FoundItem& item = m_items[id];
        if (!entered.insert(id).second) return ItemResult::Done;  // a folder linked twice
        Level level{id, {}, m_items.ChildrenOf(id), 0};
        if (item.state.kind == core::ItemState::Overwritten && level.children.empty()) {
            // Its entries belong to another file now and nothing was found in
            // it: it is not made empty, it is named.
            writer.Failed(item.name);
            m_overwritten.push_back(ItemLabel(item));
            return ItemResult::Failed;
        }
        std::string finalName;
        if (const DWORD code = writer.MakeFolder(parent, MakeSafeName(item.name), level.folder, finalName)) {
            ReportItemFailure(writer, item.name, code, {});
            return ItemResult::Failed;
        }
        if (item.attributes & FILE_ATTRIBUTE_COMPRESSED) CompressFolder(level.folder);
        stack.push_back(std::move(level));
        return ItemResult::Done;
    };
    ItemResult outcome = enter(writer.Root(), top);
    if (outcome != ItemResult::Done) return outcome;
    while (!stack.empty()) {
        if (m_closing) return ItemResult::EndRun;
        Level& level = stack.back();
        if (level.next == level.children.size()) {
            SetFolderTime(level.folder, m_items[level.id].times.modified);
            stack.pop_back();
            continue;
        }
        const core::ItemId child = level.children[level.next++];
        const ItemResult result = m_items[child].IsFolder() ? enter(level.folder, child)
                                                            : recoverFile(level.folder, child, false);
        if (result == ItemResult::EndRun) return result;
    }
    return ItemResult::Done;
}

namespace {

// The raw import's reader: the next bytes of the encrypted item's image.
DWORD EncryptedImportCallback(PBYTE pbData, PVOID pvCallbackContext, PULONG ulLength) {
    HANDLE file = *static_cast<HANDLE*>(pvCallbackContext);
    DWORD read = 0;
    if (!ReadFile(file, pbData, *ulLength, &read, nullptr)) read = 0;
    *ulLength = read;
    return 0;
}

}  // namespace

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

CSalvikDlg::ItemResult CSalvikDlg::FinishEncryptedFile(RecoveryWriter& writer, RecoveryWriter::File& file,
                                                       const core::FoundItem& item, const FILETIME* lastWrite) {
    // The file holds the item's raw image; the import writes the file itself
    // into a second temporary file, which then takes the item's name.
    RecoveryWriter::File imported;
    DWORD code = writer.BeginFile(*file.parent, file.name, file.replace, file.readOnly, imported);
    if (code == ERROR_SUCCESS && !RestoreEncryptedFile(file.handle, RecoveryWriter::TemporaryPath(imported)))
        code = ERROR_INVALID_DATA;
    if (code != ERROR_SUCCESS) {
        // The image is the only copy of the recovered data: it stays.
        writer.DiscardFile(imported);
        const std::string kept = writer.AbandonFile(file, ".tmp");
        writer.Failed(item.name);
        if (!m_closing && !kept.empty())
            AfxMessageBox(("The encrypted data of " + item.name + " was kept in " + file.parent->PathOf(kept) + ".")
                              .c_str(),
                          MB_ICONINFORMATION);
        return m_closing ? ItemResult::EndRun : ItemResult::Failed;
    }
    writer.DiscardFile(file);
    return FinishFile(writer, imported, item.name, ERROR_SUCCESS, lastWrite);
}

void CSalvikDlg::CompressFolder(const platform::Folder& folder) {
    // Compressed again where the destination can; elsewhere the contents
    // are recovered uncompressed. The folder is reached through its own
    // descriptor, never by its path.
    const std::string self = "/proc/self/fd/" + std::to_string(folder.Descriptor());
    HANDLE handle = CreateFileA(self.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0x02000000 /* backup semantics: a folder */, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    USHORT format = 1;
    DWORD returned = 0;
    DeviceIoControl(handle, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
}

UINT CSalvikDlg::RecoverItems() {
    m_overwritten.clear();
    m_encryptedImages.clear();
    std::string destination;
    // Nothing listed is nothing selected: BeginRecovery says so.
    if (!m_engine && m_list.GetNextSelected(-1) >= 0) return 1;
    if (!BeginRecovery(destination) || !m_engine) return 1;
    RecoveryWriter writer(m_closing);
    if (const DWORD code = writer.Open(destination)) {
        ShowSystemError(code);
        return 1;
    }
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) m_view.EnableControl(id, false);
    bool ended = false;
    const std::vector<core::ItemId> tops = m_items.TopmostOf(SelectedItems());
    BeginCounts(tops);
    for (core::ItemId id : tops) {
        if (m_closing) break;
        if (RecoverItemTree(writer, id) == ItemResult::EndRun) {
            ended = true;
            break;
        }
    }
    m_view.WorkEnded();
    return EndRecovery(writer, destination, ended) ? 0 : 1;
}

void CSalvikDlg::BeginCounts(const std::vector<core::ItemId>& tops) {
    m_work = {};
    std::unordered_set<core::ItemId> seen;
    for (core::ItemId top : tops) {
        for (core::ItemId id : m_items.Subtree(top)) {
            if (!seen.insert(id).second || m_items[id].IsFolder()) continue;
            ++m_work.itemsTotal;
            m_work.bytesTotal += m_items[id].size;
        }
    }
    m_view.ShowWorkCounts(0, m_work.itemsTotal, 0, m_work.bytesTotal);
}

void CSalvikDlg::CountWork(std::uint64_t bytes) {
    ++m_work.items;
    m_work.bytes += bytes;
    m_view.ShowWorkCounts(m_work.items, m_work.itemsTotal, m_work.bytes, m_work.bytesTotal);
}

}  // namespace app
