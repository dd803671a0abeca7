// The -toc listing through the built binary: bytes of the listing and the
// exit code that carries the track count.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e_support.h"

namespace {

// Ends with the same dashes as RULE, so a disc without tracks shows two such lines in a row.
const std::string HEADER = "No. Type      Start   Length  Time\n-----------------------------------\n";
const std::string RULE = "-----------------------------------\n";

// What a run left on stderr after the banner, with its exit code.
struct Listing {
  std::string err;
  int exitCode;
};

// Also checks what holds for every listing: nothing goes to standard output, no file appears
// beside the description, and the banner comes first. It is cut off here so that the tables hold
// the listing alone.
Listing listToc(const std::string& vdrive) {
  TempFolder folder;
  const std::string path = writeFile(folder.path, "d.vdrive", vdrive);
  const ProgramRun run = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", path}});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(listFolder(folder.path), std::vector<std::string>{"d.vdrive"});
  EXPECT_EQ(run.err.compare(0, BANNER.size(), BANNER), 0);
  return {run.err.substr(BANNER.size()), run.exitCode};
}

// A disc of n audio tracks of one minute each.
std::string minuteTracks(int n) {
  // 4500 sectors are one minute at 75 sectors per second.
  std::string text = "tracks =";
  for (int i = 0; i < n; ++i) text += " 4500";
  return text + "\n";
}

// Builds the expected text on its own arithmetic: track 3 starts at (3 - 1) * 4500 = 9000. Its
// rows fit only discs made by minuteTracks, as length and time are fixed.
std::string minuteTrackListing(int n) {
  std::string text = HEADER;
  char line[64];
  for (int t = 1; t <= n; ++t) {
    std::snprintf(line, sizeof line, "%02d  CDDA   %8d     4500  01:00\n", t, (t - 1) * 4500);
    text += line;
  }
  // Minutes are shown modulo 256, as in the fixed listings below; up to 255 tracks the remainder
  // is n itself.
  std::snprintf(line, sizeof line, "%d tracks %d sectors %02d:00 time\n", n, n * 4500, n % 256);
  return text + RULE + line;
}

}  // namespace

// The exit code is the track count up to 240, and 255 tracks return 240 too, which keeps counts
// apart from the error codes that begin at 241. A failed close replaces the count with 241
// although the listing is complete.
TEST(TocEndToEnd, Listings) {
  struct Case {
    const char* name;
    std::string vdrive;
    std::string err;
    int exitCode;
  };
  // Times are sectors / 75, with minutes modulo 256: 1157000 sectors are 257:06 and show as 01:06.
  // A length of -4000 is timed as the unsigned 32-bit 4294963296, which is 954436 minutes and 17
  // seconds, and 954436 modulo 256 gives 68:17. The last track's length is the disc size less its
  // start, so 1000 - 600 = 400.
  const Case cases[] = {
      {"audio and data", "tracks = 600 300:data\n",
       HEADER +
           "01  CDDA          0      600  00:08\n"
           "02  DATA        600      300  00:04\n" +
           RULE + "2 tracks 900 sectors 00:12 time\n",
       2},
      {"no tracks", "tracks =\ndisc_sectors = 900\n", HEADER + RULE + "0 tracks 900 sectors 00:12 time\n", 0},
      {"a next start below a start", "tracks = 100 100 100\nstarts = 0 5000 1000\ndisc_sectors = 6000\n",
       HEADER +
           "01  CDDA          0     5000  01:06\n"
           "02  CDDA       5000    -4000  68:17\n"
           "03  CDDA       1000     5000  01:06\n" +
           RULE + "3 tracks 6000 sectors 01:20 time\n",
       3},
      {"100 minutes and more, and minutes past 255 wrap", "tracks = 450000 1157000\n",
       HEADER +
           "01  CDDA          0   450000  100:00\n"
           "02  CDDA     450000  1157000  01:06\n" +
           RULE + "2 tracks 1607000 sectors 101:06 time\n",
       2},
      {"the last track ends at the disc size, not the lead-out", "tracks = 600 300\ndisc_sectors = 1000\n",
       HEADER +
           "01  CDDA          0      600  00:08\n"
           "02  CDDA        600      400  00:05\n" +
           RULE + "2 tracks 1000 sectors 00:13 time\n",
       2},
      {"listed from track 1 when the disc starts at 2", "first_track = 2\ntracks = 600 300\n",
       HEADER +
           "01  CDDA          0        0  00:00\n"
           "02  CDDA          0      600  00:08\n"
           "03  CDDA        600      300  00:04\n" +
           RULE + "3 tracks 900 sectors 00:12 time\n",
       3},
      {"a failed close after the full listing", "tracks = 600 300:data\nfail_close = 6\n",
       HEADER +
           "01  CDDA          0      600  00:08\n"
           "02  DATA        600      300  00:04\n" +
           RULE + "2 tracks 900 sectors 00:12 time\nErr: DosClose failed! rc=6\n",
       241},
      {"239 tracks", minuteTracks(239), minuteTrackListing(239), 239},
      {"240 tracks", minuteTracks(240), minuteTrackListing(240), 240},
      {"255 tracks, and no wrap to track 0", minuteTracks(255), minuteTrackListing(255), 240},
  };
  for (const Case& c : cases) {
    // Names the failing row, as all rows share the checks below.
    SCOPED_TRACE(c.name);
    const Listing listing = listToc(c.vdrive);
    EXPECT_EQ(listing.err, c.err);
    EXPECT_EQ(listing.exitCode, c.exitCode);
  }
}
