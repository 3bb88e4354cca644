// CExFATDrive: the walk of the folder tree for deleted entry sets, the deep
// scan of free clusters, and the rows both write.
#include <algorithm>
#include <array>
#include <cctype>
#include <deque>

#include "core/globals.h"
#include "core/readplan.h"
#include "core/readfailures.h"
#include "core/rowformat.h"
#include "core/salvage.h"
#include "core/strings.h"
#include "core/text.h"
#include "exfat/exfatdrive.h"
#include "platform/readqueue.h"

namespace {

constexpr std::uint64_t kMaxFolderBytes = 256ull << 20;
// Far deeper than any real tree; a damaged tree that nests without end stops
// here, and the folders left out are told.
constexpr std::size_t kMaxWalkDepth = 1024;
// The deep scan reads runs of consecutive free clusters up to this size at once.
constexpr std::size_t kDeepScanBatchBytes = 1 << 20;
// ... and take in clusters in use between free ones up to this much: reading
// them costs less than the request each run of free clusters would need.
constexpr std::size_t kDeepScanGapBytes = 256 << 10;

// A File entry and its 19 secondary entries at most.
constexpr std::size_t kLargestSetBytes = 20 * exfat::kEntrySize;

// Whether a deleted File entry could start at `pos` (within `size` bytes):
// its type with the in-use bit clear, and a count of secondary entries a
// file's set can have.
bool MayStartDeletedSet(const std::uint8_t* bytes, std::size_t pos) {
    const std::uint8_t secondaries = bytes[pos + 1];
    return bytes[pos] == (exfat::kTypeFile & 0x7F) && secondaries >= 2 && secondaries <= 19;
}

// Whether a File entry in use could start at `pos`: in a free cluster, an
// entry of the file system a format replaced (see formatscan.cpp).
bool MayStartOldSet(const std::uint8_t* bytes, std::size_t pos) {
    const std::uint8_t secondaries = bytes[pos + 1];
    return bytes[pos] == exfat::kTypeFile && secondaries >= 2 && secondaries <= 19;
}

// The places of a deep scan's block where a deleted file's entry set, or an
// old file system's set, may start; the examining thread looks nowhere else.
void SiftDeletedSets(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint32_t>& marks) {
    for (std::size_t pos = 0; pos + exfat::kEntrySize <= size; pos += exfat::kEntrySize)
        if (MayStartDeletedSet(bytes, pos) || MayStartOldSet(bytes, pos)) marks.push_back(static_cast<std::uint32_t>(pos));
}

// Column 4: the stamp in the machine's local time.
std::string TimeCell(std::int64_t ticks) {
    if (ticks <= 0) return {};
    FILETIME utc{};
    utc.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    SYSTEMTIME st{}, local{};
    if (!FileTimeToSystemTime(&utc, &st) || !SystemTimeToTzSpecificLocalTime(nullptr, &st, &local)) return {};
    return core::FormatTimeCell(local);
}

}  // namespace

std::string CExFATDrive::DriveText() const {
    return std::string(1, static_cast<char>('A' + std::max(0, m_byDriveCode - 1)));
}

