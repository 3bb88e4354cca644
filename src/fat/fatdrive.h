// The FAT engine: reads a FAT12, FAT16 or FAT32 volume through a raw handle,
// finds deleted files and folders whose data can still be found (the
// directory walk and the deep scan of free clusters), copies a found file's
// data out, and wipes found items.
//
// What it finds goes into the scan's model as typed items (core::FoundItem);
// their locator holds the first cluster and where the directory entry lies:
// for deep-scan items the cluster and byte offset, for walk items the first
// cluster of the folder it was found in and its entry number there. That is
// all that recovery and wiping need later. The geometry and the copy of the
// first FAT stay valid from one Initialize to the next.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/claimruns.h"
#include "core/engine.h"
#include "core/filekinds.h"
#include "core/founditems.h"
#include "core/readfailures.h"
#include "core/salvage.h"
#include "fat/bootsector.h"
#include "fat/direntry.h"
#include "fat/fattable.h"
#include "fat/oemname.h"
#include "platform/vwin32.h"
#include "platform/win32.h"

class CFATDrive : public core::Engine {
public:
    // Where a found item lies, from its locator.
    struct ItemPlace {
        std::uint32_t firstCluster = 0;
        std::uint32_t size = 0;
        bool folder = false;
        // Deep-scan items: the cluster holding the entry and its byte offset.
        std::uint32_t entryCluster = 0;
        std::uint32_t entryOffset = 0;
        // Walk items: the folder's first cluster (0: the fixed root of FAT12
        // and FAT16) and the entry's number in it.
        bool walkEntry = false;
        std::uint32_t folderCluster = 0;
        std::uint32_t entryIndex = 0;
    };

    CFATDrive() = default;
    // Releases the FAT copy and the handle the engine kept.
    ~CFATDrive() override;
    CFATDrive(const CFATDrive&) = delete;
    CFATDrive& operator=(const CFATDrive&) = delete;

    // Hands the engine a volume: the raw volume handle (`bNT` set) or the
    // Windows 9x DOS device, and the drive code (1 = A:). The engine keeps the
    // handle from now on; a handle given earlier is closed.
    void SetDrive(HANDLE hDrive, BYTE byDriveCode, BOOL bNT);
    // Closes the kept handle (after a failed Initialize the caller gives it up).
    void CloseDrive();

    // Reads the boot sector (probing the sector size), decides the type, takes
    // the geometry and loads the first FAT. A FAT32 boot sector that fails
    // its checks is replaced by its backup in sector 6. 0, one of the
    // engine's own codes (which Open names) or a system code.
    DWORD Initialize();
    // Initialize as a result the dialog can tell: BootUnreadable and
    // NotThisVolume with the words to show, TablesUnusable (its detail says
    // what; LastError and UnreadableFatSectors tell a FAT that could not be
    // read), or a system error.
    core::EngineResult Open() override;

    // The OEM code page short names are decoded from ("437" unless set).
    // False, and 437 kept, for a code page iconv does not know.
    bool SetOemCodePage(const std::string& name);
    const std::string& OemCodePageName() const { return m_oem->Name(); }

    // Whole-sector transfers relative to the start of the volume; 1 or 0.
    // ReadLogicalSectors32 is silent; the other two show the failure on the NT
    // family.
    int ReadLogicalSectors32(DWORD dwStartSector, WORD wSectors, LPBYTE lpSectBuff);
    int ReadLogicalSectors16(DWORD dwStartSector, WORD wSectors, LPBYTE lpSectBuff);
    int WriteLogicalSectors(DWORD dwStartSector, WORD wSectors, LPBYTE lpSectBuff);
    // Windows 9x logical volume lock (IOCTL 440Dh, 4Ah) and unlock (6Ah).
    BOOL LockLogicalVolume(BYTE byLockLevel, WORD wPermissions);
    BOOL UnlockLogicalVolume();

