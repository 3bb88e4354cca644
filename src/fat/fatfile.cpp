// CFATDrive: copying a found file's data out, and wiping found items.
#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "core/readfailures.h"
#include "core/salvage.h"
#include "fat/fatdrive.h"
#include "platform/faults.h"

namespace {

// Sectors are read or written in runs of consecutive sectors up to this size.
constexpr std::size_t kRunBytes = 1 << 20;

// Tells a progress callback of bytes done, only when it would visibly move.
class ProgressTicker {
public:
    explicit ProgressTicker(const core::ItemProgress& progress) : m_progress(progress) {}
    void Add(std::uint64_t bytes) {
        m_done += bytes;
        if (!m_progress) return;
        if (m_done - m_shown >= (1u << 20)) {
            m_progress(m_done);
            m_shown = m_done;
        }
    }
    void Finish() {
        if (m_progress && m_done != m_shown) m_progress(m_done);
    }

private:
    const core::ItemProgress& m_progress;
    std::uint64_t m_done = 0;
    std::uint64_t m_shown = 0;
};

// Calls `run` with each stretch of consecutive sectors of `extents` (first
// sector, count, the stretch's first step), `steps` sectors in all at most,
// each stretch at most `maxRun` long. 0 or the first code `run` returns;
// `visited` gets the steps the extents held.
template <class Sector, class Run>
DWORD WalkExtentSectors(const std::vector<core::Extent>& extents, std::uint64_t sectorsPerCluster,
                        std::uint64_t steps, std::uint64_t maxRun, Sector clusterSector, Run run,
                        std::uint64_t& visited) {
    std::uint64_t step = 0;
    std::uint64_t runStart = 0, runCount = 0, runStep = 0;
    for (const core::Extent& extent : extents) {
        for (std::uint64_t k = 0; k < extent.count && step < steps; ++k) {
            const std::uint64_t first = clusterSector(extent.first + k);
            for (std::uint64_t s = 0; s < sectorsPerCluster && step < steps; ++s, ++step) {
                const std::uint64_t sector = first + s;
                if (runCount > 0 && sector == runStart + runCount && runCount < maxRun) {
                    ++runCount;
                    continue;
                }
                if (runCount) {
                    if (const DWORD code = run(runStart, runCount, runStep)) return code;
                }
                runStart = sector;
                runCount = 1;
                runStep = step;
            }
        }
    }
    visited = step;
    if (runCount) return run(runStart, runCount, runStep);
    return ERROR_SUCCESS;
}

}  // namespace

std::vector<core::Extent> CFATDrive::FileExtents(std::uint32_t firstCluster, std::uint64_t size) const {
    return FileExtents(firstCluster, size, nullptr, 0);
}

