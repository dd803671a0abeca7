// The grab's steps on bytes in memory, with no drive: the plan of the read
// after the first chunk, when an agreement is sought, the placement, and
// what the decision writes and counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_patterns.h"
#include "base/sectors.h"
#include "base/settings.h"
#include "dejitter/grab_steps.h"
#include "grab_state.h"

namespace {

constexpr uint32_t SECTOR = RAW_SECTOR_SIZE;
// The in-memory disc is just over two chunks of 27 sectors, so a chunk can start at sector 33 at
// the latest. The expected read positions near the disc's end follow from that.
constexpr uint32_t DISC_SECTORS = 60;


// A disc of music with silence over sectors [silentFrom, silentTo).
std::vector<uint8_t> discWithSilence(uint32_t silentFrom, uint32_t silentTo) {
  // Music is laid over the whole disc first and the silence cut into it, so the sound outside the
  // silent range is the same in every disc built here. Equal bounds clear nothing and give music
  // throughout; 0 to DISC_SECTORS gives silence alone.
  std::vector<uint8_t> disc(DISC_SECTORS * SECTOR);
  fillMusic(disc.data(), disc.size(), 0, 3);
  std::memset(disc.data() + silentFrom * SECTOR, 0, (silentTo - silentFrom) * SECTOR);
  return disc;
}

class GrabSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.startSector = 0;
    settings.sectorCount = 1000;
    settings.preread = 5;
    settings.prereadPolicy = PrereadPolicy::Fitted;
    settings.retryLimit = 3;
    output_ = std::tmpfile();
    ASSERT_NE(output_, nullptr);
  }
  void TearDown() override { std::fclose(output_); }

  // A state in which the first chunk of disc, sectors 0 to 26, has gone
  // through the steps and been written.
  StatePointer afterFirstChunk(const std::vector<uint8_t>& disc) {
    StatePointer state(newGrabState(3000));
    EXPECT_TRUE(state != nullptr);
    const ReadPlan plan = planRead(*state, settings);
    EXPECT_EQ(plan.kind, ReadKind::First);
    GrabStatistics stats;
    std::vector<uint8_t> chunk(disc.begin(), disc.begin() + CHUNK_BYTES);
    const Placement placed = placeChunk(*state, settings, plan, 0, chunk.data(), stats);
    const Decision decision = decide(*state, settings, plan, placed, chunk.data(), stats);
    EXPECT_EQ(decision.verdict, Verdict::Write);
    EXPECT_TRUE(writeChunk(*state, output_, chunk.data(), decision));
    EXPECT_EQ(state->position, CHUNK_SECTORS);
    EXPECT_EQ(state->currentPreread, 5u);
    return state;
  }

  // The chunk that begins at sector `first` of disc.
  static std::vector<uint8_t> chunkAt(const std::vector<uint8_t>& disc, uint32_t first) {
    // Does no bounds check: `first` must be at most 33 for the whole chunk to lie inside the 60
    // sectors.
    return std::vector<uint8_t>(disc.begin() + first * SECTOR, disc.begin() + first * SECTOR + CHUNK_BYTES);
  }

  GrabOptions settings;
  std::FILE* output_ = nullptr;
};

TEST_F(GrabSteps, PlanAfterTheFirstChunkAlignsOnTheLastWindowOrBridgesSilence) {
  struct Case {
    const char* name;
    std::vector<uint8_t> disc;
    ReadKind kind;
    bool positioned;
    uint16_t preread;
    uint32_t sector;
    uint32_t bridgeDistance;
  };
  // The music case reads from 27 - 5 = 22. In the bridge case the seven silent sectors are 16464
  // bytes, so the window ending 16384 bytes before the end still has 80 bytes of music at its
  // front. That distance, the window itself and 5 sectors of 2352 bytes come to a little over 12
  // sectors, rounded up to 13, and the read starts at 27 - 13 = 14. With silence only there is no
  // sound to bridge to, so the plan is the usual one but not positioned.
  const Case cases[] = {
      {"music", discWithSilence(0, 0), ReadKind::Usual, true, 5, 22, 0},
      // The last window holding sound ends 16384 bytes before the end: the
      // read must hold it and 5 sectors before it.
      {"seven silent sectors after music", discWithSilence(20, 27), ReadKind::Bridge, false, 13, 14, 16384},
      {"silence only", discWithSilence(0, DISC_SECTORS), ReadKind::Usual, false, 5, 22, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatePointer state = afterFirstChunk(c.disc);
    const ReadPlan plan = planRead(*state, settings);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.positioned, c.positioned);
    EXPECT_EQ(plan.preread, c.preread);
    EXPECT_EQ(plan.sector, c.sector);
    EXPECT_EQ(plan.bridgeDistance, c.bridgeDistance);
  }
}

