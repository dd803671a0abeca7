/*
 * Builds one line of text on how a track's two checksums fare against the parsed dBAR pressings. A
 * single pass sorts the disc's own entries for the track into matches and others, adding up the
 * confidences of both. The others are named only when nothing matched.
 */
#include "verify/accuraterip_detail.h"

#include <cstdio>

namespace {

std::string hex8(uint32_t n) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(n));
  return text;
}

}  // namespace

std::string accurateRipDetail(const std::vector<DbarPressing>& pressings, const AccurateRipIds& ids, size_t track,
                              uint32_t ar1, uint32_t ar2) {
  std::vector<std::string> matches;
  std::vector<std::string> others;
  uint32_t discPressings = 0;
  uint32_t total = 0;
  for (const DbarPressing& p : pressings) {
    if (p.trackCount != ids.audioTracks || p.id1 != ids.id1 || p.id2 != ids.id2 || p.freedb != ids.freedb) continue;
    // Counted before the track's entry is looked at, so a pressing without a rip of the track
    // still takes a number: with confidences 0 and 12, a match in the second reads "pressing 2
    // (confidence 12) of 2 pressings".
    ++discPressings;
    if (track >= p.tracks.size() || p.tracks[track].confidence == 0) continue;
    const DbarTrack& t = p.tracks[track];
    total += t.confidence;
    const std::string place = std::to_string(discPressings);
    const std::string confidence = std::to_string(t.confidence);
    // When ar1 and ar2 are equal, the match is named AR1.
    if (t.checksum == ar1 || t.checksum == ar2)
      matches.push_back(std::string(t.checksum == ar1 ? "AR1" : "AR2") + " matches pressing " + place + " (confidence " +
                        confidence + ")");
    else
      others.push_back(hex8(t.checksum) + " (pressing " + place + ", confidence " + confidence + ")");
  }
  if (matches.empty() && others.empty()) return std::string();
  std::string text;
  if (matches.empty()) {
    text = "no match; the database has ";
    for (size_t i = 0; i < others.size(); ++i) text += (i ? ", " : "") + others[i];
    return text;
  }
  for (size_t i = 0; i < matches.size(); ++i) text += (i ? ", " : "") + matches[i];
  return text + " of " + std::to_string(discPressings) + (discPressings == 1 ? " pressing" : " pressings") +
         "; confidence " + std::to_string(total) + " in all";
}
