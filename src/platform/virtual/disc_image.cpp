/*
 * Turns a CUE sheet and its data files into a disc that can be read at any byte position. Opening
 * parses the sheet, opens the data files, lays the disc out as spans and keeps descriptors and
 * decoders in one DiscImage, which closeDiscImage must release. A read goes from byte position to
 * sector to span, fetches the stored bytes and rebuilds full 2352-byte sectors around them.
 * openConfiguredDisc does the opening for a drive description and copies the tracks into it, so
 * the description's own track list matches the image.
 */
#include "platform/virtual/disc_image.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/disc_time.h"
#include "base/sectors.h"
#include "base/tracks.h"
#include "platform/virtual/flac_file.h"
#include "platform/virtual/plain_file.h"
#include "base/return_codes.h"
#include "platform/virtual/wav_file.h"

// A file the image reads, and what it is to the image.
struct ImageFile {
  // Device and inode rather than a path, so the same file is recognised under another name or
  // link.
  FileIdentity identity;
  std::string what;
};

// files and flac run in parallel and are indexed by a span's file number, so an entry added to one
// needs its partner in the other.
struct DiscImage {
  DiscLayout layout;
  std::vector<int> files;          // descriptors, in the sheet's order
  std::vector<FlacReader*> flac;   // for each file its decoder, nullptr when it is not FLAC
  // Can be shorter than the list of opened files: one whose identity cannot be had is left out.
  std::vector<ImageFile> sources;  // the sheet and the data files
};

