// Helpers for the platform tests: drive assignments that are undone, and the
// request packets the drive layer sends. Scratch folders and virtual drives
// opened without a file come from the test-support library.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "base/return_codes.h"
#include "platform/os/device_table.h"
#include "platform/os/dos_calls.h"
#include "parsed_drive.h"
#include "platform/virtual/vdrive_config.h"
#include "platform/virtual/virtual_drive.h"
#include "test_files.h"
#include "virtual_cd_drive.h"

namespace platform_test {

constexpr uint32_t DRIVE_OPEN_MODE = 0xE090;  // what the drive layer passes

// Assigns a device to a drive letter for one test and undoes it afterwards.
class DriveAssignment {
 public:
  DriveAssignment(char upperLetter, const std::string& devicePath)
      : name_(std::string("VOSTREL2_DRIVE_") + upperLetter) {
    setenv(name_.c_str(), devicePath.c_str(), 1);
  }
  ~DriveAssignment() { unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

// Closes whatever a failed test left open, so that later tests find room.
inline void closeEveryHandle() {
  for (HFile h = 1; h <= DEVICE_TABLE_SIZE; ++h) DosClose(h);
}

// The time the waits of the opens below would have slept, counted instead.
inline uint32_t& pausedMilliseconds() {
  static uint32_t paused = 0;
  return paused;
}

inline uint32_t countPause(uint32_t milliseconds) {
  pausedMilliseconds() += milliseconds;
  return NO_ERROR;
}

// DosOpen as the drive layer calls it, its waits counted, not slept.
inline ApiRet openDrive(const char* name, HFile* handle, uint32_t mode = DRIVE_OPEN_MODE) {
  uint32_t action = 0;
  return DosOpenPausing(name, handle, &action, OPEN_ACTION_OPEN_IF_EXISTS, mode, countPause);
}

// Parses a description that the test expects to be good.
inline VirtualDriveConfig parsed(const std::string& text) { return parsedDrive(text, "/t/test.vdrive"); }

// One of the three requests whose packet is "CD01" and whose answer is a word.
inline ApiRet wordRequest(HFile h, uint32_t function, uint32_t* word) {
  char parameters[4] = {'C', 'D', '0', '1'};
  uint8_t data[4] = {0, 0, 0, 0};
  uint32_t parameterLength = 4;
  uint32_t dataLength = 4;
  ApiRet rc = DosDevIOCtl(h, IOCTL_CDROMDISK, function, parameters, 4, &parameterLength, data, 4,
                          &dataLength);
  *word = readLe32(data);
  return rc;
}

inline ApiRet readLong(HFile h, int32_t start, uint16_t count, uint8_t* buffer) {
  uint8_t p[14] = {'C', 'D', '0', '1', 0};
  writeLe16(p + 5, count);
  writeLe32(p + 7, static_cast<uint32_t>(start));
  uint32_t parameterLength = 14;
  uint32_t dataLength = 4;
  return DosDevIOCtl(h, IOCTL_CDROMDISK, CDROMDISK_READLONG, p, 14, &parameterLength, buffer, 4,
                     &dataLength);
}

inline ApiRet audioDisk(HFile h, uint8_t data[8]) {
  char parameters[4] = {'C', 'D', '0', '1'};
  uint32_t parameterLength = 4;
  uint32_t dataLength = 8;
  return DosDevIOCtl(h, IOCTL_CDROMAUDIO, CDROMAUDIO_GETAUDIODISK, parameters, 4,
                     &parameterLength, data, 8, &dataLength);
}

inline ApiRet audioTrack(HFile h, uint8_t track, uint32_t* startMsf, uint8_t* control) {
  char parameters[5] = {'C', 'D', '0', '1', static_cast<char>(track)};
  uint8_t data[5] = {0, 0, 0, 0, 0};
  uint32_t parameterLength = 5;
  uint32_t dataLength = 5;
  ApiRet rc = DosDevIOCtl(h, IOCTL_CDROMAUDIO, CDROMAUDIO_GETAUDIOTRACK, parameters, 5,
                          &parameterLength, data, 5, &dataLength);
  *startMsf = readLe32(data);
  *control = data[4];
  return rc;
}

}  // namespace platform_test
