// What a real drive says of its disc beside the table of contents, through
// MMC commands: the Q sub-channel of a sector (READ CD with formatted Q),
// the catalogue number and ISRCs (READ SUB-CHANNEL), and CD-Text (libcdio's
// cdio_get_cdtext). Each gives a system return code.
#pragma once

#include <cdio/cdio.h>

#include <cstdint>
#include <string>

#include "base/disc_info.h"

// The position the Q sub-channel gives at sector; a sector whose Q carries
// a catalogue number or an ISRC instead (one in a hundred or so) is answered
// from the next one.
uint32_t cdioSubchannelQ(CdIo_t* cdio, int32_t sector, SubchannelQ* q);

// The media catalogue number, empty when the drive says none is valid.
uint32_t cdioCatalog(CdIo_t* cdio, std::string* number);

// A track's ISRC, empty when the drive says none is valid.
uint32_t cdioTrackIsrc(CdIo_t* cdio, uint8_t track, std::string* isrc);

// A CD-Text field of a track (0: the disc), empty when the disc has none.
uint32_t cdioCdText(CdIo_t* cdio, uint8_t track, CdTextField field, std::string* text);

// The formatted Q of a reply, 16 bytes: its position when its ADR is 1.
bool positionOfFormattedQ(const uint8_t q[16], SubchannelQ* position);

// The 12 ISRC or 13 catalogue characters of a READ SUB-CHANNEL reply of
// 24 bytes, format 3 or 2; empty when the valid bit is clear.
std::string codeOfSubchannelReply(const uint8_t reply[24], bool isrc);
