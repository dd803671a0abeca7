/*
 * Plays a CD-ROM drive in memory, answering MMC packets and Linux CD-ROM ioctls from a text
 * description. loadFakeDrive has to succeed first: it separates the fault settings from the
 * description, opens the disc and makes the reader that delivers audio, and unloadFakeDrive gives
 * both back. answerPacket picks a handler by operation code and answerKernelRequest by request
 * number, and both work on one FakeDrive, so the two views of the disc agree. Commands that need
 * the disc pass through mediumReady, which also counts them for not_ready. Packet failures go
 * through fail, which keeps the sense for a later REQUEST SENSE.
 */
#include "fake_drive.h"

#include <linux/cdrom.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/drive_bits.h"
#include "base/return_codes.h"
#include "base/sectors.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/disc_info_keys.h"
#include "platform/virtual/disc_image.h"
#include "platform/virtual/virtual_drive.h"

namespace {

// Two seconds at 75 frames a second: sector 0 has the disc time 00:02:00.
constexpr uint32_t FRAMES_BEFORE_SECTOR_ZERO = 150;
// The track number that stands for the lead-out in TOC requests and answers.
constexpr uint8_t LEAD_OUT_TRACK = 0xAA;

// The SCSI layer's own requests (<scsi/scsi.h>, whose macros clash with any
// name of a sense key or command).
constexpr unsigned long SCSI_GET_ID_AND_LUN = 0x5382;
constexpr unsigned long SCSI_GET_BUS_NUMBER = 0x5386;

// Sense data of the conditions a real drive reports.
constexpr Sense SENSE_NOT_READY_BECOMING_READY = {0x02, 0x04, 0x01};
// Shares its key with the sense of a drive becoming ready. The second byte, 0x3A against 0x04, is
// what driveStatus and mediumErrno tell them apart by.
constexpr Sense SENSE_NOT_READY_NO_MEDIUM = {0x02, 0x3A, 0x00};
constexpr Sense SENSE_MEDIUM_ERROR_UNCORRECTABLE = {0x03, 0x11, 0x05};
constexpr Sense SENSE_HARDWARE_ERROR = {0x04, 0x44, 0x00};
constexpr Sense SENSE_ILLEGAL_OPERATION = {0x05, 0x20, 0x00};
constexpr Sense SENSE_ILLEGAL_ADDRESS = {0x05, 0x21, 0x00};
constexpr Sense SENSE_ILLEGAL_FIELD = {0x05, 0x24, 0x00};
// Given when a read that asks for audio sectors touches a data track.
constexpr Sense SENSE_ILLEGAL_MODE_FOR_TRACK = {0x05, 0x64, 0x00};
constexpr Sense SENSE_ABORTED_COMMAND = {0x0B, 0x00, 0x00};

// MMC operation codes the fake answers.
constexpr uint8_t OP_TEST_UNIT_READY = 0x00;
constexpr uint8_t OP_REQUEST_SENSE = 0x03;
constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_MODE_SENSE_6 = 0x1A;
constexpr uint8_t OP_MODE_SENSE_10 = 0x5A;
constexpr uint8_t OP_READ_TOC = 0x43;
constexpr uint8_t OP_READ_CD = 0xBE;
constexpr uint8_t OP_READ_SUB_CHANNEL = 0x42;

constexpr uint8_t CAPABILITIES_PAGE = 0x2A;
constexpr uint8_t SECTOR_TYPE_ANY = 0;
constexpr uint8_t SECTOR_TYPE_CDDA = 1;

constexpr uint8_t OP_SET_CD_SPEED = 0xBB;
// 75 sectors of 2352 bytes are 176400 bytes a second. SET CD SPEED divides by this to get a
// multiple of playing speed.
constexpr uint32_t KB_PER_SECOND_OF_AUDIO = 176;

// Each key here also needs its place in fieldOfKey or rangesOfKey, which decide where its value is
// stored and how it is parsed.
const char* const FAKE_KEYS[] = {"not_ready", "max_transfer", "data_session", "busy_ms",
                                 "max_sectors_kb", "hang", "short_transfer"};

// The carriage return counts as blank, so descriptions with CRLF line ends parse the same. A
// string of blanks gives an empty one.
std::string trimmed(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Takes digits alone, without sign or blanks. Nine digits reach at most 999999999, which fits in
// 32 bits, so the sum cannot overflow. On failure *value keeps what it had.
bool parseCount(const std::string& s, uint32_t* value) {
  if (s.empty() || s.size() > 9) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  *value = v;
  return true;
}

// The last return stands for busy_ms without testing for it, so a new number key that gets no line
// here would be stored as the busy time.
uint32_t* fieldOfKey(KernelFaults* faults, const std::string& key) {
  if (key == "not_ready") return &faults->notReadyCommands;
  if (key == "max_transfer") return &faults->maxTransfer;
  if (key == "data_session") return &faults->dataSession;
  if (key == "max_sectors_kb") return &faults->maxSectorsKb;
  return &faults->busyMilliseconds;
}

// A null result tells takeFakeKeys that the key takes a single number instead of a list.
std::vector<SectorRange>* rangesOfKey(KernelFaults* faults, const std::string& key) {
  if (key == "hang") return &faults->hangs;
  if (key == "short_transfer") return &faults->shortTransfers;
  return nullptr;
}

// "3000 3100-3102": sectors and inclusive ranges.
bool parseRanges(const std::string& text, std::vector<SectorRange>* ranges) {
  // Clearing first makes a repeated key replace the earlier list instead of adding to it.
  ranges->clear();
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at == text.size()) break;
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    // "3100-3102" splits at the dash into first 3100 and last 3102. Without a dash substr takes
    // the whole word and last equals first. "3100-" fails on its empty half and "5-3" on its
    // order.
    const std::string word = text.substr(at, end - at);
    const size_t dash = word.find('-');
    SectorRange r{0, 0};
    if (!parseCount(word.substr(0, dash), &r.first)) return false;
    r.last = r.first;
    if (dash != std::string::npos && (!parseCount(word.substr(dash + 1), &r.last) || r.last < r.first)) return false;
    ranges->push_back(r);
    at = end;
  }
  // A key with no sector after it is a bad value, not an empty list.
  return !ranges->empty();
}

