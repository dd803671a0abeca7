// The system return codes the platform layer gives, numbered as the drive
// layer's callers expect them (and as they appear in "RC=%ld" messages).
#pragma once

#include <cstdint>

constexpr uint32_t NO_ERROR = 0;                    // success
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;      // the device does not know the function
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;        // a device file named for a drive is missing
constexpr uint32_t ERROR_ACCESS_DENIED = 5;         // no permission to open or read the device
constexpr uint32_t ERROR_INVALID_HANDLE = 6;        // no open device behind the handle
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;     // no room for another open device
constexpr uint32_t ERROR_INVALID_DRIVE = 15;        // the name names no drive
constexpr uint32_t ERROR_NOT_READY = 21;            // no disc in the drive
constexpr uint32_t ERROR_CRC = 23;                  // a bad sector was read
constexpr uint32_t ERROR_SECTOR_NOT_FOUND = 27;     // the request names no sector of the disc
constexpr uint32_t ERROR_READ_FAULT = 30;           // the read failed this time
constexpr uint32_t ERROR_GEN_FAILURE = 31;          // the device failed in another way
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;    // another process holds the drive
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;    // a bad packet, or a request the drive refuses as such
constexpr uint32_t ERROR_OPEN_FAILED = 110;         // the device could not be opened
constexpr uint32_t ERROR_INVALID_CATEGORY = 117;    // the device does not know the category
constexpr uint32_t ERROR_SEM_TIMEOUT = 121;         // the drive did not answer in time: the command was aborted

// True for a failed read that fails the same way however often it is sent
// again: no disc, no such sector, or a request the drive refuses as such
// (a CD-DA read of a data sector among them).
inline bool failsAgainWhenRetried(uint32_t rc) {
  return rc == ERROR_INVALID_FUNCTION || rc == ERROR_NOT_READY || rc == ERROR_SECTOR_NOT_FOUND ||
         rc == ERROR_INVALID_PARAMETER;
}

// True for a failed read that the drive itself has tried hard at before it
// gave up: a sector it could not read, or a command it never finished.
// Sending it again at the same size finds the same; each size is tried once.
inline bool retriedByTheDrive(uint32_t rc) { return rc == ERROR_CRC || rc == ERROR_SEM_TIMEOUT; }
