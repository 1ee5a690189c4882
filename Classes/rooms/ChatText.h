// Texts from other users made safe to show: valid UTF-8 and cut at whole characters.
#pragma once
#include <cstddef>
#include <string>

namespace emu {
namespace chat {

// Every byte that does not belong to a well-formed UTF-8 character (stray continuation bytes, overlong
// forms, surrogates, a sequence cut short) becomes U+FFFD; control characters become blanks.
std::string validUtf8(const std::string& text);
// At most maxChars characters of the cleaned text; a longer one keeps maxChars - 1 and ends in "…".
std::string shownText(const std::string& text, size_t maxChars);

}  // namespace chat
}  // namespace emu
