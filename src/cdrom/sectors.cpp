/*
 * Stops the build when the chunk size is no longer 63504 bytes.
 */
#include "cdrom/sectors.h"

static_assert(CHUNK_BYTES == 63504, "a chunk is 27 raw sectors");
