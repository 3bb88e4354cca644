// Writing a found item's data to a new file: resident values, runs of
// clusters, compression units, and the raw image of an encrypted item.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/salvage.h"
#include "ntfs/efsimage.h"
#include "ntfs/itemrecord.h"
#include "ntfs/mftrecord.h"
#include "ntfs/runlist.h"
#include "platform/faults.h"

// The size of the data being written; an encrypted item's image uses the
// value its data attribute left.
ULONGLONG g_n64DataSize = 0;

namespace {

constexpr DWORD kCopyChunk = 1 << 20;
constexpr WORD kAttrFlagCompressed = 0x0001;
constexpr WORD kAttrFlagEncrypted = 0x4000;

template <class T>
T Field(const BYTE* bytes, std::size_t size, std::size_t offset) {
    return core::ReadLEOr0<T>(core::Bytes(bytes, size), offset);
}

// Buffers what is written to the output, so that copying a run costs a
// system call per megabyte rather than per cluster. Bytes at or beyond
// `valid` (the attribute's initialised length) are written as zeros.
class Output {
public:
    Output(HANDLE h, const CMFTRecord::Progress& progress, ULONGLONG valid = ~0ull)
        : m_handle(h), m_progress(progress), m_valid(valid) {
        m_buffer.reserve(kCopyChunk);
    }
    DWORD Write(const BYTE* bytes, std::size_t size) {
        while (size > 0) {
            const std::size_t take = std::min<std::size_t>(size, kCopyChunk - m_buffer.size());
            const std::size_t start = m_buffer.size();
            m_buffer.insert(m_buffer.end(), bytes, bytes + take);
            if (m_offset + take > m_valid) {
                const std::size_t keep = m_offset >= m_valid ? 0 : static_cast<std::size_t>(m_valid - m_offset);
                std::memset(m_buffer.data() + start + keep, 0, take - keep);
            }
            m_offset += take;
            bytes += take;
            size -= take;
            if (m_buffer.size() == kCopyChunk) {
                if (const DWORD error = Flush()) return error;
            }
        }
        return 0;
    }
    DWORD Zeros(ULONGLONG count) {
        static const std::vector<BYTE> zeros(kCopyChunk, 0);
        while (count > 0) {
            const std::size_t take = static_cast<std::size_t>(std::min<ULONGLONG>(count, kCopyChunk));
            if (const DWORD error = Write(zeros.data(), take)) return error;
            count -= take;
        }
        return 0;
    }
    DWORD Flush() {
        if (m_buffer.empty()) return 0;
        DWORD written = 0;
        const BOOL ok = WriteFile(m_handle, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), &written, nullptr);
        if (!ok || written != m_buffer.size()) return ok ? ERROR_DISK_FULL : GetLastError();
        if (m_progress) m_progress(written);
        m_buffer.clear();
        m_holeAtEnd = false;
        return 0;
    }
    // Leaves `count` bytes as a hole: the file system stores no clusters for
    // them and they read as zeros.
    DWORD Skip(ULONGLONG count) {
        if (count == 0) return 0;
        if (const DWORD error = Flush()) return error;
        LONG high = static_cast<LONG>(count >> 32);
        if (SetFilePointer(m_handle, static_cast<LONG>(count & 0xFFFFFFFFu), &high, FILE_CURRENT) ==
                INVALID_SET_FILE_POINTER &&
            GetLastError() != ERROR_SUCCESS)
            return GetLastError();
        m_offset += count;
        m_holeAtEnd = true;
        for (ULONGLONG left = count; left > 0 && m_progress;) {
            const DWORD step = static_cast<DWORD>(std::min<ULONGLONG>(left, 1u << 30));
            m_progress(step);
            left -= step;
        }
        return 0;
    }
    // Writes what is buffered and gives the file its length when it ends in
    // a hole.
    DWORD Finish() {
        if (m_buffer.empty() && !m_holeAtEnd) return 0;
        if (!m_buffer.empty()) return Flush();
        return SetEndOfFile(m_handle) ? 0 : GetLastError();
    }
    ULONGLONG Offset() const { return m_offset; }

private:
    HANDLE m_handle;
    const CMFTRecord::Progress& m_progress;
    ULONGLONG m_valid;
    ULONGLONG m_offset = 0;
    bool m_holeAtEnd = false;
    std::vector<BYTE> m_buffer;
};