    // core::Engine. Scan walks the directory tree for deleted items, then
    // asks about the deep scan; every item either finds goes into `items`.
    void Scan(core::FoundItems& items, core::EngineSink& sink) override;
    HANDLE VolumeHandle() const override { return m_hDrive; }
    core::ItemRow Render(const core::FoundItem& item) const override;
    const core::LiveUse* Live() const override { return m_fat.Loaded() ? &m_live : nullptr; }
    // Copies a found file's data: its extents, cut to its size. A piece that
    // does not read whole is read again cluster by cluster, then sector by
    // sector: what cannot be read is zeros in the output and its byte ranges
    // go to `unreadable`, while the call still succeeds. Extents that hold
    // less than the size (no free cluster was left for the rest) end in
    // ERROR_HANDLE_EOF after what they hold.
    core::EngineResult Extract(const core::FoundItem& item, HANDLE out, const core::ItemProgress& progress,
                               core::ByteRanges& unreadable) override;
    // Zeros over exactly `zero` (inside the data area), then the item's short
    // entry and the long-name entries in front of it (first byte 0xE5, the
    // rest zeros). The FAT is not changed. The entry is read first: one that
    // cannot be read writes nothing (Unread, with the detail).
    core::EngineResult CheckWipe(const core::FoundItem& item, bool inside) override;
    core::EngineResult Wipe(const core::FoundItem& item, const std::vector<core::Extent>& zero,
                            const core::WipeProgress& progress) override;

    // The extents a deleted file of `size` bytes from `firstCluster` is
    // assumed to have: its first cluster, then at every cluster boundary the
    // first cluster after the current one that the FAT copy shows as free and
    // that another found item does not claim (what `claims`, when given,
    // shows claimed by an owner other than `self`), never past the
    // volume's last cluster. The clusters that follow the first directly are
    // taken as they are; from the first one that skips clusters on, the rest
    // is marked guessed. The guess ends short, its last cluster marked
    // guessed, where no such cluster is left.
    std::vector<core::Extent> FileExtents(std::uint32_t firstCluster, std::uint64_t size,
                                          const core::ClaimRuns* claims, std::uint32_t self) const;
    std::vector<core::Extent> FileExtents(std::uint32_t firstCluster, std::uint64_t size) const;
    // The clusters of the data area: [2, DataEnd()), the last cluster the FAT
    // has an entry for or the medium holds, whichever comes first.
    std::uint32_t DataEnd() const;

    // True when a FAT32 item's first cluster may be only the low word of its
    // real start: a cluster above it with the same low word is free as well,
    // no other found item starts there (`starts`), and no deleted entry the
    // scan found kept a high word.
    bool HighWordMayBeLost(std::uint32_t firstCluster, std::uint64_t size,
                           const std::unordered_set<std::uint32_t>& starts) const;
    // The free clusters above a FAT32 first cluster below 65536 with its low
    // word where no found item starts, past the file's own clusters.
    std::vector<std::uint32_t> LowWordAlternatives(std::uint32_t firstCluster, std::uint64_t size,
                                                   const std::unordered_set<std::uint32_t>& starts) const;
    // Whether a file's low-word first cluster plainly holds its start and no
    // alternative does (reads the first sector of each).
    bool StartIsPlain(const core::FoundItem& item, const std::vector<std::uint32_t>& alternatives);
    // Whether a found file's first cluster may be only a low word (the
    // evidence weighed is listed where it is defined).
    bool StartDoubted(const core::FoundItem& item, const std::unordered_set<std::uint32_t>& starts);

    // Where a found item of this engine lies, from its locator.
    static ItemPlace PlaceOf(const core::FoundItem& item);
    // Column 8 of a walk row, and back.
    static std::string FormatWalkLocator(std::uint32_t folderCluster, std::uint32_t index);
    static bool ParseWalkLocator(const std::string& cell, std::uint32_t& folderCluster, std::uint32_t& index);

