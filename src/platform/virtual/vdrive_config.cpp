/*
 * Parses the text of a drive description into a VirtualDriveConfig and answers questions about the
 * result. parseVirtualDrive splits the text into lines and has applyKey store each value; finish
 * then makes the checks that need all keys, places the tracks and works out the disc size. Faults
 * travel as strings, empty meaning none, and get their path and line only in parseVirtualDrive.
 * The functions at the end derive ranges, shifts, status bits and scratch damage from a finished
 * config and keep no state, so equal arguments give equal answers.
 */
#include "platform/virtual/vdrive_config.h"

#include "base/disc_time.h"
#include "base/drive_bits.h"
#include "platform/virtual/disc_info_keys.h"

#include <cmath>
#include <cstdlib>
#include <map>

#include "base/random.h"
#include "base/sectors.h"

namespace {

// describedQ puts the track number into a single byte, which this limit fits.
constexpr uint32_t HIGHEST_TRACK_NUMBER = 255;
// A track start must fit a packed disc time whose minute is one byte.
constexpr uint32_t LARGEST_JITTER = 1000000;  // samples, about 22 seconds of audio
constexpr uint32_t LARGEST_CACHE = 100000;     // sectors, about 235 MB
constexpr uint64_t MAX_TONE_HERTZ = 22050;     // half the sample rate
constexpr uint64_t MAX_DITHER = 32767;

// Which line each key came from, for faults found after the last line.
using KeyLines = std::map<std::string, int>;

// Lines are cut at '\n' alone, so the '\r' of a CRLF ending is removed here.
std::string trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// A run of blanks separates like a single one, and an empty string gives no words. An empty value
// for a list key therefore means an empty list.
std::vector<std::string> splitWords(const std::string& s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > b) words.push_back(s.substr(b, i - b));
  }
  return words;
}

// Plain decimal digits only, no sign, no overflow past max.
bool parseDecimal(const std::string& s, uint64_t max, uint64_t* value) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // This is v * 10 + digit > max, rearranged so that it cannot overflow. With max 255 and v 25,
    // digit 5 gives 250 / 10 = 25 and passes; digit 6 gives 249 / 10 = 24 and is refused. max must
    // be at least 9, or max - digit would wrap.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// Decimal, or hexadecimal after 0x / 0X.
bool parseDecimalOrHex(const std::string& s, uint64_t max, uint64_t* value) {
  // A bare "0x" is too short for this branch and fails in parseDecimal on its 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint64_t v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
      char c = s[i];
      uint64_t digit;
      if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<uint64_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<uint64_t>(c - 'A' + 10);
      else return false;
      // The overflow test of parseDecimal in base 16, so max must be at least 15.
      if (v > (max - digit) / 16) return false;
      v = v * 16 + digit;
    }
    *value = v;
    return true;
  }
  return parseDecimal(s, max, value);
}

