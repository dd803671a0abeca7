// Reading .vdrive descriptions: every key's values and defaults, and one
// exact message for each kind of fault.
#include <gtest/gtest.h>

#include "platform_test_support.h"

using namespace platform_test;

namespace {

// Feeds small drive descriptions to the parser and compares the resulting configuration, or the
// error text, with exact expected values. Accepted texts go through the parsed helper, which
// supplies the path /t/test.vdrive, while the fault table and the folder test call
// parseVirtualDrive themselves to control the path and see the result. Configurations that were
// accepted are then passed to the helpers that work out the reported status and the highest track
// number. The last test needs no text, since it checks the sector range helpers on ranges built by
// hand.
TEST(VdriveConfig, EmptyTextGivesTheDefaultDisc) {
  VirtualDriveConfig c = parsed("");
  ASSERT_EQ(c.tracks.size(), 3u);
  EXPECT_EQ(c.tracks[0].start, 0u);
  EXPECT_EQ(c.tracks[1].start, 2250u);
  EXPECT_EQ(c.tracks[2].start, 4050u);
  EXPECT_EQ(c.discSectors, 7050u);
  EXPECT_EQ(c.firstTrack, 1u);
  EXPECT_EQ(c.status, 0x20000294u);
  EXPECT_FALSE(c.noDisc);
  EXPECT_EQ(c.seed, 1u);
  EXPECT_EQ(c.modelSeed, 1u);
  EXPECT_EQ(c.jitter, 0u);
  EXPECT_EQ(c.jitterRate, 1.0);
  EXPECT_EQ(c.readErrors, 0.0);
  EXPECT_EQ(c.byteErrors, 0u);
  EXPECT_EQ(c.speed, 0.0);
  EXPECT_EQ(c.transferLimit, 52u);
  EXPECT_EQ(c.failOpen + c.failIdentify + c.failStatus + c.failSize + c.failClose, 0u);
  EXPECT_EQ(c.directory, "/t");
}

// One description mixes the accepted spellings: comment and blank lines, a trailing comment, an
// indented key, an equals sign without spaces, a tab between entries and a line ending in CR LF. A
// parser change that breaks one of them shows up here as a refused text or a wrong field.
TEST(VdriveConfig, EveryKeyIsRead) {
  VirtualDriveConfig c = parsed(
      "# a full description\n"
      "\n"
      "tracks = 2250 1800 300:data 2250   # four tracks\n"
      "  first_track=3\n"
      "starts = 0 600 400 9000\n"
      "disc_sectors = 20000\n"
      "seed = 18446744073709551615\n"
      "silence = 100-250 4000 \t 4100-4100\n"
      "status = 0x0000A214\n"
      "no_disc = yes\n"
      "jitter = 200\n"
      "jitter_rate = 0.5\n"
      "read_offset = -42\n"
      "byte_errors = 2\n"
      "model_seed = 42\n"
      "read_errors = .25\n"
      "bad_sectors = 1000-1010 5000\n"
      "fail_open = 0x6E\n"
      "fail_identify = 31\n"
      "fail_status = 0x1F\n"
      "fail_size = 21\n"
      "fail_close = 6\n"
      "speed = 1.5\r\n"
      "jitter_step = 588\n"
      "transfer_limit = 200\n"
      "tones = 10-20:441 30-40:1000~2\n"
      "trace = reads.txt\n");
  // The starts are deliberately out of order and overlapping: track 1 is 2250 sectors long from
  // sector 0, yet track 2 starts at 600 and track 3 at 400. Such a layout must be kept as written,
  // neither sorted nor refused.
  ASSERT_EQ(c.tracks.size(), 4u);
  EXPECT_EQ(c.tracks[1].start, 600u);
  EXPECT_EQ(c.tracks[2].start, 400u);
  EXPECT_EQ(c.tracks[2].length, 300u);
  EXPECT_TRUE(c.tracks[2].data);
  EXPECT_FALSE(c.tracks[3].data);
  EXPECT_EQ(c.tracks[3].start, 9000u);
  EXPECT_EQ(c.firstTrack, 3u);
  // An explicit size wins over the computed one, which would be 9000 + 2250 = 11250 here.
  EXPECT_EQ(c.discSectors, 20000u);
  // This is 2^64 - 1, the largest seed. The fault table holds the next number up, which must be
  // refused and not wrap to 0.
  EXPECT_EQ(c.seed, UINT64_MAX);
  ASSERT_EQ(c.silence.size(), 3u);
  EXPECT_EQ(c.silence[0].first, 100u);
  EXPECT_EQ(c.silence[0].last, 250u);
  // A lone sector is stored as a range whose first and last are equal, so the lookups need only
  // one form.
  EXPECT_EQ(c.silence[1].first, 4000u);
  EXPECT_EQ(c.silence[1].last, 4000u);
  EXPECT_EQ(c.status, 0xA214u);
  EXPECT_TRUE(c.noDisc);
  // The configured status stays 0xA214 as written, and the missing disc is added only when the
  // status is reported: 0xA214 with bit 0x800 set is 0xAA14.
  EXPECT_EQ(reportedVdriveStatus(c), 0xAA14u);
  EXPECT_EQ(c.jitter, 200u);
  EXPECT_EQ(c.jitterRate, 0.5);
  EXPECT_EQ(c.readOffset, -42);
  EXPECT_EQ(c.byteErrors, 2u);
  EXPECT_EQ(c.modelSeed, 42u);
  EXPECT_EQ(c.readErrors, 0.25);
  ASSERT_EQ(c.badSectors.size(), 2u);
  EXPECT_EQ(c.badSectors[1].first, 5000u);
  // Return codes may be hexadecimal or decimal: 0x6E is 110, and below 0x1F and 31 give the same
  // code.
  EXPECT_EQ(c.failOpen, 110u);
  EXPECT_EQ(c.failIdentify, 31u);
  EXPECT_EQ(c.failStatus, 31u);
  EXPECT_EQ(c.failSize, 21u);
  EXPECT_EQ(c.failClose, 6u);
  // The speed line ends in CR LF, so this also proves that the carriage return does not end up in
  // the value.
  EXPECT_EQ(c.speed, 1.5);
  EXPECT_EQ(c.jitterStep, 588u);
  EXPECT_EQ(c.transferLimit, 200u);
  ASSERT_EQ(c.tones.size(), 2u);
  EXPECT_EQ(c.tones[1].sectors.first, 30u);
  EXPECT_EQ(c.tones[1].sectors.last, 40u);
  EXPECT_EQ(c.tones[1].hertz, 1000u);
  EXPECT_EQ(c.tones[1].dither, 2u);
  // Dither is the optional part after the tilde, and an entry without it, such as 10-20:441, gets
  // 0.
  EXPECT_EQ(c.tones[0].dither, 0u);
  EXPECT_EQ(c.trace, "reads.txt");
}

TEST(VdriveConfig, DiscSizeFollowsTheFurthestTrackEnd) {
  // The tracks end at 500 + 100 = 600 and 0 + 200 = 200, so the size must come from the largest
  // end and not from the last track listed.
  EXPECT_EQ(parsed("tracks = 100 200\nstarts = 500 0\n").discSectors, 600u);
  // An empty value means a disc without tracks. It must not fall back to the three default tracks,
  // which appear only when the key is absent.
  EXPECT_EQ(parsed("tracks =\n").discSectors, 0u);
  EXPECT_EQ(parsed("tracks =\n").tracks.size(), 0u);
  EXPECT_EQ(parsed("tracks =\ndisc_sectors = 4294967295\n").discSectors, 4294967295u);
  // A size below the end of the last track, here 5 against 10, is taken as given and not raised.
  EXPECT_EQ(parsed("tracks = 10\ndisc_sectors = 5\n").discSectors, 5u);
}

TEST(VdriveConfig, TrackNumbersAndStartsAtTheirLimits) {
  std::string lengths = "tracks =";
  for (int i = 0; i < 255; ++i) lengths += " 4";
  EXPECT_EQ(parsed(lengths + "\n").tracks.size(), 255u);
  // The highest number is the first number plus the count less one, so 255 tracks from 1 reach
  // 255, as does a single track numbered 255.
  EXPECT_EQ(highestVdriveTrack(parsed(lengths + "\n")), 255u);
  EXPECT_EQ(highestVdriveTrack(parsed("first_track = 255\ntracks = 9\n")), 255u);
  // Without tracks the answer is 0, not first_track less one, which would be 6.
  EXPECT_EQ(highestVdriveTrack(parsed("tracks =\nfirst_track = 7\n")), 0u);
  // The last start whose disc time keeps its minute in one byte: 255:59:74.
  EXPECT_EQ(parsed("tracks = 1 1\nstarts = 0 1151849\n").tracks[1].start, 1151849u);
  // Without a starts key, track 2 begins where track 1 ends, and the same limit holds for that
  // derived start. Disc time runs 150 sectors ahead of the sector number, so 1151849 + 150 =
  // 1151999, which is 255 minutes, 59 seconds and 74 frames at 75 frames a second.
  EXPECT_EQ(parsed("tracks = 1151849 1\n").tracks[1].start, 1151849u);
}

// Pairs a faulty description with its message. The message starts at the line number, because the
// loop that uses the table puts the common prefix and the path in front.
struct FaultCase {
  const char* text;
  const char* message;
};

TEST(VdriveConfig, ScratchesAndC2AreRead) {
  const VirtualDriveConfig plain = parsed("");
  EXPECT_TRUE(plain.scratches.empty());
  EXPECT_EQ(plain.scratchMisread, 1.0);
  EXPECT_FALSE(plain.scratchFresh);
  EXPECT_EQ(plain.c2, C2Model::None);
  // Without a C2 model the drive must not claim the ability, so the bit is absent from the
  // reported status.
  EXPECT_EQ(reportedVdriveStatus(plain) & STATUS_READS_C2, 0u);
  const VirtualDriveConfig c =
      parsed("scratch = 100-110:5 300:2352\nscratch_misread = 0.25\nscratch_values = fresh\nc2 = miss:0.5\n");
  ASSERT_EQ(c.scratches.size(), 2u);
  EXPECT_EQ(c.scratches[0].sectors.first, 100u);
  EXPECT_EQ(c.scratches[0].sectors.last, 110u);
  EXPECT_EQ(c.scratches[0].bytes, 5u);
  EXPECT_EQ(c.scratches[1].sectors.first, 300u);
  // A scratch on one sector needs no range, and 2352 bytes, a whole sector, is the upper limit.
  // The fault table holds 0 and 2353, the values just outside.
  EXPECT_EQ(c.scratches[1].sectors.last, 300u);
  EXPECT_EQ(c.scratches[1].bytes, 2352u);
  EXPECT_EQ(c.scratchMisread, 0.25);
  EXPECT_TRUE(c.scratchFresh);
  EXPECT_EQ(c.c2, C2Model::Miss);
  EXPECT_EQ(c.c2Share, 0.5);
  // Choosing a model is enough to raise the bit in the reported status; the description has no
  // status line of its own.
  EXPECT_NE(reportedVdriveStatus(c) & STATUS_READS_C2, 0u);
  EXPECT_EQ(parsed("c2 = false:0.1\n").c2, C2Model::False);
  EXPECT_EQ(parsed("c2 = exact\n").c2, C2Model::Exact);
  EXPECT_EQ(parsed("c2 = none\n").c2, C2Model::None);
}

TEST(VdriveConfig, FaultsNameTheLineAndTheFault) {
  const FaultCase cases[] = {
      {"tempo = 120\n", "1: unknown key 'tempo'"},
      {"\n# comment\n  \nseed = 1\nfail_eject = 5\n", "5: unknown key 'fail_eject'"},
      {"seed = 1\nseed = 2\n", "2: key 'seed' given twice (first on line 1)"},
      {"tracks 100 200\n", "1: expected 'key = value', got 'tracks 100 200'"},
      {"= 5\n", "1: missing key before '='"},
      {"Seed = 1\n", "1: unknown key 'Seed'"},
      {"seed =\n", "1: bad value '' for 'seed' (a decimal number)"},
      {"seed = -1\n", "1: bad value '-1' for 'seed' (a decimal number)"},
      {"seed = 0x10\n", "1: bad value '0x10' for 'seed' (a decimal number)"},
      {"content = noise\n", "1: bad value 'noise' for 'content' (music or loop)"},
      {"scratch = 10-20\n", "1: bad value '10-20' for 'scratch' (entries first-last:bytes, 1 to 2352 bytes a sector)"},
      {"scratch = 10-20:0\n", "1: bad value '10-20:0' for 'scratch' (entries first-last:bytes, 1 to 2352 bytes a sector)"},
      {"scratch = 10-20:2353\n",
       "1: bad value '10-20:2353' for 'scratch' (entries first-last:bytes, 1 to 2352 bytes a sector)"},
      {"scratch = 20-10:4\n", "1: bad value '20-10:4' for 'scratch' (entries first-last:bytes, 1 to 2352 bytes a sector)"},
      {"scratch_misread = 1.5\n", "1: bad value '1.5' for 'scratch_misread' (a share from 0 to 1)"},
      {"scratch_values = same\n", "1: bad value 'same' for 'scratch_values' (fixed or fresh)"},
      {"c2 = yes\n", "1: bad value 'yes' for 'c2' (none, exact, miss:P or false:P, P a share from 0 to 1)"},
      {"c2 = miss\n", "1: bad value 'miss' for 'c2' (none, exact, miss:P or false:P, P a share from 0 to 1)"},
      {"c2 = false:2\n", "1: bad value 'false:2' for 'c2' (none, exact, miss:P or false:P, P a share from 0 to 1)"},
      {"cache = 100001\n", "1: bad value '100001' for 'cache' (sectors from 0 to 100000)"},
      {"transfer_limit = 65536\n", "1: bad value '65536' for 'transfer_limit' (sectors from 0 to 65535)"},
      {"seed = 18446744073709551616\n",
       "1: bad value '18446744073709551616' for 'seed' (a decimal number)"},
      {"tracks = 100 2x0\n",
       "1: bad value '100 2x0' for 'tracks' (track lengths in sectors, each optionally "
       "followed by :data)"},
      {"tracks = 100:audio\n",
       "1: bad value '100:audio' for 'tracks' (track lengths in sectors, each optionally "
       "followed by :data)"},
      {"first_track = 0\n", "1: bad value '0' for 'first_track' (a track number from 1 to 255)"},
      {"first_track = 256\n",
       "1: bad value '256' for 'first_track' (a track number from 1 to 255)"},
      {"first_track = 250\ntracks = 1 1 1 1 1 1 1\n", "2: tracks 250 to 256 go past track 255"},
      {"first_track = 254\n", "1: tracks 254 to 256 go past track 255"},
      {"tracks = 10 20\nstarts = 0\n", "2: 'starts' has 1 entry, 'tracks' has 2"},
      {"tracks = 10\nstarts =\n", "2: 'starts' has 0 entries, 'tracks' has 1"},
      {"starts = 0 1 2 3\n", "1: 'starts' has 4 entries, 'tracks' has 3"},
      {"starts = 0 a 2\n", "1: bad value '0 a 2' for 'starts' (sector numbers, one for each track)"},
      {"tracks = 1 1\nstarts = 0 1151850\n",
       "2: track 2 starts at sector 1151850, past the last track start (255:59:74)"},
      {"tracks = 1151850 1\n",
       "1: track 2 would start at sector 1151850, past the last track start (255:59:74)"},
      {"disc_sectors = 4294967296\n",
       "1: bad value '4294967296' for 'disc_sectors' (a number of sectors below 2^32)"},
      {"silence = 250-100\n",
       "1: bad value '250-100' for 'silence' (sectors or inclusive ranges first-last)"},
      {"bad_sectors = 5-\n",
       "1: bad value '5-' for 'bad_sectors' (sectors or inclusive ranges first-last)"},
      {"status = 0x1FFFFFFFF\n",
       "1: bad value '0x1FFFFFFFF' for 'status' (a 32-bit number, decimal or 0x hex)"},
      {"status = 0xG\n", "1: bad value '0xG' for 'status' (a 32-bit number, decimal or 0x hex)"},
      {"no_disc = maybe\n", "1: bad value 'maybe' for 'no_disc' (yes or no)"},
      {"jitter = 1000001\n",
       "1: bad value '1000001' for 'jitter' (stereo samples from 0 to 1000000)"},
      {"jitter_step = 0\n", "1: bad value '0' for 'jitter_step' (stereo samples from 1 to 1000000)"},
      {"tones = 10-20\n", "1: bad value '10-20' for 'tones' (entries first-last:hertz or first-last:hertz~dither)"},
      {"tones = 10-20:22051\n",
       "1: bad value '10-20:22051' for 'tones' (entries first-last:hertz or first-last:hertz~dither)"},
      {"tones = 10-20:441~\n",
       "1: bad value '10-20:441~' for 'tones' (entries first-last:hertz or first-last:hertz~dither)"},
      {"tones = 20-10:441\n",
       "1: bad value '20-10:441' for 'tones' (entries first-last:hertz or first-last:hertz~dither)"},
      {"trace =\n", "1: bad value '' for 'trace' (the path of a file)"},
      {"jitter = -3\n", "1: bad value '-3' for 'jitter' (stereo samples from 0 to 1000000)"},
      {"jitter_rate = 1.5\n", "1: bad value '1.5' for 'jitter_rate' (a share from 0 to 1)"},
      {"read_offset = 1000001\n",
       "1: bad value '1000001' for 'read_offset' (stereo samples from -1000000 to 1000000)"},
      {"read_offset = --5\n",
       "1: bad value '--5' for 'read_offset' (stereo samples from -1000000 to 1000000)"},
      {"read_offset = +\n",
       "1: bad value '+' for 'read_offset' (stereo samples from -1000000 to 1000000)"},
      {"read_errors = nan\n", "1: bad value 'nan' for 'read_errors' (a share from 0 to 1)"},
      {"read_errors = 0.5.1\n", "1: bad value '0.5.1' for 'read_errors' (a share from 0 to 1)"},
      {"byte_errors = many\n", "1: bad value 'many' for 'byte_errors' (a number of bytes)"},
      {"speed = -1\n", "1: bad value '-1' for 'speed' (times real time, 0 for no delay)"},
      {"speed = inf\n", "1: bad value 'inf' for 'speed' (times real time, 0 for no delay)"},
      {"fail_open = 0\n", "1: bad value '0' for 'fail_open' (a non-zero return code)"},
      {"fail_close = 0x0\n", "1: bad value '0x0' for 'fail_close' (a non-zero return code)"},
      {"fail_size = 4294967296\n",
       "1: bad value '4294967296' for 'fail_size' (a non-zero return code)"},
      {"tracks = 1:data:data\n",
       "1: bad value '1:data:data' for 'tracks' (track lengths in sectors, each optionally "
       "followed by :data)"},
  };
  for (const FaultCase& c : cases) {
    // A new configuration and error string for each case keep the message of one case from
    // satisfying the next.
    VirtualDriveConfig config;
    std::string error;
    EXPECT_FALSE(parseVirtualDrive(c.text, "/x/d.vdrive", &config, &error)) << c.text;
    // The whole text is compared, so wording, quotes and line number are all fixed. The first case
    // expects "Err: /x/d.vdrive:1: unknown key 'tempo'".
    EXPECT_EQ(error, std::string("Err: /x/d.vdrive:") + c.message) << c.text;
  }
}

TEST(VdriveConfig, RelativePathsAreTakenFromTheFilesFolder) {
  VirtualDriveConfig c;
  std::string error;
  ASSERT_TRUE(parseVirtualDrive("", "disc.vdrive", &c, &error));
  // A bare file name has no folder part, and the current folder is given as a dot and not as an
  // empty string.
  EXPECT_EQ(c.directory, ".");
  ASSERT_TRUE(parseVirtualDrive("", "a/b/disc.vdrive", &c, &error));
  EXPECT_EQ(c.directory, "a/b");
  ASSERT_TRUE(parseVirtualDrive("", "/disc.vdrive", &c, &error));
  // For a file in the root the slash itself is the folder. Cutting the path before the last slash
  // would leave nothing.
  EXPECT_EQ(c.directory, "/");
}

TEST(VdriveConfig, RangesAreInclusive) {
  // The second range holds a single sector, the form that a lone number in a description is read
  // into.
  std::vector<SectorRange> ranges = {{100, 250}, {4000, 4000}};
  EXPECT_FALSE(sectorInRanges(ranges, 99));
  EXPECT_TRUE(sectorInRanges(ranges, 100));
  EXPECT_TRUE(sectorInRanges(ranges, 250));
  EXPECT_FALSE(sectorInRanges(ranges, 251));
  EXPECT_TRUE(sectorInRanges(ranges, 4000));
  // A span is given as start and count, so its last sector is start + count - 1: 73 with 27
  // sectors ends at 99, one short of the range.
  EXPECT_FALSE(spanTouchesRanges(ranges, 73, 27));   // 73..99
  EXPECT_TRUE(spanTouchesRanges(ranges, 74, 27));    // 74..100
  EXPECT_TRUE(spanTouchesRanges(ranges, 3990, 11));  // 3990..4000
  EXPECT_FALSE(spanTouchesRanges(ranges, 4001, 27));
  // A span of no sectors touches nothing, even when its start lies inside a range.
  EXPECT_FALSE(spanTouchesRanges(ranges, 4000, 0));
}

}  // namespace
