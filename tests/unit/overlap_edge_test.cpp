// The overlap matcher on hand-made cases: the search order, the bounds and the
// acceptance rule, for findOverlap and for every kernel this machine runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio_patterns.h"
#include "base/sectors.h"
#include "guarded_memory.h"
#include "overlap_matchers.h"
#include "reference_overlap.h"

namespace {

// Plants copies of a window at chosen positions of a chunk and checks which position a matcher
// returns. Each TEST_P body runs once per entry of matchersUnderTest(). Nearly every answer is
// checked twice: against a position worked out by hand, which pins the rule, and against
// referenceFindOverlap, which keeps the reference honest on the same input. The guarded-memory
// tests compare with the reference alone, because there the point is that no read leaves the
// bounds. The search tries expected + k, then expected - k - 1, for k from 0 up to searchLimit -
// window length - expected.
constexpr uint32_t WINDOW = MATCH_WINDOW;

// A chunk of random bytes and a random window that occurs nowhere in it.
struct Scene {
  Scene() : window(WINDOW), chunk(CHUNK_BYTES) {
    // The seed is fixed, so every Scene starts with the same bytes, and a test that needs a clean
    // chunk can simply build another one.
    TestRandom random(20261218);
    for (auto& b : window) b = static_cast<uint8_t>(random.next());
    for (auto& b : chunk) b = static_cast<uint8_t>(random.next());
  }

  // Copies the window to position p of the chunk with `differing` bytes changed.
  void plant(uint32_t p, uint32_t differing = 0) {
    std::memcpy(chunk.data() + p, window.data(), WINDOW);
    // The stride keeps the changed bytes at distinct places, and XOR with a nonzero value always
    // changes a byte, so exactly `differing` bytes differ. With 76 the stride is 512 / 76 = 6 and
    // the last change is at byte 450. `differing` must not exceed WINDOW: the stride would become
    // 0 and the changes would undo each other. With 0 the loop body, and so the division, is never
    // reached.
    for (uint32_t d = 0; d < differing; ++d) chunk[p + d * (WINDOW / differing)] ^= 0x5A;
  }

  // The matcher's answer, which must be the reference's too.
  int32_t find(const MatcherUnderTest& matcher, uint32_t searchLimit, uint32_t expectedOffset,
               uint32_t mismatchLimit) const {
    const int32_t got = matcher(window.data(), WINDOW, chunk.data(), searchLimit, expectedOffset, mismatchLimit);
    // EXPECT does not stop the test, so the caller still compares the returned value with its own
    // expectation.
    EXPECT_EQ(got, referenceFindOverlap(window.data(), WINDOW, chunk.data(), searchLimit, expectedOffset,
                                        mismatchLimit));
    return got;
  }

  std::vector<uint8_t> window;
  std::vector<uint8_t> chunk;
};

// Every test gets a new fixture, so copies planted by one test are not seen by the next.
class OverlapEdge : public ::testing::TestWithParam<MatcherUnderTest> {
 protected:
  void plant(uint32_t p, uint32_t differing = 0) { scene_.plant(p, differing); }
  int32_t find(uint32_t searchLimit, uint32_t expectedOffset, uint32_t mismatchLimit) const {
    return scene_.find(GetParam(), searchLimit, expectedOffset, mismatchLimit);
  }
  int32_t find(const Scene& scene, uint32_t searchLimit, uint32_t expectedOffset, uint32_t mismatchLimit) const {
    return scene.find(GetParam(), searchLimit, expectedOffset, mismatchLimit);
  }

