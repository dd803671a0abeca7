/*
 * Turns the text of a CUE sheet into a disc map in two passes. The parse feeds the tokens of each
 * line to applyLine, which adds to one CueSheet and applies index, gap, flag and ISRC lines to the
 * track added last, so the order of lines carries meaning. The layout then walks the files in
 * order, cutting each at its indexes, while a shared Builder appends spans and moves a disc cursor
 * on. Track starts and pregaps are read off that cursor, so spans, silence and starts must be
 * produced strictly in disc order. Both passes work on local results and copy them out only on
 * success.
 */
#include "platform/virtual/cue_sheet.h"

#include <cstdint>

#include "base/disc_time.h"
#include "base/tracks.h"

namespace {

constexpr uint32_t HIGHEST_CUE_TRACK = 99;
constexpr uint64_t LARGEST_MINUTE = 999;  // three digits, far past any disc

// The text has its quotes removed, so it is empty only for a pair of quotes with nothing between
// them.
struct Token {
  std::string text;
  bool quoted;
};

std::string upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) {
    // Only ASCII letters change, whatever the locale, so the bytes of UTF-8 text pass through
    // untouched.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// Splits a line into blank-separated words; a word in double quotes may hold
// blanks. False on a quote that is not closed.
bool tokenize(const std::string& line, std::vector<Token>* tokens) {
  tokens->clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    // A quote opens a quoted word only where a word begins; inside an unquoted word it is an
    // ordinary character, so 12"mix stays one word.
    if (line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string::npos) return false;
      tokens->push_back(Token{line.substr(i + 1, close - i - 1), true});
      // No blank is needed after the closing quote: "a"b gives the two words a and b.
      i = close + 1;
    } else {
      size_t b = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      tokens->push_back(Token{line.substr(b, i - b), false});
    }
  }
  return true;
}

