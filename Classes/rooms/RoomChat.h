// The room chat of the overlay: the barrage input bar with its colour buttons, the chat payload the chat
// panel sends over the voice kit, and the chat list (the newest kRoomChatMaxLines lines, oldest at the
// top). Sending and receiving are the chat panel's: it is reached through the hooks the overlay sets.
// UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/geom.h"
#include "engine/touch.h"

namespace pf {
class Elem;
class Pic;
class Tex;
namespace ui {
class Scroller;
class Widget;
}  // namespace ui
}  // namespace pf

// Chat colours by index: the colour buttons choose 0 to 6, 7 and 8 come only from other users.
extern const pf::Color3B ChatColourTable[9];
constexpr int kDefaultChatColour = 6;
// Lines the chat list keeps; older ones go first, so no room member can grow it without bound.
constexpr size_t kRoomChatMaxLines = 100;

// The text with at most one line break: after the character whose width (ASCII 1, any other 2) first goes
// past limit. Whole characters only.
std::string StringForLenght2(const std::string& text, int limit);

class RoomChat {
 public:
  using Send = std::function<void(const std::string& payload)>;
  using Touch = std::function<void(pf::ui::Widget*, pf::TouchPhase)>;

  // Hooks into the overlay and the chat panel.
  Send sendToChannel;          // the chat panel's sendTextToYv
  Touch pushToTalk;            // the chat panel's push-to-talk handler
  std::function<void()> showChatTab;  // the overlay's chat tab
  pf::ui::Widget* chatField = nullptr;  // the chat tab's text field

  // The barrage input bar: hangs from the top edge of overlay (z 255), hidden.
  void buildInputLayer(pf::Elem* overlay, int winWidth, int winHeight);
  void setInputEditTextVisible();
  void onColourButtonCallBack(pf::ui::Widget* sender, pf::TouchPhase phase);
  void onRecodeButtonTouch(pf::ui::Widget* sender, pf::TouchPhase phase);
  // Builds the payload and hands it to the chat panel; no line is listed here.
  void sendTextMesg(const std::string& text);
  // The payload of a text: content, colour, the local user's title, vip type and id (low 32 bits, signed).
  std::string payload(const std::string& text) const;

  // One received line into the list; titleColour from the overlay's title table, icon may be null.
  void setNewMsg(pf::ui::Scroller* chatView, const std::string& userName, const std::string& content,
                 const std::string& title, pf::Color3B titleColour, pf::Tex* icon);
  static void resetChatItemPosition(pf::ui::Scroller* chatView);

  int chatColour() const { return m_chatColour; }
  pf::Elem* inputLayer() const { return m_chatInputLayer; }
  pf::Pic* colourMarker() const { return m_colourMarker; }
  // Drops the pointers to nodes the overlay is about to lose (its own end).
  void forget();

 private:
  pf::Elem* m_chatInputLayer = nullptr;
  int m_chatColour = kDefaultChatColour;
  pf::ui::Widget* m_colourButtons[7] = {};
  pf::Pic* m_colourMarker = nullptr;
};
