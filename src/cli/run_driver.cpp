#include "cli/run_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cd_drive.h"
#include "cdrom/disc_session.h"
#include "base/sectors.h"
#include "cdrom/toc_report.h"
#include "cli/banner.h"
#include "cli/command_line.h"
#include "base/exit_codes.h"
#include "base/shown_text.h"
#include "cli/help_request.h"
#include "cli/range.h"
#include "cli/usage.h"
#include "dejitter/drive_analysis.h"
#include "dejitter/grab_run.h"

// The chunk buffer of the run: taken once, used until the process ends, and
// held here so it stays reachable for the whole run.
uint8_t* chunkBuffer = nullptr;

namespace {

int fail(const char* message, int exitCode) {
  std::fputs(message, stderr);
  return exitCode;
}

// The line of a step before the grab that did not go through.
int failStep(DriveStep step, uint32_t sizeRc) {
  if (step == DriveStep::NoSize)
    std::fprintf(stderr, "%s%ld\n", driveStepText(step), static_cast<long>(sizeRc));
  else
    std::fprintf(stderr, "%s\n", driveStepText(step));
  return EXIT_SYSTEM_FAILURE;
}

}  // namespace

int runProgram(int argc, const char* const* argv) {
  const HelpRequest help = findHelpRequest(argc, argv);
  if (help == HelpRequest::Usage) {
    printBanner();
    printUsage();
    return EXIT_OK;
  }
  if (help == HelpRequest::Version) {
    printVersion();
    return EXIT_OK;
  }

  static GrabSettings settings;
  parseCommandLine(argc, argv, &settings);
  setDriverMessages(settings.debug);

  CdDrive drive;
  const DriveStep opened = openAndIdentify(drive, settings.driveLetter);
  if (opened != DriveStep::Ready) return failStep(opened, 0);

  if (settings.showInfo) return analyseDrive(settings, drive);

  uint32_t discSectors = 0;
  uint32_t sizeRc = 0;
  const DriveStep found = findDisc(drive, &discSectors, &sizeRc);
  if (found != DriveStep::Ready) return failStep(found, sizeRc);

  if (settings.showToc) return showTableOfContents(drive, discSectors);

  if (!((settings.startSector != -1 && settings.sectorCount != 0) || settings.track != 0)) {
    printUsage();
    return fail("Err: you must select start sector and length or track number!\n", EXIT_COMMAND_LINE);
  }

  const RangeOutcome range = resolveRange(drive, discSectors, &settings);
  if (range.status == RangeStatus::InvalidTrack) return fail("Err: invalid track number!", EXIT_OUT_OF_DISC);
  if (range.status == RangeStatus::StartOutOfDisc)
    return fail("Err: start sector out of CD data\n", EXIT_OUT_OF_DISC);
  if (range.lengthTruncated) std::fputs("Warn: length out of CD data, truncated\n", stderr);

  const uint32_t start = static_cast<uint32_t>(settings.startSector);
  const bool toStandardOutput = std::strcmp(settings.outputName, "-") == 0;
  std::fprintf(stderr, "Write to file '%s'.\nProcess %ld sectors (from %ld to %ld).\n",
               toStandardOutput ? "stdout" : shownText(settings.outputName),
               static_cast<long>(settings.sectorCount), static_cast<long>(start),
               static_cast<long>(start + settings.sectorCount));

  // The output is opened (and so truncated) by the grab: it must not be what the drive reads.
  char source[1024];
  if (!toStandardOutput && driveReadsFile(drive, settings.outputName, source, sizeof source)) {
    std::fprintf(stderr, "Err: output file '%s' is %s: the grab reads the disc from it and would destroy it\n",
                 shownText(settings.outputName), shownText(source));
    return fail("Err: cannot open output file\n", EXIT_SYSTEM_FAILURE);
  }

  // Taken once for the whole run and released by the end of the process.
  chunkBuffer = static_cast<uint8_t*>(std::malloc(CHUNK_BYTES));
  if (chunkBuffer == nullptr) return fail("Err: buffer memory could not be alloced!", EXIT_SYSTEM_FAILURE);

  // From here a signal stops the grab between chunks, with its file in order.
  catchGrabInterrupts();
  return grabRange(grabOptions(settings), drive, discSectors, chunkBuffer);
}
