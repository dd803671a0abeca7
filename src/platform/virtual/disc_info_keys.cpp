/*
 * Parses the description keys for pregaps, ISRC, catalogue number and CD-Text into a DiscInfo,
 * checks them against the track list and works out the Q sub-channel's position from both. The
 * order matters: applyDiscInfoKey runs while lines are read, checkDiscInfo once the track starts
 * are settled, and describedQ after that. Tracks are stored from index 0 but numbered from
 * firstTrack, so lookups convert between the two.
 */
#include "platform/virtual/disc_info_keys.h"

#include "platform/virtual/vdrive_config.h"

namespace {

constexpr uint32_t HIGHEST_NUMBER = 99;

// Ten digits at most keep v below 10^10, so it cannot overflow before the comparison with max.
// *value is written only on success.
bool parseCount(const std::string& s, uint64_t max, uint64_t* value) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

std::string bad(const std::string& key, const std::string& value, const char* expected) {
  return "bad value '" + value + "' for '" + key + "' (" + expected + ")";
}

// "N:word N:word ...", N from `lowest` to 99.
bool numberedWords(const std::string& value, uint64_t lowest,
                   std::vector<std::pair<uint32_t, std::string>>* entries) {
  for (const std::string& w : words(value)) {
    // Only the number is checked here. What follows the first colon is passed on as it stands,
    // even when empty, and the caller judges it.
    const size_t colon = w.find(':');
    uint64_t n = 0;
    if (colon == std::string::npos || !parseCount(w.substr(0, colon), HIGHEST_NUMBER, &n) || n < lowest) return false;
    entries->push_back({static_cast<uint32_t>(n), w.substr(colon + 1)});
  }
  // A value of nothing but blanks is a fault, not an empty list.
  return !entries->empty();
}

// "N:text | N:text ...": each text runs to the next '|', its blanks kept
// but those around the '|' and after the colon.
bool numberedTexts(const std::string& value, std::vector<std::pair<uint32_t, std::string>>* entries) {
  size_t at = 0;
  // The <= gives the text after a trailing '|' a round of its own, where it is refused as blank:
  // "1:a|" fails. After the last item, at is one past the size and the loop ends.
  while (at <= value.size()) {
    size_t bar = value.find('|', at);
    if (bar == std::string::npos) bar = value.size();
    std::string item = value.substr(at, bar - at);
    const size_t first = item.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
    const size_t colon = item.find(':');
    uint64_t n = 0;
    // The number must touch its colon, since parseCount refuses the blank in "1 :a".
    if (colon == std::string::npos || !parseCount(item.substr(0, colon), HIGHEST_NUMBER, &n)) return false;
    std::string text = item.substr(colon + 1);
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    entries->push_back({static_cast<uint32_t>(n), text.substr(start)});
    at = bar + 1;
  }
  return true;
}

}  // namespace

bool isDiscInfoKey(const std::string& key) {
  return key == "pregaps" || key == "isrc" || key == "catalog" || key == "cdtext_title" ||
         key == "cdtext_performer" || key == "cdtext_songwriter";
}

// Entries before a faulty one are already stored when the fault is returned; parseVirtualDrive
// then drops its whole working copy. When a number appears twice in one value, the later entry
// wins.
std::string applyDiscInfoKey(const std::string& key, const std::string& value, DiscInfo* info) {
  std::vector<std::pair<uint32_t, std::string>> entries;
  if (key == "pregaps") {
    if (!numberedWords(value, 2, &entries)) return bad(key, value, "entries N:S, track 2 to 99 and sectors");
    for (const auto& e : entries) {
      uint64_t sectors = 0;
      if (!parseCount(e.second, UINT32_MAX, &sectors)) return bad(key, value, "entries N:S, track 2 to 99 and sectors");
      trackInfo(info, e.first).pregap = static_cast<uint32_t>(sectors);
      // Set for a pregap of 0 too, which keeps a stated zero apart from no entry.
      trackInfo(info, e.first).pregapKnown = true;
    }
  } else if (key == "isrc") {
    if (!numberedWords(value, 1, &entries)) return bad(key, value, "entries N:CODE, CODE 12 letters and digits");
    for (const auto& e : entries) {
      if (!isIsrc(e.second)) return bad(key, value, "entries N:CODE, CODE 12 letters and digits");
      trackInfo(info, e.first).isrc = e.second;
    }
  } else if (key == "catalog") {
    if (!isCatalog(value)) return bad(key, value, "13 digits, not all zero");
    info->catalog = value;
  } else {
    // Takes the three CD-Text keys and anything else, so the key must have passed isDiscInfoKey.
    if (!numberedTexts(value, &entries)) return bad(key, value, "entries N:text separated by |, N 0 for the disc");
    for (const auto& e : entries) {
      std::string* field = nullptr;
      // Number 0 means the disc itself and must not create a track entry.
      DiscTrackInfo* track = e.first == 0 ? nullptr : &trackInfo(info, e.first);
      if (key == "cdtext_title") field = track ? &track->title : &info->title;
      else if (key == "cdtext_performer") field = track ? &track->performer : &info->performer;
      else field = track ? &track->songwriter : &info->songwriter;
      *field = e.second;
    }
  }
  return std::string();
}

