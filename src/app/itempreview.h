// An item's bytes read into memory, for looking at before recovering: the
// same engine read path as recovery (Engine::Extract), into a memory file
// with a bound, never into a file. What the preview shows of an item is the
// bytes recovery would write, as far as the bound goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/founditem.h"
#include "core/founditems.h"

namespace app {

// The most an image preview reads, and the most text or hex previews read.
inline constexpr std::uint64_t kPreviewImageBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kPreviewTextBytes = std::uint64_t{64} << 10;

struct ItemBytes {
    std::vector<std::uint8_t> bytes;
    // The item goes on past the bound: `bytes` are its first ones.
    bool cut = false;
    // The stop flag ended the read before the bound.
    bool stopped = false;
    // The engine's result; a read ended at the bound is Ok.
    core::EngineResult result;
    // Byte ranges of `bytes` that could not be read (zeros there).
    core::ByteRanges unreadable;
};

// Reads a file item's first `limit` bytes through the engine's Extract.
// `stop`, when set, ends the read at its next write.
ItemBytes ReadItemBytes(core::Engine& engine, const core::FoundItem& item, std::uint64_t limit,
                        const std::atomic<bool>* stop = nullptr);

// What the model holds below a folder (the folder itself not counted).
struct FolderSummary {
    std::size_t files = 0;
    std::size_t folders = 0;
    std::uint64_t bytes = 0;  // the files' sizes
};
FolderSummary SummarizeFolder(const core::FoundItems& items, core::ItemId folder);

// The words a preview shows above the bytes of an item whose State says they
// need checking (Guessed, Partly overwritten, Overwritten); empty for others.
std::string DoubtBanner(core::ItemState state);

}  // namespace app
