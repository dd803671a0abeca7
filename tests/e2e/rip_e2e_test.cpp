// vostrel2-rip end to end through virtual drives with a read offset that
// jitter: every track's decoded audio is the disc's between its table-of-
// contents bounds (zeros only where no drive reads), its checksums are
// those of the definitions computed here, dBAR files written here give the
// verdicts and exit codes, and the rip played back as a drive is the disc.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "rip_e2e_support.h"
#include "parsed_drive.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/disc_image.h"
#include "platform/virtual/vdrive_config.h"
#include "reference_checksums.h"

namespace {

// The tracks add up to 7050 sectors, the disc end that the tests on this disc pass as readableEnd.
// Tests append their own lines, such as read_offset, so the text has to end in a newline.
const std::string DISC = "tracks = 2250 1800 3000\nseed = 7\njitter = 300\njitter_rate = 0.3\n";

// Eight digits with leading zeros, in upper case. The result is compared as text with the log's
// test CRC32 column and its AccurateRip lines, so padding and case both matter.
std::string hex(uint32_t n) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(n));
  return text;
}

// Sectors from the start of the disc; end is the first sector after the track, so the length is
// end - start.
struct TrackBounds {
  uint32_t number, start, end;
};
// Running sums of the lengths in DISC: 2250, 2250 + 1800 = 4050, 4050 + 3000 = 7050. A change to
// the tracks there has to be made here too.
const TrackBounds THREE_TRACKS[] = {{1, 0, 2250}, {2, 2250, 4050}, {3, 4050, 7050}};

TEST(RipEndToEnd, WithTheRightOffsetEveryTrackIsTheDiscsAudioAndItsChecksums) {
  // One offset of each sign, both longer than a sector's 588 samples (667 = 588 + 79, 1164 = 588 +
  // 576), so the correction has to cross sector bounds and reach beyond a different end of the
  // disc each time.
  for (int32_t offset : {667, -1164}) {
    SCOPED_TRACE(offset);
    const std::string vdrive = DISC + "read_offset = " + std::to_string(offset) + "\n";
    const VirtualDriveConfig disc = parsedDrive(vdrive);
    TempFolder folder;
    const Rip rip = ripFrom(folder, vdrive, {"--offset", std::to_string(offset), "--offline"});
    ASSERT_EQ(rip.run.exitCode, 0) << rip.run.err;
    EXPECT_EQ(listFolder(rip.out), (std::vector<std::string>{"01.flac", "02.flac", "03.flac", "disc.cue", "rip.log"}));
    const std::map<uint32_t, LoggedTrack> logged = loggedTracks(rip.log);
    // Stops here if a track line did not parse, because the at() calls below would throw for a
    // missing number.
    ASSERT_EQ(logged.size(), 3u) << rip.log;
    for (const TrackBounds& t : THREE_TRACKS) {
      SCOPED_TRACE(t.number);
      const std::vector<uint8_t> want = expectedTrack(disc, t.start, t.end, offset, 7050);
      const std::vector<uint8_t> got = rippedTrack(rip.out, t.start, t.end);
      EXPECT_TRUE(got == want);
      // The two flags mark the disc's first and last track, whose outer ends AccurateRip sums
      // treat differently. The CRC32 has no such exception and covers the whole track.
      const ReferenceArSums ar = referenceArSums(want, t.number == 1, t.number == 3);
      const LoggedTrack& line = logged.at(t.number);
      EXPECT_EQ(line.crc32, referenceCrc32(want)) << line.line;
      EXPECT_EQ(line.ar1, ar.v1) << line.line;
      EXPECT_EQ(line.ar2, ar.v2) << line.line;
      EXPECT_EQ(line.verdict, "not checked");
    }
    // Zeros only at the disc's end for a positive offset, at its start for a negative one.
    const std::vector<uint8_t> first = expectedTrack(disc, 0, 2250, offset, 7050);
    const std::vector<uint8_t> last = expectedTrack(disc, 4050, 7050, offset, 7050);
    // Each comparison has to agree with the offset's sign, so it checks both ways: at +667 the
    // disc's first sample must not be zero while its last one must be, and at -1164 the reverse.
    // This also guards expectedTrack itself, which the loop above relies on.
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 4) == std::vector<uint8_t>(4, 0), offset < 0);
    EXPECT_EQ(std::vector<uint8_t>(last.end() - 4, last.end()) == std::vector<uint8_t>(4, 0), offset > 0);
    // The first line is 19 characters long with its newline, and compare at position 0 ties it to
    // the start of the log.
    EXPECT_EQ(rip.log.compare(0, 19, "vostrel2-rip 2.0.0\n"), 0);
    EXPECT_NE(rip.log.find("\nDrive: d: virtual drive " + folder.path + "/d.vdrive\n"), std::string::npos);
    // std::to_string writes a minus but no plus, so the plus the log shows is added by hand.
    EXPECT_NE(rip.log.find("Read offset correction: " + std::string(offset > 0 ? "+" : "") +
                           std::to_string(offset) + " samples\n"),
              std::string::npos);
    // Under --offline no track is looked up, so all three count as not checked, yet they are
    // secure and the exit code is 0.
    EXPECT_NE(rip.log.find("\nSummary: 3 tracks, 3 grabbed cleanly, 0 accurate, 0 not accurate, 0 not in "
                           "database, 3 not checked, 3 secure, 0 suspicious, 0 damaged, 0 unverified; exit code 0\n"),
              std::string::npos);
  }
}

