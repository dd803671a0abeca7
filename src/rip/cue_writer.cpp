#include "rip/cue_writer.h"

#include <cstdio>

#include "base/disc_time.h"
#include "base/drive_bits.h"
#include "rip/rip_log.h"

namespace {

std::string msf(uint32_t frames) {
  const DiscTime t = discTimeOfFrames(frames);
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second),
                static_cast<unsigned>(t.frame));
  return text;
}

// A quoted value: a double quote inside would end it, and a line end the line.
std::string quoted(const std::string& text) {
  std::string q = text;
  for (char& c : q) {
    if (c == '"') c = '\'';
    if (c == '\n' || c == '\r') c = ' ';
  }
  return "\"" + q + "\"";
}

}  // namespace

std::string ripCueSheet(const DiscToc& toc, const std::vector<CueEntry>& entries, const std::string& comment,
                        const std::string& discTitle, const std::string& discPerformer) {
  std::string sheet = "REM COMMENT \"" + comment + "\"\n";
  if (!discPerformer.empty()) sheet += "PERFORMER " + quoted(discPerformer) + "\n";
  if (!discTitle.empty()) sheet += "TITLE " + quoted(discTitle) + "\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const TocTrack& t = toc.tracks[entries[i].track];
    sheet += "FILE " + quoted(entries[i].fileName) + " WAVE\n";
    sheet += "  TRACK " + trackNumberText(t.number) + " AUDIO\n";
    if (!entries[i].title.empty()) sheet += "    TITLE " + quoted(entries[i].title) + "\n";
    if (!entries[i].performer.empty()) sheet += "    PERFORMER " + quoted(entries[i].performer) + "\n";
    std::string flags;
    if (t.control & CONTROL_COPY_PERMITTED) flags += " DCP";
    if (t.control & CONTROL_PRE_EMPHASIS) flags += " PRE";
    if (!flags.empty()) sheet += "    FLAGS" + flags + "\n";
    if (i == 0 && t.start > 0) sheet += "    PREGAP " + msf(t.start) + "\n";
    sheet += "    INDEX 01 00:00:00\n";
  }
  return sheet;
}
