// The fake CD drive's answers, as plain calls: what libcdio's GNU/Linux
// driver gets back for each command, and the faults of its own keys.
#include <gtest/gtest.h>

#include <linux/cdrom.h>

#include <string>
#include <vector>

#include "../fake_cdrom/fake_drive.h"
#include "base/sectors.h"
#include "platform/virtual/disc_content.h"
#include "platform/cdio/cdio_translate.h"

namespace {

// A drive loaded from text, unloaded again at the end of the test.
struct LoadedDrive {
  explicit LoadedDrive(const std::string& text) {
    std::string error;
    loaded = loadFakeDrive(text, "fake.vdrive", &drive, &error);
    EXPECT_TRUE(loaded) << error;
  }
  ~LoadedDrive() {
    // Only a drive that was loaded is unloaded; after a failed load the expectation above has
    // already reported the error.
    if (loaded) unloadFakeDrive(&drive);
  }
  FakeDrive drive;
  bool loaded = false;
};

struct Answer {
  PacketOutcome outcome;
  Sense sense;
  std::vector<uint8_t> data;
};

Answer send(FakeDrive* drive, std::vector<uint8_t> cdb, uint32_t length) {
  // Commands are written as short as they can be and filled with zeros to 12 bytes, because
  // answerPacket gets a bare pointer with no length.
  cdb.resize(12, 0);
  Answer a;
  // The buffer starts out as 0xEE, so a byte the drive never wrote can't pass for a zero in its
  // answer.
  a.data.assign(length, 0xEE);
  a.outcome = answerPacket(drive, cdb.data(), a.data.data(), length, &a.sense);
  return a;
}

// READ CD of count sectors from lba, of the given expected sector type.
std::vector<uint8_t> readCd(uint32_t lba, uint32_t count, uint8_t type = 1) {
  // Sector and count go in with the highest byte first: sector 7024 is 0x1B70 and becomes 00 00 1B
  // 70. The expected type sits from bit 2 of the second byte: 0 is any, 1 audio, 2 mode 1. The
  // 0x10 asks for the user data without C2 pointers.
  return {0xBE, static_cast<uint8_t>(type << 2), static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
          static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), static_cast<uint8_t>(count >> 16),
          static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0x10, 0, 0};
}

std::string senseText(const Answer& a) {
  char text[16];
  std::snprintf(text, sizeof text, "%X/%02X/%02X", a.sense.key, a.sense.asc, a.sense.ascq);
  // The sense codes are shown only for a check condition. A good or refused command is named by
  // its outcome, whatever the sense holds.
  return a.outcome == PacketOutcome::good ? "good" : a.outcome == PacketOutcome::hostRefused ? "refused" : text;
}

// The audio ends at 4050 + 3000 = 7050 and the data track starts at 18450, so sectors 7050 to
// 18449 are the gap between the sessions.
const char* const ENHANCED =
    "tracks = 2250 1800 3000 1500:data\nstarts = 0 2250 4050 18450\ndata_session = 4\nbad_sectors = 100\n";

}  // namespace

