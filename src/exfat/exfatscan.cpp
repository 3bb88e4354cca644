// CExFATDrive: the walk of the folder tree for deleted entry sets, the deep
// scan of free clusters, and the rows both write.
#include <algorithm>
#include <array>
#include <cctype>
#include <deque>

#include "app/view.h"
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
// Deeper than any path a cell can show; a damaged tree never recurses further.
constexpr std::size_t kMaxWalkDepth = 128;
// The deep scan reads runs of consecutive free clusters up to this size at once.
constexpr std::size_t kDeepScanBatchBytes = 1 << 20;
// ... and take in clusters in use between free ones up to this much: reading
// them costs less than the request each run of free clusters would need.
constexpr std::size_t kDeepScanGapBytes = 256 << 10;
constexpr int kDeepScanHelpers = 2;

// A File entry and its 19 secondary entries at most.
constexpr std::size_t kLargestSetBytes = 20 * exfat::kEntrySize;

// Whether a deleted File entry could start at `pos` (within `size` bytes):
// its type with the in-use bit clear, and a count of secondary entries a
// file's set can have.
bool MayStartDeletedSet(const std::uint8_t* bytes, std::size_t pos) {
    const std::uint8_t secondaries = bytes[pos + 1];
    return bytes[pos] == (exfat::kTypeFile & 0x7F) && secondaries >= 2 && secondaries <= 19;
}

// The places of a deep scan's block where a deleted file's entry set may
// start; the examining thread looks nowhere else.
void SiftDeletedSets(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint32_t>& marks) {
    for (std::size_t pos = 0; pos + exfat::kEntrySize <= size; pos += exfat::kEntrySize)
        if (MayStartDeletedSet(bytes, pos)) marks.push_back(static_cast<std::uint32_t>(pos));
}

// Column 4: the stamp in the machine's local time (through UTC when the
// stamp carries its offset).
std::string TimeCell(const exfat::EntrySet& set) {
    FILETIME utc{};
    if (!CExFATDrive::ModifiedTime(set, utc)) return {};
    SYSTEMTIME st{}, local{};
    if (!FileTimeToSystemTime(&utc, &st) || !SystemTimeToTzSpecificLocalTime(nullptr, &st, &local)) return {};
    return core::FormatTimeCell(local);
}

}  // namespace

bool CExFATDrive::PassesFilter(const std::string& name) const {
    return core::MatchesFilter(name, m_filter);
}

bool CExFATDrive::ListSet(const exfat::EntrySet& set, const std::string& folder, const SetPlace& place) {
    if (!m_pList || place.clusters.empty()) return false;
    const std::string name = exfat::ToUtf8(set.name);
    const bool directory = set.IsDirectory();
    // The skip rules: no name, a file without data, a name the filter leaves out.
    if (name.empty() || (!directory && set.dataLength == 0) || !PassesFilter(name)) return false;
    const std::pair<int, std::string> kind =
        directory ? std::pair<int, std::string>{app::g_iFolderIcon, app::g_szFolderType} : m_fileKinds.Of(name);
    std::array<std::string, core::FoundItemList::kColumns> cells;
    cells[core::kColName] = name;
    cells[core::kColFolder] = folder;
    cells[core::kColType] = kind.second;
    if (!directory) cells[core::kColSize] = core::FormatSize64(set.dataLength);
    cells[core::kColModified] = TimeCell(set);
    cells[core::kColAttributes] = core::FatAttributeText(static_cast<BYTE>(set.attributes & 0x37));
    cells[core::kColLocator] = std::to_string(set.firstCluster);
    cells[core::kColLocatorCluster] = std::to_string(place.clusters.front());
    cells[core::kColLocatorSlot] = std::to_string(place.offset);
    if (place.clusters.size() > 1) m_setClusters[{place.clusters.front(), place.offset}] = place.clusters;
    m_pList->InsertRow(m_nFound, cells, kind.first, m_nFound, StateOf(set));
    ++m_nFound;
    if (m_pView) m_pView->SetControlText(app::IDC_FOUND_COUNT, core::FormatCell("%d", m_nFound));
    return true;
}

