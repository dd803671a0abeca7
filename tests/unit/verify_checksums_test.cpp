// The checksums and IDs a rip is proved by: CRC-32 against its published
// check values, AccurateRip disc IDs and checksums against computations of
// their definitions written out here, and the dBAR file of the database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/sectors.h"
#include "platform/virtual/disc_content.h"
#include "platform_test_support.h"
#include "reference_checksums.h"
#include "verify/accuraterip.h"
#include "verify/crc32.h"
#include "verify/musicbrainz.h"

using platform_test::parsed;

namespace {

// 2352 / 4 = 588 stereo samples of four bytes.
constexpr uint32_t SAMPLES_PER_SECTOR = RAW_SECTOR_SIZE / 4;

// Numbers the tracks from 1 in the order given and marks them all as audio (control 0); a test
// that needs a data track sets the control or appends the track afterwards.
DiscToc audioToc(const std::vector<uint32_t>& starts, uint32_t leadOut) {
  DiscToc toc;
  for (size_t i = 0; i < starts.size(); ++i)
    toc.tracks.push_back(TocTrack{static_cast<uint32_t>(i + 1), starts[i], 0});
  toc.leadOut = leadOut;
  return toc;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// --- CRC-32 ---------------------------------------------------------------

TEST(Crc32, PublishedCheckValues) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"nothing", "", 0x00000000},
      {"check string", "123456789", 0xCBF43926},
      {"one byte", "a", 0xE8B7BE43},
      {"pangram", "The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> b = bytesOf(c.text);
    // The value returned is compared as it is: crc32Update needs no closing step, and for no bytes
    // at all the result is 0.
    EXPECT_EQ(crc32Update(CRC32_START, b.data(), b.size()), c.crc);
  }
}

TEST(Crc32, PiecesGiveTheCrcOfTheWhole) {
  VirtualDriveConfig disc = parsed("tracks = 40\nseed = 3\n");
  std::vector<uint8_t> audio(40 * RAW_SECTOR_SIZE);
  readDiscBytes(disc, 0, audio.data(), audio.size());
  const uint32_t reference = referenceCrc32(audio);
  // Lengths just below, at and above 8 bytes, together with odd ones, make the pieces begin at
  // uneven offsets. One round takes 67935 of the 94080 bytes; in the second, the 65536 is cut to
  // the 23765 left.
  const size_t cuts[] = {1, 7, 8, 9, 2352, 3, 65536, 15, 4};
  uint32_t crc = CRC32_START;
  size_t at = 0;
  for (size_t i = 0; at < audio.size(); ++i) {
    // The 9 is the number of entries in cuts and has to change with it.
    const size_t n = std::min(cuts[i % 9], audio.size() - at);
    crc = crc32Update(crc, audio.data() + at, n);
    at += n;
  }
  EXPECT_EQ(crc, reference);
  EXPECT_EQ(crc32Update(CRC32_START, audio.data(), audio.size()), reference);
}

// --- AccurateRip disc IDs -------------------------------------------------

