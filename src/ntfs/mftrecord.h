// CMFTRecord: the writer of an item's data, from its gathered records and
// the volume: resident values, runs of clusters, compression units, holes,
// and the raw image of an encrypted item.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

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
// What a wipe needs could not be read (CNTFSDrive::LastUnread says what).
constexpr DWORD NTFS_UNREAD = 47;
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
    // The volume's clusters (0: not known): runs are read no further.
    void SetVolumeClusters(ULONGLONG n64Clusters) { m_n64VolumeClusters = n64Clusters; }

    // Receives the number of bytes written, for a progress bar.
    using Progress = std::function<void(DWORD)>;

    // Writes the data of the item whose record (fixed up) is `puchRecord`,
    // from that record alone: the unnamed data stream, and for an encrypted
    // item the raw image the encrypted-file import reads.
    DWORD ExtractData(const BYTE* puchRecord, DWORD dwLength, HANDLE hOut, ULONGLONG n64Size,
                      const Progress& progress);
    // Writes a gathered item whose base record is `puchRecord` (fixed up):
    // its unnamed data stream, cut at `n64Size`, with holes where it is
    // sparse. ERROR_HANDLE_EOF when the stream's pieces end before the size
    // (what they hold is written).
    DWORD WriteItem(const ntfs::ItemRecord& item, const BYTE* puchRecord, HANDLE hOut, ULONGLONG n64Size,
                    const Progress& progress);

    // Byte ranges of the item's data (offset, length) that the last write
    // could not read from the volume: they are zeros in the output.
    const std::vector<std::pair<ULONGLONG, ULONGLONG>>& Unreadable() const { return m_unreadable; }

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
    ULONGLONG m_n64VolumeClusters = 0;
    std::vector<std::pair<ULONGLONG, ULONGLONG>> m_unreadable;
};
