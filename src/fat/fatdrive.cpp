// CFATDrive: the hand-over of a volume, initialisation and sector transfers.
#include "fat/fatdrive.h"

#include <algorithm>
#include <cstring>

#include "core/globals.h"
#include "core/rowformat.h"
#include "platform/messagebox.h"
#include "core/salvage.h"
#include "core/strings.h"
#include "fat/volumekind.h"
#include "platform/faults.h"
#include "platform/readqueue.h"
#include "platform/vwin32.h"

namespace {

// The largest request of one transfer: its sector count is 16 bits wide.
constexpr std::uint64_t kMaxSectorsPerRequest = 0xFFFF;

}  // namespace

CFATDrive::~CFATDrive() {
    m_fat.Release();
    CloseDrive();
}

void CFATDrive::SetDrive(HANDLE hDrive, BYTE byDriveCode, BOOL bNT) {
    if (m_hDrive != INVALID_HANDLE_VALUE && m_hDrive != hDrive) CloseHandle(m_hDrive);
    m_hDrive = hDrive;
    m_byDriveCode = byDriveCode;
    m_bNT = bNT != FALSE;
    m_wBytesPerSector = 512;
}

void CFATDrive::CloseDrive() {
    if (m_hDrive != INVALID_HANDLE_VALUE) CloseHandle(m_hDrive);
    m_hDrive = INVALID_HANDLE_VALUE;
}

fat::FatType CFATDrive::Type() const {
    if (m_bFAT12) return fat::FatType::Fat12;
    if (m_bFAT16) return fat::FatType::Fat16;
    return fat::FatType::Fat32;
}

