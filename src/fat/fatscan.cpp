// CFATDrive: the directory walk for deleted items and the deep scan of free
// clusters, and the rows both write.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/globals.h"
#include "core/claimruns.h"
#include "core/readfailures.h"
#include "core/rowformat.h"
#include "core/salvage.h"
#include "core/strings.h"
#include "core/text.h"
#include "fat/fatdrive.h"
#include "fat/formatscan.h"
#include "core/readplan.h"
#include "platform/readqueue.h"


namespace {

// The FAT format's own limit for a directory: 65536 entries of 32 bytes. A
// longer chain is damaged (or a file's chain reached through a stale entry).
constexpr std::size_t kMaxDirectoryBytes = 65536 * 32;
// Far deeper than any real tree (a path of this many folders is longer than
// any system takes); a damaged tree that nests without end stops here, and
// the folders left out are told.
constexpr std::size_t kMaxWalkDepth = 1024;
// The deep scan's requests are at most this long ...
constexpr std::size_t kDeepScanBatchBytes = 2 << 20;
// ... and take in clusters in use between free ones up to this much: reading
// them costs less than the request each run of free clusters would need.
constexpr std::size_t kDeepScanGapBytes = 256 << 10;

// Copying a volume in from the system takes a processor's time: two helpers
// read the deep scan's next runs while it examines the current one.


// The clusters of a deep scan's block (each `clusterBytes` long) that can hold
// a deleted file's entry: one whose first byte is the deleted mark and whose
// attributes are those ExamineCluster lists, and those that begin with a "."
// entry (an old folder's first cluster, after a format). Any other cluster
// gives no row, so the examining thread passes over it without looking.
void SiftDeletedEntries(const std::uint8_t* bytes, std::size_t size, std::size_t clusterBytes,
                        std::vector<std::uint32_t>& marks) {
    for (std::size_t cluster = 0; cluster + clusterBytes <= size; cluster += clusterBytes) {
        if (fat::StartsWithDotEntry(bytes + cluster)) {
            marks.push_back(static_cast<std::uint32_t>(cluster));
            continue;
        }
        for (std::size_t at = cluster; at < cluster + clusterBytes; at += fat::kEntrySize) {
            if (bytes[at] == fat::kDeletedMark && fat::FileAttributes(bytes[at + 11])) {
                marks.push_back(static_cast<std::uint32_t>(cluster));
                break;
            }
        }
    }
}

}  // namespace

namespace {

// FILETIME ticks (UTC) of a DOS date and time in local time; 0 when the
// date or time is no valid one.
std::int64_t TicksOf(std::uint16_t date, std::uint16_t time) {
    DATE when = 0;
    SYSTEMTIME st{};
    if (!DosDateTimeToVariantTime(date, time, &when) || !VariantTimeToSystemTime(when, &st)) return 0;
    FILETIME local{}, utc{};
    if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) return 0;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
}

}  // namespace

// As TicksOf, with `extra` hundredths of a second (the creation time's 10 ms
// part) added to a valid time.
std::int64_t CFATDrive::MemoTicksOf(std::uint16_t date, std::uint16_t time, unsigned extra) {
    const std::uint32_t key = (static_cast<std::uint32_t>(date) << 16) | time;
    TicksMemo& memo = m_ticksMemo[(key ^ (key >> 11) ^ (key >> 19)) & (m_ticksMemo.size() - 1)];
    if (!memo.valid || memo.key != key) memo = {key, TicksOf(date, time), true};
    if (memo.ticks == 0) return 0;
    return memo.ticks + static_cast<std::int64_t>(std::min(extra, 199u)) * 100000;
}

