// Discs laid out otherwise than tracks 1 to N of audio, through the fake
// drive and libcdio: an enhanced CD (a data track in a second session) and
// a disc whose first track is 5. The listing, the rip's files, tags, CUE
// sheet and disc IDs follow the disc's own table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "fake_drive_runs.h"
#include "verify/accuraterip.h"
#include "verify/musicbrainz.h"

namespace {

struct Layout {
  const char* name;
  FakeDisc drive;
  int tocExit;                       // vostrel2 -toc: the highest track number
  std::vector<std::string> files;    // what the rip writes
  std::vector<std::string> logLines;  // lines its log holds
  DiscToc audioAlone;                // a disc of the audio alone: its MusicBrainz ID is the disc's
};

DiscToc audioDisc(std::vector<uint32_t> starts, uint32_t firstNumber, uint32_t leadOut) {
  DiscToc toc;
  for (uint32_t i = 0; i < starts.size(); ++i) toc.tracks.push_back(TocTrack{firstNumber + i, starts[i], 0});
  toc.leadOut = leadOut;
  return toc;
}

}  // namespace

TEST(DiscLayoutsEndToEnd, TheRipFollowsTheDiscsOwnTable) {
  const Layout layouts[] = {
      // The AccurateRip IDs count the three audio tracks and the disc's
      // lead-out: 0 + 2250 + 4050 + 19950 = 0x668a, and 1 + 2 * 2250 +
      // 3 * 4050 + 4 * 19950 = 0x178c3. The MusicBrainz ID is that of the
      // audio session, which ends 11400 sectors before the data track.
      {"an enhanced CD",
       {"tracks = 2250 1800 3000 1500:data\nstarts = 0 2250 4050 18450\nseed = 7\n", "data_session = 4\n"},
       4,
       {"01.flac", "02.flac", "03.flac", "disc.cue", "rip.log"},
       {"  track  3  start    4050  sectors    3000  audio", "  track  4  start   18450  sectors    1500  data",
        "AccurateRip disc ID: 003-0000668a-000178c3-", "Track 03  sectors 3000  sync errors 0"},
       audioDisc({0, 2250, 4050}, 1, 7050)},
      // Tracks 5 to 7: no phantom tracks 1 to 4.
      {"a disc whose first track is 5", {"tracks = 300 300 300\nfirst_track = 5\nseed = 3\n", ""}, 7,
       {"05.flac", "06.flac", "07.flac", "disc.cue", "rip.log"},
       {"  track  5  start       0  sectors     300  audio", "AccurateRip disc ID: 003-00000708-",
        "Track 05  sectors 300  sync errors 0", "Track 07  sectors 300  sync errors 0"},
       audioDisc({0, 300, 600}, 5, 900)},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    TempFolder folder;
    const ProgramRun toc = runOnFakeDrive(folder.path, l.drive, {"d", "-toc"});
    EXPECT_EQ(toc.exitCode, l.tocExit) << toc.err;
    const ProgramRun rip = ripOnFakeDrive(folder.path, l.drive, {"d", "--no-progress", "-o", "out"});
    ASSERT_EQ(rip.exitCode, 0) << rip.err;
    EXPECT_EQ(listFolder(folder.path + "/out"), l.files);
    const std::string log = readFile(folder.path + "/out/rip.log");
    for (const std::string& line : l.logLines) EXPECT_NE(log.find("\n" + line), std::string::npos) << line << "\n" << log;
    std::string id;
    std::string error;
    ASSERT_TRUE(musicBrainzDiscId(l.audioAlone, &id, &error)) << error;
    EXPECT_NE(log.find("MusicBrainz disc ID: " + id + "\n"), std::string::npos) << log;
    // The sheet and the tags number the tracks as the disc does.
    const std::string sheet = readFile(folder.path + "/out/disc.cue");
    const uint32_t first = l.audioAlone.tracks[0].number;
    for (const TocTrack& t : l.audioAlone.tracks) {
      const std::string number = (t.number < 10 ? "0" : "") + std::to_string(t.number);
      EXPECT_NE(sheet.find("FILE \"" + number + ".flac\" WAVE\n  TRACK " + number + " AUDIO\n"), std::string::npos)
          << sheet;
      const std::string flac = readFile(folder.path + "/out/" + number + ".flac");
      EXPECT_NE(flac.find("TRACKNUMBER=" + std::to_string(t.number)), std::string::npos);
      EXPECT_NE(flac.find("TRACKTOTAL=3"), std::string::npos);
    }
    EXPECT_EQ(sheet.find("TRACK 0" + std::to_string(first - 1)), std::string::npos);
  }
}

// A mixed-mode disc (its data track first) read by a drive of offset -1164:
// the samples the correction takes from before the first audio track lie
// in the data track, which no drive reads as audio. They are zeros, with no
// read asked for them, and the rip is clean.
TEST(DiscLayoutsEndToEnd, AMixedModeRipWithANegativeOffsetIsClean) {
  const std::string disc = "tracks = 1500:data 2250 1800\nseed = 7\n";
  TempFolder folder;
  const ProgramRun rip = ripOnFakeDrive(folder.path, {disc + "read_offset = -1164\n", ""},
                                        {"d", "--no-progress", "-o", "out", "--offset", "-1164", "--format", "wav"});
  EXPECT_EQ(rip.exitCode, 0) << rip.err;
  EXPECT_EQ(rip.err.find("Err:"), std::string::npos) << rip.err;
  EXPECT_NE(rip.err.find("Track 02  sectors 2250  sync errors 0  rereads 0  unreadable 0  "), std::string::npos)
      << rip.err;
  // Track 2 is the disc's but for its first 1164 samples, which are zeros;
  // track 3 is the disc's throughout.
  const GrabComparison second = compareWithDisc(disc, folder.path + "/out/02.wav", 1500);
  EXPECT_EQ(second.audioBytes, 2250u * 2352);
  EXPECT_EQ(second.shiftSamples, 0);
  EXPECT_GT(second.differingBytes, 0u);
  EXPECT_LE(second.differingBytes, 1164u * 4);
  const std::string wav = readFile(folder.path + "/out/02.wav");
  ASSERT_GE(wav.size(), 44u + 1164 * 4);
  EXPECT_EQ(wav.substr(44, 1164 * 4), std::string(1164 * 4, '\0'));
  const GrabComparison third = compareWithDisc(disc, folder.path + "/out/03.wav", 3750);
  EXPECT_EQ(third.differingBytes, 0u) << describeComparison(third);
}