core::ItemState CExFATDrive::StateOf(const exfat::EntrySet& set) const {
    if (!m_bitmap.Loaded()) return {};
    const std::uint64_t cs = m_boot.BytesPerCluster();
    if (cs == 0) return {};
    // A folder's own entries are readable while its first cluster is free;
    // what lies in it is told row by row.
    // Where the bitmap could not be read, nothing is told.
    if (set.IsDirectory()) {
        if (!m_boot.ClusterInHeap(set.firstCluster) || !StateKnown(set.firstCluster, 1)) return {};
        return {m_bitmap.IsFree(set.firstCluster) ? core::ItemState::Intact : core::ItemState::Overwritten, 0};
    }
    // Recovery reads the valid bytes; the rest comes back as zeros.
    const std::uint64_t needed = (set.validDataLength + cs - 1) / cs;
    if (needed == 0) return {core::ItemState::Intact, 0};
    // More clusters than the medium holds: a damaged length, not a walk to make.
    if (!m_boot.ClusterInHeap(set.firstCluster) || needed > m_heldClusters || !StateKnown(set.firstCluster, 1))
        return {};
    const bool firstUsed = !m_bitmap.IsFree(set.firstCluster);
    if (set.NoFatChain()) {
        if (!m_boot.ClusterInHeap(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                set.firstCluster + needed - 1, 0xFFFFFFFFu))))
            return {};
        if (!StateKnown(set.firstCluster, needed)) return {};
        std::uint64_t used = 0;
        for (std::uint64_t k = 0; k < needed; ++k)
            used += m_bitmap.IsFree(static_cast<std::uint32_t>(set.firstCluster + k)) ? 0 : 1;
        return core::StateFromShare(used, needed, firstUsed);
    }
    if (firstUsed) return {core::ItemState::Overwritten, 0};
    // The FAT chain, which deleting leaves as it was; where it ends early the
    // rest would be a guess of the next free clusters. At most `needed`
    // steps, so a chain that loops ends too.
    std::uint64_t used = 0, walked = 1;
    std::uint32_t cluster = set.firstCluster, next = 0;
    while (walked < needed && m_fat.Next(cluster, next)) {
        if (!StateKnown(next, 1)) return {};
        used += m_bitmap.IsFree(next) ? 0 : 1;
        cluster = next;
        ++walked;
    }
    if (used != 0) return core::StateFromShare(used, needed, false);
    return {walked < needed ? core::ItemState::Guessed : core::ItemState::Intact, 0};
}

CExFATDrive::SetPlace CExFATDrive::PlaceIn(const Folder& folder, std::size_t position, std::size_t bytes) const {
    SetPlace place;
    const std::size_t cs = m_boot.BytesPerCluster();
    place.offset = static_cast<std::uint32_t>(position % cs);
    for (std::size_t k = position / cs; k <= (position + bytes - 1) / cs && k < folder.clusters.size(); ++k)
        place.clusters.push_back(folder.clusters[k]);
    return place;
}

std::vector<std::uint32_t> CExFATDrive::FolderClusters(const exfat::EntrySet& set) {
    // A deleted folder is read where its data would be recovered from; one
    // whose clusters are in use again holds nothing of its own.
    std::vector<std::uint32_t> clusters;
    bool overwritten = false;
    const std::uint64_t length = std::min<std::uint64_t>(set.dataLength, kMaxFolderBytes);
    if (PlanDeleted(set, length, clusters, overwritten) != ERROR_SUCCESS || overwritten) clusters.clear();
    return clusters;
}

void CExFATDrive::ScanDrive(std::string filter) {
    m_filter = core::FoldCase(filter);
    m_nFound = 0;
    WalkTree();
    const std::string drive(1, static_cast<char>('A' + std::max(0, m_byDriveCode - 1)));
    const std::string unknownFolder = drive + ":\\" + core::LoadString(core::IDS_UNKNOWN_FOLDER);
    const int answer = MessageBoxA(nullptr, core::LoadString(core::IDS_FAT_DEEP_SCAN).c_str(), "Salvik",
                                   MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST);
    if (answer != IDOK) return;
    DeepScan(unknownFolder);
}

