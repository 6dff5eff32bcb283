#include "background_task.h"

#include <chrono>
#include <utility>

namespace brevlan {

namespace {
// How often a caller that waits is told that it may handle its events.
constexpr auto kIdleInterval = std::chrono::milliseconds(10);
}  // namespace

void BackgroundTask::Start(std::function<void()> work) {
    Join();  // a thread of work started before, which may still run
    done_ = false;
    error_ = nullptr;
    thread_ = std::thread([this, work = std::move(work)] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        error_ = error;
        done_ = true;
        over_.notify_all();
    });
}

void BackgroundTask::Wait(ProgressSink& progress) {
    {
        std::unique_lock lock(mutex_);
        while (!over_.wait_for(lock, kIdleInterval, [this] { return done_; })) {
            lock.unlock();
            progress.ReportIdle();  // may throw: the destructor still waits
            lock.lock();
        }
    }
    thread_.join();
    if (error_) {
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

void BackgroundTask::Join() noexcept {
    if (thread_.joinable()) {
        thread_.join();
    }
    error_ = nullptr;
}

}  // namespace brevlan
