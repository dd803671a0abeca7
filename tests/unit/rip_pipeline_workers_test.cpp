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

// Holds the pipeline to one result however its work is spread. ripWith sends a list of tracks
// through a pipeline of its own and gathers files and sums in a Ripped, so that two runs can be
// compared track by track. The first test compares one worker with eight, and the gains with a
// loudness meter fed in one go. The others finish a pass without ending the pipeline: after a good
// pass it is resumed and compared with a fresh pipeline, after a failed one the resume must be
// refused.
struct Ripped {
  std::vector<std::string> files;
  std::vector<TrackSums> sums;
};

// The outputs carry bare file names, and each call puts its own folder before them on a copy, so
// the same list serves several runs. Without a pipeline the result comes back empty, which callers
// must check before they index it.
Ripped ripWith(size_t workers, const std::vector<std::vector<uint8_t>>& tracks, const std::vector<TrackOutput>& outputs,
               const TempFolder& dir) {
  Ripped r;
  RipPipeline* p = startPipeline(workers);
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return r;
  // The sizes start again from 1 with each track. After that first byte the 65536-byte block
  // begins inside a sample, so the pipeline has to join samples across blocks. The 6 in the loop
  // below is the length of this array.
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
  // Read only after finishPipeline, when the files are complete.
  for (const TrackOutput& o : outputs) r.files.push_back(readFile(dir.at(o.path)));
  return r;
}

TEST(RipPipelineWorkers, OneWorkerOrManyWriteTheSameFilesAndSums) {
  // The tracks below take 4441 of the 9000 sectors. The fourth covers sectors 2201 to 4400, so the
  // silence lies wholly inside it, the WAV one.
  const VirtualDriveConfig disc = parsed("tracks = 9000\nseed = 21\nsilence = 3000-3100\n");
  // The second track is a single sector, 588 samples.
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
      // Reached by tracks 1, 3 and 5. The limit of 17640 samples is 0.4 seconds at 44100 Hz: the
      // second track falls short of it, and the fourth is WAV. The gain may differ from the
      // meter's by rounding, as it is put together from segments, but between one worker and eight
      // it has to be exactly equal.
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

// A rip's second pass writes through the memory of its first: the pipeline
// resumed after a pass gives that pass's files, sums and album gain alone,
// as a pipeline of its own would.
TEST(RipPipelineWorkers, APassAfterAnotherThroughTheSamePipelineIsItsOwn) {
  const VirtualDriveConfig disc = parsed("tracks = 9000\nseed = 5\n");
  const uint32_t sectors[][2] = {{1200, 300}, {900, 2100}};  // the two passes' tracks
  std::vector<std::vector<uint8_t>> passTracks[2];
  std::vector<TrackOutput> passOutputs[2];
  // Runs on across both passes, so the second pass holds other audio than the first: it starts at
  // sector 1500.
  uint32_t at = 0;
  for (size_t pass = 0; pass < 2; ++pass) {
    for (size_t t = 0; t < 2; ++t) {
      std::vector<uint8_t> audio(size_t{sectors[pass][t]} * RAW_SECTOR_SIZE);
      readDiscBytes(disc, int64_t{at} * RAW_SECTOR_SIZE, audio.data(), audio.size());
      at += sectors[pass][t];
      TrackOutput o;
      o.path = std::to_string(pass) + "-" + std::to_string(t + 1) + ".flac";
      o.samples = audio.size() / BYTES_PER_SAMPLE;
      o.trackNumber = static_cast<uint32_t>(t + 1);
      o.trackTotal = 2;
      passTracks[pass].push_back(audio);
      passOutputs[pass].push_back(o);
    }
  }
  TempFolder alone;
  // The yardstick: the second pass's tracks through a pipeline that has seen nothing else, with
  // the same four workers.
  const Ripped second = ripWith(4, passTracks[1], passOutputs[1], alone);

  TempFolder dir;
  RipPipeline* p = startPipeline(4);
  ASSERT_NE(p, nullptr);
  std::vector<TrackSums> sums[2];
  for (size_t pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    if (pass == 1) {
      // Comes after finishPipelinePass and before the next pipelineBeginTrack; the first pass
      // needs none.
      ASSERT_TRUE(resumePipeline(p));
    }
    for (size_t t = 0; t < 2; ++t) {
      TrackOutput output = passOutputs[pass][t];
      output.path = dir.at(output.path);
      pipelineBeginTrack(p, output);
      EXPECT_TRUE(pipelineWrite(p, passTracks[pass][t].data(), passTracks[pass][t].size()));
      pipelineEndTrack(p);
    }
    std::string fault;
    // finishPipelinePass leaves the pipeline to be resumed; the last pass goes through
    // finishPipeline, after which p is not used again.
    const bool finished = pass == 0 ? finishPipelinePass(p, &sums[pass], &fault) : finishPipeline(p, &sums[pass], &fault);
    EXPECT_TRUE(finished) << fault;
    ASSERT_EQ(sums[pass].size(), 2u);
  }
  ASSERT_EQ(second.sums.size(), 2u);
  for (size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(readFile(dir.at(passOutputs[1][t].path)) == second.files[t]);
    EXPECT_EQ(sums[1][t].crc32, second.sums[t].crc32);
    EXPECT_EQ(sums[1][t].bytes, passTracks[1][t].size());
    EXPECT_TRUE(sums[1][t].whole);
    EXPECT_EQ(sums[1][t].trackGain.gain, second.sums[t].trackGain.gain);
    // The album is the pass's own tracks: the first pass's are not in it.
    EXPECT_EQ(sums[1][t].albumGain.gain, second.sums[t].albumGain.gain);
    // Shows that the passes differ, without which sums left over from the first could go unnoticed
    // in the comparisons above.
    EXPECT_NE(sums[0][t].crc32, sums[1][t].crc32);
  }
  // The same for the album gain: as the two passes' values differ, the equality above does tell
  // them apart.
  EXPECT_NE(sums[0][0].albumGain.gain, sums[1][0].albumGain.gain);
}

// A pass whose file failed is not taken up again.
TEST(RipPipelineWorkers, APassThatFailedIsNotResumed) {
  TempFolder dir;
  RipPipeline* p = startPipeline(2);
  ASSERT_NE(p, nullptr);
  TrackOutput t;
  t.path = dir.path + "/missing/01.wav";
  t.format = RipFormat::Wav;
  t.samples = 588 * 10;
  pipelineBeginTrack(p, t);
  // The write's result is ignored, because the worker may or may not have met the missing folder
  // by then. The failure is certain to be known only when the pass is finished.
  std::vector<uint8_t> audio(t.samples * 4, 1);
  (void)pipelineWrite(p, audio.data(), audio.size());
  pipelineEndTrack(p);
  std::vector<TrackSums> sums;
  std::string fault;
  EXPECT_FALSE(finishPipelinePass(p, &sums, &fault));
  EXPECT_FALSE(resumePipeline(p));
  // finishPipeline is not called here, so the pipeline has to be freed by hand.
  freePipeline(p);
}

}  // namespace
