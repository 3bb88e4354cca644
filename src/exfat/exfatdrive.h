// The exFAT engine: reads an exFAT volume through a raw handle, lists deleted
// files and folders (the walk of the folder tree and the deep scan of free
// clusters), copies a found file's data out, and wipes found items.
//
// Rows carry, in the hidden columns, the item's first cluster (6), the
// cluster that holds its File entry (7) and the entry's byte offset in that
// cluster (8). Recovery and wiping read the entry set back from there and
// check it before they use it. The geometry, the FAT, the allocation bitmap
// and the up-case table stay valid from one Initialize to the next.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/filekinds.h"
#include "core/founditemlist.h"
#include "core/itemstate.h"
#include "core/readfailures.h"
#include "exfat/bitmap.h"
#include "exfat/bootregion.h"
#include "exfat/entryset.h"
#include "exfat/fattable.h"
#include "exfat/upcase.h"
#include "platform/readqueue.h"
#include "platform/win32.h"

namespace app {
class SalvikView;
}

class CExFATDrive {
public:
    // Engine result codes besides the system's.
    static constexpr DWORD kErrBootRegion = 15;   // the boot region cannot be read
    static constexpr DWORD kErrNotExFat = 42;     // no usable exFAT boot region
    static constexpr DWORD kErrTables = 43;       // the FAT, bitmap or up-case table cannot be used
    static constexpr DWORD kErrOverwritten = 0x20000001;  // the item's clusters are in use by another file
    static constexpr DWORD kErrNoSet = 0x20000002;        // no deleted entry set at the row's place
    static constexpr DWORD kErrTooLong = 0x20000003;      // a length larger than the volume's heap
    static constexpr DWORD kErrUnread = 0x20000004;       // what the item needs could not be read: LastUnread

    struct ProgressBar {
        app::SalvikView* view = nullptr;
        int id = 0;
    };

    CExFATDrive() = default;
    ~CExFATDrive();
    CExFATDrive(const CExFATDrive&) = delete;
    CExFATDrive& operator=(const CExFATDrive&) = delete;

    // True when the volume's first sector carries the exFAT signature.
    static bool LooksLikeExFat(HANDLE hDrive);

    // Hands the engine a volume handle, which it keeps (closing one it had).
    void SetDrive(HANDLE hDrive, BYTE byDriveCode, core::FoundItemList* pList, app::SalvikView* pView);
    void CloseDrive();
    HANDLE DriveHandle() const { return m_hDrive; }

    // Reads the boot region (the backup when the main one is damaged), the
    // FAT, and through the root folder the allocation bitmap and the up-case
    // table. 0, 15, 42, 43 or a system code; the failure has been shown.
    DWORD Initialize();

    // The walk for deleted items, then the deep-scan question and the deep scan.
    void ScanDrive(std::string filter);
    void WalkTree();
    void DeepScan(const std::string& folder);

    // The deleted entry set at a row's place (columns 7 and 8); 0 or kErrNoSet.
    DWORD ReadItem(std::uint32_t entryCluster, std::uint32_t entryOffset, exfat::EntrySet& set);
    // 0 when the item's data can be read back whole from free clusters;
    // kErrOverwritten when a cluster it needs is in use by another file.
    DWORD CheckRecoverable(const exfat::EntrySet& set);
    // The clusters a listed folder's entries lie in, as the walk read them;
    // empty when they are in use again. The rows found there are its items.
    std::vector<std::uint32_t> FolderClusters(const exfat::EntrySet& set);
    // Writes the item's valid bytes, then zeros up to its length. 0 or a code.
    // A run that does not read whole is read again cluster by cluster, then
    // sector by sector: what cannot be read is zeros in the output, its byte
    // ranges (in the file) in LastUnreadable, and the call still succeeds.
    DWORD ExtractFile(HANDLE hFile, const exfat::EntrySet& set, ProgressBar progress);
    const core::ByteRanges& LastUnreadable() const { return m_lastUnreadable; }
    // Wipes the item at a row's place: zeros over its clusters that are free,
    // then its entry set marked so that no scan lists it (a folder's items
    // first). 0 or a code; a place that holds an already wiped set is 0.
    // Everything the wipe needs is read before anything is written: one that
    // cannot read it writes nothing and returns kErrUnread.
    DWORD DeleteFile(std::uint32_t entryCluster, std::uint32_t entryOffset, ProgressBar progress);
    // After kErrUnread: what could not be read, where and why ("its entry
    // set (cluster 5) could not be read: <the system's text>").
    const std::string& LastUnread() const { return m_lastUnread; }

    // The last-write time of an item in UTC (the stamp, its hundredths and
    // its UTC offset; a stamp without offset counts as local time).
    static bool ModifiedTime(const exfat::EntrySet& set, FILETIME& utc);

