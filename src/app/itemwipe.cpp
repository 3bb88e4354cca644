// The wipe from the scan's model, the same for every engine: the selected
// items and everything inside a selected folder, files before the folders
// that hold them, each over the clusters the claim map gives it (what no
// unselected found item and no live file claims). An item that cannot be
// wiped whole is named with the reason; the others are still wiped.
#include <algorithm>
#include <climits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/salvikdlg.h"
#include "app/worktext.h"
#include "core/strings.h"
#include "platform/messagebox.h"

namespace app {

UINT CSalvikDlg::WipeItems() {
    if (m_list.GetNextSelected(-1) < 0) {
        AfxMessageBox(core::LoadString(core::IDS_SELECT_WIPE).c_str(), MB_ICONWARNING);
        return 1;
    }
    if (!m_engine) return 1;
    if (g_bIsVer6 && m_bSystemDrive) {
        AfxMessageBox(core::LoadString(core::IDS_SYSTEM_DRIVE).c_str(), MB_ICONWARNING);
        return 1;
    }
    const HANDLE volume = m_engine->VolumeHandle();
    if (!BeginWipe(volume)) return 1;

    // What is wiped: every selected item and everything below a selected folder.
    std::vector<core::ItemId> order;
    std::unordered_set<core::ItemId> wiping;
    // An item found twice (FoundItem::sameAs) is wiped with the item it
    // repeats, and that item with every repeat of it: they are one entry's
    // bytes, and each entry found is blanked.
    std::vector<core::ItemId> selected = SelectedItems();
    std::set<core::ItemId> chosen;
    for (core::ItemId id : selected) {
        const core::ItemId same = m_items[id].sameAs;
        chosen.insert(m_items.Valid(same) ? same : id);
    }
    for (std::size_t i = 0; i < m_items.Size(); ++i) {
        const auto id = static_cast<core::ItemId>(i);
        const core::ItemId same = m_items[id].sameAs;
        if (same != core::kNoItem && chosen.count(same)) chosen.insert(id);
    }
    for (core::ItemId id : chosen) {
        if (std::find(selected.begin(), selected.end(), id) == selected.end()) selected.push_back(id);
    }
    bool failed = false;
    for (core::ItemId top : m_items.TopmostOf(selected)) {
        std::vector<core::ItemId> tree = m_items.Subtree(top);
        // A dry run first, folders before what they hold: an item that
        // cannot read what its wipe needs, or what an item inside it needs,
        // is left whole and named.
        bool readable = true;
        std::unordered_set<core::ItemId> live;
        for (core::ItemId id : tree) {
            if (m_items[id].wiped) continue;
            // A live entry of the volume stays as it is (its entry and data);
            // the deleted items found inside it are still wiped.
            const core::ItemId first = m_items.Valid(m_items[id].sameAs) ? m_items[id].sameAs : id;
            if (m_items[id].liveEntry || m_items[first].liveEntry) {
                live.insert(id);
                ReportWipeFailure(ItemLabel(m_items[id]), core::EngineResult::LiveEntry().detail);
                failed = true;
                continue;
            }
            const core::EngineResult check = m_engine->CheckWipe(m_items[id], id != top);
            if (check.ok()) continue;
            ReportWipeFailure(ItemLabel(m_items[top]),
                              !check.detail.empty() ? check.detail : core::ErrorText(check.code) + ".");
            readable = false;
            failed = true;
            break;
        }
        if (!readable) continue;
        // Files before the folders that hold them: names last, so a wipe cut
        // short can be run again.
        std::reverse(tree.begin(), tree.end());
        for (core::ItemId id : tree) {
            if (!live.count(id) && wiping.insert(id).second) order.push_back(id);
        }
    }
    // An entry found twice is one entry: wiping either finding wipes it, so
    // its first finding counts as selected, and all findings leave together.
    std::unordered_map<core::ItemId, std::vector<core::ItemId>> findings;
    for (core::ItemId id = 0; id < static_cast<core::ItemId>(m_items.Size()); ++id) {
        const core::ItemId first = m_items[id].sameAs;
        if (m_items.Valid(first)) findings[first].push_back(id);
    }
    for (core::ItemId id : order) {
        if (m_items.Valid(m_items[id].sameAs)) wiping.insert(m_items[id].sameAs);
    }
    const core::ClaimMap claims(m_items, m_engine->Live());
    BeginCounts(m_items.TopmostOf(SelectedItems()));
    std::vector<std::string> shared;
    std::string partly;
    for (core::ItemId id : order) {
        if (m_closing) break;
        const core::FoundItem& item = m_items[id];
        if (item.wiped) continue;
        const std::vector<core::Extent> zero = claims.WipeExtents(id, wiping);
        m_view.SetProgressRange(IDC_WORK_PROGRESS, 0, ProgressUpper(item.size));
        std::uint64_t zeroed = 0;
        const core::EngineResult result = m_engine->Wipe(item, zero, [this, &zeroed](std::uint64_t done) {
            zeroed = done;
            m_view.SetProgressPos(IDC_WORK_PROGRESS, ProgressUpper(done));
            m_view.ShowWorkCounts(m_work.items, m_work.itemsTotal, m_work.bytes + done, m_work.bytesTotal);
            // A stop is honoured between two chunks of the item.
            return !m_closing;
        });
        m_view.SetProgressPos(IDC_WORK_PROGRESS, 0);
        if (!item.IsFolder()) CountWork(item.size);
        if (result.kind == core::EngineResult::Unread) {
            ReportWipeFailure(ItemLabel(item), result.detail);
            failed = true;
            continue;
        }
        if (result.kind == core::EngineResult::Stopped) {
            // Its entry is gone (no scan offers it as whole again); what was
            // not yet zeroed of its data is as it was.
            partly = ItemLabel(item) + ": partly wiped: the wipe was stopped after " + std::to_string(zeroed) +
                     " bytes of its data were zeroed. Its entry was blanked; the rest of its data was left as it "
                     "was, and no scan lists it again.";
            const core::ItemId first = m_items.Valid(item.sameAs) ? item.sameAs : id;
            m_items.Mutable(first).wiped = true;
            for (core::ItemId again : findings[first]) m_items.Mutable(again).wiped = true;
            failed = true;
            break;
        }
        if (!result.ok()) {
            const std::string why = !result.detail.empty() ? result.detail : core::ErrorText(result.code);
            AfxMessageBox((ItemLabel(item) + ": the wipe failed: " + why).c_str(), MB_ICONERROR);
            failed = true;
            break;
        }
        if (claims.SharesWithOthers(id, wiping)) shared.push_back(ItemLabel(item));
        const core::ItemId first = m_items.Valid(item.sameAs) ? item.sameAs : id;
        m_items.Mutable(first).wiped = true;
        for (core::ItemId again : findings[first]) m_items.Mutable(again).wiped = true;
    }
    if (!shared.empty() && !m_closing) {
        const std::string text = "Not wiped whole, because other found items that were not selected claim some of "
                                 "their clusters (those were left as they are): " +
                                 NameList(shared) + ".";
        AfxMessageBox(text.c_str(), MB_ICONWARNING);
    }
    // Told even after a stop: it says what the stop left on the volume.
    if (!partly.empty()) AfxMessageBox(partly.c_str(), MB_ICONWARNING);
    // Wiped items leave the list; the others are told again from the map
    // without them.
    m_list.DeleteItemsIf([this](std::intptr_t data) {
        const auto id = static_cast<core::ItemId>(data);
        return m_items.Valid(id) && m_items[id].wiped;
    });
    const core::ClaimMap after(m_items, m_engine->Live());
    after.ApplyStates(m_items);
    m_list.SetStatesByData([this](std::intptr_t data) {
        const auto id = static_cast<core::ItemId>(data);
        return m_items.Valid(id) ? m_items[id].state : core::ItemState{};
    });
    m_view.WorkEnded();
    if (!EndWipe(volume)) return 1;
    return failed ? 1 : 0;
}

}  // namespace app
