// vostrel2-check: tells whether a grabbed WAV or raw file holds exactly the
// audio of a virtual drive's disc, or of a disc image, from a given sector on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/shown_text.h"
#include "check/grab_check.h"
#include "platform/virtual/disc_image.h"

namespace {

// Whether text ends in suffix (given in lower case), in any case.
bool endsWithAnyCase(const std::string& text, const char* suffix) {
  const std::string tail(suffix);
  // A name that is nothing but the suffix does not match: ".cue" alone is read as a drive
  // description.
  if (text.size() <= tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = text[text.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

// A sector number: decimal digits only, at most 2^31 - 1.
bool readSector(const char* text, int32_t* sector) {
  // The limit is tested after each digit, so the value goes no higher than 2147483647 * 10 + 9 and
  // 64 bits hold it, however long the text. An empty text, a sign or a space is refused, and then
  // the sector is left unset.
  int64_t value = 0;
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) return false;
  }
  *sector = static_cast<int32_t>(value);
  return true;
}

}  // namespace

// Exit code 2 stands for a comparison that could not be made (wrong arguments, an unreadable
// source or grab, a sector outside the disc), so a script can tell it from 1, a grab that differs.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("Usage: vostrel2-check <drive.vdrive | disc.cue> <grabbed file> <first sector>\n"
               "Compares the file's audio with the disc of the drive description or the image;\n"
               "exit 0 when it is bit-exact, 1 when not. A constant shift of whole samples, up\n"
               "to the drive's jitter, is allowed; an image alone is a drive without jitter.\n",
               stderr);
    return 2;
  }
  const std::string source = argv[1];
  VirtualDriveConfig disc;
  std::string error;
  int32_t firstSector = 0;
  if (!readSector(argv[3], &firstSector)) {
    std::fprintf(stderr, "Err: first sector '%s' is not a sector number\n", shownText(argv[3]));
    return 2;
  }
  // An image needs no description: only its path and directory are filled in, and the other
  // settings keep their defaults.
  if (endsWithAnyCase(source, ".cue")) {
    disc.directory = ".";
    disc.disc = source;
  } else {
    // Binary mode hands the description to the parser without line-end translation.
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "Err: cannot read '%s'\n", shownText(argv[1]));
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!parseVirtualDrive(text.str(), argv[1], &disc, &error)) {
      std::fprintf(stderr, "%s\n", shownText(error.c_str()));
      return 2;
    }
  }
  GrabComparison comparison;
  // The configuration is passed by value, and the image is opened and closed inside the call, so
  // nothing is left to release here.
  const bool compared = compareGrabWithDrive(disc, argv[2], firstSector, &comparison, &error);
  if (!compared) {
    std::fprintf(stderr, "%s\n", shownText(error.c_str()));
    return 2;
  }
  std::printf("%s\n", describeComparison(comparison).c_str());
  return comparison.differingBytes == 0 ? 0 : 1;
}
