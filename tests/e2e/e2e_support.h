// Running the built program as a user would: arguments, drive assignments in
// the environment, a working folder of its own; what comes back is the exit
// code and the exact bytes of standard output and standard error.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "build_banner.h"
#include "test_files.h"

struct ProgramRun {
  int exitCode = -1;    // the exit code, or -1 when the program did not exit normally
  int signal = 0;       // the signal that ended the program, 0 when it exited
  std::string out;      // standard output, byte for byte
  std::string err;      // standard error, byte for byte
};

// What a run is held to.
struct RunLimits {
  uint64_t fileSize = 0;      // non-zero: files of at most this many bytes; a write past it fails as on a full disk
  uint64_t addressSpace = 0;  // non-zero: bytes of address space (ulimit -v), so that memory runs out
  unsigned seconds = 120;     // a run still going after this is ended by SIGALRM
  bool unprivileged = false;  // run as user and group 65534 when the tests run as root, so that permissions hold
  std::string standardOutput;  // non-empty: standard output goes to this file (such as /dev/full), not captured
  bool fileSizeSignal = false;  // with fileSize: SIGXFSZ keeps its default action, ending a program that does not ignore it
};

// An address where nothing listens: a request there is refused at once.
constexpr const char* CLOSED_LOOPBACK_URL = "http://127.0.0.1:9";

// Runs the program in folder with args; env entries are added to a copy of
// the environment from which every VOSTREL2_DRIVE_ entry has been removed.
// The online services' addresses are CLOSED_LOOPBACK_URL, the cache is a
// folder of the run's own and only 127.0.0.1 may be asked, unless env sets
// VOSTREL2_ACCURATERIP_URL, VOSTREL2_MUSICBRAINZ_URL, VOSTREL2_COVERART_URL,
// XDG_CACHE_HOME, VOSTREL2_NETWORK_TIMEOUT or VOSTREL2_LOOPBACK_ONLY.
ProgramRun runProgram(const std::string& folder, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env, const RunLimits& limits);

// The same with the default limits, or only a file size limit.
ProgramRun runProgram(const std::string& folder, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {},
                      uint64_t fileSizeLimit = 0);

// Runs vostrel2-rip in folder, as runProgram runs vostrel2.
ProgramRun runRip(const std::string& folder, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {});
ProgramRun runRip(const std::string& folder, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env, const RunLimits& limits);

// Starts program in folder with args and the drive assignment
// VOSTREL2_DRIVE_<letter>=drive, standard error to errPath, and returns at
// once: the child's process id (the caller waits for it), or -1.
int startInBackground(const std::string& program, const std::string& folder, char letter, const std::string& drive,
                      const std::vector<std::string>& args, const std::string& errPath);

// Runs another program of the build (path) in folder with args.
ProgramRun runTool(const std::string& folder, const std::string& path, const std::vector<std::string>& args);

// The usage text.
extern const std::string USAGE;

// Whether the file is a WAV file whose RIFF and data sizes give the bytes it holds.
bool headerGivesItsData(const std::string& file);
