// CNTFSDrive: the NTFS engine. It recognises an NTFS volume by its boot
// sector, holds the whole MFT in memory (the record store), walks it for
// deleted records and, when asked, reads every cluster for lost ones (the
// deep scan); what it finds goes into the scan's model and is told to the
// sink. Recovery and wipe read the items back from the model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/engine.h"
#include "core/itemstate.h"
#include "ntfs/itemrecord.h"
#include "ntfs/mftrecord.h"
#include "platform/win32.h"

// One NTFS item in fixed buffers, for callers that want one (the scan's
// model keeps whole names and paths: CNTFSDrive::DescribeRecord).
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
};

class CNTFSDrive : public core::Engine {
public:
    CNTFSDrive();
    ~CNTFSDrive() override;
    CNTFSDrive(const CNTFSDrive&) = delete;
    CNTFSDrive& operator=(const CNTFSDrive&) = delete;

    void SetDrive(HANDLE hDrive);
    void SetStartSector(DWORD dwStartSector, DWORD dwBytesPerSector, bool bKeep);
    // Reads the boot sector and loads the MFT, or reuses the one in memory
    // (41). `nRecords` receives the record count of a fresh load.
    DWORD Initialize(DWORD& nRecords);
    // The first half of Initialize: whether the volume is NTFS (its boot
    // sector), or the MFT in memory is reused (NTFS_MFT_REUSED). Loads
    // nothing; Scan loads the MFT.
    DWORD Recognize();
    // Recognize as the interface tells it: Ok (the MFT is then loaded by the
    // scan, or reused), NotThisVolume, or the failure with its words.
    core::EngineResult Open() override;
    // The second half: loads the MFT of a volume Recognize found NTFS.
    DWORD LoadRecognized(DWORD& nRecords);

    // The engine interface. Scan loads the MFT (unless Recognize found it
    // reused), walks it and, when the sink answers the question OK, runs the
    // deep scan. `records` is the record count of the last load, kept across
    // scans with the MFT.
    void SetScan(const std::string& driveRoot, DWORD* records) {
        m_driveRoot = driveRoot;
        m_records = records;
    }
    void Scan(core::FoundItems& items, core::EngineSink& sink) override;
    HANDLE VolumeHandle() const override { return m_hDrive; }
    core::ItemRow Render(const core::FoundItem& item) const override;
    const core::LiveUse* Live() const override { return m_live.get(); }
    core::EngineResult Extract(const core::FoundItem& item, HANDLE out, const core::ItemProgress& progress,
                               core::ByteRanges& unreadable) override;
    core::EngineResult Wipe(const core::FoundItem& item, const std::vector<core::Extent>& zero,
                            const core::WipeProgress& progress) override;
    core::EngineResult CheckWipe(const core::FoundItem& item, bool inside) override;
    // The last scan could not read the MFT (told through the sink): the
    // volume handle is of no more use.
    bool ScanFailed() const { return m_scanFailed; }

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
    // Reads $Bitmap (the live use the claim map weighs found items against)
    // and notes which MFT records are in use, once per scan and before the
    // deep scan replaces the loaded MFT. False when $Bitmap cannot be read
    // (no live use: states stay unknown).
    bool PrepareStates();
    // Puts the folder names from `n64ParentRef` up to the root in front of
    // `path`: through records the deep scan kept first when `bDeep`, then the
    // MFT's. A reference whose sequence number is not its record's (the
    // record is another item's now) ends in the unknown folder.
    void BuildFolderPath(ULONGLONG n64ParentRef, bool bDeep, std::string& path);
    // The store position of the record a reference names, when that record
    // still has the reference's sequence number (a deleted record one more);
    // ~0 when none has.
    ULONGLONG ResolveReference(ULONGLONG n64Reference, bool bDeep) const;
    // Whether a store position is a record the deep scan kept (else an MFT record).
    bool IsDeepPosition(ULONGLONG n64Position) const { return m_bDeepStore && n64Position >= m_n64MftRecords; }

