// Placement where a window occurs at several places: the consensus of every
// place against a plain search of all positions, agreement votes over reads
// that begin at different sectors, and the lead the drive's record asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_patterns.h"
#include "base/sectors.h"
#include "dejitter/placement.h"

namespace {

// A chunk of a 441 Hz tone (a period of 100 samples, 400 bytes) that turns
// into music at byte `edge` (CHUNK_BYTES for none).
std::vector<uint8_t> toneChunk(size_t edge, uint64_t seed = 3) {
  std::vector<uint8_t> chunk(CHUNK_BYTES);
  for (size_t i = 0; i < CHUNK_BYTES / 4; ++i) {
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * (i % 100) / 100.0))));
    for (int ch = 0; ch < 2; ++ch) {
      chunk[4 * i + 2 * ch] = static_cast<uint8_t>(v);
      chunk[4 * i + 2 * ch + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  if (edge < CHUNK_BYTES) fillMusic(chunk.data() + edge, CHUNK_BYTES - edge, 777777, seed);
  return chunk;
}

// Bytes of the continuations alike but for the drive's misreads, byte by
// byte: up to a differing byte within 32 bytes of another (then up to the
// first of them), or the fifth in its sector.
uint32_t plainAlike(const uint8_t* a, const uint8_t* b, uint32_t length) {
  std::vector<uint32_t> differing;
  std::vector<uint32_t> perSector(length / RAW_SECTOR_SIZE + 1, 0);
  for (uint32_t n = 0; n < length; ++n) {
    if (a[n] == b[n]) continue;
    if (!differing.empty() && n - differing.back() < 32) return differing.back();
    if (++perSector[n / RAW_SECTOR_SIZE] > 4) return n;
    differing.push_back(n);
  }
  return length;
}

// The same answer by brute force: every position the matcher tries, scored
// byte by byte, and the continuations compared byte by byte.
Consensus plainConsensus(const uint8_t* window, const uint8_t* chunk, uint32_t searchLimit, uint32_t expected,
                         uint32_t mismatchLimit) {
  auto differing = [&](uint32_t p) {
    uint32_t d = 0;
    for (uint32_t i = 0; i < MATCH_WINDOW; ++i) d += window[i] != chunk[p + i];
    return d;
  };
  const uint32_t span = searchLimit - MATCH_WINDOW - expected;
  const uint32_t first = span < expected ? expected - span : 0;
  std::vector<uint32_t> places;
  for (uint32_t p = first; p + MATCH_WINDOW < searchLimit; ++p)
    if (differing(p) <= mismatchLimit) places.push_back(p);
  Consensus c;
  if (places.empty()) return c;
  // The place tried first: exact before tolerant, nearest the expected place, lower first.
  auto order = [&](uint32_t p) { return p >= expected ? 2 * (p - expected) : 2 * (expected - p) - 1; };
  uint32_t chosen = places[0];
  bool chosenExact = differing(chosen) == 0;
  for (uint32_t p : places) {
    const bool exact = differing(p) == 0;
    if ((exact && !chosenExact) || (exact == chosenExact && order(p) < order(chosen))) {
      chosen = p;
      chosenExact = exact;
    }
  }
  c.places = static_cast<uint32_t>(places.size());
  c.dataOffset = static_cast<int32_t>(chosen + MATCH_WINDOW);
  const uint32_t from = chosen + MATCH_WINDOW;
  uint32_t shared = CHUNK_BYTES - from;
  for (uint32_t p : places) {
    const uint32_t room = CHUNK_BYTES - std::max(from, p + MATCH_WINDOW);
    shared = plainAlike(chunk + from, chunk + p + MATCH_WINDOW, std::min(shared, room));
  }
  c.sectors = shared / RAW_SECTOR_SIZE;
  return c;
}

TEST(Consensus, EqualsAPlainSearchOfEveryPosition) {
  struct Case {
    const char* name;
    size_t edge;          // where the tone turns into music
    uint32_t windowAt;    // where the window is taken from
    uint32_t preread;
    uint32_t mismatchLimit;
    size_t flips;         // bytes of the chunk changed, as a drive's misreads
  };
  const Case cases[] = {
      {"a tone to the end, preread 2", CHUNK_BYTES, 4704 - 512, 2, 76, 0},
      {"a tone to the end, preread 13", CHUNK_BYTES, 30576 - 512, 13, 76, 0},
      {"a tone into music half way", 30000, 4704 - 512, 2, 76, 0},
      {"a tone into music in the first sector after the window", 5000, 4704 - 512, 2, 0, 0},
      {"a tone into music just past the reach", 14000, 4704 - 512, 2, 76, 0},
      {"music all through: one place", 0, 4704 - 512, 2, 76, 0},
      {"a tone with misreads", 40000, 7056 - 512, 3, 76, 5},
      {"a tone with misreads, exact search only", 40000, 7056 - 512, 3, 0, 5},
      {"a tone with misreads side by side: sound that differs", 40000, 7056 - 512, 3, 76, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> chunk = toneChunk(c.edge);
    std::vector<uint8_t> window(chunk.begin() + c.windowAt, chunk.begin() + c.windowAt + MATCH_WINDOW);
    // Misreads 7919 bytes apart; past 30 of them, two side by side.
    for (size_t i = 0; i < c.flips; ++i) chunk[i < 30 ? (i * 7919 + 100) % CHUNK_BYTES : 9000 + 7 * i] ^= 0x5A;
    const uint32_t limit = std::min<uint32_t>(c.preread * 2 * RAW_SECTOR_SIZE + MATCH_WINDOW, CHUNK_BYTES);
    const uint32_t expected = c.preread * RAW_SECTOR_SIZE;
    const Consensus want = plainConsensus(window.data(), chunk.data(), limit, expected, c.mismatchLimit);
    const Consensus got = findConsensus(window.data(), chunk.data(), limit, expected, c.mismatchLimit, 1000, limit);
    // The count of places stops once the continuations share no sector.
    if (want.sectors > 0) {
      EXPECT_EQ(got.places, want.places);
    } else {
      EXPECT_EQ(got.places > 1, want.places > 1);
    }
    EXPECT_EQ(got.dataOffset, want.dataOffset);
    EXPECT_EQ(got.sectors, want.sectors);
  }
}

TEST(Consensus, AWindowFoundNowhereOrEverywhereGivesNothingToWrite) {
  const std::vector<uint8_t> chunk = toneChunk(CHUNK_BYTES);
  std::vector<uint8_t> music(MATCH_WINDOW);
  fillMusic(music.data(), music.size(), 12345, 1);
  const Consensus none = findConsensus(music.data(), chunk.data(), 2 * 4704 + 512, 4704, 76, 1000, 2 * 4704 + 512);
  EXPECT_EQ(none.places, 0u);
  EXPECT_EQ(none.sectors, 0u);
  // Places every 400 bytes: more than the limit of places stops the count.
  const Consensus many = findConsensus(chunk.data(), chunk.data(), 2 * 4704 + 512, 4704, 76, 10, 2 * 4704 + 512);
  EXPECT_EQ(many.places, 11u);
  EXPECT_EQ(many.sectors, 0u);
  const Consensus all = findConsensus(chunk.data(), chunk.data(), 2 * 4704 + 512, 4704, 76, 1000, 2 * 4704 + 512);
  EXPECT_EQ(all.places, 24u);
  // As far as the continuation from the latest place reaches.
  EXPECT_EQ(all.sectors, (CHUNK_BYTES - 9200 - 512) / RAW_SECTOR_SIZE);
}

// A read of the music stretch from sector `back` before it, shifted by `shift`
// bytes: a slice of one long stretch of music.
std::vector<uint8_t> readOf(uint32_t back, int32_t shift) {
  static std::vector<uint8_t> music;
  constexpr size_t STRETCH = 20 * RAW_SECTOR_SIZE;  // where the stretch begins in the music
  if (music.empty()) {
    music.resize(STRETCH + 2 * CHUNK_BYTES);
    fillMusic(music.data(), music.size(), 4410, 9);
  }
  const auto from = static_cast<size_t>(static_cast<int64_t>(STRETCH) - int64_t{back} * RAW_SECTOR_SIZE + shift);
  return std::vector<uint8_t>(music.begin() + static_cast<std::ptrdiff_t>(from),
                              music.begin() + static_cast<std::ptrdiff_t>(from + CHUNK_BYTES));
}

TEST(AgreementVotes, ReadsFromOtherSectorsAgreeWhenTheDriveBeganAtTheSamePlace) {
  static AgreementVotes votes;
  clearVotes(&votes);
  EXPECT_EQ(addVote(&votes, readOf(0, 0).data(), 0), 0u);
  EXPECT_EQ(addVote(&votes, readOf(1, 0).data(), 1), 0u);
  EXPECT_EQ(addVote(&votes, readOf(2, 2352).data(), 2), 1u);  // a sector late: another place
  EXPECT_EQ(addVote(&votes, readOf(3, 2352).data(), 3), 1u);
  EXPECT_EQ(addVote(&votes, readOf(4, -400).data(), 4), 2u);
  EXPECT_EQ(winningGroup(votes, 2, COARSE_GROUP), -1);  // 2, 2 and 1: no group of three
  EXPECT_EQ(addVote(&votes, readOf(5, 0).data(), 5), 0u);
  EXPECT_EQ(winningGroup(votes, 2, COARSE_GROUP), -1);  // 3 against 2: not ahead by two
  EXPECT_EQ(winningGroup(votes, 1, COARSE_GROUP), 0);
  EXPECT_EQ(addVote(&votes, readOf(6, 0).data(), 6), 0u);
  EXPECT_EQ(winningGroup(votes, 2, COARSE_GROUP), 0);
  EXPECT_EQ(winningGroup(votes, 3, COARSE_GROUP), -1);
  EXPECT_EQ(votes.reads, 7u);
  // Two reads of one place are no agreement where the odds are coarse,
  // however far ahead; where the drive's odds allow a group of two, they are.
  clearVotes(&votes);
  addVote(&votes, readOf(0, 0).data(), 0);
  EXPECT_EQ(winningGroup(votes, 2, 2), -1);
  EXPECT_TRUE(canStillWin(votes, 2, 2, 1));
  addVote(&votes, readOf(1, 0).data(), 1);
  EXPECT_EQ(winningGroup(votes, 2, COARSE_GROUP), -1);
  EXPECT_TRUE(canStillWin(votes, 2, COARSE_GROUP, 1));
  EXPECT_EQ(winningGroup(votes, 2, 2), 0);
  EXPECT_EQ(winningGroup(votes, 3, 2), -1);  // the lead still holds
  addVote(&votes, readOf(2, 0).data(), 2);
  EXPECT_EQ(winningGroup(votes, 2, COARSE_GROUP), 0);
  // One read of each of two places: a group of two needs two more reads.
  clearVotes(&votes);
  addVote(&votes, readOf(0, 0).data(), 0);
  addVote(&votes, readOf(1, 2352).data(), 1);
  EXPECT_FALSE(canStillWin(votes, 2, 2, 1));
  EXPECT_TRUE(canStillWin(votes, 2, 2, 2));
  EXPECT_FALSE(canStillWin(votes, 2, 4, 2));
  // A larger group of another place is never outvoted.
  clearVotes(&votes);
  for (uint32_t i = 0; i < 4; ++i) addVote(&votes, readOf(i, 588 * 4).data(), i);
  for (uint32_t i = 4; i < 7; ++i) addVote(&votes, readOf(i, 0).data(), i);
  EXPECT_EQ(winningGroup(votes, 1, COARSE_GROUP), 0);
  EXPECT_EQ(votes.size[1], 3u);
}

// A drive a sector off either way on one read in five asks for a lead of
// 6. Reads that happened to split 12 a sector early, 12 on target and 2
// late after 26 reads do not end the agreement: the reads left can still
// break the tie.
TEST(AgreementVotes, ATieAfterTwentySixReadsCanStillBeBroken) {
  static AgreementVotes votes;
  clearVotes(&votes);
  for (uint32_t i = 0; i < 26; ++i) addVote(&votes, readOf(0, i < 12 ? -2352 : i < 24 ? 0 : 2352).data(), 0);
  EXPECT_EQ(votes.groups, 3u);
  EXPECT_EQ(winningGroup(votes, 6, COARSE_GROUP), -1);
  EXPECT_TRUE(canStillWin(votes, 6, COARSE_GROUP, MOST_AGREEMENT_READS - votes.reads));
  for (uint32_t i = 0; i < 6; ++i) addVote(&votes, readOf(0, 0).data(), 0);
  EXPECT_EQ(winningGroup(votes, 6, COARSE_GROUP), 1);
}

// Reads that strayed, each to a place of its own, before the first on
// target: a drive that strays anywhere within 400 samples on 30% of reads
// makes fifteen such in a row about once in 70 million agreements, and the
// reads on target after them still win.
TEST(AgreementVotes, ReadsOnTargetWinAfterFifteenReadsEachAtAPlaceOfItsOwn) {
  static AgreementVotes votes;
  clearVotes(&votes);
  for (int32_t i = 1; i <= 15; ++i) addVote(&votes, readOf(0, (i % 2 == 0 ? 4 : -4) * 23 * i).data(), 0);
  EXPECT_EQ(votes.groups, 15u);
  for (uint32_t i = 0; i < 3; ++i) addVote(&votes, readOf(0, 0).data(), 0);
  EXPECT_EQ(winningGroup(votes, 2, COARSE_GROUP), 15);
}

// A record of onTarget chunks on target and, for each (deviation in bytes,
// chunks) of off, that many chunks that far off.
void fillRecord(DriveRecord* record, uint32_t onTarget, const std::vector<std::pair<int32_t, uint32_t>>& off) {
  *record = DriveRecord();
  for (uint32_t i = 0; i < onTarget; ++i) recordDeviation(record, 0);
  for (const auto& [deviation, chunks] : off)
    for (uint32_t i = 0; i < chunks; ++i) recordDeviation(record, deviation);
}

TEST(DriveRecordLead, FollowsTheOddsOfAReadOffTarget) {
  struct Case {
    const char* name;
    uint32_t onTarget;
    std::vector<std::pair<int32_t, uint32_t>> off;  // deviation in bytes, chunks
    uint32_t found;
    uint32_t failed;
    uint32_t lead;
    std::array<uint32_t, 3> spinup{};  // a spin-up that found no agreement: its reads, largest and next group
  };
  const Case cases[] = {
      {"nothing measured", 0, {}, 0, 0, 3},
      {"63 chunks measured", 63, {}, 0, 0, 3},
      {"an exact drive", 500, {}, 0, 0, 2},
      {"30% of reads off anywhere within 400 samples", 700, {{-1600, 1}, {400, 1}, {36, 1}}, 0, 0, 2},
      {"20% of reads a sector off either way", 800, {{-2352, 100}, {2352, 100}}, 0, 0, 6},
      // The least lead L with odds^L below 1e-5, however long: 151/701 asks
      // 8 (7 leaves 2.1e-5), 151/501 asks 10.
      {"30% of reads a sector off either way", 700, {{-2352, 150}, {2352, 150}}, 0, 0, 8},
      {"a read in four a sector late", 500, {{2352, 150}}, 0, 0, 10},
      {"30% of reads up to four sectors off", 730, {{-2352, 30}, {4704, 30}, {9408, 30}}, 0, 0, 4},
      {"every read a sector off or not", 333, {{-2352, 333}, {2352, 333}}, 0, 0, 0},
      {"every read off anywhere", 10, {{-1600, 12}, {400, 12}, {36, 12}, {8, 12}, {-8, 12}, {4, 12}, {-4, 12}, {800, 12}}, 0, 0, 0},
      {"the first two agreements failed", 0, {}, 0, 2, 0},
      {"the first two failed, 30 measured on target", 30, {}, 0, 2, 0},
      {"the first two failed, then 500 measured on target", 500, {}, 0, 2, 2},
      {"one failed after one found", 500, {}, 1, 1, 2},
      // A spin-up that found no agreement counts its reads in the odds, and
      // odds that look futile are futile however few are measured.
      {"the spin-up found none, 4 and 3 of 10 reads", 0, {}, 0, 0, 0, {10, 4, 3}},
      {"the spin-up found none, 8 and 5 of 15 reads", 0, {}, 0, 0, 0, {15, 8, 5}},
      {"a spin-up of two reads found none", 0, {}, 0, 0, 0, {2, 1, 1}},
      {"the spin-up found none, 8 and 5 of 15, then 9 of 12 chunks on target", 9, {{-2352, 2}, {2352, 1}}, 0, 0, 15,
       {15, 8, 5}},
      {"the spin-up found none, 10 and 10 of 30, then 10 chunks on target", 10, {}, 0, 0, 0, {30, 10, 10}},
      // After a failed spin-up the chunks must show odds clearly below futile.
      {"100 on target, 40 a sector late", 100, {{2352, 40}}, 0, 0, 13},
      {"the spin-up found none, then 100 on target, 40 a sector late", 100, {{2352, 40}}, 0, 0, 0, {15, 8, 5}},
      {"the spin-up found none, every read a sector off or not", 333, {{-2352, 333}, {2352, 333}}, 0, 0, 0,
       {15, 6, 5}},
      {"the spin-up found none, then 500 on target", 500, {}, 0, 0, 3, {15, 8, 5}},
      {"the spin-up and the first two agreements found none, then 30 on target", 30, {}, 0, 2, 0, {15, 8, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static DriveRecord record;
    fillRecord(&record, c.onTarget, c.off);
    record.agreementsFound = c.found;
    record.agreementsFailed = c.failed;
    record.spinupDisagreed = c.spinup[0] > 0;
    for (uint32_t i = 0; i < 3; ++i) record.spinupVotes[i] = c.spinup[i];
    EXPECT_EQ(agreementLead(record), c.lead);
  }
}

// Reads off target at every whole sample within `samples` either way,
// `each` at every place.
std::vector<std::pair<int32_t, uint32_t>> scattered(int32_t samples, uint32_t each) {
  std::vector<std::pair<int32_t, uint32_t>> off;
  for (int32_t d = -samples; d <= samples; ++d)
    if (d != 0) off.emplace_back(4 * d, each);
  return off;
}

// Votes that are the only measure of the drive: the odds come from their
// own two largest places, each count one more, and no lead is given where
// the longest allowed is not safe enough.
TEST(VotesLead, TheOddsOfTheVotesThemselvesSetTheLead) {
  const struct {
    const char* name;
    uint32_t best;
    uint32_t second;
    uint32_t expected;
  } cases[] = {
      {"twelve against one: odds 2/13", 12, 1, 9},
      {"eight alone: odds 1/9", 8, 0, 8},
      {"forty alone: odds 1/41", 40, 0, 5},
      {"a tie is futile", 3, 3, 0},
      {"odds just under one half: no lead up to 12 is safe", 10, 4, 0},
      {"one vote", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leadFromVotes(c.best, c.second, 12, 1e-7), c.expected);
  }
}

// The winning group's size follows the same odds, and the chance that two
// reads agree at some wrong place, summed over every place the drive's reads
// off target scatter to.
TEST(DriveRecordGroup, AsksTwoReadsOnlyWhereAPairAtAWrongPlaceIsRarerThanTheBound) {
  struct Case {
    const char* name;
    uint32_t onTarget;
    std::vector<std::pair<int32_t, uint32_t>> off;  // deviation in bytes, chunks
    bool spinupDisagreed;
    uint32_t failed;
    uint32_t reads;
  };
  const Case cases[] = {
      {"nothing measured", 0, {}, false, 0, 3},
      {"63 chunks measured, all on target", 63, {}, false, 0, 3},
      {"an exact drive, 315 measured: a pair at a wrong place 1 in 99856", 315, {}, false, 0, 3},
      {"an exact drive, 316 measured", 316, {}, false, 0, 2},
      {"an exact drive after the spin-up found no agreement", 5000, {}, true, 0, 3},
      {"an exact drive after two failed agreements", 5000, {}, false, 2, 3},
      {"one read in 5000 off", 5000, {{1600, 1}}, false, 0, 2},
      // 30% of reads off, each place seldom: a pair agrees at some wrong
      // place about 1 in 4000, though each place's odds are 1 in 1750.
      {"30% of reads off anywhere within 400 samples", 7000, scattered(400, 4), false, 0, 3},
      {"30% of reads a sector off either way", 800, {{-2352, 100}, {2352, 100}}, false, 0, 3},
      {"one read in 330 off, at one place", 5000, {{2352, 15}}, false, 0, 3},
      {"one read in 1000 off, at one place", 5000, {{2352, 5}}, false, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static DriveRecord record;
    fillRecord(&record, c.onTarget, c.off);
    record.spinupDisagreed = c.spinupDisagreed;
    record.agreementsFailed = c.failed;
    EXPECT_EQ(agreementGroup(record), c.reads);
  }
}

// A drive's chunks, read one after another: a read off target, by a
// deviation in bytes drawn from `places` (an even share each), on one read
// in `every`, and each stray carried over to the next `carried` reads, as a
// drive that streams on from its read-ahead repeats it.
DriveRecord followedRecord(uint32_t chunks, uint32_t every, const std::vector<int32_t>& places, uint32_t carried,
                           bool follows) {
  DriveRecord record;
  uint64_t draw = 12345;
  int32_t previous = 0;
  uint32_t carry = 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    draw = draw * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint32_t pick = static_cast<uint32_t>(draw >> 33);
    int32_t deviation = pick % every == 0 ? places[pick / every % places.size()] : 0;
    if (carry > 0) {
      deviation = previous;
      carry -= 1;
    } else if (deviation != 0) {
      carry = carried;
    }
    recordDeviation(&record, deviation);
    recordFollowing(&record, deviation, follows);
    previous = deviation;
  }
  return record;
}

// A chunk read after another votes on where that one began only where the
// drive's strays are each its own: they are judged so once 20 chunks are
// counted right after a stray, and none where strays carry over.
TEST(DriveRecordStrays, IndependentOnlyWhereAStrayIsNotRepeatedMoreThanItsOdds) {
  std::vector<int32_t> uniform;
  for (int32_t s = -400; s <= 400; ++s)
    if (s != 0) uniform.push_back(4 * s);
  const std::vector<int32_t> sectorOff = {-2352, 2352};
  struct Case {
    const char* name;
    uint32_t chunks;
    uint32_t every;
    std::vector<int32_t> places;
    uint32_t carried;
    bool follows;
    bool independent;
  };
  const Case cases[] = {
      {"no strays", 2000, 1, {0}, 0, true, false},
      {"a read in three anywhere within 400 samples", 2000, 3, uniform, 0, true, true},
      {"a read in three a sector off either way", 2000, 3, sectorOff, 0, true, true},
      {"a read in three a sector late", 2000, 3, {2352}, 0, true, true},
      {"too few strays followed yet", 40, 3, uniform, 0, true, false},
      {"each stray carried to the next read", 2000, 3, uniform, 1, true, false},
      {"each stray a sector off carried to the next read", 2000, 3, sectorOff, 1, true, false},
      {"each stray carried to the next three reads", 2000, 10, uniform, 3, true, false},
      {"strays carried, no chunk read right after another", 2000, 3, uniform, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DriveRecord record = followedRecord(c.chunks, c.every, c.places, c.carried, c.follows);
    EXPECT_EQ(straysIndependent(record), c.independent)
        << record.afterStray << " after a stray, " << record.strayRepeats << " repeated";
  }
}


// A deviation is counted only when it is a whole number of samples within
// the measured range: a match at an odd byte is no place a drive begins at.
TEST(DriveRecordDeviation, CountsWholeSamplesWithinTheRangeOnly) {
  struct Case {
    const char* name;
    int32_t deviation;
    bool counted;
  };
  const Case cases[] = {
      {"on target", 0, true},
      {"400 samples early", 1600, true},
      {"a sector late", -2352, true},
      {"half a sample", 2, false},
      {"three bytes late", -3, false},
      {"the largest either way", LARGEST_MEASURED_DEVIATION, true},
      {"past the largest", LARGEST_MEASURED_DEVIATION + 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static DriveRecord record;
    record = DriveRecord();
    recordDeviation(&record, c.deviation);
    EXPECT_EQ(record.measured, c.counted ? 1u : 0u);
    EXPECT_EQ(record.largest, c.counted ? static_cast<uint32_t>(std::abs(c.deviation)) : 0u);
    EXPECT_EQ(record.onTarget, c.counted && c.deviation == 0 ? 1u : 0u);
    EXPECT_EQ(record.mostOffTarget, c.counted && c.deviation != 0 ? 1u : 0u);
  }
}

TEST(DriveRecordReach, GrowsWithTheLargestDeviationAndWithFewMeasures) {
  struct Case {
    const char* name;
    uint32_t chunks;     // measured, each at the deviation below
    int32_t deviation;
    uint32_t reach;      // consensusReach
    uint32_t preread;    // consensusPreread with a current preread of 2
    uint32_t margin;     // bridgeMargin with a current preread of 2
  };
  const Case cases[] = {
      {"nothing measured", 0, 0, 0, 2, 2 * 2352},
      {"7 measured", 7, 1600, 0, 3, 2 * 2352},
      {"8 measured, 400 samples", 8, 1600, 2 * 1600 + 2352, 3, 1600 + 1176},
      {"64 measured, 400 samples", 64, -1600, 1600 + 800 + 1176, 2, 1600 + 1176},
      {"64 measured, a sector", 64, 2352, 2352 + 1176 + 1176, 3, 2352 + 1176},
      {"64 measured, an exact drive", 64, 0, 1176, 1, 1176},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static DriveRecord record;
    record = DriveRecord();
    for (uint32_t i = 0; i < c.chunks; ++i) recordDeviation(&record, i == 0 ? c.deviation : 0);
    EXPECT_EQ(consensusReach(record), c.reach);
    EXPECT_EQ(consensusPreread(record, 2), c.preread);
    EXPECT_EQ(bridgeMargin(record, 2), c.margin);
  }
}

TEST(DriveRecordPreread, FitsTheLatestAndEarliestStartsOnceMeasured) {
  struct Case {
    const char* name;
    uint32_t chunks;  // measured: the first at each of `record`, the rest at 0
    std::vector<int32_t> record;
    int32_t deviation;  // of the chunk just aligned
    uint32_t preread;
  };
  const Case cases[] = {
      {"nothing measured: the deviation in sectors and two", 0, {}, 3000, 3},
      {"63 measured: the same", 63, {-1840}, -1000, 2},
      {"64 on target: a sector holds the window", 64, {}, 0, 1},
      {"late by a sector less the window", 64, {-1840}, 0, 1},
      {"late by 4 bytes more", 64, {-1844}, 0, 2},
      {"early by as much as one sector's search reaches", 64, {2860}, 0, 1},
      {"early by 4 bytes more", 64, {2864}, 0, 2},
      {"this chunk later than any before", 64, {-1000, 2000}, -5000, 3},
      {"a sector off either way", 64, {-2352, 2352}, 0, 2},
      {"at most 25", 64, {-60000}, 0, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static DriveRecord record;
    record = DriveRecord();
    for (int32_t deviation : c.record) recordDeviation(&record, deviation);
    for (uint32_t i = static_cast<uint32_t>(c.record.size()); i < c.chunks; ++i) recordDeviation(&record, 0);
    EXPECT_EQ(fittedPreread(record, c.deviation), c.preread);
  }
}

TEST(MeasurePair, FindsWhereTheSecondReadBeganUnlessTheFirstHoldsNoPlace) {
  const std::vector<uint8_t> first = readOf(0, 0);
  struct Case {
    const char* name;
    int32_t shift;  // bytes the second read began later
  };
  for (const Case& c : {Case{"the same place", 0}, Case{"400 samples later", 1600}, Case{"a sector earlier", -2352}}) {
    SCOPED_TRACE(c.name);
    int32_t deviation = 1;
    ASSERT_TRUE(measurePair(first.data(), readOf(0, c.shift).data(), 76, &deviation));
    EXPECT_EQ(deviation, c.shift);
  }
  // A tone repeats within the first read, and silence is quiet: no measure.
  int32_t deviation = 0;
  const std::vector<uint8_t> tone = toneChunk(CHUNK_BYTES);
  EXPECT_FALSE(measurePair(tone.data(), tone.data(), 76, &deviation));
  const std::vector<uint8_t> silence(CHUNK_BYTES, 0);
  EXPECT_FALSE(measurePair(silence.data(), silence.data(), 76, &deviation));
}

TEST(PlaceCounts, TheMostCommonPlaceIsOnTargetAndTheNextOff) {
  static DriveRecord record;
  record = DriveRecord();
  PlaceCounts counts;
  // The first far read shifted: most reads lie 1600 bytes from it.
  for (int32_t deviation : {0, 1600, 1600, 8, 1600, 1600}) {
    countPlace(&counts, deviation);
    recordPlaces(&record, counts);
  }
  EXPECT_EQ(record.measured, 6u);
  EXPECT_EQ(record.onTarget, 4u);
  EXPECT_EQ(record.mostOffTarget, 1u);
  // Reads that all agree show no place off target.
  record = DriveRecord();
  PlaceCounts alike;
  for (int i = 0; i < 5; ++i) {
    countPlace(&alike, 0);
    recordPlaces(&record, alike);
  }
  EXPECT_EQ(record.onTarget, 5u);
  EXPECT_EQ(record.mostOffTarget, 0u);
}

}  // namespace
