/*
 * Plays a battle whose core input comes from the server's key sets. Messages drained by Update put
 * those sets into m_keys; pending sets are applied first, then the local pad word, which a coin
 * sequence may replace, goes into the next frame. m_keys is built over the session's frame
 * counters and flags and calls back through Hooks to send, sync state, compare RAM and report. The
 * start, state and reset handlers therefore have to tell m_keys when they change the timeline.
 * Where both locks are needed, the session lock is taken before the roster lock.
 */
#include "netplay/NetPlayServiceMulti.h"

#include <cstdio>
#include <string>

#include "engine/uiqueue.h"
#include "netplay/GameData2Server.h"
#include "netplay/NetLog.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmuSpKey.h"
#include "session/EmulatorEngine.h"
#include "session/core_bridge.h"

namespace {
using Lock = std::lock_guard<std::recursive_timed_mutex>;
using RosterLock = std::lock_guard<std::recursive_mutex>;
EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }
const int kCoinBit = 0x800000;
const int kStartBit = 0x400000;
}  // namespace

// m_keys is built from m_hooks and m_core, so the class must keep declaring those two before it:
// members are constructed in declaration order, whatever order is written here.
NetPlayServiceMulti::NetPlayServiceMulti()
    : m_keys(netplay::MultiFields{m_nNetFrame, m_nLocalStartFrame, m_nSameKeyCount, m_nRawKey, m_nLastSentKey,
                                  m_sendInput, m_bMaster, m_bAlone, m_bLoadPending, m_bStateRequested,
                                  m_bRemoteRamPending, m_nRemoteRamFrame, m_bRemotePending, m_nPendingCount},
             m_hooks, m_core) {}

NetPlayServiceMulti::~NetPlayServiceMulti() {
  // No receive thread may call into this object while its members go.
  stopSession();
}

// Connect runs this before the link opens, so the reporter is in place before messages can arrive.
// The roster lock covers just the read of the game id and is released before the reporter is made.
int NetPlayServiceMulti::Init() {
  Lock lock(sessionMutex());
  NetPlay::Init();
  int64_t gameId = 0;
  {
    RosterLock rl(roster()->mutex());
    gameId = roster()->getRoom()->gameID;
  }
  // The reporter of an earlier game goes before its successor is created.
  setReporter(nullptr);
  attachReporter(createNetplayReporter(gameId, emu::NetPlayKind::Multi, startMode(), this));
  return 0;
}

void NetPlayServiceMulti::Connect(char* host, unsigned short port, char* secondHost, unsigned short secondPort) {
  const char* h = host ? host : "";
  NETLOG("Connect %s:%d, %d\n", h, int(port), int(secondPort));
  Init();
  {
    Lock lock(sessionMutex());
    m_host = h;
    m_secondHost = secondHost ? secondHost : "";
    m_port = port;
    m_secondPort = secondPort;
  }
  // Called after the session lock taken above is released, so opening the link does not hold up
  // other threads that need the session.
  openTcpLink(h, port);
  NETLOG("Connect end\n");
}

void NetPlayServiceMulti::Accept(unsigned short port, unsigned short secondPort) { acceptService(port, secondPort); }

// The reporter is removed under the session lock, which is released again before the base teardown
// starts.
int NetPlayServiceMulti::Disconnect() {
  {
    Lock lock(sessionMutex());
    setReporter(nullptr);
  }
  return NetPlay::Disconnect();
}

// False tells the caller that the command was not handled. Commands without a case here fall
// through to the base class, so a new multi-player message needs its own case.
bool NetPlayServiceMulti::dispatchQueued(unsigned short cmd, ByteBuf& b) {
  switch (cmd) {
    case CMD_FRAME_UPDATE_MULTI:
      handleFrameUpdate(b);
      return true;
    case CMD_FRAME_UPDATE:
      return false;  // the two-player input: dropped with handleMsg's log line
    default:
      return NetPlay::dispatchQueued(cmd, b);
  }
}

// --- messages -----------------------------------------------------------------------------------

void NetPlayServiceMulti::handleBattleStart(ByteBuf& b) {
  NetPlay::handleBattleStart(b);
  // A seat other than the master waits for the master's state, which the server asks for.
  if (!m_bMaster && m_nState == NETPLAY_STATE_RUNNING) m_bLoadPending = true;
}

// A body that fails to parse leaves the key sets untouched. Nothing is run here: Update applies
// what is pending after the drain.
void NetPlayServiceMulti::handleFrameUpdate(ByteBuf& b) {
  _CMD_FRAME_UPDATE_MULTI m;
  if (!ParseBody(b, m)) return;
  m_keys.addKeySet(m.frame, m.count, m.keys);
}

