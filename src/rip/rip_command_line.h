// The command line of vostrel2-rip: a drive letter and GNU-style options,
// long (--offset N, --offset=N) or short (-o DIR), in any order.
#pragma once

#include <string>

#include "rip/rip_settings.h"

enum class RipRequest {
  Rip,      // settings filled: rip the disc
  Help,     // --help or -h: the usage text, exit 0
  Version,  // --version or -V: one line, exit 0
  CheckLog, // --check-log FILE: check the digest that closes a rip.log
  Error,    // *errorLine says what is wrong
};

// Parses argv[1..argc). On Rip fills *settings; on Error gives *errorLine
// ("Err: ..." without its line end) and leaves *settings as it was.
RipRequest parseRipCommandLine(int argc, const char* const* argv, RipSettings* settings,
                               std::string* errorLine);

// Parses a --tracks list such as "1-3,5,9-": numbers from 1 to 99, ranges
// first-last, an open end for "to the last track". False on a fault.
bool parseTrackList(const std::string& text, std::vector<TrackSpan>* spans);

// The usage text, every line ended.
const char* ripUsage();
