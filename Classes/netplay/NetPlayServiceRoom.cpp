// Room messages the two-player service handles its own way: seats and players change how its input
// exchange goes on (an opponent leaving makes every frame final, a newly seated player needs the
// master's state), and a game reset needs the start state on the master and the state exchange on the
// other seat. The hello result runs on the TCP receive thread, the rest on the runner thread; all of
// them with the session lock held.
#include "engine/uiqueue.h"
#include "netplay/GameData2Server.h"
#include "netplay/NetLog.h"
#include "netplay/NetPlayService.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/YVLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"

namespace {
typedef std::lock_guard<std::recursive_mutex> RosterLock;

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

// A new pairing (or a player gone) starts the tally of seats 0 and 1 afresh.
void clearTally() {
  RosterLock lock(roster()->mutex());
  for (int i = 0; i < 2; ++i) {
    roster()->getRoom()->seats[i].wincount = 0;
    roster()->getRoom()->seats[i].failcount = 0;
  }
}
}  // namespace

void NetPlayService::handleHelloRes(ByteBuf& b) {
  _CMD_HELLO_RES m;
  if (!ParseBody(b, m) || !applyHelloRoomJson(m.roomJson)) {
    // No seat, no player information, no relay; the next Update tears down and shows the dialog.
    NETLOG("handleHelloRes json error %s", m.roomJson.c_str());
    netFinish();
    m_nState = NETPLAY_STATE_ERROR;
    return;
  }
  NETLOG("handleHelloRes json = %s", m.roomJson.c_str());
  if (roomSilent()) closeGroupSocket();
  NETLOG("handleHelloRes pos = %d, master = %llu, roominfo = %s\n", m.seat, (unsigned long long)m.masterId,
         m.roomJson.c_str());
  m_nPlayerOrder = m.seat;
  m_rb.setSeat(m.seat);
  roster()->setOwnSeat(m.seat);
  netFinish();
  m_bSpectWaiting = m.seat < 0;
  m_bSideMenu = m.seat < 0;
  if (m.masterId == m_hello.userId) {
    m_bMaster = true;
    m_bLoadPending = false;
    sendUserInfo();
    if (!relayMode()) {
      sendGameStart();
      deferCoreWork([this] { startNetPlay(); });
    } else {
      m_nState = NETPLAY_STATE_WAITING;
    }
  } else {
    m_bMaster = false;
    sendUserInfo();
    m_nState = NETPLAY_STATE_WAITING;
  }
  if (!relayMode()) return;
  if (!m.hasRelay) {
    NETLOG("handleHelloRes without a relay address: session ends\n");
    m_nState = NETPLAY_STATE_ERROR;
    return;
  }
  openRelay(m.relayHost, m.relayPort);
}

void NetPlayService::handleRoomMaster(ByteBuf& b) {
  _CMD_ROOM_MASTER m;
  if (!ParseBody(b, m)) return;
  if (m.masterId == m_hello.userId) {
    NETLOG("handleRoomMaster true");
    m_bMaster = true;
    m_bLoadPending = false;
    // A new master goes on with the key lists from there (sendKeyList bounds a far-back start).
    if (m.hasKeyListFrame) m_nKeyListFrame = m.keyListFrame;
  } else {
    NETLOG("handleRoomMaster false");
    m_bMaster = false;
  }
}

void NetPlayService::handleStandRes(ByteBuf& b) {
  _CMD_STAND_RES m;
  if (!ParseBody(b, m)) return;  // result 0 with a seat outside 0-3 is refused by the reader
  NETLOG("handleStandRes res = %d, userid = %llu, pos = %d, selfid = %llu\n", int(m.result),
         (unsigned long long)m.userId, m.seat, (unsigned long long)m_hello.userId);
  if (m.result != 0) {
    NETLOG("handleStandRes fail res = %d, userid = %llu, pos = %d\n", int(m.result), (unsigned long long)m.userId,
           m.seat);
    pushToast(180 + m.result);
    return;
  }
  if (roster()->Player2Spect(m.seat, m.userId) != 0)
    NETLOG("handleStandRes error userid = %llu, pos = %d\n", (unsigned long long)m.userId, m.seat);
  if (m.userId == m_hello.userId) {
    m_nPlayerOrder = -1;
    m_rb.setSeat(-1);
    roster()->setOwnSeat(-1);
    m_bMaster = false;
    NETLOG("showNetWait\n");
    EmuManager::Instance()->showNetWait();
  }
  m_bAlone = true;
  dropInputs();
}

