// The overlap matcher. The result is fixed by the search order alone (see
// overlap.h); how the candidates are scored is free. Vector kernels score a
// block of neighbouring candidates with each compare and give up a block once
// every candidate in it has too many differing bytes; the widest kernel the
// processor runs is chosen once, at the first call. Nothing is allocated and
// nothing is copied.
#include "dejitter/overlap.h"

#include <cstdint>

#include "dejitter/overlap_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OVL_HAVE_X86_KERNELS 1
#include <immintrin.h>
#else
#define OVL_HAVE_X86_KERNELS 0
#endif

namespace {

// One search with its bounds worked out: the forward candidates are
// expected + k for k < span, the backward ones expected - k - 1 for k < back.
// limit < length, so no candidate is accepted before its bytes are looked at.
struct OverlapSearch {
  const uint8_t* window;
  uint32_t length;
  const uint8_t* buffer;
  uint32_t expected;
  uint32_t span;
  uint32_t back;
  uint32_t limit;
};

// Whether the candidate at position p has at most `limit` differing bytes;
// stops at the first byte over the limit.
bool acceptable(const OverlapSearch& s, uint32_t p) {
  const uint8_t* candidate = s.buffer + p;
  uint32_t differing = 0;
  for (uint32_t i = 0; i < s.length; ++i) {
    if (candidate[i] != s.window[i] && ++differing > s.limit) return false;
  }
  return true;
}

// One candidate at a time, in the search order.
int32_t searchPortable(const OverlapSearch& s) {
  for (uint32_t k = 0; k < s.span; ++k) {
    if (acceptable(s, s.expected + k)) return static_cast<int32_t>(s.expected + k);
    if (k < s.back && acceptable(s, s.expected - k - 1)) return static_cast<int32_t>(s.expected - k - 1);
  }
  return -1;
}

#if OVL_HAVE_X86_KERNELS

// The range of candidates, lo .. hi - 1, holds at least `lanes` of them.
bool rangeHolds(const OverlapSearch& s, uint32_t lanes) { return s.back + s.span >= lanes; }

// The vector kernels keep 16-bit counts of equal bytes, compared as signed.
constexpr uint32_t VECTOR_WINDOW_MAX = 32767;

namespace sse2 {
#define OVL_TARGET __attribute__((target("sse2")))
using Vec = __m128i;
constexpr uint32_t LANES = 16;
struct Wide {
  Vec low, high;  // 16-bit counts of lanes 0..7 and 8..15
};
OVL_TARGET inline Vec zero() { return _mm_setzero_si128(); }
OVL_TARGET inline Vec splat(uint8_t byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
OVL_TARGET inline Vec load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
OVL_TARGET inline Vec equal(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
OVL_TARGET inline Vec both(Vec a, Vec b) { return _mm_and_si128(a, b); }
OVL_TARGET inline Vec sub8(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
OVL_TARGET inline uint32_t bits(Vec v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
OVL_TARGET inline uint32_t atLeast8(Vec counts, uint8_t t) {
  return bits(_mm_cmpeq_epi8(_mm_max_epu8(counts, splat(t)), counts));
}
OVL_TARGET inline void storeBytes(uint8_t* out, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }
OVL_TARGET inline void widenAdd(Wide& wide, Vec counts) {
  wide.low = _mm_add_epi16(wide.low, _mm_unpacklo_epi8(counts, zero()));
  wide.high = _mm_add_epi16(wide.high, _mm_unpackhi_epi8(counts, zero()));
}
OVL_TARGET inline uint32_t atLeast16(const Wide& wide, uint16_t t) {
  const Vec threshold = _mm_set1_epi16(static_cast<short>(t));
  const Vec below = _mm_packs_epi16(_mm_cmpgt_epi16(threshold, wide.low), _mm_cmpgt_epi16(threshold, wide.high));
  return ~bits(below) & 0xFFFFu;
}
OVL_TARGET inline void storeWide(uint16_t* out, const Wide& wide) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), wide.low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), wide.high);
}
#include "dejitter/overlap_kernel.inc"
#undef OVL_TARGET
}  // namespace sse2

namespace avx2 {
#define OVL_TARGET __attribute__((target("avx2,popcnt")))
using Vec = __m256i;
constexpr uint32_t LANES = 32;
struct Wide {
  Vec low, high;  // 16-bit counts of lanes 0..15 and 16..31
};
OVL_TARGET inline Vec zero() { return _mm256_setzero_si256(); }
OVL_TARGET inline Vec splat(uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
OVL_TARGET inline Vec load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
OVL_TARGET inline Vec equal(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
OVL_TARGET inline Vec both(Vec a, Vec b) { return _mm256_and_si256(a, b); }
OVL_TARGET inline Vec sub8(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
OVL_TARGET inline uint32_t bits(Vec v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
OVL_TARGET inline uint32_t atLeast8(Vec counts, uint8_t t) {
  return bits(_mm256_cmpeq_epi8(_mm256_max_epu8(counts, splat(t)), counts));
}
OVL_TARGET inline void storeBytes(uint8_t* out, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v); }
OVL_TARGET inline void widenAdd(Wide& wide, Vec counts) {
  wide.low = _mm256_add_epi16(wide.low, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(counts)));
  wide.high = _mm256_add_epi16(wide.high, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(counts, 1)));
}
OVL_TARGET inline uint32_t atLeast16(const Wide& wide, uint16_t t) {
  const Vec threshold = _mm256_set1_epi16(static_cast<short>(t));
  // packs works within each 128-bit half; the permute puts the lanes back in order.
  const Vec below = _mm256_permute4x64_epi64(
      _mm256_packs_epi16(_mm256_cmpgt_epi16(threshold, wide.low), _mm256_cmpgt_epi16(threshold, wide.high)),
      0xD8);
  return ~bits(below);
}
OVL_TARGET inline void storeWide(uint16_t* out, const Wide& wide) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), wide.low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), wide.high);
}
#include "dejitter/overlap_kernel.inc"
#undef OVL_TARGET
}  // namespace avx2

