#include "ntfs/mftrecord.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "ntfs/fixup.h"
#include "ntfs/runlist.h"
#include "platform/faults.h"
#include "platform/messagebox.h"

namespace {

// Header fields of an attribute.
constexpr DWORD kAttrType = 0x00;
constexpr DWORD kAttrLength = 0x04;
constexpr DWORD kAttrNonResident = 0x08;
constexpr DWORD kResidentValueLength = 0x10;
constexpr DWORD kResidentValueOffset = 0x14;

// Fields of a record header.
constexpr DWORD kFirstAttributeOffset = 0x14;
constexpr DWORD kRecordFlags = 0x16;
constexpr WORD kFlagInUse = 0x0001;
constexpr WORD kFlagDirectory = 0x0002;

template <class T>
T Field(const BYTE* bytes, std::size_t size, std::size_t offset) {
    return core::ReadLEOr0<T>(core::Bytes(bytes, size), offset);
}

}  // namespace

CMFTRecord::CMFTRecord() = default;
CMFTRecord::~CMFTRecord() = default;

void CMFTRecord::SetDrive(HANDLE hDrive) { m_hDrive = hDrive; }

DWORD CMFTRecord::SetDriveInfo(ULONGLONG n64VolumeOffset, DWORD dwRecordSize, DWORD dwClusterSize) {
    if (dwRecordSize == 0 || dwClusterSize == 0 || (dwRecordSize & 1) || (dwClusterSize & 1)) return NTFS_BAD_ARGUMENTS;
    m_n64VolumeOffset = n64VolumeOffset;
    m_dwRecordSize = dwRecordSize;
    m_dwClusterSize = dwClusterSize;
    return 0;
}

ULONGLONG CMFTRecord::ParentReference() const { return Field<ULONGLONG>(m_fileName, m_dwFileNameLength, 0x00); }
DWORD CMFTRecord::NameFlags() const { return Field<DWORD>(m_fileName, m_dwFileNameLength, 0x38); }
BYTE CMFTRecord::NameLength() const { return Field<BYTE>(m_fileName, m_dwFileNameLength, 0x40); }
BYTE CMFTRecord::NameSpace() const { return Field<BYTE>(m_fileName, m_dwFileNameLength, 0x41); }
ULONGLONG CMFTRecord::FileNameDataSize() const { return Field<ULONGLONG>(m_fileName, m_dwFileNameLength, 0x30); }

void CMFTRecord::CopyHeader(BYTE header[64]) const {
    std::memset(header, 0, 64);
    const DWORD available = m_dwCursor < m_dwRecordSize ? std::min<DWORD>(64, m_dwRecordSize - m_dwCursor) : 0;
    std::memcpy(header, m_puchRecord + m_dwCursor, available);
}

DWORD CMFTRecord::ParseRecord(const BYTE* puchRecord, DWORD dwLength) {
    if (!puchRecord || dwLength < m_dwRecordSize || dwLength < 0x18) return NTFS_BAD_ARGUMENTS;
    m_dwCursor = 0;
    m_puchRecord = puchRecord;

    const WORD flags = Field<WORD>(puchRecord, m_dwRecordSize, kRecordFlags);
    m_bInUse = (flags & kFlagInUse) != 0;
    if (m_bSkipInUse && m_bInUse) return NTFS_RECORD_IN_USE;
    const bool directory = (flags & kFlagDirectory) != 0;

    m_dwCursor = Field<WORD>(puchRecord, m_dwRecordSize, kFirstAttributeOffset);
    if (m_dwCursor > 1024) return NTFS_RECORD_IN_USE;
    std::memset(m_dataHeader, 0, sizeof m_dataHeader);

    for (;;) {
        if (m_dwCursor + 64 > m_dwRecordSize) break;
        BYTE header[64];
        CopyHeader(header);
        const DWORD type = Field<DWORD>(header, 64, kAttrType);
        const DWORD length = Field<DWORD>(header, 64, kAttrLength);
        if (type == ATTR_END) break;
        if (type == ATTR_STANDARD_INFORMATION || type == ATTR_FILE_NAME) {
            // Both are always resident; a non-resident one is damage.
            if (Field<BYTE>(header, 64, kAttrNonResident) != 0) return NTFS_VALUE_BEYOND_RECORD;
            platform::Buffer value;
            DWORD valueLength = 0;
            if (const DWORD error = ReadAttribute(header, value, valueLength)) return error;
            if (type == ATTR_STANDARD_INFORMATION) {
                std::memset(m_standardInfo, 0, sizeof m_standardInfo);
                std::memcpy(m_standardInfo, value.get(), std::min<DWORD>(valueLength, sizeof m_standardInfo));
            } else {
                const BYTE nameSpace = valueLength > 0x41 ? value[0x41] : NAMESPACE_POSIX;
                if (nameSpace != NAMESPACE_DOS) {
                    m_dwFileNameLength = std::min<DWORD>(valueLength, sizeof m_fileName);
                    std::memcpy(m_fileName, value.get(), m_dwFileNameLength);
                    if (directory && nameSpace == NAMESPACE_WIN32) return 0;
                }
            }
        } else if (type == ATTR_DATA) {
            // The unnamed stream is the file's content; named streams are not.
            if (Field<BYTE>(header, 64, 0x09) == 0) std::memcpy(m_dataHeader, header, sizeof m_dataHeader);
        } else if (type == ATTR_INDEX_ROOT || type == ATTR_INDEX_ALLOCATION) {
            return 0;
        }
        if (length == 0) break;
        if (length > m_dwRecordSize - m_dwCursor) break;  // the next header would lie outside the record
        m_dwCursor += length;
    }
    return 0;
}

