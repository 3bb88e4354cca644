// The exFAT engine: reads an exFAT volume through a raw handle, lists deleted
// files and folders (the walk of the folder tree and the deep scan of free
// clusters) into the scan's model, copies a found file's data out, and wipes
// found items.
//
// An item's locator is its first cluster, the cluster that holds its File
// entry and the entry's byte offset in that cluster. Recovery and wiping read
// the entry set back from there and check it before they use it. The
// geometry, the FAT, the allocation bitmap and the up-case table stay valid
// from one Initialize to the next.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/engine.h"
#include "core/filekinds.h"
#include "core/founditems.h"
#include "core/readfailures.h"
#include "core/salvage.h"
#include "exfat/bitmap.h"
#include "exfat/bootregion.h"
#include "exfat/entryset.h"
#include "exfat/fattable.h"
#include "exfat/upcase.h"
#include "platform/readqueue.h"
#include "platform/win32.h"

class CExFATDrive : public core::Engine {
public:
    CExFATDrive() = default;
    ~CExFATDrive() override;
    CExFATDrive(const CExFATDrive&) = delete;
    CExFATDrive& operator=(const CExFATDrive&) = delete;

    // True when the volume's first sector carries the exFAT signature.
    static bool LooksLikeExFat(HANDLE hDrive);

    // Hands the engine a volume handle, which it keeps (closing one it had).
    void SetDrive(HANDLE hDrive, BYTE byDriveCode);
    void CloseDrive();
    HANDLE DriveHandle() const { return m_hDrive; }

    // Reads the boot region (the backup when the main one is damaged), the
    // FAT, and through the root folder the allocation bitmap and the up-case
    // table. A failure's `detail` says what went wrong, for the caller to
    // show; what went wrong without ending it (bitmap sectors that could not
    // be read) is told through the sink when the scan starts.
    core::EngineResult Initialize();
    core::EngineResult Open() override { return Initialize(); }

    // core::Engine. Scan: the walk for deleted items, then the deep-scan
    // question and the deep scan; every deleted set either lists goes into
    // the model.
    void Scan(core::FoundItems& items, core::EngineSink& sink) override;
    HANDLE VolumeHandle() const override { return m_hDrive; }
    core::ItemRow Render(const core::FoundItem& item) const override;
    const core::LiveUse* Live() const override { return m_bitmap.Loaded() ? &m_live : nullptr; }
    // The item's valid bytes from its extents (what cannot be read is zeros,
    // its byte ranges in `unreadable`), then zeros up to its length. The
    // entry set is read back first and must still be the one found.
    core::EngineResult Extract(const core::FoundItem& item, HANDLE out, const core::ItemProgress& progress,
                               core::ByteRanges& unreadable) override;
    // Zeros over `zero` (free heap clusters only), then the item's entry set
    // marked so that no scan lists it; a set wiped already is left as it is.
    // The set is read before anything is written.
    core::EngineResult Wipe(const core::FoundItem& item, const std::vector<core::Extent>& zero,
                            const core::WipeProgress& progress) override;
    // A live entry of the volume (FoundItem::liveEntry) is refused.
    core::EngineResult CheckWipe(const core::FoundItem& item, bool inside) override;

    // The walk and the deep scan on their own (the scan runs both).
    void WalkTree(core::FoundItems& items, core::EngineSink& sink);
    void DeepScan(core::FoundItems& items, core::EngineSink& sink);

    // The last-write time of an item in UTC (the stamp, its hundredths and
    // its UTC offset; a stamp without offset counts as local time).
    static bool ModifiedTime(const exfat::EntrySet& set, FILETIME& utc);
    // Any of a set's stamps as FILETIME ticks in UTC; 0 when it holds none.
    static std::int64_t StampTicks(std::uint32_t timestamp, std::uint8_t tenMs, std::uint8_t utcOffset);

    const exfat::BootRegion& Boot() const { return m_boot; }
    const exfat::AllocationBitmap& Bitmap() const { return m_bitmap; }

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
    // The allocation bitmap as the claim map reads it.
    class BitmapUse : public core::LiveUse {
    public:
        explicit BitmapUse(const CExFATDrive& drive) : m_drive(drive) {}
        std::uint64_t First() const override { return 2; }
        std::uint64_t End() const override { return std::uint64_t{m_drive.m_boot.clusterCount} + 2; }
        std::uint64_t InUse(std::uint64_t first, std::uint64_t count) const override;
        bool Known(std::uint64_t first, std::uint64_t count) const override {
            return m_drive.StateKnown(first, count);
        }

