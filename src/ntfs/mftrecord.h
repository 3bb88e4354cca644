// CMFTRecord: one MFT record in memory, parsed for what the program needs of
// it (standard information, one file name, the data attribute's header), and
// the reader of non-resident attribute data from the volume.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ntfs/itemrecord.h"
#include "platform/largebuffer.h"
#include "platform/win32.h"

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
    CMFTRecord();
    virtual ~CMFTRecord();
    CMFTRecord(const CMFTRecord&) = delete;
    CMFTRecord& operator=(const CMFTRecord&) = delete;

    void SetDrive(HANDLE hDrive);
    // 87 when the record or cluster size is 0 or odd.
    DWORD SetDriveInfo(ULONGLONG n64VolumeOffset, DWORD dwRecordSize, DWORD dwClusterSize);

    // Parses a record for its name, standard information and the header of
    // its data attribute.
    DWORD ParseRecord(const BYTE* puchRecord, DWORD dwLength);
    // Keeps the record's file name (the first Win32 one, else the last seen).
    DWORD ParseFileName(const BYTE* puchRecord, DWORD dwLength);

    // Reads a resident attribute's value from the record.
    DWORD ReadAttribute(const BYTE* header, platform::Buffer& value, DWORD& dwLength);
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

    // Receives the number of bytes written, for a progress bar.
    using Progress = std::function<void(DWORD)>;

    // Writes the item's data to `hOut`: the unnamed data stream, and for an
    // encrypted item the raw image the encrypted-file import reads.
    DWORD ExtractData(const BYTE* puchRecord, DWORD dwLength, HANDLE hOut, ULONGLONG n64Size,
                      const Progress& progress);
    // Writes a gathered item whose base record is `puchRecord` (fixed up):
    // its unnamed data stream, cut at `n64Size`, with holes where it is
    // sparse. ERROR_HANDLE_EOF when the stream's pieces end before the size
    // (what they hold is written).
    DWORD WriteItem(const ntfs::ItemRecord& item, const BYTE* puchRecord, HANDLE hOut, ULONGLONG n64Size,
                    const Progress& progress);

    // Accessors of the kept values.
    ULONGLONG ParentReference() const;
    DWORD NameFlags() const;
    BYTE NameLength() const;
    BYTE NameSpace() const;
    const BYTE* Name() const { return m_fileName + 0x42; }
    ULONGLONG FileNameDataSize() const;

private:
    DWORD WriteNonResidentData(const ntfs::DataStream& stream, HANDLE hOut, ULONGLONG n64Size,
                               const Progress& progress, bool& compressed);
    DWORD WriteEncryptionImage(const BYTE* header, HANDLE hOut, const Progress& progress);
    // Copies the 64-byte header at m_dwCursor (zero-padded at the record's end).
    void CopyHeader(BYTE header[64]) const;

    HANDLE m_hDrive = INVALID_HANDLE_VALUE;
    const BYTE* m_puchRecord = nullptr;
    DWORD m_dwRecordSize = 1024;
    DWORD m_dwCursor = 0;
    DWORD m_dwClusterSize = 0;
    ULONGLONG m_n64VolumeOffset = 0;
};
