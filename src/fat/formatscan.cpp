// CFATDrive: the deep scan's look for the folders of a file system that a
// format replaced. A format writes a new boot sector, new FATs and a new root
// folder; the old folders' clusters are free now, and their entries were
// never marked deleted: they are the old file system's live entries. Each old
// folder's first cluster begins with a "." entry naming itself and a ".."
// entry naming its parent's first cluster (0: the root), which ties the old
// folders found into a tree; a folder whose parent was not found (the old
// root, rewritten by the format) is listed under the unknown folder.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/strings.h"
#include "fat/fatdrive.h"
#include "fat/formatscan.h"

namespace {

// Deeper than any path a cell can show; a damaged chain never goes further.
constexpr std::size_t kMaxOldDepth = 128;

// The ".." entry's cluster in the second slot of an old folder's first
// cluster, or nothing when that slot is not a ".." entry.
bool DotDotCluster(const std::uint8_t* data, fat::FatType type, std::uint32_t& parent) {
    static constexpr char kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const fat::DirEntry entry(data + fat::kEntrySize);
    if (std::memcmp(data + fat::kEntrySize, kDotDot, sizeof kDotDot) != 0 || !entry.IsDirectory()) return false;
    parent = entry.FirstCluster(type);
    return true;
}

}  // namespace

void CFATDrive::NoteOldFolder(std::uint32_t cluster, const std::uint8_t* data) {
    if (m_dwBytesPerCluster < 2 * fat::kEntrySize || !fat::StartsWithDotEntry(data)) return;
    const fat::FatType type = Type();
    // A "." entry names its own folder: one naming another cluster is a copy
    // of a folder's bytes, or a cluster numbered by other geometry (a format
    // with another cluster size), whose clusters cannot be told here.
    if (fat::DirEntry(data).FirstCluster(type) != cluster) return;
    std::uint32_t parent = 0;
    if (!DotDotCluster(data, type, parent)) return;
    m_oldFolders.emplace(cluster, parent);
}

