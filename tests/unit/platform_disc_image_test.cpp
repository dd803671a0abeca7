// Disc images as drives: hand-written sheets over small real files, read
// through the drive requests; images made by the test-disc maker against the
// virtual drive they were made from; the `disc` key of a .vdrive file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "base/sectors.h"
#include "output/output_stream.h"
#include "base/disc_time.h"
#include "base/drive_bits.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/disc_image.h"
#include "platform/virtual/wav_file.h"
#include "platform_test_support.h"
#include "test_disc/test_disc_writer.h"

using namespace platform_test;

namespace {

// 2352 bytes: the four-sector file of the fault test further down is reported as holding 9408
// bytes.
constexpr size_t SECTOR = RAW_SECTOR_SIZE;

// The bytes of fixture file number k: no stretch repeats within a file, and
// files differ.
std::string patternBytes(int k, size_t length) {
  // Since 7 is odd, i * 7 runs through 256 different byte values before it repeats, and the (i >>
  // 8) * 13 term shifts each following block of 256 by 13. For k = 0, byte 0 is 1, byte 1 is 8 and
  // byte 256 is 14 instead of 1 again. File 1 starts with 32, so bytes taken from the wrong file
  // or the wrong offset show up in a comparison.
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>((i * 7 + size_t(k) * 31 + (i >> 8) * 13 + 1) & 0xFF);
  return bytes;
}

// A WAV file whose format chunk has the given rate and whose data chunk
// follows an odd-sized LIST chunk (so its place is found only by walking).
std::string wavFile(const std::string& samples, uint32_t rate = 44100) {
  // The string starts with WAVE, so the samples begin at a fixed place: 8 bytes of RIFF header, 4
  // of WAVE, 24 of format chunk, 14 of LIST chunk and 8 of data header make 58, or 0x3A. The sheet
  // test cuts the file at that number, so a change to the chunks here has to be carried over
  // there.
  std::string chunks = "WAVEfmt ";
  appendLe32(&chunks, 16);
  appendLe16(&chunks, 1);
  appendLe16(&chunks, 2);
  appendLe32(&chunks, rate);
  // Bytes per second: two channels of two bytes make 4 bytes per sample frame, the same 4 that
  // follows as the block size.
  appendLe32(&chunks, rate * 4);
  appendLe16(&chunks, 4);
  appendLe16(&chunks, 16);
  chunks += "LIST";
  // The length says 5 although 6 bytes follow, because RIFF leaves the pad byte out of the count.
  // A reader that steps on by exactly 5 lands on the pad byte and misses the data chunk.
  appendLe32(&chunks, 5);
  chunks += std::string("INFOx\0", 6);  // 5 bytes and the pad byte
  chunks += "data";
  appendLe32(&chunks, static_cast<uint32_t>(samples.size()));
  std::string file = "RIFF";
  // The RIFF length counts what follows the length field, so it is 8 less than the file size. For
  // 100 bytes of samples, chunks holds 50 bytes, the field says 150 and the file has 158.
  appendLe32(&file, static_cast<uint32_t>(chunks.size() + samples.size()));
  return file + chunks + samples;
}

// One stretch of the expected disc.
struct Piece {
  // Zeros is silence that no file holds, Raw is file bytes as they stand, Swapped is file bytes
  // with the two bytes of each 16-bit sample exchanged, and Mode1 is 2048 bytes of user data
  // wrapped in a sector header.
  enum Kind { Zeros, Raw, Swapped, Mode1 } kind;
  // An index into the fixture's list of files, or -1 for a Zeros piece, which has none.
  int file;         // fixture file number
  size_t offset;    // byte in the fixture file's content
  size_t sectors;
};

// Packs two decimal digits into one byte, so 59 becomes 0x59. It holds for 0 to 99, which covers
// minutes, seconds and frames on a disc.
uint8_t bcd(unsigned n) { return static_cast<uint8_t>((n / 10) << 4 | (n % 10)); }

// Builds the disc by rules written out here, without the image reader, so the two can be checked
// against each other. Pieces are laid end to end, and the length of disc so far tells which sector
// comes next.
std::vector<uint8_t> expectedDisc(const std::vector<Piece>& pieces, const std::vector<std::string>& contents) {
  std::vector<uint8_t> disc;
  for (const Piece& p : pieces) {
    for (size_t s = 0; s < p.sectors; ++s) {
      std::vector<uint8_t> sector(SECTOR, 0);
      // A Zeros piece must not index contents with its -1, so it gets an empty string. The const
      // reference keeps that temporary alive to the end of the loop body.
      const std::string& c = p.file >= 0 ? contents[p.file] : std::string();
      if (p.kind == Piece::Raw || p.kind == Piece::Swapped) {
        const size_t from = p.offset + s * SECTOR;
        // The copy stops at the end of the file and leaves the rest of the sector zero. A file of
        // 2 * SECTOR + 17 bytes thus makes three sectors, the last with 17 bytes of data and 2335
        // zeros.
        for (size_t i = 0; i < SECTOR && from + i < c.size(); ++i) sector[i] = uint8_t(c[from + i]);
        if (p.kind == Piece::Swapped)
          for (size_t i = 0; i < SECTOR; i += 2) std::swap(sector[i], sector[i + 1]);
      } else if (p.kind == Piece::Mode1) {
        // The header carries the sector's address on the whole disc, not its place in the data
        // file. The fourth sector of the disc is written as frame 3 plus the lead-in even when it
        // is the first one of data.iso.
        const DiscTime time = discTimeOfFrames(disc.size() / SECTOR + LEAD_IN_FRAMES);
        // The sync pattern is a zero byte, ten 0xFF bytes and another zero byte; byte 11 is
        // already zero from the fill above.
        sector[0] = 0;
        for (int i = 1; i <= 10; ++i) sector[i] = 0xFF;
        sector[12] = bcd(time.minute);
        sector[13] = bcd(time.second);
        sector[14] = bcd(time.frame);
        sector[15] = 1;
        // There is no check for the end of the file here, so a Mode1 piece has to lie wholly
        // inside its contents. The header and data fill 2064 bytes, and the last 288 of the sector
        // stay zero, which is what the image is expected to deliver too.
        for (size_t i = 0; i < 2048; ++i) sector[16 + i] = uint8_t(c[p.offset + s * 2048 + i]);
      }
      disc.insert(disc.end(), sector.begin(), sector.end());
    }
  }
  return disc;
}

// One sheet with its data files and the disc it should give. The entries of starts and controls
// run in parallel, one for each track counted from track 1, and disc refers to files by their
// position in the list.
struct Fixture {
  const char* name;
  std::string sheetName;
  std::string sheet;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  // The sector of each track's INDEX 01 on the finished disc, gaps included, not the time written
  // in the sheet.
  std::vector<uint32_t> starts;
  std::vector<uint8_t> controls;
  std::vector<Piece> disc;
};

class DiscImages : public ::testing::Test {
 protected:
  // An ASSERT that fails leaves the test before it reaches DosClose. Closing what is left here
  // keeps one failed test from holding a handle or a lock into the next.
  void TearDown() override { closeEveryHandle(); }
};

// Checks each sheet in three ways: the table of contents from the drive, the raw bytes from the
// image, and the audio read through the drive. In the gap case the file gives sectors 0 to 5, the
// postgap of 1 and the pregap of 3 add four zero sectors, and track 2 starts at 10 although its
// index says 6, because gap sectors are not in the file.
TEST_F(DiscImages, HandWrittenSheetsReadAsDrives) {
  const std::string tenSectors = patternBytes(0, 10 * SECTOR);
  const Fixture cases[] = {
      {"a FILE name unlike the sheet's", "disc.cue",
       "FILE other.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:04\n",
       {{"other.bin", tenSectors}}, {0, 4}, {0, 0}, {{Piece::Raw, 0, 0, 10}}},
      {"two FILE lines", "d.cue",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
       {{"a.bin", patternBytes(0, 6 * SECTOR)}, {"b.bin", patternBytes(1, 5 * SECTOR)}}, {0, 6}, {0, 0},
       {{Piece::Raw, 0, 0, 6}, {Piece::Raw, 1, 0, 5}}},
      {"an INDEX 00 pregap", "d.cue",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:05\nINDEX 01 00:00:07\n",
       {{"a.bin", tenSectors}}, {0, 7}, {0, 0}, {{Piece::Raw, 0, 0, 10}}},
      {"a PREGAP and a POSTGAP", "d.cue",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP 00:00:01\nTRACK 02 AUDIO\nPREGAP 00:00:03\n"
       "INDEX 01 00:00:06\n",
       {{"a.bin", tenSectors}}, {0, 10}, {0, 0},
       {{Piece::Raw, 0, 0, 6}, {Piece::Zeros, -1, 0, 4}, {Piece::Raw, 0, 6 * SECTOR, 4}}},
      {"a data track of 2048-byte sectors", "d.cue",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE data.iso BINARY\nTRACK 02 MODE1/2048\n"
       "INDEX 01 00:00:00\n",
       {{"a.bin", patternBytes(0, 3 * SECTOR)}, {"data.iso", patternBytes(1, 4 * 2048)}}, {0, 3}, {0, 0x40},
       {{Piece::Raw, 0, 0, 3}, {Piece::Mode1, 1, 0, 4}}},
      {"a MOTOROLA file", "d.cue", "FILE a.raw MOTOROLA\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       {{"a.raw", patternBytes(0, 5 * SECTOR)}}, {0}, {0}, {{Piece::Swapped, 0, 0, 5}}},
      {"quoted names with blanks, and a WAV file", "my sheet.cue",
       "FILE \"side one.wav\" WAVE\nTRACK 01 AUDIO\nFLAGS DCP\nINDEX 01 00:00:00\n"
       "FILE \"side two.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
       {{"side one.wav", wavFile(patternBytes(0, 4 * SECTOR))}, {"side two.bin", patternBytes(1, 2 * SECTOR + 17)}},
       {0, 4}, {0x02, 0}, {{Piece::Raw, 0, 0, 4}, {Piece::Raw, 1, 0, 3}}},
      {"CRLF and a byte-order mark", "d.cue",
       "\xEF\xBB\xBF" "FILE \"a.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n"
       "    INDEX 01 00:00:02\r\n",
       {{"a.bin", tenSectors}}, {0, 2}, {0, 0}, {{Piece::Raw, 0, 0, 10}}},
  };
  for (const Fixture& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, since several cases use the same names, d.cue and a.bin, with
    // different contents.
    TempFolder dir;
    std::vector<std::string> contents;
    // contents is filled in the order of c.files, so that the file number of a Piece finds its
    // bytes. For a WAV file the 58 header bytes are cut off, because offsets in a Piece count from
    // the first sample.
    for (const auto& [name, bytes] : c.files) {
      dir.write(name, bytes);
      // What the sheet's sectors are: a WAV file's samples, a file's bytes.
      contents.push_back(name.size() > 4 && name.substr(name.size() - 4) == ".wav"
                             ? bytes.substr(0x3A)
                             : bytes);
    }
    DriveAssignment d('D', dir.write(c.sheetName, c.sheet));
    HFile h = 0;
    ASSERT_EQ(openDrive("D:", &h), NO_ERROR);
    const std::vector<uint8_t> disc = expectedDisc(c.disc, contents);
    uint32_t size = 0;
    ASSERT_EQ(wordRequest(h, CDROMDISK_GETVOLUMESIZE, &size), NO_ERROR);
    EXPECT_EQ(size, disc.size() / SECTOR);
    uint8_t info[8] = {};
    ASSERT_EQ(audioDisk(h, info), NO_ERROR);
    // These sheets number their tracks from 1, so the last track number in the next byte equals
    // the number of tracks.
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[1], c.starts.size());
    // The four bytes after the track numbers give the lead-out, which is the address of the first
    // sector past the end. For a disc of 10 sectors that is sector 10.
    EXPECT_EQ(readLe32(info + 2), packedMsfOfSector(size));
    for (size_t t = 0; t < c.starts.size(); ++t) {
      uint32_t msf = 0;
      // 0xEE is no control value that a case expects, so an answer that leaves this variable unset
      // fails the comparison.
      uint8_t control = 0xEE;
      ASSERT_EQ(audioTrack(h, uint8_t(t + 1), &msf, &control), NO_ERROR);
      EXPECT_EQ(msf, packedMsfOfSector(c.starts[t])) << "track " << t + 1;
      EXPECT_EQ(control, c.controls[t]) << "track " << t + 1;
    }
    // The whole disc as the image gives it, data sectors included.
    DiscImage* image = nullptr;
    std::string problem;
    // The image is opened a second time, beside the drive that still holds the same sheet. This
    // way gets at the data sectors, which the drive refuses to read as audio.
    ASSERT_EQ(openDiscImage(dir.path + "/" + c.sheetName, &image, &problem), NO_ERROR) << problem;
    std::vector<uint8_t> imageBytes(disc.size(), 0xEE);
    EXPECT_TRUE(readImageBytes(*image, 0, imageBytes.data(), imageBytes.size()));
    closeDiscImage(image);
    EXPECT_TRUE(imageBytes == disc);
    // Through the drive: every audio track reads as the disc holds it; a
    // data track is refused as audio and leaves the buffer alone.
    std::vector<uint8_t> got(disc.size(), 0xEE);
    std::vector<uint8_t> expected = disc;
    for (size_t t = 0; t < c.starts.size(); ++t) {
      // A track runs up to the INDEX 01 of the next, so pregap sectors are read with the track
      // before them. In the INDEX 00 case track 1 covers sectors 0 to 6, although track 2's pregap
      // begins at 5.
      const uint32_t end = t + 1 < c.starts.size() ? c.starts[t + 1] : size;
      uint8_t* at = got.data() + size_t{c.starts[t]} * SECTOR;
      const uint16_t count = uint16_t(end - c.starts[t]);
      if (c.controls[t] & CONTROL_DATA) {
        EXPECT_EQ(readLong(h, int32_t(c.starts[t]), count, at), ERROR_INVALID_PARAMETER) << "track " << t + 1;
        // The refused read must not have touched its part of the buffer, so the expected bytes
        // there become the 0xEE that got was filled with.
        std::fill(expected.begin() + c.starts[t] * SECTOR, expected.begin() + end * SECTOR, 0xEE);
      } else {
        EXPECT_EQ(readLong(h, int32_t(c.starts[t]), count, at), NO_ERROR) << "track " << t + 1;
      }
    }
    EXPECT_TRUE(got == expected);
    // Starting at sector 1 and asking for the full size runs one sector past the end. The request
    // fails as a whole instead of giving the sectors that exist.
    EXPECT_EQ(readLong(h, 1, uint16_t(size), got.data()), ERROR_SECTOR_NOT_FOUND);
    EXPECT_EQ(DosClose(h), NO_ERROR);
  }
}

// The finder gets the bytes at hand and the file size as separate arguments; here they are equal
// because the whole file is in memory. It returns the place of the samples, or false with a text
// that names the fault.
TEST(WavFiles, TheDataChunkIsFoundByWalkingTheChunks) {
  const std::string samples = patternBytes(3, 100);
  const std::string good = wavFile(samples);
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string fault;
  ASSERT_TRUE(findWavData(reinterpret_cast<const uint8_t*>(good.data()), good.size(), good.size(), &offset,
                          &length, &fault))
      << fault;
  EXPECT_EQ(offset, 0x3Au);  // 12 + 24 + 14 + 8: not the usual 44
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(good.substr(offset, length), samples);

  // Most rows damage the good file at one place. The cut at 40 bytes falls inside the LIST header,
  // which starts at 36, and dropping the last byte leaves 99 of the 100 promised. The literals
  // with zero bytes give their length of 24, as they would otherwise end at the first zero.
  const struct {
    const char* name;
    std::string file;
    std::string fault;
  } faults[] = {
      {"48 kHz", wavFile(samples, 48000),
       "PCM, 2 channels, 48000 Hz, 16 bits: only 16-bit stereo PCM at 44100 Hz is taken"},
      {"no RIFF", "RIFX" + good.substr(4), "not a RIFF WAVE file"},
      {"too short for a header", good.substr(0, 8), "not a RIFF WAVE file"},
      {"cut inside the chunks", good.substr(0, 40), "the file ends before its 'data' chunk"},
      {"a data chunk longer than the file", good.substr(0, good.size() - 1),
       "the file is shorter than its 'data' chunk says (100 bytes, 99 there)"},
      {"data before fmt", std::string("RIFF\x10\0\0\0WAVEdata\x04\0\0\0abcd", 24), "the 'data' chunk comes before the 'fmt ' chunk"},
      {"a short fmt chunk", std::string("RIFF\x10\0\0\0WAVEfmt \x04\0\0\0\x01\0\x02\0", 24), "a broken 'fmt ' chunk"},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(findWavData(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), c.file.size(), &offset,
                             &length, &fault));
    EXPECT_EQ(fault, c.fault);
  }
}

