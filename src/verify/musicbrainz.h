// The MusicBrainz disc ID of a table of contents, through libdiscid.
#pragma once

#include <cstdint>
#include <string>

#include "verify/disc_toc.h"

// The 28-character disc ID. Data tracks after the last audio track (an
// enhanced CD) are left out, and the audio then ends SESSION_GAP_SECTORS
// before the first of them. False, with *errorLine, when the disc has no
// audio track or libdiscid refuses the table.
bool musicBrainzDiscId(const DiscToc& toc, std::string* id, std::string* errorLine);