core::ItemId CFATDrive::AddItem(const std::string& name, const fat::DirEntry& entry, std::uint32_t firstCluster,
                                const std::string& folder, core::ItemId parent, bool deep,
                                std::uint32_t entryCluster, std::size_t entryOffset, bool oldFolder) {
    if (!m_items) return core::kNoItem;
    const fat::Bytes raw = entry.Raw();
    core::FoundItem item;
    item.kind = (!deep || oldFolder) && entry.IsDirectory() ? core::ItemKind::Folder : core::ItemKind::File;
    item.name = name;
    item.folder = folder;
    item.parent = parent;
    item.size = entry.Size();
    item.attributes = entry.Attributes();
    item.nameFlags = (static_cast<std::uint32_t>(entry.Date()) << 16) | entry.Time();
    item.times.modified = MemoTicksOf(entry.Date(), entry.Time());
    // The creation time, where the entry keeps one, with its 10 ms part.
    const std::uint16_t createdTime = fat::U16(raw, 14), createdDate = fat::U16(raw, 16);
    if (createdDate != 0) item.times.created = MemoTicksOf(createdDate, createdTime, raw[13]);
    const std::uint16_t accessed = fat::U16(raw, 18);
    if (accessed != 0) item.times.accessed = MemoTicksOf(accessed, 0);
    item.newness = static_cast<std::uint64_t>(std::max<std::int64_t>({item.times.modified, item.times.created, 0}));
    item.locator = {firstCluster, entryCluster, entryOffset};
    item.deep = deep;
    if (item.IsFolder() || item.size != 0) {
        item.extents = {{firstCluster, 1, false}};
        m_claimedStarts.insert(firstCluster);
    }
    if (entry.IsDeleted() && entry.HighWord() != 0) m_highWordsKept = true;
    // An entry met again, or copied whole to another slot, names the same
    // bytes: it repeats the item found first for it.
    EntryKey key;
    std::copy(raw.data() + 1, raw.data() + fat::kEntrySize, key.begin());
    const auto known = m_entries.find(key);
    if (known != m_entries.end() && (*m_items)[known->second].IsFolder() == item.IsFolder()) {
        // The deep scan lists an entry once: one listed before is not added.
        if (deep) return known->second;
        item.sameAs = known->second;
    }
    const core::ItemId id = m_items->Add(std::move(item));
    if (known == m_entries.end()) m_entries.emplace(key, id);
    if (m_sink) m_sink->ItemsAdded(id, id + 1);
    return id;
}

core::ItemRow CFATDrive::Render(const core::FoundItem& item) const {
    core::ItemRow row;
    auto& cells = row.cells;
    std::pair<int, std::string> kind;
    if (item.IsFolder()) {
        kind = {app::g_iFolderIcon, app::g_szFolderType};
    } else {
        std::lock_guard lock(m_kindsMutex);
        kind = m_fileKinds.Of(item.name);
    }
    row.image = kind.first;
    // Names and paths go in whole: the list cuts a cell on a whole character.
    char drive[3];
    std::snprintf(drive, sizeof drive, "%c:", static_cast<char>(std::toupper(96 + m_byDriveCode)));
    cells[core::kColName] = item.name;
    cells[core::kColType] = core::JoinCell(kind.second, {});
    cells[core::kColFolder] = std::string(drive) + "\\" + item.folder;
    if (!(item.attributes & (fat::kAttrVolume | fat::kAttrDirectory)))
        cells[core::kColSize] = core::FormatSize32(static_cast<std::uint32_t>(item.size));
    std::uint8_t stamp[fat::kEntrySize] = {};
    stamp[22] = static_cast<std::uint8_t>(item.nameFlags);
    stamp[23] = static_cast<std::uint8_t>(item.nameFlags >> 8);
    stamp[24] = static_cast<std::uint8_t>(item.nameFlags >> 16);
    stamp[25] = static_cast<std::uint8_t>(item.nameFlags >> 24);
    cells[core::kColModified] = fat::TimeText(fat::DirEntry(stamp));
    cells[core::kColAttributes] = MakeAttributeText(static_cast<BYTE>(item.attributes));
    cells[core::kColLocator] = std::to_string(static_cast<int>(static_cast<std::uint32_t>(item.locator[0])));
    if (item.deep) {
        cells[core::kColLocatorCluster] = std::to_string(static_cast<int>(static_cast<std::uint32_t>(item.locator[1])));
        cells[core::kColLocatorSlot] = std::to_string(static_cast<int>(static_cast<std::uint32_t>(item.locator[2])));
    } else {
        if (m_bFAT16) cells[core::kColLocatorCluster] = std::to_string(0);
        cells[core::kColLocatorSlot] = FormatWalkLocator(static_cast<std::uint32_t>(item.locator[1]),
                                                         static_cast<std::uint32_t>(item.locator[2]));
    }
    return row;
}

// ---------------------------------------------------------------------------
// The directory walk
// ---------------------------------------------------------------------------

