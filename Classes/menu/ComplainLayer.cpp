/*
 * Builds the list of players who can be reported and passes the chosen one to the Java half. The
 * scene is loaded and its parts are looked up first, then the list is filled from seats,
 * spectators and chat senders. A cell's tag is 1000 plus its index in m_candidates, so that vector
 * must keep its order while cells exist. A tap only remembers the cell; the confirm button turns
 * its tag back into a candidate.
 */
#include "menu/ComplainLayer.h"

#include <android/log.h>

#include "engine/scenefile.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "engine/ui/widget.h"
#include "menu/UIMenuLayer.h"
#include "rooms/YVChat.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/JavaCalls.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

const char* kSelected = "complain/conplain_circle_select.png";
const char* kUnselected = "complain/conplain_circle_unselect.png";
const char* kDefaultScene = "ComplainLayer.csb";

// Everybody who sent a chat message in this game, as the chat panel keeps them.
std::vector<__EMU_PLAYER> chatPanelSenders() {
  // Copies the players, so the result does not depend on the chat panel's own objects; without a
  // chat panel it is empty.
  std::vector<__EMU_PLAYER> out;
  if (YVChat* chat = YVChat::current())
    for (const __EMU_PLAYER* p : chat->getSentMsgPlayer())
      if (p) out.push_back(*p);
  return out;
}

ComplainLayer::SenderSource g_senders = chatPanelSenders;

// Bytes of the UTF-8 character at i from its lead byte (2, 3 or 4 with the continuation bytes present);
// a stray, invalid or cut-short sequence counts as one byte.
size_t charBytes(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length: 0xE4 matches the 0xE0 pattern and gives 3,
  // while a lone continuation byte such as 0x80 matches none and gives 1.
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (n == 1 || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

void setMark(pf::Elem* cell, const char* picture) {
  auto* mark = cell ? dynamic_cast<pf::ui::Picture*>(cell->find("select_image")) : nullptr;
  if (mark) mark->load(picture);
}

}  // namespace

std::string StringForLenght1(const std::string& text, int limit) {
  // With limit 8, five two-wide characters are cut after the fourth, where the width is 8. "abc"
  // followed by three of them runs 3, 5, 7, 9 and is cut at 9, since a character is added whole
  // before the test.
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = charBytes(text, i);
    width += n == 1 ? 1 : 2;  // a stray byte counts as one narrow character
    i += n;
    if (width >= limit) return text.substr(0, i) + "..";
  }
  return text;
}

void ComplainLayer::setChatSenders(SenderSource source) { g_senders = source ? source : chatPanelSenders; }

ComplainLayer* ComplainLayer::create(UIMenuLayer* hub) {
  auto* p = new ComplainLayer();
  if (!p->init(hub)) {
    p->release();
    return nullptr;
  }
  p->autorelease();
  return p;
}

