// brevlan-split under strace: the system calls themselves show that the
// outputs' folder is synced after the outputs are moved over their names and
// before the summary says that they are saved.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace brevlan::test {
namespace {

// The strace program, looked up in PATH; empty where it is not installed.
std::string FindStrace() {
    const char* env = std::getenv("PATH");
    std::istringstream dirs(std::string(env != nullptr ? env : "") + ":/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((dir + "/strace").c_str(), X_OK) == 0) {
            return dir + "/strace";
        }
    }
    return {};
}

// Runs brevlan-split on `log` in `folder` under strace, which writes the
// calls of every thread to `trace`.
ChildResult RunTraced(const std::string& strace, const std::string& folder, const std::string& log,
                      const std::string& trace) {
    // The leak check of a sanitized build cannot work under ptrace.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    ChildOptions options;
    options.cwd = folder;
    options.environment = {
        "ASAN_OPTIONS=" +
        (sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":" : "") +
        "detect_leaks=0"};
    return RunProgram(strace,
                      {"-f", "-q", "-o", trace, "-e",
                       "trace=fsync,fdatasync,rename,renameat,renameat2,openat,write,close",
                       BREVLAN_SPLIT_PATH, log},
                      options);
}

// One finished system call of the trace.
struct Call {
    std::string name;
    std::string args;    // between the parentheses
    std::string result;  // after "= "
};

// The calls in the order in which they returned. A call that another
// thread's interrupted ("<unfinished ...>") is put together with its rest
// ("<... name resumed>").
std::vector<Call> ReadTrace(const std::string& text) {
    std::vector<Call> calls;
    std::map<std::string, std::string> unfinished;  // by thread
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        const std::string thread = line.substr(0, space);
        std::string rest = line.substr(space + 1);
        while (!rest.empty() && rest.front() == ' ') {
            rest.erase(0, 1);
        }
        if (const std::size_t cut = rest.find(" <unfinished ...>"); cut != std::string::npos) {
            unfinished[thread] = rest.substr(0, cut);
            continue;
        }
        if (rest.starts_with("<... ")) {
            const std::size_t end = rest.find("resumed>");
            if (end == std::string::npos || unfinished.count(thread) == 0) {
                continue;
            }
            rest = unfinished[thread] + rest.substr(end + 8);
            unfinished.erase(thread);
        }
        const std::size_t open = rest.find('(');
        const std::size_t equals = rest.rfind(" = ");
        const std::size_t close = rest.rfind(')', equals);
        if (open == std::string::npos || equals == std::string::npos ||
            close == std::string::npos) {
            continue;  // "+++ exited with 0 +++" and the like
        }
        calls.push_back(Call{rest.substr(0, open), rest.substr(open + 1, close - open - 1),
                             rest.substr(equals + 3)});
    }
    return calls;
}

// The quoted texts among a call's arguments.
std::vector<std::string> Quoted(const std::string& args) {
    std::vector<std::string> texts;
    for (std::size_t at = args.find('"'); at != std::string::npos;) {
        const std::size_t end = args.find('"', at + 1);
        if (end == std::string::npos) {
            break;
        }
        texts.push_back(args.substr(at + 1, end - at - 1));
        at = args.find('"', end + 1);
    }
    return texts;
}

// A path of the trace, relative to the folder the program ran in, as a
// normal absolute path without a final "/".
std::string Absolute(const std::string& folder, const std::string& path) {
    std::filesystem::path full = std::filesystem::path(folder) / path;
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

TEST(SystemCalls, TheFolderIsSyncedAfterTheLastMoveAndBeforeTheSummary) {
    const std::string strace = FindStrace();
    if (strace.empty()) {
        GTEST_SKIP() << "strace is not installed (see scripts/setup.sh --tests)";
    }
    struct Case {
        const char* log;  // as given on the command line
        const char* one;
        const char* multi;
    };
    for (const Case& c : {Case{"Field.adi", "Field_1QSO.adi", "Field_multi.adi"},
                          Case{"sub/Log.adi", "sub/Log_1QSO.adi", "sub/Log_multi.adi"}}) {
        SCOPED_TRACE(c.log);
        TempDir dir;
        const std::string folder = std::filesystem::canonical(dir.Path()).string();
        ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
        WriteFileBytes(folder + "/" + c.log,
                       "export\r\n<EOH>\r\n<CALL:4>Q1AA <EOR>\r\n<CALL:4>Q2BB <EOR>\r\n"
                       "<CALL:4>Q2BB <EOR>\r\n");
        WriteFileBytes(folder + "/" + c.one, "an older one\r\n");
        const std::string trace = dir.File("trace");
        const ChildResult run = RunTraced(strace, folder, c.log, trace);
        ASSERT_EQ(run.exit_status, 0) << Describe(run) << run.out;
        const std::vector<Call> calls = ReadTrace(ReadFileBytes(trace));
        ASSERT_FALSE(calls.empty()) << ReadFileBytes(trace);

        const std::string one = Absolute(folder, c.one);
        const std::string multi = Absolute(folder, c.multi);
        const std::string output_folder = std::filesystem::path(one).parent_path().string();
        std::map<std::string, std::string> folder_of_fd;  // descriptors of folders opened
        int last_move = -1;
        int folder_synced = -1;  // the first sync of the output folder after the last move
        int summary = -1;
        for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
            const Call& call = calls[static_cast<std::size_t>(i)];
            const std::vector<std::string> texts = Quoted(call.args);
            if (call.name == "openat" && !texts.empty()) {
                const bool folder_open = call.args.find("O_DIRECTORY") != std::string::npos &&
                                         call.args.find("O_TMPFILE") == std::string::npos;
                if (folder_open) {
                    folder_of_fd[call.result] = Absolute(folder, texts.back());
                } else {
                    folder_of_fd.erase(call.result);
                }
            } else if (call.name == "close") {
                folder_of_fd.erase(call.args);
            } else if (call.name.starts_with("rename") && call.result == "0" && !texts.empty()) {
                const std::string to = Absolute(folder, texts.back());
                if (to == one || to == multi) {
                    last_move = i;
                    folder_synced = -1;
                }
            } else if (call.name == "fsync" && call.result == "0" && last_move >= 0 &&
                       folder_synced < 0) {
                const auto found = folder_of_fd.find(call.args);
                if (found != folder_of_fd.end() && found->second == output_folder) {
                    folder_synced = i;
                }
            } else if (call.name == "write" &&
                       call.args.starts_with("1, \"Selection is finished!")) {
                summary = i;
            }
        }
        ASSERT_GE(last_move, 0) << "no output was moved over its name";
        ASSERT_GE(summary, 0) << "no summary was written";
        EXPECT_GT(folder_synced, last_move) << "the folder is not synced after the last move";
        EXPECT_GT(summary, folder_synced) << "the summary came before the folder was synced";
        EXPECT_LT(last_move, summary);
    }
}

}  // namespace
}  // namespace brevlan::test
