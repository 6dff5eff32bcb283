// The logs of other programs in the shared folder beside the project, read
// where they lie: the engine splits each, and the model must agree with it
// to the byte. Where the folder is missing (a clone elsewhere), the test is
// skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/log_splitter.h"
#include "support/call_lists.h"
#include "support/split_model.h"
#include "support/temp_dir.h"

namespace brevlan::test {
namespace {

namespace fs = std::filesystem;

// BREVLAN_REAL_LOGS names the folder; else it is the one beside the project.
fs::path RealLogsFolder() {
    if (const char* folder = std::getenv("BREVLAN_REAL_LOGS");
        folder != nullptr && *folder != '\0') {
        return folder;
    }
    return BREVLAN_REAL_LOGS_DIR;
}

// Every regular file under `folder` whose name ends in ".adi" in any letter
// case, in the order of their paths.
std::vector<fs::path> LogsUnder(const fs::path& folder) {
    std::vector<fs::path> logs;
    std::error_code error;  // of the walk itself, which ends it
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kind;  // of one file, which leaves it out
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension == ".adi" && it->is_regular_file(kind)) {
            logs.push_back(it->path());
        }
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

TEST(RealLogs, TheEngineSplitsEachAsTheModelDoes) {
    const fs::path folder = RealLogsFolder();
    const std::vector<fs::path> logs = LogsUnder(folder);
    if (logs.empty()) {
        GTEST_SKIP() << "no logs of other programs in " << folder;
    }
    TempDir dir;
    const std::string one = dir.File("Real_1QSO.adi");
    const std::string multi = dir.File("Real_multi.adi");
    int split = 0;
    for (const fs::path& log : logs) {
        SCOPED_TRACE(log.string());
        const ModelRun model = ModelSplit(ReadFileBytes(log.string()));
        // On one thread, and shared out in pieces of 4 KiB.
        for (const SplitSharing& sharing : {SplitSharing{1, 0}, SplitSharing{3, 4096}}) {
            SCOPED_TRACE(sharing.workers);
            LogSplitter splitter;
            splitter.ShareSplit(sharing);
            splitter.Source().Assign(log.string());
            RunObserver quiet;
            const RunReport report = splitter.Run(one, multi, quiet);
            ASSERT_EQ(report.header_ok, model.header_ok);
            if (!model.header_ok) {
                break;
            }
            ++split;
            EXPECT_EQ(report.multi_qso_records, model.multi_qso_records);
            EXPECT_TRUE(Entries(splitter.OneQso()) == model.one_qso) << "one-QSO list";
            EXPECT_TRUE(Entries(splitter.MultiQso()) == model.multi_qso) << "multi-QSO list";
            EXPECT_TRUE(ReadFileBytes(one) == model.one_qso_output) << "one-QSO output";
            EXPECT_TRUE(ReadFileBytes(multi) == model.multi_qso_output) << "multi-QSO output";
        }
    }
    EXPECT_GT(split, 0) << "not one log had a header that the split takes";
}

}  // namespace
}  // namespace brevlan::test
