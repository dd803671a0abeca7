// Drive letters: which device stands behind a name such as "D:". The system's
// drive assignment is the environment entry VOSTREL2_DRIVE_<L> (L the letter
// in upper case), whose value is the path of the device. A letter from D to Z
// without one names the real drive /dev/sr0 to /dev/sr22, in order.
#pragma once

#include <cstdint>
#include <string>

// Resolves a drive name to the path of its device. Only a letter A to Z (any
// case) followed by ':' and nothing else names a drive. Returns 0 and sets
// *devicePath, or ERROR_INVALID_DRIVE for any other name, an empty
// assignment, or a letter A to C without one.
uint32_t resolveDriveName(const char* name, std::string* devicePath);

// The name of the environment entry that assigns a device to letter (A to Z,
// any case): "VOSTREL2_DRIVE_D" for 'd'. Empty for anything else.
std::string driveVariableName(char letter);

// The real drive a letter names when it has no assignment: "/dev/sr0" for
// 'd' or 'D', on to "/dev/sr22" for 'z'. Empty for A to C and anything else.
std::string defaultDrivePath(char letter);

// Why a name for which resolveDriveName gives ERROR_INVALID_DRIVE names no
// drive, and how to assign one: one "Err: " line without its end.
std::string unassignedDriveLine(const char* name);
