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
constexpr DWORD kFirstVcn = 0x10;
constexpr DWORD kLastVcn = 0x18;
constexpr DWORD kRunListOffset = 0x20;
constexpr DWORD kAllocatedSize = 0x28;
constexpr DWORD kDataSize = 0x30;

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

DWORD CMFTRecord::ParseRecord(const BYTE* puchRecord, DWORD dwLength, RunTable* runs, Mode mode) {
    if (!puchRecord || dwLength < m_dwRecordSize || dwLength < 0x18) return NTFS_BAD_ARGUMENTS;
    if (mode == Mode::Load && !runs) return NTFS_BAD_ARGUMENTS;
    m_puchData.reset();
    m_dwDataLength = 0;
    m_dwCursor = 0;
    m_puchRecord = puchRecord;

    const WORD flags = Field<WORD>(puchRecord, m_dwRecordSize, kRecordFlags);
    m_bInUse = (flags & kFlagInUse) != 0;
    if (m_bSkipInUse && m_bInUse) return NTFS_RECORD_IN_USE;
    const bool directory = (flags & kFlagDirectory) != 0;

    m_dwCursor = Field<WORD>(puchRecord, m_dwRecordSize, kFirstAttributeOffset);
    if (m_dwCursor > 1024) return NTFS_RECORD_IN_USE;
    std::memset(m_dataHeader, 0, sizeof m_dataHeader);

    long listEstimate = 0;
    for (;;) {
        if (m_dwCursor + 64 > m_dwRecordSize) break;
        BYTE header[64];
        CopyHeader(header);
        const DWORD type = Field<DWORD>(header, 64, kAttrType);
        const DWORD length = Field<DWORD>(header, 64, kAttrLength);
        if (type == ATTR_END) {
            if (mode == Mode::Load && listEstimate != 0 && m_puchData) {
                // The MFT's data attribute continues in further records, which lie
                // in the data read so far: records 15, 16, ... hold the pieces.
                const long pieces = listEstimate < 0 ? 2 : listEstimate;
                for (long i = 0; i + 2 <= pieces; ++i) {
                    const ULONGLONG at = static_cast<ULONGLONG>(15 + i) * m_dwRecordSize;
                    if (at + m_dwRecordSize > m_dwDataRead) break;
                    if (ExtractFullMFT(nullptr, m_puchData.get() + at, runs) != 0) break;
                }
            }
            break;
        }
        if (type == ATTR_STANDARD_INFORMATION || type == ATTR_FILE_NAME) {
            // Both are always resident; a non-resident one is damage.
            if (Field<BYTE>(header, 64, kAttrNonResident) != 0) return NTFS_VALUE_BEYOND_RECORD;
            platform::Buffer value;
            DWORD valueLength = 0;
            if (const DWORD error = ReadAttribute(header, value, valueLength, nullptr)) return error;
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
        } else if (type == ATTR_ATTRIBUTE_LIST) {
            if (Field<BYTE>(header, 64, kAttrNonResident) == 0) {
                const DWORD valueOffset = Field<WORD>(header, 64, kResidentValueOffset);
                listEstimate = static_cast<long>((length - valueOffset) / 32u) - 3;
            }
        } else if (type == ATTR_DATA) {
            if (mode == Mode::Detail) {
                std::memcpy(m_dataHeader, header, sizeof m_dataHeader);
            } else {
                platform::Buffer value;
                DWORD valueLength = 0;
                if (const DWORD error = ReadAttribute(header, value, valueLength, runs)) return error;
                if (!m_puchData) {
                    m_puchData = std::move(value);
                    m_dwDataLength = valueLength;
                } else {
                    // A further data attribute is appended to the first.
                    if (!platform::Reallocate(m_puchData, std::size_t{m_dwDataLength} + valueLength))
                        return ERROR_NOT_ENOUGH_MEMORY;
                    std::memcpy(m_puchData.get() + m_dwDataLength, value.get(), valueLength);
                    m_dwDataLength += valueLength;
                }
            }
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
            if (const DWORD error = ReadAttribute(header, value, valueLength, nullptr)) return error;
            m_dwFileNameLength = std::min<DWORD>(valueLength, sizeof m_fileName);
            std::memcpy(m_fileName, value.get(), m_dwFileNameLength);
            if (NameSpace() == NAMESPACE_WIN32) break;
        }
        if (length == 0 || length > m_dwRecordSize - m_dwCursor) break;
        m_dwCursor += length;
    }
    return 0;
}