core::ItemId CExFATDrive::ListSet(const exfat::EntrySet& set, const std::string& folder, const SetPlace& place,
                                  core::ItemId parent, bool deep) {
    if (!m_items || place.clusters.empty()) return core::kNoItem;
    std::string name = exfat::ToUtf8(set.name);
    const bool directory = set.IsDirectory();
    // The skip rules: no name, a file without data. (The name filter only
    // chooses the rows the list shows.)
    if (name.empty() || (!directory && set.dataLength == 0)) return core::kNoItem;
    core::FoundItem item;
    item.kind = directory ? core::ItemKind::Folder : core::ItemKind::File;
    item.name = std::move(name);
    item.folder = folder;
    item.parent = parent;
    item.size = set.dataLength;
    item.times.modified = StampTicks(set.modifiedTimestamp, set.modified10ms, set.modifiedUtcOffset);
    item.times.created = StampTicks(set.createTimestamp, set.create10ms, set.createUtcOffset);
    item.times.accessed = StampTicks(set.accessedTimestamp, 0, set.accessedUtcOffset);
    item.newness = static_cast<std::uint64_t>(
        std::max({item.times.modified, item.times.created, item.times.accessed, std::int64_t{0}}));
    item.attributes = set.attributes;
    item.locator = {set.firstCluster, place.clusters.front(), place.offset};
    item.deep = deep;
    // A file's bytes are its valid ones (the rest reads as zeros); a
    // folder's are its entries.
    const std::uint64_t bytes =
        directory ? std::min<std::uint64_t>(set.dataLength, kMaxFolderBytes) : set.validDataLength;
    // An entry whose clusters cannot be planned (out of the heap, more than
    // it holds) gives nothing to vouch for.
    if (!PlanExtents(set, bytes, item.extents)) item.entryTaken = true;
    if (deep) {
        const auto found = m_walkItems.find({place.clusters.front(), place.offset});
        if (found != m_walkItems.end() && (*m_items)[found->second].locator[0] == set.firstCluster)
            item.sameAs = found->second;
    }
    if (place.clusters.size() > 1) m_setClusters[{place.clusters.front(), place.offset}] = place.clusters;
    std::uint64_t needed = 0;
    if (!item.entryTaken)
        for (const core::Extent& e : item.extents) needed += e.count;
    const core::ItemId id = m_items->Add(std::move(item));
    const auto at = static_cast<std::size_t>(id);
    if (m_neededClusters.size() <= at) m_neededClusters.resize(at + 1, 0);
    m_neededClusters[at] = needed;
    if (!deep) m_walkItems.emplace(std::pair{place.clusters.front(), place.offset}, id);
    if (m_sink) m_sink->ItemsAdded(id, id + 1);
    return id;
}

core::ItemRow CExFATDrive::Render(const core::FoundItem& item) const {
    core::ItemRow row;
    auto& cells = row.cells;
    const bool directory = item.IsFolder();
    const std::pair<int, std::string> kind = directory ? std::pair<int, std::string>{app::g_iFolderIcon, app::g_szFolderType}
                                                       : m_fileKinds.Of(item.name);
    cells[core::kColName] = item.name;
    cells[core::kColFolder] = DriveText() + ":\\" + item.folder;
    cells[core::kColType] = kind.second;
    if (!directory) cells[core::kColSize] = core::FormatSize64(item.size);
    cells[core::kColModified] = TimeCell(item.times.modified);
    cells[core::kColAttributes] = core::FatAttributeText(static_cast<BYTE>(item.attributes & 0x37));
    cells[core::kColLocator] = std::to_string(item.locator[0]);
    cells[core::kColLocatorCluster] = std::to_string(item.locator[1]);
    cells[core::kColLocatorSlot] = std::to_string(item.locator[2]);
    row.image = kind.first;
    return row;
}

CExFATDrive::SetPlace CExFATDrive::PlaceIn(const Folder& folder, std::size_t position, std::size_t bytes) const {
    SetPlace place;
    const std::size_t cs = m_boot.BytesPerCluster();
    place.offset = static_cast<std::uint32_t>(position % cs);
    for (std::size_t k = position / cs; k <= (position + bytes - 1) / cs && k < folder.clusters.size(); ++k)
        place.clusters.push_back(folder.clusters[k]);
    return place;
}

void CExFATDrive::Scan(core::FoundItems& items, core::EngineSink& sink) {
    m_items = &items;
    m_sink = &sink;
    m_walkItems.clear();
    m_neededClusters.assign(items.Size(), 0);
    for (const std::string& warning : m_initWarnings) sink.Message(warning, core::Tone::Warning);
    m_initWarnings.clear();
    auto tellStates = [&]() {
        // States change below: the sink's rows must be written first.
        sink.Settle();
        core::ClaimMap(items, Live()).ApplyStates(items);
        sink.StatesChanged();
    };
    WalkTree(items, sink);
    LayOutGuesses();
    tellStates();
    if (sink.Ask(core::Question::DeepScan, core::LoadString(core::IDS_FAT_DEEP_SCAN))) {
        DeepScan(items, sink);
        // The deep scan's items claim clusters of their own, which the walk's
        // guesses may run into: every guess is laid out again.
        LayOutGuesses();
        tellStates();
    }
    m_items = nullptr;
    m_sink = nullptr;
}

