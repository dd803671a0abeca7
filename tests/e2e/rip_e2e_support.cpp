/*
 * Runs the ripper on a virtual drive in a temporary folder and gathers what a test needs to judge
 * the result. The expected audio is built from the drive's description, the actual audio is
 * decoded from the ripped sheet, and the log text is parsed into track lines and a disc name. That
 * parsed name in turn feeds the builders of dBAR contents and paths. A rip has to come first,
 * since the parsers work on its files.
 */
#include "rip_e2e_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/virtual/disc_content.h"
#include "platform/virtual/disc_image.h"

Rip ripFrom(TempFolder& folder, const std::string& vdrive, std::vector<std::string> args,
            const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string drive = writeFile(folder.path, "d.vdrive", vdrive);
  mkdir((folder.path + "/out").c_str(), 0755);
  std::vector<std::string> full = {"d", "--no-progress", "-o", "out"};
  full.insert(full.end(), args.begin(), args.end());
  Rip r;
  std::vector<std::pair<std::string, std::string>> all = {{"VOSTREL2_DRIVE_D", drive}};
  all.insert(all.end(), env.begin(), env.end());
  r.run = runRip(folder.path, full, all);
  r.out = folder.path + "/out";
  r.log = readFile(r.out + "/rip.log");
  return r;
}

std::vector<uint8_t> expectedTrack(const VirtualDriveConfig& disc, uint32_t start, uint32_t end, int32_t offset,
                                   uint32_t readableEnd) {
  std::vector<uint8_t> bytes(size_t{end - start} * SECTOR);
  readDiscBytes(disc, int64_t{start} * SECTOR, bytes.data(), bytes.size());
  for (size_t i = 0; i < bytes.size() / 4; ++i) {
    // With offset 667 and readableEnd 7050, the last 667 samples of a track ending at 7050 fall
    // past the limit and become zeros; with -1164 the first 1164 samples of a track starting at 0
    // do.
    const int64_t drivePosition = int64_t{start} * SAMPLES_PER_SECTOR + static_cast<int64_t>(i) + offset;
    if (drivePosition < 0 || drivePosition >= int64_t{readableEnd} * SAMPLES_PER_SECTOR)
      std::memset(bytes.data() + 4 * i, 0, 4);
  }
  return bytes;
}

std::vector<uint8_t> rippedTrack(const std::string& out, uint32_t start, uint32_t end) {
  DiscImage* image = nullptr;
  std::string error;
  // EXPECT and not ASSERT, which cannot be used in a function returning a value; after a failed
  // open the caller gets zeros.
  EXPECT_EQ(openDiscImage(out + "/disc.cue", &image, &error), 0u) << error;
  std::vector<uint8_t> bytes(size_t{end - start} * SECTOR);
  if (image != nullptr) {
    EXPECT_TRUE(readImageBytes(*image, int64_t{start} * SECTOR, bytes.data(), bytes.size()));
    closeDiscImage(image);
  }
  return bytes;
}

std::map<uint32_t, LoggedTrack> loggedTracks(const std::string& log) {
  std::map<uint32_t, LoggedTrack> tracks;
  size_t at = 0;
  while ((at = log.find("\nTrack ", at)) != std::string::npos) {
    const size_t end = log.find('\n', at + 1);
    LoggedTrack t;
    t.line = log.substr(at + 1, end - at - 1);
    unsigned number = 0;
    unsigned sectors = 0;
    unsigned sync = 0;
    unsigned rereads = 0;
    unsigned unreadable = 0;
    int used = 0;
    char test[9] = {};
    // The %n is not counted in sscanf's result, so a full match gives 10.
    if (std::sscanf(t.line.c_str(),
                    "Track %2u  sectors %u  sync errors %u  rereads %u  unreadable %u  suspicious %u  CRC32 %8X  "
                    "test CRC32 %8s  AR1 %8X  AR2 %8X  %n",
                    &number, &sectors, &sync, &rereads, &unreadable, &t.suspicious, &t.crc32, test, &t.ar1, &t.ar2,
                    &used) == 10) {
      t.testCrc32 = test;
      const std::string rest = t.line.substr(static_cast<size_t>(used));
      // The verdict itself contains single spaces, so the last double space is what separates it
      // from the copy column.
      const size_t last = rest.rfind("  ");
      t.verdict = rest.substr(0, last);
      t.copy = last == std::string::npos ? std::string() : rest.substr(last + 2);
      tracks[number] = t;
    }
    // Resuming on the newline, not after it, lets the next track line match its leading newline.
    at = end;
  }
  return tracks;
}

DiscName loggedDiscName(const std::string& log) {
  DiscName n;
  const size_t at = log.find("AccurateRip disc ID: ");
  if (at != std::string::npos)
    std::sscanf(log.c_str() + at, "AccurateRip disc ID: %3u-%8x-%8x-%8x", &n.count, &n.id1, &n.id2, &n.freedb);
  return n;
}

std::string pressing(const DiscName& n, const std::vector<DbarEntry>& tracks) {
  // Takes 13 + 9 bytes per track: 40 for three tracks.
  std::string b(1, static_cast<char>(tracks.size()));
  appendLe32(&b, n.id1);
  appendLe32(&b, n.id2);
  appendLe32(&b, n.freedb);
  for (const auto& t : tracks) {
    b.push_back(static_cast<char>(t.confidence));
    appendLe32(&b, t.checksum);
    appendLe32(&b, t.offsetCrc);
  }
  return b;
}

std::string dbarPath(const DiscName& n) {
  char id1[9];
  std::snprintf(id1, sizeof id1, "%08x", n.id1);
  char name[64];
  std::snprintf(name, sizeof name, "%03u-%08x-%08x-%08x", n.count, n.id1, n.id2, n.freedb);
  // An id1 of 0012abcd gives the folders /d/c/b/.
  return std::string("/") + id1[7] + "/" + id1[6] + "/" + id1[5] + "/dBAR-" + name + ".bin";
}
