/*
 * Draws a battle room over the running game: a list of seats with avatar, title and ping, a bar of
 * player tags at the top, and a sliding left panel with a seat tab and a chat tab. init() copies
 * the room from the roster, loads the scene and has initPlayer() fill the seats; from then on
 * addPlayer() and delPlayer() change single seats, while a one-second tick refreshes what occupied
 * seats show. m_seatItems, m_seatUsers and m_topItems describe the same seat by index and have to
 * change together, with user id 0 marking a seat without a player. The left panel and the hub's
 * menu take turns: opening one closes the other, and a prompt on screen outlives the switch.
 */
#include "rooms/BattleRoomLayer.h"

#include <android/log.h>

#include <algorithm>
#include <cstdio>

#include "engine/files.h"
#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/pflog.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/tex.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "menu/UIMenuLayer.h"
#include "rooms/YVLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "controller/UILayer.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

using pf::ui::Caption;
using pf::ui::PushButton;
using pf::ui::Toggle;

namespace {

// Seats that currently show a player, not the roster's own count. showPlayer() raises it when a
// seat goes from empty to filled and delPlayer() lowers it when a player's item goes; spectators
// are not included.
int g_justPlayer = 0;

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

uint64_t ownUserId() { return roster()->copyOwnPlayer().userID; }

// A negative own seat means that the local user has no seat and is a spectator.
bool watching() { return roster()->getOwnSeat() < 0; }

int lowTag(uint64_t userId) { return static_cast<int>(static_cast<uint32_t>(userId & 0xFFFFFFFFu)); }

template <class T>
T* findIn(const pf::Elem* parent, const char* name) {
  // A control of another type gives null just like a missing one, so callers need a single check
  // for both and a changed scene file costs a feature rather than a crash.
  return parent ? dynamic_cast<T*>(parent->find(name)) : nullptr;
}

void show(pf::Elem* parent, const char* name, bool on) {
  if (pf::Elem* e = parent ? parent->find(name) : nullptr) e->setVisible(on);
}

// Seat colours of the room (ui-style): P1 blue, P2 red, P3 green, P4 yellow.
const pf::Color4B kSeatColours[4] = {{0x4C, 0x8D, 0xFF, 255}, {0xE5, 0x48, 0x4D, 255}, {0x3D, 0xBE, 0x6B, 255},
                                     {0xF5, 0xC4, 0x51, 255}};

void setPicture(pf::Elem* e, const std::string& file) {
  // Scene files may use either class for an image. Null or any other kind of element falls through
  // both casts and nothing happens, so callers can pass the result of find() unchecked.
  if (auto* p = dynamic_cast<pf::Pic*>(e)) {
    p->setTexture(file);
  } else if (auto* img = dynamic_cast<pf::ui::Picture*>(e)) {
    img->load(file);
  }
}

std::string proficiencyIcon(int proficiency) {
  // Proficiency 0 borrows the icon of level 1: 0 and 1 both give icon_1.png, 3 gives icon_3.png.
  return "res/Dexterity/icon_" + std::to_string(proficiency == 0 ? 1 : proficiency) + ".png";
}

const char* deviceIcon(int phoneType) { return phoneType == 1 ? "res/battle/is_android.png" : "res/battle/is_pc.png"; }

// The seat count the overlay shows: the room's player count, kept within the four seats.
int clampSeatCount(int players) {
  // The result has to stay within 1 to 4, because it bounds the loops over the per-seat arrays and
  // m_seatCount - 1 is used as an index. A count of 6 becomes 4; 0 or a negative count becomes 2
  // rather than 1.
  if (players > 4) {
    LOGE("BattleRoomLayer room player count %d: four seats shown", players);
    return 4;
  }
  if (players < 1) {
    LOGE("BattleRoomLayer room player count %d: two seats shown", players);
    return 2;
  }
  return players;
}

}  // namespace

int justPlayer() { return g_justPlayer; }

// Indexed by getLeveFromTitle(), so the order must match its kTitles list. The chat uses the same
// colours for its messages.
const pf::Color3B BattleRoomLayer::LevelTitleColourTable[8] = {
    {112, 56, 241}, {8, 219, 237}, {29, 163, 245}, {244, 153, 158},
    {255, 168, 120}, {250, 195, 31}, {246, 172, 53}, {244, 117, 0}};

BattleRoomLayer* BattleRoomLayer::create() { return pf::make<BattleRoomLayer>(); }

BattleRoomLayer::BattleRoomLayer() {
  // The count follows this overlay's items only.
  g_justPlayer = 0;
}

BattleRoomLayer::~BattleRoomLayer() = default;