DWORD Seek(HANDLE h, ULONGLONG position) {
    LONG high = static_cast<LONG>(position >> 32);
    if (SetFilePointer(h, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return GetLastError();
    return 0;
}

}  // namespace

DWORD CMFTRecord::ExtractData(const BYTE* puchRecord, DWORD dwLength, HANDLE hOut, ULONGLONG n64Size,
                              const Progress& progress) {
    if (!puchRecord || dwLength < m_dwRecordSize || dwLength < 0x18 || std::memcmp(puchRecord, "FILE", 4) != 0)
        return NTFS_BAD_ARGUMENTS;
    ntfs::RecordSource source;
    source.recordSize = m_dwRecordSize;
    source.clusterSize = m_dwClusterSize;
    ntfs::ItemRecord item;
    if (const DWORD error = ntfs::GatherItem(std::span<const BYTE>(puchRecord, m_dwRecordSize), 0, source, item))
        return error;
    return WriteItem(item, puchRecord, hOut, n64Size, progress);
}

DWORD CMFTRecord::WriteItem(const ntfs::ItemRecord& item, const BYTE* puchRecord, HANDLE hOut, ULONGLONG n64Size,
                            const Progress& progress) {
    if (!puchRecord || std::memcmp(puchRecord, "FILE", 4) != 0) return NTFS_BAD_ARGUMENTS;
    m_puchRecord = puchRecord;
    bool compressed = false;
    DWORD error = 0;
    if (item.data.present) {
        if (item.data.resident) {
            Output out(hOut, progress);
            error = out.Write(item.data.value.data(), item.data.value.size());
            if (!error) error = out.Flush();
            compressed = (item.data.flags & ntfs::kStreamCompressed) != 0;
        } else {
            error = WriteNonResidentData(item.data, hOut, n64Size, progress, compressed);
        }
    }
    // Only an item that the file system encrypted carries its key in the
    // logged utility stream; other users of that attribute (transactions)
    // leave the data as it is.
    const DWORD attributes = core::ReadLEOr0<DWORD>(core::Bytes(item.standardInfo, sizeof item.standardInfo), 0x20);
    if (!error && item.hasUtilityStream && (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0) {
        m_dwCursor = Field<WORD>(puchRecord, m_dwRecordSize, 0x14);
        while (m_dwCursor + 64 <= m_dwRecordSize) {
            BYTE header[64];
            CopyHeader(header);
            const DWORD type = Field<DWORD>(header, 64, 0x00);
            const DWORD length = Field<DWORD>(header, 64, 0x04);
            if (type == ATTR_END) break;
            if (type == ATTR_LOGGED_UTILITY_STREAM) {
                error = WriteEncryptionImage(header, hOut, progress);
                break;
            }
            if (length == 0 || length > m_dwRecordSize - m_dwCursor) break;
            m_dwCursor += length;
        }
    }
    if (error && error != ERROR_HANDLE_EOF) return error;
    if (compressed) {
        // Mark the new file compressed where its file system can; one that has
        // no such flag keeps the file as it is.
        USHORT format = 1;
        DWORD returned = 0;
        if (!DeviceIoControl(hOut, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr)) {
            const DWORD code = GetLastError();
            if (code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED) return code;
        }
    }
    return error;
}

DWORD CMFTRecord::WriteNonResidentData(const ntfs::DataStream& stream, HANDLE hOut, ULONGLONG n64Size,
                                       const Progress& progress, bool& compressed) {
    g_n64DataSize = n64Size;
    const bool encrypted = (stream.flags & ntfs::kStreamEncrypted) != 0;
    const unsigned unitShift = stream.compressionUnit;
    // Sparse files of some writers carry a compression unit too: only the
    // compressed flag says that units hold LZNT1 data.
    compressed = !encrypted && (stream.flags & ntfs::kStreamCompressed) != 0 && unitShift != 0;
    if (compressed && unitShift > 8) return NTFS_VALUE_BEYOND_RECORD;
    const ULONGLONG initialized = stream.initialized;
    const std::vector<ntfs::Extent>& extents = stream.extents;
    const ULONGLONG clusters = stream.mappedClusters;
    // At least one cluster per step, whatever the cluster size.
    const ULONGLONG step = std::max<ULONGLONG>(1, kCopyChunk / m_dwClusterSize);

    auto readClusters = [&](LONGLONG from, ULONGLONG count, BYTE* into) -> DWORD {
        if (const DWORD error = Seek(m_hDrive, static_cast<ULONGLONG>(from) * m_dwClusterSize + m_n64VolumeOffset))
            return error;
        const DWORD bytes = static_cast<DWORD>(count * m_dwClusterSize);
        DWORD got = 0;
        if (!ReadFile(m_hDrive, into, bytes, &got, nullptr)) return GetLastError();
        if (got < bytes) return ERROR_HANDLE_EOF;
        return 0;
    };

    // A piece that does not read whole is read again in smaller pieces, down
    // to sectors, a long bad stretch costing few reads: every readable byte
    // is kept, and what cannot be read is zeros in the output, its range
    // noted for the caller.
    m_unreadable.clear();
    // Sectors of 512 bytes, or whole clusters where clusters are smaller.
    const ULONGLONG sector = std::min<ULONGLONG>(512, std::max<DWORD>(1, m_dwClusterSize));
    core::SalvageReader reader(
        [this, sector](std::uint64_t first, std::uint64_t count, std::uint8_t* into) -> DWORD {
            if (const DWORD error = Seek(m_hDrive, first * sector + m_n64VolumeOffset)) return error;
            const DWORD bytes = static_cast<DWORD>(count * sector);
            DWORD got = 0;
            if (!ReadFile(m_hDrive, into, bytes, &got, nullptr)) return GetLastError();
            return got < bytes ? ERROR_HANDLE_EOF : 0;
        },
        sector, m_dwClusterSize / sector);
    core::UnitRanges bad;
    auto salvageClusters = [&](LONGLONG from, ULONGLONG count, BYTE* into, ULONGLONG fileOffset) -> DWORD {
        const ULONGLONG first = static_cast<ULONGLONG>(from) * (m_dwClusterSize / sector);
        bad.clear();
        reader.Read(first, count * (m_dwClusterSize / sector), into, bad);
        for (const auto& [unit, n] : bad) {
            const ULONGLONG offset = fileOffset + (unit - first) * sector;
            if (!m_unreadable.empty() && m_unreadable.back().first + m_unreadable.back().second == offset)
                m_unreadable.back().second += n * sector;
            else
                m_unreadable.emplace_back(offset, n * sector);
        }
        return 0;
    };

    // Bytes past the initialised length read as zeros; encrypted data is
    // ciphertext in whole clusters and is copied as it stands.
    // An initialised length of 0 is no data at all: every byte reads as zero.
    Output out(hOut, progress, !encrypted ? initialized : ~0ull);
    std::vector<BYTE> buffer;
    if (encrypted) {
        // The encrypted data is kept in whole clusters: the import needs them.
        for (const auto& e : extents) {
            if (e.lcn < 0) break;  // an encrypted stream ends at its first piece without clusters
            for (ULONGLONG done = 0; done < e.clusters;) {
                const ULONGLONG take = std::min<ULONGLONG>(e.clusters - done, step);
                buffer.resize(static_cast<std::size_t>(take * m_dwClusterSize));
                if (const DWORD error = readClusters(e.lcn + static_cast<LONGLONG>(done), take, buffer.data()))
                    return error;
                if (const DWORD error = out.Write(buffer.data(), buffer.size())) return error;
                done += take;
            }
        }
        return out.Flush();
    }

    auto remaining = [&] { return n64Size > out.Offset() ? n64Size - out.Offset() : 0; };
    // Whatever no piece maps is not the file's: the output ends short of the
    // size, and the caller is told.
    auto finish = [&]() -> DWORD {
        if (const DWORD error = out.Finish()) return error;
        return remaining() > 0 ? ERROR_HANDLE_EOF : 0;
    };
    // Clusters a run claims past the volume's end hold nothing of the file:
    // the output ends there, short of the size.
    auto onVolume = [&](const ntfs::Extent& e) -> ULONGLONG {
        if (e.lcn < 0 || m_n64VolumeClusters == 0) return e.clusters;
        const ULONGLONG lcn = static_cast<ULONGLONG>(e.lcn);
        return lcn >= m_n64VolumeClusters ? 0 : std::min(e.clusters, m_n64VolumeClusters - lcn);
    };
    if (!compressed) {
        for (const auto& e : extents) {
            const ULONGLONG held = onVolume(e);
            if (e.lcn < 0 || out.Offset() >= initialized) {
                // A sparse run, or one past the initialised data, is one hole,
                // however many clusters it claims.
                const ULONGLONG bytes = e.clusters > remaining() / m_dwClusterSize
                                            ? remaining()
                                            : std::min(e.clusters * m_dwClusterSize, remaining());
                if (const DWORD error = out.Skip(bytes)) return error;
                continue;
            }
            if (held < e.clusters && held * m_dwClusterSize < remaining()) {
                // Written up to the volume's end, then the rest is missing.
                for (ULONGLONG done = 0; done < held && remaining() > 0;) {
                    const ULONGLONG take = std::min<ULONGLONG>(held - done, step);
                    const ULONGLONG bytes = std::min<ULONGLONG>(take * m_dwClusterSize, remaining());
                    buffer.resize(static_cast<std::size_t>(take * m_dwClusterSize));
                    if (const DWORD error = salvageClusters(e.lcn + static_cast<LONGLONG>(done), take, buffer.data(),
                                                            out.Offset()))
                        return error;
                    if (const DWORD error = out.Write(buffer.data(), static_cast<std::size_t>(bytes))) return error;
                    done += take;
                }
                return finish();
            }
            for (ULONGLONG done = 0; done < e.clusters && remaining() > 0;) {
                const ULONGLONG take = std::min<ULONGLONG>(e.clusters - done, step);
                const ULONGLONG bytes = std::min<ULONGLONG>(take * m_dwClusterSize, remaining());
                if (out.Offset() >= initialized) {
                    // A sparse range, or one past the initialised data, is a hole.
                    if (const DWORD error = out.Skip(bytes)) return error;
                } else {
                    buffer.resize(static_cast<std::size_t>(take * m_dwClusterSize));
                    if (const DWORD error = salvageClusters(e.lcn + static_cast<LONGLONG>(done), take, buffer.data(),
                                                            out.Offset()))
                        return error;
                    if (const DWORD error = out.Write(buffer.data(), static_cast<std::size_t>(bytes))) return error;
                }
                done += take;
            }
        }
        return finish();
    }

    // Compressed: unit by unit. A unit with no stored cluster is a hole, one
    // whose clusters are all stored is kept as it stands, and one with fewer
    // holds LZNT1 data for the whole unit.
    const ULONGLONG unitClusters = ULONGLONG{1} << unitShift;
    const ULONGLONG unitBytes = unitClusters * m_dwClusterSize;
    std::vector<BYTE> unit(static_cast<std::size_t>(unitBytes));
    std::size_t extent = 0;
    ULONGLONG intoExtent = 0;
    for (ULONGLONG first = 0; first < clusters && remaining() > 0; first += unitClusters) {
        if (extent < extents.size() && extents[extent].lcn < 0 &&
            extents[extent].clusters - intoExtent >= unitClusters) {
            // Whole units of a sparse run are one hole, however long it is.
            const ULONGLONG units = (extents[extent].clusters - intoExtent) / unitClusters;
            const ULONGLONG bytes = units > remaining() / unitBytes ? remaining() : units * unitBytes;
            if (const DWORD error = out.Skip(bytes)) return error;
            intoExtent += units * unitClusters;
            if (intoExtent == extents[extent].clusters) {
                ++extent;
                intoExtent = 0;
            }
            first += units * unitClusters - unitClusters;
            continue;
        }
        ULONGLONG stored = 0, seen = 0;
        buffer.resize(static_cast<std::size_t>(unitBytes));
        while (seen < unitClusters && extent < extents.size()) {
            const ntfs::Extent& e = extents[extent];
            const ULONGLONG take = std::min(unitClusters - seen, e.clusters - intoExtent);
            if (e.lcn >= 0 && intoExtent + take > onVolume(e)) return finish();  // past the volume's end
            if (e.lcn >= 0) {
                if (const DWORD error = readClusters(e.lcn + static_cast<LONGLONG>(intoExtent), take,
                                                     buffer.data() + stored * m_dwClusterSize))
                    return error;
                stored += take;
            }
            seen += take;
            intoExtent += take;
            if (intoExtent == e.clusters) {
                ++extent;
                intoExtent = 0;
            }
        }
        const ULONGLONG bytes = std::min(std::min(unitBytes, seen * m_dwClusterSize), remaining());
        DWORD error = 0;
        if (stored == 0) {
            error = out.Skip(bytes);
        } else if (stored == unitClusters) {
            error = out.Write(buffer.data(), static_cast<std::size_t>(bytes));
        } else {
            ULONG produced = 0;
            const NTSTATUS status =
                RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, unit.data(), static_cast<ULONG>(unitBytes),
                                    buffer.data(), static_cast<ULONG>(stored * m_dwClusterSize), &produced);
            if (status == STATUS_SUCCESS) {
                // A unit that decompresses short ends in zeros.
                std::fill(unit.begin() + produced, unit.end(), 0);
                error = out.Write(unit.data(), static_cast<std::size_t>(bytes));
            } else {
                // Not LZNT1 after all: the stored bytes are the best there is.
                std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(stored * m_dwClusterSize), buffer.end(), 0);
                error = out.Write(buffer.data(), static_cast<std::size_t>(bytes));
            }
        }
        if (error) return error;
    }
    return finish();
}