// Descriptions whose discs the maker writes; each is also a virtual drive.
const char* const MADE_DISCS[] = {
    "tracks = 600 300:data 450\nsilence = 10-20 700\nseed = 5\n",
    "tracks = 300 200\nstarts = 75 375\ndisc_sectors = 800\n",
    "tracks = 100 100 100\nfirst_track = 7\nseed = 99\n",
};

// The disc through the drive, a track at a time in reads of 1000 sectors at
// most: a data track is refused as audio and stays 0xEE.
std::vector<uint8_t> driveBytes(HFile h, const VirtualDriveConfig& config) {
  // Sectors that lie in no track, such as those before a first start of 75, are not read and keep
  // the 0xEE as well. Two drives can therefore be compared over the full length.
  std::vector<uint8_t> all(size_t{config.discSectors} * SECTOR, 0xEE);
  for (const VdriveTrack& t : config.tracks) {
    for (uint32_t s = t.start; s < t.start + t.length; s += 1000) {
      // The last read of a track takes what is left: a track of 2250 sectors would be read as
      // 1000, 1000 and 250.
      const uint16_t n = uint16_t(std::min<uint32_t>(1000, t.start + t.length - s));
      EXPECT_EQ(readLong(h, int32_t(s), n, all.data() + size_t{s} * SECTOR),
                t.data ? ERROR_INVALID_PARAMETER : NO_ERROR);
    }
  }
  return all;
}