bool BattleRoomLayer::init() {
  pf::Size win = pf::Loop::get().display().windowSize();
  m_winHeight = static_cast<int>(win.height);
  m_winWidth = static_cast<int>(win.width);
  // A copy, so the seat count, mode and room id used throughout init() belong to one moment even
  // if the roster changes meanwhile.
  _EMU_ROOM_INFO room = roster()->copyRoom();
  m_seatCount = clampSeatCount(room.gamePlayers);
  pf::log(" BattleRoomLayer::init() %d,= %d", m_seatCount, m_winHeight);
  if (!pf::Panel::init()) return false;

  // Adding the same folder again keeps one entry.
  pf::Files::addSearchPath("res/battle");
  m_rootNode = pf::SceneFile::load("BettleRoomLayer.csb");
  if (!m_rootNode) {
    LOGE("BattleRoomLayer: BettleRoomLayer.csb did not load");
    return false;
  }
  addChild(m_rootNode, 255);

  m_topPanel = m_rootNode->find("Panel_top_bg");
  m_topBackground = findIn<pf::ui::Picture>(m_topPanel, "Image_1");
  pf::Elem* typeIcon = m_topPanel ? m_topPanel->find("Sprite_type_icon") : nullptr;
  m_vsText = findIn<Caption>(m_topPanel, "Text_vsdoc");
  if (typeIcon && room.gametype == 0) setPicture(typeIcon, "icon_vs.png");
  if (room.RoomMode == 0) {
    if (typeIcon) typeIcon->setVisible(false);
    if (m_vsText) m_vsText->setVisible(false);
  }

  m_leftPanel = m_rootNode->find("Sprite_left_bg");
  auto* spectatorIcon = findIn<PushButton>(m_rootNode, "Sprite_spectator_icon");
  pf::Elem* titleBack = m_leftPanel ? m_leftPanel->find("Sprite_title_spectator") : nullptr;
  if (spectatorIcon) {
    spectatorIcon->setTouchHandler([this](Widget* w, Phase p) { onCloseButtonTouchCallBack(w, p); });
    m_spectatorNumText = dynamic_cast<Caption*>(spectatorIcon->child("Text_playerNum"));
  }
  // From here on both panels are used without null checks, also by the seat and layout methods, so
  // a scene without them has to fail here. The buttons and texts are optional and are checked
  // where they are used.
  if (!m_leftPanel || !m_topPanel) {
    LOGE("BattleRoomLayer: the scene lacks its top bar or its panel");
    return false;
  }

  setTouchEnabled(true, true, true);
  // Parks the panel beyond the left edge: with a width of 400 it sits at x = -500. menuIn() slides
  // it to 0 and back to this same position.
  m_leftPanel->setPosition(-100 - m_leftPanel->contentSize().width, 0);

  m_seatView = findIn<pf::ui::Scroller>(m_leftPanel, "ScrollView_spectator");
  m_chatView = findIn<pf::ui::Scroller>(m_leftPanel, "ScrollView_chat");
  auto* tabSeats = findIn<PushButton>(m_leftPanel, "Button_spectator");
  auto* tabChat = findIn<PushButton>(m_leftPanel, "Button_chat");
  auto* closeButton = findIn<PushButton>(m_leftPanel, "Button_battle_close");
  auto* barrage = findIn<Toggle>(m_leftPanel, "cb_tap");
  auto* roomId = findIn<Caption>(m_leftPanel, "Text_room_id");
  // initPlayer() adds children to this list and the layout reads its height, so it is required,
  // unlike the chat view.
  if (!m_seatView) {
    LOGE("BattleRoomLayer: the panel has no seat list");
    return false;
  }
  if (tabSeats) tabSeats->setSelected(true);
  if (roomId) roomId->setText(" 房间" + std::to_string(room.groupId));
  auto tabHandler = [this](Widget* w, Phase p) { onButtonTouchCallBack(w, p); };
  if (barrage) barrage->setTouchHandler(tabHandler);
  if (tabSeats) tabSeats->setTouchHandler(tabHandler);
  if (tabChat) tabChat->setTouchHandler(tabHandler);
  if (closeButton) closeButton->setTouchHandler([this](Widget* w, Phase p) { onCloseButtonTouchCallBack(w, p); });
  if (tabSeats) m_tabButtons.push_back(tabSeats);
  if (tabChat) m_tabButtons.push_back(tabChat);
  if (m_chatView) m_chatView->setVisible(false);

  // Needs m_seatView, m_topPanel and m_rootNode in place, since filling a seat also builds its tag
  // in the top bar and updates the spectator icon.
  initPlayer();

  // Stretches the title's back to the room text, which already holds its final string here. A text
  // 120 wide over a picture 200 wide gives 0.6 + 0.4 = 1.0; the width check avoids a division by
  // zero.
  if (titleBack && roomId && titleBack->contentSize().width > 0)
    titleBack->setScaleX(roomId->contentSize().width / titleBack->contentSize().width + 0.4f);

  auto* recode = findIn<PushButton>(m_leftPanel, "Button_battle_recode");
  auto* send = findIn<PushButton>(m_leftPanel, "btn_send");
  m_chatField = findIn<pf::ui::InputLine>(m_leftPanel, "TextField_chat");
  auto chatHandler = [this](Widget* w, Phase p) { onRecodeButtonTouch(w, p); };
  if (recode) recode->setTouchHandler(chatHandler);
  if (send) send->setTouchHandler(chatHandler);

  // The period is one second. Seats were filled by initPlayer() above, so the first tick finds
  // them ready.
  schedule("updateUser", [this](float dt) { updateUser(dt); }, 1.0f);
  showTopText(room);

  // A spectator starts with the panel slid in, as the spectator icon is the way to open it again.
  // A seated player does not need that icon, so it is hidden.
  if (roster()->getOwnSeat() < 0) {
    menuIn();
  } else if (spectatorIcon) {
    spectatorIcon->setVisible(false);
  }
  if (UIMenuLayer* hub = UIMenuLayer::running()) {
    // When menuIn() has just opened the panel it has closed the hub's module already; this covers
    // the seated player, for whom it did not run.
    if (!m_panelShown) closeModuleKeepingPrompt(hub);
  }
  return true;
}

