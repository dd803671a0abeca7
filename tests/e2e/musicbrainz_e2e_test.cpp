// vostrel2-rip's MusicBrainz tags, names and cover end to end, against a
// server of the test's own on 127.0.0.1 that answers in the form of the
// public web service: discid answers in JSON, the Cover Art Archive's
// redirect to a small JPEG, and the failures (503 with Retry-After, no
// answer, malformed JSON, 404, a refused connection). metaflac --list
// reads the tags and the picture back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "http_test_server.h"
#include "reference_loudness.h"
#include "rip_e2e_support.h"

namespace {

// Runs the rip program against a local HTTP server and checks the folder it makes, the FLAC tags,
// cue sheet, log and cache, and which requests arrived. releaseJson and answerOf build the web
// service's answer around the disc ID that discId takes from an offline rip of DISC. A Served
// holds the server and the environment that points the program at it; answers have to be
// registered there before ripNamed starts the rip. metaflacList and only then give the tags back
// as text to compare. The last test uses no server and holds the ReplayGain tags against reference
// calculations on the ripped audio.
const std::string DISC = "tracks = 300 200\nseed = 5\n";
const char* const METAFLAC = "/usr/bin/metaflac";

// The last twelve characters differ between the two releases, and releaseJson carries them into
// the track and recording IDs, so these tell the releases apart too.
const std::string RELEASE_A = "11111111-2222-4333-8444-555555555555";
const std::string RELEASE_B = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// Rips DISC once per process and keeps the ID in a static, so later calls cost no rip. The text
// searched for is 21 characters long, hence at + 21, and the ID is the 28 characters after it. A
// log without that line gives an empty string, which the first test rules out by checking the
// length.
std::string discId() {
  static const std::string id = [] {
    TempFolder folder;
    const Rip rip = ripFrom(folder, DISC, {"--offline"});
    const size_t at = rip.log.find("MusicBrainz disc ID: ");
    return at == std::string::npos ? std::string() : rip.log.substr(at + 21, 28);
  }();
  return id;
}

// Starts below /ws/2, which the callers put in front. The same text registers the answer on the
// server and appears in the expected log lines, so the order of the parameters matters to the
// letter.
std::string discIdPath() { return "/discid/" + discId() + "?inc=artist-credits+labels+recordings+isrcs&fmt=json"; }

// One release as the web service gives it with these includes: the
// artist credit, the label, and the media with their discs and tracks.
std::string releaseJson(const std::string& id, const std::string& title, const std::string& artistName,
                        const std::vector<std::string>& trackTitles) {
  std::string tracks;
  for (size_t i = 0; i < trackTitles.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // IDs, guest artist and ISRC all carry the track number, so a tag taken from the wrong track
    // shows. For RELEASE_A, id.substr(24) is 555555555555 and track 1 gets
    // 00000001-track-4000-8000-555555555555. The number has to be a single digit, or the first
    // group of the IDs and the 12-character ISRC grow too long.
    tracks += std::string(i ? "," : "") + R"({"id": "0000000)" + n + R"(-track-4000-8000-)" + id.substr(24) +
              R"(", "number": ")" + n + R"(", "position": )" + n + R"(, "title": ")" + trackTitles[i] +
              R"(", "length": 4000, "artist-credit": [{"name": "Guest )" + n +
              R"(", "joinphrase": "", "artist": {"id": "9999999)" + n +
              R"(-0000-4000-8000-000000000000", "name": "Guest )" + n + R"(", "sort-name": "Guest"}}],
      "recording": {"id": "5555555)" + n + R"(-rec0-4000-8000-)" + id.substr(24) + R"(", "title": ")" +
              trackTitles[i] + R"(", "length": 4000, "isrcs": ["GBAAA000000)" + n + R"("]}})";
  }
  // The disc is deliberately on the second medium, after one with a different disc ID and nine
  // tracks: a program that took the first medium would give disc 1 and a wrong track total. The
  // join phrase " & " makes the album artist "Band & Friend". Titles go in without escaping, so a
  // caller can pass a JSON escape, but a bare quote would break the document.
  return R"({"id": ")" + id + R"(", "title": ")" + title + R"(", "status": "Official", "date": "2001-02-03",
    "country": "GB", "barcode": "5012345678900",
    "artist-credit": [{"name": ")" + artistName + R"(", "joinphrase": " & ", "artist": {"id": "77777777-0000-4000-8000-000000000001", "name": ")" +
         artistName + R"("}}, {"name": "Friend", "joinphrase": "", "artist": {"id": "77777777-0000-4000-8000-000000000002", "name": "Friend"}}],
    "label-info": [{"catalog-number": "CAT 42", "label": {"id": "66666666-0000-4000-8000-000000000000", "name": "Label Co"}}],
    "media": [{"position": 1, "format": "CD", "track-count": 9, "discs": [{"id": "someOtherDiscIdAAAAAAAAAAAA-", "sectors": 1}], "tracks": []},
              {"position": 2, "format": "CD", "track-count": )" +
         std::to_string(trackTitles.size()) + R"(, "discs": [{"id": ")" + discId() +
         R"(", "sectors": 500}], "tracks": [)" + tracks + R"(]}]})";
}

