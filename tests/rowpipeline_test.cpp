// The hand-over of found rows from a scan to the thread that lists them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/rowpipeline.h"

namespace {

// Each count gets a pipeline of its own in an inner scope, so even when Finish is not called, the
// destructor has delivered the rest before seen is checked. The odd counts 1, 255 and 257 take
// that path; 0, 256 and 10000 call Finish.
TEST(RowPipeline, EveryItemArrivesOnceInOrderOnAnotherThread) {
    for (const int count : {0, 1, 255, 256, 257, 10000}) {
        std::vector<int> seen;
        std::thread::id sinkThread;
        {
            app::RowPipeline<int> pipeline([&](const int& item) {
                sinkThread = std::this_thread::get_id();
                seen.push_back(item);
            });
            for (int i = 0; i < count; ++i) pipeline.Push(i);
            if (count % 2 == 0) pipeline.Finish();  // otherwise the destructor finishes
        }
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
        // With count 0 the sink never runs and sinkThread keeps its default id, so comparing it
        // would prove nothing.
        if (count > 0) {
            EXPECT_NE(sinkThread, std::this_thread::get_id());
        }
    }
}

TEST(RowPipeline, ItemsPushedAfterFinishArriveAtTheNextFinish) {
    std::vector<int> seen;
    app::RowPipeline<int> pipeline([&](const int& item) { seen.push_back(item); });
    pipeline.Finish();  // nothing pushed yet
    EXPECT_TRUE(seen.empty());
    int next = 0;
    for (const int count : {3, 0, 300, 1}) {
        // next runs on across the rounds, so the expected totals after each Finish are 3, 3, 303
        // and 304.
        for (int i = 0; i < count; ++i) pipeline.Push(next++);
        pipeline.Finish();
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(next));
    }
    for (int i = 0; i < next; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

}  // namespace
