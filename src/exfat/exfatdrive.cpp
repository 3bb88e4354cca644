// CExFATDrive: the hand-over of a volume, initialisation, volume reads and
// writes, and where an item's clusters lie.
#include "exfat/exfatdrive.h"

#include <algorithm>
#include <map>
#include <memory>

#include "core/globals.h"
#include "core/claimruns.h"
#include "core/readfailures.h"
#include "core/salvage.h"
#include "core/strings.h"

namespace {

// The format's own limit for a folder: 256 MiB of entries.
constexpr std::uint64_t kMaxFolderBytes = 256ull << 20;
// Tables larger than this are not loaded (2^28 clusters need a 1 GiB FAT).
constexpr std::uint64_t kMaxTableBytes = 1ull << 30;

}  // namespace

CExFATDrive::~CExFATDrive() { CloseDrive(); }

bool CExFATDrive::LooksLikeExFat(HANDLE hDrive) {
    // 4096 bytes: whole sectors of any size exFAT allows.
    std::uint8_t sector[4096] = {};
    LONG high = 0;
    if (SetFilePointer(hDrive, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
        return false;
    DWORD read = 0;
    if (!ReadFile(hDrive, sector, sizeof sector, &read, nullptr) || read != sizeof sector) {
        // A bad sector after the first does not hide the boot sector.
        high = 0;
        if ((SetFilePointer(hDrive, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
             GetLastError() != ERROR_SUCCESS) ||
            !ReadFile(hDrive, sector, 512, &read, nullptr) || read != 512)
            return false;
    }
    return exfat::HasExFatSignature(exfat::Bytes(sector, sizeof sector));
}

void CExFATDrive::SetDrive(HANDLE hDrive, BYTE byDriveCode) {
    if (m_hDrive != INVALID_HANDLE_VALUE && m_hDrive != hDrive) CloseHandle(m_hDrive);
    m_hDrive = hDrive;
    m_byDriveCode = byDriveCode;
}

void CExFATDrive::CloseDrive() {
    if (m_hDrive != INVALID_HANDLE_VALUE) CloseHandle(m_hDrive);
    m_hDrive = INVALID_HANDLE_VALUE;
}

DWORD CExFATDrive::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        LONG high = static_cast<LONG>(offset >> 32);
        const DWORD low = SetFilePointer(m_hDrive, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return GetLastError();
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD read = 0;
        if (!ReadFile(m_hDrive, at, chunk, &read, nullptr)) {
            const DWORD code = GetLastError();
            return code ? code : ERROR_READ_FAULT;
        }
        if (read == 0) return ERROR_HANDLE_EOF;
        at += read;
        size -= read;
        offset += read;
    }
    return ERROR_SUCCESS;
}

DWORD CExFATDrive::WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
        LONG high = static_cast<LONG>(offset >> 32);
        const DWORD low = SetFilePointer(m_hDrive, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return GetLastError();
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(m_hDrive, at, chunk, &written, nullptr) || written == 0) {
            const DWORD code = GetLastError();
            return code ? code : ERROR_WRITE_FAULT;
        }
        at += written;
        size -= written;
        offset += written;
    }
    return ERROR_SUCCESS;
}

