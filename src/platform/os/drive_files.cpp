/*
 * Identifies the file by its device and inode numbers, which stat gives alike for every path to
 * it, and lets the backend compare them with its own files.
 */
#include "platform/os/drive_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/os/device_table.h"
#include "platform/os/memory_guard.h"

bool driveReadsFile(HFile handle, const char* path, char* what, size_t whatSize) noexcept {
  const CdDevice* device = findDevice(handle);
  struct stat st;
  if (device == nullptr || device->readsFile == nullptr || path == nullptr || stat(path, &st) != 0) return false;
  const FileIdentity file{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  // Stays false when memory runs out before the backend has answered.
  bool reads = false;
  (void)guardMemory([&] {
    std::string description;
    reads = device->readsFile(device->state, file, &description);
    if (reads && whatSize > 0) std::snprintf(what, whatSize, "%s", description.c_str());
    return NO_ERROR;
  });
  return reads;
}
