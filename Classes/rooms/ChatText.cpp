/*
 * Splits text into displayable characters, each held as its own UTF-8 string, and joins them back
 * whole or shortened. Both public functions go through characters(), which calls decodeOne at each
 * position, so they share the same replacements and count length in the same units.
 */
#include "rooms/ChatText.h"

#include <cstdint>
#include <vector>

namespace emu {
namespace chat {
namespace {

// Decodes one character at i; returns its length and the code point, or 0 for a malformed sequence.
size_t decodeOne(const std::string& s, size_t i, uint32_t* cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  unsigned char c = p[i];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  uint32_t v, min;
  // min is the smallest code point that needs this length; E0 80 80 decodes to 0 and is refused
  // below for it.
  if (c >= 0xC2 && c <= 0xDF) len = 2, v = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, v = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, v = c & 0x07, min = 0x10000;
  else return 0;
  if (i + len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = p[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    v = (v << 6) | (d & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// The cleaned characters, each as its UTF-8 bytes.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = decodeOne(text, i, &cp);
    if (len == 0) {
      out.emplace_back("\xEF\xBF\xBD");
      // Stepping a single byte lets a good character right after a broken one survive: E2 82 41
      // gives two marks and then "A".
      ++i;
      continue;
    }
    if (cp < 0x20 || cp == 0x7F) out.emplace_back(" ");
    else out.emplace_back(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

std::string validUtf8(const std::string& text) {
  std::string out;
  for (const std::string& c : characters(text)) out += c;
  return out;
}

std::string shownText(const std::string& text, size_t maxChars) {
  std::vector<std::string> chars = characters(text);
  std::string out;
  if (chars.size() <= maxChars) {
    for (const std::string& c : chars) out += c;
    return out;
  }
  // Written as i + 1 so that maxChars 0 does not wrap around; with maxChars 5, four characters
  // stay and the ellipsis is the fifth.
  for (size_t i = 0; i + 1 < maxChars; ++i) out += chars[i];
  if (maxChars > 0) out += "\xE2\x80\xA6";
  return out;
}

}  // namespace chat
}  // namespace emu
