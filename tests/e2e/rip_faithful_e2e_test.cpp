// vostrel2-rip keeps what the disc says beside its audio: a disc with audio
// before its first track, pregaps, ISRCs, a catalogue number and CD-Text is
// ripped, and the rip's sheet replays as a drive with the same tracks, the
// same INDEX 00 and 01 places and the same audio, its tags and sheet lines
// the disc's; partial rips and discs with data tracks replay as drives with
// the same audio tracks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "parsed_drive.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/disc_image.h"
#include "platform/virtual/vdrive_config.h"

namespace {

// Rips virtual discs with the built program, then opens the sheets it writes as drives of their
// own and holds them against the discs they came from. A test passes a description to ripInto,
// reads the result back through imageDisc and compares track places, texts and, through discBytes,
// raw audio. Tags and logs are searched as text. One test repeats a rip through a preloaded fake
// CD device and expects the same files. An image that imageDisc opened is closed with
// closeDiscImage after its bytes have been read. Audio is counted in sectors of 2352 bytes.
constexpr size_t SECTOR = 2352;

// examples/pressed.vdrive: a disc whose first track starts at sector 300
// after audio, with INDEX 00 of 2 and 150 sectors before tracks 2 and 3,
// ISRCs on two tracks, a catalogue number and CD-Text.
const std::string RICH_DISC = readFile(std::string(VOSTREL2_SOURCE_DIR) + "/examples/pressed.vdrive");

// The description is written into the folder and named to the program as drive d; the rip goes to
// out in that same folder. Options in more follow the fixed ones. The exit code is left to the
// caller to judge.
ProgramRun ripInto(const std::string& folder, const std::string& vdrive, const std::vector<std::string>& more) {
  writeFile(folder, "d.vdrive", vdrive);
  std::vector<std::string> args = {"d", "--no-progress", "-o", "out"};
  args.insert(args.end(), more.begin(), more.end());
  return runRip(folder, args, {{"VOSTREL2_DRIVE_D", folder + "/d.vdrive"}});
}

// The disc of an image as a virtual drive sees it.
VirtualDriveConfig imageDisc(const std::string& sheet) {
  VirtualDriveConfig config = parsedDrive("disc = " + sheet + "\n", "/x.vdrive");
  std::string error;
  // A function that returns a value cannot use ASSERT, so a sheet that does not open is recorded
  // as a failure and the config is returned all the same. Callers therefore check the track count
  // before they index its tracks. On success the image stays open, and closing it is the caller's
  // job.
  EXPECT_EQ(openConfiguredDisc(&config, &error), 0u) << error;
  return config;
}

// Reads sectors [first, end), so end must not be below first or the unsigned difference wraps. One
// call serves both sides of a comparison, whether the disc is an opened image or a plain
// description: 0 to 4300 gives 4300 x 2352 = 10113600 bytes either way.
std::vector<uint8_t> discBytes(const VirtualDriveConfig& disc, uint32_t first, uint32_t end) {
  std::vector<uint8_t> bytes(size_t{end - first} * SECTOR);
  // The sector number is widened to 64 bits before it is multiplied; in 32 bits the byte offset
  // would wrap from sector 1826092 on.
  if (disc.image != nullptr) EXPECT_TRUE(readImageBytes(*disc.image, int64_t{first} * SECTOR, bytes.data(), bytes.size()));
  else readDiscBytes(disc, int64_t{first} * SECTOR, bytes.data(), bytes.size());
  return bytes;
}

// metaflac writes the tags to standard output, one NAME=value to a line, so a search text ending
// in a newline pins down the end of the value too. It runs in /, so file has to be a full path.
std::string tagsOf(const std::string& file) {
  return runTool("/", "/usr/bin/metaflac", {"--export-tags-to=-", file}).out;
}

TEST(RipFaithfulEndToEnd, ARichDiscReplaysWithItsGapsHiddenAudioCodesAndTexts) {
  // The pregaps expected below come from the example file, so an edited example stops the test
  // here and not in puzzling mismatches further down.
  ASSERT_NE(RICH_DISC.find("pregaps = 2:2 3:150\n"), std::string::npos);
  TempFolder folder;
  const VirtualDriveConfig source = parsedDrive(RICH_DISC);
  const ProgramRun run = ripInto(folder.path, RICH_DISC, {});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string out = folder.path + "/out";
  // The list has to match whole, so a leftover partial file or a second sheet fails it too. The
  // audio before track 1 has a file of its own, 00.flac.
  EXPECT_EQ(listFolder(out), (std::vector<std::string>{"00.flac", "01.flac", "02.flac", "03.flac", "disc.cue",
                                                        "rip.log"}));
  const VirtualDriveConfig replay = imageDisc(out + "/disc.cue");
  // Without an image discBytes would take its other route and not read the ripped files at all.
  ASSERT_NE(replay.image, nullptr);
  ASSERT_EQ(replay.tracks.size(), 3u);
  EXPECT_EQ(replay.discSectors, 4300u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const uint32_t n = static_cast<uint32_t>(i + 1);
    EXPECT_EQ(replay.tracks[i].start, source.tracks[i].start);
    // The sheet gives the hidden audio as track 1's pregap, from sector 0 up to INDEX 01 at 300,
    // so 300 is expected there whatever the description's own pregap says. Tracks 2 and 3 keep
    // their 2 and 150.
    EXPECT_EQ(trackInfoOf(replay.info, n).pregap, i == 0 ? 300u : trackInfoOf(source.info, n).pregap);
    EXPECT_EQ(trackInfoOf(replay.info, n).isrc, trackInfoOf(source.info, n).isrc);
    EXPECT_EQ(trackInfoOf(replay.info, n).title, trackInfoOf(source.info, n).title);
    EXPECT_EQ(trackInfoOf(replay.info, n).performer, trackInfoOf(source.info, n).performer);
  }
  // Written out and not taken from source, so that texts lost in parsing on both sides cannot pass
  // as equal.
  EXPECT_EQ(replay.info.catalog, "0724384960650");
  EXPECT_EQ(replay.info.title, "A Disc");
  EXPECT_EQ(replay.info.performer, "Some Band");
  // Every sector, the hidden audio included, is the disc's.
  EXPECT_TRUE(discBytes(replay, 0, 4300) == discBytes(source, 0, 4300));
  closeDiscImage(replay.image);
  // The replay answers the table of contents as the disc does.
  const ProgramRun sourceToc = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", folder.path + "/d.vdrive"}});
  // The sheet itself is named as drive d, through the same variable that took the .vdrive file.
  const ProgramRun ripToc = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", out + "/disc.cue"}});
  EXPECT_EQ(ripToc.err, sourceToc.err);

  const std::string tags = tagsOf(out + "/03.flac");
  // ALBUM, ALBUMARTIST and BARCODE carry the disc's title, performer and catalogue number, while
  // TITLE and ISRC are the track's own.
  for (const char* tag : {"TITLE=Third, at last\n", "ARTIST=Some Band\n", "ALBUM=A Disc\n", "ALBUMARTIST=Some Band\n",
                          "ISRC=USRC17607839\n", "BARCODE=0724384960650\n", "TRACKNUMBER=3\n"}) {
    SCOPED_TRACE(tag);
    EXPECT_NE(tags.find(tag), std::string::npos) << tags;
  }
  EXPECT_NE(tagsOf(out + "/02.flac").find("ARTIST=A Guest\n"), std::string::npos);
  // Track 2 has no ISRC, so the tag must be missing, not merely empty. The match just above shows
  // that metaflac did print this file's tags.
  EXPECT_EQ(tagsOf(out + "/02.flac").find("ISRC="), std::string::npos);
  const ProgramRun padding =
      runTool("/", "/usr/bin/metaflac", {"--list", "--block-type=PADDING", out + "/01.flac"});
  // 8 KiB of padding, less what the ReplayGain tags added after the encoding took of it.
  const size_t length = padding.out.find("length: ");
  ASSERT_NE(length, std::string::npos) << padding.out;
  // Skips the 8 characters of the label; stol then stops at the first character that is not a
  // digit.
  const long bytes = std::stol(padding.out.substr(length + 8));
  // Together with the next check this accepts 7993 to 8191 bytes: the added tags took some of the
  // padding, but fewer than 200 bytes.
  EXPECT_GT(bytes, 8192 - 200) << padding.out;
  EXPECT_LT(bytes, 8192) << padding.out;

  const std::string log = readFile(out + "/rip.log");
  EXPECT_NE(log.find("\nTrack 00  sectors 300  "), std::string::npos) << log;
  EXPECT_NE(log.find("  hidden track one audio (no AccurateRip checksum covers it)  secure\n"), std::string::npos);
  // Times are minutes, seconds and frames of 1/75 second: 2 x 75 = 150 sectors, the pregap of
  // track 3.
  EXPECT_NE(log.find("\n  pregap 00:02:00  peak "), std::string::npos) << log;
  EXPECT_NE(log.find("pre-emphasis no  ISRC USRC17607839  C2 pointers not reported\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nVerify: auto (a test pass for every track AccurateRip does not find accurate); C2 pointers "
                     "not trusted alone\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\nCatalogue number: 0724384960650\n"), std::string::npos);
  EXPECT_NE(log.find("\nCD-Text: performer \"Some Band\", title \"A Disc\"\n"), std::string::npos);
  // Each file decodes whole.
  for (const char* name : {"00.flac", "01.flac", "02.flac", "03.flac"}) {
    SCOPED_TRACE(name);
    // flac -t decodes without writing output and fails on a damaged stream or a wrong audio MD5.
    EXPECT_EQ(runTool(out, "/usr/bin/flac", {"-t", "-s", name}).exitCode, 0);
  }
}

// A log without the lines that differ from run to run and drive to drive.
std::string comparableLog(std::string log) {
  // The digest has to go along with the other two, since it is taken over text that contains them.
  // The leading newline ties each match to the start of a line.
  for (const char* name : {"\nDrive: ", "\nStarted: ", "\nLog SHA-256: "}) {
    const size_t line = log.find(name);
    // Cuts from the newline before the line up to the one that ends it, which stays: "a\nDrive:
    // x\nb" becomes "a\nb".
    if (line != std::string::npos) log.erase(line, log.find('\n', line + 1) - line);
  }
  return log;
}

TEST(RipFaithfulEndToEnd, ThroughLibcdioTheSameGapsCodesAndTextsAreFoundWithAFewQReads) {
  TempFolder fake;
  writeFile(fake.path, "fake.vdrive", RICH_DISC);
  // The same path goes to the program as its drive and to the preloaded library, so both mean the
  // same device.
  const std::string device = fake.path + "/sr0";
  const ProgramRun onFake = runRip(fake.path, {"d", "--no-progress", "-o", "out"},
                                   {{"VOSTREL2_DRIVE_D", device},
                                    {"VOSTREL2_FAKE_CDROM", device},
                                    {"VOSTREL2_FAKE_CDROM_DISC", fake.path + "/fake.vdrive"},
                                    {"LD_PRELOAD", VOSTREL2_FAKE_PRELOAD}});
  ASSERT_EQ(onFake.exitCode, 0) << onFake.err;
  TempFolder virtualFolder;
  ASSERT_EQ(ripInto(virtualFolder.path, RICH_DISC, {}).exitCode, 0);
  const std::string fakeOut = fake.path + "/out";
  const std::string virtualOut = virtualFolder.path + "/out";
  ASSERT_EQ(listFolder(fakeOut), listFolder(virtualOut));
  for (const char* file : {"00.flac", "01.flac", "02.flac", "03.flac", "disc.cue"}) {
    SCOPED_TRACE(file);
    // EXPECT_EQ would print both files' bytes on a mismatch.
    EXPECT_TRUE(readFile(fakeOut + "/" + file) == readFile(virtualOut + "/" + file));
  }
  const std::string log = readFile(fakeOut + "/rip.log");
  // The count of Q reads is not among the dropped lines, so both ways must report the same number:
  // 3 + 4 + 16 = 23.
  EXPECT_EQ(comparableLog(log), comparableLog(readFile(virtualOut + "/rip.log")));
  // Pregaps of 0, 2 and 150 sectors: one Q read at each track's start for
  // its control bits, then 4 reads for 2 sectors and 16 for 150.
  EXPECT_NE(log.find("\nSub-channel Q: 23 reads for the pregaps\n"), std::string::npos) << log;
}

TEST(RipFaithfulEndToEnd, TheLogSaysHowTracksAreProvenAndWhetherTheDriveGaveC2) {
  const struct {
    const char* name;
    std::string vdrive;
    std::vector<std::string> args;
    const char* verify;
    const char* c2;
  } cases[] = {
      {"a drive without C2, no proof", "tracks = 300 200\nseed = 2\n", {"--verify", "none"},
       "none (no proof: the tracks are unverified); C2 pointers not trusted alone", "not reported"},
      {"a drive with C2, trusted", "tracks = 300 200\nseed = 2\nc2 = exact\n", {"--verify", "test", "--trust-c2"},
       "test (a test pass for every track); the drive's C2 pointers trusted (--trust-c2)", "reported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const ProgramRun run = ripInto(folder.path, c.vdrive, c.args);
    const std::string log = readFile(folder.path + "/out/rip.log");
    // With a newline at both ends the text has to be the full line, not part of a longer one.
    EXPECT_NE(log.find(std::string("\nVerify: ") + c.verify + "\n"), std::string::npos) << run.err << log;
    // These discs have no ISRC, so the C2 text follows pre-emphasis directly; in the rich disc's
    // log the ISRC stands between them.
    EXPECT_NE(log.find(std::string("pre-emphasis no  C2 pointers ") + c.c2 + "\n"), std::string::npos) << log;
  }
}

TEST(RipFaithfulEndToEnd, SilenceBeforeTheFirstTrackIsAPregapNotAFile) {
  TempFolder folder;
  // 300 silent sectors, then tracks of 1200 and 900: 2400 sectors in all, the range compared at
  // the end.
  const std::string vdrive = "tracks = 1200 900\nstarts = 300 1500\nseed = 4\nsilence = 0-299\n";
  const ProgramRun run = ripInto(folder.path, vdrive, {"--format", "wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string out = folder.path + "/out";
  EXPECT_EQ(listFolder(out), (std::vector<std::string>{"01.wav", "02.wav", "disc.cue", "rip.log"}));
  // PREGAP is silence that no file holds, so INDEX 01 is the very start of 01.wav. 300 sectors /
  // 75 = 4 seconds, hence 00:04:00.
  EXPECT_NE(readFile(out + "/disc.cue").find("  TRACK 01 AUDIO\n    PREGAP 00:04:00\n    INDEX 01 00:00:00\n"),
            std::string::npos);
  EXPECT_NE(readFile(out + "/rip.log").find("  digital silence (not kept: the sheet gives it as PREGAP)  secure\n"),
            std::string::npos);
  const VirtualDriveConfig replay = imageDisc(out + "/disc.cue");
  ASSERT_EQ(replay.tracks.size(), 2u);
  // The replay has to put the silence back; without it track 1 would start at 0 and the audio
  // compared below would lie 300 sectors off.
  EXPECT_EQ(replay.tracks[0].start, 300u);
  EXPECT_TRUE(discBytes(replay, 0, 2400) == discBytes(parsedDrive(vdrive), 0, 2400));
  closeDiscImage(replay.image);
}

TEST(RipFaithfulEndToEnd, PartialRipsAndDataTracksReplayAsTheSameAudioTracks) {
  const struct {
    const char* name;
    std::string vdrive;
    std::vector<std::string> args;
    std::vector<std::string> sheets;                 // the sheets the rip writes
    std::vector<std::vector<uint32_t>> tracks;       // per sheet: the disc's track numbers it replays
  } cases[] = {
      {"track 2 alone", "tracks = 600 900 700\nseed = 3\npregaps = 2:75\n", {"--tracks", "2"}, {"disc.cue"}, {{2}}},
      {"tracks 1 and 3: two runs", "tracks = 600 900 700\nseed = 3\n", {"--tracks", "1,3"},
       {"disc-01-01.cue", "disc-03-03.cue"}, {{1}, {3}}},
      {"a data track first", "tracks = 600:data 900 700\nseed = 3\n", {}, {"disc.cue"}, {{2, 3}}},
      {"a data track last", "tracks = 900 700 600:data\nseed = 3\n", {}, {"disc.cue"}, {{1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const ProgramRun run = ripInto(folder.path, c.vdrive, c.args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const VirtualDriveConfig source = parsedDrive(c.vdrive);
    // A sheet covers one unbroken run of tracks, so ripping 1 and 3 without 2 gives two sheets,
    // each replayed on its own.
    for (size_t s = 0; s < c.sheets.size(); ++s) {
      SCOPED_TRACE(c.sheets[s]);
      const VirtualDriveConfig replay = imageDisc(folder.path + "/out/" + c.sheets[s]);
      ASSERT_EQ(replay.tracks.size(), c.tracks[s].size());
      // The replay keeps the disc's numbering: with a data track first, its first track is number
      // 2.
      EXPECT_EQ(replay.firstTrack, c.tracks[s][0]);
      // Where the next track should begin. A replay starts at 0 wherever its tracks lay on the
      // disc: audio tracks of 900 and 700 sectors after a data track start at 0 and 900.
      uint32_t at = 0;
      for (size_t i = 0; i < c.tracks[s].size(); ++i) {
        const VdriveTrack& t = source.tracks[c.tracks[s][i] - 1];
        EXPECT_FALSE(replay.tracks[i].data);
        EXPECT_EQ(replay.tracks[i].start, at);
        // Each side is read at its own place: track 2 alone lies at 600 to 1500 on the disc and at
        // 0 to 900 in the replay, without the 75 sectors of its pregap.
        EXPECT_TRUE(discBytes(replay, at, at + t.length) == discBytes(source, t.start, t.start + t.length));
        at += t.length;
      }
      // Nothing may follow the last audio track, so a data track leaves no sectors behind.
      EXPECT_EQ(replay.discSectors, at);
      closeDiscImage(replay.image);
    }
  }
}

}  // namespace
