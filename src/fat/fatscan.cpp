// CFATDrive: the directory walk for deleted items and the deep scan of free
// clusters, and the rows both write.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>

#include "app/view.h"
#include "core/globals.h"
#include "core/readfailures.h"
#include "core/rowformat.h"
#include "core/salvage.h"
#include "core/strings.h"
#include "core/text.h"
#include "fat/fatdrive.h"
#include "core/readplan.h"
#include "platform/readqueue.h"

namespace {

// The FAT format's own limit for a directory: 65536 entries of 32 bytes. A
// longer chain is damaged (or a file's chain reached through a stale entry).
constexpr std::size_t kMaxDirectoryBytes = 65536 * 32;
// Deeper than any path a cell can show; a damaged tree never recurses further.
constexpr std::size_t kMaxWalkDepth = 128;
// The deep scan's requests are at most this long ...
constexpr std::size_t kDeepScanBatchBytes = 2 << 20;
// ... and take in clusters in use between free ones up to this much: reading
// them costs less than the request each run of free clusters would need.
constexpr std::size_t kDeepScanGapBytes = 256 << 10;

// Copying a volume in from the system takes a processor's time: two helpers
// read the deep scan's next runs while it examines the current one.
constexpr int kDeepScanHelpers = 2;

// The clusters of a deep scan's block (each `clusterBytes` long) that can hold
// a deleted file's entry: one whose first byte is the deleted mark and whose
// attributes are those ExamineCluster lists. Any other cluster gives no row,
// so the examining thread passes over it without looking.
void SiftDeletedEntries(const std::uint8_t* bytes, std::size_t size, std::size_t clusterBytes,
                        std::vector<std::uint32_t>& marks) {
    for (std::size_t cluster = 0; cluster + clusterBytes <= size; cluster += clusterBytes) {
        for (std::size_t at = cluster; at < cluster + clusterBytes; at += fat::kEntrySize) {
            if (bytes[at] == fat::kDeletedMark && bytes[at + 11] == fat::kAttrArchive) {
                marks.push_back(static_cast<std::uint32_t>(cluster));
                break;
            }
        }
    }
}

}  // namespace

bool CFATDrive::PassesFilter(const std::string& name) const {
    return core::MatchesFilter(name, m_cstrFilter);
}

std::uint64_t CFATDrive::EntryPosition(bool fixedRoot, const std::vector<std::uint32_t>& clusters,
                                       std::size_t index) const {
    const std::uint64_t at = static_cast<std::uint64_t>(index) * fat::kEntrySize;
    if (fixedRoot) return RootSector() * m_wBytesPerSector + at;
    const std::size_t k = m_dwBytesPerCluster ? static_cast<std::size_t>(at / m_dwBytesPerCluster) : 0;
    if (k >= clusters.size()) return 0;
    return ClusterSector(clusters[k]) * m_wBytesPerSector + at % m_dwBytesPerCluster;
}

bool CFATDrive::OtherItemStartsAt(std::uint32_t cluster, std::uint64_t ownEntry) const {
    const auto it = m_listedStarts.find(cluster);
    if (it == m_listedStarts.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](std::uint64_t p) { return p != ownEntry; });
}

void CFATDrive::WriteRow(const std::string& name, const fat::DirEntry& entry, std::uint32_t firstCluster,
                         const std::string& folder, bool deepRow, std::uint32_t entryCluster, std::size_t entryOffset,
                         std::uint64_t entryPosition) {
    if (!m_pList) return;
    const bool directory = !deepRow && entry.IsDirectory();
    std::pair<int, std::string> kind;
    if (directory) {
        kind = {app::g_iFolderIcon, app::g_szFolderType};
    } else {
        kind = m_fileKinds.Of(name);
    }
    // Names and paths go in whole: the list cuts a cell on a whole character.
    std::array<std::string, core::FoundItemList::kColumns> cells;
    cells[core::kColName] = name;
    cells[core::kColType] = core::JoinCell(kind.second, {});
    cells[core::kColFolder] = folder;
    if (!(entry.Attributes() & (fat::kAttrVolume | fat::kAttrDirectory))) cells[core::kColSize] = core::FormatSize32(entry.Size());
    cells[core::kColModified] = fat::TimeText(entry);
    cells[core::kColAttributes] = MakeAttributeText(entry.Attributes());
    cells[core::kColLocator] = std::to_string(static_cast<int>(firstCluster));
    if (deepRow) {
        cells[core::kColLocatorCluster] = std::to_string(static_cast<int>(entryCluster));
        cells[core::kColLocatorSlot] = std::to_string(static_cast<int>(entryOffset));
    } else {
        if (m_bFAT16) cells[core::kColLocatorCluster] = std::to_string(0);
        cells[core::kColLocatorSlot] = FormatWalkLocator(entryCluster, static_cast<std::uint32_t>(entryOffset));
    }
    if (entry.IsDeleted() && entry.HighWord() != 0) m_highWordsKept = true;
    auto& positions = m_listedStarts[firstCluster];
    if (std::find(positions.begin(), positions.end(), entryPosition) == positions.end())
        positions.push_back(entryPosition);
    m_pList->InsertRow(g_nFound, cells, kind.first, g_nFound);
    ++g_nFound;
    if (m_pView) m_pView->SetControlText(app::IDC_FOUND_COUNT, core::FormatCell("%d", g_nFound));
}

