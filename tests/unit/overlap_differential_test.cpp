// findOverlap and every kernel against the reference on generated cases:
// random, music-like, silent and low-variety buffers, exact and near copies of
// the window planted at and around the bounds of the search, copies at equal
// distance on both sides, and a spread of mismatch limits. The seed is fixed,
// so a failure repeats; the message names the case to rebuild it.
//
// Every buffer ends right before an inaccessible page or begins right after
// one, and the window ends right before one, so a read outside the bounds
// crashes the test instead of passing unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "audio_patterns.h"
#include "base/sectors.h"
#include "guarded_memory.h"
#include "overlap_matchers.h"
#include "reference_overlap.h"

namespace {

constexpr uint64_t SEED = 0x766F737472656C32ull;
constexpr uint32_t CASES = 110000;
constexpr uint32_t MAX_WINDOW = 700;
constexpr uint32_t SONG_BYTES = 1u << 20;

struct Case {
  uint32_t windowLength = 0;
  uint32_t searchLimit = 0;
  uint32_t expectedOffset = 0;
  uint32_t mismatchLimit = 0;
  const char* content = "";
  bool guardAfter = true;
  std::string plants;  // where copies were put, and how many bytes of each differ

  std::string describe(uint32_t index) const {
    std::ostringstream out;
    out << "case " << index << ": " << content << ", windowLength " << windowLength << ", searchLimit "
        << searchLimit << ", expectedOffset " << expectedOffset << ", mismatchLimit " << mismatchLimit
        << ", guard " << (guardAfter ? "after" : "before") << ", copies [" << plants << "]";
    return out.str();
  }
};

enum class Content { Random, Music, Silence, TwoValues, Quiet };

const char* contentName(Content k) {
  switch (k) {
    case Content::Random: return "random";
    case Content::Music: return "music";
    case Content::Silence: return "silence";
    case Content::TwoValues: return "two values";
    default: return "quiet";
  }
}

class CaseMaker {
 public:
  CaseMaker() : random_(SEED), bufferMemory_(CHUNK_BYTES), windowMemory_(MAX_WINDOW), song_(SONG_BYTES) {
    fillMusic(song_.data(), song_.size(), 0, SEED);
  }

  // Makes the next case; its bytes are at window() and buffer() until the next call.
  Case make() {
    Case c;
    const uint32_t k = random_.below(100);
    content_ = k < 25 ? Content::Random : k < 50 ? Content::Music : k < 58 ? Content::Silence
             : k < 82 ? Content::TwoValues : Content::Quiet;
    c.content = contentName(content_);
    const uint32_t r = random_.below(100);
    c.windowLength = r < 55 ? MATCH_WINDOW : r < 70 ? random_.between(1, 40) : random_.between(1, MAX_WINDOW);
    chooseLimit(c);
    chooseShape(c);
    window_ = windowMemory_.endingAtGuard(c.windowLength);
    const uint32_t accessible = c.searchLimit - 1;  // the byte at searchLimit - 1 is never read
    c.guardAfter = random_.percent(50);
    buffer_ = c.guardAfter ? bufferMemory_.endingAtGuard(accessible) : bufferMemory_.startingAtGuard();
    fillContent(c, accessible);
    plantCopies(c, accessible);
    return c;
  }

  const uint8_t* window() const { return window_; }
  const uint8_t* buffer() const { return buffer_; }

 private:
  void chooseLimit(Case& c) {
    const uint32_t n = c.windowLength;
    static const uint32_t fixed[] = {0, 1, 2, 5, 76, 128, 255, 256, 506, 510, 511, 512, 513};
    const uint32_t r = random_.below(100);
    if (r < 30) c.mismatchLimit = 0;
    else if (r < 65) c.mismatchLimit = fixed[random_.below(sizeof fixed / sizeof fixed[0])];
    else if (r < 75) c.mismatchLimit = n - std::min(n, random_.below(3)) + random_.below(2);  // around the window
    else c.mismatchLimit = random_.below(n + 2);
  }