std::uint64_t CExFATDrive::VolumeBytes() {
    LONG high = 0;
    const DWORD low = SetFilePointer(m_hDrive, 0, &high, FILE_END);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return 0;
    return (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

std::vector<platform::ReadQueue::Reader> CExFATDrive::HelperReaders(int count, platform::CacheUse use) const {
    // Each helper reads through a handle of its own (a file pointer of its own).
    return platform::VolumeReaders(m_hDrive, count, use);
}

bool CExFATDrive::ReadClusters(const std::vector<std::uint32_t>& clusters, std::vector<std::uint8_t>& bytes,
                               DWORD* failure) {
    const std::size_t cs = m_boot.BytesPerCluster();
    auto fail = [&](DWORD code) {
        if (failure) *failure = code;
        return false;
    };
    // Clusters the medium does not hold cannot be read: nothing is allocated for them.
    if (m_volumeBytes != 0) {
        if (static_cast<std::uint64_t>(clusters.size()) * cs > m_volumeBytes) return fail(ERROR_HANDLE_EOF);
        for (std::uint32_t c : clusters)
            if (c < 2 || m_boot.ClusterOffset(c) + cs > m_volumeBytes) return fail(ERROR_HANDLE_EOF);
    }
    bytes.assign(clusters.size() * cs, 0);
    // Consecutive clusters in one read.
    for (std::size_t i = 0; i < clusters.size();) {
        std::size_t n = 1;
        while (i + n < clusters.size() && clusters[i + n] == clusters[i] + n && n < 256) ++n;
        if (const DWORD code = ReadAt(m_boot.ClusterOffset(clusters[i]), bytes.data() + i * cs, n * cs)) return fail(code);
        i += n;
    }
    return true;
}

bool CExFATDrive::ReadFolder(const std::vector<std::uint32_t>& clusters, std::vector<std::uint8_t>& bytes,
                             core::UnitRanges& bad, DWORD* failure) {
    bad.clear();
    DWORD code = 0;
    if (ReadClusters(clusters, bytes, &code)) return true;
    if (failure) *failure = code;
    if (core::MediumEnded(code) || bytes.size() != clusters.size() * m_boot.BytesPerCluster()) return false;
    const std::uint64_t cs = m_boot.BytesPerCluster();
    const std::uint64_t sector = m_boot.BytesPerSector();
    const std::uint64_t perCluster = cs / sector;
    core::SalvageReader salvager(
        [this, sector](std::uint64_t first, std::uint64_t count, std::uint8_t* into) {
            return ReadAt(first * sector, into, static_cast<std::size_t>(count * sector));
        },
        sector, perCluster, m_boot.heapOffset);
    std::uint64_t read = 0, total = 0;
    for (std::size_t i = 0; i < clusters.size();) {
        std::size_t n = 1;
        while (i + n < clusters.size() && clusters[i + n] == clusters[i] + n && n < 256) ++n;
        const std::uint64_t first = m_boot.ClusterOffset(clusters[i]) / sector;
        core::UnitRanges runBad;
        salvager.Read(first, n * perCluster, bytes.data() + i * cs, runBad);
        total += n * perCluster;
        read += n * perCluster;
        for (const auto& [at, count] : runBad) {
            const std::uint64_t from = std::max(at, first), to = std::min(at + count, first + n * perCluster);
            if (from >= to) continue;
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * cs + (from - first) * sector),
                        (to - from) * sector, kFolderHole);
            read -= to - from;
            if (!bad.empty() && bad.back().first + bad.back().second == from)
                bad.back().second += to - from;
            else
                bad.emplace_back(from, to - from);
        }
        i += n;
    }
    if (failure && salvager.LastCode()) *failure = salvager.LastCode();
    if (bad.empty()) return true;  // read again whole: a passing failure
    return read != 0;
}

std::vector<std::uint32_t> CExFATDrive::LiveClusters(std::uint32_t first, bool noFatChain, std::uint64_t count) {
    std::vector<std::uint32_t> clusters;
    if (!m_boot.ClusterInHeap(first)) return clusters;
    count = std::min<std::uint64_t>(count, m_boot.clusterCount);
    if (noFatChain) {
        for (std::uint64_t k = 0; k < count && m_boot.ClusterInHeap(std::uint64_t{first} + k); ++k)
            clusters.push_back(static_cast<std::uint32_t>(first + k));
        return clusters;
    }
    // The chain ends at its end mark, at a link out of the heap, and at a
    // cluster it has passed already (a loop).
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t cluster = first;
    while (clusters.size() < count && seen.insert(cluster).second) {
        clusters.push_back(cluster);
        if (!m_fat.Next(cluster, cluster)) break;
    }
    return clusters;
}

