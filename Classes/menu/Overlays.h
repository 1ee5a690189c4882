// Helpers of the menu's overlays (replay controls, challenge timer and result, delay panel) and of the quick
// bar: the leave routing they share and the time texts. UI thread only.
#pragma once
#include <functional>
#include <string>

class UIMenuLayer;

namespace menu {

// Leaving during online play asks through the session's network dialogs (140 in start mode 7, 142 in an
// elite room, 144 in start modes 9 and 10); otherwise the exit prompt 0 whose confirmation runs confirm.
void leaveRouting(UIMenuLayer* hub, std::function<void()> confirm);

// Whole seconds as hours, minutes and seconds, two digits each at least, joined by sep.
std::string timeText(long long seconds, const char* sep);

// The colour of a delay in milliseconds: green up to 150, yellow up to 250, red above.
struct Rgb {
  unsigned char r, g, b;
};
Rgb delayColor(int ms);

}  // namespace menu
