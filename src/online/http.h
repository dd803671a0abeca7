// One HTTP GET, through libcurl, bounded in time and size. Every request the
// program makes goes through here, so that the time limit, the User-Agent
// and the loopback guard hold for all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HttpRequest {
  std::string url;
  std::string userAgent;       // the User-Agent header; empty for none
  double timeoutSeconds = 10;  // each exchange, from connecting to the last byte
  size_t bodyLimit = 1 << 20;  // a longer answer is a failure
  bool loopbackOnly = false;   // refuse any host but 127.0.0.1, redirects too, and ignore proxies
};

struct HttpAnswer {
  long status = 0;               // the HTTP status of the last answer
  std::string body;              // its bytes
  bool hasRetryAfter = false;    // it had a Retry-After of seconds
  uint32_t retryAfterSeconds = 0;
};

// Redirects followed before giving up.
constexpr int HTTP_REDIRECT_LIMIT = 5;

// Fetches the URL, following redirects. True when a server answered, with
// any status; false with *reason (such as "connection refused" or "no
// answer in 10 s") when none did, the answer was too long, or the guard
// refused an address.
bool httpGet(const HttpRequest& request, HttpAnswer* answer, std::string* reason);

// The seconds of a Retry-After header's value; false for a date or junk.
bool parseRetryAfter(const std::string& value, uint32_t* seconds);

// True when the URL is http:// or https:// to 127.0.0.1 (any port).
bool isLoopbackUrl(const std::string& url);
