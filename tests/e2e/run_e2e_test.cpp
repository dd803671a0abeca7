// The program from its command line to its hand-over points, through the
// built binary and virtual drives: exact stderr, exit code, and no file made.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// Twelve audio tracks of 1000 sectors: track t starts at (t - 1) * 1000, the disc holds 12000.
const char* const DISC12 = "tracks = 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000\n";
// Comes after the usage text, with exit code 242, but only once the drive and its disc have passed
// their checks: with no_disc = yes the same lone "d" ends in "no disk in CD drive" and 241.
const std::string SELECT = "Err: you must select start sector and length or track number!\n";
// The listing of "tracks = 600 300:data".
const std::string TWO_TRACK_LISTING =
    "No. Type      Start   Length  Time\n"
    "-----------------------------------\n"
    "01  CDDA          0      600  00:08\n"
    "02  DATA        600      300  00:04\n"
    "-----------------------------------\n"
    "2 tracks 900 sectors 00:12 time\n";

// The "to" sector is exclusive, so it is one past the last sector written: 1000 sectors from 2000
// read "from 2000 to 3000". Callers pass the count left after truncation, not the length asked for
// on the command line.
std::string announce(const std::string& name, long count, long from) {
  return "Write to file '" + name + "'.\nProcess " + std::to_string(count) + " sectors (from " +
         std::to_string(from) + " to " + std::to_string(from + count) + ").\n";
}

// How a run ends: its exit code and, for a grab, what it writes.
struct Ending {
  // Must stay implicit, since the table rows give a bare number such as 242 where a Case wants an
  // Ending. It leaves output empty, and runCases takes that as "no grab".
  Ending(int code) : exitCode(code) {}  // NOLINT: a plain exit code reads best in the tables
  // The exit code can be non-zero although a file is made: the grab of a data track ends with 246
  // and still leaves its whole range.
  Ending(const std::string& file, uint32_t count, int code = 0) : exitCode(code), output(file), sectors(count) {}
  int exitCode;
  std::string output;    // a grab's output: the file it makes, or "-" for standard output
  uint32_t sectors = 0;  // the sectors a grab writes
};

// Stands in an expected text for the path of the drive behind D:.
const std::string DRIVE_PATH = "<d.vdrive>";

// Filled by position from braces, both in the tables and in grab(), so a change in the order of
// the fields has to be made in every row.
struct Case {
  const char* name;
  const char* vdrive;  // the drive behind D:, or null when no drive is assigned
  std::vector<std::string> args;
  std::string err;     // what follows the banner on stderr; for a grab, how it begins
  Ending end;
};

// A grab of count sectors from sector from into name, announced and run.
Case grab(const char* name, const char* vdrive, std::vector<std::string> args, const std::string& warnings,
          const std::string& output, uint32_t count, long from, int exitCode = 0) {
  // Warnings stand before the announcement because stderr is compared from its first byte.
  // Standard output goes by two names: "stdout" in the announcement here, but "-" in output, which
  // runCases looks for in the closing "File '-' saved." line.
  return {name, vdrive, std::move(args),
          warnings + announce(output == "-" ? "stdout" : output, count, from), Ending(output, count, exitCode)};
}

// Runs each case in a folder of its own, so that a file left by one case cannot turn up in the
// folder listing of the next. A case without a grab must match stderr to the byte; a grab is
// matched at its beginning, by its closing message and by the size of what it wrote.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> expectedFiles;
    // A copy, because the real path of the drive is known only after its description has been
    // written. Only the branch for cases without a grab compares against this copy; grabs use
    // c.err as it stands, so DRIVE_PATH has no effect in them.
    std::string expectedErr = c.err;
    if (c.vdrive) {
      const std::string path = writeFile(folder.path, "d.vdrive", c.vdrive);
      env.push_back({"VOSTREL2_DRIVE_D", path});
      expectedFiles.push_back("d.vdrive");
      // Just the first occurrence is replaced, which is enough as long as an expected text names
      // the drive once.
      const size_t at = expectedErr.find(DRIVE_PATH);
      if (at != std::string::npos) expectedErr.replace(at, DRIVE_PATH.size(), path);
    }
    const ProgramRun run = runProgram(folder.path, c.args, env);
    EXPECT_EQ(run.exitCode, c.end.exitCode);
    // With no drive assigned, expectedFiles is still empty here, so the folder has to be empty as
    // well.
    if (c.end.output.empty()) {
      EXPECT_EQ(run.err, BANNER + expectedErr);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(listFolder(folder.path), expectedFiles);  // no output file is made
      continue;
    }
    // A grab: announced as expected, reported at its end, and exactly the
    // range written after the header.
    EXPECT_EQ(run.err.substr(0, BANNER.size() + c.err.size()), BANNER + c.err);
    // Searched for instead of compared in place, as the text between the announcement and this
    // message is not pinned down by the tables.
    EXPECT_NE(run.err.find("File '" + c.end.output + "' saved."), std::string::npos) << run.err;
    // A 44-byte WAV header and 2352 bytes for each CD audio sector: one sector makes 2396 bytes,
    // 1000 make 2352044. Unreadable sectors count too, so the data track of 300 sectors must still
    // give 705644 bytes. Starting from size_t keeps the product from being computed in 32 bits.
    const size_t bytes = 44 + size_t{c.end.sectors} * 2352;
    if (c.end.output == "-") {
      EXPECT_EQ(run.out.size(), bytes);
    } else {
      EXPECT_EQ(run.out, "");
      expectedFiles.push_back(c.end.output);
      // Vectors compare in order, and the output's place depends on its name: "Output.wav" sorts
      // before "d.vdrive", since capitals come first, while "x.wav" sorts after it.
      std::sort(expectedFiles.begin(), expectedFiles.end());
      EXPECT_EQ(listFolder(folder.path), expectedFiles);
      EXPECT_EQ(readFile(folder.path + "/" + c.end.output).size(), bytes);
    }
  }
}

}  // namespace

