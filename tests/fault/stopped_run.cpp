/*
 * Catches a running brevlan-split partway through writing its outputs, judging its progress from
 * /proc alone. StopInSecondPass freezes the process, takes its state from Stopped and
 * OpenDescriptors, and lets it run on for a moment if it is not far enough. On success the process
 * stays stopped, so the caller must send SIGCONT before it can finish.
 */
#include "stopped_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace brevlan::test {

// The same size and variant give the same bytes, since the generator is seeded with the variant
// alone. The log passes the size asked for by less than one record.
std::string MakeContestLog(std::size_t megabytes, unsigned variant) {
    std::string log = "Contest export\r\n<ADIF_VER:5>3.1.0\r\n<EOH>\r\n";
    log.reserve((megabytes << 20) + 512);
    std::mt19937 random(variant);
    const std::string rest =
        " <BAND:3>20M <MODE:2>CW <COMMENT:120>" + std::string(120, 'c') + " <EOR>\r\n";
    for (std::uint32_t i = 1; log.size() < megabytes << 20; ++i) {
        // About one record in five takes a number below its own, mostly repeating an earlier call:
        // at i = 10 a draw of 3 gives Q3X again.
        const std::uint32_t n = random() % 5 == 0 ? static_cast<std::uint32_t>(random() % i) : i;
        const std::string call = "Q" + std::to_string(n) + "X";
        log += "<CALL:" + std::to_string(call.size()) + ">" + call + rest;
    }
    return log;
}

// Link targets in /proc are resolved paths, so a folder reached through a symbolic link would
// never match them. A path that cannot be resolved comes back unchanged.
std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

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
                // The kernel prints the flags in octal but the position in decimal, hence the
                // switch back.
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

bool Stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program's name may itself hold spaces or parentheses, so the state letter is sought
    // after the last one: "7 (a) b) T" gives T.
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() &&
           (line[name_end + 2] == 'T' || line[name_end + 2] == 't');
}

bool StopInSecondPass(BackgroundSplit& run, const std::string& folder, const std::string& log,
                      std::size_t log_size) {
    for (;;) {
        if (!run.Signal(SIGSTOP)) {
            return false;
        }
        // SIGSTOP takes effect some time after it is sent, and positions read earlier could still
        // move.
        while (!Stopped(run.Pid())) {
            if (run.Ended()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // The split reads the log at its descriptor's position, or shares it
        // out in pieces, each read at positions of its own: what it has
        // written to its outputs tells how far it is either way.
        const std::vector<Descriptor> open = OpenDescriptors(run.Pid());
        long long written = 0;
        bool writing = false;
        bool reading = false;
        for (const Descriptor& d : open) {
            if (d.writes && d.target.rfind(folder + "/", 0) == 0) {
                writing = true;
                written += d.position;
            }
            reading = reading || d.target == log;
        }
        // Both outputs count together: for a log of 96 MiB, 6 MiB written is enough.
        if (writing && reading && static_cast<std::size_t>(written) >= log_size / 16) {
            return true;
        }
        if (!run.Signal(SIGCONT)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace brevlan::test
