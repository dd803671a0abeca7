// What a disc says beside its table of contents: the .vdrive keys that give
// it and their faults, the Q sub-channel the model answers, the pregaps the
// drive layer finds by bisection and the reads that costs, and the rip's
// folder names.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "cdrom/disc_info_reader.h"
#include "platform/virtual/disc_info_keys.h"
#include "platform/virtual/vdrive_config.h"
#include "platform_test_support.h"
#include "rip/rip_folder.h"
#include "verify/log_digest.h"
#include "virtual_cd_drive.h"

using namespace platform_test;

namespace {

// Each value goes through the parser and back out through trackInfoOf, which takes track numbers
// from 1. In the list keys a leading 0 means the disc itself, so "0:The Disc" lands in
// c.info.title and not in a track.
TEST(DiscInfoKeys, PregapsCodesAndTextsAreRead) {
  const VirtualDriveConfig c = parsed(
      "tracks = 100 200 300\npregaps = 2:10 3:150\nisrc = 1:GBAYE0000001 3:USRC17607839\ncatalog = 0724384960650\n"
      "cdtext_title = 0:The Disc | 2: Two,  with blanks  | 3:x\ncdtext_performer = 1:Someone\n"
      "cdtext_songwriter = 0:Writer\n");
  EXPECT_EQ(trackInfoOf(c.info, 2).pregap, 10u);
  EXPECT_EQ(trackInfoOf(c.info, 3).pregap, 150u);
  EXPECT_EQ(trackInfoOf(c.info, 1).isrc, "GBAYE0000001");
  // Track 2 has no entry in the isrc key, and a missing code reads as an empty string.
  EXPECT_EQ(trackInfoOf(c.info, 2).isrc, "");
  EXPECT_EQ(c.info.catalog, "0724384960650");
  EXPECT_EQ(c.info.title, "The Disc");
  // Blanks around an entry and beside the bars are dropped, but the two blanks inside the text
  // stay.
  EXPECT_EQ(trackInfoOf(c.info, 2).title, "Two,  with blanks");
  EXPECT_EQ(trackInfoOf(c.info, 1).performer, "Someone");
  EXPECT_EQ(c.info.songwriter, "Writer");
}

TEST(DiscInfoKeys, FaultsNameTheLineAndTheFault) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"pregaps = 1:10\n", "1: bad value '1:10' for 'pregaps' (entries N:S, track 2 to 99 and sectors)"},
      {"pregaps = 2:x\n", "1: bad value '2:x' for 'pregaps' (entries N:S, track 2 to 99 and sectors)"},
      {"pregaps = 4:10\n", "1: track 4 is not on the disc"},
      {"tracks = 100 200\npregaps = 2:100\n", "2: the pregap of track 2 (100 sectors) leaves nothing of track 1"},
      {"isrc = 1:GBAYE000001\n", "1: bad value '1:GBAYE000001' for 'isrc' (entries N:CODE, CODE 12 letters and digits)"},
      {"isrc = 1:gbaye0000001\n", "1: bad value '1:gbaye0000001' for 'isrc' (entries N:CODE, CODE 12 letters and digits)"},
      {"catalog = 123\n", "1: bad value '123' for 'catalog' (13 digits, not all zero)"},
      {"catalog = 0000000000000\n", "1: bad value '0000000000000' for 'catalog' (13 digits, not all zero)"},
      {"cdtext_title = 1:a || 2:b\n",
       "1: bad value '1:a || 2:b' for 'cdtext_title' (entries N:text separated by |, N 0 for the disc)"},
      {"cdtext_title = title\n",
       "1: bad value 'title' for 'cdtext_title' (entries N:text separated by |, N 0 for the disc)"},
      {"disc = x.cue\nisrc = 1:GBAYE0000001\n", "2: 'isrc' describes the disc, which comes from 'disc' (line 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    VirtualDriveConfig config;
    std::string error;
    EXPECT_FALSE(parseVirtualDrive(c.text, "d.vdrive", &config, &error));
    // The whole message is compared, with the file name given to the parser between "Err: " and
    // the line number.
    EXPECT_EQ(error, std::string("Err: d.vdrive:") + c.message);
  }
}