// A bridge whose window was not found (the drive strayed past its margin)
// says nothing of the stretch after it: it does not count as a try.
TEST_F(GrabSteps, AgreementIsSoughtOnlyAtTheFirstTryOutsideAGivenUpStretch) {
  struct Case {
    uint32_t consecutiveFailures;
    uint32_t failedBridges;
    bool agreementGivenUp;
    bool seeks;
  };
  const Case cases[] = {{0, 0, false, true}, {1, 0, false, false}, {0, 0, true, false}, {3, 0, true, false},
                        {1, 1, false, true}, {2, 2, false, true},  {2, 1, false, false}, {1, 1, true, false}};
  StatePointer state(newGrabState(3000));
  ASSERT_TRUE(state != nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.consecutiveFailures) + " failures, " + std::to_string(c.failedBridges) +
                 " of bridges, given up " + std::to_string(c.agreementGivenUp));
    state->consecutiveFailures = c.consecutiveFailures;
    state->failedBridges = c.failedBridges;
    state->agreement.stage = c.agreementGivenUp ? AgreementStage::GivenUp : AgreementStage::None;
    EXPECT_EQ(seeksAgreement(*state), c.seeks);
  }
}

// A hard passage may spend MOST_AGREEMENT_READS rereads and 3 for each chunk
// written in it: past that no agreement is sought, and a failed alignment
// where no window places the chunk is written as is and counted, whatever
// the retry limit.
TEST_F(GrabSteps, AHardPassageSpendsNoMoreRereadsThanItsBudget) {
  struct Case {
    const char* name;
    uint32_t rereads;
    uint32_t chunks;
    bool seeks;
  };
  const Case cases[] = {
      {"nothing spent", 0, 0, true},
      {"one reread left", MOST_AGREEMENT_READS - 1, 0, true},
      {"spent", MOST_AGREEMENT_READS, 0, false},
      {"two chunks written: six more", MOST_AGREEMENT_READS + 5, 2, true},
      {"two chunks written, spent", MOST_AGREEMENT_READS + 6, 2, false},
  };
  const std::vector<uint8_t> disc = discWithSilence(0, DISC_SECTORS);
  settings.retryLimit = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatePointer state = afterFirstChunk(disc);
    state->passageRereads = c.rereads;
    state->passageChunks = c.chunks;
    EXPECT_EQ(seeksAgreement(*state), c.seeks);
    const ReadPlan plan = planRead(*state, settings);
    ASSERT_FALSE(plan.positioned);
    const std::vector<uint8_t> chunk = chunkAt(disc, plan.sector);
    GrabStatistics stats;
    testing::internal::CaptureStderr();
    const Decision decision = decide(*state, settings, plan, notPlaced(false), chunk.data(), stats);
    const std::string err = testing::internal::GetCapturedStderr();
    // A failed alignment is one more reread of the passage; the one that
    // spends the budget ends the rereads.
    const bool spentNow = c.rereads + 1 >= MOST_AGREEMENT_READS + 3 * c.chunks;
    EXPECT_EQ(decision.verdict, spentNow ? Verdict::WriteAsIs : Verdict::Reread);
    EXPECT_EQ(stats.syncErrors, spentNow ? 1u : 0u);
    EXPECT_EQ(err, spentNow ? "Cannot synchronize data, writing as is...\n" : "");
    EXPECT_EQ(state->passageRereads, c.rereads + 1);
  }
}

// Sound after silence that nothing written places: after a failed alignment,
// or where an agreement was given up, it is placed on the silent window
// with no agreement begun, and stays unconfirmed.
TEST_F(GrabSteps, UnconfirmedChunkAfterAFailureIsPlacedWithoutRereads) {
  struct Case {
    const char* name;
    uint32_t consecutiveFailures;
    bool agreementGivenUp;
  };
  const Case cases[] = {{"after a failed alignment", 1, false}, {"agreement given up", 0, true}};
  const std::vector<uint8_t> disc = discWithSilence(0, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatePointer state = afterFirstChunk(disc);
    state->consecutiveFailures = c.consecutiveFailures;
    state->agreement.stage = c.agreementGivenUp ? AgreementStage::GivenUp : AgreementStage::None;
    const ReadPlan plan = planRead(*state, settings);
    ASSERT_EQ(plan.kind, ReadKind::Usual);
    ASSERT_FALSE(plan.positioned);
    std::vector<uint8_t> chunk = chunkAt(disc, plan.sector);
    GrabStatistics stats;
    const Placement placed = placeChunk(*state, settings, plan, 0, chunk.data(), stats);
    EXPECT_EQ(placed.by, PlacedBy::Window);
    EXPECT_TRUE(placed.unconfirmed);
    EXPECT_EQ(stats.rereads, 0u);
    EXPECT_EQ(state->agreement.stage == AgreementStage::GivenUp, c.agreementGivenUp);
  }
}