namespace {

// 12 sync bytes, 3 address bytes and 1 mode byte.
constexpr uint32_t SYNC_AND_HEADER = 16;  // bytes before a data sector's user data
constexpr uint8_t SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Two decimal digits in one byte, for n up to 99: 59 gives 5 << 4 | 9 = 0x59.
uint8_t bcd(uint32_t n) { return static_cast<uint8_t>((n / 10) << 4 | (n % 10)); }

std::string fault(const std::string& sheet, int line, const std::string& what) {
  return "Err: " + sheet + ":" + std::to_string(line) + ": " + what;
}

// "x.cue" gives ".", "/x.cue" gives "/" and "/a/x.cue" gives "/a", so the result is never empty.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Decoders go first because each reads through a descriptor of the second loop.
void closeFiles(const std::vector<int>& files, const std::vector<FlacReader*>& flac) {
  for (FlacReader* reader : flac) closeFlacReader(reader);
  for (int fd : files) close(fd);
}

// Opens one data file and finds its sectors; -1 with *errorLine on a fault.
// A FLAC file gets its decoder in *flac, and its sectors are the decoded audio.
int openDataFile(const std::string& sheetPath, const CueFile& file, CueFileData* data,
                 FlacReader** flac, std::string* errorLine) {
  uint64_t size = 0;
  std::string reason;
  bool missing = false;
  const int fd = openRegularFile(pathFrom(directoryOf(sheetPath), file.name), &size, &reason, &missing);
  if (fd < 0) {
    *errorLine = fault(sheetPath, file.line, "cannot read '" + file.name + "': " + reason);
    return -1;
  }
  // Holds for a file without a header: all of it is sector data. The FLAC and WAV branches below
  // replace what differs.
  data->offset = 0;
  data->length = size;
  *flac = nullptr;
  // Must come before the plain WAVE branch, which would look for a WAV header in the FLAC file and
  // refuse it.
  if (file.type == CueFileType::Wave && namesFlacFile(file.name)) {
    std::string flacFault;
    *flac = openFlacReader(fd, size, &data->length, &flacFault);
    if (*flac != nullptr) return fd;
    // The caller learns of a descriptor only on success, so each failing path has to close it
    // here.
    close(fd);
    *errorLine = fault(sheetPath, file.line, "'" + file.name + "': " + flacFault);
    return -1;
  }
  if (file.type == CueFileType::Wave) {
    // The data chunk is looked for in this head only; a file shorter than the limit is taken
    // whole.
    uint8_t head[WAV_HEADER_LIMIT];
    const size_t headLength = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
    std::string wavFault;
    if (!readAt(fd, 0, head, headLength)) {
      wavFault = "its header could not be read";
    } else if (findWavData(head, headLength, size, &data->offset, &data->length, &wavFault)) {
      return fd;
    }
    close(fd);
    *errorLine = fault(sheetPath, file.line, "'" + file.name + "': " + wavFault);
    return -1;
  }
  return fd;
}

// The span that holds a sector inside the disc.
const ImageSpan& spanOf(const DiscLayout& layout, uint32_t sector) {
  // upper_bound finds the first span that starts after the sector, and the one before it holds the
  // sector. With spans starting at 0, 150 and 1000, sector 150 finds 1000 and steps back to 150.
  // The sector must not lie before the first span, or the step back would leave the list.
  auto after = std::upper_bound(layout.spans.begin(), layout.spans.end(), sector,
                                [](uint32_t s, const ImageSpan& span) { return s < span.firstSector; });
  return *(after - 1);
}

// Reads exactly length bytes of a file's data from offset.
bool readFileAt(const DiscImage& image, size_t file, uint64_t offset, uint8_t* out, size_t length) {
  // A span whose stored bytes have run out asks for nothing, and that counts as success.
  if (length == 0) return true;
  if (image.flac[file] != nullptr) return readFlacBytes(image.flac[file], offset, out, length);
  return readAt(image.files[file], offset, out, length);
}

// Reads what the file holds of count sectors from sector index first of the
// span, sectorBytes each, into out with stride bytes between sectors at skip
// bytes into each; what the file does not hold is zero.
bool readSpanData(const DiscImage& image, const ImageSpan& span, uint64_t first, uint64_t count,
                  uint8_t* out, size_t stride, size_t skip) {
  const uint64_t size = cueSectorBytes(span.mode);
  if (stride == size && skip == 0) {
    // Whole sectors lie back to back in the file: one read.
    const uint64_t from = first * size;
    const uint64_t want = count * size;
    // The comparison comes before the unsigned subtraction, which would otherwise wrap. With 5000
    // bytes of 2352-byte sectors, sector index 2 starts at 4704, so 296 bytes are read and 2056
    // zeroed.
    const uint64_t have = span.bytes > from ? std::min(span.bytes - from, want) : 0;
    std::memset(out + have, 0, static_cast<size_t>(want - have));
    return readFileAt(image, span.file, span.offset + from, out, static_cast<size_t>(have));
  }
  bool ok = true;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t from = (first + i) * size;
    const uint64_t have = span.bytes > from ? std::min(span.bytes - from, size) : 0;
    uint8_t* sector = out + i * stride + skip;
    std::memset(sector + have, 0, static_cast<size_t>(size - have));
    // The read stands left of && so that one failed sector does not keep the later ones from being
    // read.
    ok = readFileAt(image, span.file, span.offset + from, sector, static_cast<size_t>(have)) && ok;
  }
  return ok;
}

// Fills count whole raw sectors of one span, from disc sector `sector` on.
bool readSectors(const DiscImage& image, const ImageSpan& span, uint32_t sector, uint32_t count,
                 uint8_t* out) {
  const size_t bytes = size_t{count} * RAW_SECTOR_SIZE;
  // Silence has no file behind it, so this must return before the span's file or mode is used.
  if (span.source == SpanSource::Silence) {
    std::memset(out, 0, bytes);
    return true;
  }
  const uint64_t first = sector - span.firstSector;
  if (cueSectorBytes(span.mode) == RAW_SECTOR_SIZE) {
    const bool ok = readSpanData(image, span, first, count, out, RAW_SECTOR_SIZE, 0);
    // One failed read blanks the whole batch, since the buffer may be partly filled and does not
    // tell which bytes are good.
    if (!ok) std::memset(out, 0, bytes);
    // Turns samples stored high byte first into the little-endian order of the disc stream: 12 34
    // becomes 34 12.
    if (span.swapSamples) {
      for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(out[i], out[i + 1]);
    }
    return ok;
  }
  // A sector stored without its sync and header gets them back; the
  // error-correction bytes after mode 1 user data stay zero.
  std::memset(out, 0, bytes);
  const uint8_t mode = span.mode == CueTrackMode::Mode1Cooked ? 1 : 2;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* s = out + size_t{i} * RAW_SECTOR_SIZE;
    // The address in a sector header runs LEAD_IN_FRAMES ahead of the disc's sector number.
    const DiscTime time = discTimeOfFrames(sector + i + LEAD_IN_FRAMES);
    std::memcpy(s, SYNC, sizeof SYNC);
    s[12] = bcd(time.minute);
    s[13] = bcd(time.second);
    s[14] = bcd(time.frame);
    s[15] = mode;
  }
  // User data starts at byte 16. 2048 bytes end at 2063 and leave 2064 to 2351 zero; 2336 bytes
  // fill the sector to its end.
  const bool ok = readSpanData(image, span, first, count, out, RAW_SECTOR_SIZE, SYNC_AND_HEADER);
  // Takes the sync and header away again, so a failed sector is wholly zero.
  if (!ok) std::memset(out, 0, bytes);
  return ok;
}

