/*
 * Runs programs and functions in forked children and reports how they ended. PrepareChild sets the
 * child up after the fork, and Reap waits for it under a time limit and fills in the result. A
 * program writes its streams to files that Wait reads back, while ForkAndRun gets its body's text
 * through a pipe that Reap drains as the child runs. A child is collected only once; after that
 * its process number may belong to another process, so reaped_ keeps BackgroundProgram from using
 * it again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace brevlan::test {

namespace {

// The exit status of a child that could not be set up.
constexpr int kSetupFailed = 125;

using Clock = std::chrono::steady_clock;

// The argument vector of `program` with `args`, pointing into `text`.
std::vector<char*> ArgumentVector(std::vector<std::string>& text) {
    // The pointers hold only as long as `text` is neither changed nor destroyed.
    std::vector<char*> argv;
    argv.reserve(text.size() + 1);
    for (std::string& arg : text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return argv;
}

std::vector<std::string> ArgumentText(const std::string& program,
                                      const std::vector<std::string>& args) {
    std::vector<std::string> text{program};
    text.insert(text.end(), args.begin(), args.end());
    return text;
}

// Opens `path` for writing as descriptor `target`.
bool OpenAs(const std::string& path, int target) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return false;
    }
    // open takes the lowest free number, which is already `target` if that descriptor was closed;
    // closing it below would then lose the file.
    if (fd == target) {
        return true;
    }
    const bool moved = ::dup2(fd, target) == target;
    ::close(fd);
    return moved;
}

// In the child, before its real work: its streams (unless they are left to
// the caller), its signals, folder, limits and identity.
bool PrepareChild(const ChildOptions& options, const TempDir* streams) {
    if (streams != nullptr && (!OpenAs(streams->File("stdout"), STDOUT_FILENO) ||
                               !OpenAs(streams->File("stderr"), STDERR_FILENO))) {
        return false;
    }
    // Opened before the change of folder and of user below, so a relative path counts from the
    // caller's folder and the caller's rights apply.
    if (!options.descriptor3.empty() && !OpenAs(options.descriptor3, 3)) {
        return false;
    }
    // Only the first "=" divides: "A=b=c" sets A to "b=c". A setting without one fails the set-up.
    for (const std::string& setting : options.environment) {
        const std::size_t equals = setting.find('=');
        if (equals == std::string::npos ||
            ::setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1) != 0) {
            return false;
        }
    }
    // Ignored signals and the signal mask outlive execv, so without this a test started with
    // SIGHUP ignored would pass that on to the program.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
        return false;
    }
    // The hard limit is lowered along with the soft one, so an unprivileged child cannot raise it
    // again.
    if (options.max_open_files > 0) {
        const rlimit limit{static_cast<rlim_t>(options.max_open_files),
                           static_cast<rlim_t>(options.max_open_files)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return false;
        }
    }
    if (options.address_space > 0) {
        const rlimit limit{static_cast<rlim_t>(options.address_space),
                           static_cast<rlim_t>(options.address_space)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            return false;
        }
    }
    // The groups go first, because after setuid the process no longer has the right to change
    // them. Without root the option has no effect.
    if (options.as_nobody && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return false;
        }
    }
    return true;
}

// Forks a child that prepares itself and executes the program; -1 when no
// child could be made.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const ChildOptions& options, const TempDir& streams) {
    std::vector<std::string> text = ArgumentText(program, args);
    const std::vector<char*> argv = ArgumentVector(text);
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    // execv returns only when it fails. _exit then ends the child without running the exit
    // handlers or flushing the stream buffers it copied from the test.
    if (PrepareChild(options, &streams)) {
        ::execv(argv[0], argv.data());
    }
    ::_exit(kSetupFailed);
}

// Waits for the child, killing it when the hang guard runs out, and fills in
// how it ended; what the child writes to `pipe_fd` meanwhile goes to `out`.
void Reap(pid_t pid, const ChildOptions& options, Clock::time_point start, int pipe_fd,
          ChildResult& result) {
    // Counted from the start of the child, so the time a background run had before Wait is part of
    // its limit.
    const auto guard = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(options.timeout_seconds));
    int wstatus = 0;
    rusage usage{};
    for (;;) {
        // The pipe is emptied while the child runs, since a child that fills it would block and
        // never end. The poll of up to 20 ms also serves as the loop's pause.
        if (pipe_fd >= 0) {
            pollfd p{pipe_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(pipe_fd, buffer, sizeof buffer);
                if (n > 0) {
                    result.out.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                // Zero means end of file. From then on the loop only waits for the child and
                // sleeps between looks.
                if (n == 0 || errno != EINTR) {
                    ::close(pipe_fd);
                    pipe_fd = -1;
                }
            }
        }
        const pid_t done = ::wait4(pid, &wstatus, WNOHANG, &usage);
        if (done == pid) {
            break;
        }
        // The second wait4 blocks until the killed child is collected, so its status and memory
        // use are filled in here too.
        if (Clock::now() > guard) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &wstatus, 0, &usage);
            result.timed_out = true;
            break;
        }
        if (pipe_fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (pipe_fd >= 0) {
        // Whatever the child left in the pipe before it ended.
        char buffer[4096];
        // The child can write and end between the poll and wait4, so text may still be waiting
        // here.
        ssize_t n = 0;
        while ((n = ::read(pipe_fd, buffer, sizeof buffer)) > 0) {
            result.out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipe_fd);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.max_rss_kb = usage.ru_maxrss;
    if (WIFEXITED(wstatus)) {
        result.exit_status = WEXITSTATUS(wstatus);
        // Status 125 stands for a failed set-up or execv, so a program that itself returns 125
        // also counts as not started.
        result.started = result.exit_status != kSetupFailed;
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
        result.started = true;
    }
}

}  // namespace

ChildResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const ChildOptions& options) {
    BackgroundProgram run(program, args, options);
    return run.Wait();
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
        if (!PrepareChild(options, nullptr)) {
            ::_exit(kSetupFailed);
        }
        std::string text;
        // An exception that left the child's branch would unwind into a second copy of the test. A
        // body that throws gives status 124 and text that cannot be written 123; both count as
        // started.
        try {
            text = body();
        } catch (...) {
            ::_exit(kSetupFailed - 1);
        }
        ::_exit(WriteAll(fds[1], text) ? 0 : kSetupFailed - 2);
    }
    ::close(fds[1]);
    // The parent's write end has to be closed by now, or the pipe would never reach end of file.
    // Reap takes over fds[0] and closes it.
    Reap(pid, options, start, fds[0], result);
    return result;
}

// Members are initialised in the order the class declares them, so options_ and streams_ must be
// declared before pid_, whose initialiser uses both.
BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const ChildOptions& options)
    : options_(options), start_(Clock::now()), pid_(Start(program, args, options_, streams_)) {}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool BackgroundProgram::Ended() const {
    if (pid_ <= 0 || reaped_) {
        return true;
    }
    siginfo_t info{};
    // WNOWAIT leaves the child to be collected by Wait. waitid also returns 0 when nothing has
    // ended, and si_pid is then 0, which the comparison rules out.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

bool BackgroundProgram::Signal(int number) {
    // kill also succeeds on a child that has ended but is not yet collected, so Ended is asked
    // first.
    return !Ended() && ::kill(pid_, number) == 0;
}

ChildResult BackgroundProgram::Wait() {
    ChildResult result;
    // A second Wait gives a default result, not the first one again.
    if (pid_ <= 0 || reaped_) {
        return result;
    }
    Reap(pid_, options_, start_, -1, result);
    reaped_ = true;
    if (result.started) {
        result.out = ReadFileBytes(streams_.File("stdout"));
        result.err = ReadFileBytes(streams_.File("stderr"));
    }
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
        // Tested before the signal, because the guard's own SIGKILL is recorded there as well.
        text = "killed by the hang guard";
    } else if (result.signal != 0) {
        text = "killed by signal " + std::to_string(result.signal);
    } else {
        text = "exit status " + std::to_string(result.exit_status);
    }
    // Whole megabytes, rounded down: 2047 KB shows as 1 MB.
    text += ", " + std::to_string(result.seconds) + " s, peak " +
            std::to_string(result.max_rss_kb / 1024) + " MB";
    if (!result.err.empty()) {
        text += ", stderr: " + result.err.substr(0, 2000);
    }
    return text;
}

}  // namespace brevlan::test
