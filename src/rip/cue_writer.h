// The CUE sheet of a rip, disc.cue: one FILE per ripped track, each track
// starting at the start of its file and the gap before it (its INDEX 00) at
// the end of the file of the track before, as AccurateRip counts the gap;
// so that the sheet with its files replays as a drive with the same audio
// tracks, their INDEX 00 and INDEX 01 where the disc has them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/disc_info.h"
#include "verify/disc_toc.h"

// One ripped track and its file.
struct CueEntry {
  size_t track;          // index into toc.tracks
  std::string fileName;  // as written beside the sheet, "01.flac"
};

// The text of the sheet, every line ended, for entries that are one run of
// consecutive audio tracks. The files are of type WAVE (WAV or FLAC); FLAGS
// DCP, 4CH and PRE come from the control bytes (PRE also from the Q
// sub-channel); CATALOG, ISRC, TITLE, PERFORMER and SONGWRITER from info.
// Before the disc's first track, when it does not start at sector 0:
// hiddenFile, the file of that audio, as its INDEX 00; without one (silence)
// a PREGAP of that length. A run that starts later on the disc starts at its
// first track's INDEX 01: the gap before it is in a track not ripped.
std::string ripCueSheet(const DiscToc& toc, const DiscInfo& info, const std::vector<CueEntry>& entries,
                        const std::string& hiddenFile, const std::string& comment);

// The wanted tracks split into runs of consecutive audio tracks of the
// disc: each run is one sheet. places are indexes into toc.tracks, in order.
std::vector<std::vector<size_t>> sheetRuns(const DiscToc& toc, const std::vector<size_t>& places);

// The sheet's name for a run: disc.cue when the rip is one run, else
// disc-NN-MM.cue by the run's first and last track numbers.
std::string cueSheetName(bool onlyRun, uint32_t first, uint32_t last);
