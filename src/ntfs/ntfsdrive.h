// CNTFSDrive: the NTFS engine. It recognises an NTFS volume by its boot
// sector, holds the whole MFT in memory (the record store), and turns stored
// records into the details the scan lists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "ntfs/mftrecord.h"
#include "platform/win32.h"

// One NTFS item as the scan and the recovery see it.
struct FileDetail {
    char szFileName[260];
    char szFolder[260];
    FILETIME ftCreation;
    FILETIME ftModification;
    FILETIME ftRecordChange;
    FILETIME ftLastAccess;
    DWORD dwAttributes;
    DWORD dwNameFlags;
    ULONGLONG n64Size;
};

class CNTFSDrive {
public:
    CNTFSDrive();
    virtual ~CNTFSDrive();
    CNTFSDrive(const CNTFSDrive&) = delete;
    CNTFSDrive& operator=(const CNTFSDrive&) = delete;

    void SetDrive(HANDLE hDrive);
    void SetStartSector(DWORD dwStartSector, DWORD dwBytesPerSector, bool bKeep);
    // Reads the boot sector and loads the MFT, or reuses the one in memory
    // (41). `nRecords` receives the record count of a fresh load.
    DWORD Initialize(DWORD& nRecords);

    DWORD LoadMFT(LONGLONG n64StartCluster, DWORD& nRecords, bool bMirror);
    // Adds one cluster to the deep scan's store of kept clusters.
    DWORD AppendCluster(const BYTE* puchCluster);
    DWORD GetFileDetail(DWORD dwPosition, FileDetail& detail, bool bWantFolder);
    // Puts the folder names from `n64ParentRef` up to the root in front of `path`.
    void BuildFolderPath(ULONGLONG n64ParentRef, std::string& path);

    // Writes the data of the item at store position `dwPosition` to `hOut`.
    DWORD ExtractFile(DWORD dwPosition, HANDLE hOut, ULONGLONG n64Size, const CMFTRecord::Progress& progress);
    // Overwrites an item's record with zeros on the volume: an MFT record
    // (`nCluster` -1) found through the MFT's runs, or a record the deep scan
    // found at a cluster and slot.
    DWORD DeleteFile(DWORD dwPosition, LONG nCluster, DWORD dwSlot);

    // Shows (true) or closes (false) the busy window around the MFT load.
    std::function<void(bool)> m_busyWindow;

    HANDLE m_hDrive = INVALID_HANDLE_VALUE;
    DWORD m_dwStartSector = 0;
    DWORD m_dwBytesPerSector = 512;
    DWORD m_dwBytesPerCluster = 0;
    DWORD m_dwRecordSize = 0;
    DWORD m_dwTotalClusters = 0;
    bool m_bInitialized = false;
    bool m_bSameDrive = false;
    bool m_bStoreReplaced = false;
    platform::Buffer m_puchRecord;
    platform::Buffer m_puchStore;
    DWORD m_dwStoreSize = 0;
    DWORD m_dwStoreClusters = 0;
    DWORD m_dwStoreCapacity = 0;  // bytes the store's memory holds
    RunTable m_runs;

private:
    // Copies the record at `dwPosition` of the store into m_puchRecord and
    // applies its fix-ups; false when the position lies beyond the store.
    bool CopyStoredRecord(ULONGLONG dwPosition);
    void WalkFolderPath(ULONGLONG n64ParentRef, std::string& path);
    void ShowBusy(bool show) {
        if (m_busyWindow) m_busyWindow(show);
    }

    ULONGLONG m_n64LastReference = 0;  // the folder walk's previous parent
    // Folder paths already built, by parent reference: files share folders,
    // and the walk over the store would otherwise climb the same folders for
    // each of them. Emptied whenever the store changes.
    std::unordered_map<ULONGLONG, std::string> m_folderPaths;
};
