// The online layer's parts: the one HTTP module against a server of the
// test's own on 127.0.0.1, the loopback guard, the settings the environment
// gives, what a database answer means, and the cache.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http_test_server.h"
#include "online/accuraterip_lookup.h"
#include "online/answer_cache.h"
#include "online/http.h"
#include "online/online_settings.h"
#include "test_files.h"

namespace {

TEST(OnlineHttp, LoopbackUrlsAreThoseOf127001Alone) {
  const struct {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1", true},         {"http://127.0.0.1/", true},
      {"http://127.0.0.1:8080/x", true},  {"https://127.0.0.1:1/", true},
      {"http://127.0.0.10/", false},      {"http://127.0.0.1.example.org/", false},
      {"http://localhost/", false},       {"ftp://127.0.0.1/", false},
      {"http://www.accuraterip.com/accuraterip", false},
      {"http://user@127.0.0.1/", false},  {"", false},
      {"http://127.0.0.1@example.org/", false}, {"http://127.0.0.1:80@example.org/", false},
      {"http://127.0.0.1:/", false},      {"http://127.0.0.1?x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isLoopbackUrl(c.url), c.loopback);
  }
}

TEST(OnlineHttp, RetryAfterIsSecondsOnly) {
  const struct {
    const char* value;
    bool ok;
    uint32_t seconds;
  } cases[] = {
      {"0", true, 0}, {"1", true, 1}, {"120", true, 120}, {"", false, 0}, {"-1", false, 0}, {"1.5", false, 0},
      {"Wed, 21 Oct 2015 07:28:00 GMT", false, 0}, {"9999999999", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // 77 is a marker: a refused value has to leave the output as it was, and an accepted one has
    // to overwrite it, even with 0. "9999999999" is made of digits alone but is refused, because
    // it is above 4294967295, the largest uint32_t.
    uint32_t seconds = 77;
    EXPECT_EQ(parseRetryAfter(c.value, &seconds), c.ok);
    EXPECT_EQ(seconds, c.ok ? c.seconds : 77u);
  }
}

// The short time limit keeps the silent path from holding up the test, and the expected text "no
// answer in 0.3 s" is tied to it. With loopbackOnly set, the guard is in force for each request
// built here.
HttpRequest requestFor(const std::string& url) {
  HttpRequest r;
  r.url = url;
  r.userAgent = "tester/1";
  r.timeoutSeconds = 0.3;
  r.loopbackOnly = true;
  return r;
}

TEST(OnlineHttp, AnswersStatusesRedirectsAndFailures) {
  TestHttpServer server;
  ASSERT_TRUE(server.start());
  TestAnswer body;
  // The length is given because the text holds a zero byte: 5 letters, the zero and 11 more
  // characters make 17. Built from the pointer alone, the string would end after "bytes".
  body.body = std::string("bytes\0with a zero", 17);
  server.answer("/file", body);
  TestAnswer busy;
  busy.status = 503;
  busy.headers = {"Retry-After: 7"};
  server.answer("/busy", busy);
  TestAnswer moved;
  moved.status = 307;
  moved.headers = {"Location: /file"};
  server.answer("/moved", moved);
  TestAnswer away;
  away.status = 302;
  // The first request goes to an allowed address and the redirect leaves it, so this path shows
  // that the guard is applied to redirect targets too, not just to the URL the caller gave. The
  // port ends up in the refusal text, so the expected reason below is built from it as well.
  away.headers = {"Location: http://127.0.0.2:" + std::to_string(server.port) + "/file"};
  server.answer("/away", away);
  TestAnswer loop;
  loop.status = 302;
  loop.headers = {"Location: /loop"};
  server.answer("/loop", loop);
  TestAnswer hang;
  hang.silent = true;
  server.answer("/hang", hang);
  TestAnswer large;
  // Twice the limit of 1000 bytes that its row sets. The answer has to fail as a whole rather than
  // come back cut short.
  large.body = std::string(2000, 'x');
  server.answer("/large", large);

  // In rows with answered false, the status, body and retryAfter columns are fillers: the loop
  // goes on to the next row before it reads them. An HTTP error such as 404 or 503 still counts as
  // answered, and false is kept for exchanges that gave no usable answer.
  const struct {
    const char* name;
    std::string path;
    size_t limit;
    bool answered;
    long status;
    std::string body;
    bool retryAfter;
    std::string reason;
  } cases[] = {
      {"a file", "/file", 1000, true, 200, body.body, false, ""},
      {"not there", "/nothing", 1000, true, 404, "not here\n", false, ""},
      {"busy", "/busy", 1000, true, 503, "", true, ""},
      {"a redirect", "/moved", 1000, true, 200, body.body, false, ""},
      {"a redirect off 127.0.0.1", "/away", 1000, false, 0, "", false,
       "refused http://127.0.0.2:" + std::to_string(server.port) + "/file: only 127.0.0.1 may be asked"},
      {"redirects without end", "/loop", 1000, false, 0, "", false, "more than 5 redirects"},
      {"no answer", "/hang", 1000, false, 0, "", false, "no answer in 0.3 s"},
      {"too long", "/large", 1000, false, 0, "", false, "answer longer than 1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = requestFor(server.base() + c.path);
    request.bodyLimit = c.limit;
    HttpAnswer answer;
    std::string reason;
    ASSERT_EQ(httpGet(request, &answer, &reason), c.answered) << reason;
    // Compared for answered rows too, so a successful request has to leave the reason empty.
    EXPECT_EQ(reason, c.reason);
    if (!c.answered) continue;
    EXPECT_EQ(answer.status, c.status);
    // The body column of the 503 row asserts nothing. That row is about the status and the
    // Retry-After header.
    if (c.status != 503) {
      EXPECT_EQ(answer.body, c.body);
    }
    EXPECT_EQ(answer.hasRetryAfter, c.retryAfter);
    // 7 comes from the header set on /busy. Without the header the seconds have to stay 0, so the
    // flag is what tells "retry at once" from "nothing said".
    EXPECT_EQ(answer.retryAfterSeconds, c.retryAfter ? 7u : 0u);
  }
  const std::vector<TestRequest> asked = server.requests();
  ASSERT_FALSE(asked.empty());
  // The recorded requests include the ones made by following redirects, so the user agent has to
  // be sent again on each hop.
  for (const TestRequest& r : asked) EXPECT_EQ(r.userAgent, "tester/1");
  // In table order: /file and /nothing make 2, /busy 1, /moved 1 and the /file it leads to 1,
  // /away 1, /loop 6, /hang 1 and /large 1, which is 14. A new row in the table, or a retry inside
  // httpGet, changes this sum.
  EXPECT_EQ(server.requestCount(), 2u + 1 + 1 + 1 + 1 + 6 + 1 + 1);  // the loop: the first and five redirects

  // A port where nothing listens, and a guard that refuses before asking
  // (127.0.0.2 is this machine too, should the guard ever fail).
  server.stop();
  // server.base() is still used after the stop, since the first entry needs the address where the
  // server listened a moment ago. The second entry has to fail with the guard's own text. A
  // connection error there would mean that a request had been tried.
  for (const auto& [url, want] : std::map<std::string, std::string>{
           {server.base() + "/file", "connection refused"},
           {"http://127.0.0.2/x", "refused http://127.0.0.2/x: only 127.0.0.1 may be asked"}}) {
    SCOPED_TRACE(url);
    HttpAnswer answer;
    std::string reason;
    EXPECT_FALSE(httpGet(requestFor(url), &answer, &reason));
    EXPECT_EQ(reason, want);
  }
}

// The environment the settings are read from, for the lookup below.
const std::map<std::string, std::string>* onlineTestEnvironment = nullptr;

// Behaves like getenv: null for a name that is not set, otherwise a pointer into the map's own
// string, good for as long as the map lives unchanged. The function takes no state, so the map is
// reached through the global pointer, which has to be set before the first call.
const char* fakeEnvironment(const char* name) {
  auto found = onlineTestEnvironment->find(name);
  return found == onlineTestEnvironment->end() ? nullptr : found->second.c_str();
}

TEST(OnlineSettings, TheEnvironmentNamesTheServicesTheCacheAndTheTimeLimit) {
  using Env = std::map<std::string, std::string>;
  // The cache column shows the order of choice: an absolute XDG_CACHE_HOME gives /c/vostrel2,
  // otherwise HOME gives /home/u/.cache/vostrel2, and with neither the folder is empty. The cache
  // functions tested further down refuse an empty folder, so that setting turns the cache off.
  const struct {
    const char* name;
    Env env;
    bool ok;
    std::string accurateRip, musicBrainz, coverArt, cache;
    double timeout;
    bool loopbackOnly;
    std::string error;
  } cases[] = {
      {"defaults", {{"HOME", "/home/u"}}, true, "http://www.accuraterip.com/accuraterip",
       "https://musicbrainz.org/ws/2", "https://coverartarchive.org", "/home/u/.cache/vostrel2", 10, false, ""},
      {"every one set",
       {{"HOME", "/home/u"},
        {"XDG_CACHE_HOME", "/c"},
        {"VOSTREL2_ACCURATERIP_URL", "http://127.0.0.1:1/ar"},
        {"VOSTREL2_MUSICBRAINZ_URL", "http://127.0.0.1:1/mb"},
        {"VOSTREL2_COVERART_URL", "http://127.0.0.1:1/caa"},
        {"VOSTREL2_NETWORK_TIMEOUT", "0.25"},
        {"VOSTREL2_LOOPBACK_ONLY", "1"}},
       true, "http://127.0.0.1:1/ar", "http://127.0.0.1:1/mb", "http://127.0.0.1:1/caa", "/c/vostrel2", 0.25, true,
       ""},
      {"a relative XDG_CACHE_HOME is ignored", {{"HOME", "/h"}, {"XDG_CACHE_HOME", "cache"}}, true,
       "http://www.accuraterip.com/accuraterip", "https://musicbrainz.org/ws/2", "https://coverartarchive.org",
       "/h/.cache/vostrel2", 10, false, ""},
      {"no home: no cache", {}, true, "http://www.accuraterip.com/accuraterip", "https://musicbrainz.org/ws/2",
       "https://coverartarchive.org", "", 10, false, ""},
      {"a time limit of 0", {{"VOSTREL2_NETWORK_TIMEOUT", "0"}}, false, "", "", "", "", 0, false,
       "Err: bad VOSTREL2_NETWORK_TIMEOUT '0' (seconds, more than 0, at most 3600)"},
      {"a time limit of words", {{"VOSTREL2_NETWORK_TIMEOUT", "ten"}}, false, "", "", "", "", 0, false,
       "Err: bad VOSTREL2_NETWORK_TIMEOUT 'ten' (seconds, more than 0, at most 3600)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Points into the row itself, and the table outlives the loop, so the strings handed out by
    // fakeEnvironment stay valid during the call.
    onlineTestEnvironment = &c.env;
    OnlineSettings s;
    // A marker for the failing rows: settings that cannot be read must not be written in part, so
    // this text has to survive the error.
    s.accurateRipBase = "untouched";
    std::string error;
    ASSERT_EQ(onlineSettingsFrom(fakeEnvironment, "9.9", &s, &error), c.ok);
    EXPECT_EQ(error, c.error);
    if (!c.ok) {
      EXPECT_EQ(s.accurateRipBase, "untouched");
      continue;
    }
    EXPECT_EQ(s.accurateRipBase, c.accurateRip);
    EXPECT_EQ(s.musicBrainzBase, c.musicBrainz);
    EXPECT_EQ(s.coverArtBase, c.coverArt);
    EXPECT_EQ(s.cacheFolder, c.cache);
    EXPECT_DOUBLE_EQ(s.timeoutSeconds, c.timeout);
    EXPECT_EQ(s.loopbackOnly, c.loopbackOnly);
    // Only the first 15 characters are pinned, up to and including the blank after the bracket.
    // 9.9 is the version passed in above, and what follows the bracket is left open here.
    EXPECT_EQ(s.userAgent.compare(0, 15, "vostrel2/9.9 ( "), 0) << s.userAgent;
  }
}

TEST(AccurateRipLookup, WhatAnAnswerMeans) {
  // A file of one pressing with one track. The track count and three 32-bit numbers make the
  // header of 1 + 3 * 4 = 13 bytes, and the track's entry adds one byte and two more 32-bit
  // numbers, the first of them the checksum looked for below.
  std::string file(1, '\x01');
  appendLe32(&file, 1);
  appendLe32(&file, 2);
  appendLe32(&file, 3);
  file += std::string(1, '\x04');
  appendLe32(&file, 0xABCDEF01);
  appendLe32(&file, 0);
  const auto answer = [](long status, const std::string& body) {
    HttpAnswer a;
    a.status = status;
    a.body = body;
    return a;
  };
  // The status is judged before the body: the 500 row carries a well-formed file and still fails.
  // Only 404 means that the disc is not known; a 200 with an unusable body is a failure, so a
  // broken answer is not taken for a missing disc. "<html>\n" is 7 bytes long, hence "7 left" of
  // the 13 a header needs.
  const struct {
    const char* name;
    HttpAnswer answer;
    LookupKind kind;
    std::string reason;
    size_t pressings;
  } cases[] = {
      {"a dBAR file", answer(200, file), LookupKind::Found, "", 1},
      {"not known", answer(404, "gone"), LookupKind::NotFound, "", 0},
      {"busy", answer(503, ""), LookupKind::Failed, "HTTP 503", 0},
      {"a server fault", answer(500, file), LookupKind::Failed, "HTTP 500", 0},
      {"empty", answer(200, ""), LookupKind::Failed, "malformed answer: empty: not a dBAR file", 0},
      {"a page instead", answer(200, "<html>\n"), LookupKind::Failed,
       "malformed answer: truncated at byte 0: a pressing's header needs 13 bytes, 7 left", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DbarLookup l = dbarFromAnswer(c.answer, "http://127.0.0.1/x");
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(l.reason, c.reason);
    EXPECT_EQ(l.url, "http://127.0.0.1/x");
    // An ASSERT, because the line below indexes the first pressing.
    ASSERT_EQ(l.pressings.size(), c.pressings);
    if (c.pressings == 1) {
      EXPECT_EQ(l.pressings[0].tracks[0].checksum, 0xABCDEF01u);
    }
  }
}

TEST(AnswerCache, KeepsAnswersWholeAndReadsOnlyWhatFits) {
  TempFolder folder;
  const std::string cache = folder.path + "/deep/vostrel2";
  std::string reason;
  std::string bytes = "x";
  EXPECT_FALSE(cacheRead(cache, "a/b.bin", 100, &bytes));
  // None of the folders exists yet, so the write has to make deep, vostrel2 and a on its way. The
  // text holds a zero byte, which has to come back from the read.
  ASSERT_TRUE(cacheWrite(cache, "a/b.bin", std::string("one\0two", 7), &reason)) << reason;
  // The folder holds the finished file and nothing else, so a write must not leave a working file
  // beside it.
  EXPECT_EQ(listFolder(cache + "/a"), std::vector<std::string>{"b.bin"});
  ASSERT_TRUE(cacheRead(cache, "a/b.bin", 100, &bytes));
  EXPECT_EQ(bytes, std::string("one\0two", 7));
  ASSERT_TRUE(cacheWrite(cache, "a/b.bin", "again", &reason));
  ASSERT_TRUE(cacheRead(cache, "a/b.bin", 100, &bytes));
  EXPECT_EQ(bytes, "again");
  bytes = "kept";
  // "again" has 5 bytes and the limit is 4, so the read is refused rather than cut. The next two
  // reads fail for other reasons, a folder in place of a file and no cache folder at all, and none
  // of the three may touch the marker "kept".
  EXPECT_FALSE(cacheRead(cache, "a/b.bin", 4, &bytes));
  EXPECT_FALSE(cacheRead(cache, "a", 100, &bytes));
  EXPECT_FALSE(cacheRead("", "a/b.bin", 100, &bytes));
  EXPECT_EQ(bytes, "kept");
  EXPECT_FALSE(cacheWrite("", "a/b.bin", "x", &reason));
  // An ordinary file stands where the cache folder should be, so the folder cannot be made and the
  // write has to say so.
  writeFile(folder.path, "file", "in the way");
  EXPECT_FALSE(cacheWrite(folder.path + "/file", "a.bin", "x", &reason));
  EXPECT_NE(reason.find("cannot make"), std::string::npos) << reason;
}

}  // namespace

namespace {

// Audio of `samples` stereo samples, each one its own.
std::string numberedAudio(size_t samples) {
  std::string audio;
  // The multiplier is odd, so multiplying modulo 2^32 maps different indexes to different values.
  // No two samples are alike, and a sum taken one sample off has other numbers to add.
  for (size_t i = 0; i < samples; ++i) appendLe32(&audio, static_cast<uint32_t>(i * 2654435761u));
  return audio;
}

TEST(AccurateRipOffsets, TheSector450SumAndTheShiftsWhereItLies) {
  const std::string audio = numberedAudio(4000);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(audio.data());
  uint32_t want = 0;
  // The sum worked out independently: each of the 588 samples from 1000 on, times its place
  // counted from 1, wrapping at 32 bits. The weights make the sum depend on where the sector
  // begins.
  for (uint32_t i = 0; i < 588; ++i) want += (static_cast<uint32_t>((1000 + i) * 2654435761u)) * (i + 1);
  EXPECT_EQ(frame450Sum(bytes + 4 * 1000), want);
  EXPECT_NE(frame450Sum(bytes + 4 * 1001), want);
  const uint32_t at1300 = frame450Sum(bytes + 4 * 1300);
  // A shift is the place found minus the centre: the sector at 1000 sought from 950 gives 50, and
  // from 1200 it gives -200. The reach is inclusive, so -50 is found and -51 is not. With 4000
  // samples the last whole sector begins at 4000 - 588 = 3412, which is 12 after the centre 3400;
  // a search around 100 has to skip the places below 0.
  const struct {
    const char* name;
    size_t center;
    int32_t reach;
    std::vector<uint32_t> wanted;
    std::vector<int32_t> shifts;
  } cases[] = {
      {"at the centre", 1000, 50, {want}, {0}},
      {"later", 950, 50, {want}, {50}},
      {"earlier", 1050, 50, {want}, {-50}},
      {"out of reach", 1051, 50, {want}, {}},
      {"two sums, nearest first", 1200, 200, {want, at1300}, {100, -200}},
      {"a sector past the audio's end is left out", 3400, 2000, {frame450Sum(bytes + 4 * 3412)}, {12}},
      {"a sector before its start is left out", 100, 2000, {want}, {900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matchingShifts(bytes, 4000, c.center, c.reach, c.wanted), c.shifts);
  }
}

TEST(AccurateRipOffsets, VerdictsOfAnotherPressingNameTheChange) {
  TrackVerdict v;
  v.verdict = ArVerdict::Accurate;
  v.confidence = 5;
  EXPECT_EQ(verdictText(v), "accurate (confidence 5)");
  v.otherPressing = true;
  // The offset is shown once otherPressing is set, and a positive one gets its plus sign, so the
  // direction can be read from the text.
  v.pressingOffset = 30;
  EXPECT_EQ(verdictText(v), "accurate (confidence 5, pressing offset +30)");
  v.pressingOffset = -588;
  EXPECT_EQ(verdictText(v), "accurate (confidence 5, pressing offset -588)");
  // The verdict is left at its default, which has to read as "not checked" with the reason in
  // brackets.
  TrackVerdict unchecked;
  unchecked.why = "network: connection refused";
  EXPECT_EQ(verdictText(unchecked), "not checked (network: connection refused)");
}

}  // namespace

#include "online/musicbrainz_release.h"

namespace {

// A clock that moves only when the lookup pauses, and the pauses it made.
struct FakeClock {
  double now = 1000;
  std::vector<double> pauses;
};

double fakeNow(void* state) { return static_cast<FakeClock*>(state)->now; }

// Moving the clock on is what makes the pause count: the lookup sees the time as passed, while the
// test itself does not wait.
void fakeSleep(void* state, double seconds) {
  FakeClock* c = static_cast<FakeClock*>(state);
  c->pauses.push_back(seconds);
  c->now += seconds;
}

// Used for the path the server answers and for the disc inside the JSON, so the releases below
// belong to the disc that is asked for.
const char* const DISC_ID = "Q5WK2QKrr858F2nM3jTG0gnUscs-";

std::string oneRelease(const std::string& title) {
  return std::string(R"({"releases": [{"id": "r1", "title": ")") + title +
         R"(", "media": [{"position": 1, "discs": [{"id": ")" + DISC_ID + R"("}], "tracks": []}]}]})";
}

// The pauses column holds the waits in order. The first is 1 because a request has just left;
// after a 503 the wait is the larger of the interval and the Retry-After, so 0 still gives 1 and 4
// gives 4. A server that stays busy is asked three times in all, and a Retry-After of 31 ends the
// lookup without a further pause.
TEST(MusicBrainzLookup, OneRequestASecondAndRetryAfterOn503) {
  TestHttpServer server;
  ASSERT_TRUE(server.start());
  TestAnswer busy;
  busy.status = 503;
  busy.headers = {"Retry-After: 4"};
  TestAnswer busyShort;
  busyShort.status = 503;
  busyShort.headers = {"Retry-After: 0"};
  TestAnswer busyLong;
  busyLong.status = 503;
  busyLong.headers = {"Retry-After: 31"};
  TestAnswer answer;
  answer.body = oneRelease("T");
  TestAnswer notFound;
  notFound.status = 404;
  const struct {
    const char* name;
    std::vector<TestAnswer> answers;
    LookupKind kind;
    std::string reason;
    std::vector<double> pauses;  // before each request after the first, which follows one a moment ago
    size_t requests;
  } cases[] = {
      {"an answer", {answer}, LookupKind::Found, "", {1}, 1},
      {"busy, then the answer", {busy, answer}, LookupKind::Found, "", {1, 4}, 2},
      {"a Retry-After under the interval", {busyShort, answer}, LookupKind::Found, "", {1, 1}, 2},
      {"busy every time", {busy}, LookupKind::Failed, "HTTP 503, retry after 4 s", {1, 4, 4}, 3},
      {"a wait too long", {busyLong}, LookupKind::Failed, "HTTP 503, retry after 31 s", {1}, 1},
      {"not in the database", {notFound}, LookupKind::NotFound, "", {1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by the rows and its count runs on, so each row is measured by the
    // difference.
    const size_t before = server.requestCount();
    // The "busy every time" row lists one answer and expects three requests, so the last answer
    // listed has to be served again when the list runs out.
    server.answerInTurn(discIdPath(DISC_ID), c.answers);
    OnlineSettings settings;
    settings.musicBrainzBase = server.base();
    settings.loopbackOnly = true;
    settings.timeoutSeconds = 1;
    FakeClock clock;
    Pacer pacer;
    pacer.state = &clock;
    pacer.now = fakeNow;
    pacer.sleep = fakeSleep;
    pacer.lastRequest = clock.now;  // a request has just left
    const ReleaseLookup l = lookUpReleases(settings, DISC_ID, &pacer);
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(l.reason, c.reason);
    EXPECT_EQ(clock.pauses, c.pauses);
    EXPECT_EQ(server.requestCount() - before, c.requests);
    if (c.kind == LookupKind::Found) {
      ASSERT_EQ(l.releases.size(), 1u);
      EXPECT_EQ(l.releases[0].title, "T");
    }
  }
}

TEST(MusicBrainzRelease, TheAnswerReadIntoReleases) {
  const std::string credit = R"("artist-credit": [{"name": "A", "joinphrase": " feat. ", "artist": {"id": "a1"}},
                                                   {"name": "B", "artist": {"id": "b1"}}])";
  // The disc asked for is on the second medium. The first holds another disc with a track of its
  // own, so a reader that took the first medium would give the wrong number and tracks.
  const std::string full = std::string(R"({"releases": [{"id": "r1", "title": "Album", "date": "1999", )") + credit +
                           R"(, "label-info": [{"catalog-number": "C1", "label": {"name": "L"}}],
      "media": [{"position": 1, "discs": [{"id": "other"}], "tracks": [{"id": "x"}]},
                {"position": 2, "discs": [{"id": ")" + DISC_ID + R"("}],
                 "tracks": [{"id": "t1", "title": "One", "recording": {"id": "rec1", "isrcs": ["I1", "I2"]}},
                            {"id": "t2", "recording": {"id": "rec2", "title": "From the recording",
                             "artist-credit": [{"name": "C", "artist": {"id": "c1"}}]}}]}]}]})";
  const struct {
    const char* name;
    std::string json;
    bool ok;
    std::string fault;
    size_t releases;
  } cases[] = {
      {"a full release", full, true, "", 1},
      {"no releases", R"({"releases": []})", true, "", 0},
      {"not JSON", "{\"releases\": [", false, "not JSON", 0},
      {"an error answer", R"({"error": "Not Found"})", false, "no \"releases\" list", 0},
      {"a release without an id", R"({"releases": [{"title": "X"}]})", false, "a release without an \"id\"", 0},
      {"members of the wrong kinds", R"({"releases": [{"id": "r", "title": 5, "media": {"x": 1}, "artist-credit": "A"}]})",
       true, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three blank releases stand in the output beforehand. A failed parse has to leave them there,
    // and a successful one has to replace them rather than add to them: the row with no releases
    // ends at 0, not 3.
    std::vector<DiscRelease> releases(3);
    std::string fault;
    ASSERT_EQ(parseDiscIdAnswer(c.json, DISC_ID, &releases, &fault), c.ok);
    EXPECT_EQ(fault, c.fault);
    EXPECT_EQ(releases.size(), c.ok ? c.releases : 3u);
  }
  std::vector<DiscRelease> releases;
  std::string fault;
  ASSERT_TRUE(parseDiscIdAnswer(full, DISC_ID, &releases, &fault));
  const DiscRelease& r = releases[0];
  // The join phrase sits between its own name and the next, blanks included: "A", " feat. " and
  // "B".
  EXPECT_EQ(r.artist, "A feat. B");
  EXPECT_EQ(r.artistIds, (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(r.label, "L");
  EXPECT_EQ(r.catalogNumber, "C1");
  // The number is that of the medium whose disc list holds the id, and the total is the count of
  // media.
  EXPECT_EQ(r.discNumber, 2u);
  EXPECT_EQ(r.discTotal, 2u);
  ASSERT_EQ(r.tracks.size(), 2u);
  EXPECT_EQ(r.tracks[0].title, "One");
  EXPECT_EQ(r.tracks[0].artist, "A feat. B");  // the release's credit when the track has none
  EXPECT_EQ(r.tracks[0].isrcs, (std::vector<std::string>{"I1", "I2"}));
  EXPECT_EQ(r.tracks[0].recordingId, "rec1");
  EXPECT_EQ(r.tracks[0].releaseTrackId, "t1");
  // The second track has neither title nor credit of its own, so both come from its recording. The
  // recording's credit goes before the release's, which is why the artist is C here.
  EXPECT_EQ(r.tracks[1].title, "From the recording");
  EXPECT_EQ(r.tracks[1].artist, "C");
  EXPECT_EQ(r.tracks[1].artistIds, std::vector<std::string>{"c1"});
}

}  // namespace
