/*
 * Converts between UTF-8 and UTF-16 and measures, cuts and checks UTF-8 text, with one strict
 * decoder behind every read of UTF-8. The decoder moves the position forward by at least one byte
 * per call, which is what ends the loops. Malformed input never stops a conversion: each rejected
 * byte becomes one U+FFFD and counts as one character. Lengths and cuts are in code points, except
 * utf16Length, which counts 16-bit units.
 */
#include "engine/text.h"

namespace pf {
namespace text {
namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

// *pos must be below s.size(); the callers here test that before each call. The lead byte gives
// the top bits and each continuation byte adds six: E2 82 AC goes 0x2, 0x82, 0x20AC.
char32_t decodeUtf8(const std::string& s, size_t* pos) {
  size_t i = *pos;
  size_t n = s.size();
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *pos = i + 1;
    return c;
  }
  int len;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and F5 and up would pass U+10FFFF, so they fall
  // through with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
  else { *pos = i + 1; return kReplacement; }
  if (n - i < size_t(len)) { *pos = i + 1; return kReplacement; }
  for (int k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: E2 41
    // gives U+FFFD, then "A".
    if (!isCont(d)) { *pos = i + 1; return kReplacement; }
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { *pos = i + 1; return kReplacement; }
  *pos = i + len;
  return cp;
}

void appendUtf8(std::string* out, char32_t cp) {
  // Keeps the output valid UTF-8 whatever value comes in.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out->push_back(char(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives C0 | 3 = C3, then 80 | 29 = A9.
    out->push_back(char(0xC0 | (cp >> 6)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(char(0xE0 | (cp >> 12)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (cp >> 18)));
    out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::u16string utf8ToUtf16(const std::string& utf8) {
  std::u16string out;
  // Enough for any input, as no sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = decodeUtf8(utf8, &pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 less 0x10000 is 0xF600: the top bits 0x3D give D83D, the low ten 0x200 give DE00.
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

std::string utf16ToUtf8(const char16_t* data, size_t length) {
  std::string out;
  if (!data) return out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t u = data[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
      char32_t lo = data[++i];
      appendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // An unpaired surrogate is replaced alone; the unit after it is read normally.
      appendUtf8(&out, kReplacement);
    } else {
      appendUtf8(&out, u);
    }
  }
  return out;
}

std::string utf16ToUtf8(const std::u16string& utf16) { return utf16ToUtf8(utf16.data(), utf16.size()); }

size_t utf8Length(const std::string& utf8) {
  size_t n = 0, pos = 0;
  while (pos < utf8.size()) {
    decodeUtf8(utf8, &pos);
    ++n;
  }
  return n;
}

size_t utf16Length(const std::string& utf8) {
  // Matches utf8ToUtf16(utf8).size() without building the string.
  size_t n = 0, pos = 0;
  while (pos < utf8.size()) n += decodeUtf8(utf8, &pos) >= 0x10000 ? 2 : 1;
  return n;
}

std::string utf8Prefix(const std::string& utf8, size_t maxChars) {
  size_t pos = 0, n = 0;
  while (pos < utf8.size() && n < maxChars) {
    decodeUtf8(utf8, &pos);
    ++n;
  }
  // pos is always at the end of a decoded character, so the cut never splits a valid sequence.
  return utf8.substr(0, pos);
}

std::string utf8Ellipsize(const std::string& utf8, size_t maxChars, const std::string& ellipsis) {
  if (utf8Length(utf8) <= maxChars) return utf8;
  size_t e = utf8Length(ellipsis);
  // With no room for text, the ellipsis itself is cut: "..." at 2 gives "..". At 5, "abcdefg"
  // becomes "ab...".
  if (e >= maxChars) return utf8Prefix(ellipsis, maxChars);
  return utf8Prefix(utf8, maxChars - e) + ellipsis;
}

bool isValidUtf8(const std::string& utf8) {
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t before = pos;
    char32_t cp = decodeUtf8(utf8, &pos);
    // A real U+FFFD takes 3 bytes; a replaced bad byte advances by one.
    if (cp == kReplacement && pos - before == 1) return false;
  }
  return true;
}

}  // namespace text
}  // namespace pf
