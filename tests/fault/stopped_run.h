#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "split_command.h"

namespace brevlan::test {

// A log of about `megabytes` MB in records of about 200 bytes; most calls
// are new, a fifth come again, picked by `variant`.
std::string MakeContestLog(std::size_t megabytes, unsigned variant = 11);

// The path with its symbolic links followed, as /proc shows the files of a
// process; the path itself when it cannot be followed.
std::string RealPath(const std::string& path);

// An open descriptor of a process: what it leads to, whether it was opened
// for writing, and its position.
struct Descriptor {
    std::string target;
    bool writes = false;
    long long position = 0;
};

// The process's open descriptors, as /proc shows them; empty once it ends.
std::vector<Descriptor> OpenDescriptors(pid_t pid);

// Whether the process is stopped (by SIGSTOP), as /proc tells.
bool Stopped(pid_t pid);

// Lets the run go on a millisecond at a time (SIGCONT, then SIGSTOP) and
// looks at it while it is stopped, until it is in its second pass: it holds
// the log open and outputs in `folder` open for writing, with a sixteenth of
// the log's size written to them. The run is left stopped then; false when it ends first. Looked at
// so, the run cannot get through its second pass between two looks, however fast it is against the
// test, and however busy the machine.
bool StopInSecondPass(BackgroundSplit& run, const std::string& folder, const std::string& log,
                      std::size_t log_size);

}  // namespace brevlan::test
