// What libcdio reports of a real drive, turned into status bits, disc times,
// control bytes and return codes: on values, since no drive is at hand.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "cdrom/cd_drive.h"
#include "platform/cdio/cdio_translate.h"
#include "base/return_codes.h"

namespace {

// Tables of plain values drive the functions that stand between libcdio's answers and the
// program's own codes. Each test walks its rows through one function and compares the result
// exactly, with the row's name or input shown on failure; the tests share no state and can run in
// any order. The sense tests join up: senseDataOf gives key -1 when a reply says nothing, and
// returnCodeOf and worthWaitingFor take that same -1 as "no sense data". Where a function can
// refuse its input, the rows also pin down what the caller gets back then.
TEST(CdioTranslate, CapabilitiesToStatusBits) {
  const struct {
    const char* name;
    // An ERROR or UNKNOWN bit voids the other bits of its word: UNKNOWN together with READ_AUDIO
    // expects 0, not STATUS_PLAYS_AUDIO.
    uint32_t read;
    uint32_t write;
    // The CD writer row sets the eject bit here and expects no status bit for it.
    uint32_t misc;
    // A missing disc is reported apart from the capability words, so STATUS_NO_DISC must survive
    // even when those words carry the error bit.
    bool disc;
    // READ_CD_DA yields two bits, raw and CD-DA reading, while READ_AUDIO yields only playing. A
    // CD or DVD write bit is enough for STATUS_CAN_WRITE, but burn-proof without one is not.
    uint32_t status;
  } cases[] = {
      {"a plain reader of audio", CDIO_DRIVE_CAP_READ_AUDIO | CDIO_DRIVE_CAP_READ_CD_DA, 0, 0, true,
       STATUS_READS_RAW | STATUS_READS_CDDA | STATUS_PLAYS_AUDIO},
      {"CD-DA without playing", CDIO_DRIVE_CAP_READ_CD_DA | CDIO_DRIVE_CAP_READ_CD_R, 0, 0, true,
       STATUS_READS_RAW | STATUS_READS_CDDA},
      {"a player that cannot read audio", CDIO_DRIVE_CAP_READ_AUDIO | CDIO_DRIVE_CAP_READ_DVD_ROM, 0, 0, true,
       STATUS_PLAYS_AUDIO},
      {"a CD writer", CDIO_DRIVE_CAP_READ_CD_DA, CDIO_DRIVE_CAP_WRITE_CD_RW, CDIO_DRIVE_CAP_MISC_EJECT, true,
       STATUS_READS_RAW | STATUS_READS_CDDA | STATUS_CAN_WRITE},
      {"a DVD writer", 0, CDIO_DRIVE_CAP_WRITE_DVD_R, 0, true, STATUS_CAN_WRITE},
      {"burn-proof alone writes nothing", 0, CDIO_DRIVE_CAP_WRITE_BURN_PROOF, 0, true, 0},
      {"no disc", CDIO_DRIVE_CAP_READ_CD_DA, 0, 0, false, STATUS_READS_RAW | STATUS_READS_CDDA | STATUS_NO_DISC},
      {"capabilities that failed say nothing", CDIO_DRIVE_CAP_ERROR | CDIO_DRIVE_CAP_READ_CD_DA,
       CDIO_DRIVE_CAP_ERROR | CDIO_DRIVE_CAP_WRITE_CD_R, CDIO_DRIVE_CAP_ERROR, false, STATUS_NO_DISC},
      {"unknown capabilities say nothing", CDIO_DRIVE_CAP_UNKNOWN | CDIO_DRIVE_CAP_READ_AUDIO,
       CDIO_DRIVE_CAP_UNKNOWN | CDIO_DRIVE_CAP_WRITE_CD_R, 0, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusOfCapabilities(c.read, c.write, c.misc, c.disc), c.status) << c.name;
    // Interleaving, prefetching and disc-time addressing are never claimed.
    EXPECT_EQ(statusOfCapabilities(c.read, c.write, c.misc, c.disc) &
                  (STATUS_INTERLEAVING | STATUS_PREFETCHING | STATUS_MSF_ADDRESSING),
              0u)
        << c.name;
  }
}

// The packed time holds minute, second and frame in one byte each, from bit 16 down, after 150
// sectors are added for the two seconds ahead of sector 0. Sector 4503 becomes 4653 frames, which
// is 1 minute (4500), 2 seconds (150) and 3 frames: 0x00010203.
TEST(CdioTranslate, SectorNumbersToDiscTimes) {
  const struct {
    lsn_t lsn;
    bool valid;
    // Sector 1151850 becomes 256:00:00, whose minute no longer fits a byte; the expected 0 shows
    // that it wraps and does not spill into bit 24, and that the call still succeeds.
    uint32_t msf;
  } cases[] = {
      {0, true, 0x00000200},       {1, true, 0x00000201},        {74, true, 0x0000024A},
      {4350, true, 0x00010000},    {4503, true, 0x00010203},     {359849, true, 0x004F3B4A},
      {1151849, true, 0x00FF3B4A}, {1151850, true, 0x00000000},  // the minute keeps its byte
      {-1, false, 0},              {CDIO_INVALID_LSN, false, 0}, {-150, false, 0},
  };
  for (const auto& c : cases) {
    // The marker shows that a refused sector number leaves the caller's variable as it was.
    // Negative sectors are refused even where adding 150 would give a valid time, as -1 would give
    // 00:01:74.
    uint32_t msf = 0xDEADBEEF;
    EXPECT_EQ(packedMsfOfLsn(c.lsn, &msf), c.valid) << c.lsn;
    EXPECT_EQ(msf, c.valid ? c.msf : 0xDEADBEEF) << c.lsn;
  }
}

// The control byte is a sum of independent bits: 0x40 for a data track of whatever format, 0x08
// for four channels, 0x02 for copy permitted and 0x01 for pre-emphasis. The row with everything
// set gives 0x40 + 0x08 + 0x02 + 0x01 = 0x4B.
TEST(CdioTranslate, TrackFormatAndFlagsToControlByte) {
  const struct {
    const char* name;
    track_format_t format;
    // A flag counts only when it is CDIO_TRACK_FLAG_TRUE. UNKNOWN and ERROR are nonzero too, so a
    // plain test for nonzero would set bits that the drive never reported.
    track_flag_t copy;
    track_flag_t emphasis;
    // libcdio can answer with a negative error code in place of a count; -2 must not set the
    // four-channel bit.
    int channels;
    uint8_t control;
  } cases[] = {
      {"plain audio", TRACK_FORMAT_AUDIO, CDIO_TRACK_FLAG_FALSE, CDIO_TRACK_FLAG_FALSE, 2, 0x00},
      {"mode 1 data", TRACK_FORMAT_DATA, CDIO_TRACK_FLAG_FALSE, CDIO_TRACK_FLAG_FALSE, 2, 0x40},
      {"mode 2 data", TRACK_FORMAT_XA, CDIO_TRACK_FLAG_FALSE, CDIO_TRACK_FLAG_FALSE, 2, 0x40},
      {"CD-i", TRACK_FORMAT_CDI, CDIO_TRACK_FLAG_FALSE, CDIO_TRACK_FLAG_FALSE, 2, 0x40},
      {"PlayStation", TRACK_FORMAT_PSX, CDIO_TRACK_FLAG_FALSE, CDIO_TRACK_FLAG_FALSE, 2, 0x40},
      {"copy permitted", TRACK_FORMAT_AUDIO, CDIO_TRACK_FLAG_TRUE, CDIO_TRACK_FLAG_FALSE, 2, 0x02},
      {"pre-emphasis", TRACK_FORMAT_AUDIO, CDIO_TRACK_FLAG_FALSE, CDIO_TRACK_FLAG_TRUE, 2, 0x01},
      {"four channels", TRACK_FORMAT_AUDIO, CDIO_TRACK_FLAG_FALSE, CDIO_TRACK_FLAG_FALSE, 4, 0x08},
      {"everything", TRACK_FORMAT_DATA, CDIO_TRACK_FLAG_TRUE, CDIO_TRACK_FLAG_TRUE, 4, 0x4B},
      {"flags libcdio cannot tell", TRACK_FORMAT_AUDIO, CDIO_TRACK_FLAG_UNKNOWN, CDIO_TRACK_FLAG_ERROR, -2, 0x00},
  };
  for (const auto& c : cases)
    EXPECT_EQ(controlByteOf(c.format, c.copy, c.emphasis, c.channels), c.control) << c.name;
}

// Sense data, when present, decides the result for both DRIVER_OP_MMC_SENSE_DATA and
// DRIVER_OP_ERROR: a plain error is ERROR_READ_FAULT, but with key 0x3 beside it the result is
// ERROR_CRC. Codes that the mapping does not know, negative or positive, end as ERROR_GEN_FAILURE.
TEST(CdioTranslate, LibcdioCodesToReturnCodes) {
  const struct {
    const char* name;
    int code;
    // -1 stands for no sense data; 0 would not do, since it is a real sense key.
    int senseKey;
    // The additional code splits key 0x5: 0x21 means an address out of range and gives
    // ERROR_SECTOR_NOT_FOUND, while 0x20, 0x24 and 0x64 give ERROR_INVALID_PARAMETER.
    int asc;
    uint32_t rc;
  } cases[] = {
      {"success", DRIVER_OP_SUCCESS, -1, 0, NO_ERROR},
      {"an error", DRIVER_OP_ERROR, -1, 0, ERROR_READ_FAULT},
      {"unsupported", DRIVER_OP_UNSUPPORTED, -1, 0, ERROR_INVALID_FUNCTION},
      {"not initialised", DRIVER_OP_UNINIT, -1, 0, ERROR_NOT_READY},
      {"not permitted", DRIVER_OP_NOT_PERMITTED, -1, 0, ERROR_ACCESS_DENIED},
      {"a bad parameter", DRIVER_OP_BAD_PARAMETER, -1, 0, ERROR_INVALID_PARAMETER},
      {"a bad pointer", DRIVER_OP_BAD_POINTER, -1, 0, ERROR_INVALID_PARAMETER},
      {"no driver", DRIVER_OP_NO_DRIVER, -1, 0, ERROR_GEN_FAILURE},
      {"sense: not ready", DRIVER_OP_MMC_SENSE_DATA, 0x2, 0x3A, ERROR_NOT_READY},
      {"sense: medium error", DRIVER_OP_MMC_SENSE_DATA, 0x3, 0x11, ERROR_CRC},
      {"sense: hardware error", DRIVER_OP_MMC_SENSE_DATA, 0x4, 0x00, ERROR_GEN_FAILURE},
      {"sense: address out of range", DRIVER_OP_MMC_SENSE_DATA, 0x5, 0x21, ERROR_SECTOR_NOT_FOUND},
      {"sense: another illegal request", DRIVER_OP_MMC_SENSE_DATA, 0x5, 0x24, ERROR_INVALID_PARAMETER},
      {"sense: the disc changed", DRIVER_OP_MMC_SENSE_DATA, 0x6, 0x28, ERROR_NOT_READY},
      {"sense: aborted", DRIVER_OP_MMC_SENSE_DATA, 0xB, 0x00, ERROR_READ_FAULT},
      {"sense data that could not be had", DRIVER_OP_MMC_SENSE_DATA, -1, 0, ERROR_READ_FAULT},
      // libcdio's GNU/Linux driver says DRIVER_OP_ERROR and leaves the sense data beside it.
      {"an error with a medium error's sense", DRIVER_OP_ERROR, 0x3, 0x11, ERROR_CRC},
      {"an error with no medium", DRIVER_OP_ERROR, 0x2, 0x3A, ERROR_NOT_READY},
      {"an error with the address out of range", DRIVER_OP_ERROR, 0x5, 0x21, ERROR_SECTOR_NOT_FOUND},
      {"an error: audio read of a data track", DRIVER_OP_ERROR, 0x5, 0x64, ERROR_INVALID_PARAMETER},
      {"an error: unknown command", DRIVER_OP_ERROR, 0x5, 0x20, ERROR_INVALID_PARAMETER},
      {"an error with a unit attention", DRIVER_OP_ERROR, 0x6, 0x29, ERROR_NOT_READY},
      {"an error with an aborted command", DRIVER_OP_ERROR, 0xB, 0x00, ERROR_READ_FAULT},
      {"a code outside the enum", -9, -1, 0, ERROR_GEN_FAILURE},
      {"a positive code", 7, -1, 0, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) EXPECT_EQ(returnCodeOf(c.code, c.senseKey, c.asc), c.rc) << c.name;
}

TEST(CdioTranslate, SenseRepliesThatSaySomething) {
  const struct {
    const char* name;
    // Codes 0x70 and 0x71 are fixed format, and 0x72 is descriptor format. A zeroed buffer has
    // code 0x00 and so is not mistaken for a reply.
    int response;
    int key;
    int asc;
    int ascq;
    // Key 0 is dropped only when the additional code is 0 as well; with 0x5D beside it the reply
    // still says something, and key 0 is kept.
    int expectedKey;  // -1: no sense data
  } cases[] = {
      {"a current error", 0x70, 0x3, 0x11, 0x05, 0x3},
      {"a deferred error", 0x71, 0x2, 0x04, 0x01, 0x2},
      {"descriptor format", 0x72, 0x5, 0x21, 0x00, 0x5},
      {"a reply never filled in", 0x00, 0x0, 0x00, 0x00, -1},
      {"another response code", 0x7F, 0x3, 0x11, 0x00, -1},
      {"no sense", 0x70, 0x0, 0x00, 0x00, -1},
      {"no sense key but a code", 0x70, 0x0, 0x5D, 0x00, 0x0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SenseData sense = senseDataOf(c.response, c.key, c.asc, c.ascq);
    EXPECT_EQ(sense.key, c.expectedKey);
    // Without sense data only the key is specified, so the other two fields go unchecked.
    if (c.expectedKey >= 0) {
      EXPECT_EQ(sense.asc, c.asc);
      EXPECT_EQ(sense.ascq, c.ascq);
    }
  }
}

TEST(CdioTranslate, OnlyADriveBecomingReadyIsWaitedFor) {
  const struct {
    const char* name;
    // Key, additional code and qualifier, in that order. All three matter: 0x2/0x04/0x01 is worth
    // a wait, but 0x2/0x04/0x02 needs a start command and would not clear by waiting.
    SenseData sense;
    bool wait;
  } cases[] = {
      {"becoming ready", {0x2, 0x04, 0x01}, true},
      {"the medium may have changed", {0x6, 0x28, 0x00}, true},
      {"no medium", {0x2, 0x3A, 0x00}, false},
      {"needs a start command", {0x2, 0x04, 0x02}, false},
      {"a medium error", {0x3, 0x11, 0x05}, false},
      {"no sense data", {-1, 0, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(worthWaitingFor(c.sense), c.wait) << c.name;
}

// A full TOC of descriptors (session, point, minute, second, frame of the point's time).
std::vector<uint8_t> fullToc(const std::vector<std::array<uint8_t, 5>>& entries) {
  // Two bytes of length, filled in below, then the first and last session numbers.
  std::vector<uint8_t> toc = {0, 0, 1, 2};
  for (const auto& e : entries) {
    // The point sits in byte 3 and its time in bytes 8 to 10; bytes 4 to 6 are the running time,
    // left zero here so that a reader taking the wrong triple gets a wrong answer.
    const uint8_t d[11] = {e[0], 0x10, 0, e[1], 0, 0, 0, 0, e[2], e[3], e[4]};
    toc.insert(toc.end(), d, d + 11);
  }
  // The length is big-endian and does not count its own two bytes: four descriptors make 4 + 44 =
  // 48 bytes, told as 46.
  const size_t told = toc.size() - 2;
  toc[0] = static_cast<uint8_t>(told >> 8);
  toc[1] = static_cast<uint8_t>(told);
  return toc;
}

TEST(CdioTranslate, TheFirstSessionsLeadOutFromTheFullToc) {
  const struct {
    const char* name;
    std::vector<uint8_t> toc;
    // Point 0xA2 carries the lead-out, and sectors are the time less 150 frames: 00:02:01 is 151
    // frames, so sector 1. 00:01:74 would be sector -1 and is invalid.
    lsn_t leadOut;
  } cases[] = {
      // Session 1 ends at 01:36:00, sector 7050; session 2's lead-out comes later.
      {"an enhanced CD", fullToc({{1, 0xA0, 1, 0, 0}, {1, 0xA2, 1, 36, 0}, {1, 1, 0, 2, 0}, {2, 0xA2, 4, 28, 0}}),
       7050},
      {"session 2 listed first", fullToc({{2, 0xA2, 4, 28, 0}, {1, 0xA2, 0, 2, 1}}), 1},
      {"no lead-out of session 1", fullToc({{1, 0xA0, 1, 0, 0}, {2, 0xA2, 4, 28, 0}}), CDIO_INVALID_LSN},
      {"a time before sector 0", fullToc({{1, 0xA2, 0, 1, 74}}), CDIO_INVALID_LSN},
      {"seconds past 59", fullToc({{1, 0xA2, 1, 60, 0}}), CDIO_INVALID_LSN},
      {"a header alone", {0, 2, 1, 1}, CDIO_INVALID_LSN},
      {"too short for a header", {0, 2}, CDIO_INVALID_LSN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstSessionLeadOut(c.toc.data(), c.toc.size()), c.leadOut);
  }
  // A descriptor past the length the header gives is not read.
  std::vector<uint8_t> cut = fullToc({{1, 0xA0, 1, 0, 0}, {1, 0xA2, 1, 36, 0}});
  // 2 session bytes and one 11-byte descriptor: the lead-out is still in the buffer but outside
  // the told length.
  cut[1] = 2 + 11;
  EXPECT_EQ(firstSessionLeadOut(cut.data(), cut.size()), CDIO_INVALID_LSN);
}

}  // namespace
