// The standard CRC-32 (the one of zip, PNG and Ethernet: reflected
// polynomial 0xEDB88320, all ones in and out), computed piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of nothing; start every computation with it.
constexpr uint32_t CRC32_START = 0;

// The CRC of the bytes that gave crc followed by data[0, length).
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t length);