bool CExFATDrive::PlanExtents(const exfat::EntrySet& set, std::uint64_t bytes,
                              std::vector<core::Extent>& extents) const {
    extents.clear();
    const std::uint64_t cs = m_boot.BytesPerCluster();
    const std::uint64_t needed = (bytes + cs - 1) / cs;
    if (needed == 0) return true;
    // More clusters than the volume has: a damaged length, not a list of
    // clusters to build. Clusters past the medium's end are planned too:
    // recovery keeps what lies before the end and reports the rest as
    // unreadable.
    if (!m_boot.ClusterInHeap(set.firstCluster) || needed > m_boot.clusterCount) return false;
    const std::uint64_t heapEnd = std::uint64_t{m_boot.clusterCount} + 2;
    if (set.NoFatChain()) {
        // One run as the entry records it, never past the heap.
        const std::uint64_t count = std::min<std::uint64_t>(needed, heapEnd - set.firstCluster);
        extents.push_back({set.firstCluster, count, false});
        return count == needed;
    }
    auto add = [&extents](std::uint32_t cluster, bool guessed) {
        if (!extents.empty() && extents.back().guessed == guessed &&
            extents.back().first + extents.back().count == cluster)
            ++extents.back().count;
        else
            extents.push_back({cluster, 1, guessed});
    };
    std::uint64_t planned = 1;
    std::uint32_t cluster = set.firstCluster;
    add(cluster, false);
    // An entry whose first cluster is in use again: that cluster says all.
    if (!m_bitmap.IsFree(cluster)) return true;
    // The FAT chain as long as it links free clusters not yet taken.
    std::unordered_set<std::uint32_t> seen{cluster};
    std::uint32_t next = 0;
    while (planned < needed && m_fat.Next(cluster, next) && m_bitmap.IsFree(next) && seen.insert(next).second) {
        cluster = next;
        add(cluster, false);
        ++planned;
    }
    // Then the clusters the file most likely went on in: the next free ones.
    while (planned < needed) {
        const auto free = m_bitmap.NextFreeAfter(cluster);
        if (!free) return false;
        cluster = *free;
        add(cluster, true);
        ++planned;
    }
    return true;
}


void CExFATDrive::LayOutGuesses() {
    if (!m_items) return;
    // Items change below: the sink's rows must be written first.
    if (m_sink) m_sink->Settle();
    const auto count = static_cast<core::ItemId>(m_items->Size());
    const std::uint64_t heapEnd = std::uint64_t{m_boot.clusterCount} + 2;
    auto repeats = [&](core::ItemId id) {
        const core::ItemId same = (*m_items)[id].sameAs;
        return same != core::kNoItem && same != id && m_items->Valid(same);
    };
    auto needed = [&](core::ItemId id) {
        const auto at = static_cast<std::size_t>(id);
        return at < m_neededClusters.size() ? m_neededClusters[at] : 0;
    };
    // What stays as it is: every first cluster, the recorded runs, and a
    // folder's clusters as planned (its entries were read there).
    core::ClaimRuns claimed;
    std::vector<core::ItemId> files;
    std::vector<std::uint64_t> guessedClusters(static_cast<std::size_t>(count), 0);
    for (core::ItemId id = 0; id < count; ++id) {
        const core::FoundItem& item = (*m_items)[id];
        if (repeats(id) || item.extents.empty()) continue;
        const auto first = static_cast<std::uint32_t>(item.locator[0]);
        claimed.Add(first, 1, first);
        std::uint64_t recorded = 0;
        for (const core::Extent& extent : item.extents) {
            if (!extent.guessed || item.IsFolder()) claimed.Add(extent.first, extent.count, first);
            if (!extent.guessed) recorded += extent.count;
        }
        if (item.IsFolder() || item.entryTaken || needed(id) <= recorded || item.extents.front().guessed) continue;
        files.push_back(id);
        guessedClusters[static_cast<std::size_t>(id)] = needed(id) - recorded;
    }
    // The surest guesses first: the fewest guessed clusters, then the smaller.
    std::stable_sort(files.begin(), files.end(), [&](core::ItemId a, core::ItemId b) {
        const auto ga = guessedClusters[static_cast<std::size_t>(a)];
        const auto gb = guessedClusters[static_cast<std::size_t>(b)];
        if (ga != gb) return ga < gb;
        const core::FoundItem& x = (*m_items)[a];
        const core::FoundItem& y = (*m_items)[b];
        if (x.size != y.size) return x.size < y.size;
        return x.locator[0] < y.locator[0];
    });
    for (core::ItemId id : files) {
        core::FoundItem& item = m_items->Mutable(id);
        const auto self = static_cast<std::uint32_t>(item.locator[0]);
        // The recorded runs lead; the guess goes on after their last cluster.
        std::size_t keep = 0;
        while (keep < item.extents.size() && !item.extents[keep].guessed) ++keep;
        item.extents.resize(keep);
        const core::Extent& tail = item.extents.back();
        std::uint64_t cluster = tail.first + tail.count - 1;
        std::uint64_t left = guessedClusters[static_cast<std::size_t>(id)];
        while (left > 0) {
            // The next free cluster that no other found item claims.
            std::uint64_t next = cluster;
            for (;;) {
                const auto free = m_bitmap.NextFreeAfter(static_cast<std::uint32_t>(next));
                if (!free) {
                    next = heapEnd;
                    break;
                }
                next = claimed.FirstUnclaimedFrom(*free, self);
                if (next == *free) break;
                --next;  // NextFreeAfter looks after it
            }
            // None left: the guess holds less than the file.
            if (next >= heapEnd) break;
            // The run of free clusters from there that nobody else claims.
            const std::uint64_t stop = std::min<std::uint64_t>({next + left, heapEnd, claimed.NextClaimedBy(next + 1, self)});
            std::uint64_t last = next;
            while (last + 1 < stop && m_bitmap.IsFree(static_cast<std::uint32_t>(last + 1))) ++last;
            const std::uint64_t run = last - next + 1;
            core::Extent& end = item.extents.back();
            if (end.guessed && end.first + end.count == next)
                end.count += run;
            else
                item.extents.push_back({next, run, true});
            claimed.Add(next, run, self);
            cluster = last;
            left -= run;
        }
    }
    // An entry found twice keeps the clusters of its first finding.
    for (core::ItemId id = 0; id < count; ++id) {
        if (repeats(id)) m_items->Mutable(id).extents = (*m_items)[(*m_items)[id].sameAs].extents;
    }
}

