/*
 * Starts child processes by fork, follows each to its end and turns that end into a ChildResult.
 * The parent and the child part right after the fork: the child sets up its streams, then its
 * folder, limits and identity through PrepareChild, and finally executes a program or calls a
 * function. The parent polls in Reap until the child has ended or its time is up. Output comes
 * back through temporary files for executed programs, and through a pipe for a forked function. A
 * failed setup reaches the parent only as an exit status.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace brevlan::test {

namespace {

// Reap takes this status to mean that the child never started. ForkAndRun uses the two values
// below it, 124 for a body that threw and 123 for a result that could not be written, and both of
// those count as started.
constexpr int kSetupFailed = 125;

using Clock = std::chrono::steady_clock;

// What a child does before its real work: folder, limits, identity.
bool PrepareChild(const ChildOptions& options) {
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
        return false;
    }
    // Soft and hard limit are set alike, so a child without privileges cannot raise its limit
    // again.
    if (options.max_open_files > 0) {
        const rlimit limit{static_cast<rlim_t>(options.max_open_files),
                           static_cast<rlim_t>(options.max_open_files)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return false;
        }
    }
    // The user id must go last: once it is 65534, the process may no longer change its groups. The
    // folder was entered earlier, still with the caller's rights.
    if (options.as_nobody && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return false;
        }
    }
    return true;
}

// Waits for the child, killing it after the timeout, and fills in how it ended.
void Reap(pid_t pid, const ChildOptions& options, Clock::time_point start, int pipe_fd,
          ChildResult& result) {
    // The timeout is a fraction of seconds, so it is cast to the clock's whole ticks. It counts
    // from `start`, taken before the fork, not from this call.
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(options.timeout_seconds));
    int wstatus = 0;
    rusage usage{};
    for (;;) {
        // The pipe is emptied while the child runs, because a child whose result exceeds the
        // pipe's capacity would otherwise block in its write and never end.
        if (pipe_fd >= 0) {
            pollfd p{pipe_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(pipe_fd, buffer, sizeof buffer);
                if (n > 0) {
                    result.out.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                // Zero bytes mean that no writer is left. With the descriptor at -1, later rounds
                // only wait for the process.
                if (n == 0 || errno != EINTR) {
                    ::close(pipe_fd);
                    pipe_fd = -1;
                }
            }
        }
        // WNOHANG returns 0 while the child still runs. Unlike waitpid, wait4 also gives this one
        // child's resource usage, from which the peak memory is taken.
        const pid_t done = ::wait4(pid, &wstatus, WNOHANG, &usage);
        if (done == pid) {
            break;
        }
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &wstatus, 0, &usage);
            result.timed_out = true;
            break;
        }
        // Without a pipe there is no poll to pace the loop, so it sleeps here.
        if (pipe_fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (pipe_fd >= 0) {
        // Whatever the child left in the pipe before it ended.
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipe_fd, buffer, sizeof buffer)) > 0) {
            result.out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipe_fd);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.max_rss_kb = usage.ru_maxrss;
    // A child killed on timeout lands in the signal branch, so it has both `timed_out` and
    // `signal` 9 set.
    if (WIFEXITED(wstatus)) {
        result.exit_status = WEXITSTATUS(wstatus);
        result.started = result.exit_status != kSetupFailed;
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
        result.started = true;
    }
}

}  // namespace

ChildResult RunSplitCommand(const std::vector<std::string>& args, const ChildOptions& options) {
    TempDir streams;
    const std::string out_path = streams.File("stdout");
    const std::string err_path = streams.File("stderr");
    const std::string report_path = streams.File("report");
    // The program runs under `measure`, which reports its status and its peak.
    std::vector<std::string> argv_text{BREVLAN_MEASURE_PATH, "3", BREVLAN_SPLIT_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into the strings of `argv_text`, which must not change from here until
    // execv. The list ends in a null pointer, as execv requires.
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    ChildResult result;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return result;
    }
    if (pid == 0) {
        // Opened before PrepareChild, so neither the descriptor limit nor the change of user can
        // get in the way.
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int report = ::open(report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || report < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0 || ::dup2(report, 3) < 0) {
            ::_exit(kSetupFailed);
        }
        for (const int fd : {out, err, report}) {
            // If the files opened as 3, 4 and 5, the report now sits on 3 in place of the first,
            // and only 4 and 5 are closed. Descriptor 3 must stay open for `measure`.
            if (fd > 3) {
                ::close(fd);
            }
        }
        if (!PrepareChild(options)) {
            ::_exit(kSetupFailed);
        }
        ::execv(argv[0], argv.data());
        ::_exit(kSetupFailed);
    }
    Reap(pid, options, start, -1, result);
    result.out = ReadFileBytes(out_path);
    result.err = ReadFileBytes(err_path);
    // Reap saw only how `measure` ended, so its values are replaced here. A report of "2 0 5120"
    // gives exit status 2, no signal and a peak of 5120 KB; an empty one makes `started` false.
    // After a timeout Reap's values stay.
    if (result.started && !result.timed_out) {
        // What `measure` found out about brevlan-split itself.
        std::istringstream report(ReadFileBytes(report_path));
        result.started =
            static_cast<bool>(report >> result.exit_status >> result.signal >> result.max_rss_kb);
    }
    return result;
}

ChildResult ForkAndRun(const std::function<std::string()>& body, const ChildOptions& options) {
    ChildResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (!PrepareChild(options)) {
            ::_exit(kSetupFailed);
        }
        std::string text;
        // An exception must not unwind into the copied caller, which would carry on as a second
        // test process. For the same reason the child leaves by _exit, which skips destructors and
        // exit handlers.
        try {
            text = body();
        } catch (...) {
            ::_exit(kSetupFailed - 1);
        }
        ::_exit(WriteAll(fds[1], text) ? 0 : kSetupFailed - 2);
    }
    ::close(fds[1]);
    Reap(pid, options, start, fds[0], result);
    return result;
}

BackgroundSplit::BackgroundSplit(const std::vector<std::string>& args, const ChildOptions& options)
    : options_(options) {
    const std::string out_path = streams_.File("stdout");
    const std::string err_path = streams_.File("stderr");
    std::vector<std::string> argv_text{BREVLAN_SPLIT_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    start_ = Clock::now();
    // The child starts once its arguments are ready.
    pid_ = ::fork();  // NOLINT(cppcoreguidelines-prefer-member-initializer)
    // The parent leaves here, also after a failed fork; `pid_` is then -1, which the other methods
    // treat as ended.
    if (pid_ != 0) {
        return;
    }
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
        ::_exit(kSetupFailed);
    }
    ::close(out);
    ::close(err);
    // Ignored signals and the signal mask survive execv, so whatever this process inherited or set
    // would otherwise reach the program.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!PrepareChild(options_)) {
        ::_exit(kSetupFailed);
    }
    ::execv(argv[0], argv.data());
    ::_exit(kSetupFailed);
}

BackgroundSplit::~BackgroundSplit() {
    // Once reaped, the process id may belong to another process and must not be signalled.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool BackgroundSplit::Ended() const {
    if (pid_ <= 0 || reaped_) {
        return true;
    }
    // waitid also returns 0 when the child still runs, so the zeroed `si_pid` tells the two apart.
    // WNOWAIT leaves the status for Wait to collect.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

bool BackgroundSplit::Signal(int number) {
    // An ended but unreaped process still accepts kill, so success of kill alone would not show
    // that it was running.
    return !Ended() && ::kill(pid_, number) == 0;
}

ChildResult BackgroundSplit::Wait() {
    ChildResult result;
    // A second call returns an empty result with `started` false.
    if (pid_ <= 0 || reaped_) {
        return result;
    }
    Reap(pid_, options_, start_, -1, result);
    reaped_ = true;
    result.out = ReadFileBytes(streams_.File("stdout"));
    result.err = ReadFileBytes(streams_.File("stderr"));
    return result;
}

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

std::string Describe(const ChildResult& result) {
    std::string text;
    if (!result.started) {
        text = "could not be started";
    } else if (result.timed_out) {
        text = "timed out";
    } else if (result.signal != 0) {
        text = "killed by signal " + std::to_string(result.signal);
    } else {
        text = "exit status " + std::to_string(result.exit_status);
    }
    text += ", " + std::to_string(result.seconds) + " s, peak " +
            std::to_string(result.max_rss_kb / 1024) + " MB";
    if (!result.err.empty()) {
        text += ", stderr: " + result.err.substr(0, 2000);
    }
    return text;
}

}  // namespace brevlan::test