void CFATDrive::TakeOldFolders() {
    if (!m_items || m_oldFolders.empty()) return;
    const fat::FatType type = Type();
    const std::size_t cs = m_dwBytesPerCluster;

    // One entry an old folder holds, not marked deleted.
    struct Entry {
        std::string name;
        std::vector<std::uint8_t> raw;
        std::uint32_t entryCluster = 0;
        std::size_t offset = 0;
    };
    struct OldFolder {
        std::uint32_t parent = 0;
        std::vector<std::uint32_t> clusters;
        std::vector<std::uint8_t> dot;
        std::vector<Entry> files, folders;
    };
    std::map<std::uint32_t, OldFolder> found;
    for (const auto& [first, parent] : m_oldFolders) {
        if (Stopped()) return;
        // A folder the walk read (a deleted one it reached) is listed there.
        if (m_walked.count(first) || m_fat.Entry(first) != 0) continue;
        OldFolder old;
        old.parent = parent;
        std::vector<std::uint8_t> bytes;
        ReadFailure failure;
        // Its first cluster and the free ones straight after it that read as
        // entries (a folder's clusters after the first are a guess: the FAT
        // that chained them was rewritten). The clusters become walked.
        ReadDirectory(first, false, bytes, old.clusters, &m_walked, &failure);
        if (old.clusters.empty() || bytes.size() < 2 * fat::kEntrySize) continue;
        if (failure.code != ERROR_SUCCESS) bytes.resize(std::min(bytes.size(), failure.at));
        old.dot.assign(bytes.begin(), bytes.begin() + fat::kEntrySize);
        fat::LongNameCollector names;
        std::string name;
        const std::size_t count = bytes.size() / fat::kEntrySize;
        for (std::size_t index = 2; index < count; ++index) {
            const std::uint8_t* at = bytes.data() + index * fat::kEntrySize;
            const fat::DirEntry entry(at);
            if (entry.FirstByte() == 0) break;
            // Deleted entries are the deep scan's own (listed under the
            // unknown folder as ever).
            if (entry.IsDeleted() || entry.FirstByte() == '.') {
                names.Reset();
                continue;
            }
            if (entry.IsLongName()) {
                names.Collect(entry, index);
                continue;
            }
            const std::uint32_t cluster = entry.FirstCluster(type);
            const bool file = fat::FileAttributes(entry.Attributes());
            const bool folder = entry.IsDirectory() && (entry.Attributes() & 0xC0) == 0;
            // An entry as a system writes it, of a file with data or a folder,
            // whose first cluster lies in the data area.
            if ((!file && !folder) || !fat::ShortNameValid(entry, *m_oem) || cluster < 2 || cluster >= DataEnd() ||
                (file && entry.Size() == 0)) {
                names.Reset();
                continue;
            }
            name.clear();
            names.Name(entry, index, *m_oem, name);
            if (name.empty()) continue;
            const std::size_t position = index * fat::kEntrySize;
            Entry kept{fat::SafeName(name), std::vector<std::uint8_t>(at, at + fat::kEntrySize),
                       old.clusters[std::min(position / cs, old.clusters.size() - 1)], position % cs};
            (file ? old.files : old.folders).push_back(std::move(kept));
        }
        found.emplace(first, std::move(old));
    }
    if (found.empty()) return;

    // An old folder is named by the entry of a found old folder that its
    // ".." names and that names it back.
    std::map<std::uint32_t, std::pair<std::uint32_t, const Entry*>> namedBy;
    for (const auto& [first, old] : found) {
        for (const Entry& entry : old.folders) {
            const std::uint32_t child = fat::DirEntry(entry.raw.data()).FirstCluster(type);
            const auto it = found.find(child);
            if (it != found.end() && child != first && it->second.parent == first)
                namedBy.emplace(child, std::pair{first, &entry});
        }
    }
    // Whether a folder's chain of parents reaches one without a name (a
    // chain that loops has none: its folders are listed unnamed).
    auto reachesTop = [&](std::uint32_t first) {
        std::set<std::uint32_t> seen;
        for (std::uint32_t at = first; seen.size() < kMaxOldDepth; ) {
            if (!seen.insert(at).second) return false;
            const auto up = namedBy.find(at);
            if (up == namedBy.end()) return true;
            at = up->second.first;
        }
        return false;
    };
    std::vector<std::uint32_t> tops;
    for (const auto& [first, old] : found) {
        if (!namedBy.count(first) || !reachesTop(first)) {
            namedBy.erase(first);
            tops.push_back(first);
        }
    }
    std::map<std::uint32_t, std::vector<std::uint32_t>> childrenOf;
    for (const auto& [child, by] : namedBy) childrenOf[by.first].push_back(child);

    const std::string unknown = core::LoadString(core::IDS_UNKNOWN_FOLDER);
    // Lists a folder (its item in `folder`, below `parent`), then what lies in it.
    std::function<void(std::uint32_t, const std::string&, core::ItemId, std::size_t)> list =
        [&](std::uint32_t first, const std::string& folder, core::ItemId parent, std::size_t depth) {
            if (Stopped() || depth >= kMaxOldDepth) return;
            const OldFolder& old = found.at(first);
            const auto before = static_cast<core::ItemId>(m_items->Size());
            core::ItemId self;
            std::string name;
            const auto by = namedBy.find(first);
            if (by != namedBy.end()) {
                const Entry& entry = *by->second.second;
                name = entry.name;
                self = AddItem(name, fat::DirEntry(entry.raw.data()), first, folder, parent, true, entry.entryCluster,
                               entry.offset, true);
            } else {
                // Its own "." entry stands for the entry that named it.
                name = fat::OrphanFolderName(first);
                self = AddItem(name, fat::DirEntry(old.dot.data()), first, folder, parent, true, first, 0, true);
            }
            if (self == core::kNoItem) return;
            if (self >= before) {
                // The folder claims the clusters its entries were read from.
                std::vector<core::Extent> extents;
                for (std::uint32_t c : old.clusters) {
                    if (!extents.empty() && extents.back().first + extents.back().count == c) {
                        ++extents.back().count;
                    } else {
                        extents.push_back({c, 1, false});
                    }
                }
                m_items->Mutable(self).extents = std::move(extents);
            }
            const std::string path = folder.empty() ? name : folder + "\\" + name;
            for (const Entry& entry : old.files) {
                const fat::DirEntry file(entry.raw.data());
                AddItem(entry.name, file, file.FirstCluster(type), path, self, true, entry.entryCluster, entry.offset);
            }
            const auto kids = childrenOf.find(first);
            if (kids == childrenOf.end()) return;
            for (std::uint32_t child : kids->second) list(child, path, self, depth + 1);
        };
    for (std::uint32_t top : tops) list(top, unknown, core::kNoItem, 0);
}
