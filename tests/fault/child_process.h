#pragma once

#include <functional>
#include <string>
#include <vector>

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

// True when this process runs as root, so that file permissions do not deny.
bool RunningAsRoot();

// A printable summary of how a child ended, for failure messages.
std::string Describe(const ChildResult& result);

}  // namespace brevlan::test
