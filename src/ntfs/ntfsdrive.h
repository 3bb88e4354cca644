// CNTFSDrive: the NTFS engine. It recognises an NTFS volume by its boot
// sector, holds the whole MFT in memory (the record store), and turns stored
// records into the details the scan lists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/itemstate.h"
#include "ntfs/itemrecord.h"
#include "ntfs/mftrecord.h"
#include "platform/win32.h"

// One NTFS item as the scan and the recovery see it.
// Names are UTF-8 of fewer than 260 UTF-16 characters, which takes at most
// three bytes each.
constexpr std::size_t kMaxNameCharacters = 260;
struct FileDetail {
    char szFileName[kMaxNameCharacters * 3];
    char szFolder[kMaxNameCharacters * 3];
    FILETIME ftCreation;
    FILETIME ftModification;
    FILETIME ftRecordChange;
    FILETIME ftLastAccess;
    DWORD dwAttributes;
    DWORD dwNameFlags;
    ULONGLONG n64Size;
    // What $Bitmap and the MFT say now of the item's chances (unknown until
    // PrepareStates has run).
    core::ItemState state;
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
    // The clusters of the MFT's mirror (first, count) when the MFT itself was
    // read; none when the mirror stood in for it. Their records are copies.
    std::pair<ULONGLONG, ULONGLONG> MirrorClusters() const { return m_mirror; }
    // Adds one unit (StoreUnit() bytes: a cluster, or a record where records
    // are larger than clusters) to the deep scan's store of kept units.
    // `n64Cluster` is where the unit starts on the volume.
    DWORD AppendCluster(const BYTE* puchCluster, ULONGLONG n64Cluster = 0);
    DWORD StoreUnit() const { return std::max(m_dwBytesPerCluster, m_dwRecordSize); }
    // Empties the store for a deep scan.
    void ClearStore();
    DWORD GetFileDetail(DWORD dwPosition, FileDetail& detail, bool bWantFolder);
    // Whether the last GetFileDetail met an attribute list naming a record
    // that is not (or not yet) in the store.
    bool LastDetailIncomplete() const { return m_bLastIncomplete; }
    // Reads $Bitmap and notes which MFT records are in use, once per scan and
    // before the deep scan replaces the loaded MFT: GetFileDetail then tells
    // each item's state from them without reading the volume. False when
    // $Bitmap cannot be read (states stay unknown).
    bool PrepareStates();
    // The state of a gathered item whose record states MFT number `number`
    // (~0: none) and was found by the deep scan (`deep`) or in the MFT.
    core::ItemState StateOf(const ntfs::ItemRecord& item, ULONGLONG number, bool deep) const;
    // Puts the folder names from `n64ParentRef` up to the root in front of `path`.
    void BuildFolderPath(ULONGLONG n64ParentRef, std::string& path);

    // Writes the data of the item at store position `dwPosition` to `hOut`.
    // Sectors that cannot be read are zeros in the output and are listed by
    // LastUnreadable (offset and length in the item's data).
    DWORD ExtractFile(DWORD dwPosition, HANDLE hOut, ULONGLONG n64Size, const CMFTRecord::Progress& progress);
    const std::vector<std::pair<ULONGLONG, ULONGLONG>>& LastUnreadable() const { return m_lastUnreadable; }
    // Wipes an item: first the clusters of its data that $Bitmap shows free,
    // then its record (and its extension records), overwritten with zeros on
    // the volume: an MFT record (`nCluster` -1) found through the MFT's runs,
    // or a record the deep scan found at a cluster and slot.
    // One that cannot read $Bitmap writes nothing: NTFS_UNREAD, and
    // LastUnread says what and why.
    DWORD DeleteFile(DWORD dwPosition, LONGLONG nCluster, DWORD dwSlot);
    const std::string& LastUnread() const { return m_lastUnread; }

