// The NTFS deep scan: every cluster of the volume read for MFT records that
// no longer lie in the MFT, kept in the record store and added to the model.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>

#include "core/readfailures.h"
#include "core/salvage.h"
#include "core/strings.h"
#include "ntfs/mftrecord.h"
#include "ntfs/ntfsdrive.h"
#include "platform/faults.h"
#include "platform/largebuffer.h"
#include "platform/readqueue.h"

namespace {

// The deep scan reads the volume in pieces of about this size, two helper
// threads reading the next pieces while it examines the current one.
constexpr ULONGLONG kDeepScanChunk = 4u << 20;
constexpr std::size_t kChunksAhead = 4;
// Clusters that need looking at whose gap of clusters that need none is at
// most this long share a request: a short stretch read for nothing costs less
// than a request of its own.
constexpr ULONGLONG kDeepScanGapBytes = 256u << 10;

// The walk and the deep scan skip the same names: none, and the boot log
// that Windows writes at every check of the disk.
bool SkippedName(const std::string& name) { return name.empty() || std::string_view(name) == "bootex.log"; }

// Reads `length` bytes at `position`: 0, or the system's code (a short read
// is the medium ending early, never a success).
DWORD ReadAt(HANDLE volume, ULONGLONG position, BYTE* into, DWORD length) {
    LONG high = static_cast<LONG>(position >> 32);
    if (SetFilePointer(volume, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return GetLastError();
    DWORD read = 0;
    if (!ReadFile(volume, into, length, &read, nullptr)) return GetLastError();
    return read < length ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
}

}  // namespace

void CNTFSDrive::DeepScan(core::FoundItems& items, core::EngineSink& sink) {
    CNTFSDrive& drive = *this;
    const DWORD clusterSize = drive.m_dwBytesPerCluster;
    // The scan reads what the boot sector claims, but never past the medium's
    // end: a boot sector that claims more is said once, not read into.
    ULONGLONG clusters = drive.m_n64TotalClusters;
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    if (clusterSize && DeviceIoControl(m_hDrive, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                                       &returned, nullptr)) {
        const ULONGLONG held = static_cast<ULONGLONG>(length.Length) / clusterSize;
        if (held < clusters) {
            Say(core::MediumBoundText(clusters, held), core::Tone::Information);
            clusters = held;
        }
    }
    const DWORD recordSize = drive.m_dwRecordSize;
    // The store keeps units of a cluster, or of a record where records are
    // larger than clusters; each unit holds `perUnit` record slots.
    const DWORD unit = drive.StoreUnit();
    const DWORD perUnit = recordSize ? unit / recordSize : 0;
    const DWORD perCluster = std::max<DWORD>(1, recordSize ? clusterSize / recordSize : 0);
    // Clusters read at once: a chunk of whole clusters, at least one unit.
    const ULONGLONG chunkClusters =
        std::max<ULONGLONG>(kDeepScanChunk / std::max<DWORD>(clusterSize, 1), unit / std::max<DWORD>(clusterSize, 1));
    // A record larger than a cluster may run past the chunk's end: the buffer
    // holds that much more.
    const ULONGLONG overlap = unit > clusterSize ? unit - clusterSize : 0;
    auto buffer = clusterSize ? platform::Allocate(static_cast<std::size_t>(chunkClusters * clusterSize + overlap))
                              : platform::Buffer();
    if (!buffer || perUnit == 0) {
        if (!buffer) Say(core::ErrorText(GetLastError()), core::Tone::Error);
        return;
    }

    // The records kept, described once the whole volume is read: a record's
    // extension records and its folders may lie further on.
    struct Candidate {
        DWORD position;
        ULONGLONG cluster;
        DWORD slot;
        bool takeInUse;
    };
    std::vector<Candidate> candidates;
    // A store that cannot grow starts again: the kept units go (the walk's
    // items and the loaded MFT stay).
    auto restart = [&] {
        drive.ClearStore();
        candidates.clear();
    };
    restart();
    sink.Progress(0, clusters, true);

    // Progress goes to the view once per chunk: a call per cluster would
    // cost more than reading the cluster, and no one sees the difference. The
    // done counter counts clusters read, in the total's unit.
    auto showProgress = [&](ULONGLONG c) { sink.Progress(c, clusters, true); };
    // Where a cluster lies in the loaded MFT's data (~0: outside it).
    const ULONGLONG mftBytes = m_n64MftRecords * recordSize;
    auto mftOffsetOf = [&](ULONGLONG cluster) -> ULONGLONG {
        for (const ntfs::Extent& e : m_mftExtents) {
            if (e.lcn < 0) continue;
            const auto lcn = static_cast<ULONGLONG>(e.lcn);
            if (cluster >= lcn && cluster - lcn < e.clusters) return (e.vcn + (cluster - lcn)) * clusterSize;
        }
        return ~0ull;
    };
    // Keeps a unit whose slots hold records the walk did not list; false
    // when the scan ends.
    auto listUnit = [&](const BYTE* bytes, ULONGLONG cluster) {
        // The records of the loaded MFT are the walk's, where it read them;
        // a live file's clusters hold none of this volume's records (a disk
        // image kept on it holds another volume's); a free cluster's records
        // are lost ones, in use or not (a volume formatted over them).
        const ULONGLONG inMft = mftOffsetOf(cluster);
        const bool live = inMft == ~0ull && m_live && m_live->InUse(cluster, 1) != 0;
        if (live) return true;
        std::vector<DWORD> slots;
        for (DWORD s = 0; s < perUnit; ++s) {
            if (std::memcmp(bytes + ULONGLONG{s} * recordSize, "FILE", 4) != 0) continue;
            if (inMft != ~0ull) {
                const ULONGLONG at = inMft + ULONGLONG{s} * recordSize;
                if (at + recordSize <= mftBytes && std::memcmp(m_puchStore.get() + at, "FILE", 4) == 0) continue;
            }
            slots.push_back(s);
        }
        if (slots.empty()) return true;
        ULONGLONG base = 0;
        DWORD result = NTFS_NO_STORE_MEMORY;
        for (;;) {
            base = drive.m_n64StoreSize / recordSize;
            result = drive.AppendCluster(bytes, cluster);
            if (result != NTFS_NO_STORE_MEMORY) break;
            // Asked each time the store cannot grow.
            if (!sink.Ask(core::Question::DeepScanMemory, core::LoadString(core::IDS_DEEP_SCAN_MEMORY))) return false;
            restart();
        }
        if (result != 0) return true;
        const bool takeInUse = inMft == ~0ull && m_live != nullptr;
        for (DWORD s : slots) candidates.push_back({static_cast<DWORD>(base + s), cluster, s, takeInUse});
        return true;
    };

    bool ended = false;        // the user ended it (the memory question)
    bool mediumEnded = false;  // the medium ended under it
    ULONGLONG c = 0;
    // Where records are larger than clusters, a record found in one cluster
    // covers the next ones too.
    ULONGLONG coveredUntil = 0;
    const ULONGLONG volumeEnd = clusters * clusterSize;
    const auto mirror = drive.MirrorClusters();
    // The helpers pick out the clusters that hold a record's signature in one
    // of their slots, and hand on a unit from each. They copy the volume a
    // piece at a time into memory that stays in the processor's cache and
    // look there: looking at the cache in place (a mapping made, filled and
    // taken down for each request) made the helpers wait on one another for
    // the address space, and ntfs-big's deep scan took 1.5 times cat against
    // 0.8 times copied, on all processors and on two alike.
    auto siftRecords = [clusterSize, recordSize, perCluster](const std::uint8_t* bytes, std::size_t size,
                                                             std::vector<std::uint32_t>& marks) {
        for (std::size_t at = 0; at + clusterSize <= size; at += clusterSize) {
            for (DWORD s = 0; s < perCluster; ++s) {
                if (std::memcmp(bytes + at + std::size_t{s} * recordSize, "FILE", 4) == 0) {
                    marks.push_back(static_cast<std::uint32_t>(at));
                    break;
                }
            }
        }
    };
    // The clusters that need looking at. A live file's clusters outside the
    // MFT hold none of this volume's records that the scan would keep (see
    // listUnit): where records are no larger than clusters, they are not read
    // at all, and the rest is read in requests planned around them. Where a
    // record spans clusters, one found in a live cluster still covers the
    // next: every cluster is read.
    const bool skipLive = m_live != nullptr && unit == clusterSize;
    auto inMftRange = [&](ULONGLONG from, ULONGLONG until) {
        for (const ntfs::Extent& e : m_mftExtents) {
            if (e.lcn < 0) continue;
            const auto lcn = static_cast<ULONGLONG>(e.lcn);
            if (lcn < until && from < lcn + e.clusters) return true;
        }
        return false;
    };
    auto wanted = [&](ULONGLONG cluster) {
        return !skipLive || m_live->InUse(cluster, 1) == 0 || mftOffsetOf(cluster) != ~0ull;
    };
    // The first cluster from `from` on that needs looking at (or `clusters`),
    // and the end of a run of such clusters: 64 at a time where the bitmap
    // tells them all alike.
    constexpr ULONGLONG kStride = 64;
    auto firstWanted = [&](ULONGLONG from) {
        if (!skipLive) return from;
        while (from < clusters) {
            if (from % kStride == 0 && from + kStride <= clusters && m_live->InUse(from, kStride) == kStride &&
                !inMftRange(from, from + kStride)) {
                from += kStride;
                continue;
            }
            if (wanted(from)) return from;
            ++from;
        }
        return clusters;
    };
    auto wantedEnd = [&](ULONGLONG from) {
        if (!skipLive) return clusters;
        while (from < clusters) {
            if (from % kStride == 0 && from + kStride <= clusters && m_live->InUse(from, kStride) == 0) {
                from += kStride;
                continue;
            }
            if (!wanted(from)) return from;
            ++from;
        }
        return clusters;
    };
    // The requests, in ascending order: runs of clusters that need looking
    // at, joined across short gaps, a chunk at the most.
    struct Span {
        ULONGLONG first = 0;
        ULONGLONG count = 0;
    };
    const ULONGLONG gapClusters = kDeepScanGapBytes / clusterSize;
    ULONGLONG scanAt = 0;        // the first cluster not yet sorted into runs
    Span run;                    // what is left of the run being placed
    Span open;                   // the request being made up
    auto nextSpan = [&](Span& out) {
        for (;;) {
            if (run.count == 0) {
                const ULONGLONG first = scanAt < clusters ? firstWanted(scanAt) : clusters;
                if (first >= clusters) {
                    scanAt = clusters;
                    if (open.count == 0) return false;
                    out = open;
                    open = {};
                    return true;
                }
                const ULONGLONG end = wantedEnd(first);
                run = {first, end - first};
                scanAt = end;
            }
            const ULONGLONG openEnd = open.first + open.count;
            if (open.count != 0 && run.first - openEnd <= gapClusters && run.first - open.first < chunkClusters) {
                const ULONGLONG until = std::min(run.first + run.count, open.first + chunkClusters);
                open.count = until - open.first;
                run = {until, run.first + run.count - until};
                continue;
            }
            const Span closed = open;
            const ULONGLONG until = std::min(run.first + run.count, run.first + chunkClusters);
            open = {run.first, until - run.first};
            run = {until, run.first + run.count - until};
            if (closed.count != 0) {
                out = closed;
                return true;
            }
        }
    };
    const int helpers = platform::ScanHelpers();
    const std::size_t chunksAhead = platform::BlocksAhead(helpers, kChunksAhead);
    platform::ReadQueue queue(platform::VolumeReaders(m_hDrive, helpers, platform::CacheUse::Pass),
                              static_cast<std::size_t>(chunkClusters * clusterSize + overlap),
                              platform::VolumeSifting(m_hDrive, siftRecords, clusterSize, unit));
    std::deque<Span> spans;  // the requests in the queue's order
    bool planned = true;     // more requests to make
    auto submitAhead = [&] {
        Span span;
        while (planned && queue.Queued() < chunksAhead) {
            if (!nextSpan(span)) {
                planned = false;
                break;
            }
            const ULONGLONG start = span.first * clusterSize;
            spans.push_back(span);
            queue.Submit(start, static_cast<std::size_t>(std::min(span.count * clusterSize + overlap, volumeEnd - start)));
        }
    };
    platform::ReadQueue::Block block;
    // A run of clusters that cannot be read is told once and the scan goes
    // on; a medium that has ended ends it, said once.
    core::FailedRun failures([this](const std::string& prefix, DWORD code) {
        Say("The deep scan could not read " + prefix + core::ErrorText(code), core::Tone::Error);
    });
    // A chunk that does not read is read again in smaller pieces, a long bad
    // stretch costing few reads, so that only the bad clusters are lost.
    core::SalvageReader salvager(
        [this, clusterSize](std::uint64_t first, std::uint64_t count, std::uint8_t* into) -> DWORD {
            return ReadAt(m_hDrive, first * clusterSize, into, static_cast<DWORD>(count * clusterSize));
        },
        clusterSize, 1);
    core::UnitRanges bad;
    std::vector<BYTE> spanning;  // a record read across the clusters after its first
    while (!sink.StopRequested() && !ended && !mediumEnded) {
        submitAhead();
        if (spans.empty() || !queue.Take(block)) {
            c = clusters;
            break;
        }
        const Span span = spans.front();
        spans.pop_front();
        c = span.first;
        showProgress(c);
        const ULONGLONG count = span.count;
        if (block.Whole() && block.sifted && block.marks.empty()) {
            // No record's signature here (a hole of a sparse image has no data at all).
            failures.Flush();
            queue.Recycle(std::move(block));
            c += count;
            continue;
        }
        const DWORD length = static_cast<DWORD>(block.size);
        const BYTE* chunk = block.Whole() ? block.data.get() : nullptr;
        // Not read ahead (no helper, or its read failed): read it here.
        if (!chunk && ReadAt(m_hDrive, c * clusterSize, buffer.get(), length) == ERROR_SUCCESS) chunk = buffer.get();
        const bool whole = chunk != nullptr;
        bad.clear();
        if (!whole) {
            salvager.Read(c, count, buffer.get(), bad);
            chunk = buffer.get();
        }
        // Of a sifted block only the clusters the helper picked out.
        const bool sifted = whole && block.sifted && chunk == block.data.get();
        if (sifted) failures.Flush();  // a read went through: a run of failures ends
        std::size_t nextMark = 0;
        std::size_t nextBad = 0;
        for (ULONGLONG i = 0; i < count && !sink.StopRequested() && !ended; ++i) {
            if (sifted) {
                if (nextMark == block.marks.size()) break;
                i = block.marks[nextMark++] / clusterSize;
                if (i >= count) break;
            }
            const ULONGLONG cluster = c + i;
            // Clusters between those that need looking at were read only to spare a request.
            if (skipLive && !wanted(cluster)) continue;
            const BYTE* bytes = chunk + i * clusterSize;
            const DWORD need = static_cast<DWORD>(std::min<ULONGLONG>(unit, volumeEnd - cluster * clusterSize));
            while (nextBad < bad.size() && bad[nextBad].first + bad[nextBad].second <= cluster) ++nextBad;
            if (nextBad < bad.size() && cluster >= bad[nextBad].first) {
                if (cluster >= salvager.MediumEnd()) {
                    // The medium ended under the scan (an image cut short, a
                    // stick pulled): one message, and the end.
                    failures.Flush();
                    Say(core::MediumEndText(cluster), core::Tone::Warning);
                    mediumEnded = true;
                    break;
                }
                failures.Add(cluster, "", salvager.LastCode());
                continue;
            }
            failures.Flush();  // a read went through: a run of failures ends
            if (cluster < coveredUntil) continue;
            // The mirror's records are copies of records the MFT holds.
            if (cluster - mirror.first < mirror.second) continue;
            bool record = false;
            for (DWORD s = 0; s < perCluster && !record; ++s)
                record = std::memcmp(bytes + ULONGLONG{s} * recordSize, "FILE", 4) == 0;
            if (!record) continue;
            if (need < unit) continue;  // a record cut by the volume's end
            if (!whole && unit > clusterSize) {
                // The rest of the record lies in the next clusters: read
                // whole on its own, the chunk's clusters left as they were.
                spanning.resize(unit);
                if (const DWORD code = ReadAt(m_hDrive, cluster * clusterSize, spanning.data(), unit)) {
                    failures.Add(cluster, "", code);
                    continue;
                }
                bytes = spanning.data();
            }
            if (!listUnit(bytes, cluster)) ended = true;
            if (unit > clusterSize) coveredUntil = cluster + unit / clusterSize;
        }
        queue.Recycle(std::move(block));
        c += count;
    }
    queue.Clear();
    failures.Flush();
    // What was kept is listed, a stop or the end of the medium too: each
    // record with its folder, found through the kept records and the MFT.
    sink.Settle();
    for (const Candidate& candidate : candidates) {
        RecordItem found;
        const DWORD result = drive.DescribeRecord(candidate.position, true, found, candidate.takeInUse);
        if (result == NTFS_BEYOND_STORE || result == NTFS_BAD_ARGUMENTS) break;
        // In use, or a damaged record, as in the walk: the next one,
        // without a box for each.
        if (result == NTFS_RECORD_IN_USE || result == NTFS_VALUE_BEYOND_RECORD) continue;
        if (result != 0) {
            Say("GetFileDetail: " + core::ErrorText(result), core::Tone::Error);
            continue;
        }
        if (SkippedName(found.item.name)) continue;
        found.item.locator = {candidate.position, candidate.cluster, candidate.slot};
        for (core::FoundItem& stream : found.streams) {
            stream.locator[0] = candidate.position;
            stream.locator[1] = candidate.cluster;
            stream.locator[2] = (stream.locator[2] & ~0xFFFFFFFFull) | candidate.slot;
        }
        AddFound(items, sink, std::move(found), true);
    }
    ApplyStates(items, sink);
    showProgress(c);
}

