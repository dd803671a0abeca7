// A virtual-drive description that the test expects to be good, parsed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/virtual/vdrive_config.h"

// Parses text as the description at path (a disc image it names is looked
// for beside path); a fault fails the test.
inline VirtualDriveConfig parsedDrive(const std::string& text, const std::string& path = "d.vdrive") {
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(text, path, &config, &error)) << error;
  return config;
}
