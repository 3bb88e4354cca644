// Reading a stretch of a failing medium so that every readable unit is kept
// while a long bad stretch costs few reads.
//
// A stretch that does not read whole is read again group by group (a cluster
// of sectors), and a group that fails unit by unit. Once a unit fails, the
// units after it are probed at growing distances (1, 2, 4, ... units on), the
// ones passed over taken as unreadable, until a probe reads; the search then
// narrows back to the first unit after the failures that reads, so that the
// good units right after a bad run are kept. A run that goes on into the
// next stretch (the caller's next request starting where this one ended) is
// followed there without reading that stretch whole first; within a run each
// stretch costs one probe at most, at its last unit, so that the end of the
// run is found in the stretch it lies in. A bad run of L units in stretches
// of S units thus costs about 2 log2 min(L, S) + L / S reads, where reading
// unit by unit would cost L. Units past the medium's end are never read
// again once one read says the medium has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace core {

// Unit ranges as (first, count), ascending.
using UnitRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class SalvageReader {
public:
    // Reads `count` units from unit `first` into `into`: 0 or a system code.
    using ReadUnits = std::function<DWORD(std::uint64_t first, std::uint64_t count, std::uint8_t* into)>;

    // Groups are `groupUnits` units long and aligned to unit `groupOrigin`.
    SalvageReader(ReadUnits read, std::uint64_t unitBytes, std::uint64_t groupUnits, std::uint64_t groupOrigin = 0);

    // Reads `count` units from `first` into `into`. Units that could not be
    // read (or were passed over inside a bad run) are zeros in `into` and are
    // added to `bad` (absolute units). Returns whether every unit was read.
    bool Read(std::uint64_t first, std::uint64_t count, std::uint8_t* into, UnitRanges& bad);

    // The code of the last failed read (0 while none failed).
    DWORD LastCode() const { return m_lastCode; }
    // The first unit known to lie past the medium's end (UINT64_MAX while none).
    std::uint64_t MediumEnd() const { return m_mediumEnd; }

private:
    DWORD Try(std::uint64_t first, std::uint64_t count, std::uint8_t* into);

    ReadUnits m_read;
    std::uint64_t m_unitBytes;
    std::uint64_t m_groupUnits;
    std::uint64_t m_groupOrigin;
    std::uint64_t m_mediumEnd = UINT64_MAX;
    DWORD m_lastCode = 0;
    // A bad run under way: its last unit probed (or passed over), the
    // distance of the next probe, and the unit where the next stretch must
    // start for the run to go on there.
    bool m_inRun = false;
    std::uint64_t m_lastBad = 0;
    std::uint64_t m_stride = 1;
    std::uint64_t m_next = 0;
};

}  // namespace core