TEST(DiscInfoKeys, TheQSubChannelSaysTrackAndIndexAtEverySector) {
  // Track 1 starts at 50, so sectors 0 to 49 count as its index 0. Track 2 starts at 150 with a
  // pregap of 10, so its index 0 runs from 140 to 149. Track 3 has no pregap: 349 still belongs to
  // track 2 and 350 is index 1 at once. The last sector is 350 + 300 - 1 = 649.
  const VirtualDriveConfig c = parsed("tracks = 100 200 300:data\nstarts = 50 150 350\npregaps = 2:10\n"
                                      "disc_sectors = 650\n");
  // The sectors come in pairs on both sides of each change, so that a border off by one shows up.
  const struct {
    int64_t sector;
    uint8_t track, index, control;
  } cases[] = {
      {0, 1, 0, 0},   {49, 1, 0, 0},   {50, 1, 1, 0},   {139, 1, 1, 0},          {140, 2, 0, 0},
      {149, 2, 0, 0}, {150, 2, 1, 0},  {349, 2, 1, 0},  {350, 3, 1, CONTROL_DATA}, {649, 3, 1, CONTROL_DATA},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.sector);
    const SubchannelQ q = describedQ(c, t.sector);
    EXPECT_EQ(q.track, t.track);
    EXPECT_EQ(q.index, t.index);
    EXPECT_EQ(q.control, t.control);
  }
}

// The count of reads is checked as well as the length, because each read is a request to the
// drive. No pregap costs a single read, and 1999 sectors cost 20 reads where a walk back sector by
// sector would need about as many as the pregap is long.
TEST(DiscInfoReader, PregapsAreFoundByBisectionInAFewReads) {
  const struct {
    uint32_t pregap;
    // 1999 is the longest pregap that fits here, since it leaves track 1 one sector of its 2000.
    uint32_t reads;
  } cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 4}, {150, 16}, {1999, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pregap);
    VirtualDriveConfig config =
        parsed("tracks = 2000 500\n" + (c.pregap ? "pregaps = 2:" + std::to_string(c.pregap) + "\n" : std::string()));
    CdDrive drive;
    ASSERT_TRUE(openVirtualCdDrive(config, &drive));
    // Starts at a value no case expects, so that a search which never sets it can't pass for the
    // case of 0.
    uint32_t pregap = 99999;
    uint32_t reads = 0;
    // The search is told the track, its start at 2000 and the start of the track before at 0,
    // which bounds how far back the pregap can reach.
    EXPECT_TRUE(findPregap(drive, 2, 2000, 0, &pregap, &reads));
    EXPECT_EQ(pregap, c.pregap);
    EXPECT_EQ(reads, c.reads);
    closeDrive(drive);
  }
}

TEST(DiscInfoReader, TheWholeDiscThroughTheDrivesRequests) {
  VirtualDriveConfig config = parsed(
      "tracks = 300 400 500 200:data\nstarts = 150 450 850 1350\npregaps = 2:2 3:150\nisrc = 3:USRC17607839\n"
      "catalog = 0724384960650\ncdtext_title = 0:Disc | 3:Three\ncdtext_performer = 0:Band\n");
  // Pre-emphasis is set in the parsed description itself. The index counts from 0, so this is
  // track 2.
  config.tracks[1].controlFlags = CONTROL_PRE_EMPHASIS;
  CdDrive drive;
  ASSERT_TRUE(openVirtualCdDrive(config, &drive));
  // Number, first sector and whether it is audio, with the same starts as in the description
  // above. The reader is given the table of contents and doesn't fetch it.
  const InfoTrack tracks[] = {{1, 150, true}, {2, 450, true}, {3, 850, true}, {4, 1350, false}};
  DiscInfo info;
  uint32_t reads = 0;
  EXPECT_EQ(readDiscInfo(drive, tracks, 4, &info, &reads), 0u);
  // The drive can be closed before the checks, as everything below reads only the info already
  // filled in.
  closeDrive(drive);
  // Track 1 has no entry in the pregaps key. Its pregap is what lies before its start, sectors 0
  // to 149, and adds nothing to the count of reads at the end.
  EXPECT_EQ(trackInfoOf(info, 1).pregap, 150u);
  EXPECT_EQ(trackInfoOf(info, 2).pregap, 2u);
  EXPECT_TRUE(trackInfoOf(info, 2).pregapKnown);
  EXPECT_EQ(trackInfoOf(info, 3).pregap, 150u);
  EXPECT_TRUE(trackInfoOf(info, 2).preEmphasis);
  EXPECT_FALSE(trackInfoOf(info, 3).preEmphasis);
  EXPECT_EQ(trackInfoOf(info, 3).isrc, "USRC17607839");
  EXPECT_EQ(trackInfoOf(info, 1).isrc, "");
  EXPECT_EQ(info.catalog, "0724384960650");
  EXPECT_EQ(info.title, "Disc");
  EXPECT_EQ(info.performer, "Band");
  EXPECT_EQ(trackInfoOf(info, 3).title, "Three");
  // Three starts, then 4 reads for 2 sectors and 16 for 150; none for the data track.
  EXPECT_EQ(reads, 23u);
}

