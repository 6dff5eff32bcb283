#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace brevlan::test {

// A new, empty folder under $TMPDIR (or /tmp), removed with everything in it
// when the object goes. Failures throw std::runtime_error.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, without a final "/".
    const std::string& Path() const { return path_; }
    // The path of `name` inside the folder.
    std::string File(std::string_view name) const;
    // The names in the folder (not "." and ".."), sorted.
    std::vector<std::string> Names() const;

  private:
    std::string path_;
};

// The names in a folder (not "." and ".."), sorted. Throws std::runtime_error.
std::vector<std::string> FolderNames(const std::string& path);

// The whole content of a file. Throws std::runtime_error when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Creates or replaces a file with exactly these bytes. Throws std::runtime_error.
void WriteFileBytes(const std::string& path, std::string_view bytes);
// Writes all the bytes to a descriptor, again after an interruption; false,
// with errno set, when a write fails. Throws nothing, so a forked child may
// use it.
bool WriteAll(int fd, std::string_view bytes);

// The permission bits of a file (through symbolic links); 0 when it cannot
// be looked at.
mode_t ModeOf(const std::string& path);
// True when the path itself is a symbolic link.
bool IsSymlink(const std::string& path);

}  // namespace brevlan::test
