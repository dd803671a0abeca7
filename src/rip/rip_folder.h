// Where a rip's files go: a folder of their own, named for the disc when
// no --output names one, made with its parents, and never one that holds an
// earlier rip unless --overwrite says so.
#pragma once

#include <string>
#include <vector>

// What is known of the disc before it is read, for the folder's name.
struct DiscNames {
  std::string albumArtist;    // the disc's performer (CD-Text, or a database)
  std::string albumTitle;     // the disc's title
  std::string musicBrainzId;  // the MusicBrainz disc ID; empty when there is none
  std::string accurateRipId;  // the AccurateRip disc name, for a disc with no other name
};

// The folder a rip of the disc makes when no --output is given: "Artist -
// Title" (or the one of them known), else the MusicBrainz disc ID, else the
// AccurateRip disc name; made safe as one name (no '/', no control bytes,
// no leading '.' or '-', at most 120 bytes, cut between characters).
std::string discFolderName(const DiscNames& names);

// One name of a path: control bytes become blanks and '/' or '\\' '-', '"'
// becomes '\'' (the CUE sheet quotes file names with it), blanks at either
// end go, a leading '.' or '-' becomes '_', and the length is cut to 120
// bytes before a UTF-8 continuation byte would be split. Empty when nothing
// is left.
std::string safeName(const std::string& text);

// Whether a name in a folder is one a rip writes: rip.log, disc.cue,
// cover.jpg, NN.flac, NN.wav, "NN - <title>.flac" or ".wav", or one of those
// with .part added.
bool isRipFileName(const std::string& name);

// A path of a name in a folder.
std::string pathIn(const std::string& folder, const std::string& name);

// Readies the folder for a rip that writes the files named in `writes`:
// refuses a folder that already holds a rip's files (unless overwrite) and
// any name of `writes` that is a folder, makes the folder with its parents,
// and with overwrite removes the earlier rip's files. Gives true, or false
// with *errorLine, one "Err: " line without its end. Nothing is made or
// removed when it gives false on a check.
bool prepareRipFolder(const std::string& folder, const std::vector<std::string>& writes, bool overwrite,
                      std::string* errorLine);