    static std::string MakeAttributeText(BYTE byAttributes) { return fat::MakeAttributeText(byAttributes); }

    // Read access for the dialog and tests.
    HANDLE DriveHandle() const { return m_hDrive; }
    bool IsFAT12() const { return m_bFAT12; }
    bool IsFAT16() const { return m_bFAT16; }
    WORD BytesPerSector() const { return m_wBytesPerSector; }
    BYTE SectorsPerCluster() const { return m_bySectorsPerCluster; }
    WORD ReservedSectors() const { return m_wReservedSectors; }
    BYTE NumberOfFATs() const { return m_byNumberOfFATs; }
    WORD RootEntries() const { return m_wRootEntries; }
    DWORD SectorsPerFAT() const { return m_dwSectorsPerFAT; }
    DWORD RootCluster() const { return m_dwRootCluster; }
    DWORD BytesPerCluster() const { return m_dwBytesPerCluster; }
    DWORD FirstDataSector() const { return m_dwFirstDataSector; }
    const fat::FatTable& FatCopy() const { return m_fat; }
    // The system code of the last failed transfer (0: none, or not a read).
    DWORD LastError() const { return m_dwLastError; }
    // After a FAT that could not be read: the sectors no copy gave, in each
    // copy tried ("sector 16 of copy 1; sector 32 of copy 2").
    const std::string& UnreadableFatSectors() const { return m_fatUnreadable; }

private:
    // The engine's own results of Initialize besides the system's codes.
    static constexpr DWORD kErrBootSector = 15;  // sector 0 cannot be read
    static constexpr DWORD kErrUnknownType = 42; // not FAT12, FAT16 or FAT32
    static constexpr DWORD kErrFatAccess = 43;   // the FAT cannot be read or used

    // What the live file system uses: a cluster whose FAT entry is not 0.
    class FatUse : public core::LiveUse {
    public:
        explicit FatUse(const CFATDrive& drive) : m_drive(drive) {}
        std::uint64_t First() const override { return 2; }
        std::uint64_t End() const override { return m_drive.DataEnd(); }
        std::uint64_t InUse(std::uint64_t first, std::uint64_t count) const override;

    private:
        const CFATDrive& m_drive;
    };

    enum class Reader { Silent32, Loud16 };
    struct DirWalk;

    fat::FatType Type() const;
    Reader DataReader() const { return (m_bFAT12 || m_bFAT16) ? Reader::Loud16 : Reader::Silent32; }
    // Reads any number of sectors with the reader of the type, in requests of
    // at most 65535 sectors.
    bool ReadSectors(Reader reader, std::uint64_t first, std::uint64_t count, std::uint8_t* buffer);
    bool WriteSectors(std::uint64_t first, std::uint64_t count, const std::uint8_t* buffer);
    // One transfer through the volume handle on the NT family, without any
    // box: 0 or the system code; `moved` gets the bytes moved, and
    // `seekFailed`, when given, tells whether moving the file pointer failed.
    DWORD TransferNt(bool write, std::uint64_t first, std::uint64_t count, void* buffer, DWORD& moved,
                     bool* seekFailed = nullptr);
    // The same, with the failure shown in two boxes (the sector reader and
    // writer that report their own errors).
    int LoudTransferNt(bool write, DWORD dwStartSector, WORD wSectors, LPBYTE lpSectBuff, const char* method);
    // One request of the Windows 9x DOS device; true when it succeeded.
    bool Dos9xTransfer(int kind, std::uint64_t first, WORD count, void* buffer);
    // One request to the DOS device; true when it went through without the carry flag.
    bool CallVwin32(DWORD code, DIOC_REGISTERS& reg);
    // Interrupt 21h function 440Dh (generic block-device request) with a minor code.
    bool DosIoctl440D(DWORD minor, DWORD ebx, DWORD edx);
    void ShowSystemError(DWORD code) { ShowSystemError(std::string(), code); }
    void ShowSystemError(const std::string& prefix, DWORD code);
    // Reads sectors without any box, in requests of at most 65535 sectors,
    // with the reader of the type (on Windows 9x) or the volume handle: 0 or
    // the failure's code (a read cut short by the medium's end is
    // ERROR_HANDLE_EOF).
    DWORD ReadQuiet(std::uint64_t first, std::uint64_t count, std::uint8_t* buffer);
    // Reads the FAT into `table` sector by sector where a whole read failed:
    // the copy the volume keeps up to date, then, where the copies mirror
    // each other, what it could not give from the next copies. 0, or the
    // code of the failure when some sector is in no copy readable.
    DWORD ReadFatCopies(const fat::BootSector& boot, fat::FatType type, std::uint8_t* table);
    // Notes a directory (at `sector`) that cannot be read; a medium that has
    // ended is told at once, once per scan. The others are told when the walk
    // ends, one message for each reason, with the directories' sectors.
    void TellDirectoryFailure(std::uint64_t sector, DWORD code);
    void TellDirectoryFailures();
    // The last failure's system code, never 0.
    DWORD FailureCode(DWORD fallback) const { return m_dwLastError ? m_dwLastError : fallback; }

