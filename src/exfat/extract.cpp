// CExFATDrive: reading a found item's entry set back, and copying its data out.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/readfailures.h"
#include "core/salvage.h"
#include "exfat/exfatdrive.h"
#include "platform/faults.h"

namespace {

constexpr std::size_t kChunkBytes = 1 << 20;

}  // namespace

DWORD CExFATDrive::ReadSetAt(const SetPlace& place, std::vector<std::uint8_t>& bytes) {
    if (place.clusters.empty()) return kNoSet;
    for (std::uint32_t c : place.clusters)
        if (!m_boot.ClusterInHeap(c)) return kNoSet;
    if (const DWORD code = ReadForItem(place.clusters, bytes, "its entry set")) return code;
    if (place.offset + exfat::kEntrySize > bytes.size()) return kNoSet;
    bytes.erase(bytes.begin(), bytes.begin() + place.offset);
    return ERROR_SUCCESS;
}

DWORD CExFATDrive::ReadForItem(const std::vector<std::uint32_t>& clusters, std::vector<std::uint8_t>& bytes,
                               const std::string& what) {
    DWORD failure = ERROR_SUCCESS;
    if (ReadClusters(clusters, bytes, &failure)) return ERROR_SUCCESS;
    std::string where;
    for (std::size_t i = 0; i < clusters.size() && i < 4; ++i) where += (i ? ", " : "") + std::to_string(clusters[i]);
    if (clusters.size() > 4) where += " and " + std::to_string(clusters.size() - 4) + " more";
    m_lastUnread = what + " (cluster" + (clusters.size() == 1 ? " " : "s ") + where + ") could not be read: " +
                   core::ErrorText(failure);
    return kUnread;
}

CExFATDrive::SetPlace CExFATDrive::PlaceOf(std::uint32_t entryCluster, std::uint32_t entryOffset) const {
    SetPlace place;
    const std::size_t cs = m_boot.BytesPerCluster();
    if (cs == 0 || entryOffset % exfat::kEntrySize != 0 || entryOffset >= cs) return place;
    place.offset = entryOffset;
    const auto known = m_setClusters.find({entryCluster, entryOffset});
    if (known != m_setClusters.end()) {
        place.clusters = known->second;
        return place;
    }
    // A set within one cluster, or one the deep scan found running on into
    // the cluster after it.
    place.clusters.push_back(entryCluster);
    if (entryOffset + 20 * exfat::kEntrySize > cs && m_boot.ClusterInHeap(std::uint64_t{entryCluster} + 1))
        place.clusters.push_back(entryCluster + 1);
    return place;
}

DWORD CExFATDrive::ParseAt(const SetPlace& place, exfat::EntrySet& set) {
    std::vector<std::uint8_t> bytes;
    if (const DWORD code = ReadSetAt(place, bytes)) return code;
    if (exfat::ParseEntrySet(exfat::Bytes(bytes), true, set) == exfat::SetStatus::Ok) return ERROR_SUCCESS;
    // A set inside a deleted folder may still carry its in-use bits: it counts
    // only where the folder's clusters are free, never in a live folder.
    if (exfat::ParseEntrySet(exfat::Bytes(bytes), false, set) == exfat::SetStatus::Ok &&
        std::all_of(place.clusters.begin(), place.clusters.end(), [&](std::uint32_t c) { return m_bitmap.IsFree(c); })) {
        set.deleted = true;
        return ERROR_SUCCESS;
    }
    return kNoSet;
}

namespace {

const char* const kNoSetText = "Its entry is no longer on the volume as the scan found it.";

}  // namespace

