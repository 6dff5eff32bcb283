// brevlan_run_timed REPORT COMMAND [ARG...]
//
// Runs COMMAND with its arguments and this program's standard streams, waits
// for it, and writes one line to the file REPORT:
//
//     WALL_US USER_US SYSTEM_US PEAK_KB
//
// the wall-clock time from just before the command starts to just after it
// ends; the user and the system CPU time of the command and of every process
// it waited for, as wait4 reports them, to the microsecond; and the peak
// resident set of the largest of those processes. /usr/bin/time prints the
// same CPU times in hundredths of a second, a step of 7 % of the floor's
// CPU time on a log of 1,000,000 records.
//
// Exits with the command's exit status, or 128 plus the number of the signal
// that ended it; 127 when it could not be started.

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

long long Microseconds(const timeval& time) {
    return static_cast<long long>(time.tv_sec) * 1000000 + time.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: brevlan_run_timed REPORT COMMAND [ARG...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("brevlan_run_timed: fork");
        return 127;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "brevlan_run_timed: %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("brevlan_run_timed: wait4");
            return 127;
        }
    }
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);

    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        std::fprintf(stderr, "brevlan_run_timed: %s: %s\n", argv[1], std::strerror(errno));
        return 127;
    }
    std::fprintf(report, "%lld %lld %lld %ld\n", static_cast<long long>(wall.count()),
                 Microseconds(usage.ru_utime), Microseconds(usage.ru_stime), usage.ru_maxrss);
    if (std::fclose(report) != 0) {
        std::fprintf(stderr, "brevlan_run_timed: %s: %s\n", argv[1], std::strerror(errno));
        return 127;
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