TEST(RipEndToEnd, EveryTrackIsVostrel2sGrabOfItWithTheSameCorrectionAndAPerfectDriveRereadsNothing) {
  // The running sums of 1200, 50, 1650 and 600. Track 2 is just 50 sectors long, so the offsets
  // are also tried on a short track between two longer ones.
  const TrackBounds tracks[] = {{1, 0, 1200}, {2, 1200, 1250}, {3, 1250, 2900}, {4, 2900, 3500}};
  // No correction, one of each sign that is not a whole number of sectors, and exactly two sectors
  // (1176 samples).
  for (int32_t offset : {0, 667, -1164, 2 * 588}) {
    SCOPED_TRACE(offset);
    // No jitter line here, unlike DISC, which is why both programs are expected to report no
    // synchronization errors and no rereads.
    const std::string vdrive = "tracks = 1200 50 1650 600\nseed = 12\nread_offset = " + std::to_string(offset) + "\n";
    TempFolder folder;
    const Rip rip = ripFrom(folder, vdrive, {"--offset", std::to_string(offset)});
    ASSERT_EQ(rip.run.exitCode, 0) << rip.run.err;
    // What the drive delivers, track by track as vostrel2 grabs them, is one
    // stream; the correction takes each track's samples from it offset later.
    std::string stream;
    for (const TrackBounds& t : tracks) {
      const std::string raw = "t" + std::to_string(t.number) + ".raw";
      // The grab gets no offset option, so its raw file holds the samples where the drive puts
      // them. The description that ripFrom wrote is used again, so both programs read the same
      // disc.
      const ProgramRun grab = runProgram(folder.path, {"d", "-track", std::to_string(t.number), "-noprogress", "-raw",
                                                       "-file", raw},
                                         {{"VOSTREL2_DRIVE_D", folder.path + "/d.vdrive"}});
      ASSERT_EQ(grab.exitCode, 0) << grab.err;
      EXPECT_NE(grab.err.find("Synchronization errors/rereadings: 0/0."), std::string::npos) << grab.err;
      stream += readFile(folder.path + "/" + raw);
    }
    // The tracks have to join without a gap or an overlap, or the sample index used below would
    // not be a position on the disc.
    ASSERT_EQ(stream.size(), size_t{3500} * SECTOR);
    const std::map<uint32_t, LoggedTrack> logged = loggedTracks(rip.log);
    ASSERT_EQ(logged.size(), 4u) << rip.log;
    for (const TrackBounds& t : tracks) {
      SCOPED_TRACE(t.number);
      // Filled with zeros first, so samples that fall outside the stream stay silent without a
      // branch of their own.
      std::vector<uint8_t> corrected(size_t{t.end - t.start} * SECTOR, 0);
      for (size_t i = 0; i < corrected.size() / 4; ++i) {
        // Track 2 starts at sample 1200 * 588 = 705600; with offset 667 its first sample is stream
        // sample 706267, at byte 2825068.
        const int64_t at = int64_t{t.start} * SAMPLES_PER_SECTOR + static_cast<int64_t>(i) + offset;
        if (at >= 0 && at < 3500 * SAMPLES_PER_SECTOR) std::memcpy(&corrected[4 * i], &stream[size_t(at) * 4], 4);
      }
      EXPECT_TRUE(rippedTrack(rip.out, t.start, t.end) == corrected);
      EXPECT_NE(logged.at(t.number).line.find("  sync errors 0  rereads 0  unreadable 0  "), std::string::npos)
          << logged.at(t.number).line;
    }
  }
}

