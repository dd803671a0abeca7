/*
 * Turns the drive's record of failed reads into lines for the user. The caller keeps the running
 * count shown and passes it back on each call. That count covers the whole rip while the list
 * holds only the stretches still kept, so the number dropped converts one into the other.
 */
#include "rip/bad_stretches.h"

#include <cstdio>

#include "base/disc_time.h"

namespace {

// The track holding sector: the last that starts at or before it.
size_t trackHolding(const DiscToc& toc, int32_t sector) {
  size_t found = 0;
  for (size_t i = 0; i < toc.tracks.size(); ++i) {
    if (int64_t{toc.tracks[i].start} <= sector) found = i;
  }
  return found;
}

std::string timeIn(uint32_t frames) {
  const DiscTime t = discTimeOfFrames(frames);
  char text[32];
  std::snprintf(text, sizeof text, "%u:%02u.%02u", static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second),
                static_cast<unsigned>(t.frame));
  return text;
}

}  // namespace

std::string badStretchLine(const BadStretch& s, const DiscToc& toc) {
  // The unread range is named when there is one, and its last sector is inclusive; end is one past
  // the stretch, hence the - 1.
  const int32_t first = s.unreadFirst >= 0 ? s.unreadFirst : s.first;
  const int32_t last = s.unreadFirst >= 0 ? s.unreadLast : s.end - 1;
  std::string where;
  if (!toc.tracks.empty() && first >= 0) {
    const TocTrack& t = toc.tracks[trackHolding(toc, first)];
    // Sector 1000 in a track that starts at 850 is frame 150 of it, shown as 0:02.00.
    const uint32_t from = static_cast<uint32_t>(first) - t.start;
    const uint32_t to = static_cast<uint32_t>(last) - t.start;
    char number[8];
    std::snprintf(number, sizeof number, "%02u", static_cast<unsigned>(t.number));
    where = std::string(" (track ") + number + ", " + (from == to ? "at " + timeIn(from) : timeIn(from) + " to " + timeIn(to)) + ")";
  }
  char cost[96];
  std::snprintf(cost, sizeof cost, ": %u failed read%s, %.1f s", static_cast<unsigned>(s.failedReads),
                s.failedReads == 1 ? "" : "s", s.spentMs / 1000.0);
  const std::string sectors =
      first == last ? "sector " + std::to_string(first) : "sectors " + std::to_string(first) + "-" + std::to_string(last);
  return "Err: " + sectors + where + " could not be read" + cost;
}

std::vector<std::string> newBadStretchLines(const ReadFailures& failures, const DiscToc& toc, uint64_t* shown) {
  std::vector<std::string> lines;
  const uint64_t dropped = failures.stretchesDropped;
  const uint64_t total = dropped + failures.stretchCount;
  // This must come before the loop, whose index would wrap below zero otherwise. With shown 2,
  // dropped 5 and 4 kept, one line stands for three stretches, shown becomes 5, and the loop reads
  // indexes 0 to 3.
  if (*shown < dropped) {
    lines.push_back("Err: " + std::to_string(dropped - *shown) + " more bad stretches, no longer kept");
    *shown = dropped;
  }
  for (; *shown < total; ++*shown) {
    const BadStretch& s = failures.stretches[*shown - dropped];
    if (s.unreadFirst >= 0) lines.push_back(badStretchLine(s, toc));
  }
  return lines;
}
