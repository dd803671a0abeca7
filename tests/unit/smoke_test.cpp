/*
 * Pins CHUNK_BYTES at 63504 bytes, 27 sectors of 2352.
 */
#include <gtest/gtest.h>

#include "cdrom/sectors.h"

TEST(Sizes, ChunkIsTwentySevenRawSectors) { EXPECT_EQ(CHUNK_BYTES, 63504u); }
