#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brevlan::test {

struct ChildOptions {
    std::string cwd;               // empty: the test's own
    double timeout_seconds = 600;  // then the child is killed
    bool as_nobody = false;        // drop to uid/gid 65534 when running as root
    int max_open_files = 0;        // RLIMIT_NOFILE for the child, 0 to leave it
};

struct ChildResult {
    bool started = false;    // false when the child could not be set up
    bool timed_out = false;  // killed after the timeout
    int exit_status = -1;    // -1 when ended by a signal
    int signal = 0;
    long max_rss_kb = 0;  // the child's peak resident set
    double seconds = 0;   // wall-clock time
    std::string out;      // standard output (ForkAndRun: what the body returned)
    std::string err;      // standard error
};

// Runs brevlan-split with the arguments.
ChildResult RunSplitCommand(const std::vector<std::string>& args, const ChildOptions& options);

// Runs `body` in a forked copy of this process; its result string comes back
// in ChildResult::out. The body must not rely on anything that a fork loses.
ChildResult ForkAndRun(const std::function<std::string()>& body, const ChildOptions& options);

// brevlan-split started in the background, so that a test can watch it and
// signal it while it runs. The program runs without `measure` in between, so
// that Pid() is its own, with SIGINT, SIGTERM and SIGHUP at their defaults and
// no signal blocked, as from a shell. A run still going when the object goes
// is killed.
class BackgroundSplit {
  public:
    BackgroundSplit(const std::vector<std::string>& args, const ChildOptions& options);
    ~BackgroundSplit();
    BackgroundSplit(const BackgroundSplit&) = delete;
    BackgroundSplit& operator=(const BackgroundSplit&) = delete;

    // The program's process id; -1 when it could not be started.
    pid_t Pid() const { return pid_; }
    // True once the program has ended (it is not reaped until Wait).
    bool Ended() const;
    // Sends the signal; false when the program has ended already.
    bool Signal(int number);
    // Waits for the end (killing the program after the options' timeout) and
    // tells how it ended, with its standard output and error.
    ChildResult Wait();

  private:
    TempDir streams_;
    ChildOptions options_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::chrono::steady_clock::time_point start_;
};

// True when this process runs as root, so that file permissions do not deny.
bool RunningAsRoot();

// A printable summary of how a child ended, for failure messages.
std::string Describe(const ChildResult& result);

}  // namespace brevlan::test
