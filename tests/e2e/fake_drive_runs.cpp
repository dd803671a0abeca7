/*
 * Puts a disc description and a device path into the environment that loads the fake drive, runs a
 * program under it, and turns the output file and the counts file into values a test can check.
 * Both run functions append the caller's variables after the fake's own.
 */
#include "fake_drive_runs.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/virtual/vdrive_config.h"

Environment fakeDriveEnvironment(const std::string& folder, const FakeDisc& d) {
  // The two texts are joined with nothing between them, so disc must end with a newline or the
  // first fault key would run on in its last line.
  const std::string description = writeFile(folder, "fake.vdrive", d.disc + d.faults);
  const std::string device = folder + "/sr0";
  return {{"VOSTREL2_DRIVE_D", device},
          {"VOSTREL2_FAKE_CDROM", device},
          {"VOSTREL2_FAKE_CDROM_DISC", description},
          {"LD_PRELOAD", VOSTREL2_FAKE_PRELOAD}};
}

ProgramRun runOnFakeDrive(const std::string& folder, const FakeDisc& d, const std::vector<std::string>& args,
                          const Environment& more) {
  Environment env = fakeDriveEnvironment(folder, d);
  env.insert(env.end(), more.begin(), more.end());
  return runProgram(folder, args, env);
}

ProgramRun ripOnFakeDrive(const std::string& folder, const FakeDisc& d, const std::vector<std::string>& args,
                          const Environment& more) {
  Environment env = fakeDriveEnvironment(folder, d);
  env.insert(env.end(), more.begin(), more.end());
  return runRip(folder, args, env);
}

GrabComparison compareWithDisc(const std::string& disc, const std::string& path, int32_t first) {
  VirtualDriveConfig config;
  std::string error;
  // A failure here is recorded against the running test, but the function still goes on and
  // returns a comparison.
  EXPECT_TRUE(parseVirtualDrive(disc, "d.vdrive", &config, &error)) << error;
  GrabComparison c;
  EXPECT_TRUE(compareGrabWithDrive(config, path, first, &c, &error)) << error;
  return c;
}

std::map<std::string, uint32_t> fakeCounts(const std::string& path) {
  std::map<std::string, uint32_t> counts;
  std::istringstream in(readFile(path));
  std::string key;
  uint32_t value = 0;
  while (in >> key >> value) counts[key] = value;
  return counts;
}