// Values at and just past the limits, options that swallow their neighbour, and numbers with
// trailing letters. Refused command lines end with 242 after the usage text. A -start of -1 counts
// as not given and leads to the selection error, whereas -2 in the range tests is taken as a real
// start and ends with 243.
TEST(CommandLineEndToEnd, ErrorsAndOddValues) {
  // One character past the 255 that the error message allows.
  const std::string longName(256, 'x');
  const std::string longUnknown = "-" + std::string(5000, 'u');
  // On DISC12 the expected starts follow from the track number: "12abc" is read as 12, so the grab
  // starts at (12 - 1) * 1000 = 11000, and -len 5 cuts it to five sectors.
  runCases({
      {"no argument", DISC12, {}, USAGE, 242},
      {"a letter alone", DISC12, {"d"}, USAGE + SELECT, 242},
      {"d:\\ selects d", DISC12, {"d:\\"}, USAGE + SELECT, 242},
      {"upper-case letter", DISC12, {"D"}, USAGE + SELECT, 242},
      {"-INFO", DISC12, {"d", "-INFO"}, USAGE + "Err: unknown parameter: -INFO\n", 242},
      {"-Info", DISC12, {"d", "-track", "1", "-Info"}, USAGE + "Err: unknown parameter: -Info\n", 242},
      {"a second drive letter", DISC12, {"d", "e"}, USAGE + "Err: unknown parameter: e\n", 242},
      {"a value standing alone", DISC12, {"d", "-track", "1", "2"}, USAGE + "Err: unknown parameter: 2\n", 242},
      {"value-taking option last", DISC12, {"d", "-toc", "-track"}, USAGE + "Err: option -track needs a value!\n", 242},
      {"-len takes -file as its value", DISC12, {"d", "-start", "0", "-len", "-file"}, USAGE + SELECT, 242},
      {"preread 27", DISC12, {"d", "-toc", "-preread", "27"}, USAGE + "Err: invalid preread value!\n", 242},
      {"preread -1", DISC12, {"d", "-toc", "-preread", "-1"}, USAGE + "Err: invalid preread value!\n", 242},
      {"accurate 100", DISC12, {"d", "-toc", "-accurate", "100"}, USAGE + "Err: accurate must be 0..99", 242},
      {"accurate -1", DISC12, {"d", "-toc", "-accurate", "-1"}, USAGE + "Err: accurate must be 0..99", 242},
      {"a -file name too long", DISC12, {"d", "-file", longName},
       USAGE + "Err: file name too long (at most 255 characters)!\n", 242},
      {"an unknown parameter of 5001 characters is shown whole", DISC12, {"d", "-toc", longUnknown},
       USAGE + "Err: unknown parameter: " + longUnknown + "\n", 242},
      {"command line checked before the drive", nullptr, {"d", "-bogus"}, USAGE + "Err: unknown parameter: -bogus\n", 242},
      {"-start -1 is no start", DISC12, {"d", "-start", "-1", "-len", "10"}, USAGE + SELECT, 242},
      {"-track x is no track", DISC12, {"d", "-track", "x"}, USAGE + SELECT, 242},
      grab("-start 0 -len 1", DISC12, {"d", "-start", "0", "-len", "1"}, "", "Output.wav", 1, 0),
      grab("12abc reads as 12", DISC12, {"d", "-track", "12abc", "-len", "5"}, "", "Track12.wav", 5, 11000),
      grab(
          "accepted odd values", DISC12,
          {"d", "-preread", "26", "-accurate", "99", "-spinup", "256", "-preread", "65536", "-start", "5", "-len", "1"},
          "", "Output.wav", 1, 5),
      {"retry -1", DISC12, {"d", "-track", "1", "-retry", "-1"}, USAGE + "Err: invalid retry value!\n", 242},
      grab("the second -file wins", DISC12, {"d", "-track", "3", "-file", "a.wav", "-file", "b.wav"}, "", "b.wav", 1000,
           2000),
  });
}

