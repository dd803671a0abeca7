// Files for the tests: a scratch folder that goes away with what is in it,
// and whole files written, read and listed in one call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends a little-endian field to the bytes of a file being made.
void appendLe16(std::string* bytes, uint16_t value);
void appendLe32(std::string* bytes, uint32_t value);

// Writes text to folder/name and returns the full path.
std::string writeFile(const std::string& folder, const std::string& name, const std::string& text);

// Reads a whole file; empty when it does not exist.
std::string readFile(const std::string& path);

// The names in a folder, sorted.
std::vector<std::string> listFolder(const std::string& folder);

// A fresh empty folder under $TMPDIR (or /tmp), removed with everything in
// it when the object goes.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The path of a name in the folder.
  std::string at(const std::string& name) const { return path + "/" + name; }
  // Writes text to a file in the folder and gives its path.
  std::string write(const std::string& name, const std::string& text) const { return writeFile(path, name, text); }

  std::string path;
};
