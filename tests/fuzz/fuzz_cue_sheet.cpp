// The CUE sheet reader on any text: the parse gives a whole sheet or one
// error line and leaves the sheet untouched; a sheet it accepts, laid out over
// files of sizes drawn from the text, gives a disc whose spans cover it in
// order, or one error line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/random.h"
#include "platform/virtual/cue_sheet.h"
#include "fuzz_require.h"

namespace {

void requireErrorLine(const std::string& error) {
  require(error.rfind("Err: /f/fuzz.cue:", 0) == 0, "the error names the sheet");
  require(error.find('\n') == std::string::npos, "the error is one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CueSheet sheet;
  sheet.files.push_back(CueFile{});  // a mark: a refused text must leave it
  std::string error;
  if (!parseCueSheet(text, "/f/fuzz.cue", &sheet, &error)) {
    require(sheet.files.size() == 1 && sheet.tracks.empty(), "a refused text leaves the sheet untouched");
    requireErrorLine(error);
    return 0;
  }
  // File sizes from the text itself: whole sectors, and now and then half a
  // sector more or a header before the data.
  std::vector<CueFileData> files;
  uint64_t stream = size;
  for (size_t i = 0; i < sheet.files.size(); ++i) {
    const uint64_t mix = splitmix64(&stream);
    const uint64_t sectors = (mix >> 33) % 6000;
    files.push_back(CueFileData{(mix >> 20) % 2 ? 44u : 0u, sectors * 2352 + ((mix >> 25) % 3 == 0 ? 1176 : 0)});
  }
  DiscLayout layout;
  error.clear();
  if (!layOutCueSheet(sheet, files, "/f/fuzz.cue", &layout, &error)) {
    requireErrorLine(error);
    return 0;
  }
  uint64_t next = 0;
  for (const ImageSpan& span : layout.spans) {
    require(span.sectors > 0, "no span is empty");
    require(span.firstSector == next, "the spans follow on");
    require(span.source == SpanSource::Silence || span.file < files.size(), "a span's file is one of the sheet's");
    next += span.sectors;
  }
  require(next == layout.discSectors, "the spans cover the disc");
  for (size_t i = 1; i < layout.tracks.size(); ++i)
    require(layout.tracks[i].start > layout.tracks[i - 1].start, "track starts ascend");
  for (const ImageTrack& track : layout.tracks) require(track.start < layout.discSectors, "a track starts on the disc");
  return 0;
}
