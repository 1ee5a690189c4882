#include "netplay/NetPlayService.h"

#include <cstring>

#include "engine/uiqueue.h"
#include "netplay/GameData2Server.h"
#include "netplay/NetLog.h"
#include "netplay/NetPlayServiceMulti.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmuSpKey.h"
#include "session/EmulatorEngine.h"
#include "session/core_bridge.h"

namespace {
typedef std::lock_guard<std::recursive_timed_mutex> Lock;

const int kStartModeLanHost = 1;
const int kStartModeLanClient = 2;
const int kStartModeServer = 7;
const int kStartModeRoom2 = 8;
}  // namespace

NetPlayService::NetPlayService() : m_rb(m_core, *this) {
  m_rb.setTranslate([](int word) { return EmuManager::Instance()->translateKey(word); });
}

// The links stop first: a receive thread that is still ending must not call into a half-destroyed service.
NetPlayService::~NetPlayService() { stopSession(); }

int NetPlayService::Init() {
  NetPlay::Init();
  Lock lock(sessionMutex());
  m_rb.setSeat(m_nPlayerOrder);
  // The reporter of the room's game; none in LAN play. Its texts leave only from confirmed frames.
  GameData2Server* reporter = createNetplayReporter(int64_t(m_hello.gameId), emu::NetPlayKind::TwoPlayer, startMode(), this);
  attachReporter(reporter);
  return 0;
}

void NetPlayService::Connect(char* host, unsigned short port, char* secondHost, unsigned short secondPort) {
  NETLOG("Connect %s:%d, %s:%d\n", host ? host : "", port, secondHost ? secondHost : "", secondPort);
  Init();
  std::string target;
  {
    Lock lock(sessionMutex());
    m_host = host ? host : "";
    m_port = port;
    m_secondHost = secondHost ? secondHost : "";
    m_secondPort = secondPort;
    target = m_host;
  }
  // Blocks this thread for the connect; the LAN client tries again every second until the host is there.
  if (startMode() == kStartModeLanClient)
    connectTcpWithRetry(target.c_str(), port);
  else
    openTcpLink(target.c_str(), port);
  NETLOG("Connect end\n");
}

void NetPlayService::Accept(unsigned short port, unsigned short secondPort) { acceptService(port, secondPort); }

bool NetPlayService::dispatchQueued(unsigned short cmd, ByteBuf& b) {
  if (cmd == CMD_FRAME_UPDATE) {
    handleFrameUpdate(b);
    return true;
  }
  if (cmd == CMD_KEY_LIST2) {
    handleKeyList2(b);
    return true;
  }
  return NetPlay::dispatchQueued(cmd, b);
}

void NetPlayService::clearMsg() { NetPlay::clearMsg(); }

void NetPlayService::syncFrames() {
  m_nNetFrame = m_rb.netFrame();
  m_nLocalStartFrame = m_rb.confirmed();
}

void NetPlayService::dropInputs() {
  m_unacked.clear();
  m_rb.clearPendingInputs();
  m_bRemotePending = false;
  m_nPendingCount = 0;
}

void NetPlayService::reporterUpdate(int frame) {
  GameData2Server* r = m_pGameData;
  if (!r) return;
  int result = r->update(frame);
  if (m_nPlayerOrder >= 0 || (result != 1 && result != 2)) return;
  // A spectator keeps the two players' win and loss counts.
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  std::lock_guard<std::recursive_mutex> rl(roster->mutex());
  __EMU_PLAYER* seats = roster->getRoom()->seats;
  if (seats[0].state != 1 || seats[1].state != 1) return;
  int winner = result - 1;
  seats[winner].wincount += 1;
  seats[1 - winner].failcount += 1;
}

