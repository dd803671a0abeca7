// The rip's pipeline: what the grab hands over, in blocks of any size, is
// what the files hold and what the checksums are of; a file that cannot be
// written stops the rip with one line.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/sectors.h"
#include "output/output_stream.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/disc_image.h"
#include "platform_test_support.h"
#include "rip/cue_writer.h"
#include "rip/rip_pipeline.h"
#include "verify/accuraterip.h"
#include "verify/crc32.h"

using namespace platform_test;

namespace {

// Takes the pipeline through its order of calls: startPipeline, then for each track
// pipelineBeginTrack, the writes and pipelineEndTrack, and last finishPipeline, which gives the
// sums and the fault. The audio is made in memory, from the virtual disc or by hand, and mostly
// cut into uneven blocks on its way in. The results are held against sums computed here over the
// uncut audio, and the files against the same bytes read back through a disc image. One test lets
// the file's creation fail and follows the fault to the end.
std::vector<uint8_t> discBytes(const VirtualDriveConfig& c, int64_t position, size_t length) {
  std::vector<uint8_t> out(length);
  readDiscBytes(c, position, out.data(), length);
  return out;
}

// Goes round the piece sizes and clips the last piece to what is left. The list needs a size above
// zero: an empty one divides by zero, one of zeros never ends. The writes' results are dropped, as
// a failure still shows in finishPipeline.
void handOver(RipPipeline* p, const std::vector<uint8_t>& audio, const std::vector<size_t>& pieces) {
  size_t at = 0;
  for (size_t i = 0; at < audio.size(); ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], audio.size() - at);
    pipelineWrite(p, audio.data() + at, n);
    at += n;
  }
}

