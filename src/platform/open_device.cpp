/*
 * Only the end of the path, compared case-sensitively, decides: "d.vdrive" goes to
 * openVirtualDrive, whose code is handed back as it is, while "d.VDRIVE" is refused and leaves
 * *device untouched.
 */
#include "platform/open_device.h"

#include <cstdio>

#include "platform/return_codes.h"
#include "platform/virtual_drive.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
  const std::string tail(suffix);
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

uint32_t openDevicePath(const std::string& path, bool exclusive, CdDevice* device) {
  if (endsWith(path, ".vdrive")) return openVirtualDrive(path, exclusive, device);
  std::fprintf(stderr, "Err: %s: only virtual drives (.vdrive) are supported so far\n",
               path.c_str());
  return ERROR_OPEN_FAILED;
}
