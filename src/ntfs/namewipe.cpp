// The wipe's part in a folder's index: the item's names are zeroed in the
// index entries of every folder its names give, in the folder's MFT record
// ($INDEX_ROOT and the record's slack) and in every INDX block of its
// $INDEX_ALLOCATION (live entries and the slack past the used size), each
// block with its update sequence put back. Everything is read before
// anything is written.
#include <cstring>

#include "core/bytes.h"
#include "core/strings.h"
#include "ntfs/fixup.h"
#include "ntfs/indexentries.h"
#include "ntfs/ntfsdrive.h"

namespace {

constexpr std::uint32_t kIndexRoot = 0x90;
constexpr std::uint32_t kIndexAllocation = 0xA0;
constexpr ULONGLONG kNumberMask = 0xFFFFFFFFFFFFull;
// No folder's index of a real volume comes near this.
constexpr ULONGLONG kMaxIndexBytes = 1ull << 30;

template <class T>
T Get(std::span<const BYTE> bytes, std::size_t offset) {
    return core::ReadLEOr0<T>(core::Bytes(bytes.data(), bytes.size()), offset);
}

}  // namespace

DWORD CNTFSDrive::PlanNameEntries(ULONGLONG dwPosition, std::vector<IndexEdit>& edits) {
    edits.clear();
    if (!m_bInitialized || !m_puchRecord || !CopyStoredRecord(dwPosition)) return 0;
    const std::span<const BYTE> record(m_puchRecord.get(), m_dwRecordSize);
    ULONGLONG number = dwPosition;
    const bool deep = IsDeepPosition(dwPosition);
    if (deep && !ntfs::RecordNumberOf(record, number)) return 0;
    const auto names = ntfs::FileNamesOf(record);
    const ULONGLONG volumeOffset = ULONGLONG{m_dwStartSector} * m_dwBytesPerSector;

    std::vector<ULONGLONG> folders;
    for (const auto& name : names) {
        const ULONGLONG reference = Get<ULONGLONG>(name, 0x00);
        const ULONGLONG folder = ResolveReference(reference, deep);
        // Folders of the loaded MFT: where their records lie is known.
        if (folder == ~0ull || folder >= m_n64MftRecords) continue;
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        folders.push_back(folder);
    }
    for (const ULONGLONG folder : folders) {
        // Only the names that give this folder as their parent.
        std::vector<std::vector<std::uint8_t>> own;
        for (const auto& name : names) {
            if (ResolveReference(Get<ULONGLONG>(name, 0x00), deep) == folder) own.push_back(name);
        }
        std::vector<BYTE> parent(m_puchStore.get() + folder * m_dwRecordSize,
                                 m_puchStore.get() + (folder + 1) * m_dwRecordSize);
        if (!ntfs::ApplyFixups(parent)) continue;
        std::size_t rootAt = 0, rootLength = 0;
        const bool hasRoot = ntfs::FindIndexAttribute(parent, kIndexRoot, rootAt, rootLength) && parent[rootAt + 8] == 0;
        std::uint32_t blockSize = 0;
        std::size_t changed = 0;
        if (hasRoot) {
            const std::size_t valueAt = rootAt + Get<std::uint16_t>(parent, rootAt + 0x14);
            const std::size_t valueLength = Get<std::uint32_t>(parent, rootAt + 0x10);
            if (valueAt + 0x20 <= rootAt + rootLength && valueAt + valueLength <= rootAt + rootLength) {
                blockSize = Get<std::uint32_t>(parent, valueAt + 0x08);
                changed += ntfs::ZeroNameEntries(
                    std::span<BYTE>(parent.data() + valueAt + 0x10, rootAt + rootLength - valueAt - 0x10), number, own);
            }
        }
        // The record's slack: what lay past its attributes before they shrank.
        const std::size_t used = std::min<std::size_t>(Get<std::uint32_t>(parent, 0x18), parent.size());
        changed += ntfs::ZeroNameKeys(parent, used, parent.size(), number, own);
        if (changed && ntfs::ProtectFixups(parent)) {
            IndexEdit edit;
            edit.store = folder;
            edit.bytes = parent;
            // Where the record lies is checked again when it is written.
            ForEachMftPiece(folder * m_dwRecordSize, m_dwRecordSize, [&](ULONGLONG at, ULONGLONG length) {
                edit.pieces.push_back({at, length});
                return true;
            });
            if (!edit.pieces.empty()) edits.push_back(std::move(edit));
        }

        // The INDX blocks.
        ntfs::ApplyFixups(parent);
        std::size_t allocationAt = 0, allocationLength = 0;
        if (blockSize < 512 || blockSize % 512 != 0 ||
            !ntfs::FindIndexAttribute(parent, kIndexAllocation, allocationAt, allocationLength) ||
            parent[allocationAt + 8] == 0)
            continue;
        const std::span<const BYTE> attribute(parent.data() + allocationAt, allocationLength);
        std::vector<ntfs::Extent> extents;
        if (!ntfs::ReadExtents(attribute, Get<std::uint16_t>(attribute, 0x20), Get<ULONGLONG>(attribute, 0x10), extents))
            continue;
        const ULONGLONG size = std::min<ULONGLONG>(Get<ULONGLONG>(attribute, 0x30), kMaxIndexBytes);
        const ULONGLONG cluster = m_dwBytesPerCluster;
        for (ULONGLONG offset = 0; offset + blockSize <= size; offset += blockSize) {
            IndexEdit edit;
            edit.bytes.assign(blockSize, 0);
            bool mapped = true;
            for (ULONGLONG done = 0; done < blockSize && mapped;) {
                const ULONGLONG vcn = (offset + done) / cluster;
                const ULONGLONG within = (offset + done) % cluster;
                mapped = false;
                for (const ntfs::Extent& e : extents) {
                    if (vcn < e.vcn || vcn >= e.vcn + e.clusters || e.lcn < 0) continue;
                    const ULONGLONG length =
                        std::min<ULONGLONG>(blockSize - done, (e.vcn + e.clusters - vcn) * cluster - within);
                    const ULONGLONG at =
                        volumeOffset + (static_cast<ULONGLONG>(e.lcn) + vcn - e.vcn) * cluster + within;
                    edit.pieces.push_back({at, length});
                    done += length;
                    mapped = true;
                    break;
                }
            }
            if (!mapped) continue;  // a block no run maps holds nothing of the volume
            ULONGLONG done = 0;
            for (const auto& [at, length] : edit.pieces) {
                DWORD got = 0;
                if (Seek(at) != 0 ||
                    !ReadFile(m_hDrive, edit.bytes.data() + done, static_cast<DWORD>(length), &got, nullptr) ||
                    got != length) {
                    const DWORD code = GetLastError();
                    m_lastUnread = "its folder's index block at byte " + std::to_string(at - volumeOffset) +
                                   " of the volume could not be read: " +
                                   core::ErrorText(code ? code : ERROR_READ_FAULT);
                    return NTFS_UNREAD;
                }
                done += length;
            }
            if (std::memcmp(edit.bytes.data(), "INDX", 4) != 0 || !ntfs::ApplyFixups(edit.bytes)) continue;
            const std::size_t blockChanged =
                ntfs::ZeroNameEntries(std::span<BYTE>(edit.bytes.data() + 0x18, edit.bytes.size() - 0x18), number, own);
            if (blockChanged && ntfs::ProtectFixups(edit.bytes)) edits.push_back(std::move(edit));
        }
    }
    return 0;
}

DWORD CNTFSDrive::WriteEdits(const std::vector<IndexEdit>& edits) {
    for (const IndexEdit& edit : edits) {
        ULONGLONG done = 0;
        for (const auto& [at, length] : edit.pieces) {
            DWORD written = 0;
            if (const DWORD error = Seek(at)) return error;
            if (!WriteFile(m_hDrive, edit.bytes.data() + done, static_cast<DWORD>(length), &written, nullptr) ||
                written != length)
                return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
            done += length;
        }
        if (edit.store != ~0ull && (edit.store + 1) * m_dwRecordSize <= m_n64StoreSize) {
            StoreWritten();
            std::memcpy(m_puchStore.get() + edit.store * m_dwRecordSize, edit.bytes.data(), m_dwRecordSize);
        }
    }
    return 0;
}