std::string answerOf(const std::vector<std::string>& releases) {
  std::string list;
  for (const std::string& r : releases) list += (list.empty() ? "" : ",") + r;
  // The offsets and the sector count are written out for DISC: 150 + 300 = 450 for the second
  // track, and 300 + 200 = 500 sectors. They have to change along with its track lengths.
  return R"({"id": ")" + discId() + R"(", "sectors": 500, "offset-count": 2, "offsets": [150, 450], "releases": [)" +
         list + "]}";
}

// A baseline JPEG's first bytes: start of image, a JFIF segment, and a
// start of frame of 8-bit samples, 40 high, 30 wide, three components.
std::string smallJpeg() {
  std::string j = "\xFF\xD8\xFF\xE0";
  // The length is given because the bytes contain zeros; built from the bare literal, the string
  // would end before the first of them. The same holds for the 19 bytes of the next segment, where
  // 0x28 is the height 40 and 0x1E the width 30.
  j += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  j += std::string("\xFF\xC0\x00\x11\x08\x00\x28\x00\x1E\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
  j += "\xFF\xD9";
  return j;
}

// A rip without --output in a folder of its own: the folder it makes there
// (named for the disc) and the log in it.
struct NamedRip {
  ProgramRun run;
  std::vector<std::string> made;  // what the rip made beside the drive's description
  std::string folder;             // the one folder it made, when it made one
  std::string log;
};

// Writes DISC as the description of drive d, puts the caller's arguments after the fixed ones, and
// runs the rip inside the given folder. The folder belongs to the caller and has to outlive every
// read of the files made in it.
NamedRip ripNamed(TempFolder& folder, std::vector<std::string> args,
                  const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string drive = writeFile(folder.path, "d.vdrive", DISC);
  std::vector<std::string> full = {"d", "--no-progress"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> all = {{"VOSTREL2_DRIVE_D", drive}};
  all.insert(all.end(), env.begin(), env.end());
  NamedRip r;
  r.run = runRip(folder.path, full, all);
  for (const std::string& name : listFolder(folder.path))
    if (name != "d.vdrive") r.made.push_back(name);
  // With nothing made, or more than one entry, folder and log stay empty, and the caller sees the
  // difference in made. That is how a refused rip is checked.
  if (r.made.size() == 1) {
    r.folder = folder.path + "/" + r.made[0];
    r.log = readFile(r.folder + "/rip.log");
  }
  return r;
}

TestAnswer ok(const std::string& body) {
  TestAnswer a;
  a.body = body;
  return a;
}

struct Served {
  TestHttpServer server;
  std::vector<std::pair<std::string, std::string>> env;
  Served() {
    EXPECT_TRUE(server.start());
    // The MusicBrainz address has to stay the first entry, since the test of the answers replaces
    // env[0] to get a refused connection. The timeout of 0.5 appears word for word in the expected
    // "no answer in 0.5 s" lines.
    env = {{"VOSTREL2_MUSICBRAINZ_URL", server.base() + "/ws/2"},
           {"VOSTREL2_COVERART_URL", server.base() + "/caa"},
           {"VOSTREL2_NETWORK_TIMEOUT", "0.5"}};
  }
  size_t asked(const std::string& prefix) {
    size_t n = 0;
    // compare gives 0 only for a path that begins with the prefix, and the comparison adds 1 for
    // it. Callers end the prefix in a slash, so that "/ws/2/" counts no sibling such as "/ws/20".
    for (const TestRequest& r : server.requests()) n += r.path.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
};

// The Vorbis comments of a FLAC file as metaflac lists them, and whether it
// lists a front cover picture.
struct Listed {
  std::multimap<std::string, std::string> tags;
  bool frontCover = false;
  std::string text;
};

// Picks the tags out of lines such as "comment[0]: TITLE=First", which becomes TITLE and First.
// The split is at the first equals sign, so a value may hold more of them. A tag that occurs
// several times keeps all its values, in the order of the file.
Listed metaflacList(const std::string& file) {
  Listed l;
  const ProgramRun run = runTool("/", METAFLAC, {"--list", "--block-type=VORBIS_COMMENT,PICTURE", file});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  l.text = run.out;
  size_t at = 0;
  while ((at = run.out.find("comment[", at)) != std::string::npos) {
    const size_t start = run.out.find(": ", at) + 2;
    const size_t end = run.out.find('\n', start);
    const std::string entry = run.out.substr(start, end - start);
    const size_t equals = entry.find('=');
    l.tags.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    // Going on from the end of the entry keeps a value that itself contains "comment[" from being
    // taken for another tag. If the last line has no newline, end is npos and the next search ends
    // the loop.
    at = end;
  }
  // The size is the one written in smallJpeg's header, so this also shows that the rip read width
  // and height from the image and did not swap them.
  l.frontCover = run.out.find("type: 3 (Cover (front))") != std::string::npos &&
                 run.out.find("MIME type: image/jpeg") != std::string::npos &&
                 run.out.find("width: 30") != std::string::npos && run.out.find("height: 40") != std::string::npos;
  return l;
}

// Joins the values of a repeated tag with "|", so one comparison checks their number and order as
// well as their text. A missing tag gives an empty string.
std::string only(const Listed& l, const std::string& name) {
  const auto range = l.tags.equal_range(name);
  std::string values;
  for (auto i = range.first; i != range.second; ++i) values += (values.empty() ? "" : "|") + i->second;
  return values;
}

TEST(MusicBrainzEndToEnd, ATaggedRipHasEveryTagItsNamesTheCueSheetsLinesAndTheCover) {
  ASSERT_EQ(access(METAFLAC, X_OK), 0) << "metaflac (Debian: flac) is needed";
  ASSERT_EQ(discId().size(), 28u);
  Served s;
  // Both titles hold a character that cannot stay in a file name. The slash becomes "-" in the
  // folder's name. The doubled backslash leaves a JSON escape for the control character 1, which
  // becomes a space in the file name; the tags keep both characters as they were.
  s.server.answer("/ws/2" + discIdPath(), ok(answerOf({releaseJson(RELEASE_A, "Album/One", "Band", {"First", "Se\\u0001cond"})})));
  TestAnswer redirect;
  redirect.status = 307;
  // The target lies outside /caa/, so following the redirect does not add to the count of cover
  // requests checked at the end.
  redirect.headers = {"Location: " + s.server.base() + "/files/front.jpg"};
  s.server.answer("/caa/release/" + RELEASE_A + "/front", redirect);
  s.server.answer("/files/front.jpg", ok(smallJpeg()));
  TempFolder folder;
  const NamedRip rip = ripNamed(folder, {}, s.env);
  ASSERT_EQ(rip.run.exitCode, 0) << rip.run.err;
  EXPECT_EQ(rip.made, std::vector<std::string>{"Band & Friend - Album-One"});
  const std::string album = rip.folder;
  EXPECT_EQ(listFolder(album), (std::vector<std::string>{"01 - First.flac", "02 - Se cond.flac", "cover.jpg",
                                                         "disc.cue", "rip.log"}));
  EXPECT_EQ(readFile(album + "/cover.jpg"), smallJpeg());
  const Listed first = metaflacList(album + "/01 - First.flac");
  // The values show which field each tag comes from: MUSICBRAINZ_TRACKID holds the recording's ID
  // and MUSICBRAINZ_RELEASETRACKID the track's own, while ARTIST is the track's guest and not the
  // album's artist. The two album artist IDs have to be two separate tags, which only joins with
  // "|".
  const std::map<std::string, std::string> want = {
      {"ALBUM", "Album/One"},
      {"ALBUMARTIST", "Band & Friend"},
      {"ARTIST", "Guest 1"},
      {"TITLE", "First"},
      {"DATE", "2001-02-03"},
      {"TRACKNUMBER", "1"},
      {"TRACKTOTAL", "2"},
      {"DISCNUMBER", "2"},
      {"DISCTOTAL", "2"},
      {"MUSICBRAINZ_ALBUMID", RELEASE_A},
      {"MUSICBRAINZ_ALBUMARTISTID", "77777777-0000-4000-8000-000000000001|77777777-0000-4000-8000-000000000002"},
      {"MUSICBRAINZ_ARTISTID", "99999991-0000-4000-8000-000000000000"},
      {"MUSICBRAINZ_TRACKID", "55555551-rec0-4000-8000-" + RELEASE_A.substr(24)},
      {"MUSICBRAINZ_RELEASETRACKID", "00000001-track-4000-8000-" + RELEASE_A.substr(24)},
      {"MUSICBRAINZ_DISCID", discId()},
      {"ISRC", "GBAAA0000001"},
      {"BARCODE", "5012345678900"},
      {"LABEL", "Label Co"},
      {"CATALOGNUMBER", "CAT 42"},
  };
  for (const auto& [name, value] : want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(only(first, name), value) << first.text;
  }
  EXPECT_TRUE(first.frontCover) << first.text;
  // Only their presence, once each, is checked here; the ReplayGain test below checks the values.
  for (const char* name : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                           "REPLAYGAIN_ALBUM_PEAK"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(first.tags.count(name), 1u) << first.text;
  }
  // The literal is in two pieces because a hex escape takes every hex digit that follows, and the
  // "c" of "cond" is one.
  EXPECT_EQ(only(metaflacList(album + "/02 - Se cond.flac"), "TITLE"), "Se\x01" "cond");
  const std::string cue = readFile(album + "/disc.cue");
  EXPECT_NE(cue.find("\nPERFORMER \"Band & Friend\"\nTITLE \"Album/One\"\nFILE \"01 - First.flac\" WAVE\n  TRACK 01 "
                     "AUDIO\n    TITLE \"First\"\n    PERFORMER \"Guest 1\"\n"),
            std::string::npos)
      << cue;
  EXPECT_NE(cue.find("FILE \"02 - Se cond.flac\" WAVE\n"), std::string::npos) << cue;
  const std::string& log = rip.log;
  EXPECT_NE(log.find("\nMusicBrainz: " + s.server.base() + "/ws/2" + discIdPath() + " (fetched), 1 release:\n  " +
                     RELEASE_A + "  Band & Friend - Album/One (2001-02-03, GB, Label Co CAT 42, disc 2 of 2)\n"
                     "MusicBrainz release: " + RELEASE_A + " (the first)\nCover: "),
            std::string::npos)
      << log;
  for (const TestRequest& r : s.server.requests()) EXPECT_EQ(r.userAgent, "vostrel2/2.0.0 ( vostrel2@localhost )");
  EXPECT_EQ(s.asked("/ws/2/"), 1u);
  EXPECT_EQ(s.asked("/caa/"), 1u);
}

TEST(MusicBrainzEndToEnd, EveryAnswerLeavesTheRipGoingWithTheRightNamesAndRequests) {
  // RELEASE_A comes first, so it is the one chosen without --release; a rip that picks RELEASE_B
  // can only have done so through the option.
  const std::string two = answerOf({releaseJson(RELEASE_A, "First Album", "Band", {"A1", "A2"}),
                                    releaseJson(RELEASE_B, "Second Album", "Other", {"B1", "B2"})});
  TestAnswer busy;
  busy.status = 503;
  busy.headers = {"Retry-After: 1"};
  TestAnswer silent;
  silent.silent = true;
  TestAnswer notFound;
  notFound.status = 404;
  notFound.body = R"({"error": "Not Found", "help": "For usage, please see: https://musicbrainz.org/development/mmd"})";
  // One row for each situation. The cover comes last and has a default, so only the rows about a
  // failing cover need to give one.
  const struct {
    const char* name;
    std::vector<TestAnswer> answers;  // for the discid path, in turn
    std::vector<std::string> args;
    bool refused;  // the service's address has nothing listening
    std::string folder;              // the folder the rip made; empty: the disc ID's
    std::vector<std::string> files;  // in it
    // Left empty where the expected line holds the server's address, which is not known until the
    // server runs; the loop then builds the line.
    std::string logLine;             // a line of the log
    size_t musicBrainzRequests;
    size_t coverRequests;
    TestAnswer cover = ok(smallJpeg());  // the first release's front cover
  } cases[] = {
      {"two releases: the first", {ok(two)}, {}, false, "Band & Friend - First Album",
       {"01 - A1.flac", "02 - A2.flac", "cover.jpg", "disc.cue", "rip.log"},
       "MusicBrainz release: " + RELEASE_A + " (the first)", 1, 1},
      {"two releases and --release", {ok(two)}, {"--release", RELEASE_B}, false, "Other & Friend - Second Album",
       {"01 - B1.flac", "02 - B2.flac", "cover.jpg", "disc.cue", "rip.log"},
       "MusicBrainz release: " + RELEASE_B + " (--release)", 1, 1},
      {"plain names", {ok(two)}, {"--naming", "plain", "--no-cover"}, false, "Band & Friend - First Album",
       {"01.flac", "02.flac", "disc.cue", "rip.log"}, "Cover: not asked (--no-cover)", 1, 0},
      {"busy, then the answer", {busy, ok(two)}, {}, false, "Band & Friend - First Album",
       {"01 - A1.flac", "02 - A2.flac", "cover.jpg", "disc.cue", "rip.log"},
       "MusicBrainz release: " + RELEASE_A + " (the first)", 2, 1},
      {"no answer", {silent}, {}, false, "", {"01.flac", "02.flac", "disc.cue", "rip.log"},
       "MusicBrainz: no answer (network: no answer in 0.5 s)", 1, 0},
      {"malformed JSON", {ok(two.substr(0, two.size() / 2))}, {}, false, "",
       {"01.flac", "02.flac", "disc.cue", "rip.log"}, "MusicBrainz: no answer (network: malformed answer: not JSON)",
       1, 0},
      {"not in the database", {notFound}, {}, false, "", {"01.flac", "02.flac", "disc.cue", "rip.log"}, "", 1, 0},
      {"connection refused", {ok(two)}, {}, true, "", {"01.flac", "02.flac", "disc.cue", "rip.log"},
       "MusicBrainz: no answer (network: connection refused)", 0, 0},
      {"offline", {ok(two)}, {"--offline"}, false, "", {"01.flac", "02.flac", "disc.cue", "rip.log"},
       "MusicBrainz: not asked (--offline)", 0, 0},
      {"no cover", {ok(two)}, {}, false, "Band & Friend - First Album",
       {"01 - A1.flac", "02 - A2.flac", "disc.cue", "rip.log"}, "", 1, 1, notFound},
      {"a page for a cover", {ok(two)}, {}, false, "Band & Friend - First Album",
       {"01 - A1.flac", "02 - A2.flac", "disc.cue", "rip.log"}, "Cover: none (network: not a JPEG or PNG image)", 1,
       1, ok("<html>moved</html>")},
      {"a cover that never comes", {ok(two)}, {}, false, "Band & Friend - First Album",
       {"01 - A1.flac", "02 - A2.flac", "disc.cue", "rip.log"}, "Cover: none (network: no answer in 0.5 s)", 1, 1,
       silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row starts the request counts at zero and leaves no answers from the
    // row before.
    Served s;
    s.server.answerInTurn("/ws/2" + discIdPath(), c.answers);
    s.server.answer("/caa/release/" + RELEASE_A + "/front", c.cover);
    s.server.answer("/caa/release/" + RELEASE_B + "/front", ok(smallJpeg()));
    std::vector<std::pair<std::string, std::string>> env = s.env;
    if (c.refused) env[0].second = CLOSED_LOOPBACK_URL;
    // Set for the offline row as well, so that a count of 0 there shows the program kept from
    // asking although it had an address.
    env.push_back({"VOSTREL2_ACCURATERIP_URL", s.server.base() + "/ar"});
    TempFolder folder;
    const NamedRip rip = ripNamed(folder, c.args, env);
    const bool offline = !c.args.empty() && c.args[0] == "--offline";
    // The AccurateRip database of the server does not know the disc: the
    // test pass proves every track, as it does offline.
    EXPECT_EQ(rip.run.exitCode, 0) << rip.run.err;
    // Without a release there are no names to use, and the folder is named for the disc ID.
    EXPECT_EQ(rip.made, std::vector<std::string>{c.folder.empty() ? discId() : c.folder});
    EXPECT_EQ(listFolder(rip.folder), c.files);
    const std::string& log = rip.log;
    // For an empty logLine, a 404 for the cover selects the line about the missing cover;
    // otherwise the line says that the disc is not in the database.
    const std::string line = c.logLine.empty() && c.cover.status == 404
                                 ? "Cover: " + s.server.base() + "/caa/release/" + RELEASE_A + "/front: none"
                             : c.logLine.empty() ? "MusicBrainz: " + (c.refused ? std::string(CLOSED_LOOPBACK_URL)
                                                                               : s.server.base()) +
                                                     "/ws/2" + discIdPath() + ": not in the database"
                                               : c.logLine;
    // The newlines on both sides make this match a whole line, so extra text before or after the
    // expected words fails.
    EXPECT_NE(log.find("\n" + line + "\n"), std::string::npos) << log;
    EXPECT_EQ(s.asked("/ws/2/"), c.musicBrainzRequests);
    EXPECT_EQ(s.asked("/caa/"), c.coverRequests);
    // The AccurateRip database is asked once, but not offline.
    EXPECT_EQ(s.asked("/ar/"), offline ? 0u : 1u);
  }
  // A release the disc does not have is refused before anything is read.
  Served s;
  s.server.answer("/ws/2" + discIdPath(), ok(two));
  TempFolder folder;
  const NamedRip rip = ripNamed(folder, {"--release", "cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee"}, s.env);
  EXPECT_EQ(rip.run.exitCode, 242);
  EXPECT_EQ(rip.run.err, "Err: release cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee is not one of this disc's releases\n");
  // ripNamed leaves out the drive's description, so an empty list means that the refused rip
  // created nothing in its folder.
  EXPECT_EQ(rip.made, std::vector<std::string>{});
}

TEST(MusicBrainzEndToEnd, ASecondRipTakesTheReleasesAndTheCoverFromTheCache) {
  Served s;
  s.server.answer("/ws/2" + discIdPath(), ok(answerOf({releaseJson(RELEASE_A, "Kept", "Band", {"K1", "K2"})})));
  s.server.answer("/caa/release/" + RELEASE_A + "/front", ok(smallJpeg()));
  // The cache outlives both passes of the loop, while each pass rips into a new folder. What the
  // second rip knows without asking can therefore come only from here.
  TempFolder cache;
  std::vector<std::pair<std::string, std::string>> env = s.env;
  env.push_back({"XDG_CACHE_HOME", cache.path});
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TempFolder folder;
    const NamedRip rip = ripNamed(folder, {}, env);
    EXPECT_EQ(rip.made, std::vector<std::string>{"Band & Friend - Kept"});
    const std::string& log = rip.log;
    EXPECT_NE(log.find(i == 0 ? " (fetched), 1 release:\n" : " (from the cache), 1 release:\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(i == 0 ? "/front (30x40 JPEG, " : "/front (from the cache, 30x40 JPEG, "), std::string::npos)
        << log;
    EXPECT_EQ(readFile(rip.folder + "/cover.jpg"), smallJpeg());
  }
  // These counts cover both rips together, so the second one sent no request to either service.
  EXPECT_EQ(s.asked("/ws/2/"), 1u);
  EXPECT_EQ(s.asked("/caa/"), 1u);
  EXPECT_EQ(listFolder(cache.path + "/vostrel2/musicbrainz"), std::vector<std::string>{discId() + ".json"});
}

TEST(ReplayGainEndToEnd, TheGainsOfEveryTrackAndTheAlbumAgreeWithTheirDefinitionWithinATenthOfADecibel) {
  ASSERT_EQ(access(METAFLAC, X_OK), 0) << "metaflac (Debian: flac) is needed";
  // Tracks of different loudness: a tone, a tone under heavy dither, the disc's own noise.
  const std::string disc = "tracks = 300 200 250\nseed = 5\ntones = 0-299:440 300-499:1000~3000\n";
  TempFolder folder;
  const Rip rip = ripFrom(folder, disc, {"--offline"});
  ASSERT_EQ(rip.run.exitCode, 0) << rip.run.err;
  // Running sums of the track lengths in sectors: 300, 300 + 200 = 500 and 500 + 250 = 750. Track
  // t covers bounds[t] up to but not including bounds[t + 1].
  const uint32_t bounds[] = {0, 300, 500, 750};
  std::vector<double> albumBlocks;
  double albumPeak = 0;
  std::vector<Listed> listed;
  for (int t = 0; t < 3; ++t) {
    const std::vector<uint8_t> audio = rippedTrack(rip.out, bounds[t], bounds[t + 1]);
    const std::vector<double> blocks = referenceBlockPowers(audio);
    // The album's loudness is gated over the blocks of all tracks pooled together, which is not
    // the mean of the track gains. Blocks are made for each track separately, so none spans two
    // tracks.
    albumBlocks.insert(albumBlocks.end(), blocks.begin(), blocks.end());
    albumPeak = std::max(albumPeak, referencePeak(audio));
    listed.push_back(metaflacList(rip.out + "/0" + std::to_string(t + 1) + ".flac"));
    SCOPED_TRACE(t + 1);
    const Listed& l = listed.back();
    const std::string gain = only(l, "REPLAYGAIN_TRACK_GAIN");
    ASSERT_EQ(gain.substr(gain.size() - 3), " dB") << l.text;
    // stod stops at the space before "dB". The gain is what lifts or lowers the track to -18: a
    // loudness of -23 gives -18 + 23 = +5 dB.
    EXPECT_NEAR(std::stod(gain), -18.0 - referenceGatedLoudness(blocks), 0.1) << l.text;
    EXPECT_NEAR(std::stod(only(l, "REPLAYGAIN_TRACK_PEAK")), referencePeak(audio), 1e-6);
  }
  // The tracks differ, and the album is theirs together.
  EXPECT_NE(only(listed[0], "REPLAYGAIN_TRACK_GAIN"), only(listed[1], "REPLAYGAIN_TRACK_GAIN"));
  for (const Listed& l : listed) {
    EXPECT_NEAR(std::stod(only(l, "REPLAYGAIN_ALBUM_GAIN")), -18.0 - referenceGatedLoudness(albumBlocks), 0.1);
    EXPECT_NEAR(std::stod(only(l, "REPLAYGAIN_ALBUM_PEAK")), albumPeak, 1e-6);
    // Compared as text, since the album gain has to be identical in every file and not merely
    // within the tolerance.
    EXPECT_EQ(only(l, "REPLAYGAIN_ALBUM_GAIN"), only(listed[0], "REPLAYGAIN_ALBUM_GAIN"));
  }
}

}  // namespace
