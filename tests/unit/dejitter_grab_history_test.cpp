// The tests of the grab's history on bytes in memory: which windows place a
// chunk, which earlier window a bridge uses, and when two reads agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "audio_patterns.h"
#include "base/sectors.h"
#include "dejitter/grab_history.h"

namespace {

constexpr uint32_t MISMATCH = 76;  // the default accepted jitter

std::vector<uint8_t> music(size_t bytes, uint64_t firstFrame = 0) {
  std::vector<uint8_t> out(bytes);
  fillMusic(out.data(), out.size(), firstFrame, 7);
  return out;
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::unique_ptr<GrabHistory> historyOf(const std::vector<uint8_t>& written) {
  auto history = std::make_unique<GrabHistory>();
  appendHistory(*history, written.data(), static_cast<uint32_t>(written.size()));
  return history;
}

// Silence with `count` bytes of value 1 at its start.
std::vector<uint8_t> sparse(size_t bytes, size_t count) {
  std::vector<uint8_t> out(bytes, 0);
  for (size_t i = 0; i < count; ++i) out[i] = 1;
  return out;
}

TEST(GrabHistory, AppendKeepsTheLastBytesWritten) {
  const std::vector<uint8_t> all = music(4 * HISTORY_BYTES);  // more than the pieces below
  const auto kept = std::make_unique<GrabHistory>();
  GrabHistory& history = *kept;
  // Pieces of 27, 22 and 25 sectors, as a grab writes them, past the capacity.
  const uint32_t pieces[] = {27 * RAW_SECTOR_SIZE, 22 * RAW_SECTOR_SIZE, 25 * RAW_SECTOR_SIZE, 1000, 25 * RAW_SECTOR_SIZE};
  uint32_t written = 0;
  for (uint32_t piece : pieces) {
    appendHistory(history, all.data() + written, piece);
    written += piece;
    SCOPED_TRACE(written);
    const uint32_t held = written < HISTORY_BYTES ? written : HISTORY_BYTES;
    ASSERT_EQ(history.length, held);
    EXPECT_TRUE(std::equal(all.begin() + (written - held), all.begin() + written, historyEnd(history, held)));
  }
}

TEST(GrabHistory, CarriesPositionOnlyForSoundThatOccursOnceWithinReach) {
  struct Case {
    const char* name;
    std::vector<uint8_t> written;
    uint32_t distance;  // where the window ends, in bytes before the end of the history
    uint32_t reach;
    bool carries;
  };
  const std::vector<uint8_t> m = music(6000);
  const std::vector<uint8_t> period(m.begin(), m.begin() + 1000);
  std::vector<uint8_t> periodic;
  for (int i = 0; i < 6; ++i) periodic = joined(periodic, period);
  const Case cases[] = {
      {"music", m, 0, 5216, true},
      {"silence", joined(m, std::vector<uint8_t>(2000, 0)), 0, 5216, false},
      {"76 bytes of sound: within the accepted jitter", joined(std::vector<uint8_t>(4000, 0), sparse(512, 76)), 0,
       3000, false},
      // 77 ones in a run: one byte off they differ in 2 bytes, within the
      // accepted jitter, so the search may place a chunk a byte off.
      {"77 bytes of sound in a run of ones", joined(std::vector<uint8_t>(4000, 0), sparse(512, 77)), 0, 3000, false},
      {"120 bytes of music, then silence",
       joined(std::vector<uint8_t>(4000, 0), joined(music(120), std::vector<uint8_t>(392, 0))), 0, 3000, true},
      // A byte the drive misread makes periodic sound unique, but not within
      // the accepted jitter.
      {"period of 1000 bytes with a misread byte", [&] {
         std::vector<uint8_t> p = periodic;
         p[p.size() - 100] ^= 0x40;
         return p;
       }(), 0, 1000, false},
      {"period of 1000 bytes, reach 1000", periodic, 0, 1000, false},
      {"period of 1000 bytes, reach 999", periodic, 0, 999, true},
      {"a copy after the window",
       joined(std::vector<uint8_t>(m.begin(), m.begin() + 3000), std::vector<uint8_t>(m.begin() + 2000, m.begin() + 3000)),
       1000, 512, false},
      {"the window before the history", music(1000), 489, 0, false},
      {"the window at the history's start", music(1000), 488, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto history = historyOf(c.written);
    EXPECT_EQ(carriesPosition(*history, c.distance, MATCH_WINDOW, MISMATCH, c.reach), c.carries);
  }
}

TEST(GrabHistory, BridgeWindowIsTheLatestThatCarriesPosition) {
  struct Case {
    const char* name;
    std::vector<uint8_t> written;
    uint32_t maxDistance;
    uint32_t reach;
    bool found;
    uint32_t distance;
  };
  // 3000 bytes of silence after music: the windows that end 0 to 2560 bytes
  // before the end hold at most 72 bytes of sound, the one at 3072 only music.
  const std::vector<uint8_t> tail = joined(music(20000), std::vector<uint8_t>(3000, 0));
  const Case cases[] = {
      {"music to the end", music(20000), 30000, 5000, true, 0},
      {"silence after music", tail, 30000, 5000, true, 3072},
      {"silence after music, beyond maxDistance", tail, 3071, 5000, false, 0},
      {"reach just held by the history", tail, 30000, 23000 - 3072 - 512, true, 3072},
      {"reach one byte past the history", tail, 30000, 23000 - 3072 - 512 + 1, false, 0},
      {"silence only", std::vector<uint8_t>(20000, 0), 30000, 5000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto history = historyOf(c.written);
    uint32_t distance = 0;
    EXPECT_EQ(findBridgeWindow(*history, c.maxDistance, c.reach, MATCH_WINDOW, MISMATCH, &distance), c.found);
    EXPECT_EQ(distance, c.distance);  // untouched when none is found
  }
}

TEST(GrabHistory, ReadsAgreeWithTheSameSoundSpanAndFewDifferences) {
  constexpr size_t LENGTH = 4096;
  // A short burst of sound at `at` in silence, `length` bytes long.
  auto burst = [](size_t at, size_t length) {
    std::vector<uint8_t> out(LENGTH, 0);
    for (size_t i = 0; i < length; ++i) out[at + i] = static_cast<uint8_t>(0x40 + i);
    return out;
  };
  auto misread = [](std::vector<uint8_t> bytes, size_t at) {
    bytes[at] ^= 0x21;
    return bytes;
  };
  auto changed = [](std::vector<uint8_t> bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[100 + 3 * i] ^= 0x5A;
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> a, b;
    bool agree;
  };
  const std::vector<uint8_t> m = music(LENGTH);
  const Case cases[] = {
      {"the same music", m, m, true},
      {"32 bytes apart", m, changed(m, 32), true},
      {"33 bytes apart", m, changed(m, 33), false},
      {"both silent", std::vector<uint8_t>(LENGTH, 0), std::vector<uint8_t>(LENGTH, 0), true},
      {"a burst one sample later", burst(1000, 8), burst(1004, 8), false},
      {"a burst one sample longer", burst(1000, 8), burst(1000, 12), false},
      {"a burst one sample earlier", burst(1004, 8), burst(1000, 8), false},
      {"a burst one byte later, in the same samples", burst(1000, 7), burst(1001, 7), true},
      // A byte the drive misread stands alone: it is no sound.
      {"a misread byte in the silence before a burst", burst(1000, 8), misread(burst(1000, 8), 200), true},
      {"a misread byte in the silence after a burst", burst(1000, 8), misread(burst(1000, 8), 3000), true},
      {"silence and a misread byte", std::vector<uint8_t>(LENGTH, 0), misread(std::vector<uint8_t>(LENGTH, 0), 9), true},
      {"two misread samples side by side are sound", std::vector<uint8_t>(LENGTH, 0),
       misread(misread(std::vector<uint8_t>(LENGTH, 0), 400), 404), false},
      {"a misread byte next to the burst moves its start", burst(1000, 8), misread(burst(1000, 8), 990), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readsAgree(c.a.data(), c.b.data(), LENGTH, 32), c.agree);
  }
}

}  // namespace
