/*
 * Makes a device from a description, enters it in the device table and points a CdDrive at the
 * resulting handle, with 0 standing for failure throughout.
 */
#include "virtual_cd_drive.h"

#include "base/return_codes.h"
#include "platform/os/device_table.h"
#include "platform/virtual/virtual_drive.h"

HFile installVirtualDrive(const VirtualDriveConfig& config) {
  CdDevice device;
  if (makeVirtualDrive(config, &device) != NO_ERROR) return 0;
  HFile handle = 0;
  if (addDevice(device, &handle) != NO_ERROR) {
    // The table did not take the device, so it is still ours to release.
    device.release(device.state);
    return 0;
  }
  return handle;
}

bool openVirtualCdDrive(const VirtualDriveConfig& config, CdDrive* drive, const CdSystemCalls* calls) {
  const HFile handle = installVirtualDrive(config);
  if (handle == 0) return false;
  drive->driveHandle = handle;
  drive->calls = calls;
  return true;
}
