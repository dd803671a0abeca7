/*
 * Starts the built programs as child processes and collects what they leave behind. The functions
 * that wait for a result all go through runIn, which prepares the argument and environment arrays,
 * forks, sets up streams and limits in the child, waits, and then reads the captured streams back
 * from files. startInBackground forks on its own, captures standard error alone and leaves the
 * waiting to its caller. Both paths use ONLINE_DEFAULTS to keep a run off the network.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/little_endian.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

const std::string USAGE =
    "Usage:\n"
    "Vostrel2 <CD Drive Letter> [options]\n"
    "where options are:\n"
    "  -info        -- show CD information\n"
    "  -toc         -- show table of contents and return number of tracks in rc\n"
    "  -track No    -- select track number\n"
    "  -start No    -- select sector number to start reading\n"
    "  -len qty     -- select sectors quantity to read\n"
    "  -preread N   -- set preread sectors for synchronization (def=0, 0=auto)\n"
    "  -wait N      -- set drive spinup time to N*0.1 sec (def=1, i.e. 0.1 sec)\n"
    "  -spinup N    -- spinup reads N times before grabbing (def=10)\n"
    "  -accurate N  -- set possible jitter errors in data to N% (def=15%)\n"
    "  -retry N     -- set max synchronize rereading count to N (def=50)\n"
    "  -file name   -- file to save CD-DA data ('-' means stdout)\n"
    "  -raw         -- save RAW data (default RIFF WAV format)\n"
    "  -exit        -- exit on synchronization error\n"
    "  -noprogress  -- no progress report while working\n"
    "  -debug       -- debug output\n"
    "for more info see documentation.\n";

namespace {

// An entry added here takes effect on both launch paths: runIn drops the inherited value and adds
// this one unless the test gives its own, and startInBackground overwrites it. The value beside
// XDG_CACHE_HOME is never used, since both loops build a path for that name.
const std::pair<std::string, std::string> ONLINE_DEFAULTS[] = {
    {"VOSTREL2_ACCURATERIP_URL", CLOSED_LOOPBACK_URL},
    {"VOSTREL2_MUSICBRAINZ_URL", CLOSED_LOOPBACK_URL},
    {"VOSTREL2_COVERART_URL", CLOSED_LOOPBACK_URL},
    {"VOSTREL2_LOOPBACK_ONLY", "1"},
    {"VOSTREL2_NETWORK_TIMEOUT", "2"},
    {"XDG_CACHE_HOME", ""},
};

ProgramRun runIn(const std::string& folder, const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env, const RunLimits& limits) {
  // The captured streams live outside the program's folder, so that the
  // folder shows exactly the files the program made.
  TempFolder capture;
  const std::string outPath = capture.path + "/stdout";
  const std::string errPath = capture.path + "/stderr";

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    // The name is compared together with its equals sign, so that a longer variable name with the
    // same beginning is kept. The drive prefix is compared over its 15 characters, which drops the
    // assignments of all letters.
    bool online = false;
    for (const auto& [name, value] : ONLINE_DEFAULTS)
      online = online || std::strncmp(*entry, (name + "=").c_str(), name.size() + 1) == 0;
    if (std::strncmp(*entry, "VOSTREL2_DRIVE_", 15) != 0 && !online) environment.push_back(*entry);
  }
  // No run reaches a service on the network: unless the test names its own
  // server, every address is a closed port of 127.0.0.1, the cache is the
  // run's own and the program refuses any other host.
  for (const auto& [name, value] : ONLINE_DEFAULTS) {
    // A name that the test sets itself is left out here, so that the program does not get two
    // entries for it.
    bool given = false;
    for (const auto& entry : env) given = given || entry.first == name;
    if (!given) environment.push_back(name + "=" + (name == "XDG_CACHE_HOME" ? capture.path + "/cache" : value));
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, so that vector must not grow or change
  // from here to the execve. The same holds for argStrings and argv below.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Empties the stdio buffers first, so that the child's copy of them holds no pending test
  // output.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = limits.standardOutput.empty() ? open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                                  : open(limits.standardOutput.c_str(), O_WRONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    // The files are opened before chdir, so a relative standardOutput counts from the tests'
    // folder, while a relative program path would count from the run's. A step that fails in the
    // child shows up in the test as exit code 127.
    if (out < 0 || err < 0 || in < 0 || chdir(folder.c_str()) != 0) _exit(127);
    if (limits.fileSize != 0) {
      // Past the limit a write fails with EFBIG instead of killing the process.
      if (!limits.fileSizeSignal) signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{limits.fileSize, limits.fileSize};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (limits.addressSpace != 0) {
      const rlimit limit{limits.addressSpace, limits.addressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    // The group is changed first, because after setuid the process may no longer change it. The
    // stream files are already open and the folder already entered, so the new user needs no
    // rights for those steps.
    if (limits.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
    // The alarm survives the exec: a run that hangs ends instead of holding the tests.
    alarm(limits.seconds);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    // One of the two fields changes: a normal exit leaves signal at 0, and a run ended by its
    // alarm gives signal SIGALRM and leaves exitCode at -1. If fork fails, both keep their
    // defaults.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

}  // namespace

ProgramRun runProgram(const std::string& folder, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env, const RunLimits& limits) {
  return runIn(folder, VOSTREL2_BINARY, args, env, limits);
}

ProgramRun runProgram(const std::string& folder, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env, uint64_t fileSizeLimit) {
  RunLimits limits;
  limits.fileSize = fileSizeLimit;
  return runIn(folder, VOSTREL2_BINARY, args, env, limits);
}

ProgramRun runRip(const std::string& folder, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env) {
  return runIn(folder, VOSTREL2_RIP, args, env, RunLimits());
}

ProgramRun runRip(const std::string& folder, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env, const RunLimits& limits) {
  return runIn(folder, VOSTREL2_RIP, args, env, limits);
}

int startInBackground(const std::string& program, const std::string& folder, char letter, const std::string& drive,
                      const std::vector<std::string>& args, const std::string& errPath) {
  // Unlike runIn, this path keeps inherited drive assignments of other letters, and the child
  // writes to the tests' own standard output.
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::string assignment = std::string("VOSTREL2_DRIVE_") + letter + "=" + drive;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (err < 0 || in < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(err, 2);
    // The variables are set in the child only, so the tests' own environment stays as it was.
    // putenv keeps the pointer itself, and assignment lives until the execv.
    putenv(&assignment[0]);
    for (const auto& [name, value] : ONLINE_DEFAULTS)
      setenv(name.c_str(), name == "XDG_CACHE_HOME" ? (errPath + ".cache").c_str() : value.c_str(), 1);
    alarm(60);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

ProgramRun runTool(const std::string& folder, const std::string& path, const std::vector<std::string>& args) {
  return runIn(folder, path, args, {}, RunLimits());
}

bool headerGivesItsData(const std::string& file) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.data());
  // The size is tested first, so that the reads at offsets 4 and 40 stay inside the file. The RIFF
  // size leaves out the first 8 bytes and the data size all 44 of the header: a file of 1048576
  // bytes must say 1048568 and 1048532.
  return file.size() >= 44 && file.compare(0, 4, "RIFF") == 0 && file.compare(36, 4, "data") == 0 &&
         readLe32(bytes + 4) == file.size() - 8 && readLe32(bytes + 40) == file.size() - 44;
}
