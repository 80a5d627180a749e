// Opens a printer target's path the way open(2) does, except that a
// symbolic link is followed only where the kernel's protected-symlink rule
// would follow it: the link belongs to this user or to the directory's
// owner, or the directory holding it is not both sticky and writable by
// all (as /tmp is). Another user's link planted in a shared directory is
// refused, whatever the fs.protected_symlinks setting says.
#pragma once

#include <sys/types.h>

#include <string>

// Returns the descriptor, or -1 with errno set; for a refused link errno
// is EPERM and `refusal` says why. `flags` as for open(2) (O_NOFOLLOW is
// added at each step; with O_CREAT a link as the last component is EEXIST:
// nothing is created through a link).
int OpenWithoutPlantedLinks(const std::string& path, int flags, mode_t mode, std::string& refusal);
