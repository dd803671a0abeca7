// vostrel2's command line: filled by its parser, then completed by the range
// resolution of the run driver; the grab engine gets its own options from it.
#pragma once

#include <cstdint>

constexpr uint32_t OUTPUT_NAME_MAX = 255;  // longest output name accepted

struct GrabSettings {
  char driveLetter = 0;            // first character of the first argument; no default
  bool showInfo = false;           // -info: run the drive analysis instead of a grab
  bool showToc = false;            // -toc: list the tracks instead of a grab
  bool rawOutput = false;          // -raw: no WAV header, sector data only
  bool noProgress = false;         // -noprogress: no progress line while grabbing
  bool debug = false;              // -debug: extra diagnostic lines
  bool exitOnSyncError = false;    // -exit: stop (245) instead of writing unaligned data
  int32_t startSector = -1;        // -start: first sector of the range; -1 = not given
  uint32_t sectorCount = 0;        // -len: sectors to grab; 0 = not given
  uint16_t track = 0;              // -track: track to grab; 0 = none
  int16_t preread = 0;             // -preread: sectors read before the next one; 0 = automatic
  bool autoPreread = false;        // set when preread was 0; the grab then adapts it, from 5
  uint8_t waitTenths = 1;          // -wait: pause after the spin-up reads, tenths of a second
  uint8_t spinupReads = 10;        // -spinup: reads of the first chunk to spin the drive up
  uint32_t accuratePercent = 15;   // -accurate: share of the 512 compared bytes that may differ
  uint32_t mismatchLimit = 76;     // the same share in bytes, worked out from accuratePercent
  uint32_t retryLimit = 50;        // -retry: failed alignments in a row before giving up
  char outputName[OUTPUT_NAME_MAX + 1] = "Output.wav";  // -file or the track name; "-" = stdout
  bool outputNamed = false;        // -file was given, so the track does not name the output
};
