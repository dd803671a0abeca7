// The command-line parser on any argument vector: the input's NUL bytes
// separate the arguments, which may be empty, very long or not ASCII. An
// accepted command line must leave settings the rest of the program can
// trust; a refused one an error the program can print.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sectors.h"
#include "cli/command_line.h"
#include "fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1, "vostrel2");
  words.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back().push_back(static_cast<char>(data[i]));
  }
  if (size == 0) words.pop_back();  // no argument at all is a case of its own
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  GrabSettings s;
  const ParseOutcome outcome = parseArguments(argc, argv.data(), &s);
  if (!outcome.accepted) {
    require(outcome.exitCode == 242, "a refused command line ends with 242");
    require(outcome.message != nullptr && outcome.messageEnd != nullptr, "a refusal has its text");
    bool argumentIsOne = outcome.argument == nullptr;
    for (int i = 2; i < argc; ++i) argumentIsOne = argumentIsOne || outcome.argument == argv[i];
    require(argumentIsOne, "the named argument is one of the command line's options");
    static std::FILE* sink = std::fopen("/dev/null", "w");
    printParseError(outcome, sink);
    return 0;
  }
  require(argc >= 2 && s.driveLetter == argv[1][0], "the drive letter is the first argument's first character");
  require(s.preread >= 1 && s.preread <= 26, "preread 1 to 26");
  require(!s.autoPreread || s.preread == 5, "automatic preread starts at 5");
  require(s.accuratePercent <= 99, "accurate 0 to 99");
  require(s.mismatchLimit == s.accuratePercent * MATCH_WINDOW / 100, "the mismatch limit follows accurate");
  require(std::memchr(s.outputName, 0, sizeof s.outputName) != nullptr, "the output name is terminated");
  require(std::strlen(s.outputName) <= OUTPUT_NAME_MAX, "the output name fits");
  require(s.outputNamed || std::strcmp(s.outputName, "Output.wav") == 0, "an unnamed output keeps the default");
  return 0;
}
