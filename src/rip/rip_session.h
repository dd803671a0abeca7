// The drive and disc of one rip: opened, its disc found and its table of
// contents read once, then read run after run of tracks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/cd_drive.h"
#include "verify/disc_toc.h"

struct RipSession {
  CdDrive drive;
  uint32_t discSectors = 0;  // the disc's size
  DiscToc toc;               // as the drive reports it
};

// Opens the drive of the letter, finds its disc and reads the table of
// contents; 0, or the exit code with *errorLine ("Err: ...", no line end).
int openRipSession(RipSession* session, char letter, std::string* errorLine);

// The wanted places (ascending) cut into runs of consecutive places: each run
// is read as one stream.
std::vector<std::vector<size_t>> consecutiveRuns(const std::vector<size_t>& wanted);