void CFATDrive::Scan(core::FoundItems& items, core::EngineSink& sink) {
    m_items = &items;
    m_sink = &sink;
    m_walkPath.clear();
    m_walked.clear();
    m_entries.clear();
    m_ticksMemo = {};
    m_claimedStarts.clear();
    m_oldFolders.clear();
    m_doubted.clear();
    m_highWordsKept = false;
    m_startsTold.clear();
    m_foldersAtDot.clear();
    m_reachedFolders.clear();
    m_mediumEndTold = false;
    m_folderFailures.clear();
    m_foldersTooDeep = 0;
    m_firstTooDeep.clear();

    std::string path;
    if (m_bFAT12 || m_bFAT16) {
        ScanDirectory(0, path, true, false, core::kNoItem);
    } else {
        ScanDirectory(m_dwRootCluster, path, true, false, core::kNoItem);
    }
    TellDirectoryFailures();
    if (m_foldersTooDeep != 0)
        Say("Folders deeper than " + std::to_string(kMaxWalkDepth) + " levels were not walked (" +
                std::to_string(m_foldersTooDeep) + ", the first: " + m_firstTooDeep +
                "): nothing in them is listed.",
            core::Tone::Warning);
    SetFileExtents();
    TellStates();

    if (sink.Ask(core::Question::DeepScan, core::LoadString(core::IDS_FAT_DEEP_SCAN))) {
        DeepScan();
        // The deep scan's items claim clusters of their own, which the walk's
        // guesses may run into: every State is told again.
        SetFileExtents();
        TellStates();
    }
    m_items = nullptr;
    m_sink = nullptr;
}

void CFATDrive::SetFileExtents() {
    if (!m_items) return;
    // Items change below: the sink's rows must be written first.
    if (m_sink) m_sink->Settle();
    const auto count = static_cast<core::ItemId>(m_items->Size());
    std::unordered_set<std::uint32_t> starts;
    for (core::ItemId id = 0; id < count; ++id) {
        const core::FoundItem& item = (*m_items)[id];
        if (item.sameAs != core::kNoItem) continue;
        if (item.IsFolder() || item.size != 0) starts.insert(static_cast<std::uint32_t>(item.locator[0]));
    }
    // Who claims a cluster: the first cluster of the item (items that start
    // in one cluster are one claimant: the claim map tells them apart).
    core::ClaimRuns claimedBy;
    for (std::uint32_t start : starts) claimedBy.Add(start, 1, start);
    std::vector<core::ItemId> files;
    for (core::ItemId id = 0; id < count; ++id) {
        core::FoundItem& item = m_items->Mutable(id);
        const auto first = static_cast<std::uint32_t>(item.locator[0]);
        if (!item.IsFolder()) {
            if (item.sameAs == core::kNoItem) files.push_back(id);
            continue;
        }
        // A deleted folder's clusters after the first are those that read
        // as entries: they end before another found item's start.
        for (std::size_t k = 0; k < item.extents.size(); ++k) {
            core::Extent& extent = item.extents[k];
            for (std::uint64_t c = extent.first; c < extent.first + extent.count; ++c) {
                if (c == first || !starts.count(static_cast<std::uint32_t>(c))) continue;
                extent.count = c - extent.first;
                item.extents.resize(extent.count ? k + 1 : k);
                break;
            }
        }
        if (item.sameAs != core::kNoItem) continue;
        for (const core::Extent& extent : item.extents) claimedBy.Add(extent.first, extent.count, first);
    }
    // In the order the files were written: a file took its clusters when the
    // older ones held theirs, and skipped them, so the older files are laid
    // out first and the later ones skip what those take. Laid out the other
    // way, a newer file's run straight on from its first cluster could take
    // an older file's next fragment and show Intact: the older guess, which
    // then jumps over it, casts no doubt on a newer file. Of files of one
    // age the surest guesses come first: each file's guess over the clusters
    // the folders and the first clusters claim tells how many of its
    // clusters are guessed; the files with fewest (a run straight on from
    // the first cluster has none), then the smaller.
    // Only files of one age need the count: the others' order is their age.
    // (The files are in the order of their ids: sorted with them as the
    // second key, those of one age keep that order.)
    {
        std::vector<std::pair<std::uint64_t, core::ItemId>> byAge;
        byAge.reserve(files.size());
        for (core::ItemId id : files) byAge.emplace_back((*m_items)[id].newness, id);
        std::sort(byAge.begin(), byAge.end());
        for (std::size_t i = 0; i < files.size(); ++i) files[i] = byAge[i].second;
    }
    std::vector<std::uint64_t> guessedClusters(static_cast<std::size_t>(count), 0);
    for (auto from = files.begin(); from != files.end();) {
        const std::uint64_t newness = (*m_items)[*from].newness;
        auto to = std::find_if(from, files.end(), [&](core::ItemId id) { return (*m_items)[id].newness != newness; });
        if (to - from > 1) {
            for (auto it = from; it != to; ++it) {
                const core::FoundItem& item = (*m_items)[*it];
                const auto first = static_cast<std::uint32_t>(item.locator[0]);
                std::uint64_t guessed = 0;
                for (const core::Extent& extent : FileExtents(first, item.size, &claimedBy, first)) {
                    if (extent.guessed) guessed += extent.count;
                }
                guessedClusters[*it] = guessed;
            }
            std::stable_sort(from, to, [&](core::ItemId a, core::ItemId b) {
                const core::FoundItem& x = (*m_items)[a];
                const core::FoundItem& y = (*m_items)[b];
                if (guessedClusters[a] != guessedClusters[b]) return guessedClusters[a] < guessedClusters[b];
                if (x.size != y.size) return x.size < y.size;
                return x.locator[0] < y.locator[0];
            });
        }
        from = to;
    }
    for (core::ItemId id : files) {
        core::FoundItem& item = m_items->Mutable(id);
        const auto first = static_cast<std::uint32_t>(item.locator[0]);
        item.extents = FileExtents(first, item.size, &claimedBy, first);
        for (const core::Extent& extent : item.extents) claimedBy.Add(extent.first, extent.count, first);
        // A start that may be only the low word of the real one: the whole
        // extent is a guess, unless its bytes show where the file starts.
        if (StartDoubted(item, starts)) {
            for (core::Extent& extent : item.extents) extent.guessed = true;
            m_doubted.insert(item.locator);
        } else {
            m_doubted.erase(item.locator);
        }
    }
    // A deleted folder's first cluster is a low word's doubt as well, unless
    // the walk found the folder there by its "." entry.
    for (core::ItemId id = 0; id < count; ++id) {
        core::FoundItem& item = m_items->Mutable(id);
        if (!item.IsFolder() || item.sameAs != core::kNoItem) continue;
        const auto first = static_cast<std::uint32_t>(item.locator[0]);
        if (!m_foldersAtDot.count(first) && HighWordMayBeLost(first, 0, starts)) {
            for (core::Extent& extent : item.extents) extent.guessed = true;
            m_doubted.insert(item.locator);
        } else {
            m_doubted.erase(item.locator);
        }
    }
    // An item found again takes its first finding's extents.
    for (core::ItemId id = 0; id < count; ++id) {
        const core::ItemId same = (*m_items)[id].sameAs;
        if (same == core::kNoItem) continue;
        if ((*m_items)[id].IsFolder()) {
            if (m_doubted.count((*m_items)[same].locator)) m_doubted.insert((*m_items)[id].locator);
            continue;
        }
        m_items->Mutable(id).extents = (*m_items)[same].extents;
        if (m_doubted.count((*m_items)[same].locator)) m_doubted.insert((*m_items)[id].locator);
    }
}

