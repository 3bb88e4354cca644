// The scan thread's NTFS path: the engine's initialisation, the walk over the
// loaded MFT, and the deep scan that reads every cluster for lost records.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "app/rowpipeline.h"
#include "app/salvikdlg.h"
#include "core/rowformat.h"
#include "core/strings.h"
#include "platform/faults.h"
#include "platform/messagebox.h"

namespace app {
namespace {

constexpr DWORD kFolderFlag = 0x10000000;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The walk and the deep scan skip the same names: none, and the boot log
// that Windows writes at every check of the disk.
bool SkippedName(const char* name) { return name[0] == '\0' || std::string_view(name) == "bootex.log"; }

bool PassesFilter(const char* name, const std::string& lowerFilter) {
    return lowerFilter.empty() || Lower(name).find(lowerFilter) != std::string::npos;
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

void CSalvikDlg::AddNtfsRow(int row, const FileDetail& detail, int locator, bool deep, int cluster, int slot) {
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
        cells[core::kColFolder] = core::RootFixup(core::JoinCell(m_cstrDriveRoot, detail.szFolder));
    }
    cells[core::kColType] = core::JoinCell(m_rowType, {});
    if (!folder) {
        cells[core::kColSize] = deep ? core::FormatSize32(static_cast<std::uint32_t>(detail.n64Size))
                                     : core::FormatSize64(detail.n64Size);
    }
    SYSTEMTIME utc{}, local{};
    FileTimeToSystemTime(&detail.ftRecordChange, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    cells[core::kColModified] = core::FormatTimeCell(local);
    cells[core::kColAttributes] = core::NtfsAttributeText(detail.dwAttributes, detail.dwNameFlags);
    cells[core::kColLocator] = std::to_string(locator);
    cells[core::kColLocatorCluster] = std::to_string(deep ? cluster : -1);
    if (deep) cells[core::kColLocatorSlot] = std::to_string(slot);
    m_list.InsertRow(row, cells, m_rowImage, row);
}

void CSalvikDlg::NtfsWalk(const std::string& filter) {
    const std::string lowerFilter = Lower(filter);
    m_view.SetProgressRange(IDC_SCAN_PROGRESS, 0, static_cast<int>(std::min<DWORD>(s_nMftRecords, 0x7FFFFFFF)));
    struct Found {
        FileDetail detail;
        int record;
    };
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
    const std::string lowerFilter = Lower(filter);
    CNTFSDrive& drive = m_NTFSDrive;
    const DWORD clusters = drive.m_dwTotalClusters;
    const DWORD clusterSize = drive.m_dwBytesPerCluster;
    const DWORD recordSize = drive.m_dwRecordSize;
    const DWORD perCluster = recordSize ? clusterSize / recordSize : 0;
    auto buffer = platform::Allocate(clusterSize);
    if (!buffer || perCluster == 0) {
        if (!buffer) ShowSystemError(GetLastError());
        drive.m_bStoreReplaced = true;
        return;
    }

    int rows = 0;
    DWORD kept = 0;
    auto restart = [&] {
        drive.m_dwStoreSize = 0;
        drive.m_dwStoreClusters = 0;
        kept = 0;
        rows = 0;
        m_list.DeleteAllItems();
        m_view.SetControlText(IDC_FOUND_COUNT, "0");
    };
    restart();
    m_view.SetProgressRange(IDC_SCAN_PROGRESS, 0, static_cast<int>(std::min<DWORD>(clusters, 0x7FFFFFFF)));
    m_view.SetControlText(IDC_PROGRESS_DONE, "0");
    m_view.SetControlText(IDC_PROGRESS_TOTAL, std::to_string(clusters));
    m_view.SetControlText(IDC_PROGRESS_SLASH, "/");

    bool asked = false;
    FileDetail detail{};
    // Progress goes to the view every 256 clusters: a call per cluster would
    // cost more than reading the cluster, and no one sees the difference. The
    // done counter counts clusters read, in the total's unit.
    auto showProgress = [&](DWORD c) {
        m_view.SetProgressPos(IDC_SCAN_PROGRESS, static_cast<int>(std::min<DWORD>(c, 0x7FFFFFFF)));
        m_view.SetControlText(IDC_PROGRESS_DONE, std::to_string(c));
    };
    DWORD c = 0;
    for (; c < clusters && !m_bStop; ++c) {
        if ((c & 0xFF) == 0) showProgress(c);
        const ULONGLONG position = ULONGLONG{c} * clusterSize;
        LONG high = static_cast<LONG>(position >> 32);
        if (SetFilePointer(m_hDrive, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER &&
            GetLastError() != ERROR_SUCCESS) {
            ShowSystemError("SetFilePointer1: ", GetLastError());
            continue;
        }
        DWORD read = 0;
        if (!ReadFile(m_hDrive, buffer.get(), recordSize, &read, nullptr) || read < recordSize) {
            ShowSystemError("ReadFile1: ", GetLastError());
            continue;
        }
        if (std::memcmp(buffer.get(), "FILE", 4) == 0) {
            if (!ReadFile(m_hDrive, buffer.get() + recordSize, clusterSize - recordSize, &read, nullptr) ||
                read < clusterSize - recordSize) {
                ShowSystemError("ReadFile2: ", GetLastError());
                continue;
            }
            if (drive.AppendCluster(buffer.get()) == NTFS_NO_STORE_MEMORY) {
                const int answer = asked ? IDCANCEL
                                         : MessageBoxA(nullptr, core::LoadString(core::IDS_DEEP_SCAN_MEMORY).c_str(),
                                                       platform::kProgramName, MB_OKCANCEL | MB_ICONINFORMATION);
                asked = true;
                if (answer != IDOK) break;
                restart();
                if (drive.AppendCluster(buffer.get()) != 0) break;
            }
            for (DWORD s = 0; s < perCluster; ++s) {
                const DWORD position = perCluster * kept + s;
                const DWORD result = drive.GetFileDetail(position, detail, false);
                if (result == NTFS_BEYOND_STORE || result == NTFS_BAD_ARGUMENTS) break;
                if (result == NTFS_RECORD_IN_USE || result == NTFS_VALUE_BEYOND_RECORD) continue;
                if (result != 0) {
                    ShowSystemError("GetFileDetail: ", result);
                    continue;
                }
                if (SkippedName(detail.szFileName) || !PassesFilter(detail.szFileName, lowerFilter)) continue;
                AddNtfsRow(rows, detail, static_cast<int>(position) - 16, true, static_cast<int>(c),
                           static_cast<int>(s));
                ++rows;
                m_view.SetControlText(IDC_FOUND_COUNT, std::to_string(rows));
            }
            ++kept;
        }
    }
    showProgress(c);
    drive.m_bStoreReplaced = true;
}

}  // namespace app
