#include "fuse_volume.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace brevlan::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// The full path of a program, looked up in PATH and the system folders that
// an ordinary user's PATH may lack; empty when it is nowhere.
std::string FindTool(const std::string& name) {
    const char* env = std::getenv("PATH");
    std::string dirs = env != nullptr ? env : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream list(dirs);
    std::string dir;
    while (std::getline(list, dir, ':')) {
        if (dir.empty()) {
            continue;
        }
        const std::string path = dir + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// Starts a program with its standard output and error appended to `log`;
// with `tied`, the program is sent SIGTERM when this process ends.
pid_t Start(const std::vector<std::string>& args, const std::string& log, bool tied) {
    std::vector<std::string> text = args;
    std::vector<char*> argv;
    for (auto& arg : text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    if (tied && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)) {
        ::_exit(127);
    }
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    if (out < 0 || null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(out, STDERR_FILENO) < 0) {
        ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Waits up to `limit` for a child; its exit status, or -1 when it was killed
// or had to be killed.
int WaitFor(pid_t pid, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// Runs a program to its end; true when it exits with 0.
bool RunTool(const std::vector<std::string>& args, const std::string& log) {
    const pid_t pid = Start(args, log, false);
    return pid > 0 && WaitFor(pid, seconds(60)) == 0;
}

bool IsMountPoint(const std::string& path, const std::string& parent) {
    struct stat inner {};
    struct stat outer {};
    return ::stat(path.c_str(), &inner) == 0 && ::stat(parent.c_str(), &outer) == 0 &&
           inner.st_dev != outer.st_dev;
}

// Binds a free loop device to the image, freeing itself once nothing holds it
// open any more. Returns its descriptor, or -1 with `error` set.
int AttachLoop(const std::string& image, std::string& device, std::string& error) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        error = "/dev/loop-control: " + ErrnoText(errno);
        return -1;
    }
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    int loop = -1;
    for (int attempt = 0; backing >= 0 && attempt < 20 && loop < 0; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            error = "no free loop device: " + ErrnoText(errno);
            break;
        }
        device = "/dev/loop" + std::to_string(number);
        loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0) {
            error = device + ": " + ErrnoText(errno);
            break;
        }
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
            error = device + ": " + ErrnoText(errno);
            ::close(loop);
            loop = -1;
            if (errno != EBUSY) {  // EBUSY: another process took it first
                break;
            }
        }
    }
    if (backing >= 0) {
        ::close(backing);
    }
    ::close(control);
    return loop;
}

}  // namespace

const char* FuseKindName(FuseKind kind) {
    switch (kind) {
        case FuseKind::kFat:
            return "FAT through fusefat";
        case FuseKind::kExfat:
            return "exFAT through exfat-fuse";
        case FuseKind::kNtfs:
            return "NTFS through ntfs-3g";
        case FuseKind::kNtfsWithModes:
            return "NTFS through ntfs-3g with permissions";
    }
    return "?";
}

FuseVolume::FuseVolume(FuseKind kind, const std::string& folder, int megabytes)
    : kind_(kind),
      folder_(folder),
      image_(folder + "/volume.img"),
      mount_point_(folder + "/mnt"),
      tool_log_(folder + "/tools.log") {
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        missing_ = "/dev/fuse: " + ErrnoText(errno);
        return;
    }
    ::close(fuse);
    const char* mkfs = kind == FuseKind::kFat     ? "mkfs.vfat"
                       : kind == FuseKind::kExfat ? "mkfs.exfat"
                                                  : "mkntfs";
    const char* helper = kind == FuseKind::kFat     ? "fusefat"
                         : kind == FuseKind::kExfat ? "mount.exfat-fuse"
                                                    : "ntfs-3g";
    for (const char* tool : {mkfs, helper}) {
        if (FindTool(tool).empty()) {
            missing_ = std::string("the program ") + tool + " (see scripts/setup.sh --tests)";
            return;
        }
    }

    WriteFileBytes(image_, "");
    if (::truncate(image_.c_str(), static_cast<off_t>(megabytes) << 20) != 0 ||
        ::mkdir(mount_point_.c_str(), 0755) != 0) {
        error_ = "cannot make the image or the mount point: " + ErrnoText(errno);
        return;
    }
    std::vector<std::string> format;
    switch (kind) {
        case FuseKind::kFat:
            // No label: fusefat would list it as an entry of the root folder.
            format = {FindTool(mkfs), "-F", "32", image_};
            break;
        case FuseKind::kExfat:
            format = {FindTool(mkfs), "-L", "BREVLAN", image_};
            break;
        case FuseKind::kNtfs:
        case FuseKind::kNtfsWithModes:
            format = {FindTool(mkfs), "-F", "-Q", "-q", "-L", "BREVLAN", image_};
            break;
    }
    if (!RunTool(format, tool_log_)) {
        error_ = "formatting failed: " + ReadFileBytes(tool_log_);
        return;
    }
    if (kind == FuseKind::kExfat) {
        std::string why;
        loop_fd_ = AttachLoop(image_, loop_device_, why);
        if (loop_fd_ < 0) {
            missing_ = "a loop device (" + why + ")";
            return;
        }
    }
    Mount();
}

FuseVolume::~FuseVolume() {
    Unmount();
    if (loop_fd_ >= 0) {
        ::ioctl(loop_fd_, LOOP_CLR_FD, 0);
        ::close(loop_fd_);
    }
}

bool FuseVolume::Mount() {
    // In the foreground, so that the program is this process's child.
    std::vector<std::string> args;
    switch (kind_) {
        case FuseKind::kFat:
            args = {FindTool("fusefat"), "-f", "-o", "rw+", image_, mount_point_};
            break;
        case FuseKind::kExfat:
            args = {FindTool("mount.exfat-fuse"), "-d", loop_device_, mount_point_};
            break;
        case FuseKind::kNtfs:
            args = {FindTool("ntfs-3g"), "-o", "no_detach", image_, mount_point_};
            break;
        case FuseKind::kNtfsWithModes:
            args = {FindTool("ntfs-3g"), "-o", "no_detach,permissions", image_, mount_point_};
            break;
    }
    WriteFileBytes(tool_log_, "");
    const pid_t pid = Start(args, tool_log_, true);
    if (pid < 0) {
        error_ = "cannot start " + args[0] + ": " + ErrnoText(errno);
        return false;
    }
    // A guard against a tool that hangs, not a measure: a busy machine may
    // take a while to mount.
    const auto deadline = Clock::now() + seconds(60);
    while (!IsMountPoint(mount_point_, folder_)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid || Clock::now() > deadline) {
            if (Clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            const std::string output = ReadFileBytes(tool_log_);
            const bool refused = output.find("ermission denied") != std::string::npos ||
                                 output.find("not permitted") != std::string::npos;
            if (refused) {
                missing_ = "the right to mount through FUSE (" + args[0] + ": " + output + ")";
            } else {
                error_ = args[0] + " did not mount the image: " + output;
            }
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    daemon_ = pid;
    return true;
}

void FuseVolume::Unmount() {
    if (daemon_ <= 0) {
        return;
    }
    // A file still open in a just-ended child can keep the mount busy a moment.
    const auto deadline = Clock::now() + seconds(10);
    while (::umount2(mount_point_.c_str(), 0) != 0) {
        if (errno != EBUSY || Clock::now() > deadline) {
            ::umount2(mount_point_.c_str(), MNT_DETACH);
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    // The program writes what it still holds to the image, then ends.
    WaitFor(daemon_, seconds(60));
    daemon_ = -1;
}

bool FuseVolume::Remount() {
    Unmount();
    return Mount();
}

}  // namespace brevlan::test
