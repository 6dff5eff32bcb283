#pragma once

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace brevlan {

// Catches the signals that ask the program to stop (Ctrl-C, a logout, a
// closed terminal), so that a run can end at its next line and remove what
// it made, instead of the process dying with its scratch files left behind.
//
// A signal handler can reach no object, so what it records is the process's
// own: the number of the first signal caught, and a pipe that an event loop
// can watch. The handler does nothing else.
class StopSignals {
  public:
    // Installs the handler for each signal; the earlier handlers come back,
    // and what was caught is forgotten, when the object goes.
    explicit StopSignals(std::initializer_list<int> numbers);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The number of the first signal caught, or 0.
    static const std::atomic<int>& Caught();
    // A descriptor that becomes readable once a signal has been caught.
    static int WakeDescriptor();

  private:
    std::vector<std::pair<int, struct sigaction>> previous_;
};

// A run ended early because the program was asked to stop.
class InterruptedError : public std::runtime_error {
  public:
    explicit InterruptedError(int signal) : std::runtime_error("interrupted"), signal_(signal) {}
    int Signal() const noexcept { return signal_; }

  private:
    int signal_;
};

// Throws InterruptedError once `caught` (see StopSignals::Caught; none when
// null) holds a signal's number.
inline void ThrowIfStopped(const std::atomic<int>* caught) {
    if (caught != nullptr) {
        if (const int signal = caught->load(std::memory_order_relaxed); signal != 0) {
            throw InterruptedError(signal);
        }
    }
}

}  // namespace brevlan
