// Drives a whole scan, deep scan and recovery of every found item over a volume
// held in memory, as a user answering OK to every question would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Items larger than this are not recovered: one input must not make the
// program write gigabytes (a real volume of that size would hold the bytes).
inline constexpr std::uint64_t kLargestRecoveredItem = 16u << 20;

void ScanAndRecover(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
