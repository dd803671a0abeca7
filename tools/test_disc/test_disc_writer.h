// Writes the disc of a drive description as a disc image: a CUE sheet with
// one BIN file, or with one WAV file for each audio track (and a BIN file
// for each data track). The image holds exactly the bytes the virtual drive
// delivers for the description when it does not jitter.
#pragma once

#include <string>

#include "platform/virtual/vdrive_config.h"

enum class ImageForm {
  OneBin,       // NAME.bin
  WavPerTrack,  // NAME-01.wav, NAME-02.wav, ...; a data track as NAME-NN.bin
};

// Writes the image of config as the sheet sheetPath (ending in ".cue") and
// its files beside it. The tracks must ascend and lie inside the disc, and be
// numbered from 1 to 99 at most, as a CUE sheet requires. False with
// *problem (one line, no "Err: ", no line end) when config cannot be written
// so or a file cannot be written.
bool writeTestDisc(const VirtualDriveConfig& config, const std::string& sheetPath, ImageForm form,
                   std::string* problem);

// Reads and parses a .vdrive file and opens the image its `disc` key names;
// false with *problem (an "Err: " line) on any fault.
bool loadDriveDescription(const std::string& path, VirtualDriveConfig* config,
                          std::string* problem);
