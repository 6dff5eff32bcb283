#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brevlan {

// What a status query tells about a file.
struct FileInfo {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;  // type and permission bits, as st_mode
    off_t size = 0;
    nlink_t links = 0;             // the number of names the file has
    std::int64_t modified_ns = 0;  // last change of the data, in ns since the epoch
    std::int64_t changed_ns = 0;   // last change of the data or the status, likewise

    bool IsDirectory() const;
    bool IsSymlink() const;
    bool SameFileAs(const FileInfo& other) const {
        return device == other.device && inode == other.inode;
    }
    // The same file with the same size and times: nothing has written to it
    // between the two queries.
    bool SameStateAs(const FileInfo& other) const {
        return SameFileAs(other) && size == other.size && modified_ns == other.modified_ns &&
               changed_ns == other.changed_ns;
    }
};

// The lock that an opening of a file or folder holds (flock(2)).
enum class FileLock {
    kNone,       // none: releases the one it holds
    kShared,     // beside other shared ones
    kExclusive,  // alone
};

// How much the engine reads or writes at a time, unless a file layer says otherwise.
inline constexpr std::size_t kDefaultBlockSize = std::size_t{256} * 1024;

// The one seam between the engine and the operating system's files. Every
// operation returns 0 (or a byte count) on success and a positive errno value
// on failure; nothing here throws. Tests replace it to make any single
// operation fail.
class FileLayer {
  public:
    virtual ~FileLayer() = default;

    // The size of the buffers through which the engine reads and writes
    // files of this layer.
    virtual std::size_t BlockSize() const { return kDefaultBlockSize; }

    // Opens an existing file for reading.
    virtual int Open(const std::string& path, int& fd) = 0;
    // Creates a new file for writing; fails with EEXIST when the name is taken.
    // The permission bits are `mode` less the umask, or `mode` exactly when
    // `exact` is set (a file that replaces another keeps the other's bits).
    // Setting them exactly is a courtesy: where the file system cannot set
    // permission bits, the file is created all the same.
    virtual int Create(const std::string& path, mode_t mode, bool exact, int& fd) = 0;
    // Creates a file without a name in `folder` (O_TMPFILE), with the
    // permission bits as for Create. Nothing of it is left if the process ends
    // before it is given a name with LinkOpen. Fails with EOPNOTSUPP, EISDIR
    // or EINVAL where the file system cannot do this.
    virtual int CreateUnnamed(const std::string& folder, mode_t mode, bool exact, int& fd) = 0;
    // Gives a file made by CreateUnnamed a name; EEXIST when the name is taken.
    virtual int LinkOpen(int fd, const std::string& new_name) = 0;
    // Reads up to `size` bytes; `got` is 0 at the end of the file.
    virtual int Read(int fd, char* buffer, std::size_t size, std::size_t& got) = 0;
    // Reads up to `size` bytes from the file position `offset` on, leaving
    // the descriptor's own position as it is; `got` is 0 at or past the end
    // of the file. Several threads may read one descriptor so at once.
    virtual int ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset,
                       std::size_t& got) = 0;
    // Writes all `size` bytes.
    virtual int Write(int fd, const char* data, std::size_t size) = 0;
    // Starts writing the file's data to the disk without waiting for it, so
    // that the final Sync(fd) has little left to wait for. Advisory: a
    // layer may do nothing, or make the data durable meanwhile, in which
    // case Sync reports what that failed with.
    virtual void StartWriteback(int /*fd*/) {}
    // Makes the file's data durable; the descriptor stays open.
    virtual int Sync(int fd) = 0;
    // Releases the descriptor; it is released even when this fails.
    virtual int Close(int fd) = 0;
    // Moves a file over another name in the same folder, replacing it.
    virtual int Rename(const std::string& from, const std::string& to) = 0;
    // Gives an existing file one more name.
    virtual int Link(const std::string& existing, const std::string& new_name) = 0;
    // Removes one name of a file.
    virtual int Remove(const std::string& path) = 0;
    // Cuts a file to `size` bytes.
    virtual int Truncate(const std::string& path, off_t size) = 0;
    // Status of a name; `follow` decides whether a symbolic link is followed.
    virtual int Stat(const std::string& path, bool follow, FileInfo& info) = 0;
    // Status of an open file.
    virtual int StatOpen(int fd, FileInfo& info) = 0;
    // The target text of a symbolic link.
    virtual int ReadLink(const std::string& path, std::string& target) = 0;
    // Whether the calling user may write the named file (access(2) with W_OK).
    virtual int CheckWritable(const std::string& path) = 0;

    // Opens a folder for SyncFolder and Lock; Close releases it.
    virtual int OpenFolder(const std::string& path, int& fd) = 0;
    // The names in a folder, without "." and "..".
    virtual int ListFolder(const std::string& path, std::vector<std::string>& names) = 0;
    // Makes the names in a folder opened by OpenFolder durable: what was
    // created, moved or removed in it. Fails with EINVAL, ENOTSUP or EPERM
    // where the file system cannot do this.
    virtual int SyncFolder(int fd) = 0;
    // Takes or releases the lock of an open file or folder. With `wait`, waits
    // while another opening holds a lock that excludes it; without, fails
    // with EWOULDBLOCK then. The lock belongs to the opening, which every
    // Duplicate of its descriptor shares: it is held until all of them are
    // closed or the process ends. Fails with ENOLCK, ENOTSUP or ENOSYS where
    // the file system keeps no locks.
    virtual int Lock(int fd, FileLock lock, bool wait) = 0;
    // A second descriptor of the same opening.
    virtual int Duplicate(int fd, int& copy) = 0;
};

class EarlySync;

// The real files of the operating system. Its write-back also makes the data
// durable on a thread of its own, ahead of the final Sync (EarlySync).
class SystemFileLayer final : public FileLayer {
  public:
    SystemFileLayer();
    ~SystemFileLayer() override;
    SystemFileLayer(const SystemFileLayer&) = delete;
    SystemFileLayer& operator=(const SystemFileLayer&) = delete;

    int Open(const std::string& path, int& fd) override;
    int Create(const std::string& path, mode_t mode, bool exact, int& fd) override;
    int CreateUnnamed(const std::string& folder, mode_t mode, bool exact, int& fd) override;
    int LinkOpen(int fd, const std::string& new_name) override;
    int Read(int fd, char* buffer, std::size_t size, std::size_t& got) override;
    int ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset,
               std::size_t& got) override;
    int Write(int fd, const char* data, std::size_t size) override;
    void StartWriteback(int fd) override;
    int Sync(int fd) override;
    int Close(int fd) override;
    int Rename(const std::string& from, const std::string& to) override;
    int Link(const std::string& existing, const std::string& new_name) override;
    int Remove(const std::string& path) override;
    int Truncate(const std::string& path, off_t size) override;
    int Stat(const std::string& path, bool follow, FileInfo& info) override;
    int StatOpen(int fd, FileInfo& info) override;
    int ReadLink(const std::string& path, std::string& target) override;
    int CheckWritable(const std::string& path) override;
    int OpenFolder(const std::string& path, int& fd) override;
    int ListFolder(const std::string& path, std::vector<std::string>& names) override;
    int SyncFolder(int fd) override;
    int Lock(int fd, FileLock lock, bool wait) override;
    int Duplicate(int fd, int& copy) override;

  private:
    std::unique_ptr<EarlySync> early_sync_;
};

// The process-wide instance of the real file layer.
FileLayer& SystemFiles();

}  // namespace brevlan
