// The CUE sheet of a rip, disc.cue: one FILE per ripped track, each track
// starting at the start of its file, so that the sheet with its files is
// the disc again for vostrel2's disc images.
#pragma once

#include <string>
#include <vector>

#include "verify/disc_toc.h"

// One ripped track and its file.
struct CueEntry {
  size_t track;           // index into toc.tracks
  std::string fileName;   // as written beside the sheet, "01.flac"
  std::string title = {};      // TITLE; empty for none
  std::string performer = {};  // PERFORMER; empty for none
};

// The text of the sheet, every line ended. The files are of type WAVE (WAV
// or FLAC); FLAGS PRE and DCP come from the control bytes. A first track
// that does not start at sector 0 gets its start as a PREGAP.
// The disc's TITLE and PERFORMER come before the first FILE when given.
std::string ripCueSheet(const DiscToc& toc, const std::vector<CueEntry>& entries,
                        const std::string& comment, const std::string& discTitle = std::string(),
                        const std::string& discPerformer = std::string());
