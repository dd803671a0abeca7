/*
 * Serves canned HTTP answers from one background thread that accepts a connection, reads its
 * request head, replies and closes before it takes the next. The test's thread and the server's
 * thread share the answers and the request log, both under lock_, so answers may change while the
 * server runs. The stop pipe wakes the thread out of its wait. A second start needs a stop in
 * between, because assigning over a thread that is still joinable ends the program.
 */
#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cstring>

namespace {

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a client that has already
// hung up into a false result instead of a SIGPIPE that would kill the test.
bool sendAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TestHttpServer::TestHttpServer() = default;

TestHttpServer::~TestHttpServer() { stop(); }

bool TestHttpServer::start() {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // The pipe comes last in the chain, so on any failure the listener is the only descriptor to
  // close.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe(stopPipe_) != 0) {
    close(listener_);
    listener_ = -1;
    return false;
  }
  port = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
  return true;
}

void TestHttpServer::stop() {
  if (thread_.joinable()) {
    const char byte = 0;
    if (write(stopPipe_[1], &byte, 1) != 1) {
    }
    thread_.join();
  }
  // The thread has been joined by now, so its list needs no lock. Setting the descriptors to -1
  // below makes a repeated stop, such as the destructor's, harmless.
  for (int fd : silentConnections_) close(fd);
  silentConnections_.clear();
  for (int* fd : {&listener_, &stopPipe_[0], &stopPipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::string TestHttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port); }

void TestHttpServer::answer(const std::string& path, const TestAnswer& a) { answerInTurn(path, {a}); }

void TestHttpServer::answerInTurn(const std::string& path, const std::vector<TestAnswer>& list) {
  std::lock_guard<std::mutex> hold(lock_);
  answers_[path] = list;
}

std::vector<TestRequest> TestHttpServer::requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

void TestHttpServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Checked before the listener, so a stop wins over connections still waiting.
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection >= 0) handle(connection);
    }
  }
}

void TestHttpServer::handle(int connection) {
  // The request's head; its end is an empty line. A client that sends
  // nothing for two seconds is given up.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd fd{connection, POLLIN, 0};
    if (poll(&fd, 1, 2000) <= 0) break;
    const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  TestRequest request;
  const size_t space = head.find(' ');
  const size_t second = space == std::string::npos ? std::string::npos : head.find(' ', space + 1);
  // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, which gives the four characters "/a?b".
  if (second != std::string::npos) request.path = head.substr(space + 1, second - space - 1);
  for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
    const size_t end = head.find("\r\n", at + 2);
    if (end == std::string::npos) break;
    const std::string line = head.substr(at + 2, end - at - 2);
    if (strncasecmp(line.c_str(), "User-Agent: ", 12) == 0) request.userAgent = line.substr(12);
    // The line break that ends this line is also the one before the next.
    at = end;
  }
  TestAnswer a;
  a.status = 404;
  a.body = "not here\n";
  {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(request);
    auto found = answers_.find(request.path);
    if (found != answers_.end() && !found->second.empty()) {
      a = found->second.front();
      // The last answer is never erased, so it repeats: A, B gives A, B, B.
      if (found->second.size() > 1) found->second.erase(found->second.begin());
    }
  }
  if (a.silent) {
    // Left open so that the client waits rather than sees a close; stop closes it.
    silentConnections_.push_back(connection);
    return;
  }
  std::string reply = "HTTP/1.1 " + std::to_string(a.status) + " " + reasonPhrase(a.status) + "\r\n";
  reply += "Content-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n";
  for (const std::string& h : a.headers) reply += h + "\r\n";
  reply += "\r\n" + a.body;
  sendAll(connection, reply);
  close(connection);
}