bool CFATDrive::StartDoubted(const core::FoundItem& item, const std::unordered_set<std::uint32_t>& starts) {
    // The evidence that a FAT32 first cluster below 65536 is whole, on a
    // volume with more clusters than a low word names:
    //  - a deleted entry on the volume kept a high word that is not 0: the
    //    system that deleted there keeps high words (m_highWordsKept);
    //  - no free cluster above it shares its low word (LowWordAlternatives);
    //  - the low word's cluster begins as the file's kind always begins and
    //    no alternative does (StartIsPlain): a deleted photo's JPEG start at
    //    the low word, zeros or other data where the high word could point.
    // A live entry tells nothing of how the system deletes, and a file
    // found inside a deleted folder has lost its high word as readily as
    // its folder's entry: neither is taken as evidence.
    if (m_highWordsKept) return false;
    const auto first = static_cast<std::uint32_t>(item.locator[0]);
    const std::vector<std::uint32_t> alternatives = LowWordAlternatives(first, item.size, starts);
    if (alternatives.empty()) return false;
    const auto told = m_startsTold.find(item.locator);
    if (told != m_startsTold.end()) return !told->second;
    const bool plain = StartIsPlain(item, alternatives);
    m_startsTold.emplace(item.locator, plain);
    return !plain;
}