    private:
        const CExFATDrive& m_drive;
    };
    // Engine-private outcomes of the steps below; the interface turns them
    // into EngineResult kinds.
    enum Outcome : DWORD {
        kDone = 0,
        kNoSet = 0x20000002,   // no deleted entry set at the item's place
        kUnread = 0x20000004,  // what the item needs could not be read: m_lastUnread
    };

    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t size);
    std::uint64_t VolumeBytes();
    // Reads the clusters into `bytes`; false, with the code in `failure` when
    // given, when one cannot be read or lies past the medium's end (then
    // nothing is allocated).
    bool ReadClusters(const std::vector<std::uint32_t>& clusters, std::vector<std::uint8_t>& bytes,
                      DWORD* failure = nullptr);
    // Reads a folder's clusters into `bytes` as far as they read: a run that
    // does not read whole is read again sector by sector, and the bytes of
    // each sector that cannot be read are kFolderHole (a type no entry has,
    // never the end mark: a walk passes over them and goes on); those
    // sectors go in `bad` (sectors of the volume). False, with the code in
    // `failure`, when nothing could be read or the clusters lie past the
    // medium's end.
    bool ReadFolder(const std::vector<std::uint32_t>& clusters, std::vector<std::uint8_t>& bytes,
                    core::UnitRanges& bad, DWORD* failure);
    static constexpr std::uint8_t kFolderHole = 0xFF;
    // Reads the allocation bitmap's clusters into `bitmap`, keeping every
    // sector that reads; the bytes of one that does not are 0xFF (their
    // clusters in use), told in one message with the sectors and clusters.
    void ReadBitmap(const std::vector<std::uint32_t>& clusters, std::vector<std::uint8_t>& bitmap);
    // Notes a folder (at `cluster`) that cannot be read; a medium that has
    // ended is told at once, once per scan. The others are told when the
    // walk ends, one message for each reason, with the folders' clusters.
    void TellFolderFailure(std::uint32_t cluster, DWORD code, core::EngineSink& sink);
    void TellFolderFailures(core::EngineSink& sink);
    // Readers for helper threads that read ahead (none when the volume cannot be reopened).
    std::vector<platform::ReadQueue::Reader> HelperReaders(int count,
                                                         platform::CacheUse use = platform::CacheUse::Keep) const;

    // Clusters of a live folder or file stream (NoFatChain or the FAT chain),
    // at most `count`.
    std::vector<std::uint32_t> LiveClusters(std::uint32_t first, bool noFatChain, std::uint64_t count);
    // The clusters a deleted item's first `bytes` are taken from, as extents:
    // contiguous (NoFatChain, one recorded run), or the FAT chain while it
    // stays on free clusters (recorded), then the next free clusters
    // (guessed). Never past the heap's last cluster. False when the entry's
    // clusters cannot be planned (its first cluster out of the heap, more
    // clusters than the heap holds, no free cluster left for a guess);
    // `extents` then holds what could be.
    bool PlanExtents(const exfat::EntrySet& set, std::uint64_t bytes, std::vector<core::Extent>& extents) const;
    // Lays out again the guessed clusters of every found file so that no
    // guess runs over another found item's recorded clusters or first
    // cluster (a folder's clusters as planned count as its own too), nor over
    // an earlier guess: the surest guesses (fewest guessed clusters, then the
    // smaller files) first. Recorded extents never change. After the walk and
    // after the deep scan.
    void LayOutGuesses();
    // The clusters of extents, in data order.
    static std::vector<std::uint32_t> ClustersOf(const std::vector<core::Extent>& extents);

    bool StateKnown(std::uint64_t first, std::uint64_t count) const;

    void WalkFolder(const Folder& folder, std::string& path, bool insideDeleted, core::ItemId parent,
                    std::size_t depth);
    // Adds a listed set to the model (unless a skip rule leaves it out); its id.
    core::ItemId ListSet(const exfat::EntrySet& set, const std::string& folder, const SetPlace& place,
                         core::ItemId parent, bool deep);
    SetPlace PlaceIn(const Folder& folder, std::size_t position, std::size_t bytes) const;
    // Lists the deleted sets of `count` clusters from `first`; with `marks`,
    // only those starting at the offsets it gives.
    void ExamineRun(const std::string& folder, std::uint32_t first, std::size_t count, const std::uint8_t* data,
                    const std::vector<std::uint32_t>* marks = nullptr);
    DWORD ReadSetAt(const SetPlace& place, std::vector<std::uint8_t>& bytes);
    // After a format (src/exfat/formatscan.cpp): the entry sets in use that
    // the deep scan found in free clusters, listed once all are read, each
    // under the old folder whose clusters hold it (found too), else under
    // the unknown folder.
    struct OldSet {
        exfat::EntrySet set;
        SetPlace place;
    };
    std::vector<OldSet> m_oldSets;
    void TakeOldSets();
    // Where the set of an item lies (its entry cluster and offset).
    SetPlace PlaceOf(std::uint32_t entryCluster, std::uint32_t entryOffset) const;
    // The set at `place`, deleted, or with its in-use bits inside a deleted folder.
    DWORD ParseAt(const SetPlace& place, exfat::EntrySet& set);
    // Reads `clusters` for the item; kUnread with m_lastUnread saying `what`
    // could not be read, where and why.
    DWORD ReadForItem(const std::vector<std::uint32_t>& clusters, std::vector<std::uint8_t>& bytes,
                      const std::string& what);
    std::string DriveText() const;

    HANDLE m_hDrive = INVALID_HANDLE_VALUE;
    BYTE m_byDriveCode = 0;
    // The scan's model and sink while a scan runs.
    core::FoundItems* m_items = nullptr;
    core::EngineSink* m_sink = nullptr;
    bool Stopped() const { return m_sink && m_sink->StopRequested(); }
    void Tell(const std::string& text, core::Tone tone) {
        if (m_sink) m_sink->Message(text, tone);
    }

    exfat::BootRegion m_boot;
    exfat::FatTable m_fat;
    exfat::AllocationBitmap m_bitmap;
    exfat::UpcaseTable m_upcase;
    BitmapUse m_live{*this};
    std::uint64_t m_volumeBytes = 0;
    // The clusters of the heap that lie on the medium (at most clusterCount).
    std::uint32_t m_heldClusters = 0;
    // Clusters whose bits in the allocation bitmap could not be read, as
    // (first, count), ascending: taken as in use, and of unknown state.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_unknownClusters;
    // What Initialize found wrong without ending it, told when the scan starts.
    std::vector<std::string> m_initWarnings;
    // The root's entries, for the walk's progress.
    std::size_t m_walkEntries = 0;
    // Whether this scan has said that the medium ends before a folder.
    bool m_mediumEndTold = false;
    // Folders the walk did not enter for lying deeper than its bound, and
    // the path of the first of them: told when the walk ends.
    std::size_t m_foldersTooDeep = 0;
    std::string m_firstTooDeep;
    // The folders the walk could not read, by reason.
    std::map<DWORD, std::vector<std::uint32_t>> m_folderFailures;
    // Sectors of folders read in part, by reason (the rest of each was walked).
    std::map<DWORD, core::UnitRanges> m_folderSectorFailures;
    // The root's unreadable sectors were told when the volume was opened.
    bool m_rootUnreadTold = false;
    std::string m_lastUnread;

    // Folders the walk has entered, by first cluster: a damaged volume that
    // links a folder twice is walked once.
    std::unordered_set<std::uint32_t> m_walked;
    // The clusters of the folders the walk read from the root through sets
    // in use (the root and the live folders outside deleted ones): the
    // current file system's own folders, whatever the bitmap says of them.
    // A set in use that the deep scan finds in one of them is a live entry.
    std::unordered_set<std::uint32_t> m_liveFolderClusters;
    // Where each listed set lies, by (entry cluster, offset), for sets that
    // run over more than one cluster.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> m_setClusters;
    // The walk's items by (entry cluster, offset): the deep scan finds some again.
    std::map<std::pair<std::uint32_t, std::uint32_t>, core::ItemId> m_walkItems;
    // Clusters each listed item's bytes need, by item id (0: nothing to lay out).
    std::vector<std::uint64_t> m_neededClusters;
    // Rows take the type of the previous file the shell could not tell: the
    // rows are rendered in the order they are listed.
    mutable core::FileKinds m_fileKinds;
};
