#include "rip/rip_session.h"

#include "base/exit_codes.h"
#include "cdrom/disc_session.h"

namespace {

// The table of contents as the drive reports it.
DiscToc readToc(CdDrive& drive, uint32_t discSectors) {
  DiscToc toc;
  uint8_t lowest = 0;
  uint8_t highest = 0;
  // A disc numbers its tracks from its own first track, not always 1.
  (void)queryTrackNumbers(drive, &lowest, &highest);
  for (uint32_t track = lowest < 1 ? 1 : lowest; track <= highest; ++track) {
    uint8_t control = 0;
    const int32_t start = queryAudioTrack(drive, static_cast<uint8_t>(track), &control);
    toc.tracks.push_back(TocTrack{track, static_cast<uint32_t>(start), control});
  }
  toc.leadOut = discSectors;
  return toc;
}

}  // namespace

int openRipSession(RipSession* session, char letter, std::string* errorLine) {
  uint32_t sizeRc = 0;
  const DriveStep step = openDisc(session->drive, letter, &session->discSectors, &sizeRc);
  if (step != DriveStep::Ready) {
    *errorLine = driveStepText(step);
    if (step == DriveStep::NoSize) *errorLine += std::to_string(sizeRc);
    return EXIT_SYSTEM_FAILURE;
  }
  // Each bad stretch gets one line of the rip's, not one per failed read.
  session->drive.quietFailures = true;
  session->toc = readToc(session->drive, session->discSectors);
  return EXIT_OK;
}

std::vector<std::vector<size_t>> consecutiveRuns(const std::vector<size_t>& wanted) {
  std::vector<std::vector<size_t>> runs;
  for (size_t place : wanted) {
    if (runs.empty() || runs.back().back() + 1 != place) runs.emplace_back();
    runs.back().push_back(place);
  }
  return runs;
}