void CFATDrive::TellStates() {
    if (!m_items) return;
    if (m_sink) m_sink->Settle();
    const core::ClaimMap claims(*m_items, Live());
    claims.ApplyStates(*m_items);
    if (m_sink) m_sink->StatesChanged();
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

// The cluster of a "." entry (its high word too on FAT32), or nothing when
// the first slot of `data` is not one.
std::optional<std::uint32_t> DotCluster(const std::uint8_t* data, fat::FatType type) {
    static constexpr char kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const fat::DirEntry entry(data);
    if (std::memcmp(data, kDot, 11) != 0 || !entry.IsDirectory()) return std::nullopt;
    return entry.FirstCluster(type);
}

bool HoldsEndEntry(const std::uint8_t* data, std::size_t bytes) {
    for (std::size_t at = 0; at + fat::kEntrySize <= bytes; at += fat::kEntrySize) {
        if (data[at] == 0) return true;
    }
    return false;
}

}  // namespace

DWORD CFATDrive::ReadSalvaged(std::uint64_t first, std::uint64_t count, std::uint8_t* into, core::UnitRanges& bad) {
    const DWORD whole = ReadQuiet(first, count, into);
    if (whole == ERROR_SUCCESS || core::MediumEnded(whole)) return whole;
    const std::uint64_t spc = std::max<std::uint64_t>(1, m_bySectorsPerCluster);
    core::SalvageReader salvager(
        [this](std::uint64_t at, std::uint64_t n, std::uint8_t* buffer) { return ReadQuiet(at, n, buffer); },
        m_wBytesPerSector, spc, m_dwFirstDataSector % spc);
    if (salvager.Read(first, count, into, bad)) return ERROR_SUCCESS;
    return salvager.LastCode() ? salvager.LastCode() : whole;
}