int32_t searchSse2(const OverlapSearch& s) {
  if (!rangeHolds(s, sse2::LANES) || s.length > VECTOR_WINDOW_MAX) return searchPortable(s);
  return sse2::search(s);
}

int32_t searchAvx2(const OverlapSearch& s) {
  if (!rangeHolds(s, avx2::LANES) || s.length > VECTOR_WINDOW_MAX) return searchSse2(s);
  return avx2::search(s);
}

bool cpuHasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }();
  return has;
}

#endif  // OVL_HAVE_X86_KERNELS

OverlapKernel widestKernel() {
#if OVL_HAVE_X86_KERNELS
  return cpuHasAvx2() ? OverlapKernel::Avx2 : OverlapKernel::Sse2;
#else
  return OverlapKernel::Portable;
#endif
}

int32_t runKernel(OverlapKernel kernel, const OverlapSearch& s) {
#if OVL_HAVE_X86_KERNELS
  if (kernel == OverlapKernel::Avx2 && cpuHasAvx2()) return searchAvx2(s);
  if (kernel == OverlapKernel::Sse2) return searchSse2(s);
#else
  (void)kernel;
#endif
  return searchPortable(s);
}

// Works out the bounds. Gives false with the result in *result when it is
// known without scoring: -1 when there is no candidate, expectedOffset when the
// limit takes any window content.
bool plan(const uint8_t* window, uint32_t windowLength, const uint8_t* buffer, uint32_t searchLimit,
          uint32_t expectedOffset, uint32_t mismatchLimit, OverlapSearch* s, int32_t* result) {
  // A broken precondition leaves no forward candidate and so none at all.
  if (windowLength > searchLimit || expectedOffset >= searchLimit - windowLength) {
    *result = -1;
    return false;
  }
  if (mismatchLimit >= windowLength) {
    *result = static_cast<int32_t>(expectedOffset);
    return false;
  }
  const uint32_t span = searchLimit - windowLength - expectedOffset;
  *s = OverlapSearch{window, windowLength, buffer, expectedOffset, span, minUnsigned(span, expectedOffset),
                     mismatchLimit};
  return true;
}

}  // namespace

int32_t findOverlap(const uint8_t* window, uint32_t windowLength, const uint8_t* buffer, uint32_t searchLimit,
                    uint32_t expectedOffset, uint32_t mismatchLimit) {
  return findOverlapWith(overlapKernelInUse(), window, windowLength, buffer, searchLimit, expectedOffset,
                         mismatchLimit);
}

bool overlapKernelAvailable(OverlapKernel kernel) {
  switch (kernel) {
    case OverlapKernel::Portable:
      return true;
#if OVL_HAVE_X86_KERNELS
    case OverlapKernel::Sse2:
      return true;
    case OverlapKernel::Avx2:
      return cpuHasAvx2();
#endif
    default:
      return false;
  }
}

OverlapKernel overlapKernelInUse() {
  static const OverlapKernel chosen = widestKernel();
  return chosen;
}

const char* overlapKernelName(OverlapKernel kernel) {
  switch (kernel) {
    case OverlapKernel::Sse2:
      return "sse2";
    case OverlapKernel::Avx2:
      return "avx2";
    default:
      return "portable";
  }
}

int32_t findOverlapWith(OverlapKernel kernel, const uint8_t* window, uint32_t windowLength,
                        const uint8_t* buffer, uint32_t searchLimit, uint32_t expectedOffset,
                        uint32_t mismatchLimit) {
  OverlapSearch s;
  int32_t result;
  if (!plan(window, windowLength, buffer, searchLimit, expectedOffset, mismatchLimit, &s, &result)) return result;
  return runKernel(kernel, s);
}

int32_t findExactThenTolerant(const uint8_t* window, uint32_t windowLength, const uint8_t* buffer,
                              uint32_t searchLimit, uint32_t expectedOffset, uint32_t mismatchLimit) {
  const int32_t exact = findOverlap(window, windowLength, buffer, searchLimit, expectedOffset, 0);
  if (exact != -1 || mismatchLimit == 0) return exact;
  return findOverlap(window, windowLength, buffer, searchLimit, expectedOffset, mismatchLimit);
}

bool occursOnlyOnce(const uint8_t* buffer, uint32_t length, uint32_t at, uint32_t windowLength,
                    uint32_t mismatchLimit) {
  const uint8_t* window = buffer + at;
  // Every place before it, then every place after it.
  if (at > 0 && findOverlap(window, windowLength, buffer, at + windowLength, 0, mismatchLimit) != -1) return false;
  return findOverlap(window, windowLength, buffer + at + 1, length - at, 0, mismatchLimit) == -1;
}