// The platform's calls, but every Q request answered with one code.
uint32_t qAnswer = 0;
ApiRet refusingQ(HFile handle, uint32_t category, uint32_t function, void* parameters, uint32_t parameterMax,
                 uint32_t* parameterLength, void* data, uint32_t dataMax, uint32_t* dataLength) {
  // Only the Q request is caught. Opening the disc and reading its codes and texts still go to the
  // platform, so a failure in the test below can come from nothing else.
  if (category == IOCTL_CDROMAUDIO && function == CDROMAUDIO_GETSUBCHANNELQ) return qAnswer;
  return platformSystemCalls.devIOCtl(handle, category, function, parameters, parameterMax, parameterLength, data,
                                      dataMax, dataLength);
}

TEST(DiscInfoReader, ADriveThatCannotReadQLeavesThePregapsUnknownAfterOneRead) {
  // The table is passed by address, so it stands outside the loop and outlives each drive opened
  // with it.
  const CdSystemCalls calls{platformSystemCalls.open, refusingQ, platformSystemCalls.close, platformSystemCalls.sleep};
  const VirtualDriveConfig config = parsed("tracks = 300 400 500\npregaps = 2:2 3:150\nisrc = 3:USRC17607839\n");
  for (uint32_t code : {ERROR_INVALID_FUNCTION, ERROR_READ_FAULT}) {
    SCOPED_TRACE(code);
    qAnswer = code;
    CdDrive drive;
    ASSERT_TRUE(openVirtualCdDrive(config, &drive, &calls));
    // Without a starts key the tracks follow one another from sector 0: 0, 300 and 300 + 400 =
    // 700.
    const InfoTrack tracks[] = {{1, 0, true}, {2, 300, true}, {3, 700, true}};
    DiscInfo info;
    uint32_t reads = 0;
    // A drive without the request is no fault; one whose read fails is.
    EXPECT_EQ(readDiscInfo(drive, tracks, 3, &info, &reads), code == ERROR_INVALID_FUNCTION ? 0u : code);
    closeDrive(drive);
    // One refusal ends the Q reads for the whole disc. Without that, each further track would cost
    // another request bound to fail the same way.
    EXPECT_EQ(reads, 1u);
    // Track 1 starts at sector 0, so there is nothing before it to search and its pregap is known
    // without a read.
    EXPECT_TRUE(trackInfoOf(info, 1).pregapKnown);
    EXPECT_FALSE(trackInfoOf(info, 2).pregapKnown);
    EXPECT_FALSE(trackInfoOf(info, 3).pregapKnown);
    // The code of track 3 doesn't depend on the refused request, so it must arrive even when the
    // reader returns an error.
    EXPECT_EQ(trackInfoOf(info, 3).isrc, "USRC17607839");
  }
}

