#include "app/dialogsink.h"

#include <algorithm>

#include "core/text.h"
#include "platform/messagebox.h"

namespace app {
namespace {

int Clamp(std::uint64_t value) { return static_cast<int>(std::min<std::uint64_t>(value, 0x7FFFFFFF)); }

}  // namespace

DialogSink::DialogSink(const core::Engine& engine, const core::FoundItems& items, core::FoundItemList& list,
                       SalvikView& view, const std::atomic<bool>& stop, const std::string& filter)
    : m_engine(engine), m_items(items), m_list(list), m_view(view), m_stop(stop),
      m_foldedFilter(core::FoldCase(filter)) {
    Restart();
}

DialogSink::~DialogSink() { Finish(); }

void DialogSink::Restart() {
    // The row thread starts with the first item to list: the settling, the
    // messages and the question after the last find start none.
    m_pipeline.reset();
}

void DialogSink::Finish() {
    if (m_pipeline) m_pipeline->Finish();
    ShowCount();
}

void DialogSink::ShowCount() {
    if (m_shownRows == m_rows) return;
    m_shownRows = m_rows;
    m_view.SetControlText(IDC_FOUND_COUNT, std::to_string(m_rows));
}

void DialogSink::AddRow(core::ItemId id) {
    if (m_stop) return;  // nothing more is listed once the user stops
    const core::FoundItem& item = m_items[id];
    if (!core::MatchesFilter(item.name, m_foldedFilter)) return;
    const core::ItemRow row = m_engine.Render(item);
    m_pending.push_back({row.cells, row.image, static_cast<std::intptr_t>(id), item.state});
    // The first find is shown at once, the rest a batch at a time.
    if (m_rows == 0) FlushRows();
}

void DialogSink::FlushRows() {
    if (m_pending.empty()) return;
    // A batch of rows under one lock of the list, and the count once for it:
    // a call per row would cost more than the row; Finish shows the last.
    m_list.AppendRows(m_pending);
    m_rows += static_cast<int>(m_pending.size());
    m_pending.clear();
    ShowCount();
}

void DialogSink::ItemsAdded(core::ItemId first, core::ItemId end) {
    if (first < end && !m_pipeline)
        m_pipeline = std::make_unique<RowPipeline<core::ItemId>>([this](const core::ItemId& id) { AddRow(id); },
                                                                 [this] { FlushRows(); });
    for (core::ItemId id = first; id < end; ++id) m_pipeline->Push(id);
}

void DialogSink::ItemsCleared() {
    Finish();
    Restart();
    m_rows = 0;
    m_shownRows = 0;
    m_list.DeleteAllItems();
    m_view.SetControlText(IDC_FOUND_COUNT, "0");
}

void DialogSink::Settle() {
    Finish();
    Restart();
}

void DialogSink::StatesChanged() {
    Finish();
    Restart();
    m_list.SetStatesByData([this](std::intptr_t data) {
        const auto id = static_cast<core::ItemId>(data);
        return m_items.Valid(id) ? m_items[id].state : core::ItemState{};
    });
}

void DialogSink::Progress(std::uint64_t done, std::uint64_t total, bool counter) {
    // A phase with counters after one without (or a new total) sets them.
    if (total != m_total || counter != m_counter) {
        m_total = total;
        m_counter = counter;
        m_shownDone = ~std::uint64_t{0};
        m_view.SetProgressRange(IDC_SCAN_PROGRESS, 0, Clamp(total));
        if (counter) {
            m_view.SetControlText(IDC_PROGRESS_TOTAL, std::to_string(total));
            m_view.SetControlText(IDC_PROGRESS_SLASH, "/");
        }
    }
    // The bar moves in steps of a thousandth at the least, and always to its
    // ends: a call per record or cluster would cost more than the work.
    const std::uint64_t step = std::max<std::uint64_t>(1, total / 1024);
    if (done != 0 && done < total && done >= m_shownDone && done - m_shownDone < step) return;
    m_shownDone = done;
    m_view.SetProgressPos(IDC_SCAN_PROGRESS, Clamp(done));
    if (counter) m_view.SetControlText(IDC_PROGRESS_DONE, std::to_string(done));
}

void DialogSink::Message(const std::string& text, core::Tone tone) {
    // Rows found before the message are shown with it.
    Finish();
    Restart();
    const UINT icon = tone == core::Tone::Error     ? MB_ICONERROR
                      : tone == core::Tone::Warning ? MB_ICONWARNING
                                                    : MB_ICONINFORMATION;
    AfxMessageBox(text.c_str(), icon);
}

bool DialogSink::Ask(core::Question question, const std::string& text) {
    Finish();
    Restart();
    const UINT type = question == core::Question::DeepScan ? MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST
                                                           : MB_OKCANCEL | MB_ICONINFORMATION;
    return MessageBoxA(nullptr, text.c_str(), platform::kProgramName, type) == IDOK;
}

void DialogSink::Busy(bool busy) {
    if (busy)
        m_view.ShowBusyWindow(kBusyLoadingMft);
    else
        m_view.CloseBusyWindow();
}

}  // namespace app