DWORD CMFTRecord::ParseFileName(const BYTE* puchRecord, DWORD dwLength) {
    if (!puchRecord || dwLength < m_dwRecordSize || dwLength < 0x18) return NTFS_BAD_ARGUMENTS;
    if (std::memcmp(puchRecord, "FILE", 4) != 0) return NTFS_BAD_ARGUMENTS;
    m_puchRecord = puchRecord;
    m_dwCursor = Field<WORD>(puchRecord, m_dwRecordSize, kFirstAttributeOffset);
    for (;;) {
        if (m_dwCursor + 64 > m_dwRecordSize) break;
        BYTE header[64];
        CopyHeader(header);
        const DWORD type = Field<DWORD>(header, 64, kAttrType);
        const DWORD length = Field<DWORD>(header, 64, kAttrLength);
        if (type == ATTR_END) break;
        if (type == ATTR_FILE_NAME) {
            if (Field<BYTE>(header, 64, kAttrNonResident) != 0) return NTFS_VALUE_BEYOND_RECORD;
            platform::Buffer value;
            DWORD valueLength = 0;
            if (const DWORD error = ReadAttribute(header, value, valueLength)) return error;
            m_dwFileNameLength = std::min<DWORD>(valueLength, sizeof m_fileName);
            std::memcpy(m_fileName, value.get(), m_dwFileNameLength);
            if (NameSpace() == NAMESPACE_WIN32) break;
        }
        if (length == 0 || length > m_dwRecordSize - m_dwCursor) break;
        m_dwCursor += length;
    }
    return 0;
}

DWORD CMFTRecord::ReadAttribute(const BYTE* header, platform::Buffer& value, DWORD& dwLength) {
    dwLength = 0;
    if (Field<BYTE>(header, 64, kAttrNonResident) != 0) return NTFS_VALUE_BEYOND_RECORD;
    const DWORD valueLength = Field<DWORD>(header, 64, kResidentValueLength);
    const DWORD valueOffset = Field<WORD>(header, 64, kResidentValueOffset);
    // The value must lie inside the record.
    const ULONGLONG start = ULONGLONG{m_dwCursor} + valueOffset;
    if (valueLength > m_dwRecordSize || valueOffset > m_dwRecordSize || start + valueLength > m_dwRecordSize)
        return NTFS_VALUE_BEYOND_RECORD;
    value.reset(static_cast<BYTE*>(platform::AllocateLarge(std::size_t{valueLength} + 1, true)));
    if (!value) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(value.get(), m_puchRecord + start, valueLength);
    dwLength = valueLength;
    return 0;
}

DWORD CMFTRecord::ReadRaw(ULONGLONG n64Cluster, BYTE* puchDest, DWORD& dwLength) {
    const ULONGLONG position = n64Cluster * m_dwClusterSize + m_n64VolumeOffset;
    LONG high = static_cast<LONG>(position >> 32);
    const DWORD low = SetFilePointer(m_hDrive, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
        const DWORD error = GetLastError();
        AfxMessageBox("CMFTRecord::ReadRaw#SetFilePointer Failed!!", MB_OKCANCEL | MB_ICONWARNING);
        dwLength = 0;
        return error;
    }
    // Whole clusters only, 128 at a time.
    const DWORD clusters = dwLength / m_dwClusterSize;
    const DWORD chunks = clusters / 128 + 1;
    DWORD total = 0;
    for (DWORD i = 0; i < chunks; ++i) {
        const DWORD count = (i + 1 < chunks) ? 128 : clusters % 128;
        if (count == 0) continue;
        DWORD got = 0;
        if (!ReadFile(m_hDrive, puchDest + total, count * m_dwClusterSize, &got, nullptr)) {
            dwLength = total;
            return GetLastError();
        }
        total += got;
        if (got < count * m_dwClusterSize) break;  // the volume ended
    }
    dwLength = total;
    return 0;
}
