// The pieces behind CurrentDirectory and the swap file's place: the mount
// point of the filesystem that holds a directory, whether that filesystem
// lives on removable media, and a directory in DOS form.
#pragma once

#include <sys/types.h>

#include <string>

// The root (mount point) of the filesystem that holds the absolute
// `directory`: its highest ancestor on the same device. "" when `directory`
// cannot be examined.
std::string MountPointOf(const std::string& directory);
// True when the kernel reports the block device (or the disk a partition
// belongs to) as removable, looked up under `sysRoot` ("/sys").
bool DeviceIsRemovable(dev_t device, const std::string& sysRoot);
// `directory` as drive letter ("A" on removable media, else "C"), colon,
// backslash and the path below its mount point with "\" for "/".
std::string DosDirectoryOf(const std::string& directory, const std::string& sysRoot);