    // The found item of the record at store position `dwPosition` (its whole
    // name, its folder's path when `bWantFolder`, else the unknown folder),
    // with the MFT number it states of itself (~0: none) and the reference
    // to its parent. 0, or the reason it is no item (in use, damaged, beyond
    // the store).
    struct RecordItem {
        core::FoundItem item;
        ULONGLONG number = ~0ull;
        ULONGLONG parent = 0;  // the parent's MFT number
        ULONGLONG parentReference = ~0ull;  // with its sequence number; ~0: none (an orphan)
        std::uint16_t sequence = 0;
        bool incomplete = false;  // an attribute list names a record not at hand
        // Its named streams, each an item "name:stream" of kind Stream.
        std::vector<core::FoundItem> streams;
    };
    // `bTakeInUse`: a record flagged in use is described too (one the deep
    // scan found in a free cluster: a volume formatted over it).
    DWORD DescribeRecord(DWORD dwPosition, bool bWantFolder, RecordItem& out, bool bTakeInUse = false);

    // Writes the data of the item at store position `dwPosition` to `hOut`.
    // Sectors that cannot be read are zeros in the output and are listed by
    // LastUnreadable (offset and length in the item's data).
    // `nStream` >= 0: the item's named stream of that index instead.
    // `streamName`, when given, is the stream's name: the stream of that
    // name is taken where the index no longer gives it.
    DWORD ExtractFile(DWORD dwPosition, HANDLE hOut, ULONGLONG n64Size, const CMFTRecord::Progress& progress,
                      int nStream = -1, const std::string* streamName = nullptr);
    const std::vector<std::pair<ULONGLONG, ULONGLONG>>& LastUnreadable() const { return m_lastUnreadable; }
    // Wipes an item: first the clusters `zero`, then its record (and its
    // extension records), overwritten with zeros on the volume: an MFT record
    // (`nCluster` -1) found through the MFT's runs, or a record the deep scan
    // found at a cluster and slot. Where every record lies is worked out
    // before anything is written: one that cannot be placed writes nothing
    // (NTFS_UNREAD, and LastUnread says what and why).
    DWORD DeleteFile(DWORD dwPosition, LONGLONG nCluster, DWORD dwSlot, const std::vector<core::Extent>& zero = {},
                     const core::WipeProgress& progress = {}, bool* stopped = nullptr);
    const std::string& LastUnread() const { return m_lastUnread; }

    // Shows (true) or closes (false) the busy window around the MFT load
    // outside a scan (a scan tells its sink).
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
    // The records of the loaded MFT at the store's start; the deep scan's
    // kept units follow them.
    ULONGLONG m_n64MftRecords = 0;
    // Stretches of the store (offset, length) that are the system cache's
    // pages of the MFT mapped in place, while nothing has been written to the
    // store since it was loaded: their pages come back from the volume as
    // they were whenever they are let go.
    std::vector<std::pair<ULONGLONG, ULONGLONG>> m_mappedMft;

private:
    std::vector<std::pair<ULONGLONG, ULONGLONG>> m_lastUnreadable;
    std::string m_lastUnread;
    // Copies the record at `dwPosition` of the store into m_puchRecord and
    // applies its fix-ups; false when the position lies beyond the store.
    bool CopyStoredRecord(ULONGLONG dwPosition);
    // Gathers the item at a store position with its extension records;
    // without `values`, a resident stream's bytes are not kept.
    DWORD Gather(ULONGLONG dwPosition, ntfs::ItemRecord& item, bool values = true);
    ntfs::RecordSource Source(bool deep = false, ULONGLONG base = ~0ull);
    // The source of the loaded MFT's records, built once: the walk gathers
    // tens of thousands of records through it.
    ntfs::RecordSource m_storeSource;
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
    // The bytes a wipe writes over the traces of an item's names in its
    // folders' indexes: a block of the folder (its MFT record, an INDX block)
    // with the item's index entries zeroed and its update sequence put back,
    // and where its pieces lie on the volume.
    struct IndexEdit {
        std::vector<std::pair<ULONGLONG, ULONGLONG>> pieces;  // volume position, length
        std::vector<BYTE> bytes;
        ULONGLONG store = ~0ull;  // the store position of a folder's MFT record
    };
    // Reads the folders of the item at store position `dwPosition` (the
    // parents its names give) and works out the edits; writes nothing.
    // NTFS_UNREAD (LastUnread says what) when a block cannot be read.
    DWORD PlanNameEntries(ULONGLONG dwPosition, std::vector<IndexEdit>& edits);
    DWORD WriteEdits(const std::vector<IndexEdit>& edits);
    // The record of a named stream's file with the stream's attribute taken
    // out (a deleted record of the loaded MFT; others are left as they are).
    DWORD PlanStreamRemoval(ULONGLONG dwPosition, const std::string& streamName, std::vector<IndexEdit>& edits);
    // Where the last MFT run that reaches the medium ends, in bytes of the
    // MFT's data: no record lies beyond.
    ULONGLONG ReadableMftBytes() const;
    // `why`, when given, gets what went wrong when it returns false.
    bool ReadBitmap(std::vector<BYTE>& bitmap, std::string* why = nullptr);
    void WalkFolderPath(ULONGLONG n64ParentRef, bool bDeep, std::string& path);
    // The kept record of MFT number `number` that is an extension record of
    // `base` (any kept record of that number when `base` is ~0); ~0: none.
    ULONGLONG DeepRecordOf(ULONGLONG number, ULONGLONG base) const;
    void ShowBusy(bool show) {
        if (m_sink)
            m_sink->Busy(show);
        else if (m_busyWindow)
            m_busyWindow(show);
    }
    // A message to the scan's sink (none outside a scan).
    void Say(const std::string& text, core::Tone tone) {
        if (m_sink) m_sink->Message(text, tone);
    }
    // The walk over the loaded MFT and the deep scan (ntfswalk.cpp,
    // ntfsdeepscan.cpp); false when the walk ended the scan.
    bool Walk(core::FoundItems& items, core::EngineSink& sink);
    // Lets go of the pages of the mapped stretches of the store below
    // `n64Offset` that the walk has passed (they come back from the cache,
    // unchanged, when a record there is read again): the walk then holds
    // the MFT's records ahead of it and the items found behind it, not both.
    void ReleaseWalked(ULONGLONG n64Offset);
    // The store is written to: nothing of it may be let go from now on.
    void StoreWritten() { m_mappedMft.clear(); }
    ULONGLONG m_n64Released = 0;
    void DeepScan(core::FoundItems& items, core::EngineSink& sink);
    // States from the claim map, told to the sink.
    void ApplyStates(core::FoundItems& items, core::EngineSink& sink);
    // Adds a described record to the model: entry taken, newness.
    core::ItemId AddRecord(core::FoundItems& items, RecordItem&& found, bool deep);
    // Adds a described record and its named streams, and tells the sink.
    void AddFound(core::FoundItems& items, core::EngineSink& sink, RecordItem&& found, bool deep);
    // Links found items to the found folders their parent references name,
    // and orders records of the same MFT number by their sequence numbers.
    void LinkItems(core::FoundItems& items);

