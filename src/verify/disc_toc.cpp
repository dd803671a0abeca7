/*
 * Collects the places of the audio tracks, passing over data tracks wherever they lie.
 */
#include "verify/disc_toc.h"

std::vector<size_t> audioTrackIndexes(const DiscToc& toc) {
  std::vector<size_t> indexes;
  for (size_t i = 0; i < toc.tracks.size(); ++i) {
    if (isAudioTrack(toc.tracks[i])) indexes.push_back(i);
  }
  return indexes;
}
