// vostrel2-check: tells whether a grabbed WAV or raw file holds exactly the
// audio of a virtual drive's disc, or of a disc image, from a given sector on.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "check/grab_check.h"
#include "cli/command_line.h"
#include "platform/virtual/disc_image.h"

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
  if (source.size() > 4 && source.compare(source.size() - 4, 4, ".cue") == 0) {
    disc.directory = ".";
    disc.disc = source;
  } else {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "Err: cannot read '%s'\n", argv[1]);
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!parseVirtualDrive(text.str(), argv[1], &disc, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
  }
  const int32_t firstSector = static_cast<int32_t>(readNumber(argv[3]));
  GrabComparison comparison;
  const bool compared = compareGrabWithDrive(disc, argv[2], firstSector, &comparison, &error);
  if (!compared) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::printf("%s\n", describeComparison(comparison).c_str());
  return comparison.differingBytes == 0 ? 0 : 1;
}
