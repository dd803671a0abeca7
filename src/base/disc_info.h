// What a disc says of itself beyond its table of contents: from its Q
// sub-channel where each track's INDEX 00 begins, its ISRC and the disc's
// catalogue number; from its CD-Text titles and names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t ISRC_LENGTH = 12;     // CC-XXX-YY-NNNNN without the dashes
constexpr size_t CATALOG_LENGTH = 13;  // the media catalogue number: 13 digits (EAN/UPC)

struct DiscTrackInfo {
  uint32_t pregap = 0;       // sectors of INDEX 00 right before the track's start (its INDEX 01)
  bool pregapKnown = false;  // pregap was read from the disc (a drive may not tell)
  bool preEmphasis = false;  // the Q sub-channel's control bits say pre-emphasis
  std::string isrc;          // 12 characters; empty for none
  std::string title;         // CD-Text TITLE
  std::string performer;     // CD-Text PERFORMER
  std::string songwriter;    // CD-Text SONGWRITER
};

struct DiscInfo {
  std::string catalog;                // 13 digits; empty for none
  std::string title;                  // the disc's CD-Text TITLE
  std::string performer;              // the disc's CD-Text PERFORMER
  std::string songwriter;             // the disc's CD-Text SONGWRITER
  std::vector<DiscTrackInfo> tracks;  // by track number: tracks[n] is track n's; [0] unused
};

// The Q sub-channel's position at one sector, as a drive reports it.
struct SubchannelQ {
  uint8_t control = 0;  // the four control bits (CONTROL_PRE_EMPHASIS, CONTROL_DATA, ...)
  uint8_t track = 0;    // the track number
  uint8_t index = 0;    // the index: 0 in a pregap, 1 and up in the track
};

// The CD-Text fields the program reads.
enum class CdTextField : uint8_t {
  Title = 0,
  Performer = 1,
  Songwriter = 2,
};

// The entry of track n, made (empty) when missing.
inline DiscTrackInfo& trackInfo(DiscInfo* info, uint32_t n) {
  if (info->tracks.size() <= n) info->tracks.resize(n + 1);
  return info->tracks[n];
}

// The entry of track n, or an empty one.
inline const DiscTrackInfo& trackInfoOf(const DiscInfo& info, uint32_t n) {
  static const DiscTrackInfo none;
  return n < info.tracks.size() ? info.tracks[n] : none;
}

// Whether an ISRC is well formed: 12 characters, the first five letters or
// digits, the last seven digits.
inline bool isIsrc(const std::string& s) {
  if (s.size() != ISRC_LENGTH) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool digit = c >= '0' && c <= '9';
    const bool letter = c >= 'A' && c <= 'Z';
    if (i < 5 ? !(digit || letter) : !digit) return false;
  }
  return true;
}

// Whether a catalogue number is 13 digits, not all zeros (a drive's "none").
inline bool isCatalog(const std::string& s) {
  if (s.size() != CATALOG_LENGTH) return false;
  bool nonZero = false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    nonZero = nonZero || c != '0';
  }
  return nonZero;
}
