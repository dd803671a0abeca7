// vostrel2-rip --find-offset and the pressing offset of a verdict, end to
// end: virtual drives of known read offsets, with and without jitter, and a
// dBAR file served by a server of the test's own on 127.0.0.1, its
// checksums made here from the disc's own audio.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "http_test_server.h"
#include "parsed_drive.h"
#include "platform/virtual/disc_content.h"
#include "reference_checksums.h"
#include "rip_e2e_support.h"

namespace {

const std::string DISC = "tracks = 2250 1800 3000\nseed = 7\n";
const uint32_t STARTS[] = {0, 2250, 4050, 7050};

// The disc's audio of samples [from, from + count), zeros outside it.
std::vector<uint8_t> discSamples(const VirtualDriveConfig& disc, int64_t from, int64_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 4, 0);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t at = from + i;
    if (at >= 0 && at < int64_t{STARTS[3]} * SAMPLES_PER_SECTOR) readDiscBytes(disc, at * 4, bytes.data() + 4 * i, 4);
  }
  return bytes;
}

// The sum of a track's sector 450, as its definition gives it.
uint32_t sector450Sum(const std::vector<uint8_t>& track) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 588; ++i) {
    const uint8_t* p = track.data() + 4 * (450 * 588 + i);
    sum += (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24) * (i + 1);
  }
  return sum;
}

// A pressing whose audio lies `shift` samples later on its disc than on
// this one: the checksums of every track taken that far on.
std::string pressingShiftedBy(const DiscName& name, int64_t shift, const std::vector<uint8_t>& confidences) {
  const VirtualDriveConfig disc = parsedDrive(DISC);
  std::vector<DbarEntry> entries;
  for (size_t t = 0; t < 3; ++t) {
    const std::vector<uint8_t> track =
        discSamples(disc, int64_t{STARTS[t]} * SAMPLES_PER_SECTOR + shift, int64_t{STARTS[t + 1] - STARTS[t]} * 588);
    entries.push_back(DbarEntry{confidences[t], referenceArSums(track, t == 0, t == 2).v1, sector450Sum(track)});
  }
  return pressing(name, entries);
}


DiscName discName() {
  TempFolder folder;
  return loggedDiscName(ripFrom(folder, DISC, {"--offline", "--tracks", "1"}).log);
}

ProgramRun findOffset(const std::string& vdrive, const std::string& base) {
  TempFolder folder;
  const std::string drive = writeFile(folder.path, "d.vdrive", vdrive);
  return runRip(folder.path, {"d", "--find-offset"}, {{"VOSTREL2_DRIVE_D", drive}, {"VOSTREL2_ACCURATERIP_URL", base}});
}

TEST(FindOffsetEndToEnd, TheReadOffsetOfEveryDriveIsFoundAlsoWithJitter) {
  const DiscName name = discName();
  ASSERT_EQ(name.count, 3u);
  TestHttpServer server;
  ASSERT_TRUE(server.start());
  TestAnswer dbar;
  dbar.body = pressingShiftedBy(name, 0, {4, 6, 3});
  server.answer(dbarPath(name), dbar);
  for (const char* jitter : {"", "jitter = 300\njitter_rate = 0.3\n"}) {
    for (int32_t offset : {667, -1164, 6, 0}) {
      SCOPED_TRACE(std::to_string(offset) + (jitter[0] ? " with jitter" : ""));
      const ProgramRun run = findOffset(DISC + jitter + "read_offset = " + std::to_string(offset) + "\n", server.base());
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, "Read offset: " + std::string(offset > 0 ? "+" : "") + std::to_string(offset) +
                             " (3 of 3 tracks agree, confidence 6)\n");
    }
  }
  // A disc the database does not know.
  TestHttpServer empty;
  ASSERT_TRUE(empty.start());
  const ProgramRun unknown = findOffset(DISC + "read_offset = 667\n", empty.base());
  EXPECT_EQ(unknown.exitCode, 252) << unknown.err;
  EXPECT_EQ(unknown.out, "Read offset: not found\n");
  EXPECT_EQ(empty.requestCount(), 1u);
  // A file of another disc's sums: the sector-450 sums point nowhere.
  TestHttpServer other;
  ASSERT_TRUE(other.start());
  TestAnswer wrong;
  wrong.body = pressing(name, {{4, 0x11111111, 0x22222222}, {6, 0x33333333, 0x44444444}, {3, 1, 2}});
  other.answer(dbarPath(name), wrong);
  const ProgramRun nowhere = findOffset(DISC + "read_offset = 6\n", other.base());
  EXPECT_EQ(nowhere.exitCode, 252) << nowhere.err;
  EXPECT_EQ(nowhere.out, "Read offset: not found\n");
  // Sector-450 sums that point at the offset are no proof without the tracks' own.
  std::string hintOnly = pressingShiftedBy(name, 0, {4, 6, 3});
  for (size_t t = 0; t < 3; ++t) hintOnly[13 + 9 * t + 1] ^= 0x5A;
  TestHttpServer hinted;
  ASSERT_TRUE(hinted.start());
  TestAnswer hints;
  hints.body = hintOnly;
  hinted.answer(dbarPath(name), hints);
  const ProgramRun unconfirmed = findOffset(DISC + "read_offset = 6\n", hinted.base());
  EXPECT_EQ(unconfirmed.exitCode, 252) << unconfirmed.err;
  EXPECT_EQ(unconfirmed.out, "Read offset: not found\n");
  // Without the network and a file there is nothing to search with.
  TempFolder folder;
  const std::string drive = writeFile(folder.path, "d.vdrive", DISC);
  const ProgramRun offline = runRip(folder.path, {"d", "--find-offset", "--offline"}, {{"VOSTREL2_DRIVE_D", drive}});
  EXPECT_EQ(offline.exitCode, 242);
  EXPECT_EQ(offline.err, "Err: --find-offset needs the disc's dBAR file: --accuraterip FILE, or no --offline\n");
}

