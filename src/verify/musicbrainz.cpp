/*
 * Turns the table into libdiscid's array of offsets, the lead-out in entry 0 and each track at its
 * own number, and asks for the ID.
 */
#include "verify/musicbrainz.h"

#include <discid/discid.h>

#include "base/disc_time.h"

bool musicBrainzDiscId(const DiscToc& toc, std::string* id, std::string* errorLine) {
  size_t last = toc.tracks.size();
  while (last > 0 && !isAudioTrack(toc.tracks[last - 1])) --last;
  if (last == 0) {
    *errorLine = "no audio track for a MusicBrainz disc ID";
    return false;
  }
  // With audio at 0, 2250 and 4050 and data at 18450, last is 3 and this gives 18450 - 11400 =
  // 7050.
  const uint32_t leadOut = trackEnd(toc, last - 1);
  int offsets[100] = {};
  const int firstNumber = static_cast<int>(toc.tracks[0].number);
  const int lastNumber = static_cast<int>(toc.tracks[last - 1].number);
  // Track numbers ascend, so these two bounds keep the indexes below inside offsets.
  if (firstNumber < 1 || lastNumber > 99) {
    *errorLine = "track numbers past 99 have no MusicBrainz disc ID";
    return false;
  }
  offsets[0] = static_cast<int>(leadOut + LEAD_IN_FRAMES);
  for (size_t i = 0; i < last; ++i)
    offsets[toc.tracks[i].number] = static_cast<int>(toc.tracks[i].start + LEAD_IN_FRAMES);
  DiscId* disc = discid_new();
  if (disc == nullptr) {
    *errorLine = "out of memory";
    return false;
  }
  const bool ok = discid_put(disc, firstNumber, lastNumber, offsets) != 0;
  // Copied before discid_free, since the string belongs to disc.
  if (ok) *id = discid_get_id(disc);
  else *errorLine = std::string("libdiscid: ") + discid_get_error_msg(disc);
  discid_free(disc);
  return ok;
}
