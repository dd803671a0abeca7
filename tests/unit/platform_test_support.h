// Helpers for the platform tests: a scratch folder for .vdrive files, drive
// assignments that are undone, and the request packets the drive layer sends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/device_table.h"
#include "platform/os/dos_calls.h"
#include "base/return_codes.h"
#include "platform/virtual/vdrive_config.h"
#include "platform/virtual/virtual_drive.h"

namespace platform_test {

constexpr uint32_t DRIVE_OPEN_MODE = 0xE090;  // what the drive layer passes

// A scratch folder, removed with its files at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/vostrel2-platform-XXXXXX";
    char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "/tmp";
  }
  ~ScratchDir() {
    for (const std::string& f : files_) {
      if (unlink(f.c_str()) != 0) rmdir(f.c_str());
    }
    rmdir(path_.c_str());
  }
  // The path of a name in the folder that the test makes itself (a FIFO, a
  // link, a folder), removed with the folder.
  std::string place(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }
  // Writes a file into the folder and gives its path.
  std::string write(const std::string& name, const std::string& text) {
    std::string file = path_ + "/" + name;
    FILE* out = std::fopen(file.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out) {
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
    files_.push_back(file);
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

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

inline ApiRet openDrive(const char* name, HFile* handle, uint32_t mode = DRIVE_OPEN_MODE) {
  uint32_t action = 0;
  return DosOpen(name, handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, mode, nullptr);
}

// Opens a parsed description as a drive without a file; 0 when it failed.
inline HFile installDrive(const VirtualDriveConfig& config) {
  CdDevice device;
  if (makeVirtualDrive(config, &device) != NO_ERROR) return 0;
  HFile handle = 0;
  if (addDevice(device, &handle) != NO_ERROR) {
    device.release(device.state);
    return 0;
  }
  return handle;
}

// Parses a description that the test expects to be good.
inline VirtualDriveConfig parsed(const std::string& text) {
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(text, "/t/test.vdrive", &config, &error)) << error;
  return config;
}

inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One of the three requests whose packet is "CD01" and whose answer is a word.
inline ApiRet wordRequest(HFile h, uint32_t function, uint32_t* word) {
  char parameters[4] = {'C', 'D', '0', '1'};
  uint8_t data[4] = {0, 0, 0, 0};
  uint32_t parameterLength = 4;
  uint32_t dataLength = 4;
  ApiRet rc = DosDevIOCtl(h, IOCTL_CDROMDISK, function, parameters, 4, &parameterLength, data, 4,
                          &dataLength);
  *word = le32(data);
  return rc;
}

inline ApiRet readLong(HFile h, int32_t start, uint16_t count, uint8_t* buffer) {
  uint8_t p[14] = {'C', 'D', '0', '1', 0};
  p[5] = static_cast<uint8_t>(count);
  p[6] = static_cast<uint8_t>(count >> 8);
  uint32_t s = static_cast<uint32_t>(start);
  for (int i = 0; i < 4; ++i) p[7 + i] = static_cast<uint8_t>(s >> (8 * i));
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
  *startMsf = le32(data);
  *control = data[4];
  return rc;
}

}  // namespace platform_test
