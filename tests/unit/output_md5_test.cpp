// MD5 against the test suite of RFC 1321, fed whole and in pieces of every
// size up to a block and a half.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "output/md5.h"

namespace {

// Each text is hashed by a fresh Md5 state that takes it in consecutive pieces, and the finished
// digest is turned into lowercase hex, so a failure shows two readable strings.
std::string hex(const uint8_t digest[16]) {
  char text[33];
  // The size 3 leaves room for two digits and the terminator, which the next byte overwrites; the
  // last terminator lands in text[32].
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

std::string md5Of(const std::string& text, size_t piece) {
  Md5 md5;
  // An empty text never enters the loop, so its digest comes from md5Finish alone.
  for (size_t at = 0; at < text.size(); at += piece)
    md5Add(&md5, reinterpret_cast<const uint8_t*>(text.data()) + at, std::min(piece, text.size() - at));
  uint8_t digest[16];
  md5Finish(&md5, digest);
  return hex(digest);
}

TEST(Md5, TheDigestsOfTheRfcSuiteInPiecesOfAnySize) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The 80-byte text at piece 64 arrives as 64 and 16 bytes, and from piece 80 on in one call.
    for (size_t piece = 1; piece <= 96; ++piece) ASSERT_EQ(md5Of(c.text, piece), c.digest) << piece;
  }
}

}  // namespace
