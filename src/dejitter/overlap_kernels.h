// Inside the overlap matcher: the search kernels behind findOverlap and the
// choice among them. findOverlap picks the widest kernel the processor runs;
// the tests and the benchmarks name a kernel to compare them all.
#pragma once

#include <cstdint>

enum class OverlapKernel {
  Portable,  // one candidate at a time, plain C++; every processor
  Sse2,      // 16 candidates at a time; every x86-64 processor
  Avx2,      // 32 candidates at a time; chosen at run time where the processor has AVX2
};

// Whether this build and this processor can run the kernel.
bool overlapKernelAvailable(OverlapKernel kernel);

// The kernel findOverlap uses: the widest available one.
OverlapKernel overlapKernelInUse();

// "portable", "sse2" or "avx2".
const char* overlapKernelName(OverlapKernel kernel);

// findOverlap done by the named kernel; an unavailable kernel falls back to the
// portable one. The result is the same for every kernel.
int32_t findOverlapWith(OverlapKernel kernel, const uint8_t* window, uint32_t windowLength,
                        const uint8_t* buffer, uint32_t searchLimit, uint32_t expectedOffset,
                        uint32_t mismatchLimit);
