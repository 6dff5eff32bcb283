#pragma once

#include <cstdint>
#include <string>

#include "engine/file_layer.h"
#include "engine/log_splitter.h"

namespace brevlan::test {

// How a whole run ended.
struct RunOutcome {
    bool header_ok = false;  // the header check passed
    bool succeeded = false;  // the split completed and reported its result
    bool io_error = false;   // an IoError ended the run
    int number = 0;          // its number
    std::string message;     // its message, or what any other exception said
    std::int64_t multi_qso_records = 0;
    std::int32_t one_qso_calls = 0;
    std::int32_t multi_qso_calls = 0;
};

// Header check, census and split of `log` through `files`, the way
// brevlan-split does them.
RunOutcome RunWholeSplit(FileLayer& files, const std::string& log, const std::string& one_qso,
                         const std::string& multi_qso,
                         const SplitSharing& sharing = SplitSharing::ForThisMachine());
// The same with a splitter of the caller's, whose lists can be looked at after.
RunOutcome RunWholeSplit(LogSplitter& splitter, const std::string& log, const std::string& one_qso,
                         const std::string& multi_qso);

}  // namespace brevlan::test

namespace brevlan::test {

// A RunOutcome as one line of text and back, to carry it out of a forked child.
std::string Encode(const RunOutcome& outcome);
RunOutcome Decode(const std::string& text);

}  // namespace brevlan::test
