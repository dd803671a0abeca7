// vostrel2-rip's online lookups end to end, against an HTTP server on
// 127.0.0.1 that each test starts and stops, serving what the test wrote:
// the verdicts, the log and the exit code for every kind of answer, no
// request at all with --offline, and a second rip answered from the cache.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "http_test_server.h"
#include "rip_e2e_support.h"

namespace {

// Each test builds its server's answer from the disc itself: discSums() rips the disc once
// offline, and its name and checksums make the request path and the dBAR body. A rip of the same
// disc is then pointed at the local server through environment variables. What comes back is
// judged from three sides: the program's exit code, lines of its log, and the requests the server
// recorded. The first test runs a table of answers, each with a new server and folder; the second
// keeps one server and one cache folder across two rips.
const std::string DISC = "tracks = 600 450 700\nseed = 11\njitter = 200\njitter_rate = 0.3\n";

// The disc's name and its tracks' checksums, from a rip that asks nothing.
struct DiscSums {
  DiscName name;
  // Both lists follow the track order, so index 0 is track 1.
  std::vector<uint32_t> ar1;
  std::vector<uint32_t> ar2;
};

// The rip runs on the first call only and later calls share its result. A lambda that returns a
// value cannot use ASSERT, so a failed rip still returns, perhaps with short lists; callers must
// check for three entries before they index.
const DiscSums& discSums() {
  static const DiscSums sums = [] {
    DiscSums s;
    TempFolder folder;
    const Rip rip = ripFrom(folder, DISC, {"--offline"});
    EXPECT_EQ(rip.run.exitCode, 0) << rip.run.err;
    s.name = loggedDiscName(rip.log);
    for (const auto& [number, track] : loggedTracks(rip.log)) {
      s.ar1.push_back(track.ar1);
      s.ar2.push_back(track.ar2);
    }
    return s;
  }();
  return sums;
}


std::vector<std::string> verdicts(const std::string& log) {
  std::vector<std::string> v;
  for (const auto& [number, track] : loggedTracks(log)) v.push_back(track.verdict);
  return v;
}

// Finds the first line that begins with start and returns it without its newline, or an empty
// string when there is none. The newline put before start keeps text in mid-line from matching,
// and also means that the log's very first line is never found. In "x\nab\n" with start "a", at is
// 1 and the length is 4 - 1 - 1 = 2, giving "ab".
std::string logLine(const std::string& log, const std::string& start) {
  const size_t at = log.find("\n" + start);
  return at == std::string::npos ? std::string() : log.substr(at + 1, log.find('\n', at + 1) - at - 1);
}

TestAnswer ok(const std::string& body) {
  TestAnswer a;
  a.body = body;
  return a;
}

TestAnswer status(int code, std::vector<std::string> headers = {}) {
  TestAnswer a;
  a.status = code;
  a.body = "{\"error\": \"no\"}";
  a.headers = headers;
  return a;
}

// The client's own timeout has to end this exchange, as no reply will.
TestAnswer silent() {
  TestAnswer a;
  a.silent = true;
  return a;
}

TEST(OnlineEndToEnd, TheDbarFileFetchedGivesTheVerdictsAndEveryFailureLeavesTheRipGoing) {
  const DiscSums& s = discSums();
  ASSERT_EQ(s.ar1.size(), 3u);
  // Track 2 is entered with its ar2 sum and the others with ar1, so the accurate case passes only
  // if both kinds of checksum are matched. The differing confidences 5, 7 and 9 show a verdict
  // given to the wrong track.
  const std::string good = pressing(s.name, {{5, s.ar1[0]}, {7, s.ar2[1]}, {9, s.ar1[2]}});
  // Flipping the lowest bit spoils track 2 alone; its neighbours must stay accurate while the exit
  // code becomes 251.
  const std::string wrong = pressing(s.name, {{5, s.ar1[0]}, {7, s.ar2[1] ^ 1}, {9, s.ar1[2]}});
  const std::string path = dbarPath(s.name);
  const std::vector<std::string> accurate = {"accurate (confidence 5)", "accurate (confidence 7)",
                                             "accurate (confidence 9)"};
  const auto all = [](const std::string& verdict) { return std::vector<std::string>(3, verdict); };
  const struct {
    const char* name;
    TestAnswer answer;
    std::vector<std::string> args;
    std::string base;  // empty: the test server
    int exitCode;
    std::vector<std::string> verdicts;
    std::string check;  // the log's "AccurateRip check:" after the address, or the whole value
    // Never above 1, so the 503 with its Retry-After header must not be asked again within the
    // rip.
    size_t requests;
  } cases[] = {
      {"accurate", ok(good), {}, "", 0, accurate, " (fetched)", 1},
      {"not accurate", ok(wrong), {}, "", 251,
       {"accurate (confidence 5)", "not accurate", "accurate (confidence 9)"}, " (fetched)", 1},
      {"not in the database, proven by test passes", status(404), {}, "", 0, all("not in database"),
       ": not in the database", 1},
      {"busy", status(503, {"Retry-After: 1"}), {}, "", 0, all("not checked (network: HTTP 503)"),
       "not checked (network: HTTP 503)", 1},
      {"no answer", silent(), {}, "", 0, all("not checked (network: no answer in 0.5 s)"),
       "not checked (network: no answer in 0.5 s)", 1},
      {"a malformed answer", ok(good.substr(0, 30)), {}, "", 0,
       all("not checked (network: malformed answer: truncated at byte 0: a pressing of 3 tracks needs 40 bytes, "
           "30 left)"),
       "not checked (network: malformed answer: truncated at byte 0: a pressing of 3 tracks needs 40 bytes, 30 "
       "left)",
       1},
      {"connection refused", ok(good), {}, CLOSED_LOOPBACK_URL, 0, all("not checked (network: connection refused)"),
       "not checked (network: connection refused)", 0},
      {"offline", ok(good), {"--offline"}, "", 0, all("not checked"), "not checked (--offline)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    ASSERT_TRUE(server.start());
    server.answer(path, c.answer);
    const std::string base = c.base.empty() ? server.base() : c.base;
    TempFolder folder;
    // The short timeout keeps the silent case quick and is the 0.5 s its expected message names.
    const Rip rip = ripFrom(folder, DISC, c.args, {{"VOSTREL2_ACCURATERIP_URL", base}, {"VOSTREL2_NETWORK_TIMEOUT", "0.5"}});
    server.stop();
    EXPECT_EQ(rip.run.exitCode, c.exitCode) << rip.run.err;
    EXPECT_EQ(verdicts(rip.log), c.verdicts) << rip.log;
    const std::string url = base + path;
    // A first character of space or colon marks a suffix to the address: " (fetched)" becomes url
    // + " (fetched)", while "not checked (--offline)" stands as it is.
    const std::string check = c.check[0] == ' ' || c.check[0] == ':' ? url + c.check : c.check;
    EXPECT_EQ(logLine(rip.log, "AccurateRip check: "), "AccurateRip check: " + check);
    // The address is logged in every case, even offline when nothing is asked of it.
    EXPECT_EQ(logLine(rip.log, "AccurateRip dBAR file: "), "AccurateRip dBAR file: " + url);
    const std::vector<TestRequest> asked = server.requests();
    ASSERT_EQ(asked.size(), c.requests);
    for (const TestRequest& r : asked) {
      EXPECT_EQ(r.path, path);
      EXPECT_EQ(r.userAgent, "vostrel2/2.0.0 ( vostrel2@localhost )");
    }
    // Every track is ripped whatever the answer.
    EXPECT_EQ(listFolder(rip.out), (std::vector<std::string>{"01.flac", "02.flac", "03.flac", "disc.cue", "rip.log"}));
  }
}

TEST(OnlineEndToEnd, ASecondRipOfTheDiscAsksNothingAgain) {
  const DiscSums& s = discSums();
  ASSERT_EQ(s.ar1.size(), 3u);
  const std::string good = pressing(s.name, {{5, s.ar1[0]}, {7, s.ar2[1]}, {9, s.ar1[2]}});
  TestHttpServer server;
  ASSERT_TRUE(server.start());
  server.answer(dbarPath(s.name), ok(good));
  TempFolder cache;
  const std::vector<std::pair<std::string, std::string>> env = {{"VOSTREL2_ACCURATERIP_URL", server.base()},
                                                                {"XDG_CACHE_HOME", cache.path}};
  TempFolder first;
  const Rip one = ripFrom(first, DISC, {}, env);
  EXPECT_EQ(one.run.exitCode, 0) << one.run.err;
  EXPECT_EQ(server.requestCount(), 1u);
  // The cached file holds the served bytes unchanged, under the request path less its first six
  // characters.
  EXPECT_EQ(readFile(cache.path + "/vostrel2/accuraterip" + dbarPath(s.name).substr(6)), good);
  TempFolder second;
  const Rip two = ripFrom(second, DISC, {}, env);
  EXPECT_EQ(two.run.exitCode, 0) << two.run.err;
  // The count runs on from the first rip, so 1 means the second sent nothing.
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(verdicts(two.log), verdicts(one.log));
  EXPECT_EQ(verdicts(two.log)[1], "accurate (confidence 7)");
  EXPECT_NE(two.log.find("AccurateRip check: " + server.base() + dbarPath(s.name) + " (from the cache)\n"),
            std::string::npos)
      << two.log;
  // A disc the database does not know is asked for again next time.
  TestHttpServer empty;
  ASSERT_TRUE(empty.start());
  // The first cache already holds this disc's file, which would answer without a request.
  TempFolder otherCache;
  for (int i = 0; i < 2; ++i) {
    TempFolder folder;
    const Rip rip = ripFrom(folder, DISC, {}, {{"VOSTREL2_ACCURATERIP_URL", empty.base()}, {"XDG_CACHE_HOME", otherCache.path}});
    // Not in the database: the test pass proves the tracks.
    EXPECT_EQ(rip.run.exitCode, 0) << rip.run.err;
  }
  // One request for each rip although both share a cache: a disc not found is not remembered.
  EXPECT_EQ(empty.requestCount(), 2u);
}

}  // namespace
