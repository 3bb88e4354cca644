// The FAT engine: reads a FAT12, FAT16 or FAT32 volume through a raw handle,
// lists deleted files and folders whose data can still be found (the directory
// walk and the deep scan of free clusters), copies a found file's data out,
// and wipes found items.
//
// Results go into the found-item list as rows of text; the hidden columns 6 to
// 8 hold the first cluster and where the directory entry lies: for deep-scan
// rows the cluster and byte offset, for walk rows the first cluster of the
// folder it was found in and its entry number there ("folder:index" in column
// 8). That is all that recovery and wiping need later. The geometry and the
// copy of the first FAT stay valid from one Initialize to the next.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/filekinds.h"
#include "core/founditemlist.h"
#include "core/readfailures.h"
#include "fat/bootsector.h"
#include "fat/direntry.h"
#include "fat/fattable.h"
#include "fat/oemname.h"
#include "platform/vwin32.h"
#include "platform/win32.h"

namespace app {
class SalvikView;
}

// Count of the rows the FAT engine has added since its scan started; also the
// index of the next row.
extern int g_nFound;

class CFATDrive {
public:
    // Engine result codes besides the system's.
    static constexpr DWORD kErrBootSector = 15;  // sector 0 cannot be read
    static constexpr DWORD kErrUnknownType = 42; // not FAT12, FAT16 or FAT32
    static constexpr DWORD kErrFatAccess = 43;   // the FAT cannot be read or written
    // A wipe stopped where the guessed extent of the item reaches the first
    // cluster of another listed item (an application code, bit 29 set).
    static constexpr DWORD kErrWipeStopped = 0x20000013;
    // A wipe that could not read what it needs (the item's entry, a folder's
    // entries): nothing was written for the item; `note` says what and why.
    static constexpr DWORD kErrWipeUnread = 0x20000014;

    // What recovery may expect of a found file's clusters.
    struct ItemCheck {
        // The first cluster belongs to another file now (or lies outside the FAT).
        bool overwritten = false;
        // The clusters after the first are a guess that skips clusters in use
        // or runs through the first cluster of another listed item, or the
        // first cluster may have lost its high word: the bytes need checking.
        bool guessed = false;
    };

    // Where a found item lies, from the hidden columns of its row.
    struct ItemPlace {
        std::uint32_t firstCluster = 0;
        std::uint32_t size = 0;
        bool folder = false;
        // Deep-scan rows: the cluster holding the entry and its byte offset.
        std::uint32_t entryCluster = 0;
        std::uint32_t entryOffset = 0;
        // Walk rows: the folder's first cluster (0: the fixed root of FAT12
        // and FAT16) and the entry's number in it.
        bool walkEntry = false;
        std::uint32_t folderCluster = 0;
        std::uint32_t entryIndex = 0;
    };

    // A progress bar of the view that a long operation advances.
    struct ProgressBar {
        app::SalvikView* view = nullptr;
        int id = 0;
    };

    CFATDrive() = default;
    // Raises the stop flag so a FAT loop still running ends, then releases the
    // FAT copy and the handle the engine kept.
    ~CFATDrive();
    CFATDrive(const CFATDrive&) = delete;
    CFATDrive& operator=(const CFATDrive&) = delete;

    // Hands the engine a volume: the raw volume handle (`bNT` set) or the
    // Windows 9x DOS device, the drive code (1 = A:), the list and the view
    // whose count edit and scan progress bar the scan updates. The engine keeps
    // the handle from now on; a handle given earlier is closed.
    void SetDrive(HANDLE hDrive, BYTE byDriveCode, BOOL bNT, core::FoundItemList* pList, app::SalvikView* pView);
    // Closes the kept handle (after a failed Initialize the caller gives it up).
    void CloseDrive();

    // Reads the boot sector (probing the sector size), decides the type, takes
    // the geometry and loads the first FAT. A FAT32 boot sector that fails
    // its checks is replaced by its backup in sector 6. 0, 15, 42, 43 or a
    // system code; for 42 the box names what the volume holds instead.
    DWORD Initialize();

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

    // Walks the directory tree for deleted items, then offers the deep scan.
    void ScanDrive(std::string cstrFilter);
    void ScanDirectory12(WORD wCluster, std::string& cstrPath, BOOL bRoot, BOOL bDeleted);
    void ScanDirectory16(WORD wCluster, std::string& cstrPath, BOOL bRoot, BOOL bDeleted);
    void ScanDirectory32(DWORD dwCluster, std::string& cstrPath, BOOL bRoot, BOOL bDeleted);

