// The two-player service's relay transport (inputs as UDP datagrams through the relay the hello result
// names, each repeating the own inputs not yet acknowledged) and the spectators' key lists (the master
// sends the pad words of confirmed frames; a spectator plays them one frame per runner frame).
//
// Threads: the relay receive thread answers pings (handlePingUdp, session lock held through
// onUrgentMessage) and queues the input datagrams; everything else runs on the runner thread in
// Update under the session lock. The relay set-up runs on the TCP receive thread inside the hello
// result; what it asks of the core (a start) is deferred to the next Update.
#include <algorithm>
#include <cstring>

#include "netplay/NetLog.h"
#include "netplay/NetPlayService.h"
#include "netplay/Protocal.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/core_bridge.h"

namespace {
typedef std::lock_guard<std::recursive_timed_mutex> Lock;
typedef std::lock_guard<std::recursive_mutex> RosterLock;

// Datagrams waiting for the runner; beyond this a stalled runner only loses repeats.
const size_t kRelayQueueMax = 2048;
// A spectator's key list is a ring of this many frames: a list reaching further ahead of the frame
// being played would overwrite entries not played yet.
const int kKeyRing = NetPlayService::kKeyListFrames;
// Frames of zero keys a spectator plays before its first key list.
const int kSpectatorLead = 20;

int ringIndex(int frame) { return ((frame % kKeyRing) + kKeyRing) % kKeyRing; }
}  // namespace

// --- the relay link ---------------------------------------------------------------------------------

void NetPlayService::openRelay(const std::string& host, int port) {
  NETLOG("handleHelloRes ip = %s, port = %d\n", host.c_str(), port);
  {
    EmuPlayerManager* r = EmuPlayerManager::getInstance();
    RosterLock rl(r->mutex());
    r->getRoom()->secondHost = host.substr(0, kRoomTextMax);
    r->getRoom()->udpport = port;
  }
  if (port <= 0 || port > 65535) {
    NETLOG("handleHelloRes relay port %d: no relay, session ends\n", port);
    m_nState = NETPLAY_STATE_ERROR;
    return;
  }
  destroyRelayLinks();  // the relay of an earlier hello result
  m_relayStopping = false;
  m_relayQueue.clear();
  Socket* s = new Socket(Socket::KIND_UDP);
  UdpListerner* l = new UdpListerner(this);
  s->SetProtocal(new LVProtocal);
  s->SetListerner(l);
  // Only the relay's address is taken (its port may differ from the one written to).
  s->SetSourceFilter(true);
  {
    std::lock_guard<std::mutex> g(m_relayLinkMutex);
    m_pRelaySocket = s;
    m_pRelayListener = l;
  }
  m_secondHost = host;
  m_secondPort = (unsigned short)port;
  // Not blocking for UDP; the listener's open handler (onRelayOpen) runs here.
  if (s->Connect(m_secondHost.c_str(), (unsigned short)port) != 0) NETLOG("relay socket could not be opened\n");
}

void NetPlayService::onRelayOpen(Socket*) {
  Lock lock(sessionMutex());
  sendPingUdp();
  if (m_bMaster) {
    sendGameStart();
    deferCoreWork([this] { startNetPlay(); });
  } else if (m_nPlayerOrder < 0) {
    deferCoreWork([this] {
      startNetPlay();
      m_nKeyListFrame = kSpectatorLead;
    });
  } else {
    // A seated non-master runs no frame until the master's state arrives (m_nNetFrame stays -1),
    // which it asks for as a newly seated player does.
    m_nState = NETPLAY_STATE_RUNNING;
    sendLoadState(2);
  }
}

void NetPlayService::onRelayClose(Socket*, bool byExit) {
  if (m_relayStopping) return;
  NETLOG("relay closed (%s)\n", byExit ? "stopped" : "could not open");
  m_nState = byExit ? NETPLAY_STATE_CLOSED : NETPLAY_STATE_ERROR;
}

void NetPlayService::onRelayError(Socket*) {
  if (m_relayStopping) return;
  NETLOG("relay error\n");
  m_nState = NETPLAY_STATE_ERROR;
}