// The order of the checks shows in which error wins: opening the drive, identifying the driver,
// finding a disc, then the selection. Trouble with the drive ends with 241, a track or start
// outside the disc with 243, and these errors come without the usage text. A listing returns its
// track count, hence the 2 for two tracks.
TEST(RunDriverEndToEnd, DriveChecksAndRanges) {
  // Lengths that don't fit are cut at the disc's end of 12000: 5000 sectors from 11000 become
  // 1000. A negative length is treated the same way, so -start 100 -len -5 grabs 12000 - 100 =
  // 11900 sectors, with the same warning.
  runCases({
      {"no drive behind the letter", nullptr, {"c", "-toc"},
       "Err: drive c: has no device: set VOSTREL2_DRIVE_C to a CD drive such as /dev/sr0, a .cue sheet or a .vdrive "
       "file\nErr: couldn't open a handle for your Drive!\n",
       241},
      {"a digit names no drive", DISC12, {"1", "-toc"},
       "Err: drive 1: no such drive: drive letters are A to Z (D: is /dev/sr0)\n"
       "Err: couldn't open a handle for your Drive!\n",
       241},
      {"a failing open", "fail_open = 21\n", {"d"},
       "Err: virtual drive '" + DRIVE_PATH + "': the open fails as described (fail_open = 21)\n"
       "Err: couldn't open a handle for your Drive!\n",
       241},
      {"a driver that does not identify", "fail_identify = 31\nno_disc = yes\n", {"d"},
       "Err: couldn't get valid driver!\n", 241},
      {"no disc comes before the selection", "no_disc = yes\n", {"d"}, "Err: no disk in CD drive!\n", 241},
      {"no disc with -toc", "no_disc = yes\n", {"d", "-toc"}, "Err: no disk in CD drive!\n", 241},
      {"a failing size request", "fail_size = 21\n", {"d", "-toc"}, "Err: couldn't determin CD size. RC=21\n", 241},
      {"a failing status request is passed over", "tracks = 600 300:data\nfail_status = 31\n", {"d", "-toc"},
       TWO_TRACK_LISTING, 2},
      grab("track 3 runs to track 4", DISC12, {"d", "-track", "3"}, "", "Track03.wav", 1000, 2000),
      grab("the last track runs to the last sector", DISC12, {"d", "-track", "12"}, "", "Track12.wav", 1000, 11000),
      {"track 13 of 12", DISC12, {"d", "-track", "13"}, "Err: invalid track number!", 243},
      grab("track with a length", DISC12, {"d", "-track", "3", "-len", "100"}, "", "Track03.wav", 100, 2000),
      grab("the track's start wins over -start", DISC12, {"d", "-start", "7", "-track", "3"}, "", "Track03.wav", 1000,
           2000),
      grab("track with -file", DISC12, {"d", "-track", "3", "-file", "x.wav"}, "", "x.wav", 1000, 2000),
      // No drive reads a data sector as audio: the whole track is unreadable.
      grab("a data track is grabbed like audio, and is unreadable", "tracks = 600 300:data 900\n", {"d", "-track", "2"},
           "", "Track02.wav", 300, 600, 246),
      grab("a range past the end", DISC12, {"d", "-start", "11000", "-len", "5000"},
           "Warn: length out of CD data, truncated\n", "Output.wav", 1000, 11000),
      grab("a start in the last chunk", DISC12, {"d", "-start", "11973", "-len", "1"}, "", "Output.wav", 1, 11973),
      grab("the last sector", DISC12, {"d", "-start", "11999", "-len", "1"}, "", "Output.wav", 1, 11999),
      {"a start at the end", DISC12, {"d", "-start", "12000", "-len", "1"}, "Err: start sector out of CD data\n", 243},
      {"a negative start", DISC12, {"d", "-start", "-2", "-len", "1"}, "Err: start sector out of CD data\n", 243},
      grab("a negative length", DISC12, {"d", "-start", "100", "-len", "-5"},
           "Warn: length out of CD data, truncated\n", "Output.wav", 11900, 100),
      grab("standard output", DISC12, {"d", "-track", "1", "-file", "-"}, "", "-", 1000, 0),
      {"-toc with a selection lists only",
       "tracks = 600 300:data\n",
       {"d", "-track", "1", "-start", "0", "-len", "5", "-toc"},
       TWO_TRACK_LISTING,
       2},
      {"-info wins over everything", "status = 0x200\n", {"d", "-toc", "-track", "1", "-start", "0", "-len", "5", "-info"},
       "Drive supports\n"
       "  MSF addressing.. Yes       Read Raw Data... No \n"
       "  Play audio/video No        Read CD-DA...... No \n"
       "  Prefetching..... No        Write........... No \n"
       "  Interleaving.... No \n"
       "Size of CD: 7050 sectors.\n\n",
       0},
  });
}