DWORD CFATDrive::Initialize() {
    m_bFAT16 = false;
    m_bFAT12 = false;
    m_dwLastError = 0;
    m_initText.clear();

    // The sector size: the first size at which sector 0 can be read, in steps
    // of 512 up to the largest sector a volume has.
    bool read = false;
    for (int attempt = 0; attempt < 32; ++attempt) {
        if (ReadLogicalSectors32(0, 1, m_bootSector.data())) {
            read = true;
            break;
        }
        m_wBytesPerSector = static_cast<WORD>(m_wBytesPerSector + 512);
    }
    if (!read) {
        m_initText = core::LoadString(core::IDS_NO_BPB);
        return kErrBootSector;
    }

    std::optional<fat::FatType> type;
    fat::BootSector boot;
    auto accept = [&](const std::uint8_t* data) {
        const fat::Bytes sector(data, m_wBytesPerSector);
        type = fat::DecideFatType(sector);
        boot = fat::ParseBootSector(sector);
        return type && fat::GeometryUsable(boot, *type);
    };
    if (!accept(m_bootSector.data())) {
        // FAT32 keeps a copy of its boot sector in sector 6.
        std::vector<std::uint8_t> backup(m_wBytesPerSector, 0);
        const bool usable = ReadLogicalSectors32(6, 1, backup.data()) && accept(backup.data()) &&
                            *type == fat::FatType::Fat32 && boot.bytesPerSector == m_wBytesPerSector;
        if (!usable) {
            // Name what the volume holds, where its first sectors tell.
            std::vector<std::uint8_t> head(4096, 0);
            std::size_t got = 0;
            for (std::size_t at = 0; at + m_wBytesPerSector <= head.size(); at += m_wBytesPerSector) {
                if (!ReadLogicalSectors32(static_cast<DWORD>(at / m_wBytesPerSector), 1, head.data() + at)) break;
                got = at + m_wBytesPerSector;
            }
            head.resize(got);
            const std::string what = fat::DescribeForeignVolume(fat::Bytes(head.data(), head.size()));
            std::string text = core::LoadString(core::IDS_UNKNOWN_FILESYSTEM);
            text += what.empty() ? " The volume is neither FAT12, FAT16, FAT32, exFAT nor NTFS, and its first sectors "
                                   "do not tell what it holds."
                                 : " The volume is neither FAT, exFAT nor NTFS: it holds " + what + ".";
            m_initText = text;
            m_dwLastError = 0;
            return kErrUnknownType;
        }
        std::memcpy(m_bootSector.data(), backup.data(), m_wBytesPerSector);
    }
    m_bFAT16 = *type == fat::FatType::Fat16;
    m_bFAT12 = *type == fat::FatType::Fat12;
    m_n64ClaimedSectors = boot.TotalSectors();

    m_wBytesPerSector = boot.bytesPerSector;
    m_bySectorsPerCluster = boot.sectorsPerCluster;
    m_byNumberOfFATs = boot.numberOfFats;
    m_wReservedSectors = boot.reservedSectors;
    m_dwRootCluster = boot.rootCluster;
    if (*type == fat::FatType::Fat32) {
        m_wRootEntries = 0;
        m_dwSectorsPerFAT = boot.sectorsPerFat32;
    } else {
        m_wRootEntries = boot.rootEntries;
        m_dwSectorsPerFAT = boot.sectorsPerFat16;
    }
    m_dwBytesPerCluster = static_cast<DWORD>(m_wBytesPerSector) * m_bySectorsPerCluster;
    const std::uint64_t fatsEnd =
        static_cast<std::uint64_t>(m_wReservedSectors) + static_cast<std::uint64_t>(m_byNumberOfFATs) * m_dwSectorsPerFAT;
    std::uint64_t firstData = fatsEnd;
    if (*type != fat::FatType::Fat32) {
        firstData += (static_cast<std::uint64_t>(m_wRootEntries) * 32 + m_wBytesPerSector - 1) / m_wBytesPerSector;
    }
    m_dwFirstDataSector = static_cast<DWORD>(std::min<std::uint64_t>(firstData, 0xFFFFFFFFu));

    // The copy of the first FAT replaces the one of an earlier scan. A FAT that
    // cannot lie on the volume is not allocated at all.
    m_fat.Release();
    const std::uint64_t fatBytes = static_cast<std::uint64_t>(m_wBytesPerSector) * m_dwSectorsPerFAT;
    if (firstData > 0xFFFFFFFFu || fatBytes > (1ull << 30)) return kErrFatAccess;
    m_n64VolumeBytes = 0;
    if (m_bNT) {
        LONG high = 0;
        const DWORD low = SetFilePointer(m_hDrive, 0, &high, FILE_END);
        if (!(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)) {
            const std::uint64_t length = (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
            m_n64VolumeBytes = length;
            if ((static_cast<std::uint64_t>(m_wReservedSectors) * m_wBytesPerSector) + fatBytes > length)
                return kErrFatAccess;
        }
    }
    auto table = platform::Allocate(static_cast<std::size_t>(fatBytes));
    if (!table) return ERROR_NOT_ENOUGH_MEMORY;
    // The copy the volume keeps up to date; where the copies mirror each
    // other, a sector of it that cannot be read is taken from the next copy.
    const unsigned active = boot.ActiveFat(*type);
    const std::uint64_t activeStart = m_wReservedSectors + std::uint64_t{active} * m_dwSectorsPerFAT;
    m_fatUnreadable.clear();
    // The copy is kept in memory, so the read leaves the page cache as it
    // found it (a large volume's FAT is hundreds of megabytes). A read that
    // fails that way is made again without a box of its own: the caller
    // tells the failure once, with the volume it lies on, the sectors and the
    // reason (LastError).
    const auto once = platform::VolumeReaders(m_bNT ? m_hDrive : INVALID_HANDLE_VALUE, 1, platform::CacheUse::Pass);
    std::size_t got = 0;
    if (once.empty() || !once.front()(activeStart * m_wBytesPerSector, table.get(), static_cast<std::size_t>(fatBytes),
                                      got)) {
        if (const DWORD code = ReadFatCopies(boot, *type, table.get())) {
            m_dwLastError = code;
            return kErrFatAccess;
        }
    }
    m_fat.Reset(*type, std::move(table), static_cast<std::size_t>(fatBytes));
    return ERROR_SUCCESS;
}

DWORD CFATDrive::ReadFatCopies(const fat::BootSector& boot, fat::FatType type, std::uint8_t* table) {
    auto reader = [this](std::uint64_t first, std::uint64_t count, std::uint8_t* into) {
        return ReadQuiet(first, count, into);
    };
    const unsigned active = boot.ActiveFat(type);
    const bool mirrored = boot.Mirrored(type);
    const unsigned copies = mirrored ? std::max<unsigned>(1, m_byNumberOfFATs) : 1;
    // The sectors (counted from the table's start) still to be read.
    core::UnitRanges missing{{0, m_dwSectorsPerFAT}};
    std::vector<unsigned> tried;
    DWORD code = ERROR_SUCCESS;
    for (unsigned k = 0; k < copies && !missing.empty(); ++k) {
        const unsigned copy = mirrored ? (active + k) % copies : active;
        const std::uint64_t start = m_wReservedSectors + std::uint64_t{copy} * m_dwSectorsPerFAT;
        core::SalvageReader salvager(reader, m_wBytesPerSector, 1);
        core::UnitRanges bad;
        for (const auto& [first, count] : missing)
            salvager.Read(start + first, count, table + first * m_wBytesPerSector, bad);
        for (auto& range : bad) range.first -= start;
        missing = std::move(bad);
        tried.push_back(copy);
        if (salvager.LastCode() != ERROR_SUCCESS) code = salvager.LastCode();
    }
    if (missing.empty()) return ERROR_SUCCESS;
    // The sectors no copy gave, where they lie in each copy tried.
    for (unsigned copy : tried) {
        core::UnitRanges sectors = missing;
        for (auto& range : sectors) range.first += m_wReservedSectors + std::uint64_t{copy} * m_dwSectorsPerFAT;
        std::string text = core::UnitRangesText(sectors, "sector", "sectors");
        if (tried.size() > 1) text += " of copy " + std::to_string(copy + 1);
        m_fatUnreadable += (m_fatUnreadable.empty() ? "" : "; ") + text;
    }
    return code != ERROR_SUCCESS ? code : ERROR_READ_FAULT;
}

bool CFATDrive::SetOemCodePage(const std::string& name) {
    auto page = std::make_unique<fat::OemCodePage>(name);
    if (!page->Valid()) return false;
    m_oem = std::move(page);
    return true;
}

std::string CFATDrive::FormatWalkLocator(std::uint32_t folderCluster, std::uint32_t index) {
    return std::to_string(folderCluster) + ":" + std::to_string(index);
}

core::EngineResult CFATDrive::Open() {
    const DWORD code = Initialize();
    switch (code) {
    case ERROR_SUCCESS: return core::EngineResult::Success();
    case kErrBootSector: return {core::EngineResult::BootUnreadable, 0, m_initText};
    case kErrUnknownType: return {core::EngineResult::NotThisVolume, 0, m_initText};
    case kErrFatAccess:
        return {core::EngineResult::TablesUnusable, m_dwLastError,
                "The volume's FAT could not be read or written, or it does not fit on the volume (error 43)."};
    default: return core::EngineResult::System(code);
    }
}

std::uint32_t CFATDrive::DataEnd() const {
    if (!m_fat.Loaded()) return 2;
    std::uint64_t end = m_fat.EntryCount();
    // The volume ends where the boot sector says or where the medium ends,
    // whichever comes first; clusters past it hold nothing.
    const std::uint64_t claimedBytes = m_n64ClaimedSectors * m_wBytesPerSector;
    std::uint64_t endBytes = m_n64VolumeBytes;
    if (claimedBytes != 0 && (endBytes == 0 || claimedBytes < endBytes)) endBytes = claimedBytes;
    const std::uint64_t dataStart = static_cast<std::uint64_t>(m_dwFirstDataSector) * m_wBytesPerSector;
    if (endBytes != 0 && m_dwBytesPerCluster != 0) {
        const std::uint64_t onMedium = endBytes > dataStart ? (endBytes - dataStart) / m_dwBytesPerCluster : 0;
        end = std::min(end, onMedium + 2);
    }
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(end, 2));
}

