/*
 * Turns the argument list into settings in one pass over an option table, then checks the values
 * that depend on the finished pass. Parsing prints nothing and hands back an outcome; only the
 * outermost function prints and ends the process. The grab options are copied from settings that
 * have already passed these checks, since the mismatch limit and the automatic preread are worked
 * out there.
 */
#include "cli/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/sectors.h"
#include "cli/banner.h"
#include "base/exit_codes.h"
#include "base/shown_text.h"
#include "cli/usage.h"

namespace {

constexpr int16_t MAX_PREREAD = 26;  // one chunk less one sector
constexpr uint32_t MAX_ACCURATE_PERCENT = 99;

enum class OptionKind { Flag, Number, Name };

// An entry's position in the table is also its case number in applyOption, so adding or moving one
// means renumbering there. The kind decides whether the next argument is consumed as a value.
struct OptionEntry {
  const char* name;
  OptionKind kind;
};

// Looked up in this order; the first equal name decides.
constexpr OptionEntry OPTIONS[] = {
    {"-info", OptionKind::Flag},    {"-toc", OptionKind::Flag},      {"-raw", OptionKind::Flag},
    {"-noprogress", OptionKind::Flag}, {"-debug", OptionKind::Flag}, {"-exit", OptionKind::Flag},
    {"-start", OptionKind::Number}, {"-len", OptionKind::Number},    {"-track", OptionKind::Number},
    {"-preread", OptionKind::Number}, {"-wait", OptionKind::Number}, {"-spinup", OptionKind::Number},
    {"-accurate", OptionKind::Number}, {"-retry", OptionKind::Number}, {"-file", OptionKind::Name},
};

// The outcome holds the pointers, not copies: the texts must outlive it, as string literals and
// argv entries do. accepted keeps its default of false.
ParseOutcome refuse(const char* message, const char* argument = nullptr, const char* messageEnd = "") {
  ParseOutcome outcome;
  outcome.exitCode = EXIT_COMMAND_LINE;
  outcome.message = message;
  outcome.argument = argument;
  outcome.messageEnd = messageEnd;
  return outcome;
}

// Stores one option; value is null for flags.
void applyOption(int index, const char* value, GrabSettings* s) {
  const uint32_t number = value ? readNumber(value) : 0;
  switch (index) {
    case 0: s->showInfo = true; break;
    case 1: s->showToc = true; break;
    case 2: s->rawOutput = true; break;
    case 3: s->noProgress = true; break;
    case 4: s->debug = true; break;
    case 5: s->exitOnSyncError = true; break;
    // Narrow fields keep the low bits of the number, with their own signedness.
    case 6: s->startSector = static_cast<int32_t>(number); break;
    case 7: s->sectorCount = number; break;
    case 8: s->track = static_cast<uint16_t>(number); break;
    // The signed type keeps a negative entry negative: -3 is read as 4294967293, becomes -3 again
    // here and fails the range check.
    case 9: s->preread = static_cast<int16_t>(number); break;
    case 10: s->waitTenths = static_cast<uint8_t>(number); break;
    case 11: s->spinupReads = static_cast<uint8_t>(number); break;
    case 12: s->accuratePercent = number; break;
    case 13: s->retryLimit = number; break;
    case 14:
      // The caller has already held the length to OUTPUT_NAME_MAX; the extra byte is the
      // terminating zero.
      std::memcpy(s->outputName, value, std::strlen(value) + 1);
      // Keeps resolveRange from replacing the name with one made from the track number.
      s->outputNamed = true;
      break;
    default: break;
  }
}

// A value that reads as a number below zero: a minus sign and a non-zero magnitude.
bool isNegativeNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  // readNumber gives the wrapped value, so its sign is lost and the text has to be looked at: "-5"
  // counts as negative, "-0" does not.
  return *text == '-' && readNumber(text) != 0;
}

int findOption(const char* argument) {
  for (int i = 0; i < static_cast<int>(sizeof OPTIONS / sizeof OPTIONS[0]); ++i)
    if (std::strcmp(argument, OPTIONS[i].name) == 0) return i;
  return -1;
}

}  // namespace