TEST(FindOffsetEndToEnd, ATrackOfAnotherPressingIsAccurateWithItsPressingOffset) {
  const DiscName name = discName();
  ASSERT_EQ(name.count, 3u);
  // Tracks 1 and 3 as this disc has them; track 2 only in a pressing whose
  // audio lies 30 samples later.
  const std::string same = pressingShiftedBy(name, 0, {4, 6, 3});
  const std::string later = pressingShiftedBy(name, 30, {0, 5, 0});
  std::string first = same;
  first[13 + 9] = 0;  // track 2 of this disc's pressing has no rips
  TestHttpServer server;
  ASSERT_TRUE(server.start());
  TestAnswer dbar;
  dbar.body = first + later;
  server.answer(dbarPath(name), dbar);
  TempFolder folder;
  const Rip rip = ripFrom(folder, DISC + "jitter = 300\njitter_rate = 0.3\nread_offset = -1164\n",
                          {"--offset", "-1164"}, {{"VOSTREL2_ACCURATERIP_URL", server.base()}});
  EXPECT_EQ(rip.run.exitCode, 0) << rip.run.err;
  const auto tracks = loggedTracks(rip.log);
  ASSERT_EQ(tracks.size(), 3u) << rip.log;
  EXPECT_EQ(tracks.at(1).verdict, "accurate (confidence 4)");
  EXPECT_EQ(tracks.at(2).verdict, "accurate (confidence 5, pressing offset +30)");
  EXPECT_EQ(tracks.at(3).verdict, "accurate (confidence 3)");
  // Track 2's line waited for the search, and the lines stay in order.
  const size_t line1 = rip.log.find("\nTrack 01 ");
  const size_t line2 = rip.log.find("\nTrack 02 ");
  const size_t line3 = rip.log.find("\nTrack 03 ");
  EXPECT_TRUE(line1 < line2 && line2 < line3 && line3 != std::string::npos) << rip.log;
  // The file holds the disc's own audio, as ripped with the right offset.
  const VirtualDriveConfig disc = parsedDrive(DISC);
  EXPECT_TRUE(rippedTrack(rip.out, 2250, 4050) == expectedTrack(disc, 2250, 4050, 0, 7050));
  // A pressing shifted farther than any offset the search reaches leaves
  // the track not accurate.
  TestHttpServer plain;
  ASSERT_TRUE(plain.start());
  TestAnswer without;
  without.body = pressingShiftedBy(name, 0, {4, 0, 3}) + pressingShiftedBy(name, 6100, {0, 5, 0});
  plain.answer(dbarPath(name), without);
  TempFolder again;
  const Rip wrong = ripFrom(again, DISC + "read_offset = -1164\n", {"--offset", "-1164"},
                            {{"VOSTREL2_ACCURATERIP_URL", plain.base()}});
  EXPECT_EQ(wrong.run.exitCode, 251) << wrong.run.err;
  EXPECT_EQ(loggedTracks(wrong.log).at(2).verdict, "not accurate");
}

}  // namespace
