/*
 * Walks the arguments once from index 1; each one either settles the action and returns at once or
 * is added to the logs, and a walk that reaches the end leaves the default kRun.
 */
#include "cli/command_line.h"

#include <string_view>

namespace brevlan {

CommandLine ReadCommandLine(int argc, const char* const* argv, std::size_t max_logs) {
    CommandLine line;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_done && arg == "--help") {
            line.action = CommandLine::Action::kShowHelp;
            return line;
        }
        if (!options_done && arg == "--version") {
            line.action = CommandLine::Action::kShowVersion;
            return line;
        }
        if (!options_done && arg == "--") {
            options_done = true;
            continue;
        }
        // A lone "-" or an empty argument fails the size test and is taken as a log.
        if (!options_done && arg.size() > 1 && arg.front() == '-') {
            line.action = CommandLine::Action::kUnknownOption;
            line.unknown_option = arg;
            return line;
        }
        // Tested before adding, so the logs never outnumber max_logs.
        if (line.logs.size() == max_logs) {
            line.action = CommandLine::Action::kTooManyLogs;
            return line;
        }
        line.logs.emplace_back(arg);
    }
    return line;
}

}  // namespace brevlan
