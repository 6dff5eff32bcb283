#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "progress.h"

namespace brevlan {

// One piece of work on a thread of its own, for a caller that goes on with
// its own meanwhile and, when it waits for the work to end, tells its
// ProgressSink every few milliseconds that it may handle its events.
class BackgroundTask {
  public:
    BackgroundTask() = default;
    // Waits for the work, whatever it fails with.
    ~BackgroundTask() { Join(); }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Starts `work`, after waiting for any work started before (whose failure
    // is forgotten then). Throws std::system_error when no thread can be made.
    void Start(std::function<void()> work);
    // Waits for the work to end, telling `progress` ReportIdle every 10 ms
    // meanwhile; rethrows what the work failed with.
    void Wait(ProgressSink& progress);
    // Waits for the work to end, and forgets what it failed with.
    void Join() noexcept;

  private:
    std::mutex mutex_;
    std::condition_variable over_;
    bool done_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace brevlan