// Each description is opened twice, once computed by the virtual drive and once as an image
// written from the same configuration. Contents, audio and data sectors must agree for both image
// forms.
TEST_F(DiscImages, MadeImagesHoldWhatTheVirtualDriveDelivers) {
  for (const char* text : MADE_DISCS) {
    for (ImageForm form : {ImageForm::OneBin, ImageForm::WavPerTrack}) {
      SCOPED_TRACE(std::string(text) + (form == ImageForm::OneBin ? "one BIN" : "WAV per track"));
      TempFolder dir;
      const std::string vdrive = dir.write("disc.vdrive", text);
      const VirtualDriveConfig config = parsed(text);
      std::string problem;
      ASSERT_TRUE(writeTestDisc(config, dir.path + "/made.cue", form, &problem)) << problem;
      DriveAssignment v('V', vdrive);
      DriveAssignment i('I', dir.path + "/made.cue");
      HFile hv = 0;
      HFile hi = 0;
      ASSERT_EQ(openDrive("V:", &hv), NO_ERROR);
      ASSERT_EQ(openDrive("I:", &hi), NO_ERROR);
      uint8_t discV[8] = {};
      uint8_t discI[8] = {};
      ASSERT_EQ(audioDisk(hv, discV), NO_ERROR);
      ASSERT_EQ(audioDisk(hi, discI), NO_ERROR);
      // The first six bytes are compared: first track, last track and the four bytes of the
      // lead-out. The last two bytes of the answer are left out.
      EXPECT_EQ(std::vector<uint8_t>(discV, discV + 6), std::vector<uint8_t>(discI, discI + 6));
      for (unsigned t = discV[0]; t <= discV[1]; ++t) {
        // The start values differ on purpose, as the return codes are not checked below. If both
        // requests failed and wrote nothing, 0 against 1 would still fail the comparison.
        uint32_t msfV = 0, msfI = 1;
        uint8_t controlV = 0, controlI = 1;
        audioTrack(hv, uint8_t(t), &msfV, &controlV);
        audioTrack(hi, uint8_t(t), &msfI, &controlI);
        EXPECT_EQ(msfV, msfI) << "track " << t;
        EXPECT_EQ(controlV, controlI) << "track " << t;
      }
      // Both drives are read by the track list of the computed disc, so a track placed elsewhere
      // in the image shows up as a wrong code or wrong bytes.
      const std::vector<uint8_t> fromImage = driveBytes(hi, config);
      EXPECT_TRUE(driveBytes(hv, config) == fromImage);
      // The data sectors, read from the image, are the computed disc's.
      VirtualDriveConfig imageDisc = parsed("disc = made.cue\n");
      // The text was parsed on its own and not from a file in this folder, so the folder that the
      // relative made.cue is looked up in has to be set before the disc is opened.
      imageDisc.directory = dir.path;
      ASSERT_EQ(openConfiguredDisc(&imageDisc, &problem), NO_ERROR) << problem;
      std::vector<uint8_t> computedBytes(size_t{config.discSectors} * SECTOR);
      std::vector<uint8_t> imageBytes(computedBytes.size());
      // Unlike driveBytes, this reads the whole disc in one go, with the data track and the
      // sectors outside the tracks.
      readDiscBytes(config, 0, computedBytes.data(), computedBytes.size());
      readDiscBytes(imageDisc, 0, imageBytes.data(), imageBytes.size());
      closeDiscImage(imageDisc.image);
      EXPECT_TRUE(computedBytes == imageBytes);
      // Clean up the files by hand: the maker wrote them beside the sheet.
      EXPECT_EQ(DosClose(hv), NO_ERROR);
      EXPECT_EQ(DosClose(hi), NO_ERROR);
      // The list covers both forms and the three descriptions, so on each pass some names do not
      // exist. The unlink then fails and its result is ignored. Names from 07 on come from the
      // disc whose first track is 7.
      for (const std::string& name : {std::string("made.cue"), std::string("made.bin"), std::string("made-01.wav"),
                                      std::string("made-02.wav"), std::string("made-02.bin"),
                                      std::string("made-03.wav"), std::string("made-07.wav"),
                                      std::string("made-08.wav"), std::string("made-09.wav")})
        unlink((dir.path + "/" + name).c_str());
    }
  }
}