// Takes the fake's own lines out of text into *faults.
bool takeFakeKeys(std::string* text, const std::string& path, KernelFaults* faults, int* dataSessionLine,
                  std::string* errorLine) {
  // The text without the fake's lines is collected here and replaces *text when every line was
  // good.
  std::string rest;
  size_t begin = 0;
  int line = 0;
  // A last line without a newline is still handled: end is then the text's size, and begin moves
  // one past it, which ends the loop.
  while (begin <= text->size()) {
    size_t end = text->find('\n', begin);
    if (end == std::string::npos) end = text->size();
    std::string content = text->substr(begin, end - begin);
    ++line;
    const size_t equals = content.find('=');
    bool ours = false;
    if (equals != std::string::npos) {
      const std::string key = trimmed(content.substr(0, equals));
      for (const char* fake : FAKE_KEYS) ours = ours || key == fake;
      if (ours) {
        std::string value = content.substr(equals + 1);
        // The value ends at a '#', so a remark may follow it on the same line.
        value = trimmed(value.substr(0, value.find('#')));
        std::vector<SectorRange>* ranges = rangesOfKey(faults, key);
        if (ranges != nullptr ? !parseRanges(value, ranges) : !parseCount(value, fieldOfKey(faults, key))) {
          *errorLine = "Err: " + path + ":" + std::to_string(line) + ": bad value '" + value + "' for '" + key + "'";
          return false;
        }
        // Whether the track exists is not known until the rest is parsed. loadFakeDrive checks it
        // then and needs this line number for its message.
        if (key == "data_session") *dataSessionLine = line;
      }
    }
    // A line that was taken leaves its newline behind. The lines after it keep their numbers, so
    // the parser's messages point at the right line of the description.
    rest += ours ? std::string() : content;
    if (end < text->size()) rest += '\n';
    begin = end + 1;
  }
  *text = rest;
  return true;
}

// Null for any number outside the disc's tracks, which callers use as the test for existence.
// Tracks are stored from firstTrack on: on a disc that starts at track 5, track 7 is entry 2.
const VdriveTrack* trackOf(const FakeDrive& d, uint32_t number) {
  const VirtualDriveConfig& c = d.config;
  if (c.tracks.empty() || number < c.firstTrack || number > highestVdriveTrack(c)) return nullptr;
  return &c.tracks[number - c.firstTrack];
}

bool noDisc(const FakeDrive& d) { return (reportedVdriveStatus(d.config) & STATUS_NO_DISC) != 0; }

// The sectors between the sessions: from the end of the audio session to
// the data session's first track; empty on a disc of one session.
void sessionGap(const FakeDrive& d, int64_t* first, int64_t* end) {
  *first = 0;
  *end = 0;
  // On a disc of one session dataSession is 0, and 0 - 1 wraps to the largest 32-bit number, past
  // the highest track. The lookup gives null and the gap stays empty.
  const VdriveTrack* opening = trackOf(d, d.faults.dataSession);
  const VdriveTrack* before = trackOf(d, d.faults.dataSession - 1);
  if (opening == nullptr || before == nullptr) return;
  *first = int64_t{before->start} + before->length;
  *end = opening->start;
}

// The disc has at most two sessions: tracks from data_session on belong to the second.
uint8_t sessionOf(const FakeDrive& d, uint32_t track) {
  return d.faults.dataSession != 0 && track >= d.faults.dataSession ? 2 : 1;
}

// Bit 0x04 comes from the track's kind. The described flags are masked, so they can add
// pre-emphasis, copy permission and four channels but cannot turn an audio track into data.
uint8_t controlNibble(const VdriveTrack& t) {
  return static_cast<uint8_t>((t.data ? 0x04 : 0x00) | (t.controlFlags & (CONTROL_PRE_EMPHASIS | CONTROL_COPY_PERMITTED | CONTROL_FOUR_CHANNELS)));
}

void writeBe16(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}

void writeBe32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Writes four bytes, either the sector number or the disc time with a zero in front. A minute has
// 4500 frames: sector 10000 is frame 10150, which gives 2 minutes, 15 seconds and 25 frames.
void writeAddress(uint8_t* out, uint32_t lba, bool msf) {
  if (!msf) {
    writeBe32(out, lba);
    return;
  }
  const uint32_t frames = lba + FRAMES_BEFORE_SECTOR_ZERO;
  out[0] = 0;
  out[1] = static_cast<uint8_t>(frames / 4500);
  out[2] = static_cast<uint8_t>(frames / 75 % 60);
  out[3] = static_cast<uint8_t>(frames % 75);
}

// Copies an answer into the caller's buffer, as far as both go.
void deliver(const std::vector<uint8_t>& answer, uint8_t* buffer, uint32_t length) {
  // An answer longer than the buffer is cut without an error. A caller can thus fetch the first
  // bytes, learn the full length from them and ask again.
  if (buffer == nullptr) return;
  std::memcpy(buffer, answer.data(), answer.size() < length ? answer.size() : length);
}

// Callers pass *sense as s too when mediumReady has filled it. Both then name one object, and the
// assignments still leave the same value in both places.
PacketOutcome fail(FakeDrive* d, const Sense& s, Sense* sense) {
  d->lastSense = s;
  *sense = s;
  return PacketOutcome::checkCondition;
}

// Clearing the stored sense keeps REQUEST SENSE from reporting a failure that a later good command
// has superseded.
PacketOutcome succeed(FakeDrive* d) {
  d->lastSense = Sense{};
  return PacketOutcome::good;
}

// A command that needs the disc: counts it for not_ready and says whether
// the drive can serve it.
bool mediumReady(FakeDrive* d, Sense* sense) {
  // With not_ready = 2 the first two commands fail as becoming ready and the third reaches the
  // disc check. Packets and kernel requests share the count, so polling the status also brings the
  // drive closer to ready. The sense goes to the caller alone; lastSense changes when the caller
  // passes it to fail.
  ++d->mediumCommands;
  if (d->mediumCommands <= d->faults.notReadyCommands) {
    *sense = SENSE_NOT_READY_BECOMING_READY;
    return false;
  }
  if (noDisc(*d)) {
    *sense = SENSE_NOT_READY_NO_MEDIUM;
    return false;
  }
  return true;
}

// The answer is the same for every disc and does not go through mediumReady, so a drive without a
// disc can still be identified.
std::vector<uint8_t> inquiryData() {
  std::vector<uint8_t> a(36, 0);
  a[0] = 0x05;  // a CD/DVD device
  a[1] = 0x80;  // removable medium
  a[2] = 0x05;
  a[3] = 0x02;
  // The number of bytes that follow this one: 36 - 5 = 31.
  a[4] = 31;
  // The vendor, product and revision fields have fixed widths of 8, 16 and 4 and are filled with
  // blanks, not ended by a zero.
  std::memcpy(&a[8], "VOSTREL2", 8);
  std::memcpy(&a[16], "FAKE CD-ROM     ", 16);
  std::memcpy(&a[32], "1.0 ", 4);
  return a;
}