    // Shows (true) or closes (false) the busy window around the MFT load.
    std::function<void(bool)> m_busyWindow;

    HANDLE m_hDrive = INVALID_HANDLE_VALUE;
    DWORD m_dwStartSector = 0;
    DWORD m_dwBytesPerSector = 512;
    DWORD m_dwBytesPerCluster = 0;
    DWORD m_dwRecordSize = 0;
    ULONGLONG m_n64TotalClusters = 0;
    std::pair<ULONGLONG, ULONGLONG> m_mirror{0, 0};
    bool m_bInitialized = false;
    bool m_bSameDrive = false;
    bool m_bStoreReplaced = false;
    platform::Buffer m_puchRecord;
    platform::Buffer m_puchStore;
    ULONGLONG m_n64StoreSize = 0;
    ULONGLONG m_n64StoreClusters = 0;  // units kept by the deep scan
    ULONGLONG m_n64StoreCapacity = 0;  // bytes the store's memory holds
    // Where the MFT's data lies on the volume, in the order of its data.
    std::vector<ntfs::Extent> m_mftExtents;

private:
    std::vector<std::pair<ULONGLONG, ULONGLONG>> m_lastUnreadable;
    std::string m_lastUnread;
    // Copies the record at `dwPosition` of the store into m_puchRecord and
    // applies its fix-ups; false when the position lies beyond the store.
    bool CopyStoredRecord(ULONGLONG dwPosition);
    // Gathers the item at a store position with its extension records.
    DWORD Gather(ULONGLONG dwPosition, ntfs::ItemRecord& item);
    ntfs::RecordSource Source();
    bool ReadClusters(ULONGLONG n64Lcn, ULONGLONG n64Count, BYTE* puchInto);
    DWORD Seek(ULONGLONG n64Position);
    // The bytes of the medium from the volume's start on (0: not known).
    ULONGLONG MediumBytes() const;
    // Calls `visit` with the volume position and length of each piece of the
    // MFT's bytes [offset, offset + length); false when a piece is not mapped
    // or `visit` refuses.
    bool ForEachMftPiece(ULONGLONG n64Offset, ULONGLONG n64Length,
                         const std::function<bool(ULONGLONG, ULONGLONG)>& visit) const;
    DWORD WriteZeros(ULONGLONG n64Position, ULONGLONG n64Length);
    // Where the last MFT run that reaches the medium ends, in bytes of the
    // MFT's data: no record lies beyond.
    ULONGLONG ReadableMftBytes() const;
    // Zeros the data clusters of `item` that $Bitmap shows free.
    DWORD WipeFreeClusters(const ntfs::ItemRecord& item);
    // `why`, when given, gets what went wrong when it returns false.
    bool ReadBitmap(std::vector<BYTE>& bitmap, std::string* why = nullptr);
    void WalkFolderPath(ULONGLONG n64ParentRef, std::string& path);
    void ShowBusy(bool show) {
        if (m_busyWindow) m_busyWindow(show);
    }

    // The scan's copy of $Bitmap (empty: not read) and, for each MFT record
    // of the loaded MFT, whether it was in use.
    std::vector<BYTE> m_stateBitmap;
    std::vector<bool> m_liveRecordsInUse;

    ULONGLONG m_n64LastReference = 0;  // the folder walk's previous parent
    bool m_bLastIncomplete = false;
    // After a deep scan: the store position of each kept record by the MFT
    // number it states of itself, to find extension records.
    std::unordered_map<ULONGLONG, ULONGLONG> m_deepRecords;
    std::vector<ULONGLONG> m_deepUnitClusters;  // the volume cluster of each kept unit
    bool m_bDeepStore = false;                  // the store holds kept units, not the MFT
    // Folder paths already built, by parent reference: files share folders,
    // and the walk over the store would otherwise climb the same folders for
    // each of them. Emptied whenever the store changes.
    std::unordered_map<ULONGLONG, std::string> m_folderPaths;
};
