// CExFATDrive: wiping a found item. Its data goes first (zeros over the
// clusters recovery would read, where the bitmap shows them free), then its
// entry set is marked so that no scan lists it again; a wipe that stops
// half-way can simply be run again.
#include <algorithm>
#include <climits>
#include <cstring>

#include "app/view.h"
#include "exfat/exfatdrive.h"
#include "platform/faults.h"

namespace {

constexpr std::size_t kChunkBytes = 4 << 20;
constexpr std::size_t kMaxWipeDepth = 128;

}  // namespace

DWORD CExFATDrive::ZeroClusters(const std::vector<std::uint32_t>& clusters, ProgressBar progress,
                                std::uint64_t& done) {
    const std::size_t cs = m_boot.BytesPerCluster();
    const std::size_t maxClusters = std::max<std::size_t>(1, kChunkBytes / cs);
    auto zeros = platform::Allocate(std::min(clusters.size(), maxClusters) * cs);
    if (!zeros && !clusters.empty()) return ERROR_NOT_ENOUGH_MEMORY;
    for (std::size_t i = 0; i < clusters.size();) {
        // Only clusters the bitmap shows free: never a live file's.
        if (!m_bitmap.IsFree(clusters[i])) {
            ++i;
            continue;
        }
        std::size_t n = 1;
        while (i + n < clusters.size() && n < maxClusters && clusters[i + n] == clusters[i] + n &&
               m_bitmap.IsFree(clusters[i + n]))
            ++n;
        if (const DWORD code = WriteAt(m_boot.ClusterOffset(clusters[i]), zeros.get(), n * cs)) return code;
        done += n * cs;
        if (progress.view) progress.view->SetProgressPos(progress.id, static_cast<int>(std::min<std::uint64_t>(done, INT_MAX)));
        i += n;
    }
    return ERROR_SUCCESS;
}

DWORD CExFATDrive::WipeSet(const SetPlace& place, const exfat::EntrySet& set, ProgressBar progress,
                           std::uint64_t& done, std::size_t depth, bool dry) {
    if (depth > kMaxWipeDepth) return ERROR_FILE_CORRUPT;
    std::vector<std::uint32_t> clusters;
    bool overwritten = false;
    // The clusters of the item that are still its own (an overwritten item
    // keeps those before the first one in use).
    const std::uint64_t length =
        set.IsDirectory() ? std::min<std::uint64_t>(set.dataLength, 256ull << 20) : set.dataLength;
    if (const DWORD code = PlanDeleted(set, length, clusters, overwritten)) return code;
    if (set.IsDirectory() && !overwritten && !clusters.empty()) {
        // A folder's items go with it: their data, then the folder's entries.
        std::vector<std::uint8_t> bytes;
        if (const DWORD code = ReadForItem(clusters, bytes, "the entries of a folder in it")) return code;
        const std::size_t cs = m_boot.BytesPerCluster();
        for (std::size_t pos = 0; pos + exfat::kEntrySize <= bytes.size();) {
            const std::uint8_t type = bytes[pos];
            if (type == exfat::kTypeEndOfDirectory) break;
            exfat::EntrySet child;
            if ((type & 0x7F) != (exfat::kTypeFile & 0x7F) ||
                exfat::ParseEntrySet(exfat::Bytes(bytes).subspan(pos), (type & exfat::kInUse) == 0, child) !=
                    exfat::SetStatus::Ok) {
                pos += exfat::kEntrySize;
                continue;
            }
            SetPlace childPlace;
            childPlace.offset = static_cast<std::uint32_t>(pos % cs);
            for (std::size_t k = pos / cs; k <= (pos + child.Bytes() - 1) / cs && k < clusters.size(); ++k)
                childPlace.clusters.push_back(clusters[k]);
            if (const DWORD code = WipeSet(childPlace, child, progress, done, depth + 1, dry)) return code;
            pos += child.Bytes();
        }
    }
    if (!dry) {
        if (const DWORD code = ZeroClusters(clusters, progress, done)) return code;
    }

    // The entry set last: each entry becomes an unused one of no known type,
    // its name and fields zeros. The set is read again first and must still
    // be the one found.
    std::vector<std::uint8_t> bytes;
    if (const DWORD code = ReadForItem(place.clusters, bytes, "its entry set")) return code;
    exfat::EntrySet again;
    const exfat::Bytes at = exfat::Bytes(bytes).subspan(std::min<std::size_t>(place.offset, bytes.size()));
    const bool deletedBits = !at.empty() && (at[0] & exfat::kInUse) == 0;
    if (exfat::ParseEntrySet(at, deletedBits, again) != exfat::SetStatus::Ok || again.Bytes() != set.Bytes() ||
        again.firstCluster != set.firstCluster)
        return kErrNoSet;
    if (dry) return ERROR_SUCCESS;
    for (std::size_t k = 0; k <= set.secondaryCount; ++k) {
        std::uint8_t* entry = bytes.data() + place.offset + k * exfat::kEntrySize;
        std::memset(entry, 0, exfat::kEntrySize);
        entry[0] = exfat::kTypeWiped;
    }
    const std::size_t cs = m_boot.BytesPerCluster();
    // Only the clusters the set's bytes lie in are written back.
    const std::size_t spanned = std::min(place.clusters.size(), (place.offset + set.Bytes() + cs - 1) / cs);
    for (std::size_t k = 0; k < spanned; ++k) {
        if (const DWORD code = WriteAt(m_boot.ClusterOffset(place.clusters[k]), bytes.data() + k * cs, cs)) return code;
    }
    return ERROR_SUCCESS;
}

DWORD CExFATDrive::DeleteFile(std::uint32_t entryCluster, std::uint32_t entryOffset, ProgressBar progress) {
    const SetPlace place = PlaceOfRow(entryCluster, entryOffset);
    std::vector<std::uint8_t> bytes;
    if (const DWORD code = ReadSetAt(place, bytes)) return code;
    // Wiped already, by itself or with its folder.
    if (bytes[0] == exfat::kTypeWiped || bytes[0] == exfat::kTypeEndOfDirectory) return ERROR_SUCCESS;
    exfat::EntrySet set;
    if (const DWORD code = ParseAt(place, set)) return code;
    std::uint64_t done = 0;
    if (const DWORD code = WipeSet(place, set, progress, done, 0, true)) return code;
    return WipeSet(place, set, progress, done, 0, false);
}
