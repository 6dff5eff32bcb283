/*
 * Carries out the file operations with POSIX and Linux calls, returning errno where one fails.
 * Opens, reads, writes and locks are repeated when a signal interrupts them. StartWriteback passes
 * a descriptor to the early-sync thread, so Sync and Close both settle with that thread before
 * they go on.
 */
#include "file_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "early_sync.h"

namespace brevlan {

bool FileInfo::IsDirectory() const {
    return S_ISDIR(mode);
}
bool FileInfo::IsSymlink() const {
    return S_ISLNK(mode);
}

namespace {

FileInfo ToInfo(const struct stat& st) {
    FileInfo info;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.mode = st.st_mode;
    info.size = st.st_size;
    info.links = st.st_nlink;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    info.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    info.changed_ns = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    return info;
}

// Whether a failure to set permission bits only says that the file system
// keeps none (FAT, exFAT, many FUSE and network file systems).
bool NoPermissionBits(int err) {
    return err == EPERM || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

// Sets the permission bits that the umask may have taken away; where the file
// system cannot set them, the file goes on without.
int SetExactMode(int fd, mode_t mode) {
    // The mask drops the file type, so a whole st_mode value can be passed in; the set-id and
    // sticky bits stay.
    if (::fchmod(fd, mode & 07777) == 0) {
        return 0;
    }
    const int err = errno;
    return NoPermissionBits(err) ? 0 : err;
}

}  // namespace

// The early syncs use fdatasync, which leaves out status such as the times; the fsync in Sync
// covers that at the end.
SystemFileLayer::SystemFileLayer()
    : early_sync_(
          std::make_unique<EarlySync>([](int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; })) {}

// Defined here because the unique_ptr needs the complete EarlySync type to delete it.
SystemFileLayer::~SystemFileLayer() = default;

int SystemFileLayer::Open(const std::string& path, int& fd) {
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

namespace {

// Opens a new file for writing (at `path`, or without a name in the folder
// `path` with O_TMPFILE), with the permission bits set exactly when asked:
// the umask may have taken bits away that the caller asked to keep. A file
// whose bits cannot be set is closed again, and a named one removed.
int OpenNew(const std::string& path, int flags, mode_t mode, bool exact, int& fd) {
    do {
        fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode & 07777);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    if (exact) {
        if (const int err = SetExactMode(fd, mode); err != 0) {
            ::close(fd);
            // O_TMPFILE includes the bit of O_DIRECTORY, so all its bits are compared. For an
            // unnamed file `path` is the folder, and there is no name to remove.
            if ((flags & O_TMPFILE) != O_TMPFILE) {
                ::unlink(path.c_str());
            }
            fd = -1;
            return err;
        }
    }
    return 0;
}

}  // namespace

int SystemFileLayer::Create(const std::string& path, mode_t mode, bool exact, int& fd) {
    // O_EXCL makes a taken name fail with EEXIST, even when it is a symbolic link that leads
    // nowhere.
    return OpenNew(path, O_CREAT | O_EXCL, mode, exact, fd);
}

int SystemFileLayer::CreateUnnamed(const std::string& folder, mode_t mode, bool exact, int& fd) {
    // O_EXCL is left out on purpose: with O_TMPFILE it would forbid giving the file a name later,
    // and LinkOpen would fail.
    return OpenNew(folder, O_TMPFILE, mode, exact, fd);
}

int SystemFileLayer::LinkOpen(int fd, const std::string& new_name) {
    // Through /proc, which needs no privilege; AT_EMPTY_PATH where /proc is
    // not mounted.
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is itself a symbolic link; AT_SYMLINK_FOLLOW makes the new name lead to the
    // open file instead of to that entry.
    if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, new_name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    const int err = errno;
    // ENOENT can mean that /proc is missing, so only then is the second way tried. Other failures,
    // such as EEXIST for a taken name, are final.
    if (err != ENOENT) {
        return err;
    }
    return ::linkat(fd, "", AT_FDCWD, new_name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

int SystemFileLayer::Read(int fd, char* buffer, std::size_t size, std::size_t& got) {
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        got = 0;
        return errno;
    }
    // May be less than `size` before the end of the file; only 0 marks the end, so a caller that
    // needs more has to read again.
    got = static_cast<std::size_t>(n);
    return 0;
}

int SystemFileLayer::ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset,
                            std::size_t& got) {
    got = 0;
    ssize_t n = 0;
    do {
        n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return errno;
    }
    got = static_cast<std::size_t>(n);
    return 0;
}

int SystemFileLayer::Write(int fd, const char* data, std::size_t size) {
    // One write may take only part of the data. If 60 of 100 bytes are taken, the next round
    // starts at byte 60 with 40 left. After EINTR nothing was taken, and the same call is
    // repeated.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

void SystemFileLayer::StartWriteback(int fd) {
#if defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
#ifndef BREVLAN_PLAIN_SYNC
    // Without this request Settle finds no entry for the file and returns 0, so Sync goes straight
    // to fsync.
    early_sync_->Request(fd);
#endif
}

int SystemFileLayer::Sync(int fd) {
    // The system may report a write failure only once. If an early sync met it, fsync could
    // succeed afterwards, so the kept error is returned here.
    if (const int early = early_sync_->Settle(fd); early != 0) {
        return early;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

int SystemFileLayer::Close(int fd) {
    // Once closed, the number may be given to another file, so the thread must be done with it
    // first.
    early_sync_->Settle(fd);
    // EINTR counts as success: Linux has released the descriptor by then, and a second close could
    // hit one that another thread has just opened.
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

int SystemFileLayer::Rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int SystemFileLayer::Link(const std::string& existing, const std::string& new_name) {
    return ::link(existing.c_str(), new_name.c_str()) == 0 ? 0 : errno;
}

int SystemFileLayer::Remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int SystemFileLayer::Truncate(const std::string& path, off_t size) {
    return ::truncate(path.c_str(), size) == 0 ? 0 : errno;
}

int SystemFileLayer::Stat(const std::string& path, bool follow, FileInfo& info) {
    struct stat st = {};
    // Only lstat can report a symbolic link, so IsSymlink is true only for a query with `follow`
    // off.
    const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        return errno;
    }
    info = ToInfo(st);
    return 0;
}

int SystemFileLayer::StatOpen(int fd, FileInfo& info) {
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    info = ToInfo(st);
    return 0;
}

int SystemFileLayer::ReadLink(const std::string& path, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            return errno;
        }
        // readlink cuts a long target without an error and adds no NUL. A result that fills the
        // buffer may be cut, so 256 bytes read into 256 lead to another try with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            target = std::move(buffer);
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int SystemFileLayer::CheckWritable(const std::string& path) {
    // access checks with the real user id, not the effective one.
    return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

int SystemFileLayer::OpenFolder(const std::string& path, int& fd) {
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

int SystemFileLayer::ListFolder(const std::string& path, std::vector<std::string>& names) {
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        return errno;
    }
    // A folder that cannot be opened leaves `names` as it was; a failure while reading leaves the
    // names found so far.
    names.clear();
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            err = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(folder);
    return err;
}

int SystemFileLayer::SyncFolder(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

// A lock that this opening already holds is converted to the new kind.
int SystemFileLayer::Lock(int fd, FileLock lock, bool wait) {
    int operation = lock == FileLock::kNone     ? LOCK_UN
                    : lock == FileLock::kShared ? LOCK_SH
                                                : LOCK_EX;
    if (!wait) {
        operation |= LOCK_NB;
    }
    int rc = 0;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

int SystemFileLayer::Duplicate(int fd, int& copy) {
    // Sets close-on-exec in the same step; a plain dup would leave it off, and a child program
    // could keep the lock held.
    copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? errno : 0;
}

FileLayer& SystemFiles() {
    // Built at the first call, which C++ makes safe across threads.
    static SystemFileLayer files;
    return files;
}

}  // namespace brevlan
