// measure FD PROGRAM ARGS...: runs PROGRAM in a process of its own and writes
// "EXIT_STATUS SIGNAL MAX_RSS_KB" to the open descriptor FD when it ends.
//
// A test process that holds much memory cannot measure a program it forks:
// the forked copy's peak counts in the program's peak. This small program
// stands in between, so that what is measured is the program alone.

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: measure FD PROGRAM ARGS...\n", stderr);
        return 125;
    }
    const int report = std::atoi(argv[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return 125;
    }
    if (pid == 0) {
        ::close(report);
        // Ends with this process, also when a timeout kills it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(125);
        }
        ::execv(argv[2], argv + 2);
        ::_exit(125);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const std::string text = std::to_string(exit_status) + " " + std::to_string(signal) + " " +
                             std::to_string(usage.ru_maxrss) + "\n";
    if (::write(report, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return 125;
    }
    return 0;
}
