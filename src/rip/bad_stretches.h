// The rip's report of what the drive could not read: one line for each bad
// stretch, with its sectors, where they lie in their track, and what the
// reads of it cost, in place of a line for every failed read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/cd_drive.h"
#include "verify/disc_toc.h"

// "Err: sectors F-L (track NN, M:SS.FF to M:SS.FF) could not be read: N
// failed reads, S.S s" (no line end), or "sector F (track NN, at M:SS.FF)";
// the times from the track's start.
std::string badStretchLine(const BadStretch& stretch, const DiscToc& toc);

// The lines of the stretches with sectors given up unread that the drive
// has met since *shown of them were reported (counted over the whole rip),
// with one line for stretches no longer kept; *shown moves past them.
std::vector<std::string> newBadStretchLines(const ReadFailures& failures, const DiscToc& toc, uint64_t* shown);
