// UTF-8 / UTF-16 helpers. Invalid input never fails: bad bytes or lone surrogates become U+FFFD.
#pragma once
#include <cstddef>
#include <string>

namespace pf {
namespace text {

std::u16string utf8ToUtf16(const std::string& utf8);
std::string utf16ToUtf8(const std::u16string& utf16);
std::string utf16ToUtf8(const char16_t* data, size_t length);

// Code points in UTF-8 text (each bad byte counts as one).
size_t utf8Length(const std::string& utf8);
// UTF-16 units the text takes (non-BMP characters count two).
size_t utf16Length(const std::string& utf8);
// The first maxChars code points, never splitting a multi-byte character.
std::string utf8Prefix(const std::string& utf8, size_t maxChars);
// maxChars code points kept; when cut, the text ends in `ellipsis` (counted in maxChars).
std::string utf8Ellipsize(const std::string& utf8, size_t maxChars, const std::string& ellipsis = "...");
bool isValidUtf8(const std::string& utf8);

// Decodes one code point at `pos`; advances pos by its length (1 for a bad byte, giving U+FFFD).
char32_t decodeUtf8(const std::string& utf8, size_t* pos);
void appendUtf8(std::string* out, char32_t cp);

}  // namespace text
}  // namespace pf
