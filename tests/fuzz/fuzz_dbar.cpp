// The dBAR reader on any bytes, and the FLAC-free half of the rip's proof on
// what it accepts: the parse gives every pressing or one error line and
// leaves the list untouched; an accepted file's pressings hold the entries
// its header counts, and every verdict on them is one of the four.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_require.h"
#include "verify/accuraterip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<DbarPressing> pressings(1);
  pressings[0].trackCount = 1000;  // a mark: a refused file must leave it
  std::string error;
  if (!parseDbar(data, size, "/f/dbar.bin", &pressings, &error)) {
    require(pressings.size() == 1 && pressings[0].trackCount == 1000, "a refused file leaves the list untouched");
    require(error.rfind("Err: /f/dbar.bin: ", 0) == 0, "the error names the file");
    require(error.find('\n') == std::string::npos, "the error is one line");
    return 0;
  }
  size_t bytes = 0;
  for (const DbarPressing& p : pressings) {
    require(p.trackCount >= 1 && p.tracks.size() == p.trackCount, "each pressing holds its tracks");
    bytes += 13 + 9 * size_t{p.trackCount};
  }
  require(bytes == size, "the pressings are the whole file");
  const DbarPressing& first = pressings[0];
  AccurateRipIds ids;
  ids.audioTracks = first.trackCount;
  ids.id1 = first.id1;
  ids.id2 = first.id2;
  ids.freedb = first.freedb;
  require(dbarHoldsDisc(pressings, ids), "the first pressing's IDs are a disc of the file");
  for (size_t t = 0; t < first.trackCount + 1; ++t) {
    const uint32_t checksum = t < first.tracks.size() ? first.tracks[t].checksum : 0;
    const TrackVerdict v = judgeTrack(pressings, ids, t, checksum, ~checksum);
    require(v.verdict != ArVerdict::NotChecked, "a checked track has a verdict");
    require((v.verdict == ArVerdict::Accurate) == (v.confidence > 0), "accurate tracks have a confidence");
    if (t < first.tracks.size() && first.tracks[t].confidence > 0)
      require(v.verdict == ArVerdict::Accurate, "a track's own entry makes it accurate");
  }
  return 0;
}