// ---------------------------------------------------------------------------
// The directory walk
// ---------------------------------------------------------------------------

void CFATDrive::ScanDrive(std::string cstrFilter) {
    m_cstrFilter = core::FoldCase(cstrFilter);
    g_nFound = 0;
    m_walkPath.clear();
    m_walked.clear();
    m_listedStarts.clear();
    m_highWordsKept = false;
    m_mediumEndTold = false;
    m_folderFailures.clear();

    char szRoot[3];
    std::snprintf(szRoot, sizeof szRoot, "%c:", static_cast<char>(96 + m_byDriveCode));
    std::string cstrDrive = szRoot;
    for (char& c : cstrDrive) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string cstrPathName = cstrDrive + "\\" + core::LoadString(core::IDS_UNKNOWN_FOLDER);

    std::string path = cstrDrive;
    if (m_bFAT12) {
        ScanDirectory12(0, path, TRUE, FALSE);
    } else if (m_bFAT16) {
        ScanDirectory16(0, path, TRUE, FALSE);
    } else {
        ScanDirectory32(m_dwRootCluster, path, TRUE, FALSE);
    }
    TellDirectoryFailures();
    SetRowStates();

    const int answer = MessageBoxA(nullptr, core::LoadString(core::IDS_FAT_DEEP_SCAN).c_str(), "Salvik",
                                   MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST);
    if (answer != IDOK) return;
    if (m_bFAT12) {
        DeepScan12(cstrPathName);
    } else if (m_bFAT16) {
        DeepScan16(cstrPathName);
    } else {
        DeepScan32(cstrPathName);
    }
    // The deep scan's rows start items of their own, which a guess of the
    // walk's rows may run into: every row is told again.
    SetRowStates();
}

core::ItemState CFATDrive::StateOf(const ItemPlace& place) const {
    // An empty file has no cluster to lose.
    if (!place.folder && place.size == 0) return {core::ItemState::Intact, 0};
    if (place.firstCluster < 2 || !m_fat.InBounds(place.firstCluster) || m_fat.Entry(place.firstCluster) != 0)
        return {core::ItemState::Overwritten, 0};
    // A folder whose first cluster is still free has its own entries to read;
    // what lies in it carries its own state.
    if (place.folder) return {core::ItemState::Intact, 0};
    // The doubt about a lost high word that recovery notes is left out here:
    // it holds for every low cluster of a large FAT32 volume, and would make
    // every such row Guessed.
    return {ExtentIsGuess(place.firstCluster, place.size) ? core::ItemState::Guessed : core::ItemState::Intact, 0};
}