bool CFATDrive::ReadDirectory(std::uint32_t cluster, bool root, std::vector<std::uint8_t>& buffer,
                              std::vector<std::uint32_t>& clusters, std::unordered_set<std::uint32_t>* walked,
                              ReadFailure* failure, std::vector<std::pair<std::size_t, std::size_t>>* holes) {
    auto keep = [&](DWORD code, std::uint64_t sector, std::uint64_t count, std::size_t at) {
        if (failure && failure->code == ERROR_SUCCESS) *failure = {code, sector, count, at};
    };
    if (holes) holes->clear();
    // Reads `count` sectors from `sector` to the buffer's byte `at`; the
    // sectors that cannot be read are zeros, kept as holes and told (or kept
    // in `failure`). False when some sector could not be read.
    auto readSectors = [&](std::uint64_t sector, std::uint64_t count, std::size_t at) -> bool {
        core::UnitRanges bad;
        const DWORD code = ReadSalvaged(sector, count, buffer.data() + at, bad);
        if (code == ERROR_SUCCESS) return true;
        m_dwLastError = code;
        if (bad.empty()) {
            // Nothing read (the medium ended): what was not read stays zero,
            // never-used entries, where the examination ends.
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.end(), 0);
            keep(code, sector, count, at);
            if (!failure) TellDirectoryFailure(sector, code);
            return false;
        }
        for (const auto& [first, n] : bad) {
            if (first >= sector + count || first + n <= sector) continue;
            const std::uint64_t from = std::max(first, sector), to = std::min(first + n, sector + count);
            const std::size_t byte = at + static_cast<std::size_t>((from - sector) * m_wBytesPerSector);
            const std::size_t bytes = static_cast<std::size_t>((to - from) * m_wBytesPerSector);
            if (holes) holes->emplace_back(byte, bytes);
            keep(code, from, to - from, byte);
            if (!failure) {
                for (std::uint64_t s = from; s < to; ++s) TellDirectoryFailure(s, code);
            }
        }
        return false;
    };
    buffer.clear();
    clusters.clear();
    if (FixedRoot(root)) {
        // The fixed root directory, in one read; a sector that cannot be
        // read leaves the others to walk.
        const std::uint64_t sectors =
            (static_cast<std::uint64_t>(m_wRootEntries) * 32 + m_wBytesPerSector - 1) / m_wBytesPerSector;
        buffer.assign(static_cast<std::size_t>(sectors * m_wBytesPerSector), 0);
        readSectors(RootSector(), sectors, 0);
        return true;
    }
    if (!ClusterAddressable(cluster)) {
        // A root folder outside the volume (a damaged boot sector) leaves
        // nothing to walk: said, where a damaged entry elsewhere only ends
        // its own branch.
        if (root) {
            m_dwLastError = ERROR_FILE_CORRUPT;
            Say(core::LoadString(core::IDS_NO_ROOT_DIRECTORY) + " Its first cluster, " + std::to_string(cluster) +
                    ", lies outside the volume.",
                core::Tone::Error);
        }
        return true;
    }
    if (walked && walked->count(cluster)) return true;

    const std::size_t maxClusters = std::max<std::size_t>(1, kMaxDirectoryBytes / m_dwBytesPerCluster);
    // False when the cluster could not be read whole (what read is kept);
    // `ended` tells a medium that ended, after which nothing more is read.
    bool ended = false;
    auto readCluster = [&](std::uint32_t c) -> bool {
        const std::size_t at = buffer.size();
        buffer.resize(at + m_dwBytesPerCluster, 0);
        const bool whole = readSectors(ClusterSector(c), m_bySectorsPerCluster, at);
        if (!whole && core::MediumEnded(m_dwLastError)) ended = true;
        return whole;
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
            readCluster(c);
            if (ended) break;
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
        // A cluster another found item claims is that item's.
        if (m_claimedStarts.count(next)) break;
        std::vector<std::uint8_t> data(m_dwBytesPerCluster, 0);
        // A guess: a cluster that cannot be read ends it without a word.
        if (ReadQuiet(ClusterSector(next), m_bySectorsPerCluster, data.data()) != ERROR_SUCCESS) break;
        if (!ReadsAsDirectory(data.data(), data.size())) break;
        // A cluster whose first entry is a "." naming it begins another
        // folder (a folder made inside this one, deleted with it).
        if (const auto dot = DotCluster(data.data(), Type()); dot && *dot == next) break;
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
        Say("The medium ends before sector " + std::to_string(sector) + ": folders that lie beyond it cannot be read.",
            core::Tone::Warning);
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

void CFATDrive::ScanDirectory(std::uint32_t cluster, std::string& path, bool root, bool deleted,
                              core::ItemId self) {
    if (Stopped()) return;
    // A damaged volume can lead back to a directory walked before, or nest
    // without end: neither is entered again.
    const bool fixedRoot = FixedRoot(root);
    if (!root && m_walkPath.size() >= kMaxWalkDepth) {
        if (m_foldersTooDeep++ == 0) m_firstTooDeep = path;
        return;
    }
    if (!fixedRoot && m_walked.count(cluster)) return;
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint32_t> clusters;
    std::vector<std::pair<std::size_t, std::size_t>> holes;
    if (!ReadDirectory(cluster, root, buffer, clusters, &m_walked, nullptr, &holes)) return;
    // Entries in sectors that could not be read are passed over: the walk
    // goes on after them.
    std::vector<bool> unread;
    if (!holes.empty()) {
        unread.assign(buffer.size() / fat::kEntrySize, false);
        for (const auto& [at, bytes] : holes)
            for (std::size_t e = at / fat::kEntrySize; e < (at + bytes) / fat::kEntrySize && e < unread.size(); ++e)
                unread[e] = true;
    }
    // A found folder claims the clusters its entries were read from.
    if (self != core::kNoItem && m_items && !clusters.empty()) {
        std::vector<core::Extent> extents;
        for (std::uint32_t c : clusters) {
            if (!extents.empty() && extents.back().first + extents.back().count == c) {
                ++extents.back().count;
            } else {
                extents.push_back({c, 1, false});
            }
        }
        m_items->Mutable(self).extents = std::move(extents);
    }
    if (!fixedRoot) m_walkPath.push_back(cluster);
    const std::uint32_t folderCluster = fixedRoot ? 0 : cluster;
    // A deleted folder read where its "." entry names this very cluster
    // (the high word too) and its ".." the folder its entry was found in
    // (0 for the root) is this folder's start, whatever its entry's high
    // word says.
    if (deleted && self != core::kNoItem && m_items && buffer.size() >= 2 * fat::kEntrySize) {
        static constexpr char kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        const fat::DirEntry dotDot(buffer.data() + fat::kEntrySize);
        const auto parent = static_cast<std::uint32_t>((*m_items)[self].locator[1]);
        const std::uint32_t up = dotDot.FirstCluster(Type());
        const auto dot = DotCluster(buffer.data(), Type());
        if (dot && *dot == cluster && std::memcmp(buffer.data() + fat::kEntrySize, kDotDot, 11) == 0 &&
            dotDot.IsDirectory() && (up == parent || (up == 0 && parent == m_dwRootCluster)))
            m_foldersAtDot.insert(cluster);
    }

    const fat::FatType type = Type();
    const std::size_t count = buffer.size() / fat::kEntrySize;
    std::size_t progressTotal = 0;
    if (root) {
        while (progressTotal < count &&
               (buffer[progressTotal * fat::kEntrySize] != 0 || (!unread.empty() && unread[progressTotal])))
            ++progressTotal;
        if (m_sink) m_sink->Progress(0, std::min<std::size_t>(progressTotal, 0xFFFF), false);
    }

    fat::LongNameCollector names;
    std::string name;
    // Descends into a subdirectory, with its name appended to the path, and
    // gives the path back as it was.
    auto descend = [&](std::uint32_t subCluster, bool subDeleted, core::ItemId sub) {
        const std::size_t keep = path.size();
        if (!path.empty()) path += '\\';
        path += name;
        ScanDirectory(subCluster, path, false, subDeleted, sub);
        path.resize(keep);
    };
    // Every deleted item of the folder, whatever the name filter: the filter
    // chooses rows, the model keeps all.
    // Whether this folder is one of the current file system's own: the root,
    // or reached from it through entries in use.
    const bool reached = root || m_reachedFolders.count(cluster);
    auto listItem = [&](const fat::DirEntry& entry, std::uint32_t firstCluster, std::size_t index) {
        const core::ItemId id = AddItem(name, entry, firstCluster, path, self, false, folderCluster, index);
        if (reached && !entry.IsDeleted() && m_items && m_items->Valid(id)) m_items->Mutable(id).liveEntry = true;
        return id;
    };

    for (std::size_t index = 0; index < count; ++index) {
        if (root && m_sink && ((index & 63) == 0 || index + 1 == progressTotal))
            m_sink->Progress(std::min<std::size_t>(index + 1, 0xFFFF), std::min<std::size_t>(progressTotal, 0xFFFF),
                             false);
        if (!unread.empty() && unread[index]) {
            names.Reset();
            name.clear();
            continue;
        }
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
                if (reached) m_reachedFolders.insert(subCluster);
                core::ItemId sub = core::kNoItem;
                if (clustersFree && !name.empty()) sub = listItem(entry, subCluster, index);
                if (clustersFree || !deleted) descend(subCluster, deleted || clustersFree, sub);
            }
            name.clear();
            continue;
        }
        if (live && !deleted) continue;

        // A candidate: a deleted entry, or any entry of a deleted directory.
        const std::uint32_t firstCluster = entry.FirstCluster(type);
        if (entry.IsDirectory() || entry.Size() != 0) {
            if (ClusterAddressable(firstCluster)) {
                // A first cluster another file took now is listed too (the
                // claim map makes it Overwritten); what it holds is that
                // file's, never walked as this folder's entries.
                core::ItemId sub = core::kNoItem;
                if (!name.empty()) sub = listItem(entry, firstCluster, index);
                if (entry.IsDirectory() && m_fat.Entry(firstCluster) == 0) descend(firstCluster, true, sub);
            }
        }
        names.Reset();
        name.clear();
    }

    if (!fixedRoot) m_walkPath.pop_back();
    if (root && m_sink) m_sink->Progress(0, std::min<std::size_t>(progressTotal, 0xFFFF), false);
}

