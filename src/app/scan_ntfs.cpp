// The scan thread's NTFS path: the engine's initialisation, the walk over the
// loaded MFT, and the deep scan that reads every cluster for lost records.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>

#include "app/rowpipeline.h"
#include "app/salvikdlg.h"
#include "core/readfailures.h"
#include "core/rowformat.h"
#include "core/salvage.h"
#include "core/strings.h"
#include "core/text.h"
#include "platform/faults.h"
#include "platform/messagebox.h"
#include "platform/readqueue.h"

namespace app {
namespace {

constexpr DWORD kFolderFlag = 0x10000000;

// The deep scan reads the volume in pieces of about this size, two helper
// threads reading the next pieces while it examines the current one.
constexpr ULONGLONG kDeepScanChunk = 4u << 20;
constexpr int kDeepScanHelpers = 2;
constexpr std::size_t kChunksAhead = 4;

// The walk and the deep scan skip the same names: none, and the boot log
// that Windows writes at every check of the disk.
bool SkippedName(const char* name) { return name[0] == '\0' || std::string_view(name) == "bootex.log"; }

bool PassesFilter(const char* name, const std::string& foldedFilter) {
    return core::MatchesFilter(name, foldedFilter);
}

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

void CSalvikDlg::NtfsScan(const OpenedVolume& volume, const std::string& filter) {
    m_NTFSDrive.SetDrive(m_hDrive);
    m_NTFSDrive.SetStartSector(0, 512, volume.keep);
    m_NTFSDrive.m_busyWindow = [this](bool show) {
        if (show)
            m_view.ShowBusyWindow(kBusyLoadingMft);
        else
            m_view.CloseBusyWindow();
    };
    const DWORD result = m_NTFSDrive.Initialize(s_nMftRecords);
    switch (result) {
    case 0:
    case NTFS_MFT_REUSED: break;
    case NTFS_NOT_NTFS:
        if (CExFATDrive::LooksLikeExFat(m_hDrive)) {
            ExFatHandOff(volume, filter);
        } else {
            FatHandOff(volume, filter, true);
        }
        return;
    case NTFS_TOO_MANY_RUNS:
        AfxMessageBox(core::LoadString(core::IDS_MFT_FRAGMENTED).c_str(), MB_ICONWARNING);
        CloseDrive();
        return;
    default:
        ShowSystemError(result);
        CloseDrive();
        return;
    }

    NtfsWalk(filter);
}

std::string CSalvikDlg::NtfsFolderCell(const std::string& path) const {
    return core::RootFixup(core::JoinCell(m_cstrDriveRoot, path));
}

void CSalvikDlg::AddNtfsRow(int row, const FileDetail& detail, int locator, bool deep, LONGLONG cluster, int slot) {
    const bool folder = (detail.dwNameFlags & kFolderFlag) != 0;
    if (folder) {
        m_rowImage = g_iFolderIcon;
        m_rowType = g_szFolderType;
    } else {
        SHFILEINFOA info{};
        if (SHGetFileInfoA(PathFindExtensionA(detail.szFileName), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                           SHGFI_SYSICONINDEX | SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES)) {
            // When the shell knows nothing, the row keeps the previous file's.
            m_fileImage = info.iIcon;
            m_fileType = info.szTypeName;
        }
        m_rowImage = m_fileImage;
        m_rowType = m_fileType;
    }
    std::array<std::string, core::FoundItemList::kColumns> cells;
    cells[core::kColName] = detail.szFileName;
    if (deep) {
        cells[core::kColFolder] = core::JoinCell(m_cstrDriveRoot, core::LoadString(core::IDS_UNKNOWN_FOLDER));
    } else {
        cells[core::kColFolder] = NtfsFolderCell(detail.szFolder);
    }
    cells[core::kColType] = core::JoinCell(m_rowType, {});
    // Deep-scan rows too show the size in 64 bits: files of 4 GiB and more
    // are found there as well.
    if (!folder) cells[core::kColSize] = core::FormatSize64(detail.n64Size);
    // The data's last modification, which is what the column is titled.
    SYSTEMTIME utc{}, local{};
    FileTimeToSystemTime(&detail.ftModification, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    cells[core::kColModified] = core::FormatTimeCell(local);
    cells[core::kColAttributes] = core::NtfsAttributeText(detail.dwAttributes, detail.dwNameFlags);
    cells[core::kColLocator] = std::to_string(locator);
    cells[core::kColLocatorCluster] = std::to_string(deep ? cluster : -1);
    if (deep) cells[core::kColLocatorSlot] = std::to_string(slot);
    m_list.InsertRow(row, cells, m_rowImage, row, detail.state);
}

void CSalvikDlg::NtfsWalk(const std::string& filter) {
    const std::string lowerFilter = core::FoldCase(filter);
    m_view.SetProgressRange(IDC_SCAN_PROGRESS, 0, static_cast<int>(std::min<DWORD>(s_nMftRecords, 0x7FFFFFFF)));
    struct Found {
        FileDetail detail;
        int record;
    };
    // $Bitmap is read once here; the deep scan after the walk uses the same copy.
    m_NTFSDrive.PrepareStates();
    int rows = 0;
    // Rows are written on a second thread while this one reads on.
    RowPipeline<Found> pipeline([&](const Found& found) {
        if (m_bStop) return;  // nothing more is listed once the user stops
        AddNtfsRow(rows, found.detail, found.record, false, 0, 0);
        ++rows;
        m_view.SetControlText(IDC_FOUND_COUNT, std::to_string(rows));
    });
    FileDetail detail{};
    for (DWORD i = 0;; ++i) {
        if (m_bStop) return;  // a stop ends the scan without the deep-scan question
        const DWORD result = m_NTFSDrive.GetFileDetail(i + 16, detail, true);
        if (result == NTFS_BEYOND_STORE || result == NTFS_BAD_ARGUMENTS) break;
        m_view.StepProgress(IDC_SCAN_PROGRESS);
        // In use, a name too long to restore, or a damaged record: the next one.
        if (result == NTFS_RECORD_IN_USE || result == NTFS_NAME_TOO_LONG || result == NTFS_VALUE_BEYOND_RECORD)
            continue;
        if (result != 0) {
            pipeline.Finish();
            ShowSystemError(result);
            CloseDrive();
            return;
        }
        const bool folder = (detail.dwNameFlags & kFolderFlag) != 0;
        if (SkippedName(detail.szFileName) || (!folder && detail.n64Size == 0)) continue;
        if (!PassesFilter(detail.szFileName, lowerFilter)) continue;
        pipeline.Push({detail, static_cast<int>(i)});
    }
    pipeline.Finish();
    if (m_bStop) return;
    m_view.SetProgressPos(IDC_SCAN_PROGRESS, 0);
    m_NTFSDrive.m_bStoreReplaced = false;

    if (MessageBoxA(nullptr, core::LoadString(core::IDS_NTFS_DEEP_SCAN).c_str(), platform::kProgramName,
                    MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST) != IDOK)
        return;
    NtfsDeepScan(filter);
}

void CSalvikDlg::NtfsDeepScan(const std::string& filter) {
    const std::string foldedFilter = core::FoldCase(filter);
    CNTFSDrive& drive = m_NTFSDrive;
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
            AfxMessageBox(core::MediumBoundText(clusters, held).c_str(), MB_ICONINFORMATION);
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
        if (!buffer) ShowSystemError(GetLastError());
        drive.m_bStoreReplaced = true;
        return;
    }

    int rows = 0;
    ULONGLONG kept = 0;
    // Records whose attribute list names records not yet read: listed at the
    // end, when every kept record is at hand.
    std::vector<std::pair<DWORD, std::pair<ULONGLONG, DWORD>>> later;
    // Rows are written on a second thread while this one reads on, as in the
    // walk; starting again waits for the rows written so far.
    struct Found {
        FileDetail detail;
        int locator;
        LONGLONG cluster;
        int slot;
    };
    std::optional<RowPipeline<Found>> pipeline;
    auto restart = [&] {
        pipeline.reset();
        pipeline.emplace([&](const Found& found) {
            if (m_bStop) return;  // nothing more is listed once the user stops
            AddNtfsRow(rows, found.detail, found.locator, true, found.cluster, found.slot);
            ++rows;
            m_view.SetControlText(IDC_FOUND_COUNT, std::to_string(rows));
        });
        drive.ClearStore();
        kept = 0;
        rows = 0;
        later.clear();
        m_list.DeleteAllItems();
        m_view.SetControlText(IDC_FOUND_COUNT, "0");
    };
    restart();
    m_view.SetProgressRange(IDC_SCAN_PROGRESS, 0, static_cast<int>(std::min<ULONGLONG>(clusters, 0x7FFFFFFF)));
    m_view.SetControlText(IDC_PROGRESS_DONE, "0");
    m_view.SetControlText(IDC_PROGRESS_TOTAL, std::to_string(clusters));
    m_view.SetControlText(IDC_PROGRESS_SLASH, "/");

    FileDetail detail{};
    // Progress goes to the view once per chunk: a call per cluster would
    // cost more than reading the cluster, and no one sees the difference. The
    // done counter counts clusters read, in the total's unit.
    auto showProgress = [&](ULONGLONG c) {
        m_view.SetProgressPos(IDC_SCAN_PROGRESS, static_cast<int>(std::min<ULONGLONG>(c, 0x7FFFFFFF)));
        m_view.SetControlText(IDC_PROGRESS_DONE, std::to_string(c));
    };
    auto addRow = [&](DWORD position, ULONGLONG cluster, DWORD slot) {
        if (SkippedName(detail.szFileName) || !PassesFilter(detail.szFileName, foldedFilter)) return;
        pipeline->Push({detail, static_cast<int>(position) - 16, static_cast<LONGLONG>(cluster), static_cast<int>(slot)});
    };
    // Lists the records of a kept unit; false when the scan ends.
    auto listUnit = [&](const BYTE* bytes, ULONGLONG cluster) {
        DWORD result = drive.AppendCluster(bytes, cluster);
        while (result == NTFS_NO_STORE_MEMORY) {
            // Asked each time the store cannot grow.
            if (MessageBoxA(nullptr, core::LoadString(core::IDS_DEEP_SCAN_MEMORY).c_str(), platform::kProgramName,
                            MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
                return false;
            restart();
            result = drive.AppendCluster(bytes, cluster);
        }
        for (DWORD s = 0; s < perUnit; ++s) {
            if (std::memcmp(bytes + ULONGLONG{s} * recordSize, "FILE", 4) != 0) continue;
            const DWORD position = static_cast<DWORD>(perUnit * kept + s);
            const DWORD found = drive.GetFileDetail(position, detail, false);
            if (found == NTFS_BEYOND_STORE || found == NTFS_BAD_ARGUMENTS) break;
            // In use, a name too long to restore, or a damaged record, as in
            // the walk: the next one, without a box for each.
            if (found == NTFS_RECORD_IN_USE || found == NTFS_NAME_TOO_LONG || found == NTFS_VALUE_BEYOND_RECORD)
                continue;
            if (found != 0) {
                ShowSystemError("GetFileDetail: ", found);
                continue;
            }
            if (drive.LastDetailIncomplete()) {
                later.push_back({position, {cluster, s}});
                continue;
            }
            addRow(position, cluster, s);
        }
        ++kept;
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
    // of their slots, and hand on a unit from each. The signatures are a few
    // bytes of each cluster: a cached volume is looked at in place, not copied.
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
    platform::ReadQueue queue(platform::VolumeReaders(m_hDrive, kDeepScanHelpers, platform::CacheUse::Pass),
                              static_cast<std::size_t>(chunkClusters * clusterSize + overlap),
                              platform::VolumeSifting(m_hDrive, siftRecords, clusterSize, unit, true));
    ULONGLONG submitted = 0;  // the first cluster not yet asked of the helpers
    auto submitAhead = [&] {
        while (submitted < clusters && queue.Queued() < kChunksAhead) {
            const ULONGLONG count = std::min(chunkClusters, clusters - submitted);
            const ULONGLONG start = submitted * clusterSize;
            queue.Submit(start, static_cast<std::size_t>(std::min(count * clusterSize + overlap, volumeEnd - start)));
            submitted += count;
        }
    };
    platform::ReadQueue::Block block;
    // A run of clusters that cannot be read is told once and the scan goes
    // on; a medium that has ended ends it, said once.
    core::FailedRun failures([this](const std::string& prefix, DWORD code) {
        ShowSystemError("The deep scan could not read " + prefix, code);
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
    while (c < clusters && !m_bStop && !ended && !mediumEnded) {
        showProgress(c);
        submitAhead();
        if (!queue.Take(block)) break;
        const ULONGLONG count = std::min(chunkClusters, clusters - c);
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
        for (ULONGLONG i = 0; i < count && !m_bStop && !ended; ++i) {
            if (sifted) {
                if (nextMark == block.marks.size()) break;
                i = block.marks[nextMark++] / clusterSize;
                if (i >= count) break;
            }
            const ULONGLONG cluster = c + i;
            const BYTE* bytes = chunk + i * clusterSize;
            const DWORD need = static_cast<DWORD>(std::min<ULONGLONG>(unit, volumeEnd - cluster * clusterSize));
            while (nextBad < bad.size() && bad[nextBad].first + bad[nextBad].second <= cluster) ++nextBad;
            if (nextBad < bad.size() && cluster >= bad[nextBad].first) {
                if (cluster >= salvager.MediumEnd()) {
                    // The medium ended under the scan (an image cut short, a
                    // stick pulled): one message, and the end.
                    failures.Flush();
                    AfxMessageBox(core::MediumEndText(cluster).c_str(), MB_ICONWARNING);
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
    if (!m_bStop && !ended) {
        for (const auto& [position, where] : later) {
            if (drive.GetFileDetail(position, detail, false) == 0) addRow(position, where.first, where.second);
        }
    }
    pipeline->Finish();
    showProgress(c);
    drive.m_bStoreReplaced = true;
}

}  // namespace app
