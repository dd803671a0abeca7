// Real drives through the real libcdio: the built program on a CD-ROM device
// that the fake drive (tests/fake_cdrom, loaded with LD_PRELOAD) makes of a
// .vdrive description, so that everything above the kernel runs as with a
// drive in the machine. Listings and analyses are held to the virtual
// drive's of the same disc; grabs are compared with the disc model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/grab_check.h"
#include "e2e_support.h"
#include "grab_output.h"
#include "platform/virtual/vdrive_config.h"

namespace {

// A disc in a fake drive: the .vdrive text of the disc and its read model,
// and the fake's own keys for the faults of real drives and hosts.
struct FakeDisc {
  std::string disc;
  std::string faults;
};

// Runs the program on drive D:, a fake device in folder.
ProgramRun runOnFakeDrive(const TempFolder& folder, const FakeDisc& d, const std::vector<std::string>& args) {
  const std::string description = writeFile(folder.path, "fake.vdrive", d.disc + d.faults);
  const std::string device = folder.path + "/sr0";
  return runProgram(folder.path, args,
                    {{"VOSTREL2_DRIVE_D", device},
                     {"VOSTREL2_FAKE_CDROM", device},
                     {"VOSTREL2_FAKE_CDROM_DISC", description},
                     {"LD_PRELOAD", VOSTREL2_FAKE_PRELOAD}});
}

// Runs the program on the virtual drive of the same disc.
ProgramRun runOnVirtualDrive(const TempFolder& folder, const std::string& disc, const std::vector<std::string>& args) {
  return runProgram(folder.path, args, {{"VOSTREL2_DRIVE_D", writeFile(folder.path, "d.vdrive", disc)}});
}

// What a grab wrote, compared with the disc from its first sector.
GrabComparison compareWithDisc(const std::string& disc, const std::string& path, int32_t first) {
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(disc, "d.vdrive", &config, &error)) << error;
  GrabComparison c;
  EXPECT_TRUE(compareGrabWithDrive(config, path, first, &c, &error)) << error;
  return c;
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
       {"-track", "3"}, 4050, 2973},  // the last 27 sectors of a disc are not read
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
