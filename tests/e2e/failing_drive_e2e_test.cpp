// A real drive that fails, through the fake drive and libcdio: a sector the
// drive hangs on, a read that comes back short, sectors it cannot read. The
// grab goes on past each, what no read delivered is silence and counted as
// unread, and the fake's counts show what the failures cost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "fake_drive_runs.h"

namespace {

const std::string DISC = "tracks = 2250 1800 3000 1500:data\nseed = 7\n";
const std::string JITTER = "jitter = 300\njitter_rate = 0.3\n";
// The commands' timeout, short for the test (10 s for a read otherwise).
constexpr uint32_t TIMEOUT_MS = 20;

}  // namespace

TEST(FailingDriveEndToEnd, EachFailureCostsLittleAndNoneIsWrittenAsAudio) {
  struct Case {
    const char* name;
    std::string disc;
    std::string faults;
    uint32_t badFirst;       // the sectors the grab cannot have
    uint32_t badCount;
    const char* countKey;    // the fake's count of the failing READ CDs ...
    uint32_t mostFailures;   // ... and its largest allowed value
  };
  const Case cases[] = {
      // The drive never answers for sector 3000: each command that touches
      // it ends at its timeout, once for each size of piece.
      {"a hung sector", DISC, "hang = 3000\n", 3000, 1, "hangs", 6},
      {"a hung sector, the drive jittering", DISC + JITTER, "hang = 3000\n", 3000, 1, "hangs", 6},
      // Reads that touch sector 3000 transfer the sectors before it and say
      // GOOD; what is left of the buffer is never taken for audio.
      {"a short transfer", DISC, "short_transfer = 3000\n", 3000, 1, "short_transfers", 60},
      // MEDIUM ERROR: the drive has retried already; each size of piece once,
      // and once more slowly.
      {"a medium error", DISC + "bad_sectors = 3000\n", "", 3000, 1, "medium_errors", 8},
      {"a medium error, the drive jittering", DISC + JITTER + "bad_sectors = 3000\n", "", 3000, 1, "medium_errors", 8},
      {"three bad sectors, the drive jittering", DISC + JITTER + "bad_sectors = 3000-3002\n", "", 3000, 3,
       "medium_errors", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string counts = folder.path + "/counts";
    const ProgramRun run = runOnFakeDrive(folder.path, {c.disc, c.faults},
                                          {"d", "-noprogress", "-file", "g.wav", "-track", "2"},
                                          {{"VOSTREL2_COMMAND_TIMEOUT_MS", std::to_string(TIMEOUT_MS)},
                                           {"VOSTREL2_FAKE_CDROM_COUNTS", counts}});
    EXPECT_EQ(run.exitCode, 246) << run.err;
    EXPECT_NE(run.err.find("Err: " + std::to_string(c.badCount) +
                           " sectors could not be read and are written as silence; the first is sector " +
                           std::to_string(c.badFirst) + ".\n"),
              std::string::npos)
        << run.err;
    const std::map<std::string, uint32_t> n = fakeCounts(counts);
    ASSERT_EQ(n.count(c.countKey), 1u) << readFile(counts);
    EXPECT_GE(n.at(c.countKey), 1u);
    EXPECT_LE(n.at(c.countKey), c.mostFailures * c.badCount) << readFile(counts);
    // A hang costs the timeout each time, and nothing more.
    EXPECT_EQ(n.at("hang_ms"), n.at("hangs") * TIMEOUT_MS);
    // The whole track is there, every byte the disc's but those of the
    // sectors no read delivered, which are silence.
    const GrabComparison comparison = compareWithDisc(c.disc, folder.path + "/g.wav", 2250);
    EXPECT_EQ(comparison.audioBytes, 1800u * 2352);
    EXPECT_EQ(comparison.shiftSamples, 0);
    EXPECT_GE(comparison.firstDifference, int64_t{c.badFirst - 2250} * 2352) << describeComparison(comparison);
    EXPECT_LE(comparison.differingBytes, uint64_t{c.badCount} * 2352) << describeComparison(comparison);
    EXPECT_GT(comparison.differingBytes, 0u);
  }
}

// A host that carries fewer sectors than a read: a refusal counts as its
// limit only once the same size is refused again where smaller reads of the
// same sectors went; a limit the system gives is kept to from the start.
TEST(FailingDriveEndToEnd, AHostLimitIsLearntOnlyWhenARefusalRepeats) {
  struct Case {
    const char* name;
    std::string faults;
    uint32_t refused;  // READ CDs the host refused
  };
  const Case cases[] = {
      {"learnt from two refusals", "max_transfer = 25\n", 2},
      {"as the system gives it: 30 kB, 13 sectors", "max_transfer = 13\nmax_sectors_kb = 30\n", 0},
      {"no limit", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string counts = folder.path + "/counts";
    const ProgramRun run = runOnFakeDrive(folder.path, {DISC, c.faults},
                                          {"d", "-noprogress", "-file", "g.wav", "-track", "2"},
                                          {{"VOSTREL2_FAKE_CDROM_COUNTS", counts}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fakeCounts(counts).at("refused"), c.refused) << readFile(counts);
    const GrabComparison comparison = compareWithDisc(DISC, folder.path + "/g.wav", 2250);
    EXPECT_EQ(comparison.differingBytes, 0u) << describeComparison(comparison);
  }
}

// The rip through libcdio on a drive that reads where asked: where the
// system says the host carries more than a chunk, each request takes as
// much as it carries (52 sectors for 120 kB), and the tracks are the disc's
// all the same.
TEST(FailingDriveEndToEnd, TheRipReadsWhatTheSystemSaysTheHostCarriesInOneRequest) {
  const std::string disc = "tracks = 2250 1800 3000\nseed = 7\n";
  const uint32_t sectors = 7050;
  const struct {
    const char* name;
    std::string faults;
    uint32_t perRequest;  // sectors each request adds to what is written
  } cases[] = {
      {"120 kB, the fake's default", "", 51},
      {"nothing said", "max_sectors_kb = 0\n", 26},
      {"as much as a chunk", "max_sectors_kb = 63\n", 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string counts = folder.path + "/counts";
    const ProgramRun rip = ripOnFakeDrive(folder.path, {disc, c.faults},
                                          {"d", "--no-progress", "--verify", "none", "--format", "wav", "-o", "out"},
                                          {{"VOSTREL2_FAKE_CDROM_COUNTS", counts}});
    EXPECT_EQ(rip.exitCode, 0) << rip.err;
    const uint32_t starts[] = {0, 2250, 4050};
    for (uint32_t t = 0; t < 3; ++t) {
      const GrabComparison track =
          compareWithDisc(disc, folder.path + "/out/0" + std::to_string(t + 1) + ".wav", static_cast<int32_t>(starts[t]));
      EXPECT_EQ(track.differingBytes, 0u) << t << describeComparison(track);
    }
    // The spin-up's 22 reads, then one request for every perRequest sectors
    // written, and a few of the rip's own beside the grab (gaps and codes).
    const uint32_t reads = fakeCounts(counts).at("read_cd");
    EXPECT_GE(reads, 22 + (sectors - 27) / c.perRequest) << readFile(counts);
    EXPECT_LE(reads, 22 + (sectors - 27) / c.perRequest + 8) << readFile(counts);
  }
}

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

// A rip says what it could not read once for each bad stretch, on standard
// error and in its log, with the sectors, where they lie in their track and
// what they cost; vostrel2 keeps its line for each failed read.
TEST(FailingDriveEndToEnd, TheRipGivesOneLinePerBadStretch) {
  const std::string disc = "tracks = 2250 1800 3000\nseed = 7\nbad_sectors = 2250-4049 5000\n";
  TempFolder folder;
  const ProgramRun rip = ripOnFakeDrive(folder.path, {disc, ""}, {"d", "--no-progress", "-o", "out"});
  EXPECT_EQ(rip.exitCode, 250) << rip.err;
  EXPECT_EQ(rip.err.find("DosDevIOCtl"), std::string::npos) << rip.err;
  EXPECT_EQ(occurrences(rip.err, " could not be read: "), 2u) << rip.err;
  const std::string wholeTrack = "Err: sectors 2250-4049 (track 02, 0:00.00 to 0:23.74) could not be read: ";
  const std::string oneSector = "Err: sector 5000 (track 03, at 0:12.50) could not be read: ";
  const std::string log = readFile(folder.path + "/out/rip.log");
  for (const std::string& line : {wholeTrack, oneSector}) {
    EXPECT_NE(rip.err.find("\n" + line), std::string::npos) << rip.err;
    EXPECT_NE(log.find("\n" + line), std::string::npos) << log;
  }
  const ProgramRun grab = runOnFakeDrive(folder.path, {disc, ""}, {"d", "-noprogress", "-file", "g.wav", "-track", "3"});
  EXPECT_EQ(grab.exitCode, 246);
  EXPECT_NE(grab.err.find("Err: DosDevIOCtl 0x80 0x72 failed. RC=23\n"), std::string::npos) << grab.err;
}

// A host that carries fewer sectors than a chunk, under a drive whose every
// read strays by up to 100 samples: the grab's chunk is what the host
// carries, placed as any chunk is, whether the system tells the limit or
// the refusals show it.
TEST(FailingDriveEndToEnd, AHostLimitBecomesTheGrabsChunk) {
  struct Case {
    const char* name;
    std::string faults;
    bool known;  // the limit is known before the first read: no read fails
  };
  const Case cases[] = {
      {"16 sectors, as the system says (37 kB)", "max_transfer = 16\nmax_sectors_kb = 37\n", true},
      {"16 sectors, learnt", "max_transfer = 16\n", false},
      {"4 sectors, as the system says (10 kB)", "max_transfer = 4\nmax_sectors_kb = 10\n", true},
      {"4 sectors, learnt", "max_transfer = 4\n", false},
  };
  const std::string jittery = DISC + "jitter = 100\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const ProgramRun run =
        runOnFakeDrive(folder.path, {jittery, c.faults}, {"d", "-noprogress", "-file", "g.wav", "-track", "2"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (c.known) {
      EXPECT_EQ(run.err.find("Err:"), std::string::npos) << run.err;
    }
    const GrabComparison comparison = compareWithDisc(jittery, folder.path + "/g.wav", 2250);
    EXPECT_EQ(comparison.audioBytes, 1800u * 2352);
    EXPECT_EQ(comparison.differingBytes, 0u) << describeComparison(comparison);
  }
}