// The capabilities page: reads CD-R and CD-RW, plays audio, reads CD-DA
// accurately, locks and ejects; writes nothing; reports C2 error pointers
// when its description's drive does.
std::vector<uint8_t> capabilitiesPage(const FakeDrive& d) {
  std::vector<uint8_t> p(22, 0);
  p[0] = CAPABILITIES_PAGE;
  // The page length leaves out the two bytes of page code and length: 22 - 2 = 20.
  p[1] = 20;
  p[2] = 0x03;
  p[4] = 0x71;
  p[5] = 0x63;
  // readCd refuses the C2 field under the same condition, so what this page announces and what a
  // read accepts stay in step.
  if (d.config.c2 != C2Model::None) p[5] |= 0x10;  // C2 error pointers
  p[6] = 0x29;
  p[7] = 0x03;
  // Speeds on this page are in kilobytes a second: 7056 is 40 times 176.4.
  writeBe16(&p[8], 7056);
  writeBe16(&p[10], 256);
  writeBe16(&p[12], 2048);
  writeBe16(&p[14], 7056);
  return p;
}

PacketOutcome modeSense(FakeDrive* d, const uint8_t* cdb, uint8_t* buffer, uint32_t length, Sense* sense) {
  // The mask drops the two bits that choose between current, default and changeable values. Page
  // 0x3F asks for all pages, and this one is the whole answer to that.
  const uint8_t page = cdb[2] & 0x3F;
  if (page != CAPABILITIES_PAGE && page != 0x3F) return fail(d, SENSE_ILLEGAL_FIELD, sense);
  const std::vector<uint8_t> body = capabilitiesPage(*d);
  std::vector<uint8_t> a;
  if (cdb[0] == OP_MODE_SENSE_10) {
    a.assign(8, 0);
    // The length field does not count its own bytes. The long form is 8 + 22 = 30 bytes and says
    // 28; the short one is 4 + 22 = 26 and says 25.
    writeBe16(&a[0], static_cast<uint32_t>(6 + body.size()));
  } else {
    a.assign(4, 0);
    a[0] = static_cast<uint8_t>(3 + body.size());
  }
  a.insert(a.end(), body.begin(), body.end());
  deliver(a, buffer, length);
  return succeed(d);
}

// Eight bytes an entry. The upper half of the second byte is 1, which marks an entry that holds a
// position, and the lower half is the control nibble.
void appendTocEntry(std::vector<uint8_t>* a, uint8_t control, uint8_t track, uint32_t lba, bool msf) {
  uint8_t e[8] = {0, static_cast<uint8_t>(0x10 | control), track, 0, 0, 0, 0, 0};
  writeAddress(e + 4, lba, msf);
  a->insert(a->end(), e, e + 8);
}

// A full-TOC descriptor: session, ADR/control, POINT and its time.
void appendRawEntry(std::vector<uint8_t>* a, uint8_t session, uint8_t control, uint8_t point,
                    uint8_t pm, uint8_t ps, uint8_t pf) {
  const uint8_t e[11] = {session, static_cast<uint8_t>(0x10 | control), 0, point, 0, 0, 0, 0, pm, ps, pf};
  a->insert(a->end(), e, e + 11);
}

void msfOf(uint32_t lba, uint8_t* m, uint8_t* s, uint8_t* f) {
  uint8_t out[4];
  writeAddress(out, lba, true);
  *m = out[1];
  *s = out[2];
  *f = out[3];
}

// The end of a session: the next session's first track, or the lead-out.
uint32_t sessionEnd(const FakeDrive& d, uint8_t session) {
  int64_t gapFirst;
  int64_t gapEnd;
  sessionGap(d, &gapFirst, &gapEnd);
  // Session 1 stops where its last track ends, not where track one of the next session begins: the
  // sectors between them belong to neither.
  if (session == 1 && gapEnd > gapFirst) return static_cast<uint32_t>(gapFirst);
  return d.config.discSectors;
}

// For each session come the points A0 (first track), A1 (last track) and A2 (lead-out), then its
// tracks, with times in minutes, seconds and frames. With tracks 1 to 3 and data_session = 3,
// session 1 gets five entries and session 2 four: 4 + 9 * 11 = 103 bytes, and the length field
// says 101. The disc needs at least one track, which readToc checks.
std::vector<uint8_t> fullToc(const FakeDrive& d) {
  const VirtualDriveConfig& c = d.config;
  const uint8_t lastSession = sessionOf(d, highestVdriveTrack(c));
  std::vector<uint8_t> a(4, 0);
  a[2] = 1;
  a[3] = lastSession;
  for (uint8_t session = 1; session <= lastSession; ++session) {
    uint32_t first = 0;
    uint32_t last = 0;
    for (uint32_t t = c.firstTrack; t <= highestVdriveTrack(c); ++t) {
      if (sessionOf(d, t) != session) continue;
      // Track numbers start at 1, so 0 can mean that no track of this session was found yet.
      if (first == 0) first = t;
      last = t;
    }
    if (first == 0) continue;
    const uint8_t firstControl = controlNibble(*trackOf(d, first));
    // In the A0 entry the seconds field holds the disc type, and 0x20 there marks the second
    // session as CD-ROM XA.
    appendRawEntry(&a, session, firstControl, 0xA0, static_cast<uint8_t>(first), session == 2 ? 0x20 : 0, 0);
    appendRawEntry(&a, session, controlNibble(*trackOf(d, last)), 0xA1, static_cast<uint8_t>(last), 0, 0);
    uint8_t m, s, f;
    msfOf(sessionEnd(d, session), &m, &s, &f);
    appendRawEntry(&a, session, firstControl, 0xA2, m, s, f);
    for (uint32_t t = first; t <= last; ++t) {
      msfOf(trackOf(d, t)->start, &m, &s, &f);
      appendRawEntry(&a, session, controlNibble(*trackOf(d, t)), static_cast<uint8_t>(t), m, s, f);
    }
  }
  writeBe16(&a[0], static_cast<uint32_t>(a.size() - 2));
  return a;
}

// Declared ahead because readToc needs it while its definition stands further down, beside the CRC
// it uses.
std::vector<uint8_t> cdTextPacks(const FakeDrive& d);

