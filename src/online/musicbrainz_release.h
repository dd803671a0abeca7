// The releases MusicBrainz has for a disc ID: the answer of
// /discid/<id>?inc=artist-credits+labels+recordings+isrcs&fmt=json read into
// plain records, and the lookup that asks for it politely (one request a
// second, Retry-After on 503) or takes it from the cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "online/accuraterip_lookup.h"
#include "online/online_settings.h"

struct ReleaseTrack {
  std::string title;
  std::string artist;                  // the credit as printed, join phrases included
  std::vector<std::string> artistIds;  // every credited artist's MBID
  std::string recordingId;
  std::string releaseTrackId;
  std::vector<std::string> isrcs;
};

struct DiscRelease {
  std::string id;  // the release's MBID
  std::string title;
  std::string artist;  // the release's credit
  std::vector<std::string> artistIds;
  std::string date;
  std::string country;
  std::string barcode;
  std::string label;          // the first label's name
  std::string catalogNumber;  // its catalogue number
  uint32_t discNumber = 1;    // the medium that holds the disc
  uint32_t discTotal = 1;     // media of the release
  std::vector<ReleaseTrack> tracks;  // that medium's, in order
};

// Reads a discid answer; the medium of each release is the one whose disc
// IDs include discId (the first when none does). False with *fault for text
// that is not such an answer.
bool parseDiscIdAnswer(const std::string& json, const std::string& discId, std::vector<DiscRelease>* releases,
                       std::string* fault);

// The clock and the pause the lookup paces itself with.
struct Pacer {
  void* state = nullptr;
  double (*now)(void* state) = nullptr;            // seconds on a steady clock
  void (*sleep)(void* state, double seconds) = nullptr;
  double lastRequest = -1e9;                       // when the last request left
};

// The real clock and pause.
Pacer steadyPacer();

// Requests a second at most, and how often a 503 is asked again.
constexpr double MUSICBRAINZ_INTERVAL = 1.0;
constexpr int MUSICBRAINZ_ATTEMPTS = 3;
// A Retry-After longer than this is not waited for.
constexpr uint32_t MUSICBRAINZ_LONGEST_WAIT = 30;

struct ReleaseLookup {
  LookupKind kind = LookupKind::Failed;
  std::vector<DiscRelease> releases;
  std::string reason;  // for Failed
  std::string url;
  bool cached = false;
};

// "/discid/<id>?inc=artist-credits+labels+recordings+isrcs&fmt=json".
std::string discIdPath(const std::string& discId);

// The lookup: the cache first, then the service, paced by pacer; an answer
// that parses is kept.
ReleaseLookup lookUpReleases(const OnlineSettings& settings, const std::string& discId, Pacer* pacer);