std::vector<std::uint32_t> CExFATDrive::ClustersOf(const std::vector<core::Extent>& extents) {
    std::vector<std::uint32_t> clusters;
    for (const core::Extent& e : extents)
        for (std::uint64_t k = 0; k < e.count; ++k) clusters.push_back(static_cast<std::uint32_t>(e.first + k));
    return clusters;
}

std::uint64_t CExFATDrive::BitmapUse::InUse(std::uint64_t first, std::uint64_t count) const {
    std::uint64_t used = 0;
    for (std::uint64_t c = first; c < first + count; ++c)
        used += m_drive.m_bitmap.IsFree(static_cast<std::uint32_t>(c)) ? 0 : 1;
    return used;
}

std::int64_t CExFATDrive::StampTicks(std::uint32_t timestamp, std::uint8_t tenMs, std::uint8_t utcOffset) {
    exfat::EntrySet set;
    set.modifiedTimestamp = timestamp;
    set.modified10ms = tenMs;
    set.modifiedUtcOffset = utcOffset;
    FILETIME utc{};
    if (!ModifiedTime(set, utc)) return 0;
    return static_cast<std::int64_t>((std::uint64_t{utc.dwHighDateTime} << 32) | utc.dwLowDateTime);
}

bool CExFATDrive::ModifiedTime(const exfat::EntrySet& set, FILETIME& utc) {
    exfat::Stamp stamp{};
    if (!exfat::DecodeTimestamp(set.modifiedTimestamp, stamp)) return false;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(stamp.year);
    st.wMonth = static_cast<WORD>(stamp.month);
    st.wDay = static_cast<WORD>(stamp.day);
    st.wHour = static_cast<WORD>(stamp.hour);
    st.wMinute = static_cast<WORD>(stamp.minute);
    st.wSecond = static_cast<WORD>(stamp.second);
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft)) return false;
    std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    // The hundredths field adds up to 1.99 seconds to the 2-second stamp.
    if (set.modified10ms < 200) ticks += std::uint64_t{set.modified10ms} * 100000;
    int offsetMinutes = 0;
    if (exfat::UtcOffsetMinutes(set.modifiedUtcOffset, offsetMinutes)) {
        ticks -= static_cast<std::int64_t>(offsetMinutes) * 60 * 10000000;
        utc.dwLowDateTime = static_cast<DWORD>(ticks);
        utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        return true;
    }
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return LocalFileTimeToFileTime(&ft, &utc) != FALSE;
}