void NetPlayService::onRelayUrgent(Socket*, unsigned short cmd, ByteBuf& b) {
  if (cmd == CMD_PING) handlePingUdp(b);
}

void NetPlayService::onRelayQueued(Socket*, MsgData* msg) {
  if (m_relayQueue.size() >= kRelayQueueMax) {
    NETLOG("relay queue full: datagram cmd = %d dropped\n", int(msg->cmd));
    delete msg;
    return;
  }
  m_relayQueue.push(msg);
}

void NetPlayService::shutdownRelayLinks() {
  m_relayStopping = true;
  std::lock_guard<std::mutex> g(m_relayLinkMutex);
  if (m_pRelayListener) m_pRelayListener->Exit();
  if (m_pRelaySocket) m_pRelaySocket->Shutdown();
}

void NetPlayService::destroyRelayLinks() {
  Socket* s;
  SocketListerner* l;
  {
    std::lock_guard<std::mutex> g(m_relayLinkMutex);
    if (m_pRelayListener && m_pRelayListener->IsCurrentThread()) {
      NETLOG("relay teardown refused on its own receive thread");
      return;
    }
    s = m_pRelaySocket;
    l = m_pRelayListener;
    m_pRelaySocket = nullptr;
    m_pRelayListener = nullptr;
  }
  if (!s && !l) return;
  m_relayStopping = true;
  DestroyLink(s, l);
  m_relayQueue.clear();
}

bool NetPlayService::sendUdp(ByteBuf* frame) {
  if (!frame) return false;
  Lock lock(sessionMutex());
  Socket* s;
  {
    std::lock_guard<std::mutex> g(m_relayLinkMutex);
    s = m_pRelaySocket;
  }
  if (!m_bConnected || !s) {
    delete frame;
    return false;
  }
  ++m_datagramsSent;
  m_datagramBytes += frame->ReadableBytes();
  s->Send(frame);
  delete frame;
  return true;
}

// --- inputs over the relay --------------------------------------------------------------------------

void NetPlayService::appendUnacked(const _NetInput& in) {
  m_unacked.push_back(in);
  // Twenty repeats 31 frames apart already reach far beyond the window: nothing needed is dropped.
  while (int(m_unacked.size()) > kMaxUnacked) m_unacked.pop_front();
  if (int(m_unacked.size()) > m_maxUnacked) m_maxUnacked = int(m_unacked.size());
}

void NetPlayService::sendFrameUpdateUdp() {
  Lock lock(sessionMutex());
  if (!m_bConnected || m_bLoadPending || m_nPlayerOrder < 0 || m_bResetLoad || m_bAlone) return;
  _CMD_FRAME_UPDATE_UDP m;
  m.userId = m_hello.userId;
  m.roomId = m_hello.roomId;
  // The acknowledgement names the newest opponent input actually taken. The confirmed frame alone
  // would also cover the input at that very frame after a state load (which sets it without any
  // input): the opponent would drop that input unsent and the two timelines part.
  m.confirmedFrame = std::min(m_nLocalStartFrame, m_rb.remoteKnownThrough());
  m.inputs.assign(m_unacked.begin(), m_unacked.end());
  if (sendUdp(BuildFrame(m))) m_inputsSent += int(m.inputs.size());
}

void NetPlayService::handleMsgUdp() {
  Lock lock(sessionMutex());
  std::deque<MsgData*> batch;
  m_relayQueue.drain(batch);
  if (!batch.empty()) NETLOG("handleMsg size = %d\n", int(batch.size()));
  for (MsgData* m : batch) {
    NETLOG("handleMsgUdp cmd = %d\n", int(m->cmd));
    // A drain that ended the exchange (a teardown in a handler) leaves the rest unread.
    if (m->cmd == CMD_FRAME_UPDATE_UDP && m_bConnected)
      handleFrameUpdateUdp(*m->data);
    else if (m->cmd != CMD_FRAME_UPDATE_UDP)
      NETLOG("handleMsgUdp cmd = %d dropped\n", int(m->cmd));
    delete m;
  }
}

