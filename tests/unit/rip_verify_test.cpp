// How the rip proves a track: which copies a test pass reads again, the
// verdict of a copy none reads, and what a test pass makes of one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rip/rip_verify.h"

namespace {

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
  const RipTrackResult vouched = copyOf(ArVerdict::NotInDatabase, 0, 0, 0, true, 0);
  const RipTrackResult uncheckedSector = copyOf(ArVerdict::NotInDatabase, 0, 0, 0, true, 1);
  const RipTrackResult suspicious = copyOf(ArVerdict::NotChecked, 0, 0, 2, true, 0);
  const RipTrackResult damaged = copyOf(ArVerdict::Accurate, 1, 0, 0, true, 0);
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
    EXPECT_EQ(untestedVerdict(c.settings, c.copy), c.untested);
  }
}

TEST(RipVerify, ATestPassProvesTheCopyOrTakesItsPlace) {
  const RipTrackResult copy = copyOf(ArVerdict::NotChecked, 0, 0, 0, false, 100);
  auto testOf = [](uint32_t crc, uint32_t sync, uint32_t unreadable, uint32_t suspicious) {
    RipTrackResult t = copyOf(ArVerdict::NotChecked, sync, unreadable, suspicious, false, 100);
    t.crc32 = crc;
    t.ar1 = 0xA1;
    t.rereads = 5;
    return t;
  };
  const struct {
    const char* name;
    RipTrackResult test;
    uint32_t differing;
    bool replaced;
    CopyVerdict verdict;
    uint32_t crc32;
    uint32_t suspicious;
  } cases[] = {
      {"agrees sector for sector", testOf(0x1111, 0, 0, 0), 0, false, CopyVerdict::Secure, 0x1111, 0},
      {"the copy was wrong: the test pass's file", testOf(0x2222, 0, 0, 0), 3, true, CopyVerdict::Secure, 0x2222, 0},
      {"sectors never agreed", testOf(0x2222, 0, 0, 2), 2, true, CopyVerdict::Suspicious, 0x2222, 2},
      {"the test pass could not read all", testOf(0x3333, 0, 4, 0), 4, false, CopyVerdict::Suspicious, 0x1111, 4},
      {"the test pass had a sync error", testOf(0x3333, 1, 0, 0), 9, false, CopyVerdict::Suspicious, 0x1111, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool replaced = !c.replaced;
    const RipTrackResult r = testedResult(copy, c.test, c.differing, &replaced);
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(r.copy, c.verdict);
    EXPECT_EQ(r.crc32, c.crc32);
    EXPECT_EQ(r.suspicious, c.suspicious);
    EXPECT_TRUE(r.tested);
    EXPECT_EQ(r.testCrc32, c.test.crc32);
    EXPECT_EQ(r.rereads, copy.rereads + 5);
  }
}

TEST(RipVerify, SectorsDifferByTheirCrcsWhereverEachListBegins) {
  const std::vector<uint32_t> copy = {1, 2, 3, 4, 5};       // sectors 100 to 104
  const std::vector<uint32_t> test = {2, 3, 9, 5, 6};       // sectors 101 to 105
  EXPECT_EQ(differingSectors(copy, 100, test, 101, 101, 2), 0u);
  EXPECT_EQ(differingSectors(copy, 100, test, 101, 101, 4), 1u);  // sector 103
  EXPECT_EQ(differingSectors(copy, 100, test, 101, 100, 6), 3u);  // 100 and 105 are in one list only
}

}  // namespace