bool parseReal(const std::string& s, double* value) {
  if (s.empty()) return false;
  for (char c : s) {
    // Only plain decimal notation: no hex floats, no "inf" or "nan".
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
      return false;
  }
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5.2" would pass as 1.5 without the
  // comparison of end. A value such as 1e999 becomes infinite and is refused as well.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Both ends of a range belong to it: "10-20" is eleven sectors, and "10" alone becomes 10 to 10.
// An empty value succeeds with no ranges. A second dash ends up in the last number and is refused
// there.
bool parseRanges(const std::string& value, std::vector<SectorRange>* ranges) {
  ranges->clear();
  for (const std::string& word : splitWords(value)) {
    size_t dash = word.find('-');
    uint64_t first = 0;
    uint64_t last = 0;
    if (dash == std::string::npos) {
      if (!parseDecimal(word, UINT32_MAX, &first)) return false;
      last = first;
    } else {
      if (!parseDecimal(word.substr(0, dash), UINT32_MAX, &first)) return false;
      if (!parseDecimal(word.substr(dash + 1), UINT32_MAX, &last)) return false;
      if (last < first) return false;
    }
    ranges->push_back(SectorRange{static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
  }
  return true;
}

// Entries first-last:hertz, or first-last:hertz~dither.
bool parseTones(const std::string& value, std::vector<ToneRange>* tones) {
  tones->clear();
  for (const std::string& word : splitWords(value)) {
    const size_t colon = word.find(':');
    const size_t tilde = word.find('~');
    std::vector<SectorRange> range;
    uint64_t hertz = 0;
    uint64_t dither = 0;
    // The order of the tests matters. A '~' before the colon makes the range part fail first, so
    // tilde - colon - 1 is computed only when the tilde follows the colon. In "0-99:440~3" the
    // colon is at 4 and the tilde at 8, which leaves 3 characters of hertz. The size test catches
    // ":440", whose empty range part parses as no ranges.
    if (colon == std::string::npos || !parseRanges(word.substr(0, colon), &range) || range.size() != 1 ||
        !parseDecimal(word.substr(colon + 1, tilde == std::string::npos ? std::string::npos : tilde - colon - 1),
                      MAX_TONE_HERTZ, &hertz) ||
        (tilde != std::string::npos && !parseDecimal(word.substr(tilde + 1), MAX_DITHER, &dither)))
      return false;
    tones->push_back(ToneRange{range[0], static_cast<uint32_t>(hertz), static_cast<uint32_t>(dither)});
  }
  return true;
}

// Entries first-last:bytes, bytes from 1 to a whole sector.
bool parseScratches(const std::string& value, std::vector<ScratchRange>* scratches) {
  scratches->clear();
  for (const std::string& word : splitWords(value)) {
    const size_t colon = word.find(':');
    std::vector<SectorRange> range;
    uint64_t bytes = 0;
    // A range with 0 bytes is refused, and the upper limit is the 2352 bytes that scratchPlaces
    // can choose from.
    if (colon == std::string::npos || !parseRanges(word.substr(0, colon), &range) || range.size() != 1 ||
        !parseDecimal(word.substr(colon + 1), RAW_SECTOR_SIZE, &bytes) || bytes == 0)
      return false;
    scratches->push_back(ScratchRange{range[0], static_cast<uint32_t>(bytes)});
  }
  return true;
}

// none, exact, miss:P or false:P with P a share from 0 to 1.
bool parseC2(const std::string& value, C2Model* model, double* share) {
  if (value == "none" || value == "exact") {
    *model = value == "none" ? C2Model::None : C2Model::Exact;
    *share = 0;
    return true;
  }
  const size_t colon = value.find(':');
  if (colon == std::string::npos) return false;
  const std::string kind = value.substr(0, colon);
  double p = 0;
  // The share is required for these two kinds and refused for the others: "miss:0.25" gives Miss
  // with 0.25, while "exact:0.25" fails.
  if ((kind != "miss" && kind != "false") || !parseReal(value.substr(colon + 1), &p) || p < 0 || p > 1) return false;
  *model = kind == "miss" ? C2Model::Miss : C2Model::False;
  *share = p;
  return true;
}

bool parseTracks(const std::string& value, std::vector<VdriveTrack>* tracks) {
  tracks->clear();
  for (const std::string& word : splitWords(value)) {
    std::string number = word;
    bool data = false;
    size_t colon = word.find(':');
    if (colon != std::string::npos) {
      if (word.substr(colon + 1) != "data") return false;
      number = word.substr(0, colon);
      data = true;
    }
    uint64_t length = 0;
    if (!parseDecimal(number, UINT32_MAX, &length)) return false;
    // The start of 0 is only a placeholder; finish sets it from 'starts' or from the lengths
    // before it.
    tracks->push_back(VdriveTrack{0, static_cast<uint32_t>(length), data});
  }
  return true;
}

// The words are matched in lower case only, and *value stays as it was when none fits.
bool parseYesNo(const std::string& s, bool* value) {
  if (s == "yes" || s == "true" || s == "1") {
    *value = true;
    return true;
  }
  if (s == "no" || s == "false" || s == "0") {
    *value = false;
    return true;
  }
  return false;
}

std::string fault(const std::string& path, int line, const std::string& what) {
  return "Err: " + path + ":" + std::to_string(line) + ": " + what;
}

std::string badValue(const std::string& key, const std::string& value, const char* expected) {
  return "bad value '" + value + "' for '" + key + "' (" + expected + ")";
}

// Applies one key; returns an empty string or the fault.
std::string applyKey(const std::string& key, const std::string& value, VirtualDriveConfig* c,
                     std::vector<uint32_t>* starts) {
  // n and x are scratch values shared by the branches. A refused value can leave c partly changed,
  // because the list parsers clear their target first, so the caller must pass a working copy and
  // drop it on a fault.
  uint64_t n = 0;
  double x = 0;
  if (key == "tracks") {
    if (!parseTracks(value, &c->tracks))
      return badValue(key, value, "track lengths in sectors, each optionally followed by :data");
  } else if (key == "first_track") {
    if (!parseDecimal(value, UINT32_MAX, &n) || n < 1 || n > HIGHEST_TRACK_NUMBER)
      return badValue(key, value, "a track number from 1 to 255");
    c->firstTrack = static_cast<uint32_t>(n);
  } else if (key == "starts") {
    // Kept apart from the tracks because 'tracks' may stand on a later line and would overwrite
    // them; finish joins the two.
    starts->clear();
    for (const std::string& word : splitWords(value)) {
      if (!parseDecimal(word, UINT32_MAX, &n))
        return badValue(key, value, "sector numbers, one for each track");
      starts->push_back(static_cast<uint32_t>(n));
    }
  } else if (key == "disc_sectors") {
    if (!parseDecimal(value, UINT32_MAX, &n))
      return badValue(key, value, "a number of sectors below 2^32");
    c->discSectors = static_cast<uint32_t>(n);
  } else if (key == "seed" || key == "model_seed") {
    if (!parseDecimal(value, UINT64_MAX, &n)) return badValue(key, value, "a decimal number");
    (key == "seed" ? c->seed : c->modelSeed) = n;
  } else if (key == "silence" || key == "bad_sectors") {
    // The two keys share one syntax and differ only in the list they fill.
    if (!parseRanges(value, key == "silence" ? &c->silence : &c->badSectors))
      return badValue(key, value, "sectors or inclusive ranges first-last");
  } else if (key == "tones") {
    if (!parseTones(value, &c->tones))
      return badValue(key, value, "entries first-last:hertz or first-last:hertz~dither");
  } else if (key == "status") {
    if (!parseDecimalOrHex(value, UINT32_MAX, &n))
      return badValue(key, value, "a 32-bit number, decimal or 0x hex");
    c->status = static_cast<uint32_t>(n);
  } else if (key == "content") {
    if (value != "music" && value != "loop") return badValue(key, value, "music or loop");
    c->loopedMusic = value == "loop";
  } else if (key == "no_disc") {
    if (!parseYesNo(value, &c->noDisc)) return badValue(key, value, "yes or no");
  } else if (key == "jitter") {
    if (!parseDecimal(value, LARGEST_JITTER, &n))
      return badValue(key, value, "stereo samples from 0 to 1000000");
    c->jitter = static_cast<uint32_t>(n);
  } else if (key == "read_offset") {
    // parseDecimal takes digits only, so the sign comes off first: "-30" is parsed as 30 and
    // negated. A lone sign leaves an empty string, which fails. The limit keeps the negation well
    // inside 32 bits.
    const bool negative = !value.empty() && value[0] == '-';
    const std::string digits = !value.empty() && (value[0] == '-' || value[0] == '+') ? value.substr(1) : value;
    if (!parseDecimal(digits, LARGEST_JITTER, &n))
      return badValue(key, value, "stereo samples from -1000000 to 1000000");
    c->readOffset = negative ? -static_cast<int32_t>(n) : static_cast<int32_t>(n);
  } else if (key == "jitter_rate" || key == "read_errors") {
    if (!parseReal(value, &x) || x < 0 || x > 1)
      return badValue(key, value, "a share from 0 to 1");
    (key == "jitter_rate" ? c->jitterRate : c->readErrors) = x;
  } else if (key == "scratch") {
    if (!parseScratches(value, &c->scratches))
      return badValue(key, value, "entries first-last:bytes, 1 to 2352 bytes a sector");
  } else if (key == "scratch_misread") {
    if (!parseReal(value, &x) || x < 0 || x > 1) return badValue(key, value, "a share from 0 to 1");
    c->scratchMisread = x;
  } else if (key == "scratch_values") {
    if (value != "fixed" && value != "fresh") return badValue(key, value, "fixed or fresh");
    c->scratchFresh = value == "fresh";
  } else if (key == "c2") {
    if (!parseC2(value, &c->c2, &c->c2Share))
      return badValue(key, value, "none, exact, miss:P or false:P, P a share from 0 to 1");
  } else if (key == "byte_errors") {
    if (!parseDecimal(value, UINT32_MAX, &n)) return badValue(key, value, "a number of bytes");
    c->byteErrors = static_cast<uint32_t>(n);
  } else if (key == "cache") {
    if (!parseDecimal(value, LARGEST_CACHE, &n)) return badValue(key, value, "sectors from 0 to 100000");
    c->cacheSectors = static_cast<uint32_t>(n);
  } else if (key == "transfer_limit") {
    if (!parseDecimal(value, 0xFFFF, &n)) return badValue(key, value, "sectors from 0 to 65535");
    c->transferLimit = static_cast<uint32_t>(n);
  } else if (key == "jitter_step") {
    // A step of 1 is the smallest, and largestVdriveShift then leaves the jitter unrounded.
    if (!parseDecimal(value, LARGEST_JITTER, &n) || n == 0)
      return badValue(key, value, "stereo samples from 1 to 1000000");
    c->jitterStep = static_cast<uint32_t>(n);
  } else if (key == "disc" || key == "trace") {
    // The path is stored as written; openConfiguredDisc later resolves 'disc' against the
    // description's folder.
    if (value.empty()) return badValue(key, value, key == "disc" ? "the path of a CUE sheet" : "the path of a file");
    (key == "disc" ? c->disc : c->trace) = value;
  } else if (key == "speed") {
    if (!parseReal(value, &x) || x < 0 || x > 1e6)
      return badValue(key, value, "times real time, 0 for no delay");
    c->speed = x;
  } else if (isDiscInfoKey(key)) {
    // Returns its fault text in the same form as badValue, so the caller treats both alike.
    return applyDiscInfoKey(key, value, &c->info);
  } else if (key.compare(0, 5, "fail_") == 0) {
    // Stays null for a name that starts with fail_ but is none of the five, and that is reported
    // as an unknown key before the value is looked at.
    uint32_t* target = nullptr;
    if (key == "fail_open") target = &c->failOpen;
    else if (key == "fail_identify") target = &c->failIdentify;
    else if (key == "fail_status") target = &c->failStatus;
    else if (key == "fail_size") target = &c->failSize;
    else if (key == "fail_close") target = &c->failClose;
    if (target == nullptr) return "unknown key '" + key + "'";
    // Zero is the code for success, so it cannot stand for a failure.
    if (!parseDecimalOrHex(value, UINT32_MAX, &n) || n == 0)
      return badValue(key, value, "a non-zero return code");
    *target = static_cast<uint32_t>(n);
  } else {
    return "unknown key '" + key + "'";
  }
  return std::string();
}

// Gives the folder against which relative paths in the description are resolved, "." when the path
// has no slash.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Checks that need every key; returns an empty string or the fault, and the
// line it belongs to.
std::string finish(VirtualDriveConfig* c, const std::vector<uint32_t>& starts,
                   const KeyLines& lines, int* line) {
  // Finds the line to blame: that of key, else that of orKey, else 0 when neither was given, as
  // can happen with the default tracks.
  auto lineOf = [&lines](const char* key, const char* orKey) {
    auto it = lines.find(key);
    if (it == lines.end()) it = lines.find(orKey);
    return it == lines.end() ? 0 : it->second;
  };
  // The image's tracks are not known yet, so this branch only looks for conflicting keys and skips
  // the layout checks. c keeps the default tracks until openConfiguredDisc replaces them.
  if (lines.count("disc")) {
    // The image says what the disc holds; only the drive and its faults are ours.
    const char* const discKeys[] = {"tracks",  "starts",  "first_track", "disc_sectors",     "seed",
                                    "silence", "content", "tones",       "pregaps",          "isrc",
                                    "catalog", "cdtext_title", "cdtext_performer", "cdtext_songwriter"};
    const char* clash = nullptr;
    for (const char* key : discKeys) {
      auto it = lines.find(key);
      // Keeps the conflicting key with the smallest line number, so the fault names the first one
      // in the description and not the first in this array.
      if (it != lines.end() && (clash == nullptr || it->second < lines.at(clash))) clash = key;
    }
    if (clash != nullptr) {
      *line = lines.at(clash);
      return "'" + std::string(clash) + "' describes the disc, which comes from 'disc' (line " +
             std::to_string(lines.at("disc")) + ")";
    }
    return std::string();
  }
  const size_t count = c->tracks.size();
  // Testing count first keeps count - 1 from going below zero. From track 250, 6 tracks end at 255
  // and pass; 7 would end at 256.
  if (count > 0 && c->firstTrack + count - 1 > HIGHEST_TRACK_NUMBER) {
    *line = lineOf("tracks", "first_track");
    return "tracks " + std::to_string(c->firstTrack) + " to " +
           std::to_string(c->firstTrack + count - 1) + " go past track 255";
  }
  if (lines.count("starts")) {
    // Must come before the copy below, which reads one start for each track.
    if (starts.size() != count) {
      *line = lines.at("starts");
      return "'starts' has " + std::to_string(starts.size()) +
             (starts.size() == 1 ? " entry" : " entries") + ", 'tracks' has " +
             std::to_string(count);
    }
    for (size_t i = 0; i < count; ++i) c->tracks[i].start = starts[i];
  } else {
    // Without 'starts' the tracks follow each other without gaps: lengths 2250, 1800 and 3000
    // start at 0, 2250 and 4050. The sum has 64 bits so that long tracks cannot wrap it past the
    // check.
    uint64_t next = 0;
    for (size_t i = 0; i < count; ++i) {
      // Tested before the narrowing to 32 bits, and for a track's start only; the last track may
      // end beyond this sector.
      if (next > LAST_PACKABLE_SECTOR) {
        *line = lineOf("tracks", "tracks");
        return "track " + std::to_string(c->firstTrack + i) + " would start at sector " +
               std::to_string(next) + ", past the last track start (255:59:74)";
      }
      c->tracks[i].start = static_cast<uint32_t>(next);
      next += c->tracks[i].length;
    }
  }
  uint64_t end = 0;
  for (size_t i = 0; i < count; ++i) {
    // Matters for starts given by hand; the computed ones passed the same limit above.
    if (c->tracks[i].start > LAST_PACKABLE_SECTOR) {
      *line = lineOf("starts", "tracks");
      return "track " + std::to_string(c->firstTrack + i) + " starts at sector " +
             std::to_string(c->tracks[i].start) + ", past the last track start (255:59:74)";
    }
    uint64_t trackEnd = uint64_t{c->tracks[i].start} + c->tracks[i].length;
    // Takes the furthest end and not the last track's, because given starts need not rise.
    if (trackEnd > end) end = trackEnd;
  }
  // A given disc_sectors stands even when the tracks end elsewhere; the computed end is used only
  // without it.
  if (!lines.count("disc_sectors")) {
    if (end > UINT32_MAX) {
      *line = lineOf("tracks", "starts");
      return "the tracks end past sector 4294967295";
    }
    c->discSectors = static_cast<uint32_t>(end);
  }
  std::string infoKey;
  const std::string infoFault = checkDiscInfo(c->info, c->tracks, c->firstTrack, &infoKey);
  // checkDiscInfo blames cdtext_title for any CD-Text field, so when that key has no line, the
  // performer's line and then the songwriter's is taken.
  if (!infoFault.empty()) {
    *line = lineOf(infoKey.c_str(), "cdtext_performer");
    if (*line == 0) *line = lineOf("cdtext_songwriter", "cdtext_songwriter");
    return infoFault;
  }
  return std::string();
}

}  // namespace

// Three adjoining audio tracks of 30, 24 and 40 seconds at 75 sectors a second; 2250 + 1800 gives
// the third start, 4050.
std::vector<VdriveTrack> defaultVdriveTracks() {
  return {VdriveTrack{0, 2250, false}, VdriveTrack{2250, 1800, false},
          VdriveTrack{4050, 3000, false}};
}

bool parseVirtualDrive(const std::string& text, const std::string& path,
                       VirtualDriveConfig* config, std::string* errorLine) {
  // All work goes into this copy, so *config stays untouched when the description is refused.
  VirtualDriveConfig c;
  // Stands unless a 'tracks' line replaces it, so an empty description still makes a disc.
  c.tracks = defaultVdriveTracks();
  c.directory = directoryOf(path);
  std::vector<uint32_t> starts;
  KeyLines lines;
  int lineNumber = 0;
  // Editors that save UTF-8 may put a byte-order mark first; it is no text.
  size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // The <= allows a last, empty line after a final newline, which is skipped. For the last line
  // eol is the text's size, so pos becomes size + 1 and ends the loop.
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNumber;
    // Comes before comments are cut off, so a NUL inside a comment is refused too.
    if (line.find('\0') != std::string::npos) {
      *errorLine = fault(path, lineNumber, "a NUL byte: a drive description is text");
      return false;
    }
    size_t hash = line.find('#');
    // A '#' starts a comment anywhere in the line, so no value, not even a title or a path, can
    // contain one.
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;
    // Only the first '=' separates; later ones belong to the value.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *errorLine = fault(path, lineNumber, "expected 'key = value', got '" + line + "'");
      return false;
    }
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (key.empty()) {
      *errorLine = fault(path, lineNumber, "missing key before '='");
      return false;
    }
    // Tested before the value is applied, so a second line never overrides the first.
    if (lines.count(key)) {
      *errorLine = fault(path, lineNumber,
                         "key '" + key + "' given twice (first on line " +
                             std::to_string(lines[key]) + ")");
      return false;
    }
    std::string problem = applyKey(key, value, &c, &starts);
    if (!problem.empty()) {
      *errorLine = fault(path, lineNumber, problem);
      return false;
    }
    // finish tells from this map which keys were given, which the config's values alone would not
    // show.
    lines[key] = lineNumber;
  }
  int faultLine = 0;
  // Must follow the last line: keys may come in any order, and these checks compare them with each
  // other.
  std::string problem = finish(&c, starts, lines, &faultLine);
  if (!problem.empty()) {
    *errorLine = fault(path, faultLine, problem);
    return false;
  }
  *config = c;
  return true;
}