std::vector<core::Extent> CFATDrive::FileExtents(std::uint32_t firstCluster, std::uint64_t size,
                                                 const core::ClaimRuns* claims, std::uint32_t self) const {
    // The first cluster from `from` on that another owner claims.
    const auto nextClaimed = [claims, self](std::uint64_t from) {
        return claims ? claims->NextClaimedBy(from, self) : UINT64_MAX;
    };
    std::vector<core::Extent> extents;
    if (size == 0 || m_dwBytesPerCluster == 0) return extents;
    extents.push_back({firstCluster, 1, false});
    // A first cluster another file took: what follows it is no guess of this
    // file's any more.
    if (!ClusterAddressable(firstCluster) || m_fat.Entry(firstCluster) != 0) return extents;
    const std::uint64_t clusters = (size + m_dwBytesPerCluster - 1) / m_dwBytesPerCluster;
    const std::uint32_t end = DataEnd();
    std::uint32_t cluster = firstCluster;
    bool guessed = false;
    for (std::uint64_t left = clusters - 1; left > 0;) {
        // The next free cluster that no other found item claims.
        std::optional<std::uint32_t> next = m_fat.NextFreeAfter(cluster);
        while (next && *next < end && nextClaimed(*next) == *next) next = m_fat.NextFreeAfter(*next);
        // No such cluster is left on the volume for the rest: the extent
        // ends short, a guess that holds less than the file.
        if (!next || *next >= end) {
            extents.back().guessed = true;
            break;
        }
        // The clusters after a skip over clusters in use or claimed are a guess.
        if (*next != cluster + 1) guessed = true;
        // The run of free clusters from there that nobody else claims, taken
        // at once.
        const std::uint64_t stop =
            std::min<std::uint64_t>({std::uint64_t{*next} + left, end, nextClaimed(std::uint64_t{*next} + 1)});
        const std::uint64_t last =
            *next + (stop > std::uint64_t{*next} + 1 ? m_fat.FreeRunFrom(*next + 1, stop - *next - 1) : 0);
        const std::uint64_t run = last - *next + 1;
        core::Extent& tail = extents.back();
        if (tail.first + tail.count == *next && tail.guessed == guessed) {
            tail.count += run;
        } else {
            extents.push_back({*next, run, guessed});
        }
        cluster = static_cast<std::uint32_t>(last);
        left -= run;
    }
    return extents;
}

std::vector<std::uint32_t> CFATDrive::LowWordAlternatives(std::uint32_t firstCluster, std::uint64_t size,
                                                          const std::unordered_set<std::uint32_t>& starts) const {
    // FAT32 systems that clear the high word of a deleted file's first
    // cluster leave only the low word: a free cluster above it with the same
    // low word may be where the file started. A cluster inside the file's own
    // extent, or where another found item starts, is no other start of it.
    std::vector<std::uint32_t> alternatives;
    if (Type() != fat::FatType::Fat32 || firstCluster > 0xFFFF) return alternatives;
    const std::uint64_t own =
        m_dwBytesPerCluster ? std::max<std::uint64_t>(1, (size + m_dwBytesPerCluster - 1) / m_dwBytesPerCluster) : 1;
    // Entries of the FAT copy past the data area's last cluster stand for
    // no cluster: no file starts there.
    const std::uint32_t count = DataEnd();
    for (std::uint64_t c = static_cast<std::uint64_t>(firstCluster) + 0x10000; c < count; c += 0x10000) {
        if (c < firstCluster + own) continue;
        const auto cluster = static_cast<std::uint32_t>(c);
        if (m_fat.Entry(cluster) == 0 && !starts.count(cluster)) alternatives.push_back(cluster);
    }
    return alternatives;
}

bool CFATDrive::HighWordMayBeLost(std::uint32_t firstCluster, std::uint64_t size,
                                  const std::unordered_set<std::uint32_t>& starts) const {
    // A volume on which deleted entries kept their high words was not
    // deleted by a system that clears them.
    if (m_highWordsKept) return false;
    return !LowWordAlternatives(firstCluster, size, starts).empty();
}

