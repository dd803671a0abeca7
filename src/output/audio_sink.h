// Where a grab's audio goes when it is not a file of its own: a consumer of
// the program's own (the rip's encoder and checksums), called with the
// written bytes in order.
#pragma once

#include <cstdint>

struct AudioSink {
  void* state;  // the consumer's own record
  // Takes length bytes of audio; false when they could not be taken, which
  // ends the grab as a failed write does.
  bool (*write)(void* state, const uint8_t* data, uint32_t length);
  // When set, told each sector of the range (as the disc numbers it) that
  // no read delivered, before the block that holds its silence.
  void (*unread)(void* state, uint32_t sector) = nullptr;
};