PacketOutcome readToc(FakeDrive* d, const uint8_t* cdb, uint8_t* buffer, uint32_t length, Sense* sense) {
  if (!mediumReady(d, sense)) return fail(d, *sense, sense);
  const VirtualDriveConfig& c = d->config;
  const bool msf = (cdb[1] & 0x02) != 0;
  uint8_t format = cdb[2] & 0x0F;
  if (format == 0) format = cdb[9] >> 6;  // older drives took the format there
  const uint32_t highest = highestVdriveTrack(c);
  std::vector<uint8_t> a(4, 0);
  if (format == 0) {
    // Starting track 0 means the first one. 0xAA lies past every track, so the loop adds nothing
    // and the answer holds the lead-out alone.
    const uint32_t from = cdb[6] == 0 ? c.firstTrack : cdb[6];
    if (c.tracks.empty() || (from > highest && cdb[6] != LEAD_OUT_TRACK)) return fail(d, SENSE_ILLEGAL_FIELD, sense);
    a[2] = static_cast<uint8_t>(c.firstTrack);
    a[3] = static_cast<uint8_t>(highest);
    for (uint32_t t = from; t <= highest; ++t) {
      const VdriveTrack* track = trackOf(*d, t);
      appendTocEntry(&a, controlNibble(*track), static_cast<uint8_t>(t), track->start, msf);
    }
    // The lead-out has no track entry of its own to take the control nibble from, so it borrows
    // that of the last track.
    appendTocEntry(&a, controlNibble(*trackOf(*d, highest)), LEAD_OUT_TRACK, c.discSectors, msf);
  } else if (format == 1) {
    if (c.tracks.empty()) return fail(d, SENSE_ILLEGAL_FIELD, sense);
    const uint8_t last = sessionOf(*d, highest);
    // Format 1 tells where the last session begins: at the data session's track, or at the disc's
    // first track when there is one session.
    const uint32_t opening = last == 2 ? d->faults.dataSession : c.firstTrack;
    a[2] = 1;
    a[3] = last;
    appendTocEntry(&a, controlNibble(*trackOf(*d, opening)), static_cast<uint8_t>(opening),
                   trackOf(*d, opening)->start, msf);
  } else if (format == 2) {
    if (c.tracks.empty()) return fail(d, SENSE_ILLEGAL_FIELD, sense);
    a = fullToc(*d);
  } else if (format == 5) {
    a = cdTextPacks(*d);
    // A disc without any CD-Text gets an error, not an empty list.
    if (a.empty()) return fail(d, SENSE_ILLEGAL_FIELD, sense);
  } else {
    return fail(d, SENSE_ILLEGAL_FIELD, sense);
  }
  // Common to all formats: the length leaves out its own two bytes. A list of three tracks and the
  // lead-out is 4 + 4 * 8 = 36 bytes and says 34.
  writeBe16(&a[0], static_cast<uint32_t>(a.size() - 2));
  deliver(a, buffer, length);
  return succeed(d);
}

// Translates a failed read's return code into sense data. The caller has to rule out NO_ERROR
// first, because any code not listed comes out as a hardware error.
Sense senseOfReadCode(uint32_t rc) {
  switch (rc) {
    case ERROR_NOT_READY: return SENSE_NOT_READY_NO_MEDIUM;
    case ERROR_CRC: return SENSE_MEDIUM_ERROR_UNCORRECTABLE;
    case ERROR_SECTOR_NOT_FOUND: return SENSE_ILLEGAL_ADDRESS;
    case ERROR_INVALID_PARAMETER: return SENSE_ILLEGAL_MODE_FOR_TRACK;
    case ERROR_READ_FAULT: return SENSE_ABORTED_COMMAND;
    default: return SENSE_HARDWARE_ERROR;
  }
}


// Sub-channel selection of READ CD: formatted Q, 16 bytes a sector.
constexpr uint8_t SUBCHANNEL_FORMATTED_Q = 0x02;

// 42 becomes 0x42. Two digits are all that fit, so n has to stay below 100.
uint8_t bcd(uint32_t n) { return static_cast<uint8_t>((n / 10) << 4 | (n % 10)); }

// READ CD of the formatted Q alone: the disc model's position at each sector.
PacketOutcome readQ(FakeDrive* d, int32_t lba, uint32_t count, uint8_t* buffer, uint32_t length, Sense* sense) {
  // Sixteen bytes go out for each sector, and a buffer too small for all of them gets none.
  if (buffer == nullptr || uint64_t{count} * 16 > length) return fail(d, SENSE_ILLEGAL_FIELD, sense);
  // The sum is made in 64 bits, since a large address plus the count would overflow 32.
  if (lba < 0 || int64_t{lba} + count > d->config.discSectors) return fail(d, SENSE_ILLEGAL_ADDRESS, sense);
  for (uint32_t i = 0; i < count; ++i) {
    // Taken from the description and not through the reader, so the position is exact even for a
    // drive whose audio reads stray or fail.
    const SubchannelQ q = describedQ(d->config, int64_t{lba} + i);
    uint8_t* out = buffer + 16 * i;
    std::memset(out, 0, 16);
    // The control nibble goes in the upper half, and the 1 below it marks a Q frame that holds a
    // position.
    out[0] = static_cast<uint8_t>(q.control << 4 | 0x01);
    out[1] = bcd(q.track);
    out[2] = bcd(q.index);
    // The disc time, with the two seconds before sector 0 added: sector 0 gives 00:02:00. Bytes 3
    // to 6 stay zero.
    const uint32_t frames = static_cast<uint32_t>(lba) + i + 150;
    out[7] = bcd(frames / 4500);
    out[8] = bcd(frames / 75 % 60);
    out[9] = bcd(frames % 75);
  }
  return succeed(d);
}

