// Room messages of the session: seats, players, votes, coins, resets and results. The handlers run
// on the runner thread (queued) except the hello result and the notice (receive thread); all of
// them run with the session lock held.
#include <rapidjson/document.h>

#include "netplay/NetLog.h"
#include "netplay/NetPlay.h"
#include "session/EmuPlayerManager.h"

namespace {
using Lock = std::lock_guard<std::recursive_timed_mutex>;
}

bool NetPlay::applyHelloRoomJson(const std::string& json) {
  rapidjson::Document doc;
  doc.Parse(json.c_str(), json.size());
  return !doc.HasParseError() && doc.IsObject();
}

void NetPlay::handleHelloRes(ByteBuf& b) {
  netFinish();
  _CMD_HELLO_RES m;
  if (!ParseBody(b, m) || !applyHelloRoomJson(m.roomJson)) {
    // Refused hello (unreadable room text, seat above 3, truncated body): no seat is taken. State 0
    // lets the next Update tear down and show the start mode's dialog.
    NETLOG("handleHelloRes json error %s", m.roomJson.c_str());
    m_nState = NETPLAY_STATE_ERROR;
    return;
  }
  NETLOG("handleHelloRes json = %s", m.roomJson.c_str());
  if (roomSilent()) closeGroupSocket();
  NETLOG("handleHelloRes pos = %d, master = %llu, roominfo = %s\n", m.seat, (unsigned long long)m.masterId,
         m.roomJson.c_str());
  m_nPlayerOrder = m.seat;
  EmuPlayerManager::getInstance()->setOwnSeat(m.seat);
  if (m.masterId == m_hello.userId) {
    m_bMaster = true;
    m_bLoadPending = false;
    sendUserInfo();
    if (m_nTcpType == 1) {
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
}

void NetPlay::handleNotice(ByteBuf& b) {
  _CMD_NOTICE m;
  if (!ParseBody(b, m)) return;
  m_notice = m.text;
  NETLOG("handleNotice %s", m_notice.c_str());
  showTipsText(m_notice);
}

void NetPlay::sendGameStart() {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  NETLOG("sendGameStart\n");
  sendMsg(_CMD_GAME_START());
}

// The remaining room messages: built with the room overlay. Until then they are read nowhere.
void NetPlay::handleUserInfo(ByteBuf&) {}
void NetPlay::handleUpdateInfo(ByteBuf&) {}
void NetPlay::handleNotifyReset(ByteBuf&) {}
void NetPlay::handleSeatOptRes(ByteBuf&) {}
void NetPlay::handleRoomLeader(ByteBuf&) {}
void NetPlay::handleRoomInfo(ByteBuf&) {}
void NetPlay::handleCoinRes(ByteBuf&) {}
void NetPlay::handleResultRep(ByteBuf&) {}
void NetPlay::handleStandRes(ByteBuf&) {}
void NetPlay::handleSitRes(ByteBuf&) {}
void NetPlay::handlePromoteKickRes(ByteBuf&) {}
void NetPlay::handleVoteKick(ByteBuf&) {}
void NetPlay::handleVoteKickRes(ByteBuf&) {}
void NetPlay::handleKickRep(ByteBuf&) {}

void NetPlay::sendUserInfo() {}
void NetPlay::sendUpdateInfo() {}
void NetPlay::sendChangeMaster() {}
void NetPlay::sendResetReq(unsigned char) {}
void NetPlay::sendResetOK() {}
void NetPlay::sendOpreateSeat(unsigned char, unsigned char) {}
void NetPlay::sendSyncFrame(int) {}
void NetPlay::sendCoin() {}
void NetPlay::sendStandup() {}
void NetPlay::sendSitdown(unsigned char) {}
void NetPlay::sendPromoteKick() {}
void NetPlay::sendKickReq() {}
void NetPlay::sendVoteKick(unsigned char) {}
