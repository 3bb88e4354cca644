#include "ntfs/ntfsdrive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "core/bytes.h"
#include "core/readfailures.h"
#include "core/rowformat.h"
#include "core/salvage.h"
#include "core/strings.h"
#include "core/text.h"
#include "ntfs/bootsector.h"
#include "ntfs/fixup.h"
#include "ntfs/indexentries.h"
#include "platform/faults.h"
#include "platform/largebuffer.h"
#include "platform/pagecache.h"
#include "platform/readqueue.h"

#include <sys/mman.h>

namespace {

// Puts "\<name>" in front of a folder path being built from the leaf up.
void PrependFolder(std::string& path, const std::string& name) {
    std::string piece;
    piece.reserve(name.size() + 1 + path.size());
    piece += '\\';
    piece += name;
    piece += path;
    path.swap(piece);
}

constexpr DWORD kStoreGrowthClusters = 10000;
// No real path is deeper than this; a walk that goes on is a loop.
constexpr int kMaxFolderDepth = 256;
// Reads and writes of whole runs go in pieces of this size.
constexpr ULONGLONG kIoChunk = 4u << 20;
constexpr ULONGLONG kBitmapRecord = 6;

// The kept file name in the ANSI code page: as many characters as the name
// length gives and the value holds.
std::string TextOf(const std::u16string& wide) {
    if (wide.empty()) return {};
    const int count = static_cast<int>(wide.size());
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), count, nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<std::size_t>(std::max(needed, 0)), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), count, name.data(), needed, nullptr, nullptr);
    return name;
}

std::string NameOf(const ntfs::ItemRecord& item) {
    const auto& value = item.fileName;
    if (value.size() <= 0x42) return {};
    const std::size_t characters = std::min<std::size_t>(value[0x40], (value.size() - 0x42) / 2);
    if (characters == 0) return {};
    std::u16string wide(characters, u'\0');
    std::memcpy(wide.data(), value.data() + 0x42, characters * 2);
    return TextOf(wide);
}

constexpr ULONGLONG kRecordNumberMask = 0xFFFFFFFFFFFFull;

template <class T>
T NameField(const ntfs::ItemRecord& item, std::size_t offset) {
    return core::ReadLEOr0<T>(core::Bytes(item.fileName.data(), item.fileName.size()), offset);
}

// A result of the gatherer as the engine's code.
DWORD EngineCode(std::uint32_t gathered) {
    switch (gathered) {
    case 0: return 0;
    case ntfs::kGatherInUse: return NTFS_RECORD_IN_USE;
    default: return NTFS_VALUE_BEYOND_RECORD;
    }
}

}  // namespace

CNTFSDrive::CNTFSDrive() = default;
CNTFSDrive::~CNTFSDrive() = default;

void CNTFSDrive::SetDrive(HANDLE hDrive) {
    m_hDrive = hDrive;
    m_bInitialized = false;
}

void CNTFSDrive::SetStartSector(DWORD dwStartSector, DWORD dwBytesPerSector, bool bKeep) {
    m_bSameDrive = bKeep && dwStartSector == m_dwStartSector;
    m_dwStartSector = dwStartSector;
    m_dwBytesPerSector = dwBytesPerSector;
}

DWORD CNTFSDrive::Initialize(DWORD& nRecords) {
    const DWORD recognized = Recognize();
    if (recognized != 0) return recognized;
    return LoadRecognized(nRecords);
}