TEST_F(DiscImages, AnImageDiscGivesTheSameBytesAtEveryPlace) {
  // readDiscBytes of an opened image is what checks of a grab compare with:
  // it must agree with the computed disc anywhere, sector-aligned or not.
  TempFolder dir;
  const VirtualDriveConfig computed = parsed(MADE_DISCS[0]);
  std::string problem;
  ASSERT_TRUE(writeTestDisc(computed, dir.path + "/x.cue", ImageForm::WavPerTrack, &problem)) << problem;
  VirtualDriveConfig fromImage = parsed("disc = x.cue\n");
  fromImage.directory = dir.path;
  ASSERT_EQ(openConfiguredDisc(&fromImage, &problem), NO_ERROR) << problem;
  EXPECT_EQ(fromImage.discSectors, computed.discSectors);
  // Worked out in 64 bits, like the positions below, which are byte offsets and may be negative or
  // past the end.
  const int64_t end = int64_t{computed.discSectors} * int64_t{SECTOR};
  // Each read aims at an edge. The first has 5000 bytes before the disc and 4000 on it, the fourth
  // starts 8 bytes before the data track at sector 600, the sixth has 1000 bytes on the disc and
  // 4000 after it, and the seventh lies wholly outside. The last begins two bytes into a sector of
  // the data track.
  const struct {
    int64_t position;
    size_t length;
  } reads[] = {{-5000, 9000}, {0, 27 * SECTOR}, {4, 27 * SECTOR}, {599 * int64_t{SECTOR} - 8, 3 * SECTOR},
               {1, 3}, {end - 1000, 5000}, {end + 10, 100}, {700 * int64_t{SECTOR} + 2, SECTOR}};
  for (const auto& r : reads) {
    // The two buffers start with different values, so a byte that neither call writes counts as a
    // difference. Bytes outside the disc must therefore be filled in too.
    std::vector<uint8_t> a(r.length, 1);
    std::vector<uint8_t> b(r.length, 2);
    readDiscBytes(computed, r.position, a.data(), r.length);
    readDiscBytes(fromImage, r.position, b.data(), r.length);
    EXPECT_TRUE(a == b) << "at " << r.position;
  }
  closeDiscImage(fromImage.image);
  for (const char* name : {"x.cue", "x-01.wav", "x-02.bin", "x-03.wav"}) unlink((dir.path + "/" + name).c_str());
}

