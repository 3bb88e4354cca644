// Small texts and numbers the recovery and wipe runs share.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace app {

// "a, b, c and 5 more": the names a run's message lists, the first twenty.
inline std::string NameList(const std::vector<std::string>& names) {
    constexpr std::size_t kListed = 20;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kListed; ++i) {
        text += i ? ", " : "";
        text += names[i];
    }
    if (names.size() > kListed) text += " and " + std::to_string(names.size() - kListed) + " more";
    return text;
}

// A byte count as a progress bar's position, cut to what the bar holds.
inline int ProgressUpper(std::uint64_t bytes) { return static_cast<int>(std::min<std::uint64_t>(bytes, INT_MAX)); }

}  // namespace app