void CFATDrive::SetRowStates() {
    if (!m_pList) return;
    // The FAT copy read at the start of the scan answers every row: no
    // sector is read here.
    const int rows = m_pList->GetItemCount();
    std::vector<core::ItemState> states(static_cast<std::size_t>(rows));
    // Rows whose first cluster other listed entries start in too: only the
    // one written last can own it.
    std::map<std::uint32_t, std::vector<int>> shared;
    for (int row = 0; row < rows; ++row) {
        const ItemPlace place = PlaceOfRow(*m_pList, row);
        states[static_cast<std::size_t>(row)] = StateOf(place);
        if (place.firstCluster >= 2 && (place.folder || place.size != 0)) {
            const auto it = m_listedStarts.find(place.firstCluster);
            if (it != m_listedStarts.end() && it->second.size() > 1) shared[place.firstCluster].push_back(row);
        }
    }
    for (const auto& [cluster, group] : shared) {
        // An entry may be listed twice (by the walk and by the deep scan):
        // rows of one time and size count as one entry. The latest time
        // keeps its state, unless another entry has that time as well; the
        // older ones lost the cluster to it.
        std::vector<std::pair<std::string, std::string>> keys;
        for (int row : group)
            keys.push_back({m_pList->GetItemText(row, core::kColModified), m_pList->GetItemText(row, core::kColSize)});
        std::string latest;
        for (const auto& key : keys) latest = std::max(latest, key.first);
        std::set<std::string> latestSizes;
        for (const auto& key : keys) {
            if (key.first == latest) latestSizes.insert(key.second);
        }
        for (std::size_t k = 0; k < group.size(); ++k) {
            core::ItemState& state = states[static_cast<std::size_t>(group[k])];
            if (state.kind == core::ItemState::Overwritten) continue;
            if (keys[k].first != latest) {
                state = {core::ItemState::Overwritten, 0};
            } else if (latestSizes.size() > 1 && state.kind == core::ItemState::Intact) {
                state = {core::ItemState::Guessed, 0};
            }
        }
    }
    m_pList->SetItemStates(states);
}

void CFATDrive::ScanDirectory12(WORD wCluster, std::string& cstrPath, BOOL bRoot, BOOL bDeleted) {
    ScanDirectory(wCluster, cstrPath, bRoot != FALSE, bDeleted != FALSE);
}

void CFATDrive::ScanDirectory16(WORD wCluster, std::string& cstrPath, BOOL bRoot, BOOL bDeleted) {
    ScanDirectory(wCluster, cstrPath, bRoot != FALSE, bDeleted != FALSE);
}

void CFATDrive::ScanDirectory32(DWORD dwCluster, std::string& cstrPath, BOOL bRoot, BOOL bDeleted) {
    ScanDirectory(dwCluster, cstrPath, bRoot != FALSE, bDeleted != FALSE);
}

namespace {

// Whether a cluster read from a deleted folder's guessed extent holds
// directory entries: its first slot is used, and every slot up to the first
// end entry is a long-name entry or a short entry with a name of printable
// bytes and none of the top two attribute bits.
bool ReadsAsDirectory(const std::uint8_t* data, std::size_t bytes) {
    if (bytes < fat::kEntrySize || data[0] == 0) return false;
    for (std::size_t at = 0; at + fat::kEntrySize <= bytes; at += fat::kEntrySize) {
        const fat::DirEntry entry(data + at);
        if (entry.FirstByte() == 0) return true;
        if (entry.IsLongName()) continue;
        if (entry.Attributes() & 0xC0) return false;
        for (std::size_t i = 0; i < 11; ++i) {
            const std::uint8_t b = data[at + i];
            if (b < 0x20 && !(i == 0 && b == 0x05)) return false;
        }
    }
    return true;
}

bool HoldsEndEntry(const std::uint8_t* data, std::size_t bytes) {
    for (std::size_t at = 0; at + fat::kEntrySize <= bytes; at += fat::kEntrySize) {
        if (data[at] == 0) return true;
    }
    return false;
}

}  // namespace