core::EngineResult CExFATDrive::Extract(const core::FoundItem& item, HANDLE hFile, const core::ItemProgress& progress,
                                        core::ByteRanges& unreadable) {
    unreadable.clear();
    if (item.IsFolder()) return core::EngineResult::Success();
    const SetPlace place =
        PlaceOf(static_cast<std::uint32_t>(item.locator[1]), static_cast<std::uint32_t>(item.locator[2]));
    exfat::EntrySet set;
    // The set is read back: it must still be the one found.
    if (const DWORD code = ParseAt(place, set)) {
        if (code == kUnread) return {core::EngineResult::Unread, 0, m_lastUnread};
        return {core::EngineResult::NoEntry, 0, kNoSetText};
    }
    if (set.firstCluster != item.locator[0] || set.dataLength != item.size)
        return {core::EngineResult::NoEntry, 0, kNoSetText};
    const std::size_t cs = m_boot.BytesPerCluster();
    // A length no heap of this volume could hold is damage: writing it out
    // (zeros past the valid bytes) would only fill the destination.
    if (item.size > std::uint64_t{m_boot.clusterCount} * cs)
        return {core::EngineResult::Damaged, 0,
                "Its entry gives it a length larger than the volume can hold: the entry is damaged, so nothing is "
                "written."};
    // Only the valid bytes are on the volume; the rest of the length reads as zeros.
    const std::uint64_t valid = std::min(set.validDataLength, item.size);
    const std::vector<std::uint32_t> clusters = ClustersOf(item.extents);
    // Clusters whose bits could not be read are taken as in use: their bytes
    // are no one's to vouch for.
    const bool unknown = std::any_of(item.extents.begin(), item.extents.end(),
                                     [this](const core::Extent& e) { return !StateKnown(e.first, e.count); });
    if (item.entryTaken)
        return {core::EngineResult::Overwritten, 0,
                "Its clusters are in use by another file: the data has been overwritten."};
    // The allocation bitmap alone marks them: no file found owns them.
    if (unknown)
        return {core::EngineResult::Overwritten, 0,
                "The allocation bitmap could not be read where it marks its clusters, so its data cannot be "
                "vouched for."};
    if (clusters.size() * std::uint64_t{cs} < valid)
        return {core::EngineResult::Overwritten, 0,
                "Its clusters are marked in use: the data has been overwritten."};
    const std::size_t maxClusters = std::max<std::size_t>(1, kChunkBytes / cs);
    auto buffer = platform::Allocate(maxClusters * cs);
    if (!buffer) return core::EngineResult::System(ERROR_NOT_ENOUGH_MEMORY);
    std::uint64_t done = 0;
    std::uint64_t shown = 0;
    auto advance = [&](std::uint64_t bytes) {
        done += bytes;
        if (!progress) return;
        if (done - shown >= (1 << 20) || done >= item.size) {
            progress(done);
            shown = done;
        }
    };
    auto writeOut = [&](const std::uint8_t* data, std::uint64_t bytes) -> DWORD {
        DWORD written = 0;
        if (!WriteFile(hFile, data, static_cast<DWORD>(bytes), &written, nullptr) || written != bytes) {
            const DWORD code = GetLastError();
            return code ? code : ERROR_WRITE_FAULT;
        }
        advance(bytes);
        return ERROR_SUCCESS;
    };
    // Reads `n` clusters from `first` into `into`, keeping every sector that
    // can be read, a long bad stretch costing few reads. An unreadable sector
    // is zeros, its bytes (from `offset` in the file) noted.
    const std::uint64_t sector = m_boot.BytesPerSector();
    core::SalvageReader reader(
        [this, sector](std::uint64_t first, std::uint64_t count, std::uint8_t* into) {
            return ReadAt(first * sector, into, static_cast<std::size_t>(count * sector));
        },
        sector, cs / sector, m_boot.ClusterOffset(2) / sector);
    core::UnitRanges bad;
    auto salvage = [&](std::uint32_t first, std::size_t n, std::uint8_t* into, std::uint64_t offset) {
        const std::uint64_t from = m_boot.ClusterOffset(first) / sector;
        bad.clear();
        reader.Read(from, n * (cs / sector), into, bad);
        for (const auto& [unit, count] : bad) {
            const std::uint64_t inFile = offset + (unit - from) * sector;
            if (inFile < valid) core::AddRange(unreadable, inFile, std::min(count * sector, valid - inFile));
        }
    };
    // The clusters of the valid bytes, in runs of consecutive clusters, read
    // ahead by a helper while the data before them is written.
    const std::size_t needed = static_cast<std::size_t>((valid + cs - 1) / cs);
    std::vector<std::pair<std::uint32_t, std::size_t>> runs;
    for (std::size_t i = 0; i < needed;) {
        std::size_t n = 1;
        while (i + n < needed && n < maxClusters && clusters[i + n] == clusters[i] + n) ++n;
        runs.emplace_back(clusters[i], n);
        i += n;
    }
    platform::ReadQueue queue(HelperReaders(1), maxClusters * cs);
    constexpr std::size_t kRunsAhead = 4;
    std::size_t submitted = 0;
    auto submitAhead = [&]() {
        while (submitted < runs.size() && queue.Queued() < kRunsAhead) {
            queue.Submit(m_boot.ClusterOffset(runs[submitted].first), runs[submitted].second * cs);
            ++submitted;
        }
    };
    submitAhead();
    for (std::size_t r = 0; r < runs.size(); ++r) {
        platform::ReadQueue::Block block;
        if (!queue.Take(block)) return core::EngineResult::System(ERROR_READ_FAULT);
        const std::size_t bytesOfRun = runs[r].second * cs;
        const std::uint8_t* data = block.read && block.got == bytesOfRun ? block.data.get() : nullptr;
        if (!data) {
            // Not read ahead (or the helper's read failed): read it here.
            salvage(runs[r].first, runs[r].second, buffer.get(), done);
            data = buffer.get();
        }
        const std::uint64_t bytes = std::min<std::uint64_t>(bytesOfRun, valid - done);
        if (const DWORD code = writeOut(data, bytes)) return core::EngineResult::System(code);
        queue.Recycle(std::move(block));
        submitAhead();
    }
    if (done < item.size) {
        std::memset(buffer.get(), 0, maxClusters * cs);
        while (done < item.size) {
            const std::uint64_t bytes = std::min<std::uint64_t>(maxClusters * cs, item.size - done);
            if (const DWORD code = writeOut(buffer.get(), bytes)) return core::EngineResult::System(code);
        }
    }
    return core::EngineResult::Success();
}