void NetPlayServiceMulti::handleNotifyReset(ByteBuf& b) {
  // The frames start again at 0 and so do the server's key sets: the received ones of the game before
  // would otherwise be applied again to the new frames of the same numbers.
  const int at = b.ReaderIndex();
  // The body is parsed twice, here for the flag and again by the base class, so the read position
  // is put back in between. A zero flag or a bad body keeps the received key sets.
  _CMD_NOTIFY_RESET m;
  if (ParseBody(b, m) && m.flag != 0) m_keys.onReset();
  b.ReaderIndex(at);
  NetPlay::handleNotifyReset(b);
}

void NetPlayServiceMulti::handleUserEnd(ByteBuf& b) {
  _CMD_USER_END m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleUserEnd id = %llu, player %d\n", (unsigned long long)m.userId, int(int8_t(m.player)));
  // A notice about the own user id is ignored, so the local player is not removed from the roster.
  if (m.userId == m_hello.userId) return;
  EmuPlayerManager* r = roster();
  if (m.IsSpectator()) {
    NETLOG("handleUserEnd delSpectator %llu\n", (unsigned long long)m.userId);
    if (r->delSpectator(m.userId) != 0) NETLOG("handleUserEnd error user = %llu\n", (unsigned long long)m.userId);
    return;
  }
  NETLOG("handleUserEnd delPlayer %llu\n", (unsigned long long)m.userId);
  {
    RosterLock rl(r->mutex());
    _EMU_ROOM_INFO* room = r->getRoom();
    // The scores of seats 0 and 1 are cleared before the removal, and stay cleared even if
    // delPlayer then finds no such user.
    for (int s = 0; s < 2; ++s) room->seats[s].wincount = room->seats[s].failcount = 0;
  }
  if (r->delPlayer(m.userId) == 0) {
    EmuManager::Instance()->showLogOutPrompt(int(int8_t(m.player)));
  } else {
    NETLOG("handleUserEnd error user = %llu\n", (unsigned long long)m.userId);
  }
}

// Unlike handleUserEnd, this takes just spectators off the roster; a seated player's entry and the
// scores stay as they are.
void NetPlayServiceMulti::handleUserOutline(ByteBuf& b) {
  _CMD_USER_OUTLINE m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleUserOutline id = %llu, player %d\n", (unsigned long long)m.userId, int(int8_t(m.player)));
  if (m.userId == m_hello.userId) return;
  NETLOG("handleUserOutline delPlayer %llu\n", (unsigned long long)m.userId);
  if (m.IsSpectator() && roster()->delSpectator(m.userId) != 0)
    NETLOG("handleUserEnd error user = %llu\n", (unsigned long long)m.userId);
}

void NetPlayServiceMulti::handleBattleEnd() {
  // Runs inside the drain: the teardown waits for the next Update (state 5), which disconnects
  // outside it; the rest of the batch is dropped.
  NETLOG("handleBattleEnd\n");
  closeNetWait();
  // Update reads this flag in the error state: a link that drops after the server ended the battle
  // then raises no second dialog.
  m_bEndedByServer = true;
  pushNetDialog(29);
  m_nState = NETPLAY_STATE_ENDED;
  clearMsg();
}

template <class M>
void NetPlayServiceMulti::sendBattleText(const char* name, const char* text) {
  if (!text) return;
  NETLOG("%s %s\n", name, text);
  Lock lock(sessionMutex());
  // A negative player order means no seat, so a spectator sends no battle texts.
  if (!m_bConnected || m_nPlayerOrder < 0) return;
  M m;
  m.text = text;
  sendMsg(m);
}

void NetPlayServiceMulti::sendBattleStart(const char* text) {
  sendBattleText<_CMD_BATTLE_START>("sendBattleStart", text);
}

void NetPlayServiceMulti::sendBattleResult(const char* text) {
  sendBattleText<_CMD_BATTLE_RESULT>("sendBattleResult", text);
}

void NetPlayServiceMulti::sendBattleResultEnd(const char* text) {
  sendBattleText<_CMD_BATTLE_RESULT_END>("sendBattleResultEnd", text);
}

// Sends the plain single-pad message; what comes back is the multi-player one with a word per
// seat, which dispatchQueued accepts.
void NetPlayServiceMulti::sendFrameUpdate(_NetInput& input) {
  Lock lock(sessionMutex());
  if (!m_bConnected || m_nPlayerOrder < 0) return;
  NETLOG("sendFrameUpdate\n");
  _CMD_FRAME_UPDATE m;
  m.frame = input.frame;
  m.key = input.key;
  sendMsg(m);
}

// --- the exchange ---------------------------------------------------------------------------------

