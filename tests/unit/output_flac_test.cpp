// FLAC both ways: the encoder of the rip writes files whose decoded audio is
// the bytes it was given, tagged with the track's place; a CUE sheet naming
// such files (FILE "x.flac" WAVE) reads as a disc of exactly those bytes, in
// order or at any place.
#include <gtest/gtest.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>

#include "base/sectors.h"
#include "output/flac_writer.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/disc_image.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

// One sector is 2352 bytes, or 588 stereo samples of 4 bytes.
constexpr size_t SECTOR = RAW_SECTOR_SIZE;

// The bytes the virtual drive itself gives for a stretch of the disc; position and length are in
// bytes, not sectors.
std::vector<uint8_t> discBytes(const VirtualDriveConfig& c, int64_t position, size_t length) {
  std::vector<uint8_t> out(length);
  readDiscBytes(c, position, out.data(), length);
  return out;
}

// Encodes audio into path in pieces of the given sizes, in turn.
bool encode(const std::string& path, const std::vector<uint8_t>& audio, const FlacTags& tags,
            const std::vector<size_t>& pieces, uint64_t announced) {
  const char* fault = "";
  FlacWriter* w = openFlacWriter(path.c_str(), announced, 5, tags, &fault);
  EXPECT_NE(w, nullptr) << fault;
  // The EXPECT above does not leave the function, so a writer that failed to open must be turned
  // away here.
  if (w == nullptr) return false;
  size_t at = 0;
  bool ok = true;
  // The sizes are used in rotation until the audio runs out. The list must not be empty, because
  // of the modulo, and needs at least one size above zero or the loop would not end.
  for (size_t i = 0; at < audio.size(); ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], audio.size() - at);
    // The write stands before ok, so later pieces are still handed over after a refusal, and one
    // refusal is enough to keep the result false.
    ok = writeFlacAudio(w, audio.data() + at, static_cast<uint32_t>(n)) && ok;
    at += n;
  }
  // Finishing comes first in the expression so that the writer is closed even when a write has
  // failed.
  return finishFlacWriter(w) && ok;
}

std::vector<uint8_t> imageBytes(const DiscImage& image, int64_t position, size_t length) {
  // The 0xEE fill shows up any byte the reader leaves untouched, above all outside the disc, where
  // zeros are expected.
  std::vector<uint8_t> out(length, 0xEE);
  EXPECT_TRUE(readImageBytes(image, position, out.data(), length));
  return out;
}