std::uint64_t CFATDrive::FatUse::InUse(std::uint64_t first, std::uint64_t count) const {
    const fat::FatTable& table = m_drive.m_fat;
    std::uint64_t used = 0;
    if (table.Type() == fat::FatType::Fat32 && table.Loaded()) {
        // Entries 0 up to `inside` lie wholly in the copy; those past it
        // never count as free. Only the low 28 bits tell.
        const std::uint64_t inside = std::min<std::uint64_t>(table.Size() / 4, 0x100000000ull);
        const std::uint8_t* bytes = table.Data();
        const std::uint64_t end = first + count;
        std::uint64_t c = first;
        for (; c < end && c < inside; ++c) {
            const std::uint8_t* at = bytes + c * 4;
            if ((at[0] | at[1] | at[2] | (at[3] & 0x0F)) != 0) ++used;
        }
        if (c < end) used += end - c;
        return used;
    }
    for (std::uint64_t c = first; c < first + count; ++c) {
        // An entry outside the copy never counts as free.
        if (c > 0xFFFFFFFFu || table.Entry(static_cast<std::uint32_t>(c)) != 0) ++used;
    }
    return used;
}

CFATDrive::ItemPlace CFATDrive::PlaceOf(const core::FoundItem& item) {
    ItemPlace place;
    place.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(item.size, 0xFFFFFFFFu));
    place.firstCluster = static_cast<std::uint32_t>(item.locator[0]);
    place.folder = item.IsFolder();
    if (item.deep) {
        place.entryCluster = static_cast<std::uint32_t>(item.locator[1]);
        place.entryOffset = static_cast<std::uint32_t>(item.locator[2]);
    } else {
        place.walkEntry = true;
        place.folderCluster = static_cast<std::uint32_t>(item.locator[1]);
        place.entryIndex = static_cast<std::uint32_t>(item.locator[2]);
    }
    return place;
}

