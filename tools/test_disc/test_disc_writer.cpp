/*
 * Turns a drive configuration into image files, and builds that configuration from a description
 * on disk. Writing runs in a fixed order: the sheet's name and the track layout are checked first,
 * then the sector data goes out, and the sheet goes last. The sheet text grows in memory while the
 * data files are written, so both take their file names and positions from the same loop. Failures
 * travel up as false with a message in *problem, and the first one ends the work.
 */
#include "test_disc/test_disc_writer.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "base/disc_time.h"
#include "base/sectors.h"
#include "base/tracks.h"
#include "output/output_stream.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/disc_image.h"
#include "platform/virtual/plain_file.h"

namespace {

constexpr uint32_t HIGHEST_CUE_TRACK = 99;
constexpr uint32_t BLOCK_SECTORS = 256;  // written at a time
// In bytes: 1 << 20 is 1,048,576, the cap handed to readWholeFile for a description.
constexpr uint64_t DESCRIPTION_LIMIT = 1 << 20;

std::string discTime(uint32_t frames) {
  char text[16];
  const DiscTime t = discTimeOfFrames(frames);
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.minute, t.second, t.frame);
  return text;
}

// The sheet names its files without a directory since they lie beside it: "out/disc" gives "disc",
// and a path with no slash comes back whole.
std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string twoDigits(uint32_t n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", n);
  return text;
}

// Writes the disc's sectors [first, end) to an open file.
bool writeSectors(const VirtualDriveConfig& config, uint32_t first, uint32_t end, std::FILE* out) {
  std::vector<uint8_t> block(size_t{BLOCK_SECTORS} * RAW_SECTOR_SIZE);
  // s advances by the size of the block just written, so the last block may be short: 600 sectors
  // go out as 256, 256 and 88. An empty range writes nothing and succeeds.
  for (uint32_t s = first; s < end;) {
    const uint32_t count = std::min(BLOCK_SECTORS, end - s);
    const size_t bytes = size_t{count} * RAW_SECTOR_SIZE;
    readDiscBytes(config, int64_t{s} * RAW_SECTOR_SIZE, block.data(), bytes);
    if (std::fwrite(block.data(), 1, bytes, out) != bytes) return false;
    s += count;
  }
  return true;
}

bool writeDataFile(const VirtualDriveConfig& config, const std::string& path, uint32_t first,
                   uint32_t end, bool wav, std::string* problem) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    *problem = "cannot create '" + path + "'";
    return false;
  }
  bool ok = true;
  if (wav) {
    // The header can go first because the sector count is known before any audio is read.
    uint8_t header[WAV_HEADER_SIZE];
    makeWavHeader(end - first, header);
    ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
  }
  ok = ok && writeSectors(config, first, end, out);
  // fclose stands on the left of && so that the file is closed even after a failed write. Its
  // result counts too, as buffered bytes may reach the disk only here.
  ok = std::fclose(out) == 0 && ok;
  if (!ok) *problem = "cannot write '" + path + "'";
  return ok;
}

// Runs before any file is created, so a layout it refuses leaves nothing behind.
bool checkLayout(const VirtualDriveConfig& config, ImageForm form, std::string* problem) {
  const size_t count = config.tracks.size();
  if (count == 0) {
    *problem = "the disc has no tracks";
    return false;
  }
  // The empty disc is ruled out above, so count - 1 cannot wrap. Ten tracks from number 90 end at
  // 99 and pass; eleven are refused.
  if (config.firstTrack + count - 1 > HIGHEST_CUE_TRACK) {
    *problem = "a CUE sheet numbers its tracks from 1 to 99";
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t next = trackEnd(i, count, config.discSectors, [&](size_t n) { return config.tracks[n].start; });
    // This also keeps the unsigned subtraction below from wrapping.
    if (next <= config.tracks[i].start) {
      *problem = "track " + std::to_string(config.firstTrack + i) +
                 " does not end after it starts: an image needs ascending starts inside the disc";
      return false;
    }
    // The first track's length is measured from sector 0, matching the range that writeTestDisc
    // puts in its file.
    const uint32_t from = i == 0 ? 0 : config.tracks[i].start;
    if (form == ImageForm::WavPerTrack && next - from > WAV_MAX_EXACT_SECTORS) {
      *problem = "track " + std::to_string(config.firstTrack + i) + " is too long for a WAV file";
      return false;
    }
  }
  return true;
}

}  // namespace