void CExFATDrive::TellFolderFailure(std::uint32_t cluster, DWORD code) {
    if (core::MediumEnded(code)) {
        // Folders that lie past the medium's end are many on an image cut
        // short: said once per scan.
        if (m_mediumEndTold) return;
        m_mediumEndTold = true;
        AfxMessageBox("The medium ends before some folders: those cannot be read.", MB_ICONWARNING);
        return;
    }
    m_folderFailures[code].push_back(cluster);
}

void CExFATDrive::TellFolderFailures() {
    for (auto& [code, clusters] : m_folderFailures) {
        std::sort(clusters.begin(), clusters.end());
        core::UnitRanges ranges;
        for (std::uint32_t c : clusters) core::AddRange(ranges, c, 1);
        AfxMessageBox((core::LoadString(core::IDS_NO_DIRECTORY) + " " + core::UnitRangesText(ranges, "Cluster", "Clusters") +
                       ": " + core::ErrorText(code))
                          .c_str(),
                      MB_ICONERROR);
    }
    m_folderFailures.clear();
}

void CExFATDrive::WalkTree() {
    m_walked.clear();
    m_folderFailures.clear();
    m_mediumEndTold = false;
    const std::uint64_t cs = m_boot.BytesPerCluster();
    if (cs == 0 || !m_fat.Loaded()) return;
    Folder root;
    root.clusters = LiveClusters(m_boot.rootCluster, false, kMaxFolderBytes / cs);
    DWORD failure = 0;
    if (!ReadClusters(root.clusters, root.bytes, &failure)) {
        AfxMessageBox((core::LoadString(core::IDS_NO_ROOT_DIRECTORY) + " " + core::ErrorText(failure)).c_str(),
                      MB_ICONERROR);
        return;
    }
    m_walked.insert(m_boot.rootCluster);
    // Progress: the root's entries.
    const std::size_t entries = root.bytes.size() / exfat::kEntrySize;
    if (m_pView) {
        m_pView->SetProgressRange(app::IDC_SCAN_PROGRESS, 0, static_cast<int>(std::min<std::size_t>(entries, 0xFFFF)));
        m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, 0);
    }
    const std::string drive(1, static_cast<char>('A' + std::max(0, m_byDriveCode - 1)));
    std::string path = drive + ":";
    WalkFolder(root, path, false, 0);
    TellFolderFailures();
    if (m_pView) m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, 0);
}