int NetPlayService::Update(int key) {
  if (!m_bConnected) return 0;
  Lock lock(sessionMutex());
  const int frameBefore = m_nNetFrame;
  if (!serviceFrameStart()) return 0;
  if (!m_bConnected) return 0;
  // A battle that started in this call (deferred from the receive thread) runs its first frame on the
  // next call: the loading scene's Update(0) runs no core frame.
  if (frameBefore < 0 && m_nNetFrame >= 0) return 0;
  const int mode = startMode();
  switch (m_nState.load()) {
    case NETPLAY_STATE_ERROR:
      if (m_frameLimit >= 0 && m_rb.netFrame() >= m_frameLimit) {
        // The opponent left after its last frame: what it sent before is still queued.
        if (!settled()) {
          handleMsg();
          settleStep();
        }
        noteSettled();
      }
      OnSocketError();
      if (mode == kStartModeServer && !m_bEndedByServer && !roomSilent()) pushNetDialog(63);
      if (mode == kStartModeRoom2 && !m_bEndedByServer && !roomSilent()) pushNetDialog(141);
      if (mode == kStartModeLanHost || mode == kStartModeLanClient) {
        m_bAlone = true;
        EmuManager::Instance()->showPrompt(150);
        EmuManager::Instance()->Disconnect();
      }
      return 0;
    case NETPLAY_STATE_RUNNING:
      return updateRunning(key);
    default:
      updateIdleState();
      return 0;
  }
}

int NetPlayService::updateRunning(int key) {
  handleMsg();
  // A drain that left the running state (battle end, user error, a reset) runs no frame now.
  if (m_nState != NETPLAY_STATE_RUNNING || !m_bConnected) return 0;
  if (relayMode()) {
    handleMsgUdp();
    if (++m_nUdpHeartCount > 179) {
      sendHeart(m_nNetFrame);
      m_nUdpHeartCount = 0;
    }
  }
  // The loading scene's call (UI thread) only takes messages: it runs no core frame, so a frame
  // prepared here would count on this side alone and part the two timelines.
  if (pf::onUiThread()) return 0;
  if (m_frameLimit >= 0 && m_rb.netFrame() >= m_frameLimit) {
    settleStep();
    noteSettled();
    return 0;
  }
  const bool seated = m_nPlayerOrder >= 0;
  const bool frameDue = seated && m_nNetFrame >= 0;
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  // Auto coin and the coin macro advance only on calls that run a frame, so no step is lost while the
  // start state is awaited.
  if (frameDue && roster->autoCoin() && !m_bLoadPending && EngineFactory::getFactory()->isFBAEngine()) {
    ++m_nAutoCoin;
    if (m_nAutoCoin >= 25) {
      roster->setAutoCoin(false);
      m_nAutoCoin = 0;
    } else {
      key = m_nAutoCoin < 10 ? 0 : m_nAutoCoin < 15 ? 0x800000 : m_nAutoCoin < 20 ? 0 : 0x400000;
      NETLOG("auto coin start frame = %d, key = %d", m_nNetFrame, key);
    }
  }
  if (frameDue && m_nCoinState > 1) {
    ++m_nCoinState;
    if (m_nCoinState <= 6) key = 0x800000;
    else if (m_nCoinState <= 11) key = 0;
    else if (m_nCoinState <= 16) key = 0x400000;
    else m_nCoinState = 0;
  }
  if (m_bRemotePending && !m_bLoadPending && !m_bAlone && !m_bPeerWantsReset) reUpdateEmu();
  if (m_nState != NETPLAY_STATE_RUNNING) return 0;
  // Spectators run the reporter on the frames they play (spectatorUpdate).
  if (frameDue) reporterUpdate(m_rb.netFrame());
  if (m_bStateRequested && m_bMaster && (m_bAlone || m_bPeerWantsReset)) {
    onNetPlaySync();
    if (m_bPeerWantsReset) afterSendState();
  }
  m_nRawKey = key;
  if (!seated) return spectatorUpdate();
  if (m_nNetFrame < 0) return 0;
  return netFrameUpdate(true, true, false);
}