bool CFATDrive::ParseWalkLocator(const std::string& cell, std::uint32_t& folderCluster, std::uint32_t& index) {
    const std::size_t colon = cell.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= cell.size()) return false;
    std::uint64_t values[2] = {0, 0};
    const std::string parts[2] = {cell.substr(0, colon), cell.substr(colon + 1)};
    for (int i = 0; i < 2; ++i) {
        if (parts[i].empty() || parts[i].size() > 10) return false;
        for (char c : parts[i]) {
            if (c < '0' || c > '9') return false;
            values[i] = values[i] * 10 + static_cast<unsigned>(c - '0');
        }
        if (values[i] > 0xFFFFFFFFu) return false;
    }
    folderCluster = static_cast<std::uint32_t>(values[0]);
    index = static_cast<std::uint32_t>(values[1]);
    return true;
}

// ---------------------------------------------------------------------------
// Sector transfers
// ---------------------------------------------------------------------------

void CFATDrive::ShowSystemError(const std::string& prefix, DWORD code) {
    char* systemText = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                                        LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&systemText), 0, nullptr);
    const std::string text =
        prefix + (length && systemText ? std::string(systemText) : "Error " + std::to_string(code) + ".");
    if (systemText) LocalFree(systemText);
    Say(text, core::Tone::Error);
}

void CFATDrive::Say(const std::string& text, core::Tone tone) {
    if (m_sink) {
        m_sink->Message(text, tone);
        return;
    }
    // Outside a scan (a recovery's or a wipe's transfers) the failure goes
    // back in the operation's result, which the dialog says: no box here.
    (void)tone;
    m_unsaid = text;
}

DWORD CFATDrive::TransferNt(bool write, std::uint64_t first, std::uint64_t count, void* buffer, DWORD& moved,
                            bool* seekFailed) {
    moved = 0;
    if (seekFailed) *seekFailed = false;
    LARGE_INTEGER liFilePos;
    liFilePos.QuadPart = static_cast<LONGLONG>(first * m_wBytesPerSector);
    LONG high = liFilePos.u.HighPart;
    const DWORD low = SetFilePointer(m_hDrive, static_cast<LONG>(liFilePos.u.LowPart), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER) {
        const DWORD code = GetLastError();
        if (code != ERROR_SUCCESS) {
            if (seekFailed) *seekFailed = true;
            return code;
        }
    }
    const auto bytes = static_cast<DWORD>(count * m_wBytesPerSector);
    const BOOL ok = write ? WriteFile(m_hDrive, buffer, bytes, &moved, nullptr)
                          : ReadFile(m_hDrive, buffer, bytes, &moved, nullptr);
    if (!ok) {
        const DWORD code = GetLastError();
        return code != ERROR_SUCCESS ? code : (write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT);
    }
    // A read that comes back short met the medium's end: a failure, never a
    // success with stale bytes in the rest of the buffer.
    if (!write && moved < bytes) return ERROR_HANDLE_EOF;
    return ERROR_SUCCESS;
}