    std::uint64_t ClusterSector(std::uint32_t cluster) const {
        return static_cast<std::uint64_t>(cluster - 2) * m_bySectorsPerCluster + m_dwFirstDataSector;
    }
    // A cluster of the data area: the FAT's entries past the volume's last
    // cluster stand for nothing on it.
    bool ClusterAddressable(std::uint32_t cluster) const {
        return cluster >= 2 && m_fat.InBounds(cluster) && cluster < DataEnd();
    }

    // The walk of one directory, common to the three types. `self`: the
    // found folder whose entries these are (kNoItem: a live folder or the
    // root); its extents become the clusters read.
    void ScanDirectory(std::uint32_t cluster, std::string& path, bool root, bool deleted, core::ItemId self);
    // Reads a directory: the fixed root of FAT12 and FAT16, the chain of a
    // directory whose first cluster is in use, or the guessed extent of one
    // whose first cluster is free (the cluster and those directly after it
    // that are free and read as directory entries, up to the first end
    // entry). `clusters` gets the clusters read; `walked`, when given, ends
    // the directory at a cluster it holds and takes every cluster read.
    // A read that failed: its code, its sectors and where its bytes begin in
    // the buffer read into.
    struct ReadFailure {
        DWORD code = ERROR_SUCCESS;
        std::uint64_t sector = 0, count = 0;
        std::size_t at = 0;
    };
    // With `failure`, a read that fails is kept there (the first one) and
    // shows no box; the walk's reads tell each failure themselves.
    // A read that fails whole is read again sector by sector (as recovery's
    // salvage reader does): what reads is kept, the unreadable sectors are
    // zeros in `buffer` and their byte spans there go in `holes` (when
    // given), so that a walk passes over them and goes on after them.
    bool ReadDirectory(std::uint32_t cluster, bool root, std::vector<std::uint8_t>& buffer,
                       std::vector<std::uint32_t>& clusters, std::unordered_set<std::uint32_t>* walked,
                       ReadFailure* failure = nullptr,
                       std::vector<std::pair<std::size_t, std::size_t>>* holes = nullptr);
    // Reads `count` sectors from `first`, those that fail one by one: 0 when
    // all read, else the code of the failure; the unreadable sectors are
    // zeros and are added to `bad` (absolute sectors).
    DWORD ReadSalvaged(std::uint64_t first, std::uint64_t count, std::uint8_t* into, core::UnitRanges& bad);
    // "its entry (sector 33) could not be read: <the system's text>"
    static std::string UnreadText(const std::string& what, const ReadFailure& failure);
    bool FixedRoot(bool root) const { return root && (m_bFAT12 || m_bFAT16); }
    // The first sector of the fixed root directory.
    std::uint64_t RootSector() const {
        return m_wReservedSectors + static_cast<std::uint64_t>(m_byNumberOfFATs) * m_dwSectorsPerFAT;
    }
    // The deep scan over the FAT copy, common to the three types.
    void DeepScan();
    void ExamineCluster(std::uint32_t cluster, const std::uint8_t* data);

