/*
 * Gathers what a disc says about itself: catalog number, CD-Text, and for each audio track the
 * ISRC, pre-emphasis and pregap length. The queries put their arguments behind the signature, send
 * one device call through request() and check or trim the reply. The readers at the end run them
 * over the track list into a DiscInfo, pass over requests the drive does not have, and return the
 * first other failure while keeping whatever was read.
 */
#include "cdrom/disc_info_reader.h"

#include <cstring>

#include "base/drive_bits.h"
#include "base/little_endian.h"
#include "base/return_codes.h"

namespace {

const char SIGNATURE[] = "CD01";
constexpr uint32_t SIGNATURE_LENGTH = 4;

// Only the first four bytes of parameters are written here, so callers place their arguments from
// offset 4 on before calling, and the buffer must hold at least the signature.
uint32_t request(CdDrive& drive, uint32_t category, uint32_t function, uint8_t* parameters, uint32_t parameterSize,
                 uint8_t* data, uint32_t dataSize, uint32_t* dataLength) {
  std::memcpy(parameters, SIGNATURE, SIGNATURE_LENGTH);
  uint32_t parameterLength = parameterSize;
  *dataLength = dataSize;
  return drive.calls->devIOCtl(drive.driveHandle, category, function, parameters, parameterSize, &parameterLength,
                               data, dataSize, dataLength);
}

// The text of a reply: its bytes up to the first zero.
std::string textOf(const uint8_t* data, uint32_t length) {
  const char* text = reinterpret_cast<const char*>(data);
  size_t n = 0;
  while (n < length && text[n] != 0) ++n;
  return std::string(text, n);
}

// Whether the Q at sector says INDEX 00 of track `number`.
bool inPregap(CdDrive& drive, uint32_t number, uint32_t sector, bool* failed, uint32_t* reads) {
  SubchannelQ q;
  ++*reads;
  // A failed read also answers false, so callers must look at *failed before taking the sector as
  // outside the pregap.
  if (querySubchannelQ(drive, static_cast<int32_t>(sector), &q) != NO_ERROR) {
    *failed = true;
    return false;
  }
  return q.track == number && q.index == 0;
}

}  // namespace

uint32_t querySubchannelQ(CdDrive& drive, int32_t sector, SubchannelQ* q) {
  uint8_t parameters[SIGNATURE_LENGTH + 4];
  writeLe32(parameters + SIGNATURE_LENGTH, static_cast<uint32_t>(sector));
  uint8_t data[10] = {};
  uint32_t length = 0;
  const uint32_t rc = request(drive, IOCTL_CDROMAUDIO, CDROMAUDIO_GETSUBCHANNELQ, parameters, sizeof parameters, data,
                              sizeof data, &length);
  if (rc != NO_ERROR) return rc;
  q->control = static_cast<uint8_t>(data[0] >> 4);
  q->track = data[1];
  q->index = data[2];
  return NO_ERROR;
}

uint32_t queryCatalog(CdDrive& drive, std::string* number) {
  uint8_t parameters[SIGNATURE_LENGTH];
  uint8_t data[10] = {};
  uint32_t length = 0;
  // Cleared first, so a failed request or a reply without a valid number leaves it empty.
  number->clear();
  const uint32_t rc =
      request(drive, IOCTL_CDROMDISK, CDROMDISK_GETUPC, parameters, sizeof parameters, data, sizeof data, &length);
  if (rc != NO_ERROR) return rc;
  std::string digits;
  for (size_t i = 0; i < CATALOG_LENGTH; ++i) {
    // Digits are packed two to a byte from data[1], high half first: i = 5 is the low half of
    // data[3].
    const uint8_t byte = data[1 + i / 2];
    const uint8_t digit = static_cast<uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
    if (digit > 9) return NO_ERROR;  // not BCD: no number
    digits += static_cast<char>('0' + digit);
  }
  if (isCatalog(digits)) *number = digits;
  return NO_ERROR;
}

uint32_t queryTrackIsrc(CdDrive& drive, uint8_t track, std::string* isrc) {
  uint8_t parameters[SIGNATURE_LENGTH + 1];
  parameters[SIGNATURE_LENGTH] = track;
  uint8_t data[ISRC_LENGTH] = {};
  uint32_t length = 0;
  isrc->clear();
  const uint32_t rc = request(drive, IOCTL_CDROMAUDIO, CDROMAUDIO_GETTRACKISRC, parameters, sizeof parameters, data,
                              sizeof data, &length);
  if (rc != NO_ERROR) return rc;
  const std::string text = textOf(data, sizeof data);
  if (isIsrc(text)) *isrc = text;
  return NO_ERROR;
}

uint32_t queryCdText(CdDrive& drive, uint8_t track, CdTextField field, std::string* text) {
  uint8_t parameters[SIGNATURE_LENGTH + 2];
  parameters[SIGNATURE_LENGTH] = track;
  parameters[SIGNATURE_LENGTH + 1] = static_cast<uint8_t>(field);
  uint8_t data[160] = {};
  uint32_t length = 0;
  text->clear();
  const uint32_t rc =
      request(drive, IOCTL_CDROMAUDIO, CDROMAUDIO_GETCDTEXT, parameters, sizeof parameters, data, sizeof data, &length);
  if (rc != NO_ERROR) return rc;
  *text = textOf(data, length < sizeof data ? length : sizeof data);
  return NO_ERROR;
}

