// How scans and recoveries tell the user about reads that failed: a run of
// consecutive unreadable units in one message, the medium's own end, a boot
// sector that claims more than the medium holds, and the byte ranges of a
// recovered file that could not be read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace core {

// The system's text for a code ("Error N." for a code without one).
std::string ErrorText(DWORD code);

// Whether a read failed because the medium ends there (a volume read past
// its last sector, or a short read of a medium cut short).
bool MediumEnded(DWORD code);

// Consecutive failed reads of units (clusters), told in one message with the
// first and the last unit, however long the run. Failures are consecutive
// while no read between them succeeded (the caller calls Flush when one
// does), the units ascend and the code and the call stay the same; anything
// else starts a new run. A run is told when it ends (Flush, or the object's
// end). A scan that reads only some units (the free ones) thus tells a bad
// stretch of the medium once, whatever lies between its units.
class FailedRun {
public:
    // Called once per run with "<what>cluster N: " or "<what>clusters N to M: "
    // and the run's system code.
    using Tell = std::function<void(const std::string& prefix, DWORD code)>;

    explicit FailedRun(Tell tell) : m_tell(std::move(tell)) {}
    ~FailedRun() { Flush(); }
    FailedRun(const FailedRun&) = delete;
    FailedRun& operator=(const FailedRun&) = delete;

    void Add(std::uint64_t unit, const char* what, DWORD code);
    void Flush();

private:
    Tell m_tell;
    bool m_open = false;
    std::uint64_t m_first = 0, m_last = 0;
    const char* m_what = nullptr;
    DWORD m_code = 0;
};

// "The boot sector gives the volume N clusters, but the medium holds only M:
// the deep scan reads those."
std::string MediumBoundText(std::uint64_t claimed, std::uint64_t held);
// "The medium ends before cluster N: the deep scan ends there."
std::string MediumEndText(std::uint64_t cluster);

// Byte ranges of an item's data, as (offset, length), in ascending order.
using ByteRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
// Ranges of units (sectors, clusters) as (first, count), ascending, named:
// "sector 16", "sectors 1 to 3, 9" (`one` and `many` name the unit), the
// first ten ranges, then how many more.
std::string UnitRangesText(const ByteRanges& ranges, const std::string& one, const std::string& many);
// Adds a range, joining it to the last one when they touch.
void AddRange(ByteRanges& ranges, std::uint64_t offset, std::uint64_t length);
// "Bytes 0 to 511, 4096 to 4607 could not be read; they are zeros in the
// recovered file." (the first ten ranges, then how many more).
std::string UnreadableText(const ByteRanges& ranges);

}  // namespace core