std::string checkDiscInfo(const DiscInfo& info, const std::vector<VdriveTrack>& tracks, uint32_t firstTrack,
                          std::string* key) {
  const uint32_t last = firstTrack + static_cast<uint32_t>(tracks.size()) - 1;
  // info.tracks is indexed by track number, and entry 0 is no track.
  for (uint32_t n = 1; n < info.tracks.size(); ++n) {
    const DiscTrackInfo& t = info.tracks[n];
    const bool named = t.pregap != 0 || !t.isrc.empty() || !t.title.empty() || !t.performer.empty() ||
                       !t.songwriter.empty();
    // Any of the CD-Text fields is reported as cdtext_title; finish looks up the other two keys
    // when that one has no line.
    if (named && (tracks.empty() || n < firstTrack || n > last)) {
      *key = t.pregap != 0 ? "pregaps" : !t.isrc.empty() ? "isrc" : "cdtext_title";
      return "track " + std::to_string(n) + " is not on the disc";
    }
    if (t.pregap != 0) {
      *key = "pregaps";
      if (n == firstTrack) return "track " + std::to_string(n) + " is the first: its pregap is all before its start";
      // n lies above firstTrack and at most at last here, so both indexes are in range: with
      // firstTrack 1 and n 2 they are 0 and 1.
      const VdriveTrack& before = tracks[n - 1 - firstTrack];
      const VdriveTrack& self = tracks[n - firstTrack];
      // At least one sector of the track before must remain. With starts at 0 and 2250, a pregap
      // of 2249 passes and 2250 is refused.
      if (t.pregap >= self.start - before.start)
        return "the pregap of track " + std::to_string(n) + " (" + std::to_string(t.pregap) +
               " sectors) leaves nothing of track " + std::to_string(n - 1);
    }
  }
  return std::string();
}

uint32_t describedPregap(const DiscInfo& info, const std::vector<VdriveTrack>& tracks, uint32_t firstTrack,
                         uint32_t n) {
  if (tracks.empty() || n < firstTrack) return 0;
  // All sectors from 0 up to the first track's start are its pregap, whatever the entries say.
  if (n == firstTrack) return tracks[0].start;
  return trackInfoOf(info, n).pregap;
}

SubchannelQ describedQ(const VirtualDriveConfig& config, int64_t sector) {
  SubchannelQ q;
  const std::vector<VdriveTrack>& tracks = config.tracks;
  if (tracks.empty()) return q;
  // Ends on the last track that starts at or before the sector. A sector before the first track
  // stays at 0, and one past the disc's end stays with the last track.
  size_t at = 0;
  while (at + 1 < tracks.size() && int64_t{tracks[at + 1].start} <= sector) ++at;
  size_t track = at;
  q.index = 1;
  if (sector < int64_t{tracks[0].start}) {
    q.index = 0;
  } else if (at + 1 < tracks.size()) {
    const uint32_t next = config.firstTrack + static_cast<uint32_t>(at) + 1;
    // With track 2 starting at 2250 and a pregap of 150, sectors 2100 to 2249 report track 2,
    // index 0. The signed 64-bit subtraction cannot wrap when the pregap is larger than the start.
    if (sector >= int64_t{tracks[at + 1].start} - int64_t{describedPregap(config.info, tracks, config.firstTrack, next)}) {
      track = at + 1;
      q.index = 0;
    }
  }
  q.track = static_cast<uint8_t>(config.firstTrack + track);
  q.control = static_cast<uint8_t>((tracks[track].data ? CONTROL_DATA : 0) | tracks[track].controlFlags);
  return q;
}
