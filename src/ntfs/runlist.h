// NTFS run lists: the mapping of a non-resident attribute's clusters.
//
// Each entry starts with a header byte whose low nibble is the width of the
// run length and whose high nibble is the width of the run offset; a header of
// 0 ends the list. The offset is signed and relative to the previous run's
// start cluster. An entry without an offset is a sparse run (no clusters).
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace ntfs {

struct RunEntry {
    std::uint64_t length = 0;  // clusters
    std::int64_t offset = 0;   // relative to the previous run's start
    bool sparse = false;
};

class RunListReader {
public:
    enum class Step { Entry, End, Damaged };

    // Reads entries from `start` inside `bytes`.
    RunListReader(core::Bytes bytes, std::size_t start) : m_bytes(bytes), m_position(start) {}

    // The next entry; End at the terminating 0, Damaged when an entry does not
    // fit in the bytes or its field widths make no sense.
    Step Next(RunEntry& entry);

private:
    core::Bytes m_bytes;
    std::size_t m_position;
};

}  // namespace ntfs