bool BattleRoomLayer::onTouchBegan(pf::Touch*, pf::TouchEvent*) {
  // Touching the overlay while the panel is open closes it. The handler ignores its widget, so
  // null will do, but it acts only on Ended, so that phase is passed in place of the real one.
  if (m_panelShown) onCloseButtonTouchCallBack(nullptr, Phase::Ended);
  return false;
}

void BattleRoomLayer::onTouchMoved(pf::Touch*, pf::TouchEvent*) {}

void BattleRoomLayer::setYVLayer(YVLayer* panel) {
  m_yvLayer = panel;
  if (m_yvLayer) m_yvLayer->setPalyerNum(g_justPlayer + static_cast<int>(m_spectators.size()));
  initChatInput();
  // The new side panel's items were not there when the left panel opened, so the fade is repeated
  // to include them.
  if (m_panelShown) fadeUnderPanel(true);
}

// --- seats -------------------------------------------------------------------------------------------------

void BattleRoomLayer::initPlayer() {
  // The seats are built from this copy. Clearing the arrays first matters because addEmptyPlayer()
  // removes whatever item it finds in a seat's slot.
  _EMU_ROOM_INFO room = roster()->copyRoom();
  for (int n = 0; n < 4; ++n) {
    m_seatItems[n] = nullptr;
    m_topItems[n] = nullptr;
    m_seatUsers[n] = 0;
  }
  for (int n = 0; n < m_seatCount; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "bettle_%dp.png", n + 1);
    pf::Pic* back = pf::Pic::create(name);
    if (back) {
      m_seatView->addChild(back);
      m_seatBackgrounds[n] = back;
    }
    // Each seat gets an empty item first, occupied or not. showPlayer() then replaces it, and
    // since its user id is 0 the replacement counts as a new player.
    addEmptyPlayer(n);
    // Every occupied seat, whoever the local user is: a rebuilt overlay gets no roster notices again.
    if (room.seats[n].state == 1) {
      LOGD("EmuManager::Instance()->m_nCurPlayer == %d", n);
      showPlayer(room.seats[n], n);
    }
    if (back && m_seatItems[n]) {
      pf::Elem* item = m_seatItems[n];
      back->setPosition(back->contentSize().width / 2, item->position().y + item->contentSize().height / 2);
    }
  }
  m_separator = pf::Pic::create("palyerAndSpector38.png");
  if (m_separator) {
    m_separator->setAnchor(pf::Vec2(0, 0));
    m_seatView->addChild(m_separator);
  }
  for (__EMU_PLAYER* p : room.spectators) addSspectator(p);
  if (m_separator && m_seatItems[m_seatCount - 1])
    m_separator->setPosition(0, m_seatItems[m_seatCount - 1]->position().y - 20);
}

void BattleRoomLayer::addEmptyPlayer(int seat) {
  pf::log("BattleRoomLayer addEmptyPlayer NP = %d  ", seat);
  // The new item is loaded before the old one is removed, so a scene that fails to load leaves the
  // seat as it was.
  if (!shownSeat(seat)) return;
  pf::Elem* item = pf::SceneFile::load("MattleEmptyUserItem.csb");
  if (!item) {
    LOGE("BattleRoomLayer: MattleEmptyUserItem.csb did not load");
    return;
  }
  if (m_seatItems[seat]) m_seatItems[seat]->removeFromParent();
  m_seatItems[seat] = item;
  m_seatUsers[seat] = 0;
  item->setName("");
  if (auto* join = findIn<PushButton>(item, "Button_empty_join")) {
    // The callback is shared by all seats and gets only the widget and the phase, so the seat
    // index travels in the tag.
    join->setTag(seat);
    // A first guess that looks only at the viewer. onUserJonin() later applies the full rule,
    // which also requires the seat to be open.
    join->setVisible(watching());
    join->setTouchHandler([this](Widget* w, Phase p) { onJoinButtonCallBack(w, p); });
  }
  m_seatView->addChild(item);
  if (auto* on = findIn<PushButton>(item, "Button_turnon"))
    on->setTouchHandler([this, seat](Widget*, Phase p) {
      if (p == Phase::Ended) onSeatOptButton(seat, true);
    });
  if (auto* off = findIn<PushButton>(item, "Button_turnoff"))
    off->setTouchHandler([this, seat](Widget*, Phase p) {
      if (p == Phase::Ended) onSeatOptButton(seat, false);
    });
  // A new item has no place in the list yet, and its open and close buttons depend on the viewer's
  // role, so both the layout and the button states are worked out again.
  resetPlayerItemPosition();
  resetEmptyPlayerType();
}

