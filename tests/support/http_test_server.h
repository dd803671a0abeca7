// An HTTP server on 127.0.0.1 for the tests of the online lookups: it runs
// on a thread of the test from start to stop, answers each path with what the
// test put there (files, statuses, headers, or no answer at all), counts the
// requests and keeps what each asked for. Nothing else on any network is
// ever asked.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TestAnswer {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;  // extra header lines, such as "Retry-After: 1"
  bool silent = false;               // read the request and never answer
};

struct TestRequest {
  std::string path;       // with the query
  std::string userAgent;  // the User-Agent header; empty for none
};

struct TestHttpServer {
  TestHttpServer();
  ~TestHttpServer();  // stops the server
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Starts listening on a free port of 127.0.0.1; false when it cannot.
  bool start();
  // Closes every connection and ends the thread.
  void stop();

  // "http://127.0.0.1:<port>".
  std::string base() const;

  // What a path (with its query) is answered with; other paths get 404.
  void answer(const std::string& path, const TestAnswer& answer);
  // Answers for the same path in turn, the last one then for good.
  void answerInTurn(const std::string& path, const std::vector<TestAnswer>& answers);

  // The requests so far, in order.
  std::vector<TestRequest> requests();
  size_t requestCount() { return requests().size(); }

  int port = 0;
 private:
  void serve();
  void handle(int connection);

  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, std::vector<TestAnswer>> answers_;
  std::vector<TestRequest> requests_;
  std::vector<int> silentConnections_;
};
