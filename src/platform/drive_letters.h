// Drive letters: which device stands behind a name such as "D:". The system's
// drive assignment is the environment entry VOSTREL2_DRIVE_<L> (L the letter
// in upper case), whose value is the path of the device.
#pragma once

#include <cstdint>
#include <string>

// Resolves a drive name to the path of its device. Only a letter A to Z (any
// case) followed by ':' and nothing else names a drive. Returns 0 and sets
// *devicePath, or ERROR_INVALID_DRIVE for any other name or an unassigned letter.
uint32_t resolveDriveName(const char* name, std::string* devicePath);

// The name of the environment entry that assigns a device to letter (A to Z,
// any case): "VOSTREL2_DRIVE_D" for 'd'. Empty for anything else.
std::string driveVariableName(char letter);
