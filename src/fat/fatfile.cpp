// CFATDrive: copying a found file's data out, and wiping found items.
#include <algorithm>
#include <climits>
#include <cstring>

#include "app/view.h"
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
    const Reader reader = DataReader();

    auto writeOut = [&](const std::uint8_t* data, std::uint64_t bytes) -> DWORD {
        DWORD dwBytesRead = 0;
        if (!WriteFile(hFile, data, static_cast<DWORD>(bytes), &dwBytesRead, nullptr)) {
            const DWORD code = GetLastError();
            return code ? code : ERROR_WRITE_FAULT;
        }
        return ERROR_SUCCESS;
    };
    auto run = [&](std::uint64_t first, std::uint64_t count, std::uint64_t step) -> DWORD {
        const std::uint64_t offset = step * bps;
        const std::uint64_t bytes = std::min(count * bps, size - offset);
        // The whole run at once when the volume gives it whole; otherwise
        // sector by sector, so what lies before a bad sector is still written
        // and the failure is reported as a single read would report it.
        bool whole = false;
        if (m_bNT) {
            DWORD moved = 0;
            whole = TransferNt(false, first, count, buffer.get(), moved) == ERROR_SUCCESS && moved == count * bps;
        } else if (count <= 0xFFFF) {
            whole = ReadSectors(reader, first, count, buffer.get());
        }
        if (whole) {
            if (const DWORD code = writeOut(buffer.get(), bytes)) return code;
            ticker.Add(count * bps);
            return ERROR_SUCCESS;
        }
        for (std::uint64_t k = 0; k < count; ++k) {
            m_dwLastError = 0;
            if (!ReadSectors(reader, first + k, 1, buffer.get())) return FailureCode(ERROR_READ_FAULT);
            const std::uint64_t pieceOffset = offset + k * bps;
            const std::uint64_t piece = std::min(bps, size - pieceOffset);
            if (const DWORD code = writeOut(buffer.get(), piece)) return code;
            ticker.Add(bps);
        }
        return ERROR_SUCCESS;
    };
    DWORD code = WalkItemSectors(dwCluster, steps, steps, maxRun, run);
    // No free cluster is left in the FAT for bytes of the file.
    if (code == kNoFreeCluster) code = ERROR_HANDLE_EOF;
    ticker.Finish();
    return code;
}

DWORD CFATDrive::DeleteFile(DWORD dwCluster, DWORD dwSize, DWORD dwDirCluster, DWORD dwEntryOffset,
                            ProgressBar progress) {
    m_dwLastError = 0;
    if (m_wBytesPerSector == 0 || m_dwBytesPerCluster == 0 || !m_fat.Loaded()) return ERROR_INVALID_PARAMETER;

    if (dwDirCluster != 0) {
        // A deep-scan row: only its 32-byte entry goes.
        if (dwDirCluster < 2 || dwEntryOffset % fat::kEntrySize != 0 ||
            dwEntryOffset > m_dwBytesPerCluster - fat::kEntrySize)
            return ERROR_INVALID_PARAMETER;
        auto cluster = platform::Allocate(m_dwBytesPerCluster);
        if (!cluster) return ERROR_NOT_ENOUGH_MEMORY;
        const std::uint64_t sector = ClusterSector(dwDirCluster);
        if (!ReadSectors(DataReader(), sector, m_bySectorsPerCluster, cluster.get())) return FailureCode(ERROR_READ_FAULT);
        std::memset(cluster.get() + dwEntryOffset, 0, fat::kEntrySize);
        if (!WriteSectors(sector, m_bySectorsPerCluster, cluster.get())) return FailureCode(ERROR_WRITE_FAULT);
        return ERROR_SUCCESS;
    }

    // A walk row: its first cluster becomes used in the first FAT, so no scan
    // lists it again, then its data becomes zeros, sector by sector as the
    // recovery would read it, and one sector more.
    if (dwCluster < 2 || !m_fat.InBounds(dwCluster)) return ERROR_INVALID_PARAMETER;
    const std::uint64_t bps = m_wBytesPerSector;
    const std::uint64_t steps = dwSize / bps + 1;
    const std::uint64_t maxRun = std::max<std::uint64_t>(1, kRunBytes / bps);
    auto zeros = platform::Allocate(static_cast<std::size_t>(maxRun * bps));
    if (!zeros) return ERROR_NOT_ENOUGH_MEMORY;

    m_fat.MarkEndOfChain(dwCluster);
    if (!WriteSectors(m_wReservedSectors, m_dwSectorsPerFAT, m_fat.Data())) return kErrFatAccess;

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
    // Only the sector past the item's bytes may lack a free cluster.
    const std::uint64_t dataSteps = (static_cast<std::uint64_t>(dwSize) + bps - 1) / bps;
    DWORD code = WalkItemSectors(dwCluster, steps, dataSteps, maxRun, run);
    if (code == kNoFreeCluster) code = ERROR_HANDLE_EOF;
    ticker.Finish();
    return code;
}
