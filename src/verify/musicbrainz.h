// The MusicBrainz disc ID of a table of contents, through libdiscid.
#pragma once

#include <cstdint>
#include <string>

#include "verify/disc_toc.h"

// The gap between the sessions of an enhanced CD: its audio ends this many
// sectors before the data track starts.
constexpr uint32_t SESSION_GAP_SECTORS = 11400;

// The 28-character disc ID. Data tracks after the last audio track (an
// enhanced CD) are left out, and the audio then ends SESSION_GAP_SECTORS
// before the first of them. False, with *errorLine, when the disc has no
// audio track or libdiscid refuses the table.
bool musicBrainzDiscId(const DiscToc& toc, std::string* id, std::string* errorLine);