void BattleRoomLayer::addPlayer(__EMU_PLAYER* player, int seat) {
  if (!player) return;
  if (!validSeat(seat)) {
    LOGE("BattleRoomLayer::addPlayer bad seat %d dropped", seat);
    return;
  }
  __EMU_PLAYER copy;
  {
    // The player belongs to the roster and may be changed elsewhere, so it is read only while the
    // roster's mutex is held. The lock ends with this block; building the item afterwards works on
    // the copy and does not hold up the roster.
    std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
    copy = *player;
  }
  // The seat may have emptied between the notice and now: its release notice follows.
  if (copy.state != 1 || copy.userID == 0) {
    LOGE("BattleRoomLayer::addPlayer seat %d holds no player (state %d): dropped", seat, copy.state);
    return;
  }
  showPlayer(copy, seat);
}

void BattleRoomLayer::showPlayer(const __EMU_PLAYER& player, int seat) {
  if (!shownSeat(seat)) {
    LOGE("BattleRoomLayer::addPlayer seat %d outside the %d seats shown: dropped", seat, m_seatCount);
    return;
  }
  // A repeated notice for a user already on screen is ignored, which keeps the player count right.
  // The check covers every seat, so a user moving from seat 0 to seat 2 appears in the new one
  // only after delPlayer(0) has run.
  for (int i = 0; i < m_seatCount; ++i)
    if (m_seatItems[i] && m_seatUsers[i] != 0 && m_seatUsers[i] == player.userID) return;

  pf::Elem* item = pf::SceneFile::load("MattleUserItem.csb");
  if (!item) {
    LOGE("BattleRoomLayer: MattleUserItem.csb did not load");
    return;
  }
  setPicture(item->find("Image_2"), proficiencyIcon(player.proficiency));
  setShieldBox(item, player.userName, player.userID);
  if (auto* b = findIn<PushButton>(item, "Button_playerToS")) b->setTag(seat);
  if (auto* b = findIn<PushButton>(item, "Button_playerVote")) b->setTag(seat);
  // The item carries the full name, while the caption below may be shortened:
  // getUserIconTexture2d() finds a player's picture by comparing this name.
  item->setName(player.userName);
  if (auto* name = findIn<Caption>(item, "text_user_name")) name->setText(StringForLenght(player.userName, 10));
  show(item, "sp_user_gamepad", false);
  if (pf::Elem* device = item->find("text_user_device")) {
    setPicture(device, deviceIcon(player.phonetype));
    device->setVisible(true);
  }
  // Your own item offers standing up and has no vote or shield control; another player's item
  // offers the vote to kick instead.
  bool mine = player.userID == ownUserId();
  auto* stand = findIn<PushButton>(item, "Button_playerToS");
  auto* vote = findIn<PushButton>(item, "Button_playerVote");
  if (mine) {
    if (vote) vote->setVisible(false);
    show(item, "Image__others", false);
    show(item, "cb_shield", false);
    if (stand) stand->setVisible(true);
    show(item, "Image_mself", true);
  } else {
    if (vote) vote->setVisible(true);
    show(item, "Image__others", true);
    if (stand) stand->setVisible(false);
    show(item, "Image_mself", false);
  }
  auto seatAction = [this](Widget* w, Phase p) { onJoinButtonCallBack(w, p); };
  if (stand) stand->setTouchHandler(seatAction);
  if (vote) vote->setTouchHandler(seatAction);
  // Has to come after the choice above, which would otherwise leave one of the two buttons visible
  // to a spectator.
  if (watching()) {
    if (stand) stand->setVisible(false);
    if (vote) vote->setVisible(false);
  }
  setAvatar(item, player.userIcon, false);
  setTitle(item, player.title);

  // A seat that still shows another player loses that player's items first; the count follows items.
  bool replacing = m_seatItems[seat] && m_seatUsers[seat] != 0;
  if (m_seatItems[seat]) m_seatItems[seat]->removeFromParent();
  // addPlayerTopItems() below overwrites the slot without looking at it, so the previous player's
  // tag must leave the bar first or it would stay there with nothing pointing to it.
  if (replacing && m_topItems[seat]) {
    m_topItems[seat]->removeFromParent();
    m_topItems[seat] = nullptr;
  }
  m_seatItems[seat] = item;
  m_seatUsers[seat] = player.userID;
  // Only the low 32 bits fit the tag: user id 4294967301 becomes 5. Different users can therefore
  // share a tag, so m_seatUsers, which keeps the whole id, is what tells them apart.
  item->setTag(lowTag(player.userID));
  m_seatView->addChild(item);

  addPlayerTopItems(seat);
  // A fresh item shows its ping, pad and device at once rather than after the next tick.
  refreshSeat(player, seat);
  setTopPlayerType(player, player.ping, seat);
  // A spectator who leads the room does not count as a mere watcher and keeps the vote buttons and
  // the pad. This runs after the new item is in its slot, so the item's buttons are adjusted too.
  onUserJonin(watching() && roster()->copyRoom().roomLeader != static_cast<int64_t>(ownUserId()));
  // One player taking another's place leaves the count unchanged; filling an empty item adds one.
  if (!replacing) ++g_justPlayer;
  if (g_justPlayer == 4) {
    _EMU_ROOM_INFO room = roster()->copyRoom();
    for (int i = 0; i < m_seatCount; ++i) setTopPlayerType(room.seats[i], room.seats[i].ping, i);
  }
  setPlayerNum();
  resetPlayerItemPosition();
}

