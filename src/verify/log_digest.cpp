/*
 * Makes and checks the digest line that closes a log. The check finds the line by its fixed
 * length, counted back from the end of the text, then hashes what lies before it with the function
 * that made it.
 */
#include "verify/log_digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace {

constexpr size_t DIGEST_HEX = 64;

}  // namespace

std::string sha256Hex(const std::string& bytes) {
  // A digest needs no configuration file; not loading one leaves nothing
  // of libcrypto's behind at exit.
  static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  if (!started) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
    return std::string();
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 0x0F];
  }
  return text;
}

std::string logDigestLine(const std::string& text) { return LOG_DIGEST_PREFIX + sha256Hex(text) + "\n"; }

LogCheck checkLogDigest(const std::string& text, std::string* digest) {
  digest->clear();
  const size_t prefix = std::strlen(LOG_DIGEST_PREFIX);
  // 13 + 64 + 1 = 78 bytes: prefix, digits and line end.
  const size_t lineLength = prefix + DIGEST_HEX + 1;
  if (text.size() < lineLength || text.back() != '\n') return LogCheck::NoDigest;
  const size_t at = text.size() - lineLength;
  // The line must open the text or follow a line end; when at is 0 there is no byte before it to
  // read.
  if ((at > 0 && text[at - 1] != '\n') || text.compare(at, prefix, LOG_DIGEST_PREFIX) != 0) return LogCheck::NoDigest;
  const std::string given = text.substr(at + prefix, DIGEST_HEX);
  // Upper-case digits count as no digest: sha256Hex writes lower case and the comparison below is
  // exact.
  for (char c : given) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return LogCheck::NoDigest;
  }
  *digest = given;
  return sha256Hex(text.substr(0, at)) == given ? LogCheck::Matches : LogCheck::Changed;
}