// The test itself plays the other program by holding a flock on the description file. The second
// run shows that the refusal came from the lock alone, as nothing else changes between the two.
TEST(RunDriverEndToEnd, ADriveHeldByAnotherRunCannotBeOpened) {
  TempFolder folder;
  const std::string vdrive = writeFile(folder.path, "d.vdrive", "tracks = 600 300\n");
  // Read access is enough, since flock does not need a descriptor open for writing.
  const int holder = open(vdrive.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  // LOCK_NB turns a lock that cannot be had into a failed assertion instead of a wait without end.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const ProgramRun held = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", vdrive}});
  EXPECT_EQ(held.err, BANNER + "Err: drive d: (" + vdrive + "): busy: another program holds the drive\n" +
                          "Err: couldn't open a handle for your Drive!\n");
  EXPECT_EQ(held.exitCode, 241);
  // Closing gives up the lock, so this has to come before the second run, which then lists the two
  // tracks and returns 2.
  close(holder);
  const ProgramRun freed = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", vdrive}});
  EXPECT_EQ(freed.exitCode, 2);
}

TEST(RunDriverEndToEnd, AFaultyDriveDescriptionIsNamedBeforeTheOpenError) {
  struct Case {
    const char* text;
    // May be just the beginning of the message: "3: " fixes the line number and leaves the wording
    // after it open.
    std::string fault;  // what follows "Err: <path>:"
  };
  const Case cases[] = {
      {"tracks = 600 300\ntempo = 5\n", "2: unknown key 'tempo'"},
      {"# a comment\n\njitter = lots\n", "3: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempFolder folder;
    const std::string vdrive = writeFile(folder.path, "d.vdrive", c.text);
    const ProgramRun run = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", vdrive}});
    const std::string head = BANNER + "Err: " + vdrive + ":" + c.fault;
    EXPECT_EQ(run.err.compare(0, head.size(), head), 0) << run.err;
    const std::string tail = "\nErr: couldn't open a handle for your Drive!\n";
    // Fatal on purpose: with a shorter stderr the unsigned subtraction in the next check would
    // wrap and substr would throw. It also keeps head and tail from overlapping, and ensures that
    // the count below can skip the banner.
    ASSERT_GE(run.err.size(), head.size() + tail.size());
    EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail);
    // The two newlines are the one that opens tail, ending the line with the fault, and the one
    // that closes the open error.
    EXPECT_EQ(std::count(run.err.begin() + BANNER.size(), run.err.end(), '\n'), 2);  // one line each
    EXPECT_EQ(run.exitCode, 241);
  }
}

// Each path must be refused for what it is, before its content is read: a read could block on the
// fifo and would find no end in /dev/zero.
TEST(RunDriverEndToEnd, ADescriptionThatIsNoPlainFileFailsTheOpenAtOnce) {
  TempFolder folder;
  const std::string fifo = folder.path + "/fifo.vdrive";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = folder.path + "/zero.vdrive";
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  const std::string dir = folder.path + "/dir.vdrive";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // 1 << 20 is 1048576, the largest size accepted, so this file is one byte over. Being a single
  // comment line, it gives no other ground for refusal.
  const std::string big = writeFile(folder.path, "big.vdrive", std::string((1 << 20) + 1, '#'));
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {fifo, "not a regular file"},  // with no writer, a blocking open would wait for ever
      {zero, "not a regular file"},  // endless
      {dir, "a directory, not a file"},
      {big, "too large (1048577 bytes, 1048576 at most)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Bounds a run that hangs or reads without end, so that it fails this test instead of stalling
    // the whole suite.
    RunLimits limits;
    limits.seconds = 20;
    const ProgramRun run = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", c.path}}, limits);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 241);
    EXPECT_EQ(run.err, BANNER + "Err: cannot read virtual drive '" + c.path + "': " + c.reason +
                           "\nErr: couldn't open a handle for your Drive!\n");
  }
}
