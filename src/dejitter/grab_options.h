// What the grab engine is told to do: one range, how its preread moves, how
// hard it tries. Each program fills it from its own command line.
#pragma once

#include <cstdint>

// How the preread (sectors read before the next one to write) is chosen.
enum class PrereadPolicy {
  Fixed,          // `preread` throughout
  Fitted,         // from `preread`, then fitted to where the drive's reads have begun
  Measured,       // as Fitted, but from the least that holds the window (one sector) when
                  // the spin-up and its far reads saw no jitter
  LastDeviation,  // from `preread`, then the last deviation in whole sectors and two more
};

// The preread that holds the window written last, on a drive that reads
// where it is asked.
constexpr uint16_t LEAST_PREREAD = 1;

// An earlier copy of the range, which a grab that checks it agrees with:
// whether a sector's bytes are the copy's.
struct SectorReference {
  void* state = nullptr;
  bool (*matches)(void* state, uint32_t sector, const uint8_t* bytes) = nullptr;  // sector as the disc numbers it
};

struct GrabOptions {
  int32_t startSector = 0;                         // the range's first sector
  uint32_t sectorCount = 0;                        // its length
  PrereadPolicy prereadPolicy = PrereadPolicy::Fitted;
  uint16_t preread = 5;                            // Fixed: the preread; else the first after the first chunk
  uint8_t waitTenths = 1;                          // pause after the spin-up reads, tenths of a second
  uint8_t spinupReads = 10;                        // reads of the first chunk to spin the drive up
  uint32_t mismatchLimit = 76;                     // bytes of the compared window that may differ
  uint32_t retryLimit = 50;                        // failed alignments in a row before giving up
  bool exitOnSyncError = false;                    // stop (245) instead of writing unaligned data
  bool debug = false;                              // diagnostic lines; stop at the first failed read
  bool noProgress = false;                         // no progress line while grabbing
  const char* outputName = "Output.wav";           // grabRange: the file, "-" for standard output
  bool rawOutput = false;                          // grabRange: no WAV header
  const SectorReference* reference = nullptr;      // a copy to check every sector against; nullptr for none
  bool c2SeenToMiss = false;                       // an earlier grab saw the drive's C2 pointers miss a misread
};

// Whether the preread follows the drive.
inline bool automaticPreread(const GrabOptions& options) { return options.prereadPolicy != PrereadPolicy::Fixed; }
