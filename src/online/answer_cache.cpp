/*
 * Keeps each answer as one file at the folder joined with the key, so slashes in a key become
 * subfolders. Reading tests the file's size against the caller's limit before any memory is taken
 * for it. Writing fills a neighbouring .part file and renames it over the final path. An empty
 * folder name turns both off: reads miss, and writes fail with a reason.
 */
#include "online/answer_cache.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

bool cacheRead(const std::string& folder, const std::string& key, size_t limit, std::string* bytes) {
  if (folder.empty()) return false;
  const fs::path path = fs::path(folder) / key;
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const uintmax_t size = fs::file_size(path, error);
  if (error || size > limit) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text(static_cast<size_t>(size), '\0');
  in.read(&text[0], static_cast<std::streamsize>(size));
  // A file cut short since its size was taken counts as a miss, and *bytes is still untouched.
  if (static_cast<uintmax_t>(in.gcount()) != size) return false;
  *bytes = text;
  return true;
}

bool cacheWrite(const std::string& folder, const std::string& key, const std::string& bytes, std::string* reason) {
  if (folder.empty()) {
    *reason = "no cache folder (neither XDG_CACHE_HOME nor HOME is set)";
    return false;
  }
  const fs::path path = fs::path(folder) / key;
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) {
    *reason = "cannot make '" + path.parent_path().string() + "': " + error.message();
    return false;
  }
  const fs::path part = path.string() + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) {
    *reason = "cannot create '" + part.string() + "': " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose writes out what is still buffered, so a full disk may show only here. It stands first
  // in the test so that the file is closed after a short write too.
  if (std::fclose(f) != 0 || !written) {
    fs::remove(part, error);
    *reason = "cannot write '" + part.string() + "'";
    return false;
  }
  fs::rename(part, path, error);
  if (error) {
    *reason = "cannot rename '" + part.string() + "': " + error.message();
    // Only after the reason is built, because remove overwrites error.
    fs::remove(part, error);
    return false;
  }
  return true;
}