void NetPlayService::handleFrameUpdateUdp(ByteBuf& b) {
  if (m_nNetFrame < 0 || m_bLoadPending || m_bResetLoad || m_nPlayerOrder < 0) return;
  _CMD_FRAME_UPDATE_UDP m;
  if (!ParseBody(b, m)) return;
  if (m.roomId != m_hello.roomId) {
    NETLOG("handleFrameUpdateUdp room %llu is not ours: dropped\n", (unsigned long long)m.roomId);
    return;
  }
  if (m.userId == m_hello.userId) {
    NETLOG("handleFrameUpdateUdp carries the own user id: dropped\n");
    return;
  }
  // The opponent has every own input up to its confirmed frame.
  while (!m_unacked.empty() && m_unacked.front().frame <= m.confirmedFrame) m_unacked.pop_front();
  const int n = int(m.inputs.size());
  if (n == 0) return;
  const std::vector<NetInput>& pending = m_rb.pendingInputs();
  size_t from = 0;
  if (pending.empty()) {
    NETLOG("handleFrameUpdateUdp2 size = %d\n", n);
  } else {
    NETLOG("handleFrameUpdateUdp3 size = %d\n", n);
    const int f0 = m.inputs[0].frame;
    if (f0 < pending.front().frame) return;  // an old datagram
    if (f0 == pending.front().frame) {
      if (int(pending.size()) >= n) return;  // nothing new
      from = pending.size();
    } else {
      const int last = pending.back().frame;
      while (from < m.inputs.size() && m.inputs[from].frame <= last) ++from;
    }
  }
  // Repeats of inputs older than the confirmed frame were applied already (or given up on).
  const int confirmed = m_rb.confirmed();
  int added = 0;
  const int known = m_rb.remoteKnownThrough();
  for (size_t i = from; i < m.inputs.size(); ++i) {
    if (m.inputs[i].frame < confirmed) {
      // A repeat of what was applied; an input never applied comes too late to change anything.
      if (m.inputs[i].frame > known) {
        ++m_lateInputs;
        NETLOG("handleFrameUpdateUdp input of frame %d came after frame %d was final: dropped\n", m.inputs[i].frame,
               confirmed);
      }
      continue;
    }
    m_rb.addRemoteInput(m.inputs[i].frame, m.inputs[i].key);
    ++added;
  }
  if (added == 0) return;
  m_inputsReceived += added;
  m_bRemotePending = true;
  m_nPendingCount = int(m_rb.pendingInputs().size());
}

// --- pings over the relay ---------------------------------------------------------------------------

void NetPlayService::sendPingUdp() {
  Lock lock(sessionMutex());
  if (!m_bConnected) return;
  sendUdp(BuildFrame(preparePing("sendPingUdp")));
  if (m_nPingsSent < INT32_MAX) ++m_nPingsSent;
}

void NetPlayService::handlePingUdp(ByteBuf& b) {
  _CMD_PING p;
  if (!ParseBody(b, p)) return;
  NETLOG("handlePing id = %llu, room = %llu, len = %d, index = %d, ping = %d", (unsigned long long)p.userId,
         (unsigned long long)p.roomId, 16, p.sequence, p.ping);
  if (p.roomId != m_hello.roomId) {
    NETLOG("handlePingUdp room %llu is not ours: dropped\n", (unsigned long long)p.roomId);
    return;
  }
  int ping = p.ping;
  if (p.userId == m_hello.userId) {
    if (!p.hasSendTime) {
      NETLOG("handlePingUdp own echo without send time dropped");
      return;
    }
    m_nLastAnswered = p.sequence;
    int64_t now = ticker();
    int64_t ms = p.sendTime >= now ? 0 : int64_t((uint64_t(now) - uint64_t(p.sendTime)) / 1000);
    m_nPing = clampPing(ms);
    ping = m_nPing;
    {
      EmuPlayerManager* r = EmuPlayerManager::getInstance();
      RosterLock rl(r->mutex());
      if (m_pSelf) m_pSelf->ping = ping;
    }
    if (startMode() == START_MODE_SERVER) addDelaySample(p.sequence, ping);
    NETLOG("handleFrameTestUdp %llu\n", (unsigned long long)p.sendTime);
  }
  storePingOf(p.userId, ping);
}