void BattleRoomLayer::delPlayer(int seat) {
  pf::log(" BattleRoomLayer::delPlayer %d p", seat);
  if (!shownSeat(seat)) {
    LOGE("BattleRoomLayer::delPlayer seat %d outside the %d seats shown: dropped", seat, m_seatCount);
    return;
  }
  // Worked out before the slot is cleared. A release notice for a seat that is already empty then
  // leaves the count alone instead of lowering it twice.
  bool hadPlayer = m_seatItems[seat] && m_seatUsers[seat] != 0;
  if (m_seatItems[seat]) {
    m_seatItems[seat]->removeFromParent();
    m_seatItems[seat] = nullptr;
  }
  m_seatUsers[seat] = 0;
  if (hadPlayer && g_justPlayer > 0) --g_justPlayer;
  setPlayerNum();
  // The player's item and id are gone by now, so the seat is plainly empty when the list is laid
  // out. If the empty item fails to load the slot stays null, which the loops over the seats allow
  // for.
  addEmptyPlayer(seat);
  delPlayerTopItems(seat);
  onUserJonin(watching() && roster()->copyRoom().roomLeader != static_cast<int64_t>(ownUserId()));
}

void BattleRoomLayer::onUserJonin(bool watchOnly) {
  _EMU_ROOM_INFO room = roster()->copyRoom();
  const int ownSeat = roster()->getOwnSeat();
  for (int i = 0; i < m_seatCount; ++i) {
    pf::Elem* item = m_seatItems[i];
    if (!item) continue;
    // Your own seat takes this branch although it is occupied, so the vote button that
    // showPlayer() hid on it is not turned on again.
    if (room.seats[i].state != 1 || i == ownSeat) {
      // Joining is for spectators, and only an open seat can be taken.
      if (pf::Elem* join = item->find("Button_empty_join")) join->setVisible(joinButtonShown(room.seats[i].state, ownSeat));
    } else if (pf::Elem* vote = item->find("Button_playerVote")) {
      vote->setVisible(!watchOnly);
    }
  }
  show(m_rootNode, "Sprite_spectator_icon", watchOnly);
  // The seat buttons follow the viewer: a leader who sits down gets the close buttons, and so on.
  resetEmptyPlayerType();
  // The game's control pad is hidden from mere watchers. If the manager has no pad layer, the one
  // held by the running hub is used.
  UILayer* pad = EmuManager::Instance()->uiLayer();
  if (!pad)
    if (UIMenuLayer* hub = UIMenuLayer::running()) pad = hub->m_uiLayer;
  if (pad) pad->setVisible(!watchOnly);
}

// State 1 is an occupied seat, and any value other than 0 rules out joining as well, so a seat
// that is neither open nor taken shows no button.
bool BattleRoomLayer::joinButtonShown(int seatState, int ownSeat) { return seatState == 0 && ownSeat < 0; }

// --- top bar -----------------------------------------------------------------------------------------------

void BattleRoomLayer::addPlayerTopItems(int seat) {
  m_topPanel->setVisible(true);
  pf::Elem* item = pf::SceneFile::load("BattleLayerTopItem.csb");
  if (!item) {
    LOGE("BattleRoomLayer: BattleLayerTopItem.csb did not load");
    return;
  }
  if (auto* label = findIn<Caption>(item, "Text_N_Player")) {
    label->setText("P" + std::to_string(seat + 1));
    // The mask keeps the index within the four colours: seats 0 to 3 map to themselves.
    label->setTextColor(kSeatColours[seat & 3]);
  }
  m_topPanel->addChild(item, 0);
  m_topItems[seat] = item;
}

void BattleRoomLayer::setTopPlayerType(const __EMU_PLAYER& player, int ping, int seat) {
  // Seats without a tag in the bar are skipped, which lets callers loop over all seats, empty ones
  // included.
  if (!validSeat(seat) || !m_topItems[seat]) return;
  pf::Elem* item = m_topItems[seat];
  auto* name = findIn<Caption>(item, "Text_top_name");
  auto* pingText = findIn<Caption>(item, "Text_top_ping");
  pf::Elem* device = item->find("Sprite_insert_device");
  pf::Elem* back = item->find("Sprite_1p");
  if (name) name->setText(m_seatCount > 3 ? StringForLenght(player.userName, 8) : player.userName);
  // The ping is shown as it is (clamped and coloured) before the layout reads its width.
  if (pingText) {
    setPingColor(pingText, ping);
    pingText->setVisible(!watching());
  }
  // Works from left to right, each step using the width of the one before. With the name at x = 10
  // and 80 wide, the ping starts at 10 + 80 + 20 = 110.
  if (name && pingText)
    pingText->setPosition(name->position().x + name->contentSize().width + 20, pingText->position().y);
  if (pingText && device) {
    // A hidden ping counts as -20 wide, which cancels the gap after it. With the ping at 110 and
    // an icon 32 wide, the icon's centre is at 110 + 40 + 20 + 16 = 186 when a ping 40 wide shows,
    // and at 110 - 20 + 20 + 16 = 126 when it does not.
    float pingWidth = pingText->visible() ? pingText->contentSize().width : -20;
    device->setPosition(pingText->position().x + pingWidth + 20 + device->contentSize().width / 2,
                        device->position().y);
  }
  // Scales the back to end 20 past the icon: with the centre at 186 and half the icon 16, it must
  // cover 222, so a picture 148 wide gets a scale of 1.5.
  if (device && back && back->contentSize().width > 0)
    back->setScaleX((device->position().x + device->contentSize().width / 2 + 20) / back->contentSize().width);
  // A tag that changed width moves its neighbours, so the whole bar is placed again.
  resetPlayerTopItemsPosition();
}