// The sector is signed so that positions before the disc can be asked about; a negative one lies
// in no range.
bool sectorInRanges(const std::vector<SectorRange>& ranges, int64_t sector) {
  for (const SectorRange& r : ranges) {
    if (sector >= r.first && sector <= r.last) return true;
  }
  return false;
}

// Two inclusive spans overlap when each starts no later than the other ends. first 10 with count 5
// covers 10 to 14, which touches 14-20 but not 15-20. An empty span touches nothing.
bool spanTouchesRanges(const std::vector<SectorRange>& ranges, int64_t first, int64_t count) {
  if (count <= 0) return false;
  int64_t last = first + count - 1;
  for (const SectorRange& r : ranges) {
    if (first <= r.last && last >= r.first) return true;
  }
  return false;
}

bool spanTouchesDataTrack(const VirtualDriveConfig& config, int64_t first, int64_t count) {
  for (const VdriveTrack& t : config.tracks) {
    // Both spans leave out their end here. A data track at 100 with length 50 is touched by a read
    // starting at 149 but not by one starting at 150. The 64-bit sum keeps a late track end from
    // wrapping.
    if (t.data && first < int64_t{t.start} + t.length && int64_t{t.start} < first + count) return true;
  }
  return false;
}

// 0 says that there are no tracks; three tracks from number 5 give 7.
uint32_t highestVdriveTrack(const VirtualDriveConfig& config) {
  if (config.tracks.empty()) return 0;
  return config.firstTrack + static_cast<uint32_t>(config.tracks.size()) - 1;
}