void CExFATDrive::TellFolderFailure(std::uint32_t cluster, DWORD code, core::EngineSink& sink) {
    if (core::MediumEnded(code)) {
        // Folders that lie past the medium's end are many on an image cut
        // short: said once per scan.
        if (m_mediumEndTold) return;
        m_mediumEndTold = true;
        sink.Message("The medium ends before some folders: those cannot be read.", core::Tone::Warning);
        return;
    }
    m_folderFailures[code].push_back(cluster);
}

void CExFATDrive::TellFolderFailures(core::EngineSink& sink) {
    for (auto& [code, clusters] : m_folderFailures) {
        std::sort(clusters.begin(), clusters.end());
        core::UnitRanges ranges;
        for (std::uint32_t c : clusters) core::AddRange(ranges, c, 1);
        sink.Message(core::LoadString(core::IDS_NO_DIRECTORY) + " " + core::UnitRangesText(ranges, "Cluster", "Clusters") +
                         ": " + core::ErrorText(code),
                     core::Tone::Error);
    }
    m_folderFailures.clear();
    for (auto& [code, sectors] : m_folderSectorFailures) {
        std::sort(sectors.begin(), sectors.end());
        core::UnitRanges ranges;
        for (const auto& [first, count] : sectors) core::AddRange(ranges, first, count);
        sink.Message(core::LoadString(core::IDS_NO_DIRECTORY) + " " + core::UnitRangesText(ranges, "Sector", "Sectors") +
                         ": " + core::ErrorText(code),
                     core::Tone::Error);
    }
    m_folderSectorFailures.clear();
}

void CExFATDrive::WalkTree(core::FoundItems& items, core::EngineSink& sink) {
    m_items = &items;
    m_sink = &sink;
    m_walked.clear();
    m_liveFolderClusters.clear();
    m_folderFailures.clear();
    m_folderSectorFailures.clear();
    m_foldersTooDeep = 0;
    m_firstTooDeep.clear();
    m_mediumEndTold = false;
    const std::uint64_t cs = m_boot.BytesPerCluster();
    if (cs == 0 || !m_fat.Loaded()) return;
    Folder root;
    root.clusters = LiveClusters(m_boot.rootCluster, false, kMaxFolderBytes / cs);
    m_liveFolderClusters.insert(root.clusters.begin(), root.clusters.end());
    DWORD failure = 0;
    core::UnitRanges rootBad;
    if (!ReadFolder(root.clusters, root.bytes, rootBad, &failure)) {
        sink.Message(core::LoadString(core::IDS_NO_ROOT_DIRECTORY) + " " + core::ErrorText(failure), core::Tone::Error);
        return;
    }
    // Sectors of the root that cannot be read are passed over, told with
    // the other folders' when the walk ends.
    if (!rootBad.empty() && !m_rootUnreadTold) m_folderSectorFailures[failure].insert(m_folderSectorFailures[failure].end(), rootBad.begin(), rootBad.end());
    m_walked.insert(m_boot.rootCluster);
    // Progress: the root's entries.
    const std::size_t entries = std::min<std::size_t>(root.bytes.size() / exfat::kEntrySize, 0xFFFF);
    m_walkEntries = entries;
    sink.Progress(0, entries, false);
    std::string path;
    WalkFolder(root, path, false, core::kNoItem, 0);
    TellFolderFailures(sink);
    if (m_foldersTooDeep != 0)
        sink.Message("Folders deeper than " + std::to_string(kMaxWalkDepth) + " levels were not walked (" +
                         std::to_string(m_foldersTooDeep) + ", the first: " + m_firstTooDeep +
                         "): nothing in them is listed.",
                     core::Tone::Warning);
    sink.Progress(0, entries, false);
}

