// Disc images and real drives through the built program: images made by the
// test-disc maker list as their virtual drives do; faulty images, devices
// that are no drive and letters without a device fail in one clear line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e_support.h"
#include "grab_output.h"
#include "null_device.h"

namespace {

// One CD audio sector holds 2352 bytes, 588 stereo samples of 16 bits. The size check on grabbed
// files counts in this unit.
constexpr size_t SECTOR_BYTES = 2352;

// The closing line of a run whose drive could not be opened at all. A device that opens but turns
// out to be no CD drive ends with "couldn't get valid driver!" instead, so the two lines tell
// which stage failed.
const std::string OPEN_ERROR = "Err: couldn't open a handle for your Drive!\n";

struct MadeDisc {
  const char* name;
  const char* vdrive;
};

// In the third disc the tracks cover sectors 75 to 374 and 375 to 574, so 225 of the 800 sectors
// lie after the last track and 75 before the first.
const MadeDisc MADE_DISCS[] = {
    {"the default disc", "seed = 3\n"},
    {"audio, data and silence", "tracks = 600 300:data 450\nsilence = 10-20 700\nseed = 5\n"},
    {"a late first track and room after the last", "tracks = 300 200\nstarts = 75 375\ndisc_sectors = 800\n"},
    {"tracks from 7", "tracks = 100 100 100\nfirst_track = 7\n"},
};

TEST(ImageEndToEnd, AMadeImageListsAsItsVirtualDrive) {
  for (const MadeDisc& disc : MADE_DISCS) {
    for (const char* form : {"bin", "wav"}) {
      SCOPED_TRACE(std::string(disc.name) + ", " + form);
      // A new folder for each form, so that neither form can pass with files that the other one
      // left.
      TempFolder folder;
      const std::string vdrive = writeFile(folder.path, "d.vdrive", disc.vdrive);
      const ProgramRun made = runTool(folder.path, VOSTREL2_MAKE_DISC, {"d.vdrive", "image.cue", form});
      ASSERT_EQ(made.exitCode, 0) << made.err;
      // Joining both streams checks in one go that a successful maker prints nothing.
      EXPECT_EQ(made.out + made.err, "");
      const ProgramRun fromDrive = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", vdrive}});
      const ProgramRun fromImage =
          runProgram(folder.path, {"e", "-toc"}, {{"VOSTREL2_DRIVE_E", folder.path + "/image.cue"}});
      // A listing does not succeed with 0: the low-memory test, for instance, takes 2 as the
      // success code for its disc of two tracks.
      EXPECT_GT(fromDrive.exitCode, 0);
      EXPECT_EQ(fromImage.exitCode, fromDrive.exitCode);
      // The two runs use different letters and paths, so equal text also requires that a listing
      // names neither of them.
      EXPECT_EQ(fromImage.err, fromDrive.err);
      EXPECT_EQ(fromImage.out + fromDrive.out, "");
      // The same disc read through the drive model from its image.
      writeFile(folder.path, "image.vdrive", "disc = image.cue\njitter = 400\n");
      const ProgramRun modelled =
          runProgram(folder.path, {"f", "-toc"}, {{"VOSTREL2_DRIVE_F", folder.path + "/image.vdrive"}});
      // Jitter in the model must not show in a listing, so the jittery drive has to give the same
      // text and code as the plain one.
      EXPECT_EQ(modelled.err, fromDrive.err);
      EXPECT_EQ(modelled.exitCode, fromDrive.exitCode);
    }
  }
}

TEST(ImageEndToEnd, GrabsFromAMadeImageEqualTheVirtualDrivesAndModelledGrabsAreExact) {
  const char* const vdrive = "tracks = 700 500:data 600\nsilence = 5-9 1000\nseed = 11\n";
  // First sectors of the three tracks, as text for the checker: 0, then 700, then 700 + 500 =
  // 1200. They must follow the track lengths in the description above.
  const char* const starts[] = {"0", "700", "1200"};
  for (const char* form : {"bin", "wav"}) {
    SCOPED_TRACE(form);
    TempFolder folder;
    const std::string drive = writeFile(folder.path, "d.vdrive", vdrive);
    ASSERT_EQ(runTool(folder.path, VOSTREL2_MAKE_DISC, {"d.vdrive", "image.cue", form}).exitCode, 0);
    const std::string sheet = folder.path + "/image.cue";
    for (int track = 1; track <= 3; ++track) {
      SCOPED_TRACE("track " + std::to_string(track));
      const std::string n = std::to_string(track);
      const ProgramRun fromDrive =
          runProgram(folder.path, {"d", "-noprogress", "-track", n, "-file", "v" + n + ".wav"}, {{"VOSTREL2_DRIVE_D", drive}});
      const ProgramRun fromImage =
          runProgram(folder.path, {"e", "-noprogress", "-track", n, "-file", "i" + n + ".wav"}, {{"VOSTREL2_DRIVE_E", sheet}});
      // A data track: both drives refuse to read it as audio, alike, and
      // the grab says that its sectors could not be read.
      EXPECT_EQ(fromDrive.exitCode, track == 2 ? 246 : 0) << fromDrive.err;
      // Track 2 is the data track. Its exit code is checked without ending the test, because the
      // messages of both failed grabs are compared next.
      EXPECT_EQ(fromImage.exitCode, track == 2 ? 246 : 0) << fromImage.err;
      if (track == 2) {
        // The messages name the output files, 'i2.wav' and 'v2.wav', which would make equal
        // failures look different. Each pass turns one i into v, at + 1 stepping over the opening
        // quote, and so removes a match; the search from the front therefore comes to an end. Both
        // texts go through withSpeed with the same "S" before they are compared.
        std::string imageErr = withSpeed(fromImage.err, "S");
        for (size_t at = imageErr.find("'i2.wav'"); at != std::string::npos; at = imageErr.find("'i2.wav'"))
          imageErr[at + 1] = 'v';
        EXPECT_EQ(imageErr, withSpeed(fromDrive.err, "S"));
        EXPECT_NE(fromImage.err.find("Err: DosDevIOCtl 0x80 0x72 failed. RC=87\n"), std::string::npos);
        // Both numbers follow from the layout: the data track has 500 sectors and begins after the
        // 700 of track 1.
        EXPECT_NE(fromImage.err.find("Err: 500 sectors could not be read and are written as silence; the first is "
                                     "sector 700.\n"),
                  std::string::npos);
        continue;
      }
      const std::string grabbed = readFile(folder.path + "/i" + n + ".wav");
      // Keeps two empty or cut-off files from counting as equal. The limit is 400 * 2352 = 940800
      // bytes, while the shorter audio track alone has 600 * 2352 = 1411200.
      EXPECT_GT(grabbed.size(), 400 * SECTOR_BYTES);
      // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would try to print both files, more
      // than a megabyte each, on a mismatch.
      EXPECT_TRUE(grabbed == readFile(folder.path + "/v" + n + ".wav"));
      // The checker takes the sheet itself as the disc.
      const ProgramRun check = runTool(folder.path, VOSTREL2_CHECKER, {"image.cue", "i" + n + ".wav", starts[track - 1]});
      EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
      // The prefix "bit-exact " is 10 characters long with its space, hence the 10; what follows
      // it is left open.
      EXPECT_EQ(check.out.compare(0, 10, "bit-exact "), 0) << check.out;
    }
    // The image read through a jittery drive model: exact against the image's own bytes.
    writeFile(folder.path, "jitter.vdrive", "disc = image.cue\njitter = 400\nmodel_seed = 3\n");
    // Only the audio tracks, because a grab of track 2 ends with 246 and would stop at the
    // assertion below.
    for (int track : {1, 3}) {
      SCOPED_TRACE("jittery, track " + std::to_string(track));
      const std::string n = std::to_string(track);
      const ProgramRun grab = runProgram(folder.path, {"f", "-noprogress", "-track", n, "-file", "j" + n + ".wav"},
                                         {{"VOSTREL2_DRIVE_F", folder.path + "/jitter.vdrive"}});
      ASSERT_EQ(grab.exitCode, 0) << grab.err;
      // The checker is given the jittery description, whose disc key leads to image.cue, so the
      // expected bytes are those of the image.
      const ProgramRun check = runTool(folder.path, VOSTREL2_CHECKER, {"jitter.vdrive", "j" + n + ".wav", starts[track - 1]});
      EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
      EXPECT_EQ(check.out.compare(0, 10, "bit-exact "), 0) << check.out;
      // The computed disc is not the image's: a wrong model is told apart.
      writeFile(folder.path, "other.vdrive", "tracks = 700 500:data 600\nseed = 12\n");
      // The track layout is the same but the seed is 12 instead of 11, so the sector positions fit
      // and only the content can differ. Exit code 1 shows that the checker does not accept just
      // any grab of the right shape.
      EXPECT_EQ(runTool(folder.path, VOSTREL2_CHECKER, {"other.vdrive", "j" + n + ".wav", starts[track - 1]}).exitCode, 1);
    }
  }
}

TEST(ImageEndToEnd, TheMakerRefusesWhatASheetCannotHold) {
  // In the first case track 2 starts at 0, before track 1 at 100. In the second, track 2 starts at
  // 150, exactly where the disc ends, which leaves it no sector. In the third, two tracks counted
  // from 99 would need the number 100.
  const struct {
    const char* name;
    const char* vdrive;
    const char* problem;
  } cases[] = {
      {"starts that do not ascend", "tracks = 100 100\nstarts = 100 0\n",
       "track 1 does not end after it starts: an image needs ascending starts inside the disc"},
      {"a track past the disc", "tracks = 100 100\ndisc_sectors = 150\nstarts = 0 150\n",
       "track 2 does not end after it starts: an image needs ascending starts inside the disc"},
      {"track numbers past 99", "tracks = 10 10\nfirst_track = 99\n", "a CUE sheet numbers its tracks from 1 to 99"},
      {"no tracks", "tracks =\ndisc_sectors = 10\n", "the disc has no tracks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    writeFile(folder.path, "d.vdrive", c.vdrive);
    const ProgramRun made = runTool(folder.path, VOSTREL2_MAKE_DISC, {"d.vdrive", "x.cue"});
    EXPECT_EQ(made.exitCode, 1);
    // The message names the sheet to be written, not the description that caused the refusal.
    EXPECT_EQ(made.err, std::string("Err: x.cue: ") + c.problem + "\n");
    // A refusal must leave neither a sheet nor a data file behind, so the input is the only file
    // left.
    EXPECT_EQ(listFolder(folder.path), std::vector<std::string>{"d.vdrive"});
  }
}

TEST(ImageEndToEnd, AFaultyImageFailsTheOpenInOneLine) {
  TempFolder folder;
  const std::string track = "TRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  // A 48 kHz WAV file: the header alone decides, so a few samples do.
  std::string wav("RIFF\x2C\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x80\xBB\0\0\0\xEE\x02\0\x04\0\x10\0data\x08\0\0\0", 44);
  wav += std::string(8, '\x11');
  writeFile(folder.path, "low.wav", wav);
  // The directory carries the .cue ending, so that its path is taken for a sheet and fails in the
  // reading of the sheet.
  mkdir((folder.path + "/folder.cue").c_str(), 0755);
  const struct {
    const char* name;
    std::string sheetName;
    std::string sheet;  // nullptr-like: empty name means the path is not written
    std::string line;   // the line before the open error
  } cases[] = {
      {"a missing data file", "m.cue", "FILE \"gone.bin\" BINARY\n" + track,
       "Err: " + folder.path + "/m.cue:1: cannot read 'gone.bin': No such file or directory\n"},
      {"an empty sheet", "e.cue", "",
       "Err: " + folder.path + "/e.cue: no tracks: the sheet needs FILE, TRACK and INDEX 01 lines\n"},
      {"a sheet with garbage", "g.cue", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10),
       "Err: " + folder.path + "/g.cue:1: not a text line; is this a CUE sheet?\n"},
      {"a WAV of 48 kHz", "w.cue", "FILE low.wav WAVE\n" + track,
       "Err: " + folder.path +
           "/w.cue:1: 'low.wav': PCM, 2 channels, 48000 Hz, 16 bits: only 16-bit stereo PCM at 44100 Hz is taken\n"},
      {"a directory", "folder.cue", "", "Err: cannot read CUE sheet '" + folder.path + "/folder.cue': a directory, not a file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory case is recognised by its name, as it exists already and only its path is
    // needed. An empty sheet text does not mean that nothing is written: the case of the empty
    // sheet needs a file of zero bytes.
    const std::string sheet = c.sheetName == "folder.cue" ? folder.path + "/folder.cue"
                                                          : writeFile(folder.path, c.sheetName, c.sheet);
    for (const char* mode : {"-toc", "-info"}) {
      const ProgramRun run = runProgram(folder.path, {"d", mode}, {{"VOSTREL2_DRIVE_D", sheet}});
      EXPECT_EQ(run.exitCode, 241);
      // The whole text is compared, so the run may add no line between the cause and the open
      // error, whichever mode was asked for.
      EXPECT_EQ(run.err, BANNER + c.line + OPEN_ERROR);
      EXPECT_EQ(run.out, "");
    }
    // Through a .vdrive's disc key the same line comes, and the same exit.
    writeFile(folder.path, "via.vdrive", "disc = " + c.sheetName + "\n");
    const ProgramRun via = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", folder.path + "/via.vdrive"}});
    EXPECT_EQ(via.exitCode, 241);
    // The disc key holds only the bare file name, yet the expected line shows the full path, so
    // the name must have been joined to the folder.
    EXPECT_EQ(via.err, BANNER + c.line + OPEN_ERROR);
  }
  // The directory was made here with mkdir, so it is also removed here.
  rmdir((folder.path + "/folder.cue").c_str());
}

TEST(RealDriveEndToEnd, ACharacterDeviceOpensButIsNoDrive) {
  TempFolder folder;
  const std::string device = nullDeviceIn(folder.path);
  // The first list spells out its type because the loop deduces the element type from it; a bare
  // brace list gives nothing to deduce from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"d", "-toc"}, {"d", "-info"}, {"d", "-track", "1"}, {"d", "-toc", "-debug"}}) {
    const ProgramRun run = runProgram(folder.path, args, {{"VOSTREL2_DRIVE_D", device}});
    EXPECT_EQ(run.exitCode, 241);
    EXPECT_EQ(run.err, BANNER + "Err: drive d: (" + device + "): not a CD drive\nErr: couldn't get valid driver!\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(RealDriveEndToEnd, ABlockDeviceThatIsNoCdDriveFailsItsIdentification) {
  struct stat st;
  const char* const loop = "/dev/loop0";
  // All three conditions matter: the path must exist, be a block device and be readable by this
  // user. Without read permission the run would fail for another reason than the one tested.
  if (stat(loop, &st) != 0 || !S_ISBLK(st.st_mode) || access(loop, R_OK) != 0)
    GTEST_SKIP() << "no readable " << loop << " here";
  TempFolder folder;
  const ProgramRun run = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", loop}});
  EXPECT_EQ(run.exitCode, 241);
  EXPECT_EQ(run.err, BANNER + "Err: drive d: (" + loop + "): not a CD drive\nErr: couldn't get valid driver!\n");
  EXPECT_EQ(run.out, "");
}

TEST(RealDriveEndToEnd, ALetterWithoutItsDeviceNamesTheLetterAndThePath) {
  struct stat st;
  // Letter q lies 13 places after d, hence sr13. A machine that really has this device would not
  // give the expected message.
  if (stat("/dev/sr13", &st) == 0) GTEST_SKIP() << "this machine has a /dev/sr13";
  TempFolder folder;
  const ProgramRun run = runProgram(folder.path, {"q", "-toc"});
  EXPECT_EQ(run.exitCode, 241);
  // No device is assigned in this run, so the default path is used. The letter appears as typed,
  // but in capitals within the variable's name.
  EXPECT_EQ(run.err,
            BANNER + "Err: drive q: (/dev/sr13): no such device (VOSTREL2_DRIVE_Q can name another)\n" + OPEN_ERROR);
  EXPECT_EQ(run.out, "");
  // A to C name a drive only when assigned.
  const ProgramRun none = runProgram(folder.path, {"C", "-toc"});
  EXPECT_EQ(none.exitCode, 241);
  EXPECT_EQ(none.err, BANNER +
                          "Err: drive C: has no device: set VOSTREL2_DRIVE_C to a CD drive such as /dev/sr0, a .cue "
                          "sheet or a .vdrive file\n" +
                          OPEN_ERROR);
}

TEST(RealDriveEndToEnd, APlainFileOrAFolderIsNoDrive) {
  TempFolder folder;
  const std::string iso = writeFile(folder.path, "disc.iso", "data");
  // Both paths are refused by the open itself, so these runs end with the open error, unlike the
  // character device above, which gets as far as the identification.
  const struct {
    std::string path;
    std::string line;
  } cases[] = {
      {iso, "Err: drive d: (" + iso + "): not a drive, a .cue sheet or a .vdrive file\n"},
      {folder.path, "Err: drive d: (" + folder.path + "): a directory, not a drive\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", c.path}});
    EXPECT_EQ(run.exitCode, 241);
    EXPECT_EQ(run.err, BANNER + c.line + OPEN_ERROR);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
