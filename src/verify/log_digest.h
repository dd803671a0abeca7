// The closing line of rip.log: the SHA-256 of every byte of the log before
// it, so that a log changed afterwards, by accident or by hand without the
// digest made again, shows. (Anyone can make the digest again: it proves
// that the text is the one written with it, not who wrote it.)
#pragma once

#include <string>

// The line's start; the digest follows in 64 lower-case hex digits and a line end.
constexpr const char* LOG_DIGEST_PREFIX = "Log SHA-256: ";

// The SHA-256 of the bytes, in lower-case hex; empty when libcrypto fails.
std::string sha256Hex(const std::string& bytes);

// The closing line for a log whose text so far is `text`, its line end included.
std::string logDigestLine(const std::string& text);

enum class LogCheck {
  Matches,    // the last line is a digest of everything before it
  Changed,    // it is there, and the text before it has another digest
  NoDigest,   // the log does not end with a digest line
};

// Checks a log's whole text; *digest receives the digest the log gives
// (empty without one).
LogCheck checkLogDigest(const std::string& text, std::string* digest);
