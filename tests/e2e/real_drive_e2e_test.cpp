// Real drives through the real libcdio: the built program on a CD-ROM device
// that the fake drive (tests/fake_cdrom, loaded with LD_PRELOAD) makes of a
// .vdrive description, so that everything above the kernel runs as with a
// drive in the machine. Listings and analyses are held to the virtual
// drive's of the same disc; grabs are compared with the disc model.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "check/grab_check.h"
#include "e2e_support.h"
#include "fake_drive_runs.h"
#include "grab_output.h"
#include "platform/virtual/vdrive_config.h"

namespace {

// Runs the program on drive D:, a fake device in folder.
ProgramRun runOnFakeDrive(const TempFolder& folder, const FakeDisc& d, const std::vector<std::string>& args) {
  return runOnFakeDrive(folder.path, d, args);
}

// Runs the program on the virtual drive of the same disc.
ProgramRun runOnVirtualDrive(const TempFolder& folder, const std::string& disc, const std::vector<std::string>& args) {
  return runProgram(folder.path, args, {{"VOSTREL2_DRIVE_D", writeFile(folder.path, "d.vdrive", disc)}});
}

// The capability lines libcdio's answers give: raw CD-DA reading and audio
// play, and nothing that libcdio cannot tell.
const std::string CDIO_CAPABILITIES =
    "Drive supports\n"
    "  MSF addressing.. No        Read Raw Data... Yes\n"
    "  Play audio/video Yes       Read CD-DA...... Yes\n"
    "  Prefetching..... No        Write........... No \n"
    "  Interleaving.... No \n";

// The -info text after its capability lines.
std::string afterCapabilities(const std::string& err) {
  const size_t at = err.find("  Interleaving.... ");
  return at == std::string::npos ? err : err.substr(err.find('\n', at) + 1);
}

}  // namespace

TEST(RealDriveEndToEnd, ListingsEqualTheVirtualDrives) {
  const char* const discs[] = {
      "",
      "tracks = 2250 1800 3000 1500:data\nseed = 7\n",
      "tracks = 4500 300:data 600\nfirst_track = 3\n",
      "tracks = 1:data 1 1\n",
      "tracks = 333000\n",
  };
  for (const char* disc : discs) {
    SCOPED_TRACE(disc);
    TempFolder fake;
    TempFolder virtualFolder;
    const ProgramRun onFake = runOnFakeDrive(fake, {disc, ""}, {"d", "-toc"});
    const ProgramRun onVirtual = runOnVirtualDrive(virtualFolder, disc, {"d", "-toc"});
    EXPECT_EQ(onFake.err, onVirtual.err);
    EXPECT_EQ(onFake.exitCode, onVirtual.exitCode);
    EXPECT_EQ(onFake.out, "");
    EXPECT_NE(onFake.err.find("\n-----------------------------------\n"), std::string::npos);
  }
}

TEST(RealDriveEndToEnd, AnalysisEqualsTheVirtualDrives) {
  const char* const discs[] = {
      "",
      "jitter = 300\njitter_rate = 0.3\n",
      "jitter = 40\nmodel_seed = 9\n",
  };
  for (const char* disc : discs) {
    SCOPED_TRACE(disc);
    TempFolder fake;
    TempFolder virtualFolder;
    const ProgramRun onFake = runOnFakeDrive(fake, {disc, ""}, {"d", "-info"});
    const ProgramRun onVirtual = runOnVirtualDrive(virtualFolder, disc, {"d", "-info"});
    EXPECT_EQ(onFake.err.substr(0, BANNER.size() + CDIO_CAPABILITIES.size()), BANNER + CDIO_CAPABILITIES);
    EXPECT_EQ(afterCapabilities(onFake.err), afterCapabilities(onVirtual.err));
    EXPECT_NE(onFake.err.find("Size of CD: 7050 sectors.\n"), std::string::npos);
    EXPECT_EQ(onFake.exitCode, onVirtual.exitCode);
  }
}

