// The NTFS scan: the MFT's load, the walk over the loaded MFT for deleted
// records, the found items' links to their found folders, and their States
// from the claim map.
#include <cctype>
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/claimmap.h"
#include "core/readfailures.h"
#include "core/strings.h"
#include "ntfs/mftrecord.h"
#include "ntfs/ntfsdrive.h"
#include "platform/pagecache.h"

namespace {

// The walk and the deep scan skip the same names: none, and the boot log
// that Windows writes at every check of the disk.
bool SkippedName(const std::string& name) { return name.empty() || std::string_view(name) == "bootex.log"; }

}  // namespace

void CNTFSDrive::Scan(core::FoundItems& items, core::EngineSink& sink) {
    m_sink = &sink;
    m_scanFailed = false;
    m_places.clear();
    struct Detach {
        CNTFSDrive* drive;
        ~Detach() { drive->m_sink = nullptr; }
    } detach{this};

    const std::uint64_t lostBefore = platform::MappedPagesLost();
    // A volume whose MFT is not reused loads it now, with the busy window.
    if (m_bRecognized) {
        DWORD records = 0;
        const DWORD result = LoadRecognized(records);
        if (result == NTFS_TOO_MANY_RUNS) {
            Say(core::LoadString(core::IDS_MFT_FRAGMENTED), core::Tone::Warning);
            m_scanFailed = true;
            return;
        }
        if (result != 0) {
            Say(core::ErrorText(result), core::Tone::Error);
            m_scanFailed = true;
            return;
        }
        if (m_records) *m_records = records;
    }
    const bool walked = Walk(items, sink);
    if (platform::MappedPagesLost() != lostBefore) {
        // Pages of the MFT the system had let go could not be read again
        // (the medium gone, the image cut short): their records read as empty.
        Say("Part of the MFT could not be read again from the medium during the scan: the deleted records there "
            "are not listed.",
            core::Tone::Warning);
    }
    if (!walked) return;
    m_bStoreReplaced = false;
    if (!sink.Ask(core::Question::DeepScan, core::LoadString(core::IDS_NTFS_DEEP_SCAN))) return;
    DeepScan(items, sink);
    m_bStoreReplaced = true;
}

core::ItemId CNTFSDrive::AddRecord(core::FoundItems& items, RecordItem&& found, bool deep) {
    core::FoundItem& item = found.item;
    item.deep = deep;
    // A record the deep scan found away from the MFT, whose number the MFT
    // now gives to a file in use, no longer leads to this item's data.
    item.entryTaken = deep && found.number < m_liveRecordsInUse.size() &&
                      m_liveRecordsInUse[static_cast<std::size_t>(found.number)];
    const core::ItemId id = items.Add(std::move(item));
    if (static_cast<std::size_t>(id) >= m_places.size()) m_places.resize(static_cast<std::size_t>(id) + 1);
    m_places[static_cast<std::size_t>(id)] = {found.number, found.parentReference, found.sequence, deep,
                                              core::kNoItem};
    return id;
}

void CNTFSDrive::AddFound(core::FoundItems& items, core::EngineSink& sink, RecordItem&& found, bool deep) {
    const bool taken = deep && found.number < m_liveRecordsInUse.size() &&
                       m_liveRecordsInUse[static_cast<std::size_t>(found.number)];
    std::vector<core::FoundItem> streams = std::move(found.streams);
    const core::ItemId file = AddRecord(items, std::move(found), deep);
    // Each named stream lies in the file: wiped with it, listed beside it.
    for (core::FoundItem& stream : streams) {
        stream.deep = deep;
        stream.entryTaken = taken;
        const core::ItemId id = items.Add(std::move(stream));
        if (static_cast<std::size_t>(id) >= m_places.size()) m_places.resize(static_cast<std::size_t>(id) + 1);
        m_places[static_cast<std::size_t>(id)] = {~0ull, ~0ull, 0, deep, file};
        items.SetParent(id, file);
    }
    sink.ItemsAdded(file, static_cast<core::ItemId>(items.Size()));
}

