/*
 * Runs a sync function on one worker thread, fed by a queue of descriptors. Request queues a
 * descriptor, Work syncs it with the mutex released and keeps its first failure, and Settle
 * collects that failure and forgets the file. One mutex guards the shared state, and one condition
 * variable signals new work, finished syncs and the stop.
 */
#include "early_sync.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace brevlan {

EarlySync::EarlySync(std::function<int(int fd)> sync) : sync_(std::move(sync)) {}

EarlySync::~EarlySync() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void EarlySync::Request(int fd) {
    {
        const std::lock_guard lock(mutex_);
        FileState& file = files_[fd];
        // Still queued, so that sync will cover this request too. While a sync is under way
        // `asked` is false again, and one more can be queued behind it.
        if (file.asked) {
            return;
        }
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Work(); });
            } catch (const std::system_error&) {
                return;  // the final sync does it all, as without this
            }
        }
        file.asked = true;
        queue_.push_back(fd);
    }
    changed_.notify_all();
}

int EarlySync::Settle(int fd) {
    std::unique_lock lock(mutex_);
    const auto it = files_.find(fd);
    if (it == files_.end()) {
        return 0;
    }
    if (it->second.asked) {
        // The descriptor is sure to be found: `asked` is set and cleared under the same lock that
        // guards its place in the queue.
        queue_.erase(std::find(queue_.begin(), queue_.end(), fd));
        it->second.asked = false;
    }
    changed_.wait(lock, [&] { return !it->second.busy; });
    const int error = it->second.error;
    files_.erase(it);
    return error;
}

void EarlySync::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping comes before the queue: syncs not yet begun are dropped.
        if (stopping_) {
            return;
        }
        const int fd = queue_.front();
        queue_.pop_front();
        FileState& file = files_[fd];
        file.asked = false;
        file.busy = true;
        lock.unlock();
        const int error = sync_(fd);
        lock.lock();
        // The file stays known while its sync is under way (Settle waits),
        // and a map keeps its entries in place.
        file.busy = false;
        if (file.error == 0) {
            file.error = error;
        }
        changed_.notify_all();
    }
}

}  // namespace brevlan
