/*
 * Checks the command line parser: how text becomes a number, how option values land in
 * GrabSettings, and which argument lists are refused with which message. A test hands its
 * arguments without a program name to parse, which puts one in front and has parseArguments fill a
 * fresh GrabSettings. Accepted lists are judged by the fields they leave behind. Refused ones are
 * judged by the exit code and by the exact text that errorText collects from printParseError.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

// The vector is taken by value, so putting a program name in front leaves the caller's row
// unchanged. The strings stay the caller's. No null pointer follows the last argument, so the
// count alone marks the end.
ParseOutcome parse(std::vector<const char*> args, GrabSettings* settings) {
  args.insert(args.begin(), "vostrel2");
  return parseArguments(static_cast<int>(args.size()), args.data(), settings);
}

// What printParseError writes for an outcome.
std::string errorText(const ParseOutcome& outcome) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&text, &size);
  printParseError(outcome, stream);
  // A memory stream sets text and size only when it is flushed or closed, so the close has to come
  // before both are read. The buffer it grew is then freed by hand, after the copy.
  std::fclose(stream);
  std::string result(text, size);
  std::free(text);
  return result;
}

}  // namespace

// Values wrap modulo 2^32 instead of stopping at the largest: 99999999999 - 23 * 4294967296 =
// 1215752191. One sign may stand directly before the digits, and reading ends at the first
// character that is no digit. Text without digits gives 0, not an error.
TEST(ReadNumber, ReadsLikeTheCommandLineDoes) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  const Case cases[] = {
      {"0", 0},           {"42", 42},          {" \t 7", 7},       {"+9", 9},        {"-1", 0xFFFFFFFF},
      {"-5", 0xFFFFFFFB}, {"12abc", 12},       {"x", 0},           {"", 0},          {"- 3", 0},
      {"--3", 0},         {"4294967296", 0},   {"4294967297", 1},  {"99999999999", 1215752191},
      {"\n5", 0},  // only blanks and tabs are skipped
  };
  for (const Case& c : cases) EXPECT_EQ(readNumber(c.text), c.value) << '"' << c.text << '"';
}

// From "d:\" only the letter is kept, in the case it was typed. The limit of 76 mismatches belongs
// to the default of 15 percent, so these two defaults have to change together.
TEST(ParseArguments, DefaultsWithALetterAlone) {
  GrabSettings s;
  ASSERT_TRUE(parse({"d:\\"}, &s).accepted);
  EXPECT_EQ(s.driveLetter, 'd');
  EXPECT_FALSE(s.showInfo || s.showToc || s.rawOutput || s.noProgress || s.debug || s.exitOnSyncError);
  EXPECT_EQ(s.startSector, -1);
  EXPECT_EQ(s.sectorCount, 0u);
  EXPECT_EQ(s.track, 0);
  EXPECT_TRUE(s.autoPreread);
  EXPECT_EQ(s.preread, 5);
  EXPECT_EQ(s.waitTenths, 1);
  EXPECT_EQ(s.spinupReads, 10);
  EXPECT_EQ(s.accuratePercent, 15u);
  EXPECT_EQ(s.mismatchLimit, 76u);
  EXPECT_EQ(s.retryLimit, 50u);
  EXPECT_STREQ(s.outputName, "Output.wav");
  EXPECT_FALSE(s.outputNamed);
}

// An option that needs a value takes the next argument even if it looks like an option. So -len
// swallows the first "-file", and parsing goes on at -track.
TEST(ParseArguments, EveryOptionReachesItsField) {
  GrabSettings s;
  ASSERT_TRUE(parse({"E", "-info", "-toc", "-raw", "-noprogress", "-debug", "-exit", "-start", "100", "-len", "-file",
                     "-track", "3", "-preread", "26", "-wait", "0", "-spinup", "256", "-accurate", "99", "-retry", "4294967295",
                     "-file", "a.wav", "-file", "b.wav"},
                    &s)
                  .accepted);
  EXPECT_EQ(s.driveLetter, 'E');
  EXPECT_TRUE(s.showInfo && s.showToc && s.rawOutput && s.noProgress && s.debug && s.exitOnSyncError);
  EXPECT_EQ(s.startSector, 100);
  EXPECT_EQ(s.sectorCount, 0u);  // "-file" was the value of -len
  EXPECT_EQ(s.track, 3);
  EXPECT_EQ(s.preread, 26);
  EXPECT_FALSE(s.autoPreread);
  EXPECT_EQ(s.waitTenths, 0);
  EXPECT_EQ(s.spinupReads, 0);  // 256 keeps its low 8 bits
  EXPECT_EQ(s.mismatchLimit, 506u);
  EXPECT_EQ(s.retryLimit, 0xFFFFFFFFu);
  EXPECT_STREQ(s.outputName, "b.wav");  // the last -file wins
  EXPECT_TRUE(s.outputNamed);
}

// Values are cut to the width of their field, not refused: 65539 is 65536 + 3, so -track stores 3,
// and 257 leaves 1 in -wait. For -preread the range check sees the cut value, which is why 65537
// passes as 1.
TEST(ParseArguments, NumbersAreStoredInTheirFieldsWidth) {
  struct Case {
    const char* option;
    const char* value;
    int64_t stored;
  };
  const Case cases[] = {
      {"-start", "-1", -1},        {"-start", "4294967295", -1}, {"-start", "2147483648", INT32_MIN},
      {"-len", "-5", 4294967291},  {"-track", "65539", 3},       {"-track", "x", 0},
      {"-wait", "257", 1},         {"-spinup", "-1", 255},        {"-preread", "65536", 5},  // low bits 0: automatic
      {"-preread", "65537", 1},    {"-retry", "12abc", 12},      {"-retry", "-0", 0},
      {"-retry", "--5", 0},  // no digits after the sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    GrabSettings s;
    ASSERT_TRUE(parse({"d", c.option, c.value}, &s).accepted);
    const std::string o = c.option;
    // Rows for -retry match none of the tests below and keep this first value. The 64-bit type
    // holds both -1 from -start and 4294967291 from -len without changing either.
    int64_t stored = s.retryLimit;
    if (o == "-start") stored = s.startSector;
    if (o == "-len") stored = s.sectorCount;
    if (o == "-track") stored = s.track;
    if (o == "-wait") stored = s.waitTenths;
    if (o == "-spinup") stored = s.spinupReads;
    if (o == "-preread") stored = s.preread;
    EXPECT_EQ(stored, c.stored);
  }
}

// The limits are the percentage of 512, rounded down: 15 gives 76.8 and so 76, 99 gives 506.88 and
// so 506.
TEST(ParseArguments, MismatchLimitFromThePercentage) {
  const std::pair<const char*, uint32_t> cases[] = {{"0", 0},    {"1", 5},    {"10", 51},  {"15", 76},
                                                    {"25", 128}, {"50", 256}, {"99", 506}};
  for (const auto& [percent, limit] : cases) {
    GrabSettings s;
    ASSERT_TRUE(parse({"d", "-accurate", percent}, &s).accepted);
    EXPECT_EQ(s.mismatchLimit, limit) << percent;
  }
}

// No arguments at all is refused too, with an empty message but the same exit code 242. For -retry
// the sign in the text decides: -1 is refused, while 4294967295, the same 32 bits, is accepted
// elsewhere in these tests. The -info rows show that a negative -len is refused whichever of the
// two options comes first.
TEST(ParseArguments, Errors) {
  // The rows below hold bare pointers into these strings, so the strings must be declared before
  // the table and stay unchanged while it is in use.
  const std::string longName(256, 'n');
  // Longer than any fixed message buffer: the argument is shown whole, with its line end.
  const std::string longUnknown = "-" + std::string(100000, 'u');
  const std::string longOption = "-x" + std::string(600, 'o');
  struct Case {
    std::vector<const char*> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, ""},
      {{"d", "-INFO"}, "Err: unknown parameter: -INFO\n"},
      {{"d", "-Info"}, "Err: unknown parameter: -Info\n"},
      {{"d", "e"}, "Err: unknown parameter: e\n"},
      {{"d", "-track", "3", "4"}, "Err: unknown parameter: 4\n"},
      {{"d", "-toc", "-len"}, "Err: option -len needs a value!\n"},
      {{"d", "-file"}, "Err: option -file needs a value!\n"},
      {{"d", "-preread", "27"}, "Err: invalid preread value!\n"},
      {{"d", "-preread", "-1"}, "Err: invalid preread value!\n"},
      {{"d", "-preread", "32768"}, "Err: invalid preread value!\n"},  // -32768 as 16 bits
      {{"d", "-accurate", "100"}, "Err: accurate must be 0..99"},
      {{"d", "-accurate", "-1"}, "Err: accurate must be 0..99"},
      {{"d", "-preread", "27", "-accurate", "100"}, "Err: invalid preread value!\n"},  // preread is checked first
      {{"d", "-file", longName.c_str()}, "Err: file name too long (at most 255 characters)!\n"},
      {{"d", "-retry", "-1"}, "Err: invalid retry value!\n"},
      {{"d", "-retry", " \t-50x"}, "Err: invalid retry value!\n"},
      {{"d", longUnknown.c_str()}, "Err: unknown parameter: " + longUnknown + "\n"},
      {{"d", "-toc", longOption.c_str(), "-raw"}, "Err: unknown parameter: " + longOption + "\n"},
      {{"d", "-track", "1", "-\xC3\xA9\xE2\x82\xAC"}, "Err: unknown parameter: -\xC3\xA9\xE2\x82\xAC\n"},
      {{"d", "-info", "-len", "-1"}, "Err: -len must not be negative with -info!\n"},
      {{"d", "-len", "2147483648", "-info"}, "Err: -len must not be negative with -info!\n"},  // -2^31 as 32 bits
  };
  for (const Case& c : cases) {
    GrabSettings s;
    const ParseOutcome outcome = parse(c.args, &s);
    // The trace is cut because one expected message holds more than 100000 characters; the
    // comparison below still uses the whole text.
    SCOPED_TRACE(c.message.substr(0, 80));
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.exitCode, 242);
    EXPECT_EQ(errorText(outcome), c.message);
  }
}

// The sign of -len is judged on the final value, not as each option is read: -5 followed by 3
// passes as 3. The largest count is 2^31 - 1, one below the value that Errors expects to be
// refused.
TEST(ParseArguments, PassCountsOfInfo) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    uint32_t sectorCount;
  };
  const Case cases[] = {
      {"the largest", {"d", "-info", "-len", "2147483647"}, 2147483647u},
      {"none given", {"d", "-info", "-len", "0"}, 0u},
      {"the last -len counts", {"d", "-info", "-len", "-5", "-len", "3"}, 3u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrabSettings s;
    ASSERT_TRUE(parse(c.args, &s).accepted);
    EXPECT_EQ(s.sectorCount, c.sectorCount);
  }
}

// This is the accepted side of the limit; Errors holds the refused side with 256 characters.
TEST(ParseArguments, LongestAcceptedFileName) {
  const std::string name(255, 'n');
  GrabSettings s;
  ASSERT_TRUE(parse({"d", "-file", name.c_str()}, &s).accepted);
  EXPECT_EQ(std::string(s.outputName), name);
}