bool parseNumber(const std::string& s, size_t maxDigits, uint64_t* value) {
  // The digit limit also keeps v from overflowing; callers pass 2 or 3. *value is written only
  // when the whole word is digits, so signs and blanks fail.
  if (s.empty() || s.size() > maxDigits) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

// mm:ss:ff, 75 frames to the second, as a count of frames.
bool parseTime(const std::string& s, uint64_t* frames) {
  size_t first = s.find(':');
  size_t second = first == std::string::npos ? first : s.find(':', first + 1);
  // Both colons must be there. A third one ends up in the frames part, where parseNumber refuses
  // it.
  if (second == std::string::npos) return false;
  uint64_t m = 0;
  uint64_t sec = 0;
  uint64_t f = 0;
  if (!parseNumber(s.substr(0, first), 3, &m) ||
      !parseNumber(s.substr(first + 1, second - first - 1), 2, &sec) ||
      !parseNumber(s.substr(second + 1), 2, &f))
    return false;
  // Seconds and frames must be in range rather than carried over: 00:60:00 is refused, not read as
  // one minute. For example, 02:30:10 gives 2 * 4500 + 30 * 75 + 10 = 11260 frames.
  if (m > LARGEST_MINUTE || sec >= 60 || f >= FRAMES_PER_SECOND) return false;
  *frames = m * FRAMES_PER_MINUTE + sec * FRAMES_PER_SECOND + f;
  return true;
}

bool parseMode(const std::string& word, CueTrackMode* mode) {
  const std::string u = upper(word);
  if (u == "AUDIO") *mode = CueTrackMode::Audio;
  else if (u == "MODE1/2352") *mode = CueTrackMode::Mode1Raw;
  else if (u == "MODE1/2048") *mode = CueTrackMode::Mode1Cooked;
  else if (u == "MODE2/2352") *mode = CueTrackMode::Mode2Raw;
  else if (u == "MODE2/2336") *mode = CueTrackMode::Mode2Cooked;
  else return false;
  return true;
}

std::string fault(const std::string& path, int line, const std::string& what) {
  if (line <= 0) return "Err: " + path + ": " + what;
  return "Err: " + path + ":" + std::to_string(line) + ": " + what;
}

std::string twoDigits(uint32_t n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// True when the line holds a byte that no text sheet has.
bool hasControlBytes(const std::string& line) {
  for (char c : line) {
    // Where char is signed, bytes of 0x80 and above are negative and would compare as less than
    // 0x20, so without the cast UTF-8 titles would be refused.
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return true;
  }
  return false;
}

// Applies one command line to the sheet being built; returns an empty string
// or the fault.
std::string applyLine(const std::vector<Token>& t, CueSheet* s, int lineNumber) {
  // Needs at least one token; parseCueSheet skips blank lines before calling.
  const std::string command = upper(t[0].text);
  // The track that the line applies to is the last one added. The pointer must not be used after a
  // push_back to tracks, which may move them; the TRACK branch returns straight after its own.
  CueTrack* track = s->tracks.empty() ? nullptr : &s->tracks.back();
  if (command == "FILE") {
    if (t.size() != 3) return "FILE needs a file name and a type";
    const std::string type = upper(t[2].text);
    CueFileType fileType;
    if (type == "BINARY") fileType = CueFileType::Binary;
    else if (type == "MOTOROLA") fileType = CueFileType::Motorola;
    else if (type == "WAVE") fileType = CueFileType::Wave;
    else return "file type '" + t[2].text + "' is not supported (BINARY, MOTOROLA or WAVE)";
    // An empty pair of quotes still counts as a word, so the count check above lets it through.
    if (t[1].text.empty()) return "FILE has an empty file name";
    s->files.push_back(CueFile{t[1].text, fileType, lineNumber});
    return std::string();
  }
  if (command == "TRACK") {
    if (t.size() != 3) return "TRACK needs a number and a type";
    if (s->files.empty()) return "TRACK before any FILE";
    uint64_t number = 0;
    if (!parseNumber(t[1].text, 2, &number) || number < 1 || number > HIGHEST_CUE_TRACK)
      return "bad track number '" + t[1].text + "' (1 to 99)";
    // A track is checked for INDEX 01 when the next one begins; parseCueSheet checks the last
    // track the same way after the final line.
    if (track != nullptr && !track->hasIndex1)
      return "track " + twoDigits(track->number) + " has no INDEX 01";
    // Only the step from track to track is fixed. The first may have any number from 1 to 99, so a
    // sheet may hold tracks 5, 6 and 7.
    if (track != nullptr && number != track->number + 1)
      return "track " + t[1].text + " follows track " + twoDigits(track->number);
    CueTrackMode mode;
    if (!parseMode(t[2].text, &mode))
      return "track type '" + t[2].text +
             "' is not supported (AUDIO, MODE1/2352, MODE1/2048, MODE2/2352 or MODE2/2336)";
    CueTrack next;
    next.number = static_cast<uint32_t>(number);
    next.mode = mode;
    next.line = lineNumber;
    s->tracks.push_back(next);
    return std::string();
  }
  if (command == "INDEX") {
    if (track == nullptr) return "INDEX before any TRACK";
    if (t.size() != 3) return "INDEX needs a number and a time mm:ss:ff";
    uint64_t number = 0;
    if (!parseNumber(t[1].text, 2, &number)) return "bad index number '" + t[1].text + "'";
    uint64_t frames = 0;
    if (!parseTime(t[2].text, &frames)) return "bad time '" + t[2].text + "' (mm:ss:ff)";
    // The point belongs to the latest FILE line, which need not be the one the track began under:
    // INDEX 00 may lie at the end of one file and INDEX 01 in the next. There is at least one file
    // here, as TRACK is refused without one.
    const CuePoint point{s->files.size() - 1, frames, lineNumber};
    if (number == 0) {
      if (track->hasIndex0 || track->hasIndex1) return "INDEX 00 must come once, before INDEX 01";
      track->hasIndex0 = true;
      track->index0 = point;
    } else if (number == 1) {
      if (track->hasIndex1) return "INDEX 01 given twice";
      // Times count from the start of their own file, so they compare only when both indexes lie
      // in the same one. Equal times pass and give a pregap of no sectors.
      if (track->hasIndex0 && track->index0.file == point.file && track->index0.frames > frames)
        return "INDEX 01 lies before INDEX 00";
      track->hasIndex1 = true;
      track->index1 = point;
    } else if (!track->hasIndex1) {
      return "INDEX " + t[1].text + " before INDEX 01";
    }
    // Later indexes mark places inside the track, which the drive does not report.
    return std::string();
  }
  if (command == "PREGAP" || command == "POSTGAP") {
    if (track == nullptr) return command + " before any TRACK";
    uint64_t frames = 0;
    if (t.size() != 2 || !parseTime(t[1].text, &frames))
      return command + " needs a time mm:ss:ff";
    (command == "PREGAP" ? track->pregap : track->postgap) = static_cast<uint32_t>(frames);
    return std::string();
  }
  if (command == "FLAGS") {
    if (track == nullptr) return "FLAGS before any TRACK";
    // Gathered apart and stored at the end, so a second FLAGS line replaces the first instead of
    // adding to it, and one without words clears the bits. SCMS is accepted but sets no bit.
    uint8_t flags = 0;
    for (size_t i = 1; i < t.size(); ++i) {
      const std::string flag = upper(t[i].text);
      if (flag == "DCP") flags |= CONTROL_COPY_PERMITTED;
      else if (flag == "4CH") flags |= CONTROL_FOUR_CHANNELS;
      else if (flag == "PRE") flags |= CONTROL_PRE_EMPHASIS;
      else if (flag != "SCMS") return "unknown flag '" + t[i].text + "' (DCP, 4CH, PRE or SCMS)";
    }
    track->flags = flags;
    return std::string();
  }
  // A catalogue number or ISRC that is not well formed (all zeros, as some
  // writers put) says nothing; it does not make the disc unreadable.
  if (command == "CATALOG") {
    if (t.size() == 2 && isCatalog(t[1].text)) s->info.catalog = t[1].text;
    return std::string();
  }
  if (command == "ISRC") {
    // Upper-cased before the check, so lower-case letters are accepted. A code before the first
    // TRACK has no track to belong to and is passed over.
    if (track != nullptr && t.size() == 2 && isIsrc(upper(t[1].text)))
      trackInfo(&s->info, track->number).isrc = upper(t[1].text);
    return std::string();
  }
  if (command == "TITLE" || command == "PERFORMER" || command == "SONGWRITER") {
    if (t.size() < 2) return std::string();
    if (t.size() > 2) {
      // Unquoted words: the text is all of them.
      std::string joined = t[1].text;
      for (size_t i = 2; i < t.size(); ++i) joined += " " + t[i].text;
      // With the words joined the call below sees exactly two tokens, so it goes one level deep.
      // Runs of blanks between the words have become single ones.
      std::vector<Token> one = {t[0], Token{joined, false}};
      return applyLine(one, s, lineNumber);
    }
    // Before the first TRACK line these texts describe the disc, after it the current track.
    DiscTrackInfo* entry = track == nullptr ? nullptr : &trackInfo(&s->info, track->number);
    std::string* field = command == "TITLE"       ? (entry ? &entry->title : &s->info.title)
                         : command == "PERFORMER" ? (entry ? &entry->performer : &s->info.performer)
                                                  : (entry ? &entry->songwriter : &s->info.songwriter);
    *field = t[1].text;
    return std::string();
  }
  // REM, CDTEXTFILE and what other writers add say nothing about the disc.
  return std::string();
}

// One index that splits a file: the first index of a track starts the
// track's mode and its gaps; INDEX 01 is where the drive says it starts.
struct Cut {
  uint64_t frames;
  size_t track;
  bool first;  // the track's first index in the sheet
  bool start;  // INDEX 01
  int line;
};

// The cursor is the end of the last span added, so the spans join without holes. It moves only in
// addSilence and addFileSpan.
struct Builder {
  DiscLayout* layout;
  uint64_t cursor = 0;    // next disc sector
  bool tooLong = false;   // the disc would pass sector 2^32 - 1
};

// False, and the builder marked, when the span would end past a 32-bit disc.
bool fits(Builder* b, uint64_t sectors) {
  // The cursor never passes UINT32_MAX, so the subtraction can't wrap. Once marked, the builder
  // takes no more spans and the cursor stands still until layOutCueSheet reports the fault.
  if (b->tooLong || sectors > UINT32_MAX - b->cursor) {
    b->tooLong = true;
    return false;
  }
  return true;
}

void addSilence(Builder* b, uint64_t sectors) {
  // An empty run adds no span, which keeps the layout's rule that none is empty and lets callers
  // pass gaps of 0 without a test.
  if (sectors == 0 || !fits(b, sectors)) return;
  ImageSpan span{};
  span.firstSector = static_cast<uint32_t>(b->cursor);
  span.sectors = static_cast<uint32_t>(sectors);
  span.source = SpanSource::Silence;
  span.mode = CueTrackMode::Audio;
  b->layout->spans.push_back(span);
  b->cursor += sectors;
}

// bytes may be less than sectors times the sector size, but only for the last span of a file,
// whose final sector can be incomplete.
void addFileSpan(Builder* b, size_t file, uint64_t offset, uint64_t bytes, uint64_t sectors,
                 CueTrackMode mode, bool swap) {
  if (sectors == 0 || !fits(b, sectors)) return;
  ImageSpan span{};
  span.firstSector = static_cast<uint32_t>(b->cursor);
  span.sectors = static_cast<uint32_t>(sectors);
  span.source = SpanSource::File;
  span.file = file;
  span.offset = offset;
  span.bytes = bytes;
  span.mode = mode;
  span.swapSamples = swap;
  b->layout->spans.push_back(span);
  b->cursor += sectors;
}

}  // namespace

uint32_t cueSectorBytes(CueTrackMode mode) {
  switch (mode) {
    case CueTrackMode::Mode1Cooked: return 2048;
    case CueTrackMode::Mode2Cooked: return 2336;
    default: return 2352;
  }
}

bool parseCueSheet(const std::string& text, const std::string& path, CueSheet* sheet,
                   std::string* errorLine) {
  CueSheet s;
  size_t pos = 0;
  // A UTF-8 byte-order mark before the first line is no part of it.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  int lineNumber = 0;
  std::vector<Token> tokens;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    // After a last line without a line end this passes the end of the text, which stops the loop.
    pos = eol + 1;
    ++lineNumber;
    // Must come before hasControlBytes, which would refuse the carriage return of a CRLF line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (hasControlBytes(line)) {
      *errorLine = fault(path, lineNumber, "not a text line; is this a CUE sheet?");
      return false;
    }
    if (!tokenize(line, &tokens)) {
      *errorLine = fault(path, lineNumber, "a quote is not closed");
      return false;
    }
    if (tokens.empty()) continue;
    const std::string problem = applyLine(tokens, &s, lineNumber);
    if (!problem.empty()) {
      *errorLine = fault(path, lineNumber, problem);
      return false;
    }
  }
  if (s.tracks.empty()) {
    *errorLine = fault(path, 0, "no tracks: the sheet needs FILE, TRACK and INDEX 01 lines");
    return false;
  }
  // No TRACK line follows the last track to trigger the check in applyLine. With this one, each
  // track of a parsed sheet has an INDEX 01, which layOutCueSheet takes for granted.
  const CueTrack& last = s.tracks.back();
  if (!last.hasIndex1) {
    *errorLine = fault(path, last.line, "track " + twoDigits(last.number) + " has no INDEX 01");
    return false;
  }
  *sheet = s;
  return true;
}

