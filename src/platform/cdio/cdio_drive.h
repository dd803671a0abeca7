// Real CD drives, reached through libcdio: a CdDevice backend. The calls
// into libcdio are all in cdio_drive.cpp; what they answer is turned into
// our terms by cdio_translate.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device/cd_device.h"
#include "platform/device/device_waits.h"

// Opens the device at path as the drive driveName ("D:"): a block or
// character device is locked (exclusive or shared, until release) and opened
// through libcdio; identification then fails for anything that is not a
// CD-ROM drive. A missing path, a directory, a plain file or a device that
// cannot be opened prints one "Err: " line naming the drive and the path,
// and so does the identification of a device that is no CD drive; a drive
// that another program holds prints nothing here. The lock is tried again,
// and a drive becoming ready waited for, a few seconds each, in pauses of sleep.
// Returns 0, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_SHARING_VIOLATION, ERROR_OPEN_FAILED or ERROR_NOT_ENOUGH_MEMORY.
uint32_t openCdioDrive(const char* driveName, const std::string& path, bool exclusive, SleepCall sleep,
                       CdDevice* device);

// The vendor, model and revision a real drive reports (its INQUIRY answer,
// blanks trimmed), "vendor model revision"; empty when the device cannot be
// opened or does not answer.
std::string cdioDriveIdentity(const std::string& path);
