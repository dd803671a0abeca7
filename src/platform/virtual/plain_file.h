// Files named by users (drive descriptions, CUE sheets, their data files)
// are opened the same careful way: never blocking on a FIFO or a device,
// regular files only, every read checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/device/cd_device.h"

// Opens path for reading. Gives the descriptor and the file's size, or -1
// with *reason saying why ("No such file or directory", "not a regular
// file") and *missing set when nothing exists at path.
int openRegularFile(const std::string& path, uint64_t* size, std::string* reason, bool* missing);

// Opens path for appending, creating it when missing: a regular file only,
// never blocking on a FIFO. Gives the descriptor, or -1 with *reason.
int openAppendFile(const std::string& path, std::string* reason);

// A path named in a file, taken from that file's folder unless absolute.
std::string pathFrom(const std::string& directory, const std::string& name);

// The reason readWholeFile gives when there is no memory to hold the file.
constexpr const char* OUT_OF_MEMORY_REASON = "out of memory";

// Reads the whole file behind fd, which holds size bytes, into text. False
// with *reason when the size passes limit, memory runs out (the reason is
// then OUT_OF_MEMORY_REASON), or a read fails or falls short.
bool readWholeFile(int fd, uint64_t size, uint64_t limit, std::string* text, std::string* reason);

// Reads exactly length bytes from offset; false on an error or the end of the file.
bool readAt(int fd, uint64_t offset, uint8_t* out, size_t length);

// The identity of the open file behind fd; false when it cannot be had.
bool identifyFile(int fd, FileIdentity* identity);

// Whether two identities are one file.
inline bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Opens and reads a whole regular file of at most limit bytes into text, as
// the two calls above do; false with *reason when it cannot.
bool readRegularFile(const std::string& path, uint64_t limit, std::string* text, std::string* reason);
