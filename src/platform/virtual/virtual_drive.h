// The virtual drive: a CdDevice backend that answers from a disc description
// (vdrive_config.h) and the disc's computed bytes (disc_content.h), with a
// seeded model of read jitter, corrupted bytes, failed reads and pacing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device/cd_device.h"
#include "platform/virtual/vdrive_config.h"

// Opens the .vdrive file at path: takes a lock on it (exclusive or shared,
// held until release), reads and parses it, opens the image its `disc` key
// names, and fills every slot of *device.
// A missing or unreadable file, a parse fault or a fail_open key prints one
// "Err: " line; a drive that another run holds prints nothing. Returns 0, ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ERROR_OPEN_FAILED,
// ERROR_NOT_ENOUGH_MEMORY, or the file's fail_open code.
uint32_t openVirtualDrive(const std::string& path, bool exclusive, CdDevice* device);

// Opens a CUE sheet as a drive: takes the lock on the sheet, opens the image
// (disc_image.h) and fills *device with a virtual drive that reads it with no
// jitter and no faults. A fault prints one "Err: " line. Returns 0,
// ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ERROR_OPEN_FAILED or
// ERROR_NOT_ENOUGH_MEMORY.
uint32_t openImageDrive(const std::string& path, bool exclusive, CdDevice* device);

// Builds a virtual drive from a parsed description, with no file and no lock
// (for tests and benchmarks). An image in config.image stays the caller's.
// Returns 0, ERROR_NOT_ENOUGH_MEMORY or fail_open.
uint32_t makeVirtualDrive(const VirtualDriveConfig& config, CdDevice* device);