// READ SUB-CHANNEL of the catalogue number (format 2) or a track's ISRC
// (format 3): the 4-byte header and 20 bytes of data.
PacketOutcome readSubchannel(FakeDrive* d, const uint8_t* cdb, uint8_t* buffer, uint32_t length, Sense* sense) {
  if (!mediumReady(d, sense)) return fail(d, *sense, sense);
  const uint8_t format = cdb[3];
  // Without bit 0x40 the caller asks for no sub-channel data. Other formats, the current position
  // among them, are refused as well.
  if ((cdb[2] & 0x40) == 0 || (format != 2 && format != 3)) return fail(d, SENSE_ILLEGAL_FIELD, sense);
  std::vector<uint8_t> a(24, 0);
  // The length of what follows the 4-byte header.
  a[3] = 20;
  a[4] = format;
  std::string code;
  if (format == 2) {
    code = d->config.info.catalog;
  } else {
    const uint32_t track = cdb[6];
    if (track < d->config.firstTrack || track > highestVdriveTrack(d->config))
      return fail(d, SENSE_ILLEGAL_FIELD, sense);
    code = trackInfoOf(d->config.info, track).isrc;
    a[5] = 0x01;
    a[6] = static_cast<uint8_t>(track);
  }
  // The 0x80 marks the code as valid. A disc or track without one still gets a good answer, with
  // that bit clear. The code starts at byte 9 of 24, so it has to fit in 15 bytes, which a
  // catalogue number of 13 digits and an ISRC of 12 characters do.
  if (!code.empty()) {
    a[8] = 0x80;
    std::memcpy(a.data() + 9, code.data(), code.size());
  }
  deliver(a, buffer, length);
  return succeed(d);
}

// CRC of a CD-Text pack: CCITT polynomial x^16 + x^12 + x^5 + 1, inverted.
uint16_t packCrc(const uint8_t* bytes, size_t n) {
  // The caller runs it over the first 16 bytes of a pack; the result fills the last two.
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

// The CD-Text of the disc model as READ TOC format 5 gives it: one block in
// ISO 8859-1, packs of titles (0x80), performers (0x81) and songwriters
// (0x82) for the disc and every track, and the three size packs (0x8F).
std::vector<uint8_t> cdTextPacks(const FakeDrive& d) {
  const VirtualDriveConfig& c = d.config;
  const DiscInfo& info = c.info;
  const uint32_t first = c.firstTrack;
  const uint32_t last = highestVdriveTrack(c);
  std::vector<std::vector<uint8_t>> packs;
  uint32_t counts[16] = {};
  // Track 0 stands for the disc itself, as in the packs. The result refers into the disc
  // information, so no text is copied.
  const auto field = [&](uint32_t track, int kind) -> const std::string& {
    const DiscTrackInfo& t = trackInfoOf(info, track);
    if (kind == 0) return track == 0 ? info.title : t.title;
    if (kind == 1) return track == 0 ? info.performer : t.performer;
    return track == 0 ? info.songwriter : t.songwriter;
  };
  for (int kind = 0; kind < 3; ++kind) {
    // A kind with no text anywhere is left out. Once any track has one, all the others get at
    // least their ending zero, because a reader tells the tracks apart by counting the zeros.
    bool any = false;
    for (uint32_t t = 0; t <= last; ++t) any = any || !field(t == 0 ? 0 : t, kind).empty();
    if (!any) continue;
    // The texts one after another, each ended by a zero, cut into packs of 12.
    std::vector<uint8_t> text;
    std::vector<uint32_t> owner;   // the track of each byte
    std::vector<uint32_t> offset;  // its place in its text
    for (uint32_t t = 0; t <= last; ++t) {
      // On a disc that starts at track 5, numbers 1 to 4 have no text in the stream, not even an
      // empty one.
      if (t != 0 && t < first) continue;
      const std::string& s = field(t, kind);
      // The loop runs one past the last character to add the ending zero: "Ab" gives 41 62 00 at
      // offsets 0, 1 and 2.
      for (size_t i = 0; i <= s.size(); ++i) {
        text.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        owner.push_back(t);
        offset.push_back(static_cast<uint32_t>(i));
      }
    }
    // Packs are cut at every twelfth byte whatever the text boundaries, so one text may span packs
    // and one pack may hold several. The last pack is filled up with zeros.
    for (size_t at = 0; at < text.size(); at += 12) {
      std::vector<uint8_t> p(18, 0);
      p[0] = static_cast<uint8_t>(0x80 + kind);
      // The track and offset are those of the pack's first byte. After a disc title of 20
      // characters and its zero, the third pack starts at byte 24, which is offset 3 in track 1's
      // text if that is long enough. The offset field has four bits, so larger values are given as
      // 15.
      p[1] = static_cast<uint8_t>(owner[at]);
      p[3] = static_cast<uint8_t>(offset[at] > 15 ? 15 : offset[at]);
      for (size_t i = 0; i < 12 && at + i < text.size(); ++i) p[4 + i] = text[at + i];
      packs.push_back(p);
      ++counts[kind];
    }
  }
  if (packs.empty()) return {};
  // The size packs count themselves: type 0x8F has the last of the 16 places.
  counts[15] = 3;
  std::vector<uint8_t> size(36, 0);
  size[0] = 0x00;  // ISO 8859-1
  size[1] = static_cast<uint8_t>(first);
  size[2] = static_cast<uint8_t>(last);
  for (int i = 0; i < 16; ++i) size[4 + i] = static_cast<uint8_t>(counts[i]);
  // With 7 text packs the size packs take numbers 7, 8 and 9, so the last number is 7 + 2 = 9.
  size[20] = static_cast<uint8_t>(packs.size() + 2);  // the last sequence number of block 0
  size[28] = 0x09;                                   // block 0 in English
  // The 36 bytes go out as three packs of 12, with the part number where other packs have their
  // track.
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> p(18, 0);
    p[0] = 0x8F;
    p[1] = static_cast<uint8_t>(i);
    std::memcpy(p.data() + 4, size.data() + 12 * i, 12);
    packs.push_back(p);
  }
  std::vector<uint8_t> a(4, 0);
  for (size_t i = 0; i < packs.size(); ++i) {
    // The number goes in before the CRC is taken, as the CRC covers it. This waits until all packs
    // are there, because the numbers run through every kind.
    packs[i][2] = static_cast<uint8_t>(i);
    const uint16_t crc = packCrc(packs[i].data(), 16);
    packs[i][16] = static_cast<uint8_t>(crc >> 8);
    packs[i][17] = static_cast<uint8_t>(crc);
    a.insert(a.end(), packs[i].begin(), packs[i].end());
  }
  const size_t dataLength = a.size() - 2;
  a[0] = static_cast<uint8_t>(dataLength >> 8);
  a[1] = static_cast<uint8_t>(dataLength);
  return a;
}