    // Adds the item of a deleted entry to the model: `folder` is its folder's
    // path from the root (the deep scan's: the unknown folder), `parent` the
    // found folder it lies in. For walk items `entryCluster` and `entryOffset`
    // are the folder's first cluster and the entry's number in it; for deep
    // items the cluster that holds the entry and its byte offset there.
    core::ItemId AddItem(const std::string& name, const fat::DirEntry& entry, std::uint32_t firstCluster,
                         const std::string& folder, core::ItemId parent, bool deep, std::uint32_t entryCluster,
                         std::size_t entryOffset, bool oldFolder = false);
    // After a format (src/fat/formatscan.cpp): a free cluster the deep scan
    // examines that begins with a "." entry naming it is noted as an old
    // folder's first cluster, with the cluster its ".." entry names; once the
    // free clusters are read, the old folders' live entries are listed under
    // their folders (named from their parents' entries where those folders
    // were found too, else under the unknown folder).
    void NoteOldFolder(std::uint32_t cluster, const std::uint8_t* data);
    void TakeOldFolders();
    // Sets the extents of every file found (FileExtents; all of them guessed
    // where the first cluster may have lost its high word). Each guess skips
    // the clusters other found items claim: the folders' clusters read, every
    // item's first cluster, and the guesses laid out before it: the files in
    // the order they were written (older first, by their times), and of one
    // age those of fewest guessed clusters, then the smaller, first.
    void SetFileExtents();
    // Sets every item's State from the claim map and tells the sink.
    void TellStates();
    // A message of the scan: to the sink.
    void Say(const std::string& text, core::Tone tone);
    bool Stopped() const { return m_sink && m_sink->StopRequested(); }

    // Reads the directory holding the item's entry and checks that the entry
    // still describes the item; false when it does not (or is not known).
    struct EntrySpot {
        std::vector<std::uint8_t> buffer;
        std::vector<std::uint32_t> clusters;
        bool fixedRoot = false;
        std::size_t index = 0;
    };
    // Unread, with the detail, when the entry cannot be read.
    core::EngineResult LocateEntry(const ItemPlace& place, EntrySpot& spot, bool& found);
    // Overwrites the entry at `index` of a directory buffer and the long-name
    // entries its name uses; the indexes changed go to `changed`.
    void BlankEntry(std::vector<std::uint8_t>& buffer, std::size_t index, std::vector<std::size_t>& changed) const;
    bool WriteDirectoryEntries(const std::vector<std::uint8_t>& buffer, bool fixedRoot,
                               const std::vector<std::uint32_t>& clusters, const std::vector<std::size_t>& changed);

    BYTE m_byDriveCode = 0;
    std::array<std::uint8_t, 16384> m_bootSector{};
    // The running scan's model and sink (null outside a scan).
    core::FoundItems* m_items = nullptr;
    core::EngineSink* m_sink = nullptr;
    // The last box's words of a failed Initialize (Open gives them).
    std::string m_initText;
    bool m_bFAT16 = false;
    bool m_bFAT12 = false;
    bool m_bNT = true;
    WORD m_wBytesPerSector = 512;
    WORD m_wRootEntries = 0;
    BYTE m_bySectorsPerCluster = 0;
    BYTE m_byNumberOfFATs = 0;
    WORD m_wReservedSectors = 0;
    DWORD m_dwSectorsPerFAT = 0;
    DWORD m_dwRootCluster = 0;
    DWORD m_dwBytesPerCluster = 0;
    DWORD m_dwFirstDataSector = 0;
    // The volume's length in bytes where the handle tells it (0: unknown). A
    // FAT usually has entries for a few clusters more than the volume holds.
    std::uint64_t m_n64VolumeBytes = 0;
    // The volume's length in sectors as the boot sector gives it (0: not given).
    std::uint64_t m_n64ClaimedSectors = 0;
    std::string m_fatUnreadable;
    // The directories the walk could not read, by reason.
    std::map<DWORD, std::vector<std::uint64_t>> m_folderFailures;
    // Whether this scan has said that the medium ends before a directory.
    bool m_mediumEndTold = false;
    // Folders the walk did not enter for lying deeper than its bound, and
    // the path of the first of them: told when the walk ends.
    std::size_t m_foldersTooDeep = 0;
    std::string m_firstTooDeep;
    fat::FatTable m_fat;  // the copy of the first FAT
    HANDLE m_hDrive = INVALID_HANDLE_VALUE;