namespace {

enum DosRequest { kDosRead7305 = 0, kDosReadInt25 = 1, kDosWrite7305 = 2 };

}  // namespace

bool CFATDrive::Dos9xTransfer(int kind, std::uint64_t first, WORD count, void* buffer) {
    if (first > 0xFFFFFFFFu) return false;
    const platform::DosBuffer data(buffer, static_cast<std::size_t>(count) * m_wBytesPerSector);
    DISKIO packet{};
    packet.dwStartSector = static_cast<DWORD>(first);
    packet.wSectors = count;
    packet.dwBuffer = data.Address();
    const platform::DosBuffer packetAddress(&packet, sizeof packet);

    DIOC_REGISTERS reg{};
    DWORD code = VWIN32_DIOC_DOS_DRIVEINFO;
    switch (kind) {
    case kDosRead7305:
        reg.reg_EAX = 0x7305;
        reg.reg_EBX = packetAddress.Address();
        reg.reg_ECX = 0xFFFFFFFFu;
        reg.reg_EDX = m_byDriveCode;
        reg.reg_ESI = 0;
        break;
    case kDosReadInt25:
        code = VWIN32_DIOC_DOS_INT25;
        reg.reg_EAX = static_cast<DWORD>(m_byDriveCode) - 1;
        reg.reg_EBX = packetAddress.Address();
        reg.reg_ECX = 0xFFFF;
        break;
    default:
        reg.reg_EAX = 0x7305;
        reg.reg_EBX = packetAddress.Address();
        reg.reg_ECX = 0xFFFFFFFFu;
        reg.reg_EDX = m_byDriveCode;
        reg.reg_ESI = 0x6001;
        break;
    }
    return CallVwin32(code, reg);
}

bool CFATDrive::CallVwin32(DWORD code, DIOC_REGISTERS& reg) {
    DWORD cb = 0;
    const BOOL ok = DeviceIoControl(m_hDrive, code, &reg, sizeof reg, &reg, sizeof reg, &cb, nullptr);
    return ok && !(reg.reg_Flags & CARRY_FLAG);
}

bool CFATDrive::DosIoctl440D(DWORD minor, DWORD ebx, DWORD edx) {
    DIOC_REGISTERS reg{};
    reg.reg_EAX = 0x440D;
    reg.reg_EBX = ebx;
    reg.reg_ECX = minor;
    reg.reg_EDX = edx;
    return CallVwin32(VWIN32_DIOC_DOS_IOCTL, reg);
}

BOOL CFATDrive::LockLogicalVolume(BYTE byLockLevel, WORD wPermissions) {
    // The FAT32-aware minor code first, then the older one.
    for (DWORD minor : {0x484Au, 0x084Au}) {
        if (DosIoctl440D(minor, static_cast<DWORD>(byLockLevel) * 256 + m_byDriveCode, wPermissions)) return TRUE;
    }
    return FALSE;
}

BOOL CFATDrive::UnlockLogicalVolume() {
    for (DWORD minor : {0x486Au, 0x086Au}) {
        if (DosIoctl440D(minor, m_byDriveCode, 0)) return TRUE;
    }
    return FALSE;
}

int CFATDrive::ReadLogicalSectors32(DWORD dwStartSector, WORD wSectors, LPBYTE lpSectBuff) {
    if (!m_bNT) {
        if (Dos9xTransfer(kDosRead7305, dwStartSector, wSectors, lpSectBuff)) return 1;
        m_dwLastError = ERROR_READ_FAULT;
        return 0;
    }
    DWORD bytesread = 0;
    const DWORD code = TransferNt(false, dwStartSector, wSectors, lpSectBuff, bytesread);
    if (code == ERROR_SUCCESS) return 1;
    m_dwLastError = code;
    SetLastError(code);
    return 0;
}

int CFATDrive::ReadLogicalSectors16(DWORD dwStartSector, WORD wSectors, LPBYTE lpSectBuff) {
    if (!m_bNT) {
        if (Dos9xTransfer(kDosReadInt25, dwStartSector, wSectors, lpSectBuff)) return 1;
        m_dwLastError = ERROR_READ_FAULT;
        return 0;
    }
    return LoudTransferNt(false, dwStartSector, wSectors, lpSectBuff, "ReadLogicalSectors16");
}