TEST(FakeDrive, CommandsAnsweredAsARealDriveWould) {
  // Where a border matters the cases sit on both sides of it. From 7023, 27 sectors end at 7049,
  // the last of the audio; from 7024 they take in 7050, the first of the gap. A read of 27 passes
  // a host limit of 27 and is refused at 26. The read from 90 runs into the data track at 100,
  // which is a fault only when audio was asked for.
  const struct {
    const char* name;
    const char* text;
    std::vector<uint8_t> cdb;
    uint32_t length;
    const char* answer;
  } cases[] = {
      {"an unknown command", "", {0xA8}, 0, "5/20/00"},
      {"a vital-data inquiry", "", {0x12, 0x01, 0x80, 0, 36}, 36, "5/24/00"},
      {"a mode page the fake lacks", "", {0x5A, 0, 0x0E, 0, 0, 0, 0, 0, 64}, 64, "5/24/00"},
      {"test unit ready", "", {0x00}, 0, "good"},
      {"no disc", "no_disc = yes\n", {0x00}, 0, "2/3A/00"},
      {"an audio read", "", readCd(10, 27), 27 * RAW_SECTOR_SIZE, "good"},
      {"an audio read of a data sector", "tracks = 100 100:data\n", readCd(90, 27), 27 * RAW_SECTOR_SIZE, "5/64/00"},
      {"a read of any type of a data sector", "tracks = 100 100:data\n", readCd(90, 27, 0), 27 * RAW_SECTOR_SIZE,
       "good"},
      {"a read of mode 1 sectors", "", readCd(0, 1, 2), RAW_SECTOR_SIZE, "5/24/00"},
      {"a read past the disc", "", readCd(7040, 27), 27 * RAW_SECTOR_SIZE, "5/21/00"},
      {"a bad sector", "bad_sectors = 20\n", readCd(10, 27), 27 * RAW_SECTOR_SIZE, "3/11/05"},
      {"a failed read", "read_errors = 1\n", readCd(10, 27), 27 * RAW_SECTOR_SIZE, "B/00/00"},
      {"more than the host carries", "max_transfer = 26\n", readCd(10, 27), 27 * RAW_SECTOR_SIZE, "refused"},
      {"as much as the host carries", "max_transfer = 27\n", readCd(10, 27), 27 * RAW_SECTOR_SIZE, "good"},
      {"a buffer too short", "", readCd(10, 27), 26 * RAW_SECTOR_SIZE, "5/24/00"},
      {"the end of the audio session", ENHANCED, readCd(7023, 27), 27 * RAW_SECTOR_SIZE, "good"},
      {"into the gap between the sessions", ENHANCED, readCd(7024, 27), 27 * RAW_SECTOR_SIZE, "5/21/00"},
      {"the last sector of the gap", ENHANCED, readCd(18449, 1, 0), RAW_SECTOR_SIZE, "5/21/00"},
      {"the data session", ENHANCED, readCd(18450, 27, 0), 27 * RAW_SECTOR_SIZE, "good"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedDrive d(c.text);
    const Answer a = send(&d.drive, c.cdb, c.length);
    EXPECT_EQ(senseText(a), c.answer);
    // REQUEST SENSE tells the same again.
    const Answer sense = send(&d.drive, {0x03, 0, 0, 0, 18}, 18);
    EXPECT_EQ(sense.data[0], 0x70);
    // A refused command never reached the drive, so like a good one it leaves no sense behind and
    // the key reads 0.
    EXPECT_EQ(sense.data[2], a.outcome == PacketOutcome::checkCondition ? a.sense.key : 0);
    EXPECT_EQ(sense.data[12], a.outcome == PacketOutcome::checkCondition ? a.sense.asc : 0);
  }
}

// READ CD of CD-DA sectors with the C2 error field: 1 for 294 bytes of
// pointers a sector, 2 for 296 with the block error byte.
std::vector<uint8_t> readCdWithC2(uint32_t lba, uint32_t count, uint8_t field) {
  std::vector<uint8_t> cdb = readCd(lba, count);
  // The field takes bits 1 and 2, beside the bit for the user data: 1 gives 0x12 and 2 gives 0x14.
  cdb[9] = static_cast<uint8_t>(0x10 | field << 1);
  return cdb;
}

TEST(FakeDrive, ReadCdWithTheC2ErrorFieldWhereTheDriveReportsIt) {
  // One bit for each of the 2352 bytes makes 294 bytes of pointers a sector. A buffer with 293 is
  // 3 bytes short over the three sectors and is rejected as a whole.
  const struct {
    const char* name;
    const char* text;
    uint8_t field;
    uint32_t length;
    const char* answer;
  } cases[] = {
      {"a drive without C2", "byte_errors = 2\n", 1, 3 * (RAW_SECTOR_SIZE + 294), "5/24/00"},
      {"pointers", "byte_errors = 2\nc2 = exact\n", 1, 3 * (RAW_SECTOR_SIZE + 294), "good"},
      {"pointers and the block error byte", "byte_errors = 2\nc2 = exact\n", 2, 3 * (RAW_SECTOR_SIZE + 296), "good"},
      {"a buffer short of the pointers", "c2 = exact\n", 1, 3 * (RAW_SECTOR_SIZE + 293), "5/24/00"},
      {"the reserved field value", "c2 = exact\n", 3, 3 * (RAW_SECTOR_SIZE + 296), "5/24/00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedDrive d(c.text);
    const Answer a = send(&d.drive, readCdWithC2(10, 3, c.field), c.length);
    EXPECT_EQ(senseText(a), c.answer);
    // A rejected command has no sectors to compare.
    if (a.outcome != PacketOutcome::good) continue;
    // Every misread byte flagged at its place, and no other; the block error
    // byte the OR of the sector's pointers.
    const uint32_t block = c.field == 1 ? RAW_SECTOR_SIZE + 294 : RAW_SECTOR_SIZE + 296;
    std::vector<uint8_t> truth(3 * RAW_SECTOR_SIZE);
    // The true bytes come from the disc's description and not from the drive, starting at sector
    // 10 like the read. Planted errors are therefore in the answer only.
    readDiscBytes(d.drive.config, 10 * int64_t{RAW_SECTOR_SIZE}, truth.data(), truth.size());
    uint32_t wrong = 0;
    for (uint32_t s = 0; s < 3; ++s) {
      const uint8_t* sector = a.data.data() + s * block;
      uint8_t any = 0;
      for (uint32_t i = 0; i < 294; ++i) any |= sector[RAW_SECTOR_SIZE + i];
      for (uint32_t i = 0; i < RAW_SECTOR_SIZE; ++i) {
        const bool differs = sector[i] != truth[s * RAW_SECTOR_SIZE + i];
        // The pointers run from the highest bit down: byte 0 of the sector is 0x80 of the first
        // pointer byte, byte 9 is 0x40 of the second.
        const bool flagged = (sector[RAW_SECTOR_SIZE + i / 8] & (0x80u >> (i % 8))) != 0;
        EXPECT_EQ(flagged, differs) << "sector " << s << " byte " << i;
        wrong += differs;
      }
      if (c.field == 2) {
        EXPECT_EQ(sector[RAW_SECTOR_SIZE + 294], any);
      }
    }
    // Exactly the two planted errors. Without this the loop would also pass on an answer with no
    // error and no flag.
    EXPECT_EQ(wrong, 2u);
  }
}

TEST(FakeDrive, TheCapabilitiesPageTellsOfC2) {
  for (const char* text : {"", "c2 = exact\n"}) {
    SCOPED_TRACE(text);
    LoadedDrive d(text);
    const Answer a = send(&d.drive, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 64}, 64);
    ASSERT_EQ(senseText(a), "good");
    // The page follows a mode header of 8 bytes, and bit 0x10 of its byte 5 says that C2 pointers
    // are supported. It must agree with what READ CD accepts, as a host decides by this bit
    // whether to ask for them.
    EXPECT_EQ((a.data[8 + 5] & 0x10) != 0, std::string(text) == "c2 = exact\n");
  }
}

TEST(FakeDrive, BecomesReadyAfterItsCount) {
  LoadedDrive d("not_ready = 3\n");
  // Each of these commands uses up one of the three refusals, and the fourth, at the end of the
  // test, is the first to succeed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(senseText(send(&d.drive, {0x00}, 0)), "2/04/01") << i;
  // The inquiry needs no disc and is answered all along.
  const Answer inquiry = send(&d.drive, {0x12, 0, 0, 0, 36}, 36);
  EXPECT_EQ(inquiry.outcome, PacketOutcome::good);
  EXPECT_EQ(inquiry.data[0], 0x05);
  // The vendor field is 8 bytes wide, from byte 8 to byte 15, and this name fills it without
  // padding.
  EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 16), "VOSTREL2");
  EXPECT_EQ(senseText(send(&d.drive, {0x00}, 0)), "good");
}