int NetPlayService::netFrameUpdate(bool save, bool newInput, bool keepLocalRing) {
  if (!m_bConnected) return 0;
  Lock lock(sessionMutex());
  const int mode = startMode();
  const int f = m_rb.netFrame();
  if (f < 0 || (m_frameLimit >= 0 && f >= m_frameLimit)) return 0;
  // Window: the live frame may run at most 119 frames ahead of the confirmed one.
  if (f - m_rb.confirmed() > netplay::Rollback::kWindow && !m_bAlone) {
    ++m_nLockFrames;
    if ((mode == kStartModeLanHost || mode == kStartModeLanClient) && m_nLockFrames > kLanLockLimit) {
      NETLOG("netFrameUpdate lock error LockFrames = %d\n", m_nLockFrames);
      m_nState = NETPLAY_STATE_ERROR;
    }
    if (m_nPing < 1000) {
      // The oldest unconfirmed frame is taken as final; its correction can no longer come.
      m_rb.forceConfirmOne();
      syncFrames();
      if (m_bStateRequested && m_bMaster) {
        onNetPlaySync();
        if (m_bPeerWantsReset) afterSendState();
      }
    } else {
      if (m_bMaster) sendChangeMaster();
      sendLoadState(2);
      dropInputs();
    }
  }
  recordRamValues(f);
  if (newInput) {
    m_sendInput.frame = f;
    // Only a new frame's input goes through the macro player: a re-run replays the recorded word.
    int raw = m_nRawKey;
    EmuSpKey* macro = EmuManager::Instance()->spKey();
    m_sendInput.key = macro ? macro->update(raw) : raw;
    if (f % kPingEvery == 0) {
      if (relayMode())
        sendPingUdp();
      else
        sendPing();
    }
    if (m_sendInput.key != m_nLastSentKey) {
      m_nSameKeyCount = 0;
      m_nLastSentKey = m_sendInput.key;
      if (relayMode()) {
        appendUnacked(m_sendInput);
        sendFrameUpdateUdp();
      } else {
        sendFrameUpdate(m_sendInput);
      }
    } else if (relayMode()) {
      // The list goes out every second frame, so a lost datagram costs two frames.
      if (++m_nSameKeyCount > kRepeatFrames - 1) {
        appendUnacked(m_sendInput);
        m_nSameKeyCount = 0;
      }
      if (m_nSameKeyCount % 2 == 0) sendFrameUpdateUdp();
    } else if (++m_nSameKeyCount > kRepeatFrames - 1) {
      sendFrameUpdate(m_sendInput);
      m_nSameKeyCount = 0;
    }
  } else {
    m_sendInput.frame = f;
    m_sendInput.key = m_nRawKey;
  }
  int p0 = 0, p1 = 0;
  m_rb.commitFrame(save, m_sendInput.key, keepLocalRing, m_bAlone, &p0, &p1);
  if (m_bAlone) dropInputs();
  KeyPair& entry = m_keyList[f % kKeyListFrames];
  entry.port0 = p0;
  entry.port1 = p1;
  syncFrames();
  // The key list for spectators: the frames confirmed since the last one, every 60 frames.
  if (m_nKeyListCount % 60 == 0) {
    sendKeyList();
    m_nKeyListCount = 0;
  }
  ++m_nKeyListCount;
  if (m_bAlone && m_pGameData) m_pGameData->confirm(m_rb.confirmed() - 1);
  return 1;
}

void NetPlayService::reUpdateEmu() {
  if (!m_bConnected) return;
  Lock lock(sessionMutex());
  m_rb.reconcile();
  m_bRemotePending = m_rb.hasPendingInputs();
  m_nPendingCount = 0;
  syncFrames();
}

// --- the rollback pass's per-frame work ---------------------------------------------------------------

int NetPlayService::prepareFrame(bool save, bool newInput, bool keepLocalRing) {
  return netFrameUpdate(save, newInput, keepLocalRing);
}

void NetPlayService::beforeHiddenFrame(int frame, bool rerun, int recordedLocalKey) {
  if (rerun) m_nRawKey = recordedLocalKey;
  reporterUpdate(frame);
}

void NetPlayService::offerRamCheck(int frame) { sendRamCheck(frame); }

bool NetPlayService::confirmedMoved(int confirmed) {
  m_nLocalStartFrame = confirmed;
  if (m_pGameData) m_pGameData->confirm(confirmed - 1);
  if (checkPendingRemoteRam()) {
    dropInputs();
    return false;
  }
  return true;
}

void NetPlayService::rolledBack(int frame) {
  if (m_pGameData) m_pGameData->rollback(frame);
}

void NetPlayService::answerStateRequest() {
  if (m_bStateRequested && m_bMaster) onNetPlaySync();
}

void NetPlayService::slotLost(int frame) {
  NETLOG("reUpdateEmu state of frame %d lost, asking for the master's\n", frame);
  sendLoadState(1);
  dropInputs();
}

// --- the input exchange over TCP ------------------------------------------------------------------------

void NetPlayService::sendFrameUpdate(_NetInput& input) {
  NETLOG("sendFrameUpdate\n");
  Lock lock(sessionMutex());
  // Alone, nobody takes the input: sending it would only reach an opponent that joins later with
  // frames of a timeline it never shared.
  if (!m_bConnected || m_bLoadPending || m_nPlayerOrder < 0 || m_bResetLoad || m_bAlone) return;
  NetPlay::sendFrameUpdate(input);
  ++m_inputsSent;
}

