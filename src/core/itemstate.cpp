#include "core/itemstate.h"

namespace core {

ItemState StateFromShare(std::uint64_t used, std::uint64_t total, bool firstUsed) {
    if (firstUsed || (total != 0 && used >= total)) return {ItemState::Overwritten, 0};
    if (used == 0 || total == 0) return {ItemState::Intact, 0};
    // Rounded, but never to 0 % or 100 %: a share that is partly in use says
    // so. In 128 bits: a claimed length can be near the top of 64.
    std::uint64_t percent =
        static_cast<std::uint64_t>((static_cast<unsigned __int128>(used) * 100 + total / 2) / total);
    if (percent < 1) percent = 1;
    if (percent > 99) percent = 99;
    return {ItemState::Partly, static_cast<std::uint8_t>(percent)};
}

std::string StateText(ItemState state) {
    switch (state.kind) {
    case ItemState::Intact: return "Intact";
    case ItemState::Partly: return "Partly overwritten (" + std::to_string(state.percent) + " %)";
    case ItemState::Guessed: return "Guessed";
    case ItemState::Overwritten: return "Overwritten";
    case ItemState::Unknown: break;
    }
    return {};
}

int StateRank(ItemState state) {
    switch (state.kind) {
    case ItemState::Intact: return 0;
    case ItemState::Guessed: return 1;
    case ItemState::Partly: return 1 + state.percent;  // 2 .. 100
    case ItemState::Overwritten: return 101;
    case ItemState::Unknown: break;
    }
    return 102;
}

}  // namespace core