bool CFATDrive::ReadDirectory(std::uint32_t cluster, bool root, std::vector<std::uint8_t>& buffer,
                              std::vector<std::uint32_t>& clusters, std::unordered_set<std::uint32_t>* walked,
                              ReadFailure* failure) {
    auto keep = [&](DWORD code, std::uint64_t sector, std::uint64_t count, std::size_t at) {
        if (failure && failure->code == ERROR_SUCCESS) *failure = {code, sector, count, at};
    };
    buffer.clear();
    clusters.clear();
    if (FixedRoot(root)) {
        // The fixed root directory, in one read.
        const std::uint64_t sectors =
            (static_cast<std::uint64_t>(m_wRootEntries) * 32 + m_wBytesPerSector - 1) / m_wBytesPerSector;
        buffer.assign(static_cast<std::size_t>(sectors * m_wBytesPerSector), 0);
        if (const DWORD code = ReadQuiet(RootSector(), sectors, buffer.data())) {
            m_dwLastError = code;
            keep(code, RootSector(), sectors, 0);
            if (!failure) ShowSystemError(core::LoadString(core::IDS_NO_ROOT_DIRECTORY) + " ", code);
            buffer.clear();
            return false;
        }
        return true;
    }
    if (!ClusterAddressable(cluster)) {
        // A root folder outside the volume (a damaged boot sector) leaves
        // nothing to walk: said, where a damaged entry elsewhere only ends
        // its own branch.
        if (root) {
            m_dwLastError = ERROR_FILE_CORRUPT;
            AfxMessageBox((core::LoadString(core::IDS_NO_ROOT_DIRECTORY) + " Its first cluster, " +
                           std::to_string(cluster) + ", lies outside the volume.")
                              .c_str(),
                          MB_ICONERROR);
        }
        return true;
    }
    if (walked && walked->count(cluster)) return true;

    const std::size_t maxClusters = std::max<std::size_t>(1, kMaxDirectoryBytes / m_dwBytesPerCluster);
    auto readCluster = [&](std::uint32_t c) -> bool {
        const std::size_t at = buffer.size();
        buffer.resize(at + m_dwBytesPerCluster, 0);
        if (const DWORD code = ReadQuiet(ClusterSector(c), m_bySectorsPerCluster, buffer.data() + at)) {
            m_dwLastError = code;
            keep(code, ClusterSector(c), m_bySectorsPerCluster, at);
            if (!failure) TellDirectoryFailure(ClusterSector(c), code);
            // What was not read stays zero: never-used entries, where the
            // examination ends.
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.end(), 0);
            return false;
        }
        return true;
    };
    auto take = [&](std::uint32_t c) {
        clusters.push_back(c);
        if (walked) walked->insert(c);
    };

    if (m_fat.Entry(cluster) != 0) {
        // A directory in use: its chain in the FAT copy. A chain ends at a
        // cluster it has already passed (a loop), one walked before and the
        // format's size limit.
        std::unordered_set<std::uint32_t> seen{cluster};
        take(cluster);
        std::uint32_t current = cluster;
        while (clusters.size() < maxClusters && m_fat.InBounds(current)) {
            const std::uint32_t next = m_fat.Entry(current);
            if (!m_fat.LinksOn(next) || !ClusterAddressable(next) || !seen.insert(next).second) break;
            if (walked && walked->count(next)) break;
            take(next);
            current = next;
        }
        for (std::uint32_t c : clusters) {
            if (!readCluster(c)) break;
        }
        return true;
    }

    // A directory whose clusters are free: its first cluster, then the
    // clusters directly after it while they are free, read as directory
    // entries and no end entry has been met.
    take(cluster);
    if (!readCluster(cluster)) return true;
    std::uint32_t current = cluster;
    while (clusters.size() < maxClusters) {
        const std::size_t last = buffer.size() - m_dwBytesPerCluster;
        if (HoldsEndEntry(buffer.data() + last, m_dwBytesPerCluster)) break;
        const std::uint32_t next = current + 1;
        if (!ClusterAddressable(next) || m_fat.Entry(next) != 0) break;
        if (walked && walked->count(next)) break;
        std::vector<std::uint8_t> data(m_dwBytesPerCluster, 0);
        // A guess: a cluster that cannot be read ends it without a word.
        if (ReadQuiet(ClusterSector(next), m_bySectorsPerCluster, data.data()) != ERROR_SUCCESS) break;
        if (!ReadsAsDirectory(data.data(), data.size())) break;
        take(next);
        buffer.insert(buffer.end(), data.begin(), data.end());
        current = next;
    }
    return true;
}

void CFATDrive::TellDirectoryFailure(std::uint64_t sector, DWORD code) {
    if (core::MediumEnded(code)) {
        // Folders that lie past the medium's end are many on an image cut
        // short: said once per scan.
        if (m_mediumEndTold) return;
        m_mediumEndTold = true;
        AfxMessageBox(("The medium ends before sector " + std::to_string(sector) +
                       ": folders that lie beyond it cannot be read.")
                          .c_str(),
                      MB_ICONWARNING);
        return;
    }
    m_folderFailures[code].push_back(sector);
}

