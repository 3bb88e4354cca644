// The deep scan's reading plan: which free clusters share a request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/readplan.h"

namespace {

// Plans a layout written one character a cluster from cluster 2: '.' free,
// 'X' in use. Clusters of 1 KiB, requests of at most 8 KiB, gaps of at most
// 2 KiB read through.
std::vector<core::ReadSpan> Plan(const std::string& layout) {
    core::ReadPlanner planner(1024, 8 * 1024, 2 * 1024);
    std::vector<core::ReadSpan> spans;
    core::ReadSpan closed;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i] == '.' && planner.Add(static_cast<std::uint32_t>(i + 2), closed)) spans.push_back(closed);
    }
    if (planner.Finish(closed)) spans.push_back(closed);
    EXPECT_FALSE(planner.Finish(closed));  // nothing is given twice
    return spans;
}

TEST(FatReadPlan, DenseFreeClustersShareARequestSparseOnesAreReadRunByRun) {
    struct Case {
        const char* name;
        std::string layout;
        std::vector<core::ReadSpan> spans;
    };
    const std::vector<Case> cases = {
        {"nothing free", "XXXXXX", {}},
        {"one free cluster", "XX.XX", {{4, 1}}},
        {"one run", "X....X", {{3, 4}}},
        {"gaps of one and two in use are read through", "..X..XX.", {{2, 8}}},
        {"a gap of three in use splits", "..XXX..", {{2, 2}, {7, 2}}},
        {"scattered single clusters far apart", ".XXXX.XXXX.", {{2, 1}, {7, 1}, {12, 1}}},
        {"a long run is cut at the request size", "..........", {{2, 8}, {10, 2}}},
        {"a gap that would pass the request size starts a new one", "......XX.", {{2, 6}, {10, 1}}},
        {"a dense stretch between sparse ones", ".XXX..X.X.XXXX.", {{2, 1}, {6, 6}, {16, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Plan(c.layout), c.spans) << c.name;
}

TEST(FatReadPlan, ClustersLargerThanTheLimitsStillMakeOneClusterRequests) {
    core::ReadPlanner planner(64 * 1024, 16 * 1024, 0);
    core::ReadSpan closed;
    EXPECT_FALSE(planner.Add(10, closed));
    ASSERT_TRUE(planner.Add(11, closed));
    EXPECT_EQ(closed, (core::ReadSpan{10, 1}));
    ASSERT_TRUE(planner.Finish(closed));
    EXPECT_EQ(closed, (core::ReadSpan{11, 1}));
}

}  // namespace