namespace {

// Whether `bytes` (the first `count` bytes of a cluster, never all of a
// file's kind unless it is that short) read as the start of a file named
// `name`, by what every file of its kind begins with. Only kinds whose
// start is plain are told: a picture, an archive or a document by its
// signature, a text by having no NUL byte and a printable first byte. Any
// other kind (or a cluster of zeros) is never told the start of a file.
bool StartsLikeItsKind(const std::string& name, const std::uint8_t* bytes, std::size_t count) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || count == 0) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto begins = [&](std::size_t at, const char* sig, std::size_t n) {
        return count >= at + n && std::memcmp(bytes + at, sig, n) == 0;
    };
    static const std::set<std::string> kZip = {"zip", "docx", "xlsx", "pptx", "odt", "ods", "odp", "jar", "apk", "epub"};
    static const std::set<std::string> kText = {"txt", "csv", "log", "md", "htm", "html", "xml", "json",
                                                "ini", "cfg", "m3u", "srt", "css", "js", "c", "h", "cpp", "py"};
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return begins(0, "\xFF\xD8\xFF", 3);
    if (ext == "png") return begins(0, "\x89PNG\r\n\x1A\n", 8);
    if (ext == "gif") return begins(0, "GIF87a", 6) || begins(0, "GIF89a", 6);
    if (ext == "pdf") return begins(0, "%PDF-", 5);
    if (kZip.count(ext)) return begins(0, "PK\x03\x04", 4);
    if (ext == "mp4" || ext == "mov" || ext == "m4a" || ext == "3gp") return begins(4, "ftyp", 4);
    if (ext == "avi" || ext == "wav") return begins(0, "RIFF", 4);
    if (ext == "mp3") return begins(0, "ID3", 3);
    if (ext == "cr2" || ext == "nef" || ext == "dng" || ext == "tif" || ext == "tiff")
        return begins(0, "II*\0", 4) || begins(0, "MM\0*", 4);
    if (kText.count(ext)) {
        if (bytes[0] < 0x09) return false;
        return std::memchr(bytes, 0, count) == nullptr;
    }
    return false;
}

}  // namespace

bool CFATDrive::StartIsPlain(const core::FoundItem& item, const std::vector<std::uint32_t>& alternatives) {
    // A deleted file whose first cluster lost its high word starts at the low
    // word's cluster or at one of the free `alternatives`. Taken as it
    // stands only when the low word's cluster begins as every file of the
    // file's kind begins and none of the alternatives does: a cluster of
    // zeros, another kind's data or a read that fails there all leave the
    // doubt. The first sector is enough to tell.
    const std::uint64_t bps = m_wBytesPerSector;
    if (bps == 0 || item.size == 0) return false;
    std::vector<std::uint8_t> sector(static_cast<std::size_t>(bps));
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(bps, item.size));
    auto looks = [&](std::uint32_t cluster) -> std::optional<bool> {
        if (!ClusterAddressable(cluster) || ReadQuiet(ClusterSector(cluster), 1, sector.data()) != 0)
            return std::nullopt;
        return StartsLikeItsKind(item.name, sector.data(), count);
    };
    const auto own = looks(static_cast<std::uint32_t>(item.locator[0]));
    if (!own || !*own) return false;
    for (std::uint32_t alternative : alternatives) {
        const auto other = looks(alternative);
        if (!other || *other) return false;
    }
    return true;
}

