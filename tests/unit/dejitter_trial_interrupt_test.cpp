// A signal that comes while the onset after a long silence is on trial: the
// grab goes back to the moment before the onset, so the file holds exactly
// the sectors before it, each as the disc has it, and nothing of what the
// trial held. The same where onsets await a trip back: the file holds the
// sectors before the first of them. Each grab runs in a child process: the
// note of a signal lasts for the life of the process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/sectors.h"
#include "cdrom/cd_drive.h"
#include "check/grab_check.h"
#include "default_grab.h"
#include "dejitter/grab_run.h"
#include "platform/os/dos_calls.h"
#include "platform/os/interrupts.h"
#include "platform/virtual/vdrive_config.h"
#include "test_files.h"
#include "virtual_cd_drive.h"

namespace {

constexpr uint32_t ONSET = 2000;  // the first sector of sound after 70 silent ones
constexpr uint32_t SECTORS = 4000;

// The platform's calls, with a signal raised during the first read of the
// grab's way through the disc that reaches raiseAt (not a far read of the
// spin-up), once raiseAtOnset is set.
bool raiseAtOnset = false;
uint32_t raiseAt = ONSET;
ApiRet interruptingRead(HFile handle, uint32_t category, uint32_t function, void* parameters, uint32_t parameterMax,
                        uint32_t* parameterLength, void* data, uint32_t dataMax, uint32_t* dataLength) {
  if (raiseAtOnset && category == IOCTL_CDROMDISK && function == CDROMDISK_READLONG) {
    const uint8_t* p = static_cast<const uint8_t*>(parameters);
    const uint32_t count = p[5] | uint32_t{p[6]} << 8;
    const uint32_t first = p[7] | uint32_t{p[8]} << 8 | uint32_t{p[9]} << 16 | uint32_t{p[10]} << 24;
    if (first + count > raiseAt && first + 2 * CHUNK_SECTORS > raiseAt && first <= raiseAt) {
      raiseAtOnset = false;
      std::raise(SIGINT);
    }
  }
  return platformSystemCalls.devIOCtl(handle, category, function, parameters, parameterMax, parameterLength, data,
                                      dataMax, dataLength);
}

const CdSystemCalls interruptingCalls{platformSystemCalls.open, interruptingRead, platformSystemCalls.close,
                                      platformSystemCalls.sleep};

std::string describeDrive(uint32_t seed, uint32_t step) {
  return "tracks = 4200\ncontent = loop\nsilence = 1930-1999\njitter = 400\njitter_rate = 0.3\nmodel_seed = " +
         std::to_string(seed) + "\n" + (step != 0 ? "jitter_step = " + std::to_string(step) + "\n" : "");
}

// A grab of the range, interrupted at the onset or not; the grab's exit code.
int grab(const VirtualDriveConfig& config, const std::string& output, bool interrupt, GrabStatistics* stats,
         uint32_t sectors = SECTORS) {
  CdDrive drive;
  if (!openVirtualCdDrive(config, &drive, &interruptingCalls)) return -1;
  const GrabOptions settings = defaultRawGrab(0, sectors, output);
  std::vector<uint8_t> buffer(CHUNK_BYTES);
  raiseAtOnset = interrupt;
  return grabRange(settings, drive, config.discSectors, buffer.data(), stats);
}

TEST(TrialInterruptDeathTest, ASignalDuringAnOnsetsTrialLeavesTheSectorsBeforeItExact) {
  // Forked where it stands: the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  const TempFolder folder;
  const std::string output = folder.at("grab.raw");
  // Drives that stray on 30% of reads within 400 samples, anywhere or by
  // whole sectors; model seeds whose onset is put on trial.
  const struct {
    uint32_t step;
    uint32_t seed;
  } drives[] = {{0, 1}, {0, 2}, {0, 4}, {588, 1}, {588, 2}};
  for (const auto& d : drives) {
    const std::string description = describeDrive(d.seed, d.step);
    SCOPED_TRACE(description);
    VirtualDriveConfig config;
    std::string error;
    ASSERT_TRUE(parseVirtualDrive(description, "memory.vdrive", &config, &error)) << error;
    // Without the signal, the onset is on trial, and the grab is exact.
    GrabStatistics stats;
    testing::internal::CaptureStderr();
    const int whole = grab(config, output, false, &stats);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_EQ(whole, EXIT_OK);
    ASSERT_EQ(stats.onsetsByChunks, 1u);

    EXPECT_EXIT(
        {
          catchInterrupts();
          GrabStatistics childStats;
          std::_Exit(grab(config, output, true, &childStats));
        },
        testing::ExitedWithCode(EXIT_SIGNAL_BASE + SIGINT), "Interrupted: [0-9]+ sectors written");
    GrabComparison comparison;
    ASSERT_TRUE(compareGrabWithDrive(config, output, 0, &comparison, &error)) << error;
    EXPECT_EQ(comparison.differingBytes, 0u) << describeComparison(comparison);
    EXPECT_EQ(comparison.shiftSamples, 0);
    // Up to the onset: nothing that the trial held.
    EXPECT_GT(comparison.audioBytes, uint64_t{ONSET - 100} * RAW_SECTOR_SIZE);
    EXPECT_LE(comparison.audioBytes, uint64_t{ONSET} * RAW_SECTOR_SIZE);
    EXPECT_EQ(comparison.audioBytes % RAW_SECTOR_SIZE, 0u);
  }
}

// A drive that never strays, its onsets after 90 silent sectors every 1000
// held for trips back once 1000 chunks are measured: the first trip holds
// the onsets from sector 27575 on and is made some 8000 sectors later. A
// signal between them leaves the file with the sectors before that onset.
TEST(TrialInterruptDeathTest, ASignalWhileOnsetsAwaitATripBackLeavesTheSectorsBeforeTheFirstExact) {
  GTEST_FLAG_SET(death_test_style, "fast");
  constexpr uint32_t FIRST_HELD = 27575;
  constexpr uint32_t GRABBED = 40000;
  const TempFolder folder;
  const std::string output = folder.at("trip.raw");
  std::string description = "tracks = 41000\ncontent = loop\nsilence =";
  for (uint32_t at = 1500; at < 40000; at += 1000)
    description += " " + std::to_string(at) + "-" + std::to_string(at + 89);
  description += "\n";
  VirtualDriveConfig config;
  std::string error;
  ASSERT_TRUE(parseVirtualDrive(description, "memory.vdrive", &config, &error)) << error;
  GrabStatistics stats;
  testing::internal::CaptureStderr();
  ASSERT_EQ(grab(config, output, false, &stats, GRABBED), EXIT_OK);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_GE(stats.tripsBack, 1u);
  ASSERT_EQ(stats.tripsFailed, 0u);
  raiseAt = FIRST_HELD + 5000;
  EXPECT_EXIT(
      {
        catchInterrupts();
        GrabStatistics childStats;
        std::_Exit(grab(config, output, true, &childStats, GRABBED));
      },
      testing::ExitedWithCode(EXIT_SIGNAL_BASE + SIGINT), "Interrupted: [0-9]+ sectors written");
  raiseAt = ONSET;
  GrabComparison comparison;
  ASSERT_TRUE(compareGrabWithDrive(config, output, 0, &comparison, &error)) << error;
  EXPECT_EQ(comparison.differingBytes, 0u) << describeComparison(comparison);
  EXPECT_EQ(comparison.shiftSamples, 0);
  // Up to the first onset held: nothing that the trip held.
  EXPECT_GT(comparison.audioBytes, uint64_t{FIRST_HELD - 100} * RAW_SECTOR_SIZE);
  EXPECT_LE(comparison.audioBytes, uint64_t{FIRST_HELD + CHUNK_SECTORS} * RAW_SECTOR_SIZE);
  EXPECT_EQ(comparison.audioBytes % RAW_SECTOR_SIZE, 0u);
}

}  // namespace
