// Requests longer than a chunk: usual reads only by the rip's measured
// preread on a drive that reads where it is asked, bridges over silence on
// any drive; both only where the host carries them and the drive has not
// been seen to misread, never where a sector read twice is what checks the
// drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/sectors.h"
#include "dejitter/grab_run.h"
#include "dejitter/grab_steps.h"
#include "platform/virtual/disc_content.h"
#include "platform_test_support.h"
#include "test_files.h"
#include "traced_reads.h"
#include "virtual_cd_drive.h"

using namespace platform_test;

namespace {

constexpr uint32_t RANGE = 4000;

struct Collected {
  std::vector<uint8_t> audio;
};

bool collect(void* state, const uint8_t* data, uint32_t length) {
  std::vector<uint8_t>& audio = static_cast<Collected*>(state)->audio;
  audio.insert(audio.end(), data, data + length);
  return true;
}

// The disc itself, as an earlier copy of the range that every sector is checked against.
bool isDiscSector(void* state, uint32_t sector, const uint8_t* bytes) {
  uint8_t want[RAW_SECTOR_SIZE];
  readDiscBytes(*static_cast<const VirtualDriveConfig*>(state), int64_t{sector} * RAW_SECTOR_SIZE, want, sizeof want);
  return std::memcmp(want, bytes, sizeof want) == 0;
}

struct Outcome {
  uint32_t longReads = 0;   // requests of more than a chunk
  uint32_t chunkReads = 0;  // requests of a chunk, after the spin-up's first
  bool exact = false;       // the range as the disc holds it
  GrabStatistics stats;
};

Outcome grab(const std::string& drive, PrereadPolicy policy, bool againstCopy) {
  TempFolder dir;
  const std::string trace = dir.at("reads.trace");
  const VirtualDriveConfig config = parsed("tracks = 6000\nseed = 4\ntrace = " + trace + "\n" + drive);
  CdDrive cd;
  EXPECT_TRUE(openVirtualCdDrive(config, &cd));
  GrabOptions options;
  options.sectorCount = RANGE;
  options.prereadPolicy = policy;
  options.waitTenths = 0;
  options.noProgress = true;
  const SectorReference copy{const_cast<VirtualDriveConfig*>(&config), isDiscSector};
  if (againstCopy) options.reference = &copy;
  std::vector<uint8_t> chunk(CHUNK_BYTES);
  Collected got;
  Outcome o;
  EXPECT_EQ(grabRangeInto(options, cd, config.discSectors, chunk.data(), AudioSink{&got, collect}, &o.stats), 0);
  closeDrive(cd);
  std::vector<uint8_t> want(size_t{RANGE} * RAW_SECTOR_SIZE);
  readDiscBytes(config, 0, want.data(), want.size());
  o.exact = got.audio == want;
  for (const auto& read : tracedReads(trace)) {
    if (read.second > CHUNK_SECTORS) o.longReads += 1;
    else if (read.second == CHUNK_SECTORS) o.chunkReads += 1;
  }
  return o;
}

TEST(LongRequests, AreMadeOnlyWhereNoReadTheyLeaveOutChecksAnything) {
  const struct {
    const char* name;
    std::string drive;
    PrereadPolicy policy;
    bool againstCopy;
    bool longReads;  // requests of more than a chunk carry the grab
  } cases[] = {
      {"a perfect drive, a host of 52 sectors", "", PrereadPolicy::Measured, false, true},
      {"the same, against an earlier copy", "", PrereadPolicy::Measured, true, true},
      {"a host that carries a chunk", "transfer_limit = 27\n", PrereadPolicy::Measured, false, false},
      {"a host that says nothing of its limit", "transfer_limit = 0\n", PrereadPolicy::Measured, false, false},
      {"the preread fitted from 5, as vostrel2 reads", "", PrereadPolicy::Fitted, false, false},
      {"a drive that jitters", "jitter = 400\njitter_rate = 0.3\n", PrereadPolicy::Measured, false, false},
      {"a drive with C2 pointers", "c2 = exact\n", PrereadPolicy::Measured, false, false},
      {"a drive that misreads", "byte_errors = 40\n", PrereadPolicy::Measured, false, false},
      {"a drive that misreads, against an earlier copy", "byte_errors = 40\n", PrereadPolicy::Measured, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = grab(c.drive, c.policy, c.againstCopy);
    if (c.longReads) {
      // Every request after the spin-up but the last few, near the range's end.
      EXPECT_GT(o.longReads, RANGE / 52 - 4);
    } else {
      // A drive that misreads shows it within the first requests: the rest are chunks.
      EXPECT_LE(o.longReads, 2u);
      EXPECT_GT(o.chunkReads, RANGE / 26);
    }
    // Where the check has what it needs, every byte is the disc's.
    const bool misreads = c.drive.find("byte_errors") != std::string::npos;
    if (!misreads) {
      EXPECT_EQ(o.stats.syncErrors, 0u);
      EXPECT_TRUE(o.exact);
    }
  }
}

const SectorReference EVERY_SECTOR_MATCHES{nullptr, [](void*, uint32_t, const uint8_t*) { return true; }};

// A grab in the middle of a range: 2000 sectors written of 5000, through a
// host of 52 sectors, on a drive 70 chunks measured, onTarget of them on
// target; the options of such a grab.
GrabOptions midRange(GrabState* state, uint32_t onTarget, PrereadPolicy policy) {
  state->audioEnd = 10000;
  state->position = 2000;
  state->hostLimit = 52;
  state->record.measured = 70;
  state->record.onTarget = onTarget;
  GrabOptions options;
  options.sectorCount = 5000;
  options.prereadPolicy = policy;
  return options;
}

// The request's sectors for plan once a case has changed the grab.
uint32_t requestSectorsAfter(GrabState* state, GrabOptions* options, ReadPlan* plan,
                             void (*change)(GrabState*, GrabOptions*, ReadPlan*)) {
  change(state, options, plan);
  plan->sector = state->position - plan->preread;
  return requestSectorsFor(*state, *options, *plan);
}

// The rule itself, on a grab in the middle of a range: 2000 sectors
// written of 5000, a usual read placed on the last window written, one
// sector early, on a drive measured to read where it is asked.
TEST(LongRequests, TheRequestIsAsLongAsTheHostAndTheCheckAllow) {
  const struct {
    const char* name;
    void (*change)(GrabState*, GrabOptions*, ReadPlan*);
    uint32_t sectors;
  } cases[] = {
      {"the host's limit", [](GrabState*, GrabOptions*, ReadPlan*) {}, 52},
      {"four chunks at most", [](GrabState* s, GrabOptions*, ReadPlan*) { s->hostLimit = 1000; }, MOST_REQUEST_SECTORS},
      {"a host that carries a chunk", [](GrabState* s, GrabOptions*, ReadPlan*) { s->hostLimit = 27; }, 0},
      {"a host that says nothing", [](GrabState* s, GrabOptions*, ReadPlan*) { s->hostLimit = 0; }, 0},
      {"the range's end: the preread and what is left",
       [](GrabState* s, GrabOptions*, ReadPlan*) { s->position = 5000 - 40; }, 41},
      {"less than a chunk left", [](GrabState* s, GrabOptions*, ReadPlan*) { s->position = 5000 - 20; }, 0},
      {"the audio's end", [](GrabState* s, GrabOptions*, ReadPlan*) { s->audioEnd = 1999 + 30; }, 30},
      {"the fitted preread", [](GrabState*, GrabOptions* o, ReadPlan*) { o->prereadPolicy = PrereadPolicy::Fitted; }, 0},
      {"a preread of two", [](GrabState*, GrabOptions*, ReadPlan* p) { p->preread = 2; }, 0},
      {"a read seen to begin elsewhere", [](GrabState* s, GrabOptions*, ReadPlan*) { s->record.largest = 4; }, 0},
      {"spin-up reads that did not agree",
       [](GrabState* s, GrabOptions*, ReadPlan*) { s->record.spinupDisagreed = true; }, 0},
      {"a window that does not place the chunk", [](GrabState*, GrabOptions*, ReadPlan* p) { p->positioned = false; }, 0},
      {"a read moved back to end at the disc's end", [](GrabState*, GrabOptions*, ReadPlan* p) { p->endsAtDisc = true; }, 0},
      {"a consensus", [](GrabState*, GrabOptions*, ReadPlan* p) { p->kind = ReadKind::Consensus; }, 0},
      {"after a failed alignment", [](GrabState* s, GrabOptions*, ReadPlan*) { s->consecutiveFailures = 1; }, 0},
      {"a host limit below a chunk", [](GrabState* s, GrabOptions*, ReadPlan*) { s->chunkSectors = 16; }, 0},
      {"a drive with C2 pointers", [](GrabState* s, GrabOptions*, ReadPlan*) { s->check->c2 = true; }, 0},
      {"two reads of a sector differed", [](GrabState* s, GrabOptions*, ReadPlan*) { s->check->readsDiffered = true; }, 0},
      {"two reads differed, beside an earlier copy that checks every sector",
       [](GrabState* s, GrabOptions* o, ReadPlan*) {
         s->check->readsDiffered = true;
         o->reference = &EVERY_SECTOR_MATCHES;
       },
       52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrabState* state = newGrabState(10000);
    ASSERT_NE(state, nullptr);
    GrabOptions options = midRange(state, 70, PrereadPolicy::Measured);
    ReadPlan plan = usualPlan(LEAST_PREREAD, true);
    EXPECT_EQ(requestSectorsAfter(state, &options, &plan, c.change), c.sectors);
    freeGrabState(state);
  }
}

// A bridge: 2000 sectors written of 5000, the last 10 of them silence, read
// from 13 sectors back so that the read holds the window of sound before
// them. It is one long request wherever the drive begins, jitter or not,
// as long as the host and the check allow.
TEST(LongRequests, ABridgeIsOneRequestWhereTheHostAndTheCheckAllow) {
  const struct {
    const char* name;
    void (*change)(GrabState*, GrabOptions*, ReadPlan*);
    uint32_t sectors;
  } cases[] = {
      {"the host's limit", [](GrabState*, GrabOptions*, ReadPlan*) {}, 52},
      {"four chunks at most", [](GrabState* s, GrabOptions*, ReadPlan*) { s->hostLimit = 1000; }, MOST_REQUEST_SECTORS},
      {"a host of four chunks", [](GrabState* s, GrabOptions*, ReadPlan*) { s->hostLimit = 108; }, 108},
      {"a host that carries a chunk", [](GrabState* s, GrabOptions*, ReadPlan*) { s->hostLimit = 27; }, 0},
      {"a host that says nothing", [](GrabState* s, GrabOptions*, ReadPlan*) { s->hostLimit = 0; }, 0},
      {"a host limit below a chunk", [](GrabState* s, GrabOptions*, ReadPlan*) { s->chunkSectors = 16; }, 0},
      {"the range's end: the preread and what is left",
       [](GrabState* s, GrabOptions*, ReadPlan*) { s->position = 5000 - 30; }, 43},
      {"the audio's end", [](GrabState* s, GrabOptions*, ReadPlan*) { s->audioEnd = 1987 + 40; }, 40},
      {"a read moved back to end at the disc's end", [](GrabState*, GrabOptions*, ReadPlan* p) { p->endsAtDisc = true; }, 0},
      {"the measured preread", [](GrabState*, GrabOptions* o, ReadPlan*) { o->prereadPolicy = PrereadPolicy::Measured; }, 52},
      {"after a failed alignment", [](GrabState* s, GrabOptions*, ReadPlan*) { s->consecutiveFailures = 1; }, 52},
      {"a drive with C2 pointers", [](GrabState* s, GrabOptions*, ReadPlan*) { s->check->c2 = true; }, 0},
      {"two reads of a sector differed", [](GrabState* s, GrabOptions*, ReadPlan*) { s->check->readsDiffered = true; }, 0},
      {"two reads differed, beside an earlier copy that checks every sector",
       [](GrabState* s, GrabOptions* o, ReadPlan*) {
         s->check->readsDiffered = true;
         o->reference = &EVERY_SECTOR_MATCHES;
       },
       52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrabState* state = newGrabState(10000);
    ASSERT_NE(state, nullptr);
    // A drive that began up to 400 samples either way on 30% of its reads.
    GrabOptions options = midRange(state, 50, PrereadPolicy::Fitted);
    state->record.largest = 1600;
    ReadPlan plan = bridgePlan(13, 10 * RAW_SECTOR_SIZE, 1600 + RAW_SECTOR_SIZE / 2);
    EXPECT_EQ(requestSectorsAfter(state, &options, &plan, c.change), c.sectors);
    freeGrabState(state);
  }
}

}  // namespace
