// CFATDrive: copying a found file's data out, and wiping found items.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "app/view.h"
#include "core/readfailures.h"
#include "core/salvage.h"
#include "fat/fatdrive.h"
#include "platform/faults.h"

namespace {

// Sectors are read or written in runs of consecutive sectors up to this size.
constexpr std::size_t kRunBytes = 1 << 20;
// A walk that needs a next free cluster past the end of the FAT copy.
constexpr DWORD kNoFreeCluster = 0xFFFFFFFFu;

// Advances a progress bar by byte counts, telling the view only when the bar
// would visibly move.
class ProgressTicker {
public:
    explicit ProgressTicker(CFATDrive::ProgressBar bar) : m_bar(bar) {}
    void Add(std::uint64_t bytes) {
        m_done += bytes;
        if (!m_bar.view) return;
        const int position = static_cast<int>(std::min<std::uint64_t>(m_done, INT_MAX));
        if (position - m_shown >= (1 << 20) || m_shown > position) {
            m_bar.view->SetProgressPos(m_bar.id, position);
            m_shown = position;
        }
    }
    void Finish() {
        if (!m_bar.view) return;
        const int position = static_cast<int>(std::min<std::uint64_t>(m_done, INT_MAX));
        if (position != m_shown) m_bar.view->SetProgressPos(m_bar.id, position);
    }

private:
    CFATDrive::ProgressBar m_bar;
    std::uint64_t m_done = 0;
    int m_shown = 0;
};

}  // namespace

// The layout a deleted file is assumed to have: its first cluster, then at every
// cluster boundary the first cluster after the current one that the FAT copy
// shows as free. `steps` sectors are visited; when no free cluster is left for
// step `required` or later, the walk ends early and successfully (those steps
// hold none of the item's bytes).
template <class Run>
DWORD CFATDrive::WalkItemSectors(std::uint32_t firstCluster, std::uint64_t steps, std::uint64_t required,
                                 std::uint64_t maxRun, Run run) {
    if (firstCluster < 2 || m_bySectorsPerCluster == 0) return ERROR_INVALID_PARAMETER;
    std::uint32_t cluster = firstCluster;
    std::uint64_t sectorInCluster = 0;
    std::uint64_t runStart = 0, runCount = 0, runStep = 0;
    for (std::uint64_t step = 0; step < steps; ++step) {
        if (step != 0 && step % m_bySectorsPerCluster == 0) {
            const auto next = m_fat.NextFreeAfter(cluster);
            if (!next) {
                if (runCount) {
                    if (const DWORD code = run(runStart, runCount, runStep)) return code;
                }
                return step < required ? kNoFreeCluster : ERROR_SUCCESS;
            }
            cluster = *next;
            sectorInCluster = 0;
        }
        const std::uint64_t sector = ClusterSector(cluster) + sectorInCluster;
        if (runCount > 0 && sector == runStart + runCount && runCount < maxRun) {
            ++runCount;
        } else {
            if (runCount) {
                if (const DWORD code = run(runStart, runCount, runStep)) return code;
            }
            runStart = sector;
            runCount = 1;
            runStep = step;
        }
        ++sectorInCluster;
    }
    if (runCount) return run(runStart, runCount, runStep);
    return ERROR_SUCCESS;
}