// Rounds the jitter up to a whole number of steps: jitter 100 with step 30 gives 129 / 30 = 4
// steps, or 120. The result can therefore be larger than the configured jitter. The division has
// to come before the multiplication, as the rounding lies in its lost remainder.
uint32_t largestVdriveShift(const VirtualDriveConfig& config) {
  if (config.jitterStep <= 1) return config.jitter;
  return static_cast<uint32_t>((uint64_t{config.jitter} + config.jitterStep - 1) / config.jitterStep *
                               config.jitterStep);
}

// Adds bits to the configured status and removes none, so a 'status' line cannot hide a missing
// disc or the C2 ability.
uint32_t reportedVdriveStatus(const VirtualDriveConfig& config) {
  return config.status | (config.noDisc ? STATUS_NO_DISC : 0u) | (config.c2 != C2Model::None ? STATUS_READS_C2 : 0u);
}

// Where ranges overlap, the first one in the description wins. The pointer leads into
// config.scratches and holds only while that list is unchanged.
const ScratchRange* scratchOf(const VirtualDriveConfig& config, int64_t sector) {
  for (const ScratchRange& s : config.scratches)
    if (sector >= s.sectors.first && sector <= s.sectors.last) return &s;
  return nullptr;
}

namespace {

// The salt gives each use its own unrelated values for the same sector, so the places and the
// misread bytes do not follow each other. A negative sector wraps to a large unsigned number,
// which is well defined.
uint64_t scratchHash(const VirtualDriveConfig& config, int64_t sector, uint64_t salt) {
  return mix64(mix64(config.modelSeed ^ salt) + static_cast<uint64_t>(sector) * GOLDEN_GAMMA);
}

}  // namespace

