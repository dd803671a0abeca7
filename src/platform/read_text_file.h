// Text files that users name (drive descriptions, CUE sheets) are read the
// same careful way: opened without blocking, regular files only, and at most
// TEXT_FILE_LIMIT bytes, so that a FIFO, a device or an endless file fails
// with a reason instead of holding the open or filling memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t TEXT_FILE_LIMIT = size_t{1} << 20;  // 1 MiB: such files are a few lines

// Opens path for reading without blocking (a FIFO with no writer does not
// hold the open) and keeps it only when it is a regular file. Gives 0 and
// *fd, or ERROR_FILE_NOT_FOUND (nothing at path) or ERROR_OPEN_FAILED with
// *reason, a text for "Err: cannot read ...: <reason>".
uint32_t openTextFile(const char* path, int* fd, const char** reason);

// Reads the file behind fd from its current place to its end into *text.
// Gives 0, ERROR_OPEN_FAILED when a read fails or the file holds more than
// TEXT_FILE_LIMIT bytes, or ERROR_NOT_ENOUGH_MEMORY, each with *reason.
// *text is left empty on failure; fd stays open either way.
uint32_t readTextFile(int fd, std::string* text, const char** reason);