void NetPlayServiceMulti::startNetPlay() {
  Lock lock(sessionMutex());
  NETLOG("startNetPlay\n");
  m_bAlone = m_nUserType == 1;
  m_bEndedByServer = false;
  m_nSameKeyCount = 0;
  m_keys.onStart();
  m_nRawKey = m_nLastSentKey = 0;
  clearStateRequests();
  m_nPing = 0;
  m_nPingTime = 0;
  m_nDelayMax = 0;
  m_nDelaySum = 0;
  m_nLocalStartFrame = 0;
  m_nNetFrame = 0;
  m_nCoinState = 0;
  mirel_emu_setFrame(0);
  m_nState = NETPLAY_STATE_RUNNING;
}

// Unlike startNetPlay this leaves the frame counters alone, because play goes on from the state
// just sent. The remembered keys are cleared so that the next input is not compared with one from
// before the sync.
void NetPlayServiceMulti::afterSendState() {
  NETLOG("afterSendState\n");
  m_bAlone = m_nUserType == 1;
  m_bEndedByServer = false;
  m_nRawKey = m_nLastSentKey = 0;
  m_keys.onStateSent();
  clearStateRequests();
  m_nState = NETPLAY_STATE_RUNNING;
}

void NetPlayServiceMulti::afterLoadState() {
  NETLOG("afterLoadState\n");
  m_bAlone = m_nUserType == 1;
  m_bEndedByServer = false;
  m_keys.onStateLoaded();
  m_nRawKey = m_nLastSentKey = 0;
  clearStateRequests();
  m_nState = NETPLAY_STATE_RUNNING;
  // The loaded frames are final: held reports of earlier frames can go.
  confirmReports();
}

int NetPlayServiceMulti::netFrameUpdate(bool save, bool newInput, bool) { return m_keys.frameUpdate(save, newInput); }

// Update calls this when key sets are pending, before it prepares the next frame.
void NetPlayServiceMulti::reUpdateEmu() { m_keys.applyKeySets(); }

bool NetPlayServiceMulti::isKeyEquals(int* a, int* b) {
  return netplay::MultiKeySets::isKeyEquals(reinterpret_cast<const int32_t*>(a), reinterpret_cast<const int32_t*>(b));
}

// Replaces the player's key for 24 calls, counted from 0: calls 1 to 9 give no key, 10 to 14 the
// coin, 15 to 19 no key, 20 to 24 start. Call 25 switches the roster's flag off and lets the real
// key through. While a state load is pending the count stands still.
int NetPlayServiceMulti::autoCoin(int key) {
  if (m_nPlayerOrder < 0 || m_bLoadPending) return key;
  EmuPlayerManager* r = roster();
  {
    RosterLock rl(r->mutex());
    if (!r->autoCoin()) return key;
  }
  if (!EngineFactory::getFactory()->isFBAEngine()) return key;
  ++m_nAutoCoin;
  if (m_nAutoCoin >= 25) {
    RosterLock rl(r->mutex());
    r->setAutoCoin(false);
    m_nAutoCoin = 0;
    return key;
  }
  int k = m_nAutoCoin < 10 ? 0 : (m_nAutoCoin < 15 ? kCoinBit : (m_nAutoCoin < 20 ? 0 : kStartBit));
  NETLOG("auto coin start frame = %d, key = %d", m_nNetFrame, k);
  return k;
}

// States 0 and 1 mean idle. Started at 2, the state is raised before it is tested: 3 to 6 press
// the coin for four calls, 7 to 11 release, 12 to 16 press start, and 17 resets to 0 and returns
// the real key.
int NetPlayServiceMulti::coinMacro(int key) {
  if (m_nCoinState <= 1) return key;
  ++m_nCoinState;
  if (m_nCoinState <= 6) return kCoinBit;
  if (m_nCoinState <= 11) return 0;
  if (m_nCoinState <= 16) return kStartBit;
  m_nCoinState = 0;
  return key;
}

void NetPlayServiceMulti::confirmReports() {
  // m_nLocalStartFrame itself is not yet final, hence the minus one: at 100, reports through frame
  // 99 are confirmed. At 0 there is nothing to confirm.
  if (m_pGameData && m_nLocalStartFrame > 0) m_pGameData->confirm(m_nLocalStartFrame - 1);
}