TEST(RipFolder, TheDiscsNameMadeSafe) {
  // The cases run down the order of choice: artist and title, either one alone, then the third
  // name, then the fourth, and "disc" when all are empty. An artist of blanks counts as empty. A
  // slash becomes a dash, a tab becomes a blank, and a dot or dash at the front becomes an
  // underscore.
  const struct {
    DiscNames names;
    const char* folder;
  } cases[] = {
      {{"Some Band", "A Disc", "abc-", "003-x"}, "Some Band - A Disc"},
      {{"", "Only/Title", "abc-", "003-x"}, "Only-Title"},
      {{"  ", "", "ShITUhdUs_jUOuXYUi39D6dlJyc-", "003-x"}, "ShITUhdUs_jUOuXYUi39D6dlJyc-"},
      {{"", "", "", "003-0000238c-0000733c-10003503"}, "003-0000238c-0000733c-10003503"},
      {{"..", "", "", ""}, "_."},
      {{"-x\ty", "", "", ""}, "_x y"},
      {{"", "", "", ""}, "disc"},
      {{std::string(118, 'a') + "\xC3\xA9\xC3\xA9", "", "", ""}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.albumArtist + "|" + c.names.albumTitle);
    const std::string name = discFolderName(c.names);
    if (c.folder != nullptr) {
      EXPECT_EQ(name, c.folder);
    }
    // Never more than 120 bytes, and never a character cut in two.
    EXPECT_LE(name.size(), 120u);
    // In UTF-8 the first byte of a longer character has its two top bits set and the bytes after
    // it only the topmost. A name that ends in a first byte has lost the rest of that character.
    EXPECT_NE(static_cast<unsigned char>(name.back()) & 0xC0, 0xC0u) << name;
  }
  // 118 letters and two characters of two bytes make 122 bytes. Cutting at 120 keeps the first of
  // the two whole.
  EXPECT_EQ(discFolderName({std::string(118, 'a') + "\xC3\xA9\xC3\xA9", "", "", ""}),
            std::string(118, 'a') + "\xC3\xA9");
}

TEST(RipFolder, TheNamesOfARipsFiles) {
  // Track numbers have two digits, a title follows only after " - ", and ".part" may end the name
  // of a file still being written.
  for (const char* name : {"rip.log", "disc.cue", "01.flac", "00.wav", "99.flac.part", "disc.cue.part",
                           "disc-01-03.cue", "rip.log.part", "cover.jpg", "01 - Title.flac", "12 - A - B.wav.part"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(isRipFileName(name));
  }
  // Near misses, each one step from a name above: one digit for two, another extension, something
  // after the extension, ".part" with no name before it, or a dash without its blanks.
  for (const char* name : {"cover.png", "1.flac", "01.mp3", "notes.txt", "rip.log.bak", ".part", "disc.cue2",
                           "disc-1-3.cue", "01 Title.flac", "01-Title.flac", "01 - Title.mp3"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isRipFileName(name));
  }
}

}  // namespace

namespace {

TEST(LogDigest, TheLastLineIsTheSha256OfEverythingBeforeIt) {
  // A known digest ties sha256Hex to the standard. The checks below use the same function on both
  // sides and would agree even if it were wrong.
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string body = "vostrel2-rip 2.0.0\nTrack 01  ...\n\nSummary: ...\n\n";
  const std::string log = body + logDigestLine(body);
  EXPECT_EQ(logDigestLine(body), std::string(LOG_DIGEST_PREFIX) + sha256Hex(body) + "\n");
  std::string changed = log;
  // The first line takes 19 bytes with its line end, so byte 20 is the "r" of "Track". The change
  // lies in the body and the digest line stays whole, which gives Changed and not NoDigest.
  changed[20] = 'X';
  std::string upper = log;
  // The log ends in 64 hex digits and a line end, so the digits begin 65 bytes before the end. The
  // loop stops short of the line end.
  for (size_t i = upper.size() - 65; i + 1 < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  const struct {
    const char* name;
    std::string text;
    LogCheck check;
  } cases[] = {
      {"as written", log, LogCheck::Matches},
      {"one byte changed", changed, LogCheck::Changed},
      {"a line added after the digest", log + "more\n", LogCheck::NoDigest},
      {"no line end after the digest", log.substr(0, log.size() - 1), LogCheck::NoDigest},
      {"no digest", body, LogCheck::NoDigest},
      {"the digest in capitals", upper, LogCheck::NoDigest},
      {"the digest of nothing", logDigestLine(""), LogCheck::Matches},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string digest;
    EXPECT_EQ(checkLogDigest(c.text, &digest), c.check);
    // The digest is handed out whenever a digest line was found, also when it doesn't match, so
    // that a caller can show it.
    EXPECT_EQ(digest.empty(), c.check == LogCheck::NoDigest);
  }
}

}  // namespace
