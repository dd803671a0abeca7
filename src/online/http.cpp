/*
 * Runs a GET as a chain of single exchanges, following redirects here instead of inside libcurl so
 * that each target can pass the loopback guard before it is contacted. httpGet makes sure libcurl
 * is initialised, then calls getOnce for one address after another. In each exchange libcurl feeds
 * takeBody and takeHeader, which fill the caller's HttpAnswer through a shared Received. An empty
 * next ends the chain, and the answer then holds the last exchange.
 */
#include "online/http.h"

#include <curl/curl.h>

#include <cstdio>

namespace {

// What both callbacks reach through their void pointer. It lives on getOnce's stack during the
// transfer, and body points into *answer. tooLong tells a transfer stopped by the limit from one
// that libcurl ended.
struct Received {
  std::string* body;
  size_t limit;
  bool tooLong;
  HttpAnswer* answer;
};

// libcurl delivers the body in pieces. The limit is tested before appending, so the body never
// grows past it: with a limit of 10 and 8 bytes held, a piece of 2 is taken and a piece of 3 ends
// the transfer.
size_t takeBody(char* data, size_t size, size_t count, void* state) {
  Received* r = static_cast<Received*>(state);
  const size_t n = size * count;
  if (r->body->size() + n > r->limit) {
    r->tooLong = true;
    return 0;  // ends the transfer
  }
  r->body->append(data, n);
  return n;
}

// libcurl calls this for each header line, the status line and the closing blank line included.
// Ignored lines must return n as well, because any other count aborts the transfer.
size_t takeHeader(char* data, size_t size, size_t count, void* state) {
  Received* r = static_cast<Received*>(state);
  const size_t n = size * count;
  std::string line(data, n);
  // A new status line starts the headers of the next answer of a redirect.
  if (line.compare(0, 5, "HTTP/") == 0) {
    r->answer->hasRetryAfter = false;
    r->answer->retryAfterSeconds = 0;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = line.substr(0, colon);
  // Header names are case-insensitive; folding only A to Z keeps the locale out of it.
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name != "retry-after") return n;
  std::string value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
  uint32_t seconds = 0;
  if (parseRetryAfter(value, &seconds)) {
    r->answer->hasRetryAfter = true;
    r->answer->retryAfterSeconds = seconds;
  }
  return n;
}

std::string failureText(CURLcode code, double timeoutSeconds) {
  switch (code) {
    case CURLE_COULDNT_CONNECT: return "connection refused";
    case CURLE_OPERATION_TIMEDOUT: {
      char text[64];
      std::snprintf(text, sizeof text, "no answer in %g s", timeoutSeconds);
      return text;
    }
    case CURLE_COULDNT_RESOLVE_HOST: return "host not found";
    case CURLE_COULDNT_RESOLVE_PROXY: return "proxy not found";
    case CURLE_GOT_NOTHING: return "the server closed the connection without an answer";
    case CURLE_UNSUPPORTED_PROTOCOL: return "not an http:// or https:// address";
    case CURLE_URL_MALFORMAT: return "malformed address";
    default: return curl_easy_strerror(code);
  }
}

// The static is initialised once, even with several threads calling, and a failure is remembered:
// later calls do not try again.
bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// One exchange without following redirects; *next gets a redirect's target.
bool getOnce(const HttpRequest& request, const std::string& url, long timeoutMs, HttpAnswer* answer,
             std::string* next, std::string* reason) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    *reason = "libcurl could not start";
    return false;
  }
  // Drops what an earlier redirect left, so that its body neither precedes the next one nor counts
  // against the limit.
  answer->body.clear();
  answer->hasRetryAfter = false;
  answer->retryAfterSeconds = 0;
  Received received{&answer->body, request.bodyLimit, false, answer};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, takeHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);
  if (!request.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  // A proxy from the environment would carry the request off this machine.
  if (request.loopbackOnly) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  const CURLcode code = curl_easy_perform(curl);
  bool ok = code == CURLE_OK;
  // Tested ahead of the code: a callback that returns 0 makes libcurl report a write error, which
  // would hide the real reason.
  if (received.tooLong) {
    *reason = "answer longer than " + std::to_string(request.bodyLimit) + " bytes";
    ok = false;
  } else if (!ok) {
    *reason = failureText(code, request.timeoutSeconds);
  }
  if (ok) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer->status);
    // libcurl gives the target as an absolute address, even for a relative Location. The string
    // belongs to the handle, so it is copied before the cleanup. A 3xx without a target, such as
    // 304, leaves *next empty and counts as the final answer.
    char* location = nullptr;
    next->clear();
    if (answer->status >= 300 && answer->status < 400 &&
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
      *next = location;
  }
  curl_easy_cleanup(curl);
  return ok;
}

}  // namespace

bool parseRetryAfter(const std::string& value, uint32_t* seconds) {
  // Nine digits reach at most 999999999, which fits in 32 bits, so the sum below cannot overflow.
  if (value.empty() || value.size() > 9) return false;
  uint32_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  *seconds = n;
  return true;
}

bool isLoopbackUrl(const std::string& url) {
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix = std::string(scheme) + "127.0.0.1";
    if (url.compare(0, prefix.size(), prefix) != 0) continue;
    // Then the end, a path, or a port and the end or a path: nothing that
    // could make "127.0.0.1" the user name of another host.
    size_t at = prefix.size();
    if (at < url.size() && url[at] == ':') {
      ++at;
      const size_t digits = at;
      while (at < url.size() && url[at] >= '0' && url[at] <= '9') ++at;
      if (at == digits) return false;
    }
    // After the prefix, "/x" and ":8080/x" pass; ".5", ":80@host" and a bare ":" do not.
    return at == url.size() || url[at] == '/';
  }
  return false;
}

bool httpGet(const HttpRequest& request, HttpAnswer* answer, std::string* reason) {
  if (!curlReady()) {
    *reason = "libcurl could not start";
    return false;
  }
  // Rounded to whole milliseconds: 2.5 s gives 2500. Zero or less becomes 1, because libcurl takes
  // 0 as no limit at all.
  const long timeoutMs = request.timeoutSeconds > 0 ? static_cast<long>(request.timeoutSeconds * 1000 + 0.5) : 1;
  std::string url = request.url;
  // The first exchange is not a redirect, so a limit of 5 allows six exchanges; a sixth that
  // redirects again ends in the failure below.
  for (int hop = 0; hop <= HTTP_REDIRECT_LIMIT; ++hop) {
    if (request.loopbackOnly && !isLoopbackUrl(url)) {
      *reason = "refused " + url + ": only 127.0.0.1 may be asked";
      return false;
    }
    std::string next;
    if (!getOnce(request, url, timeoutMs, answer, &next, reason)) return false;
    if (next.empty()) return true;
    url = next;
  }
  *reason = "more than " + std::to_string(HTTP_REDIRECT_LIMIT) + " redirects";
  return false;
}