TEST(RealDriveEndToEnd, GrabsUnderJitterAreBitExact) {
  struct Case {
    const char* name;
    std::string disc;
    std::vector<std::string> args;
    int32_t first;
    uint32_t sectors;
  };
  const std::string jittery = "tracks = 2250 1800 3000 1500:data\nseed = 7\njitter = 300\njitter_rate = 0.3\n";
  const Case cases[] = {
      {"a track", jittery, {"-track", "2"}, 2250, 1800},
      {"a range across a track change", jittery, {"-start", "2000", "-len", "700"}, 2000, 700},
      {"every read shifted, a little", "jitter = 12\nmodel_seed = 3\n", {"-track", "1"}, 0, 2250},
      {"a slow drive with a cache", "jitter = 300\njitter_rate = 0.3\ncache = 3000\nspeed = 40\n",
       {"-track", "3"}, 4050, 3000},  // to the disc's last sector
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::vector<std::string> args = {"d", "-noprogress", "-file", "g.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = runOnFakeDrive(folder, {c.disc, ""}, args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("Err:"), std::string::npos) << run.err;
    const GrabComparison comparison = compareWithDisc(c.disc, folder.path + "/g.wav", c.first);
    EXPECT_EQ(comparison.audioBytes, uint64_t{c.sectors} * 2352);
    EXPECT_EQ(comparison.differingBytes, 0u) << describeComparison(comparison);
    // The same drive model draws the same jitter: the virtual drive's grab
    // of the disc says and writes the same.
    TempFolder virtualFolder;
    const ProgramRun onVirtual = runOnVirtualDrive(virtualFolder, c.disc, args);
    EXPECT_EQ(withSpeed(run.err, "S"), withSpeed(onVirtual.err, "S"));
    EXPECT_EQ(readFile(folder.path + "/g.wav"), readFile(virtualFolder.path + "/g.wav"));
  }
}

TEST(RealDriveEndToEnd, ReadsWithC2PointersSeeTheDrivesMisreads) {
  struct Case {
    const char* name;
    std::string disc;
    int exitCode;
    bool exact;
  };
  const std::string base = "tracks = 1500\nc2 = exact\njitter = 100\njitter_rate = 0.3\n";
  const Case cases[] = {
      {"misread bytes, each flagged", base + "byte_errors = 2\n", 0, true},
      {"a fresh scratch read right on most reads", base + "scratch = 300-305:2\nscratch_values = fresh\nscratch_misread = 0.1\n",
       0, true},
      {"a scratch misread alike on every read", base + "scratch = 300-301:4\n", 247, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::vector<std::string> args = {"d", "-noprogress", "-file", "g.wav", "-track", "1"};
    const ProgramRun run = runOnFakeDrive(folder, {c.disc, ""}, args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const GrabComparison comparison = compareWithDisc(c.disc, folder.path + "/g.wav", 0);
    EXPECT_EQ(comparison.differingBytes == 0, c.exact) << describeComparison(comparison);
    const bool toldOf =
        run.err.find("Err: 2 sectors may be wrong: their reads never agreed; the first is sector 300.\n") != std::string::npos;
    EXPECT_EQ(toldOf, c.exitCode == 247) << run.err;
    // libcdio's reads with pointers draw as the virtual drive's do.
    TempFolder virtualFolder;
    const ProgramRun onVirtual = runOnVirtualDrive(virtualFolder, c.disc, args);
    EXPECT_EQ(withSpeed(run.err, "S"), withSpeed(onVirtual.err, "S"));
    EXPECT_EQ(readFile(folder.path + "/g.wav"), readFile(virtualFolder.path + "/g.wav"));
  }
}

namespace {

// The disc of the fault cases: three audio tracks and a data track.
const std::string MIXED_DISC = "tracks = 2250 1800 3000 1500:data\nseed = 7\n";
// The same disc as an enhanced CD: the data track in a second session, past
// the gap real discs leave (11400 sectors).
const std::string ENHANCED_DISC =
    "tracks = 2250 1800 3000 1500:data\nstarts = 0 2250 4050 18450\nseed = 7\njitter = 300\njitter_rate = 0.3\n";
const std::string ENHANCED = "data_session = 4\n";

// How a case's messages are held: to a text, or to the virtual drive's run
// of the same disc (or of the one the case names) with the same arguments.
constexpr const char* SAME_AS_VIRTUAL = nullptr;

struct FaultCase {
  const char* name;
  FakeDisc drive;
  std::vector<std::string> args;  // after the drive letter
  const char* err;                // after the banner, {dev} for the device; or SAME_AS_VIRTUAL
  int exitCode;
  int32_t grabFirst;      // >= 0: the grab written to g.wav is bit-exact from this sector ...
  uint32_t grabSectors;  // ... for this many sectors
  std::string virtualDisc = std::string();  // the virtual drive's disc, when not drive.disc
};

std::string withDevice(std::string text, const std::string& device) {
  const std::string key = "{dev}";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + device.size()))
    text.replace(at, key.size(), device);
  return text;
}

void runFaultCases(const std::vector<FaultCase>& cases) {
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::vector<std::string> args = {"d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = runOnFakeDrive(folder, c.drive, args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, "");
    if (c.err == SAME_AS_VIRTUAL) {
      TempFolder virtualFolder;
      const ProgramRun onVirtual =
          runOnVirtualDrive(virtualFolder, c.virtualDisc.empty() ? c.drive.disc : c.virtualDisc, args);
      EXPECT_EQ(withSpeed(run.err, "S"), withSpeed(onVirtual.err, "S"));
      EXPECT_EQ(run.exitCode, onVirtual.exitCode);
    } else {
      EXPECT_EQ(withSpeed(run.err, "S"), BANNER + withDevice(c.err, folder.path + "/sr0"));
    }
    if (c.grabFirst >= 0) {
      // A grab that comes out exact has met no failed read, a far one included.
      EXPECT_EQ(run.err.find("Err:"), std::string::npos) << run.err;
      const GrabComparison comparison = compareWithDisc(c.drive.disc, folder.path + "/g.wav", c.grabFirst);
      EXPECT_EQ(comparison.audioBytes, uint64_t{c.grabSectors} * 2352);
      EXPECT_EQ(comparison.differingBytes, 0u) << describeComparison(comparison);
    }
  }
}

const std::vector<std::string> GRAB_TRACK_2 = {"-noprogress", "-file", "g.wav", "-track", "2"};

}  // namespace

const std::string JITTERY_MIXED_DISC = MIXED_DISC + "jitter = 300\njitter_rate = 0.3\n";

TEST(RealDriveEndToEnd, NoDiscAndADriveBecomingReady) {
  const std::string& jittery = JITTERY_MIXED_DISC;
  runFaultCases({
      {"no disc: the listing", {MIXED_DISC + "no_disc = yes\n", ""}, {"-toc"}, "Err: no disk in CD drive!\n", 241, -1, 0},
      {"no disc: a grab", {MIXED_DISC + "no_disc = yes\n", ""}, GRAB_TRACK_2, "Err: no disk in CD drive!\n", 241, -1,
       0},
      // TEST UNIT READY says 02/04/01 four times: the drive is waited for.
      {"becoming ready: the listing", {MIXED_DISC, "not_ready = 4\n"}, {"-toc"}, SAME_AS_VIRTUAL, 4, -1, 0},
      {"becoming ready: a grab", {jittery, "not_ready = 4\n"}, GRAB_TRACK_2, SAME_AS_VIRTUAL, 0, 2250, 1800},
      {"never ready", {MIXED_DISC, "not_ready = 1000000\n"}, {"-toc"}, "Err: no disk in CD drive!\n", 241, -1, 0},
  });
}

TEST(RealDriveEndToEnd, ALockHeldByUdevAndAHostThatLimitsTransfers) {
  const std::string& jittery = JITTERY_MIXED_DISC;
  runFaultCases({      // The exclusive lock fails while udev holds the device, for a second.
      {"held for a moment", {jittery, "busy_ms = 1000\n"}, GRAB_TRACK_2, SAME_AS_VIRTUAL, 0, 2250, 1800},
      {"held for good", {MIXED_DISC, "busy_ms = 100000\n"}, {"-toc"},
       "Err: drive d: ({dev}): busy: another program holds the drive\nErr: couldn't open a handle for your Drive!\n",
       241, -1, 0},
      // READ CDs of more than 25 sectors (the grab's are 27) fail with EIO.
      {"a host that carries 25 sectors", {MIXED_DISC, "max_transfer = 25\n"}, GRAB_TRACK_2, SAME_AS_VIRTUAL, 0, 2250,
       1800},
      {"a host that carries one sector", {MIXED_DISC, "max_transfer = 1\n"},
       {"-noprogress", "-file", "g.wav", "-start", "100", "-len", "60"}, SAME_AS_VIRTUAL, 0, 100, 60},
      {"a host that carries 25 sectors: the analysis", {MIXED_DISC, "max_transfer = 25\n"}, {"-info"},
       "Drive supports\n"
       "  MSF addressing.. No        Read Raw Data... Yes\n"
       "  Play audio/video Yes       Read CD-DA...... Yes\n"
       "  Prefetching..... No        Write........... No \n"
       "  Interleaving.... No \n"
       "Size of CD: 8550 sectors.\n\n"
       "Your drive supports reading of digital audio. Now we'll test\n"
       "it for synchronization problems. This might take some time..\n"
       "Reading from sector 4275, 20 times\n\n"
       "Deviation min/max/average: 0/0/0\n"
       "Jittering min/max/average: 0/0/0 of 512 (0%/0%/0%)\n\n"
       "Synchronisation problem absent. You can use\n"
       "another CD-DA grabber for best performance.\n"
       "\nRead offset: not measured here. Look up the drive's model in the public\n"
       "list of drive read offsets and give it to vostrel2-rip --offset N.\n",
       0, -1, 0},
  });
}

TEST(RealDriveEndToEnd, MediumErrorsDataTracksAndEnhancedCds) {
  runFaultCases({
      // A bad sector answers MEDIUM ERROR 03/11/05: RC=23, as from the virtual
      // drive, and the grab ends saying that it could not be read.
      {"a medium error", {MIXED_DISC + "bad_sectors = 3000\n", ""}, GRAB_TRACK_2, SAME_AS_VIRTUAL, 246, -1, 0},
      // The last audio track before a data track: no read, far or near,
      // goes into the data track, which the drive would refuse (05/64/00).
      {"the audio track before a data track", {JITTERY_MIXED_DISC, ""}, {"-noprogress", "-file", "g.wav", "-track", "3"},
       SAME_AS_VIRTUAL, 0, 4050, 3000},
      // An enhanced CD lists every track, the data track of its second
      // session too; its last audio track ends with the audio session, the
      // gap of 11400 sectors before the data track left out. The exit code
      // is the highest track number.
      {"an enhanced CD: the listing", {ENHANCED_DISC, ENHANCED}, {"-toc"},
       "No. Type      Start   Length  Time\n"
       "-----------------------------------\n"
       "01  CDDA          0     2250  00:30\n"
       "02  CDDA       2250     1800  00:24\n"
       "03  CDDA       4050     3000  00:40\n"
       "04  DATA      18450     1500  00:20\n"
       "-----------------------------------\n"
       "4 tracks 19950 sectors 04:26 time\n",
       4, -1, 0},
      {"an enhanced CD: its listing as the virtual drive gives it", {ENHANCED_DISC, ENHANCED}, {"-toc"},
       SAME_AS_VIRTUAL, 4, -1, 0},
      // No read reaches the gap, which the drive refuses (05/21/00).
      {"an enhanced CD: its last audio track", {ENHANCED_DISC, ENHANCED},
       {"-noprogress", "-file", "g.wav", "-track", "3"}, SAME_AS_VIRTUAL, 0, 4050, 3000},
  });
}

namespace {

// The synchronisation errors a grab's report gives, or -1 without a report.
long reportedSyncErrors(const std::string& err) {
  const std::string key = "Synchronization errors/rereadings: ";
  const size_t at = err.find(key);
  return at == std::string::npos ? -1 : std::stol(err.substr(at + key.size()));
}

}  // namespace

// A host that carries fewer sectors than a grab's read (27): each read goes
// in pieces, each a command of its own that the drive shifts on its own.
TEST(RealDriveEndToEnd, SplitReadsUnderJitterAreBitExact) {
  struct Case {
    const char* name;
    std::string disc;
    std::string faults;
    std::vector<std::string> args;
    int32_t first;
    uint32_t sectors;
  };
  const std::string& jittery = JITTERY_MIXED_DISC;
  const Case cases[] = {
      {"pieces of 13 sectors", jittery, "max_transfer = 25\n", {"-track", "2"}, 2250, 1800},
      {"pieces of 6 sectors", jittery, "max_transfer = 10\n", {"-track", "2"}, 2250, 1800},
      // Silence shorter than a piece: the overlaps reach back to sound.
      {"pieces of 6 sectors around short silences", jittery + "silence = 2300-2303 2400-2402 2501-2505\n",
       "max_transfer = 10\n", {"-start", "2250", "-len", "400"}, 2250, 400},
      {"pieces of 2 sectors", jittery, "max_transfer = 2\n", {"-start", "100", "-len", "200"}, 100, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::vector<std::string> args = {"d", "-noprogress", "-file", "g.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = runOnFakeDrive(folder, {c.disc, c.faults}, args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("Err:"), std::string::npos) << run.err;
    EXPECT_EQ(reportedSyncErrors(run.err), 0) << run.err;
    const GrabComparison comparison = compareWithDisc(c.disc, folder.path + "/g.wav", c.first);
    EXPECT_EQ(comparison.audioBytes, uint64_t{c.sectors} * 2352);
    EXPECT_EQ(comparison.differingBytes, 0u) << describeComparison(comparison);
  }
}

// Every piece shifted: a chunk whose pieces do not continue each other is
// never handed to the grab as if it did. Where no continuous read can be
// had, the grab says so: its sectors are unread (246), or it stops under
// -exit (245). Once the refusals show the host's limit, the grab's chunk is
// what the host carries, and the grab may then place every read (0). What
// it reports as fine, exit 0 without a synchronisation error, is the disc's
// audio.
TEST(RealDriveEndToEnd, SplitReadsThatNeverContinueAreReported) {
  struct Case {
    const char* name;
    std::string disc;
    std::vector<std::string> args;  // after the grab's own
    std::vector<int> exitCodes;     // the endings the case may have
  };
  const std::string wide = MIXED_DISC + "jitter = 300\njitter_rate = 1\n";
  const std::string narrow = MIXED_DISC + "jitter = 2\njitter_rate = 1\n";
  const Case cases[] = {
      {"shifts of up to 2 samples", narrow, {}, {0, 246}},
      {"shifts of up to 300 samples", wide, {}, {0, 246}},
      {"shifts of up to 300 samples, under -exit", wide, {"-exit"}, {0, 245, 246}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::vector<std::string> args = {"d", "-noprogress", "-file", "g.wav", "-start", "100", "-len", "60", "-retry", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = runOnFakeDrive(folder, {c.disc, "max_transfer = 10\n"}, args);
    EXPECT_NE(std::find(c.exitCodes.begin(), c.exitCodes.end(), run.exitCode), c.exitCodes.end()) << run.err;
    EXPECT_NE(run.err.find("Err: DosDevIOCtl 0x80 0x72 failed. RC=30\n"), std::string::npos) << run.err;
    const GrabComparison comparison = compareWithDisc(c.disc, folder.path + "/g.wav", 100);
    if (run.exitCode == 0 && reportedSyncErrors(run.err) == 0) {
      EXPECT_EQ(comparison.audioBytes, 60u * 2352);
      EXPECT_EQ(comparison.differingBytes, 0u) << describeComparison(comparison);
    }
    if (run.exitCode == 246) {
      EXPECT_NE(run.err.find(" sectors could not be read and are written as silence; the first is sector "),
                std::string::npos)
          << run.err;
    }
    if (run.exitCode == 245) {
      EXPECT_NE(run.err.find("Cannot synchronize data, aborting...\n"), std::string::npos) << run.err;
    }
  }
}

// The analysis of an enhanced CD reads the middle of its audio session, not
// the gap between the sessions, which the drive refuses.
TEST(RealDriveEndToEnd, TheAnalysisOfAnEnhancedCdReadsItsAudio) {
  TempFolder folder;
  const ProgramRun run = runOnFakeDrive(folder, {ENHANCED_DISC, ENHANCED}, {"d", "-info"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("Err:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Size of CD: 19950 sectors.\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Reading from sector 3525, 20 times\n"), std::string::npos) << run.err;
}