void BattleRoomLayer::delPlayerTopItems(int seat) {
  if (!validSeat(seat) || !m_topItems[seat]) return;
  m_topItems[seat]->removeFromParent();
  m_topItems[seat] = nullptr;
  _EMU_ROOM_INFO room = roster()->copyRoom();
  // This room copy can already be newer than the tags on screen; seats whose tag is gone are
  // skipped inside the call.
  for (int i = 0; i < m_seatCount; ++i) setTopPlayerType(room.seats[i], room.seats[i].ping, i);
  resetPlayerTopItemsPosition();
  if (m_seatCount > 0) m_topPanel->setVisible(true);
}

void BattleRoomLayer::resetPlayerTopItemsPosition() {
  _EMU_ROOM_INFO room = roster()->copyRoom();
  // Starts as the width kept free at the right edge (210 in RoomMode 1) and grows by each tag,
  // ending as the width of the bar's background.
  float W = room.RoomMode == 1 ? 210 : 0;
  float lastX = 0;
  bool first = true;
  // Goes from the last seat to the first, so seat 0 ends up leftmost. In RoomMode 1, with a window
  // 1280 wide and tags of 200 and 180 for seats 1 and 0, they land at 870 and 690, and the
  // background becomes 210 + 200 + 180 = 590 wide.
  for (int i = m_seatCount - 1; i >= 0; --i) {
    pf::Elem* item = m_topItems[i];
    if (!item) continue;
    pf::Elem* back = item->find("Sprite_1p");
    float w = back ? back->contentSize().width * back->scaleX() : item->contentSize().width;
    // Only the first tag placed subtracts W, which then still holds just the free space; later
    // ones attach to the left edge of the tag before.
    float x = first ? m_winWidth - w - W : lastX - w;
    first = false;
    item->setPosition(x, m_topPanel->contentSize().height - item->contentSize().height);
    lastX = x;
    W += w;
  }
  if (m_topBackground)
    m_topBackground->setContentSize(pf::Size(W, m_topBackground->contentSize().height));
}

void BattleRoomLayer::resetPlayerItemPosition() {
  const float H = static_cast<float>(static_cast<int>(m_seatView->innerSize().height));
  for (int i = 0; i < m_seatCount; ++i) {
    pf::Elem* item = m_seatItems[i];
    if (!item) continue;
    float h = item->contentSize().height;
    // Seats are stacked from the top with a gap of 10: for a list 600 high and items 90 high, y is
    // 510, 410, 310 and 210. Each row uses its own item's height, so empty and filled items need
    // equal heights for even spacing.
    item->setPosition(40, H - h - (h + 10) * i);
    if (m_seatBackgrounds[i]) m_seatBackgrounds[i]->setPosition(20, item->position().y + h / 2);
  }
  if (m_yvLayer) m_yvLayer->setPalyerNum(g_justPlayer + static_cast<int>(m_spectators.size()));
}

// --- the one-second tick -----------------------------------------------------------------------------------

void BattleRoomLayer::updateUser(float dt) {
  updateTime(dt);
  updatePlayer(dt);
  updateSpectator(dt);
}

void BattleRoomLayer::updatePlayer(float) {
  // One copy per tick. The item check is needed because refreshSeat() uses the item unchecked. The
  // roster may fill a seat before its notice arrives; the empty item is then still there, and
  // controls it lacks are skipped.
  _EMU_ROOM_INFO room = roster()->copyRoom();
  for (int i = 0; i < m_seatCount; ++i)
    if (room.seats[i].state == 1 && m_seatItems[i]) refreshSeat(room.seats[i], i);
}

void BattleRoomLayer::refreshSeat(const __EMU_PLAYER& p, int i) {
  const bool seated = !watching();
  pf::Elem* item = m_seatItems[i];
  if (auto* ping = findIn<Caption>(item, "text_user_ping")) {
    ping->setVisible(seated);
    setPingColor(ping, p.ping);
  }
  pf::log("BattleRoomLayer::updatePlayer%s ,%s", p.userName.c_str(), p.joyStick.c_str());
  // The pad icon starts hidden on a new item and appears once a joystick name is known.
  if (!p.joyStick.empty())
    if (pf::Elem* pad = item->find("sp_user_gamepad")) {
      pad->setVisible(true);
      setPicture(pad, "battle_gamepad_icon.png");
    }
  if (pf::Elem* top = m_topItems[i]) {
    setPicture(top->find("Sprite_insert_device"), p.phonetype == 1 ? "battle_iocn_phone.png" : "battle_iocn_pc.png");
    // Laid out again: a ping that grew a digit, or that shows once the user sits, would run into the icon.
    setTopPlayerType(p, p.ping, i);
  }
  setTitle(item, p.title);
}