core::EngineResult CExFATDrive::Initialize() {
    m_fat = {};
    m_bitmap = {};
    m_upcase = {};
    m_initWarnings.clear();
    m_setClusters.clear();
    m_volumeBytes = VolumeBytes();

    std::uint8_t first[4096] = {};
    if (ReadAt(0, first, sizeof first) != ERROR_SUCCESS) {
        return {core::EngineResult::BootUnreadable, 0, core::LoadString(core::IDS_NO_BPB)};
    }
    if (!exfat::HasExFatSignature(exfat::Bytes(first, sizeof first)))
        return {core::EngineResult::NotThisVolume, 0, core::LoadString(core::IDS_UNKNOWN_FILESYSTEM)};
    // The main region, then its backup; the sector size is the one the main
    // boot sector states, or, when that is damaged, each size exFAT allows.
    std::vector<std::uint32_t> sizes;
    if (const std::uint32_t stated = exfat::StatedSectorSize(exfat::Bytes(first, sizeof first))) sizes.push_back(stated);
    for (std::uint32_t s : {512u, 1024u, 2048u, 4096u})
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    bool found = false;
    bool damaged = false;
    std::optional<exfat::BootRegion> pastMedium;  // a sound region whose FATs the medium does not hold
    for (std::uint32_t bps : sizes) {
        std::vector<std::uint8_t> regions(std::size_t{bps} * exfat::kBootRegionSectors * 2);
        if (ReadAt(0, regions.data(), regions.size()) != ERROR_SUCCESS) continue;
        for (int which = 0; which < 2 && !found; ++which) {
            exfat::BootError error = exfat::BootError::None;
            const auto region = exfat::ParseBootRegion(
                exfat::Bytes(regions).subspan(std::size_t{bps} * exfat::kBootRegionSectors * which,
                                              std::size_t{bps} * exfat::kBootRegionSectors),
                m_volumeBytes, error);
            if (region && region->BytesPerSector() == bps) {
                m_boot = *region;
                found = true;
            } else if (error == exfat::BootError::BadChecksum || error == exfat::BootError::BadGeometry) {
                damaged = true;
            } else if (error == exfat::BootError::PastMedium && !pastMedium) {
                exfat::BootError again = exfat::BootError::None;
                pastMedium = exfat::ParseBootRegion(
                    exfat::Bytes(regions).subspan(std::size_t{bps} * exfat::kBootRegionSectors * which,
                                                  std::size_t{bps} * exfat::kBootRegionSectors),
                    0, again);
            }
        }
        if (found) break;
    }
    if (found) {
        // The heap may run past the medium's end: the clusters it holds.
        m_heldClusters = m_boot.clusterCount;
        const std::uint64_t heapStart = std::uint64_t{m_boot.heapOffset} << m_boot.bytesPerSectorShift;
        if (m_volumeBytes != 0) {
            const std::uint64_t held = m_volumeBytes > heapStart ? (m_volumeBytes - heapStart) / m_boot.BytesPerCluster() : 0;
            m_heldClusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(held, m_boot.clusterCount));
        }
    }
    if (!found && pastMedium) {
        // An image cut short inside its allocation tables: said as it is.
        const exfat::BootRegion& b = *pastMedium;
        const std::uint64_t fatsEnd = std::uint64_t{b.fatOffset} + std::uint64_t{b.numberOfFats} * b.fatLength;
        return {core::EngineResult::NotThisVolume, 0,
                "The boot sector gives the allocation table sectors " + std::to_string(b.fatOffset) + " to " +
                    std::to_string(fatsEnd - 1) + ", but the medium holds only " +
                    std::to_string(m_volumeBytes >> b.bytesPerSectorShift) + " sectors: the volume cannot be scanned."};
    }
    if (!found) {
        return {core::EngineResult::NotThisVolume, 0,
                damaged ? std::string("The exFAT boot region and its backup are damaged (checksum or geometry).")
                        : core::LoadString(core::IDS_UNKNOWN_FILESYSTEM)};
    }

    // The FAT in use.
    const std::uint64_t fatBytes = (std::uint64_t{m_boot.clusterCount} + 2) * 4;
    if (fatBytes > kMaxTableBytes) {
        return {core::EngineResult::TablesUnusable, 0, "The exFAT allocation table is too large to load."};
    }
    // Whole sectors, as a raw volume reads them.
    const std::uint64_t bps = m_boot.BytesPerSector();
    std::vector<std::uint8_t> table(static_cast<std::size_t>((fatBytes + bps - 1) / bps * bps));
    if (const DWORD code =
            ReadAt(std::uint64_t{m_boot.ActiveFatOffset()} << m_boot.bytesPerSectorShift, table.data(), table.size())) {
        return {core::EngineResult::TablesUnusable, code,
                "The exFAT allocation table (sectors " + std::to_string(m_boot.ActiveFatOffset()) + " to " +
                    std::to_string(std::uint64_t{m_boot.ActiveFatOffset()} + m_boot.fatLength - 1) +
                    ") cannot be read: " + core::ErrorText(code)};
    }
    m_fat.Reset(std::move(table), m_boot.clusterCount);

    // The root folder names the allocation bitmap and the up-case table.
    const std::uint64_t cs = m_boot.BytesPerCluster();
    Folder root;
    root.clusters = LiveClusters(m_boot.rootCluster, false, kMaxFolderBytes / cs);
    DWORD failure = 0;
    core::UnitRanges rootBad;
    if (!ReadFolder(root.clusters, root.bytes, rootBad, &failure))
        return {core::EngineResult::TablesUnusable, failure,
                core::LoadString(core::IDS_NO_ROOT_DIRECTORY) + " " + core::ErrorText(failure)};
    // Sectors of the root that cannot be read: the bitmap's and the up-case
    // table's entries may lie there; what the walk passes over is told when
    // it ends.
    const std::string rootUnread =
        rootBad.empty() ? std::string()
                        : "The root folder could not be read in " + core::UnitRangesText(rootBad, "sector", "sectors") +
                              ": " + core::ErrorText(failure);
    const std::uint8_t activeBitmap = (m_boot.numberOfFats == 2 && (m_boot.volumeFlags & 1)) ? 1 : 0;
    std::uint32_t bitmapCluster = 0, upcaseCluster = 0, upcaseChecksum = 0;
    std::uint64_t bitmapLength = 0, upcaseLength = 0;
    const exfat::Bytes rootBytes(root.bytes);
    for (std::size_t pos = 0; pos + exfat::kEntrySize <= root.bytes.size(); pos += exfat::kEntrySize) {
        const std::uint8_t type = root.bytes[pos];
        if (type == exfat::kTypeEndOfDirectory) break;
        if (type == exfat::kTypeBitmap && (root.bytes[pos + 1] & 1) == activeBitmap) {
            bitmapCluster = core::U32(rootBytes, pos + 20).value_or(0);
            bitmapLength = core::U64(rootBytes, pos + 24).value_or(0);
        } else if (type == exfat::kTypeUpcase) {
            upcaseChecksum = core::U32(rootBytes, pos + 4).value_or(0);
            upcaseCluster = core::U32(rootBytes, pos + 20).value_or(0);
            upcaseLength = core::U64(rootBytes, pos + 24).value_or(0);
        }
    }
    const std::uint64_t bitmapNeeded = exfat::AllocationBitmap::BytesFor(m_boot.clusterCount);
    std::vector<std::uint32_t> bitmapClusters;
    if (bitmapCluster != 0 && bitmapLength >= bitmapNeeded && bitmapLength <= kMaxTableBytes)
        bitmapClusters = LiveClusters(bitmapCluster, false, (bitmapNeeded + cs - 1) / cs);
    std::vector<std::uint8_t> bitmap;
    if (bitmapCluster == 0 && !rootBad.empty()) {
        // The bitmap's entry lay in what could not be read: every cluster is
        // taken as in use (as for a bitmap sector that cannot be read), and
        // the walk goes on over the rest.
        bitmap.assign(static_cast<std::size_t>(bitmapNeeded), 0xFF);
        m_unknownClusters = {{2, m_boot.clusterCount}};
    } else if (bitmapClusters.size() * cs < bitmapNeeded) {
        return {core::EngineResult::TablesUnusable, 0,
                "The exFAT allocation bitmap is missing or shorter than the cluster heap."};
    } else {
        ReadBitmap(bitmapClusters, bitmap);
    }
    // Said once, with what the entries lost there cost; the walk then tells
    // these sectors no more.
    m_rootUnreadTold = false;
    if (!rootBad.empty() && (bitmapCluster == 0 || upcaseCluster == 0)) {
        std::string text = rootUnread;
        if (bitmapCluster == 0)
            text += " The allocation bitmap's entry is not in the rest of it: every cluster is taken as in use, "
                    "nothing is recovered, searched or wiped.";
        if (upcaseCluster == 0)
            text += " The up-case table's entry is not in the rest of it: the deep scan's names are taken without "
                    "checking them against it.";
        m_initWarnings.push_back(text);
        m_rootUnreadTold = true;
    }
    bitmap.resize(static_cast<std::size_t>(bitmapNeeded));
    m_bitmap.Reset(std::move(bitmap), m_boot.clusterCount);

    // The up-case table only confirms names found by the deep scan; a damaged
    // one leaves that check out.
    if (upcaseCluster != 0 && upcaseLength > 0 && upcaseLength <= (1u << 20)) {
        std::vector<std::uint8_t> upcase;
        if (ReadClusters(LiveClusters(upcaseCluster, false, (upcaseLength + cs - 1) / cs), upcase) &&
            upcase.size() >= upcaseLength) {
            upcase.resize(static_cast<std::size_t>(upcaseLength));
            m_upcase.Load(exfat::Bytes(upcase), upcaseChecksum);
        }
    }
    return core::EngineResult::Success();
}