// The counterpart of the first test: the drive is off by 667 samples and the rip is told 0. Were
// the sums insensitive to a shift, the matches elsewhere would prove little, so each of the three
// has to differ on each track.
TEST(RipEndToEnd, TheWrongOffsetGivesOtherChecksums) {
  const std::string vdrive = DISC + "read_offset = 667\n";
  const VirtualDriveConfig disc = parsedDrive(vdrive);
  TempFolder folder;
  const Rip rip = ripFrom(folder, vdrive, {"--offset", "0"});
  ASSERT_EQ(rip.run.exitCode, 0) << rip.run.err;
  const std::map<uint32_t, LoggedTrack> logged = loggedTracks(rip.log);
  ASSERT_EQ(logged.size(), 3u) << rip.log;
  for (const TrackBounds& t : THREE_TRACKS) {
    SCOPED_TRACE(t.number);
    // The audio a rip with the right correction would hold, not what this rip wrote.
    const std::vector<uint8_t> right = expectedTrack(disc, t.start, t.end, 667, 7050);
    const ReferenceArSums ar = referenceArSums(right, t.number == 1, t.number == 3);
    EXPECT_NE(logged.at(t.number).crc32, referenceCrc32(right));
    EXPECT_NE(logged.at(t.number).ar1, ar.v1);
    EXPECT_NE(logged.at(t.number).ar2, ar.v2);
  }
}

