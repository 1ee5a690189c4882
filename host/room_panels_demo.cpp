/*
 * Walks an invented room through its panels over the running game, driven by the marks that
 * scriptLines() places in a script and mark() answers. room-open fills the shared roster first and
 * creates the overlay second, because the overlay takes its items from that roster. The later
 * marks work the vote, chat, settlement and complaint panels and store what was found in counters
 * that ok() and summaryFields() read. room-close removes the overlay and clears the seats, the
 * vote and the spectators.
 */
#include "room_panels_demo.h"

#include <mutex>
#include <sstream>

#include "engine/files.h"
#include "engine/ui/containers.h"
#include "menu/ComplainLayer.h"
#include "menu/UIMenuLayer.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/SettlementDilog.h"
#include "session/EmuPlayerManager.h"

namespace host {
namespace {

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

// Four seated players and two watchers; the local user watches (so the vote panel has its buttons).
void fillRoom() {
  // The room is filled under the roster's lock. The mutex is recursive, so a roster call made
  // while it is held may take it again.
  std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
  _EMU_ROOM_INFO* room = roster()->getRoom();
  room->gamePlayers = 4;
  room->roomLeader = 0;
  const char* names[4] = {"Ravenclaw_99", "Kazuya", "Lin Mei", "Noor"};
  const char* titles[4] = {"首领", "巡山将", "小猴", "山大王"};
  for (int i = 0; i < 4; ++i) {
    __EMU_PLAYER& p = room->seats[i];
    p.userID = 7001 + i;
    p.state = 1;
    p.userName = names[i];
    p.title = titles[i];
    // Seats 0 to 3 get pings of 35, 65, 95 and 125.
    p.ping = 35 + 30 * i;
    p.userIcon = "system" + std::to_string(i + 1);
  }
  roster()->setOwnSeat(-1);
  __EMU_PLAYER* own = roster()->getOwnPlayer();
  own->userID = 7100;
  own->userName = "me";
  room->promoteSeat = 0;
  room->kickSeat = 1;
  // Matches the three vote bars that ok() expects.
  room->voterCount = 3;
  room->votes[0] = 1;
  room->votes[1] = 1;
}

void addWatchers() {
  for (const char* name : {"watcher_one", "Dee"}) {
    auto* p = new __EMU_PLAYER;
    p->userID = name[0] == 'w' ? 7201 : 7202;
    p->userName = name;
    roster()->addSpectator(p);
  }
}

}  // namespace

const char* RoomPanelsDemo::scriptLines() {
  return "+10 mark room-open\n"
         "until elem BattleRoomRoot within 5000\n"
         "+30 mark room-vote\n"
         "until elem voteRoot within 5000\n"
         "+5 shot room_vote.png\n"
         "mark room-vote-end\n"
         "until gone voteRoot within 5000\n"
         "+200 mark room-chat\n"
         "+40 shot room_chat.png\n"
         "mark room-settle\n"
         "+125 shot room_settlement.png\n"
         "mark room-complain\n"
         "until elem names_list within 5000\n"
         "+5 shot room_complain.png\n"
         "mark room-close\n"
         "until gone BattleRoomRoot within 5000\n";
}

bool RoomPanelsDemo::mark(const std::string& what) {
  // A mark shorter than five characters simply compares unequal and is handed back as foreign.
  if (what.compare(0, 5, "room-") != 0) return false;
  UIMenuLayer* hub = UIMenuLayer::running();
  // Without a hub the mark still counts as handled, but the counters keep their starting values,
  // so ok() stays false.
  if (!hub) return true;
  if (what == "room-open") {
    fillRoom();
    addWatchers();
    // The host's resource root is the folder above res/, so the overlay's folder is named in full here.
    pf::Files::addSearchPath(std::string(MIREL_RES_DIR) + "/res/battle");
    m_overlay = BattleRoomLayer::create();
    if (!m_overlay) return true;
    hub->addChild(m_overlay, 1);
    // The overlay is the demo's own (no side panel); its items come from the room as it stands.
    m_overlay->setYVLayer(nullptr);
  } else if (what == "room-vote" && m_overlay) {
    m_overlay->startVote();
    m_overlay->updataVote();
    m_voteBars = int(m_overlay->votePanel().voteBars().size());
  } else if (what == "room-vote-end" && m_overlay) {
    m_overlay->endVote(1);
  } else if (what == "room-chat" && m_overlay) {
    // The callback toggles the slide, so it is called only while the panel is in; on an open panel
    // it would close it.
    if (!m_overlay->isExpanded()) m_overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);
    m_overlay->setMenuTypeButton("Button_chat");
    m_overlay->setNewMsg("Kazuya", "gg", "巡山将");
    m_overlay->setNewMsg("me", "one more round? this time I pick the stage", "");
    m_overlay->setNewMsg("Lin Mei", "ok, best of three", "小猴");
    m_overlay->setNewMsg("Noor", "ready", "山大王");
    // The four messages above should give four lines; -1 tells a missing chat view from an empty
    // one.
    m_chatLines = m_overlay->chatView() ? int(m_overlay->chatView()->childCount()) : -1;
  } else if (what == "room-settle") {
    if (m_overlay && m_overlay->isExpanded()) m_overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);
    if (SettlementDilog* d = SettlementDilog::getInstace(hub)) {
      d->showDilog([] {}, [] {}, "+ 30 铜板", true);
      m_settled = d->showing() == "win";
    }
  } else if (what == "room-complain") {
    if (SettlementDilog* d = SettlementDilog::current()) d->dismis();
    hub->openComplainLayer();
    // Four seats and two watchers are the six candidates ok() expects. Another kind of module
    // fails the cast and leaves the count at -1.
    if (auto* panel = dynamic_cast<ComplainLayer*>(hub->m_module)) m_candidates = int(panel->candidates().size());
  } else if (what == "room-close") {
    hub->openMenu();
    if (m_overlay) m_overlay->removeFromParent();
    // Cleared so that a later vote or chat mark matches no branch and does not touch the removed
    // overlay.
    m_overlay = nullptr;
    std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
    for (__EMU_PLAYER& p : roster()->getRoom()->seats) p = __EMU_PLAYER();
    roster()->clearVoteKick();
    roster()->delAllSpectators();
  }
  return true;
}

std::string RoomPanelsDemo::summaryFields() const {
  std::ostringstream s;
  s << "  \"room\": {\"voteBars\": " << m_voteBars << ", \"chatLines\": " << m_chatLines
    << ", \"settlement\": " << (m_settled ? "true" : "false") << ", \"complaintCandidates\": " << m_candidates << "}";
  return s.str();
}

}  // namespace host