void CExFATDrive::WalkFolder(const Folder& folder, std::string& path, bool insideDeleted, core::ItemId parent,
                             std::size_t depth) {
    const bool root = depth == 0;
    const exfat::Bytes bytes(folder.bytes);
    for (std::size_t pos = 0; pos + exfat::kEntrySize <= bytes.size();) {
        if (Stopped()) return;
        if (root && m_sink && (pos / exfat::kEntrySize) % 64 == 0)
            m_sink->Progress(std::min<std::size_t>(pos / exfat::kEntrySize, 0xFFFF), m_walkEntries, false);
        const std::uint8_t type = bytes[pos];
        if (type == exfat::kTypeEndOfDirectory) break;
        if ((type & 0x7F) != (exfat::kTypeFile & 0x7F)) {
            pos += exfat::kEntrySize;
            continue;
        }
        const bool deletedSet = (type & exfat::kInUse) == 0;
        exfat::EntrySet set;
        if (exfat::ParseEntrySet(bytes.subspan(pos), deletedSet, set) != exfat::SetStatus::Ok) {
            // A damaged or partly reused set: its entries are passed one by one.
            pos += exfat::kEntrySize;
            continue;
        }
        const bool deleted = deletedSet || insideDeleted;
        const std::string name = exfat::ToUtf8(set.name);
        core::ItemId listed = core::kNoItem;
        if (deleted) listed = ListSet(set, path, PlaceIn(folder, pos, set.Bytes()), parent, false);
        if (set.IsDirectory() && depth + 1 >= kMaxWalkDepth && !name.empty() && m_foldersTooDeep++ == 0)
            m_firstTooDeep = path.empty() ? name : path + '\\' + name;
        if (set.IsDirectory() && depth + 1 < kMaxWalkDepth && !name.empty() &&
            m_boot.ClusterInHeap(set.firstCluster) && m_walked.insert(set.firstCluster).second) {
            const std::uint64_t length = std::min<std::uint64_t>(set.dataLength, kMaxFolderBytes);
            const std::uint64_t cs = m_boot.BytesPerCluster();
            Folder sub;
            if (deleted) {
                // A deleted folder is read where its entries would be
                // recovered from: the clusters the model gives it, while they
                // are free. One whose clusters are in use again holds nothing
                // of its own.
                std::vector<core::Extent> extents;
                if (PlanExtents(set, length, extents) && !extents.empty() && m_bitmap.IsFree(set.firstCluster))
                    sub.clusters = ClustersOf(extents);
                if (set.NoFatChain() &&
                    !std::all_of(sub.clusters.begin(), sub.clusters.end(), [&](std::uint32_t c) { return m_bitmap.IsFree(c); }))
                    sub.clusters.clear();
            } else {
                sub.clusters = LiveClusters(set.firstCluster, set.NoFatChain(), (length + cs - 1) / cs);
                m_liveFolderClusters.insert(sub.clusters.begin(), sub.clusters.end());
            }
            if (!sub.clusters.empty()) {
                DWORD failure = 0;
                core::UnitRanges bad;
                if (!ReadFolder(sub.clusters, sub.bytes, bad, &failure)) {
                    TellFolderFailure(set.firstCluster, failure, *m_sink);
                } else {
                    if (!bad.empty())
                        m_folderSectorFailures[failure].insert(m_folderSectorFailures[failure].end(), bad.begin(),
                                                               bad.end());
                    const std::size_t keep = path.size();
                    if (!path.empty()) path += '\\';
                    path += name;
                    // What lies in a listed folder is its child in the
                    // model; in a live folder, of the found folder above.
                    WalkFolder(sub, path, deleted, listed != core::kNoItem ? listed : parent, depth + 1);
                    path.resize(keep);
                }
            }
        }
        pos += set.Bytes();
    }
}

// ---------------------------------------------------------------------------
// The deep scan
// ---------------------------------------------------------------------------