    // Reads every free cluster and lists the deleted file entries found there.
    void DeepScan12(const std::string& cstrPathName);
    void DeepScan16(const std::string& cstrPathName);
    void DeepScan32(const std::string& cstrPathName);
    // Reads one cluster and examines it; 1, or 0 when it cannot be read (the
    // code in LastError, no box).
    int ScanCluster(const std::string& cstrPathName, DWORD dwCluster);

    // Copies a found file's data into `hFile`: from the first cluster on, every
    // further cluster being the next one the FAT shows as free. 0 or a system
    // error code (never 0 on failure). A piece that does not read whole is
    // read again cluster by cluster, then sector by sector, without a box:
    // what cannot be read is zeros in the output and its byte ranges (in the
    // file) are in LastUnreadable, while the call still succeeds.
    DWORD ExtractFile(HANDLE hFile, DWORD dwCluster, LONGLONG n64Size, ProgressBar progress);
    const core::ByteRanges& LastUnreadable() const { return m_lastUnreadable; }

    // Checks a found file before recovery: whether its first cluster is still
    // free and whether its extent is a guess.
    ItemCheck CheckItem(std::uint32_t firstCluster, std::uint64_t size) const;
    // Whether the clusters after the first are a guess: the next cluster is
    // in use, or another listed item starts there.
    bool ExtentIsGuess(std::uint32_t firstCluster, std::uint64_t size) const;
    // The state a row shows for the item at `place`, from the FAT copy and
    // the listed items: Overwritten when its first cluster is in use, Guessed
    // when its extent is a guess (ExtentIsGuess), else Intact.
    core::ItemState StateOf(const ItemPlace& place) const;
    // Sets the state of every row of the list from the FAT copy; of listed
    // entries that start in one cluster, all but the last written are
    // Overwritten.
    void SetRowStates();

    // Wipes a found item, data first and names last, so a wipe that is cut
    // short can be run again: the sectors that hold the item's bytes (a
    // folder: the data of the files in it, then all its clusters) become
    // zeros, never a cluster in use or one another listed item starts in;
    // then its short entry and long-name entries are overwritten (first byte
    // 0xE5, the rest zeros). The FAT is not changed: the zeroed clusters stay
    // free. Where the guessed extent reaches another listed item's first
    // cluster, or another listed item starts in the same first cluster, the
    // wipe stops there and keeps the names: kErrWipeStopped, with `note`
    // saying where. One that cannot read the item's entry or the entries of
    // its folders writes nothing: kErrWipeUnread, with `note` saying what and
    // why. Otherwise 0 or a system code.
    DWORD WipeItem(const ItemPlace& place, ProgressBar progress, std::string& note);
    // The same for a row's locators as the wipe reads them (dwDirCluster 0:
    // a walk row whose entry is not known; its data alone is wiped).
    DWORD DeleteFile(DWORD dwCluster, DWORD dwSize, DWORD dwDirCluster, DWORD dwEntryOffset, ProgressBar progress);

    // Where the item of a row of this engine lies, from its cells.
    static ItemPlace PlaceOfRow(const core::FoundItemList& list, int row);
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
    bool ClusterAddressable(std::uint32_t cluster) const { return cluster >= 2 && m_fat.InBounds(cluster); }

    // The walk of one directory, common to the three types.
    void ScanDirectory(std::uint32_t cluster, std::string& path, bool root, bool deleted);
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
    bool ReadDirectory(std::uint32_t cluster, bool root, std::vector<std::uint8_t>& buffer,
                       std::vector<std::uint32_t>& clusters, std::unordered_set<std::uint32_t>* walked,
                       ReadFailure* failure = nullptr);
    // "its entry (sector 33) could not be read: <the system's text>"
    static std::string UnreadText(const std::string& what, const ReadFailure& failure);
    bool FixedRoot(bool root) const { return root && (m_bFAT12 || m_bFAT16); }
    // The first sector of the fixed root directory.
    std::uint64_t RootSector() const {
        return m_wReservedSectors + static_cast<std::uint64_t>(m_byNumberOfFATs) * m_dwSectorsPerFAT;
    }
    // The deep scan over the FAT copy, common to the three types.
    void DeepScan(const std::string& pathName);
    void ExamineCluster(const std::string& pathName, std::uint32_t cluster, const std::uint8_t* data);