    const exfat::BootRegion& Boot() const { return m_boot; }
    const exfat::AllocationBitmap& Bitmap() const { return m_bitmap; }
    int FoundCount() const { return m_nFound; }

private:
    // Where a set lies: the clusters its bytes run over (in order) and the
    // offset of its first byte in the first of them.
    struct SetPlace {
        std::vector<std::uint32_t> clusters;
        std::uint32_t offset = 0;
    };
    // The clusters a folder's entries lie in, read into one buffer.
    struct Folder {
        std::vector<std::uint32_t> clusters;
        std::vector<std::uint8_t> bytes;
    };

    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t size);
    std::uint64_t VolumeBytes();
    // Reads the clusters into `bytes`; false, with the code in `failure` when
    // given, when one cannot be read or lies past the medium's end (then
    // nothing is allocated).
    bool ReadClusters(const std::vector<std::uint32_t>& clusters, std::vector<std::uint8_t>& bytes,
                      DWORD* failure = nullptr);
    // Reads the allocation bitmap's clusters into `bitmap`, keeping every
    // sector that reads; the bytes of one that does not are 0xFF (their
    // clusters in use), told in one message with the sectors and clusters.
    void ReadBitmap(const std::vector<std::uint32_t>& clusters, std::vector<std::uint8_t>& bitmap);
    // Notes a folder (at `cluster`) that cannot be read; a medium that has
    // ended is told at once, once per scan. The others are told when the
    // walk ends, one message for each reason, with the folders' clusters.
    void TellFolderFailure(std::uint32_t cluster, DWORD code);
    void TellFolderFailures();
    // Readers for helper threads that read ahead (none when the volume cannot be reopened).
    std::vector<platform::ReadQueue::Reader> HelperReaders(int count,
                                                         platform::CacheUse use = platform::CacheUse::Keep) const;

    // Clusters of a live folder or file stream (NoFatChain or the FAT chain),
    // at most `count`.
    std::vector<std::uint32_t> LiveClusters(std::uint32_t first, bool noFatChain, std::uint64_t count);
    // The clusters a deleted item's first `bytes` are taken from: contiguous
    // (NoFatChain), or the FAT chain while it stays on free clusters, then
    // the next free clusters. `overwritten` is set when a needed cluster is in
    // use, or when no free cluster is left for it.
    DWORD PlanDeleted(const exfat::EntrySet& set, std::uint64_t bytes, std::vector<std::uint32_t>& clusters,
                      bool& overwritten);

    // The state a row shows for a deleted item, from the allocation bitmap
    // and the FAT read when the volume was opened.
    core::ItemState StateOf(const exfat::EntrySet& set) const;

    void WalkFolder(const Folder& folder, std::string& path, bool insideDeleted, std::size_t depth);
    bool ListSet(const exfat::EntrySet& set, const std::string& folder, const SetPlace& place);
    SetPlace PlaceIn(const Folder& folder, std::size_t position, std::size_t bytes) const;
    bool PassesFilter(const std::string& name) const;
    // Lists the deleted sets of `count` clusters from `first`; with `marks`,
    // only those starting at the offsets it gives.
    void ExamineRun(const std::string& folder, std::uint32_t first, std::size_t count, const std::uint8_t* data,
                    const std::vector<std::uint32_t>* marks = nullptr);
    DWORD ReadSetAt(const SetPlace& place, std::vector<std::uint8_t>& bytes);
    // Where the set of a row lies (columns 7 and 8).
    SetPlace PlaceOfRow(std::uint32_t entryCluster, std::uint32_t entryOffset) const;
    // The set at `place`, deleted, or with its in-use bits inside a deleted folder.
    DWORD ParseAt(const SetPlace& place, exfat::EntrySet& set);
    DWORD ZeroClusters(const std::vector<std::uint32_t>& clusters, ProgressBar progress, std::uint64_t& done);
    // With `dry`, reads all the wipe needs and writes nothing.
    DWORD WipeSet(const SetPlace& place, const exfat::EntrySet& set, ProgressBar progress, std::uint64_t& done,
                  std::size_t depth, bool dry);
    // Reads `clusters` for the item; kErrUnread with LastUnread saying `what`
    // could not be read, where and why.
    DWORD ReadForItem(const std::vector<std::uint32_t>& clusters, std::vector<std::uint8_t>& bytes,
                      const std::string& what);

    HANDLE m_hDrive = INVALID_HANDLE_VALUE;
    BYTE m_byDriveCode = 0;
    core::FoundItemList* m_pList = nullptr;
    app::SalvikView* m_pView = nullptr;
    std::string m_filter;
    int m_nFound = 0;

    exfat::BootRegion m_boot;
    exfat::FatTable m_fat;
    exfat::AllocationBitmap m_bitmap;
    exfat::UpcaseTable m_upcase;
    std::uint64_t m_volumeBytes = 0;
    // The clusters of the heap that lie on the medium (at most clusterCount).
    std::uint32_t m_heldClusters = 0;
    // Clusters whose bits in the allocation bitmap could not be read, as
    // (first, count), ascending: taken as in use, and of unknown state.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_unknownClusters;
    bool StateKnown(std::uint64_t first, std::uint64_t count) const;
    // Whether this scan has said that the medium ends before a folder.
    bool m_mediumEndTold = false;
    core::ByteRanges m_lastUnreadable;
    // The folders the walk could not read, by reason.
    std::map<DWORD, std::vector<std::uint32_t>> m_folderFailures;
    std::string m_lastUnread;

    // Folders the walk has entered, by first cluster: a damaged volume that
    // links a folder twice is walked once.
    std::unordered_set<std::uint32_t> m_walked;
    // Where each listed set lies, by (entry cluster, offset), for sets that
    // run over more than one cluster.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> m_setClusters;
    core::FileKinds m_fileKinds;
};