void CNTFSDrive::LinkItems(core::FoundItems& items) {
    const std::size_t size = std::min<std::size_t>(items.Size(), m_places.size());
    // The found folder of each record: a parent reference leads to the
    // record that still has its sequence number, and to no other (folders
    // of the same path are told apart by their records).
    std::unordered_map<ULONGLONG, core::ItemId> folders;
    // Every record's (number, item), in the order of the numbers and, for
    // one number, of the items: most numbers have one item alone.
    std::vector<std::pair<ULONGLONG, core::ItemId>> byNumber;
    byNumber.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const auto id = static_cast<core::ItemId>(i);
        const Place& place = m_places[i];
        if (place.owner != core::kNoItem || place.number == ~0ull) continue;
        byNumber.emplace_back(place.number, id);
        if (items[id].IsFolder()) folders.emplace(items[id].locator[0], id);
    }
    std::sort(byNumber.begin(), byNumber.end());
    for (std::size_t i = 0; i < size; ++i) {
        const auto id = static_cast<core::ItemId>(i);
        const Place& place = m_places[i];
        if (place.owner != core::kNoItem) {
            items.SetParent(id, place.owner);
            continue;
        }
        if (place.parentReference == ~0ull) continue;
        const ULONGLONG position = ResolveReference(place.parentReference, place.deep);
        const auto it = position == ~0ull ? folders.end() : folders.find(position);
        if (it != folders.end() && it->second != id) items.SetParent(id, it->second);
    }
    // Records of the same MFT number: the higher sequence number is the
    // later use of the record, and shown newer whatever the times say.
    std::vector<core::ItemId> ids;
    for (std::size_t from = 0; from < byNumber.size();) {
        std::size_t to = from + 1;
        while (to < byNumber.size() && byNumber[to].first == byNumber[from].first) ++to;
        ids.clear();
        for (std::size_t k = from; k < to; ++k) ids.push_back(byNumber[k].second);
        from = to;
        if (ids.size() < 2) continue;
        std::sort(ids.begin(), ids.end(), [&](core::ItemId a, core::ItemId b) {
            return m_places[static_cast<std::size_t>(a)].sequence < m_places[static_cast<std::size_t>(b)].sequence;
        });
        for (std::size_t k = 1; k < ids.size(); ++k) {
            const Place& before = m_places[static_cast<std::size_t>(ids[k - 1])];
            const Place& now = m_places[static_cast<std::size_t>(ids[k])];
            if (now.sequence == before.sequence) continue;
            const std::uint64_t older = items[ids[k - 1]].newness;
            std::uint64_t& newness = items.Mutable(ids[k]).newness;
            if (newness <= older) newness = older + 1;
        }
    }
}

void CNTFSDrive::ApplyStates(core::FoundItems& items, core::EngineSink& sink) {
    sink.Settle();
    LinkItems(items);
    const core::ClaimMap claims(items, m_live.get());
    claims.ApplyStates(items);
    sink.StatesChanged();
}

bool CNTFSDrive::Walk(core::FoundItems& items, core::EngineSink& sink) {
    const ULONGLONG records = m_dwRecordSize ? m_n64StoreSize / m_dwRecordSize : 0;
    const std::uint64_t total = std::min<ULONGLONG>(m_records ? *m_records : records, 0x7FFFFFFF);
    // $Bitmap is read once here; the deep scan after the walk uses the same copy.
    // Without it no State can be told: said once, as the other engines say
    // a bitmap they cannot read.
    if (!PrepareStates() && m_bInitialized && !m_bitmapUnread.empty()) {
        std::string text = m_bitmapUnread;
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        Say(text + " No item's State can be told, and no data cluster is wiped.", core::Tone::Warning);
    }
    sink.Progress(0, total, false);
    m_n64Released = 0;
    for (DWORD i = 0;; ++i) {
        // Every 4096 records, the pages the walk has passed go back.
        if ((i & 4095) == 0 && !m_mappedMft.empty()) ReleaseWalked(ULONGLONG{i + 16} * m_dwRecordSize);
        if (sink.StopRequested()) {
            // A stop ends the scan without the deep-scan question.
            ApplyStates(items, sink);
            return false;
        }
        RecordItem found;
        const DWORD result = DescribeRecord(i + 16, true, found);
        if (result == NTFS_BEYOND_STORE || result == NTFS_BAD_ARGUMENTS) break;
        // The bar moves in thousandths at the finest: told every 64 records
        // and at the last, not at each.
        if (((i + 1) & 63) == 0 || std::uint64_t{i} + 1 >= total) sink.Progress(std::uint64_t{i} + 1, total, false);
        // In use, or a damaged record: the next one.
        if (result == NTFS_RECORD_IN_USE || result == NTFS_VALUE_BEYOND_RECORD) continue;
        if (result != 0) {
            Say(core::ErrorText(result), core::Tone::Error);
            m_scanFailed = true;
            ApplyStates(items, sink);
            return false;
        }
        const core::FoundItem& item = found.item;
        if (SkippedName(item.name) || (!item.IsFolder() && item.size == 0 && found.streams.empty())) continue;
        found.item.locator = {std::uint64_t{i} + 16, ~0ull, 0};
        for (core::FoundItem& stream : found.streams) stream.locator[0] = std::uint64_t{i} + 16;
        AddFound(items, sink, std::move(found), false);
    }
    ApplyStates(items, sink);
    if (sink.StopRequested()) return false;
    sink.Progress(0, total, false);
    return true;
}
