// Seeded random command lines against the built program and a small
// virtual drive: whatever the arguments, the program ends by itself with one
// of its exit codes, starts standard error with the banner, and writes to
// standard output only when -file - was given. A failing case prints its
// arguments, and the seed makes the whole sequence repeat.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const char* const OPTIONS[] = {"-info", "-toc",  "-raw",    "-noprogress", "-debug",   "-exit", "-start", "-len",
                               "-track", "-preread", "-wait", "-spinup",   "-accurate", "-retry", "-file"};
// Words near the options and values that sit on the edges of the checks.
const char* const ODD_WORDS[] = {"-INFO", "-Toc", "--toc", "-", "", "-track=1", " -raw", "-file ", "d", "e:",
                                 "\xC3\xA9", "-\xE2\x82\xAC", "%s%n%d", "\\", "-len-"};
const char* const NUMBERS[] = {"0",  "1",   "-1",  "2",   "3",          "26",         "27",     "99",
                               "100", "255", "256", "-256", "65535",    "65536",      "2147483647", "-2147483648",
                               "4294967295", "4294967296", "12abc", "x", " \t7", "+5", "--3", "73", "50"};

struct Generator {
  std::mt19937 random;
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(random() % n); }
  std::string junk() {
    std::string word;
    const uint32_t length = below(8) == 0 ? 200 + below(2000) : below(12);
    for (uint32_t i = 0; i < length; ++i) word.push_back(static_cast<char>(1 + below(255)));  // never NUL
    return word;
  }
  // Mostly values the checks accept, so that many runs reach the drive.
  std::string number() {
    static const char* const PLAIN[] = {"0", "1", "2", "5", "10", "26", "50", "99"};
    const uint32_t pick = below(10);
    if (pick < 6) return PLAIN[below(sizeof PLAIN / sizeof *PLAIN)];
    if (pick < 9) return NUMBERS[below(sizeof NUMBERS / sizeof *NUMBERS)];
    return std::to_string(static_cast<int32_t>(random()));
  }
  std::vector<std::string> commandLine() {
    std::vector<std::string> args;
    const uint32_t pick = below(40);
    if (pick == 0) return args;  // no argument at all
    args.push_back(pick == 1 ? junk() : pick == 2 ? "D" : "d");
    // -info takes -len as its count of passes over the disc, and many passes
    // take long by request: a line with -info has it once, with short lengths.
    const bool info = below(8) == 0;
    if (below(8) != 0) args.insert(args.end(), {"-wait", "0"});  // the default pause is a tenth of a second
    // Half the lines select something to grab, so that many runs get past the selection.
    const uint32_t selection = below(4);
    if (selection == 0) args.insert(args.end(), {"-track", below(2) ? "1" : "2"});
    if (selection == 1 && !info)
      args.insert(args.end(), {"-start", std::to_string(below(200)), "-len", std::to_string(1 + below(100))});
    if (info) args.push_back("-info");
    const uint32_t words = below(6);
    for (uint32_t w = 0; w < words; ++w) {
      const uint32_t kind = below(100);
      if (kind < 88) {
        const std::string option = OPTIONS[1 + below(sizeof OPTIONS / sizeof *OPTIONS - 1)];  // all but -info
        args.push_back(option);
        const bool takesValue = option == "-start" || option == "-len" || option == "-track" ||
                                option == "-preread" || option == "-wait" || option == "-spinup" ||
                                option == "-accurate" || option == "-retry" || option == "-file";
        // The last option now and then has no value. Elsewhere a missing value
        // would make the next word the value, and a -wait could then sleep.
        if (!takesValue || (w + 1 == words && below(6) == 0)) continue;
        if (option == "-wait") {
          args.push_back(below(2) ? "0" : "256");  // no real pauses: both read as no wait
        } else if (option == "-file") {
          const uint32_t name = below(6);
          args.push_back(name == 0   ? "-"
                         : name == 1 ? "/dev/full"
                         : name == 2 ? "no/such/dir.wav"
                         : name == 3 ? junk()
                                     : "g.wav");
        } else if (option == "-len" && info) {
          args.push_back(std::to_string(below(4)));
        } else {
          args.push_back(number());
        }
      } else if (kind < 94) {
        args.push_back(ODD_WORDS[below(sizeof ODD_WORDS / sizeof *ODD_WORDS)]);
      } else if (kind < 97) {
        args.push_back(number());
      } else {
        args.push_back(junk());
      }
    }
    return args;
  }
};

bool givesStandardOutput(const std::vector<std::string>& args) {
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "-file" && args[i + 1] == "-") return true;
  return false;
}

std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + (a.size() > 60 ? a.substr(0, 60) + "..." : a) + "] ";
  return text;
}

TEST(CommandLineFuzz, AnyArgumentsEndWithAnExitCodeOfTheProgramAndTheBanner) {
  TempFolder folder;
  // Two short tracks and a drive that jitters a little, so that a grab ends quickly.
  const std::string drive = writeFile(folder.path, "d.vdrive", "tracks = 120 60\njitter = 40\nmodel_seed = 2\n");
  Generator generator{std::mt19937(20261218)};
  const auto start = std::chrono::steady_clock::now();
  int runs = 0;
  for (; runs < 3000; ++runs) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(90)) break;
    const std::vector<std::string> args = generator.commandLine();
    SCOPED_TRACE("run " + std::to_string(runs) + ": " + shown(args));
    RunLimits limits;
    limits.seconds = 30;
    const ProgramRun run = runProgram(folder.path, args, {{"VOSTREL2_DRIVE_D", drive}}, limits);
    EXPECT_EQ(run.signal, 0);
    EXPECT_GE(run.exitCode, 0);
    // 246: a disc end the drive did not deliver; 247: sectors whose reads never agreed.
    EXPECT_LE(run.exitCode, 247);
    EXPECT_EQ(run.err.rfind(BANNER, 0), 0u);
    if (!givesStandardOutput(args)) {
      EXPECT_EQ(run.out.size(), 0u);
    }
    for (const std::string& name : listFolder(folder.path))
      if (name != "d.vdrive") unlink((folder.path + "/" + name).c_str());
    if (testing::Test::HasFailure()) break;
  }
  RecordProperty("runs", runs);
  EXPECT_GE(runs, 300) << "too few command lines tried in the time";
}

}  // namespace