// The order of the checks decides which fault a read shows and which counts it raises: the host's
// limit, the disc's readiness, the form of the command, its address, then hangs and short
// transfers, and last the disc's own data.
PacketOutcome readCd(FakeDrive* d, const uint8_t* cdb, uint8_t* buffer, uint32_t length, Sense* sense) {
  const uint8_t type = (cdb[1] >> 2) & 0x07;
  // The address is signed. Values from 0x80000000 on turn negative and are refused below instead
  // of wrapping to a sector of the disc.
  const int32_t lba = static_cast<int32_t>(uint32_t{cdb[2]} << 24 | uint32_t{cdb[3]} << 16 |
                                           uint32_t{cdb[4]} << 8 | cdb[5]);
  const uint32_t count = uint32_t{cdb[6]} << 16 | uint32_t{cdb[7]} << 8 | cdb[8];
  // The host refuses a transfer past its limit before the drive sees it.
  if (d->faults.maxTransfer != 0 && count > d->faults.maxTransfer) {
    // A refused read adds to this count alone. It is not in read_cd and does not use up a
    // not_ready command.
    d->counts.refused += 1;
    return PacketOutcome::hostRefused;
  }
  d->counts.readCds += 1;
  // Speed 0 means no limit was set, so a read counts as slow after any other value.
  if (d->speed != 0) d->counts.slowReads += 1;
  if (!mediumReady(d, sense)) return fail(d, *sense, sense);
  // Bit 0x10 of byte 9 asks for the user data. A read of the formatted Q without it is served
  // here, ahead of the checks below, which refuse any sub-channel.
  if (cdb[10] == SUBCHANNEL_FORMATTED_Q && (cdb[9] & 0x10) == 0) return readQ(d, lba, count, buffer, length, sense);
  // Whole 2352-byte sectors, and the C2 error field where the drive reports
  // it: 294 bytes of pointers a sector, or 296 with the block error byte
  // (the OR of the pointers) and a pad byte. No sub-channel.
  const uint8_t c2Field = (cdb[9] >> 1) & 0x03;
  if ((type != SECTOR_TYPE_ANY && type != SECTOR_TYPE_CDDA) || cdb[10] != 0 || c2Field == 3 ||
      (c2Field != 0 && d->config.c2 == C2Model::None) || (cdb[9] & 0x10) == 0)
    return fail(d, SENSE_ILLEGAL_FIELD, sense);
  const uint32_t errorBytes = c2Field == 0 ? 0 : c2Field == 1 ? C2_POINTER_BYTES : C2_POINTER_BYTES + 2;
  // The distance from one sector to the next in the buffer: 2352, 2646 or 2648 bytes.
  const uint32_t perSector = RAW_SECTOR_SIZE + errorBytes;
  // The product needs 64 bits: a 24-bit count times 2648 can pass 32. The limit on the count comes
  // from the reader, which takes it in 16 bits.
  if (buffer == nullptr || uint64_t{count} * perSector > length || count > 0xFFFF)
    return fail(d, SENSE_ILLEGAL_FIELD, sense);
  // A read of no sectors succeeds before the address is looked at.
  if (count == 0) return succeed(d);
  int64_t gapFirst;
  int64_t gapEnd;
  sessionGap(*d, &gapFirst, &gapEnd);
  // Both spans leave out their end. With a gap from 1000 to 12400, a read of 5 sectors at 995 ends
  // at the gap and passes, while one of 6 is refused. Without a gap both ends are 0, and no
  // address that got this far is below 0.
  if (lba < 0 || int64_t{lba} + count > d->config.discSectors ||
      (lba < gapEnd && gapFirst < int64_t{lba} + count))
    return fail(d, SENSE_ILLEGAL_ADDRESS, sense);
  // The wait is left to the caller, which knows the command's timeout.
  if (spanTouchesRanges(d->faults.hangs, lba, count)) {
    d->counts.hangs += 1;
    return PacketOutcome::hung;
  }
  // The search below for the first listed sector has no end test of its own. It stops because the
  // span is known to touch one.
  if (spanTouchesRanges(d->faults.shortTransfers, lba, count)) {
    // The sectors before the first listed one come; the rest of the buffer
    // stays as it was.
    uint32_t before = 0;
    while (!sectorInRanges(d->faults.shortTransfers, int64_t{lba} + before)) ++before;
    // A read with the C2 field gets nothing before the failure: the layout
    // of sectors and pointers is not the plain read's.
    if (errorBytes != 0) before = 0;
    // With short_transfer = 3004, a read of 10 sectors at 3000 brings 4 of them, 9408 bytes. If
    // the reader fails on those, its error is reported in place of the short transfer.
    if (before > 0) {
      const uint32_t rc = d->reader.readRaw(d->reader.state, lba, static_cast<uint16_t>(before), buffer);
      if (rc != NO_ERROR) return fail(d, senseOfReadCode(rc), sense);
    }
    d->counts.shortTransfers += 1;
    // Set for this outcome alone; the caller works out the residual count from it.
    d->delivered = before * RAW_SECTOR_SIZE;
    d->lastSense = Sense{};
    return PacketOutcome::shortTransfer;
  }
  // One data sector in the span is enough to take the whole read this way.
  if (spanTouchesDataTrack(d->config, lba, count)) {
    if (type == SECTOR_TYPE_CDDA) return fail(d, SENSE_ILLEGAL_MODE_FOR_TRACK, sense);
    // A read of any sector type gets data sectors as they are, without the
    // read model, which reads audio only.
    if (errorBytes != 0) {
      // Zeroed first so that the error field behind each data sector reports no bad byte.
      std::memset(buffer, 0, size_t{count} * perSector);
      for (uint32_t i = 0; i < count; ++i)
        readDiscBytes(d->config, (int64_t{lba} + i) * RAW_SECTOR_SIZE, buffer + size_t{i} * perSector, RAW_SECTOR_SIZE);
      return succeed(d);
    }
    readDiscBytes(d->config, int64_t{lba} * RAW_SECTOR_SIZE, buffer, size_t{count} * RAW_SECTOR_SIZE);
    return succeed(d);
  }
  if (errorBytes == 0) {
    const uint32_t rc = d->reader.readRaw(d->reader.state, lba, static_cast<uint16_t>(count), buffer);
    // Failures the disc causes are counted; others, such as a missing disc, are not.
    if (rc == ERROR_CRC) d->counts.mediumErrors += 1;
    if (rc != NO_ERROR) return fail(d, senseOfReadCode(rc), sense);
    return succeed(d);
  }
  // The reader gives audio and pointers as two blocks, while the drive sends each sector with its
  // own pointers behind it. The separate buffers also mean that a failed read leaves the caller's
  // buffer as it was.
  std::vector<uint8_t> audio(size_t{count} * RAW_SECTOR_SIZE);
  std::vector<uint8_t> pointers(size_t{count} * C2_POINTER_BYTES);
  const uint32_t rc =
      d->reader.readRawC2(d->reader.state, lba, static_cast<uint16_t>(count), audio.data(), pointers.data());
  if (rc == ERROR_CRC) d->counts.mediumErrors += 1;
  if (rc != NO_ERROR) return fail(d, senseOfReadCode(rc), sense);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* out = buffer + size_t{i} * perSector;
    std::memcpy(out, audio.data() + size_t{i} * RAW_SECTOR_SIZE, RAW_SECTOR_SIZE);
    const uint8_t* bits = pointers.data() + size_t{i} * C2_POINTER_BYTES;
    std::memcpy(out + RAW_SECTOR_SIZE, bits, C2_POINTER_BYTES);
    if (errorBytes > C2_POINTER_BYTES) {
      uint8_t block = 0;
      for (uint32_t k = 0; k < C2_POINTER_BYTES; ++k) block |= bits[k];
      out[RAW_SECTOR_SIZE + C2_POINTER_BYTES] = block;
      out[RAW_SECTOR_SIZE + C2_POINTER_BYTES + 1] = 0;
    }
  }
  return succeed(d);
}