bool ComplainLayer::init(UIMenuLayer* hub) {
  if (!pf::Elem::init()) return false;
  m_menu = hub;
  std::string file;
  if (EmuConfig* c = EmuManager::Instance()->getEmuConfig()) file = c->getString("emulator", "ComplainLayer");
  // A setting of "false" counts as unset, just like an empty one.
  if (file.empty() || file == "false") file = kDefaultScene;
  pf::Elem* root = pf::SceneFile::load(file);
  if (!root) {
    LOGE("ComplainLayer: %s missing", file.c_str());
    return false;
  }
  addChild(root);
  setContentSize(root->contentSize());
  m_panel = root->find("complain_node");
  if (m_panel) m_panel->setVisible(true);
  for (const char* name : {"button_confirm_1", "complain_close"}) {
    auto* b = dynamic_cast<pf::ui::Widget*>(root->find(name));
    if (!b) continue;
    b->setTouchEnabled(true);
    b->setTouchHandler([this](pf::ui::Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
  }
  m_namesList = dynamic_cast<pf::ui::Column*>(root->find("names_list"));
  if (m_namesList)
    m_namesList->setScrollHandler([](pf::ui::Scroller*, pf::ui::ScrollEvent e) {
      LOGD("ComplainLayer names_list scroll %d", int(e));
    });
  m_rowTemplate = dynamic_cast<pf::ui::Widget*>(root->find("names_layout_moudle"));
  if (m_rowTemplate) m_rowTemplate->setVisible(false);
  m_tipsText = dynamic_cast<pf::ui::Caption*>(root->find("text_tips"));
  // The backdrop takes every touch beside the panel.
  if (auto* back = dynamic_cast<pf::ui::Widget*>(root->child("Backdrop"))) back->setTouchEnabled(true);
  // Must follow the lookups above: without m_namesList and m_rowTemplate no rows are built.
  initComplainedNames();
  return true;
}

void ComplainLayer::addUser(const __EMU_PLAYER* player) {
  // Compares with m_ownId, so that has to be set before the first call. Duplicates are found by
  // name, not by ID: the first entry with a name wins, and its ID is the one reported.
  if (!player || player->userID == m_ownId) return;
  for (const __EMU_PLAYER& c : m_candidates)
    if (c.userName == player->userName) return;
  m_candidates.push_back(*player);
}

void ComplainLayer::initComplainedNames() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  m_ownId = roster->copyOwnPlayer().userID;
  _EMU_ROOM_INFO room = roster->copyRoom();
  for (const __EMU_PLAYER& seat : room.seats)
    if (seat.state == 1) addUser(&seat);
  for (const __EMU_PLAYER* s : room.spectators) addUser(s);
  if (g_senders)
    for (const __EMU_PLAYER& p : g_senders()) addUser(&p);
  if (!m_namesList || !m_rowTemplate) return;
  const size_t n = m_candidates.size();
  // Seven candidates give three rows; the last one fills only cell 0, with k = 6 and tag 1006.
  for (size_t r = 0; r * 3 < n; ++r) {
    pf::ui::Widget* row = m_rowTemplate->clone();
    for (size_t l = 0; l < 3 && 3 * r + l < n; ++l) {
      const size_t k = 3 * r + l;
      auto* cell = dynamic_cast<pf::ui::Widget*>(row->find("complain_name_moudle_" + std::to_string(l)));
      if (!cell) continue;
      cell->setTouchEnabled(true);
      cell->setClickHandler([this](pf::ui::Widget* w) { selectComplainedName(w); });
      cell->setVisible(true);
      cell->setTag(int(1000 + k));
      auto* label = dynamic_cast<pf::ui::Caption*>(cell->find("complain_name_label"));
      if (!label) continue;
      label->setTextColor(pf::Color4B(72, 153, 212, 255));
      label->setText(m_candidates[k].userName);
      // The width can only be measured once the text is set. Only the label is shortened; the
      // candidate keeps the full name for the report.
      if (label->measured().width > kMaxLabelWidth) label->setText(StringForLenght1(m_candidates[k].userName, 8));
    }
    row->setVisible(true);
    m_namesList->pushBackItem(row);
  }
}

void ComplainLayer::selectComplainedName(pf::ui::Widget* cell) {
  if (!cell) return;
  // The old mark goes first, so tapping the selected cell again leaves it marked.
  if (m_selectedCell) setMark(m_selectedCell, kUnselected);
  setMark(cell, kSelected);
  m_selectedCell = cell;
}

void ComplainLayer::touchEvent(pf::ui::Widget* sender, pf::TouchPhase phase) {
  if (phase != pf::TouchPhase::Ended || !sender || !m_menu) return;
  if (sender->name() == "button_confirm_1") {
    // Runs before the hub's openMenu because it reads this panel's selection; the menu opens even
    // when nothing was picked.
    sendNameMessage();
    m_menu->openMenu();
  } else if (sender->name() == "complain_close") {
    m_menu->openMenu();
  }
}

void ComplainLayer::sendNameMessage() {
  // Tag 1006 gives index 6; no selection gives -1, which ends in the tip instead of a report.
  const int k = m_selectedCell ? m_selectedCell->tag() - 1000 : -1;
  if (k < 0 || size_t(k) >= m_candidates.size()) {
    flyTips();
    return;
  }
  const __EMU_PLAYER& p = m_candidates[size_t(k)];
  // The Java side gets the low 32 bits of each ID as a signed number: 4294967297 arrives as 1.
  emu::java::complainPlayer(p.userName, int32_t(uint32_t(p.userID & 0xFFFFFFFFu)),
                            int32_t(uint32_t(m_ownId & 0xFFFFFFFFu)));
}

void ComplainLayer::flyTips() {
  if (m_menu && m_tipsText) m_menu->showTips(m_tipsText->text());
}