core::EngineResult CFATDrive::Extract(const core::FoundItem& item, HANDLE out, const core::ItemProgress& progress,
                                      core::ByteRanges& unreadable) {
    m_dwLastError = 0;
    const std::uint64_t size = item.size;
    const std::uint64_t bps = m_wBytesPerSector;
    if (bps == 0 || m_bySectorsPerCluster == 0) return core::EngineResult::System(ERROR_INVALID_PARAMETER);
    // One sector per step; the last holds the remainder.
    const std::uint64_t steps = (size + bps - 1) / bps;
    const std::uint64_t maxRun = std::max<std::uint64_t>(1, kRunBytes / bps);
    auto buffer = platform::Allocate(static_cast<std::size_t>(maxRun * bps));
    if (!buffer) return core::EngineResult::System(ERROR_NOT_ENOUGH_MEMORY);
    ProgressTicker ticker(progress);
    // Every sector that can be read is kept, a long bad stretch costing few
    // reads; an unreadable sector is zeros, its bytes noted.
    core::SalvageReader reader([this](std::uint64_t first, std::uint64_t count,
                                      std::uint8_t* into) { return ReadQuiet(first, count, into); },
                               bps, m_bySectorsPerCluster, m_dwFirstDataSector);
    core::UnitRanges bad;
    const std::uint32_t end = DataEnd();
    // Only clusters of the data area are read.
    std::vector<core::Extent> extents;
    for (const core::Extent& extent : item.extents) {
        if (extent.first < 2 || extent.first >= end) break;
        extents.push_back({extent.first, std::min<std::uint64_t>(extent.count, end - extent.first), extent.guessed});
        if (extent.first + extent.count > end) break;
    }
    auto run = [&](std::uint64_t first, std::uint64_t count, std::uint64_t step) -> DWORD {
        const std::uint64_t offset = step * bps;
        const std::uint64_t bytes = std::min(count * bps, size - offset);
        bad.clear();
        reader.Read(first, count, buffer.get(), bad);
        for (const auto& [sector, n] : bad) {
            const std::uint64_t at = offset + (sector - first) * bps;
            if (at < size) core::AddRange(unreadable, at, std::min(n * bps, size - at));
        }
        DWORD written = 0;
        if (!WriteFile(out, buffer.get(), static_cast<DWORD>(bytes), &written, nullptr)) {
            const DWORD code = GetLastError();
            return code ? code : ERROR_WRITE_FAULT;
        }
        ticker.Add(count * bps);
        return ERROR_SUCCESS;
    };
    std::uint64_t visited = 0;
    DWORD code = WalkExtentSectors(
        extents, m_bySectorsPerCluster, steps, maxRun,
        [this](std::uint64_t cluster) { return ClusterSector(static_cast<std::uint32_t>(cluster)); }, run, visited);
    // No free cluster was left in the FAT for bytes of the file.
    if (code == ERROR_SUCCESS && visited < steps) code = ERROR_HANDLE_EOF;
    ticker.Finish();
    return code == ERROR_SUCCESS ? core::EngineResult::Success() : core::EngineResult::System(code);
}

namespace {

// Overwrites a directory entry so that it names nothing: the slot stays free
// (first byte 0xE5), every other byte becomes 0.
void BlankSlot(std::uint8_t* entry) {
    entry[0] = fat::kDeletedMark;
    std::memset(entry + 1, 0, fat::kEntrySize - 1);
}

}  // namespace