TEST(AccurateRipIds, FromTheTableOfContents) {
  struct Case {
    const char* name;
    DiscToc toc;
    const char* discName;
  };
  DiscToc enhanced = audioToc({0, 11413, 25024}, 55220);
  enhanced.tracks.push_back(TocTrack{4, 45713, CONTROL_DATA});
  // With the data track first, the audio tracks take places 1 to 3 in the second ID: 11413 + 2 *
  // 25024 + 3 * 45713 + 4 * 55220 = 419480, hex 66698. The first ID equals that of four audio
  // tracks because the track left out starts at sector 0 and adds nothing.
  DiscToc dataFirst = audioToc({0, 11413, 25024, 45713}, 55220);
  dataFirst.tracks[0].control = CONTROL_DATA;
  const Case cases[] = {
      // Four audio tracks: the starts summed with the lead-out; the starts
      // (0 counting as 1) times their places, the lead-out times five; the
      // FreeDB ID of digit sums 2+10+11+8, 736 seconds and four tracks.
      {"four audio tracks", audioToc({0, 11413, 25024, 45713}, 55220), "004-0002189a-00087f33-1f02e004"},
      // One track from sector 0 to 1000: 1000; 1 + 2000; 2+(15) = 2, 13 s.
      {"one track", audioToc({0}, 1000), "001-000003e8-000007d1-02000d01"},
      // An enhanced CD: three audio tracks counted with the disc's lead-out;
      // the data track only in the FreeDB ID (its 611 s: digit sum 8).
      {"audio then data", enhanced,
       "003-00016609-0004dd3b-1f02e004"},
      {"data then audio", dataFirst, "003-0002189a-00066698-1f02e004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccurateRipIds ids = accurateRipIds(c.toc);
    EXPECT_EQ(accurateRipDiscName(ids), c.discName);
  }
}

TEST(AccurateRipIds, UrlNamesTheFileUnderTheLastThreeDigitsOfTheFirstId) {
  // The folders take the digits from the end: 0002189a gives a, then 9, then 8.
  const AccurateRipIds ids = accurateRipIds(audioToc({0, 11413, 25024, 45713}, 55220));
  EXPECT_EQ(accurateRipUrl(ids),
            "http://www.accuraterip.com/accuraterip/a/9/8/dBAR-004-0002189a-00087f33-1f02e004.bin");
}

// --- AccurateRip checksums ------------------------------------------------

struct Sums {
  uint32_t v1;
  uint32_t v2;
};

Sums referenceSums(const std::vector<uint8_t>& track, bool first, bool last) {
  const ReferenceArSums r = referenceArSums(track, first, last);
  return Sums{r.v1, r.v2};
}

// Feeds the track in pieces of the given number of bytes, which must not be 0 or the loop would
// stand still. The sample count goes in before any audio, so the sum can know where a last track's
// counted part ends.
Sums computed(const std::vector<uint8_t>& track, bool first, bool last, size_t piece) {
  AccurateRipSum sum = accurateRipStart(track.size() / 4, first, last);
  for (size_t at = 0; at < track.size(); at += piece)
    accurateRipAdd(&sum, track.data() + at, std::min(piece, track.size() - at));
  return Sums{sum.v1, sum.v2};
}

TEST(AccurateRipSum, EqualsTheDefinitionForEveryPlaceOnTheDisc) {
  VirtualDriveConfig disc = parsed("tracks = 30 25\nseed = 11\n");
  std::vector<uint8_t> track(30 * RAW_SECTOR_SIZE);
  readDiscBytes(disc, 0, track.data(), track.size());
  struct Case {
    const char* name;
    bool first;
    bool last;
  };
  const Case cases[] = {{"a middle track", false, false},
                        {"the first track", true, false},
                        {"the last track", false, true},
                        {"the only track", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sums want = referenceSums(track, c.first, c.last);
    // Pieces of 1 and 3 bytes split the 4-byte samples, and 4097 is one byte over whole samples,
    // so the split moves along by one byte from piece to piece. The sums must not depend on any of
    // this.
    for (size_t piece : {size_t{RAW_SECTOR_SIZE}, size_t{1}, size_t{3}, size_t{4097}, track.size()}) {
      SCOPED_TRACE(piece);
      const Sums got = computed(track, c.first, c.last, piece);
      EXPECT_EQ(got.v1, want.v1);
      EXPECT_EQ(got.v2, want.v2);
    }
  }
  // The four places give four different sums of the same audio.
  EXPECT_NE(computed(track, true, false, 4096).v1, computed(track, false, false, 4096).v1);
  // Comparing the places with one another catches a flag that both the tested code and the
  // reference ignored, which the loop above could not see.
  EXPECT_NE(computed(track, false, true, 4096).v1, computed(track, false, false, 4096).v1);
  EXPECT_NE(computed(track, false, false, 4096).v1, computed(track, false, false, 4096).v2);
}

TEST(AccurateRipSum, TheDiscsEndsAreLeftOutToTheSample) {
  // 11760 samples, of which five sectors are 2940. A first track counts from sample 2940 on, that
  // sample included; a last track counts up to 11760 - 2940 = 8820, so 8821 is the first one left
  // out.
  const uint64_t total = 20 * SAMPLES_PER_SECTOR;
  // Sample numbers from 1; whether a change of that sample changes the sums.
  struct Case {
    const char* name;
    bool first;
    bool last;
    uint64_t sample;
    bool counted;
  };
  const Case cases[] = {
      {"first track, sample 1", true, false, 1, false},
      {"first track, five sectors less two", true, false, 5 * 588 - 2, false},
      {"first track, five sectors less one", true, false, 5 * 588 - 1, false},
      {"first track, five sectors", true, false, 5 * 588, true},
      {"middle track, sample 1", false, false, 1, true},
      {"middle track, the last sample", false, false, total, true},
      {"last track, five sectors before the end", false, true, total - 5 * 588, true},
      {"last track, the sample after", false, true, total - 5 * 588 + 1, false},
      {"last track, the last sample", false, true, total, false},
      {"only track, sample 1", true, true, 1, false},
      {"only track, five sectors", true, true, 5 * 588, true},
      {"only track, the last sample", true, true, total, false},
  };
  std::vector<uint8_t> track(total * 4);
  for (size_t i = 0; i < track.size(); ++i) track[i] = static_cast<uint8_t>(i * 7 + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> changed = track;
    // Sample numbers start at 1, hence the minus one. The byte is the lowest of its sample, so the
    // flip changes the value by 16. Multiplied by a sample number of at most 11760, that moves the
    // first sum by at most 188160, which cannot wrap round to no change in 32 bits.
    changed[4 * (c.sample - 1)] ^= 0x10;
    const Sums a = computed(track, c.first, c.last, 8192);
    const Sums b = computed(changed, c.first, c.last, 8192);
    // A sum must differ exactly when the sample counts: a change in a left-out sample that reached
    // the sum fails here as well.
    EXPECT_EQ(a.v1 != b.v1, c.counted);
    EXPECT_EQ(a.v2 != b.v2, c.counted);
  }
}

// --- dBAR files -----------------------------------------------------------

void putLe32(std::vector<uint8_t>* b, uint32_t v) {
  // Lowest byte first: 0x12345678 is written as 78 56 34 12.
  for (int k = 0; k < 4; ++k) b->push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Writes a header of 13 bytes (the track count and three IDs of four bytes), then 9 bytes a track:
// confidence, checksum and a fixed offset CRC. Three tracks thus make 13 + 27 = 40 bytes, the size
// the error messages below speak of. The count is one byte, so at most 255 tracks fit.
void putPressing(std::vector<uint8_t>* b, const AccurateRipIds& ids,
                 const std::vector<std::pair<uint8_t, uint32_t>>& tracks) {
  b->push_back(static_cast<uint8_t>(tracks.size()));
  putLe32(b, ids.id1);
  putLe32(b, ids.id2);
  putLe32(b, ids.freedb);
  for (const auto& t : tracks) {
    b->push_back(t.first);
    putLe32(b, t.second);
    putLe32(b, 0x12345678);
  }
}

// The disc the dBAR tests look for. Its three starts match the three tracks of the pressings filed
// under it.
const AccurateRipIds THREE = accurateRipIds(audioToc({0, 1000, 2500}, 4000));

TEST(Dbar, ParsesEveryPressing) {
  std::vector<uint8_t> file;
  putPressing(&file, THREE, {{3, 0xAAAA0001}, {7, 0xAAAA0002}, {1, 0xAAAA0003}});
  putPressing(&file, THREE, {{12, 0xBBBB0001}, {0, 0}, {200, 0xBBBB0003}});
  std::vector<DbarPressing> p;
  std::string error;
  ASSERT_TRUE(parseDbar(file.data(), file.size(), "d.bin", &p, &error)) << error;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].trackCount, 3u);
  EXPECT_EQ(p[0].id1, THREE.id1);
  EXPECT_EQ(p[0].id2, THREE.id2);
  EXPECT_EQ(p[0].freedb, THREE.freedb);
  EXPECT_EQ(p[0].tracks[1].confidence, 7);
  EXPECT_EQ(p[0].tracks[1].checksum, 0xAAAA0002u);
  EXPECT_EQ(p[0].tracks[1].offsetCrc, 0x12345678u);
  // 200 is above 127, so a confidence read as a signed byte would come out negative.
  EXPECT_EQ(p[1].tracks[2].confidence, 200);
  EXPECT_EQ(p[1].tracks[2].checksum, 0xBBBB0003u);
  EXPECT_TRUE(dbarHoldsDisc(p, THREE));
  // One sector's difference in the third start moves the first ID by 1 and the second by 3. The
  // FreeDB ID stays the same, since 2500 and 2501 fall in the same second, so it alone would not
  // tell the discs apart.
  EXPECT_FALSE(dbarHoldsDisc(p, accurateRipIds(audioToc({0, 1000, 2501}, 4000))));
}

TEST(Dbar, MalformedFilesAreOneClearError) {
  std::vector<uint8_t> good;
  putPressing(&good, THREE, {{3, 1}, {3, 2}, {3, 3}});
  std::vector<uint8_t> twoCounts = good;
  putPressing(&twoCounts, accurateRipIds(audioToc({0, 1000}, 4000)), {{1, 1}, {1, 2}});
  std::vector<uint8_t> zeroTracks = good;
  // The first byte is the pressing's track count.
  zeroTracks[0] = 0;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  // The text case reads '<', 60 in ASCII, as a track count: 13 + 60 * 9 = 553 bytes wanted. The
  // oversized file is reported by its size, not by what its bytes would parse to.
  const Case cases[] = {
      {"empty", {}, "Err: d.bin: empty: not a dBAR file"},
      {"a header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 5),
       "Err: d.bin: truncated at byte 0: a pressing's header needs 13 bytes, 5 left"},
      {"entries cut short", std::vector<uint8_t>(good.begin(), good.end() - 1),
       "Err: d.bin: truncated at byte 0: a pressing of 3 tracks needs 40 bytes, 39 left"},
      {"a second pressing cut short", [&] {
         // 20 bytes hold the second header whole but not its tracks, so the fault is found at byte
         // 40, after a first pressing that parsed well.
         std::vector<uint8_t> b = good;
         b.insert(b.end(), good.begin(), good.begin() + 20);
         return b;
       }(),
       "Err: d.bin: truncated at byte 40: a pressing of 3 tracks needs 40 bytes, 20 left"},
      {"a pressing of no tracks", zeroTracks, "Err: d.bin: a pressing of 0 tracks at byte 0"},
      {"pressings of two discs", twoCounts,
       "Err: d.bin: pressings of 3 and 2 tracks: not one disc's file"},
      {"text, not a dBAR file", bytesOf("<html>404 Not Found</html>\n"),
       "Err: d.bin: truncated at byte 0: a pressing of 60 tracks needs 553 bytes, 27 left"},
      {"too large", std::vector<uint8_t>(DBAR_FILE_LIMIT + 1, 1),
       "Err: d.bin: too large for a dBAR file (1048577 bytes, 1048576 at most)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marked entry shows that a failed parse leaves the caller's list as it was, even when an
    // earlier pressing in the file was good.
    std::vector<DbarPressing> p(1);
    p[0].trackCount = 99;
    std::string error;
    EXPECT_FALSE(parseDbar(c.bytes.data(), c.bytes.size(), "d.bin", &p, &error));
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].trackCount, 99u);
  }
}

