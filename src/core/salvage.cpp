#include "core/salvage.h"

#include <algorithm>
#include <cstring>

#include "core/readfailures.h"

namespace core {

SalvageReader::SalvageReader(ReadUnits read, std::uint64_t unitBytes, std::uint64_t groupUnits,
                             std::uint64_t groupOrigin)
    : m_read(std::move(read)),
      m_unitBytes(unitBytes),
      m_groupUnits(std::max<std::uint64_t>(1, groupUnits)),
      m_groupOrigin(groupOrigin) {}

DWORD SalvageReader::Try(std::uint64_t first, std::uint64_t count, std::uint8_t* into) {
    const DWORD code = m_read(first, count, into);
    if (code != ERROR_SUCCESS) m_lastCode = code;
    return code;
}

bool SalvageReader::Read(std::uint64_t first, std::uint64_t count, std::uint8_t* into, UnitRanges& bad) {
    if (count == 0) return true;
    const std::uint64_t end = first + count;
    // A bad run goes on only into the stretch that follows it on the medium.
    const bool carried = m_inRun && m_next == first;
    m_inRun = carried;
    m_next = end;
    if (!carried && end <= m_mediumEnd && Try(first, count, into) == ERROR_SUCCESS) return true;

    bool all = true;
    auto at = [&](std::uint64_t unit) { return into + (unit - first) * m_unitBytes; };
    auto lose = [&](std::uint64_t from, std::uint64_t to) {
        if (to <= from) return;
        std::memset(at(from), 0, static_cast<std::size_t>((to - from) * m_unitBytes));
        if (!bad.empty() && bad.back().first + bad.back().second == from)
            bad.back().second += to - from;
        else
            bad.emplace_back(from, to - from);
        all = false;
    };
    // Units of the stretch read together, or lost when they do not read.
    auto keepIfReads = [&](std::uint64_t from, std::uint64_t to) {
        if (from >= to) return;
        if (to > m_mediumEnd || Try(from, to - from, at(from)) != ERROR_SUCCESS) lose(from, to);
    };
    // One unit, into its place in the stretch or, outside it, a unit of its own.
    auto readOne = [&](std::uint64_t unit) -> DWORD {
        if (unit >= m_mediumEnd) return ERROR_HANDLE_EOF;
        const bool inside = unit >= first && unit < end;
        if (!inside) m_scratch.resize(static_cast<std::size_t>(m_unitBytes));
        const DWORD code = Try(unit, 1, inside ? at(unit) : m_scratch.data());
        if (code != ERROR_SUCCESS && MediumEnded(code)) m_mediumEnd = std::min(m_mediumEnd, unit);
        return code;
    };
    std::uint64_t p = first;  // every unit before p is decided
    // Where the last failed probe lies at or after p (a run that came on
    // from the stretch before): in this stretch, the units before it read
    // together or lost, and the probe's unit lost; past this stretch, the
    // whole stretch passed over unread (a read a stretch over a long run
    // would cost what the probes spare).
    auto catchUp = [&] {
        if (m_lastBad < p) return;
        if (m_lastBad >= end) {
            lose(p, end);
            p = end;
            return;
        }
        keepIfReads(p, m_lastBad);
        lose(m_lastBad, m_lastBad + 1);
        p = m_lastBad + 1;
    };
    const std::uint64_t g = m_groupUnits;
    // The length of the next piece to try: halved while pieces fail, down
    // to a group, and the whole rest again once a bad run is behind.
    std::uint64_t span = carried ? count : std::max<std::uint64_t>(1, count / 2);
    while (p < end) {
        if (p >= m_mediumEnd) {
            lose(p, end);
            m_inRun = false;
            break;
        }
        if (m_inRun) {
            if (m_runEnd == UINT64_MAX) {
                // Probe further on, at growing distances; a probe past the
                // stretch reads into a unit of its own.
                std::uint64_t probe = m_lastBad + m_stride;
                // Never past the medium's end once it is known: halfway there.
                if (probe < m_lastBad || probe >= m_mediumEnd) probe = m_lastBad + (m_mediumEnd - m_lastBad) / 2;
                if (probe <= m_lastBad) {
                    // The medium ends right after the run.
                    const std::uint64_t to = std::min(end, m_lastBad + 1);
                    lose(p, to);
                    p = std::max(p, to);
                    m_mediumEnd = std::min(m_mediumEnd, m_lastBad + 1);
                    continue;
                }
                if (const DWORD code = readOne(probe)) {
                    // A probe past the medium's end says nothing of the units
                    // before it: the next one goes halfway there.
                    if (MediumEnded(code)) continue;
                    // The units between two failed probes are read once
                    // together (in this stretch): bad units that happen to
                    // lie at the probes' distances leave the good ones between
                    // them kept, at one read more a probe.
                    catchUp();
                    keepIfReads(p, std::min(end, probe));
                    p = std::max(p, std::min(end, probe));
                    lose(p, std::min(end, probe + 1));
                    p = std::max(p, std::min(end, probe + 1));
                    m_lastBad = probe;
                    m_stride *= 2;
                    continue;
                }
                // The run ends at or before the probe: narrow back to the
                // first unit that reads.
                std::uint64_t lo = std::max(p, m_lastBad + 1), hi = probe;
                while (lo < hi) {
                    const std::uint64_t mid = lo + (hi - lo) / 2;
                    if (readOne(mid) == ERROR_SUCCESS)
                        hi = mid;
                    else
                        lo = mid + 1;
                }
                m_runEnd = hi;
            }
            // The run is passed over up to its end, which may lie in a
            // later stretch.
            catchUp();
            const std::uint64_t to = std::min(end, m_runEnd);
            lose(p, to);
            p = to;
            if (p == m_runEnd) {
                m_inRun = false;
                // What follows a run is most likely readable: the rest at once.
                span = end - p;
            }
            continue;
        }
        // A piece from p that ends at a group boundary (or the stretch's
        // end), never shorter than the rest of p's group.
        const std::uint64_t limit = std::min(end, m_mediumEnd);
        const std::uint64_t intoGroup = (p % g + g - m_groupOrigin % g) % g;
        const std::uint64_t toGroupEnd = std::min(g - intoGroup, limit - p);
        std::uint64_t len = std::min(span, limit - p);
        len = len > toGroupEnd ? (len == limit - p ? len : toGroupEnd + (len - toGroupEnd) / g * g) : toGroupEnd;
        if (len > 1 && Try(p, len, at(p)) == ERROR_SUCCESS) {
            p += len;
            continue;
        }
        if (len > toGroupEnd) {
            span = len / 2;
            continue;
        }
        // One group that does not read: unit by unit, up to the first bad one.
        std::uint64_t u = p;
        while (u < p + len && readOne(u) == ERROR_SUCCESS) ++u;
        if (u < p + len) {
            lose(u, u + 1);
            m_inRun = true;
            m_lastBad = u;
            m_stride = 1;
            m_runEnd = UINT64_MAX;
            p = u + 1;
        } else {
            p = u;
        }
    }
    return all;
}

}  // namespace core