std::string CFATDrive::UnreadText(const std::string& what, const ReadFailure& failure) {
    const std::string where = core::UnitRangesText({{failure.sector, failure.count}}, "sector", "sectors");
    return what + " (" + where + ") could not be read: " + core::ErrorText(failure.code);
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

core::EngineResult CFATDrive::LocateEntry(const ItemPlace& place, EntrySpot& spot, bool& found) {
    found = false;
    const fat::FatType type = Type();
    auto same = [&](const fat::DirEntry& entry) {
        return !entry.IsLongName() && entry.FirstCluster(type) == place.firstCluster &&
               (place.folder ? entry.IsDirectory() : entry.Size() == place.size);
    };
    m_dwLastError = 0;
    if (!place.walkEntry) {
        // A deep-scan item: its entry in the cluster that held it.
        if (place.entryCluster < 2 || place.entryCluster >= DataEnd() || place.entryOffset % fat::kEntrySize != 0 ||
            place.entryOffset > m_dwBytesPerCluster - fat::kEntrySize)
            return core::EngineResult::System(ERROR_INVALID_PARAMETER);
        spot.buffer.assign(m_dwBytesPerCluster, 0);
        spot.clusters = {place.entryCluster};
        const std::uint64_t sector = ClusterSector(place.entryCluster);
        if (const DWORD code = ReadQuiet(sector, m_bySectorsPerCluster, spot.buffer.data()))
            return {core::EngineResult::Unread, code, UnreadText("its entry", {code, sector, m_bySectorsPerCluster, 0})};
        spot.index = place.entryOffset / fat::kEntrySize;
    } else {
        // A walk item: its entry by number in the folder it was found in.
        spot.fixedRoot = place.folderCluster == 0 && (m_bFAT12 || m_bFAT16);
        ReadFailure failure;
        const bool read =
            ReadDirectory(place.folderCluster, spot.fixedRoot, spot.buffer, spot.clusters, nullptr, &failure);
        spot.index = place.entryIndex;
        // Only a failure at or before the entry hides it.
        if (failure.code != ERROR_SUCCESS && failure.at <= spot.index * fat::kEntrySize)
            return {core::EngineResult::Unread, failure.code, UnreadText("its entry", failure)};
        if (!read) return core::EngineResult::System(FailureCode(ERROR_READ_FAULT));
    }
    const std::size_t at = spot.index * fat::kEntrySize;
    // An entry that no longer describes the item was overwritten before.
    if (at + fat::kEntrySize > spot.buffer.size() || !same(fat::DirEntry(spot.buffer.data() + at)))
        return core::EngineResult::Success();
    found = true;
    return core::EngineResult::Success();
}

core::EngineResult CFATDrive::CheckWipe(const core::FoundItem& item, bool inside) {
    m_dwLastError = 0;
    if (item.liveEntry) return core::EngineResult::LiveEntry();
    if (m_wBytesPerSector == 0 || m_dwBytesPerCluster == 0 || !m_fat.Loaded())
        return core::EngineResult::System(ERROR_INVALID_PARAMETER);
    const ItemPlace place = PlaceOf(item);
    EntrySpot spot;
    bool found = false;
    if (core::EngineResult located = LocateEntry(place, spot, found); !located.ok()) return located;
    // A folder's own entries hold the entries of what lies in it.
    if (item.IsFolder() && ClusterAddressable(place.firstCluster)) {
        std::vector<std::uint8_t> buffer;
        std::vector<std::uint32_t> clusters;
        ReadFailure failure;
        ReadDirectory(place.firstCluster, false, buffer, clusters, nullptr, &failure);
        if (failure.code != ERROR_SUCCESS)
            return {core::EngineResult::Unread, failure.code,
                    UnreadText(inside ? "the entries of a folder in it" : "its entries", failure)};
    }
    return core::EngineResult::Success();
}

core::EngineResult CFATDrive::Wipe(const core::FoundItem& item, const std::vector<core::Extent>& zero,
                                   const core::WipeProgress& progress) {
    m_dwLastError = 0;
    if (m_wBytesPerSector == 0 || m_dwBytesPerCluster == 0 || !m_fat.Loaded())
        return core::EngineResult::System(ERROR_INVALID_PARAMETER);
    // The current file system's own entry: never blanked, nor its data.
    if (item.liveEntry) return core::EngineResult::LiveEntry();
    const ItemPlace place = PlaceOf(item);
    // A first cluster that may have lost its high word may name another
    // file's bytes: nothing is zeroed on a guess.
    if (m_doubted.count(item.locator))
        return {core::EngineResult::Unread, 0,
                "its first cluster " + std::to_string(place.firstCluster) +
                    " may have lost its high word, so its data cannot be told apart from other clusters."};
    // Everything the wipe reads first, so that one that cannot be read
    // changes nothing.
    EntrySpot spot;
    bool found = false;
    if (core::EngineResult located = LocateEntry(place, spot, found); !located.ok()) return located;

    // The data first: a wipe cut short leaves the names, so it can be run again.
    const std::uint64_t bps = m_wBytesPerSector;
    const std::uint64_t maxRun = std::max<std::uint64_t>(1, kRunBytes / bps);
    auto zeros = platform::Allocate(static_cast<std::size_t>(maxRun * bps));
    if (!zeros) return core::EngineResult::System(ERROR_NOT_ENOUGH_MEMORY);
    std::memset(zeros.get(), 0, static_cast<std::size_t>(maxRun * bps));
    // A stop asked for between two runs: the runs' walk ends with this code.
    constexpr DWORD kStopped = ERROR_OPERATION_ABORTED;
    // Told (and a stop asked) once a run's worth of bytes more is zeroed: a
    // file's sectors go a cluster at a time.
    std::uint64_t zeroed = 0, shown = 0;
    bool stopped = false;
    auto told = [&](std::uint64_t bytes) -> DWORD {
        zeroed += bytes;
        if (!progress || zeroed - shown < kRunBytes) return ERROR_SUCCESS;
        shown = zeroed;
        stopped = !progress(zeroed);
        return stopped ? kStopped : ERROR_SUCCESS;
    };
    auto run = [&](std::uint64_t first, std::uint64_t count, std::uint64_t) -> DWORD {
        bool whole = false;
        if (m_bNT) {
            DWORD moved = 0;
            whole = TransferNt(true, first, count, zeros.get(), moved) == ERROR_SUCCESS && moved == count * bps;
        } else if (count <= 0xFFFF) {
            whole = WriteSectors(first, count, zeros.get());
        }
        if (whole) return told(count * bps);
        for (std::uint64_t k = 0; k < count; ++k) {
            m_dwLastError = 0;
            if (!WriteSectors(first + k, 1, zeros.get())) return FailureCode(ERROR_WRITE_FAULT);
        }
        return told(count * bps);
    };
    // Exactly the clusters given, never one outside the data area.
    const std::uint32_t end = DataEnd();
    std::vector<core::Extent> inside;
    for (const core::Extent& extent : zero) {
        const std::uint64_t from = std::max<std::uint64_t>(extent.first, 2);
        const std::uint64_t to = std::min<std::uint64_t>(extent.first + extent.count, end);
        if (from < to) inside.push_back({from, to - from, extent.guessed});
    }
    // A file's: only the sectors that hold its bytes, in the order of its
    // extents (the slack after its last byte is left).
    if (!item.IsFolder()) {
        std::uint64_t left = (item.size + bps - 1) / bps;
        std::vector<core::Extent> bytesAt;
        for (const core::Extent& extent : item.extents) {
            for (std::uint64_t c = extent.first; c < extent.first + extent.count && left > 0; ++c) {
                const std::uint64_t here = std::min<std::uint64_t>(left, m_bySectorsPerCluster);
                left -= here;
                const bool given = std::any_of(inside.begin(), inside.end(), [c](const core::Extent& z) {
                    return c >= z.first && c < z.first + z.count;
                });
                // `count` here: the sectors of the cluster to zero.
                if (given) bytesAt.push_back({c, here, false});
            }
        }
        std::uint64_t visited = 0;
        for (const core::Extent& piece : bytesAt) {
            const DWORD failed = WalkExtentSectors(
                {{piece.first, 1, false}}, m_bySectorsPerCluster, piece.count, maxRun,
                [this](std::uint64_t cluster) { return ClusterSector(static_cast<std::uint32_t>(cluster)); }, run,
                visited);
            if (stopped) break;
            if (failed) return core::EngineResult::System(failed);
        }
        inside.clear();
    }
    std::uint64_t visited = 0;
    const DWORD code = WalkExtentSectors(
        inside, m_bySectorsPerCluster, UINT64_MAX, maxRun,
        [this](std::uint64_t cluster) { return ClusterSector(static_cast<std::uint32_t>(cluster)); }, run, visited);
    if (code != ERROR_SUCCESS && !stopped) return core::EngineResult::System(code);
    if (!stopped && progress && zeroed != shown) progress(zeroed);
    // Stopped inside the data: the entry goes all the same, so that no scan
    // lists as whole a file part of which is zeros now.
    const core::EngineResult done = stopped ? core::EngineResult{core::EngineResult::Stopped, 0, {}}
                                            : core::EngineResult::Success();
    if (!found) return done;
    // Then the names.
    std::vector<std::size_t> changed;
    BlankEntry(spot.buffer, spot.index, changed);
    if (!WriteDirectoryEntries(spot.buffer, spot.fixedRoot, spot.clusters, changed))
        return core::EngineResult::System(FailureCode(ERROR_WRITE_FAULT));
    return done;
}
