#pragma once

#include <sys/types.h>

#include <string>

namespace brevlan::test {

// The file systems of memory sticks and other systems' disks, as Linux
// reaches them without kernel modules: through FUSE, from an image file.
enum class FuseKind {
    kFat,            // FAT32 through fusefat: no hard links, no permission bits
    kExfat,          // exFAT through exfat-fuse on a loop device
    kNtfs,           // NTFS through ntfs-3g: hard links, permission bits ignored
    kNtfsWithModes,  // NTFS through ntfs-3g with its permissions option
};

const char* FuseKindName(FuseKind kind);

// A new image of a FUSE file system inside a folder, mounted on FOLDER/mnt for
// the object's lifetime. The FUSE program runs as this process's child in the
// foreground and ends with it, and the loop device frees itself when the
// mount goes, so that not even a crashed test leaves a mount or a loop device
// behind.
class FuseVolume {
  public:
    FuseVolume(FuseKind kind, const std::string& folder, int megabytes);
    ~FuseVolume();
    FuseVolume(const FuseVolume&) = delete;
    FuseVolume& operator=(const FuseVolume&) = delete;

    // What this machine lacks for the volume (a tool, /dev/fuse, loop devices,
    // the right to mount); empty when nothing is missing. Tests skip with it.
    const std::string& Missing() const { return missing_; }
    // Why the volume could not be made or mounted although nothing was
    // missing; empty when it is mounted.
    const std::string& Error() const { return error_; }
    bool Mounted() const { return daemon_ > 0; }
    // The mount point.
    const std::string& Path() const { return mount_point_; }
    // Unmounts and mounts again, so that what is read next comes from the
    // image and not from a cache. False (with Error()) when it fails.
    bool Remount();

  private:
    bool Mount();
    void Unmount();

    FuseKind kind_;
    std::string folder_;
    std::string image_;
    std::string mount_point_;
    std::string tool_log_;
    std::string loop_device_;
    int loop_fd_ = -1;
    pid_t daemon_ = -1;
    std::string missing_;
    std::string error_;
};

}  // namespace brevlan::test
