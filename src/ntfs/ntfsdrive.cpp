#include "ntfs/ntfsdrive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/strings.h"
#include "ntfs/bootsector.h"
#include "ntfs/fixup.h"
#include "platform/faults.h"
#include "platform/messagebox.h"

namespace {

// Puts "\<name>" in front of a folder path being built from the leaf up.
void PrependFolder(std::string& path, const std::string& name) {
    std::string piece;
    piece.reserve(name.size() + 1 + path.size());
    piece += '\\';
    piece += name;
    piece += path;
    path.swap(piece);
}

constexpr DWORD kStoreGrowthClusters = 10000;
// No real path is deeper than this; a walk that goes on is a loop.
constexpr int kMaxFolderDepth = 256;

FILETIME FileTimeAt(const BYTE* bytes, std::size_t offset) {
    const auto value = core::ReadLEOr0<std::uint64_t>(core::Bytes(bytes, 40), offset);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// The kept file name in the ANSI code page: as many characters as the name
// length gives and the value holds.
std::string NameOf(const CMFTRecord& record) {
    const DWORD available = record.m_dwFileNameLength > 0x42 ? (record.m_dwFileNameLength - 0x42) / 2 : 0;
    const std::size_t characters = std::min<DWORD>(record.NameLength(), available);
    if (characters == 0) return {};
    std::u16string wide(characters, u'\0');
    std::memcpy(wide.data(), record.Name(), characters * 2);
    const int count = static_cast<int>(characters);
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), count, nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<std::size_t>(std::max(needed, 0)), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), count, name.data(), needed, nullptr, nullptr);
    return name;
}

}  // namespace

CNTFSDrive::CNTFSDrive() = default;
CNTFSDrive::~CNTFSDrive() = default;

void CNTFSDrive::SetDrive(HANDLE hDrive) {
    m_hDrive = hDrive;
    m_bInitialized = false;
    m_runs.m_nRuns = 0;
}

void CNTFSDrive::SetStartSector(DWORD dwStartSector, DWORD dwBytesPerSector, bool bKeep) {
    m_bSameDrive = bKeep && dwStartSector == m_dwStartSector;
    m_dwStartSector = dwStartSector;
    m_dwBytesPerSector = dwBytesPerSector;
}

