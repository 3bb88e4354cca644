#include "ntfs/mftrecord.h"

#include <algorithm>
#include <cstring>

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

void CMFTRecord::CopyHeader(BYTE header[64]) const {
    std::memset(header, 0, 64);
    const DWORD available = m_dwCursor < m_dwRecordSize ? std::min<DWORD>(64, m_dwRecordSize - m_dwCursor) : 0;
    std::memcpy(header, m_puchRecord + m_dwCursor, available);
}

