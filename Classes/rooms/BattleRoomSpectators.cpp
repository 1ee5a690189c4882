// The room overlay's spectators, counts, play-time clock and block boxes.
#include <android/log.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "engine/pflog.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "menu/UIMenuLayer.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/YVLayer.h"
#include "session/EmuPlayerManager.h"

// Keeps one item per spectator in the seat list, placed after the player rows, and drives the
// spectator count, the top text and the block boxes. Adding, deleting and clearing change the
// scene items and m_spectators together, then run the layout and the count, which both read that
// vector. The timer functions take a fresh copy of the room record on each run that needs it.
// m_seatView has to exist before the first spectator is added.
#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

using pf::ui::Caption;
using pf::ui::PushButton;
using pf::ui::Toggle;

namespace {

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

// Null for a null parent, a missing child or a child of another type, so one test of the result
// covers all three.
template <class T>
T* findIn(const pf::Elem* parent, const char* name) {
  return parent ? dynamic_cast<T*>(parent->find(name)) : nullptr;
}

void show(pf::Elem* parent, const char* name, bool on) {
  if (pf::Elem* e = parent ? parent->find(name) : nullptr) e->setVisible(on);
}

// Scene files may hold either picture class under a name; a null element or another type is
// ignored.
void setPicture(pf::Elem* e, const std::string& file) {
  if (auto* p = dynamic_cast<pf::Pic*>(e)) {
    p->setTexture(file);
  } else if (auto* img = dynamic_cast<pf::ui::Picture*>(e)) {
    img->load(file);
  }
}

// Spectators in one room kept on screen: far beyond a real room's watchers; the roster refuses more anyway.
constexpr size_t kMaxSpectatorItems = EmuPlayerManager::kMaxSpectators;

}  // namespace

// The lead byte gives the length and the continuation bytes confirm it: 0xE4 0xBA 0xBA gives 3,
// while 0xE4 at the very end of the text, or a lone 0xBA, gives 1.
size_t roomUtf8Step(const std::string& text, size_t i) {
  if (i >= text.size()) return 1;
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (len == 1) return 1;
  if (i + len > text.size()) return 1;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

// With width 10, nine ASCII letters come back unchanged and ten gain ".."; five three-byte
// characters also reach 10 and are cut after the fifth.
std::string StringForLenght(const std::string& text, int width) {
  int w = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t step = roomUtf8Step(text, i);
    w += step == 1 ? 1 : 2;
    i += step;
    if (w >= width) return text.substr(0, i) + "..";
  }
  return text;
}

