#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace brevlan::test {

// Runs brevlan-split with the arguments, under `measure`, so that the peak
// memory and the status in the result are the program's own and not those of
// a forked copy of the test.
ChildResult RunSplitCommand(const std::vector<std::string>& args, const ChildOptions& options);

// brevlan-split started in the background, so that a test can watch it and
// signal it while it runs. It runs without `measure` in between, so that
// Pid() is its own.
class BackgroundSplit final : public BackgroundProgram {
  public:
    BackgroundSplit(const std::vector<std::string>& args, const ChildOptions& options)
        : BackgroundProgram(BREVLAN_SPLIT_PATH, args, options) {}
};

}  // namespace brevlan::test