    // The scan's copy of $Bitmap (empty: not read) as the claim map's live
    // use, and for each MFT record of the loaded MFT whether it was in use.
    std::vector<BYTE> m_stateBitmap;
    std::unique_ptr<core::LiveUse> m_live;
    std::string m_bitmapUnread;  // why $Bitmap could not be read
    std::vector<bool> m_liveRecordsInUse;

    // The scan's sink while a scan runs.
    core::EngineSink* m_sink = nullptr;
    std::string m_driveRoot;
    DWORD* m_records = nullptr;
    bool m_scanFailed = false;
    // What Recognize read of the boot sector for LoadRecognized.
    // The last Recognize read the boot sector (its NTFS_NOT_NTFS is no read failure).
    bool m_bootRead = false;
    bool m_bRecognized = false;
    LONGLONG m_mftCluster = 0;
    LONGLONG m_mftMirrorCluster = 0;
    // For each item of the scan's model: its MFT number, parent's number and
    // sequence (LinkItems).
    struct Place {
        ULONGLONG number;
        ULONGLONG parentReference;  // ~0: none
        std::uint16_t sequence;
        bool deep;
        core::ItemId owner;  // a stream's file
    };
    std::vector<Place> m_places;
    // Icon and type of the last file rendered: a file whose type the shell
    // cannot tell takes the previous file's.
    mutable int m_fileImage = 0;
    mutable std::string m_fileType;

    ULONGLONG m_n64LastReference = 0;  // the folder walk's previous parent
    bool m_bLastIncomplete = false;
    // After a deep scan: the store position of each kept record by the MFT
    // number it states of itself, to find extension records.
    std::unordered_multimap<ULONGLONG, ULONGLONG> m_deepRecords;
    std::vector<ULONGLONG> m_deepUnitClusters;  // the volume cluster of each kept unit
    bool m_bDeepStore = false;                  // the store holds kept units, not the MFT
    // Folder paths already built, by parent reference: files share folders,
    // and the walk over the store would otherwise climb the same folders for
    // each of them. Emptied whenever the store changes.
    std::unordered_map<ULONGLONG, std::string> m_folderPaths;
    std::unordered_map<ULONGLONG, std::string> m_deepFolderPaths;  // from kept records
};