void NetPlayService::handleFrameUpdate(ByteBuf& b) {
  NETLOG("handleFrameUpdate\n");
  if (m_nNetFrame < 0 || m_bAlone || m_bLoadPending || m_bResetLoad) return;
  _CMD_FRAME_UPDATE m;
  if (!ParseBody(b, m)) return;
  m_rb.addRemoteInput(m.frame, m.key);
  ++m_inputsReceived;
  m_bRemotePending = true;
  ++m_nPendingCount;
}

void NetPlayService::handleBattleStart(ByteBuf& b) {
  NetPlay::handleBattleStart(b);
  // A server match announces the battle of the two seated players: from the start state on, the
  // opponent's inputs count. Queued behind the start-state load, so it takes effect with that start.
  if (startMode() == kStartModeServer && m_nPlayerOrder >= 0)
    deferCoreWork([this] {
      if (m_nNetFrame == 0) m_bAlone = false;
    });
}

// --- starts and state exchanges ---------------------------------------------------------------------

void NetPlayService::startNetPlay() {
  NETLOG("startNetPlay");
  Lock lock(sessionMutex());
  m_bEndedByServer = false;
  m_nSameKeyCount = 0;
  m_nUdpHeartCount = 0;
  m_nRawKey = 0;
  m_nLastSentKey = 0;
  dropInputs();
  clearStateRequests();
  m_nPing = 0;
  m_nPingTime = 0;
  m_nDelayMax = 0;
  m_nDelaySum = 0;
  m_rb.setSeat(m_nPlayerOrder);
  m_rb.start(0);
  m_rb.setRunLimit(m_frameLimit);
  m_finalSent = false;
  m_settledNoted = false;
  m_nKeyListFrame = 0;
  for (KeyPair& k : m_keyList) k = KeyPair();
  syncFrames();
  mirel_emu_setFrame(0);
  m_nState = NETPLAY_STATE_RUNNING;
  if (m_nPlayerOrder >= 0) netFinish();
}

void NetPlayService::afterSendState() {
  Lock lock(sessionMutex());
  m_bEndedByServer = false;
  dropInputs();
  clearStateRequests();
  m_bPeerWantsReset = false;
  m_nRawKey = 0;
  m_nLastSentKey = -1;  // the next own key goes out whatever it is
  m_rb.setLastRemoteKey(0);
  // Whoever asked goes on from this state as the opponent: from here on the own inputs must reach it,
  // even when its player information has not come yet (frames run alone would be final here with
  // keys it never learns).
  m_bAlone = false;
  // The state just sent holds every frame before it, and the requester goes on from there: those
  // frames are final here too, or a late opponent input would still roll them back on this side
  // alone.
  if (m_nNetFrame >= 0) {
    m_rb.afterStateLoad(m_nNetFrame);
    m_rb.setRunLimit(m_frameLimit);
    syncFrames();
    // Spectators load this state too and go on from its frame: the key lists start there again,
    // whatever lists of another timeline (an earlier master's) went out for the frames after it.
    if (m_nKeyListFrame > m_nNetFrame) m_nKeyListFrame = m_nNetFrame;
  }
  m_bResetLoad = false;
  m_nState = NETPLAY_STATE_RUNNING;
}

void NetPlayService::afterLoadState() {
  Lock lock(sessionMutex());
  m_bEndedByServer = false;
  m_nRawKey = 0;
  m_nLastSentKey = 0;
  clearStateRequests();
  dropInputs();
  // The master's state holds every frame before it: those are final, and nothing older is rolled into.
  m_rb.afterStateLoad(m_nNetFrame);
  m_rb.setRunLimit(m_frameLimit);
  if (m_pGameData) m_pGameData->rollback(m_nNetFrame);
  m_nKeyListFrame = m_nNetFrame;
  syncFrames();
  m_bResetLoad = false;
  ++m_statesLoaded;
  m_nState = NETPLAY_STATE_RUNNING;
}

// --- messages of the two-player battle -----------------------------------------------------------------