// Rounds down where C++ division rounds towards zero, for a positive b: -1 / 2352 is 0, but the
// result here is -1.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

// Each step that fails releases what the earlier ones opened, and *image is written only on
// success.
uint32_t openDiscImage(const std::string& sheetPath, DiscImage** image, std::string* errorLine) {
  uint64_t size = 0;
  std::string reason;
  bool missing = false;
  const int sheetFd = openRegularFile(sheetPath, &size, &reason, &missing);
  if (sheetFd < 0) {
    *errorLine = "Err: cannot read CUE sheet '" + sheetPath + "': " + reason;
    return missing ? ERROR_FILE_NOT_FOUND : ERROR_OPEN_FAILED;
  }
  std::string text;
  const bool read = readWholeFile(sheetFd, size, CUE_SHEET_LIMIT, &text, &reason);
  FileIdentity sheetIdentity{0, 0};
  // Taken while the sheet is still open, as its descriptor is not kept. A failure here only leaves
  // the sheet out of sources.
  const bool sheetKnown = identifyFile(sheetFd, &sheetIdentity);
  close(sheetFd);
  if (!read) {
    *errorLine = "Err: cannot read CUE sheet '" + sheetPath + "': " + reason;
    return ERROR_OPEN_FAILED;
  }
  CueSheet sheet;
  if (!parseCueSheet(text, sheetPath, &sheet, errorLine)) return ERROR_OPEN_FAILED;
  std::vector<int> files;
  std::vector<FlacReader*> flac;
  // data[i] belongs to sheet.files[i]; the layout step depends on the two having the same order.
  std::vector<CueFileData> data(sheet.files.size());
  for (size_t i = 0; i < sheet.files.size(); ++i) {
    FlacReader* reader = nullptr;
    const int fd = openDataFile(sheetPath, sheet.files[i], &data[i], &reader, errorLine);
    if (fd < 0) {
      // openDataFile has closed the file that failed, so only the earlier ones are left to close.
      closeFiles(files, flac);
      return ERROR_OPEN_FAILED;
    }
    files.push_back(fd);
    flac.push_back(reader);
  }
  DiscLayout layout;
  if (!layOutCueSheet(sheet, data, sheetPath, &layout, errorLine)) {
    closeFiles(files, flac);
    return ERROR_OPEN_FAILED;
  }
  DiscImage* made = new (std::nothrow) DiscImage;
  if (made == nullptr) {
    closeFiles(files, flac);
    *errorLine = "Err: " + sheetPath + ": out of memory";
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  made->layout = layout;
  // From here the image owns the descriptors and decoders, and nothing after this point may fail
  // without closing them.
  made->files = files;
  made->flac = flac;
  const std::string sheetWhat = "the CUE sheet '" + sheetPath + "'";
  if (sheetKnown) made->sources.push_back({sheetIdentity, sheetWhat});
  for (size_t i = 0; i < files.size(); ++i) {
    FileIdentity identity{0, 0};
    if (identifyFile(files[i], &identity))
      made->sources.push_back(
          {identity, "the data file '" + pathFrom(directoryOf(sheetPath), sheet.files[i].name) + "' of " + sheetWhat});
  }
  *image = made;
  return NO_ERROR;
}

bool imageReadsFile(const DiscImage& image, const FileIdentity& file, std::string* what) {
  for (const ImageFile& source : image.sources) {
    if (sameFile(source.identity, file)) {
      *what = source.what;
      return true;
    }
  }
  return false;
}

void closeDiscImage(DiscImage* image) {
  if (image == nullptr) return;
  closeFiles(image->files, image->flac);
  delete image;
}

const DiscLayout& discImageLayout(const DiscImage& image) { return image.layout; }

// Each round handles one stretch: zeros outside the disc, whole sectors of one span straight into
// out, or part of a sector by way of a buffer. A failed read clears ok but the loop goes on, so
// out is filled to its full length.
bool readImageBytes(const DiscImage& image, int64_t position, uint8_t* out, size_t length) {
  const int64_t sectorSize = RAW_SECTOR_SIZE;
  const int64_t discEnd = int64_t{image.layout.discSectors} * sectorSize;
  uint8_t partial[RAW_SECTOR_SIZE];
  bool ok = true;
  while (length > 0) {
    // A stretch before the disc stops at byte 0: position -100 with length 300 zeroes 100 bytes,
    // and the next round reads 200 from sector 0.
    if (position < 0 || position >= discEnd) {
      // Nothing of the disc lies before sector 0 or past its end.
      const int64_t upTo = position < 0 ? std::min<int64_t>(0, position + static_cast<int64_t>(length))
                                        : position + static_cast<int64_t>(length);
      const size_t n = static_cast<size_t>(upTo - position);
      std::memset(out, 0, n);
      out += n;
      position += n;
      length -= n;
      continue;
    }
    const uint32_t sector = static_cast<uint32_t>(floorDiv(position, sectorSize));
    const size_t within = static_cast<size_t>(position - int64_t{sector} * sectorSize);
    const ImageSpan& span = spanOf(image.layout, sector);
    size_t n;
    if (within == 0 && length >= RAW_SECTOR_SIZE) {
      // Stops at the end of the span or at the last whole sector asked for, whichever is nearer.
      // With 6000 bytes left in a long span this reads 2 sectors, and the remaining 1296 bytes go
      // through partial.
      const uint32_t count = static_cast<uint32_t>(
          std::min<uint64_t>(uint64_t{span.firstSector} + span.sectors - sector, length / RAW_SECTOR_SIZE));
      ok = readSectors(image, span, sector, count, out) && ok;
      n = size_t{count} * RAW_SECTOR_SIZE;
    } else {
      ok = readSectors(image, span, sector, 1, partial) && ok;
      // Position 2400 is byte 48 of sector 1, so at most 2304 bytes are copied before the next
      // round starts on a sector boundary.
      n = std::min(length, RAW_SECTOR_SIZE - within);
      std::memcpy(out, partial + within, n);
    }
    out += n;
    position += static_cast<int64_t>(n);
    length -= n;
  }
  return ok;
}

uint32_t openConfiguredDisc(VirtualDriveConfig* config, std::string* errorLine) {
  if (config->disc.empty()) return NO_ERROR;
  DiscImage* image = nullptr;
  const uint32_t rc = openDiscImage(pathFrom(config->directory, config->disc), &image, errorLine);
  if (rc != NO_ERROR) return rc;
  const DiscLayout& layout = image->layout;
  config->tracks.clear();
  for (size_t i = 0; i < layout.tracks.size(); ++i) {
    const ImageTrack& t = layout.tracks[i];
    const uint32_t next =
        trackEnd(i, layout.tracks.size(), layout.discSectors, [&](size_t n) { return layout.tracks[n].start; });
    VdriveTrack track{t.start, next - t.start, (t.control & CONTROL_DATA) != 0};
    // The data bit lives in the track's own flag, and describedQ puts the two together again.
    track.controlFlags = static_cast<uint8_t>(t.control & ~CONTROL_DATA);
    config->tracks.push_back(track);
  }
  config->firstTrack = layout.firstTrack;
  config->discSectors = layout.discSectors;
  config->info = layout.info;
  // Silent stretches now come from the image's spans.
  config->silence.clear();
  // The image passes to whoever holds the config; nothing here closes it later.
  config->image = image;
  return NO_ERROR;
}