int CFATDrive::WriteLogicalSectors(DWORD dwStartSector, WORD wSectors, LPBYTE lpSectBuff) {
    if (!m_bNT) {
        // The volume is locked around each request, at the first level that
        // the system grants.
        bool locked = false;
        for (BYTE level = 0; level <= 3 && !locked; ++level) locked = LockLogicalVolume(level, 0) != FALSE;
        if (!locked) {
            m_dwLastError = ERROR_WRITE_FAULT;
            return 0;
        }
        const bool written = Dos9xTransfer(kDosWrite7305, dwStartSector, wSectors, lpSectBuff);
        UnlockLogicalVolume();
        if (written) return 1;
        m_dwLastError = ERROR_WRITE_FAULT;
        return 0;
    }
    return LoudTransferNt(true, dwStartSector, wSectors, lpSectBuff, "WriteLogicalSectors");
}

int CFATDrive::LoudTransferNt(bool write, DWORD dwStartSector, WORD wSectors, LPBYTE lpSectBuff, const char* method) {
    // A failure is shown at once: the system's text, then which call of which
    // method failed.
    DWORD moved = 0;
    bool seekFailed = false;
    const DWORD code = TransferNt(write, dwStartSector, wSectors, lpSectBuff, moved, &seekFailed);
    if (code == ERROR_SUCCESS) return 1;
    m_dwLastError = code;
    ShowSystemError(code);
    // The call that failed, for a scan's message; outside a scan the
    // operation's result carries the system's text alone.
    if (m_sink) {
        const char* failed = seekFailed ? "#SetFilePointer" : write ? "#WriteFile" : "#ReadFile";
        Say(std::string("CFATDrive::") + method + failed + " Failed!!", core::Tone::Warning);
    }
    SetLastError(code);
    return 0;
}

bool CFATDrive::ReadSectors(Reader reader, std::uint64_t first, std::uint64_t count, std::uint8_t* buffer) {
    while (count > 0) {
        const std::uint64_t n = std::min(count, kMaxSectorsPerRequest);
        if (first > 0xFFFFFFFFu) {
            m_dwLastError = ERROR_SECTOR_NOT_FOUND;
            return false;
        }
        const auto start = static_cast<DWORD>(first);
        const int ok = reader == Reader::Loud16 ? ReadLogicalSectors16(start, static_cast<WORD>(n), buffer)
                                                : ReadLogicalSectors32(start, static_cast<WORD>(n), buffer);
        if (!ok) return false;
        first += n;
        count -= n;
        buffer += n * m_wBytesPerSector;
    }
    return true;
}

DWORD CFATDrive::ReadQuiet(std::uint64_t first, std::uint64_t count, std::uint8_t* buffer) {
    while (count > 0) {
        const std::uint64_t n = std::min(count, kMaxSectorsPerRequest);
        if (m_bNT) {
            DWORD moved = 0;
            if (const DWORD code = TransferNt(false, first, n, buffer, moved)) return code;
        } else if (!Dos9xTransfer(DataReader() == Reader::Loud16 ? kDosReadInt25 : kDosRead7305, first,
                                  static_cast<WORD>(n), buffer)) {
            return ERROR_READ_FAULT;
        }
        first += n;
        count -= n;
        buffer += n * m_wBytesPerSector;
    }
    return ERROR_SUCCESS;
}

bool CFATDrive::WriteSectors(std::uint64_t first, std::uint64_t count, const std::uint8_t* buffer) {
    while (count > 0) {
        const std::uint64_t n = std::min(count, kMaxSectorsPerRequest);
        if (first > 0xFFFFFFFFu) {
            m_dwLastError = ERROR_SECTOR_NOT_FOUND;
            return false;
        }
        if (!WriteLogicalSectors(static_cast<DWORD>(first), static_cast<WORD>(n), const_cast<std::uint8_t*>(buffer)))
            return false;
        first += n;
        count -= n;
        buffer += n * m_wBytesPerSector;
    }
    return true;
}