uint32_t readNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  // Steps over either sign, but only a minus sets the flag.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;
  // "12x" goes 1, then 12, and stops at the x.
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  // "-1" gives 4294967295, which the cast for startSector turns back into -1.
  return negative ? 0u - value : value;
}

ParseOutcome parseArguments(int argc, const char* const* argv, GrabSettings* settings) {
  if (argc < 2) return refuse("");
  // Only the first character counts, so "d:" and "d" name the same drive.
  settings->driveLetter = argv[1][0];

  bool negativeRetry = false;
  for (int i = 2; i < argc; ++i) {
    const int option = findOption(argv[i]);
    if (option < 0) return refuse("Err: unknown parameter: ", argv[i], "\n");
    const char* value = nullptr;
    if (OPTIONS[option].kind != OptionKind::Flag) {
      if (i + 1 >= argc) return refuse("Err: option ", argv[i], " needs a value!\n");
      // Advancing i here keeps the value from being looked up as an option, so one that begins
      // with a minus is accepted as a value.
      value = argv[++i];
      if (OPTIONS[option].kind == OptionKind::Name && std::strlen(value) > OUTPUT_NAME_MAX)
        return refuse("Err: file name too long (at most 255 characters)!\n");
    }
    // Noted from the text before the number is stored unsigned. Each -retry overwrites the flag,
    // as it does the limit, so the last one decides.
    if (std::strcmp(OPTIONS[option].name, "-retry") == 0) negativeRetry = isNegativeNumber(value);
    applyOption(option, value, settings);
  }

  // Has to come before the range check, which refuses 0.
  if (settings->preread == 0) {
    settings->autoPreread = true;
    settings->preread = 5;
  }
  if (settings->preread > MAX_PREREAD || settings->preread <= 0)
    return refuse("Err: invalid preread value!\n");
  if (settings->accuratePercent > MAX_ACCURATE_PERCENT) return refuse("Err: accurate must be 0..99");
  // Multiplying first matters: a percent of at most 99 divided by 100 would be 0 in whole numbers.
  settings->mismatchLimit = settings->accuratePercent * MATCH_WINDOW / 100;
  // Stored unsigned, a negative limit would never be reached and a chunk that
  // never aligns would be read again without end.
  if (negativeRetry) return refuse("Err: invalid retry value!\n");
  // -info takes the length as its pass count; a negative one would ask for
  // over two thousand million passes.
  if (settings->showInfo && static_cast<int32_t>(settings->sectorCount) < 0)
    return refuse("Err: -len must not be negative with -info!\n");

  ParseOutcome outcome;
  outcome.accepted = true;
  return outcome;
}

GrabOptions grabOptions(const GrabSettings& settings) {
  GrabOptions options;
  options.startSector = settings.startSector;
  options.sectorCount = settings.sectorCount;
  options.prereadPolicy = settings.autoPreread ? PrereadPolicy::Fitted : PrereadPolicy::Fixed;
  // Loses nothing after parseArguments has accepted the settings, which leaves 1 to 26 here.
  options.preread = static_cast<uint16_t>(settings.preread);
  options.waitTenths = settings.waitTenths;
  options.spinupReads = settings.spinupReads;
  options.mismatchLimit = settings.mismatchLimit;
  options.retryLimit = settings.retryLimit;
  options.exitOnSyncError = settings.exitOnSyncError;
  options.debug = settings.debug;
  options.noProgress = settings.noProgress;
  options.outputName = settings.outputName;
  options.rawOutput = settings.rawOutput;
  return options;
}

void printParseError(const ParseOutcome& outcome, std::FILE* stream) {
  std::fputs(outcome.message, stream);
  if (outcome.argument != nullptr) std::fputs(shownText(outcome.argument), stream);
  std::fputs(outcome.messageEnd, stream);
}

// Returns only when the settings were accepted. The usage text goes out before the error, so that
// the error is the last thing on the screen.
void parseCommandLine(int argc, const char* const* argv, GrabSettings* settings) {
  printBanner();
  const ParseOutcome outcome = parseArguments(argc, argv, settings);
  if (outcome.accepted) return;
  printUsage();
  printParseError(outcome, stderr);
  std::exit(outcome.exitCode);
}
