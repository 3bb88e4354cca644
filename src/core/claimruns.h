// Which found item claims a cluster while the engines lay out their guesses,
// kept as runs (one per extent, not one per cluster: a deleted 1 GiB file
// claims a quarter million clusters). An owner is named by its first
// cluster; items that start in one cluster are one claimant, and the claim
// map tells them apart later.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace core {

class ClaimRuns {
public:
    // Claims [first, first + count) for `owner`. Runs never overlap: what
    // another claims already stays its own.
    void Add(std::uint64_t first, std::uint64_t count, std::uint32_t owner) {
        if (count == 0) return;
        std::uint64_t at = first;
        const std::uint64_t end = count > UINT64_MAX - first ? UINT64_MAX : first + count;
        while (at < end) {
            auto next = m_runs.upper_bound(at);
            auto before = m_runs.end();
            if (next != m_runs.begin()) {
                before = std::prev(next);
                if (before->second.end > at) {
                    at = before->second.end;
                    continue;
                }
            }
            const std::uint64_t stop = next == m_runs.end() ? end : std::min<std::uint64_t>(end, next->first);
            // A run of the same owner that ends where this one starts grows
            // instead (every answer below is the same for one run or two).
            if (before != m_runs.end() && before->second.end == at && before->second.owner == owner) {
                before->second.end = stop;
            } else {
                m_runs.emplace_hint(next, at, Run{stop, owner});
            }
            at = stop;
        }
    }
    // The first cluster from `from` on that an owner other than `self` claims
    // (UINT64_MAX: none).
    std::uint64_t NextClaimedBy(std::uint64_t from, std::uint32_t self) const {
        auto run = m_runs.upper_bound(from);
        if (run != m_runs.begin()) {
            const auto before = std::prev(run);
            if (before->second.end > from && before->second.owner != self) return from;
        }
        for (; run != m_runs.end(); ++run) {
            if (run->second.owner != self) return run->first;
        }
        return UINT64_MAX;
    }
    // The first cluster from `from` on that no owner other than `self` claims.
    std::uint64_t FirstUnclaimedFrom(std::uint64_t from, std::uint32_t self) const {
        auto run = m_runs.upper_bound(from);
        if (run == m_runs.begin()) return from;
        for (--run; run != m_runs.end() && run->first <= from; ++run) {
            if (run->second.end > from && run->second.owner != self) from = run->second.end;
        }
        return from;
    }
    // The owner of `cluster`, 0 when none claims it.
    std::uint32_t OwnerOf(std::uint64_t cluster) const {
        auto next = m_runs.upper_bound(cluster);
        if (next == m_runs.begin()) return 0;
        const auto run = std::prev(next);
        return run->second.end > cluster ? run->second.owner : 0;
    }

private:
    struct Run {
        std::uint64_t end;
        std::uint32_t owner;
    };
    std::map<std::uint64_t, Run> m_runs;
};

}  // namespace core
