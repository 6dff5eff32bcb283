/*
 * Keeps a folder in two maps: names to shared files, and open descriptor numbers to a file plus a
 * read position. A name and a descriptor each hold a share of the file, so its bytes live until
 * the last of them goes, as on a local disk. Operations look up one map, act on the shared file
 * and report 0 or an errno value. The private helpers expect the lock to be held already, and the
 * mutex is not recursive, so none of them may take it. One counter stamps changes, which makes
 * status times repeatable from run to run.
 */
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_layer.h"

namespace brevlan::test {

// One folder of files held in memory, with the semantics of a local file
// system that the engine relies on: names and the files behind them, hard
// links, moves over a name, files without a name, status and times. A whole
// run on it costs no system call, so that a fuzz target can try thousands of
// logs a second. Like FAT, it can refuse files without a name and hard links.
// Its operations are safe on several threads at once.
class MemoryFolder final : public FileLayer {
  public:
    explicit MemoryFolder(bool like_fat = false, std::size_t block_size = 512)
        : like_fat_(like_fat), block_size_(block_size) {}

    // Small buffers, so that lines cross them often.
    std::size_t BlockSize() const override { return block_size_; }

    // Takes no lock, so no other thread may be using the folder meanwhile. An existing name gets a
    // new file with a new inode number; descriptors already open on the old file keep reading the
    // old bytes.
    void Put(const std::string& name, std::string_view bytes) {
        auto file = NewFile(0644);
        file->bytes.assign(bytes);
        names_[name] = file;
    }
    // The bytes of a named file, or nullptr.
    const std::string* Get(const std::string& name) const {
        const auto it = names_.find(name);
        return it == names_.end() ? nullptr : &it->second->bytes;
    }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : names_) {
            names.push_back(entry.first);
        }
        return names;
    }
    // Whether every descriptor has been closed.
    bool AllClosed() const { return open_.empty(); }

    int Open(const std::string& path, int& fd) override {
        const std::lock_guard lock(mutex_);
        const auto it = names_.find(path);
        if (it == names_.end()) {
            return ENOENT;
        }
        fd = NewDescriptor(it->second, false);
        return 0;
    }
    // Never opens or empties an existing file: a name already taken gives EEXIST. The descriptor
    // it returns is writable, unlike one from Open.
    int Create(const std::string& path, mode_t mode, bool exact, int& fd) override {
        const std::lock_guard lock(mutex_);
        if (names_.count(path) != 0) {
            return EEXIST;
        }
        auto file = NewFile(ModeFor(mode, exact));
        names_[path] = file;
        fd = NewDescriptor(file, true);
        return 0;
    }
    // The descriptor is the file's sole owner at first, so closing it before LinkOpen has given
    // the file a name discards the bytes.
    int CreateUnnamed(const std::string&, mode_t mode, bool exact, int& fd) override {
        const std::lock_guard lock(mutex_);
        if (like_fat_) {
            return EOPNOTSUPP;
        }
        fd = NewDescriptor(NewFile(ModeFor(mode, exact)), true);
        return 0;
    }
    int LinkOpen(int fd, const std::string& new_name) override {
        const std::lock_guard lock(mutex_);
        const auto it = open_.find(fd);
        if (it == open_.end()) {
            return EBADF;
        }
        return Name(it->second.file, new_name);
    }
    int Read(int fd, char* buffer, std::size_t size, std::size_t& got) override {
        const std::lock_guard lock(mutex_);
        const auto it = open_.find(fd);
        if (it == open_.end()) {
            return EBADF;
        }
        Descriptor& d = it->second;
        const std::string& bytes = d.file->bytes;
        // At the end got is 0 with a return of 0, which is how a reader learns of the end. A file
        // of 600 bytes read 512 at a time gives 512, then 88, then 0.
        got = d.pos < bytes.size() ? std::min(size, bytes.size() - d.pos) : 0;
        std::memcpy(buffer, bytes.data() + d.pos, got);
        d.pos += got;
        return 0;
    }
    // Leaves the descriptor's position alone, so it can be mixed with Read. Of 10 bytes, a request
    // for 512 at offset 8 gets 2, and one at offset 10 or beyond gets 0.
    int ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset,
               std::size_t& got) override {
        const std::lock_guard lock(mutex_);
        const auto it = open_.find(fd);
        if (it == open_.end()) {
            return EBADF;
        }
        const std::string& bytes = it->second.file->bytes;
        got = offset < bytes.size() ? std::min<std::size_t>(size, bytes.size() - offset) : 0;
        if (got > 0) {
            std::memcpy(buffer, bytes.data() + offset, got);
        }
        return 0;
    }
    int Write(int fd, const char* data, std::size_t size) override {
        const std::lock_guard lock(mutex_);
        const auto it = open_.find(fd);
        if (it == open_.end() || !it->second.writable) {
            return EBADF;
        }
        it->second.file->bytes.append(data, size);  // every output is written from its start
        Touch(*it->second.file);
        return 0;
    }
    int Sync(int fd) override {
        const std::lock_guard lock(mutex_);
        return open_.count(fd) != 0 ? 0 : EBADF;
    }
    // Numbers are not handed out again, so a second Close of the same one gives EBADF.
    int Close(int fd) override {
        const std::lock_guard lock(mutex_);
        return open_.erase(fd) != 0 ? 0 : EBADF;
    }
    int Rename(const std::string& from, const std::string& to) override {
        const std::lock_guard lock(mutex_);
        const auto it = names_.find(from);
        if (it == names_.end()) {
            return ENOENT;
        }
        // A move onto itself must change nothing, yet a missing name still gives ENOENT above.
        if (from != to) {
            // This share keeps the file alive while it has no name. The file that held the target
            // name loses it and is stamped, but stays readable through its open descriptors.
            auto file = it->second;
            names_.erase(it);
            Unname(to);
            names_[to] = file;
        }
        return 0;
    }
    int Link(const std::string& existing, const std::string& new_name) override {
        const std::lock_guard lock(mutex_);
        if (like_fat_) {
            return EPERM;
        }
        const auto it = names_.find(existing);
        return it == names_.end() ? ENOENT : Name(it->second, new_name);
    }
    int Remove(const std::string& path) override {
        const std::lock_guard lock(mutex_);
        if (names_.count(path) == 0) {
            return ENOENT;
        }
        Unname(path);
        return 0;
    }
    int Truncate(const std::string& path, off_t size) override {
        const std::lock_guard lock(mutex_);
        const auto it = names_.find(path);
        if (it == names_.end()) {
            return ENOENT;
        }
        // Cuts the end off or, when the size is larger, fills up with zero bytes. The size must
        // not be negative.
        it->second->bytes.resize(static_cast<std::size_t>(size));
        Touch(*it->second);
        return 0;
    }
    int Stat(const std::string& path, bool, FileInfo& info) override {
        const std::lock_guard lock(mutex_);
        const auto it = names_.find(path);
        if (it == names_.end()) {
            return ENOENT;
        }
        info = InfoOf(*it->second);
        return 0;
    }
    int StatOpen(int fd, FileInfo& info) override {
        const std::lock_guard lock(mutex_);
        const auto it = open_.find(fd);
        if (it == open_.end()) {
            return EBADF;
        }
        info = InfoOf(*it->second.file);
        return 0;
    }
    int ReadLink(const std::string&, std::string&) override { return EINVAL; }
    int CheckWritable(const std::string& path) override {
        const std::lock_guard lock(mutex_);
        return names_.count(path) != 0 ? 0 : ENOENT;
    }
    // The one folder; as one process alone uses it, every lock is granted.
    int OpenFolder(const std::string&, int& fd) override {
        const std::lock_guard lock(mutex_);
        // A folder's descriptor has no file behind it. SyncFolder and Lock just check that the
        // number is open; calls that reach for the file's bytes or status need a file's
        // descriptor.
        fd = NewDescriptor(nullptr, false);
        return 0;
    }
    int ListFolder(const std::string&, std::vector<std::string>& names) override {
        const std::lock_guard lock(mutex_);
        names.clear();
        for (const auto& entry : names_) {
            names.push_back(entry.first);
        }
        return 0;
    }
    int SyncFolder(int fd) override {
        const std::lock_guard lock(mutex_);
        return open_.count(fd) != 0 ? 0 : EBADF;
    }
    int Lock(int fd, FileLock, bool) override {
        const std::lock_guard lock(mutex_);
        return open_.count(fd) != 0 ? 0 : EBADF;
    }
    int Duplicate(int fd, int& copy) override {
        const std::lock_guard lock(mutex_);
        const auto it = open_.find(fd);
        if (it == open_.end()) {
            return EBADF;
        }
        const Descriptor original = it->second;
        // Both descriptors share the file, and closing one leaves the other open. The copy reads
        // from position 0.
        copy = NewDescriptor(original.file, original.writable);
        return 0;
    }

  private:
    // Every operation holds it: the split's workers read and write on threads
    // of their own.
    mutable std::mutex mutex_;

    struct File {
        std::string bytes;
        mode_t mode = 0;
        ino_t inode = 0;
        std::int64_t changed = 0;
    };
    struct Descriptor {
        std::shared_ptr<File> file;
        bool writable = false;
        std::size_t pos = 0;
    };

    mode_t ModeFor(mode_t mode, bool exact) const {
        // Inexact 0666 becomes 0644 and 0777 becomes 0755, while exact keeps all twelve permission
        // bits.
        return S_IFREG | (exact ? mode & 07777 : mode & 0755);  // a umask of 022
    }
    std::shared_ptr<File> NewFile(mode_t mode) {
        auto file = std::make_shared<File>();
        file->mode = S_IFREG | (mode & 07777);
        file->inode = ++last_inode_;
        Touch(*file);
        return file;
    }
    int NewDescriptor(std::shared_ptr<File> file, bool writable) {
        // The first descriptor is 3, as the numbers 0 to 2 belong to the standard streams.
        const int fd = ++last_fd_;
        open_[fd] = Descriptor{std::move(file), writable, 0};
        return fd;
    }
    // Shared by Link and LinkOpen: it refuses a taken name rather than replacing it, and stamps
    // the file because its link count changes.
    int Name(const std::shared_ptr<File>& file, const std::string& name) {
        if (names_.count(name) != 0) {
            return EEXIST;
        }
        names_[name] = file;
        Touch(*file);
        return 0;
    }
    void Unname(const std::string& name) {
        const auto it = names_.find(name);
        if (it != names_.end()) {
            // Stamped before the erase, which may free the file if this was its last owner.
            Touch(*it->second);
            names_.erase(it);
        }
    }
    void Touch(File& file) { file.changed = ++clock_; }
    FileInfo InfoOf(const File& file) const {
        FileInfo info;
        info.device = 1;
        info.inode = file.inode;
        info.mode = file.mode;
        info.size = static_cast<off_t>(file.bytes.size());
        info.links = 0;
        // Links are counted afresh by comparing addresses, so no stored count can drift from the
        // names. A file named "a" and linked as "b" has 2, an unnamed one 0.
        for (const auto& entry : names_) {
            info.links += entry.second.get() == &file ? 1 : 0;
        }
        info.modified_ns = file.changed;
        info.changed_ns = file.changed;
        return info;
    }

    bool like_fat_;
    std::size_t block_size_;
    std::map<std::string, std::shared_ptr<File>> names_;
    std::map<int, Descriptor> open_;
    ino_t last_inode_ = 0;
    int last_fd_ = 2;
    // Counts changes, not time: a file put first is stamped 1, and the next change to any file
    // gets 2. Two changes thus never share a stamp.
    std::int64_t clock_ = 0;
};

}  // namespace brevlan::test
