// Seeded pseudo-random numbers that repeat exactly on every platform: the
// SplitMix64 mixer as a hash and as a stream, and xoshiro256** seeded through
// it for the draws of a simulated drive.
#pragma once

#include <cstdint>

constexpr uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ull;  // SplitMix64's step, 2^64 over the golden ratio

// SplitMix64's finaliser: a 64-bit hash that spreads every input bit.
inline uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The next number of the SplitMix64 stream whose state is *state.
inline uint64_t splitmix64(uint64_t* state) { return mix64(*state += GOLDEN_GAMMA); }

// The state of one xoshiro256** stream.
struct Random {
  uint64_t s[4];
};

// Starts a stream: the four state words are the first SplitMix64 numbers of seed.
inline void seedRandom(Random* r, uint64_t seed) {
  uint64_t x = seed;
  for (uint64_t& word : r->s) word = splitmix64(&x);
}

inline uint64_t rotateLeft(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The next 64 bits of the stream.
inline uint64_t nextRandom(Random* r) {
  uint64_t* s = r->s;
  const uint64_t result = rotateLeft(s[1] * 5, 7) * 9;
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotateLeft(s[3], 45);
  return result;
}

// Uniform in [0, 1).
inline double uniformReal(Random* r) { return static_cast<double>(nextRandom(r) >> 11) * 0x1.0p-53; }

// Uniform in [0, bound), bound > 0.
inline uint64_t uniformBelow(Random* r, uint64_t bound) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(nextRandom(r)) * bound) >> 64);
}
