// A node of the null device in a folder of the test's own. A drive is held
// through a lock on its device node, so tests that all open /dev/null as a
// drive would hold one another off when they run at the same time; each
// gets a node, and so a lock, of its own. Where nodes cannot be made (not
// root) the path is a link to /dev/null, which shares its lock.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <unistd.h>

#include <string>

// Makes folder/null and gives its path.
inline std::string nullDeviceIn(const std::string& folder) {
  const std::string path = folder + "/null";
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 && symlink("/dev/null", path.c_str()) != 0) return "/dev/null";
  return path;
}
