// CMFTRecord: one MFT record in memory, parsed for what the program needs of
// it (standard information, one file name, the data attribute's header), and
// the reader of non-resident attribute data from the volume.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/largebuffer.h"
#include "platform/win32.h"

// The run table of the MFT's own data attribute: at most 200 runs.
constexpr int kMaxRuns = 200;
struct RunTable {
    ULONGLONG m_runLengths[kMaxRuns] = {};
    LONGLONG m_runOffsets[kMaxRuns] = {};
    int m_nRuns = 0;
};

// Result codes of the NTFS engine besides Win32 errors.
constexpr DWORD NTFS_NOT_INITIALIZED = 12;
constexpr DWORD NTFS_NOT_NTFS = 15;
constexpr DWORD NTFS_BEYOND_STORE = 18;
constexpr DWORD NTFS_RECORD_IN_USE = 40;
constexpr DWORD NTFS_MFT_REUSED = 41;
constexpr DWORD NTFS_TOO_MANY_RUNS = 42;
constexpr DWORD NTFS_MFT_OVERFLOW = 43;
constexpr DWORD NTFS_VALUE_BEYOND_RECORD = 44;
constexpr DWORD NTFS_NO_STORE_MEMORY = 45;
constexpr DWORD NTFS_NAME_TOO_LONG = 46;
constexpr DWORD NTFS_BAD_ARGUMENTS = 87;
constexpr DWORD NTFS_NOT_MFT = 1200;

// Attribute types.
constexpr DWORD ATTR_STANDARD_INFORMATION = 0x10;
constexpr DWORD ATTR_ATTRIBUTE_LIST = 0x20;
constexpr DWORD ATTR_FILE_NAME = 0x30;
constexpr DWORD ATTR_DATA = 0x80;
constexpr DWORD ATTR_INDEX_ROOT = 0x90;
constexpr DWORD ATTR_INDEX_ALLOCATION = 0xA0;
constexpr DWORD ATTR_LOGGED_UTILITY_STREAM = 0x100;
constexpr DWORD ATTR_END = 0xFFFFFFFF;

// File-name name spaces.
constexpr BYTE NAMESPACE_POSIX = 0;
constexpr BYTE NAMESPACE_WIN32 = 1;
constexpr BYTE NAMESPACE_DOS = 2;

class CMFTRecord {
public:
    enum class Mode { Detail, Load };

    CMFTRecord();
    virtual ~CMFTRecord();
    CMFTRecord(const CMFTRecord&) = delete;
    CMFTRecord& operator=(const CMFTRecord&) = delete;

    void SetDrive(HANDLE hDrive);
    // 87 when the record or cluster size is 0 or odd.
    DWORD SetDriveInfo(ULONGLONG n64VolumeOffset, DWORD dwRecordSize, DWORD dwClusterSize);

    // Parses a record. `runs` is the MFT's run table, used in load mode, where
    // the data attribute's value is read into m_puchData.
    DWORD ParseRecord(const BYTE* puchRecord, DWORD dwLength, RunTable* runs, Mode mode);
    // Keeps the record's file name (the first Win32 one, else the last seen).
    DWORD ParseFileName(const BYTE* puchRecord, DWORD dwLength);

    // Reads an attribute's value: resident values from the record, others from
    // the volume through their run list (recorded in `runs` when given).
    DWORD ReadAttribute(const BYTE* header, platform::Buffer& value, DWORD& dwLength, RunTable* runs);
    // Reads one more piece of the MFT's data attribute (from a continuation
    // record) behind the data already read.
    DWORD ExtractFullMFT(const BYTE* header, const BYTE* puchPieceRecord, RunTable* runs);
    // Reads whole clusters from `n64Cluster` on; `dwLength` in: bytes wanted,
    // out: bytes read.
    DWORD ReadRaw(ULONGLONG n64Cluster, BYTE* puchDest, DWORD& dwLength);

    // What the parse kept.
    bool m_bInUse = false;
    bool m_bSkipInUse = false;
    BYTE m_standardInfo[40] = {};
    // The kept file-name value; only its first m_dwFileNameLength bytes are
    // set (the accessors read nothing beyond them).
    BYTE m_fileName[1090];
    DWORD m_dwFileNameLength = 0;
    BYTE m_dataHeader[64] = {};
    platform::Buffer m_puchData;  // load mode; the caller may take it
    DWORD m_dwDataLength = 0;
    DWORD m_dwDataRead = 0;

    // Receives the number of bytes written, for a progress bar.
    using Progress = std::function<void(DWORD)>;

    // Writes the item's data to `hOut`: the unnamed data stream, and for an
    // encrypted item the raw image the encrypted-file import reads.
    DWORD ExtractData(const BYTE* puchRecord, DWORD dwLength, HANDLE hOut, ULONGLONG n64Size,
                      const Progress& progress);
    DWORD WriteAttribute(const BYTE* header, HANDLE hOut, ULONGLONG n64Size, const Progress& progress);

    // Accessors of the kept values.
    ULONGLONG ParentReference() const;
    DWORD NameFlags() const;
    BYTE NameLength() const;
    BYTE NameSpace() const;
    const BYTE* Name() const { return m_fileName + 0x42; }
    ULONGLONG FileNameDataSize() const;

private:
    DWORD WriteNonResidentData(const BYTE* header, HANDLE hOut, ULONGLONG n64Size, const Progress& progress,
                               bool& compressed);
    DWORD WriteEncryptionImage(const BYTE* header, HANDLE hOut, const Progress& progress);
    // Copies the 64-byte header at m_dwCursor (zero-padded at the record's end).
    void CopyHeader(BYTE header[64]) const;
    DWORD ReadNonResident(const BYTE* header, const BYTE* record, DWORD recordSize, DWORD cursor,
                          platform::Buffer& value, DWORD& dwLength, RunTable* runs);

    HANDLE m_hDrive = INVALID_HANDLE_VALUE;
    const BYTE* m_puchRecord = nullptr;
    DWORD m_dwRecordSize = 1024;
    DWORD m_dwCursor = 0;
    DWORD m_dwClusterSize = 0;
    ULONGLONG m_n64VolumeOffset = 0;
};
