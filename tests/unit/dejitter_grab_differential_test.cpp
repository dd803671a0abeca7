// On music, where every window places a chunk, the grab with its history,
// bridges and agreements writes, prints and counts exactly what the plain
// loop does when it moves its automatic preread as the plain loop does: the
// steps for silence must cost nothing where there is none. With the preread
// fitted to the drive it reads elsewhere and writes the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cdrom/cd_drive.h"
#include "base/sectors.h"
#include "dejitter/grab_run.h"
#include "platform/virtual/vdrive_config.h"
#include "grab_output.h"
#include "reference_grab.h"
#include "test_files.h"
#include "virtual_cd_drive.h"

namespace {

struct Outcome {
  int exitCode;
  std::string err;
  std::vector<uint8_t> output;
  GrabStatistics stats;
};

using GrabFunction = int (*)(const GrabOptions&, CdDrive&, uint8_t*, GrabStatistics*);

// One grab from a fresh drive of the description: the same draws for both.
Outcome grabWith(GrabFunction grab, const std::string& description, const GrabOptions& settings) {
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(description, "memory.vdrive", &config, &error)) << error;
  CdDrive drive;
  EXPECT_TRUE(openVirtualCdDrive(config, &drive));
  std::vector<uint8_t> buffer(CHUNK_BYTES);
  Outcome o;
  testing::internal::CaptureStderr();
  o.exitCode = grab(settings, drive, buffer.data(), &o.stats);
  std::fflush(nullptr);
  o.err = withSpeed(testing::internal::GetCapturedStderr(), "0.00");
  o.output = readGrabOutput(settings.outputName);
  std::remove(settings.outputName);
  return o;
}

// The program's grab, given the disc's size as the run driver gives it.
int programGrab(const GrabOptions& s, CdDrive& d, uint8_t* b, GrabStatistics* st) {
  uint32_t discSectors = 0;
  EXPECT_EQ(queryVolumeSize(d, &discSectors), 0u);
  return grabRange(s, d, discSectors, b, st);
}

TEST(GrabDifferential, MusicGrabsEqualThePlainLoopInEveryByteLineAndCount) {
  struct Case {
    const char* name;
    const char* drive;
    std::vector<const char*> options;  // -preread N, -spinup N, -debug, -retry N, -raw
  };
  const Case cases[] = {
      {"exact drive, default spin-up", "", {}},
      {"exact drive, debug", "", {"-debug", "-spinup", "1"}},
      {"jitter 40", "jitter = 40\n", {"-spinup", "0"}},
      {"jitter 400, debug", "jitter = 400\nmodel_seed = 2\n", {"-spinup", "1", "-debug"}},
      {"jitter 2000", "jitter = 2000\nmodel_seed = 3\n", {"-spinup", "1"}},
      {"jitter 2000 at rate 0.3", "jitter = 2000\njitter_rate = 0.3\n", {"-spinup", "0", "-debug"}},
      {"byte errors", "jitter = 400\nbyte_errors = 3\nmodel_seed = 4\n", {"-spinup", "1"}},
      {"fixed preread 5", "jitter = 400\n", {"-spinup", "0", "-preread", "5"}},
      {"fixed preread 13, raw", "jitter = 400\nmodel_seed = 5\n", {"-spinup", "0", "-preread", "13", "-raw"}},
      {"never aligning, retry 2", "byte_errors = 16000\n", {"-spinup", "0", "-retry", "2", "-debug"}},
      {"read faults", "jitter = 40\nread_errors = 0.5\n", {"-spinup", "0"}},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrabOptions settings;
    settings.startSector = 300;
    settings.sectorCount = 2000;
    settings.preread = 5;
    settings.prereadPolicy = PrereadPolicy::Fitted;
    settings.waitTenths = 0;
    settings.noProgress = true;
    const std::string output = folder.path + "/grab.wav";
    settings.outputName = output.c_str();
    for (size_t i = 0; i < c.options.size(); ++i) {
      const std::string option = c.options[i];
      if (option == "-debug") settings.debug = true;
      if (option == "-raw") settings.rawOutput = true;
      if (option == "-spinup") settings.spinupReads = static_cast<uint8_t>(std::stoi(c.options[++i]));
      if (option == "-retry") settings.retryLimit = static_cast<uint32_t>(std::stoi(c.options[++i]));
      if (option == "-preread") {
        settings.preread = static_cast<uint16_t>(std::stoi(c.options[++i]));
        settings.prereadPolicy = PrereadPolicy::Fixed;
      }
    }
    const std::string description = std::string("tracks = 6000\nseed = 11\n") + c.drive;
    const Outcome plain = grabWith(referenceGrab, description, settings);
    // The plain loop's automatic preread, so that every read is the same.
    const PrereadPolicy asked = settings.prereadPolicy;
    if (asked == PrereadPolicy::Fitted) settings.prereadPolicy = PrereadPolicy::LastDeviation;
    const Outcome program = grabWith(programGrab, description, settings);
    EXPECT_EQ(program.exitCode, plain.exitCode);
    EXPECT_EQ(program.output.size(), plain.output.size());
    // A drive that misreads bytes makes the program read again the sectors
    // its two reads of a preread disagree on, which the plain loop does not:
    // other reads, other draws. Its grabs are held to the disc elsewhere.
    const bool misreads = std::string(c.drive).find("byte_errors") != std::string::npos;
    if (misreads && plain.stats.syncErrors == 0) {
      EXPECT_GT(program.stats.doubtfulSectors, 0u);
      continue;
    }
    EXPECT_EQ(program.err, plain.err);
    EXPECT_TRUE(program.output == plain.output) << "the written bytes differ";
    EXPECT_EQ(program.stats.syncErrors, plain.stats.syncErrors);
    EXPECT_EQ(program.stats.rereads, plain.stats.rereads);
    EXPECT_EQ(program.stats.totalDeviation, plain.stats.totalDeviation);
    EXPECT_EQ(program.stats.alignedChunks, plain.stats.alignedChunks);
    // The preread fitted to the drive reads elsewhere, but where the plain
    // loop aligned every chunk it writes the same bytes (unless the drive
    // misreads bytes: other reads, other errors).
    settings.prereadPolicy = asked;
    if (asked == PrereadPolicy::Fitted && plain.stats.syncErrors == 0 && !misreads) {
      const Outcome fitted = grabWith(programGrab, description, settings);
      EXPECT_EQ(fitted.exitCode, plain.exitCode);
      EXPECT_TRUE(fitted.output == plain.output) << "the fitted preread writes other bytes";
      EXPECT_EQ(fitted.stats.syncErrors, 0u);
    }
  }
}

}  // namespace