  // Expected offset and search limit. The reference's work is about
  // (candidates scored) x (bytes compared per candidate), so the span is cut
  // to keep each case within a budget; a few cases get a much larger one.
  void chooseShape(Case& c) {
    const uint32_t n = c.windowLength;
    const uint32_t room = CHUNK_BYTES - n;  // room for expectedOffset + span
    const uint32_t s = random_.below(100);
    uint32_t span;
    if (s < 8) span = 0;                                   // searchLimit = expectedOffset + windowLength
    else if (s < 40) span = random_.between(1, 70);        // around one or two blocks of lanes
    else if (s < 90) span = random_.between(1, 1500);
    else span = random_.between(1, room);
    // Bytes compared before a candidate fails, roughly: limit + 1 differing
    // bytes at the rate this content differs.
    // Silence with a click fails only at the click.
    const uint64_t failAfter = content_ == Content::Silence ? n
                               : uint64_t{std::min(n, c.mismatchLimit + 1)} *
                                     (content_ == Content::TwoValues || content_ == Content::Quiet ? 3 : 1);
    const uint64_t budget = random_.percent(1) ? 500000 : 12000;
    span = static_cast<uint32_t>(std::min<uint64_t>(span, budget / (2 * std::min<uint64_t>(failAfter, n)) + 1));
    span = std::min(span, room);
    const uint32_t e = random_.below(100);
    uint32_t expected;
    if (e < 10) expected = 0;
    else if (e < 30) expected = random_.between(1, 70);
    else if (e < 45) expected = span + random_.below(4);  // both sides about as long
    else expected = random_.below(std::min(room - span, 40000u) + 1);
    c.expectedOffset = std::min(expected, room - span);
    c.searchLimit = c.expectedOffset + n + span;
  }

  void fillContent(Case& c, uint32_t accessible) {
    uint8_t* w = window_;
    const uint32_t n = c.windowLength;
    switch (content_) {
      case Content::Random:
        randomBytes(buffer_, accessible, 0xFF);
        randomBytes(w, n, 0xFF);
        break;
      case Content::Music: {
        // A stretch of the song, and a window from near it or from anywhere;
        // the song's samples start on even bytes.
        const uint32_t from = random_.below((SONG_BYTES - CHUNK_BYTES) / 2) * 2;
        std::memcpy(buffer_, song_.data() + from, accessible);
        const uint32_t at = random_.percent(50) ? from + random_.below(accessible + 1) : random_.below(SONG_BYTES - n);
        std::memcpy(w, song_.data() + std::min(at, SONG_BYTES - n), n);
        break;
      }
      case Content::Silence:
        std::memset(buffer_, 0, accessible);
        std::memset(w, 0, n);
        // Now and then a click in the silence or in the window.
        if (random_.percent(50) && accessible > 0) buffer_[random_.below(accessible)] = 1;
        if (random_.percent(50)) w[random_.below(n)] = 1;
        break;
      case Content::TwoValues:  // many near copies of every window
        randomBytes(buffer_, accessible, 0x01);
        randomBytes(w, n, 0x01);
        break;
      case Content::Quiet:  // very quiet samples: high bytes 0, low bytes 0 to 3, and one byte in ten other
        randomBytes(buffer_, accessible, 0xFF);
        for (uint32_t i = 0; i < accessible; ++i) {
          if (buffer_[i] >= 26) buffer_[i] = i % 2 ? 0 : buffer_[i] & 3;
        }
        for (uint32_t i = 0; i < n; ++i) w[i] = i % 2 ? 0 : static_cast<uint8_t>(random_.below(4));
        break;
    }
  }

