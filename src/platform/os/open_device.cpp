/*
 * Chooses the backend by the ending of the device path and passes its return code back unchanged.
 * Opening and describing test the endings in the same order, so a new backend needs a branch in
 * both, ahead of the libcdio case that takes every remaining path.
 */
#include "platform/os/open_device.h"

#include "platform/cdio/cdio_drive.h"
#include "platform/virtual/virtual_drive.h"

namespace {

// Whether s ends in suffix (given in lower case), in any case: "D.VDRIVE" is a .vdrive.
bool endsWith(const std::string& s, const char* suffix) {
  const std::string tail(suffix);
  // Without this check the index below would wrap around for a path shorter than the suffix.
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

}  // namespace

uint32_t openDevicePath(const char* driveName, const std::string& path, bool exclusive, SleepCall sleep,
                        CdDevice* device) {
  if (endsWith(path, ".vdrive")) return openVirtualDrive(path, exclusive, device);
  if (endsWith(path, ".cue")) return openImageDrive(path, exclusive, device);
  return openCdioDrive(driveName, path, exclusive, sleep, device);
}

std::string describeDevicePath(const std::string& path) {
  if (endsWith(path, ".vdrive")) return "virtual drive " + path;
  if (endsWith(path, ".cue")) return "disc image " + path;
  const std::string identity = cdioDriveIdentity(path);
  return (identity.empty() ? std::string("a drive that gives no identification") : identity) + " at " + path;
}