void CFATDrive::TellDirectoryFailures() {
    for (auto& [code, sectors] : m_folderFailures) {
        std::sort(sectors.begin(), sectors.end());
        core::UnitRanges ranges;
        for (std::uint64_t s : sectors) core::AddRange(ranges, s, 1);
        ShowSystemError(
            core::LoadString(core::IDS_NO_DIRECTORY) + " " + core::UnitRangesText(ranges, "Sector", "Sectors") + ": ",
            code);
    }
    m_folderFailures.clear();
}

void CFATDrive::ScanDirectory(std::uint32_t cluster, std::string& path, bool root, bool deleted) {
    if (app::g_bStop) return;
    // A damaged volume can lead back to a directory walked before, or nest
    // without end: neither is entered again.
    const bool fixedRoot = FixedRoot(root);
    if (!root && m_walkPath.size() >= kMaxWalkDepth) return;
    if (!fixedRoot && m_walked.count(cluster)) return;
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint32_t> clusters;
    if (!ReadDirectory(cluster, root, buffer, clusters, &m_walked)) return;
    if (!fixedRoot) m_walkPath.push_back(cluster);
    const std::uint32_t folderCluster = fixedRoot ? 0 : cluster;

    const fat::FatType type = Type();
    const std::size_t count = buffer.size() / fat::kEntrySize;
    std::size_t progressTotal = 0;
    if (root) {
        while (progressTotal < count && buffer[progressTotal * fat::kEntrySize] != 0) ++progressTotal;
        if (m_pView) {
            m_pView->SetProgressRange(app::IDC_SCAN_PROGRESS, 0, static_cast<int>(std::min<std::size_t>(progressTotal, 0xFFFF)));
            m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, 0);
        }
    }

    fat::LongNameCollector names;
    std::string name;
    // Descends into a subdirectory, with its name appended to the path, and
    // gives the path back as it was.
    auto descend = [&](std::uint32_t subCluster, bool subDeleted) {
        const std::size_t keep = path.size();
        if (path.empty() || path.back() != '\\') path += '\\';
        path += name;
        ScanDirectory(subCluster, path, false, subDeleted);
        path.resize(keep);
    };
    auto listRow = [&](const fat::DirEntry& entry, std::uint32_t firstCluster, std::size_t index) {
        if (path.size() == 2) path += '\\';
        WriteRow(name, entry, firstCluster, path, false, folderCluster, index,
                 EntryPosition(fixedRoot, clusters, index));
    };

    for (std::size_t index = 0; index < count; ++index) {
        if (root && m_pView && ((index & 63) == 0 || index + 1 == progressTotal))
            m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, static_cast<int>(std::min<std::size_t>(index + 1, 0xFFFF)));
        const fat::DirEntry entry(buffer.data() + index * fat::kEntrySize);
        if (deleted && (entry.Attributes() & 0xC0)) break;
        if (entry.FirstByte() == 0) break;
        if (entry.FirstByte() == '.') continue;
        if (entry.IsLongName()) {
            names.Collect(entry, index);
            continue;
        }
        name.clear();
        if (entry.IsFile() || entry.IsDirectory()) names.Name(entry, index, *m_oem, name);
        const bool live = !entry.IsDeleted();

        if (live && entry.IsDirectory()) {
            const std::uint32_t subCluster = entry.FirstCluster(type);
            if (m_fat.InBounds(subCluster) && subCluster >= 2) {
                // A live folder whose clusters the FAT shows free is listed and
                // walked as a deleted one; inside a deleted folder, a folder
                // whose cluster is in use holds another directory's entries.
                const bool clustersFree = m_fat.Entry(subCluster) == 0;
                if (clustersFree && !name.empty() && PassesFilter(name)) listRow(entry, subCluster, index);
                if (clustersFree || !deleted) descend(subCluster, deleted || clustersFree);
            }
            name.clear();
            continue;
        }
        if (live && !deleted) continue;

        // A candidate: a deleted entry, or any entry of a deleted directory.
        const std::uint32_t firstCluster = entry.FirstCluster(type);
        if (entry.IsDirectory() || entry.Size() != 0) {
            if (m_fat.InBounds(firstCluster) && m_fat.Entry(firstCluster) == 0) {
                if (!name.empty() && PassesFilter(name)) listRow(entry, firstCluster, index);
                if (entry.IsDirectory()) descend(firstCluster, true);
            }
        }
        names.Reset();
        name.clear();
    }

    if (!fixedRoot) m_walkPath.pop_back();
    if (root && m_pView) m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, 0);
}