bool writeTestDisc(const VirtualDriveConfig& config, const std::string& sheetPath, ImageForm form,
                   std::string* problem) {
  const std::string suffix = ".cue";
  // The <= also refuses a bare ".cue", which would leave an empty stem for the data files.
  if (sheetPath.size() <= suffix.size() ||
      sheetPath.compare(sheetPath.size() - suffix.size(), suffix.size(), suffix) != 0) {
    *problem = "the sheet's name must end in .cue";
    return false;
  }
  if (!checkLayout(config, form, problem)) return false;
  const std::string stem = sheetPath.substr(0, sheetPath.size() - suffix.size());
  std::string sheet = "REM written by vostrel2-make-disc\n";
  if (form == ImageForm::OneBin) {
    // The single file covers the whole disc from sector 0, so fileStart stays 0 in the loop and
    // each INDEX is the track's start on the disc.
    if (!writeDataFile(config, stem + ".bin", 0, config.discSectors, false, problem)) return false;
    sheet += "FILE \"" + baseName(stem) + ".bin\" BINARY\n";
  }
  for (size_t i = 0; i < config.tracks.size(); ++i) {
    const VdriveTrack& t = config.tracks[i];
    const uint32_t number = config.firstTrack + static_cast<uint32_t>(i);
    // Sectors before the first track go into its file, ahead of its INDEX 01.
    uint32_t fileStart = 0;
    if (form == ImageForm::WavPerTrack) {
      fileStart = i == 0 ? 0 : t.start;
      const uint32_t end =
          trackEnd(i, config.tracks.size(), config.discSectors, [&](size_t n) { return config.tracks[n].start; });
      const std::string name = baseName(stem) + "-" + twoDigits(number) + (t.data ? ".bin" : ".wav");
      if (!writeDataFile(config, stem + "-" + twoDigits(number) + (t.data ? ".bin" : ".wav"),
                         fileStart, end, !t.data, problem))
        return false;
      sheet += "FILE \"" + name + "\" " + (t.data ? "BINARY" : "WAVE") + "\n";
    }
    sheet += "  TRACK " + twoDigits(number) + (t.data ? " MODE1/2352\n" : " AUDIO\n");
    // Index times count from the start of the file named last. With tracks at 150 and 1000,
    // separate files give offsets 150 and 0, while one BIN gives 150 and 1000.
    sheet += "    INDEX 01 " + discTime(t.start - fileStart) + "\n";
  }
  // A data file that fails returns before this point, so the sheet is not touched; data files
  // already written stay on disk.
  std::FILE* out = std::fopen(sheetPath.c_str(), "wb");
  if (out == nullptr) {
    *problem = "cannot create '" + sheetPath + "'";
    return false;
  }
  bool ok = std::fwrite(sheet.data(), 1, sheet.size(), out) == sheet.size();
  ok = std::fclose(out) == 0 && ok;
  if (!ok) *problem = "cannot write '" + sheetPath + "'";
  return ok;
}

// On success the caller has to release config->image with closeDiscImage once it is done reading.
bool loadDriveDescription(const std::string& path, VirtualDriveConfig* config,
                          std::string* problem) {
  uint64_t size = 0;
  std::string reason;
  bool missing = false;
  const int fd = openRegularFile(path, &size, &reason, &missing);
  std::string text;
  // The read is tried only on a valid descriptor, and either step leaves its cause in reason. The
  // descriptor is closed here if the read failed, and below otherwise.
  if (fd < 0 || !readWholeFile(fd, size, DESCRIPTION_LIMIT, &text, &reason)) {
    if (fd >= 0) close(fd);
    *problem = "Err: cannot read virtual drive '" + path + "': " + reason;
    return false;
  }
  close(fd);
  if (!parseVirtualDrive(text, path, config, problem)) return false;
  return openConfiguredDisc(config, problem) == 0;
}