bool CExFATDrive::StateKnown(std::uint64_t first, std::uint64_t count) const {
    for (const auto& [from, n] : m_unknownClusters)
        if (from < first + count && first < from + n) return false;
    return true;
}

void CExFATDrive::ReadBitmap(const std::vector<std::uint32_t>& clusters, std::vector<std::uint8_t>& bitmap) {
    m_unknownClusters.clear();
    const std::uint64_t cs = m_boot.BytesPerCluster();
    const std::uint64_t sector = m_boot.BytesPerSector();
    const std::uint64_t perCluster = cs / sector;
    bitmap.assign(static_cast<std::size_t>(clusters.size() * cs), 0);
    core::SalvageReader salvager(
        [this, sector](std::uint64_t first, std::uint64_t count, std::uint8_t* into) {
            return ReadAt(first * sector, into, static_cast<std::size_t>(count * sector));
        },
        sector, perCluster, m_boot.heapOffset);
    // Sectors that cannot be read say nothing of their clusters: those are
    // taken as in use, so that nothing is recovered, searched or wiped on a
    // guess.
    core::UnitRanges unreadable;  // sectors of the volume
    core::ByteRanges inBitmap;     // where they lie in the bitmap
    for (std::size_t i = 0; i < clusters.size();) {
        std::size_t n = 1;
        while (i + n < clusters.size() && clusters[i + n] == clusters[i] + n && n < 256) ++n;
        const std::uint64_t first = m_boot.ClusterOffset(clusters[i]) / sector;
        core::UnitRanges bad;
        salvager.Read(first, n * perCluster, bitmap.data() + i * cs, bad);
        for (const auto& [at, count] : bad) {
            const std::uint64_t offset = i * cs + (at - first) * sector;
            std::fill_n(bitmap.begin() + static_cast<std::ptrdiff_t>(offset), count * sector, 0xFF);
            core::AddRange(inBitmap, offset, count * sector);
            if (!unreadable.empty() && unreadable.back().first + unreadable.back().second == at)
                unreadable.back().second += count;
            else
                unreadable.emplace_back(at, count);
        }
        i += n;
    }
    if (unreadable.empty()) return;
    // The clusters those bytes stand for, inside the heap (the bitmap's
    // first bit is cluster 2).
    core::UnitRanges& covered = m_unknownClusters;
    const std::uint64_t heapClusters = m_boot.clusterCount;
    for (const auto& [offset, length] : inBitmap) {
        const std::uint64_t from = offset * 8;
        const std::uint64_t to = std::min(heapClusters, (offset + length) * 8);
        if (from < to) covered.emplace_back(from + 2, to - from);
    }
    std::string text = "The allocation bitmap could not be read in " +
                       core::UnitRangesText(unreadable, "sector", "sectors") + ": " +
                       core::ErrorText(salvager.LastCode());
    if (!covered.empty())
        text += " " + core::UnitRangesText(covered, "Cluster", "Clusters") +
                (covered.size() == 1 && covered[0].second == 1 ? " is" : " are") +
                " taken as in use: nothing there is recovered, searched or wiped.";
    m_initWarnings.push_back(text);
}