// The stream starts from the model seed and the sector alone, so repeated calls give the same
// places. places needs room for bytes entries, at most 2352, and they come in no sorted order.
void scratchPlaces(const VirtualDriveConfig& config, int64_t sector, uint32_t bytes, uint16_t* places) {
  // Floyd's sampling from a stream of the sector's own: distinct places.
  Random r;
  seedRandom(&r, scratchHash(config, sector, 0x510E527FADE682D1ull));
  bool taken[RAW_SECTOR_SIZE] = {};
  if (bytes > RAW_SECTOR_SIZE) bytes = RAW_SECTOR_SIZE;
  uint32_t n = 0;
  // Round j draws from 0 to j and takes j itself when the draw is already taken. j is free then,
  // as earlier rounds reached only smaller numbers. For 2 bytes j is 2350 and then 2351, and if
  // both draws give 7 the places are 7 and 2351.
  for (uint32_t j = RAW_SECTOR_SIZE - bytes; j < RAW_SECTOR_SIZE; ++j) {
    uint32_t p = static_cast<uint32_t>(uniformBelow(&r, j + 1));
    if (taken[p]) p = j;
    taken[p] = true;
    places[n++] = static_cast<uint16_t>(p);
  }
}

// The mask depends on seed, sector and place but not on the value, so a place is misread the same
// way each time.
uint8_t fixedMisread(const VirtualDriveConfig& config, int64_t sector, uint32_t place, uint8_t value) {
  const uint64_t h = mix64(scratchHash(config, sector, 0x9B05688C2B3E6C1Full) + place * GOLDEN_GAMMA);
  // The mask runs from 1 to 255 and is never 0, so the result always differs from value. With h %
  // 255 equal to 0 the mask is 1, and 0x10 becomes 0x11.
  return static_cast<uint8_t>(value ^ (1 + h % 255));
}