void BattleRoomLayer::addSspectator(__EMU_PLAYER* player) {
  if (!player) return;
  __EMU_PLAYER p;
  {
    // Held only for the copy, so the item is built without keeping the roster locked.
    std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
    p = *player;
  }
  // A repeated notice for a spectator already shown must not build a second item.
  for (const SpectatorEntry& e : m_spectators)
    if (e.userId == p.userID) return;
  if (m_spectators.size() >= kMaxSpectatorItems) {
    LOGE("BattleRoomLayer spectator %llu dropped: %zu already shown", static_cast<unsigned long long>(p.userID),
         m_spectators.size());
    return;
  }
  pf::Elem* item = pf::SceneFile::load("MattleUserItem.csb");
  if (!item) {
    LOGE("BattleRoomLayer: MattleUserItem.csb did not load");
    return;
  }
  if (auto* title = findIn<Caption>(item, "Text_title")) {
    title->setText(p.title);
    pf::Color3B c = LevelTitleColourTable[getLeveFromTitle(p.title)];
    title->setTextColor(pf::Color4B(c.r, c.g, c.b, 255));
  }
  show(item, "text_user_ping", false);
  // Proficiency 0 has no icon of its own here and shares icon_1.
  setPicture(item->find("Image_2"), "res/Dexterity/icon_" + std::to_string(p.proficiency == 0 ? 1 : p.proficiency) + ".png");
  setShieldBox(item, p.userName, p.userID);
  show(item, "sp_user_gamepad", false);
  if (pf::Elem* device = item->find("text_user_device")) {
    setPicture(device, p.phonetype == 1 ? "res/battle/is_android.png" : "res/battle/is_pc.png");
    device->setVisible(true);
  }
  show(item, "Button_playerToS", false);
  show(item, "Button_playerVote", false);
  if (auto* name = findIn<Caption>(item, "text_user_name")) name->setText(StringForLenght(p.userName, 10));
  // The user's own item gets no block box; on others the box moves to the place of the hidden
  // Button_playerToS.
  const bool mine = p.userID == roster()->copyOwnPlayer().userID;
  if (mine) {
    show(item, "Image__others", false);
    show(item, "cb_shield", false);
  } else {
    show(item, "Image_mself", false);
    pf::Elem* box = item->find("cb_shield");
    pf::Elem* stand = item->find("Button_playerToS");
    if (box && stand) box->setPosition(stand->position());
  }
  item->setName(p.userName);
  // The tag holds only the low 32 bits, so ids 5 and 0x100000005 share tag 5. Lookups therefore go
  // by the full id in the entry.
  item->setTag(static_cast<int>(static_cast<uint32_t>(p.userID & 0xFFFFFFFFu)));
  item->setAnchor(pf::Vec2(0, 1));
  m_seatView->addChild(item);
  setAvatar(item, p.userIcon, true);
  SpectatorEntry entry;
  entry.userId = p.userID;
  entry.userName = p.userName;
  entry.item = item;
  // The entry goes in before the layout and the count, as both work from m_spectators.
  m_spectators.push_back(entry);
  resetSpectatorItemPosition();
  setSpectatorNum();
}

void BattleRoomLayer::delSpectator(uint64_t userId) {
  pf::log(" BattleRoomLayer::delSpectator  %llu", static_cast<unsigned long long>(userId));
  auto it = std::find_if(m_spectators.begin(), m_spectators.end(),
                         [userId](const SpectatorEntry& e) { return e.userId == userId; });
  if (it == m_spectators.end()) {
    LOGE("BattleRoomLayer::delSpectator %llu: no such spectator shown", static_cast<unsigned long long>(userId));
    return;
  }
  pf::log(" BattleRoomLayer::delSpectator22  %llu", static_cast<unsigned long long>(userId));
  // The item leaves the scene before the erase, because the iterator that leads to it is invalid
  // afterwards.
  if (it->item) {
    if (pf::Elem* icon = it->item->find("sp_user_icon")) icon->removeFromParent();
    it->item->removeFromParent();
  }
  m_spectators.erase(it);
  resetSpectatorItemPosition();
  setSpectatorNum();
}

void BattleRoomLayer::clearSpectators() {
  for (SpectatorEntry& e : m_spectators)
    if (e.item) e.item->removeFromParent();
  m_spectators.clear();
  // The count and the layout follow at once (the panel's head count with them).
  resetSpectatorItemPosition();
  setSpectatorNum();
}

// Three spectators read "(3人)" in room modes 2 and 3, and "(3/10人)" in other modes with the
// default capacity.
void BattleRoomLayer::setSpectatorNum() {
  if (!m_spectatorNumText) return;
  const int n = static_cast<int>(m_spectators.size());
  const int mode = roster()->copyRoom().RoomMode;
  char text[64];
  if (mode == 2 || mode == 3)
    std::snprintf(text, sizeof text, "(%d人)", n);
  else
    std::snprintf(text, sizeof text, "(%d/%d人)", n, m_spectatorCapacity);
  m_spectatorNumText->setText(text);
}