// Returns 0 when the runner has no frame to run, otherwise the result of netFrameUpdate.
int NetPlayServiceMulti::Update(int key) {
  Lock lock(sessionMutex());
  if (!serviceFrameStart()) return 0;
  if (!m_bConnected) return 0;
  switch (m_nState.load()) {
    case NETPLAY_STATE_ERROR:
      OnSocketError();
      if (!m_bEndedByServer && !NetPlay::roomSilent()) pushNetDialog(141);
      return 0;
    case NETPLAY_STATE_HELLO_SENT:
      roster()->clearVoteKick();
      return 0;
    case NETPLAY_STATE_RUNNING:
      break;
    default:
      updateIdleState();
      return 0;
  }
  handleMsg();
  // A drain that ended the battle, asked for a teardown or lost the link runs no frame.
  if (m_nState != NETPLAY_STATE_RUNNING || !m_bConnected) return 0;
  // The loading scene's call (UI thread) only takes messages: it runs no core frame, so a frame
  // prepared here would be counted by this seat alone.
  if (pf::onUiThread()) return 0;
  // A negative frame number marks a seat still waiting for a state; it keeps the link alive but
  // neither reads keys nor advances.
  if (m_nNetFrame < 0) {
    NETLOG("netFrameUpdate isNeedState");
    idleHeart();
    return 0;
  }
  key = autoCoin(key);
  key = coinMacro(key);
  // Late key sets can change frames already run, so they are settled before a new frame builds on
  // them. m_nRawKey is set afterwards, so this pass still sees the previous raw key.
  if (m_bRemotePending) reUpdateEmu();
  m_nRawKey = key;
  if (m_pGameData) m_pGameData->update(m_nNetFrame);
  int r = netFrameUpdate(true, true, false);
  // The frame update may have moved the confirmed frame on, so reports are released after it.
  confirmReports();
  return r;
}

// --- observation ----------------------------------------------------------------------------------

int NetPlayServiceMulti::netFrame() {
  Lock lock(sessionMutex());
  return m_nNetFrame;
}
int NetPlayServiceMulti::confirmedFrame() {
  Lock lock(sessionMutex());
  return m_nLocalStartFrame;
}
bool NetPlayServiceMulti::isMaster() {
  Lock lock(sessionMutex());
  return m_bMaster;
}
netplay::MultiKeySets::Stats NetPlayServiceMulti::keySetStats() {
  Lock lock(sessionMutex());
  return m_keys.stats();
}

// --- what the key-set loop asks ---------------------------------------------------------------------

bool NetPlayServiceMulti::Hooks::connected() { return s.m_bConnected.load(); }
// The qualified name calls the base version directly, without virtual dispatch.
bool NetPlayServiceMulti::Hooks::roomSilent() { return s.NetPlay::roomSilent(); }
int NetPlayServiceMulti::Hooks::gamePlayers() {
  RosterLock rl(roster()->mutex());
  return roster()->getRoom()->gamePlayers;
}
void NetPlayServiceMulti::Hooks::sendPing() { s.sendPing(); }
void NetPlayServiceMulti::Hooks::sendFrameUpdate(NetInput& input) { s.sendFrameUpdate(input); }
void NetPlayServiceMulti::Hooks::sendLoadState(char reason) { s.sendLoadState(reason); }
void NetPlayServiceMulti::Hooks::sendChangeMaster() { s.sendChangeMaster(); }
void NetPlayServiceMulti::Hooks::sendRamCheck(int frame) { s.sendRamCheck(frame); }
// afterSendState comes second because it clears the state requests and sets the session running
// again.
void NetPlayServiceMulti::Hooks::syncState() {
  s.onNetPlaySync();
  s.afterSendState();
}
void NetPlayServiceMulti::Hooks::reporterUpdate() {
  if (s.m_pGameData) s.m_pGameData->update(s.m_nNetFrame);
}
int NetPlayServiceMulti::Hooks::macroKey(int rawKey) {
  // Without a macro object the raw key passes through unchanged.
  EmuSpKey* macro = EmuManager::Instance()->spKey();
  return macro ? macro->update(rawKey) : rawKey;
}
int NetPlayServiceMulti::Hooks::translateKey(int padWord) { return EmuManager::Instance()->translateKey(padWord); }
void NetPlayServiceMulti::Hooks::recordRam(int frame) { s.recordRamValues(frame); }
bool NetPlayServiceMulti::Hooks::ramMismatch(int frame) {
  return s.compareRemoteRam(frame, s.m_remoteRam, s.m_ramCount, false);
}
void NetPlayServiceMulti::Hooks::postPicture() {
  // The back buffer is published only after a successful copy, so a failed one leaves the last
  // picture showing.
  if (emu::copyCorePicture(&emu::pictures().back())) {
    emu::pictures().publish();
    EmuManager::Instance()->setVideoDate();
  }
}
// Passes the rollback on to the reporter, whose reports from that frame on may rest on keys that
// have changed.
void NetPlayServiceMulti::Hooks::rolledBack(int frame) {
  if (s.m_pGameData) s.m_pGameData->rollback(frame);
}

namespace netplay {
// The caller owns the new session.
NetPlay* makeMultiService() { return new NetPlayServiceMulti; }
}  // namespace netplay