// A chunk that is not silence (sound after it, or bytes misread close
// together, which count as sound) on a window of silence, no agreement
// sought: an exact copy of the silence found elsewhere in it would move the
// chunk, and all that follows, for no reason. It is written as read,
// unconfirmed. One whose only non-zero bytes are a few lone ones (bytes the
// drive misread in silence) is silence: written as read, and confirmed.
TEST_F(GrabSteps, AChunkOnAWindowOfSilenceIsWrittenAsReadUnconfirmedUnlessItsBytesStandAlone) {
  struct Case {
    const char* name;
    std::vector<uint32_t> at;  // the bytes not zero, from where the chunk's data begins as read
    bool unconfirmed;
  };
  const Case cases[] = {
      {"two bytes misread in one sample", {100, 101}, false},
      {"two bytes misread far apart", {100, 101, 9 * SECTOR}, false},
      {"16 lone bytes", {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000, 12000, 13000, 14000, 15000},
       false},
      {"17 lone bytes",
       {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000, 12000, 13000, 14000, 15000, 16000},
       true},
      {"two bytes misread close together", {100, 120}, true},
      {"sound a sector on", {SECTOR, SECTOR + 1, SECTOR + 4, SECTOR + 5}, true},
      {"sound right where the data begins", {0, 1, 4, 5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> disc = discWithSilence(0, DISC_SECTORS);
    const StatePointer state = afterFirstChunk(disc);
    state->agreement.stage = AgreementStage::GivenUp;
    const ReadPlan plan = planRead(*state, settings);
    ASSERT_FALSE(plan.positioned);
    std::vector<uint8_t> chunk = chunkAt(disc, plan.sector);
    const uint32_t asRead = plan.preread * SECTOR;
    for (uint32_t at : c.at) chunk[asRead + at] = 0x5A;
    GrabStatistics stats;
    const Placement placed = placeChunk(*state, settings, plan, 0, chunk.data(), stats);
    EXPECT_EQ(placed.by, PlacedBy::Window);
    EXPECT_EQ(placed.unconfirmed, c.unconfirmed);
    EXPECT_EQ(placed.match + static_cast<int32_t>(MATCH_WINDOW), static_cast<int32_t>(asRead));
    EXPECT_EQ(stats.rereads, 0u);
  }
}

TEST_F(GrabSteps, AWindowThatPlacesTheChunkEndsAGivenUpAgreement) {
  struct Case {
    const char* name;
    std::vector<uint8_t> disc;
    bool givenUpAfter;
    int32_t match;  // -1: not checked
  };
  const Case cases[] = {
      {"music: the window places the chunk", discWithSilence(0, 0), false, 5 * SECTOR - MATCH_WINDOW},
      {"silence: nothing places it", discWithSilence(0, DISC_SECTORS), true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatePointer state = afterFirstChunk(c.disc);
    state->agreement.stage = AgreementStage::GivenUp;
    const ReadPlan plan = planRead(*state, settings);
    ASSERT_EQ(plan.kind, ReadKind::Usual);
    std::vector<uint8_t> chunk = chunkAt(c.disc, plan.sector);
    GrabStatistics stats;
    const Placement placed = placeChunk(*state, settings, plan, 0, chunk.data(), stats);
    EXPECT_EQ(placed.by, PlacedBy::Window);
    EXPECT_FALSE(placed.unconfirmed);
    if (c.match != -1) {
      EXPECT_EQ(placed.match, c.match);
    }
    EXPECT_EQ(state->agreement.stage == AgreementStage::GivenUp, c.givenUpAfter);
  }
}

TEST_F(GrabSteps, ASilentChunkOnAWindowOfSilenceLeavesOutTheTailAnEarlyReadMayMiss) {
  struct Case {
    const char* name;
    uint32_t silentSectors;  // from sector 0
    uint32_t measured;       // chunks recorded at `largest`, the first of them; the rest at 0
    int32_t largest;
    uint16_t sectors;
  };
  const Case cases[] = {
      // The window of zeros is found where the search begins, 512 bytes late:
      // 6 sectors are past it, 21 would be written.
      {"nothing measured: the whole preread", DISC_SECTORS, 0, 0,
       (CHUNK_BYTES - 5 * SECTOR - MATCH_WINDOW - 5 * SECTOR) / SECTOR},
      {"8 measured, 400 samples: those and half a sector", DISC_SECTORS, 8, 1600,
       (CHUNK_BYTES - 5 * SECTOR - MATCH_WINDOW - 1600 - SECTOR / 2) / SECTOR},
      {"music: the window places the chunk, all of it written", 0, 8, 1600, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> disc = discWithSilence(0, c.silentSectors);
    const StatePointer state = afterFirstChunk(disc);
    for (uint32_t i = 0; i < c.measured; ++i) recordDeviation(&state->record, i == 0 ? c.largest : 0);
    const ReadPlan plan = planRead(*state, settings);
    ASSERT_EQ(plan.kind, ReadKind::Usual);
    ASSERT_EQ(plan.preread, 5u);
    std::vector<uint8_t> chunk = chunkAt(disc, plan.sector);
    GrabStatistics stats;
    const Placement placed = placeChunk(*state, settings, plan, 0, chunk.data(), stats);
    ASSERT_EQ(placed.by, PlacedBy::Window);
    const Decision decision = decide(*state, settings, plan, placed, chunk.data(), stats);
    EXPECT_EQ(decision.verdict, Verdict::Write);
    EXPECT_EQ(decision.sectorsToWrite, c.sectors);
    EXPECT_EQ(stats.syncErrors, 0u);
  }
}

// Sound after a long silence, on a drive whose reach is measured: the
// rereads read only the window around the first sound and vote on it, and
// the stretch's first read is written, placed on the window they agree on,
// wherever that read began. A first read whose sound after the onset is not
// the agreed window's is not written as agreed: it counts a sync error.
TEST_F(GrabSteps, AnOnsetsFirstReadIsWrittenWhereRereadsOfItsWindowAgree) {
  constexpr uint32_t SECTORS = 200;
  constexpr uint32_t ONSET = 120;     // the first sector of sound after the silence
  constexpr uint32_t POSITION = 110;  // sectors written, the last of them silence
  constexpr int32_t SAMPLE = 4;
  struct Case {
    const char* name;
    int32_t firstEarly;                // bytes the first read began before the sector asked for
    std::vector<int32_t> rereadEarly;  // and the rereads, in turn
    bool firstMisread;                 // the first read's sound after the onset is misread
    bool agreed;
    std::vector<int32_t> lone;         // bytes of the first read misread in the silence, from the onset
    bool noOnset;                      // the silence goes on past the onset's place
  };
  const Case cases[] = {
      {"first read where asked", 0, {0}, false, true, {}, false},
      {"first read 300 samples early", 300 * SAMPLE, {0}, false, true, {}, false},
      {"first read 300 samples late", -300 * SAMPLE, {0}, false, true, {}, false},
      {"rereads off by turns", -300 * SAMPLE, {0, 150 * SAMPLE, 0, -200 * SAMPLE, 0, 0}, false, true, {}, false},
      {"first read misread after its onset", 0, {0}, true, false, {}, false},
      // A byte misread within 8 samples before the onset is sound to the
      // first read: its first sound lies that much early.
      {"a byte misread 3 samples before the onset", 0, {0}, false, true, {-3 * SAMPLE}, false},
      {"the same, the first read 300 samples early", 300 * SAMPLE, {0}, false, true, {-8 * SAMPLE + 1}, false},
      {"a byte misread 20 samples before the onset", -300 * SAMPLE, {0}, false, true, {-20 * SAMPLE}, false},
      // Two bytes misread close together in silence are sound to the first
      // read alone: the rereads agree that there is none, and it is silence.
      {"silence, two bytes misread close together", 0, {0}, false, false, {-400, -380}, true},
      {"the same, the first read 300 samples late", -300 * SAMPLE, {0}, false, false, {-400, -380}, true},
  };
  std::vector<uint8_t> disc(SECTORS * SECTOR);
  fillMusic(disc.data(), disc.size(), 0, 7);
  std::memset(disc.data() + 40 * SECTOR, 0, (ONSET - 40) * SECTOR);
  std::vector<uint8_t> silent(disc);
  std::memset(silent.data() + 40 * SECTOR, 0, (SECTORS - 40) * SECTOR);
  settings.sectorCount = SECTORS - 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& onDisc = c.noOnset ? silent : disc;
    // A read of `sectors` at `first` by a drive that began `early` bytes before it.
    const auto readAt = [&onDisc](uint32_t first, uint32_t sectors, int32_t early) {
      const size_t from = static_cast<size_t>(int64_t{first} * SECTOR - early);
      return std::vector<uint8_t>(onDisc.begin() + from, onDisc.begin() + from + sectors * SECTOR);
    };
    StatePointer state = stateAfterSilence(3000, POSITION, 2);
    ASSERT_TRUE(state != nullptr);
    // Most reads began where asked, a few 400 samples either way.
    for (uint32_t i = 0; i < 100; ++i) recordDeviation(&state->record, 0);
    recordDeviation(&state->record, 400 * SAMPLE);
    recordDeviation(&state->record, -400 * SAMPLE);
    GrabStatistics stats;
    ReadPlan plan = planRead(*state, settings);
    ASSERT_EQ(plan.kind, ReadKind::Usual);
    ASSERT_FALSE(plan.positioned);
    std::vector<uint8_t> read = readAt(plan.sector, CHUNK_SECTORS, c.firstEarly);
    if (c.firstMisread) {
      const size_t onsetAt = (ONSET - plan.sector) * SECTOR + c.firstEarly;
      for (size_t i = onsetAt; i < onsetAt + 2 * SECTOR; i += 2) read[i] ^= 0x55;
    }
    const int64_t onsetInRead = int64_t{ONSET - plan.sector} * SECTOR + c.firstEarly;
    for (int32_t at : c.lone) read[static_cast<size_t>(onsetInRead + at)] = 0x21;
    Placement placed = placeChunk(*state, settings, plan, 0, read.data(), stats);
    ASSERT_EQ(placed.by, PlacedBy::Pending);
    for (uint32_t k = 0; placed.by == PlacedBy::Pending && k < MOST_AGREEMENT_READS; ++k) {
      plan = planRead(*state, settings);
      ASSERT_EQ(plan.kind, ReadKind::Agreement);
      EXPECT_GT(plan.sectors, 0u);
      EXPECT_LT(plan.sectors, CHUNK_SECTORS);
      read = readAt(plan.sector, plan.sectors, c.rereadEarly[k % c.rereadEarly.size()]);
      placed = placeChunk(*state, settings, plan, 0, read.data(), stats);
    }
    const PlacedRead in = placedRead(*state, placed, plan, read.data());
    const Decision decision = decide(*state, settings, *in.plan, placed, in.bytes, stats);
    ASSERT_EQ(decision.verdict, Verdict::Write);
    ASSERT_GT(decision.sectorsToWrite, ONSET - POSITION);
    // Bytes the first read misread in the silence stay where it put them, as any byte read once.
    uint32_t differing = 0;
    for (uint32_t i = 0; i < uint32_t{decision.sectorsToWrite} * SECTOR; ++i)
      differing += in.bytes[decision.dataOffset + i] != onDisc[POSITION * SECTOR + i];
    EXPECT_EQ(placed.by, c.agreed ? PlacedBy::Agreement : PlacedBy::Window);
    if (c.noOnset) {
      EXPECT_FALSE(placed.unconfirmed);
      EXPECT_EQ(stats.syncErrors, 0u);
      EXPECT_EQ(differing, c.lone.size());
      EXPECT_EQ(state->agreement.stage, AgreementStage::None);
    } else {
      EXPECT_EQ(stats.syncErrors, c.agreed ? 0u : 1u);
      if (c.agreed) {
        EXPECT_EQ(differing, c.lone.size());
      }
    }
  }
}

// Two reads of an onset that agree win where the drive's odds make a pair
// at a wrong place rarer than the bound and the reread came from the disc:
// past a far read that leaves the cache (a disc long enough for one), or
// from a drive that has shown it reads the disc again. Elsewhere three.
TEST_F(GrabSteps, TwoReadsAgreeOnlyWhereTheOddsAllowAndTheRereadIsTheDiscs) {
  constexpr uint32_t SECTORS = 200;
  constexpr uint32_t ONSET = 120;
  constexpr uint32_t POSITION = 110;
  struct Case {
    const char* name;
    uint32_t discSectors;
    uint32_t onTarget;
    uint32_t offTarget;  // each at a place of its own
    bool showsNoCache;
    bool spinupDisagreed;
    bool placeless;  // the stretch is silence but for a byte the drive misread in each read
    uint32_t reads;  // of the onset, the first included, until the win
  };
  const Case cases[] = {
      {"an exact drive on a long disc", 20000, 5000, 0, false, false, false, 2},
      {"an exact drive, few measured", 20000, 100, 0, false, false, false, 3},
      {"an exact drive on a disc too short for a far read", 3000, 5000, 0, false, false, false, 3},
      {"the same, from a drive that reads the disc again", 3000, 5000, 0, true, false, false, 2},
      {"an exact drive after the spin-up found no agreement", 20000, 5000, 0, false, true, false, 3},
      {"30% of reads off, each place seldom", 20000, 7000, 3000, false, false, false, 3},
      // Reads of silence agree wherever they began: two say nothing of a place.
      // (With a few lone bytes only, the stretch is placed as silence, with no agreement.)
      {"silence with 20 misread bytes, from an exact drive", 20000, 5000, 0, false, false, true, 3},
  };
  std::vector<uint8_t> disc(SECTORS * SECTOR);
  fillMusic(disc.data(), disc.size(), 0, 7);
  std::memset(disc.data() + 40 * SECTOR, 0, (ONSET - 40) * SECTOR);
  std::vector<uint8_t> silent(disc);
  std::memset(silent.data() + 40 * SECTOR, 0, (SECTORS - 40) * SECTOR);
  settings.sectorCount = SECTORS - 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& read = c.placeless ? silent : disc;
    uint32_t misreads = 0;
    // A read of `sectors` at `first`, 20 lone bytes of it misread where the silence is.
    const auto readAt = [&](uint32_t first, uint32_t sectors) {
      std::vector<uint8_t> bytes(read.begin() + first * SECTOR, read.begin() + (first + sectors) * SECTOR);
      for (uint32_t k = 0; c.placeless && k < 20; ++k)
        bytes[(misreads++ * 997 + 5 * SECTOR) % bytes.size()] = 0x21;
      return bytes;
    };
    StatePointer state = stateAfterSilence(c.discSectors, POSITION, 2);
    ASSERT_TRUE(state != nullptr);
    for (uint32_t i = 0; i < c.onTarget; ++i) recordDeviation(&state->record, 0);
    // Within 400 samples either way, each place about as often.
    for (uint32_t i = 0; i < c.offTarget; ++i)
      recordDeviation(&state->record, (i % 2 == 0 ? 4 : -4) * static_cast<int32_t>(i / 2 % 400 + 1));
    state->record.showsNoCache = c.showsNoCache;
    state->record.spinupDisagreed = c.spinupDisagreed;
    GrabStatistics stats;
    ReadPlan plan = planRead(*state, settings);
    ASSERT_FALSE(plan.positioned);
    std::vector<uint8_t> bytes = readAt(plan.sector, CHUNK_SECTORS);
    Placement placed = placeChunk(*state, settings, plan, 0, bytes.data(), stats);
    ASSERT_EQ(placed.by, PlacedBy::Pending);
    uint32_t reads = 1;
    while (placed.by == PlacedBy::Pending && reads < MOST_AGREEMENT_READS) {
      plan = planRead(*state, settings);
      ASSERT_EQ(plan.kind, ReadKind::Agreement);
      bytes = readAt(plan.sector, plan.sectors != 0 ? plan.sectors : CHUNK_SECTORS);
      placed = placeChunk(*state, settings, plan, 0, bytes.data(), stats);
      reads += 1;
    }
    EXPECT_EQ(placed.by, PlacedBy::Agreement);
    EXPECT_EQ(reads, c.reads);
  }
}

TEST_F(GrabSteps, DecisionWritesCountsAndMovesThePreread) {
  constexpr int32_t EXACT = 5 * SECTOR - MATCH_WINDOW;  // the window's place in a chunk read 5 sectors early
  // The window would end one byte past sector 26 of the chunk, leaving 2351 bytes, one short of a
  // sector.
  constexpr int32_t TOO_LATE = 26 * SECTOR - MATCH_WINDOW + 1;  // leaves no whole sector after the window
  struct Case {
    const char* name;
    PlacedBy by;
    int32_t match;
    bool unconfirmed;
    uint32_t priorFailures;
    bool exitOnSyncError;
    Verdict verdict;
    int32_t dataOffset;  // Write and WriteAsIs only
    uint16_t sectors;    // Write and WriteAsIs only
    uint32_t syncErrors, rereads, alignedChunks, totalDeviation;
    uint16_t prereadAfter;
    const char* message;
  };
  // The data starts where the window ends. For a match 3000 bytes late that is 14760, and the
  // 48744 bytes after it hold 20 whole sectors. Without a match the data starts at the preread, 5
  // sectors in. The retry limit is 3, so one prior failure allows a reread, which also raises the
  // preread from 5 to 6, while two prior failures make this the third and end the tries. An
  // agreement has no measured deviation, so it leaves both the aligned count and the preread
  // alone.
  const Case cases[] = {
      {"window", PlacedBy::Window, EXACT, false, 0, false, Verdict::Write, 5 * SECTOR, 22, 0, 0, 1, 0, 2, ""},
      {"window, unconfirmed: a sync error", PlacedBy::Window, EXACT, true, 0, false, Verdict::Write, 5 * SECTOR, 22,
       1, 0, 1, 0, 2, ""},
      {"window 3000 bytes late", PlacedBy::Window, EXACT + 3000, false, 0, false, Verdict::Write, 5 * SECTOR + 3000,
       20, 0, 0, 1, 3000, 3, ""},
      {"bridge", PlacedBy::Bridge, EXACT, false, 0, false, Verdict::Write, 5 * SECTOR, 22, 0, 0, 1, 0, 2, ""},
      {"agreement", PlacedBy::Agreement, -1, false, 0, false, Verdict::Write, 5 * SECTOR, 22, 0, 0, 0, 0, 5, ""},
      {"nothing, below the retry limit", PlacedBy::Nothing, -1, false, 1, false, Verdict::Reread, 0, 0, 0, 1, 0, 0, 6,
       ""},
      {"a match too late, unconfirmed: a reread, no sync error", PlacedBy::Window, TOO_LATE, true, 0, false,
       Verdict::Reread, 0, 0, 0, 1, 1, 26 * SECTOR + 1 - 5 * SECTOR, 23, ""},
      {"nothing at the retry limit", PlacedBy::Nothing, -1, false, 2, false, Verdict::WriteAsIs, 5 * SECTOR, 22, 1, 1,
       0, 0, 5, "Cannot synchronize data, writing as is...\n"},
      {"nothing at the retry limit under -exit", PlacedBy::Nothing, -1, false, 2, true, Verdict::GiveUp, 0, 0, 0, 1, 0,
       0, 5, "Cannot synchronize data, aborting...\n"},
  };
  const std::vector<uint8_t> disc = discWithSilence(0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatePointer state = afterFirstChunk(disc);
    state->consecutiveFailures = c.priorFailures;
    settings.exitOnSyncError = c.exitOnSyncError;
    const ReadPlan plan = planRead(*state, settings);
    ASSERT_EQ(plan.preread, 5u);
    const std::vector<uint8_t> chunk = chunkAt(disc, plan.sector);
    // The placement is filled in by hand, so decide is tested apart from the search: the chunk is
    // always the exact continuation, whatever the case claims about it.
    Placement placed;
    placed.by = c.by;
    placed.match = c.match;
    placed.unconfirmed = c.unconfirmed;
    GrabStatistics stats;
    testing::internal::CaptureStderr();
    const Decision decision = decide(*state, settings, plan, placed, chunk.data(), stats);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(decision.verdict, c.verdict);
    if (c.verdict == Verdict::Write || c.verdict == Verdict::WriteAsIs) {
      EXPECT_EQ(decision.dataOffset, c.dataOffset);
      EXPECT_EQ(decision.sectorsToWrite, c.sectors);
    }
    EXPECT_EQ(stats.syncErrors, c.syncErrors);
    EXPECT_EQ(stats.rereads, c.rereads);
    EXPECT_EQ(stats.alignedChunks, c.alignedChunks);
    EXPECT_EQ(stats.totalDeviation, c.totalDeviation);
    EXPECT_EQ(state->currentPreread, c.prereadAfter);
    // decide adds the failure itself, also when it gives up and writes as is. It doesn't reset the
    // count on success; writeChunk does that.
    EXPECT_EQ(state->consecutiveFailures, c.priorFailures + (c.verdict == Verdict::Write ? 0 : 1));
    // A match too late to write becomes the window the reread is aligned on.
    if (c.match == TOO_LATE) {
      // The chunk's real continuation point is elsewhere, so these bytes can be in overlapWindow
      // only if decide copied them from the claimed match.
      EXPECT_EQ(std::memcmp(state->overlapWindow, chunk.data() + TOO_LATE, MATCH_WINDOW), 0);
    }
  }
}

// A failed alignment of a bridge whose window was not found leaves the
// stretch after it to an agreement; any other failed alignment does not.
TEST_F(GrabSteps, ABridgeThatFindsNoWindowLeavesTheAgreementOpen) {
  const struct {
    const char* name;
    ReadKind kind;
    PlacedBy by;
    uint32_t failedBridges;
    bool seeks;
  } cases[] = {
      {"a bridge, its window not found", ReadKind::Bridge, PlacedBy::Nothing, 1, true},
      {"a bridge found too late to write", ReadKind::Bridge, PlacedBy::Bridge, 0, false},
      {"a usual read that nothing placed", ReadKind::Usual, PlacedBy::Nothing, 0, false},
  };
  const std::vector<uint8_t> disc = discWithSilence(0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StatePointer state = afterFirstChunk(disc);
    ReadPlan plan = c.kind == ReadKind::Bridge ? bridgePlan(5, 0, SECTOR) : usualPlan(5, false);
    plan.sector = CHUNK_SECTORS - 5;
    const std::vector<uint8_t> chunk = chunkAt(disc, plan.sector);
    // Too late: the data would begin past the chunk's end.
    const Placement placed = c.by == PlacedBy::Bridge ? placedOnBridge(26 * SECTOR) : notPlaced(false);
    GrabStatistics stats;
    testing::internal::CaptureStderr();
    const Decision decision = decide(*state, settings, plan, placed, chunk.data(), stats);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(decision.verdict, Verdict::Reread);
    EXPECT_EQ(state->consecutiveFailures, 1u);
    EXPECT_EQ(state->failedBridges, c.failedBridges);
    EXPECT_EQ(seeksAgreement(*state), c.seeks);
    // A write ends the failures, the bridges' with them.
    ASSERT_TRUE(writeChunk(*state, output_, chunk.data(), writeFrom(5 * SECTOR, 22)));
    EXPECT_EQ(state->failedBridges, 0u);
    EXPECT_TRUE(seeksAgreement(*state));
  }
}

// A chunk placed on its window whose silence would run past a bridge's
// reach is written short, where a bridge can be one long request, so that
// the next read is that bridge: from the window of sound before the
// silence, over the silence in one request. The usual read after the first
// chunk holds sectors 22 to 48 and writes 27 to 48.
TEST_F(GrabSteps, AWriteKeepsItsLastSoundWithinALongBridgesReach) {
  const struct {
    const char* name;
    uint32_t silentFrom;
    uint32_t hostLimit;
    bool c2;
    uint32_t sectorCount;
    bool cut;
  } cases[] = {
      {"silence from 27, a host of 52", 27, 52, false, 1000, true},
      {"silence from 27, a host of 108", 27, 108, false, 1000, true},
      {"silence from 27, a host of 27", 27, 27, false, 1000, false},
      {"silence from 27, a host that says nothing", 27, 0, false, 1000, false},
      {"silence from 40: within a bridge's reach", 40, 52, false, 1000, false},
      {"silence from 27, a drive with C2 pointers", 27, 52, true, 1000, false},
      {"silence from 27 to the range's end", 27, 52, false, 49, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.sectorCount = c.sectorCount;
    const std::vector<uint8_t> disc = discWithSilence(c.silentFrom, DISC_SECTORS);
    const StatePointer state = afterFirstChunk(disc);
    state->hostLimit = c.hostLimit;
    state->check->c2 = c.c2;
    const ReadPlan plan = planRead(*state, settings);
    ASSERT_EQ(plan.kind, ReadKind::Usual);
    ASSERT_TRUE(plan.positioned);
    const std::vector<uint8_t> chunk = chunkAt(disc, plan.sector);
    GrabStatistics stats;
    const Placement placed = placeChunk(*state, settings, plan, 0, chunk.data(), stats);
    const Decision decision = decide(*state, settings, plan, placed, chunk.data(), stats);
    ASSERT_EQ(decision.verdict, Verdict::Write);
    EXPECT_EQ(decision.dataOffset, int32_t{5 * SECTOR});
    if (!c.cut) {
      EXPECT_EQ(decision.sectorsToWrite, 22u);
      continue;
    }
    EXPECT_LT(decision.sectorsToWrite, 22u);
    EXPECT_GT(decision.sectorsToWrite, 0u);
    ASSERT_TRUE(writeChunk(*state, output_, chunk.data(), decision));
    const ReadPlan bridge = planRead(*state, settings);
    EXPECT_EQ(bridge.kind, ReadKind::Bridge);
    EXPECT_EQ(bridge.requestSectors, c.hostLimit);
  }
}

// Sectors of the range that receive silence put in for chunk sectors no read
// delivered: a write that begins inside a chunk sector spans two of them,
// and each sector of the range counts once.
TEST_F(GrabSteps, EveryUnreadSectorOfTheRangeCountsOnce) {
  struct Case {
    const char* name;
    uint32_t chunkUnread;  // bits: chunk sectors no read delivered
    int32_t dataOffset;
    uint16_t sectors;
    uint32_t unread;
    uint32_t first;  // as the disc numbers it: the range starts at 0 and 27 are written
  };
  const Case cases[] = {
      {"none", 0, 5 * SECTOR, 22, 0, 0},
      {"one, on sector bounds", 1u << 6, 5 * SECTOR, 22, 1, 28},
      {"one, inside two written sectors", 1u << 6, 5 * SECTOR + 100, 21, 2, 27},
      {"two side by side, inside three written sectors", 3u << 6, 5 * SECTOR + 100, 21, 3, 27},
      {"before the write: not in the range", 1u << 2, 5 * SECTOR, 22, 0, 0},
  };
  const std::vector<uint8_t> disc = discWithSilence(0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatePointer state = afterFirstChunk(disc);
    state->chunkUnread = c.chunkUnread;
    countUnread(*state, settings, writeFrom(c.dataOffset, c.sectors));
    EXPECT_EQ(state->unreadSectors, c.unread);
    if (c.unread > 0) {
      EXPECT_EQ(state->firstUnread, c.first);
    }
  }
}

TEST_F(GrabSteps, WriteKeepsTheEndAsTheNextWindowAndMovesOn) {
  const std::vector<uint8_t> disc = discWithSilence(0, 0);
  const StatePointer state = afterFirstChunk(disc);
  state->consecutiveFailures = 2;
  const std::vector<uint8_t> chunk = chunkAt(disc, 22);
  ASSERT_TRUE(writeChunk(*state, output_, chunk.data(), writeFrom(5 * SECTOR, 22)));
  EXPECT_EQ(state->position, 49u);
  EXPECT_EQ(state->consecutiveFailures, 0u);
  EXPECT_EQ(std::memcmp(state->overlapWindow, disc.data() + 49 * SECTOR - MATCH_WINDOW, MATCH_WINDOW), 0);
  ASSERT_EQ(state->history.length, HISTORY_BYTES);
  EXPECT_EQ(std::memcmp(historyEnd(state->history, HISTORY_BYTES), disc.data() + 49 * SECTOR - HISTORY_BYTES,
                        HISTORY_BYTES), 0);
  std::fflush(output_);
  EXPECT_EQ(std::ftell(output_), long{49 * SECTOR});
}

}  // namespace

namespace {

// The steps of a whole grab of a 60-sector disc to its last sector, the
// drive starting each read at startShift[i] sectors before the sector asked
// for (the read stays inside the disc). Gives what was written and the
// messages.
struct EndGrab {
  std::vector<uint8_t> written;
  std::vector<uint32_t> readSectors;  // the sector each read asked for
  std::string err;
  Verdict last = Verdict::Write;  // the verdict that ended the grab
};

EndGrab grabToTheEnd(const std::vector<uint8_t>& disc, GrabOptions settings, uint32_t earlyFrom, uint32_t early) {
  EndGrab g;
  StatePointer state(newGrabState(DISC_SECTORS));
  std::FILE* output = std::tmpfile();
  GrabStatistics stats;
  testing::internal::CaptureStderr();
  for (int step = 0; step < 50 && state->position < settings.sectorCount; ++step) {
    const ReadPlan plan = planRead(*state, settings);
    g.readSectors.push_back(plan.sector);
    EXPECT_LE(plan.sector + CHUNK_SECTORS, DISC_SECTORS);
    const uint32_t startsAt = plan.sector >= earlyFrom ? plan.sector - early : plan.sector;
    std::vector<uint8_t> chunk(disc.begin() + startsAt * SECTOR, disc.begin() + startsAt * SECTOR + CHUNK_BYTES);
    const Placement placed = placeChunk(*state, settings, plan, 0, chunk.data(), stats);
    const Decision decision = decide(*state, settings, plan, placed, chunk.data(), stats);
    g.last = decision.verdict;
    if (decision.verdict == Verdict::Reread || decision.verdict == Verdict::ReadOn) continue;
    if (decision.verdict == Verdict::CutAtEnd || decision.verdict == Verdict::GiveUp) break;
    EXPECT_TRUE(writeChunk(*state, output, chunk.data(), decision));
  }
  g.err = testing::internal::GetCapturedStderr();
  std::rewind(output);
  for (int c; (c = std::fgetc(output)) != EOF;) g.written.push_back(static_cast<uint8_t>(c));
  std::fclose(output);
  return g;
}

TEST(GrabStepsAtTheEnd, TheLastChunkEndsAtTheLastSectorOrTheRangeIsCut) {
  const std::vector<uint8_t> disc = discWithSilence(0, 0);
  struct Case {
    const char* name;
    int32_t start;
    uint32_t count;
    uint32_t earlyFrom;  // reads at or after this sector start `early` sectors early
    uint32_t early;
    uint32_t written;    // sectors
    const char* message;
  };
  const Case cases[] = {
      {"an exact drive: the whole range to the last sector", 0, 60, DISC_SECTORS, 0, 60, ""},
      {"a range inside the last chunk", 40, 20, DISC_SECTORS, 0, 20, ""},
      {"the last sector alone", 59, 1, DISC_SECTORS, 0, 1, ""},
      {"a drive that starts the last chunk early: cut, with the warning", 0, 60, 33, 1, 59,
       "Warn: cannot read last 1 sectors, written as silence\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrabOptions settings;
    settings.startSector = c.start;
    settings.sectorCount = c.count;
    settings.preread = 5;
    settings.prereadPolicy = PrereadPolicy::Fitted;
    settings.retryLimit = 3;
    const EndGrab g = grabToTheEnd(disc, settings, c.earlyFrom, c.early);
    EXPECT_EQ(g.err, c.message);
    ASSERT_EQ(g.written.size(), c.written * SECTOR);
    EXPECT_EQ(std::memcmp(g.written.data(), disc.data() + c.start * SECTOR, g.written.size()), 0);
    EXPECT_EQ(g.readSectors.back(), DISC_SECTORS - CHUNK_SECTORS);
  }
}

}  // namespace