TEST(RipEndToEnd, DbarFilesGiveTheVerdictsAndTheExitCode) {
  const std::string vdrive = DISC + "read_offset = -1164\n";
  const VirtualDriveConfig disc = parsedDrive(vdrive);
  std::vector<ReferenceArSums> sums;
  // The sums come from the expected audio and not from a rip, so the dBAR files made of them test
  // the ripper against independent values.
  for (const TrackBounds& t : THREE_TRACKS)
    sums.push_back(referenceArSums(expectedTrack(disc, t.start, t.end, -1164, 7050), t.number == 1, t.number == 3));
  TempFolder probe;
  // A rip of one track is enough to learn the disc's name, since the log gives the IDs of the
  // whole disc; the count of 3 below confirms that it is not reduced to the tracks ripped.
  const DiscName name = loggedDiscName(ripFrom(probe, vdrive, {"--offset", "-1164", "--tracks", "2"}).log);
  ASSERT_EQ(name.count, 3u);
  // Two pressings; each track is in one of them by AR1 or AR2, the other
  // pressing holding another checksum for it.
  const std::string good = pressing(name, {{5, sums[0].v1}, {7, sums[1].v2}, {3, 0xDEADBEEF}}) +
                           pressing(name, {{2, 0x12345678}, {12, sums[1].v1}, {9, sums[2].v2}});
  // Differs from good in track 2 alone, where both checksums are off by the smallest step, so
  // tracks 1 and 3 have to stay accurate.
  const std::string wrong = pressing(name, {{5, sums[0].v1}, {7, sums[1].v2 ^ 1}, {3, 0xDEADBEEF}}) +
                            pressing(name, {{2, 0x12345678}, {12, sums[1].v1 + 1}, {9, sums[2].v2}});
  DiscName other = name;
  // A single changed ID makes it another disc. The checksums put under it are this disc's own, so
  // a lookup that ignored the IDs would call the tracks accurate and fail the case.
  other.id1 += 1;
  const std::string otherDisc = pressing(other, {{5, sums[0].v1}, {7, sums[1].v2}, {3, sums[2].v1}});
  // The modes differ in which tracks get a test pass: "auto" tests those the database did not
  // confirm, "test" tests all and "none" tests none. A mismatch exits with 251 even though the
  // test pass agrees; tracks missing from the database exit with 0 when a test pass proves them
  // and with 252 when nothing does.
  const struct {
    const char* name;
    std::string dbar;
    const char* verify;
    int exitCode;
    std::vector<std::string> verdicts;
    std::vector<std::string> tests;    // the test CRC32 column: "-" without a test pass, "+" with one
    std::vector<std::string> details;  // lines the log gives under the tracks
  } cases[] = {
      {"every track in a pressing", good, "auto", 0,
       {"accurate (confidence 5)", "accurate (confidence 12)", "accurate (confidence 9)"}, {"-", "-", "-"},
       {"AR1 matches pressing 1 (confidence 5) of 2 pressings; confidence 7 in all",
        "AR2 matches pressing 1 (confidence 7), AR1 matches pressing 2 (confidence 12) of 2 pressings; confidence 19 "
        "in all",
        "AR2 matches pressing 2 (confidence 9) of 2 pressings; confidence 12 in all"}},
      {"a wrong checksum for track 2", wrong, "auto", 251,
       {"accurate (confidence 5)", "not accurate", "accurate (confidence 9)"}, {"-", "+", "-"},
       {"no match; the database has " + hex(sums[1].v2 ^ 1) + " (pressing 1, confidence 7), " + hex(sums[1].v1 + 1) +
        " (pressing 2, confidence 12)"}},
      {"another disc's file, proven by test passes", otherDisc, "auto", 0,
       {"not in database", "not in database", "not in database"}, {"+", "+", "+"}, {}},
      {"another disc's file, nothing proven", otherDisc, "none", 252,
       {"not in database", "not in database", "not in database"}, {"-", "-", "-"}, {}},
      {"every track in a pressing, and tested", good, "test", 0,
       {"accurate (confidence 5)", "accurate (confidence 12)", "accurate (confidence 9)"}, {"+", "+", "+"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    writeFile(folder.path, "dbar.bin", c.dbar);
    const Rip rip = ripFrom(folder, vdrive, {"--offset", "-1164", "--accuraterip", "dbar.bin", "--verify", c.verify});
    EXPECT_EQ(rip.run.exitCode, c.exitCode) << rip.run.err;
    const std::map<uint32_t, LoggedTrack> logged = loggedTracks(rip.log);
    ASSERT_EQ(logged.size(), 3u) << rip.log;
    for (uint32_t t = 1; t <= 3; ++t) {
      EXPECT_EQ(logged.at(t).verdict, c.verdicts[t - 1]) << t;
      const LoggedTrack& l = logged.at(t);
      // Reduces the column to whether there was a test pass, because the table cannot know the CRC
      // itself; the check after it compares the value.
      EXPECT_EQ(l.testCrc32 == "-" ? "-" : "+", c.tests[t - 1]) << t;
      // A test pass of a clean drive reads what the copy holds.
      EXPECT_TRUE(l.testCrc32 == "-" || l.testCrc32 == hex(l.crc32)) << t;
      // The copy column judges the reading, not the database: in the case with the wrong checksum,
      // track 2 is "not accurate" and still "secure". An accurate track is secure without a test
      // pass.
      EXPECT_EQ(l.copy, std::string(c.verify) == "none" ? "unverified" : "secure") << t;
    }
    for (const std::string& detail : c.details) {
      SCOPED_TRACE(detail);
      // The newlines on both sides make the detail match a whole line, so extra text before or
      // after it fails.
      EXPECT_NE(rip.log.find("\n  AccurateRip: " + detail + "\n"), std::string::npos) << rip.log;
    }
    EXPECT_NE(rip.log.find("AccurateRip check: dbar.bin\n"), std::string::npos);
    // A file of another disc is said in the log, not only on standard error.
    EXPECT_EQ(rip.log.find("\nWarn: 'dbar.bin' holds no pressing of this disc (") != std::string::npos,
              c.dbar == otherDisc);
  }
  // A truncated file is one clear error, before the drive is read.
  TempFolder folder;
  // Two pressings of 40 bytes make 80, less 3 is 77. The first is whole, and the second starts at
  // byte 40 with 37 bytes left, which are the numbers in the message.
  writeFile(folder.path, "dbar.bin", good.substr(0, good.size() - 3));
  const Rip rip = ripFrom(folder, vdrive, {"--accuraterip", "dbar.bin"});
  EXPECT_EQ(rip.run.exitCode, 242);
  EXPECT_EQ(rip.run.err, "Err: dbar.bin: truncated at byte 40: a pressing of 3 tracks needs 40 bytes, 37 left\n");
  // ripFrom made the folder before the run, so an empty list shows that the rip wrote nothing into
  // it, not even a log.
  EXPECT_EQ(listFolder(rip.out), std::vector<std::string>{});
}

// A disc of one track has its first and last track in one, so both end rules apply to the same
// sums; on the disc of four, tracks 1 and 4 take one rule each and tracks 2 and 3 take neither.
TEST(RipEndToEnd, TheDiscsEndsFollowTheAccurateRipRuleOnOneTrackAndOnSeveral) {
  const struct {
    const char* name;
    std::string vdrive;
    std::vector<TrackBounds> tracks;
  } discs[] = {
      {"one track", "tracks = 3000\nseed = 3\nread_offset = 30\n", {{1, 0, 3000}}},
      {"several", "tracks = 400 300 500 200\nseed = 4\nread_offset = 30\n",
       {{1, 0, 400}, {2, 400, 700}, {3, 700, 1200}, {4, 1200, 1400}}},
  };
  for (const auto& d : discs) {
    SCOPED_TRACE(d.name);
    const VirtualDriveConfig disc = parsedDrive(d.vdrive);
    TempFolder folder;
    const Rip rip = ripFrom(folder, d.vdrive, {"--offset", "30"});
    ASSERT_EQ(rip.run.exitCode, 0) << rip.run.err;
    const std::map<uint32_t, LoggedTrack> logged = loggedTracks(rip.log);
    ASSERT_EQ(logged.size(), d.tracks.size()) << rip.log;
    // The end of the audio, 3000 or 1400 sectors. With offset 30 the last 30 samples before it are
    // zeros.
    const uint32_t end = d.tracks.back().end;
    for (const TrackBounds& t : d.tracks) {
      SCOPED_TRACE(t.number);
      const std::vector<uint8_t> want = expectedTrack(disc, t.start, t.end, 30, end);
      const bool first = t.number == 1;
      // Works because the tracks are numbered from 1 without gaps.
      const bool last = t.number == d.tracks.size();
      const ReferenceArSums ruled = referenceArSums(want, first, last);
      EXPECT_EQ(logged.at(t.number).ar1, ruled.v1);
      EXPECT_EQ(logged.at(t.number).ar2, ruled.v2);
      // At the disc's ends the rule changes the sums.
      if (first || last) {
        // Shows that the flags matter for this audio: if both ways of summing gave the same
        // number, the two checks above would pass with the rule left out.
        EXPECT_NE(logged.at(t.number).ar1, referenceArSums(want, false, false).v1);
      }
    }
  }
}

TEST(RipEndToEnd, TheRipPlaysBackAsTheSameDisc) {
  const std::string vdrive = DISC + "read_offset = 667\n";
  TempFolder folder;
  // Also covers the option written with an equals sign and an explicit plus.
  const Rip rip = ripFrom(folder, vdrive, {"--offset=+667"});
  ASSERT_EQ(rip.run.exitCode, 0) << rip.run.err;
  const std::string source = folder.path + "/d.vdrive";
  const std::string sheet = rip.out + "/disc.cue";
  // The source and the rip are each attached as drive d in turn, so the printed tables can be
  // compared as whole text without a difference in the letter.
  const ProgramRun sourceToc = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", source}});
  const ProgramRun ripToc = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", sheet}});
  EXPECT_EQ(ripToc.exitCode, 3);
  EXPECT_EQ(ripToc.err, sourceToc.err);
  // A grab of the middle track from the rip is that track of the disc.
  const ProgramRun grab =
      runProgram(folder.path, {"d", "-track", "2", "-noprogress", "-file", "t2.raw", "-raw"}, {{"VOSTREL2_DRIVE_D", sheet}});
  ASSERT_EQ(grab.exitCode, 0) << grab.err;
  const std::string raw = readFile(folder.path + "/t2.raw");
  // The grab has no correction, yet the expected audio is that for offset 667: the rip already
  // holds the shifted samples, and reading its sheet must not shift them again.
  const std::vector<uint8_t> want = expectedTrack(parsedDrive(vdrive), 2250, 4050, 667, 7050);
  EXPECT_TRUE(std::vector<uint8_t>(raw.begin(), raw.end()) == want);
}

TEST(RipEndToEnd, ARipOfADiscImageIntoItsOwnFolderIsRefused) {
  TempFolder folder;
  // Leaves out --offset and --format, so this rip makes FLAC files; its sheet then serves as the
  // disc for the two runs below.
  const Rip first = ripFrom(folder, "tracks = 300 200\nseed = 2\n", {});
  ASSERT_EQ(first.run.exitCode, 0) << first.run.err;
  const std::string before = readFile(first.out + "/01.flac");
  // Same folder, but the drive is now the sheet inside it. The refusal has to come before anything
  // is written, which the unchanged 01.flac checks.
  const ProgramRun again =
      runRip(folder.path, {"i", "--no-progress", "-o", "out"}, {{"VOSTREL2_DRIVE_I", first.out + "/disc.cue"}});
  EXPECT_EQ(again.exitCode, 244);
  EXPECT_EQ(again.err, "Err: output file 'out/disc.cue' is the CUE sheet '" + first.out +
                           "/disc.cue': the rip reads the disc from it and would destroy it\n");
  EXPECT_TRUE(readFile(first.out + "/01.flac") == before);
  // Into another folder the rip of the rip is the same audio.
  mkdir((folder.path + "/again").c_str(), 0755);
  const ProgramRun copy =
      runRip(folder.path, {"i", "--no-progress", "-o", "again"}, {{"VOSTREL2_DRIVE_I", first.out + "/disc.cue"}});
  ASSERT_EQ(copy.exitCode, 0) << copy.err;
  // Compares the files and not only their audio, so the encoded FLAC must come out byte for byte
  // the same.
  EXPECT_TRUE(readFile(folder.path + "/again/01.flac") == before);
  EXPECT_TRUE(readFile(folder.path + "/again/02.flac") == readFile(first.out + "/02.flac"));
}

TEST(RipEndToEnd, WavFilesAndAnEnhancedCdsAudioSession) {
  // The third track is data, so the rip should give two files, and the audio ends at sector 600 +
  // 450 = 1050.
  const std::string vdrive = "tracks = 600 450 300:data\nseed = 9\njitter = 200\njitter_rate = 0.3\nread_offset = 100\n";
  const VirtualDriveConfig disc = parsedDrive(vdrive);
  TempFolder folder;
  const Rip rip = ripFrom(folder, vdrive, {"--offset", "100", "--format", "wav"});
  ASSERT_EQ(rip.run.exitCode, 0) << rip.run.err;
  EXPECT_EQ(listFolder(rip.out), (std::vector<std::string>{"01.wav", "02.wav", "disc.cue", "rip.log"}));
  // The audio ends where the data track starts: nothing of it is read as audio.
  const std::vector<uint8_t> want = expectedTrack(disc, 600, 1050, 100, 1050);
  const std::string wav = readFile(rip.out + "/02.wav");
  // The samples follow a 44-byte header, so the size check also rules out extra chunks, and the
  // comparison below skips those 44 bytes.
  ASSERT_EQ(wav.size(), 44 + want.size());
  EXPECT_TRUE(std::vector<uint8_t>(wav.begin() + 44, wav.end()) == want);
  EXPECT_NE(rip.log.find("  track  3  start    1050  sectors     300  data\n"), std::string::npos) << rip.log;
  // The disc ID counts the two audio tracks and leaves out the data track.
  EXPECT_NE(rip.log.find("AccurateRip disc ID: 002-"), std::string::npos);
}

TEST(RipEndToEnd, ARipThroughLibcdioEqualsTheVirtualDrivesOfTheSameDisc) {
  const std::string vdrive = DISC + "read_offset = 667\n";
  TempFolder fake;
  mkdir((fake.path + "/out").c_str(), 0755);
  const std::string description = writeFile(fake.path, "fake.vdrive", vdrive);
  // The same path is given as the drive's device and as the one the preloaded library answers for,
  // so the two settings have to agree. The disc behind it comes from the description file.
  const std::string device = fake.path + "/sr0";
  const ProgramRun onFake = runRip(fake.path, {"d", "--no-progress", "--offset", "667", "-o", "out"},
                                   {{"VOSTREL2_DRIVE_D", device},
                                    {"VOSTREL2_FAKE_CDROM", device},
                                    {"VOSTREL2_FAKE_CDROM_DISC", description},
                                    {"LD_PRELOAD", VOSTREL2_FAKE_PRELOAD}});
  ASSERT_EQ(onFake.exitCode, 0) << onFake.err;
  TempFolder virtualFolder;
  const Rip onVirtual = ripFrom(virtualFolder, vdrive, {"--offset", "667"});
  ASSERT_EQ(onVirtual.run.exitCode, 0) << onVirtual.run.err;
  const std::string fakeOut = fake.path + "/out";
  ASSERT_EQ(listFolder(fakeOut), listFolder(onVirtual.out));
  // The log is left out of this loop because some of its lines differ between runs; it is compared
  // further down without them.
  for (const char* file : {"01.flac", "02.flac", "03.flac", "disc.cue"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(readFile(fakeOut + "/" + file) == readFile(onVirtual.out + "/" + file));
  }
  // The logs differ in the drive alone: the real drive names itself.
  std::string fakeLog = readFile(fakeOut + "/rip.log");
  std::string virtualLog = onVirtual.log;
  const std::string fakeDrive = "Drive: d: VOSTREL2 FAKE CD-ROM";
  const size_t at = fakeLog.find("\n" + fakeDrive);
  // An ASSERT, since the next search starts from this position.
  ASSERT_NE(at, std::string::npos) << fakeLog;
  EXPECT_NE(fakeLog.find(" at " + device + "\n", at), std::string::npos);
  // Removes the lines that may differ between the two runs. Each erase begins at the newline
  // before the line and stops short of the one after it, so the neighbouring lines stay apart. The
  // log is taken by value, which leaves the caller's text whole.
  const auto withoutDrive = [](std::string log) {
    for (const char* name : {"\nDrive: ", "\nStarted: ", "\nLog SHA-256: "}) {
      const size_t line = log.find(name);
      if (line != std::string::npos) log.erase(line, log.find('\n', line + 1) - line);
    }
    return log;
  };
  EXPECT_EQ(withoutDrive(fakeLog), withoutDrive(virtualLog));
  EXPECT_EQ(loggedTracks(fakeLog).size(), 3u);
}

TEST(RipEndToEnd, SectorsTheDriveCannotReadAreSilenceInTheTrackAndItsLine) {
  // The range includes both ends, so three sectors are bad, all inside track 2 (2250 to 4050).
  const std::string vdrive = DISC + "bad_sectors = 3000-3002\n";
  TempFolder folder;
  const Rip rip = ripFrom(folder, vdrive, {});
  EXPECT_EQ(rip.run.exitCode, 250) << rip.run.err;
  const std::map<uint32_t, LoggedTrack> logged = loggedTracks(rip.log);
  ASSERT_EQ(logged.size(), 3u) << rip.log;
  EXPECT_NE(logged.at(2).line.find("  unreadable 3  "), std::string::npos) << logged.at(2).line;
  EXPECT_NE(logged.at(1).line.find("  unreadable 0  "), std::string::npos) << logged.at(1).line;
  // The rip is given no offset, so the bad sectors line up with whole sectors of the track.
  std::vector<uint8_t> want = expectedTrack(parsedDrive(vdrive), 2250, 4050, 0, 7050);
  // Sectors 750 to 752 of the track, bytes 1764000 up to 1771056. The audio around them has to
  // survive, so the whole track is compared.
  std::fill(want.begin() + (3000 - 2250) * SECTOR, want.begin() + (3003 - 2250) * SECTOR, 0);
  EXPECT_TRUE(rippedTrack(rip.out, 2250, 4050) == want);
  EXPECT_NE(rip.log.find("\nSummary: 3 tracks, 2 grabbed cleanly, "), std::string::npos);
}

// A disc that ends in silence, from a drive whose every read jitters: no
// reads of that silence prove it, so the grab of the last track stops short
// of the disc's end, and the sectors left out count as unreadable.
TEST(RipEndToEnd, ADiscEndTheDriveCannotDeliverIsUnreadableInItsTrack) {
  // The silence covers the last 100 of 600 sectors, all of them in track 2, so track 1 has to stay
  // free of unreadable sectors.
  const std::string vdrive = "tracks = 300 300\nsilence = 500-599\njitter = 400\n";
  TempFolder folder;
  const Rip rip = ripFrom(folder, vdrive, {});
  EXPECT_EQ(rip.run.exitCode, 250) << rip.run.err;
  const std::map<uint32_t, LoggedTrack> logged = loggedTracks(rip.log);
  ASSERT_EQ(logged.size(), 2u) << rip.log;
  const std::string& line = logged.at(2).line;
  const size_t at = line.find("  unreadable ");
  ASSERT_NE(at, std::string::npos) << line;
  // The label is 13 characters long with its spaces, and stoul stops at the first character that
  // is not a digit. The test asks only for more than zero and does not fix how early the grab
  // stops.
  EXPECT_GT(std::stoul(line.substr(at + 13)), 0u) << line;
  EXPECT_NE(logged.at(1).line.find("  unreadable 0  "), std::string::npos) << logged.at(1).line;
}

TEST(RipEndToEnd, AnInterruptedRipKeepsItsLogAndLeavesNoFileThatLooksWhole) {
  TempFolder folder;
  // Standard error goes to a second folder, so that the only new name in the first one is the
  // folder the rip makes; the search below depends on that.
  TempFolder capture;
  const std::string drive = writeFile(folder.path, "d.vdrive", "tracks = 600 1500\nspeed = 4\n");
  // No --output: the rip makes a folder of its own, named for the disc.
  const pid_t pid = startInBackground(VOSTREL2_RIP, folder.path, 'D', drive, {"d", "--no-progress", "--format", "wav"},
                                      capture.path + "/stderr");
  ASSERT_GT(pid, 0);
  std::string out;
  // Looks every 25 ms, up to 400 times, which is at least 10 seconds. Once 02.wav.part holds 100
  // of its 1500 sectors, track 1 is finished and track 2 is under way, the state the checks below
  // expect.
  for (int i = 0; i < 400; ++i) {
    for (const std::string& name : listFolder(folder.path))
      if (name != "d.vdrive") out = folder.path + "/" + name;
    if (!out.empty() && readFile(out + "/02.wav.part").size() >= 100 * SECTOR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A program that handles the signal exits by itself, here with 130 (128 + 2 for SIGINT); one
  // killed by it would have no exit status to compare.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130) << readFile(capture.path + "/stderr");
  // The unfinished track keeps its .part suffix, and there is no disc.cue that would present the
  // rip as complete.
  EXPECT_EQ(listFolder(out), (std::vector<std::string>{"01.wav", "02.wav.part", "rip.log"}));
  const std::string log = readFile(out + "/rip.log");
  // The header and the table of contents, the finished track, the stop and a
  // summary with the exit code the program gave.
  EXPECT_EQ(log.compare(0, 19, "vostrel2-rip 2.0.0\n"), 0) << log;
  EXPECT_NE(log.find("\n  track  2  start     600  sectors    1500  audio\n"), std::string::npos) << log;
  // The interrupted track gets no line of its own, and the summary counts only the finished one.
  EXPECT_EQ(loggedTracks(log).size(), 1u) << log;
  EXPECT_NE(log.find("\nErr: the rip stopped in track 02\n\nSummary: 1 tracks, 1 grabbed cleanly, 0 accurate, 0 not "
                     "accurate, 0 not in database, 1 not checked, 0 secure, 0 suspicious, 0 damaged, 1 unverified; exit code 130\n"),
            std::string::npos)
      << log;
  // The finished track's header has to describe its data already, although the rip as a whole
  // never ended normally.
  EXPECT_TRUE(headerGivesItsData(readFile(out + "/01.wav")));
  // The folder is named for the disc: its MusicBrainz disc ID, as the log gives it.
  const size_t id = log.find("MusicBrainz disc ID: ");
  ASSERT_NE(id, std::string::npos);
  EXPECT_EQ(out, folder.path + "/" + log.substr(id + 21, log.find('\n', id) - id - 21));
}

TEST(RipEndToEnd, FailuresOfTheCommandLineTheDriveAndTheOutput) {
  const std::string vdrive = DISC;
  // The cases fail at different stages and have codes to match: 242 for the command line, 243 for
  // a track the disc lacks and 241 for a letter without a device.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string firstLine;
  } cases[] = {
      {"a bad offset", {"d", "--offset", "7000"}, 242, "Err: bad offset '7000' (samples from -6000 to +6000)"},
      {"no drive", {"--offset", "6"}, 242, "Err: no drive letter"},
      {"a track not on the disc", {"d", "--tracks", "2,4", "-o", "out"}, 243,
       "Err: track 4 is not an audio track of the disc"},
      {"a letter without a drive", {"c"}, 241,
       "Err: drive c: has no device: set VOSTREL2_DRIVE_C to a CD drive such as /dev/sr0, a .cue sheet or a .vdrive "
       "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string drive = writeFile(folder.path, "d.vdrive", vdrive);
    // Only letter D gets a drive in each case, which is why the case that asks for c finds no
    // device.
    const ProgramRun run = runRip(folder.path, c.args, {{"VOSTREL2_DRIVE_D", drive}});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // Just the first line is compared, so a case may print more after it.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
    // Nothing is made for a rip that cannot start.
    EXPECT_EQ(listFolder(folder.path), std::vector<std::string>{"d.vdrive"});
  }
  TempFolder folder;
  const ProgramRun help = runRip(folder.path, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // The first line is 45 characters with its newline; the options listed after it are not checked.
  EXPECT_EQ(help.err.compare(0, 45, "Usage: vostrel2-rip <drive letter> [options]\n"), 0);
  const ProgramRun version = runRip(folder.path, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.err, "vostrel2-rip 2.0.0\n");
}

}  // namespace
