/*
 * Builds the sheet in one string, the disc's lines first and then a block for each entry. Order
 * matters because a FILE line governs the index lines after it: a track whose gap lies in the
 * previous file gets its TRACK and INDEX 00 lines before its own FILE line. The gap arithmetic
 * relies on consecutive tracks, which is how sheetRuns cuts the list.
 */
#include "rip/cue_writer.h"

#include <cstdio>

#include "base/disc_time.h"
#include "base/drive_bits.h"
#include "rip/rip_log.h"

namespace {

// A text as one quoted word of a sheet: no quotes inside, no control bytes.
std::string quoted(const std::string& text) {
  // The unsigned copy keeps bytes from 0x80 up out of the control range, where a signed char would
  // fall as a negative number, so UTF-8 text passes unchanged.
  std::string out = "\"";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"') out += '\'';
    else if (u < 0x20 || u == 0x7F) out += ' ';
    else out += c;
  }
  return out + "\"";
}

void addText(std::string* sheet, const char* indent, const char* command, const std::string& text) {
  if (!text.empty()) *sheet += std::string(indent) + command + " " + quoted(text) + "\n";
}

}  // namespace

std::string ripCueSheet(const DiscToc& toc, const DiscInfo& info, const std::vector<CueEntry>& entries,
                        const std::string& hiddenFile, const std::string& comment) {
  std::string sheet = "REM COMMENT " + quoted(comment) + "\n";
  if (!info.catalog.empty()) sheet += "CATALOG " + info.catalog + "\n";
  addText(&sheet, "", "PERFORMER", info.performer);
  addText(&sheet, "", "TITLE", info.title);
  addText(&sheet, "", "SONGWRITER", info.songwriter);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t place = entries[i].track;
    const TocTrack& t = toc.tracks[place];
    const DiscTrackInfo& about = trackInfoOf(info, t.number);
    const bool discStart = i == 0 && place == 0 && t.start > 0;
    const bool hiddenLead = discStart && !hiddenFile.empty();
    // The distance between the two starts is the length of the previous track with the gap at its
    // end. With starts 1000 and 16000 and a pregap of 150, INDEX 00 lies at frame 14850 of the
    // previous file. A pregap that fills that whole distance or more is left out.
    const uint32_t before = i > 0 ? t.start - toc.tracks[entries[i - 1].track].start : 0;
    const bool gapInPrevious = i > 0 && about.pregapKnown && about.pregap > 0 && about.pregap < before;
    // The track's lines come in the file that holds its INDEX 00: the
    // previous track's, or the hidden audio's; else in its own.
    if (hiddenLead) sheet += "FILE " + quoted(hiddenFile) + " WAVE\n";
    else if (!gapInPrevious) sheet += "FILE " + quoted(entries[i].fileName) + " WAVE\n";
    sheet += "  TRACK " + trackNumberText(t.number) + " AUDIO\n";
    addText(&sheet, "    ", "TITLE", about.title);
    addText(&sheet, "    ", "PERFORMER", about.performer);
    addText(&sheet, "    ", "SONGWRITER", about.songwriter);
    if (!about.isrc.empty()) sheet += "    ISRC " + about.isrc + "\n";
    std::string flags;
    if (t.control & CONTROL_COPY_PERMITTED) flags += " DCP";
    if (t.control & CONTROL_FOUR_CHANNELS) flags += " 4CH";
    if ((t.control & CONTROL_PRE_EMPHASIS) || about.preEmphasis) flags += " PRE";
    if (!flags.empty()) sheet += "    FLAGS" + flags + "\n";
    if (discStart && !hiddenLead) sheet += "    PREGAP " + discTimeText(t.start) + "\n";
    if (hiddenLead) sheet += "    INDEX 00 00:00:00\n";
    if (gapInPrevious) sheet += "    INDEX 00 " + discTimeText(before - about.pregap) + "\n";
    // INDEX 01 is at the start of the track's own file, so that file has to open between the two
    // indexes.
    if (hiddenLead || gapInPrevious) sheet += "FILE " + quoted(entries[i].fileName) + " WAVE\n";
    sheet += "    INDEX 01 00:00:00\n";
  }
  return sheet;
}

std::vector<std::vector<size_t>> sheetRuns(const DiscToc& toc, const std::vector<size_t>& places) {
  std::vector<std::vector<size_t>> runs;
  for (size_t p : places) {
    // The places must ascend: 0, 1, 3 give the runs {0, 1} and {3}. Every run gets a place as soon
    // as it is made, so the inner back() always has an element.
    if (runs.empty() || runs.back().back() + 1 != p || !isAudioTrack(toc.tracks[p])) runs.emplace_back();
    runs.back().push_back(p);
  }
  return runs;
}

std::string cueSheetName(bool onlyRun, uint32_t first, uint32_t last) {
  if (onlyRun) return "disc.cue";
  return "disc-" + trackNumberText(first) + "-" + trackNumberText(last) + ".cue";
}