// Steps back from start in doubling spans until a sector is outside the pregap, then bisects
// between in and out; this relies on the INDEX 00 sectors being one unbroken run up to start. With
// start 1000, previousStart 0 and a pregap of 150, the probes at 999, 998, 996 and on to 872 are
// inside, 744 is outside, and bisecting ends at in = 850.
bool findPregap(CdDrive& drive, uint32_t number, uint32_t start, uint32_t previousStart, uint32_t* pregap,
                uint32_t* reads) {
  *pregap = 0;
  if (start <= previousStart + 1) return true;
  bool failed = false;
  // in: the farthest sector back known to be this track's INDEX 00 (start
  // when none is); out: the nearest known to lie before the pregap.
  uint32_t in = start;
  uint32_t out = previousStart;
  for (uint32_t span = 1; start - previousStart > span; span *= 2) {
    const uint32_t sector = start - span;
    if (!inPregap(drive, number, sector, &failed, reads)) {
      out = sector;
      break;
    }
    in = sector;
    // Another doubling would pass previousStart; out then stays there, taken as outside without a
    // read.
    if (span > (start - previousStart) / 2) break;
  }
  // A failed read ends the loop just as a sector outside the pregap does, so out may be wrong
  // here.
  if (failed) return false;
  while (in - out > 1) {
    const uint32_t middle = out + (in - out) / 2;
    if (inPregap(drive, number, middle, &failed, reads)) in = middle;
    else out = middle;
    if (failed) return false;
  }
  *pregap = start - in;
  return true;
}

namespace {

// Notes a request's code: true when it succeeded; the first failure other
// than a request the drive does not have is kept in *fault.
bool noted(uint32_t rc, uint32_t* fault) {
  if (rc != NO_ERROR && rc != ERROR_INVALID_FUNCTION && *fault == NO_ERROR) *fault = rc;
  return rc == NO_ERROR;
}

}  // namespace

uint32_t readDiscText(CdDrive& drive, const InfoTrack* tracks, size_t count, DiscInfo* info) {
  uint32_t fault = NO_ERROR;
  noted(queryCatalog(drive, &info->catalog), &fault);
  // The chain stops at the first field that fails, leaving the later ones unasked.
  const auto text = [&](uint8_t track, std::string* title, std::string* performer, std::string* songwriter) {
    return noted(queryCdText(drive, track, CdTextField::Title, title), &fault) &&
           noted(queryCdText(drive, track, CdTextField::Performer, performer), &fault) &&
           noted(queryCdText(drive, track, CdTextField::Songwriter, songwriter), &fault);
  };
  // Track 0 stands for the disc as a whole; if its text fails, no track is asked. A track that
  // fails does not stop the next ones.
  if (text(0, &info->title, &info->performer, &info->songwriter)) {
    for (size_t i = 0; i < count; ++i) {
      DiscTrackInfo& entry = trackInfo(info, tracks[i].number);
      text(static_cast<uint8_t>(tracks[i].number), &entry.title, &entry.performer, &entry.songwriter);
    }
  }
  return fault;
}

uint32_t readDiscQ(CdDrive& drive, const InfoTrack* tracks, size_t count, DiscInfo* info, uint32_t* reads) {
  uint32_t fault = NO_ERROR;
  bool qKnown = true;
  for (size_t i = 0; i < count; ++i) {
    const InfoTrack& t = tracks[i];
    if (!t.audio) continue;
    DiscTrackInfo& entry = trackInfo(info, t.number);
    if (qKnown) {
      SubchannelQ q;
      ++*reads;
      // A drive that cannot read Q once is not asked again.
      qKnown = noted(querySubchannelQ(drive, static_cast<int32_t>(t.start), &q), &fault);
      if (qKnown) entry.preEmphasis = (q.control & CONTROL_PRE_EMPHASIS) != 0;
    }
    if (i == 0) {
      // Everything before the first track's start is its INDEX 00.
      entry.pregap = t.start;
      entry.pregapKnown = true;
    } else if (qKnown) {
      // Tracks must be in ascending order of start: the previous entry, audio or data, bounds the
      // search.
      entry.pregapKnown = findPregap(drive, t.number, t.start, tracks[i - 1].start, &entry.pregap, reads);
      if (!entry.pregapKnown) {
        noted(ERROR_READ_FAULT, &fault);
        qKnown = false;
      }
    }
    // Asked even when Q reading has stopped. A failed request leaves entry.isrc as it was, while a
    // reply without a valid code empties it.
    std::string isrc;
    if (noted(queryTrackIsrc(drive, static_cast<uint8_t>(t.number), &isrc), &fault)) entry.isrc = isrc;
  }
  return fault;
}

uint32_t readDiscInfo(CdDrive& drive, const InfoTrack* tracks, size_t count, DiscInfo* info, uint32_t* reads) {
  // Both passes run even if the first fails; a text fault outranks a Q fault in the result.
  const uint32_t text = readDiscText(drive, tracks, count, info);
  const uint32_t q = readDiscQ(drive, tracks, count, info, reads);
  return text != NO_ERROR ? text : q;
}
