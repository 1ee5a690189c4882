// The session's network actions: what the pad, the menus, the chat panel and the room overlay ask
// the netplay service to send. The service serialises its sends and sends only while connected;
// the room record is written under the roster lock, which is never held across a send.
#include <mutex>

#include "netplay/NetLog.h"
#include "netplay/NetPlay.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"

namespace {

bool seatOk(int seat) { return seat >= 0 && seat < 4; }

// The service to send through; null, with a log line, without one or once the game is being left.
NetPlay* service(EmuManager* mgr, const char* what) {
  NetPlay* net = mgr->netPlay();
  if (!net) {
    NETLOG("%s: no netplay service", what);
    return nullptr;
  }
  if (mgr->isExiting()) {
    NETLOG("%s: the game is being left; not sent", what);
    return nullptr;
  }
  return net;
}

bool seatArg(const char* what, int seat) {
  if (seatOk(seat)) return true;
  NETLOG("%s: seat %d out of range; not sent", what, seat);
  return false;
}

}  // namespace

void EmuManager::netSitDown(uint8_t seat) {
  if (!seatArg("netSitDown", seat)) return;
  if (NetPlay* net = service(this, "netSitDown")) net->sendSitdown(seat);
}

void EmuManager::netStandUp() {
  if (NetPlay* net = service(this, "netStandUp")) net->sendStandup();
}

void EmuManager::netKickReq(uint8_t seat) {
  if (!seatArg("netKickReq", seat)) return;
  NetPlay* net = service(this, "netKickReq");
  if (!net) return;
  {
    std::lock_guard<std::recursive_mutex> lock(m_playerManager->mutex());
    _EMU_ROOM_INFO* room = m_playerManager->getRoom();
    room->promoteSeat = int8_t(m_playerManager->getOwnSeat());
    room->kickSeat = int8_t(seat);
  }
  net->sendKickReq();
}

void EmuManager::netPromoteKick(uint8_t /*seat*/) {
  NetPlay* net = service(this, "netPromoteKick");
  if (!net) return;
  {
    std::lock_guard<std::recursive_mutex> lock(m_playerManager->mutex());
    m_playerManager->getRoom()->promoteSeat = int8_t(m_playerManager->getOwnSeat());
  }
  net->sendPromoteKick();
}

void EmuManager::netVoteKick(uint8_t vote) {
  if (NetPlay* net = service(this, "netVoteKick")) net->sendVoteKick(vote);
}

void EmuManager::netSendReset(uint8_t answer) {
  NetPlay* net = service(this, "netSendReset");
  if (!net) return;
  net->sendResetReq(answer);
  NETLOG("netSendReset %d", int(answer));
}

void EmuManager::netOptSeat(uint8_t seat, uint8_t open) {
  NETLOG("netOptSeat pos=%d, opt=%d", int(seat), int(open));
  if (!seatArg("netOptSeat", seat)) return;
  if (NetPlay* net = service(this, "netOptSeat")) net->sendOpreateSeat(seat, open);
}

int EmuManager::netSendCoin() {
  NetPlay* net = service(this, "netSendCoin");
  if (!net) return 0;
  net->sendCoin();
  return 1;
}

void EmuManager::netUpdatePlayerInfo() {
  // A server match has no room to show the player's details in.
  if (m_StartMode == START_MODE_SERVER) return;
  if (NetPlay* net = service(this, "netUpdatePlayerInfo")) net->sendUpdateInfo();
}

void EmuManager::onNetError() {
  if (NetPlay* net = service(this, "onNetError")) net->OnError();
}

int EmuManager::getNetworkTimeDelay(int seat) {
  if (!m_netPlay.load()) return -1;
  if (!seatOk(seat)) {
    // A spectator asks with -1 every frame; only other values are worth a line.
    if (seat != -1) NETLOG("getNetworkTimeDelay: seat %d out of range", seat);
    return -1;
  }
  std::lock_guard<std::recursive_mutex> lock(m_playerManager->mutex());
  return m_playerManager->getRoom()->seats[seat].ping;
}
