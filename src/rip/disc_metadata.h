// What the rip knows of the disc from MusicBrainz: the release chosen, the
// tags of each track under Picard's names, and the names of the folder and
// files. The rip fills one record; the tag writer and the namer take it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "online/cover_art.h"
#include "online/musicbrainz_release.h"
#include "output/flac_writer.h"
#include "online/online_settings.h"
#include "rip/rip_settings.h"

// A tag's name and value.
using TrackTag = std::pair<std::string, std::string>;

struct DiscMetadata {
  bool known = false;      // a release was found and chosen
  DiscRelease release;     // the release chosen
  std::string discId;      // the MusicBrainz disc ID; empty for none
  std::vector<std::string> logLines;  // the lookup and the releases, for the log
  std::string cover;       // the front cover's bytes; empty for none
  ImageFacts coverFacts;
};

// The file the front cover is saved as beside the tracks.
constexpr const char* COVER_FILE = "cover.jpg";

// Fetches the chosen release's front cover (not with --offline or
// --no-cover), with its log line. A JPEG is kept; another kind of image or
// a failure leaves none.
void lookUpFrontCover(const RipSettings& rip, const OnlineSettings& online, DiscMetadata* metadata);

// True when there is a cover to save and embed.
bool hasCover(const DiscMetadata& metadata);

// The cover as a FLAC picture of the front cover (type 3); no data when none.
FlacPicture coverPicture(const DiscMetadata& metadata);

// Looks the disc up (not with --offline) and chooses its release, with the
// log's lines on the way. False with *errorLine only when --release names a
// release the disc does not have; a failed lookup leaves the disc unknown.
bool lookUpMetadata(const RipSettings& rip, const OnlineSettings& online, const std::string& discId, Pacer* pacer,
                    DiscMetadata* metadata, std::string* errorLine);

// The release --release names among releases (the first when wanted is
// empty). False with *errorLine when none has that MBID.
bool chooseRelease(const std::vector<DiscRelease>& releases, const std::string& wanted, DiscRelease* chosen,
                   std::string* errorLine);

// "  <MBID>  <artist> - <title> (<date>, <country>, <label> <catalogue number>, disc N of M)".
std::string releaseLine(const DiscRelease& release);

// The tags beyond TRACKNUMBER, TRACKTOTAL and MUSICBRAINZ_DISCID of the
// audio track at place (0 for the first) of the release, empty values left
// out; nothing when the disc is not known.
std::vector<TrackTag> trackTags(const DiscMetadata& metadata, size_t place);

// The track's title and artist; empty when not known.
std::string trackTitle(const DiscMetadata& metadata, size_t place);
std::string trackArtist(const DiscMetadata& metadata, size_t place);

// "NN.flac", or with the disc known and album naming "NN - <title>.flac".
std::string trackFileName(const RipSettings& rip, const DiscMetadata& metadata, uint32_t number, size_t place);