void CExFATDrive::ExamineRun(const std::string& folder, std::uint32_t first, std::size_t count,
                             const std::uint8_t* data, const std::vector<std::uint32_t>* marks) {
    const std::size_t cs = m_boot.BytesPerCluster();
    const exfat::Bytes bytes(data, count * cs);
    std::vector<std::uint8_t> spill;
    std::size_t next = 0;  // the first mark not passed yet
    for (std::size_t pos = 0; pos + exfat::kEntrySize <= bytes.size(); pos += exfat::kEntrySize) {
        if (marks) {
            // Only where the sift found a set may start.
            while (next < marks->size() && (*marks)[next] < pos) ++next;
            if (next == marks->size()) break;
            pos = (*marks)[next];
            if (pos + exfat::kEntrySize > bytes.size()) break;
        }
        const bool old = MayStartOldSet(data, pos);
        if (!old && !MayStartDeletedSet(data, pos)) continue;
        const std::uint8_t secondaries = bytes[pos + 1];
        const std::size_t setBytes = (std::size_t{secondaries} + 1) * exfat::kEntrySize;
        const auto cluster = static_cast<std::uint32_t>(first + pos / cs);
        // Clusters in use between free ones were read only to spare a request.
        if (!m_bitmap.IsFree(cluster)) continue;
        const auto offset = static_cast<std::uint32_t>(pos % cs);
        // The set's own bytes, and no more (of a sifted block no more are there).
        exfat::Bytes setView = bytes.subspan(pos, std::min(setBytes, bytes.size() - pos));
        SetPlace place;
        place.offset = offset;
        const std::size_t clustersSpanned = (offset + setBytes + cs - 1) / cs;
        for (std::size_t k = 0; k < clustersSpanned; ++k) place.clusters.push_back(static_cast<std::uint32_t>(cluster + k));
        // A set that runs on into the next clusters needs them free too.
        if (!std::all_of(place.clusters.begin(), place.clusters.end(),
                         [&](std::uint32_t c) { return m_bitmap.IsFree(c); }))
            continue;
        if (pos + setBytes > bytes.size()) {
            // It runs on past the run into the clusters that follow it on the volume.
            // Whole clusters, as a raw volume reads them.
            if (!ReadClusters(place.clusters, spill)) continue;
            setView = exfat::Bytes(spill).subspan(offset);
        }
        exfat::EntrySet set;
        if (exfat::ParseEntrySet(setView, !old, set) != exfat::SetStatus::Ok) continue;
        // Files only (an old file system's folders too), with data where the
        // heap can hold it, and a name that hashes as the stream says (when
        // the up-case table is known).
        if ((!old && set.IsDirectory()) || !m_boot.ClusterInHeap(set.firstCluster)) continue;
        if (m_upcase.Loaded() && exfat::NameHash(set.name, m_upcase) != set.nameHash) continue;
        if (old) {
            // Listed once every free cluster is read: its folder may come later.
            m_oldSets.push_back({set, place});
        } else {
            ListSet(set, folder, place, core::kNoItem, true);
        }
        pos += setBytes - exfat::kEntrySize;
    }
}

