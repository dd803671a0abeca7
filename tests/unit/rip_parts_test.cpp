// The pure parts of vostrel2-rip: its command line, where a track lies for a
// drive with a read offset, the log's lines and exit code, the CUE sheet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "platform/os/open_device.h"
#include "platform/virtual/cue_sheet.h"
#include "rip/cue_writer.h"
#include "rip/rip_command_line.h"
#include "rip/rip_log.h"
#include "rip/track_plan.h"

namespace {

// Runs the parts of the ripper that need no drive and compares their results with fixed values.
// Command lines go through the parse helper, which puts a program name in front as a real argument
// vector has; track plans, log lines and exit codes are computed from values built by hand. The
// CUE tests work as a round trip: a sheet is written from a table of contents, then the layOut
// helper parses it and lays it out again with given file sizes, and the track starts must match
// those expected for the replayed disc.
RipRequest parse(const std::vector<std::string>& args, RipSettings* s, std::string* error) {
  std::vector<const char*> argv{"vostrel2-rip"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseRipCommandLine(static_cast<int>(argv.size()), argv.data(), s, error);
}

TEST(RipCommandLine, OptionsLongShortAndInAnyOrder) {
  RipSettings s;
  std::string error;
  // The drive letter stands in the middle of the options, and values are given in each accepted
  // form: as the next argument, after an equals sign, and joined to a short option as in
  // -t1-3,5,9-.
  ASSERT_EQ(parse({"--offset", "+667", "d", "-o", "/tmp/x", "--format=wav", "-t1-3,5,9-", "--accuraterip",
                   "a.bin", "--no-progress", "-c", "8", "--overwrite"},
                  &s, &error),
            RipRequest::Rip)
      << error;
  EXPECT_EQ(s.driveLetter, 'd');
  EXPECT_EQ(s.offset, 667);
  EXPECT_EQ(s.outputDir, "/tmp/x");
  EXPECT_EQ(s.format, RipFormat::Wav);
  EXPECT_EQ(s.compression, 8u);
  EXPECT_EQ(s.accurateRipFile, "a.bin");
  EXPECT_TRUE(s.noProgress);
  EXPECT_TRUE(s.overwrite);
  // The list 1-3,5,9- is probed at its edges: 4 and 8 lie in the gaps, and the open end takes in
  // 99.
  const struct {
    uint32_t track;
    bool wanted;
  } tracks[] = {{1, true}, {3, true}, {4, false}, {5, true}, {8, false}, {9, true}, {99, true}};
  for (const auto& t : tracks) EXPECT_EQ(trackWanted(s, t.track), t.wanted) << t.track;

  RipSettings defaults;
  ASSERT_EQ(parse({"E:", "--offset=-1164"}, &defaults, &error), RipRequest::Rip) << error;
  // The colon after the letter is dropped, and the letter keeps the case it was typed in.
  EXPECT_EQ(defaults.driveLetter, 'E');
  EXPECT_EQ(defaults.offset, -1164);
  EXPECT_EQ(defaults.format, RipFormat::Flac);
  EXPECT_EQ(defaults.outputDir, "");
  EXPECT_FALSE(defaults.overwrite);
  // Without a track list each track counts as wanted, here number 42.
  EXPECT_TRUE(trackWanted(defaults, 42));
  EXPECT_EQ(parse({"--help", "d"}, &defaults, &error), RipRequest::Help);
  // As with GNU tools, a bad option is an error even beside --help.
  EXPECT_EQ(parse({"--help", "--bogus"}, &defaults, &error), RipRequest::Error);
  EXPECT_EQ(parse({"-V"}, &defaults, &error), RipRequest::Version);
  // Help wins over version even when it comes second.
  EXPECT_EQ(parse({"--version", "-h"}, &defaults, &error), RipRequest::Help);
  // After a double dash the next argument is no longer looked at as an option, so d is read as the
  // drive.
  ASSERT_EQ(parse({"--", "d"}, &defaults, &error), RipRequest::Rip);
}

TEST(RipCommandLine, FaultsAreOneLineAndChangeNothing) {
  // Several entries sit one step past a limit: offset 6001, compression 9, tracks 0 and 100. The
  // misspelt option shows that an unknown name is repeated in the message as typed.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"nothing", {}, "Err: no drive letter"},
      {"two drives", {"d", "e"}, "Err: more than one drive letter ('e')"},
      {"not a letter", {"dd"}, "Err: 'dd' is not a drive letter (A to Z)"},
      {"offset too far", {"d", "--offset", "6001"}, "Err: bad offset '6001' (samples from -6000 to +6000)"},
      {"offset not a number", {"d", "--offset=1e3"}, "Err: bad offset '1e3' (samples from -6000 to +6000)"},
      {"offset missing", {"d", "--offset"}, "Err: --offset needs a value"},
      {"format", {"d", "-f", "mp3"}, "Err: bad format 'mp3' (flac or wav)"},
      {"compression", {"d", "--compression", "9"}, "Err: bad compression level '9' (0 to 8)"},
      {"tracks backwards", {"d", "--tracks", "5-3"},
       "Err: bad track list '5-3' (such as 1-3,5,9-; tracks 1 to 99)"},
      {"track 0", {"d", "--tracks", "0"}, "Err: bad track list '0' (such as 1-3,5,9-; tracks 1 to 99)"},
      {"track 100", {"d", "-t", "100"}, "Err: bad track list '100' (such as 1-3,5,9-; tracks 1 to 99)"},
      {"empty item", {"d", "-t", "1,,2"}, "Err: bad track list '1,,2' (such as 1-3,5,9-; tracks 1 to 99)"},
      {"unknown long", {"d", "--offest", "3"}, "Err: unknown option '--offest'"},
      {"unknown short", {"d", "-x"}, "Err: unknown option '-x'"},
      {"value to a flag", {"d", "--no-progress=yes"}, "Err: --no-progress takes no value"},
      {"empty output", {"d", "--output="}, "Err: --output needs a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RipSettings s;
    // A value that no case asks for serves as a marker. Most cases give a valid drive letter
    // before the fault, so settings written while parsing was still under way would show in the
    // two checks at the end of the loop.
    s.offset = 12;
    std::string error;
    EXPECT_EQ(parse(c.args, &s, &error), RipRequest::Error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(s.offset, 12);
    EXPECT_EQ(s.driveLetter, 0);
  }
}

TEST(TrackPlan, TheTrackLiesOffsetSamplesLaterAndOutsideTheDiscIsZeros) {
  // A sector holds 588 stereo samples of 4 bytes. With offset 667, sector 100 begins at sample
  // 58800 + 667 = 59467, which is 101 * 588 + 79, so the grab starts at 101 and skips 79 samples.
  // With -1164 it begins at 57636 = 98 * 588 + 12. Both need 101 sectors for 100 sectors of audio,
  // because they start and end inside a sector.
  const struct {
    const char* name;
    uint32_t start, end;
    int32_t offset;
    // Reading stops before this sector. A track that ends there with a positive offset gets its
    // last 667 samples as zeros, whether the disc ends there or a data track follows.
    uint32_t readableEnd;
    TrackPlan plan;  // samples, zeros before, zeros after, grab start, sectors, skip, keep
  } cases[] = {
      {"no offset", 100, 200, 0, 1000, {58800, 0, 0, 100, 100, 0, 58800 * 4}},
      {"positive offset: one more sector, skipped into", 100, 200, 667, 1000,
       {58800, 0, 0, 101, 101, 79 * 4, 58800 * 4}},
      {"negative offset: one sector earlier", 100, 200, -1164, 1000,
       {58800, 0, 0, 98, 101, 12 * 4, 58800 * 4}},
      {"a whole number of sectors", 100, 200, 588, 1000, {58800, 0, 0, 101, 100, 0, 58800 * 4}},
      {"the first track, negative offset", 0, 50, -1164, 1000,
       {29400, 1164, 0, 0, 49, 0, (29400 - 1164) * 4}},
      {"the last track, positive offset", 900, 1000, 667, 1000,
       {58800, 0, 667, 901, 99, 79 * 4, (58800 - 667) * 4}},
      {"the audio ends before the data track", 800, 900, 667, 900,
       {58800, 0, 667, 801, 99, 79 * 4, (58800 - 667) * 4}},
      {"nothing readable", 0, 1, -6000, 1000, {588, 588, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackPlan p = planTrack(c.start, c.end, c.offset, c.readableEnd);
    EXPECT_EQ(p.samples, c.plan.samples);
    EXPECT_EQ(p.zerosBefore, c.plan.zerosBefore);
    EXPECT_EQ(p.zerosAfter, c.plan.zerosAfter);
    EXPECT_EQ(p.grabStart, c.plan.grabStart);
    EXPECT_EQ(p.grabSectors, c.plan.grabSectors);
    EXPECT_EQ(p.skipBytes, c.plan.skipBytes);
    EXPECT_EQ(p.keepBytes, c.plan.keepBytes);
    // What is grabbed and kept, with the zeros, is the whole track, and
    // the kept bytes lie inside the grab.
    EXPECT_EQ(p.zerosBefore + p.zerosAfter + p.keepBytes / 4, p.samples);
    // The count is widened to 64 bits before the multiplication, so the product is not cut to 32
    // bits.
    EXPECT_LE(p.skipBytes + p.keepBytes, uint64_t{p.grabSectors} * 2352);
  }
}

TEST(RipLog, TrackLinesInTheirFixedForm) {
  RipTrackResult t;
  t.number = 3;
  // A start other than 0 shows that the stretch times below are counted from the track and the
  // sector numbers from the disc.
  t.start = 9000;
  t.sectors = 18075;
  t.syncErrors = 1;
  t.rereads = 12;
  t.unreadable = 0;
  t.crc32 = 0x0badf00d;
  t.ar1 = 0xabcdef01;
  t.ar2 = 0x1;
  t.verdict.verdict = ArVerdict::Accurate;
  t.verdict.confidence = 17;
  t.copy = CopyVerdict::Damaged;
  // Checksums are padded to eight digits, and a track without a test pass shows a dash in place of
  // its test CRC. The verdict and the state of the copy are independent, so a track may be
  // accurate and damaged at once.
  EXPECT_EQ(ripTrackLine(t),
            "Track 03  sectors 18075  sync errors 1  rereads 12  unreadable 0  suspicious 0  CRC32 0BADF00D  "
            "test CRC32 -  AR1 ABCDEF01  AR2 00000001  accurate (confidence 17)  damaged");
  // A test pass's CRC, and a line for each suspicious stretch, its times from the track's start.
  t.syncErrors = 0;
  t.tested = true;
  t.testCrc32 = 0xfeed;
  t.suspicious = 6;
  // Each stretch is a first sector and a count. With 4500 sectors a minute and 75 a second, the
  // first lies 4578 sectors into the track, at 01:01.03. The second covers 5 sectors from 22499,
  // so its last is 22503, which is 13503 into the track, or 03:00.03.
  t.suspiciousStretches = {{9000 + 4500 + 75 + 3, 1}, {9000 + 2 * 4500 + 59 * 75 + 74, 5}};
  t.verdict.verdict = ArVerdict::NotChecked;
  t.copy = CopyVerdict::Suspicious;
  EXPECT_EQ(ripTrackLine(t),
            "Track 03  sectors 18075  sync errors 0  rereads 12  unreadable 0  suspicious 6  CRC32 0BADF00D  "
            "test CRC32 0000FEED  AR1 ABCDEF01  AR2 00000001  not checked  suspicious\n"
            "Track 03  suspicious 01:01.03 to 01:01.03  sectors 13578 to 13578\n"
            "Track 03  suspicious 02:59.74 to 03:00.03  sectors 22499 to 22503");
}

TEST(RipLog, TheExitCodeTellsTheWorstOfTheTracks) {
  auto track = [](ArVerdict v, CopyVerdict copy) {
    RipTrackResult t;
    t.verdict.verdict = v;
    t.copy = copy;
    return t;
  };
  const RipTrackResult good = track(ArVerdict::Accurate, CopyVerdict::Secure);
  const RipTrackResult tested = track(ArVerdict::NotChecked, CopyVerdict::Secure);
  // Together the cases fix an order of precedence: not accurate comes before damaged, then
  // suspicious, then not in the database. The last of these counts only for an unverified copy,
  // since a secure one missing from the database still gives EXIT_OK.
  const struct {
    const char* name;
    std::vector<RipTrackResult> tracks;
    int code;
  } cases[] = {
      {"all accurate", {good, good}, EXIT_OK},
      {"proven by a test pass", {tested, track(ArVerdict::NotInDatabase, CopyVerdict::Secure)}, EXIT_OK},
      {"unverified and clean (--verify none)", {track(ArVerdict::NotChecked, CopyVerdict::Unverified)}, EXIT_OK},
      {"damaged", {good, track(ArVerdict::Accurate, CopyVerdict::Damaged)}, EXIT_RIP_UNCLEAN},
      {"suspicious", {tested, track(ArVerdict::NotChecked, CopyVerdict::Suspicious)}, EXIT_RIP_SUSPICIOUS},
      {"damaged beats suspicious",
       {track(ArVerdict::NotChecked, CopyVerdict::Suspicious), track(ArVerdict::NotChecked, CopyVerdict::Damaged)},
       EXIT_RIP_UNCLEAN},
      {"not accurate, though a test pass agrees", {good, track(ArVerdict::NotAccurate, CopyVerdict::Secure)},
       EXIT_RIP_NOT_ACCURATE},
      {"not accurate beats damaged",
       {track(ArVerdict::NotAccurate, CopyVerdict::Secure), track(ArVerdict::Accurate, CopyVerdict::Damaged)},
       EXIT_RIP_NOT_ACCURATE},
      {"unverified, not in database", {good, track(ArVerdict::NotInDatabase, CopyVerdict::Unverified)},
       EXIT_RIP_NOT_IN_DATABASE},
      {"suspicious beats not in database",
       {track(ArVerdict::NotInDatabase, CopyVerdict::Unverified), track(ArVerdict::NotChecked, CopyVerdict::Suspicious)},
       EXIT_RIP_SUSPICIOUS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ripExitCode(c.tracks), c.code);
  }
}

TEST(RipLog, TheSummaryCountsAsCleanOnlyTracksWithNoErrorOfAnyKind) {
  auto track = [](uint32_t syncErrors, uint32_t unreadable, uint32_t suspicious, CopyVerdict copy) {
    RipTrackResult t;
    t.verdict.verdict = ArVerdict::NotChecked;
    t.syncErrors = syncErrors;
    t.unreadable = unreadable;
    t.suspicious = suspicious;
    t.copy = copy;
    return t;
  };
  // Each track after the first has a single kind of error: suspicious sectors, a sync error, or
  // unreadable sectors. One is enough to keep a track out of the count of those grabbed cleanly.
  const std::vector<RipTrackResult> tracks = {
      track(0, 0, 0, CopyVerdict::Secure), track(0, 0, 5, CopyVerdict::Suspicious),
      track(1, 0, 0, CopyVerdict::Damaged), track(0, 2, 0, CopyVerdict::Damaged)};
  // The exit code is handed in and printed as given. The four verdict counts and the four copy
  // counts each add up to the number of tracks.
  EXPECT_EQ(ripSummaryLine(tracks, EXIT_RIP_UNCLEAN),
            "Summary: 4 tracks, 1 grabbed cleanly, 0 accurate, 0 not accurate, 0 not in database, 4 not checked, "
            "1 secure, 1 suspicious, 2 damaged, 0 unverified; exit code 250");
}

// The layout of a sheet whose files hold the given sectors.
bool layOut(const std::string& sheet, const std::vector<uint32_t>& fileSectors, DiscLayout* layout,
            std::string* error) {
  CueSheet parsed;
  if (!parseCueSheet(sheet, "disc.cue", &parsed, error)) return false;
  // The layout step gets the files as byte counts only, 2352 for each sector, so the names in the
  // sheet need not exist on disk.
  std::vector<CueFileData> files;
  for (uint32_t n : fileSectors) files.push_back(CueFileData{0, uint64_t{n} * 2352});
  return layOutCueSheet(parsed, files, "disc.cue", layout, error);
}

TEST(RipCue, OneFilePerTrackWithEachGapInTheFileBeforeReadsBackAsTheDisc) {
  DiscToc toc;
  toc.tracks = {{1, 0, CONTROL_COPY_PERMITTED}, {2, 2250, CONTROL_PRE_EMPHASIS | CONTROL_COPY_PERMITTED},
                {3, 4050, 0}, {4, 7050, CONTROL_DATA}};
  toc.leadOut = 8550;
  DiscInfo info;
  info.catalog = "0123456789012";
  info.performer = "The \"Band\"";
  info.title = "Disc";
  // Track details are looked up by track number, counted from 1, while the entries given to
  // ripCueSheet use the zero-based position in the table of contents.
  trackInfo(&info, 2).pregap = 150;
  trackInfo(&info, 2).pregapKnown = true;
  trackInfo(&info, 2).isrc = "GBAYE0000001";
  trackInfo(&info, 2).title = "Two";
  trackInfo(&info, 3).pregap = 2;
  trackInfo(&info, 3).pregapKnown = true;
  // The table of contents does not mark track 3 for pre-emphasis, yet the sheet must carry the PRE
  // flag, so either source is enough.
  trackInfo(&info, 3).preEmphasis = true;
  const std::string sheet =
      ripCueSheet(toc, info, {{0, "01.flac"}, {1, "02.flac"}, {2, "03.flac"}}, "", "vostrel2-rip 2");
  // A gap is noted as INDEX 00 in the file of the track before. Track 2 starts at 2250 with a gap
  // of 150, so it begins at sector 2100 of the first file, or 00:28:00. Track 3 has a gap of 2 in
  // a file of 1800 sectors, giving 1798, or 00:23:73.
  EXPECT_EQ(sheet,
            "REM COMMENT \"vostrel2-rip 2\"\nCATALOG 0123456789012\nPERFORMER \"The 'Band'\"\nTITLE \"Disc\"\n"
            "FILE \"01.flac\" WAVE\n  TRACK 01 AUDIO\n    FLAGS DCP\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    ISRC GBAYE0000001\n    FLAGS DCP PRE\n    INDEX 00 00:28:00\n"
            "FILE \"02.flac\" WAVE\n    INDEX 01 00:00:00\n"
            "  TRACK 03 AUDIO\n    FLAGS PRE\n    INDEX 00 00:23:73\n"
            "FILE \"03.flac\" WAVE\n    INDEX 01 00:00:00\n");
  DiscLayout layout;
  std::string error;
  // The sizes are the distances between the track starts. Data track 4 has no entry, so the
  // replayed disc ends at 7050 and not at the lead-out.
  ASSERT_TRUE(layOut(sheet, {2250, 1800, 3000}, &layout, &error)) << error;
  ASSERT_EQ(layout.tracks.size(), 3u);
  EXPECT_EQ(layout.tracks[1].start, 2250u);
  EXPECT_EQ(layout.tracks[2].start, 4050u);
  EXPECT_EQ(layout.tracks[1].control, CONTROL_PRE_EMPHASIS | CONTROL_COPY_PERMITTED);
  EXPECT_EQ(layout.discSectors, 7050u);
  EXPECT_EQ(trackInfoOf(layout.info, 2).pregap, 150u);
  EXPECT_EQ(trackInfoOf(layout.info, 3).pregap, 2u);
  EXPECT_EQ(trackInfoOf(layout.info, 2).isrc, "GBAYE0000001");
  EXPECT_EQ(trackInfoOf(layout.info, 2).title, "Two");
  EXPECT_EQ(layout.info.catalog, "0123456789012");
  // Writing the sheet replaced the double quotes inside the name, and reading it back does not
  // restore them.
  EXPECT_EQ(layout.info.performer, "The 'Band'");
}

TEST(RipCue, TheDiscsStartAndRunsThatStartLater) {
  // Track 1 starts at sector 600, which leaves 8 seconds before it. They come back either as a
  // file of their own or as a PREGAP of 00:08:00.
  DiscToc toc;
  toc.tracks = {{1, 600, 0}, {2, 2250, 0}, {3, 4050, 0}};
  toc.leadOut = 7050;
  const struct {
    const char* name;
    std::vector<CueEntry> entries;
    std::string hidden;
    std::string begins;                 // the sheet after its comment line
    std::vector<uint32_t> fileSectors;  // of its files, in order
    uint32_t firstStart;                // where its first track starts on the replayed disc
  } cases[] = {
      {"audio before track 1: its own file, track 1's INDEX 00", {{0, "01.wav"}, {1, "02.wav"}}, "00.wav",
       "FILE \"00.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\nFILE \"01.wav\" WAVE\n    INDEX 01 00:00:00\n"
       "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
       {600, 1650, 1800}, 600},
      {"silence before track 1: a PREGAP", {{0, "01.wav"}}, "",
       "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    PREGAP 00:08:00\n    INDEX 01 00:00:00\n", {1650}, 600},
      {"a run from track 2: no gap of a track not ripped", {{1, "02.wav"}, {2, "03.wav"}}, "",
       "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\nFILE \"03.wav\" WAVE\n  TRACK 03 AUDIO\n"
       "    INDEX 01 00:00:00\n",
       {1800, 3000}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sheet = ripCueSheet(toc, DiscInfo(), c.entries, c.hidden, "x");
    // The first line holds the comment text, so the comparison starts after its line break.
    EXPECT_EQ(sheet.substr(sheet.find('\n') + 1), c.begins);
    DiscLayout layout;
    std::string error;
    ASSERT_TRUE(layOut(sheet, c.fileSectors, &layout, &error)) << error;
    EXPECT_EQ(layout.firstTrack, toc.tracks[c.entries[0].track].number);
    EXPECT_EQ(layout.tracks[0].start, c.firstStart);
    // Whatever lies before the first track counts as its gap: 600 sectors in the first two cases,
    // none for a run that begins at track 2.
    EXPECT_EQ(trackInfoOf(layout.info, layout.firstTrack).pregap, c.firstStart);
  }
  // Tracks 1 and 3 are two runs, each a sheet of its own.
  const std::vector<std::vector<size_t>> runs = sheetRuns(toc, {0, 2});
  ASSERT_EQ(runs.size(), 2u);
  // Runs hold positions in the table of contents, so track 3 appears as 2.
  EXPECT_EQ(runs[1], std::vector<size_t>{2});
  EXPECT_EQ(sheetRuns(toc, {0, 1, 2}).size(), 1u);
  EXPECT_EQ(cueSheetName(false, 3, 3), "disc-03-03.cue");
  EXPECT_EQ(cueSheetName(true, 1, 3), "disc.cue");
}

// The first two descriptions follow the ending of the path. A path with neither ending that gives
// no identification still gets a description, so the log line is never left empty for it.
TEST(RipLog, TheDriveIsDescribedByItsKind) {
  const struct {
    const char* path;
    const char* description;
  } cases[] = {
      {"/t/demo.vdrive", "virtual drive /t/demo.vdrive"},
      {"album/disc.cue", "disc image album/disc.cue"},
      {"/nonexistent/sr9", "a drive that gives no identification at /nonexistent/sr9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(describeDevicePath(c.path), c.description);
  }
}

}  // namespace
