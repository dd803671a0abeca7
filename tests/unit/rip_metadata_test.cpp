// What the rip makes of a release: the release chosen, its line in the log,
// the tags of a track under Picard's names, the file names, and the kind
// and size of a cover image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/cover_art.h"
#include "rip/disc_metadata.h"
#include "test_files.h"

namespace {

// Checks how release data becomes text for the user and the files: the choice among a disc's
// releases, the log line, the tags and the file names. The release builder supplies one filled
// release with a single track, and the tests vary only its id or the track's title, so the
// expected strings depend on the values set here. Two artist ids and two ISRCs are there to show
// how repeated values come out. A separate test probes image bytes held in memory for their type,
// size and depth.
DiscRelease release(const std::string& id) {
  DiscRelease r;
  r.id = id;
  r.title = "Album";
  r.artist = "A & B";
  r.artistIds = {"a", "b"};
  r.date = "1999-12-31";
  r.country = "DE";
  r.label = "L";
  r.catalogNumber = "C-1";
  r.barcode = "123";
  r.discNumber = 2;
  r.discTotal = 3;
  ReleaseTrack t;
  t.title = "One/Two";
  t.artist = "A";
  t.artistIds = {"a"};
  t.recordingId = "rec";
  t.releaseTrackId = "trk";
  t.isrcs = {"I1", "I2"};
  r.tracks = {t};
  return r;
}

TEST(RipMetadata, TheReleaseChosenAndItsLine) {
  const std::vector<DiscRelease> two = {release("r1"), release("r2")};
  // An empty wanted id means the first release. An id that is not in the list is an error and does
  // not fall back to the first, and an empty list has its own message.
  const struct {
    const char* name;
    std::vector<DiscRelease> releases;
    std::string wanted;
    bool ok;
    std::string chosen;
    std::string error;
  } cases[] = {
      {"the first", two, "", true, "r1", ""},
      {"the one asked for", two, "r2", true, "r2", ""},
      {"one the disc does not have", two, "r3", false, "", "release r3 is not one of this disc's releases"},
      {"none at all", {}, "", false, "", "MusicBrainz has no release of this disc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscRelease chosen;
    std::string error;
    ASSERT_EQ(chooseRelease(c.releases, c.wanted, &chosen, &error), c.ok);
    // In the failing cases the expected id is empty, so a refused choice must leave the caller's
    // release without an id.
    EXPECT_EQ(chosen.id, c.chosen);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(releaseLine(release("r1")), "  r1  A & B - Album (1999-12-31, DE, L C-1, disc 2 of 3)");
  DiscRelease bare;
  bare.id = "r";
  // Date, country, label and catalogue number vanish together with their commas, while the dash
  // between artist and title stays. The disc counts default to 1 of 1.
  EXPECT_EQ(releaseLine(bare), "  r   -  (disc 1 of 1)");
}

TEST(RipMetadata, TagsAndNames) {
  DiscMetadata m;
  m.known = true;
  m.release = release("r1");
  // The comparison is of whole vectors, so the order of the tags counts as well. A field with
  // several values becomes several tags of the same name, as with the two ISRC entries.
  const std::vector<TrackTag> want = {
      {"ALBUM", "Album"},           {"ALBUMARTIST", "A & B"},        {"ARTIST", "A"},
      {"TITLE", "One/Two"},         {"DATE", "1999-12-31"},          {"DISCNUMBER", "2"},
      {"DISCTOTAL", "3"},           {"MUSICBRAINZ_ALBUMID", "r1"},   {"MUSICBRAINZ_ALBUMARTISTID", "a"},
      {"MUSICBRAINZ_ALBUMARTISTID", "b"}, {"MUSICBRAINZ_ARTISTID", "a"}, {"MUSICBRAINZ_TRACKID", "rec"},
      {"MUSICBRAINZ_RELEASETRACKID", "trk"}, {"ISRC", "I1"},         {"ISRC", "I2"},
      {"BARCODE", "123"},           {"LABEL", "L"},                  {"CATALOGNUMBER", "C-1"},
  };
  EXPECT_EQ(trackTags(m, 0), want);
  // A track the release's medium does not list has the album's tags alone.
  const std::vector<TrackTag> beyond = trackTags(m, 1);
  for (const TrackTag& t : beyond) EXPECT_TRUE(t.first != "TITLE" && t.first != "ISRC") << t.first;
  // The seven missing tags are those filled from the track: ARTIST, TITLE, the artist, recording
  // and release track ids, and the two ISRCs. A new track tag in the list above changes this
  // number.
  EXPECT_EQ(beyond.size(), want.size() - 7);
  DiscMetadata unknown;
  EXPECT_TRUE(trackTags(unknown, 0).empty());

  RipSettings flac;
  RipSettings plain;
  plain.naming = RipNaming::Plain;
  RipSettings wav;
  wav.format = RipFormat::Wav;
  // The last two arguments are the number to print and the zero-based index of the track in the
  // release. The slash in the title must go, or the name would point into a folder.
  EXPECT_EQ(trackFileName(flac, m, 1, 0), "01 - One-Two.flac");
  EXPECT_EQ(trackFileName(wav, m, 1, 0), "01 - One-Two.wav");
  EXPECT_EQ(trackFileName(plain, m, 1, 0), "01.flac");
  EXPECT_EQ(trackFileName(flac, m, 12, 1), "12.flac");  // no title
  // Metadata not marked as known gives no title, so the name is the number alone.
  EXPECT_EQ(trackFileName(flac, unknown, 3, 0), "03.flac");
  m.release.tracks[0].title = "Say \"hi\"\n";
  // Double quotes turn into single ones, and the line break at the end leaves no trace in the
  // name.
  EXPECT_EQ(trackFileName(flac, m, 1, 0), "01 - Say 'hi'.flac");
}

TEST(CoverArt, TheKindAndSizeOfAnImage) {
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  // The length is passed because the bytes contain zeros, and a string built from the bare literal
  // would stop at the first one.
  jpeg += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  jpeg += std::string("\xFF\xC2\x00\x11\x08\x01\x00\x02\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string("\x00\x00\x00\x0dIHDR\x00\x00\x01\x40\x00\x00\x00\xf0\x08\x06\x00\x00\x00", 21);
  // The first two JPEG pieces are 4 and 16 bytes long, so the cuts at 22 and 24 keep just 2 and 4
  // bytes of the third. The PNG is 8 + 21 = 29 bytes and is cut at 20.
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
    std::string mime;
    uint32_t width, height, depth;
  } cases[] = {
      {"a progressive JPEG", jpeg, true, "image/jpeg", 512, 256, 24},
      {"a PNG with alpha", png, true, "image/png", 320, 240, 32},
      {"a JPEG cut before its frame", jpeg.substr(0, 22), false, "", 0, 0, 0},
      {"a JPEG whose segment runs past the end", jpeg.substr(0, 24), false, "", 0, 0, 0},
      {"a PNG cut in its header", png.substr(0, 20), false, "", 0, 0, 0},
      {"a web page", "<html><body>Not Found</body></html>", false, "", 0, 0, 0},
      {"nothing", "", false, "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh facts for each image mean that a refused one must show an empty type and zero sizes.
    ImageFacts f;
    ASSERT_EQ(probeImage(c.bytes, &f), c.ok);
    EXPECT_EQ(std::string(f.mimeType), c.mime);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.depth, c.depth);
  }
}

}  // namespace
