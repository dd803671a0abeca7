// What a grab left behind, as tests read it: the bytes of its output file and
// its messages with the clock-dependent speed figure put to one value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> readGrabOutput(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
  }
  return bytes;
}

// "Speed 123.45 k/s" in the report becomes "Speed <figure> k/s".
inline std::string withSpeed(std::string text, const std::string& figure) {
  const size_t at = text.find("Speed ");
  const size_t end = text.find(" k/s", at);
  if (at != std::string::npos && end != std::string::npos) text.replace(at + 6, end - at - 6, figure);
  return text;
}