DWORD CFATDrive::ExtractFile(HANDLE hFile, DWORD dwCluster, LONGLONG n64Size, ProgressBar progress) {
    m_dwLastError = 0;
    const std::uint64_t size = n64Size < 0 ? 0 : static_cast<std::uint64_t>(n64Size);
    const std::uint64_t bps = m_wBytesPerSector;
    if (bps == 0) return ERROR_INVALID_PARAMETER;
    // One sector per step; the last holds the remainder. A remainder of 0
    // carries no bytes, so that step reads nothing.
    const std::uint64_t steps = (size + bps - 1) / bps;
    const std::uint64_t maxRun = std::max<std::uint64_t>(1, kRunBytes / bps);
    auto buffer = platform::Allocate(static_cast<std::size_t>(maxRun * bps));
    if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
    ProgressTicker ticker(progress);
    m_lastUnreadable.clear();
    // Every sector that can be read is kept, a long bad stretch costing few
    // reads; an unreadable sector is zeros, its bytes noted.
    core::SalvageReader reader([this](std::uint64_t first, std::uint64_t count,
                                      std::uint8_t* into) { return ReadQuiet(first, count, into); },
                               bps, m_bySectorsPerCluster, m_dwFirstDataSector);
    core::UnitRanges bad;

    auto writeOut = [&](const std::uint8_t* data, std::uint64_t bytes) -> DWORD {
        DWORD dwBytesRead = 0;
        if (!WriteFile(hFile, data, static_cast<DWORD>(bytes), &dwBytesRead, nullptr)) {
            const DWORD code = GetLastError();
            return code ? code : ERROR_WRITE_FAULT;
        }
        return ERROR_SUCCESS;
    };
    auto salvage = [&](std::uint64_t first, std::uint64_t count, std::uint64_t offset) {
        bad.clear();
        reader.Read(first, count, buffer.get(), bad);
        for (const auto& [sector, n] : bad) {
            const std::uint64_t at64 = offset + (sector - first) * bps;
            if (at64 < size) core::AddRange(m_lastUnreadable, at64, std::min(n * bps, size - at64));
        }
    };
    auto run = [&](std::uint64_t first, std::uint64_t count, std::uint64_t step) -> DWORD {
        const std::uint64_t offset = step * bps;
        const std::uint64_t bytes = std::min(count * bps, size - offset);
        salvage(first, count, offset);
        if (const DWORD code = writeOut(buffer.get(), bytes)) return code;
        ticker.Add(count * bps);
        return ERROR_SUCCESS;
    };
    DWORD code = WalkItemSectors(dwCluster, steps, steps, maxRun, run);
    // No free cluster is left in the FAT for bytes of the file.
    if (code == kNoFreeCluster) code = ERROR_HANDLE_EOF;
    ticker.Finish();
    return code;
}

bool CFATDrive::ExtentIsGuess(std::uint32_t firstCluster, std::uint64_t size) const {
    if (m_dwBytesPerCluster == 0 || size == 0) return false;
    const std::uint64_t clusters = (size + m_dwBytesPerCluster - 1) / m_dwBytesPerCluster;
    std::uint32_t cluster = firstCluster;
    // The extent is sure only while the next free cluster is the very next
    // one: looking at that one alone keeps the check cheap enough to run for
    // every row of a scan (a search for the next free cluster could cross a
    // whole full volume for each item).
    for (std::uint64_t i = 1; i < clusters; ++i) {
        const std::uint64_t next = static_cast<std::uint64_t>(cluster) + 1;
        if (next > 0xFFFFFFFFu || !m_fat.InBounds(static_cast<std::uint32_t>(next)) ||
            m_fat.Entry(static_cast<std::uint32_t>(next)) != 0 || ListedStart(static_cast<std::uint32_t>(next))) {
            return true;
        }
        cluster = static_cast<std::uint32_t>(next);
    }
    return false;
}

bool CFATDrive::HighWordMayBeLost(std::uint32_t firstCluster, std::uint64_t size) const {
    // FAT32 systems that clear the high word of a deleted file's first
    // cluster leave only the low word: when a cluster above it with the same
    // low word is free as well, the file may have started there. A volume on
    // which deleted entries kept their high words was not deleted that way;
    // a cluster inside the file's own extent, or where another found item
    // starts, is no other start of this file.
    if (Type() != fat::FatType::Fat32 || firstCluster > 0xFFFF || m_highWordsKept) return false;
    const std::uint64_t own =
        m_dwBytesPerCluster ? std::max<std::uint64_t>(1, (size + m_dwBytesPerCluster - 1) / m_dwBytesPerCluster) : 1;
    const std::uint32_t count = m_fat.EntryCount();
    for (std::uint64_t c = static_cast<std::uint64_t>(firstCluster) + 0x10000; c < count; c += 0x10000) {
        if (c < firstCluster + own) continue;
        const auto cluster = static_cast<std::uint32_t>(c);
        if (m_fat.Entry(cluster) == 0 && !ListedStart(cluster)) return true;
    }
    return false;
}

CFATDrive::ItemCheck CFATDrive::CheckItem(std::uint32_t firstCluster, std::uint64_t size) const {
    ItemCheck check;
    if (firstCluster < 2 || !m_fat.InBounds(firstCluster) || m_fat.Entry(firstCluster) != 0) {
        check.overwritten = true;
        return check;
    }
    check.guessed = HighWordMayBeLost(firstCluster, size) || ExtentIsGuess(firstCluster, size);
    return check;
}

