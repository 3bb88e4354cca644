// CExFATDrive: wiping a found item. Its data goes first (zeros over the
// clusters the claim map gives it, where the bitmap shows them free), then
// its entry set is marked so that no scan lists it again; a wipe that fails
// half-way can simply be run again. One the user stops between two chunks
// marks the entry set all the same.
#include <algorithm>
#include <cstring>

#include "exfat/exfatdrive.h"
#include "platform/faults.h"

namespace {

constexpr std::size_t kChunkBytes = 4 << 20;

}  // namespace

core::EngineResult CExFATDrive::CheckWipe(const core::FoundItem& item, bool inside) {
    (void)inside;
    if (item.liveEntry) return core::EngineResult::LiveEntry();
    return core::EngineResult::Success();
}

core::EngineResult CExFATDrive::Wipe(const core::FoundItem& item, const std::vector<core::Extent>& zero,
                                     const core::WipeProgress& progress) {
    // The current file system's own set: never blanked, nor its data.
    if (item.liveEntry) return core::EngineResult::LiveEntry();
    const std::size_t cs = m_boot.BytesPerCluster();
    if (cs == 0 || !m_bitmap.Loaded()) return {core::EngineResult::TablesUnusable, 0, {}};
    const SetPlace place =
        PlaceOf(static_cast<std::uint32_t>(item.locator[1]), static_cast<std::uint32_t>(item.locator[2]));

    // Everything the wipe needs is read first: the entry set, which must
    // still be the one found (or wiped already).
    std::vector<std::uint8_t> bytes;
    if (const DWORD code = ReadSetAt(place, bytes)) {
        if (code == kUnread) return {core::EngineResult::Unread, 0, m_lastUnread};
        return {core::EngineResult::NoEntry, 0, "Its entry is no longer on the volume as the scan found it."};
    }
    // ReadSetAt keeps the set's bytes from its offset on; the whole clusters
    // are written back, so they are read again whole.
    std::vector<std::uint8_t> clusters;
    if (const DWORD code = ReadForItem(place.clusters, clusters, "its entry set"))
        return {core::EngineResult::Unread, 0, m_lastUnread};
    const bool wipedAlready = bytes[0] == exfat::kTypeWiped || bytes[0] == exfat::kTypeEndOfDirectory;
    std::size_t setBytes = 0;
    if (!wipedAlready) {
        exfat::EntrySet set;
        const bool deletedBits = (bytes[0] & exfat::kInUse) == 0;
        if (exfat::ParseEntrySet(exfat::Bytes(bytes), deletedBits, set) != exfat::SetStatus::Ok ||
            set.firstCluster != item.locator[0] || set.dataLength != item.size)
            return {core::EngineResult::NoEntry, 0, "Its entry is no longer on the volume as the scan found it."};
        // A set with its in-use bits counts only inside a deleted folder,
        // whose clusters are free.
        if (!deletedBits &&
            !std::all_of(place.clusters.begin(), place.clusters.end(), [&](std::uint32_t c) { return m_bitmap.IsFree(c); }))
            return {core::EngineResult::NoEntry, 0, "Its entry is no longer on the volume as the scan found it."};
        setBytes = set.Bytes();
    }

    // The data: zeros over the given clusters, inside the heap and free in
    // the bitmap only (never a live file's, never outside the heap).
    const std::uint64_t heapEnd = std::uint64_t{m_boot.clusterCount} + 2;
    const std::size_t maxClusters = std::max<std::size_t>(1, kChunkBytes / cs);
    std::uint64_t total = 0;
    for (const core::Extent& e : zero) total += e.count;
    auto zeros = platform::Allocate(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(total, 1), maxClusters)) * cs);
    if (!zeros) return core::EngineResult::System(ERROR_NOT_ENOUGH_MEMORY);
    std::uint64_t done = 0;
    std::unordered_set<std::uint32_t> zeroed;
    // A stop between two chunks ends the zeroing; the entry set still goes
    // (below), so that no scan lists as whole what is partly zeros now.
    bool stopped = false;
    for (const core::Extent& e : zero) {
        if (stopped) break;
        const std::uint64_t from = std::max<std::uint64_t>(e.first, 2);
        const std::uint64_t to = std::min(e.first + e.count, heapEnd);
        for (std::uint64_t c = from; c < to;) {
            if (!m_bitmap.IsFree(static_cast<std::uint32_t>(c))) {
                ++c;
                continue;
            }
            std::uint64_t n = 1;
            while (c + n < to && n < maxClusters && m_bitmap.IsFree(static_cast<std::uint32_t>(c + n))) ++n;
            if (const DWORD code = WriteAt(m_boot.ClusterOffset(static_cast<std::uint32_t>(c)), zeros.get(),
                                           static_cast<std::size_t>(n * cs)))
                return core::EngineResult::System(code);
            for (std::uint64_t k = 0; k < n; ++k) zeroed.insert(static_cast<std::uint32_t>(c + k));
            done += n * cs;
            c += n;
            if (progress && !progress(done)) {
                stopped = true;
                break;
            }
        }
    }
    const core::EngineResult finished = stopped ? core::EngineResult{core::EngineResult::Stopped, 0, {}}
                                                : core::EngineResult::Success();
    if (wipedAlready) return finished;

    // The entry set last: each entry becomes an unused one of no known type,
    // its name and fields zeros. A cluster of it zeroed above is zeros here too.
    const std::size_t spanned = std::min(place.clusters.size(), (place.offset + setBytes + cs - 1) / cs);
    for (std::size_t k = 0; k < spanned; ++k)
        if (zeroed.count(place.clusters[k])) std::memset(clusters.data() + k * cs, 0, cs);
    for (std::size_t k = 0; k < setBytes / exfat::kEntrySize; ++k) {
        std::uint8_t* entry = clusters.data() + place.offset + k * exfat::kEntrySize;
        std::memset(entry, 0, exfat::kEntrySize);
        entry[0] = exfat::kTypeWiped;
    }
    // Only the clusters the set's bytes lie in are written back.
    for (std::size_t k = 0; k < spanned; ++k) {
        if (const DWORD code = WriteAt(m_boot.ClusterOffset(place.clusters[k]), clusters.data() + k * cs, cs))
            return core::EngineResult::System(code);
    }
    return finished;
}