void BattleRoomLayer::setPingColor(Caption* text, int ping) const {
  if (!text) return;
  // Limits the value to 0 up to m_pingMax before both text and colour are chosen, so a negative
  // ping shows as 0ms.
  int v = ping > m_pingMax ? m_pingMax : ping < 0 ? 0 : ping;
  text->setText(std::to_string(v) + "ms");
  // Both bounds belong to yellow: if m_pingGood were 100 and m_pingBad 200, then 99 would be
  // green, 100 and 200 yellow, and 201 red.
  if (v < m_pingGood)
    text->setTextColor(pf::Color4B(0, 255, 0, 255));
  else if (v > m_pingBad)
    text->setTextColor(pf::Color4B(255, 0, 0, 255));
  else
    text->setTextColor(pf::Color4B(255, 255, 0, 255));
}

void BattleRoomLayer::setTitle(pf::Elem* item, const std::string& title) {
  auto* text = findIn<Caption>(item, "Text_title");
  if (!text) return;
  text->setText(title);
  pf::Color3B c = LevelTitleColourTable[getLeveFromTitle(title)];
  text->setTextColor(pf::Color4B(c.r, c.g, c.b, 255));
}

int BattleRoomLayer::getLeveFromTitle(const std::string& title) const {
  static const char* const kTitles[8] = {"小猴", "精细鬼", "首领", "巡山将", "山大王", "猕猴王", "银角大王", "金角大王"};
  for (int i = 0; i < 8; ++i)
    if (title == kTitles[i]) return i;
  // An unknown or empty title gets the first level, so the result is a valid index into the colour
  // table in every case.
  return 0;
}

int BattleRoomLayer::getVipType(const __EMU_PLAYER* player) const {
  if (!player) return -1;
  pf::log("BattleRoomLayer::getVipType %d  svip = %d", player->vip, player->svip);
  // The svip level wins over vip: svip 3 with vip 1 gives 3. Plain vip gives 100 whatever its
  // level, and -1 means neither.
  if (player->svip != 0) return player->svip;
  if (player->vip != 0) return 100;
  return -1;
}

pf::Tex* BattleRoomLayer::getUserIconTexture2d(const char* userName) const {
  if (!userName) return nullptr;
  auto iconOf = [](const pf::Elem* item) -> pf::Tex* {
    auto* icon = item ? dynamic_cast<pf::Pic*>(item->find("sp_user_icon")) : nullptr;
    return icon ? icon->texture() : nullptr;
  };
  // Spectators are searched before seats, and the first item with the name ends the search even if
  // it has no picture, in which case the result is null. Users with the same name cannot be told
  // apart here.
  for (const SpectatorEntry& e : m_spectators)
    if (e.item && e.item->name() == userName) return iconOf(e.item);
  for (int i = 0; i < m_seatCount; ++i)
    if (m_seatItems[i] && m_seatItems[i]->name() == userName) return iconOf(m_seatItems[i]);
  return nullptr;
}

void BattleRoomLayer::setAvatar(pf::Elem* item, const std::string& icon, bool keepOwnPicture) {
  auto* sprite = dynamic_cast<pf::Pic*>(item->find("sp_user_icon"));
  if (!sprite) return;
  LOGD("iconPath---%s", icon.c_str());
  // The icon text selects the source: empty means the default picture (or the current one with
  // keepOwnPicture), a leading "system" means a local file, and anything else is treated as an
  // address to load from.
  if (icon.empty()) {
    if (!keepOwnPicture) sprite->setTexture("default_icon.png");
    return;
  }
  if (icon.compare(0, 6, "system") == 0) {
    LOGD("addPlayer hed == %s", icon.substr(0, 6).c_str());
    LOGD("addPlayer icon == %s", icon.c_str());
    // Local avatars are named by their address; scaled to the round frame of the item.
    if (icon.find("..") != std::string::npos) {
      LOGE("BattleRoomLayer avatar %s refused", icon.c_str());
      return;
    }
    pf::Size before = sprite->contentSize();
    if (!sprite->setTexture(icon + ".png")) return;
    pf::Tex* frame = pf::TexCache::shared().get("user_icon_bg_2.png");
    if (!frame) frame = pf::TexCache::shared().add("user_icon_bg_2.png");
    pf::Tex* tex = sprite->texture();
    if (frame && tex && tex->contentSize().width > 0 && tex->contentSize().height > 0) {
      // The smaller ratio fits the whole picture inside the frame without distortion: 160 by 100
      // in an 80 by 80 frame gives min(0.5, 0.8) = 0.5, so it is drawn 80 by 50.
      float s = std::min(frame->contentSize().width / tex->contentSize().width,
                         frame->contentSize().height / tex->contentSize().height);
      sprite->setTextureRect(pf::Rect(0, 0, tex->contentSize().width, tex->contentSize().height));
      sprite->setScale(s);
    } else {
      sprite->setContentSize(before);
    }
    return;
  }
  sprite->setUserText(icon);
  // Downloaded pictures are looked up by their address, so one that is already in the cache
  // appears at once and without another request.
  if (pf::Tex* cached = pf::TexCache::shared().get(icon)) {
    sprite->setTexture(cached);
  } else {
    YVLayer::loadImageFromUrl(sprite, icon);
  }
}

