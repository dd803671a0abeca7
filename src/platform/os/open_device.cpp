#include "platform/os/open_device.h"

#include <cstdio>

#include "platform/cdio/cdio_drive.h"
#include "platform/virtual/virtual_drive.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
  const std::string tail(suffix);
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

uint32_t openDevicePath(const char* driveName, const std::string& path, bool exclusive,
                        CdDevice* device) {
  if (endsWith(path, ".vdrive")) return openVirtualDrive(path, exclusive, device);
  if (endsWith(path, ".cue")) return openImageDrive(path, exclusive, device);
  return openCdioDrive(driveName, path, exclusive, device);
}

void printDriveFault(const char* driveName, const std::string& path, const char* reason) {
  std::fprintf(stderr, "Err: drive %s (%s): %s\n", driveName, path.c_str(), reason);
}
