/*
 * Gathers the release and cover found for a disc into one DiscMetadata, then answers from it with
 * tags, titles, file names and the picture. lookUpMetadata has to run first: it sets known,
 * without which the cover is not asked for and tags and titles come out empty. Both lookups add
 * their outcome to logLines. No answer from the network still counts as success, and the rip can
 * go on without metadata.
 */
#include "rip/disc_metadata.h"

#include <cstdio>

#include "rip/rip_folder.h"

namespace {

// An empty value leaves no tag at all. Repeated calls with one name give repeated tags, which is
// how several artist IDs or ISRCs are stored.
void add(std::vector<TrackTag>* tags, const char* name, const std::string& value) {
  if (!value.empty()) tags->push_back(TrackTag(name, value));
}

}  // namespace

// An empty wanted takes the first release of the list; otherwise the ID must match exactly. On
// failure *chosen is untouched and the message has no "Err: ", which lookUpMetadata puts in front.
bool chooseRelease(const std::vector<DiscRelease>& releases, const std::string& wanted, DiscRelease* chosen,
                   std::string* errorLine) {
  for (const DiscRelease& r : releases) {
    if (wanted.empty() || r.id == wanted) {
      *chosen = r;
      return true;
    }
  }
  *errorLine = releases.empty() ? "MusicBrainz has no release of this disc"
                                : "release " + wanted + " is not one of this disc's releases";
  return false;
}

std::string releaseLine(const DiscRelease& r) {
  std::string details;
  // Label and catalog number form one part, with a space only when both are there. With no date,
  // country GB, label X and number 12, the details read "GB, X 12, disc 1 of 2".
  for (const std::string& part : {r.date, r.country, r.label + (r.label.empty() || r.catalogNumber.empty() ? "" : " ") +
                                                         r.catalogNumber}) {
    if (part.empty()) continue;
    details += (details.empty() ? "" : ", ") + part;
  }
  details += (details.empty() ? "" : ", ") + std::string("disc ") + std::to_string(r.discNumber) + " of " +
             std::to_string(r.discTotal);
  return "  " + r.id + "  " + r.artist + " - " + r.title + " (" + details + ")";
}

std::vector<TrackTag> trackTags(const DiscMetadata& m, size_t place) {
  std::vector<TrackTag> tags;
  if (!m.known) return tags;
  const DiscRelease& r = m.release;
  add(&tags, "ALBUM", r.title);
  add(&tags, "ALBUMARTIST", r.artist);
  // A place past the release's track list still gets the album's tags, just none of the track's
  // own.
  if (place < r.tracks.size()) {
    add(&tags, "ARTIST", r.tracks[place].artist);
    add(&tags, "TITLE", r.tracks[place].title);
  }
  add(&tags, "DATE", r.date);
  add(&tags, "DISCNUMBER", std::to_string(r.discNumber));
  add(&tags, "DISCTOTAL", std::to_string(r.discTotal));
  add(&tags, "MUSICBRAINZ_ALBUMID", r.id);
  for (const std::string& id : r.artistIds) add(&tags, "MUSICBRAINZ_ALBUMARTISTID", id);
  if (place < r.tracks.size()) {
    const ReleaseTrack& t = r.tracks[place];
    for (const std::string& id : t.artistIds) add(&tags, "MUSICBRAINZ_ARTISTID", id);
    add(&tags, "MUSICBRAINZ_TRACKID", t.recordingId);
    add(&tags, "MUSICBRAINZ_RELEASETRACKID", t.releaseTrackId);
    for (const std::string& isrc : t.isrcs) add(&tags, "ISRC", isrc);
  }
  add(&tags, "BARCODE", r.barcode);
  add(&tags, "LABEL", r.label);
  add(&tags, "CATALOGNUMBER", r.catalogNumber);
  return tags;
}

// Gives an empty text for an unknown release or a place past its tracks, and trackFileName then
// falls back to the bare number.
std::string trackTitle(const DiscMetadata& m, size_t place) {
  return m.known && place < m.release.tracks.size() ? m.release.tracks[place].title : std::string();
}

std::string trackArtist(const DiscMetadata& m, size_t place) {
  return m.known && place < m.release.tracks.size() ? m.release.tracks[place].artist : std::string();
}

