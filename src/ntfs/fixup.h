// The update sequence of an NTFS multi-sector record.
//
// NTFS protects each record against torn writes: before writing, it saves the
// last two bytes of every 512-byte stride in the update-sequence array and puts
// the sequence number there. A reader must put the saved bytes back before it
// looks at anything that crosses a stride end.
#pragma once

#include <cstdint>
#include <span>

namespace ntfs {

constexpr std::size_t kFixupStride = 512;

// Restores the saved bytes of `record` in place. Returns false, leaving the
// record as it was, when the update sequence does not check out: its offset or
// count do not fit the record, or a stride end does not carry the sequence number.
bool ApplyFixups(std::span<std::uint8_t> record);

// Puts the update sequence back over a fixed-up record after an edit: the
// last two bytes of each 512-byte stride go to the update-sequence array and
// the sequence number takes their place. False when the record has no
// usable update sequence.
bool ProtectFixups(std::span<std::uint8_t> record);

}  // namespace ntfs