// ---------------------------------------------------------------------------
// The deep scan
// ---------------------------------------------------------------------------

void CFATDrive::ExamineCluster(std::uint32_t cluster, const std::uint8_t* data) {
    // A cluster the walk read as a folder's: its entries are listed there.
    if (m_walked.count(cluster)) return;
    NoteOldFolder(cluster, data);
    const std::string folder = core::LoadString(core::IDS_UNKNOWN_FOLDER);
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
        // A file's entry as a system writes it: any attributes a file can
        // have, a name of bytes an 8.3 name holds, a first cluster of the
        // data area. Anything else is data that looks like an entry.
        const std::uint32_t first = entry.FirstCluster(type);
        if (!fat::FileAttributes(entry.Attributes()) || !fat::ShortNameValid(entry, *m_oem) || first < 2 ||
            first >= DataEnd()) {
            names.Reset();
            continue;
        }
        const auto result = names.Name(entry, index, *m_oem, name);
        if (result == fat::LongNameCollector::Result::EmptyLongName) continue;
        if (!name.empty() && entry.Size() != 0)
            AddItem(name, entry, entry.FirstCluster(type), folder, core::kNoItem, true, cluster,
                    index * fat::kEntrySize);
        names.Reset();
        name.clear();
    }
}

void CFATDrive::DeepScan() {
    // A scan stopped before its deep scan reads nothing more.
    if (!m_fat.Loaded() || m_dwBytesPerCluster == 0 || Stopped()) return;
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
    const int helpers = platform::ScanHelpers();
    platform::ReadQueue reader(platform::VolumeReaders(m_bNT ? m_hDrive : INVALID_HANDLE_VALUE, helpers,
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
        // Told in whole clusters: a medium a few sectors short of the
        // boot sector's end may still hold every cluster.
        const std::uint64_t dataStart = static_cast<std::uint64_t>(m_dwFirstDataSector) * m_wBytesPerSector;
        auto clustersIn = [&](std::uint64_t bytes) { return bytes > dataStart ? (bytes - dataStart) / clusterBytes : 0; };
        if (clustersIn(claimedBytes) > clustersIn(m_n64VolumeBytes))
            Say(core::MediumBoundText(clustersIn(claimedBytes), clustersIn(m_n64VolumeBytes)), core::Tone::Information);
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
        if (block.Whole() && block.sifted) {
            // The helper picked out the clusters that can hold an entry (none
            // in a hole of a sparse image, which has no data at all).
            failures.Flush();  // a read went through: a run of failures ends
            for (const std::uint32_t at : block.marks) {
                const std::size_t k = at / m_dwBytesPerCluster;
                const std::uint32_t cluster = span.first + static_cast<std::uint32_t>(k);
                if (k >= span.count || m_fat.Entry(cluster) != 0 || !onVolume(cluster)) continue;
                if (Stopped()) return false;
                ExamineCluster(cluster, data + at);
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
            if (examined && Stopped()) return false;
            examined = true;
            while (nextBad < bad.size() && bad[nextBad].first + bad[nextBad].second <= cluster) ++nextBad;
            if (nextBad == bad.size() || cluster < bad[nextBad].first) {
                failures.Flush();  // a read went through: a run of failures ends
                ExamineCluster(cluster, data + k * m_dwBytesPerCluster);
            } else if (cluster >= salvager.MediumEnd()) {
                // The medium ended under the scan (an image cut short, a
                // stick pulled): one message, and the end.
                failures.Flush();
                Say(core::MediumEndText(cluster), core::Tone::Warning);
                return false;
            } else {
                failures.Add(cluster, "", salvager.LastCode());
            }
        }
        return true;
    };
    const std::size_t runsAhead = platform::BlocksAhead(helpers, 16);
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
        while (reader.Queued() > runsAhead) {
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
        if (m_sink) m_sink->Progress(0, n, false);
        for (std::size_t i = 1; i < n && go; ++i) {
            if (Stopped()) break;
            const std::uint16_t even = static_cast<std::uint16_t>(table[3 * i] | (table[3 * i + 1] << 8));
            const std::uint16_t odd = static_cast<std::uint16_t>(table[3 * i + 1] | (table[3 * i + 2] << 8));
            if ((even & 0x0FFF) == 0) go = visit(static_cast<std::uint32_t>(2 * i));
            if (go && (odd >> 4) == 0) go = visit(static_cast<std::uint32_t>(2 * i + 1));
            if (m_sink) m_sink->Progress(i, n, false);
        }
    } else {
        const bool fat16 = m_bFAT16;
        const std::size_t n = fat16 ? bytes / 2 : bytes / 4;
        if (m_sink) m_sink->Progress(0, n, false);
        for (std::size_t i = 2; i < n && go; ++i) {
            if (Stopped()) break;
            bool isFree;
            if (fat16) {
                isFree = table[2 * i] == 0 && table[2 * i + 1] == 0;
            } else {
                // FAT32 entries count by their low 28 bits.
                isFree = (table[4 * i] | table[4 * i + 1] | table[4 * i + 2] | (table[4 * i + 3] & 0x0F)) == 0;
            }
            if (isFree) go = visit(static_cast<std::uint32_t>(i));
            if ((i & 0xFF) == 0 && m_sink) m_sink->Progress(i, n, false);
        }
    }
    if (go) go = flush();
    // The runs still queued, unless the user stopped the scan.
    while (go && !Stopped() && reader.Queued() > 0) go = examineOldest();
    // The old folders of a file system formatted over: their live entries.
    if (go && !Stopped()) TakeOldFolders();
    if (m_sink) m_sink->Progress(0, m_bFAT12 ? bytes / 3 : m_bFAT16 ? bytes / 2 : bytes / 4, false);
}