// A status query counts as a command that needs the disc, so a program polling it sees the drive
// become ready. The sense is used here and not stored.
int driveStatus(FakeDrive* d) {
  Sense ignored;
  if (mediumReady(d, &ignored)) return CDS_DISC_OK;
  return ignored.asc == SENSE_NOT_READY_NO_MEDIUM.asc ? CDS_NO_DISC : CDS_DRIVE_NOT_READY;
}

// The errno of a kernel request that needs the disc, 0 when it can go on.
int mediumErrno(FakeDrive* d) {
  // Gives a positive errno, which callers negate for answerKernelRequest.
  Sense s;
  if (mediumReady(d, &s)) return 0;
  return s.asc == SENSE_NOT_READY_NO_MEDIUM.asc ? ENOMEDIUM : EIO;
}

// A kernel address in the format asked for, MSF or else LBA; gives the format used.
uint8_t fillAddress(cdrom_addr* addr, uint8_t format, uint32_t lba) {
  if (format != CDROM_MSF) {
    addr->lba = static_cast<int>(lba);
    return CDROM_LBA;
  }
  uint8_t out[4];
  writeAddress(out, lba, true);
  addr->msf.minute = out[1];
  addr->msf.second = out[2];
  addr->msf.frame = out[3];
  return CDROM_MSF;
}

// The entry is both question and answer: the track and address format are read from it, and the
// format is written back as the one used.
int readTocEntry(FakeDrive* d, cdrom_tocentry* entry) {
  const int e = mediumErrno(d);
  if (e != 0) return -e;
  const VirtualDriveConfig& c = d->config;
  uint32_t lba;
  uint8_t control;
  if (entry->cdte_track == CDROM_LEADOUT) {
    // Without this test the lookup of the highest track would be null and the next lines would
    // read through it.
    if (c.tracks.empty()) return -EINVAL;
    lba = c.discSectors;
    control = controlNibble(*trackOf(*d, highestVdriveTrack(c)));
  } else {
    const VdriveTrack* t = trackOf(*d, entry->cdte_track);
    if (t == nullptr) return -EINVAL;
    lba = t->start;
    control = controlNibble(*t);
  }
  entry->cdte_adr = 1;
  entry->cdte_ctrl = control;
  entry->cdte_datamode = (control & 0x04) != 0 ? 1 : 0;
  entry->cdte_format = fillAddress(&entry->cdte_addr, entry->cdte_format, lba);
  return 0;
}

// On a disc of one session the request still succeeds, with xa_flag 0 and the address of sector 0.
// The flag is what tells the caller whether the address means a later session.
int multisession(FakeDrive* d, cdrom_multisession* ms) {
  const int e = mediumErrno(d);
  if (e != 0) return -e;
  const VdriveTrack* opening = trackOf(*d, d->faults.dataSession);
  const uint32_t lba = opening != nullptr ? opening->start : 0;
  ms->xa_flag = opening != nullptr ? 1 : 0;
  ms->addr_format = fillAddress(&ms->addr, ms->addr_format, lba);
  return 0;
}

// The state of the disc comes back as a status value, so a missing disc is an answer here and not
// an errno.
int discStatus(FakeDrive* d) {
  const int e = mediumErrno(d);
  if (e == ENOMEDIUM) return CDS_NO_DISC;
  if (e != 0) return CDS_DRIVE_NOT_READY;
  bool audio = false;
  bool data = false;
  // The condition picks which of the two flags is set. A data track is reported as mode 1 whatever
  // its content.
  for (const VdriveTrack& t : d->config.tracks) (t.data ? data : audio) = true;
  if (audio && data) return CDS_MIXED;
  if (data) return CDS_DATA_1;
  return audio ? CDS_AUDIO : CDS_NO_INFO;
}

}  // namespace

// Both the packet and the ioctl for speed end here. Each call counts, even one that sets the speed
// it already had.
void setFakeSpeed(FakeDrive* drive, uint32_t speed) {
  drive->speed = speed;
  drive->counts.speedChanges += 1;
}

std::string fakeCountsText(const FakeCounts& c) {
  return "read_cd " + std::to_string(c.readCds) + "\nmedium_errors " + std::to_string(c.mediumErrors) +
         "\nhangs " + std::to_string(c.hangs) + "\nhang_ms " + std::to_string(c.hangMilliseconds) +
         "\nshort_transfers " + std::to_string(c.shortTransfers) + "\nrefused " + std::to_string(c.refused) +
         "\nslow_reads " + std::to_string(c.slowReads) + "\nspeed_changes " + std::to_string(c.speedChanges) + "\n";
}

// Builds fixed-format sense of 18 bytes, where the 10 is the number of bytes after the eighth. The
// whole of out is cleared first, so a longer buffer ends in zeros and a shorter one gets the
// beginning. A missing disc gives 0x02 at byte 2 and 0x3A at byte 12.
void writeSense(const Sense& sense, uint8_t* out, size_t length) {
  if (out == nullptr) return;
  uint8_t s[18] = {0x70, 0, sense.key, 0, 0, 0, 0, 10, 0, 0, 0, 0, sense.asc, sense.ascq, 0, 0, 0, 0};
  std::memset(out, 0, length);
  std::memcpy(out, s, length < sizeof s ? length : sizeof s);
}

