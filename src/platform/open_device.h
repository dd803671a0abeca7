// Picks the backend for a device path and opens it. Adding a backend (real
// drives, disc images) is a new file and one branch here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/cd_device.h"

// Opens the device at path, exclusively or shared, and fills *device.
// A path ending in ".vdrive" is a virtual drive; any other path is refused
// with one "Err: " line and ERROR_OPEN_FAILED.
uint32_t openDevicePath(const std::string& path, bool exclusive, CdDevice* device);