namespace {

// Overwrites a directory entry so that it names nothing: the slot stays free
// (first byte 0xE5), every other byte becomes 0.
void BlankSlot(std::uint8_t* entry) {
    entry[0] = fat::kDeletedMark;
    std::memset(entry + 1, 0, fat::kEntrySize - 1);
}

}  // namespace

DWORD CFATDrive::ZeroFileData(std::uint32_t firstCluster, std::uint64_t size, ProgressBar progress,
                              std::string& note) {
    if (size == 0) return ERROR_SUCCESS;
    if (firstCluster < 2 || !m_fat.InBounds(firstCluster) || m_fat.Entry(firstCluster) != 0) {
        // The first cluster belongs to another file: none of these bytes are the item's.
        return ERROR_SUCCESS;
    }
    const std::uint64_t bps = m_wBytesPerSector;
    // Exactly the sectors that hold the item's bytes.
    std::uint64_t steps = (size + bps - 1) / bps;
    // The guessed extent stops before the first cluster of another listed item.
    {
        const std::uint64_t clusters = (size + m_dwBytesPerCluster - 1) / m_dwBytesPerCluster;
        std::uint32_t cluster = firstCluster;
        for (std::uint64_t i = 1; i < clusters; ++i) {
            const auto next = m_fat.NextFreeAfter(cluster);
            if (!next) break;
            if (ListedStart(*next)) {
                steps = i * m_bySectorsPerCluster;
                note = "stopped at cluster " + std::to_string(*next) + ", where another found item starts; its " +
                       std::to_string(i) + " cluster(s) before it are zeros";
                break;
            }
            cluster = *next;
        }
    }
    const std::uint64_t maxRun = std::max<std::uint64_t>(1, kRunBytes / bps);
    auto zeros = platform::Allocate(static_cast<std::size_t>(maxRun * bps));
    if (!zeros) return ERROR_NOT_ENOUGH_MEMORY;
    std::memset(zeros.get(), 0, static_cast<std::size_t>(maxRun * bps));
    ProgressTicker ticker(progress);
    auto run = [&](std::uint64_t first, std::uint64_t count, std::uint64_t) -> DWORD {
        bool whole = false;
        if (m_bNT) {
            DWORD moved = 0;
            whole = TransferNt(true, first, count, zeros.get(), moved) == ERROR_SUCCESS && moved == count * bps;
        } else if (count <= 0xFFFF) {
            whole = WriteSectors(first, count, zeros.get());
        }
        if (whole) {
            ticker.Add(count * bps);
            return ERROR_SUCCESS;
        }
        for (std::uint64_t k = 0; k < count; ++k) {
            m_dwLastError = 0;
            if (!WriteSectors(first + k, 1, zeros.get())) return FailureCode(ERROR_WRITE_FAULT);
            ticker.Add(bps);
        }
        return ERROR_SUCCESS;
    };
    // Bytes past the last free cluster lie nowhere the item could own.
    DWORD code = WalkItemSectors(firstCluster, steps, 0, maxRun, run);
    if (code == kNoFreeCluster) code = ERROR_SUCCESS;
    ticker.Finish();
    if (code == ERROR_SUCCESS && !note.empty()) return kErrWipeStopped;
    return code;
}

std::string CFATDrive::UnreadText(const std::string& what, const ReadFailure& failure) {
    const std::string where = core::UnitRangesText({{failure.sector, failure.count}}, "sector", "sectors");
    return what + " (" + where + ") could not be read: " + core::ErrorText(failure.code);
}

