/*
 * Reads the position, catalog number, ISRC and CD-Text of a disc through libcdio. The first three
 * come from MMC commands built here and sent by runRead, which turns the driver's outcome into a
 * return code; the reply bytes are then parsed by functions that need no drive. CD-Text comes from
 * libcdio's own reading. A missing code or text is an empty string with NO_ERROR, not a failure.
 */
#include "platform/cdio/cdio_disc_info.h"

#include <cdio/cdtext.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>

#include <cstring>

#include "base/return_codes.h"

namespace {

constexpr unsigned COMMAND_TIMEOUT_MS = 10000;
constexpr uint8_t READ_SUB_CHANNEL = 0x42;
constexpr uint8_t FORMAT_CATALOG = 0x02;
constexpr uint8_t FORMAT_ISRC = 0x03;
constexpr uint32_t REPLY_BYTES = 24;
constexpr int LOOK_AHEAD = 3;  // sectors tried after one whose Q is no position

// Two decimal digits, one in each half of the byte: 0x27 gives 2 * 10 + 7 = 27.
uint8_t fromBcd(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F)); }

// Clears the buffer first, so that a reply shorter than asked for leaves zeros and not stale
// bytes.
uint32_t runRead(CdIo_t* cdio, mmc_cdb_t* cdb, uint8_t* buffer, uint32_t length) {
  std::memset(buffer, 0, length);
  return mmc_run_cmd(cdio, COMMAND_TIMEOUT_MS, cdb, SCSI_MMC_DATA_READ, length, buffer) == DRIVER_OP_SUCCESS
             ? NO_ERROR
             : ERROR_READ_FAULT;
}

uint32_t readSubchannel(CdIo_t* cdio, uint8_t format, uint8_t track, uint8_t reply[REPLY_BYTES]) {
  mmc_cdb_t cdb = {{0}};
  cdb.field[0] = READ_SUB_CHANNEL;
  cdb.field[2] = 0x40;  // the Q sub-channel
  cdb.field[3] = format;
  cdb.field[6] = track;
  cdb.field[8] = REPLY_BYTES;
  return runRead(cdio, &cdb, reply, REPLY_BYTES);
}

}  // namespace

// The low four bits tell what the Q data holds, and only 1 is a position; otherwise position stays
// untouched.
bool positionOfFormattedQ(const uint8_t q[16], SubchannelQ* position) {
  if ((q[0] & 0x0F) != 1) return false;
  position->control = static_cast<uint8_t>(q[0] >> 4);
  position->track = fromBcd(q[1]);
  position->index = fromBcd(q[2]);
  return true;
}

// The top bit of byte 8 says whether a code was found. The characters are copied unchecked, so the
// callers test them with isCatalog or isIsrc.
std::string codeOfSubchannelReply(const uint8_t reply[24], bool isrc) {
  if ((reply[8] & 0x80) == 0) return std::string();
  const size_t length = isrc ? ISRC_LENGTH : CATALOG_LENGTH;
  return std::string(reinterpret_cast<const char*>(reply + 9), length);
}

// Reads up to four sectors until one holds a position, so q may describe a sector up to 3 after
// the one asked for. A failed read ends the search at once.
uint32_t cdioSubchannelQ(CdIo_t* cdio, int32_t sector, SubchannelQ* q) {
  for (int ahead = 0; ahead <= LOOK_AHEAD; ++ahead) {
    // A negative sector becomes its two's complement: -150 is sent as 0xFFFFFF6A.
    const uint32_t lba = static_cast<uint32_t>(sector + ahead);
    mmc_cdb_t cdb = {{0}};
    CDIO_MMC_SET_COMMAND(cdb.field, CDIO_MMC_GPCMD_READ_CD);
    cdb.field[1] = 0x04;  // CD-DA sectors
    cdb.field[2] = static_cast<uint8_t>(lba >> 24);
    cdb.field[3] = static_cast<uint8_t>(lba >> 16);
    cdb.field[4] = static_cast<uint8_t>(lba >> 8);
    cdb.field[5] = static_cast<uint8_t>(lba);
    cdb.field[8] = 1;
    cdb.field[9] = 0x00;   // no user data: the sub-channel alone
    cdb.field[10] = 0x02;  // formatted Q, 16 bytes
    uint8_t formatted[16];
    const uint32_t rc = runRead(cdio, &cdb, formatted, sizeof formatted);
    if (rc != NO_ERROR) return rc;
    if (positionOfFormattedQ(formatted, q)) return NO_ERROR;
  }
  return ERROR_READ_FAULT;
}

uint32_t cdioCatalog(CdIo_t* cdio, std::string* number) {
  uint8_t reply[REPLY_BYTES];
  const uint32_t rc = readSubchannel(cdio, FORMAT_CATALOG, 0, reply);
  if (rc != NO_ERROR) return rc;
  const std::string code = codeOfSubchannelReply(reply, false);
  *number = isCatalog(code) ? code : std::string();
  return NO_ERROR;
}

uint32_t cdioTrackIsrc(CdIo_t* cdio, uint8_t track, std::string* isrc) {
  uint8_t reply[REPLY_BYTES];
  const uint32_t rc = readSubchannel(cdio, FORMAT_ISRC, track, reply);
  if (rc != NO_ERROR) return rc;
  const std::string code = codeOfSubchannelReply(reply, true);
  *isrc = isIsrc(code) ? code : std::string();
  return NO_ERROR;
}

uint32_t cdioCdText(CdIo_t* cdio, uint8_t track, CdTextField field, std::string* text) {
  text->clear();
  // libcdio reads the disc's CD-Text once and keeps it with the handle.
  const cdtext_t* all = cdio_get_cdtext(cdio);
  if (all == nullptr) return NO_ERROR;
  const cdtext_field_t which = field == CdTextField::Title       ? CDTEXT_FIELD_TITLE
                               : field == CdTextField::Performer ? CDTEXT_FIELD_PERFORMER
                                                                 : CDTEXT_FIELD_SONGWRITER;
  const char* value = cdtext_get_const(all, which, track);
  // Assigning a null pointer to a std::string is undefined, so text stays empty for a missing
  // field.
  if (value != nullptr) *text = value;
  return NO_ERROR;
}
