/*
 * Gives tests a scratch folder and plain file access on top of POSIX calls. A TempDir makes its
 * folder on construction, hands out paths inside it and clears it away on destruction; path_ is
 * its only state. The free functions work on any path or descriptor. Those that throw do so
 * through Fail, while WriteAll, ModeOf and IsSymlink report failure by their result.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace brevlan::test {

namespace {

// The error number comes in as an argument, so a caller can save errno before a cleanup call
// changes it.
[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

// Gives the owner full rights on every folder below `path`, so that a test
// that took them away does not keep its folder from being removed.
void OpenUpFolders(const std::filesystem::path& path) {
    std::error_code ec;
    // The rights are added before the listing, which would fail on a folder its owner may not
    // read. An error is not reported; it only ends the walk of this folder.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::directory_iterator(path, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so links are ruled out apart. Otherwise the walk could
        // change rights outside the folder or run in a circle.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            OpenUpFolders(it->path());
        }
    }
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    pattern += "/brevlan-test-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so afterwards pattern is the real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        Fail("cannot create folder", pattern, errno);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Must come before remove_all, which cannot empty a folder that lacks write or search rights.
    // Removal errors end up in ec, so a folder that resists is left behind silently.
    OpenUpFolders(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(std::string_view name) const {
    std::string path = path_;
    path += '/';
    path += name;
    return path;
}

std::vector<std::string> TempDir::Names() const {
    return FolderNames(path_);
}

std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        Fail("cannot list folder", path, errno);
    }
    while (const dirent* entry = ::readdir(dir)) {
        // Copied, because the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFileBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail("cannot open", path, errno);
    }
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        // A read may return less than the buffer holds, so only 0 means the end of the file.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, since close may set errno itself.
            const int err = errno;
            ::close(fd);
            Fail("cannot read", path, err);
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
    // The umask still takes bits away from 0666.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        Fail("cannot create", path, errno);
    }
    if (!WriteAll(fd, bytes)) {
        const int err = errno;
        ::close(fd);
        Fail("cannot write", path, err);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) {
        Fail("cannot close", path, errno);
    }
}

// A write may take only part of the bytes: if 4 of 10 go out, the loop goes on with the other 6.
// Empty input succeeds without any write.
bool WriteAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The mask also keeps the set-user-ID, set-group-ID and sticky bits. A file with mode 0 gives the
// same result as a failed stat.
mode_t ModeOf(const std::string& path) {
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool IsSymlink(const std::string& path) {
    struct stat st = {};
    // lstat looks at the link itself, so a link whose target is gone still counts.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace brevlan::test
