/*
 * Turns a name such as "D:" into a device path, from the environment if a variable is set there
 * and otherwise from a fixed rule. When that fails, unassignedDriveLine repeats the same checks to
 * word the reason, so the two must change together.
 */
#include "platform/device/drive_letters.h"

#include <cstdlib>

#include "base/return_codes.h"

std::string driveVariableName(char letter) {
  char upper = letter;
  if (upper >= 'a' && upper <= 'z') upper = static_cast<char>(upper - 'a' + 'A');
  if (upper < 'A' || upper > 'Z') return std::string();
  return std::string("VOSTREL2_DRIVE_") + upper;
}

uint32_t resolveDriveName(const char* name, std::string* devicePath) {
  // Evaluated left to right, so a short name stops at its terminator before a later byte is read.
  if (name == nullptr || name[0] == '\0' || name[1] != ':' || name[2] != '\0')
    return ERROR_INVALID_DRIVE;
  std::string variable = driveVariableName(name[0]);
  if (variable.empty()) return ERROR_INVALID_DRIVE;
  const char* value = std::getenv(variable.c_str());
  // Unset and empty differ: an unset variable falls back to the default drive, an empty one leaves
  // the letter without a device.
  if (value == nullptr) {
    std::string real = defaultDrivePath(name[0]);
    if (real.empty()) return ERROR_INVALID_DRIVE;
    *devicePath = real;
    return NO_ERROR;
  }
  if (value[0] == '\0') return ERROR_INVALID_DRIVE;
  *devicePath = value;
  return NO_ERROR;
}

std::string unassignedDriveLine(const char* name) {
  const std::string shown = name == nullptr ? std::string() : std::string(name);
  const std::string variable = name == nullptr ? std::string() : driveVariableName(name[0]);
  const char* const choices = "a CD drive such as /dev/sr0, a .cue sheet or a .vdrive file";
  // An empty first argument gives the letter 0, which ends the name before its colon.
  if (shown.empty())
    return "Err: drive letter '' (the first argument is empty) names no drive: drive letters are A to Z (D: is /dev/sr0)";
  if (variable.empty() || shown.size() != 2 || shown[1] != ':')
    return "Err: drive " + shown + " no such drive: drive letters are A to Z (D: is /dev/sr0)";
  const char* value = std::getenv(variable.c_str());
  if (value != nullptr && value[0] == '\0')
    return "Err: drive " + shown + " has no device: " + variable + " is set but empty; set it to " + choices;
  return "Err: drive " + shown + " has no device: set " + variable + " to " + choices;
}

std::string defaultDrivePath(char letter) {
  const std::string variable = driveVariableName(letter);
  if (variable.empty()) return std::string();
  // The variable's name ends in the letter, already in upper case.
  const char upper = variable.back();
  if (upper < 'D') return std::string();
  // Counting starts at D, so F gives /dev/sr2.
  return "/dev/sr" + std::to_string(upper - 'D');
}
