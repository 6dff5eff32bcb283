#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace brevlan {

// Makes files durable ahead of their final sync, on a thread of its own.
//
// A disk with a write cache (a virtual disk, an SSD, an SD card) keeps what
// it is sent until it is told to make it durable, and then takes as long as
// it needs for all of it: a split that asks only at its end waits there for
// the whole output, a tenth of a second or more for 100 MB. Asked early and
// again whenever the last one is over, the disk does that work while the
// pass goes on writing, and the final sync has little left.
//
// The thread starts with the first request. Each file has at most one sync
// asked for besides the one under way. What a file's early syncs failed
// with is kept for Settle, as a failed sync may not fail again later.
class EarlySync {
  public:
    // `sync` makes the data of an open file durable: 0, or an errno value.
    explicit EarlySync(std::function<int(int fd)> sync);
    ~EarlySync();
    EarlySync(const EarlySync&) = delete;
    EarlySync& operator=(const EarlySync&) = delete;

    // Asks for the data written to `fd` so far to be made durable soon, and
    // returns at once. Advisory: where no thread can be started, nothing is done.
    void Request(int fd);
    // Drops a sync of `fd` not yet begun and waits for one under way, then
    // forgets the file: the first failure of its early syncs, or 0. Call
    // before the file's own sync and before it is closed.
    int Settle(int fd);

  private:
    struct FileState {
        bool asked = false;  // a sync is waiting in queue_
        bool busy = false;   // a sync is under way
        int error = 0;       // the first failure
    };

    void Work();

    std::function<int(int)> sync_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, FileState> files_;
    std::deque<int> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace brevlan