  Scene scene_;
  // These references bind to members of scene_, so scene_ has to stay declared before them.
  std::vector<uint8_t>& window_ = scene_.window;
  std::vector<uint8_t>& chunk_ = scene_.chunk;
};

constexpr uint32_t EXPECTED = 30576;      // thirteen sectors of preread
// The span is 61664 - 512 - 30576 = 30576, equal to EXPECTED, so the candidates run from position
// 0 to 61151.
constexpr uint32_t LIMIT = 61664;         // thirteen sectors either side
constexpr uint32_t TOLERANT = 76;         // the default share of differing bytes

TEST_P(OverlapEdge, WindowAtTheExpectedPlace) {
  plant(EXPECTED);
  EXPECT_EQ(find(LIMIT, EXPECTED, 0), static_cast<int32_t>(EXPECTED));
  EXPECT_EQ(find(LIMIT, EXPECTED, TOLERANT), static_cast<int32_t>(EXPECTED));
}

// EXPECTED - 600 is tried at step k = 599, one step before EXPECTED + 600 at k = 600.
TEST_P(OverlapEdge, LowerCopyWinsAtEqualDistance) {
  plant(EXPECTED - 600);
  plant(EXPECTED + 600);
  EXPECT_EQ(find(LIMIT, EXPECTED, 0), static_cast<int32_t>(EXPECTED - 600));
}

// Two copies of a window of `length` bytes that are not 0, in a chunk of zero
// bytes; the copies are at least `length` apart, so neither spoils the other.
int32_t findAmongTwo(const MatcherUnderTest& matcher, uint32_t length, uint32_t first, uint32_t second,
                     uint32_t mismatchLimit) {
  // The zero background makes very short windows usable: a window of one or two bytes would turn
  // up by chance in random bytes, but no window byte here is 0.
  std::vector<uint8_t> window(length), chunk(CHUNK_BYTES, 0);
  TestRandom random(length);
  for (auto& b : window) b = static_cast<uint8_t>(random.between(1, 255));
  std::memcpy(chunk.data() + first, window.data(), length);
  std::memcpy(chunk.data() + second, window.data(), length);
  const int32_t got = matcher(window.data(), length, chunk.data(), LIMIT, EXPECTED, mismatchLimit);
  EXPECT_EQ(got, referenceFindOverlap(window.data(), length, chunk.data(), LIMIT, EXPECTED, mismatchLimit));
  return got;
}

TEST_P(OverlapEdge, EqualDistanceAcrossBlockEdges) {
  // At distance d the copies are 2d apart.
  for (uint32_t d : {1u, 2u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 256u, 1000u, 30000u}) {
    SCOPED_TRACE(d);
    // Capping the length at 2d lets the copies touch but not overlap: for d = 1 the window is 2
    // bytes, with copies at EXPECTED - 1 and EXPECTED + 1.
    const uint32_t length = std::min(2 * d, WINDOW);
    for (uint32_t limit : {0u, length / 4}) {
      EXPECT_EQ(findAmongTwo(GetParam(), length, EXPECTED - d, EXPECTED + d, limit),
                static_cast<int32_t>(EXPECTED - d));
    }
  }
}

TEST_P(OverlapEdge, ForwardWinsOverTheNextLowerPosition) {
  // expected + k is tried before expected - k - 1, 2k + 1 bytes lower.
  for (uint32_t k : {0u, 1u, 7u, 15u, 16u, 31u, 32u, 500u, 30000u}) {
    SCOPED_TRACE(k);
    // The copies are 2k + 1 apart, so that is the longest window that fits. For k = 0 it is a
    // single byte, with copies at EXPECTED - 1 and EXPECTED.
    const uint32_t length = std::min(2 * k + 1, WINDOW);
    for (uint32_t limit : {0u, length / 4}) {
      EXPECT_EQ(findAmongTwo(GetParam(), length, EXPECTED - k - 1, EXPECTED + k, limit),
                static_cast<int32_t>(EXPECTED + k));
    }
  }
}

// The nearer copy has 2 changed bytes, so limits 0 and 1 pass over it and reach the exact copy
// farther out. From limit 2 on it is accepted at once: the first acceptable candidate wins, not
// the best one.
TEST_P(OverlapEdge, NearerNearCopyWinsOnlyWithinTheLimit) {
  plant(EXPECTED + 700);
  plant(EXPECTED + 100, 2);
  EXPECT_EQ(find(LIMIT, EXPECTED, 0), static_cast<int32_t>(EXPECTED + 700));
  EXPECT_EQ(find(LIMIT, EXPECTED, 1), static_cast<int32_t>(EXPECTED + 700));
  EXPECT_EQ(find(LIMIT, EXPECTED, 2), static_cast<int32_t>(EXPECTED + 100));
  EXPECT_EQ(find(LIMIT, EXPECTED, 3), static_cast<int32_t>(EXPECTED + 100));
  EXPECT_EQ(find(LIMIT, EXPECTED, TOLERANT), static_cast<int32_t>(EXPECTED + 100));
}

TEST_P(OverlapEdge, LimitIsInclusive) {
  for (uint32_t differing : {1u, 2u, 76u, 254u, 255u, 256u, 300u, 400u}) {
    SCOPED_TRACE(differing);
    // A new scene for each count, since a copy left from an earlier round with fewer changes could
    // be accepted instead.
    Scene fresh;
    fresh.plant(EXPECTED + 40, differing);
    EXPECT_EQ(find(fresh, LIMIT, EXPECTED, differing - 1), -1);
    EXPECT_EQ(find(fresh, LIMIT, EXPECTED, differing), static_cast<int32_t>(EXPECTED + 40));
  }
}

// Every candidate matches exactly, so only the search order decides, and the first one tried is
// the expected place.
TEST_P(OverlapEdge, DigitalSilence) {
  std::fill(window_.begin(), window_.end(), 0);
  std::fill(chunk_.begin(), chunk_.end(), 0);
  EXPECT_EQ(find(LIMIT, EXPECTED, 0), static_cast<int32_t>(EXPECTED));
  EXPECT_EQ(find(CHUNK_BYTES, 32928, 0), 32928);
}

TEST_P(OverlapEdge, LimitOfWholeWindowTakesTheFirstCandidate) {
  EXPECT_EQ(find(LIMIT, EXPECTED, WINDOW), static_cast<int32_t>(EXPECTED));
  EXPECT_EQ(find(LIMIT, EXPECTED, WINDOW + 1), static_cast<int32_t>(EXPECTED));
  // The largest limit would wrap to 0 if a matcher added one to it.
  EXPECT_EQ(find(LIMIT, EXPECTED, 0xFFFFFFFFu), static_cast<int32_t>(EXPECTED));
  EXPECT_EQ(find(EXPECTED + WINDOW + 1, EXPECTED, WINDOW), static_cast<int32_t>(EXPECTED));
}

TEST_P(OverlapEdge, NoCandidateWhenTheLimitEndsAtTheWindow) {
  plant(EXPECTED);
  EXPECT_EQ(find(EXPECTED + WINDOW, EXPECTED, 0), -1);
  // A limit of the whole window accepts any candidate, so -1 here shows that none was tried.
  EXPECT_EQ(find(EXPECTED + WINDOW, EXPECTED, WINDOW), -1);
  EXPECT_EQ(find(WINDOW, 0, 0), -1);
}

TEST_P(OverlapEdge, CopyEndingOnTheLastByteIsNotFound) {
  // This copy fills the bytes up to and including LIMIT - 1, while the forward candidates stop one
  // position lower, at 61151.
  plant(LIMIT - WINDOW);
  EXPECT_EQ(find(LIMIT, EXPECTED, 0), -1);
  EXPECT_EQ(find(LIMIT, EXPECTED, TOLERANT), -1);
  // One position lower it is the last forward candidate.
  plant(LIMIT - WINDOW - 1);
  EXPECT_EQ(find(LIMIT, EXPECTED, 0), static_cast<int32_t>(LIMIT - WINDOW - 1));
}

TEST_P(OverlapEdge, ExpectedOffsetZeroSearchesForwardOnly) {
  plant(0);
  EXPECT_EQ(find(4000, 0, 0), 0);
  Scene fresh;
  fresh.plant(5);
  fresh.plant(3000);
  EXPECT_EQ(find(fresh, 4000, 0, 0), 5);
  // From 4 the search tries 4, 3, then 5; from 6 it tries 6, then 5.
  EXPECT_EQ(find(fresh, 4000, 4, 0), 5);
  EXPECT_EQ(find(fresh, 4000, 6, 0), 5);
  // The span is 4000 - 512 - 2000 = 1488, so the backward side ends at 512 and the copy at 5 is
  // out of reach.
  EXPECT_EQ(find(fresh, 4000, 2000, 0), 3000);
}

TEST_P(OverlapEdge, BackwardSideReachesNoFartherThanTheForwardSide) {
  // expectedOffset 32928 in a whole chunk: span 30064, positions 2864 to 62991.
  for (uint32_t p : {2864u, 2863u, 62992u, 62991u}) {
    SCOPED_TRACE(p);
    Scene fresh;
    fresh.plant(p);
    const bool inside = p >= 2864 && p <= 62991;
    EXPECT_EQ(find(fresh, CHUNK_BYTES, 32928, 0), inside ? static_cast<int32_t>(p) : -1);
    EXPECT_EQ(find(fresh, CHUNK_BYTES, 32928, TOLERANT), inside ? static_cast<int32_t>(p) : -1);
  }
}

// Unrelated random bytes agree about once in 256, so a candidate differs in roughly 510 of 512
// bytes, well above the largest limit here.
TEST_P(OverlapEdge, NothingWithinTheLimit) {
  for (uint32_t limit : {0u, 1u, 76u, 256u, 400u}) {
    EXPECT_EQ(find(LIMIT, EXPECTED, limit), -1) << limit;
    EXPECT_EQ(find(CHUNK_BYTES, 32928, limit), -1) << limit;
  }
}

// searchLimit is below expectedOffset + window length, where an unsigned span would wrap to a huge
// value; the answer has to be -1 before any candidate is scored.
TEST_P(OverlapEdge, BrokenPreconditionFindsNothing) {
  plant(EXPECTED);
  EXPECT_EQ(find(EXPECTED + WINDOW - 1, EXPECTED, 0), -1);
  EXPECT_EQ(find(100, EXPECTED, 0), -1);
  EXPECT_EQ(find(WINDOW - 1, 0, WINDOW), -1);
}

// With no bytes to compare, the first candidate is accepted, but there must still be one:
// searchLimit 10 with offset 10 leaves a span of 0.
TEST_P(OverlapEdge, EmptyWindowMatchesAtOnce) {
  EXPECT_EQ(GetParam()(window_.data(), 0, chunk_.data(), 100, 10, 0), 10);
  EXPECT_EQ(GetParam()(window_.data(), 0, chunk_.data(), 10, 10, 0), -1);
}

TEST_P(OverlapEdge, ReadsNothingFromTheLastByteOn) {
  // The byte at searchLimit - 1 is the first byte of an inaccessible page.
  GuardedMemory memory(CHUNK_BYTES);
  for (uint32_t limit : {0u, 1u, 76u, 300u, 511u}) {
    for (uint32_t expected : {0u, 1u, 17u, 2352u, 30576u, 32928u, 62991u}) {
      for (uint32_t searchLimit : {CHUNK_BYTES, expected + WINDOW + 1, expected + WINDOW + 40}) {
        if (searchLimit > CHUNK_BYTES) continue;
        // The buffer is placed anew for each searchLimit so that its end always meets the guard
        // page.
        uint8_t* buffer = memory.endingAtGuard(searchLimit - 1);
        std::memcpy(buffer, chunk_.data(), searchLimit - 1);
        const int32_t got = GetParam()(window_.data(), WINDOW, buffer, searchLimit, expected, limit);
        EXPECT_EQ(got, referenceFindOverlap(window_.data(), WINDOW, buffer, searchLimit, expected, limit))
            << limit << " " << expected << " " << searchLimit;
      }
    }
  }
}

TEST_P(OverlapEdge, ReadsNothingBeforeTheBufferOrPastTheWindow) {
  GuardedMemory before(CHUNK_BYTES);
  GuardedMemory after(WINDOW);
  uint8_t* buffer = before.startingAtGuard();
  std::memcpy(buffer, chunk_.data(), CHUNK_BYTES);
  uint8_t* window = after.endingAtGuard(WINDOW);
  std::memcpy(window, window_.data(), WINDOW);
  for (uint32_t limit : {0u, 1u, 76u, 300u, 511u}) {
    for (uint32_t expected : {0u, 1u, 17u, 31u, 32u, 33u, 2352u}) {
      // The last form gives a span of expected + 5, longer than the room below expected, so the
      // backward side has to stop at position 0, right after the guard page.
      for (uint32_t searchLimit : {expected + WINDOW + 1, expected + WINDOW + 40, expected * 2 + WINDOW + 5}) {
        const int32_t got = GetParam()(window, WINDOW, buffer, searchLimit, expected, limit);
        EXPECT_EQ(got, referenceFindOverlap(window, WINDOW, buffer, searchLimit, expected, limit))
            << limit << " " << expected << " " << searchLimit;
      }
    }
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
// which binds every MatcherUnderTest name.
std::string matcherName(const ::testing::TestParamInfo<MatcherUnderTest>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Matchers, OverlapEdge, ::testing::ValuesIn(matchersUnderTest()), matcherName);

TEST(MinUnsigned, GivesTheSmaller) {
  EXPECT_EQ(minUnsigned(3, 5), 3u);
  EXPECT_EQ(minUnsigned(5, 3), 3u);
  EXPECT_EQ(minUnsigned(7, 7), 7u);
  // A signed comparison would take the first value for -1 and return it.
  EXPECT_EQ(minUnsigned(0xFFFFFFFFu, 63504), 63504u);
  EXPECT_EQ(minUnsigned(13 * 4704 + 512, CHUNK_BYTES), 61664u);
  // 14 * 4704 + 512 = 66368 exceeds the 63504 bytes of a chunk, so the chunk size wins; with 13
  // the sum still fits.
  EXPECT_EQ(minUnsigned(14 * 4704 + 512, CHUNK_BYTES), CHUNK_BYTES);
}

}  // namespace
