#include "check/grab_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/sectors.h"
#include "platform/virtual/disc_image.h"
#include "output/output_stream.h"
#include "platform/virtual/disc_content.h"

namespace {

constexpr size_t BLOCK_BYTES = 1 << 20;  // compared at a time, so memory stays flat
constexpr int64_t SAMPLE_BYTES = 4;

bool startsWithWavHeader(const uint8_t* bytes, size_t length) {
  return length >= WAV_HEADER_SIZE && std::memcmp(bytes, "RIFF", 4) == 0 &&
         std::memcmp(bytes + 8, "WAVE", 4) == 0 && std::memcmp(bytes + 36, "data", 4) == 0;
}

uint64_t countDifferences(const uint8_t* a, const uint8_t* b, size_t length, int64_t* first) {
  uint64_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) {
      if (count == 0 && first) *first = static_cast<int64_t>(i);
      ++count;
    }
  }
  return count;
}

uint64_t countUpTo(const uint8_t* a, const uint8_t* b, size_t length, uint64_t cap) {
  uint64_t count = 0;
  for (size_t i = 0; i < length && count <= cap; ++i) count += a[i] != b[i];
  return count;
}

// The shift within the bound under which the audio's first sound differs
// least from the disc; at equal counts the smaller shift, and of two equal
// ones the negative. Silence fits every shift, so the shift is judged from
// the first non-zero byte on: first on a short stretch, then, among the
// shifts that fit it (a periodic sound fits several), on the whole block.
int64_t bestShift(const VirtualDriveConfig& disc, int64_t base, const uint8_t* audio, size_t length,
                  uint32_t maxShift) {
  size_t first = 0;
  while (first < length && audio[first] == 0) ++first;
  if (first == length) return 0;
  first -= first % SAMPLE_BYTES;
  const uint8_t* sound = audio + first;
  const size_t soundLength = length - first;
  const size_t headLength = std::min<size_t>(soundLength, 2048);
  const int64_t reach = int64_t{maxShift} * SAMPLE_BYTES;
  std::vector<uint8_t> truth(soundLength + 2 * static_cast<size_t>(reach));
  readDiscBytes(disc, base + static_cast<int64_t>(first) - reach, truth.data(), truth.size());
  auto candidate = [&](int64_t shift) { return truth.data() + reach + shift * SAMPLE_BYTES; };

  std::vector<std::pair<int64_t, uint64_t>> scores;  // in the order of the search
  uint64_t least = UINT64_MAX;
  for (int64_t distance = 0; distance <= int64_t{maxShift}; ++distance) {
    for (int64_t shift : {-distance, distance}) {
      const uint64_t count =
          countUpTo(sound, candidate(shift), headLength, least == UINT64_MAX ? UINT64_MAX : least + 16);
      scores.push_back({shift, count});
      if (count < least) least = count;
      if (distance == 0) break;
    }
  }
  int64_t best = 0;
  uint64_t bestCount = UINT64_MAX;
  size_t tried = 0;
  for (const auto& [shift, count] : scores) {
    if (count > least + 16 || tried++ == 64) continue;
    const uint64_t whole = countUpTo(sound, candidate(shift), soundLength, bestCount);
    if (whole < bestCount) {
      bestCount = whole;
      best = shift;
    }
  }
  return best;
}

}  // namespace

bool compareGrabFile(const VirtualDriveConfig& disc, const std::string& path, int32_t firstSector,
                     uint32_t maxShiftSamples, GrabComparison* result, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> block(BLOCK_BYTES);
  std::vector<uint8_t> truth(BLOCK_BYTES);
  GrabComparison c;
  size_t got = std::fread(block.data(), 1, BLOCK_BYTES, file);
  size_t skip = startsWithWavHeader(block.data(), got) ? WAV_HEADER_SIZE : 0;
  const int64_t base = int64_t{firstSector} * RAW_SECTOR_SIZE;
  if (got > skip)
    c.shiftSamples = bestShift(disc, base, block.data() + skip, got - skip, maxShiftSamples);
  int64_t position = base + c.shiftSamples * SAMPLE_BYTES;
  while (got > skip) {
    const size_t length = got - skip;
    readDiscBytes(disc, position, truth.data(), length);
    int64_t first = -1;
    const uint64_t count = countDifferences(block.data() + skip, truth.data(), length, &first);
    if (count != 0 && c.differingBytes == 0) c.firstDifference = static_cast<int64_t>(c.audioBytes) + first;
    c.differingBytes += count;
    c.audioBytes += length;
    position += static_cast<int64_t>(length);
    skip = 0;
    got = std::fread(block.data(), 1, BLOCK_BYTES, file);
  }
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (readFailed) {
    *error = "cannot read '" + path + "'";
    return false;
  }
  *result = c;
  return true;
}

bool compareGrabWithDrive(VirtualDriveConfig disc, const std::string& path, int32_t firstSector,
                          GrabComparison* result, std::string* error) {
  // A disc image gives the true bytes of its disc in place of the computed ones.
  if (openConfiguredDisc(&disc, error) != 0) return false;
  if (firstSector < 0 || static_cast<uint32_t>(firstSector) >= disc.discSectors) {
    *error = "Err: first sector " + std::to_string(firstSector) + " lies outside the disc (sectors 0 to " +
             std::to_string(int64_t{disc.discSectors} - 1) + ")";
    closeDiscImage(disc.image);
    return false;
  }
  // The first chunk can be off by as much as the drive jitters.
  const bool compared = compareGrabFile(disc, path, firstSector, largestVdriveShift(disc), result, error);
  closeDiscImage(disc.image);
  if (!compared) *error = "Err: " + *error;
  return compared;
}

std::string describeComparison(const GrabComparison& c) {
  if (c.differingBytes == 0)
    return "bit-exact with the disc: " + std::to_string(c.audioBytes) + " bytes, shift " +
           std::to_string(c.shiftSamples) + " samples";
  return std::to_string(c.differingBytes) + " of " + std::to_string(c.audioBytes) +
         " bytes differ from the disc (shift " + std::to_string(c.shiftSamples) +
         " samples), the first at byte " + std::to_string(c.firstDifference);
}
