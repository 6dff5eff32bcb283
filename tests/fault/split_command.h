#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace brevlan::test {

// Runs brevlan-split with the arguments, under `measure`, so that the peak
// memory and the status in the result are the program's own and not those of
// a forked copy of the test.
ChildResult RunSplitCommand(const std::vector<std::string>& args, const ChildOptions& options);

}  // namespace brevlan::test