  // Random bytes, each masked with `mask`.
  void randomBytes(uint8_t* out, uint32_t length, uint8_t mask) {
    for (uint32_t i = 0; i < length; i += 8) {
      uint64_t bits = random_.next();
      for (uint32_t j = i; j < i + 8 && j < length; ++j, bits >>= 8) out[j] = static_cast<uint8_t>(bits) & mask;
    }
  }

  // Positions that matter to the search: the expected place and its
  // neighbours, both ends of both sides, just outside them.
  uint32_t interestingPosition(const Case& c, uint32_t lastStart) {
    const uint32_t expected = c.expectedOffset;
    const uint32_t span = c.searchLimit - c.windowLength - expected;
    const uint32_t low = expected - std::min(span, expected);
    const uint32_t high = expected + span;  // one past the last forward candidate
    const uint32_t d = random_.percent(50) ? random_.below(70) : random_.below(std::max(span, 1u) + 2);
    uint32_t p;
    switch (random_.below(9)) {
      case 0: p = expected + d; break;
      case 1: p = expected - std::min(d + 1, expected); break;
      case 2: p = low + random_.below(4); break;
      case 3: p = low - std::min(random_.between(1, 3), low); break;
      case 4: p = high - std::min(random_.between(1, 4), high); break;
      case 5: p = high + random_.below(3); break;
      default: p = random_.below(lastStart + 1); break;
    }
    return std::min(p, lastStart);
  }

  // A position on the other side of e that ties with p: at the same distance
  // (the lower of the two is tried first), or with sameStep at the same step
  // of the search (the forward one, expected + k, is tried before
  // expected - k - 1).
  static uint32_t twin(uint32_t e, uint32_t p, bool sameStep, uint32_t lastStart) {
    uint32_t t;
    if (p >= e) {
      const uint32_t k = p - e;
      if (k + 1 > e) return p;
      t = sameStep ? e - k - 1 : e - k;
    } else {
      const uint32_t k = e - p - 1;
      t = sameStep ? e + k : e + k + 1;
    }
    return std::min(t, lastStart);
  }

  // How many bytes of a planted copy differ: none, a few, about the limit, or many.
  uint32_t differingBytes(const Case& c) {
    const uint32_t n = c.windowLength;
    const uint32_t limit = c.mismatchLimit;
    const uint32_t r = random_.below(100);
    uint32_t d;
    if (r < 35) d = 0;
    else if (r < 55) d = random_.between(1, 8);
    else if (r < 80) d = limit + random_.below(3) - std::min(limit, 1u);  // limit - 1, limit, limit + 1
    else d = random_.between(1, 600);
    return std::min(d, n);
  }

  // Up to five copies of the window, anywhere the accessible bytes allow (also
  // outside the searched positions); a later copy may overwrite an earlier one.
  void plantCopies(Case& c, uint32_t accessible) {
    const uint32_t n = c.windowLength;
    if (accessible < n) return;
    const uint32_t lastStart = accessible - n;
    std::ostringstream where;
    const uint32_t count = random_.below(6);
    uint32_t p = 0;
    for (uint32_t j = 0; j < count; ++j) {
      if (j > 0 && random_.percent(30)) p = twin(c.expectedOffset, p, random_.percent(50), lastStart);
      else p = interestingPosition(c, lastStart);
      std::memcpy(buffer_ + p, window_, n);
      const uint32_t differing = differingBytes(c);
      for (uint32_t i = 0; i < differing; ++i) {
        // Changes at distinct places spread over the window, each to another value.
        const uint32_t at = static_cast<uint32_t>((uint64_t{i} * n) / differing);
        buffer_[p + at] = static_cast<uint8_t>(window_[at] + 1 + random_.below(255));
      }
      where << (j ? " " : "") << p << "/" << differing;
    }
    c.plants = where.str();
  }