TEST(FlacFiles, TheRipsFilesPlayBackAsADiscByteForByte) {
  TempFolder dir;
  VirtualDriveConfig disc = parsed("tracks = 700 451\nseed = 4\nsilence = 300-310\n");
  const std::vector<uint8_t> one = discBytes(disc, 0, 700 * SECTOR);
  const std::vector<uint8_t> two = discBytes(disc, 700 * SECTOR, 451 * SECTOR);
  FlacTags tags;
  tags.trackNumber = 1;
  tags.trackTotal = 2;
  tags.musicBrainzDiscId = "49HHV7Eb8UKF3aQiNmu1GR8vKTY-";
  // The odd sizes cut 4-byte samples apart between calls. One round of the five adds up to 71989
  // bytes, one more than a multiple of 4, so the cuts shift with each round. The announced length
  // is in stereo samples: 700 sectors give 411600.
  ASSERT_TRUE(encode(dir.at("01.flac"), one, tags, {SECTOR, 1, 3, 65536, 4097}, one.size() / 4));
  tags.trackNumber = 2;
  tags.musicBrainzDiscId = "";
  ASSERT_TRUE(encode(dir.at("02.flac"), two, tags, {CHUNK_BYTES}, two.size() / 4));
  const std::string sheet = dir.write("disc.cue",
                                      "FILE \"01.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                      "FILE \"02.FLAC\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  // The sheet names the second file with an upper-case ending, so the file must carry it too
  // before the image is opened; this shows that the ending is recognised in either case.
  rename((dir.path + "/02.flac").c_str(), (dir.path + "/02.FLAC").c_str());
  DiscImage* image = nullptr;
  std::string error;
  ASSERT_EQ(openDiscImage(sheet, &image, &error), NO_ERROR) << error;
  const DiscLayout& layout = discImageLayout(*image);
  ASSERT_EQ(layout.tracks.size(), 2u);
  EXPECT_EQ(layout.tracks[0].start, 0u);
  EXPECT_EQ(layout.tracks[1].start, 700u);
  EXPECT_EQ(layout.discSectors, 1151u);
  // Read through in chunks, as a grab would.
  std::vector<uint8_t> whole = one;
  whole.insert(whole.end(), two.begin(), two.end());
  // A chunk is 27 sectors and the first file has 700, so the chunk over sectors 675 to 701 has to
  // join the end of one file to the start of the next. The last chunk is shorter.
  for (size_t at = 0; at < whole.size(); at += CHUNK_BYTES) {
    const size_t n = std::min<size_t>(CHUNK_BYTES, whole.size() - at);
    ASSERT_EQ(imageBytes(*image, static_cast<int64_t>(at), n),
              std::vector<uint8_t>(whole.begin() + at, whole.begin() + at + n))
        << "at " << at;
  }
  // Places out of order, at odd bytes, across the files and past the end.
  const int64_t places[] = {5 * SECTOR + 3, 699 * SECTOR + 1000, 17, 1100 * SECTOR, 301 * SECTOR,
                            1150 * SECTOR + 2000, -40};
  // Three sectors are read at each place. From 1150 sectors + 2000 bytes just 352 bytes of audio
  // remain and the other 6704 must be zero; from -40 the first 40 are zero and the audio starts
  // after them.
  for (int64_t at : places) {
    std::vector<uint8_t> want(3 * SECTOR, 0);
    for (size_t i = 0; i < want.size(); ++i) {
      const int64_t p = at + static_cast<int64_t>(i);
      if (p >= 0 && p < static_cast<int64_t>(whole.size())) want[i] = whole[static_cast<size_t>(p)];
    }
    EXPECT_EQ(imageBytes(*image, at, want.size()), want) << "at " << at;
  }
  closeDiscImage(image);

  FLAC__StreamMetadata* found = nullptr;
  // On success libFLAC allocates the tag block and leaves it to the caller to delete.
  ASSERT_TRUE(FLAC__metadata_get_tags((dir.path + "/01.flac").c_str(), &found));
  std::vector<std::string> comments;
  for (uint32_t i = 0; i < found->data.vorbis_comment.num_comments; ++i) {
    const auto& e = found->data.vorbis_comment.comments[i];
    // The entry is taken by its stored length, and copied, since the block is deleted before the
    // comparison.
    comments.emplace_back(reinterpret_cast<const char*>(e.entry), e.length);
  }
  FLAC__metadata_object_delete(found);
  // Comparing the whole list checks the order of the tags too, and that no others were added.
  EXPECT_EQ(comments, (std::vector<std::string>{"TRACKNUMBER=1", "TRACKTOTAL=2",
                                                "MUSICBRAINZ_DISCID=49HHV7Eb8UKF3aQiNmu1GR8vKTY-"}));
}

TEST(FlacFiles, TheWriterFailsOnAShortOrLongTrackAndAnUnwritablePlace) {
  TempFolder dir;
  const std::vector<uint8_t> audio(10 * SECTOR, 7);
  FlacTags tags;
  // Ten sectors are 5880 stereo samples; announcing 5881 leaves the track one short, and 5879 in
  // the next call makes it one too long.
  EXPECT_FALSE(encode(dir.at("short.flac"), audio, tags, {SECTOR}, audio.size() / 4 + 1));
  EXPECT_FALSE(encode(dir.at("long.flac"), audio, tags, {SECTOR}, audio.size() / 4 - 1));
  // Without its last byte the audio holds 5879 whole samples and 3 loose bytes. The announced 5879
  // matches the whole ones, so the failure comes from the incomplete sample.
  EXPECT_FALSE(encode(dir.at("cut.flac"), std::vector<uint8_t>(audio.begin(), audio.end() - 1), tags,
                      {SECTOR}, audio.size() / 4 - 1));
  const char* fault = "";
  EXPECT_EQ(openFlacWriter((dir.path + "/no/such/folder.flac").c_str(), 10, 5, tags, &fault), nullptr);
  EXPECT_STREQ(fault, "cannot be created");
}

TEST(FlacFiles, FilesThatAreNoDiscAudioAreRefusedInOneLine) {
  TempFolder dir;
  dir.write("text.flac", "not audio at all\n");
  // A mono FLAC file, made with libFLAC itself.
  {
    // The library is called directly because openFlacWriter takes no channel count. The settings
    // have to be made before the init call, after which libFLAC no longer accepts them.
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, 1);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, 44100);
    ASSERT_EQ(FLAC__stream_encoder_init_file(e, dir.at("mono.flac").c_str(), nullptr, nullptr),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    FLAC__int32 samples[588] = {};
    FLAC__stream_encoder_process_interleaved(e, samples, 588);
    // Finishing writes out what the encoder still holds and closes the file, so the sheet below
    // finds a complete mono file.
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
  }
  const std::string track = "TRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  const struct {
    const char* name;
    std::string sheet;
    std::string line;
  } cases[] = {
      {"text named .flac", "FILE text.flac WAVE\n" + track, ":1: 'text.flac': not a FLAC file"},
      {"mono", "FILE mono.flac WAVE\n" + track,
       ":1: 'mono.flac': 1 channels, 44100 Hz, 16 bits: only 16-bit stereo at 44100 Hz is taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sheet = dir.write("s.cue", c.sheet);
    DiscImage* image = nullptr;
    std::string error;
    // The sheet itself is well formed in both rows; the open fails because of the audio file it
    // names.
    EXPECT_EQ(openDiscImage(sheet, &image, &error), ERROR_OPEN_FAILED);
    // The message is matched in full, from the sheet's path and the line of the FILE entry to its
    // end, so an extra line would fail the test.
    EXPECT_EQ(error, "Err: " + sheet + c.line);
  }
}

}  // namespace
