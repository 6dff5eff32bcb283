/*
 * Drives EarlySync through a fake sync that blocks in the calling thread until the test hands out
 * a permit, so each test can decide what is requested while a sync is under way. A test requests a
 * descriptor, waits until the fake has recorded the call, then acts and releases it. In every test
 * the fake is declared before the EarlySync whose callback refers to it, so it is destroyed after
 * it.
 */
#include "engine/early_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace brevlan {
namespace {

// A sync that holds each call until it is let go, and notes which files it
// was asked for, on which thread.
class HeldSync {
  public:
    int operator()(int fd) {
        std::unique_lock lock(mutex_);
        calls_.push_back(fd);
        thread_ = std::this_thread::get_id();
        changed_.notify_all();
        // Permits are counted, so a Release made before the call arrives is not lost. This wait
        // and WaitForCalls share one condition variable, which is why both sides use notify_all.
        changed_.wait(lock, [this] { return released_ > 0; });
        --released_;
        return fail_with_;
    }
    void Release(int count = 1) {
        const std::lock_guard lock(mutex_);
        released_ += count;
        changed_.notify_all();
    }
    void WaitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return calls_.size() >= count; });
    }
    std::vector<int> Calls() {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    std::thread::id Thread() {
        const std::lock_guard lock(mutex_);
        return thread_;
    }
    // Takes no lock, so it must be called before another thread can run the sync.
    void FailWith(int error) { fail_with_ = error; }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> calls_;
    std::thread::id thread_;
    int released_ = 0;
    int fail_with_ = 0;
};

TEST(EarlySync, SyncsOnAThreadOfItsOwnAndSettleWaitsForTheSyncUnderWay) {
    HeldSync held;
    EarlySync early([&](int fd) { return held(fd); });
    early.Request(7);
    held.WaitForCalls(1);
    EXPECT_NE(held.Thread(), std::this_thread::get_id());

    std::atomic<bool> settled = false;
    std::thread settler([&] {
        EXPECT_EQ(early.Settle(7), 0);
        settled = true;
    });
    // Gives a Settle that doesn't wait time to return. A settler that starts late can't make a
    // correct Settle fail here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(settled) << "Settle returned while the file was being synced";
    held.Release();
    settler.join();
    EXPECT_TRUE(settled);
}

TEST(EarlySync, RequestsWhileOneIsUnderWayMakeOneMoreAndSettleDropsIt) {
    HeldSync held;
    EarlySync early([&](int fd) { return held(fd); });
    early.Request(3);
    held.WaitForCalls(1);
    for (int i = 0; i < 50; ++i) {
        early.Request(3);
    }
    // Two permits cover the first sync and the one that the 50 requests merged into. A third sync
    // would find none and stay held until the releaser runs, since this thread is then blocked in
    // Settle.
    held.Release(2);
    held.WaitForCalls(2);  // the one asked for while the first was under way
    for (int i = 0; i < 50; ++i) {
        early.Request(3);
    }
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held.Release(10);
    });
    EXPECT_EQ(early.Settle(3), 0);
    releaser.join();
    const std::size_t calls = held.Calls().size();
    // One sync for the first request and at most one for each batch of 50.
    EXPECT_LE(calls, 3U) << "requests made a sync each";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(held.Calls().size(), calls) << "a sync ran after Settle";
}

TEST(EarlySync, AFailureIsReportedBySettleOnceAndOnlyForItsFile) {
    HeldSync held;
    held.FailWith(EIO);
    held.Release(100);
    EarlySync early([&](int fd) { return held(fd); });
    early.Request(4);
    // The sync must have begun, because Settle drops a request that is still waiting and would
    // then have no failure to report.
    held.WaitForCalls(1);
    EXPECT_EQ(early.Settle(5), 0);
    EXPECT_EQ(early.Settle(4), EIO);
    EXPECT_EQ(early.Settle(4), 0) << "the failure belongs to the file that was settled";
}

TEST(EarlySync, EndsWithRequestsLeft) {
    HeldSync held;
    {
        EarlySync early([&](int fd) { return held(fd); });
        early.Request(1);
        held.WaitForCalls(1);
        early.Request(2);
        early.Request(1);
        // Permits are given before the scope closes, so that no sync is still held while the
        // EarlySync is destroyed.
        held.Release(10);
    }
    // At most the first sync, one for 2 and one more for 1; the bound also allows the leftover
    // requests to be dropped.
    EXPECT_LE(held.Calls().size(), 3U);
    EXPECT_EQ(held.Calls().front(), 1);
}

}  // namespace
}  // namespace brevlan