  TestRandom random_;
  GuardedMemory bufferMemory_;
  GuardedMemory windowMemory_;
  std::vector<uint8_t> song_;  // music-like bytes that the music cases take stretches of
  Content content_ = Content::Random;
  uint8_t* window_ = nullptr;
  uint8_t* buffer_ = nullptr;
};

TEST(OverlapDifferential, AgreesWithTheReferenceOnGeneratedCases) {
  const std::vector<MatcherUnderTest> matchers = matchersUnderTest();
  CaseMaker maker;
  uint32_t found = 0, failures = 0;
  for (uint32_t i = 0; i < CASES && failures < 10; ++i) {
    const Case c = maker.make();
    const int32_t want = referenceFindOverlap(maker.window(), c.windowLength, maker.buffer(), c.searchLimit,
                                              c.expectedOffset, c.mismatchLimit);
    found += want >= 0;
    for (const MatcherUnderTest& m : matchers) {
      const int32_t got =
          m(maker.window(), c.windowLength, maker.buffer(), c.searchLimit, c.expectedOffset, c.mismatchLimit);
      if (got != want) {
        ++failures;
        ADD_FAILURE() << m.name << " gave " << got << ", the reference " << want << "; " << c.describe(i);
      }
    }
  }
  // The cases are worth something only if both outcomes are common.
  EXPECT_GT(found, CASES / 5);
  EXPECT_LT(found, CASES * 4 / 5);
  std::printf("%u cases, %u with a match, %zu matchers\n", CASES, found, matchers.size());
}

// Searches shaped as the grab run makes them: a chunk of music, preread 1 to
// 26 sectors, the window from the chunk a little off the expected place with
// a few bytes changed (a jittering drive), exact and tolerant limits.
TEST(OverlapDifferential, AgreesOnGrabShapedSearches) {
  const std::vector<MatcherUnderTest> matchers = matchersUnderTest();
  TestRandom random(SEED + 2);
  GuardedMemory memory(CHUNK_BYTES);
  std::vector<uint8_t> song(SONG_BYTES), window(MATCH_WINDOW);
  fillMusic(song.data(), song.size(), 0, SEED + 3);
  uint32_t failures = 0;
  for (uint32_t i = 0; i < 1000 && failures < 10; ++i) {
    const uint32_t preread = random.between(1, 26);
    const uint32_t expected = preread * RAW_SECTOR_SIZE;
    const uint32_t searchLimit = minUnsigned(preread * 2 * RAW_SECTOR_SIZE + MATCH_WINDOW, CHUNK_BYTES);
    uint8_t* chunk = memory.endingAtGuard(searchLimit - 1);
    std::memcpy(chunk, song.data() + random.below((SONG_BYTES - CHUNK_BYTES) / 4) * 4, searchLimit - 1);
    // Where the drive really started: up to 1500 bytes either way, inside the chunk.
    const uint32_t low = expected > 1500 ? expected - 1500 : 0;
    const uint32_t at = std::min(random.between(low, expected + 1500), searchLimit - 1 - MATCH_WINDOW);
    std::memcpy(window.data(), chunk + at, MATCH_WINDOW);
    const uint32_t differing = random.percent(40) ? 0 : random.between(1, 120);
    for (uint32_t d = 0; d < differing; ++d)
      window[random.below(MATCH_WINDOW)] ^= static_cast<uint8_t>(random.between(1, 255));
    static const uint32_t limits[] = {0, 5, 51, 76, 128, 256, 506};
    const uint32_t limit = limits[random.below(7)];
    const int32_t want = referenceFindOverlap(window.data(), MATCH_WINDOW, chunk, searchLimit, expected, limit);
    for (const MatcherUnderTest& m : matchers) {
      const int32_t got = m(window.data(), MATCH_WINDOW, chunk, searchLimit, expected, limit);
      if (got != want) {
        ++failures;
        ADD_FAILURE() << m.name << " gave " << got << ", the reference " << want << "; grab case " << i
                      << ": preread " << preread << ", window from " << at << " with " << differing
                      << " bytes changed, mismatchLimit " << limit;
      }
    }
  }
}

}  // namespace