// Rows are placed downward from the top edge B. With items 50 high, 2 seats and 3 spectators, need
// is 40 + 60 * 5 = 340. A list 300 high grows to 340, and the spectators land at y 190, 130 and
// 70. The height is never reduced here, so a shorter list keeps its earlier size.
void BattleRoomLayer::resetSpectatorItemPosition() {
  if (!m_seatView) return;
  const int H = static_cast<int>(m_seatView->innerSize().height);
  float B = static_cast<float>(H);
  if (!m_spectators.empty() && m_spectators.back().item) {
    float h = m_spectators.back().item->contentSize().height;
    int need = static_cast<int>(40 + (h + 10) * (m_seatCount + static_cast<int>(m_spectators.size())));
    if (need > H) {
      m_seatView->setInnerSize(pf::Size(m_seatView->innerSize().width, static_cast<float>(need)));
      B = static_cast<float>(need);
    }
  }
  // Seats are laid out once the height is settled, and before the separator, which takes its y
  // from the last seat item.
  resetPlayerItemPosition();
  for (size_t i = 0; i < m_spectators.size(); ++i) {
    pf::Elem* item = m_spectators[i].item;
    if (!item) continue;
    float h = item->contentSize().height;
    item->setPosition(40, B - (h + 10) * (m_seatCount + static_cast<float>(i)) - 30);
  }
  // The index relies on m_seatCount staying between 1 and 4.
  if (m_separator && m_seatItems[m_seatCount - 1])
    m_separator->setPosition(0, m_seatItems[m_seatCount - 1]->position().y - 20);
}

void BattleRoomLayer::updateSpectator(float) {
  if (m_spectators.empty()) return;
  _EMU_ROOM_INFO room = roster()->copyRoom();
  for (SpectatorEntry& e : m_spectators) {
    // A spectator the roster no longer lists keeps its last values until its item goes.
    for (const __EMU_PLAYER* p : room.spectators)
      if (p->userID == e.userId) {
        setPingColor(findIn<Caption>(e.item, "text_user_ping"), p->ping);
        break;
      }
  }
}

void BattleRoomLayer::setTimeOrVsType(const char* text) {
  if (m_vsText && text) m_vsText->setText(text);
}

// Game type 0 shows the win counts of seats 0 and 1; other types show a running clock. Each call
// adds one second whatever the elapsed time, so the clock is right only when called once a second.
void BattleRoomLayer::updateTime(float) {
  _EMU_ROOM_INFO room = roster()->copyRoom();
  char text[64];
  if (room.gametype == 0) {
    std::snprintf(text, sizeof text, "%d:%d", room.seats[0].wincount, room.seats[1].wincount);
    setTimeOrVsType(text);
    return;
  }
  // A negative game time from the server counts as none.
  const int gameTime = std::max(0, room.gameTime);
  // Without a game time the clock does not count and the text stays as it is.
  if (gameTime == 0) return;
  // The server's time can only push the clock forward: at 0 with a game time of 3600 it jumps
  // there, counts one and shows "01:00:01". A lower server time is ignored.
  if (m_playSeconds < gameTime) m_playSeconds = gameTime;
  // Stops at the largest int, since a further increment would overflow.
  if (m_playSeconds < 0x7FFFFFFF) ++m_playSeconds;
  LOGD("time == %d ", m_playSeconds);
  const int s = m_playSeconds;
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
  setTimeOrVsType(text);
}

// Blocking goes by user name; the id is not used.
void BattleRoomLayer::setShieldBox(pf::Elem* item, const std::string& userName, uint64_t) {
  auto* box = findIn<Toggle>(item, "cb_shield");
  if (!box) return;
  // A user blocked earlier shows a checked box when the item is built again.
  // During init the panel that creates the overlay is not attached yet; the roster knows it.
  YVLayer* panel = m_yvLayer ? m_yvLayer : roster()->chatPanel();
  box->setSelected(panel && panel->getShileldType(userName) == 1);
  // The name is captured by value because the handler outlives the reference passed in.
  box->setTouchHandler([this, box, userName](Widget*, Phase p) { onShieldToggled(box, userName, p); });
}

void BattleRoomLayer::onShieldToggled(Toggle* box, const std::string& userName, Phase phase) {
  if (phase != Phase::Ended || !box) return;
  // The box flips after this handler, so the new state is the opposite of what it shows now.
  const bool blocked = !box->selected();
  if (m_yvLayer) m_yvLayer->setShieldType(blocked, userName);
  // Unblocking shows no tip.
  if (blocked)
    if (UIMenuLayer* hub = UIMenuLayer::running()) hub->showTips(std::string("已屏蔽对用户的消息"));
}