// ---------------------------------------------------------------------------
// The deep scan
// ---------------------------------------------------------------------------

void CFATDrive::DeepScan12(const std::string& cstrPathName) { DeepScan(cstrPathName); }
void CFATDrive::DeepScan16(const std::string& cstrPathName) { DeepScan(cstrPathName); }
void CFATDrive::DeepScan32(const std::string& cstrPathName) { DeepScan(cstrPathName); }

int CFATDrive::ScanCluster(const std::string& cstrPathName, DWORD dwCluster) {
    if (dwCluster < 2) return 0;
    std::vector<std::uint8_t> data(m_dwBytesPerCluster, 0);
    // Without a box: the deep scan tells failed reads once per run of them.
    if (const DWORD code = ReadQuiet(ClusterSector(dwCluster), m_bySectorsPerCluster, data.data())) {
        m_dwLastError = code;
        return 0;
    }
    ExamineCluster(cstrPathName, dwCluster, data.data());
    return 1;
}

void CFATDrive::ExamineCluster(const std::string& pathName, std::uint32_t cluster, const std::uint8_t* data) {
    fat::LongNameCollector names(true);
    std::string name;
    const fat::FatType type = Type();
    const std::size_t count = m_dwBytesPerCluster / fat::kEntrySize;
    for (std::size_t index = 0; index < count; ++index) {
        // Most of a free cluster is not deleted entries: pass over them in one
        // sweep, resetting the collection once for the whole stretch.
        if (data[index * fat::kEntrySize] != fat::kDeletedMark) {
            while (index + 1 < count && data[(index + 1) * fat::kEntrySize] != fat::kDeletedMark) ++index;
            names.Reset();
            continue;
        }
        const fat::DirEntry entry(data + index * fat::kEntrySize);
        if (entry.IsLongName()) {
            names.Collect(entry, index);
            continue;
        }
        if (entry.Attributes() != fat::kAttrArchive) {
            names.Reset();
            continue;
        }
        const auto result = names.Name(entry, index, *m_oem, name);
        if (result == fat::LongNameCollector::Result::EmptyLongName) continue;
        if (result == fat::LongNameCollector::Result::ShortName) {
            // The second character of a real short name is a digit, a capital,
            // "@" or a blank: anything else is data that looks like an entry.
            const std::uint8_t second = entry.Raw()[1];
            if (!((second >= 0x30 && second <= 0x39) || (second >= 0x40 && second <= 0x5A) || second == ' '))
                continue;
        }
        if (!name.empty() && entry.Size() != 0 && PassesFilter(name))
            WriteRow(name, entry, entry.FirstCluster(type), pathName, true, cluster, index * fat::kEntrySize,
                     ClusterSector(cluster) * m_wBytesPerSector + index * fat::kEntrySize);
        names.Reset();
        name.clear();
    }
}

