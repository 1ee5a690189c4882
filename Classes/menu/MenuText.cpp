/*
 * Prepares outside text for captions. fitText first replaces bad bytes, then lets the caption
 * measure the wrapped text and, if it is too tall, searches for the longest prefix that fits with
 * an ellipsis. The cleaning must come first, because the cut points are found from the UTF-8 byte
 * patterns.
 */
#include "menu/MenuText.h"

#include <vector>

#include "engine/elem.h"
#include "engine/ui/button.h"
#include "engine/ui/text.h"
#include "session/EmuManager.h"

namespace menu {

std::string prompt(const std::string& key) { return emu::promptText(key); }

std::string lineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string sanitizeUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok && len == 1 && c == 0) ok = false;
    if (!ok) {
      out += '?';
      // Moves on by one byte only, so a good character after a broken sequence survives: E2
      // followed by "A" becomes "?A".
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

namespace {

// Byte offsets where each character of a valid UTF-8 text starts, plus the end.
std::vector<size_t> charStarts(const std::string& s) {
  std::vector<size_t> at;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) at.push_back(i);
  // With the end added, at[k] is the byte length of the first k characters and the last entry is
  // the whole text.
  at.push_back(s.size());
  return at;
}

}  // namespace

void fitText(pf::ui::Caption* caption, const std::string& raw, float width, float maxHeight) {
  if (!caption) return;
  std::string text = sanitizeUtf8(raw);
  float lineH = pf::Caption::measure("Ag", caption->fontSize()).height;
  float limit = maxHeight > 0 ? maxHeight : lineH;
  caption->setBoxSize(pf::Size(width, 0));
  caption->setText(text);
  // Half a unit of slack absorbs rounding in the measured height.
  if (caption->measured().height <= limit + 0.5f) return;
  // Binary search for the longest prefix (whole characters) that fits with the ellipsis.
  std::vector<size_t> at = charStarts(text);
  size_t lo = 0, hi = at.size() - 1;
  const std::string dots = "\xE2\x80\xA6";
  while (lo < hi) {
    // Rounds up so that lo = mid always advances; rounded down, lo = 3 and hi = 4 would try 3
    // forever.
    size_t mid = (lo + hi + 1) / 2;
    caption->setText(text.substr(0, at[mid]) + dots);
    if (caption->measured().height <= limit + 0.5f) lo = mid;
    else hi = mid - 1;
  }
  std::string cut = text.substr(0, at[lo]);
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\n')) cut.pop_back();
  // Set again because the last length tried may have been one that did not fit. If no character
  // fits, the ellipsis stands alone.
  caption->setText(cut + dots);
}

void setCaption(pf::Elem* button, const std::string& text) {
  if (!button) return;
  auto* caption = dynamic_cast<pf::ui::Caption*>(button->child("Text"));
  if (!caption) return;
  float w = button->contentSize().width - 16;
  caption->setAlign(pf::HAlign::Center);
  fitText(caption, text, w > 0 ? w : 0, 0);
}

}  // namespace menu