bool layOutCueSheet(const CueSheet& sheet, const std::vector<CueFileData>& files,
                    const std::string& path, DiscLayout* layout, std::string* errorLine) {
  if (files.size() != sheet.files.size() || sheet.tracks.empty()) {
    *errorLine = fault(path, 0, "the sheet and its files do not match");
    return false;
  }
  // The cuts of each file, in sheet order. If track 2 has INDEX 00 in file 0 and INDEX 01 in file
  // 1, file 0 gets a cut with first set and file 1 one with start set; a track without INDEX 00
  // gets a single cut with both.
  std::vector<std::vector<Cut>> cuts(sheet.files.size());
  for (size_t i = 0; i < sheet.tracks.size(); ++i) {
    const CueTrack& t = sheet.tracks[i];
    if (t.hasIndex0) cuts[t.index0.file].push_back(Cut{t.index0.frames, i, true, false, t.index0.line});
    cuts[t.index1.file].push_back(Cut{t.index1.frames, i, !t.hasIndex0, true, t.index1.line});
  }
  DiscLayout out;
  out.info = sheet.info;
  out.firstTrack = sheet.tracks[0].number;
  std::vector<uint64_t> gapStarts(sheet.tracks.size(), 0);  // where each track's INDEX 00 (or PREGAP) begins
  out.tracks.assign(sheet.tracks.size(), ImageTrack{0, 0});
  Builder b{&out};
  for (size_t f = 0; f < sheet.files.size(); ++f) {
    const CueFile& file = sheet.files[f];
    // The first cut supplies the file's sector mode below, so there must be one.
    if (cuts[f].empty()) {
      *errorLine = fault(path, file.line, "no INDEX lies in '" + file.name + "'");
      return false;
    }
    uint64_t byte = files[f].offset;
    const uint64_t end = files[f].offset + files[f].length;
    uint64_t frame = 0;
    // The sectors ahead of the first index are measured in that index's mode. This also covers a
    // file that opens with a track whose INDEX 00 was in the file before: its cut is not first, so
    // it does not set the mode itself.
    CueTrackMode mode = sheet.tracks[cuts[f][0].track].mode;
    const bool motorola = file.type == CueFileType::Motorola;
    for (const Cut& c : cuts[f]) {
      const CueTrack& t = sheet.tracks[c.track];
      // Cuts are not sorted, so this check is what keeps the subtraction below from wrapping. An
      // equal time passes and adds no span.
      if (c.frames < frame) {
        *errorLine = fault(path, c.line, "the index lies before the index ahead of it");
        return false;
      }
      // The run up to this cut still belongs to what came before, so it is sized in the old mode,
      // and the byte position is summed run by run because sector sizes may differ within a file.
      // 750 frames take 1536000 bytes as MODE1/2048 but 1764000 as MODE1/2352.
      const uint64_t sectors = c.frames - frame;
      const uint64_t need = sectors * cueSectorBytes(mode);
      if (need > end - byte) {
        *errorLine = fault(path, c.line,
                           "'" + file.name + "' ends before this index (it holds " +
                               std::to_string(files[f].length) + " bytes of sectors)");
        return false;
      }
      addFileSpan(&b, f, byte, need, sectors, mode, motorola && mode == CueTrackMode::Audio);
      byte += need;
      frame = c.frames;
      if (c.first) {
        // The order matters: the postgap of the track before goes in ahead of gapStarts, so it
        // isn't counted in this track's pregap, while the PREGAP silence goes in after it and is.
        if (c.track > 0) addSilence(&b, sheet.tracks[c.track - 1].postgap);
        // Say track 2 has INDEX 00 at frame 750, INDEX 01 at 900 and a PREGAP of 75, in one file
        // with nothing inserted earlier. Its gap starts at sector 750, silence runs to 825 and 150
        // file sectors to 975, so the track starts at 975 with a pregap of 225.
        gapStarts[c.track] = b.cursor;
        addSilence(&b, t.pregap);
        mode = t.mode;
      }
      if (c.start) {
        // Tested before the narrowing to 32 bits, and against a tighter limit than the disc's
        // size: a disc may run on past this sector, but no track may start there.
        if (b.cursor > LAST_PACKABLE_SECTOR) {
          *errorLine = fault(path, c.line,
                             "track " + twoDigits(t.number) + " would start at sector " +
                                 std::to_string(b.cursor) +
                                 ", past the last track start (255:59:74)");
          return false;
        }
        out.tracks[c.track].start = static_cast<uint32_t>(b.cursor);
        // The first track's INDEX 00 is all the disc before it.
        trackInfo(&out.info, t.number).pregap =
            static_cast<uint32_t>(c.track == 0 ? b.cursor : b.cursor - gapStarts[c.track]);
        trackInfo(&out.info, t.number).pregapKnown = true;
        out.tracks[c.track].control =
            static_cast<uint8_t>(t.flags | (t.mode == CueTrackMode::Audio ? 0 : CONTROL_DATA));
      }
      // The cursor has stopped moving, so starts taken from it from here on would be wrong; the
      // fault is reported after the loops.
      if (b.tooLong) break;
    }
    // The rest of the file; a last sector that the file holds only in part
    // is filled up with zeros.
    const uint64_t rest = end - byte;
    // Rounds up to whole sectors: 5000 bytes left at 2352 each give (5000 + 2351) / 2352 = 3
    // sectors, the last with 296 bytes from the file.
    const uint64_t size = cueSectorBytes(mode);
    addFileSpan(&b, f, byte, rest, (rest + size - 1) / size, mode,
                motorola && mode == CueTrackMode::Audio);
    if (b.tooLong) break;
  }
  // The other postgaps are added when the next track begins; the last track has none after it.
  addSilence(&b, sheet.tracks.back().postgap);
  if (b.tooLong) {
    *errorLine = fault(path, 0, "the disc would end past sector 4294967295");
    return false;
  }
  out.discSectors = static_cast<uint32_t>(b.cursor);
  for (size_t i = 0; i < out.tracks.size(); ++i) {
    const uint64_t next = trackEnd(i, out.tracks.size(), out.discSectors, [&](size_t n) { return out.tracks[n].start; });
    // Can be told only now that all the starts and the disc size are known. Two tracks with INDEX
    // 01 at the same time and no gap between them fail here, on the first of the two.
    if (next <= out.tracks[i].start) {
      *errorLine = fault(path, sheet.tracks[i].line,
                         "track " + twoDigits(sheet.tracks[i].number) + " has no sectors");
      return false;
    }
  }
  *layout = out;
  return true;
}