TEST_F(DiscImages, ADiscKeyReadsTheImageThroughTheModel) {
  TempFolder dir;
  const VirtualDriveConfig computed = parsed(MADE_DISCS[0]);
  std::string problem;
  ASSERT_TRUE(writeTestDisc(computed, dir.path + "/x.cue", ImageForm::OneBin, &problem)) << problem;
  // A relative path is taken from the folder of the .vdrive file, not the run's.
  DriveAssignment d('D', dir.write("with image.vdrive", "disc = x.cue\nbad_sectors = 30\nstatus = 0x4\n"));
  HFile h = 0;
  ASSERT_EQ(openDrive("D:", &h), NO_ERROR);
  uint32_t status = 0;
  ASSERT_EQ(wordRequest(h, CDROMDISK_DEVICESTATUS, &status), NO_ERROR);
  EXPECT_EQ(status, 0x4u);
  std::vector<uint8_t> got(27 * SECTOR);
  // Sectors 10 to 36 include the bad sector 30, so the read fails. The next one, 100 to 126, keeps
  // clear of it, which shows that the faults of the .vdrive file are laid over the image's data.
  EXPECT_EQ(readLong(h, 10, 27, got.data()), ERROR_CRC);
  ASSERT_EQ(readLong(h, 100, 27, got.data()), NO_ERROR);
  std::vector<uint8_t> want(27 * SECTOR);
  readDiscBytes(computed, 100 * int64_t{SECTOR}, want.data(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(DosClose(h), NO_ERROR);
  for (const char* name : {"x.cue", "x.bin"}) unlink((dir.path + "/" + name).c_str());
}

TEST(DiscKey, TheDiscComesFromTheImageAlone) {
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"disc = a.cue\ntracks = 100\n", "Err: /t/test.vdrive:2: 'tracks' describes the disc, which comes from 'disc' (line 1)"},
      {"seed = 3\njitter = 4\ndisc = a.cue\n", "Err: /t/test.vdrive:1: 'seed' describes the disc, which comes from 'disc' (line 3)"},
      {"disc = a.cue\nsilence = 4\nstarts = 0\n", "Err: /t/test.vdrive:2: 'silence' describes the disc, which comes from 'disc' (line 1)"},
      {"disc = a.cue\ntones = 4-5:441\n", "Err: /t/test.vdrive:2: 'tones' describes the disc, which comes from 'disc' (line 1)"},
      {"disc = a.cue\nfirst_track = 2\n", "Err: /t/test.vdrive:2: 'first_track' describes the disc, which comes from 'disc' (line 1)"},
      {"disc = a.cue\ndisc_sectors = 2\n", "Err: /t/test.vdrive:2: 'disc_sectors' describes the disc, which comes from 'disc' (line 1)"},
      {"disc =\n", "Err: /t/test.vdrive:1: bad value '' for 'disc' (the path of a CUE sheet)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    VirtualDriveConfig config;
    std::string error;
    EXPECT_FALSE(parseVirtualDrive(c.text, "/t/test.vdrive", &config, &error));
    EXPECT_EQ(error, c.error);
  }
  // Keys for how the drive behaves, such as jitter, may stand beside disc. The path is taken to
  // the end of the line, with its blank.
  const VirtualDriveConfig config = parsed("disc = sub/a b.cue\njitter = 400\nbyte_errors = 2\n");
  EXPECT_EQ(config.disc, "sub/a b.cue");
  EXPECT_EQ(config.jitter, 400u);
  // Parsing stores the path and opens nothing, so a sheet that does not exist is no fault yet. The
  // image comes with openConfiguredDisc.
  EXPECT_EQ(config.image, nullptr);
}

TEST_F(DiscImages, FaultsInAnImageSayWhatAndWhereInOneLine) {
  TempFolder dir;
  const std::string track = "TRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  dir.write("a.bin", patternBytes(0, 4 * SECTOR));
  dir.write("low.wav", wavFile(patternBytes(1, SECTOR), 48000));
  mkdir((dir.path + "/folder.bin").c_str(), 0755);
  mkdir((dir.path + "/folder.cue").c_str(), 0755);
  const struct {
    const char* name;
    std::string sheetName;
    std::string sheet;
    ApiRet rc;
    std::string line;  // after "Err: " and the sheet's path
  } cases[] = {
      {"a missing data file", "m.cue", "FILE none.bin BINARY\n" + track, ERROR_OPEN_FAILED,
       ":1: cannot read 'none.bin': No such file or directory"},
      {"a directory as data file", "f.cue", "FILE folder.bin BINARY\n" + track, ERROR_OPEN_FAILED,
       ":1: cannot read 'folder.bin': a directory, not a file"},
      {"a 48 kHz WAV", "w.cue", "FILE low.wav WAVE\n" + track, ERROR_OPEN_FAILED,
       ":1: 'low.wav': PCM, 2 channels, 48000 Hz, 16 bits: only 16-bit stereo PCM at 44100 Hz is taken"},
      {"a short data file", "s.cue", "FILE a.bin BINARY\n" + track + "TRACK 02 AUDIO\nINDEX 01 00:00:09\n",
       ERROR_OPEN_FAILED, ":5: 'a.bin' ends before this index (it holds 9408 bytes of sectors)"},
      {"an empty sheet", "e.cue", "", ERROR_OPEN_FAILED, ": no tracks: the sheet needs FILE, TRACK and INDEX 01 lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sheet = dir.write(c.sheetName, c.sheet);
    DriveAssignment d('D', sheet);
    HFile h = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(openDrive("D:", &h), c.rc);
    // Comparing the whole captured text also proves that nothing else was printed, which a search
    // for the message would not.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Err: " + sheet + c.line + "\n");
  }
  // Here the sheet itself is a directory. It stands apart from the table because there is no sheet
  // to write and the message does not start with the sheet's path.
  const std::string folder = dir.path + "/folder.cue";
  DriveAssignment d('D', folder);
  HFile h = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(openDrive("D:", &h), ERROR_OPEN_FAILED);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Err: cannot read CUE sheet '" + folder + "': a directory, not a file\n");
  // Both folders were made with mkdir and not through dir.write, so they are removed by hand.
  rmdir((dir.path + "/folder.bin").c_str());
  rmdir(folder.c_str());
}

}  // namespace
