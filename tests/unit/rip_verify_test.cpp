// How the rip proves a track: which copies a test pass reads again, the
// verdict of a copy none reads, and what a test pass makes of one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rip/rip_verify.h"

namespace {

// Fields not passed in keep the defaults of RipTrackResult. The fixed CRC 0x1111 marks the result
// as the copy's, so the second test can tell a kept copy from a test pass's 0x2222 or 0x3333.
RipTrackResult copyOf(ArVerdict verdict, uint32_t sync, uint32_t unreadable, uint32_t suspicious, bool c2,
                      uint32_t unchecked) {
  RipTrackResult r;
  r.verdict.verdict = verdict;
  r.syncErrors = sync;
  r.unreadable = unreadable;
  r.suspicious = suspicious;
  r.c2 = c2;
  r.unchecked = unchecked;
  r.crc32 = 0x1111;
  return r;
}

RipSettings policy(VerifyPolicy verify, bool trustC2) {
  RipSettings s;
  s.verify = verify;
  s.trustC2 = trustC2;
  return s;
}

TEST(RipVerify, WhichCopiesATestPassReadsAndTheVerdictsOfTheOthers) {
  const RipTrackResult clean = copyOf(ArVerdict::NotChecked, 0, 0, 0, false, 100);
  const RipTrackResult accurate = copyOf(ArVerdict::Accurate, 0, 0, 0, false, 100);
  // C2 is on and no sector went unchecked. The same copy needs a test pass or not depending on
  // trustC2 alone, as the two "C2 vouches" rows show.
  const RipTrackResult vouched = copyOf(ArVerdict::NotInDatabase, 0, 0, 0, true, 0);
  // Differs from vouched by one unchecked sector, which is enough to call for a test pass even
  // where C2 is trusted.
  const RipTrackResult uncheckedSector = copyOf(ArVerdict::NotInDatabase, 0, 0, 0, true, 1);
  const RipTrackResult suspicious = copyOf(ArVerdict::NotChecked, 0, 0, 2, true, 0);
  // AccurateRip agrees but there is one sync error: the copy is expected to be Damaged, and no
  // test pass is asked for.
  const RipTrackResult damaged = copyOf(ArVerdict::Accurate, 1, 0, 0, true, 0);
  // Equal to vouched except for c2Missed, so that flag alone must account for the different
  // outcome.
  RipTrackResult missing = vouched;
  missing.c2Missed = true;
  const struct {
    const char* name;
    RipSettings settings;
    RipTrackResult copy;
    bool tested;
    CopyVerdict untested;  // the verdict when no test pass reads it
  } cases[] = {
      {"auto: not in AccurateRip", policy(VerifyPolicy::Auto, false), clean, true, CopyVerdict::Unverified},
      {"auto: accurate", policy(VerifyPolicy::Auto, false), accurate, false, CopyVerdict::Secure},
      {"auto: C2 vouches, not trusted", policy(VerifyPolicy::Auto, false), vouched, true, CopyVerdict::Unverified},
      {"auto: C2 vouches, trusted", policy(VerifyPolicy::Auto, true), vouched, false, CopyVerdict::Secure},
      {"trusted C2, a sector without pointers", policy(VerifyPolicy::Auto, true), uncheckedSector, true,
       CopyVerdict::Unverified},
      {"trusted C2, suspicious sectors", policy(VerifyPolicy::Auto, true), suspicious, true, CopyVerdict::Suspicious},
      {"trusted C2 seen to miss a misread", policy(VerifyPolicy::Auto, true), missing, true, CopyVerdict::Unverified},
      {"accurate but damaged", policy(VerifyPolicy::Auto, true), damaged, false, CopyVerdict::Damaged},
      {"test: accurate too", policy(VerifyPolicy::Test, true), accurate, true, CopyVerdict::Secure},
      {"none: nothing", policy(VerifyPolicy::None, true), vouched, false, CopyVerdict::Unverified},
      {"none: accurate", policy(VerifyPolicy::None, false), accurate, false, CopyVerdict::Secure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(needsTestPass(c.settings, c.copy), c.tested);
    // Asked for every row, also those that need a test pass, so the verdict must hold without one
    // having run.
    EXPECT_EQ(untestedVerdict(c.settings, c.copy), c.untested);
  }
}

TEST(RipVerify, ATestPassProvesTheCopyOrTakesItsPlace) {
  const RipTrackResult copy = copyOf(ArVerdict::NotChecked, 0, 0, 0, false, 100);
  // The five rereads give the sum checked at the end something to add to the copy's own count.
  auto testOf = [](uint32_t crc, uint32_t sync, uint32_t unreadable, uint32_t suspicious) {
    RipTrackResult t = copyOf(ArVerdict::NotChecked, sync, unreadable, suspicious, false, 100);
    t.crc32 = crc;
    t.ar1 = 0xA1;
    t.rereads = 5;
    return t;
  };
  auto differing = [](uint32_t sectors, bool proven) {
    PassDifference d;
    d.sectors = sectors;
    // All differing sectors go into one stretch from sector 40; with zero sectors the list stays
    // empty, as for passes that agree.
    if (sectors > 0) d.stretches.push_back(TrackStretch{40, sectors});
    d.proven = proven;
    return d;
  };
  const struct {
    const char* name;
    RipTrackResult test;
    PassDifference difference;
    // Whether the test pass takes the copy's place. The rows expect this only when the difference
    // is proven and the test pass has no unreadable sectors or sync errors.
    bool replaced;
    CopyVerdict verdict;
    uint32_t crc32;
    // The source of the count varies: 2 equals the replacing test pass's own suspicious sectors,
    // 300 the unproven difference, and the sync error row expects 1 although 9 sectors differ.
    uint32_t suspicious;
  } cases[] = {
      {"agrees sector for sector", testOf(0x1111, 0, 0, 0), differing(0, true), false, CopyVerdict::Secure, 0x1111, 0},
      {"the copy was wrong: the test pass's file", testOf(0x2222, 0, 0, 0), differing(3, true), true,
       CopyVerdict::Secure, 0x2222, 0},
      {"sectors never agreed", testOf(0x2222, 0, 0, 2), differing(2, true), true, CopyVerdict::Suspicious, 0x2222, 2},
      {"the passes differ where nothing proves either", testOf(0x2222, 0, 0, 0), differing(300, false), false,
       CopyVerdict::Suspicious, 0x1111, 300},
      {"the test pass could not read all", testOf(0x3333, 0, 4, 0), differing(4, true), false, CopyVerdict::Suspicious,
       0x1111, 4},
      {"the test pass had a sync error", testOf(0x3333, 1, 0, 0), differing(9, true), false, CopyVerdict::Suspicious,
       0x1111, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // row.
    bool replaced = !c.replaced;
    const RipTrackResult r = testedResult(copy, c.test, c.difference, &replaced);
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(r.copy, c.verdict);
    EXPECT_EQ(r.crc32, c.crc32);
    EXPECT_EQ(r.suspicious, c.suspicious);
    EXPECT_TRUE(r.tested);
    // The test pass's CRC is reported even when the copy is kept: the unreadable row ends with
    // crc32 0x1111 and testCrc32 0x3333.
    EXPECT_EQ(r.testCrc32, c.test.crc32);
    EXPECT_EQ(r.rereads, copy.rereads + 5);
  }
}

TEST(RipVerify, PassesDifferByTheirCrcsAndAgreeingSectorsAfterProveTheTestPass) {
  const std::vector<uint32_t> copy = {1, 2, 3, 4, 5, 6, 7, 8};  // sectors 100 to 107
  const std::vector<uint32_t> lone = {2, 3, 9, 5, 6, 7, 8};     // from 101: sector 103 differs
  const std::vector<uint32_t> tail = {2, 3, 9, 9, 9, 9, 9};     // from 101: apart from 103 to the end
  const std::vector<uint32_t> every = {9, 9, 9, 9, 9, 9, 9, 9};  // from 100: every sector differs
  const std::vector<uint32_t> ends = {2, 3, 4, 5, 6, 9, 9};      // from 101: the last two differ
  const struct {
    const char* name;
    const std::vector<uint32_t>* test;
    // Sector number of the test list's first entry. With 101, entry 2 is sector 103, which is
    // compared with entry 3 of the copy, whose list starts at 100.
    uint32_t testFirst;
    uint32_t first;
    // Sectors to compare from first on. Proof may come from beyond them: 101 with count 3 ends at
    // the differing 103, and the agreeing sectors from 104 on still prove it.
    uint32_t count;
    // A sector that a list lacks counts as differing: 100 is only in the copy, and 108 is in
    // neither list.
    uint32_t sectors;
    uint32_t stretchFirst;  // the first stretch's first sector, when there is one
    bool proven;
  } cases[] = {
      {"agree", &lone, 101, 101, 2, 0, 0, true},
      {"a sector with agreeing ones after it", &lone, 101, 101, 4, 1, 103, true},
      {"the last sector of the track, agreeing after it", &lone, 101, 101, 3, 1, 103, true},
      {"a sector in one list only, at the start", &lone, 101, 100, 3, 1, 100, true},
      {"a sector past the lists' end", &lone, 101, 106, 3, 1, 108, false},
      {"apart to the end of the lists", &tail, 101, 101, 7, 5, 103, false},
      {"the lists' last two sectors: misread", &ends, 101, 101, 7, 2, 106, true},
      {"every sector", &every, 100, 100, 8, 8, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PassDifference d = comparePasses(copy, 100, *c.test, c.testFirst, c.first, c.count);
    EXPECT_EQ(d.sectors, c.sectors);
    EXPECT_EQ(d.proven, c.proven);
    // The stretches together must hold as many sectors as the total reports, so a stretch left out
    // or counted twice shows up here.
    uint32_t inStretches = 0;
    for (const TrackStretch& s : d.stretches) inStretches += s.count;
    EXPECT_EQ(inStretches, c.sectors);
    if (c.sectors > 0) {
      // ASSERT leaves the test at once, because reading element 0 of an empty vector below would
      // be undefined.
      ASSERT_FALSE(d.stretches.empty());
      EXPECT_EQ(d.stretches[0].first, c.stretchFirst);
    }
  }
}

}  // namespace