TEST(Dbar, VerdictAgainstEveryPressingByEitherChecksum) {
  std::vector<DbarPressing> p;
  // The third track has confidence 0 and checksum 0. A rip whose sums are 0 would equal that
  // checksum, yet the verdict wanted is "not in database": an entry without rips is no match.
  p.push_back(DbarPressing{3, THREE.id1, THREE.id2, THREE.freedb,
                           {{5, 0x1111, 0}, {9, 0x2222, 0}, {0, 0, 0}}});
  p.push_back(DbarPressing{3, THREE.id1, THREE.id2, THREE.freedb,
                           {{20, 0x1112, 0}, {4, 0x2222, 0}, {0, 0, 0}}});
  // A pressing of another disc counts for nothing.
  p.push_back(DbarPressing{3, THREE.id1 + 1, THREE.id2, THREE.freedb,
                           {{50, 0x9999, 0}, {50, 0x9999, 0}, {50, 0x9999, 0}}});
  struct Case {
    const char* name;
    // Counted from 0, so 5 lies past the three tracks.
    size_t track;
    uint32_t ar1;
    uint32_t ar2;
    const char* text;
  };
  const Case cases[] = {
      {"AR1 in the first pressing", 0, 0x1111, 0x7777, "accurate (confidence 5)"},
      {"AR2 in the second pressing", 0, 0x7777, 0x1112, "accurate (confidence 20)"},
      {"both pressings: the larger confidence", 1, 0x2222, 0x7777, "accurate (confidence 9)"},
      {"neither checksum", 0, 0x7777, 0x8888, "not accurate"},
      {"another disc's checksum", 1, 0x9999, 0x9999, "not accurate"},
      {"no rips of the track", 2, 0, 0, "not in database"},
      {"a track the disc does not have", 5, 0x1111, 0x1111, "not in database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdictText(judgeTrack(p, THREE, c.track, c.ar1, c.ar2)), c.text);
  }
  // With no pressings the answer is "not in database"; a verdict that was not judged reads
  // differently, so the two cannot be confused.
  EXPECT_EQ(verdictText(judgeTrack({}, THREE, 0, 0x1111, 0x1111)), "not in database");
  EXPECT_EQ(verdictText(TrackVerdict{}), "not checked");
}

// --- MusicBrainz ----------------------------------------------------------

TEST(MusicBrainzDiscId, FromTheTableOfContents) {
  // The example of MusicBrainz's description of the disc ID: six tracks.
  const DiscToc six = audioToc({0, 15213, 32164, 46442, 63264, 80339}, 95312);
  std::string id;
  std::string error;
  ASSERT_TRUE(musicBrainzDiscId(six, &id, &error)) << error;
  EXPECT_EQ(id, "49HHV7Eb8UKF3aQiNmu1GR8vKTY-");
  // A data track after the audio is left out, and the audio ends 11400
  // sectors before it: the same ID as the audio session alone.
  DiscToc enhanced = six;
  // The data track starts at 95312 + 11400 = 106712. Taking the gap off again gives 95312, the
  // lead-out of the audio disc; the real lead-out, 20000 sectors further on, must not enter the
  // ID.
  enhanced.tracks.push_back(TocTrack{7, 95312 + SESSION_GAP_SECTORS, CONTROL_DATA});
  enhanced.leadOut = 95312 + SESSION_GAP_SECTORS + 20000;
  std::string enhancedId;
  ASSERT_TRUE(musicBrainzDiscId(enhanced, &enhancedId, &error)) << error;
  EXPECT_EQ(enhancedId, id);
  // A disc with nothing but a data track has no ID to give and must fail with its reason.
  DiscToc data = audioToc({0}, 1000);
  data.tracks[0].control = CONTROL_DATA;
  EXPECT_FALSE(musicBrainzDiscId(data, &id, &error));
  EXPECT_EQ(error, "no audio track for a MusicBrainz disc ID");
}

}  // namespace
