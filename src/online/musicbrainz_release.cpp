/*
 * Turns a disc ID into release records, from a kept answer when one parses, otherwise over HTTP.
 * lookUpReleases tries the cache, then loops over paced requests until an answer or a failure
 * settles the result. Both sources go through parseDiscIdAnswer, which reads each release with
 * readRelease on top of small JSON helpers that give empty values for absent or mistyped members.
 * The caller's Pacer carries the time of the last request, so lookups sharing one keep their
 * distance from each other.
 */
#include "online/musicbrainz_release.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "online/answer_cache.h"
#include "online/http.h"

using Json = nlohmann::json;

namespace {

// The longest answer taken: a disc in many releases stays far below it.
constexpr size_t ANSWER_LIMIT = 8 << 20;

// A member's text, or empty when it is missing or not text.
std::string text(const Json& object, const char* key) {
  if (!object.is_object()) return std::string();
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A member by reference, or a shared null value when object is no object or lacks the key. Null is
// neither object nor array, so calls can be nested over missing levels without a check at each
// one. The reference points into object, which must outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto found = object.find(key);
  return found != object.end() ? *found : none;
}

uint32_t number(const Json& object, const char* key, uint32_t fallback) {
  const Json& v = member(object, key);
  return v.is_number_unsigned() ? v.get<uint32_t>() : fallback;
}

// An artist credit: the names with their join phrases, and the artists' IDs.
void readCredit(const Json& credit, std::string* name, std::vector<std::string>* ids) {
  // A missing credit leaves both outputs as they were.
  if (!credit.is_array()) return;
  name->clear();
  ids->clear();
  // Parts named "A" and "B" with the join phrase " feat. " on the first give "A feat. B". A part
  // without an artist ID adds to the name only.
  for (const Json& part : credit) {
    *name += text(part, "name") + text(part, "joinphrase");
    const std::string id = text(member(part, "artist"), "id");
    if (!id.empty()) ids->push_back(id);
  }
}

bool holdsDisc(const Json& medium, const std::string& discId) {
  const Json& discs = member(medium, "discs");
  if (!discs.is_array()) return false;
  for (const Json& d : discs) {
    if (text(d, "id") == discId) return true;
  }
  return false;
}

DiscRelease readRelease(const Json& r, const std::string& discId) {
  DiscRelease release;
  release.id = text(r, "id");
  release.title = text(r, "title");
  readCredit(member(r, "artist-credit"), &release.artist, &release.artistIds);
  release.date = text(r, "date");
  release.country = text(r, "country");
  release.barcode = text(r, "barcode");
  const Json& labels = member(r, "label-info");
  if (labels.is_array() && !labels.empty()) {
    release.label = text(member(labels[0], "label"), "name");
    release.catalogNumber = text(labels[0], "catalog-number");
  }
  const Json& media = member(r, "media");
  if (!media.is_array() || media.empty()) return release;
  release.discTotal = static_cast<uint32_t>(media.size());
  size_t chosen = 0;
  for (size_t m = 0; m < media.size(); ++m) {
    if (holdsDisc(media[m], discId)) {
      chosen = m;
      break;
    }
  }
  const Json& medium = media[chosen];
  // Without a usable position the list's order decides, counted from 1: the medium at index 1
  // becomes disc 2.
  release.discNumber = number(medium, "position", static_cast<uint32_t>(chosen + 1));
  const Json& tracks = member(medium, "tracks");
  if (!tracks.is_array()) return release;
  for (const Json& t : tracks) {
    ReleaseTrack track;
    const Json& recording = member(t, "recording");
    track.title = text(t, "title");
    if (track.title.empty()) track.title = text(recording, "title");
    track.releaseTrackId = text(t, "id");
    track.recordingId = text(recording, "id");
    readCredit(member(t, "artist-credit"), &track.artist, &track.artistIds);
    // The credit falls back from the track to its recording and at last to the release, whose IDs
    // are copied along so that names and IDs stay matched.
    if (track.artist.empty()) readCredit(member(recording, "artist-credit"), &track.artist, &track.artistIds);
    if (track.artist.empty()) {
      track.artist = release.artist;
      track.artistIds = release.artistIds;
    }
    const Json& isrcs = member(recording, "isrcs");
    if (isrcs.is_array()) {
      for (const Json& i : isrcs) {
        if (i.is_string()) track.isrcs.push_back(i.get<std::string>());
      }
    }
    release.tracks.push_back(track);
  }
  return release;
}

double steadyNow(void*) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void steadySleep(void*, double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Waits until a request may leave, and notes that it does.
void pace(Pacer* pacer, double atLeast) {
  // The first request finds lastRequest far in the past and leaves at once. With a last request at
  // 100.0, atLeast 1 and the clock at 100.4, it sleeps 0.6 seconds.
  const double due = pacer->lastRequest + atLeast;
  const double now = pacer->now(pacer->state);
  if (due > now) pacer->sleep(pacer->state, due - now);
  // Read again after the sleep, since the pause may last longer than asked.
  pacer->lastRequest = pacer->now(pacer->state);
}

}  // namespace

bool parseDiscIdAnswer(const std::string& json, const std::string& discId, std::vector<DiscRelease>* releases,
                       std::string* fault) {
  const Json answer = Json::parse(json, nullptr, false);
  if (answer.is_discarded()) {
    *fault = "not JSON";
    return false;
  }
  const Json& list = member(answer, "releases");
  if (!list.is_array()) {
    *fault = "no \"releases\" list";
    return false;
  }
  // Collected aside so that *releases changes only when the whole list was read; lookUpReleases
  // can thus go on to the service after a bad cached answer without leftovers.
  std::vector<DiscRelease> found;
  for (const Json& r : list) {
    DiscRelease release = readRelease(r, discId);
    if (release.id.empty()) {
      *fault = "a release without an \"id\"";
      return false;
    }
    found.push_back(release);
  }
  *releases = found;
  return true;
}

Pacer steadyPacer() {
  Pacer p;
  p.now = steadyNow;
  p.sleep = steadySleep;
  return p;
}

std::string discIdPath(const std::string& discId) {
  return "/discid/" + discId + "?inc=artist-credits+labels+recordings+isrcs&fmt=json";
}

ReleaseLookup lookUpReleases(const OnlineSettings& settings, const std::string& discId, Pacer* pacer) {
  ReleaseLookup l;
  l.url = serviceUrl(settings.musicBrainzBase, discIdPath(discId));
  const std::string key = "musicbrainz/" + discId + ".json";
  std::string kept;
  std::string fault;
  if (cacheRead(settings.cacheFolder, key, ANSWER_LIMIT, &kept) &&
      parseDiscIdAnswer(kept, discId, &l.releases, &fault)) {
    l.kind = LookupKind::Found;
    l.cached = true;
    return l;
  }
  const HttpRequest request = serviceRequest(settings, l.url, ANSWER_LIMIT);
  double wait = MUSICBRAINZ_INTERVAL;
  for (int attempt = 1;; ++attempt) {
    pace(pacer, wait);
    HttpAnswer answer;
    if (!httpGet(request, &answer, &l.reason)) return l;
    if (answer.status == 404) {
      l.kind = LookupKind::NotFound;
      return l;
    }
    // On the last attempt a 503, like one that asks for too long a wait, falls through to the
    // status check below and is reported as HTTP 503.
    if (answer.status == 503 && attempt < MUSICBRAINZ_ATTEMPTS &&
        (!answer.hasRetryAfter || answer.retryAfterSeconds <= MUSICBRAINZ_LONGEST_WAIT)) {
      // The wait is at least the interval: a Retry-After of 0 still waits 1 second, one of 5 waits
      // 5, and pace counts it from when the last request left.
      wait = answer.hasRetryAfter && answer.retryAfterSeconds > MUSICBRAINZ_INTERVAL ? answer.retryAfterSeconds
                                                                                      : MUSICBRAINZ_INTERVAL;
      continue;
    }
    if (answer.status != 200) {
      l.reason = "HTTP " + std::to_string(answer.status);
      if (answer.hasRetryAfter) l.reason += ", retry after " + std::to_string(answer.retryAfterSeconds) + " s";
      return l;
    }
    if (!parseDiscIdAnswer(answer.body, discId, &l.releases, &fault)) {
      l.reason = "malformed answer: " + fault;
      return l;
    }
    l.kind = LookupKind::Found;
    // Stored only after it parsed. A failed write does not change the result, as the releases are
    // already in l.
    cacheWrite(settings.cacheFolder, key, answer.body, &fault);
    return l;
  }
}