void CExFATDrive::DeepScan(core::FoundItems& items, core::EngineSink& sink) {
    m_items = &items;
    m_sink = &sink;
    const std::string folder = core::LoadString(core::IDS_UNKNOWN_FOLDER);
    const std::size_t cs = m_boot.BytesPerCluster();
    if (!m_bitmap.Loaded() || cs == 0 || sink.StopRequested()) return;
    // The heap as the boot sector gives it, but never past the medium's end:
    // a boot sector that claims more is said once, not read into.
    const std::uint32_t count = m_heldClusters;
    if (count < m_boot.clusterCount)
        sink.Message(core::MediumBoundText(m_boot.clusterCount, count), core::Tone::Information);
    const std::size_t batchClusters = std::max<std::size_t>(1, kDeepScanBatchBytes / cs);
    const int helpers = platform::ScanHelpers();
    platform::ReadQueue reader(HelperReaders(helpers, platform::CacheUse::Pass), batchClusters * cs,
                               platform::VolumeSifting(m_hDrive, SiftDeletedSets, exfat::kEntrySize, kLargestSetBytes));
    // Runs of free clusters close together share a request (see readplan.h).
    core::ReadPlanner planner(cs, batchClusters * cs, kDeepScanGapBytes);
    std::deque<core::ReadSpan> spans;
    std::vector<std::uint8_t> own;
    // A run of clusters that cannot be read is told once and the scan goes
    // on; a medium that has ended ends it, said once.
    core::FailedRun failures([&sink](const std::string& prefix, DWORD code) {
        sink.Message("The deep scan could not read " + prefix + core::ErrorText(code), core::Tone::Error);
    });
    // A run that does not read is read again in smaller pieces, a long bad
    // stretch costing few reads, so that only the bad clusters are lost.
    core::SalvageReader salvager(
        [this, cs](std::uint64_t first, std::uint64_t count, std::uint8_t* into) -> DWORD {
            // A probe beyond the heap finds no more of the volume.
            if (first + count > std::uint64_t{m_boot.clusterCount} + 2) return ERROR_HANDLE_EOF;
            return ReadAt(m_boot.ClusterOffset(static_cast<std::uint32_t>(first)), into,
                          static_cast<std::size_t>(count * cs));
        },
        cs, 1);
    core::UnitRanges bad;
    bool go = true;
    auto examineOldest = [&]() {
        platform::ReadQueue::Block block;
        if (!reader.Take(block)) return;
        const std::uint32_t first = spans.front().first;
        const std::size_t n = spans.front().count;
        spans.pop_front();
        const std::uint8_t* data = block.Whole() ? block.data.get() : nullptr;
        if (block.Whole()) {
            failures.Flush();  // a read went through: a run of failures ends
            // A hole of a sparse image comes back sifted with no marks and no data.
            if (!block.sifted || !block.marks.empty()) ExamineRun(folder, first, n, data, block.sifted ? &block.marks : nullptr);
        } else {
            // Not read ahead, or the helper's read failed: read here.
            own.resize(n * cs);
            bad.clear();
            salvager.Read(first, n, own.data(), bad);
            std::size_t nextBad = 0;
            for (std::size_t k = 0; k < n && go;) {
                const auto cluster = first + static_cast<std::uint32_t>(k);
                while (nextBad < bad.size() && bad[nextBad].first + bad[nextBad].second <= cluster) ++nextBad;
                if (nextBad == bad.size() || cluster < bad[nextBad].first) {
                    // The readable clusters up to the next bad one, at once.
                    const std::size_t good =
                        nextBad == bad.size() ? n - k : static_cast<std::size_t>(bad[nextBad].first - cluster);
                    failures.Flush();
                    ExamineRun(folder, cluster, good, own.data() + k * cs);
                    k += good;
                    continue;
                }
                if (!m_bitmap.IsFree(cluster)) {
                    ++k;  // read only to spare a request
                    continue;
                }
                if (cluster >= salvager.MediumEnd()) {
                    // The medium ended under the scan: one message, and the end.
                    failures.Flush();
                    sink.Message(core::MediumEndText(cluster), core::Tone::Warning);
                    go = false;
                } else {
                    failures.Add(cluster, "", salvager.LastCode());
                }
                ++k;
            }
        }
        reader.Recycle(std::move(block));
    };
    const std::size_t runsAhead = platform::BlocksAhead(helpers, 8);
    auto request = [&](core::ReadSpan span) {
        spans.push_back(span);
        reader.Submit(m_boot.ClusterOffset(span.first), std::size_t{span.count} * cs);
        while (reader.Queued() > runsAhead && !sink.StopRequested() && go) examineOldest();
    };
    core::ReadSpan closed;
    const std::uint64_t total = std::min<std::uint32_t>(count, 0x7FFFFFFF);
    sink.Progress(0, total, false);
    for (std::uint64_t c = 2; c < std::uint64_t{count} + 2 && go; ++c) {
        if (sink.StopRequested()) break;
        const auto cluster = static_cast<std::uint32_t>(c);
        if ((c & 0xFFF) == 0) sink.Progress(std::min<std::uint64_t>(c, 0x7FFFFFFF), total, false);
        if (m_bitmap.IsFree(cluster) && planner.Add(cluster, closed)) request(closed);
    }
    if (go && planner.Finish(closed)) request(closed);
    while (go && !sink.StopRequested() && reader.Queued() > 0) examineOldest();
    reader.Clear();
    // The sets of a file system formatted over, under their old folders.
    if (go && !sink.StopRequested()) TakeOldSets();
    m_oldSets.clear();
    failures.Flush();
    sink.Progress(0, total, false);
}
