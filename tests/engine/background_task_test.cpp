#include "engine/background_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "engine/progress.h"

namespace brevlan {
namespace {

// A task started again before anyone waited for the first work: the first
// is waited for, its failure forgotten, and the second's is what Wait
// reports.
TEST(BackgroundTask, StartedAgainWaitsForTheWorkBefore) {
    std::atomic<int> done{0};
    BackgroundTask task;
    task.Start([&done] {
        ++done;
        throw std::runtime_error("first");
    });
    task.Start([&done] {
        ++done;
        throw std::logic_error("second");
    });
    NoProgress progress;
    EXPECT_THROW(task.Wait(progress), std::logic_error);
    EXPECT_EQ(done.load(), 2);
}

}  // namespace
}  // namespace brevlan
