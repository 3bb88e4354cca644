/*
 * Gathers what a preview shows of an item: a file's leading bytes, extracted by the engine into a
 * bounded memory file, the totals of a folder's subtree, and a warning chosen from the item's
 * state. These parts share no state and need no order between them. An aborted extraction is
 * sorted afterwards into bound reached, stop requested or failure.
 */
#include "app/itempreview.h"

#include <algorithm>

#include "core/itemstate.h"
#include "platform/memoryfile.h"

namespace app {

ItemBytes ReadItemBytes(core::Engine& engine, const core::FoundItem& item, std::uint64_t limit,
                        const std::atomic<bool>* stop) {
    ItemBytes out;
    if (item.IsFolder()) return out;
    platform::MemoryFile file(limit, stop);
    core::ByteRanges unreadable;
    out.result = engine.Extract(item, file.Handle(), {}, unreadable);
    const bool reached = file.ReachedLimit();
    out.bytes = file.TakeBytes();
    // Trimmed before the ranges below are clipped, since they are measured against the final
    // length.
    if (out.bytes.size() > limit) out.bytes.resize(static_cast<std::size_t>(limit));
    out.cut = reached;
    // The write refused at the bound (or at a stop) is the memory file's,
    // not the item's.
    if (!out.result.ok() && out.result.kind == core::EngineResult::SystemError &&
        out.result.code == ERROR_OPERATION_ABORTED) {
        // The bound is tested first, so a read that filled it counts as a success even if a stop
        // came too; a stopped read keeps its error result.
        if (reached) {
            out.result = core::EngineResult::Success();
        } else if (stop && stop->load()) {
            out.stopped = true;
        }
    }
    for (const auto& range : unreadable) {
        if (range.first >= out.bytes.size()) continue;
        // Ranges are offset and length: with 65536 bytes kept, {65000, 1000} becomes {65000, 536}.
        out.unreadable.push_back({range.first, std::min<std::uint64_t>(range.second, out.bytes.size() - range.first)});
    }
    return out;
}

FolderSummary SummarizeFolder(const core::FoundItems& items, core::ItemId folder) {
    FolderSummary summary;
    if (!items.Valid(folder)) return summary;
    for (core::ItemId id : items.Subtree(folder)) {
        // The subtree includes its own root, which must not count itself.
        if (id == folder) continue;
        const core::FoundItem& item = items[id];
        if (item.IsFolder()) {
            ++summary.folders;
        } else {
            ++summary.files;
            summary.bytes += item.size;
        }
    }
    return summary;
}

std::string DoubtBanner(core::ItemState state) {
    switch (state.kind) {
    case core::ItemState::Guessed:
        return "Guessed: where its data went on is a guess. This preview shows exactly the bytes recovery would "
               "write; check them.";
    case core::ItemState::Partly:
        return "Partly overwritten (" + std::to_string(state.percent) +
               " %): live files use some of its clusters now. This preview shows exactly the bytes recovery would "
               "write; check them.";
    case core::ItemState::Overwritten:
        return "Overwritten: other files use its clusters now, so recovery does not write it. This preview shows "
               "exactly the bytes recovery would write were it written: the other files' bytes.";
    default: return {};
    }
}

}  // namespace app
