// The rip's pipeline with one worker and with many: the same files byte for
// byte and the same checksums and gains, at every compression level's block
// size and for WAV beside FLAC, whatever pieces the audio comes in; a track's
// ReplayGain is the meter's of the whole track.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/sectors.h"
#include "platform/virtual/disc_content.h"
#include "platform_test_support.h"
#include "rip/rip_pipeline.h"
#include "test_files.h"

using namespace platform_test;

namespace {

struct Ripped {
  std::vector<std::string> files;
  std::vector<TrackSums> sums;
};

Ripped ripWith(size_t workers, const std::vector<std::vector<uint8_t>>& tracks, const std::vector<TrackOutput>& outputs,
               const TempFolder& dir) {
  Ripped r;
  RipPipeline* p = startPipeline(workers);
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return r;
  const size_t pieces[] = {1, 65536, 3, 200000, 2352, 7};
  for (size_t t = 0; t < tracks.size(); ++t) {
    TrackOutput output = outputs[t];
    output.path = dir.at(output.path);
    pipelineBeginTrack(p, output);
    for (size_t at = 0, i = 0; at < tracks[t].size(); ++i) {
      const size_t n = std::min(pieces[i % 6], tracks[t].size() - at);
      EXPECT_TRUE(pipelineWrite(p, tracks[t].data() + at, n));
      at += n;
    }
    pipelineEndTrack(p);
  }
  std::string fault;
  EXPECT_TRUE(finishPipeline(p, &r.sums, &fault)) << fault;
  for (const TrackOutput& o : outputs) r.files.push_back(readFile(dir.at(o.path)));
  return r;
}

TEST(RipPipelineWorkers, OneWorkerOrManyWriteTheSameFilesAndSums) {
  const VirtualDriveConfig disc = parsed("tracks = 9000\nseed = 21\nsilence = 3000-3100\n");
  const uint32_t sectors[] = {1500, 1, 700, 2200, 40};
  const uint32_t levels[] = {5, 0, 8, 3, 5};
  std::vector<std::vector<uint8_t>> tracks;
  std::vector<TrackOutput> outputs;
  uint32_t at = 0;
  for (size_t t = 0; t < 5; ++t) {
    std::vector<uint8_t> audio(size_t{sectors[t]} * RAW_SECTOR_SIZE);
    readDiscBytes(disc, int64_t{at} * RAW_SECTOR_SIZE, audio.data(), audio.size());
    at += sectors[t];
    tracks.push_back(audio);
    TrackOutput o;
    o.format = t == 3 ? RipFormat::Wav : RipFormat::Flac;
    o.path = std::to_string(t + 1) + (t == 3 ? ".wav" : ".flac");
    o.compression = levels[t];
    o.samples = audio.size() / BYTES_PER_SAMPLE;
    o.trackNumber = static_cast<uint32_t>(t + 1);
    o.trackTotal = 5;
    o.firstOnDisc = t == 0;
    o.lastOnDisc = t == 4;
    outputs.push_back(o);
  }
  TempFolder one;
  TempFolder many;
  const Ripped alone = ripWith(1, tracks, outputs, one);
  const Ripped together = ripWith(8, tracks, outputs, many);
  ASSERT_EQ(alone.files.size(), 5u);
  ASSERT_EQ(together.sums.size(), 5u);
  for (size_t t = 0; t < 5; ++t) {
    SCOPED_TRACE(t + 1);
    EXPECT_GT(alone.files[t].size(), 100u);
    EXPECT_TRUE(alone.files[t] == together.files[t]);
    EXPECT_EQ(alone.sums[t].crc32, together.sums[t].crc32);
    EXPECT_EQ(alone.sums[t].ar1, together.sums[t].ar1);
    EXPECT_EQ(alone.sums[t].ar2, together.sums[t].ar2);
    EXPECT_EQ(together.sums[t].bytes, tracks[t].size());
    EXPECT_TRUE(together.sums[t].whole);
    // Its ReplayGain, measured segment by segment, is the meter's fed the whole track.
    if (outputs[t].format == RipFormat::Flac && tracks[t].size() >= 17640 * 4) {
      LoudnessMeter* meter = startLoudness();
      ASSERT_TRUE(addLoudness(meter, tracks[t].data(), tracks[t].size()));
      const GainResult want = trackGain(meter);
      freeLoudness(meter);
      EXPECT_TRUE(together.sums[t].trackGain.measured);
      EXPECT_NEAR(together.sums[t].trackGain.gain, want.gain, 1e-5);
      EXPECT_DOUBLE_EQ(together.sums[t].trackGain.peak, want.peak);
      EXPECT_EQ(alone.sums[t].trackGain.gain, together.sums[t].trackGain.gain);
    }
  }
  EXPECT_GE(pipelineWorkers(), 1u);
  EXPECT_LE(pipelineWorkers(), PIPELINE_MOST_WORKERS);
}

}  // namespace
