#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brevlan::test {

// How a child process is started. Every child starts as from a shell: SIGINT,
// SIGTERM and SIGHUP at their defaults and no signal blocked.
struct ChildOptions {
    std::string cwd;  // empty: the test's own
    // A guard against a hang, not a measure: a child still running after
    // this long is killed, and ChildResult::timed_out says so.
    double timeout_seconds = 600;
    bool as_nobody = false;                // drop to uid/gid 65534 when running as root
    int max_open_files = 0;                // RLIMIT_NOFILE for the child, 0 to leave it
    std::uint64_t address_space = 0;       // RLIMIT_AS in bytes, 0 to leave it
    std::string descriptor3;               // a file the child gets as descriptor 3 for writing
    std::vector<std::string> environment;  // NAME=VALUE, set in the child's environment
};

struct ChildResult {
    bool started = false;    // false when the child could not be set up
    bool timed_out = false;  // killed by the hang guard
    int exit_status = -1;    // -1 when ended by a signal
    int signal = 0;
    long max_rss_kb = 0;  // the child's peak resident set
    double seconds = 0;   // how long it ran, for reports only
    std::string out;      // standard output (ForkAndRun: what the body returned)
    std::string err;      // standard error
};

// Runs `program` (a path) with the arguments, and waits for its end; its
// standard output and error are caught in full.
ChildResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const ChildOptions& options = {});

// Runs `body` in a forked copy of this process; its result string comes back
// in ChildResult::out. The body must not rely on anything that a fork loses.
ChildResult ForkAndRun(const std::function<std::string()>& body, const ChildOptions& options);

// A program started in the background, so that a test can watch it and
// signal it while it runs. A program still going when the object goes is
// killed.
class BackgroundProgram {
  public:
    BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                      const ChildOptions& options);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // The program's process id; -1 when it could not be started.
    pid_t Pid() const { return pid_; }
    // True once the program has ended (it is not reaped until Wait).
    bool Ended() const;
    // Sends the signal; false when the program has ended already.
    bool Signal(int number);
    // Waits for the end (under the options' hang guard) and tells how it
    // ended, with its standard output and error.
    ChildResult Wait();

  private:
    TempDir streams_;
    ChildOptions options_;
    std::chrono::steady_clock::time_point start_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// True when this process runs as root, so that file permissions do not deny.
bool RunningAsRoot();

// A printable summary of how a child ended, for failure messages.
std::string Describe(const ChildResult& result);

}  // namespace brevlan::test