// --- key lists ----------------------------------------------------------------------------------------

void NetPlayService::sendKeyListUpTo(int end) {
  // One list holds at most the frames the key list keeps; a far-back start from the wire is cut.
  int from = std::max(std::max(m_nKeyListFrame, end - kKeyListFrames), 0);
  if (from >= end) return;
  _CMD_KEY_LIST m;
  m.firstFrame = from;
  m.keys.reserve(size_t(end - from));
  for (int f = from; f < end; ++f) m.keys.push_back(m_keyList[ringIndex(f)]);
  NETLOG("sendKeyList count = %d, keyframe = %d\n", end - from, from);
  if (sendMsg(m)) {
    ++m_keyListsSent;
    m_keyListFrames += end - from;
  }
  m_nKeyListFrame = end;
}

void NetPlayService::sendKeyList() {
  Lock lock(sessionMutex());
  if (!m_bConnected || m_bLoadPending || !m_bMaster) return;
  const int mode = startMode();
  if (mode == START_MODE_NETHOST || mode == START_MODE_NETCLIENT) return;  // no spectators in LAN play
  sendKeyListUpTo(m_nLocalStartFrame);
}

void NetPlayService::handleKeyList2(ByteBuf& b) {
  _CMD_KEY_LIST2 m;
  if (!ParseBody(b, m)) return;  // a negative first frame is refused by the reader
  const int n = int(m.keys.size());
  NETLOG("handleKeyList2 count = %d, nowframe = %d, keyframe = %d\n", n, m_nNetFrame, m.firstFrame);
  if (m_nPlayerOrder >= 0) {
    NETLOG("handleKeyList2 for a seated player: dropped\n");
    return;
  }
  if (m_nNetFrame < 0) return;
  const int64_t end = int64_t(m.firstFrame) + n;
  if (end > int64_t(m_nNetFrame) + kKeyListFrames) {
    NETLOG("handleKeyList2 frames %d..%lld lie beyond the key list (frame %d): dropped\n", m.firstFrame,
           (long long)end - 1, m_nNetFrame);
    return;
  }
  for (int i = 0; i < n; ++i) {
    int f = m.firstFrame + i;
    if (f < m_nNetFrame) continue;  // played already
    m_keyList[ringIndex(f)] = m.keys[size_t(i)];
  }
  // Only a list that goes on from what is there extends it: frames in a gap are never played
  // (the spectator waits for them, or for a state).
  if (m.firstFrame > m_nKeyListFrame) {
    NETLOG("handleKeyList2 frames %d..%d missing: the list waits\n", m_nKeyListFrame, m.firstFrame - 1);
    return;
  }
  if (end > m_nKeyListFrame) m_nKeyListFrame = int(end);
}

int NetPlayService::spectatorUpdate() {
  if (m_nNetFrame < 0) return 0;
  NETLOG("spect update netframe = %d, keyframe = %d\n", m_nNetFrame, m_nKeyListFrame);
  if (m_frameLimit >= 0 && m_nNetFrame >= m_frameLimit) {
    noteSettled();
    return 0;
  }
  if (m_nNetFrame < m_nKeyListFrame) {
    reporterUpdate(m_nNetFrame);
    const KeyPair& k = m_keyList[ringIndex(m_nNetFrame)];
    EmuManager* mgr = EmuManager::Instance();
    {
      std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
      mirel_emu_setButton(0, mgr->translateKey(k.port0));
      mirel_emu_setButton(1, mgr->translateKey(k.port1));
    }
    ++m_nNetFrame;
    ++m_spectFrames;
    m_rb.setNetFrame(m_nNetFrame);
    closeNetWait();
    if (!m_bSpectWaiting && m_bSideMenu) {
      m_bSideMenu = false;
      NETLOG("showLeftMenu\n");
      EmuManager::Instance()->showLeftMenu();
    }
    return 1;
  }
  if (m_bSpectWaiting) {
    m_bSpectWaiting = false;
    NETLOG("showNetWaitOnJoing\n");
    EmuManager::Instance()->showNetWaitOnJoing();
  }
  return 0;
}
