// The preread policies of the grab engine, seen in the reads a whole grab
// makes: fixed, fitted to the drive from the preread given, from the least
// that holds the window on a drive that reads where it is asked, or the last
// deviation and two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sectors.h"
#include "dejitter/grab_run.h"
#include "platform_test_support.h"
#include "test_files.h"
#include "traced_reads.h"
#include "virtual_cd_drive.h"

using namespace platform_test;

namespace {

// The first sectors of the reads in a trace.
std::vector<uint32_t> tracedStarts(const std::string& path) {
  std::vector<uint32_t> starts;
  for (const auto& read : tracedReads(path)) starts.push_back(read.first);
  return starts;
}

bool takeAll(void*, const uint8_t*, uint32_t) { return true; }

struct Grabbed {
  std::vector<uint32_t> starts;  // of every read
  GrabStatistics stats;
};

Grabbed grabWith(const std::string& drive, PrereadPolicy policy, uint16_t preread) {
  TempFolder dir;
  const std::string trace = dir.at("reads.trace");
  // A host that says nothing of its limit: every read is a chunk.
  const VirtualDriveConfig config = parsed("tracks = 6000\nseed = 3\ntransfer_limit = 0\ntrace = " + trace + "\n" + drive);
  CdDrive cd;
  EXPECT_TRUE(openVirtualCdDrive(config, &cd));
  GrabOptions options;
  options.startSector = 0;
  options.sectorCount = 5000;
  options.prereadPolicy = policy;
  options.preread = preread;
  options.waitTenths = 0;
  options.noProgress = true;
  std::vector<uint8_t> chunk(CHUNK_BYTES);
  Grabbed g;
  EXPECT_EQ(grabRangeInto(options, cd, config.discSectors, chunk.data(), AudioSink{nullptr, takeAll}, &g.stats), 0);
  closeDrive(cd);
  g.starts = tracedStarts(trace);
  return g;
}

// On a drive that reads where it is asked every read writes up to its end:
// the preread of each read after the spin-up is where the read before it
// ended less where it begins (the last spin-up read is of the first chunk).
// The spin-up is 22 reads: ten of the first chunk, a far read before each
// but the first, and the first three made again at once.
std::vector<uint32_t> prereads(const std::vector<uint32_t>& starts) {
  std::vector<uint32_t> p;
  for (size_t i = 22; i < starts.size(); ++i) p.push_back(starts[i - 1] + CHUNK_SECTORS - starts[i]);
  return p;
}

TEST(PrereadPolicy, OnADriveThatReadsWhereAskedEachPolicyReadsItsOwnWay) {
  const struct {
    const char* name;
    PrereadPolicy policy;
    uint16_t preread;
    std::vector<uint32_t> first;  // the first prereads
    uint32_t last;                // the preread at the end of the grab
  } cases[] = {
      {"fixed at 3", PrereadPolicy::Fixed, 3, {3, 3, 3}, 3},
      {"fitted from 5: two sectors until the drive is measured, then one", PrereadPolicy::Fitted, 5, {5, 2, 2}, 1},
      {"measured: one sector from the start", PrereadPolicy::Measured, 5, {1, 1, 1}, 1},
      {"the last deviation and two", PrereadPolicy::LastDeviation, 5, {5, 2, 2}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Grabbed g = grabWith("", c.policy, c.preread);
    EXPECT_EQ(g.stats.rereads, 0u);
    EXPECT_EQ(g.stats.syncErrors, 0u);
    const std::vector<uint32_t> p = prereads(g.starts);
    ASSERT_GT(p.size(), 100u);
    EXPECT_EQ(std::vector<uint32_t>(p.begin(), p.begin() + 3), c.first);
    // The last read is moved back to end at the disc's end: the one before it.
    EXPECT_EQ(p[p.size() - 2], c.last);
  }
}

TEST(PrereadPolicy, AMeasuredPrereadOnADriveThatJittersIsTheFittedOne) {
  const std::string drive = "jitter = 400\njitter_rate = 0.3\nmodel_seed = 5\n";
  const Grabbed measured = grabWith(drive, PrereadPolicy::Measured, 5);
  const Grabbed fitted = grabWith(drive, PrereadPolicy::Fitted, 5);
  EXPECT_EQ(measured.starts, fitted.starts);
  EXPECT_EQ(measured.stats.syncErrors, 0u);
}

}  // namespace