void NetPlayService::handleBattleEnd() {
  // No teardown here: the drain that runs this handler is still going. The next Update disconnects.
  NETLOG("handleBattleEnd\n");
  closeNetWait();
  m_bEndedByServer = true;
  pushNetDialog(29);
  m_nState = NETPLAY_STATE_ENDED;
  clearMsg();
}

// --- a battle that ends at a fixed frame --------------------------------------------------------------

void NetPlayService::setFrameLimit(int frames) {
  Lock lock(sessionMutex());
  m_frameLimit = frames > 0 ? frames : -1;
  m_rb.setRunLimit(m_frameLimit);
  m_settledNoted = false;
}

void NetPlayService::setSettledHook(std::function<void()> hook) {
  Lock lock(sessionMutex());
  m_settledHook = std::move(hook);
}

void NetPlayService::noteSettled() {
  if (m_settledNoted || !settled()) return;
  m_settledNoted = true;
  if (m_settledHook) m_settledHook();
}

void NetPlayService::settleStep() {
  const bool seated = m_nPlayerOrder >= 0;
  if (!m_finalSent && seated && m_frameLimit > 0) {
    // Our last frame's key, so that the opponent knows our keys through the end.
    _NetInput last;
    last.frame = m_frameLimit - 1;
    last.key = m_rb.localKeyAt(last.frame);
    if (relayMode()) {
      appendUnacked(last);
    } else {
      NetPlay::sendFrameUpdate(last);
      ++m_inputsSent;
    }
    m_finalSent = true;
  }
  // Over the relay the list goes again until acknowledged, and acknowledgements keep flowing.
  if (relayMode() && seated && (++m_nSameKeyCount % 2) == 0) sendFrameUpdateUdp();
  if (m_bRemotePending && !m_bLoadPending && !m_bAlone && !m_bPeerWantsReset) reUpdateEmu();
  // The master's last key list reaches the end: every frame before it is final now.
  if (m_bMaster && m_frameLimit > 0 && !m_rb.hasPendingInputs() &&
      (m_bAlone || m_rb.remoteKnownThrough() >= m_frameLimit - 1)) {
    const int mode = startMode();
    if (mode != kStartModeLanHost && mode != kStartModeLanClient && !m_bLoadPending) sendKeyListUpTo(m_frameLimit);
  }
}

bool NetPlayService::settled() {
  Lock lock(sessionMutex());
  if (m_frameLimit <= 0 || m_rb.netFrame() < m_frameLimit) return false;
  if (m_nPlayerOrder < 0) return true;  // a spectator played every frame of the key list
  if (!m_finalSent || m_rb.hasPendingInputs()) return false;
  if (relayMode()) {
    // Alone at the end: the opponent left and every frame was final at once.
    if (m_bAlone) return true;
    return m_rb.remoteKnownThrough() >= m_frameLimit - 1 && m_unacked.empty();
  }
  return m_rb.remoteKnownThrough() >= m_frameLimit - 1;
}

NetPlayService::Figures NetPlayService::figures() {
  Lock lock(sessionMutex());
  Figures f;
  f.netFrame = m_rb.netFrame();
  f.confirmed = m_rb.confirmed();
  f.remoteKnown = m_rb.remoteKnownThrough();
  f.rollback = m_rb.stats();
  f.inputsSent = m_inputsSent;
  f.inputsReceived = m_inputsReceived;
  f.datagramsSent = m_datagramsSent;
  f.datagramBytesSent = m_datagramBytes;
  f.maxUnacked = m_maxUnacked;
  f.keyListsSent = m_keyListsSent;
  f.keyListFrames = m_keyListFrames;
  f.spectatorFrames = m_spectFrames;
  f.resets = m_resets;
  f.statesLoaded = m_statesLoaded;
  f.lateInputs = m_lateInputs;
  f.master = m_bMaster;
  return f;
}

KeyPair NetPlayService::keyListEntry(int frame) {
  Lock lock(sessionMutex());
  int i = ((frame % kKeyListFrames) + kKeyListFrames) % kKeyListFrames;
  return m_keyList[i];
}

namespace netplay {
void installNetPlayServices() {
  emu::setNetPlayMaker([](emu::NetPlayKind kind) -> NetPlay* {
    if (kind == emu::NetPlayKind::TwoPlayer) return new NetPlayService;
    if (kind == emu::NetPlayKind::Multi) return makeMultiService();
    return nullptr;
  });
}
}  // namespace netplay