DWORD CFATDrive::ZeroFolder(std::uint32_t firstCluster, int depth, std::unordered_set<std::uint32_t>& visited,
                            ProgressBar progress, std::string& note, bool dry) {
    if (firstCluster < 2 || !m_fat.InBounds(firstCluster) || m_fat.Entry(firstCluster) != 0) return ERROR_SUCCESS;
    if (depth > 128 || !visited.insert(firstCluster).second) return ERROR_SUCCESS;
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint32_t> clusters;
    // A folder whose entries cannot all be read would leave the data of the
    // files in it behind: the dry pass finds that before anything is written.
    ReadFailure failure;
    ReadDirectory(firstCluster, false, buffer, clusters, nullptr, &failure);
    if (failure.code != ERROR_SUCCESS) {
        if (!dry) return failure.code;
        note = UnreadText("the entries of a folder in it", failure);
        return kErrWipeUnread;
    }
    // The data of the files in it first, then its folders, then its own clusters.
    const fat::FatType type = Type();
    const std::size_t count = buffer.size() / fat::kEntrySize;
    for (std::size_t index = 0; index < count; ++index) {
        const fat::DirEntry entry(buffer.data() + index * fat::kEntrySize);
        if (entry.FirstByte() == 0 || (entry.Attributes() & 0xC0)) break;
        if (entry.FirstByte() == '.' || entry.IsLongName()) continue;
        const std::uint32_t child = entry.FirstCluster(type);
        DWORD code = ERROR_SUCCESS;
        if (entry.IsDirectory()) {
            code = ZeroFolder(child, depth + 1, visited, progress, note, dry);
        } else if (entry.IsFile() && !dry) {
            code = ZeroFileData(child, entry.Size(), progress, note);
        }
        if (code != ERROR_SUCCESS) return code;
    }
    if (dry) return ERROR_SUCCESS;
    std::vector<std::uint8_t> zeros(m_dwBytesPerCluster, 0);
    for (std::uint32_t c : clusters) {
        if (ListedStart(c) && c != firstCluster) {
            note = "stopped at cluster " + std::to_string(c) + ", where another found item starts";
            return kErrWipeStopped;
        }
        m_dwLastError = 0;
        if (!WriteSectors(ClusterSector(c), m_bySectorsPerCluster, zeros.data())) return FailureCode(ERROR_WRITE_FAULT);
    }
    return ERROR_SUCCESS;
}

void CFATDrive::BlankEntry(std::vector<std::uint8_t>& buffer, std::size_t index,
                           std::vector<std::size_t>& changed) const {
    // The long name the scan showed for the entry: the collection run over
    // the entries in front of it, as the scanners run it.
    fat::LongNameCollector names;
    std::size_t start = index > fat::LongNameCollector::kMaxPieces ? index - fat::LongNameCollector::kMaxPieces : 0;
    for (std::size_t i = start; i < index; ++i) {
        const fat::DirEntry e(buffer.data() + i * fat::kEntrySize);
        if (e.IsLongName()) names.Collect(e, i);
    }
    std::string name;
    const fat::DirEntry entry(buffer.data() + index * fat::kEntrySize);
    names.Name(entry, index, *m_oem, name);
    const std::size_t pieces = std::min(names.PiecesUsed(), index);
    for (std::size_t i = index - pieces; i <= index; ++i) {
        BlankSlot(buffer.data() + i * fat::kEntrySize);
        changed.push_back(i);
    }
}

bool CFATDrive::WriteDirectoryEntries(const std::vector<std::uint8_t>& buffer, bool fixedRoot,
                                      const std::vector<std::uint32_t>& clusters,
                                      const std::vector<std::size_t>& changed) {
    std::vector<std::uint64_t> written;
    const std::size_t perCluster = m_dwBytesPerCluster;
    for (std::size_t index : changed) {
        const std::size_t at = index * fat::kEntrySize;
        std::uint64_t sector = 0;
        if (fixedRoot) {
            sector = RootSector() + at / m_wBytesPerSector;
        } else {
            const std::size_t k = at / perCluster;
            if (k >= clusters.size()) return false;
            sector = ClusterSector(clusters[k]) + (at % perCluster) / m_wBytesPerSector;
        }
        if (std::find(written.begin(), written.end(), sector) != written.end()) continue;
        written.push_back(sector);
        const std::size_t sectorStart = at - at % m_wBytesPerSector;
        m_dwLastError = 0;
        if (!WriteSectors(sector, 1, buffer.data() + sectorStart)) return false;
    }
    return true;
}