void NetPlayService::handleSitRes(ByteBuf& b) {
  _CMD_SIT_RES m;
  if (!applySitRes(b, &m)) return;
  if (m.userId == m_hello.userId) {
    m_rb.setSeat(m.seat);
    // The newly seated player takes the master's state and starts its exchange afresh.
    sendLoadState(2);
    dropInputs();
    m_rb.setLastRemoteKey(0);
    if (m_pGameData) m_pGameData->reset();
    closeNetWait();
  }
  m_bAlone = false;
}

void NetPlayService::handleUserEnd(ByteBuf& b) {
  _CMD_USER_END m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleUserEnd id = %llu, player %d\n", (unsigned long long)m.userId, int(m.player));
  if (m.userId == m_hello.userId) return;
  EmuPlayerManager* r = roster();
  if (m.IsSpectator()) {
    NETLOG("handleUserEnd delSpectator %llu\n", (unsigned long long)m.userId);
    if (r->delSpectator(m.userId) != 0) NETLOG("handleUserEnd error user = %llu\n", (unsigned long long)m.userId);
    return;
  }
  NETLOG("handleUserEnd delPlayer %llu\n", (unsigned long long)m.userId);
  clearTally();
  if (r->delPlayer(m.userId) != 0) NETLOG("handleUserEnd error user = %llu\n", (unsigned long long)m.userId);
  NETLOG("showLogOutPrompt %d\n", int(m.player));
  EmuManager::Instance()->showLogOutPrompt(int(m.player));
  // The opponent left: every frame is final from now on.
  m_bAlone = true;
  dropInputs();
}

void NetPlayService::handleUserOutline(ByteBuf& b) {
  _CMD_USER_OUTLINE m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleUserOutline id = %llu, player %d\n", (unsigned long long)m.userId, int(m.player));
  if (m.userId == m_hello.userId) return;
  if (m.IsSpectator()) {
    if (roster()->delSpectator(m.userId) != 0)
      NETLOG("handleUserEnd error user = %llu\n", (unsigned long long)m.userId);
    return;
  }
  // The player stays listed; its inputs no longer come.
  m_bAlone = true;
  dropInputs();
}

void NetPlayService::handleSavedState(ByteBuf& b) {
  // A spectator has no timeline of its own: every state of the master that the server passes on
  // (a seat's start, a reset, a repair) is where its playback goes on from.
  if (m_nPlayerOrder < 0) m_bStateExpected = true;
  NetPlay::handleSavedState(b);
}

void NetPlayService::handleNotifyReset(ByteBuf& b) {
  _CMD_NOTIFY_RESET m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleNotifyReset %d", int(m.flag));
  if (m.flag == 0) return;
  if (m_nPlayerOrder > 0) roster()->setAutoCoin(true);
  if (m_nPlayerOrder < 0) return;  // a spectator follows the master's state
  if (!m_bMaster) {
    // The master's state after its reset arrives as SAVED_STATE; its afterLoadState clears the flag.
    m_bResetLoad = true;
    sendLoadState(1);
    dropInputs();
    m_rb.setLastRemoteKey(0);
    return;
  }
  if (m_pGameData) m_pGameData->reset();
  if (m_nNetFrame >= 0 && loadResetStartState(m_nNetFrame)) {
    ++m_resets;
    afterLoadState();
    // No inputs until the opponent's state request has been answered (afterSendState clears it).
    m_bResetLoad = true;
    return;
  }
  NETLOG("handleNotifyReset get net state fail\n");
  sendChangeMaster();
  sendLoadState(1);
  dropInputs();
  m_rb.setLastRemoteKey(0);
}