// --- the left panel and its tabs ---------------------------------------------------------------------------

void BattleRoomLayer::closeModuleKeepingPrompt(UIMenuLayer* hub) {
  // A prompt on screen (a network error, a confirmation) stays, and so does the pause it holds.
  PromptLayer* prompt = hub->m_prompt;
  // closeModule() must not see the prompt, so the pointer is taken away during the call and put
  // back together with the pause flag. An early return added between these lines would lose the
  // prompt.
  uint8_t paused = hub->m_dialogPaused;
  hub->m_prompt = nullptr;
  hub->closeModule();
  hub->m_prompt = prompt;
  hub->m_dialogPaused = paused;
}

// The panel is translucent: what sits under it (the spectator icon, the side panel's left column) fades out
// while it is open and back when it closes.
std::vector<pf::Elem*> BattleRoomLayer::underPanel() const {
  std::vector<pf::Elem*> under;
  if (pf::Elem* icon = m_rootNode ? m_rootNode->find("Sprite_spectator_icon") : nullptr) under.push_back(icon);
  YVLayer* side = m_yvLayer;
  // Before setYVLayer() has been called, the hub's own side panel stands in. The list is collected
  // anew for each fade, so it holds no pointers to items that have since gone.
  if (!side)
    if (UIMenuLayer* hub = UIMenuLayer::running()) side = hub->m_yvLayer;
  if (side)
    for (pf::ui::PushButton* item : side->menuItems())
      if (item->tag() != 1) under.push_back(item);
  return under;
}

void BattleRoomLayer::fadeUnderPanel(bool open) {
  // No stopAllMotions: the side panel's items may be sliding; a later fade outlasts an earlier one.
  for (pf::Elem* e : underPanel()) e->run(pf::act::fadeTo(0.25f, open ? 0 : 255));
}

void BattleRoomLayer::menuIn() {
  UIMenuLayer* hub = UIMenuLayer::running();
  const float width = m_leftPanel->contentSize().width;
  // m_panelShown still has its old value until the end of this method, so its negation is the
  // state being entered.
  fadeUnderPanel(!m_panelShown);
  if (m_panelShown) {
    m_leftPanel->run(pf::act::moveTo(0.5f, pf::Vec2(-100 - width, 0)));
    if (hub) {
      PromptLayer* prompt = hub->m_prompt;
      if (!prompt) {
        hub->openMenu();
      } else {
        uint8_t paused = hub->m_dialogPaused;
        // Read before openMenu() runs, since the pause is set again afterwards if it was on. The
        // prompt and its flag are restored first, so the game stays paused behind a prompt that is
        // still open.
        uint8_t wasPaused = hub->m_isPause;
        hub->m_prompt = nullptr;
        hub->openMenu();
        hub->m_prompt = prompt;
        hub->m_dialogPaused = paused;
        if (wasPaused) hub->setPause(1);
      }
    }
  } else {
    m_leftPanel->run(pf::act::moveTo(0.5f, pf::Vec2(0, 0)));
    if (hub) closeModuleKeepingPrompt(hub);
  }
  m_panelShown = !m_panelShown;
}

void BattleRoomLayer::onCloseButtonTouchCallBack(Widget*, Phase phase) {
  if (phase != Phase::Ended) return;
  // Stops a slide still in progress; otherwise a quick second touch would leave two moves pulling
  // the panel in opposite directions.
  m_leftPanel->stopAllMotions();
  menuIn();
}

void BattleRoomLayer::onButtonTouchCallBack(Widget* sender, Phase phase) {
  if (phase != Phase::Ended || !sender) return;
  if (sender->name() == "cb_tap") {
    auto* box = dynamic_cast<Toggle*>(sender);
    // The box flips after this handler: its state here is the one from before the touch.
    if (box && m_yvLayer) m_yvLayer->setBarrage(box->selected());
    return;
  }
  setMenuTypeButton(sender->name());
}

void BattleRoomLayer::setMenuTypeButton(const std::string& name) {
  // Tabs are selected by name, and the chat calls this too, to bring its own tab forward. A name
  // that is neither tab deselects both buttons but leaves the visible list as it is.
  for (PushButton* b : m_tabButtons) b->setSelected(b->name() == name);
  if (name == "Button_spectator") {
    setSectatorView(true);
    if (m_chatView) m_chatView->setVisible(false);
  } else if (name == "Button_chat") {
    setSectatorView(false);
    if (m_chatView) m_chatView->setVisible(true);
  }
}

void BattleRoomLayer::setSectatorView(bool shown) {
  // Only the display changes: the items stay in the list, so players still come and go and the
  // tick still refreshes them while the chat is in front.
  if (m_seatView) m_seatView->setVisible(shown);
}
