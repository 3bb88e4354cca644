// The dialog's side of an engine's scan: items the engine adds to the model
// become rows when they pass the name filter (rendered on a second thread
// while the engine reads on), and progress, messages, questions and the busy
// window reach the view. The filter only chooses rows: the model keeps all.
#pragma once

#include <memory>
#include <string>

#include "app/rowpipeline.h"
#include "app/view.h"
#include "core/engine.h"
#include "core/founditemlist.h"

namespace app {

class DialogSink : public core::EngineSink {
public:
    DialogSink(const core::Engine& engine, const core::FoundItems& items, core::FoundItemList& list,
               SalvikView& view, const std::atomic<bool>& stop, const std::string& filter);
    ~DialogSink() override;

    void ItemsAdded(core::ItemId first, core::ItemId end) override;
    void ItemsCleared() override;
    void StatesChanged() override;
    void Progress(std::uint64_t done, std::uint64_t total, bool counter) override;
    void Message(const std::string& text, core::Tone tone) override;
    bool Ask(core::Question question, const std::string& text) override;
    bool StopRequested() const override { return m_stop; }
    void Busy(bool busy) override;
    void Settle() override;

    // Waits until every row told so far is in the list.
    void Finish();
    int Rows() const { return m_rows; }

private:
    void AddRow(core::ItemId id);
    // Hands the rows made since the last batch to the list.
    void FlushRows();
    std::vector<core::FoundItemList::NewRow> m_pending;
    void ShowCount();
    void Restart();

    const core::Engine& m_engine;
    const core::FoundItems& m_items;
    core::FoundItemList& m_list;
    SalvikView& m_view;
    const std::atomic<bool>& m_stop;
    std::string m_foldedFilter;
    std::unique_ptr<RowPipeline<core::ItemId>> m_pipeline;
    int m_rows = 0;
    int m_shownRows = 0;
    std::uint64_t m_shownDone = ~std::uint64_t{0};
    std::uint64_t m_total = ~std::uint64_t{0};
    bool m_counter = false;
};

}  // namespace app