DWORD CMFTRecord::ReadAttribute(const BYTE* header, platform::Buffer& value, DWORD& dwLength,
                                RunTable* runs) {
    dwLength = 0;
    if (Field<BYTE>(header, 64, kAttrNonResident) == 0) {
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
    return ReadNonResident(header, m_puchRecord, m_dwRecordSize, m_dwCursor, value, dwLength, runs);
}

DWORD CMFTRecord::ReadNonResident(const BYTE* header, const BYTE* record, DWORD recordSize, DWORD cursor,
                                  platform::Buffer& value, DWORD& dwLength, RunTable* runs) {
    ULONGLONG allocated = Field<ULONGLONG>(header, 64, kAllocatedSize);
    if (allocated == 0) {
        const ULONGLONG first = Field<ULONGLONG>(header, 64, kFirstVcn);
        const ULONGLONG last = Field<ULONGLONG>(header, 64, kLastVcn);
        allocated = (last - first + 1) * m_dwClusterSize;
    }
    const DWORD bufferSize = static_cast<DWORD>(allocated);
    dwLength = static_cast<DWORD>(Field<ULONGLONG>(header, 64, kDataSize));
    if (dwLength > bufferSize) dwLength = bufferSize;
    value = platform::Allocate(bufferSize, false);
    if (!value) return ERROR_NOT_ENOUGH_MEMORY;
    // What no run fills reads as zeros: as never-used records, for the MFT.
    BYTE* const filled = value.get();
    DWORD bytesRead = 0;
    struct ZeroTail {
        BYTE* data;
        const DWORD& read;
        DWORD size;
        ~ZeroTail() {
            if (read < size) std::memset(data + read, 0, size - read);
        }
    } zeroTail{filled, bytesRead, bufferSize};

    const DWORD runListOffset = Field<WORD>(header, 64, kRunListOffset);
    ntfs::RunListReader reader(core::Bytes(record, recordSize), std::size_t{cursor} + runListOffset);
    LONGLONG cluster = 0;
    for (;;) {
        ntfs::RunEntry run;
        const auto step = reader.Next(run);
        if (step == ntfs::RunListReader::Step::Damaged) {
            m_dwDataRead = bytesRead;
            return NTFS_VALUE_BEYOND_RECORD;
        }
        if (step == ntfs::RunListReader::Step::End) break;
        if (runs && runs->m_nRuns >= kMaxRuns) return NTFS_TOO_MANY_RUNS;
        if (run.sparse) continue;
        cluster += run.offset;
        if (runs) {
            runs->m_runLengths[runs->m_nRuns] = run.length;
            runs->m_runOffsets[runs->m_nRuns] = run.offset;
        }
        if (bytesRead >= bufferSize) break;
        // Never past the buffer of the allocated size.
        const ULONGLONG runBytes = run.length * m_dwClusterSize;
        DWORD chunk = static_cast<DWORD>(std::min<ULONGLONG>(runBytes, bufferSize - bytesRead));
        if (cluster < 0) {
            m_dwDataRead = bytesRead;
            return NTFS_VALUE_BEYOND_RECORD;
        }
        const DWORD error = ReadRaw(static_cast<ULONGLONG>(cluster), value.get() + bytesRead, chunk);
        if (error != 0) {
            // The load goes on with what could be read.
            char* text = nullptr;
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, error,
                           LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
            AfxMessageBox(text ? text : "", MB_ICONERROR);
            if (text) LocalFree(text);
            m_dwDataRead = bytesRead;
            if (runs) ++runs->m_nRuns;
            return 0;
        }
        bytesRead += chunk;
        if (runs) ++runs->m_nRuns;
    }
    m_dwDataRead = bytesRead;
    return 0;
}

DWORD CMFTRecord::ExtractFullMFT(const BYTE* header, const BYTE* puchPieceRecord, RunTable* runs) {
    // The piece's record is fixed up on a copy before its attribute is read.
    std::unique_ptr<BYTE[]> copy(new BYTE[m_dwRecordSize]);
    std::memcpy(copy.get(), puchPieceRecord, m_dwRecordSize);
    ntfs::ApplyFixups(std::span<BYTE>(copy.get(), m_dwRecordSize));
    const DWORD cursor = Field<WORD>(copy.get(), m_dwRecordSize, kFirstAttributeOffset);
    if (cursor + 64 > m_dwRecordSize) return NTFS_VALUE_BEYOND_RECORD;
    BYTE pieceHeader[64];
    std::memcpy(pieceHeader, header ? header : copy.get() + cursor, 64);
    if (Field<BYTE>(pieceHeader, 64, kAttrNonResident) == 0) return 0;

    // Each piece's run list starts from cluster 0; the run table keeps one
    // relative list, so the first run of a piece is stored relative to the
    // start of the last run stored before it.
    LONGLONG lastStart = 0;
    for (int i = 0; i < runs->m_nRuns; ++i) lastStart += runs->m_runOffsets[i];

    const DWORD runListOffset = Field<WORD>(pieceHeader, 64, kRunListOffset);
    ntfs::RunListReader reader(core::Bytes(copy.get(), m_dwRecordSize), std::size_t{cursor} + runListOffset);
    LONGLONG cluster = 0;
    for (;;) {
        ntfs::RunEntry run;
        const auto step = reader.Next(run);
        if (step == ntfs::RunListReader::Step::End) return 0;
        if (step == ntfs::RunListReader::Step::Damaged) return NTFS_VALUE_BEYOND_RECORD;
        if (runs->m_nRuns >= kMaxRuns) return NTFS_TOO_MANY_RUNS;
        if (run.sparse) continue;
        cluster += run.offset;
        const ULONGLONG runBytes = run.length * m_dwClusterSize;
        if (m_dwDataRead + runBytes > m_dwDataLength) {
            AfxMessageBox("MFT overflow!!", MB_OK);
            return NTFS_MFT_OVERFLOW;
        }
        if (cluster < 0) return NTFS_VALUE_BEYOND_RECORD;
        DWORD chunk = static_cast<DWORD>(runBytes);
        const DWORD error = ReadRaw(static_cast<ULONGLONG>(cluster), m_puchData.get() + m_dwDataRead, chunk);
        if (error != 0) {
            AfxMessageBox("CMFTRecord::ExtractFullMFT#ReadRaw Failed!!", MB_OK);
            return error;
        }
        runs->m_runLengths[runs->m_nRuns] = run.length;
        runs->m_runOffsets[runs->m_nRuns] = cluster - lastStart;
        lastStart = cluster;
        ++runs->m_nRuns;
        m_dwDataRead += chunk;
    }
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
