// Turning the selection of the command line into a sector range that lies
// inside the audio it starts in: up to the disc's end, or to a data track
// after it.
#pragma once

#include <cstdint>

#include "cdrom/cd_drive.h"
#include "base/settings.h"

enum class RangeStatus {
  Resolved,        // startSector and sectorCount hold the range to grab
  InvalidTrack,    // the track is above the disc's highest track
  StartOutOfDisc,  // the start lies past the disc, or the disc is shorter than a chunk
};

struct RangeOutcome {
  RangeStatus status = RangeStatus::Resolved;  // whether the range can be grabbed
  bool lengthTruncated = false;  // the range ran past the end of the disc and was cut there
};

// Checks and clamps startSector and sectorCount against the disc, both taken
// as unsigned, in exact arithmetic.
RangeOutcome clampRange(uint32_t discSectors, GrabSettings* settings);

// With a track selected, takes the range from the disc's track table (and
// names the output after the track unless -file was given), then clamps
// against the end of the audio the range starts in (audio_span.h).
RangeOutcome resolveRange(CdDrive& drive, uint32_t discSectors, GrabSettings* settings);
