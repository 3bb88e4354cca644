// Reading a stretch of a failing medium so that every readable unit is kept
// while a long bad stretch costs few reads.
//
// A stretch that does not read whole is read again in pieces halved down to
// a group (a cluster of sectors), and a group that fails unit by unit, up to
// the first unit that fails. The units after it are probed at growing
// distances (1, 2, 4, ... units on), the ones passed over taken as
// unreadable, until a probe reads; the search then narrows back to the first
// unit after the failures that reads, so that the good units right after a
// bad run are kept. Probes and the narrowing may read past the stretch (into
// a unit of the reader's own): a run that goes on into the next stretch (the
// caller's next request starting where this one ended) is followed there
// without another read where its end is known already. A bad run of L units
// thus costs about 2 log2 L reads, where reading unit by unit would cost L.
// Units past the medium's end are never read again once one read says the
// medium has ended, and a probe that finds the medium's end says nothing of
// the units before it.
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
    // A bad run under way: its last unit probed, the distance of the next
    // probe, its end (the first unit after it that reads) once found, and the
    // unit where the next stretch must start for the run to go on there.
    bool m_inRun = false;
    std::uint64_t m_lastBad = 0;
    std::uint64_t m_stride = 1;
    std::uint64_t m_runEnd = UINT64_MAX;
    std::uint64_t m_next = 0;
    std::vector<std::uint8_t> m_scratch;  // a unit read outside the stretch
};

}  // namespace core
