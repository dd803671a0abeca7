// A run of tracks ripped as one stream: each track's file and checksums are
// the disc's audio between its bounds for any read offset, one spin-up
// serves the whole run, a perfect drive needs no reread, and the counters go
// to the tracks whose sectors they are about.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/sectors.h"
#include "dejitter/grab_run.h"
#include "dejitter/grab_steps.h"
#include "platform/virtual/disc_content.h"
#include "platform_test_support.h"
#include "rip/track_run.h"
#include "test_files.h"
#include "traced_reads.h"
#include "verify/accuraterip.h"
#include "verify/crc32.h"
#include "virtual_cd_drive.h"

using namespace platform_test;

namespace {

struct Bounds {
  uint32_t start, end;
};

// The disc's bytes of sectors [start, end) as a drive of read offset
// `offset` delivers them after the correction: zeros where it would read
// before the disc or at or past readableEnd.
std::vector<uint8_t> expectedTrack(const VirtualDriveConfig& disc, Bounds b, int32_t offset, uint32_t readableEnd) {
  std::vector<uint8_t> bytes(size_t{b.end - b.start} * RAW_SECTOR_SIZE);
  readDiscBytes(disc, int64_t{b.start} * RAW_SECTOR_SIZE, bytes.data(), bytes.size());
  for (size_t i = 0; i < bytes.size() / BYTES_PER_SAMPLE; ++i) {
    const int64_t at = int64_t{b.start} * SAMPLES_PER_SECTOR + static_cast<int64_t>(i) + offset;
    if (at < 0 || at >= int64_t{readableEnd} * SAMPLES_PER_SECTOR) std::memset(&bytes[i * BYTES_PER_SAMPLE], 0, 4);
  }
  return bytes;
}

std::vector<uint8_t> wavAudio(const std::string& path) {
  const std::string file = readFile(path);
  return file.size() < 44 ? std::vector<uint8_t>() : std::vector<uint8_t>(file.begin() + 44, file.end());
}

struct RunOutcome {
  int exitCode = -1;
  std::vector<RipTrackResult> results;
  std::vector<TrackSums> sums;
  std::string err;
  bool written = false;  // the pipeline wrote every file
  std::string fault;
};

constexpr size_t EVERY_FILE_WRITABLE = SIZE_MAX;

GrabOptions measuredGrab() {
  GrabOptions grab;
  grab.prereadPolicy = PrereadPolicy::Measured;
  grab.waitTenths = 0;
  grab.noProgress = true;
  return grab;
}

// Rips the tracks of the disc at `tracks` (places in bounds) as one run to
// WAV files in dir; the file of the track at place `unwritable` goes to a
// folder that is not there.
RunOutcome ripRun(const VirtualDriveConfig& disc, const std::vector<Bounds>& bounds, const std::vector<size_t>& tracks,
                  int32_t offset, const TempFolder& dir, GrabOptions grab = measuredGrab(),
                  size_t unwritable = EVERY_FILE_WRITABLE) {
  RunOutcome o;
  CdDrive drive;
  EXPECT_TRUE(openVirtualCdDrive(disc, &drive));
  std::vector<uint8_t> chunk(CHUNK_BYTES);
  RipPipeline* pipeline = startPipeline();
  EXPECT_NE(pipeline, nullptr);
  RunContext context;
  context.drive = &drive;
  context.discSectors = disc.discSectors;
  context.readableEnd = bounds.back().end;
  context.offset = offset;
  context.grab = grab;
  context.chunk = chunk.data();
  context.pipeline = pipeline;
  std::vector<RunTrack> run;
  for (size_t t : tracks) {
    RunTrack track;
    track.start = bounds[t].start;
    track.end = bounds[t].end;
    track.output.path = (t == unwritable ? dir.path + "/missing" : dir.path) + "/" + std::to_string(t + 1) + ".wav";
    track.output.format = RipFormat::Wav;
    track.output.trackNumber = static_cast<uint32_t>(t + 1);
    track.output.firstOnDisc = t == 0;
    track.output.lastOnDisc = t + 1 == bounds.size();
    run.push_back(track);
  }
  testing::internal::CaptureStderr();
  o.exitCode = ripTrackRun(context, run, &o.results);
  o.err = testing::internal::GetCapturedStderr();
  o.written = finishPipeline(pipeline, &o.sums, &o.fault);
  closeDrive(drive);
  return o;
}

const std::vector<Bounds> THREE = {{0, 300}, {300, 550}, {550, 950}};

TEST(RipTrackRun, EveryTrackIsTheDiscsAudioBetweenItsBoundsWithItsChecksums) {
  const struct {
    const char* name;
    int32_t offset;
    std::vector<size_t> tracks;
  } cases[] = {
      {"no offset, every track", 0, {0, 1, 2}},
      {"offset +667, every track", 667, {0, 1, 2}},
      {"offset -1164, every track", -1164, {0, 1, 2}},
      {"offset of whole sectors, the last two", 2 * 588, {1, 2}},
      {"offset +30, the middle one alone", 30, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VirtualDriveConfig disc = parsed("tracks = 300 250 400\nseed = 6\njitter = 300\njitter_rate = 0.3\n"
                                           "read_offset = " + std::to_string(c.offset) + "\n");
    TempFolder dir;
    const RunOutcome o = ripRun(disc, THREE, c.tracks, c.offset, dir);
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    ASSERT_TRUE(o.written) << o.fault;
    ASSERT_EQ(o.results.size(), c.tracks.size());
    ASSERT_EQ(o.sums.size(), c.tracks.size());
    for (size_t i = 0; i < c.tracks.size(); ++i) {
      const size_t t = c.tracks[i];
      SCOPED_TRACE(t + 1);
      const std::vector<uint8_t> want = expectedTrack(disc, THREE[t], c.offset, 950);
      EXPECT_TRUE(wavAudio(dir.at(std::to_string(t + 1) + ".wav")) == want);
      EXPECT_EQ(o.results[i].number, t + 1);
      EXPECT_EQ(o.results[i].sectors, THREE[t].end - THREE[t].start);
      EXPECT_EQ(o.results[i].syncErrors, 0u);
      EXPECT_EQ(o.results[i].unreadable, 0u);
      EXPECT_EQ(o.sums[i].crc32, crc32Update(CRC32_START, want.data(), want.size()));
      AccurateRipSum ar = accurateRipStart(want.size() / 4, t == 0, t == 2);
      accurateRipAdd(&ar, want.data(), want.size());
      EXPECT_EQ(o.sums[i].ar1, ar.v1);
      EXPECT_EQ(o.sums[i].ar2, ar.v2);
    }
  }
}

TEST(RipTrackRun, APerfectDriveIsReadInOnePassWithOneSpinUpAndNoReread) {
  const struct {
    const char* name;
    uint32_t limit;  // what the host says it carries a transfer
    uint32_t most;   // sectors a request takes at most
  } cases[] = {
      {"a host that says nothing: a chunk a read", 0, CHUNK_SECTORS},
      {"a host that carries a chunk", CHUNK_SECTORS, CHUNK_SECTORS},
      {"a host that carries 52 sectors", 52, 52},
      {"a host that carries 1000: four chunks a request", 1000, MOST_REQUEST_SECTORS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string trace = dir.at("reads.trace");
    const std::vector<Bounds> bounds = {{0, 3000}, {3000, 5500}, {5500, 9500}};
    const VirtualDriveConfig disc = parsed("tracks = 3000 2500 4000\nseed = 6\ntrace = " + trace +
                                           "\ntransfer_limit = " + std::to_string(c.limit) + "\n");
    const RunOutcome o = ripRun(disc, bounds, {0, 1, 2}, 0, dir);
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    ASSERT_TRUE(o.written) << o.fault;
    ASSERT_EQ(o.results.size(), 3u);
    for (size_t t = 0; t < 3; ++t) {
      EXPECT_EQ(o.results[t].rereads, 0u) << o.results[t].number;
      EXPECT_TRUE(wavAudio(dir.at(std::to_string(t + 1) + ".wav")) == expectedTrack(disc, bounds[t], 0, 9500)) << t;
    }
    const std::vector<std::pair<uint32_t, uint32_t>> reads = tracedReads(trace);
    // The spin-up: ten reads of the first chunk with a far read before each
    // but the first, the first three made again at once.
    const std::vector<uint32_t> spinUp = {0, 0, 4027, 0, 0, 4027, 0, 0, 4027, 0, 4027,
                                          0, 4027, 0, 4027, 0, 4027, 0, 4027, 0, 4027, 0};
    ASSERT_GT(reads.size(), spinUp.size());
    for (size_t i = 0; i < spinUp.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reads[i].first, spinUp[i]);
    }
    // Then every request begins one sector before the next sector to write
    // and takes as much as the host carries up to the disc's end; where
    // less than a chunk is left, a chunk ends at the disc's end. The agreed
    // first chunk is not read again.
    const uint32_t end = 9500;
    uint32_t next = CHUNK_SECTORS;
    for (size_t i = spinUp.size(); i < reads.size(); ++i) {
      SCOPED_TRACE(i);
      const uint32_t request = std::min(c.most, end - (next - 1));
      const bool chunk = request <= CHUNK_SECTORS;
      EXPECT_EQ(reads[i].first, chunk ? std::min(next - 1, end - CHUNK_SECTORS) : next - 1);
      EXPECT_EQ(reads[i].second, chunk ? CHUNK_SECTORS : request);
      next = reads[i].first + reads[i].second;
      if (i + 1 < reads.size()) {
        EXPECT_LT(next, end);
      }
    }
    EXPECT_EQ(next, end);
  }
}

TEST(RipTrackRun, UnreadableSectorsCountForEveryTrackThatReadsThem) {
  // With an offset of 100 samples, sector 300 holds the end of track 1 and
  // the start of track 2.
  const VirtualDriveConfig disc = parsed("tracks = 300 250 400\nseed = 6\nread_offset = 100\n"
                                         "bad_sectors = 150 300 450-451\n");
  TempFolder dir;
  const RunOutcome o = ripRun(disc, THREE, {0, 1, 2}, 100, dir);
  ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
  ASSERT_TRUE(o.written) << o.fault;
  ASSERT_EQ(o.results.size(), 3u);
  EXPECT_EQ(o.results[0].unreadable, 2u);
  EXPECT_EQ(o.results[1].unreadable, 3u);
  EXPECT_EQ(o.results[2].unreadable, 0u);
  // The sectors no read delivered are silence in the tracks, the rest is the disc's.
  std::vector<uint8_t> want = expectedTrack(disc, THREE[1], 100, 950);
  const size_t badFrom = (450 - 300) * RAW_SECTOR_SIZE - 100 * 4;
  std::fill(want.begin() + static_cast<std::ptrdiff_t>(badFrom),
            want.begin() + static_cast<std::ptrdiff_t>(badFrom + 2 * RAW_SECTOR_SIZE), 0);
  std::fill(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(RAW_SECTOR_SIZE - 100 * 4), 0);
  EXPECT_TRUE(wavAudio(dir.at("2.wav")) == want);
  EXPECT_TRUE(wavAudio(dir.at("3.wav")) == expectedTrack(disc, THREE[2], 100, 950));
}

TEST(RipTrackRun, TheRunsCountersAreTheGrabsEachWithTheTracksItsBlocksRead) {
  const std::vector<Bounds> bounds = {{0, 1000}, {1000, 2000}, {2000, 3000}};
  const struct {
    const char* name;
    std::string drive;
    uint32_t retryLimit;
  } cases[] = {
      {"reads that stray past the preread: rereads", "jitter = 2500\njitter_rate = 0.3\nmodel_seed = 4\n", 50},
      {"reads that never align: every chunk written as is", "byte_errors = 16000\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VirtualDriveConfig disc = parsed("tracks = 1000 1000 1000\nseed = 2\n" + c.drive);
    GrabOptions grab = measuredGrab();
    grab.retryLimit = c.retryLimit;
    TempFolder dir;
    const RunOutcome o = ripRun(disc, bounds, {0, 1, 2}, 0, dir, grab);
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    ASSERT_TRUE(o.written) << o.fault;
    ASSERT_EQ(o.results.size(), 3u);
    // The same grab of the whole range on a drive of the same draws.
    CdDrive drive;
    ASSERT_TRUE(openVirtualCdDrive(disc, &drive));
    std::vector<uint8_t> chunk(CHUNK_BYTES);
    grab.startSector = 0;
    grab.sectorCount = 3000;
    GrabStatistics stats;
    testing::internal::CaptureStderr();
    ASSERT_EQ(grabRangeInto(grab, drive, disc.discSectors, chunk.data(),
                            AudioSink{nullptr, [](void*, const uint8_t*, uint32_t) { return true; }}, &stats),
              0);
    testing::internal::GetCapturedStderr();
    closeDrive(drive);
    uint32_t rereads = 0;
    uint32_t sync = 0;
    for (const RipTrackResult& r : o.results) {
      rereads += r.rereads;
      sync += r.syncErrors;
      if (stats.syncErrors > 0) {
        EXPECT_GT(r.syncErrors, 0u) << r.number;
      }
      if (stats.rereads > 30) {
        EXPECT_GT(r.rereads, 0u) << r.number;
      }
    }
    EXPECT_GT(stats.rereads, 0u);
    EXPECT_EQ(rereads, stats.rereads);
    // A chunk that holds the end of one track and the start of the next
    // counts its synchronisation error for both: here two of them do. A
    // first chunk written without agreement may shift all that follows:
    // tracks 2 and 3 count it too.
    EXPECT_EQ(sync, (stats.syncErrors == 0 ? 0 : stats.syncErrors + 2) + (stats.startUnplaced ? 2 : 0));
  }
}

TEST(RipTrackRun, AFileThatCannotBeWrittenEndsTheRunAtItsTrackOrItsEnd) {
  const VirtualDriveConfig disc = parsed("tracks = 300 250 400\nseed = 6\n");
  TempFolder dir;
  const RunOutcome o = ripRun(disc, THREE, {0, 1, 2}, 0, dir, measuredGrab(), 1);
  // The thread meets the failure when it gets to the track: the run stops
  // there, or, when all of it was handed over by then, ends and the
  // pipeline's end tells.
  if (o.exitCode == EXIT_WRITE_FAILED) {
    ASSERT_FALSE(o.results.empty());
    EXPECT_GE(o.results.back().number, 2u);
  } else {
    EXPECT_EQ(o.exitCode, EXIT_OK);
    EXPECT_EQ(o.results.size(), 3u);
  }
  EXPECT_FALSE(o.written);
  EXPECT_EQ(o.fault, "Err: '" + dir.path + "/missing/2.wav.part': cannot be created: No such file or directory (ENOENT)");
}

}  // namespace
