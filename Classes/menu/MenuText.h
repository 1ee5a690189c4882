// Text helpers of the menu's widgets: texts from the Java half or the prompt file may be of any length,
// so every text is fitted into its box (wrapped, then cut on a character boundary with an ellipsis).
#pragma once
#include <string>

namespace pf {
class Elem;
namespace ui {
class Caption;
}
}  // namespace pf

namespace menu {

// The "prompt" section text of key ("false" when absent).
std::string prompt(const std::string& key);
// Every backslash-n pair becomes a line break.
std::string lineBreaks(const std::string& text);
// Sets text on caption, wrapped at width; when it needs more than maxHeight it is cut (whole characters)
// and ends in an ellipsis. maxHeight 0: one line.
void fitText(pf::ui::Caption* caption, const std::string& text, float width, float maxHeight);
// The caption "Text" of a button-like element, when both exist.
void setCaption(pf::Elem* button, const std::string& text);
// Invalid UTF-8 bytes replaced by "?", so a text from outside never breaks the layout or the cut.
std::string sanitizeUtf8(const std::string& text);

}  // namespace menu
