// findOverlap, and each kernel this machine runs, against the reference
// search on any window, buffer and bounds that meet the precondition
// (expectedOffset + windowLength <= searchLimit): the results must be equal.
// The window and the buffer are heap blocks of exactly the bytes the
// matcher may read, so a read past them is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dejitter/overlap.h"
#include "dejitter/overlap_kernels.h"
#include "reference_overlap.h"

namespace {

uint32_t take(const uint8_t* data, size_t size, size_t* at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | (*at < size ? data[(*at)++] : 0);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  const uint32_t windowLength = take(data, size, &at, 2) % 1025;
  const uint32_t searchLimit = windowLength + take(data, size, &at, 2) % 4096;
  const uint32_t expectedOffset = take(data, size, &at, 2) % (searchLimit - windowLength + 1);
  const uint32_t mismatchLimit = take(data, size, &at, 2) % (windowLength + 2);
  const uint32_t windowSource = take(data, size, &at, 2);
  const uint8_t pattern = static_cast<uint8_t>(take(data, size, &at, 1));

  // The buffer repeats the rest of the input (or holds silence), so that the
  // window, cut from it and changed in a few bytes, has copies to find.
  // Nothing from buffer[searchLimit - 1] on may be read: it is not there.
  const size_t bufferBytes = searchLimit > 0 ? searchLimit - 1 : 0;
  std::vector<uint8_t> buffer(bufferBytes);
  const size_t rest = size - at;
  for (size_t i = 0; i < bufferBytes; ++i)
    buffer[i] = rest == 0 ? 0 : static_cast<uint8_t>(data[at + i % rest] ^ ((pattern & 1) ? (i / 4096) : 0));
  std::vector<uint8_t> window(windowLength);
  for (uint32_t i = 0; i < windowLength; ++i) {
    const size_t from = bufferBytes == 0 ? 0 : (windowSource + i) % bufferBytes;
    window[i] = bufferBytes == 0 ? 0 : buffer[from];
    if (pattern != 0 && i % (pattern | 1) == 0) window[i] ^= pattern;
  }
  const uint8_t* windowBytes = windowLength ? window.data() : nullptr;
  const uint8_t* bufferBytesPtr = bufferBytes ? buffer.data() : nullptr;

  const int32_t expected =
      referenceFindOverlap(windowBytes, windowLength, bufferBytesPtr, searchLimit, expectedOffset, mismatchLimit);
  const int32_t got = findOverlap(windowBytes, windowLength, bufferBytesPtr, searchLimit, expectedOffset, mismatchLimit);
  if (got != expected) {
    std::fprintf(stderr, "findOverlap %d, reference %d (window %u, limit %u, expected %u, mismatches %u)\n", got,
                 expected, windowLength, searchLimit, expectedOffset, mismatchLimit);
    std::abort();
  }
  for (OverlapKernel k : {OverlapKernel::Portable, OverlapKernel::Sse2, OverlapKernel::Avx2}) {
    if (!overlapKernelAvailable(k)) continue;
    const int32_t byKernel =
        findOverlapWith(k, windowBytes, windowLength, bufferBytesPtr, searchLimit, expectedOffset, mismatchLimit);
    if (byKernel != expected) {
      std::fprintf(stderr, "%s %d, reference %d (window %u, limit %u, expected %u, mismatches %u)\n",
                   overlapKernelName(k), byKernel, expected, windowLength, searchLimit, expectedOffset, mismatchLimit);
      std::abort();
    }
  }
  return 0;
}