bool lookUpMetadata(const RipSettings& rip, const OnlineSettings& online, const std::string& discId, Pacer* pacer,
                    DiscMetadata* m, std::string* errorLine) {
  m->discId = discId;
  if (rip.offline) {
    m->logLines.push_back("MusicBrainz: not asked (--offline)");
    return true;
  }
  if (discId.empty()) {
    m->logLines.push_back("MusicBrainz: not asked (no disc ID)");
    return true;
  }
  const ReleaseLookup found = lookUpReleases(online, discId, pacer);
  if (found.kind == LookupKind::Failed) {
    m->logLines.push_back("MusicBrainz: no answer (network: " + found.reason + ")");
    return true;
  }
  // An answer with an empty list is treated as not found, so the choice below can fail only when
  // the release asked for is not in the list.
  if (found.kind == LookupKind::NotFound || found.releases.empty()) {
    m->logLines.push_back("MusicBrainz: " + found.url + ": not in the database");
    return true;
  }
  m->logLines.push_back("MusicBrainz: " + found.url + (found.cached ? " (from the cache), " : " (fetched), ") +
                        std::to_string(found.releases.size()) +
                        (found.releases.size() == 1 ? " release:" : " releases:"));
  // The releases are logged before one is chosen, so the log shows the IDs on offer even when the
  // choice fails.
  for (const DiscRelease& r : found.releases) m->logLines.push_back(releaseLine(r));
  if (!chooseRelease(found.releases, rip.release, &m->release, errorLine)) {
    *errorLine = "Err: " + *errorLine;
    return false;
  }
  // Set only after the choice has succeeded, since the other functions read m->release once known
  // is true.
  m->known = true;
  m->logLines.push_back("MusicBrainz release: " + m->release.id + (rip.release.empty() ? " (the first)" : " (--release)"));
  return true;
}

std::string trackFileName(const RipSettings& rip, const DiscMetadata& m, uint32_t number, size_t place) {
  char digits[12];
  // Twelve bytes hold the ten digits of the largest 32-bit number and the terminator.
  std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(number));
  const char* extension = rip.format == RipFormat::Flac ? ".flac" : ".wav";
  const std::string title = trackTitle(m, place);
  if (rip.naming == RipNaming::Plain || title.empty()) return std::string(digits) + extension;
  const std::string name = safeName(std::string(digits) + " - " + title);
  // When safeName leaves two characters or fewer, nothing useful of the title remains and the
  // number stands alone. A track 7 titled Intro becomes "07 - Intro.flac" if safeName changes
  // nothing.
  return (name.size() > 2 ? name : std::string(digits)) + extension;
}

void lookUpFrontCover(const RipSettings& rip, const OnlineSettings& online, DiscMetadata* m) {
  // Without a chosen release there is no ID to ask with, and nothing is logged.
  if (!m->known) return;
  if (rip.offline || rip.noCover) {
    m->logLines.push_back(std::string("Cover: not asked (") + (rip.offline ? "--offline" : "--no-cover") + ")");
    return;
  }
  const CoverLookup found = lookUpCover(online, m->release.id);
  if (found.kind == LookupKind::NotFound) {
    m->logLines.push_back("Cover: " + found.url + ": none");
  } else if (found.kind == LookupKind::Failed) {
    // Only a JPEG gets past these branches, and coverPicture depends on that when it states the
    // type as image/jpeg. In the other cases m->cover is not filled, and the log line alone tells
    // why.
    m->logLines.push_back("Cover: none (network: " + found.reason + ")");
  } else if (std::string(found.facts.mimeType) != "image/jpeg") {
    m->logLines.push_back("Cover: none (" + found.url + " is " + found.facts.mimeType + ", not a JPEG)");
  } else {
    m->cover = found.bytes;
    m->coverFacts = found.facts;
    m->logLines.push_back("Cover: " + found.url + (found.cached ? " (from the cache, " : " (") +
                          std::to_string(found.facts.width) + "x" + std::to_string(found.facts.height) + " JPEG, " +
                          std::to_string(found.bytes.size()) + " bytes) as " + COVER_FILE);
  }
}

bool hasCover(const DiscMetadata& m) { return !m.cover.empty(); }

// The picture points into m.cover and copies nothing, so it is valid only while m lives and its
// cover is unchanged. Without a cover the default picture comes back.
FlacPicture coverPicture(const DiscMetadata& m) {
  FlacPicture p;
  if (m.cover.empty()) return p;
  p.data = reinterpret_cast<const uint8_t*>(m.cover.data());
  p.length = m.cover.size();
  p.mimeType = "image/jpeg";
  // Type 3 is the front cover in FLAC's list of picture types.
  p.type = 3;
  p.width = m.coverFacts.width;
  p.height = m.coverFacts.height;
  p.depth = m.coverFacts.depth;
  return p;
}
