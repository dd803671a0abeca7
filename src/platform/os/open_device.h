// Picks the backend for a device path and opens it: one branch per backend.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/cd_device.h"

// Opens the device at path for the drive driveName ("D:"), exclusively or
// shared, and fills *device. A path ending in ".vdrive" is a virtual drive,
// one ending in ".cue" a disc image; any other path is a real drive reached
// through libcdio. A failure prints one "Err: " line, except for a drive
// that another run holds.
uint32_t openDevicePath(const char* driveName, const std::string& path, bool exclusive,
                        CdDevice* device);

// Prints "Err: drive <driveName> (<path>): <reason>" and a line end on stderr:
// the one line that says why a drive could not be opened or used.
void printDriveFault(const char* driveName, const std::string& path, const char* reason);