void CExFATDrive::WalkFolder(const Folder& folder, std::string& path, bool insideDeleted, std::size_t depth) {
    const bool root = depth == 0;
    const exfat::Bytes bytes(folder.bytes);
    for (std::size_t pos = 0; pos + exfat::kEntrySize <= bytes.size();) {
        if (app::g_bStop) return;
        if (root && m_pView && (pos / exfat::kEntrySize) % 64 == 0)
            m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS,
                                    static_cast<int>(std::min<std::size_t>(pos / exfat::kEntrySize, 0xFFFF)));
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
        if (deleted) {
            if (path.size() == 2) path += '\\';
            ListSet(set, path, PlaceIn(folder, pos, set.Bytes()));
        }
        if (set.IsDirectory() && depth + 1 < kMaxWalkDepth && !name.empty() &&
            m_boot.ClusterInHeap(set.firstCluster) && m_walked.insert(set.firstCluster).second) {
            const std::uint64_t length = std::min<std::uint64_t>(set.dataLength, kMaxFolderBytes);
            Folder sub;
            bool overwritten = false;
            if (deleted) {
                sub.clusters = FolderClusters(set);
                overwritten = sub.clusters.empty();
            } else {
                const std::uint64_t cs = m_boot.BytesPerCluster();
                sub.clusters = LiveClusters(set.firstCluster, set.NoFatChain(), (length + cs - 1) / cs);
            }
            if (!overwritten && !sub.clusters.empty()) {
                DWORD failure = 0;
                if (!ReadClusters(sub.clusters, sub.bytes, &failure)) {
                    TellFolderFailure(set.firstCluster, failure);
                } else {
                    const std::size_t keep = path.size();
                    if (path.empty() || path.back() != '\\') path += '\\';
                    path += name;
                    WalkFolder(sub, path, deleted, depth + 1);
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
        if (!MayStartDeletedSet(data, pos)) continue;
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
        if (exfat::ParseEntrySet(setView, true, set) != exfat::SetStatus::Ok) continue;
        // Files only, with data where the heap can hold it, and a name that
        // hashes as the stream says (when the up-case table is known).
        if (set.IsDirectory() || !m_boot.ClusterInHeap(set.firstCluster)) continue;
        if (m_upcase.Loaded() && exfat::NameHash(set.name, m_upcase) != set.nameHash) continue;
        ListSet(set, folder, place);
        pos += setBytes - exfat::kEntrySize;
    }
}

void CExFATDrive::DeepScan(const std::string& folder) {
    if (m_pView) m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, 0);
    const std::size_t cs = m_boot.BytesPerCluster();
    if (!m_bitmap.Loaded() || cs == 0 || app::g_bStop) return;
    // The heap as the boot sector gives it, but never past the medium's end:
    // a boot sector that claims more is said once, not read into.
    const std::uint32_t count = m_heldClusters;
    if (count < m_boot.clusterCount)
        AfxMessageBox(core::MediumBoundText(m_boot.clusterCount, count).c_str(), MB_ICONINFORMATION);
    const std::size_t batchClusters = std::max<std::size_t>(1, kDeepScanBatchBytes / cs);
    platform::ReadQueue reader(HelperReaders(kDeepScanHelpers, platform::CacheUse::Pass), batchClusters * cs,
                               platform::VolumeSifting(m_hDrive, SiftDeletedSets, exfat::kEntrySize, kLargestSetBytes));
    // Runs of free clusters close together share a request (see readplan.h).
    core::ReadPlanner planner(cs, batchClusters * cs, kDeepScanGapBytes);
    std::deque<core::ReadSpan> spans;
    std::vector<std::uint8_t> own;
    // A run of clusters that cannot be read is told once and the scan goes
    // on; a medium that has ended ends it, said once.
    core::FailedRun failures([](const std::string& prefix, DWORD code) {
        AfxMessageBox(("The deep scan could not read " + prefix + core::ErrorText(code)).c_str(), MB_ICONERROR);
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
        if (data) {
            failures.Flush();  // a read went through: a run of failures ends
            ExamineRun(folder, first, n, data, block.sifted ? &block.marks : nullptr);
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
                    AfxMessageBox(core::MediumEndText(cluster).c_str(), MB_ICONWARNING);
                    go = false;
                } else {
                    failures.Add(cluster, "", salvager.LastCode());
                }
                ++k;
            }
        }
        reader.Recycle(std::move(block));
    };
    constexpr std::size_t kRunsAhead = 8;
    auto request = [&](core::ReadSpan span) {
        spans.push_back(span);
        reader.Submit(m_boot.ClusterOffset(span.first), std::size_t{span.count} * cs);
        while (reader.Queued() > kRunsAhead && !app::g_bStop && go) examineOldest();
    };
    core::ReadSpan closed;
    if (m_pView) m_pView->SetProgressRange(app::IDC_SCAN_PROGRESS, 0, static_cast<int>(std::min<std::uint32_t>(count, 0x7FFFFFFF)));
    for (std::uint64_t c = 2; c < std::uint64_t{count} + 2 && go; ++c) {
        if (app::g_bStop) break;
        const auto cluster = static_cast<std::uint32_t>(c);
        if ((c & 0xFFF) == 0 && m_pView)
            m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, static_cast<int>(std::min<std::uint64_t>(c, 0x7FFFFFFF)));
        if (m_bitmap.IsFree(cluster) && planner.Add(cluster, closed)) request(closed);
    }
    if (go && planner.Finish(closed)) request(closed);
    while (go && !app::g_bStop && reader.Queued() > 0) examineOldest();
    reader.Clear();
    failures.Flush();
    if (m_pView) m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, 0);
}
