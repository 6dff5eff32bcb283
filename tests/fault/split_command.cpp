/*
 * Runs brevlan-split through `measure`, then replaces that helper's own exit status, signal and
 * peak memory in the result with the numbers it wrote to descriptor 3.
 */
#include "split_command.h"

#include <sstream>

#include "support/temp_dir.h"

namespace brevlan::test {

ChildResult RunSplitCommand(const std::vector<std::string>& args, const ChildOptions& options) {
    TempDir scratch;
    ChildOptions measured = options;
    measured.descriptor3 = scratch.File("report");
    std::vector<std::string> measure_args{"3", BREVLAN_SPLIT_PATH};
    measure_args.insert(measure_args.end(), args.begin(), args.end());
    ChildResult result = RunProgram(BREVLAN_MEASURE_PATH, measure_args, measured);
    if (result.started && !result.timed_out) {
        // What `measure` found out about brevlan-split itself.
        std::istringstream report(ReadFileBytes(measured.descriptor3));
        // A missing or short report fails the extraction, so the run counts as not started.
        result.started =
            static_cast<bool>(report >> result.exit_status >> result.signal >> result.max_rss_kb);
    }
    return result;
}

}  // namespace brevlan::test
