/*
 * Chooses the name of a rip's folder and readies the folder itself. Names from the release pass
 * through safeName, which makes one path component of them. prepareRipFolder makes all its checks
 * before it changes anything, then creates the folder or removes the earlier rip's files, which it
 * knows by isRipFileName alone.
 */
#include "rip/rip_folder.h"

#include <algorithm>
#include <cctype>

#include "platform/os/output_files.h"

namespace {

// Counted in bytes, not characters, so text outside ASCII reaches it sooner.
constexpr size_t FOLDER_NAME_LIMIT = 120;

bool twoDigits(const std::string& s) {
  return s.size() >= 2 && std::isdigit(static_cast<unsigned char>(s[0])) &&
         std::isdigit(static_cast<unsigned char>(s[1]));
}

}  // namespace

std::string safeName(const std::string& text) {
  std::string name;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') name += '-';
    else if (u < 0x20 || u == 0x7F) name += ' ';
    else if (c == '"') name += '\'';  // the CUE sheet quotes its file names with it
    else name += c;
  }
  const size_t first = name.find_first_not_of(' ');
  // Text of nothing but spaces gives an empty name, which sends discFolderName on to its next
  // choice.
  if (first == std::string::npos) return std::string();
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  // A leading dot would hide the file, and a leading dash could pass for an option in a shell
  // command. This also turns ".." into "_.".
  if (name[0] == '.' || name[0] == '-') name[0] = '_';
  if (name.size() > FOLDER_NAME_LIMIT) {
    // Steps back over UTF-8 continuation bytes so that no character is split: when one fills bytes
    // 119 and 120, the cut moves from 120 to 119 and drops it whole.
    size_t cut = FOLDER_NAME_LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    name = name.substr(0, name.find_last_not_of(' ') + 1);
  }
  return name;
}

std::string discFolderName(const DiscNames& names) {
  const std::string artist = safeName(names.albumArtist);
  const std::string title = safeName(names.albumTitle);
  std::string name;
  // Joined, two names of 120 bytes make 243 with the " - ", so the result goes through safeName
  // again to be cut.
  if (!artist.empty() && !title.empty()) name = safeName(artist + " - " + title);
  else name = artist.empty() ? title : artist;
  if (name.empty()) name = safeName(names.musicBrainzId);
  if (name.empty()) name = safeName(names.accurateRipId);
  return name.empty() ? std::string("disc") : name;
}

// A match here lets prepareRipFolder delete the file, so the patterns must stay narrow. "07 -
// Song.flac" matches; "100.wav" does not, because a "0" is left between the two digits and the
// ending.
bool isRipFileName(const std::string& name) {
  const std::string whole = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0
                                ? name.substr(0, name.size() - 5)
                                : name;
  if (whole == "rip.log" || whole == "disc.cue" || whole == "cover.jpg") return true;
  // disc-NN-MM.cue: the sheet of one run of tracks.
  if (whole.size() == 14 && whole.compare(0, 5, "disc-") == 0 && twoDigits(whole.substr(5)) && whole[7] == '-' &&
      twoDigits(whole.substr(8)) && whole.compare(10, 4, ".cue") == 0)
    return true;
  if (whole.size() < 6 || !twoDigits(whole)) return false;
  const bool flac = whole.size() >= 7 && whole.compare(whole.size() - 5, 5, ".flac") == 0;
  const bool wav = whole.compare(whole.size() - 4, 4, ".wav") == 0;
  if (!flac && !wav) return false;
  // "NN.flac", or "NN - <title>.flac" of a rip named by its release.
  const std::string middle = whole.substr(2, whole.size() - 2 - (flac ? 5 : 4));
  return middle.empty() || middle.compare(0, 3, " - ") == 0;
}

std::string pathIn(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool prepareRipFolder(const std::string& folder, const std::vector<std::string>& writes, bool overwrite,
                      std::string* errorLine) {
  const PathKind kind = pathKind(folder);
  if (kind == PathKind::File || kind == PathKind::Other) {
    *errorLine = "Err: output folder '" + folder + "' is not a folder";
    return false;
  }
  std::vector<std::string> earlier;
  if (kind != PathKind::Nothing) {
    std::vector<std::string> names;
    std::string reason;
    if (!folderNames(folder, &names, &reason)) {
      *errorLine = "Err: output folder '" + folder + "' cannot be read: " + reason;
      return false;
    }
    // Gives the error below the same names in the same order on each run, whatever order the
    // folder lists them in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (!isRipFileName(name)) continue;
      if (pathKind(pathIn(folder, name)) == PathKind::Folder) {
        *errorLine = "Err: '" + pathIn(folder, name) + "' is a folder, where the rip would write a file";
        return false;
      }
      earlier.push_back(name);
    }
    // The new names are checked too, as a folder in their place need not match isRipFileName.
    for (const std::string& name : writes) {
      if (pathKind(pathIn(folder, name)) == PathKind::Folder) {
        *errorLine = "Err: '" + pathIn(folder, name) + "' is a folder, where the rip would write a file";
        return false;
      }
    }
    if (!earlier.empty() && !overwrite) {
      std::string list;
      for (size_t i = 0; i < earlier.size() && i < 3; ++i) list += (i ? ", " : "") + earlier[i];
      if (earlier.size() > 3) list += ", ...";
      *errorLine = "Err: output folder '" + folder + "' already holds a rip (" + list +
                   "): give --overwrite to replace it, or another folder";
      return false;
    }
  }
  std::string reason;
  if (kind == PathKind::Nothing && !makeFolders(folder, &reason)) {
    *errorLine = "Err: " + reason;
    return false;
  }
  // Reached with files to remove only under --overwrite. A failure stops here, and the files
  // already removed stay gone.
  for (const std::string& name : earlier) {
    int error = 0;
    if (!removeFile(pathIn(folder, name), &error)) {
      *errorLine = "Err: '" + pathIn(folder, name) + "' cannot be removed: " + systemReason(error);
      return false;
    }
  }
  return true;
}