void CFATDrive::DeepScan(const std::string& pathName) {
    if (m_pView) m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, 0);
    // A scan stopped before its deep scan reads nothing more.
    if (!m_fat.Loaded() || m_dwBytesPerCluster == 0 || app::g_bStop) return;
    const std::uint8_t* table = m_fat.Data();
    const std::size_t bytes = m_fat.Size();

    // The free clusters are read in requests planned from the FAT (see
    // readplan.h), ahead of the scan on helper threads; a request that cannot
    // be read whole is read again cluster by cluster, so that only the bad
    // clusters are lost. A run of clusters that cannot be read is told once
    // and the scan goes on; a medium that has ended ends it, said once.
    const std::size_t batchClusters = std::max<std::size_t>(1, kDeepScanBatchBytes / m_dwBytesPerCluster);
    const std::size_t batchBytes = batchClusters * m_dwBytesPerCluster;
    std::vector<std::uint8_t> batch;
    // Readers for the helpers; none on the Windows 9x family, which reads
    // through the DOS device: the deep scan then reads every request itself.
    // The scan reads each byte once: it leaves the page cache as it found it.
    platform::ReadQueue reader(platform::VolumeReaders(m_bNT ? m_hDrive : INVALID_HANDLE_VALUE, kDeepScanHelpers,
                                                       platform::CacheUse::Pass),
                               batchBytes,
                               platform::VolumeSifting(
                                   m_bNT ? m_hDrive : INVALID_HANDLE_VALUE,
                                   [cs = std::size_t{m_dwBytesPerCluster}](const std::uint8_t* block, std::size_t size,
                                                                           std::vector<std::uint32_t>& marks) {
                                       SiftDeletedEntries(block, size, cs, marks);
                                   },
                                   m_dwBytesPerCluster, m_dwBytesPerCluster));
    core::ReadPlanner planner(m_dwBytesPerCluster, batchBytes, kDeepScanGapBytes);
    // Entries beyond the volume's last whole cluster stand for no cluster:
    // the volume ends where the boot sector says or where the medium ends,
    // whichever comes first, and a boot sector that claims more than the
    // medium holds is said once.
    const std::uint64_t clusterBytes = m_dwBytesPerCluster;
    const std::uint64_t claimedBytes = m_n64ClaimedSectors * m_wBytesPerSector;
    std::uint64_t endBytes = m_n64VolumeBytes;
    if (claimedBytes != 0 && (endBytes == 0 || claimedBytes < endBytes)) endBytes = claimedBytes;
    if (claimedBytes > m_n64VolumeBytes && m_n64VolumeBytes != 0) {
        const std::uint64_t dataStart = static_cast<std::uint64_t>(m_dwFirstDataSector) * m_wBytesPerSector;
        auto clustersIn = [&](std::uint64_t bytes) { return bytes > dataStart ? (bytes - dataStart) / clusterBytes : 0; };
        AfxMessageBox(core::MediumBoundText(clustersIn(claimedBytes), clustersIn(m_n64VolumeBytes)).c_str(),
                      MB_ICONINFORMATION);
    }
    auto onVolume = [&](std::uint32_t cluster) {
        return endBytes == 0 || (ClusterSector(cluster) * m_wBytesPerSector + clusterBytes <= endBytes);
    };
    // The requests in the reader's order.
    std::deque<core::ReadSpan> spans;
    core::FailedRun failures(
        [this](const std::string& prefix, DWORD code) { ShowSystemError("The deep scan could not read " + prefix, code); });
    // A request that does not read is read again in smaller pieces, a long
    // bad stretch costing few reads, so that only the bad clusters are lost.
    core::SalvageReader salvager(
        [this](std::uint64_t first, std::uint64_t count, std::uint8_t* into) -> DWORD {
            // A probe beyond the last cluster finds no more of the volume.
            if (first + count > m_fat.EntryCount()) return ERROR_HANDLE_EOF;
            return ReadQuiet(ClusterSector(static_cast<std::uint32_t>(first)), count * m_bySectorsPerCluster, into);
        },
        m_dwBytesPerCluster, 1);
    core::UnitRanges bad;
    auto examine = [&](const platform::ReadQueue::Block& block, core::ReadSpan span) -> bool {
        const std::uint8_t* data = block.Whole() ? block.data.get() : nullptr;
        if (data && block.sifted) {
            // The helper picked out the clusters that can hold an entry.
            failures.Flush();  // a read went through: a run of failures ends
            for (const std::uint32_t at : block.marks) {
                const std::size_t k = at / m_dwBytesPerCluster;
                const std::uint32_t cluster = span.first + static_cast<std::uint32_t>(k);
                if (k >= span.count || m_fat.Entry(cluster) != 0 || !onVolume(cluster)) continue;
                if (app::g_bStop) return false;
                ExamineCluster(pathName, cluster, data + at);
            }
            return true;
        }
        bad.clear();
        if (!data) {
            // Not read ahead, or the helper's read failed: read here.
            batch.resize(static_cast<std::size_t>(span.count) * m_dwBytesPerCluster);
            salvager.Read(span.first, span.count, batch.data(), bad);
            data = batch.data();
        }
        std::size_t nextBad = 0;
        bool examined = false;
        for (std::size_t k = 0; k < span.count; ++k) {
            const std::uint32_t cluster = span.first + static_cast<std::uint32_t>(k);
            // Clusters in use between free ones were read only to spare a request.
            if (m_fat.Entry(cluster) != 0 || !onVolume(cluster)) continue;
            if (examined && app::g_bStop) return false;
            examined = true;
            while (nextBad < bad.size() && bad[nextBad].first + bad[nextBad].second <= cluster) ++nextBad;
            if (nextBad == bad.size() || cluster < bad[nextBad].first) {
                failures.Flush();  // a read went through: a run of failures ends
                ExamineCluster(pathName, cluster, data + k * m_dwBytesPerCluster);
            } else if (cluster >= salvager.MediumEnd()) {
                // The medium ended under the scan (an image cut short, a
                // stick pulled): one message, and the end.
                failures.Flush();
                AfxMessageBox(core::MediumEndText(cluster).c_str(), MB_ICONWARNING);
                return false;
            } else {
                failures.Add(cluster, "", salvager.LastCode());
            }
        }
        return true;
    };
    constexpr std::size_t kRunsAhead = 16;
    platform::ReadQueue::Block taken;
    auto examineOldest = [&]() -> bool {
        if (!reader.Take(taken)) return true;
        const core::ReadSpan span = spans.front();
        spans.pop_front();
        const bool go = examine(taken, span);
        reader.Recycle(std::move(taken));
        return go;
    };
    auto request = [&](core::ReadSpan span) -> bool {
        const std::uint64_t sectors = static_cast<std::uint64_t>(span.count) * m_bySectorsPerCluster;
        // A request too long for one transfer is read cluster by cluster.
        const bool whole = m_bNT && sectors <= 0xFFFF;
        spans.push_back(span);
        reader.Submit(ClusterSector(span.first) * m_wBytesPerSector, whole ? span.count * m_dwBytesPerCluster : 0);
        while (reader.Queued() > kRunsAhead) {
            if (!examineOldest()) return false;
        }
        return true;
    };
    core::ReadSpan closed;
    auto visit = [&](std::uint32_t cluster) -> bool {
        if (!onVolume(cluster)) return true;
        return !planner.Add(cluster, closed) || request(closed);
    };
    auto flush = [&]() -> bool { return !planner.Finish(closed) || request(closed); };

    bool go = true;
    if (m_bFAT12) {
        const std::size_t n = bytes / 3;
        if (m_pView) m_pView->SetProgressRange(app::IDC_SCAN_PROGRESS, 0, static_cast<int>(n));
        for (std::size_t i = 1; i < n && go; ++i) {
            if (app::g_bStop) break;
            const std::uint16_t even = static_cast<std::uint16_t>(table[3 * i] | (table[3 * i + 1] << 8));
            const std::uint16_t odd = static_cast<std::uint16_t>(table[3 * i + 1] | (table[3 * i + 2] << 8));
            if ((even & 0x0FFF) == 0) go = visit(static_cast<std::uint32_t>(2 * i));
            if (go && (odd >> 4) == 0) go = visit(static_cast<std::uint32_t>(2 * i + 1));
            if (m_pView) m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, static_cast<int>(i));
        }
    } else {
        const bool fat16 = m_bFAT16;
        const std::size_t n = fat16 ? bytes / 2 : bytes / 4;
        if (m_pView) m_pView->SetProgressRange(app::IDC_SCAN_PROGRESS, 0, static_cast<int>(std::min<std::size_t>(n, 0x7FFFFFFF)));
        for (std::size_t i = 2; i < n && go; ++i) {
            if (app::g_bStop) break;
            bool isFree;
            if (fat16) {
                isFree = table[2 * i] == 0 && table[2 * i + 1] == 0;
            } else {
                // FAT32 entries count by their low 28 bits.
                isFree = (table[4 * i] | table[4 * i + 1] | table[4 * i + 2] | (table[4 * i + 3] & 0x0F)) == 0;
            }
            if (isFree) go = visit(static_cast<std::uint32_t>(i));
            if ((i & 0xFF) == 0 && m_pView)
                m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, static_cast<int>(std::min<std::size_t>(i, 0x7FFFFFFF)));
        }
    }
    if (go) go = flush();
    // The runs still queued, unless the user stopped the scan.
    while (go && !app::g_bStop && reader.Queued() > 0) go = examineOldest();
    if (m_pView) m_pView->SetProgressPos(app::IDC_SCAN_PROGRESS, 0);
}
