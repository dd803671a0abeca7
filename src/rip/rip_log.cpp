/*
 * Turns the results of a rip into the text of its log and into one exit code. Small formatters for
 * numbers, times and checksums feed the header, the track lines and the detail lines, and
 * ripLogText joins these with the summary at the end. The exit code is worked out from the same
 * results as the lines, so the summary agrees with what stands above it. No state is kept between
 * calls and nothing is written to disk here.
 */
#include "rip/rip_log.h"

#include <cstdio>

#include "base/disc_time.h"
#include "base/exit_codes.h"

namespace {

// Eight digits and the ending zero fill the nine bytes exactly. Leading zeros are kept, so 0x1A2B
// gives "00001A2B" and the columns stay the same width.
std::string hex8(uint32_t n) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(n));
  return text;
}

// Zero gets no sign, and a negative number brings its own: 6 gives "+6", 0 gives "0", -12 gives
// "-12".
std::string signedSamples(int32_t n) { return (n > 0 ? "+" : "") + std::to_string(n); }

// A place in a track as mm:ss.ff: minutes, seconds and frames (sectors) from its start.
std::string trackTimeText(uint32_t sectors) {
  // At 75 sectors a second, 4600 sectors are one whole minute (4500), one second (75) and 25 over:
  // "01:01.25".
  char text[24];
  std::snprintf(text, sizeof text, "%02u:%02u.%02u", static_cast<unsigned>(sectors / FRAMES_PER_MINUTE),
                static_cast<unsigned>(sectors / FRAMES_PER_SECOND % 60), static_cast<unsigned>(sectors % FRAMES_PER_SECOND));
  return text;
}

// A text of the disc as the log shows it: in quotes, or "none".
std::string shownOrNone(const std::string& text) { return text.empty() ? std::string("none") : "\"" + text + "\""; }

}  // namespace

std::string discTimeText(uint32_t sectors) {
  const DiscTime t = discTimeOfFrames(sectors);
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second),
                static_cast<unsigned>(t.frame));
  return text;
}

// Two digits are the least, not the most: 0 gives "00", the hidden track's number, and 100 would
// give "100".
std::string trackNumberText(uint32_t number) {
  char text[12];
  std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(number));
  return text;
}

const char* copyVerdictText(CopyVerdict verdict) {
  switch (verdict) {
    case CopyVerdict::Secure: return "secure";
    case CopyVerdict::Suspicious: return "suspicious";
    case CopyVerdict::Damaged: return "damaged";
    // Leaves the switch for the return below it, which also gives a value outside the enum a word.
    case CopyVerdict::Unverified: break;
  }
  return "unverified";
}

std::string ripTrackLine(const RipTrackResult& t) {
  // The hidden case is decided first, so the AccurateRip verdict of such a track is not shown; a
  // peak of 0 means that no sample differed from silence.
  const std::string verdict = !t.hidden          ? verdictText(t.verdict)
                              : t.peak > 0        ? "hidden track one audio (no AccurateRip checksum covers it)"
                                                  : "digital silence (not kept: the sheet gives it as PREGAP)";
  std::string line = "Track " + trackNumberText(t.number) + "  sectors " + std::to_string(t.sectors) +
                     "  sync errors " + std::to_string(t.syncErrors) + "  rereads " + std::to_string(t.rereads) +
                     "  unreadable " + std::to_string(t.unreadable) + "  suspicious " + std::to_string(t.suspicious) +
                     "  CRC32 " + hex8(t.crc32) + "  test CRC32 " + (t.tested ? hex8(t.testCrc32) : "-") + "  AR1 " +
                     hex8(t.ar1) + "  AR2 " + hex8(t.ar2) + "  " + verdict + "  " + copyVerdictText(t.copy);
  for (const TrackStretch& s : t.suspiciousStretches) {
    // Disc sectors become places in the track, and a stretch that begins before the track's start
    // counts from 0. Both ends are inclusive: with start 1000, first 1075 and count 10, the times
    // run from 00:01.00 to 00:01.09 and the sectors from 1075 to 1084.
    const uint32_t from = s.first > t.start ? s.first - t.start : 0;
    const uint32_t to = from + s.count - 1;
    line += "\nTrack " + trackNumberText(t.number) + "  suspicious " + trackTimeText(from) + " to " +
            trackTimeText(to) + "  sectors " + std::to_string(s.first) + " to " + std::to_string(s.first + s.count - 1);
  }
  return line;
}

std::string ripTrackDetailLine(const RipTrackResult& t) {
  char peak[16];
  // Full scale is 32768, the magnitude of the lowest 16-bit sample, so 16384 gives "50.0%" and the
  // result does not pass 100.0%.
  std::snprintf(peak, sizeof peak, "%.1f%%", t.peak * 100.0 / 32768.0);
  // The hidden track's pregap is printed even when pregapKnown is false.
  std::string line = "  pregap " + (t.pregapKnown || t.hidden ? discTimeText(t.pregap) : std::string("unknown")) +
                     "  peak " + peak + "  pre-emphasis " +
                     (t.preEmphasis ? "yes" : "no");
  if (!t.isrc.empty()) line += "  ISRC " + t.isrc;
  if (!t.hidden)
    line += std::string("  C2 pointers ") +
            (!t.c2 ? "not reported" : t.c2Missed ? "reported, seen to miss errors" : "reported");
  if (!t.arDetail.empty()) line += "\n  AccurateRip: " + t.arDetail;
  return line;
}

