// Picks the backend for a device path and opens it: one branch per backend.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device/cd_device.h"
#include "platform/device/device_waits.h"

// Opens the device at path for the drive driveName ("D:"), exclusively or
// shared, and fills *device. A path ending in ".vdrive" is a virtual drive,
// one ending in ".cue" a disc image; any other path is a real drive reached
// through libcdio. A failure prints one "Err: " line, except for a drive
// that another run holds. The waits of opening pause through sleep.
uint32_t openDevicePath(const char* driveName, const std::string& path, bool exclusive, SleepCall sleep,
                        CdDevice* device);

// What stands behind a device path, for a log: "virtual drive <path>",
// "disc image <path>", or a real drive's vendor, model and revision as it
// reports them, then "at <path>".
std::string describeDevicePath(const std::string& path);
