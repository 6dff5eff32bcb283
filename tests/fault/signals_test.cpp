// brevlan-split ended by a signal in the middle of its second pass (Ctrl-C,
// a logout, a closed terminal, kill -9) leaves the log's folder as it was:
// no file of its own, the old outputs untouched.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fuse_volume.h"
#include "split_command.h"
#include "support/temp_dir.h"

namespace brevlan::test {
namespace {

// A log of about `megabytes` MB in records of about 200 bytes; most calls
// are new, a fifth come again.
std::string MakeLog(std::size_t megabytes) {
    std::string log = "Contest export\r\n<ADIF_VER:5>3.1.0\r\n<EOH>\r\n";
    log.reserve((megabytes << 20) + 512);
    std::mt19937 random(11);
    const std::string rest =
        " <BAND:3>20M <MODE:2>CW <COMMENT:120>" + std::string(120, 'c') + " <EOR>\r\n";
    for (std::uint32_t i = 1; log.size() < megabytes << 20; ++i) {
        const std::uint32_t n = random() % 5 == 0 ? static_cast<std::uint32_t>(random() % i) : i;
        const std::string call = "Q" + std::to_string(n) + "X";
        log += "<CALL:" + std::to_string(call.size()) + ">" + call + rest;
    }
    return log;
}

// Made once for the whole test: big enough that the second pass takes many
// of the run's steps (StopInSecondPass) even on a fast disk, and smaller for
// FAT through FUSE, which is slow.
const std::string& BigLog() {
    static const std::string log = MakeLog(96);
    return log;
}
const std::string& SmallLog() {
    static const std::string log = MakeLog(6);
    return log;
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// An open descriptor of a process: what it leads to, whether it was opened
// for writing, and its position.
struct Descriptor {
    std::string target;
    bool writes = false;
    long long position = 0;
};

// The process's open descriptors, as /proc shows them; empty once it ends.
std::vector<Descriptor> OpenDescriptors(pid_t pid) {
    std::vector<Descriptor> found;
    const std::string proc = "/proc/" + std::to_string(pid);
    DIR* dir = ::opendir((proc + "/fd").c_str());
    if (dir == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string fd = entry->d_name;
        if (fd == "." || fd == "..") {
            continue;
        }
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink((proc + "/fd/" + fd).c_str(), buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        Descriptor d;
        d.target.assign(buffer, static_cast<std::size_t>(n));
        std::ifstream info(proc + "/fdinfo/" + fd);
        std::string key;
        while (info >> key) {
            if (key == "pos:") {
                info >> d.position;
            } else if (key == "flags:") {
                unsigned flags = 0;
                info >> std::oct >> flags >> std::dec;
                d.writes = (flags & O_ACCMODE) != O_RDONLY;
            } else {
                std::string value;
                info >> value;
            }
        }
        found.push_back(d);
    }
    ::closedir(dir);
    return found;
}

// Whether the process is stopped (by SIGSTOP), as /proc tells.
bool Stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() &&
           (line[name_end + 2] == 'T' || line[name_end + 2] == 't');
}

// Lets the run go on a millisecond at a time (SIGCONT, then SIGSTOP) and
// looks at it while it is stopped, until it is in its second pass: it holds
// an output in `folder` open for writing and has read a sixteenth of the
// log. The run is left stopped then; false when it ends first. Looked at so,
// the run cannot get through its second pass between two looks, however
// fast it is against the test, and however busy the machine.
bool StopInSecondPass(BackgroundSplit& run, const std::string& folder, const std::string& log,
                      std::size_t log_size) {
    bool writing = false;
    for (;;) {
        if (!run.Signal(SIGSTOP)) {
            return false;
        }
        while (!Stopped(run.Pid())) {
            if (run.Ended()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        const std::vector<Descriptor> open = OpenDescriptors(run.Pid());
        for (const Descriptor& d : open) {
            writing = writing || (d.writes && d.target.rfind(folder + "/", 0) == 0);
        }
        for (const Descriptor& d : open) {
            if (writing && d.target == log &&
                static_cast<std::size_t>(d.position) >= log_size / 16) {
                return true;
            }
        }
        if (!run.Signal(SIGCONT)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(Signals, ARunEndedInItsSecondPassLeavesTheFolderAsItWas) {
    struct Case {
        int signal;
        bool on_fat;  // FAT through FUSE: no unnamed files, so named scratch files
    };
    const std::string old_one = "an older one-QSO file\r\n";
    const std::string old_multi = "an older multi-QSO file\r\n";
    std::string not_run;  // the rows this machine cannot run, and why
    int ran = 0;
    for (const Case& c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false},
                          Case{SIGKILL, false}, Case{SIGTERM, true}}) {
        SCOPED_TRACE(std::string("SIG") + ::sigabbrev_np(c.signal) + (c.on_fat ? " on FAT" : ""));
        TempDir dir;
        std::optional<FuseVolume> volume;
        std::string folder = RealPath(dir.Path());
        if (c.on_fat) {
            volume.emplace(FuseKind::kFat, folder, 64);
            if (!volume->Missing().empty()) {
                not_run += "\n  SIGTERM on FAT: missing " + volume->Missing();
                continue;
            }
            if (!volume->Mounted()) {
                ADD_FAILURE() << volume->Error();
                continue;
            }
            folder = volume->Path();
        }
        ++ran;
        const std::string& log = c.on_fat ? SmallLog() : BigLog();
        const std::string log_path = folder + "/field.adi";
        const std::string one = folder + "/field_1QSO.adi";
        const std::string multi = folder + "/field_multi.adi";
        WriteFileBytes(log_path, log);
        WriteFileBytes(one, old_one);
        WriteFileBytes(multi, old_multi);
        ::chmod(one.c_str(), 0640);  // where the file system keeps the bits
        ::chmod(multi.c_str(), 0604);
        const std::vector<std::string> names = FolderNames(folder);
        const mode_t one_mode = ModeOf(one);
        const mode_t multi_mode = ModeOf(multi);

        ChildOptions options;
        options.cwd = folder;
        options.timeout_seconds = 300;
        BackgroundSplit run({"field.adi"}, options);
        ASSERT_GT(run.Pid(), 0) << "cannot start brevlan-split";
        if (!StopInSecondPass(run, folder, log_path, log.size()) || !run.Signal(c.signal)) {
            run.Signal(SIGCONT);
            const ChildResult early = run.Wait();
            ADD_FAILURE() << (early.exit_status == 0
                                  ? "brevlan-split finished before it was seen in its second pass: "
                                  : "brevlan-split ended before its second pass: ")
                          << Describe(early);
            continue;
        }
        run.Signal(SIGCONT);  // the signal takes effect as the run goes on
        const ChildResult result = run.Wait();
        if (c.signal == SIGKILL) {
            EXPECT_EQ(result.signal, SIGKILL) << Describe(result);
        } else {
            EXPECT_EQ(result.exit_status, 128 + c.signal) << Describe(result);
            EXPECT_EQ(result.err, "brevlan-split: interrupted\n");
        }
        EXPECT_EQ(FolderNames(folder), names);
        EXPECT_EQ(ReadFileBytes(one), old_one);
        EXPECT_EQ(ReadFileBytes(multi), old_multi);
        EXPECT_EQ(ModeOf(one), one_mode);
        EXPECT_EQ(ModeOf(multi), multi_mode);
    }
    if (!not_run.empty()) {
        GTEST_SKIP() << (ran > 0 ? "the other rows ran; " : "")
                     << "not run on this machine:" << not_run;
    }
}

}  // namespace
}  // namespace brevlan::test