    // `entryPosition`: the entry's byte position on the volume, which tells
    // items that start in the same cluster apart.
    void WriteRow(const std::string& name, const fat::DirEntry& entry, std::uint32_t firstCluster,
                  const std::string& folder, bool deepRow, std::uint32_t entryCluster, std::size_t entryOffset,
                  std::uint64_t entryPosition);
    // The byte position on the volume of entry `index` of a directory read
    // by ReadDirectory.
    std::uint64_t EntryPosition(bool fixedRoot, const std::vector<std::uint32_t>& clusters, std::size_t index) const;
    // Whether a listed item starts in `cluster`; with `ownEntry`, one other
    // than the item whose entry lies there.
    bool ListedStart(std::uint32_t cluster) const { return m_listedStarts.count(cluster) != 0; }
    // True when a FAT32 item's first cluster may be only the low word of its
    // real start (see CheckItem).
    bool HighWordMayBeLost(std::uint32_t firstCluster, std::uint64_t size) const;
    bool OtherItemStartsAt(std::uint32_t cluster, std::uint64_t ownEntry) const;

    // The wipe's parts.
    DWORD ZeroFileData(std::uint32_t firstCluster, std::uint64_t size, ProgressBar progress, std::string& note);
    // With `dry`, only reads what the wipe needs (the folders' entries) and
    // writes nothing: kErrWipeUnread when some of it cannot be read.
    DWORD ZeroFolder(std::uint32_t firstCluster, int depth, std::unordered_set<std::uint32_t>& visited,
                     ProgressBar progress, std::string& note, bool dry = false);
    // Reads the directory holding the item's entry and checks that the entry
    // still describes the item; false when it does not (or is not known).
    struct EntrySpot {
        std::vector<std::uint8_t> buffer;
        std::vector<std::uint32_t> clusters;
        bool fixedRoot = false;
        std::size_t index = 0;
        std::uint64_t position = 0;
    };
    // kErrWipeUnread, with `note` saying what, when the entry cannot be read.
    DWORD LocateEntry(const ItemPlace& place, EntrySpot& spot, bool& found, std::string& note);
    // Overwrites the entry at `index` of a directory buffer and the long-name
    // entries its name uses; the indexes changed go to `changed`.
    void BlankEntry(std::vector<std::uint8_t>& buffer, std::size_t index, std::vector<std::size_t>& changed) const;
    bool WriteDirectoryEntries(const std::vector<std::uint8_t>& buffer, bool fixedRoot,
                               const std::vector<std::uint32_t>& clusters, const std::vector<std::size_t>& changed);
    bool PassesFilter(const std::string& name) const;

    // Walks the clusters of a found item the way recovery assumes the file was
    // laid out, calling `run` with each stretch of consecutive sectors (first
    // sector, count, first step). 0, a system code, or 0xFFFFFFFF when no free
    // cluster is left for a step below `required`.
    template <class Run>
    DWORD WalkItemSectors(std::uint32_t firstCluster, std::uint64_t steps, std::uint64_t required,
                          std::uint64_t maxRun, Run run);

    BYTE m_byDriveCode = 0;
    std::array<std::uint8_t, 16384> m_bootSector{};
    core::FoundItemList* m_pList = nullptr;
    app::SalvikView* m_pView = nullptr;  // the count edit and the scan progress bar
    std::string m_cstrFilter;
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
    // The byte ranges of the last extracted file that could not be read.
    core::ByteRanges m_lastUnreadable;
    std::string m_fatUnreadable;
    // The directories the walk could not read, by reason.
    std::map<DWORD, std::vector<std::uint64_t>> m_folderFailures;
    // Whether this scan has said that the medium ends before a directory.
    bool m_mediumEndTold = false;
    fat::FatTable m_fat;  // the copy of the first FAT
    HANDLE m_hDrive = INVALID_HANDLE_VALUE;

    DWORD m_dwLastError = 0;
    core::FileKinds m_fileKinds;
    // The first clusters of the directories on the walk's current path.
    std::vector<std::uint32_t> m_walkPath;
    // Every directory cluster the current scan has walked: each is walked once.
    std::unordered_set<std::uint32_t> m_walked;
    // The first clusters of the items the scan has listed.
    // The first clusters of the items the scan has listed, each with the
    // byte positions of the entries that name it.
    std::map<std::uint32_t, std::vector<std::uint64_t>> m_listedStarts;
    // Whether a listed deleted entry kept a high word that is not 0: the
    // system that deleted it did not clear high words, so a first cluster
    // below 65536 is taken as it stands.
    bool m_highWordsKept = false;
    std::unique_ptr<fat::OemCodePage> m_oem = std::make_unique<fat::OemCodePage>("437");
};