int ripExitCode(const std::vector<RipTrackResult>& tracks) {
  bool notAccurate = false;
  bool damaged = false;
  bool suspicious = false;
  bool missing = false;
  // Every track is looked at before a code is chosen, because a later track may hold a graver
  // result than an earlier one.
  for (const RipTrackResult& t : tracks) {
    notAccurate = notAccurate || t.verdict.verdict == ArVerdict::NotAccurate;
    damaged = damaged || t.copy == CopyVerdict::Damaged;
    suspicious = suspicious || t.copy == CopyVerdict::Suspicious;
    // Both conditions are needed: a track missing from the database but proven by a test pass is
    // Secure, and does not count as missing.
    missing = missing || (t.copy == CopyVerdict::Unverified && t.verdict.verdict == ArVerdict::NotInDatabase);
  }
  // The order of these tests is the order of precedence: with one damaged and one suspicious track
  // the code is EXIT_RIP_UNCLEAN.
  if (notAccurate) return EXIT_RIP_NOT_ACCURATE;
  if (damaged) return EXIT_RIP_UNCLEAN;
  if (suspicious) return EXIT_RIP_SUSPICIOUS;
  if (missing) return EXIT_RIP_NOT_IN_DATABASE;
  return EXIT_OK;
}

std::string ripSummaryLine(const std::vector<RipTrackResult>& tracks, int exitCode) {
  uint32_t clean = 0;
  // The enum's number is the index here and in copies, so the values must stay within 0 to 3; a
  // fifth verdict needs a larger array.
  uint32_t counts[4] = {0, 0, 0, 0};  // by ArVerdict
  uint32_t copies[4] = {0, 0, 0, 0};  // by CopyVerdict
  for (const RipTrackResult& t : tracks) {
    // A sector whose reads never agreed is not a clean grab either.
    if (t.syncErrors == 0 && t.unreadable == 0 && t.suspicious == 0) ++clean;
    ++counts[static_cast<int>(t.verdict.verdict)];
    ++copies[static_cast<int>(t.copy)];
  }
  return "Summary: " + std::to_string(tracks.size()) + " tracks, " + std::to_string(clean) +
         " grabbed cleanly, " + std::to_string(counts[static_cast<int>(ArVerdict::Accurate)]) +
         " accurate, " + std::to_string(counts[static_cast<int>(ArVerdict::NotAccurate)]) + " not accurate, " +
         std::to_string(counts[static_cast<int>(ArVerdict::NotInDatabase)]) + " not in database, " +
         std::to_string(counts[static_cast<int>(ArVerdict::NotChecked)]) + " not checked, " +
         std::to_string(copies[static_cast<int>(CopyVerdict::Secure)]) + " secure, " +
         std::to_string(copies[static_cast<int>(CopyVerdict::Suspicious)]) + " suspicious, " +
         std::to_string(copies[static_cast<int>(CopyVerdict::Damaged)]) + " damaged, " +
         std::to_string(copies[static_cast<int>(CopyVerdict::Unverified)]) + " unverified; exit code " +
         std::to_string(exitCode);
}

std::string ripLogHeaderText(const RipLogHeader& h) {
  std::string log = h.program + "\n";
  if (!h.startedAt.empty()) log += "Started: " + h.startedAt + "\n";
  log += "Drive: " + h.drive + "\n";
  log += "Read offset correction: " + signedSamples(h.offset) + " samples\n";
  if (!h.format.empty()) log += "Format: " + h.format + "\n";
  if (!h.verify.empty()) log += "Verify: " + h.verify + "\n";
  log += "Table of contents:\n";
  for (size_t i = 0; i < h.toc.tracks.size(); ++i) {
    const TocTrack& t = h.toc.tracks[i];
    char line[96];
    // The length is the track's end less its start, as trackEnd gives it, not the distance to the
    // next entry worked out here.
    std::snprintf(line, sizeof line, "  track %2u  start %7u  sectors %7u  %s\n", static_cast<unsigned>(t.number),
                  static_cast<unsigned>(t.start), static_cast<unsigned>(trackEnd(h.toc, i) - t.start),
                  isAudioTrack(t) ? "audio" : "data");
    log += line;
  }
  log += "  lead-out  " + std::to_string(h.toc.leadOut) + "\n";
  log += "Catalogue number: " + (h.info.catalog.empty() ? std::string("none") : h.info.catalog) + "\n";
  log += "CD-Text: performer " + shownOrNone(h.info.performer) + ", title " + shownOrNone(h.info.title) + "\n";
  log += "Sub-channel Q: " + std::to_string(h.qReads) + " reads for the pregaps" +
         (h.infoFault.empty() ? std::string() : "; " + h.infoFault) + "\n";
  const AccurateRipIds ids = accurateRipIds(h.toc);
  log += "AccurateRip disc ID: " + accurateRipDiscName(ids) + "\n";
  // A URL given by the caller wins; otherwise it is built from the same IDs as the disc name
  // above.
  log += "AccurateRip dBAR file: " + (h.accurateRipUrl.empty() ? accurateRipUrl(ids) : h.accurateRipUrl) + "\n";
  log += "MusicBrainz disc ID: " + (h.musicBrainzId.empty() ? std::string("none") : h.musicBrainzId) + "\n";
  for (const std::string& line : h.lookupLines) log += line + "\n";
  log += "AccurateRip check: " + (h.accurateRipCheck.empty() ? std::string("not checked") : h.accurateRipCheck) + "\n";
  log += "\n";
  return log;
}

std::string ripLogText(const RipLogHeader& h, const std::vector<RipTrackResult>& tracks) {
  std::string log = ripLogHeaderText(h);
  for (const RipTrackResult& t : tracks) log += ripTrackLine(t) + "\n" + ripTrackDetailLine(t) + "\n";
  log += "\n" + ripSummaryLine(tracks, ripExitCode(tracks)) + "\n";
  return log;
}
