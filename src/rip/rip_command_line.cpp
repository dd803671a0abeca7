/*
 * Reads the arguments from left to right into a private copy of the settings, which reaches the
 * caller only when the whole line is valid and asks for a rip or a log check. Each argument is
 * matched against OPTIONS or taken as the drive letter; apply() then checks an option's value and
 * stores it, and reports a fault as text that the parser turns into the error line. What to do is
 * decided along the way, by a ranking of the requests that does not depend on their order. Rules
 * that join several arguments, such as the need for a drive, are checked after the last one.
 */
#include "rip/rip_command_line.h"

#include <cstring>

namespace {

// Takes plain decimal digits only: no sign, space or empty text. Ten digits at most keep v far
// below the range of 64 bits, so the sum cannot wrap before it is compared with limit; leading
// zeros count towards the ten. *value is written only on success.
bool parseNumber(const std::string& s, uint64_t limit, uint64_t* value) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > limit) return false;
  *value = v;
  return true;
}

// Strips one sign and leaves the rest to parseNumber, so "-" fails for want of digits and "+-5"
// fails at its second sign. "-30" becomes the digits "30", then n = 30 and the result -30. The
// limit applies to the size without sign and is thus the same both ways.
bool parseOffset(const std::string& s, int32_t* offset) {
  if (s.empty()) return false;
  const bool negative = s[0] == '-';
  const std::string digits = (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
  uint64_t n = 0;
  if (!parseNumber(digits, RIP_OFFSET_LIMIT, &n)) return false;
  *offset = negative ? -static_cast<int32_t>(n) : static_cast<int32_t>(n);
  return true;
}

// A drive letter, with or without its colon.
bool isDriveLetter(const std::string& s) {
  const bool letter = !s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
  return letter && (s.size() == 1 || (s.size() == 2 && s[1] == ':'));
}

// An option's long name is also the key by which apply() finds its branch, and a shortName of 0
// means there is no short form. takesValue decides whether the parser may consume the next
// argument.
struct Option {
  const char* longName;
  char shortName;
  bool takesValue;
};

// A new option needs its row here and a branch in apply(): with the row alone it would be accepted
// and do nothing. The order of the rows has no effect as long as the names differ.
const Option OPTIONS[] = {
    {"help", 'h', false},         {"version", 'V', false},     {"offset", 0, true},
    {"output", 'o', true},        {"format", 'f', true},       {"compression", 'c', true},
    {"tracks", 't', true},        {"accuraterip", 'a', true},  {"no-progress", 0, false},
    {"offline", 0, false},        {"find-offset", 0, false},   {"release", 0, true},
    {"naming", 0, true},          {"no-cover", 0, false},
    {"overwrite", 0, false},     {"check-log", 0, true},   {"verify", 0, true},
    {"trust-c2", 0, false},
};

// An MBID: 36 characters, hexadecimal digits in groups of 8-4-4-4-12.
bool isMbid(const std::string& s) {
  // The length is checked first, so the loop needs to judge only the character at each place. The
  // dashes stand at 8, 13, 18 and 23, after groups of 8, 4, 4 and 4. Hexadecimal letters must be
  // lower case; an ID in capitals is refused.
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Applies one option; returns an empty string or the fault.
std::string apply(const Option& o, const std::string& value, RipSettings* s, RipRequest* request) {
  // A repeated option overwrites the earlier value, so the last one counts; a second --tracks
  // replaces the list and does not add to it. On a fault s may hold the options applied before,
  // which does no harm because the caller then drops its copy.
  const std::string name = o.longName;
  uint64_t n = 0;
  if (name == "help") *request = RipRequest::Help;
  else if (name == "version") {
    // Help outranks Version, and both outrank CheckLog, whatever the order: "-V -h" and "-h -V"
    // both end as Help.
    if (*request != RipRequest::Help) *request = RipRequest::Version;
  } else if (name == "offset") {
    if (!parseOffset(value, &s->offset))
      return "bad offset '" + value + "' (samples from -6000 to +6000)";
  } else if (name == "output") {
    if (value.empty()) return "--output needs a folder";
    s->outputDir = value;
  } else if (name == "format") {
    if (value == "flac") s->format = RipFormat::Flac;
    else if (value == "wav") s->format = RipFormat::Wav;
    else return "bad format '" + value + "' (flac or wav)";
  } else if (name == "compression") {
    if (!parseNumber(value, 8, &n)) return "bad compression level '" + value + "' (0 to 8)";
    s->compression = static_cast<uint32_t>(n);
  } else if (name == "tracks") {
    if (!parseTrackList(value, &s->tracks))
      return "bad track list '" + value + "' (such as 1-3,5,9-; tracks 1 to 99)";
  } else if (name == "accuraterip") {
    if (value.empty()) return "--accuraterip needs a dBAR file";
    s->accurateRipFile = value;
  } else if (name == "no-progress") {
    s->noProgress = true;
  } else if (name == "offline") {
    s->offline = true;
  } else if (name == "find-offset") {
    s->findOffset = true;
  } else if (name == "release") {
    if (!isMbid(value)) return "bad release '" + value + "' (a MusicBrainz ID such as 0e4d0ba5-7a3c-4a5b-9b0e-1f2d3c4b5a69)";
    s->release = value;
  } else if (name == "naming") {
    if (value == "album") s->naming = RipNaming::Album;
    else if (value == "plain") s->naming = RipNaming::Plain;
    else return "bad naming '" + value + "' (album or plain)";
  } else if (name == "no-cover") {
    s->noCover = true;
  } else if (name == "overwrite") {
    s->overwrite = true;
  } else if (name == "verify") {
    if (value == "auto") s->verify = VerifyPolicy::Auto;
    else if (value == "test") s->verify = VerifyPolicy::Test;
    else if (value == "none") s->verify = VerifyPolicy::None;
    else return "bad verify policy '" + value + "' (auto, test or none)";
  } else if (name == "trust-c2") {
    s->trustC2 = true;
  } else if (name == "check-log") {
    if (value.empty()) return "--check-log needs a rip.log";
    s->checkLogFile = value;
    // Takes over only from the default, so a Help or Version asked for earlier stays. The file
    // name is stored in either case.
    if (*request == RipRequest::Rip) *request = RipRequest::CheckLog;
  }
  return std::string();
}

}  // namespace

// No list means every track. With "1-3,5,9-" the spans are 1 to 3, 5 to 5 and 9 to 0, where a last
// of 0 leaves the end open: track 7 is in none of them, track 12 is in the third. Spans may
// overlap, as one hit is enough.
bool trackWanted(const RipSettings& settings, uint32_t track) {
  if (settings.tracks.empty()) return true;
  for (const TrackSpan& span : settings.tracks) {
    if (track >= span.first && (span.last == 0 || track <= span.last)) return true;
  }
  return false;
}

bool parseTrackList(const std::string& text, std::vector<TrackSpan>* spans) {
  std::vector<TrackSpan> out;
  size_t at = 0;
  // Runs once more when at equals the text's length, so an empty list or a comma at the end yields
  // an empty item, which parseNumber refuses. After the last item at is one past the length and
  // the loop ends.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(at, comma - at);
    const size_t dash = item.find('-');
    uint64_t first = 0;
    uint64_t last = 0;
    if (dash == std::string::npos) {
      if (!parseNumber(item, 99, &first) || first == 0) return false;
      last = first;
    } else {
      if (!parseNumber(item.substr(0, dash), 99, &first) || first == 0) return false;
      const std::string end = item.substr(dash + 1);
      // Only an empty end leaves last at 0, the mark of an open range. A written 0, as in "5-0",
      // fails because it is below first, and so does "5-3". In "1-2-3" the end is "2-3", which is
      // no number.
      if (!end.empty() && (!parseNumber(end, 99, &last) || last < first)) return false;
    }
    out.push_back(TrackSpan{static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
    at = comma + 1;
  }
  *spans = out;
  return true;
}

RipRequest parseRipCommandLine(int argc, const char* const* argv, RipSettings* settings,
                               std::string* errorLine) {
  // Starts from the caller's values, so whatever the command line does not mention keeps the
  // setting it came with.
  RipSettings s = *settings;
  RipRequest request = RipRequest::Rip;
  bool haveDrive = false;
  bool optionsEnded = false;
  auto fail = [&](const std::string& what) {
    *errorLine = "Err: " + what;
    return RipRequest::Error;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const Option* option = nullptr;
    std::string value;
    bool inlineValue = false;
    // After "--" every argument is taken as a drive letter, even one that begins with a dash.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const size_t equals = arg.find('=');
      // For "--offset=5" the equals sign is at 8, so the name is the 6 characters from 2 on and
      // the value is "5". Names must match in full; a shortened one is unknown.
      const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      for (const Option& o : OPTIONS) {
        if (name == o.longName) option = &o;
      }
      if (option == nullptr) return fail("unknown option '--" + name + "'");
      if (equals != std::string::npos) {
        if (!option->takesValue) return fail("--" + name + " takes no value");
        value = arg.substr(equals + 1);
        // Kept apart from value because an inline value may be empty: "--output=" must reach
        // apply() as an empty folder and be refused there, not swallow the next argument.
        inlineValue = true;
      }
    } else if (!optionsEnded && arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
      for (const Option& o : OPTIONS) {
        if (o.shortName != 0 && arg[1] == o.shortName) option = &o;
      }
      if (option == nullptr) return fail("unknown option '" + arg.substr(0, 2) + "'");
      // What follows the letter is its value, as in "-fwav". Short options cannot be joined: "-hV"
      // is refused because -h takes no value.
      if (arg.size() > 2) {
        if (!option->takesValue) return fail("unknown option '" + arg + "'");
        value = arg.substr(2);
        inlineValue = true;
      }
    } else {
      if (!isDriveLetter(arg)) return fail("'" + arg + "' is not a drive letter (A to Z)");
      if (haveDrive) return fail("more than one drive letter ('" + arg + "')");
      s.driveLetter = arg[0];
      haveDrive = true;
      continue;
    }
    if (option->takesValue && !inlineValue) {
      if (i + 1 >= argc) return fail("--" + std::string(option->longName) + " needs a value");
      // The next argument is taken as it stands, even with a dash in front, which is what lets
      // "--offset -30" work.
      value = argv[++i];
    }
    const std::string fault = apply(*option, value, &s, &request);
    if (!fault.empty()) return fail(fault);
  }
  // Checked last because the drive letter may come after the options. Help and Version need no
  // drive and do not mind one.
  if (request == RipRequest::Rip && !haveDrive) return fail("no drive letter");
  if (request == RipRequest::CheckLog && haveDrive) return fail("--check-log reads a log, not a drive");
  if (request == RipRequest::Rip || request == RipRequest::CheckLog) *settings = s;
  return request;
}

// Written by hand, not built from OPTIONS. The offset range and the compression levels stand here
// and in the faults of apply() as plain text, so a change to RIP_OFFSET_LIMIT or to a parser's
// limit must be carried into both.
const char* ripUsage() {
  return "Usage: vostrel2-rip <drive letter> [options]\n"
         "Rips every audio track of the disc with vostrel2's grab, corrected for the\n"
         "drive's read offset, to FLAC or WAV files with a CUE sheet and rip.log.\n"
         "\n"
         "  --offset N          the drive's read offset in samples (-6000 to +6000, default 0)\n"
         "  -o, --output DIR    folder of the files, made when missing (default: a new\n"
         "                      folder named for the disc)\n"
         "      --overwrite     replace the rip the folder already holds\n"
         "  -f, --format FMT    flac (default) or wav\n"
         "  -c, --compression N FLAC compression level 0 to 8 (default 5)\n"
         "  -t, --tracks LIST   only these tracks, such as 1-3,5,9-\n"
         "  -a, --accuraterip FILE  check every track against this dBAR file (default:\n"
         "                      the disc's, fetched from AccurateRip)\n"
         "      --offline       no network request: nothing is fetched\n"
         "      --find-offset   find the drive's read offset from the disc's AccurateRip\n"
         "                      checksums, and rip nothing (252: not found)\n"
         "      --release MBID  tag with this MusicBrainz release of the disc (default:\n"
         "                      the first)\n"
         "      --naming NAMES  album (default: \"NN - <title>.flac\" with the release\n"
         "                      known) or plain (NN.flac)\n"
         "      --no-cover      no front cover (cover.jpg and the FLAC picture)\n"
         "      --verify HOW    prove every track: auto (default) reads again each track\n"
         "                      AccurateRip does not find accurate; test reads every\n"
         "                      track again; none proves nothing\n"
         "      --trust-c2      a track read without C2 flags or sync errors on a drive\n"
         "                      that reports C2 is proven without a test pass\n"         "      --no-progress   no progress lines\n"
         "      --check-log FILE  check that a rip.log is as written (its closing SHA-256)\n"
         "  -h, --help          this text\n"
         "  -V, --version       the version\n"
         "\n"
         "The drive letter names a device as for vostrel2: VOSTREL2_DRIVE_<L> in the\n"
         "environment, /dev/sr0 for D without it. Exit codes, the first that applies:\n"
         "251 a track not accurate; 250 sync errors or unreadable sectors; 253 sectors\n"
         "whose reads never agreed; 252 (--verify none) a track not in the database;\n"
         "0 every track secure (or, with --verify none, clean); 254 with --check-log,\n"
         "a log changed or without its digest; 241 the drive or the system failed;\n"
         "242 a bad command line; 243 no such track; 244 the output could not be\n"
         "written; 128 + a signal that stopped the rip.\n";
}