DWORD CFATDrive::LocateEntry(const ItemPlace& place, EntrySpot& spot, bool& found, std::string& note) {
    found = false;
    const fat::FatType type = Type();
    auto same = [&](const fat::DirEntry& entry) {
        return !entry.IsLongName() && entry.FirstCluster(type) == place.firstCluster &&
               (place.folder ? entry.IsDirectory() : entry.Size() == place.size);
    };
    m_dwLastError = 0;
    if (place.entryCluster != 0) {
        // A deep-scan row: its entry in the cluster that held it.
        if (place.entryCluster < 2 || !m_fat.InBounds(place.entryCluster) || place.entryOffset % fat::kEntrySize != 0 ||
            place.entryOffset > m_dwBytesPerCluster - fat::kEntrySize)
            return ERROR_INVALID_PARAMETER;
        spot.buffer.assign(m_dwBytesPerCluster, 0);
        spot.clusters = {place.entryCluster};
        const std::uint64_t sector = ClusterSector(place.entryCluster);
        if (const DWORD code = ReadQuiet(sector, m_bySectorsPerCluster, spot.buffer.data())) {
            note = UnreadText("its entry", {code, sector, m_bySectorsPerCluster, 0});
            return kErrWipeUnread;
        }
        spot.index = place.entryOffset / fat::kEntrySize;
    } else {
        if (!place.walkEntry) return ERROR_SUCCESS;
        // A walk row: its entry by number in the folder it was found in.
        spot.fixedRoot = place.folderCluster == 0 && (m_bFAT12 || m_bFAT16);
        ReadFailure failure;
        const bool read =
            ReadDirectory(place.folderCluster, spot.fixedRoot, spot.buffer, spot.clusters, nullptr, &failure);
        spot.index = place.entryIndex;
        // Only a failure at or before the entry hides it.
        if (failure.code != ERROR_SUCCESS && failure.at <= spot.index * fat::kEntrySize) {
            note = UnreadText("its entry", failure);
            return kErrWipeUnread;
        }
        if (!read) return FailureCode(ERROR_READ_FAULT);
    }
    const std::size_t at = spot.index * fat::kEntrySize;
    // An entry that no longer describes the item was overwritten before.
    if (at + fat::kEntrySize > spot.buffer.size() || !same(fat::DirEntry(spot.buffer.data() + at))) return ERROR_SUCCESS;
    spot.position = EntryPosition(spot.fixedRoot, spot.clusters, spot.index);
    found = true;
    return ERROR_SUCCESS;
}

DWORD CFATDrive::WipeItem(const ItemPlace& place, ProgressBar progress, std::string& note) {
    m_dwLastError = 0;
    note.clear();
    if (m_wBytesPerSector == 0 || m_dwBytesPerCluster == 0 || !m_fat.Loaded()) return ERROR_INVALID_PARAMETER;
    EntrySpot spot;
    bool found = false;
    if (const DWORD code = LocateEntry(place, spot, found, note)) return code;
    // Two listed items that start in one cluster cannot both own it (one of
    // them may have lost the high word of its first cluster): nothing is
    // zeroed for either.
    if (found && OtherItemStartsAt(place.firstCluster, spot.position)) {
        note = "stopped before cluster " + std::to_string(place.firstCluster) +
               ", where another found item starts as well";
        return kErrWipeStopped;
    }
    // A first cluster that may have lost its high word may name another
    // file's bytes: nothing is zeroed on a guess.
    if (!place.folder && HighWordMayBeLost(place.firstCluster, place.size)) {
        note = "not wiped: its first cluster " + std::to_string(place.firstCluster) +
               " may have lost its high word, so its data cannot be told apart from other clusters";
        return kErrWipeStopped;
    }
    // The data first: a wipe cut short leaves the names, so it can be run again.
    DWORD code = ERROR_SUCCESS;
    if (place.folder) {
        // Everything the wipe reads first, so that one that cannot be read
        // changes nothing.
        std::unordered_set<std::uint32_t> visited;
        if (const DWORD unread = ZeroFolder(place.firstCluster, 0, visited, progress, note, true)) return unread;
        visited.clear();
        code = ZeroFolder(place.firstCluster, 0, visited, progress, note);
    } else {
        code = ZeroFileData(place.firstCluster, place.size, progress, note);
    }
    if (code != ERROR_SUCCESS || !found) return code;
    // Then the names.
    std::vector<std::size_t> changed;
    BlankEntry(spot.buffer, spot.index, changed);
    if (!WriteDirectoryEntries(spot.buffer, spot.fixedRoot, spot.clusters, changed)) return FailureCode(ERROR_WRITE_FAULT);
    return ERROR_SUCCESS;
}

DWORD CFATDrive::DeleteFile(DWORD dwCluster, DWORD dwSize, DWORD dwDirCluster, DWORD dwEntryOffset,
                            ProgressBar progress) {
    ItemPlace place;
    place.firstCluster = dwCluster;
    place.size = dwSize;
    place.entryCluster = dwDirCluster;
    place.entryOffset = dwEntryOffset;
    std::string note;
    return WipeItem(place, progress, note);
}
