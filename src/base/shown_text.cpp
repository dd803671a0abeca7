/*
 * Makes text printable by escaping control bytes; text without them comes back as the caller's own
 * pointer, other text in one of four rotating static buffers.
 */
#include "base/shown_text.h"

#include <cstddef>
#include <cstdio>

namespace {

constexpr size_t BUFFERS = 4;
constexpr size_t BUFFER_SIZE = 4096;
char buffers[BUFFERS][BUFFER_SIZE];
size_t nextBuffer = 0;

}  // namespace

const char* shownText(const char* text) {
  const char* p = text;
  while (*p != '\0' && static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) ++p;
  if (*p == '\0') return text;
  char* out = buffers[nextBuffer];
  // A fifth escaped text overwrites the first, so at most four results stay valid together.
  nextBuffer = (nextBuffer + 1) % BUFFERS;
  size_t length = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char byte = static_cast<unsigned char>(*p);
    const bool control = byte < 0x20 || byte == 0x7F;
    // Room for this byte as it is shown, "..." and the zero.
    if (length + (control ? 4 : 1) + 4 > BUFFER_SIZE) {
      std::snprintf(out + length, BUFFER_SIZE - length, "...");
      return out;
    }
    if (control) {
      // A newline becomes \x0a: four characters, plus a zero that the next byte overwrites.
      std::snprintf(out + length, 5, "\\x%02x", byte);
      length += 4;
    } else {
      out[length++] = static_cast<char>(byte);
    }
  }
  out[length] = '\0';
  return out;
}