    // The last message said outside a scan (none is shown there).
    std::string m_unsaid;
    DWORD m_dwLastError = 0;
    // Render runs on the sink's thread; the kinds remember the last answer.
    mutable std::mutex m_kindsMutex;
    mutable core::FileKinds m_fileKinds;
    FatUse m_live{*this};
    // The first clusters of the directories on the walk's current path.
    std::vector<std::uint32_t> m_walkPath;
    // Every directory cluster the current scan has walked: each is walked once.
    std::unordered_set<std::uint32_t> m_walked;
    // The found items by the bytes of their entry after the first: an entry
    // met again (or copied whole) repeats the first item found for it.
    using EntryKey = std::array<std::uint8_t, 31>;
    struct EntryKeyHash {
        std::size_t operator()(const EntryKey& key) const {
            std::uint64_t h = 14695981039346656037ull;  // FNV-1a
            for (std::uint8_t b : key) h = (h ^ b) * 1099511628211ull;
            return static_cast<std::size_t>(h);
        }
    };
    std::unordered_map<EntryKey, core::ItemId, EntryKeyHash> m_entries;
    // The last DOS dates and times turned to ticks in this scan, by
    // (date << 16 | time): a volume's entries share few of them.
    struct TicksMemo {
        std::uint32_t key = 0;
        std::int64_t ticks = 0;
        bool valid = false;
    };
    std::array<TicksMemo, 64> m_ticksMemo{};
    std::int64_t MemoTicksOf(std::uint16_t date, std::uint16_t time, unsigned extra = 0);
    // The first clusters of the items found so far: a deleted folder's
    // guessed clusters end before one.
    std::unordered_set<std::uint32_t> m_claimedStarts;
    // The deep scan's old folders: first cluster, and the cluster ".." names.
    std::map<std::uint32_t, std::uint32_t> m_oldFolders;
    // The locators of the files of the last scan whose first cluster may have
    // lost its high word: a wipe zeroes nothing for them.
    std::set<std::array<std::uint64_t, 3>> m_doubted;
    // Whether a found deleted entry kept a high word that is not 0: the
    // system that deleted it did not clear high words, so a first cluster
    // below 65536 is taken as it stands.
    bool m_highWordsKept = false;
    // What StartIsPlain told of each file and deleted folder of the scan, by
    // locator: read once per scan.
    std::map<std::array<std::uint64_t, 3>, bool> m_startsTold;
    // The first clusters of the deleted folders the walk read whose "." entry
    // names that cluster whole and whose ".." names the folder they were
    // found in: their first cluster is no low word of another.
    std::unordered_set<std::uint32_t> m_foldersAtDot;
    // The first clusters of the folders the walk reached from the root
    // through entries in use (not marked deleted): the current file system's
    // own folders, whatever the FAT says of their clusters. An entry in use
    // in one of them is a live entry (FoundItem::liveEntry).
    std::unordered_set<std::uint32_t> m_reachedFolders;
    std::unique_ptr<fat::OemCodePage> m_oem = std::make_unique<fat::OemCodePage>("437");
};
