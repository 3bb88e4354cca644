// The NTFS engine's found items after the scan: their rows, their data and
// their wipe, each from the item's record as the model holds it.
#include <algorithm>
#include <array>

#include "core/globals.h"
#include "core/rowformat.h"
#include "core/strings.h"
#include "ntfs/mftrecord.h"
#include "ntfs/ntfsdrive.h"

namespace {

// An engine result of the NTFS engine's own codes: what no system text says.
core::EngineResult ResultOf(DWORD code, const std::string& unread) {
    switch (code) {
    case 0: return core::EngineResult::Success();
    case NTFS_UNREAD: return {core::EngineResult::Unread, 0, unread};
    case NTFS_NOT_INITIALIZED: return {core::EngineResult::NoEntry, 0, "the volume's MFT is not loaded."};
    case NTFS_BEYOND_STORE:
        return {core::EngineResult::NoEntry, 0, "its record is not in the records the scan kept."};
    case NTFS_RECORD_IN_USE: return {core::EngineResult::Overwritten, 0, "its record is in use again."};
    case NTFS_VALUE_BEYOND_RECORD: return {core::EngineResult::NoEntry, 0, "its record is damaged."};
    case NTFS_BAD_ARGUMENTS:
        return {core::EngineResult::NoEntry, 0, "its record or the volume's geometry cannot be used."};
    default: return core::EngineResult::System(code);
    }
}

// A stream item's own name: what follows the last ':' of "file:stream".
std::string StreamNameOf(const core::FoundItem& item) {
    const std::size_t colon = item.name.rfind(':');
    return colon == std::string::npos ? std::string() : item.name.substr(colon + 1);
}

}  // namespace

core::ItemRow CNTFSDrive::Render(const core::FoundItem& item) const {
    core::ItemRow row;
    std::string type;
    if (item.IsFolder()) {
        row.image = app::g_iFolderIcon;
        type = app::g_szFolderType;
    } else {
        SHFILEINFOA info{};
        if (SHGetFileInfoA(PathFindExtensionA(item.name.c_str()), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                           SHGFI_SYSICONINDEX | SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES)) {
            // When the shell knows nothing, the row keeps the previous file's.
            m_fileImage = info.iIcon;
            m_fileType = info.szTypeName;
        }
        row.image = m_fileImage;
        type = m_fileType;
    }
    auto& cells = row.cells;
    cells[core::kColName] = item.name;
    // The folder's path whole, as the list holds it.
    if (item.deep) {
        cells[core::kColFolder] = m_driveRoot + item.folder;
    } else {
        // An item of the root shows the bare root, never "D:\.".
        cells[core::kColFolder] = core::RootFixup(m_driveRoot + (item.folder.empty() ? "." : item.folder));
    }
    cells[core::kColType] = core::JoinCell(type, {});
    // Deep-scan rows too show the size in 64 bits: files of 4 GiB and more
    // are found there as well.
    if (!item.IsFolder()) cells[core::kColSize] = core::FormatSize64(item.size);
    // The data's last modification, which is what the column is titled.
    const auto ticks = static_cast<std::uint64_t>(item.times.modified);
    const FILETIME modified{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    FileTimeToSystemTime(&modified, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    cells[core::kColModified] = core::FormatTimeCell(local);
    cells[core::kColAttributes] = core::NtfsAttributeText(item.attributes, item.nameFlags);
    // The store position less the 16 system records, as the list always
    // showed it; a kept record's counts from the first kept unit.
    const std::uint64_t position = item.deep && item.locator[0] >= m_n64MftRecords
                                       ? item.locator[0] - m_n64MftRecords
                                       : item.locator[0];
    cells[core::kColLocator] = std::to_string(static_cast<int>(position) - 16);
    cells[core::kColLocatorCluster] = std::to_string(item.deep ? static_cast<LONGLONG>(item.locator[1]) : -1);
    if (item.deep) cells[core::kColLocatorSlot] = std::to_string(static_cast<int>(item.locator[2] & 0xFFFFFFFFu));
    return row;
}

core::EngineResult CNTFSDrive::Extract(const core::FoundItem& item, HANDLE out, const core::ItemProgress& progress,
                                       core::ByteRanges& unreadable) {
    std::uint64_t done = 0;
    const int stream = item.kind == core::ItemKind::Stream ? static_cast<int>(item.locator[2] >> 32) - 1 : -1;
    const std::string streamName = stream >= 0 ? StreamNameOf(item) : std::string();
    const DWORD result = ExtractFile(static_cast<DWORD>(item.locator[0]), out, item.size, [&](DWORD bytes) {
        done += bytes;
        if (progress) progress(done);
    }, stream, stream >= 0 ? &streamName : nullptr);
    for (const auto& range : LastUnreadable()) unreadable.push_back(range);
    // A stream whose pieces end before its size is the medium's doing: the
    // bytes there are written, and the system's code tells the rest.
    return ResultOf(result, {});
}

core::EngineResult CNTFSDrive::Wipe(const core::FoundItem& item, const std::vector<core::Extent>& zero,
                                    const core::WipeProgress& progress) {
    // Without $Bitmap no cluster can be told free: nothing of an item with
    // data is wiped, and the dialog says why.
    if (!m_live && !item.extents.empty()) return {core::EngineResult::Unread, 0, m_bitmapUnread};
    if (item.kind == core::ItemKind::Stream) {
        // A stream's clusters, then its attribute taken out of its file's
        // record (the attributes after it move up in the record); the rest
        // of the record goes with its file's wipe. A stream kept in a deep
        // scan's record, or in an extension record, keeps its attribute.
        m_lastUnread.clear();
        std::vector<IndexEdit> edits;
        if (const DWORD error = PlanStreamRemoval(item.locator[0], StreamNameOf(item), edits))
            return ResultOf(error, m_lastUnread);
        const ULONGLONG volumeOffset = ULONGLONG{m_dwStartSector} * m_dwBytesPerSector;
        for (const core::Extent& e : zero) {
            if (e.first >= m_n64TotalClusters) continue;
            const ULONGLONG count = std::min<ULONGLONG>(e.count, m_n64TotalClusters - e.first);
            if (const DWORD error =
                    WriteZeros(volumeOffset + e.first * m_dwBytesPerCluster, count * m_dwBytesPerCluster))
                return ResultOf(error, {});
        }
        if (const DWORD error = WriteEdits(edits)) return ResultOf(error, {});
        if (progress) progress(item.size);
        return core::EngineResult::Success();
    }
    const LONGLONG cluster = item.deep ? static_cast<LONGLONG>(item.locator[1]) : -1;
    bool stopped = false;
    const DWORD result = DeleteFile(static_cast<DWORD>(item.locator[0]), cluster,
                                    static_cast<DWORD>(item.locator[2] & 0xFFFFFFFFu), zero, progress, &stopped);
    if (result == 0 && stopped) return {core::EngineResult::Stopped, 0, {}};
    if (result == 0 && progress) progress(item.size);
    return ResultOf(result, LastUnread());
}

core::EngineResult CNTFSDrive::CheckWipe(const core::FoundItem& item, bool inside) {
    (void)inside;
    // A stream's clusters need nothing read; a record's wipe reads its
    // folders' index blocks first, and one that cannot be read stops it.
    if (item.kind == core::ItemKind::Stream) return core::EngineResult::Success();
    m_lastUnread.clear();
    std::vector<IndexEdit> edits;
    return ResultOf(PlanNameEntries(item.locator[0], edits), m_lastUnread);
}
