// The CUE sheet reader on values: the parse and the layout, with the sizes
// of the data files given rather than read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual/cue_sheet.h"

namespace {

// Sheets written as strings go through parseCueSheet, and the parsed CueSheet then goes with the
// file sizes to layOutCueSheet, which yields the DiscLayout of tracks and spans. The layout tests
// need the parse to succeed first, so they stop a case there if it does not. Successful cases
// check positions, control bytes and the spans; failing ones compare the whole error text and
// check that the output object was left alone. Sector counts in the tables become byte sizes
// through this constant, the size of a raw sector.
constexpr uint64_t SECTOR = 2352;

// One row of the layout table. starts and controls run in parallel, one entry per track, and must
// be equally long, because the loop indexes both by the same counter.
struct LayoutCase {
  const char* name;
  std::string sheet;
  // Each entry is the byte offset where the sectors begin and the number of bytes from there on. A
  // WAVE file with a 44-byte header and three sectors is {44, 3 * SECTOR}.
  std::vector<CueFileData> files;  // what each FILE line's file holds
  // The number of the first TRACK line, which need not be 1; starts[0] belongs to this track.
  uint32_t firstTrack;
  // Disc sectors counted from 0, without the 150-sector offset of disc times: INDEX 01 01:02:03 in
  // the first file is 4500 + 150 + 3 = 4653.
  std::vector<uint32_t> starts;
  // The same bits as a drive's control byte. DCP and PRE give 0x02 + 0x01 = 0x03, a data track
  // gives 0x40, and SCMS adds nothing, so 4CH SCMS is 0x08.
  std::vector<uint8_t> controls;
  // Counts silence that no file holds: 10 file sectors with postgaps of 2 and 75 sectors make 87.
  // A partial last sector is rounded up, so 5 * 2352 + 100 bytes are 6 sectors.
  uint32_t discSectors;
};

// Files without a header, for sheets whose tracks all use 2352-byte sectors. Mixed sizes need
// CueFileData written out, as in the row with three 2048-byte sectors followed by two of 2352.
std::vector<CueFileData> sectorsOf(std::vector<uint64_t> sectors) {
  std::vector<CueFileData> files;
  for (uint64_t s : sectors) files.push_back(CueFileData{0, s * SECTOR});
  return files;
}

// Index times are relative to their own file, so a start is the sectors of the files before, plus
// the index, plus any gap silence so far. With PREGAP 00:00:03 and INDEX 01 00:00:06 the second
// track starts at 9, and a file of 10 sectors makes a disc of 13. An INDEX 00 adds nothing, since
// its sectors are already in the file.
TEST(CueSheet, TrackStartsControlBytesAndDiscSize) {
  const LayoutCase cases[] = {
      {"one file, two tracks",
       "FILE \"x.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:04\n",
       sectorsOf({10}), 1, {0, 4}, {0, 0}, 10},
      {"two FILE lines follow on",
       "FILE a.bin BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\nFILE b.bin BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n",
       sectorsOf({6, 5}), 1, {0, 6}, {0, 0}, 11},
      {"an INDEX 00 pregap belongs to the track before",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:05\nINDEX 01 00:00:07\n",
       sectorsOf({12}), 1, {0, 7}, {0, 0}, 12},
      {"an INDEX 00 at the end of the file before",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:06\n"
       "FILE b.bin BINARY\nINDEX 01 00:00:00\n",
       sectorsOf({8, 4}), 1, {0, 8}, {0, 0}, 12},
      {"a PREGAP is silence before the start",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:00:03\nINDEX 01 00:00:06\n",
       sectorsOf({10}), 1, {0, 9}, {0, 0}, 13},
      {"a POSTGAP is silence after the track, the last one's too",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP 00:00:02\nTRACK 02 AUDIO\nINDEX 01 00:00:06\n"
       "POSTGAP 00:01:00\n",
       sectorsOf({10}), 1, {0, 8}, {0, 0}, 87},
      {"a 2048-byte data track counts its own sectors",
       "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:03\n",
       {CueFileData{0, 3 * 2048 + 2 * SECTOR}}, 1, {0, 3}, {0x40, 0}, 5},
      {"data types and FLAGS make the control byte",
       "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nFLAGS DCP PRE\n"
       "INDEX 01 00:00:02\nTRACK 03 AUDIO\nFLAGS 4CH SCMS\nINDEX 01 00:00:04\nTRACK 04 MODE2/2352\n"
       "INDEX 01 00:00:06\nFILE b.bin BINARY\nTRACK 05 MODE2/2336\nINDEX 01 00:00:00\n",
       {CueFileData{0, 8 * SECTOR}, CueFileData{0, 2 * 2336}}, 1, {0, 2, 4, 6, 8},
       {0x40, 0x03, 0x08, 0x40, 0x40}, 10},
      {"a WAVE file's data begins after its header",
       "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", {CueFileData{44, 3 * SECTOR}}, 1, {0},
       {0}, 3},
      {"a partial last sector counts whole",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", {CueFileData{0, 5 * SECTOR + 100}}, 1,
       {0}, {0}, 6},
      {"sectors ahead of track 1's INDEX 01 are on the disc",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:10\n", sectorsOf({30}), 1, {10}, {0}, 30},
      {"track numbers may start above 1",
       "FILE a.bin BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\nTRACK 04 AUDIO\nINDEX 01 00:00:01\n",
       sectorsOf({2}), 3, {0, 1}, {0, 0}, 2},
      {"minutes, seconds and frames",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 01:02:03\n",
       sectorsOf({5000}), 1, {0, 4653}, {0, 0}, 5000},
      {"quoted names, other commands, lower case, blanks and CRLF",
       "\xEF\xBB\xBFREM GENRE Test\r\nCATALOG 0000000000000\r\nPERFORMER \"Some One\"\r\nTITLE \"A B\"\r\n"
       "CDTEXTFILE \"x.cdt\"\r\nfile \"my disc (1).bin\" binary\r\n\ttrack 01 audio\r\n\t\tTITLE \"One\"\r\n"
       "\t\tSONGWRITER \"S\"\r\n\t\tISRC ABCDE1234567\r\n\t\tindex 01 00:00:00\r\n\t\tINDEX 02 00:00:02\r\n"
       "\tTRACK 02 AUDIO\r\n\t\tINDEX 01 00:00:03\r\n\r\nSOMETHING NEW 1 2 3\r\n",
       sectorsOf({4}), 1, {0, 3}, {0, 0}, 4},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    CueSheet sheet;
    std::string error;
    // The sheet's name is passed only to appear in error messages; the text comes from the string.
    ASSERT_TRUE(parseCueSheet(c.sheet, "d.cue", &sheet, &error)) << error;
    DiscLayout layout;
    ASSERT_TRUE(layOutCueSheet(sheet, c.files, "d.cue", &layout, &error)) << error;
    EXPECT_EQ(layout.firstTrack, c.firstTrack);
    // Must stop the case on a mismatch, because the loop below indexes layout.tracks by the
    // expected count.
    ASSERT_EQ(layout.tracks.size(), c.starts.size());
    for (size_t i = 0; i < c.starts.size(); ++i) {
      EXPECT_EQ(layout.tracks[i].start, c.starts[i]) << "track " << i + 1;
      EXPECT_EQ(layout.tracks[i].control, c.controls[i]) << "track " << i + 1;
    }
    EXPECT_EQ(layout.discSectors, c.discSectors);
    // The spans cover the disc in order, none of them empty.
    uint32_t next = 0;
    // Pregap and postgap silence has to be covered by spans as well, or the next span would not
    // begin where the last one ended.
    for (const ImageSpan& span : layout.spans) {
      EXPECT_EQ(span.firstSector, next);
      EXPECT_GT(span.sectors, 0u);
      next = span.firstSector + span.sectors;
    }
    EXPECT_EQ(next, layout.discSectors);
  }
}

// The parse keeps the file name without its quotes but with its inner blank, and accepts an
// unquoted name too.
TEST(CueSheet, FileNamesAndTypesAsWritten) {
  CueSheet sheet;
  std::string error;
  ASSERT_TRUE(parseCueSheet("FILE \"a b.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                            "FILE plain.raw MOTOROLA\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                            "d.cue", &sheet, &error))
      << error;
  ASSERT_EQ(sheet.files.size(), 2u);
  EXPECT_EQ(sheet.files[0].name, "a b.wav");
  EXPECT_EQ(sheet.files[0].type, CueFileType::Wave);
  EXPECT_EQ(sheet.files[1].name, "plain.raw");
  EXPECT_EQ(sheet.files[1].type, CueFileType::Motorola);
  // Lines count from 1 over the whole sheet. Layout faults need the number later, when the text is
  // no longer at hand, as for a file in which no index lies.
  EXPECT_EQ(sheet.files[1].line, 4);
  // An index refers to its file by position in sheet.files, counted from 0, so the second FILE is
  // 1.
  EXPECT_EQ(sheet.tracks[1].index1.file, 1u);
}

// Byte order is decided per track, not per file: both tracks come from the same MOTOROLA file, yet
// only the audio one is swapped. Swapping the data track would corrupt its sectors.
TEST(CueSheet, MotorolaAudioIsSwappedAndItsDataIsNot) {
  CueSheet sheet;
  std::string error;
  ASSERT_TRUE(parseCueSheet("FILE a.raw MOTOROLA\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                            "TRACK 02 MODE1/2352\nINDEX 01 00:00:02\n",
                            "d.cue", &sheet, &error));
  DiscLayout layout;
  ASSERT_TRUE(layOutCueSheet(sheet, sectorsOf({4}), "d.cue", &layout, &error)) << error;
  // The four sectors split at the second track's index, two for each span, because one span can
  // hold only one swap setting.
  ASSERT_EQ(layout.spans.size(), 2u);
  EXPECT_TRUE(layout.spans[0].swapSamples);
  EXPECT_FALSE(layout.spans[1].swapSamples);
}

// Lines that the parser does not know are skipped, so plain prose fails only at the end, for want
// of tracks, and that message has no line number. A missing INDEX 01 is reported at the next TRACK
// line when there is one, and at the track's own line when the sheet ends.
TEST(CueSheet, FaultsNameTheSheetTheLineAndTheReason) {
  const std::string head = "FILE a.bin BINARY\nTRACK 01 AUDIO\n";
  const struct {
    const char* name;
    // A std::string rather than a C string, because the garbage row contains a zero byte and gives
    // its length explicitly to keep it.
    std::string sheet;
    std::string error;
  } cases[] = {
      {"an empty sheet", "", "Err: d.cue: no tracks: the sheet needs FILE, TRACK and INDEX 01 lines"},
      {"text that is no sheet", "hello world\nthis is not a sheet\n",
       "Err: d.cue: no tracks: the sheet needs FILE, TRACK and INDEX 01 lines"},
      {"binary garbage", std::string("FILE a.bin BINARY\n\x01\x02garbage\x00\xff", 30),
       "Err: d.cue:2: not a text line; is this a CUE sheet?"},
      {"a quote not closed", "FILE \"a.bin BINARY\n", "Err: d.cue:1: a quote is not closed"},
      {"a FILE without a type", "FILE a.bin\n", "Err: d.cue:1: FILE needs a file name and a type"},
      {"an unknown file type", "FILE a.mp3 MP3\n",
       "Err: d.cue:1: file type 'MP3' is not supported (BINARY, MOTOROLA or WAVE)"},
      {"TRACK before FILE", "TRACK 01 AUDIO\n", "Err: d.cue:1: TRACK before any FILE"},
      {"track 0", "FILE a.bin BINARY\nTRACK 00 AUDIO\n", "Err: d.cue:2: bad track number '00' (1 to 99)"},
      {"track 100", "FILE a.bin BINARY\nTRACK 100 AUDIO\n", "Err: d.cue:2: bad track number '100' (1 to 99)"},
      {"an unknown track type", "FILE a.bin BINARY\nTRACK 01 CDG\n",
       "Err: d.cue:2: track type 'CDG' is not supported (AUDIO, MODE1/2352, MODE1/2048, MODE2/2352 or "
       "MODE2/2336)"},
      {"a track number skipped", head + "INDEX 01 00:00:00\nTRACK 03 AUDIO\n",
       "Err: d.cue:4: track 03 follows track 01"},
      {"a track without INDEX 01", head + "INDEX 00 00:00:00\nTRACK 02 AUDIO\n",
       "Err: d.cue:4: track 01 has no INDEX 01"},
      {"the last track without INDEX 01", head, "Err: d.cue:2: track 01 has no INDEX 01"},
      {"INDEX before TRACK", "FILE a.bin BINARY\nINDEX 01 00:00:00\n", "Err: d.cue:2: INDEX before any TRACK"},
      {"seconds past 59", head + "INDEX 01 00:60:00\n", "Err: d.cue:3: bad time '00:60:00' (mm:ss:ff)"},
      {"frames past 74", head + "INDEX 01 00:00:75\n", "Err: d.cue:3: bad time '00:00:75' (mm:ss:ff)"},
      {"a time without frames", head + "INDEX 01 00:00\n", "Err: d.cue:3: bad time '00:00' (mm:ss:ff)"},
      {"INDEX 01 twice", head + "INDEX 01 00:00:00\nINDEX 01 00:00:01\n", "Err: d.cue:4: INDEX 01 given twice"},
      {"INDEX 00 after INDEX 01", head + "INDEX 01 00:00:00\nINDEX 00 00:00:01\n",
       "Err: d.cue:4: INDEX 00 must come once, before INDEX 01"},
      {"INDEX 01 before INDEX 00", head + "INDEX 00 00:00:05\nINDEX 01 00:00:01\n",
       "Err: d.cue:4: INDEX 01 lies before INDEX 00"},
      {"INDEX 02 before INDEX 01", head + "INDEX 02 00:00:00\n", "Err: d.cue:3: INDEX 02 before INDEX 01"},
      {"an unknown flag", head + "FLAGS DCP LOUD\n", "Err: d.cue:3: unknown flag 'LOUD' (DCP, 4CH, PRE or SCMS)"},
      {"a PREGAP without a time", head + "PREGAP\n", "Err: d.cue:3: PREGAP needs a time mm:ss:ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CueSheet sheet;
    // A recognisable entry put in beforehand: a failed parse must not clear the caller's sheet or
    // leave half a result in it, even when the fault comes after several good lines.
    sheet.files.push_back(CueFile{"untouched", CueFileType::Binary, 9});
    std::string error;
    EXPECT_FALSE(parseCueSheet(c.sheet, "d.cue", &sheet, &error));
    EXPECT_EQ(error, c.error);
    // Stops here if the entry is gone, so that the next line does not index an empty vector.
    ASSERT_EQ(sheet.files.size(), 1u);
    EXPECT_EQ(sheet.files[0].name, "untouched");
  }
}

// These sheets are well formed and parse; the fault shows only against the file sizes or the
// limits of the disc. An index at 20 in a file of 10 sectors lies past its 23520 bytes. Two tracks
// at one index leave the first with no sectors, so that track's line is named and not the
// second's.
TEST(CueSheet, LayoutFaultsNameTheLine) {
  const struct {
    const char* name;
    std::string sheet;
    // Sizes are 64-bit, which lets the last row ask for 2^33 sectors: the byte count still fits,
    // but the disc's end is past what a 32-bit sector number can hold.
    std::vector<CueFileData> files;
    std::string error;
  } cases[] = {
      {"an index past the end of a short file",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:20\n", sectorsOf({10}),
       "Err: d.cue:5: 'a.bin' ends before this index (it holds 23520 bytes of sectors)"},
      {"an empty data file",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", sectorsOf({0}), "Err: d.cue:2: track 01 has no sectors"},
      {"two tracks at one place",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:03\nTRACK 02 AUDIO\nINDEX 01 00:00:03\n", sectorsOf({10}),
       "Err: d.cue:2: track 01 has no sectors"},
      {"an index going back",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:05\nTRACK 02 AUDIO\nINDEX 01 00:00:03\n", sectorsOf({10}),
       "Err: d.cue:5: the index lies before the index ahead of it"},
      {"a file with no index",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.bin BINARY\n", sectorsOf({10, 10}),
       "Err: d.cue:4: no INDEX lies in 'b.bin'"},
      {"a start past 255:59:74",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 256:00:00\n",
       sectorsOf({256 * 4500 + 10}),
       "Err: d.cue:5: track 02 would start at sector 1152000, past the last track start (255:59:74)"},
      {"a disc past 32-bit sectors", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       sectorsOf({uint64_t{1} << 33}), "Err: d.cue: the disc would end past sector 4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CueSheet sheet;
    std::string error;
    // A parse failure here would mean that the row tests the wrong stage, so the case ends at
    // once.
    ASSERT_TRUE(parseCueSheet(c.sheet, "d.cue", &sheet, &error)) << error;
    DiscLayout layout;
    // A marker value; finding 77 again afterwards shows that a failed layout did not write its
    // partial total to the caller.
    layout.discSectors = 77;
    EXPECT_FALSE(layOutCueSheet(sheet, c.files, "d.cue", &layout, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(layout.discSectors, 77u);
  }
}

}  // namespace
