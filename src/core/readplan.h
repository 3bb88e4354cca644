// How a deep scan reads the free clusters of a FAT or exFAT volume. Where free clusters
// lie close together, one request covers them and the clusters in use between
// them, which are skipped in memory: a short stretch read for nothing costs
// less than a request of its own. Where they lie far apart, each run of them is
// a request. No request is longer than the queue's blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// One request: `count` clusters from `first`. Its first and last clusters are
// free; those between may be in use.
struct ReadSpan {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool operator==(const ReadSpan&) const = default;
};

class ReadPlanner {
public:
    // Free clusters whose gap of clusters in use is at most `gapBytes` long
    // share a request; a request is at most `largestBytes` long (one cluster
    // at least).
    ReadPlanner(std::size_t clusterBytes, std::size_t largestBytes, std::size_t gapBytes);

    // The next free cluster, in ascending order. True, with the request it
    // ended in `closed`, when it starts a request of its own.
    bool Add(std::uint32_t cluster, ReadSpan& closed);
    // The last request; false when no cluster was added since the last one.
    bool Finish(ReadSpan& closed);

private:
    std::uint64_t m_largestClusters;
    std::uint64_t m_gapClusters;
    ReadSpan m_open;
};

}  // namespace core
