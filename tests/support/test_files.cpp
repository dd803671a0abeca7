/*
 * Gives tests whole-file reads and writes, little-endian fields, sorted folder listings and a
 * scratch folder tied to an object's lifetime. TempFolder makes its folder on construction, and
 * its destructor hands the path to removeTree, which empties it from the bottom up.
 */
#include "test_files.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/little_endian.h"

namespace {

// Removes a folder and everything below it; links are removed, not followed.
void removeTree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      // The entry's own type is tested, so a link to a folder is unlinked and its target is left
      // alone.
      if (entry->d_type == DT_DIR)
        removeTree(child);
      else
        unlink(child.c_str());
    }
    closedir(dir);
  }
  // rmdir takes only an empty folder, so it has to come after the loop.
  rmdir(path.c_str());
}

}  // namespace

void appendLe16(std::string* bytes, uint16_t value) {
  uint8_t field[2];
  writeLe16(field, value);
  bytes->append(reinterpret_cast<const char*>(field), sizeof field);
}

void appendLe32(std::string* bytes, uint32_t value) {
  uint8_t field[4];
  writeLe32(field, value);
  bytes->append(reinterpret_cast<const char*>(field), sizeof field);
}

std::string writeFile(const std::string& folder, const std::string& name, const std::string& text) {
  const std::string path = folder + "/" + name;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> listFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vostrel2-test-XXXXXX";
  // mkdtemp writes the final name over the Xs, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  path = buffer.data();
}

TempFolder::~TempFolder() { removeTree(path); }