TEST(FakeDrive, TheTocOfAnEnhancedCd) {
  LoadedDrive d(ENHANCED);
  // Format 0: the tracks of both sessions and the disc's lead-out.
  const Answer toc = send(&d.drive, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24}, 804);
  ASSERT_EQ(toc.outcome, PacketOutcome::good);
  // Five entries of 8 bytes, four tracks and the lead-out, plus the two bytes of track numbers.
  // The length doesn't count its own two bytes, so it is 42 for an answer of 44.
  EXPECT_EQ(toc.data[1], 2 + 5 * 8);
  EXPECT_EQ(toc.data[2], 1);
  EXPECT_EQ(toc.data[3], 4);
  const uint8_t dataTrack[8] = {0, 0x14, 4, 0, 0, 0, 0x48, 0x12};  // 18450
  // After the 4 bytes of header the fourth entry begins 3 * 8 = 24 bytes on. Its 0x14 marks a data
  // track, and 0x4812 is 18450.
  EXPECT_EQ(std::vector<uint8_t>(toc.data.begin() + 4 + 24, toc.data.begin() + 4 + 32),
            std::vector<uint8_t>(dataTrack, dataTrack + 8));
  EXPECT_EQ(toc.data[4 + 32 + 2], 0xAA);
  // Format 1: the last session opens with track 4.
  const Answer sessions = send(&d.drive, {0x43, 0, 1, 0, 0, 0, 0, 0, 12}, 12);
  ASSERT_EQ(sessions.outcome, PacketOutcome::good);
  EXPECT_EQ(sessions.data[3], 2);
  EXPECT_EQ(sessions.data[6], 4);
  // Format 2: the first session's lead-out is where its audio ends.
  const Answer full = send(&d.drive, {0x43, 0x02, 2, 0, 0, 0, 0, 0x08, 0}, 2048);
  ASSERT_EQ(full.outcome, PacketOutcome::good);
  // The full table goes through the platform's own parser, so this also checks that the two agree
  // on its layout. The result is 4050 + 3000 = 7050, the end of track 3 and not the start of track
  // 4.
  EXPECT_EQ(firstSessionLeadOut(full.data.data(), full.data.size()), 7050);
  // The kernel's own requests: the last session's start, a track entry.
  cdrom_multisession ms = {};
  ms.addr_format = CDROM_LBA;
  EXPECT_EQ(answerKernelRequest(&d.drive, CDROMMULTISESSION, &ms), 0);
  EXPECT_EQ(ms.addr.lba, 18450);
  EXPECT_EQ(ms.xa_flag, 1);
  cdrom_tocentry entry = {};
  entry.cdte_track = 3;
  entry.cdte_format = CDROM_MSF;
  EXPECT_EQ(answerKernelRequest(&d.drive, CDROMREADTOCENTRY, &entry), 0);
  EXPECT_EQ(entry.cdte_ctrl, 0);
  // Times on a disc count from 150 sectors before sector 0. Track 3 at 4050 is therefore 4200
  // frames, or 0:56:00.
  EXPECT_EQ(entry.cdte_addr.msf.minute * 4500 + entry.cdte_addr.msf.second * 75 + entry.cdte_addr.msf.frame,
            4050 + 150);
  entry.cdte_track = 9;
  // A track the disc doesn't have is a bad argument, while a request the fake doesn't know, as
  // further down, gets -ENOTTY.
  EXPECT_EQ(answerKernelRequest(&d.drive, CDROMREADTOCENTRY, &entry), -EINVAL);
  EXPECT_EQ(answerKernelRequest(&d.drive, CDROM_DISC_STATUS, nullptr), CDS_MIXED);
  EXPECT_EQ(answerKernelRequest(&d.drive, 0x1234, nullptr), -ENOTTY);
}

TEST(FakeDrive, DescriptionFaults) {
  const struct {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"a fake key without a number", "not_ready = soon\n", "Err: fake.vdrive:1: bad value 'soon' for 'not_ready'"},
      // The fake's lines stay as blank lines: a fault further down keeps its line number.
      {"a fault after a fake key", "max_transfer = 25\ntempo = 3\n", "Err: fake.vdrive:2: unknown key 'tempo'"},
      {"a data session of the first track", "tracks = 100 100\ndata_session = 1\n",
       "Err: fake.vdrive:2: 'data_session' must name a track after the first that starts past the end of the one before"},
      {"a data session past the tracks", "data_session = 4\n",
       "Err: fake.vdrive:1: 'data_session' must name a track after the first that starts past the end of the one before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain drive and not a LoadedDrive, which would report the failed load as a failure of the
    // test.
    FakeDrive drive;
    std::string error;
    EXPECT_FALSE(loadFakeDrive(c.text, "fake.vdrive", &drive, &error));
    EXPECT_EQ(error, c.error);
  }
}
