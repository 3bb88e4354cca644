// CExFATDrive: the entry sets of a file system that a format replaced. A
// format writes a new boot region, FAT, bitmap, up-case table and root
// folder; the old folders' clusters are free now, and their sets are still
// marked in use. The deep scan keeps every such set it finds in free
// clusters; here each is listed under the old folder whose clusters hold it
// (a folder's set names its first cluster and length), and a set whose folder
// was not found (it lay in the old root, rewritten by the format) under the
// unknown folder. A set in use that lies in a folder the walk read from the
// root (a live folder whose bitmap bits were cleared) is marked a live entry.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "core/strings.h"
#include "exfat/exfatdrive.h"

namespace {

constexpr std::size_t kMaxOldDepth = 128;
constexpr std::uint64_t kMaxOldFolderBytes = 256ull << 20;

}  // namespace

void CExFATDrive::TakeOldSets() {
    if (!m_items || m_oldSets.empty()) return;
    const std::uint64_t cs = m_boot.BytesPerCluster();
    // The clusters each old folder's entries lie in, as the model plans them
    // (a NoFatChain folder exactly; a chained one from its first cluster on,
    // a guess once the format rewrote the FAT), while they are free.
    std::map<std::uint32_t, std::size_t> folderOf;  // cluster -> index of the folder's set
    for (std::size_t i = 0; i < m_oldSets.size(); ++i) {
        const exfat::EntrySet& set = m_oldSets[i].set;
        if (!set.IsDirectory()) continue;
        std::vector<core::Extent> extents;
        const std::uint64_t length = std::min<std::uint64_t>(set.dataLength, kMaxOldFolderBytes);
        if (!PlanExtents(set, length, extents)) continue;
        for (std::uint32_t c : ClustersOf(extents)) {
            if (!m_bitmap.IsFree(c)) break;
            // Two folders claiming one cluster: the one found first keeps it.
            folderOf.emplace(c, i);
        }
    }
    // Each set's folder: the old folder whose clusters hold its first entry.
    std::vector<std::ptrdiff_t> parentOf(m_oldSets.size(), -1);
    std::vector<std::vector<std::size_t>> children(m_oldSets.size());
    std::vector<std::size_t> tops;
    for (std::size_t i = 0; i < m_oldSets.size(); ++i) {
        const auto it = folderOf.find(m_oldSets[i].place.clusters.front());
        if (it != folderOf.end() && it->second != i) parentOf[i] = static_cast<std::ptrdiff_t>(it->second);
    }
    // A chain of folders that loops has no top: its sets are listed as tops.
    for (std::size_t i = 0; i < m_oldSets.size(); ++i) {
        std::set<std::size_t> seen{i};
        std::ptrdiff_t at = parentOf[i];
        while (at >= 0 && seen.size() < kMaxOldDepth && seen.insert(static_cast<std::size_t>(at)).second)
            at = parentOf[static_cast<std::size_t>(at)];
        if (at >= 0) parentOf[i] = -1;
        if (parentOf[i] < 0) {
            tops.push_back(i);
        } else {
            children[static_cast<std::size_t>(parentOf[i])].push_back(i);
        }
    }
    std::function<void(std::size_t, const std::string&, core::ItemId, std::size_t)> list =
        [&](std::size_t i, const std::string& folder, core::ItemId parent, std::size_t depth) {
            if (Stopped() || depth >= kMaxOldDepth) return;
            const OldSet& old = m_oldSets[i];
            const core::ItemId id = ListSet(old.set, folder, old.place, parent, true);
            // A set in use in a folder the walk read from the root is the
            // current file system's own (its folder's bitmap bits cleared by
            // damage): listed, never wiped.
            if (id != core::kNoItem && m_liveFolderClusters.count(old.place.clusters.front()))
                m_items->Mutable(id).liveEntry = true;
            if (!old.set.IsDirectory() || id == core::kNoItem) return;
            const std::string name = (*m_items)[id].name;
            const std::string path = folder.empty() ? name : folder + "\\" + name;
            for (std::size_t child : children[i]) list(child, path, id, depth + 1);
        };
    const std::string unknown = core::LoadString(core::IDS_UNKNOWN_FOLDER);
    for (std::size_t top : tops) list(top, unknown, core::kNoItem, 0);
    (void)cs;
}
