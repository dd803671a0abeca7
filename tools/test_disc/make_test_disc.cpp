// vostrel2-make-disc: writes the disc of a .vdrive file as a disc image, so
// that the image and the virtual drive can be read side by side.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/virtual/disc_image.h"
#include "test_disc/test_disc_writer.h"

int main(int argc, char** argv) {
  const bool wav = argc == 4 && std::strcmp(argv[3], "wav") == 0;
  const bool bin = argc == 3 || (argc == 4 && std::strcmp(argv[3], "bin") == 0);
  if (!wav && !bin) {
    std::fputs("Usage: vostrel2-make-disc <drive.vdrive> <disc.cue> [bin|wav]\n"
               "Writes the disc of the description as a CUE sheet with one BIN file (bin, the\n"
               "default) or one WAV file per audio track (wav), beside the sheet.\n",
               stderr);
    return 2;
  }
  VirtualDriveConfig config;
  std::string problem;
  if (!loadDriveDescription(argv[1], &config, &problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  const bool written = writeTestDisc(config, argv[2], wav ? ImageForm::WavPerTrack : ImageForm::OneBin, &problem);
  closeDiscImage(config.image);
  if (!written) {
    std::fprintf(stderr, "Err: %s: %s\n", argv[2], problem.c_str());
    return 1;
  }
  return 0;
}
