/*
 * Builds the barrage input bar, packs typed text into a JSON payload for the send hook and lays
 * out received lines in a scrolling list. The bar's send button and onRecodeButtonTouch both end
 * in sendTextMesg, whose payload carries the colour last picked on the colour buttons. Sending
 * adds nothing to the list; lines enter it through setNewMsg, which then repositions all of them.
 * The node members are raw pointers into the scene, so forget() has to run before those nodes go
 * away.
 */
#include "rooms/RoomChat.h"

#include <android/log.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <vector>

#include "engine/elem.h"
#include "engine/paths.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "engine/ui/widget.h"
#include "session/EmuPlayerManager.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

const pf::Color3B ChatColourTable[9] = {{104, 58, 123}, {0, 46, 114}, {227, 3, 128}, {0, 16, 233}, {0, 152, 67},
                                        {250, 240, 0},  {255, 255, 255}, {255, 255, 0}, {255, 0, 0}};

namespace {

// Bytes of the UTF-8 character at i from its lead byte; a stray, invalid or cut-short sequence is one byte.
size_t charBytes(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  // The answer is at least 1, so a caller stepping by it keeps moving even on broken input; the
  // size check keeps the loop below inside the string.
  if (n == 1 || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

pf::ui::Widget* widget(pf::Elem* root, const std::string& name) {
  // A missing node and a node of another type both give null, so callers have one case to test.
  return root ? dynamic_cast<pf::ui::Widget*>(root->find(name)) : nullptr;
}

std::string fieldText(pf::ui::Widget* w) {
  auto* f = dynamic_cast<pf::ui::InputLine*>(w);
  return f ? f->text() : std::string();
}

void clearField(pf::ui::Widget* w) {
  if (auto* f = dynamic_cast<pf::ui::InputLine*>(w)) f->setText("");
}

// A nonzero svip goes out unchanged and hides vip: svip 2 with vip 1 gives 2, vip alone gives 100,
// neither gives -1.
int vipType(const __EMU_PLAYER& p) {
  if (p.svip != 0) return p.svip;
  return p.vip != 0 ? 100 : -1;
}

}  // namespace

std::string StringForLenght2(const std::string& text, int limit) {
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = charBytes(text, i);
    width += n == 1 ? 1 : 2;
    i += n;
    // The character that crosses the limit stays on the first line. With limit 22, eleven two-unit
    // characters fit exactly, and the twelfth brings the width to 24, so the break follows it.
    if (width > limit) return text.substr(0, i) + "\n" + text.substr(i);
  }
  return text;
}

void RoomChat::buildInputLayer(pf::Elem* overlay, int winWidth, int winHeight) {
  // A layer already built is kept, so repeated calls add no second bar; after forget() the next
  // call builds a new one.
  if (!overlay || m_chatInputLayer) return;
  pf::Elem* layer = pf::SceneFile::load("insertbarrageLayer.csb");
  if (!layer) {
    LOGE("BattleRoomLayer: insertbarrageLayer.csb missing, no barrage input");
    return;
  }
  m_chatInputLayer = layer;
  if (pf::ui::Widget* send = widget(layer, "Button_Text_Send")) {
    send->setTouchEnabled(true);
    send->setTouchHandler([this](pf::ui::Widget*, pf::TouchPhase p) {
      // The handlers capture this object, so it must outlive the buttons; the layer check turns a
      // touch after forget() into a no-op.
      if (p != pf::TouchPhase::Ended || !m_chatInputLayer) return;
      pf::ui::Widget* field = widget(m_chatInputLayer, "TextField_1");
      std::string text = fieldText(field);
      if (text.empty()) return;
      sendTextMesg(text);
      clearField(field);
    });
  }
  if (pf::ui::Widget* close = widget(layer, "Button_closTextField")) {
    close->setTouchEnabled(true);
    close->setTouchHandler([this](pf::ui::Widget*, pf::TouchPhase p) {
      if (p == pf::TouchPhase::Ended && m_chatInputLayer) m_chatInputLayer->setVisible(false);
    });
  }
  layer->setAnchor(pf::Vec2(0, 0));
  // With the anchor at its origin corner, a layer 100 high in a window 640 high sits at y 540 and
  // so ends at the window's edge.
  layer->setPosition(0, float(winHeight - int(layer->contentSize().height)));
  (void)winWidth;
  overlay->addChild(layer, 255);
  layer->setVisible(false);
  for (int i = 0; i < 7; ++i) {
    pf::ui::Widget* b = widget(layer, "Button_" + std::to_string(i));
    m_colourButtons[i] = b;
    if (!b) continue;
    // The tag is the colour index that onColourButtonCallBack later stores, so it has to match the
    // number in the button's name.
    b->setTag(i);
    b->setTouchEnabled(true);
    b->setTouchHandler([this](pf::ui::Widget* s, pf::TouchPhase p) { onColourButtonCallBack(s, p); });
  }
  // By its bare name through the overlay's search path, else from the overlay's folder.
  m_colourMarker = pf::Pic::create(pf::resolvePath("colour_p.png").empty() ? "res/battle/colour_p.png" : "colour_p.png");
  // The marker becomes a sibling of the default colour's button, one z above it, so a button's
  // position can be copied to it without conversion. This relies on the colour buttons sharing one
  // parent.
  pf::ui::Widget* six = m_colourButtons[kDefaultChatColour];
  if (m_colourMarker && six && six->parent()) {
    six->parent()->addChild(m_colourMarker, six->localZ() + 1);
    m_colourMarker->setPosition(six->position());
  }
}

void RoomChat::setInputEditTextVisible() {
  if (!m_chatInputLayer) return;
  // Each call flips the bar, and the keyboard is attached or detached to match the new state.
  const bool now = !m_chatInputLayer->visible();
  m_chatInputLayer->setVisible(now);
  if (auto* f = dynamic_cast<pf::ui::InputLine*>(widget(m_chatInputLayer, "TextField_1"))) {
    if (now) f->attachKeyboard();
    else f->detachKeyboard();
  }
}

void RoomChat::onColourButtonCallBack(pf::ui::Widget* sender, pf::TouchPhase phase) {
  if (phase != pf::TouchPhase::Ended || !sender) return;
  if (m_colourMarker) m_colourMarker->setPosition(sender->position());
  // The choice is kept for all later messages until another button is touched; payload() reads it
  // at send time.
  m_chatColour = sender->tag();
  LOGD(" BattleRoomLayer::onColourButtonCallBack %d", m_chatColour);
}

void RoomChat::onRecodeButtonTouch(pf::ui::Widget* sender, pf::TouchPhase phase) {
  if (!sender) return;
  if (sender->name() == "Button_battle_recode") {
    // The push-to-talk hook gets each phase unfiltered, whereas the send button below reacts to
    // the end of a touch.
    if (pushToTalk) pushToTalk(sender, phase);
    return;
  }
  if (sender->name() != "btn_send" || phase != pf::TouchPhase::Ended) return;
  std::string text = fieldText(chatField);
  LOGD("BattleRoomLayer::onRecodeButtonTouch text = %s", text.c_str());
  if (text.empty()) return;
  sendTextMesg(text);
  if (showChatTab) showChatTab();
  clearField(chatField);
}

std::string RoomChat::payload(const std::string& text) const {
  // Works on a copy of the own player, so the title, vip type and id written below come from the
  // same moment.
  __EMU_PLAYER own = EmuPlayerManager::getInstance()->copyOwnPlayer();
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartObject();
  w.Key("content");
  // The length is passed explicitly, and the writer escapes quotes and control characters, so
  // typed text cannot end the JSON string early.
  w.String(text.data(), rapidjson::SizeType(text.size()));
  w.Key("color");
  w.Int(m_chatColour);
  w.Key("titlename");
  w.String(own.title.data(), rapidjson::SizeType(own.title.size()));
  w.Key("vipType");
  w.Int(vipType(own));
  // The channel's wire format: the low 32 bits of the id as a signed number, in decimal.
  std::string id = std::to_string(int32_t(uint32_t(own.userID & 0xFFFFFFFFu)));
  w.Key("userId");
  // Written as a JSON string rather than a number: the id 3000000000 goes out as "-1294967296".
  w.String(id.c_str());
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

void RoomChat::sendTextMesg(const std::string& text) {
  if (text.empty()) return;
  std::string p = payload(text);
  if (sendToChannel) sendToChannel(p);
  else LOGE("BattleRoomLayer::sendTextMesg: no chat panel, not sent");
}

void RoomChat::setNewMsg(pf::ui::Scroller* chatView, const std::string& userName, const std::string& content,
                         const std::string& title, pf::Color3B titleColour, pf::Tex* icon) {
  // An empty message adds no line, and the check comes before the item is loaded.
  if (content.empty() || !chatView) return;
  pf::Elem* item = pf::SceneFile::load("BattleChatItem.csb");
  if (!item) {
    LOGE("BattleRoomLayer::setNewMsg: BattleChatItem.csb missing");
    return;
  }
  if (auto* t = dynamic_cast<pf::ui::Caption*>(item->find("Text_title"))) {
    t->setText(title);
    t->setTextColor(pf::Color4B(titleColour.r, titleColour.g, titleColour.b, 255));
  }
  if (icon)
    if (auto* s = dynamic_cast<pf::Pic*>(item->find("sp_user_icon"))) s->setTexture(icon);
  auto* name = dynamic_cast<pf::ui::Caption*>(item->find("Text_Chat_usetName"));
  auto* text = dynamic_cast<pf::ui::Caption*>(item->find("Text_chat_content"));
  // The user's own lines are recognised by user name alone, since the function receives no id, and
  // are drawn in gold.
  if (EmuPlayerManager::getInstance()->copyOwnPlayer().userName == userName) {
    const pf::Color4B gold(255, 187, 3, 255);
    if (name) name->setTextColor(gold);
    if (text) text->setTextColor(gold);
  }
  if (name) name->setText(userName);
  // The text has to be set before the bubble is scaled, because measured() below is asked for the
  // size of this content.
  if (text) text->setText(StringForLenght2(content, 22));
  auto* bubble = dynamic_cast<pf::Pic*>(item->find("Image_chat_bg_r"));
  if (bubble && text) {
    const pf::Size t = text->measured(), b = bubble->contentSize();
    // The scale is text size over bubble size plus a margin: text 150 by 40 on a bubble 100 by 20
    // gives 1.6 and 2.5. The zero check prevents a division by zero.
    if (b.width > 0 && b.height > 0) bubble->setScale(t.width / b.width + 0.1f, t.height / b.height + 0.5f);
  }
  // The oldest lines go before the layout, so the list never grows past its cap.
  while (chatView->childCount() >= kRoomChatMaxLines) chatView->removeChild(chatView->children().front());
  chatView->addChild(item);
  resetChatItemPosition(chatView);
}

void RoomChat::resetChatItemPosition(pf::ui::Scroller* chatView) {
  if (!chatView) return;
  const int n = int(chatView->childCount());
  if (n == 0) return;
  // The first item's height stands for all, so the layout expects items of equal height.
  const int h = int(chatView->children().front()->contentSize().height);
  const int total = n * h + 10;
  int inner = int(chatView->innerSize().height);
  // The inner area grows but is not shrunk here, and the view jumps to the bottom just when it
  // grew.
  if (inner < total) {
    chatView->setInnerSize(pf::Size(chatView->innerSize().width, float(total)));
    chatView->jumpToBottom();
    inner = total;
  }
  const int step = total / n;
  // Lines are placed from the top down in child order, oldest first. Three items 40 high give
  // total 130 and step 43, so with an inner height of 130 they land at y 87, 44 and 1.
  int y = inner - step;
  for (pf::Elem* item : chatView->children()) {
    item->setPosition(0, float(y));
    y -= step;
  }
}

// Clears the node pointers but keeps the chosen colour and the hooks, so the input layer can be
// built again afterwards.
void RoomChat::forget() {
  m_chatInputLayer = nullptr;
  m_colourMarker = nullptr;
  for (auto*& b : m_colourButtons) b = nullptr;
  chatField = nullptr;
}