DWORD CNTFSDrive::Recognize() {
    m_bootRead = false;
    if (m_bSameDrive && !m_bStoreReplaced && m_puchStore) {
        m_bInitialized = true;
        return NTFS_MFT_REUSED;
    }
    const ULONGLONG start = ULONGLONG{m_dwStartSector} * m_dwBytesPerSector;
    LONG high = static_cast<LONG>(start >> 32);
    if (SetFilePointer(m_hDrive, static_cast<LONG>(start & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
    }
    BYTE boot[4096] = {};
    DWORD read = 0;
    if (!ReadFile(m_hDrive, boot, sizeof boot, &read, nullptr)) {
        // A bad sector after the first (another file system's table lies
        // there) does not hide the boot sector: the first sector alone.
        const DWORD code = GetLastError();
        high = static_cast<LONG>(start >> 32);
        if ((SetFilePointer(m_hDrive, static_cast<LONG>(start & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
                 INVALID_SET_FILE_POINTER &&
             GetLastError() != ERROR_SUCCESS) ||
            !ReadFile(m_hDrive, boot, 512, &read, nullptr))
            return code;
    }
    m_bootRead = true;
    const core::Bytes sector(boot, read);
    if (!ntfs::HasNtfsSignature(sector)) return NTFS_NOT_NTFS;
    // The label alone does not make a volume readable: geometry that makes no
    // sense would divide by zero or allocate without bound.
    const auto geometry = ntfs::ParseBootSector(sector);
    if (!geometry) return ERROR_INVALID_DATA;

    m_dwBytesPerSector = geometry->bytesPerSector;
    m_dwBytesPerCluster = geometry->bytesPerCluster;
    m_n64TotalClusters = geometry->totalClusters;
    m_dwRecordSize = geometry->recordSize;
    m_mftCluster = geometry->mftCluster;
    m_mftMirrorCluster = geometry->mftMirrorCluster;
    m_bRecognized = true;
    return 0;
}

core::EngineResult CNTFSDrive::Open() {
    const DWORD result = Recognize();
    if (result == 0 || result == NTFS_MFT_REUSED) return core::EngineResult::Success();
    // The engine's own number for "no NTFS boot sector" is told apart from a
    // system code by the recognition itself, never by its value.
    if (result == NTFS_NOT_NTFS && m_bootRead)
        return {core::EngineResult::NotThisVolume, 0, {}};
    return core::EngineResult::System(result);
}

DWORD CNTFSDrive::LoadRecognized(DWORD& nRecords) {
    if (!m_bRecognized) return NTFS_NOT_INITIALIZED;
    m_bRecognized = false;
    m_puchRecord = platform::Allocate(m_dwRecordSize);
    if (!m_puchRecord) {
        const DWORD error = GetLastError();
        Say(core::LoadString(core::IDS_NO_MFT_MEMORY), core::Tone::Warning);
        return error;
    }
    m_bInitialized = true;

    ShowBusy(true);
    DWORD result = LoadMFT(m_mftCluster, nRecords, false);
    ShowBusy(false);
    if (result == 0) {
        // The mirror holds copies of the first records (all of the MFT's
        // first cluster where clusters are large): at least four records,
        // at least a cluster.
        const ULONGLONG bytes = std::max<ULONGLONG>(4ull * m_dwRecordSize, m_dwBytesPerCluster);
        m_mirror = {static_cast<ULONGLONG>(m_mftMirrorCluster),
                    m_mftMirrorCluster > 0 ? (bytes + m_dwBytesPerCluster - 1) / m_dwBytesPerCluster : 0};
        return 0;
    }
    m_mirror = {0, 0};
    if (result == ERROR_FILE_NOT_FOUND) {
        ShowBusy(true);
        result = LoadMFT(m_mftMirrorCluster, nRecords, true);
        ShowBusy(false);
        if (result != 0) m_bInitialized = false;
        return result;
    }
    m_bInitialized = false;
    return result;
}

DWORD CNTFSDrive::LoadMFT(LONGLONG n64StartCluster, DWORD& nRecords, bool bMirror) {
    if (!m_bInitialized) return NTFS_NOT_INITIALIZED;
    const ULONGLONG volumeOffset = ULONGLONG{m_dwStartSector} * m_dwBytesPerSector;
    const ULONGLONG position = volumeOffset + static_cast<ULONGLONG>(n64StartCluster) * m_dwBytesPerCluster;
    LONG high = static_cast<LONG>(position >> 32);
    if (SetFilePointer(m_hDrive, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
        return GetLastError();
    }
    DWORD read = 0;
    if (!ReadFile(m_hDrive, m_puchRecord.get(), m_dwRecordSize, &read, nullptr) || read < m_dwRecordSize) {
        // The first attempt's failure is the mirror's cue.
        if (bMirror) return GetLastError() ? GetLastError() : ERROR_READ_FAULT;
        return ERROR_FILE_NOT_FOUND;
    }
    ntfs::ApplyFixups(std::span<BYTE>(m_puchRecord.get(), m_dwRecordSize));
    if (m_dwRecordSize == 0 || m_dwBytesPerCluster == 0 || (m_dwRecordSize & 1) || (m_dwBytesPerCluster & 1))
        return NTFS_BAD_ARGUMENTS;
    const std::vector<BYTE> first(m_puchRecord.get(), m_puchRecord.get() + m_dwRecordSize);

    // The MFT's own record maps the first part of its data. When the data is
    // in too many pieces for one record, its attribute list names the records
    // that map the rest; those lie in the parts mapped so far, so each round
    // can reach further.
    ntfs::RecordSource source = Source();
    source.record = nullptr;
    ntfs::ItemRecord item;
    if (const DWORD error = EngineCode(ntfs::GatherItem(first, 0, source, item))) return error;
    // The first piece of the MFT's data is always in its own record.
    if (!item.data.present || item.data.resident) return NTFS_NOT_MFT;
    source.record = [&](ULONGLONG number, std::vector<BYTE>& record) {
        record.assign(m_dwRecordSize, 0);
        ULONGLONG done = 0;
        const bool mapped = ForEachMftPiece(number * m_dwRecordSize, m_dwRecordSize,
                                            [&](ULONGLONG at, ULONGLONG length) {
                                                DWORD got = 0;
                                                if (Seek(at) != 0 ||
                                                    !ReadFile(m_hDrive, record.data() + done,
                                                              static_cast<DWORD>(length), &got, nullptr) ||
                                                    got < length)
                                                    return false;
                                                done += length;
                                                return true;
                                            });
        if (!mapped) return false;
        ntfs::ApplyFixups(record);
        return true;
    };
    for (int round = 0; round < 64; ++round) {
        m_mftExtents = item.data.extents;
        ntfs::ItemRecord further;
        if (EngineCode(ntfs::GatherItem(first, 0, source, further)) != 0) break;
        const bool grew = further.data.mappedClusters > item.data.mappedClusters;
        // A round that reaches no further still brings what the extension
        // records hold besides data: the name.
        if (further.data.mappedClusters >= item.data.mappedClusters) item = std::move(further);
        if (!grew) break;
    }
    // Its name may have moved to an extension record too.
    static const char16_t kMft[] = u"$MFT";
    if (item.fileName.size() < 0x42 + 8 || std::memcmp(item.fileName.data() + 0x42, kMft, 8) != 0)
        return NTFS_NOT_MFT;
    // A run list that cannot be read is damage, not fragmentation: the rest
    // of the MFT cannot be found.
    if (item.data.damaged) return NTFS_TOO_MANY_RUNS;
    m_mftExtents = item.data.extents;

    const ULONGLONG mappedBytes = item.data.mappedClusters * m_dwBytesPerCluster;
    if (mappedBytes > std::max(item.data.allocated, item.data.size) + m_dwBytesPerCluster) {
        // Pieces beyond the announced size are not the MFT's.
        Say("MFT overflow!!", core::Tone::Information);
    }
    // Records can only lie in the runs that reach the medium: a size claimed
    // beyond them holds nothing to read, and is not allocated.
    const ULONGLONG size = std::min<ULONGLONG>(item.data.size, ReadableMftBytes());
    if (size < item.data.size) {
        // An image cut short, or runs that point past the medium: the
        // records there are lost, and the list says why it is short.
        Say("The MFT reaches past the end of the medium: its records from " + std::to_string(size / m_dwRecordSize) +
                " on cannot be read.",
            core::Tone::Warning);
    }
    // Zeroed: the records of runs that are not read stay empty. The block
    // comes fresh from the system, already zero, so this costs no pass over it.
    auto store = platform::AllocateMappable(static_cast<std::size_t>(std::max<ULONGLONG>(size, m_dwRecordSize)));
    if (!store) return ERROR_NOT_ENOUGH_MEMORY;
    // Where the system's cache holds a piece of the MFT and the piece lies on
    // page boundaries both on the volume and in the store, its cached pages
    // are mapped into the store in place, copy-on-write: no copy, and no
    // fresh page for the system to zero (most of a walk's time otherwise).
    // The store's few writes (a wipe's, the deep scan's kept units) copy the
    // one page they change. What is not cached is read as below, past the
    // cache, so a cold volume's MFT leaves the cache as it found it.
    const std::size_t room = platform::MappedBytes(store.get());
    std::vector<std::pair<ULONGLONG, ULONGLONG>> mapped;
    const ULONGLONG page = platform::PageSize();
    auto mapCached = [&](ULONGLONG at, ULONGLONG storeOffset, ULONGLONG length) {
        if (room == 0 || storeOffset % page != 0) return false;
        // A piece that ends inside a page is mapped to the page's end only
        // where no other piece follows it in the store.
        const ULONGLONG whole = (length + page - 1) / page * page;
        if (whole != length && storeOffset + length != size) return false;
        if (storeOffset + whole > room) return false;
        if (!platform::MapVolumeCached(m_hDrive, at, static_cast<std::size_t>(whole), store.get() + storeOffset))
            return false;
        mapped.emplace_back(storeOffset, whole);
        return true;
    };

    // Each run is read on its own: the records of a run that cannot be read
    // stay zero (never used), and the runs behind it are still read. The
    // store keeps the records, so the reads leave the page cache as they
    // found it: on a large disk the MFT is gigabytes the system would keep
    // in place of everything else.
    core::FailedRun failures([this](const std::string& prefix, DWORD code) {
        Say(prefix + core::ErrorText(code), core::Tone::Error);
    });
    const auto once = platform::VolumeReaders(m_hDrive, 1, platform::CacheUse::Pass);
    core::SalvageReader salvager(
        [this](std::uint64_t lcn, std::uint64_t count, std::uint8_t* into) -> DWORD {
            if (ReadClusters(lcn, count, into)) return ERROR_SUCCESS;
            return GetLastError() ? GetLastError() : ERROR_READ_FAULT;
        },
        m_dwBytesPerCluster, 1);
    core::UnitRanges bad;
    for (const ntfs::Extent& e : m_mftExtents) {
        if (e.lcn < 0) continue;
        const ULONGLONG from = e.vcn * m_dwBytesPerCluster;
        if (from >= size) break;
        const ULONGLONG length = std::min(e.clusters * m_dwBytesPerCluster, size - from);
        const ULONGLONG runAt = volumeOffset + static_cast<ULONGLONG>(e.lcn) * m_dwBytesPerCluster;
        // The whole run at once where it is all cached, else chunk by chunk.
        if (length > kIoChunk && mapCached(runAt, from, length)) continue;
        for (ULONGLONG done = 0; done < length;) {
            const ULONGLONG take = std::min(length - done, kIoChunk);
            const ULONGLONG at = runAt + done;
            if (mapCached(at, from + done, take)) {
                done += take;
                continue;
            }
            std::size_t read = 0;
            if (!once.empty() && once.front()(at, store.get() + from + done, static_cast<std::size_t>(take), read)) {
                done += take;
                continue;
            }
            // The chunk did not read whole: again in smaller pieces, down to
            // clusters, a long bad stretch costing few reads, so that only the
            // records of the clusters that cannot be read are lost (they stay
            // zero, never used), each run of them told once.
            const ULONGLONG first = static_cast<ULONGLONG>(e.lcn) + done / m_dwBytesPerCluster;
            const ULONGLONG whole = take / m_dwBytesPerCluster;
            BYTE* into = store.get() + from + done;
            bad.clear();
            salvager.Read(first, whole, into, bad);
            std::size_t nextBad = 0;
            for (ULONGLONG c = 0; c < whole; ++c) {
                while (nextBad < bad.size() && bad[nextBad].first + bad[nextBad].second <= first + c) ++nextBad;
                if (nextBad < bad.size() && first + c >= bad[nextBad].first)
                    failures.Add(first + c, "The MFT could not be read at ", salvager.LastCode());
                else
                    failures.Flush();
            }
            if (const ULONGLONG tail = take % m_dwBytesPerCluster) {
                // The last records end inside a cluster: that piece alone.
                BYTE* piece = into + whole * m_dwBytesPerCluster;
                DWORD got = 0;
                DWORD error = Seek(at + whole * m_dwBytesPerCluster);
                if (error == 0 && (!ReadFile(m_hDrive, piece, static_cast<DWORD>(tail), &got, nullptr) || got != tail))
                    error = GetLastError() ? GetLastError() : ERROR_HANDLE_EOF;
                if (error == 0) {
                    failures.Flush();
                } else {
                    std::memset(piece, 0, static_cast<std::size_t>(tail));
                    failures.Add(first + whole, "The MFT could not be read at ", error);
                }
            }
            done += take;
        }
    }

    m_folderPaths.clear();
    m_deepFolderPaths.clear();
    m_deepRecords.clear();
    m_deepUnitClusters.clear();
    m_bDeepStore = false;
    m_puchStore = std::move(store);
    m_mappedMft = std::move(mapped);
    m_n64StoreSize = size;
    m_n64MftRecords = size / m_dwRecordSize;
    m_n64StoreCapacity = std::max<ULONGLONG>(size, m_dwRecordSize);
    m_n64StoreClusters = 0;
    nRecords = static_cast<DWORD>(std::min<ULONGLONG>(size / m_dwRecordSize, 0xFFFFFFFFu));
    return 0;
}

ULONGLONG CNTFSDrive::ReadableMftBytes() const {
    if (m_dwBytesPerCluster == 0 || m_dwRecordSize == 0) return 0;
    // The volume's bytes, as far as the medium holds them.
    ULONGLONG bytes = m_n64TotalClusters * m_dwBytesPerCluster;
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    const ULONGLONG volumeOffset = ULONGLONG{m_dwStartSector} * m_dwBytesPerSector;
    if (DeviceIoControl(m_hDrive, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned,
                        nullptr)) {
        const ULONGLONG medium = static_cast<ULONGLONG>(length.Length);
        bytes = std::min(bytes, medium > volumeOffset ? medium - volumeOffset : 0);
    }
    const ULONGLONG clusters = bytes / m_dwBytesPerCluster + (bytes % m_dwBytesPerCluster != 0);
    ULONGLONG end = 0;
    for (const ntfs::Extent& e : m_mftExtents) {
        // The MFT is no larger than the volume: a run said to lie further into
        // it than that is damage.
        if (e.lcn < 0 || static_cast<ULONGLONG>(e.lcn) >= clusters || e.vcn >= clusters) continue;
        const ULONGLONG start = static_cast<ULONGLONG>(e.lcn) * m_dwBytesPerCluster;
        const ULONGLONG held = std::min<ULONGLONG>(e.clusters * m_dwBytesPerCluster, bytes - start);
        end = std::max(end, e.vcn * m_dwBytesPerCluster + held);
    }
    // Whole records only: one cut by the medium's end cannot be read.
    return end - end % m_dwRecordSize;
}

DWORD CNTFSDrive::Seek(ULONGLONG n64Position) {
    LONG high = static_cast<LONG>(n64Position >> 32);
    if (SetFilePointer(m_hDrive, static_cast<LONG>(n64Position & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return GetLastError();
    return 0;
}

bool CNTFSDrive::ForEachMftPiece(ULONGLONG n64Offset, ULONGLONG n64Length,
                                 const std::function<bool(ULONGLONG, ULONGLONG)>& visit) const {
    const ULONGLONG volumeOffset = ULONGLONG{m_dwStartSector} * m_dwBytesPerSector;
    ULONGLONG offset = n64Offset;
    const ULONGLONG end = n64Offset + n64Length;
    for (const ntfs::Extent& e : m_mftExtents) {
        if (offset >= end) break;
        const ULONGLONG from = e.vcn * m_dwBytesPerCluster;
        const ULONGLONG to = from + e.clusters * m_dwBytesPerCluster;
        if (offset < from || offset >= to) continue;
        if (e.lcn < 0) return false;
        const ULONGLONG length = std::min(to, end) - offset;
        if (!visit(volumeOffset + static_cast<ULONGLONG>(e.lcn) * m_dwBytesPerCluster + (offset - from), length))
            return false;
        offset += length;
    }
    return offset >= end;
}

void CNTFSDrive::ReleaseWalked(ULONGLONG n64Offset) {
    const ULONGLONG page = platform::PageSize();
    const ULONGLONG until = n64Offset / page * page;
    if (until <= m_n64Released) return;
    for (const auto& [offset, length] : m_mappedMft) {
        const ULONGLONG from = std::max(offset, m_n64Released);
        const ULONGLONG to = std::min(offset + length, until);
        if (from < to) ::madvise(m_puchStore.get() + from, static_cast<std::size_t>(to - from), MADV_DONTNEED);
    }
    m_n64Released = until;
}

void CNTFSDrive::ClearStore() {
    StoreWritten();
    // The loaded MFT stays; the kept units after it go.
    m_n64StoreSize = std::min(m_n64StoreSize, m_n64MftRecords * m_dwRecordSize);
    m_n64StoreClusters = 0;
    m_deepRecords.clear();
    m_deepUnitClusters.clear();
    m_folderPaths.clear();
    m_deepFolderPaths.clear();
    m_bDeepStore = true;
}

DWORD CNTFSDrive::AppendCluster(const BYTE* puchCluster, ULONGLONG n64Cluster) {
    const ULONGLONG unit = StoreUnit();
    // The units follow the loaded MFT's records.
    const ULONGLONG used = std::min(m_n64StoreSize, m_n64MftRecords * m_dwRecordSize) + unit * m_n64StoreClusters;
    const ULONGLONG firstStep = ULONGLONG{kStoreGrowthClusters} * unit;
    const bool startingOver = m_n64StoreSize == 0;
    if (startingOver) ClearStore();
    // A store that starts over keeps the memory it holds (the MFT it replaces)
    // when that is at least a first step: on a large volume that spares a
    // hundred megabytes of fresh memory.
    const bool keepMemory = startingOver && m_puchStore && m_n64StoreCapacity >= firstStep;
    if (!keepMemory && (startingOver || used + unit > m_n64StoreCapacity)) {
        // The store grows by at least 10000 units and at least doubles, so a
        // large deep scan does not copy its store over and over; growing keeps
        // what it holds without copying it where the system can remap it.
        const ULONGLONG step = std::max<ULONGLONG>(firstStep, used);
        const ULONGLONG capacity = (startingOver ? 0 : m_n64StoreCapacity) + step;
        if (capacity > std::numeric_limits<std::size_t>::max() / 2 || capacity < used + unit)
            return NTFS_NO_STORE_MEMORY;
        if (startingOver || !m_puchStore) {
            auto fresh = platform::Allocate(static_cast<std::size_t>(capacity), false);
            if (!fresh) return NTFS_NO_STORE_MEMORY;
            m_puchStore = std::move(fresh);
        } else if (!platform::Reallocate(m_puchStore, static_cast<std::size_t>(capacity))) {
            return NTFS_NO_STORE_MEMORY;
        }
        m_n64StoreCapacity = capacity;
    }
    StoreWritten();
    std::memcpy(m_puchStore.get() + used, puchCluster, static_cast<std::size_t>(unit));
    // Each kept record is found again by the number it states of itself.
    const ULONGLONG perUnit = m_dwRecordSize ? unit / m_dwRecordSize : 0;
    for (ULONGLONG s = 0; s < perUnit; ++s) {
        ULONGLONG number = 0;
        if (ntfs::RecordNumberOf(std::span<const BYTE>(puchCluster + s * m_dwRecordSize, m_dwRecordSize), number))
            m_deepRecords.emplace(number, used / m_dwRecordSize + s);
    }
    m_deepUnitClusters.push_back(n64Cluster);
    ++m_n64StoreClusters;
    // The store ends with its last unit: a position past it is beyond the store.
    m_n64StoreSize = std::max<ULONGLONG>(m_n64StoreSize, used + unit);
    m_folderPaths.clear();
    m_deepFolderPaths.clear();
    return 0;
}

bool CNTFSDrive::CopyStoredRecord(ULONGLONG dwPosition) {
    if (!m_puchStore || (dwPosition + 1) * m_dwRecordSize > m_n64StoreSize) return false;
    std::memcpy(m_puchRecord.get(), m_puchStore.get() + dwPosition * m_dwRecordSize, m_dwRecordSize);
    ntfs::ApplyFixups(std::span<BYTE>(m_puchRecord.get(), m_dwRecordSize));
    return true;
}

bool CNTFSDrive::ReadClusters(ULONGLONG n64Lcn, ULONGLONG n64Count, BYTE* puchInto) {
    const ULONGLONG volumeOffset = ULONGLONG{m_dwStartSector} * m_dwBytesPerSector;
    const ULONGLONG length = n64Count * m_dwBytesPerCluster;
    for (ULONGLONG done = 0; done < length;) {
        const ULONGLONG take = std::min(length - done, kIoChunk);
        DWORD got = 0;
        if (Seek(volumeOffset + n64Lcn * m_dwBytesPerCluster + done) != 0 ||
            !ReadFile(m_hDrive, puchInto + done, static_cast<DWORD>(take), &got, nullptr))
            return false;
        if (got < take) {
            // A short read is the medium ending early.
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        done += take;
    }
    return true;
}

ULONGLONG CNTFSDrive::DeepRecordOf(ULONGLONG number, ULONGLONG base) const {
    const auto [from, to] = m_deepRecords.equal_range(number);
    ULONGLONG found = ~0ull;
    for (auto it = from; it != to; ++it) {
        const ULONGLONG position = it->second;
        if (!m_puchStore || (position + 1) * m_dwRecordSize > m_n64StoreSize) continue;
        const BYTE* at = m_puchStore.get() + position * m_dwRecordSize;
        const ULONGLONG baseReference = core::ReadLEOr0<ULONGLONG>(core::Bytes(at, m_dwRecordSize), 0x20);
        // The first kept of that number, or the one that is the base's extension.
        if (base == ~0ull || (baseReference & kRecordNumberMask) == base) {
            if (found == ~0ull || position < found) found = position;
        }
    }
    return found;
}

ntfs::RecordSource CNTFSDrive::Source(bool deep, ULONGLONG base) {
    ntfs::RecordSource source;
    source.recordSize = m_dwRecordSize;
    source.clusterSize = m_dwBytesPerCluster;
    source.clusters = [this](ULONGLONG lcn, ULONGLONG count, BYTE* into) { return ReadClusters(lcn, count, into); };
    source.record = [this, deep, base](ULONGLONG number, std::vector<BYTE>& record) {
        // A kept record's extension records are kept records of its own MFT,
        // never the loaded MFT's records of the same numbers.
        ULONGLONG position = number;
        if (deep) {
            position = DeepRecordOf(number, base);
            if (position == ~0ull) return false;
        } else if (number >= m_n64MftRecords && m_bDeepStore) {
            return false;
        }
        if (!m_puchStore || (position + 1) * m_dwRecordSize > m_n64StoreSize) return false;
        const BYTE* at = m_puchStore.get() + position * m_dwRecordSize;
        record.assign(at, at + m_dwRecordSize);
        ntfs::ApplyFixups(record);
        return true;
    };
    return source;
}

DWORD CNTFSDrive::Gather(ULONGLONG dwPosition, ntfs::ItemRecord& item, bool values) {
    if (!CopyStoredRecord(dwPosition)) return NTFS_BEYOND_STORE;
    const std::span<const BYTE> record(m_puchRecord.get(), m_dwRecordSize);
    ULONGLONG number = dwPosition;
    const bool deep = IsDeepPosition(dwPosition);
    if (deep && !ntfs::RecordNumberOf(record, number)) number = ~0ull;
    if (!deep) {
        // The loaded MFT's records: the one source, whose record size and
        // cluster size are the volume's of now.
        if (!m_storeSource.record || m_storeSource.recordSize != m_dwRecordSize ||
            m_storeSource.clusterSize != m_dwBytesPerCluster)
            m_storeSource = Source();
        m_storeSource.values = values;
        return EngineCode(ntfs::GatherItem(record, number, m_storeSource, item));
    }
    ntfs::RecordSource source = Source(deep, number);
    source.values = values;
    // A record that does not say which it is cannot be matched to its
    // extension records.
    if (number == ~0ull) source.record = nullptr;
    return EngineCode(ntfs::GatherItem(record, number, source, item));
}

DWORD CNTFSDrive::DescribeRecord(DWORD dwPosition, bool bWantFolder, RecordItem& out, bool bTakeInUse) {
    m_bLastIncomplete = false;
    if (!m_bInitialized || !m_puchRecord) return NTFS_NOT_INITIALIZED;
    // Most records of a volume are in use and never listed: tell them by their
    // flags in the store before paying for the copy and the fix-ups. The flags
    // lie in the first sector, away from its last two bytes, so the fix-ups
    // never change them.
    if (!bTakeInUse && m_puchStore && m_dwRecordSize >= 0x18 &&
        (ULONGLONG{dwPosition} + 1) * m_dwRecordSize <= m_n64StoreSize &&
        (m_puchStore[ULONGLONG{dwPosition} * m_dwRecordSize + 0x16] & 0x01) != 0)
        return NTFS_RECORD_IN_USE;
    if ((m_dwRecordSize & 1) || m_dwBytesPerCluster == 0 || (m_dwBytesPerCluster & 1)) return NTFS_BAD_ARGUMENTS;

    ntfs::ItemRecord record;
    // Listing needs a resident stream's size alone: its bytes are read again
    // when the item is extracted.
    if (const DWORD error = Gather(dwPosition, record, false)) return error;
    if (record.inUse && !bTakeInUse) return NTFS_RECORD_IN_USE;
    m_bLastIncomplete = record.listIncomplete;

    out = RecordItem{};
    out.incomplete = record.listIncomplete;
    out.sequence = record.sequence;
    core::FoundItem& item = out.item;
    item.name = NameOf(record);
    item.nameFlags = NameField<DWORD>(record, 0x38);
    item.kind = (item.nameFlags & core::kNtfsNameFlagDirectory) ? core::ItemKind::Folder : core::ItemKind::File;
    const core::Bytes info(record.standardInfo, sizeof record.standardInfo);
    item.attributes = core::ReadLEOr0<DWORD>(info, 0x20);
    item.times.created = core::ReadLEOr0<std::int64_t>(info, 0x00);
    item.times.modified = core::ReadLEOr0<std::int64_t>(info, 0x08);
    item.times.accessed = core::ReadLEOr0<std::int64_t>(info, 0x18);
    // The record's last change (its deletion among them) tells which of two
    // records that claim the same clusters is the newer.
    item.newness = core::ReadLEOr0<std::uint64_t>(info, 0x10);
    item.encrypted = (item.attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    const bool deep = IsDeepPosition(dwPosition);
    item.deep = deep;
    item.locator = {dwPosition, ~0ull, 0};
    // The size is the unnamed stream's: named streams are not the file's content.
    item.size = record.data.present ? record.data.size : 0;
    // The clusters that hold the data's bytes: sparse pieces hold none, a
    // resident stream lies in the record itself, a folder's entries in its
    // record and index, and nothing past the data size is read.
    if (!record.directory && record.data.present && !record.data.resident) {
        const ULONGLONG clusterSize = m_dwBytesPerCluster;
        const ULONGLONG needed = record.data.size / clusterSize + (record.data.size % clusterSize != 0);
        for (const ntfs::Extent& e : record.data.extents) {
            if (e.vcn >= needed) break;
            if (e.lcn < 0) continue;
            item.extents.push_back({static_cast<std::uint64_t>(e.lcn), std::min(e.clusters, needed - e.vcn), false});
        }
        // Data the runs do not map (a damaged list) cannot be told.
        item.extentsUnknown = record.data.damaged;
    }

    out.number = dwPosition;
    if (deep && !ntfs::RecordNumberOf(std::span<const BYTE>(m_puchRecord.get(), m_dwRecordSize), out.number))
        out.number = ~0ull;
    // Named streams: an item each, in the file's folder.
    const std::string fileName = item.name;
    for (std::size_t k = 0; k < record.streams.size(); ++k) {
        const ntfs::DataStream& data = record.streams[k].data;
        if (!data.present || data.size == 0) continue;  // empty streams, as empty files, are not listed
        core::FoundItem stream = item;
        stream.kind = core::ItemKind::Stream;
        stream.name = fileName + ":" + TextOf(record.streams[k].name);
        stream.size = data.size;
        stream.extents.clear();
        stream.extentsUnknown = data.damaged;
        stream.encrypted = false;
        stream.locator[2] = ULONGLONG{k + 1} << 32;
        if (!data.resident) {
            const ULONGLONG clusterSize = m_dwBytesPerCluster;
            const ULONGLONG needed = data.size / clusterSize + (data.size % clusterSize != 0);
            for (const ntfs::Extent& e : data.extents) {
                if (e.vcn >= needed) break;
                if (e.lcn < 0) continue;
                stream.extents.push_back(
                    {static_cast<std::uint64_t>(e.lcn), std::min(e.clusters, needed - e.vcn), false});
            }
        }
        out.streams.push_back(std::move(stream));
    }
    if (record.isRecord && record.fileName.size() < 0x42) {
        // No name is left (the record that held it was emptied): an orphan
        // named after its record, listed when it holds data.
        if (item.size == 0 && out.streams.empty()) return NTFS_VALUE_BEYOND_RECORD;
        if (out.number == ~0ull || (record.directory && item.size == 0)) return NTFS_VALUE_BEYOND_RECORD;
        item.name = "OrphanFile-" + std::to_string(out.number);
        item.kind = core::ItemKind::File;
        item.folder = core::LoadString(core::IDS_UNKNOWN_FOLDER);
        for (core::FoundItem& stream : out.streams) {
            stream.name = item.name + stream.name;
            stream.folder = item.folder;
        }
        return 0;
    }
    const ULONGLONG parentReference = NameField<ULONGLONG>(record, 0x00);
    out.parent = parentReference & kRecordNumberMask;
    out.parentReference = parentReference;
    if (bWantFolder) {
        std::string folder;
        BuildFolderPath(parentReference, deep, folder);
        folder.erase(0, std::min(folder.find_first_not_of('\\'), folder.size()));
        // The root's own "." is no folder of the path.
        item.folder = folder == "." ? std::string() : folder;
    } else {
        item.folder = core::LoadString(core::IDS_UNKNOWN_FOLDER);
    }
    for (core::FoundItem& stream : out.streams) stream.folder = item.folder;
    return 0;
}

DWORD CNTFSDrive::GetFileDetail(DWORD dwPosition, FileDetail& detail, bool bWantFolder) {
    RecordItem found;
    if (const DWORD error = DescribeRecord(dwPosition, bWantFolder, found)) return error;
    const core::FoundItem& item = found.item;
    detail = FileDetail{};
    const std::string folder = bWantFolder && item.folder.empty() ? std::string(".") : item.folder;
    if (core::Utf16Length(item.name) >= kMaxNameCharacters || item.name.size() >= sizeof detail.szFileName ||
        core::Utf16Length(folder) >= kMaxNameCharacters || folder.size() >= sizeof detail.szFolder)
        return NTFS_NAME_TOO_LONG;
    std::memcpy(detail.szFileName, item.name.c_str(), item.name.size() + 1);
    std::memcpy(detail.szFolder, folder.c_str(), folder.size() + 1);
    detail.dwNameFlags = item.nameFlags;
    detail.dwAttributes = item.attributes;
    auto time = [](std::int64_t ticks) {
        return FILETIME{static_cast<DWORD>(static_cast<std::uint64_t>(ticks)),
                        static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
    };
    detail.ftCreation = time(item.times.created);
    detail.ftModification = time(item.times.modified);
    detail.ftRecordChange = time(static_cast<std::int64_t>(item.newness));
    detail.ftLastAccess = time(item.times.accessed);
    detail.n64Size = item.size;
    return 0;
}

void CNTFSDrive::BuildFolderPath(ULONGLONG n64ParentRef, bool bDeep, std::string& path) {
    auto& cache = bDeep ? m_deepFolderPaths : m_folderPaths;
    if (const auto it = cache.find(n64ParentRef); it != cache.end()) {
        path.insert(0, it->second);
        return;
    }
    std::string built;
    WalkFolderPath(n64ParentRef, bDeep, built);
    cache.emplace(n64ParentRef, built);
    path.insert(0, built);
}

ULONGLONG CNTFSDrive::ResolveReference(ULONGLONG n64Reference, bool bDeep) const {
    if (!m_puchStore || m_dwRecordSize < 0x18) return ~0ull;
    const ULONGLONG number = n64Reference & kRecordNumberMask;
    const auto sequence = static_cast<std::uint16_t>(n64Reference >> 48);
    // The flags and the sequence number lie in the first sector, away from
    // its last two bytes: the fix-ups never change them.
    auto matches = [&](ULONGLONG position) {
        if ((position + 1) * m_dwRecordSize > m_n64StoreSize) return false;
        const BYTE* record = m_puchStore.get() + position * m_dwRecordSize;
        if (std::memcmp(record, "FILE", 4) != 0) return false;
        const auto now = core::ReadLEOr0<std::uint16_t>(core::Bytes(record, m_dwRecordSize), 0x10);
        const bool inUse = (record[0x16] & 0x01) != 0;
        // Freeing a record moves its sequence number on by one.
        return sequence == 0 || now == sequence || (!inUse && now == static_cast<std::uint16_t>(sequence + 1));
    };
    if (bDeep) {
        const auto [from, to] = m_deepRecords.equal_range(number);
        ULONGLONG found = ~0ull;
        for (auto it = from; it != to; ++it) {
            if (matches(it->second) && it->second < found) found = it->second;
        }
        if (found != ~0ull) return found;
    }
    if (number < m_n64MftRecords && matches(number)) return number;
    return ~0ull;
}

void CNTFSDrive::WalkFolderPath(ULONGLONG n64ParentRef, bool bDeep, std::string& path) {
    ULONGLONG reference = n64ParentRef;
    bool deep = bDeep;
    std::vector<ULONGLONG> visited;
    for (int depth = 0;; ++depth) {
        // A parent that is not at hand, no longer that folder (its record
        // has another sequence number), or a walk deeper than any real path
        // ends in the unknown folder.
        const ULONGLONG position = depth >= kMaxFolderDepth ? ~0ull : ResolveReference(reference, deep);
        ntfs::ItemRecord item;
        if (position == ~0ull || Gather(position, item) == NTFS_BEYOND_STORE) {
            PrependFolder(path, core::LoadString(core::IDS_UNKNOWN_FOLDER));
            return;
        }
        ULONGLONG number = position;
        if (IsDeepPosition(position) &&
            !ntfs::RecordNumberOf(std::span<const BYTE>(m_puchRecord.get(), m_dwRecordSize), number))
            number = ~0ull;
        // A parent that cannot be parsed is no folder of any known path. Its
        // name may lie in an extension record, which the gathering follows.
        const bool parsed = item.isRecord && item.fileName.size() >= 0x42;
        const ULONGLONG parent = parsed ? NameField<ULONGLONG>(item, 0x00) : 0;
        if (parsed && number != ~0ull && (parent & kRecordNumberMask) == number) return;  // the root is its own parent
        // So does a folder already on this path (folders naming each other as
        // parents), and a parent that is no folder.
        const bool seen = std::find(visited.begin(), visited.end(), position) != visited.end();
        visited.push_back(position);
        if (seen || !parsed || !(NameField<DWORD>(item, 0x38) & 0x10000000)) {
            PrependFolder(path, core::LoadString(core::IDS_UNKNOWN_FOLDER));
            return;
        }
        PrependFolder(path, NameOf(item));
        reference = parent;
        deep = IsDeepPosition(position);
    }
}

DWORD CNTFSDrive::ExtractFile(DWORD dwPosition, HANDLE hOut, ULONGLONG n64Size,
                              const CMFTRecord::Progress& progress, int nStream, const std::string* streamName) {
    m_lastUnreadable.clear();
    if (!m_bInitialized || !m_puchRecord) return NTFS_NOT_INITIALIZED;
    ntfs::ItemRecord item;
    if (const DWORD error = Gather(dwPosition, item)) return error;
    // The walk lists records that are not in use: one of the MFT in use again
    // now describes another file (the volume changed since the scan), whose
    // bytes are not this item's.
    if (item.inUse && !IsDeepPosition(dwPosition)) return NTFS_RECORD_IN_USE;
    if (nStream >= 0) {
        // A named stream: its data alone, never the encrypted file's image.
        // By its name where the index no longer gives it (a wipe took a
        // stream before it out of the record).
        if (streamName && (static_cast<std::size_t>(nStream) >= item.streams.size() ||
                           TextOf(item.streams[static_cast<std::size_t>(nStream)].name) != *streamName)) {
            for (std::size_t k = 0; k < item.streams.size(); ++k)
                if (TextOf(item.streams[k].name) == *streamName) nStream = static_cast<int>(k);
        }
        if (static_cast<std::size_t>(nStream) >= item.streams.size() ||
            (streamName && TextOf(item.streams[static_cast<std::size_t>(nStream)].name) != *streamName))
            return NTFS_VALUE_BEYOND_RECORD;
        item.data = item.streams[static_cast<std::size_t>(nStream)].data;
        item.hasUtilityStream = false;
    }
    CMFTRecord record;
    record.SetVolumeClusters(m_n64TotalClusters);
    record.SetDrive(m_hDrive);
    if (const DWORD error = record.SetDriveInfo(ULONGLONG{m_dwStartSector} * m_dwBytesPerSector, m_dwRecordSize,
                                                m_dwBytesPerCluster))
        return error;
    const DWORD result = record.WriteItem(item, m_puchRecord.get(), hOut, n64Size, progress);
    m_lastUnreadable = record.Unreadable();
    return result;
}

DWORD CNTFSDrive::WriteZeros(ULONGLONG n64Position, ULONGLONG n64Length) {
    static const std::vector<BYTE> zeros(static_cast<std::size_t>(kIoChunk), 0);
    for (ULONGLONG done = 0; done < n64Length;) {
        const ULONGLONG take = std::min(n64Length - done, kIoChunk);
        if (const DWORD error = Seek(n64Position + done)) return error;
        DWORD written = 0;
        if (!WriteFile(m_hDrive, zeros.data(), static_cast<DWORD>(take), &written, nullptr) || written < take)
            return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        done += take;
    }
    return 0;
}

namespace {

// $Bitmap as the claim map's live use: one bit a cluster, set where a file
// in use holds it.
class BitmapUse : public core::LiveUse {
public:
    BitmapUse(const std::vector<BYTE>& bitmap, std::uint64_t clusters) : m_bitmap(bitmap), m_clusters(clusters) {}
    std::uint64_t First() const override { return 0; }
    std::uint64_t End() const override { return m_clusters; }
    std::uint64_t InUse(std::uint64_t first, std::uint64_t count) const override {
        std::uint64_t used = 0;
        std::uint64_t c = first;
        const std::uint64_t end = std::min(first + count, m_clusters);
        // Bit by bit to a byte's edge, then whole bytes.
        for (; c < end && c % 8 != 0; ++c) used += Bit(c);
        for (; c + 8 <= end; c += 8) used += static_cast<std::uint64_t>(__builtin_popcount(m_bitmap[c / 8]));
        for (; c < end; ++c) used += Bit(c);
        return used;
    }

private:
    std::uint64_t Bit(std::uint64_t c) const { return (m_bitmap[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1u; }
    const std::vector<BYTE>& m_bitmap;
    std::uint64_t m_clusters;
};

}  // namespace

bool CNTFSDrive::PrepareStates() {
    m_stateBitmap.clear();
    m_live.reset();
    m_liveRecordsInUse.clear();
    if (!m_bInitialized || !m_puchStore || m_dwRecordSize < 0x18) return false;
    const ULONGLONG records = m_n64MftRecords;
    m_liveRecordsInUse.resize(static_cast<std::size_t>(records));
    // The in-use flag lies in the first sector, which the fix-ups never change there.
    for (ULONGLONG r = 0; r < records; ++r) {
        const BYTE* record = m_puchStore.get() + r * m_dwRecordSize;
        m_liveRecordsInUse[static_cast<std::size_t>(r)] =
            std::memcmp(record, "FILE", 4) == 0 && (record[0x16] & 0x01) != 0;
    }
    if (!ReadBitmap(m_stateBitmap, &m_bitmapUnread)) {
        m_stateBitmap.clear();
        return false;
    }
    m_live = std::make_unique<BitmapUse>(m_stateBitmap, m_n64TotalClusters);
    return true;
}

ULONGLONG CNTFSDrive::MediumBytes() const {
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    if (!DeviceIoControl(m_hDrive, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr))
        return 0;
    const ULONGLONG medium = static_cast<ULONGLONG>(length.Length);
    const ULONGLONG volumeOffset = ULONGLONG{m_dwStartSector} * m_dwBytesPerSector;
    return medium > volumeOffset ? medium - volumeOffset : 0;
}

bool CNTFSDrive::ReadBitmap(std::vector<BYTE>& bitmap, std::string* why) {
    if (why) *why = "the volume's $Bitmap is missing or damaged, so no cluster of it can be told free.";
    // $Bitmap's record: in the loaded MFT, or among the records a deep scan
    // kept (the live MFT lies on the volume it reads).
    ULONGLONG position = kBitmapRecord;
    if (m_n64MftRecords <= kBitmapRecord) {
        position = DeepRecordOf(kBitmapRecord, ~0ull);
        if (position == ~0ull) return false;
    }
    ntfs::ItemRecord item;
    if (Gather(position, item) != 0 || !item.inUse || !item.data.present) return false;
    static const char16_t kBitmap[] = u"$Bitmap";
    if (item.fileName.size() < 0x42 + 14 || std::memcmp(item.fileName.data() + 0x42, kBitmap, 14) != 0) return false;
    const ULONGLONG needed = (m_n64TotalClusters + 7) / 8;
    if (item.data.resident) {
        bitmap = item.data.value;
    } else {
        if (item.data.size < needed || item.data.size > (ULONGLONG{1} << 40)) return false;
        // Only the clusters that hold the volume's bits are read.
        const ULONGLONG clusters = (needed + m_dwBytesPerCluster - 1) / m_dwBytesPerCluster;
        // Bits that no piece maps cannot be told free.
        if (item.data.mappedClusters < clusters) return false;
        // A bitmap larger than the medium is not this medium's: nothing the
        // size of its claim is allocated.
        const ULONGLONG medium = MediumBytes();
        if (medium != 0 && clusters > medium / m_dwBytesPerCluster) return false;
        bitmap.assign(static_cast<std::size_t>(clusters * m_dwBytesPerCluster), 0);
        for (const ntfs::Extent& e : item.data.extents) {
            if (e.vcn >= clusters) break;
            if (e.lcn < 0) return false;
            const ULONGLONG count = std::min(e.clusters, clusters - e.vcn);
            if (!ReadClusters(static_cast<ULONGLONG>(e.lcn), count, bitmap.data() + e.vcn * m_dwBytesPerCluster)) {
                const DWORD code = GetLastError();
                if (why)
                    *why = "the volume's $Bitmap (clusters " + std::to_string(e.lcn) + " to " +
                           std::to_string(static_cast<ULONGLONG>(e.lcn) + count - 1) +
                           ") could not be read: " + core::ErrorText(code ? code : ERROR_READ_FAULT);
                return false;
            }
        }
    }
    return bitmap.size() >= needed;
}

DWORD CNTFSDrive::DeleteFile(DWORD dwPosition, LONGLONG nCluster, DWORD dwSlot, const std::vector<core::Extent>& zero,
                             const core::WipeProgress& progress, bool* stopped) {
    m_lastUnread.clear();
    if (m_dwRecordSize == 0) return NTFS_NOT_INITIALIZED;
    // Where the records of the item lie on the volume, base record last:
    // volume position and length of each piece, and the store position of an
    // MFT record (~0: none).
    struct Piece {
        ULONGLONG at, length, store;
    };
    std::vector<Piece> pieces;
    ntfs::ItemRecord item;
    const bool gathered = m_bInitialized && m_puchRecord && Gather(dwPosition, item) == 0;
    // A record of the MFT that is in use again now describes another file
    // (the volume changed since the scan): nothing of it is written over.
    if (gathered && item.inUse && nCluster == -1) return NTFS_RECORD_IN_USE;
    const bool haveItem = gathered && !item.inUse;
    const ULONGLONG volumeOffset = ULONGLONG{m_dwStartSector} * m_dwBytesPerSector;
    if (nCluster != -1) {
        if (haveItem) {
            const ULONGLONG perUnit = StoreUnit() / m_dwRecordSize;
            ULONGLONG number = ~0ull;
            if (CopyStoredRecord(dwPosition))
                ntfs::RecordNumberOf(std::span<const BYTE>(m_puchRecord.get(), m_dwRecordSize), number);
            for (ULONGLONG extension : item.extensions) {
                const ULONGLONG position = DeepRecordOf(extension, number);
                if (position == ~0ull || position < m_n64MftRecords) continue;
                const ULONGLONG kept = position - m_n64MftRecords;
                if (kept / perUnit >= m_deepUnitClusters.size()) continue;
                const ULONGLONG at = m_deepUnitClusters[static_cast<std::size_t>(kept / perUnit)] *
                                         m_dwBytesPerCluster +
                                     (kept % perUnit) * m_dwRecordSize;
                pieces.push_back({at, m_dwRecordSize, ~0ull});
            }
        }
        pieces.push_back({static_cast<ULONGLONG>(nCluster) * m_dwBytesPerCluster + ULONGLONG{dwSlot} * m_dwRecordSize,
                          m_dwRecordSize, ~0ull});
    } else {
        if (!m_bInitialized) return NTFS_NOT_INITIALIZED;
        const ULONGLONG offset = ULONGLONG{dwPosition} * m_dwRecordSize;
        if (offset + m_dwRecordSize > m_n64StoreSize || !m_puchStore) return NTFS_BEYOND_STORE;
        std::vector<ULONGLONG> records;
        if (haveItem) records = item.extensions;
        records.push_back(dwPosition);
        for (ULONGLONG record : records) {
            // An MFT record, found through the MFT's runs (a record may span
            // two of them where records are larger than clusters).
            const ULONGLONG at = record * m_dwRecordSize;
            if (at + m_dwRecordSize > m_n64StoreSize) continue;
            const bool mapped = ForEachMftPiece(at, m_dwRecordSize, [&](ULONGLONG where, ULONGLONG length) {
                pieces.push_back({where - volumeOffset, length, record});
                return true;
            });
            if (!mapped) {
                m_lastUnread = "the MFT's runs do not tell where its record " + std::to_string(record) + " lies.";
                return NTFS_UNREAD;
            }
        }
    }
    // The item's names in its folders' indexes: read and worked out now,
    // written after the data and before the records that lead to them.
    std::vector<IndexEdit> edits;
    if (haveItem) {
        if (const DWORD error = PlanNameEntries(dwPosition, edits)) return error;
    }
    // The data goes first and the records last, so a wipe that stops half
    // way can be run again: the records still lead to the data. Only the
    // clusters given are zeroed, never past the volume's last one.
    // A stop between two chunks ends the zeroing, and the records still go:
    // no scan must list as whole what is partly zeros now.
    ULONGLONG zeroed = 0;
    bool goOn = true;
    for (const core::Extent& e : zero) {
        if (e.first >= m_n64TotalClusters) continue;
        const ULONGLONG count = std::min<ULONGLONG>(e.count, m_n64TotalClusters - e.first);
        const ULONGLONG length = count * m_dwBytesPerCluster;
        for (ULONGLONG at = 0; at < length && goOn; at += kIoChunk) {
            const ULONGLONG take = std::min(length - at, kIoChunk);
            if (const DWORD error = WriteZeros(volumeOffset + e.first * m_dwBytesPerCluster + at, take)) return error;
            zeroed += take;
            if (progress && !progress(zeroed)) goOn = false;
        }
        if (!goOn) break;
    }
    if (stopped) *stopped = !goOn;
    if (const DWORD error = WriteEdits(edits)) return error;
    if (!edits.empty()) m_folderPaths.clear();
    for (const Piece& piece : pieces) {
        if (piece.store != ~0ull) {
            const ULONGLONG offset = piece.store * m_dwRecordSize;
            StoreWritten();
            std::memset(m_puchStore.get() + offset, 0, m_dwRecordSize);
            m_folderPaths.clear();
        }
        if (const DWORD error = WriteZeros(volumeOffset + piece.at, piece.length)) return error;
    }
    return 0;
}

DWORD CNTFSDrive::PlanStreamRemoval(ULONGLONG dwPosition, const std::string& streamName, std::vector<IndexEdit>& edits) {
    edits.clear();
    // A record of the loaded MFT: where it lies is known.
    if (!m_bInitialized || IsDeepPosition(dwPosition) || dwPosition >= m_n64MftRecords || !m_puchStore) return 0;
    ntfs::ItemRecord item;
    if (Gather(dwPosition, item) != 0 || item.inUse) return 0;
    std::u16string name;
    for (const ntfs::NamedStream& stream : item.streams)
        if (TextOf(stream.name) == streamName) name = stream.name;
    if (name.empty()) return 0;
    std::vector<BYTE> record(m_puchStore.get() + dwPosition * m_dwRecordSize,
                             m_puchStore.get() + (dwPosition + 1) * m_dwRecordSize);
    if (!ntfs::ApplyFixups(record) || !ntfs::RemoveNamedData(record, name) || !ntfs::ProtectFixups(record)) return 0;
    IndexEdit edit;
    edit.store = dwPosition;
    edit.bytes = std::move(record);
    const bool mapped = ForEachMftPiece(dwPosition * m_dwRecordSize, m_dwRecordSize, [&](ULONGLONG at, ULONGLONG length) {
        edit.pieces.push_back({at, length});
        return true;
    });
    if (!mapped) {
        m_lastUnread = "the MFT's runs do not tell where its record " + std::to_string(dwPosition) + " lies.";
        return NTFS_UNREAD;
    }
    edits.push_back(std::move(edit));
    return 0;
}