DWORD CMFTRecord::WriteEncryptionImage(const BYTE* header, HANDLE hOut, const Progress& progress) {
    // The encrypted data was written first; read it back, then write the image
    // in front of it: file header, metadata stream, stream header, data.
    // What was written bounds what is read back: a record that claims more
    // data than its clusters held allocates nothing for the difference.
    LONG high = 0;
    const DWORD low = SetFilePointer(hOut, 0, &high, FILE_END);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return GetLastError();
    const ULONGLONG written = (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
    const ULONGLONG dataSize = std::min(g_n64DataSize, written);
    const ULONGLONG readBack = (dataSize / m_dwClusterSize + 1) * m_dwClusterSize;
    if (readBack > 0xFFFFFFFFull) return ERROR_NOT_ENOUGH_MEMORY;
    std::vector<BYTE> data(static_cast<std::size_t>(readBack), 0);
    if (const DWORD error = Seek(hOut, 0)) return error;
    DWORD got = 0;
    if (!ReadFile(hOut, data.data(), static_cast<DWORD>(readBack), &got, nullptr)) return GetLastError();
    const bool split = dataSize > ntfs::kEfsSegmentSize;
    if (split) data = ntfs::SplitIntoSegments(data, dataSize);
    if (const DWORD error = Seek(hOut, 0)) return error;

    Output out(hOut, progress);
    const auto fileHeader = ntfs::EfsFileHeader();
    if (const DWORD error = out.Write(fileHeader.data(), fileHeader.size())) return error;

    const bool resident = Field<BYTE>(header, 64, 0x08) == 0;
    const DWORD length = Field<DWORD>(header, 64, 0x04);
    if (resident) {
        // The metadata stream: the attribute from offset 0x20 on, with its byte
        // 0x86 cleared.
        if (length < 0x20 || ULONGLONG{m_dwCursor} + length > m_dwRecordSize) return NTFS_VALUE_BEYOND_RECORD;
        std::vector<BYTE> stream(m_puchRecord + m_dwCursor + 0x20, m_puchRecord + m_dwCursor + length);
        if (stream.size() > 0x86 - 0x20) stream[0x86 - 0x20] = 0;
        if (const DWORD error = out.Write(stream.data(), stream.size())) return error;
    } else {
        // A non-resident metadata stream: its first run, cut to its size.
        ntfs::RunListReader reader(core::Bytes(m_puchRecord, m_dwRecordSize),
                                   std::size_t{m_dwCursor} + Field<WORD>(header, 64, 0x20));
        ntfs::RunEntry run;
        if (reader.Next(run) == ntfs::RunListReader::Step::Entry && !run.sparse && run.offset >= 0 &&
            run.length <= 64) {
            const ULONGLONG streamSize = Field<ULONGLONG>(header, 64, 0x30);
            std::vector<BYTE> stream(static_cast<std::size_t>(run.length * m_dwClusterSize));
            if (const DWORD error = Seek(m_hDrive, static_cast<ULONGLONG>(run.offset) * m_dwClusterSize +
                                                       m_n64VolumeOffset))
                return error;
            DWORD read = 0;
            if (!ReadFile(m_hDrive, stream.data(), static_cast<DWORD>(stream.size()), &read, nullptr))
                return GetLastError();
            stream.resize(static_cast<std::size_t>(std::min<ULONGLONG>(streamSize, read)));
            if (const DWORD error = out.Write(stream.data(), stream.size())) return error;
        }
    }
    const auto streamHeader = ntfs::EfsStreamHeader(split, static_cast<std::uint32_t>(dataSize));
    if (const DWORD error = out.Write(streamHeader.data(), streamHeader.size())) return error;
    if (const DWORD error = out.Write(data.data(), data.size())) return error;
    return out.Flush();
}
