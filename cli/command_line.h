#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace brevlan {

// What the command line of brevlan or brevlan-split asks for. The arguments
// are read in order, and the first that decides ends the reading: --help,
// --version, an unknown option, or one log more than the program takes.
// "--" makes every later argument a log.
struct CommandLine {
    enum class Action { kRun, kShowHelp, kShowVersion, kUnknownOption, kTooManyLogs };
    Action action = Action::kRun;
    std::vector<std::string> logs;
    std::string unknown_option;  // for kUnknownOption
};

CommandLine ReadCommandLine(int argc, const char* const* argv,
                            std::size_t max_logs = std::numeric_limits<std::size_t>::max());

}  // namespace brevlan
