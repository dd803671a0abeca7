// What the rip checks its tracks against: the dBAR file given, the disc's
// from the database (or the cache), or nothing, and why.
#pragma once

#include <string>
#include <vector>

#include "online/online_settings.h"
#include "rip/rip_settings.h"
#include "verify/accuraterip.h"

struct AccurateRipCheck {
  bool checked = false;                 // the tracks are judged against the pressings
  std::vector<DbarPressing> pressings;  // empty for a disc the database does not know
  std::string why;                      // unchecked: why, for the verdicts ("network: ..."); may be empty
  std::string logLine;                  // what the log's "AccurateRip check:" line says
  std::string warning;                  // a line for the user; empty for none
};

// The check of the disc of ids: filePressings when --accuraterip gave a file,
// nothing with --offline, else the database's answer through online.
AccurateRipCheck accurateRipCheck(const RipSettings& rip, const OnlineSettings& online, const AccurateRipIds& ids,
                                  const std::vector<DbarPressing>& filePressings);

// The verdict of the audio track at place `track` with checksums ar1 and ar2.
TrackVerdict checkedVerdict(const AccurateRipCheck& check, const AccurateRipIds& ids, size_t track, uint32_t ar1,
                            uint32_t ar2);