TEST(RipPipeline, ThePeakIsTheLargestMagnitudeWhereverTheBlocksCutTheSamples) {
  const struct {
    const char* name;
    int16_t loudest;              // the one sample that stands out, in the middle of the track
    std::vector<size_t> pieces;   // the blocks handed over
    // Wider than a sample, since the magnitude of -32768 is one more than int16_t holds.
    uint32_t peak;
  } cases[] = {
      {"the lowest sample, cut between its bytes", -32768, {16387, 4096}, 32768},
      {"the highest, blocks of whole samples", 32767, {4096}, 32767},
      {"a small one, odd blocks", -1234, {3, 5, 7}, 1234},
      {"silence", 0, {4096}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    std::vector<uint8_t> audio(588 * 40 * 4, 0);  // silence but for one sample
    // Its bytes are 16386 and 16387, so a first block of 16387 bytes ends between them. Blocks of
    // 4096 keep them together; with 3, 5 and 7 they share a block but start at its odd offset 3.
    const size_t at = 8193;  // the 16-bit sample at this place: a right channel's
    audio[2 * at] = static_cast<uint8_t>(c.loudest & 0xFF);
    audio[2 * at + 1] = static_cast<uint8_t>((c.loudest >> 8) & 0xFF);
    RipPipeline* p = startPipeline();
    ASSERT_NE(p, nullptr);
    TrackOutput t;
    t.path = dir.at("01.wav");
    t.format = RipFormat::Wav;
    t.samples = audio.size() / 4;
    pipelineBeginTrack(p, t);
    handOver(p, audio, c.pieces);
    pipelineEndTrack(p);
    std::vector<TrackSums> sums;
    std::string fault;
    ASSERT_TRUE(finishPipeline(p, &sums, &fault)) << fault;
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(sums[0].peak, c.peak);
    EXPECT_TRUE(sums[0].whole);
  }
}

TEST(RipPipeline, FilesAndChecksumsHoldWhatWasHandedOver) {
  TempFolder dir;
  VirtualDriveConfig disc = parsed("tracks = 400 300\nseed = 8\n");
  const std::vector<uint8_t> one = discBytes(disc, 0, 400 * RAW_SECTOR_SIZE);
  const std::vector<uint8_t> two = discBytes(disc, 400 * RAW_SECTOR_SIZE, 300 * RAW_SECTOR_SIZE);
  RipPipeline* p = startPipeline();
  ASSERT_NE(p, nullptr);
  TrackOutput first;
  first.path = dir.at("01.flac");
  first.samples = one.size() / 4;
  first.trackNumber = 1;
  first.trackTotal = 2;
  first.firstOnDisc = true;
  pipelineBeginTrack(p, first);
  handOver(p, one, {CHUNK_BYTES, 5, 200000, 2351});
  pipelineEndTrack(p);
  // The copy keeps the total of 2 but also brings firstOnDisc along, which has to be cleared
  // below.
  TrackOutput second = first;
  second.path = dir.at("02.wav");
  second.format = RipFormat::Wav;
  second.samples = two.size() / 4;
  second.trackNumber = 2;
  second.firstOnDisc = false;
  second.lastOnDisc = true;
  pipelineBeginTrack(p, second);
  handOver(p, two, {1, 70000});
  pipelineEndTrack(p);
  std::vector<TrackSums> sums;
  std::string fault;
  ASSERT_TRUE(finishPipeline(p, &sums, &fault)) << fault;
  ASSERT_EQ(sums.size(), 2u);
  const std::vector<uint8_t>* audio[] = {&one, &two};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The AccurateRip sums depend on whether a track is the disc's first or last, so these flags
    // must match those set in TrackOutput above.
    AccurateRipSum ar = accurateRipStart(audio[i]->size() / 4, i == 0, i == 1);
    accurateRipAdd(&ar, audio[i]->data(), audio[i]->size());
    EXPECT_EQ(sums[i].crc32, crc32Update(CRC32_START, audio[i]->data(), audio[i]->size()));
    EXPECT_EQ(sums[i].ar1, ar.v1);
    EXPECT_EQ(sums[i].ar2, ar.v2);
    EXPECT_EQ(sums[i].bytes, audio[i]->size());
  }
  // The files, as the rip's sheet names them, are the disc again.
  DiscToc toc;
  // Sectors 0 to 399 come from the FLAC and 400 to 699 from the WAV, so the second track starts at
  // one.size() in the bytes read back.
  toc.tracks = {{1, 0, 0}, {2, 400, 0}};
  toc.leadOut = 700;
  const std::string sheet = dir.write("disc.cue", ripCueSheet(toc, DiscInfo(), {{0, "01.flac"}, {1, "02.wav"}}, "", "test"));
  DiscImage* image = nullptr;
  std::string error;
  ASSERT_EQ(openDiscImage(sheet, &image, &error), NO_ERROR) << error;
  std::vector<uint8_t> back(700 * RAW_SECTOR_SIZE);
  EXPECT_TRUE(readImageBytes(*image, 0, back.data(), back.size()));
  closeDiscImage(image);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), back.begin()));
  EXPECT_TRUE(std::equal(two.begin(), two.end(), back.begin() + one.size()));
}

TEST(RipPipeline, AFileThatCannotBeMadeStopsTheRipInOneLine) {
  TempFolder dir;
  RipPipeline* p = startPipeline();
  ASSERT_NE(p, nullptr);
  TrackOutput t;
  t.path = dir.path + "/missing/01.flac";
  t.samples = 588 * 400;
  pipelineBeginTrack(p, t);
  std::vector<uint8_t> audio(t.samples * 4, 3);
  // The failure shows at a write once the thread has met it.
  bool refused = false;
  // Writes made before the thread has met the failure may still be accepted. The bound of 2000
  // ends the loop if no refusal comes.
  for (int i = 0; i < 2000 && !refused; ++i) refused = !pipelineWrite(p, audio.data(), 4096);
  EXPECT_TRUE(refused);
  pipelineEndTrack(p);
  std::vector<TrackSums> sums;
  std::string fault;
  EXPECT_FALSE(finishPipeline(p, &sums, &fault));
  EXPECT_EQ(fault, "Err: '" + t.path + ".part': cannot be created: No such file or directory (ENOENT)");
  // The failed track keeps its entry, marked as not whole; testing for an empty list first keeps
  // sums[0] from being read out of range.
  EXPECT_FALSE(sums.empty() || sums[0].whole);
}

}  // namespace