bool loadFakeDrive(const std::string& text, const std::string& path, FakeDrive* drive,
                   std::string* errorLine) {
  // Works on a copy: the fake's own keys are taken out first, so the parser of virtual drives
  // meets the remaining lines alone. On failure *errorLine says why and the drive must not be
  // used, even though its config may be filled in.
  std::string rest = text;
  KernelFaults faults;
  int dataSessionLine = 0;
  if (!takeFakeKeys(&rest, path, &faults, &dataSessionLine, errorLine)) return false;
  VirtualDriveConfig config;
  if (!parseVirtualDrive(rest, path, &config, errorLine)) return false;
  // From here on the disc image is open, so each later failure has to close it before returning.
  if (openConfiguredDisc(&config, errorLine) != NO_ERROR) return false;
  drive->config = config;
  drive->faults = faults;
  if (faults.dataSession != 0) {
    // Waits until the config is in place, as trackOf looks tracks up in the drive. data_session =
    // 1 on a disc that starts at track 1 is refused because no track stands before it.
    const VdriveTrack* opening = trackOf(*drive, faults.dataSession);
    const VdriveTrack* before = trackOf(*drive, faults.dataSession - 1);
    if (opening == nullptr || before == nullptr || int64_t{before->start} + before->length > opening->start) {
      *errorLine = "Err: " + path + ":" + std::to_string(dataSessionLine) +
                   ": 'data_session' must name a track after the first that starts past the end of the one before";
      closeDiscImage(config.image);
      return false;
    }
  }
  if (makeVirtualDrive(config, &drive->reader) != NO_ERROR) {
    *errorLine = "Err: " + path + ": the virtual drive could not be made";
    closeDiscImage(config.image);
    return false;
  }
  return true;
}

// For a drive that loadFakeDrive filled. The reader was made from the config that holds the image,
// so it is released before the image is closed. Clearing the pointer leaves no reference to a
// closed image.
void unloadFakeDrive(FakeDrive* drive) {
  drive->reader.release(drive->reader.state);
  closeDiscImage(drive->config.image);
  drive->config.image = nullptr;
}

// *sense is written when the outcome is checkCondition and left alone otherwise, so callers start
// with an empty one. The buffer may be null for commands that return no data.
PacketOutcome answerPacket(FakeDrive* drive, const uint8_t cdb[12], uint8_t* buffer, uint32_t length,
                           Sense* sense) {
  switch (cdb[0]) {
    case OP_TEST_UNIT_READY:
      if (!mediumReady(drive, sense)) return fail(drive, *sense, sense);
      return succeed(drive);
    // Hands out the sense of the last failure, then clears it through succeed: a second request in
    // a row reports no error. The answer has to be built before that.
    case OP_REQUEST_SENSE: {
      std::vector<uint8_t> a(18);
      writeSense(drive->lastSense, a.data(), a.size());
      deliver(a, buffer, length);
      return succeed(drive);
    }
    case OP_INQUIRY:
      // This bit asks for a vital product data page, and the fake has none.
      if ((cdb[1] & 0x01) != 0) return fail(drive, SENSE_ILLEGAL_FIELD, sense);
      deliver(inquiryData(), buffer, length);
      return succeed(drive);
    case OP_MODE_SENSE_6:
    case OP_MODE_SENSE_10:
      return modeSense(drive, cdb, buffer, length, sense);
    case OP_READ_TOC:
      return readToc(drive, cdb, buffer, length, sense);
    case OP_READ_CD:
      return readCd(drive, cdb, buffer, length, sense);
    case OP_READ_SUB_CHANNEL:
      return readSubchannel(drive, cdb, buffer, length, sense);
    case OP_SET_CD_SPEED: {
      const uint32_t kbs = uint32_t{cdb[2]} << 8 | cdb[3];
      // 0xFFFF asks for full speed and is stored as 0, no limit. Other rates are rounded up: 704
      // gives 4 and 705 gives 5. Rounding down would turn a rate below 176 into 0 and lift the
      // limit.
      setFakeSpeed(drive, kbs == 0xFFFF ? 0 : (kbs + KB_PER_SECOND_OF_AUDIO - 1) / KB_PER_SECOND_OF_AUDIO);
      return succeed(drive);
    }
    default:
      return fail(drive, SENSE_ILLEGAL_OPERATION, sense);
  }
}

// Returns the ioctl's result, 0 or more, or a negated errno. The caller turns the latter into -1
// and errno.
int answerKernelRequest(FakeDrive* drive, unsigned long request, void* argument) {
  switch (request) {
    case CDROM_GET_CAPABILITY:
      return CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MULTI_SESSION | CDC_MCN |
             CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO | CDC_RESET | CDC_DRIVE_STATUS | CDC_GENERIC_PACKET;
    case CDROM_DRIVE_STATUS:
      return driveStatus(drive);
    case CDROM_DISC_STATUS:
      return discStatus(drive);
    case CDROM_SELECT_SPEED:
      // The speed travels in the argument itself, not in memory it points to.
      setFakeSpeed(drive, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument)));
      return 0;
    // Accepted without effect. For CDROM_MEDIA_CHANGED the 0 also says that the disc is still the
    // same.
    case CDROM_MEDIA_CHANGED:
    case CDROM_LOCKDOOR:
    case CDROM_CLEAR_OPTIONS:
    case CDROM_SET_OPTIONS:
      return 0;
    case CDROMREADTOCHDR: {
      const int e = mediumErrno(drive);
      if (e != 0) return -e;
      // With no track there is no first or last number to report.
      if (drive->config.tracks.empty()) return -EIO;
      cdrom_tochdr* header = static_cast<cdrom_tochdr*>(argument);
      header->cdth_trk0 = static_cast<uint8_t>(drive->config.firstTrack);
      header->cdth_trk1 = static_cast<uint8_t>(highestVdriveTrack(drive->config));
      return 0;
    }
    case CDROMREADTOCENTRY:
      return readTocEntry(drive, static_cast<cdrom_tocentry*>(argument));
    case CDROMMULTISESSION:
      return multisession(drive, static_cast<cdrom_multisession*>(argument));
    case SCSI_GET_ID_AND_LUN: {
      int* idlun = static_cast<int*>(argument);
      idlun[0] = 0;  // target 0, lun 0, channel 0, host 0
      idlun[1] = 1;
      return 0;
    }
    case SCSI_GET_BUS_NUMBER:
      *static_cast<int*>(argument) = 0;
      return 0;
    default:
      // The errno Linux gives for an ioctl that a device does not know.
      return -ENOTTY;
  }
}
