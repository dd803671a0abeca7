// The reads a virtual drive's trace file logged, as tests read it back.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Each read's first sector and length, in the order they were made.
inline std::vector<std::pair<uint32_t, uint32_t>> tracedReads(const std::string& path) {
  std::vector<std::pair<uint32_t, uint32_t>> reads;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    uint32_t first = 0, count = 0;
    if (words >> first >> count) reads.emplace_back(first, count);
  }
  return reads;
}
