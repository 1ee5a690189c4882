/*
 * Shows the battle room overlay in a session that has no such room, by writing four seated players
 * and two spectators into the shared roster and putting the earlier state back afterwards. The
 * marks belong in the order open, scroll, close, with g_saved and g_overlay carrying the state
 * between them. The counts for the summary are taken as soon as the overlay is open.
 */
#include "room_demo.h"

#include <memory>
#include <mutex>

#include "android/alog.h"
#include "engine/elem.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "menu/UIMenuLayer.h"
#include "rooms/BattleRoomLayer.h"
#include "session/EmuPlayerManager.h"

namespace host {
namespace {

// The room before the demo's, put back afterwards.
struct Saved {
  _EMU_ROOM_INFO room;
  int ownSeat = 0;
  __EMU_PLAYER own;
};
// Set only while the demo's room is in place, which is how restoreRoom() knows whether there is
// anything to put back.
std::unique_ptr<Saved> g_saved;
// Non-null from a successful overlay-open until overlay-close; the hub has it as a child in
// between.
BattleRoomLayer* g_overlay = nullptr;

__EMU_PLAYER member(uint64_t id, const char* name, int ping, const char* title, int icon, int phone, int level) {
  __EMU_PLAYER p;
  p.userID = id;
  p.userName = name;
  p.ping = ping;
  p.title = title;
  // Icon 2 becomes "system2"; 0 leaves the name empty, as for the second spectator.
  p.userIcon = icon > 0 ? "system" + std::to_string(icon) : "";
  p.phonetype = uint8_t(phone);
  p.proficiency = level;
  return p;
}

void fillRoom() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  // Held for the whole fill so that code taking the same lock cannot see a half-written room. It
  // is recursive, so this thread may lock it again inside roster calls.
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  // Must come before the first write, or the demo's own values would be saved as the old ones.
  g_saved.reset(new Saved{*roster->getRoom(), roster->getOwnSeat(), *roster->getOwnPlayer()});
  _EMU_ROOM_INFO* room = roster->getRoom();
  room->gamePlayers = 4;
  room->RoomMode = 1;
  room->gametype = 1;
  room->gameTime = 754;
  room->groupId = 20261;
  const uint64_t me = 900001;
  // The leader, seat 0 and the own player all stand for the same member, so these settings have to
  // change together.
  room->roomLeader = int64_t(me);
  const __EMU_PLAYER seats[4] = {member(me, "me", 35, "金角大王", 1, 0, 9), member(900002, "Kazuya", 84, "巡山将", 2, 1, 6),
                                 member(900003, "Lin Mei", 126, "小猴", 3, 0, 3), member(900004, "Ravenclaw_99", 47, "首领", 4, 1, 5)};
  for (int i = 0; i < 4; ++i) {
    room->seats[i] = seats[i];
    room->seats[i].state = 1;
  }
  room->seats[1].joyStick = "gamepad";
  for (__EMU_PLAYER* p : room->spectators) delete p;
  room->spectators.clear();
  room->spectators.push_back(new __EMU_PLAYER(member(900011, "watcher_one", 60, "山大王", 2, 1, 2)));
  room->spectators.push_back(new __EMU_PLAYER(member(900012, "Noor", 90, "精细鬼", 0, 0, 1)));
  for (__EMU_PLAYER* p : room->spectators) p->state = 2;
  *roster->getOwnPlayer() = seats[0];
  roster->setOwnSeat(0);
}

void restoreRoom() {
  // overlay-close calls this even when no overlay was opened, so an empty g_saved has to be
  // harmless.
  if (!g_saved) return;
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  *roster->getRoom() = g_saved->room;
  *roster->getOwnPlayer() = g_saved->own;
  roster->setOwnSeat(g_saved->ownSeat);
  g_saved.reset();
}

}  // namespace

const char* RoomDemo::scriptLines() {
  return "mark overlay-open\n"
         "+45 shot room_overlay.png\n"
         "mark overlay-scroll\n"
         "+2 shot room_spectators.png\n"
         "mark overlay-close\n"
         "wait 40\n";
}

bool RoomDemo::mark(const std::string& what) {
  if (what == "overlay-open") {
    UIMenuLayer* hub = UIMenuLayer::running();
    if (!hub) return true;
    // The room is filled before the overlay is created, so the players are already there when it
    // reads the roster.
    fillRoom();
    // As the side panel adds it in a battle room: its own child at z-order 1 (here under the hub).
    g_overlay = BattleRoomLayer::create();
    if (!g_overlay) {
      // With no overlay to close later, the roster is put back at once.
      restoreRoom();
      return true;
    }
    hub->addChild(g_overlay, 1);
    // Calls the button's handler directly with the phase of a finished tap. The same handler opens
    // and folds the overlay, which is why overlay-close checks isExpanded() first.
    g_overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);
    m_players = justPlayer();
    m_spectators = int(g_overlay->spectators().size());
    if (g_overlay->spectatorNumText()) m_count = g_overlay->spectatorNumText()->text();
    pf::alog(4, "mirelhost", "room overlay: %d players, %d spectators", m_players, m_spectators);
    return true;
  }
  if (what == "overlay-scroll") {
    if (g_overlay) g_overlay->seatView()->jumpToBottom();
    return true;
  }
  if (what == "overlay-close") {
    if (g_overlay) {
      if (g_overlay->isExpanded()) g_overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);
      g_overlay->removeFromParent();
      g_overlay = nullptr;
      // Set only if an overlay was really there, so the summary reports false when it never
      // opened.
      m_closed = true;
    }
    restoreRoom();
    return true;
  }
  return false;
}

std::string RoomDemo::summaryFields() const {
  return "  \"roomOverlay\": {\"players\": " + std::to_string(m_players) + ", \"spectators\": " +
         std::to_string(m_spectators) + ", \"closed\": " + (m_closed ? "true" : "false") + "}";
}

}  // namespace host
