#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brevlan {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

std::atomic<int> caught{0};
int wake_pipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal) {
    const int saved_errno = errno;
    int expected = 0;
    caught.compare_exchange_strong(expected, signal);
    if (wake_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
    }
    errno = saved_errno;
}

}  // namespace

StopSignals::StopSignals(std::initializer_list<int> numbers) {
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;  // the flag alone still works
    }
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes go on after the handler; the run looks at the flag
    // between lines.
    action.sa_flags = SA_RESTART;
    for (const int signal : numbers) {
        struct sigaction old = {};
        if (::sigaction(signal, &action, &old) == 0) {
            previous_.emplace_back(signal, old);
        }
    }
}

StopSignals::~StopSignals() {
    for (const auto& [signal, old] : previous_) {
        ::sigaction(signal, &old, nullptr);
    }
    // What was caught belonged to this watch.
    caught = 0;
    char drained[64];
    while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], drained, sizeof drained) > 0) {
    }
}

const std::atomic<int>& StopSignals::Caught() {
    return caught;
}

int StopSignals::WakeDescriptor() {
    return wake_pipe[0];
}

}  // namespace brevlan