DWORD CNTFSDrive::Initialize(DWORD& nRecords) {
    if (m_bSameDrive && !m_bStoreReplaced && m_puchStore) {
        m_bInitialized = true;
        return NTFS_MFT_REUSED;
    }
    const ULONGLONG start = ULONGLONG{m_dwStartSector} * m_dwBytesPerSector;
    LONG high = static_cast<LONG>(start >> 32);
    if (SetFilePointer(m_hDrive, static_cast<LONG>(start & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
        AfxMessageBox("CNTFSDrive::Initialize#SetFilePointer Failed!", MB_OKCANCEL | MB_ICONWARNING);
    }
    BYTE boot[4096] = {};
    DWORD read = 0;
    if (!ReadFile(m_hDrive, boot, sizeof boot, &read, nullptr)) return GetLastError();
    const core::Bytes sector(boot, read);
    if (!ntfs::HasNtfsSignature(sector)) return NTFS_NOT_NTFS;
    // The label alone does not make a volume readable: geometry that makes no
    // sense would divide by zero or allocate without bound.
    const auto geometry = ntfs::ParseBootSector(sector);
    if (!geometry) return ERROR_INVALID_DATA;

    m_dwBytesPerSector = geometry->bytesPerSector;
    m_dwBytesPerCluster = geometry->bytesPerCluster;
    m_dwTotalClusters = static_cast<DWORD>(geometry->totalClusters);
    m_dwRecordSize = geometry->recordSize;

    m_puchRecord = platform::Allocate(m_dwRecordSize);
    if (!m_puchRecord) {
        const DWORD error = GetLastError();
        AfxMessageBox(core::LoadString(core::IDS_NO_MFT_MEMORY).c_str(), MB_ICONWARNING);
        return error;
    }
    m_bInitialized = true;

    ShowBusy(true);
    DWORD result = LoadMFT(geometry->mftCluster, nRecords, false);
    ShowBusy(false);
    if (result == 0) return 0;
    if (result == ERROR_FILE_NOT_FOUND) {
        ShowBusy(true);
        result = LoadMFT(geometry->mftMirrorCluster, nRecords, true);
        ShowBusy(false);
        if (result != 0) m_bInitialized = false;
        return result;
    }
    m_bInitialized = false;
    return result;
}

DWORD CNTFSDrive::LoadMFT(LONGLONG n64StartCluster, DWORD& nRecords, bool bMirror) {
    if (!m_bInitialized) return NTFS_NOT_INITIALIZED;
    const ULONGLONG position =
        ULONGLONG{m_dwStartSector} * m_dwBytesPerSector + static_cast<ULONGLONG>(n64StartCluster) * m_dwBytesPerCluster;
    LONG high = static_cast<LONG>(position >> 32);
    if (SetFilePointer(m_hDrive, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
        const DWORD error = GetLastError();
        AfxMessageBox("CNTFSDrive::LoadMFT#SetFilePointer Failed!!", MB_OK);
        return error;
    }
    DWORD read = 0;
    if (!ReadFile(m_hDrive, m_puchRecord.get(), m_dwRecordSize, &read, nullptr) || read < m_dwRecordSize) {
        // The first attempt's failure is the mirror's cue.
        if (bMirror) return GetLastError() ? GetLastError() : ERROR_READ_FAULT;
        return ERROR_FILE_NOT_FOUND;
    }
    ntfs::ApplyFixups(std::span<BYTE>(m_puchRecord.get(), m_dwRecordSize));

    CMFTRecord record;
    record.SetDrive(m_hDrive);
    if (const DWORD error = record.SetDriveInfo(ULONGLONG{m_dwStartSector} * m_dwBytesPerSector, m_dwRecordSize,
                                                m_dwBytesPerCluster))
        return error;
    m_runs.m_nRuns = 0;
    if (const DWORD error = record.ParseRecord(m_puchRecord.get(), m_dwRecordSize, &m_runs, CMFTRecord::Mode::Load))
        return error;
    static const char16_t kMft[] = u"$MFT";
    if (record.m_dwFileNameLength < 0x42 + 8 || std::memcmp(record.Name(), kMft, 8) != 0 || !record.m_puchData)
        return NTFS_NOT_MFT;

    m_folderPaths.clear();
    m_puchStore = std::move(record.m_puchData);
    m_dwStoreSize = record.m_dwDataLength;
    m_dwStoreCapacity = m_dwStoreSize;
    m_dwStoreClusters = 0;
    nRecords = m_dwStoreSize / m_dwRecordSize;
    return 0;
}

DWORD CNTFSDrive::AppendCluster(const BYTE* puchCluster) {
    const ULONGLONG used = ULONGLONG{m_dwBytesPerCluster} * m_dwStoreClusters;
    const ULONGLONG firstStep = ULONGLONG{kStoreGrowthClusters} * m_dwBytesPerCluster;
    const bool startingOver = m_dwStoreSize == 0;
    // A store that starts over keeps the memory it holds (the MFT it replaces)
    // when that is at least a first step: on a large volume that spares a
    // hundred megabytes of fresh memory.
    const bool keepMemory = startingOver && m_puchStore && m_dwStoreCapacity >= firstStep;
    if (!keepMemory && (startingOver || used + m_dwBytesPerCluster > m_dwStoreCapacity)) {
        // The store grows by at least 10000 clusters and at least doubles, so a
        // large deep scan does not copy its store over and over; growing keeps
        // what it holds without copying it where the system can remap it.
        const ULONGLONG step = std::max<ULONGLONG>(firstStep, used);
        const ULONGLONG capacity = (startingOver ? 0 : ULONGLONG{m_dwStoreCapacity}) + step;
        if (capacity > 0xFFFFFFFFull || capacity < used + m_dwBytesPerCluster) return NTFS_NO_STORE_MEMORY;
        if (startingOver || !m_puchStore) {
            auto fresh = platform::Allocate(static_cast<std::size_t>(capacity), false);
            if (!fresh) return NTFS_NO_STORE_MEMORY;
            m_puchStore = std::move(fresh);
        } else if (!platform::Reallocate(m_puchStore, static_cast<std::size_t>(capacity))) {
            return NTFS_NO_STORE_MEMORY;
        }
        m_dwStoreCapacity = static_cast<DWORD>(capacity);
    }
    std::memcpy(m_puchStore.get() + used, puchCluster, m_dwBytesPerCluster);
    ++m_dwStoreClusters;
    // The store ends with its last cluster: a position past it is beyond the store.
    m_dwStoreSize = std::max<DWORD>(m_dwStoreSize, static_cast<DWORD>(used + m_dwBytesPerCluster));
    m_folderPaths.clear();
    return 0;
}

bool CNTFSDrive::CopyStoredRecord(ULONGLONG dwPosition) {
    if (!m_puchStore || (dwPosition + 1) * m_dwRecordSize > m_dwStoreSize) return false;
    std::memcpy(m_puchRecord.get(), m_puchStore.get() + dwPosition * m_dwRecordSize, m_dwRecordSize);
    ntfs::ApplyFixups(std::span<BYTE>(m_puchRecord.get(), m_dwRecordSize));
    return true;
}

DWORD CNTFSDrive::GetFileDetail(DWORD dwPosition, FileDetail& detail, bool bWantFolder) {
    if (!m_bInitialized || !m_puchRecord) return NTFS_NOT_INITIALIZED;
    // Most records of a volume are in use and never listed: tell them by their
    // flags in the store before paying for the copy and the fix-ups. The flags
    // lie in the first sector, away from its last two bytes, so the fix-ups
    // never change them.
    if (m_puchStore && m_dwRecordSize >= 0x18 && (m_dwRecordSize & 1) == 0 && m_dwBytesPerCluster != 0 &&
        (m_dwBytesPerCluster & 1) == 0 && (ULONGLONG{dwPosition} + 1) * m_dwRecordSize <= m_dwStoreSize &&
        (m_puchStore[ULONGLONG{dwPosition} * m_dwRecordSize + 0x16] & 0x01) != 0)
        return NTFS_RECORD_IN_USE;
    if (!CopyStoredRecord(dwPosition)) return NTFS_BEYOND_STORE;

    CMFTRecord record;
    record.m_bSkipInUse = true;
    record.SetDrive(m_hDrive);
    if (const DWORD error = record.SetDriveInfo(ULONGLONG{m_dwStartSector} * m_dwBytesPerSector, m_dwRecordSize,
                                                m_dwBytesPerCluster))
        return error;
    if (const DWORD error = record.ParseRecord(m_puchRecord.get(), m_dwRecordSize, nullptr, CMFTRecord::Mode::Detail))
        return error;

    std::memset(&detail, 0, sizeof detail);
    const std::string name = NameOf(record);
    if (name.size() >= sizeof detail.szFileName) return NTFS_NAME_TOO_LONG;
    std::memcpy(detail.szFileName, name.c_str(), name.size() + 1);

    detail.dwNameFlags = record.NameFlags();
    detail.dwAttributes = core::ReadLEOr0<DWORD>(core::Bytes(record.m_standardInfo, 40), 0x20);
    detail.ftCreation = FileTimeAt(record.m_standardInfo, 0x00);
    detail.ftModification = FileTimeAt(record.m_standardInfo, 0x08);
    detail.ftRecordChange = FileTimeAt(record.m_standardInfo, 0x10);
    detail.ftLastAccess = FileTimeAt(record.m_standardInfo, 0x18);

    const core::Bytes dataHeader(record.m_dataHeader, sizeof record.m_dataHeader);
    if (core::ReadLEOr0<BYTE>(dataHeader, 0x08) != 0) {
        const ULONGLONG dataSize = core::ReadLEOr0<ULONGLONG>(dataHeader, 0x30);
        detail.n64Size = dataSize != 0 ? dataSize : record.FileNameDataSize();
    } else {
        detail.n64Size = core::ReadLEOr0<DWORD>(dataHeader, 0x10);
    }

    std::string folder;
    if (bWantFolder) {
        BuildFolderPath(record.ParentReference(), folder);
        folder.erase(0, folder.find_first_not_of('\\') == std::string::npos ? folder.size()
                                                                             : folder.find_first_not_of('\\'));
    } else {
        folder = core::LoadString(core::IDS_UNKNOWN_FOLDER);
    }
    if (folder.size() >= sizeof detail.szFolder) return NTFS_NAME_TOO_LONG;
    std::memcpy(detail.szFolder, folder.c_str(), folder.size() + 1);
    return 0;
}

void CNTFSDrive::BuildFolderPath(ULONGLONG n64ParentRef, std::string& path) {
    if (const auto it = m_folderPaths.find(n64ParentRef); it != m_folderPaths.end()) {
        path.insert(0, it->second);
        return;
    }
    std::string built;
    WalkFolderPath(n64ParentRef, built);
    m_folderPaths.emplace(n64ParentRef, built);
    path.insert(0, built);
}

void CNTFSDrive::WalkFolderPath(ULONGLONG n64ParentRef, std::string& path) {
    ULONGLONG reference = n64ParentRef;
    std::vector<ULONGLONG> visited;
    for (int depth = 0;; ++depth) {
        const ULONGLONG position = reference & 0xFFFFFFFFull;
        CMFTRecord record;
        record.SetDrive(m_hDrive);
        record.SetDriveInfo(0, m_dwRecordSize, m_dwBytesPerCluster);
        // A parent beyond the store, or a walk deeper than any real path, ends
        // in the unknown folder.
        if (depth >= kMaxFolderDepth || !CopyStoredRecord(position)) {
            PrependFolder(path, core::LoadString(core::IDS_UNKNOWN_FOLDER));
            m_n64LastReference = 0;
            return;
        }
        // A parent that cannot be parsed is no folder of any known path.
        const bool parsed = record.ParseFileName(m_puchRecord.get(), m_dwRecordSize) == 0 &&
                            record.m_dwFileNameLength >= 0x42;
        if (parsed && m_n64LastReference == record.ParentReference()) {
            m_n64LastReference = 0;  // the root is its own parent
            return;
        }
        // So does a folder already on this path (folders naming each other as
        // parents), and a parent that is no folder.
        const bool seen = std::find(visited.begin(), visited.end(), position) != visited.end();
        visited.push_back(position);
        if (seen || !parsed || !(record.NameFlags() & 0x10000000)) {
            PrependFolder(path, core::LoadString(core::IDS_UNKNOWN_FOLDER));
            m_n64LastReference = 0;
            return;
        }
        PrependFolder(path, NameOf(record));
        m_n64LastReference = record.ParentReference();
        reference = m_n64LastReference;
    }
}

DWORD CNTFSDrive::ExtractFile(DWORD dwPosition, HANDLE hOut, ULONGLONG n64Size,
                              const CMFTRecord::Progress& progress) {
    if (!m_bInitialized || !m_puchRecord) return NTFS_NOT_INITIALIZED;
    if (!CopyStoredRecord(dwPosition)) return NTFS_BEYOND_STORE;
    CMFTRecord record;
    record.SetDrive(m_hDrive);
    if (const DWORD error = record.SetDriveInfo(ULONGLONG{m_dwStartSector} * m_dwBytesPerSector, m_dwRecordSize,
                                                m_dwBytesPerCluster))
        return error;
    return record.ExtractData(m_puchRecord.get(), m_dwRecordSize, hOut, n64Size, progress);
}

DWORD CNTFSDrive::DeleteFile(DWORD dwPosition, LONG nCluster, DWORD dwSlot) {
    const std::vector<BYTE> zeros(m_dwRecordSize, 0);
    if (zeros.empty()) return NTFS_NOT_INITIALIZED;
    ULONGLONG position = 0;
    if (nCluster != -1) {
        position = ULONGLONG(static_cast<DWORD>(nCluster)) * m_dwBytesPerCluster + ULONGLONG{dwSlot} * m_dwRecordSize;
    } else {
        if (!m_bInitialized) return NTFS_NOT_INITIALIZED;
        const ULONGLONG offset = ULONGLONG{dwPosition} * m_dwRecordSize;
        if (offset + m_dwRecordSize > m_dwStoreSize || !m_puchStore) return NTFS_BEYOND_STORE;
        // Find the run that holds the record's bytes. The whole table is
        // searched: a scan that reused the MFT reset the count, not the runs.
        ULONGLONG runStart = 0, runEnd = 0;
        LONGLONG cluster = 0;
        int run = 0;
        for (; run < kMaxRuns; ++run) {
            cluster += m_runs.m_runOffsets[run];
            const ULONGLONG bytes = m_runs.m_runLengths[run] * m_dwBytesPerCluster;
            if (offset < runEnd + bytes) {
                runStart = runEnd;
                break;
            }
            runEnd += bytes;
        }
        if (run == kMaxRuns || cluster < 0) return NTFS_BEYOND_STORE;
        position = static_cast<ULONGLONG>(cluster) * m_dwBytesPerCluster + (offset - runStart) +
                   ULONGLONG{m_dwStartSector} * m_dwBytesPerSector;
        std::memset(m_puchStore.get() + offset, 0, m_dwRecordSize);
        m_folderPaths.clear();
    }
    LONG high = static_cast<LONG>(position >> 32);
    if (SetFilePointer(m_hDrive, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
        const DWORD error = GetLastError();
        if (nCluster == -1)
            AfxMessageBox("CNTFSDrive::DeleteFile#SetFilePointer Failed!!", MB_OKCANCEL | MB_ICONWARNING);
        return error;
    }
    DWORD written = 0;
    if (!WriteFile(m_hDrive, zeros.data(), m_dwRecordSize, &written, nullptr) || written < m_dwRecordSize)
        return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    return 0;
}
