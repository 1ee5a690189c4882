/*
 * Runs one netplay session: opens the TCP link, takes in what the peer sends, and ends the link
 * again. Urgent messages are handled at once on the receive thread under m_sessionMutex, while the
 * others wait in m_msgQueue until handleMsg drains them. Work on the emulator core that comes up
 * on the receive thread is parked in m_coreWork and run from serviceFrameStart. m_linkMutex guards
 * the socket and listener pointers; where both locks are held, the session lock is taken first. A
 * teardown shuts the links down without the session lock, then takes it to free them, and a
 * receive thread hands that job over.
 */
#include "netplay/NetPlay.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/uiqueue.h"
#include "netplay/CEnDeCode.h"
#include "netplay/GameData2Server.h"
#include "netplay/NetLog.h"
#include "netplay/Protocal.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/FileUtils.h"
#include "session/JavaCalls.h"
#include "menu/UIMenuLayer.h"
#include "session/core_bridge.h"

// openLink has these settings read before it makes the socket, so a changed value takes effect
// with the next link.
const char* const NetPlay::kNetKeySetting = "netKey";
const char* const NetPlay::kQueueMessagesSetting = "netQueueMessages";
const char* const NetPlay::kQueueBytesSetting = "netQueueBytes";
const char* const NetPlay::kHelloTimeoutSetting = "netHelloTimeout";
const char* const NetPlay::kFrameTimeoutSetting = "netFrameTimeout";
const char* const NetPlay::kSendTimeoutSetting = "netSendTimeout";
const char* const NetPlay::kSilenceTimeoutSetting = "netSilenceTimeout";

namespace {
using Lock = std::lock_guard<std::recursive_timed_mutex>;
using RosterLock = std::lock_guard<std::recursive_mutex>;

// The service whose receive thread is running on this thread (inside one of its handlers).
thread_local const NetPlay* t_receiving = nullptr;
// Marks the current thread as a receive thread for the length of a callback. The former mark is
// put back at the end, so nested callbacks and two services on one thread do not lose it.
struct ReceiveScope {
  explicit ReceiveScope(const NetPlay* p) : prev(t_receiving) { t_receiving = p; }
  ~ReceiveScope() { t_receiving = prev; }
  const NetPlay* prev;
};

// In C++ the remainder takes the sign of the dividend, and m_nNetFrame is -1 while no game runs.
// Frame -1 gives m = -1 and so column kRamRing - 1, instead of an index before the array.
int ringColumn(int frame) {
  int m = frame % NetPlay::kRamRing;
  return m < 0 ? m + NetPlay::kRamRing : m;
}

// Milliseconds since a send time in microseconds, without overflow for any value from the wire.
int64_t msSince(int64_t sendTimeUs) {
  // The clock and the send time are both in microseconds. A send time in the future counts as 0
  // ms. The subtraction is unsigned because a hugely negative wire value would overflow int64.
  // With now = 5000000 and a send time of 4980000 the result is 20.
  int64_t now = ticker();
  if (sendTimeUs >= now) return 0;
  uint64_t diff = uint64_t(now) - uint64_t(sendTimeUs);
  return int64_t(diff / 1000 > uint64_t(INT64_MAX) ? uint64_t(INT64_MAX) : diff / 1000);
}

std::string jsonString(const std::string& in) {
  std::string s = "\"";
  // The unsigned type matters: as a signed char, a UTF-8 byte would be negative and fall into the
  // control character branch.
  for (unsigned char c : in) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += char(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      s += buf;
    } else {
      s += char(c);
    }
  }
  return s + "\"";
}

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }
}  // namespace

NetPlay::NetPlay() { m_textBuf.reserve(256); }

// The links go down before the reporter is deleted. The reporter belongs to this object from
// setReporter on.
NetPlay::~NetPlay() {
  stopSession();
  delete m_pGameData;
  m_pGameData = nullptr;
}

// Ends the session without the battle report that Disconnect makes. The flag comes first so that
// link events during the teardown stay quiet and a waiting retry gives up. The links are shut down
// before the lock is taken, so a thread stuck in a socket call while holding it is woken instead
// of waited for.
void NetPlay::stopSession() {
  m_stopping = true;
  shutdownLinks();
  Lock lock(m_sessionMutex);
  destroyLinks();
  clearMsg();
  m_coreWork.clear();
}

// --- session effects ----------------------------------------------------------------------------

void NetPlay::netFinish() { EmuManager::Instance()->networkFinish(); }

int NetPlay::closeGroupSocket() { return EmuManager::Instance()->CloseGroupSocket(); }

bool NetPlay::roomSilent() {
  RosterLock lock(roster()->mutex());
  return roster()->getRoom()->roomSilent == 1;
}

void NetPlay::pushNetDialog(int code) { EmuManager::Instance()->pushCmd(EMU_CMD_NET_ERROR, code); }

void NetPlay::pushToast(int code) { EmuManager::Instance()->pushCmd(EMU_CMD_TIPS, code); }

void NetPlay::showTipsText(const std::string& text) { EmuManager::Instance()->showTips(text.c_str()); }

// The network waiting layers are not part of this build's loading scene; nothing to remove.
void NetPlay::closeNetWait() { EmuManager::Instance()->closeNetWait(); }

int NetPlay::startMode() { return EmuManager::Instance()->getStartMode(); }

// An empty value or "false" counts as not set and gives the default key without a log line. The
// whole text must be a decimal int32: "12x" is refused because parsing stops at the x.
void NetPlay::applyNetKey() {
  int key = CEnDeCode::kDefaultKey;
  if (EmuConfig* cfg = EmuManager::Instance()->getEmuConfig()) {
    std::string v = cfg->getString("default", kNetKeySetting);
    if (v != "false" && !v.empty()) {
      // strtoll reports an overflow through errno and does not clear it on success, so an old
      // error would otherwise reject a good number.
      errno = 0;
      char* end = nullptr;
      long long k = strtoll(v.c_str(), &end, 10);
      if (errno == 0 && end && *end == 0 && k >= INT32_MIN && k <= INT32_MAX)
        key = int(k);
      else
        NETLOG("setting %s is not a decimal int32; the default key is used", kNetKeySetting);
    }
  }
  CEnDeCode::SetKey(key);
}

// A value outside its range is replaced by the default and not moved to the nearest bound: 3600001
// for a timeout gives the default, not 3600000.
void NetPlay::applyLinkLimits() {
  LinkLimits l;
  EmuConfig* cfg = EmuManager::Instance()->getEmuConfig();
  auto read = [cfg](const char* key, long long lo, long long hi, long long def) -> long long {
    if (!cfg) return def;
    std::string v = cfg->getString("default", key);
    if (v.empty() || v == "false") return def;
    errno = 0;
    char* end = nullptr;
    long long n = strtoll(v.c_str(), &end, 10);
    if (errno != 0 || !end || *end != 0 || n < lo || n > hi) {
      NETLOG("setting %s is not a number from %lld to %lld; %lld is used", key, lo, hi, def);
      return def;
    }
    return n;
  };
  // At least one message and 1024 bytes are required, so a setting cannot shut the queue
  // completely. The timeouts below may be 0; for silenceMs that turns checkSilence off.
  l.maxQueuedMessages = size_t(read(kQueueMessagesSetting, 1, 1 << 20, (long long)l.maxQueuedMessages));
  l.maxQueuedBytes = size_t(read(kQueueBytesSetting, 1024, 1LL << 32, (long long)l.maxQueuedBytes));
  l.helloMs = int(read(kHelloTimeoutSetting, 0, 3600000, l.helloMs));
  l.frameMs = int(read(kFrameTimeoutSetting, 0, 3600000, l.frameMs));
  l.sendMs = int(read(kSendTimeoutSetting, 0, 3600000, l.sendMs));
  l.silenceMs = int(read(kSilenceTimeoutSetting, 0, 3600000, l.silenceMs));
  // Kept for the listener that openLink makes next and for checkSilence. The queue gets its bounds
  // directly.
  m_limits = l;
  m_msgQueue.setLimits(l.maxQueuedMessages, l.maxQueuedBytes);
}

// --- Init ---------------------------------------------------------------------------------------

int NetPlay::Init() {
  // Copies the own identity and seat out of the roster, then empties the roster. The copy has to
  // come first, and openLink relies on it because the hello is sent as soon as the link opens.
  Lock lock(m_sessionMutex);
  m_nRobot = 1;
  EmuPlayerManager* r = roster();
  // Copied under the roster lock so that the log lines below can use the names without holding it.
  std::string name, icon;
  {
    RosterLock rl(r->mutex());
    _EMU_ROOM_INFO* room = r->getRoom();
    int seat = r->getOwnSeat();
    // A seat outside 0..3 is treated as a spectator (-1), which keeps m_nPlayerOrder usable as an
    // index after a plain check for negative values.
    m_nPlayerOrder = seat < 0 ? -1 : (seat > 3 ? -1 : seat);
    m_clientIp = room->clientIp;
    m_nTcpType = room->tcptype == 2 ? 2 : 1;
    m_pSelf = r->getOwnPlayer();
    m_hello.gameId = uint64_t(room->gameID);
    m_hello.userId = m_pSelf->userID;
    m_hello.roomId = uint64_t(room->roomID);
    m_hello.seat = m_nPlayerOrder;
    name = m_pSelf->userName;
    icon = m_pSelf->userIcon;
  }
  NETLOG("NetPlay init user = %llu, game = %llu, room = %llu, player = %d, netFlag = %d\n",
         (unsigned long long)m_hello.userId, (unsigned long long)m_hello.gameId,
         (unsigned long long)m_hello.roomId, m_nPlayerOrder, int(m_nTcpType));
  NETLOG("NetPlay init userName = %s, userIcon = %s\n", name.c_str(), icon.c_str());
  r->delAllPlayers();
  r->delAllSpectators();
  return 0;
}

// --- links --------------------------------------------------------------------------------------

void NetPlay::beginConnection() {
  // Clears what the last teardown left behind. It runs once per connect call and not once per
  // attempt: if openLink did this, a stop that arrives between two attempts would be forgotten.
  // Clearing m_teardownRequested keeps a request made for the old link from closing the new one.
  m_stopping = false;
  m_linkLost = false;
  m_retryPending = false;
  m_teardownRequested = false;
  Lock lock(m_sessionMutex);
  m_reported = false;
  m_lastBattle.valid = false;
  m_bPeerHelloSeen = false;
  m_bStateExpected = false;
}

int NetPlay::openTcpLink(const char* host, unsigned short port) {
  beginConnection();
  return openLink(false, host, port);
}

int NetPlay::acceptTcpLink(unsigned short port) {
  beginConnection();
  return openLink(true, nullptr, port);
}

// Returns 0 once a link is open and -1 on a stop or a failure that is not to be retried.
// onLinkClose sets m_retryPending in client mode, so in the other modes the first failure ends the
// loop.
int NetPlay::connectTcpWithRetry(const char* host, unsigned short port) {
  beginConnection();
  for (;;) {
    m_retryPending = false;
    if (openLink(false, host, port) == 0) return 0;
    if (!m_retryPending || m_stopping) return -1;
    std::unique_lock<std::mutex> wait(m_stopMutex);
    // Waits up to one second, but shutdownLinks can end the wait early. The lock is released at
    // the end of the loop body, before the next blocking attempt.
    m_stopCv.wait_for(wait, std::chrono::seconds(1), [this] { return m_stopping.load(); });
    if (m_stopping) return -1;
  }
}

// Replaces any present link by a new one and returns 0 when it is open, otherwise -1. The setup
// runs under the locks, the connect or accept runs without them, and m_linkBusy tells other
// threads in the meantime that the socket must not be freed.
int NetPlay::openLink(bool accept, const char* host, unsigned short port) {
  Socket* sock = nullptr;
  {
    Lock lock(m_sessionMutex);
    if (m_bConnected) {
      // A new connect on a live session: the old connection ends here, as at a teardown.
      shutdownLinks();
    }
    // Can leave the old socket in place, when another thread is still inside its connect or when
    // this is the link's own receive thread. The check that follows refuses the new link in that
    // case.
    destroyLinks();
    {
      std::lock_guard<std::mutex> g(m_linkMutex);
      if (m_pSocket) {
        NETLOG("openLink refused: an earlier connect still runs");
        return -1;
      }
    }
    // m_nNetFrame is left alone here, unlike in endConnection. That is how handleHello recognises
    // a reconnect during play.
    if (m_bConnected) {
      m_bConnected = false;
      m_nState = NETPLAY_STATE_ERROR;
    }
    // Messages and core work from the old link must not act on the new one.
    clearMsg();
    m_coreWork.clear();
    applyNetKey();
    applyLinkLimits();
    m_msgQueue.resetPeak();
    sock = new Socket(Socket::KIND_TCP);
    TcpListerner* listener = new TcpListerner(this);
    listener->SetLimits(m_limits);
    sock->SetProtocal(new LVProtocal);
    sock->SetListerner(listener);
    // Socket, listener and busy flag are published under one lock, so a teardown sees the complete
    // link or none of it.
    std::lock_guard<std::mutex> g(m_linkMutex);
    m_pSocket = sock;
    m_pListener = listener;
    m_linkBusy = true;
  }
  if (m_stopping) sock->Shutdown();  // a teardown came before the call: it fails at once
  // No lock is held here because the call can block, and shutdownLinks needs m_linkMutex to wake
  // it.
  int r = accept ? sock->Accept(port) : sock->Connect(host, port);
  Lock lock(m_sessionMutex);
  {
    std::lock_guard<std::mutex> g(m_linkMutex);
    // From here on destroyLinks may free the socket, which the failure path below depends on.
    m_linkBusy = false;
  }
  if (r == 0 && !m_stopping) return 0;
  if (r == 0) {
    NETLOG("link opened during a teardown; closed again");
    // onLinkOpen may already have marked the link as connected, so the mark is taken back.
    m_bConnected = false;
  }
  // The failed (or abandoned) socket is freed only now that its own call has returned.
  destroyLinks();
  return -1;
}

// Wakes whatever is blocked on the links but frees nothing. It does not need the session lock, so
// it works while another thread holds it. Exit comes before Shutdown so that the listener already
// counts as exiting when its socket stops working.
void NetPlay::shutdownLinks() {
  {
    std::lock_guard<std::mutex> g(m_linkMutex);
    if (m_pListener) m_pListener->Exit();
    if (m_pSocket) m_pSocket->Shutdown();
    shutdownRelayLinks();
  }
  { std::lock_guard<std::mutex> g(m_stopMutex); }
  // The empty lock just above closes a gap: a retry loop that has tested m_stopping but is not yet
  // asleep still holds m_stopMutex. Without that step this wake-up could get lost and the loop
  // would sleep its full second.
  m_stopCv.notify_all();
}

// Detaches the pointers under m_linkMutex and frees the link after releasing it. Freeing joins the
// receive thread, which may itself be waiting for m_linkMutex, for example in markGreeted. Callers
// in this code hold the session lock, so sendTcp cannot be using the socket.
void NetPlay::destroyLinks() {
  destroyRelayLinks();
  Socket* s;
  SocketListerner* l;
  {
    std::lock_guard<std::mutex> g(m_linkMutex);
    if (m_linkBusy) {
      // Still inside connect() or accept() on another thread: wake it; it frees the socket.
      if (m_pListener) m_pListener->Exit();
      if (m_pSocket) m_pSocket->Shutdown();
      return;
    }
    // A thread cannot join itself. The pointers stay set so that a later teardown from another
    // thread can finish the job.
    if (m_pListener && m_pListener->IsCurrentThread()) {
      NETLOG("link teardown refused on its own receive thread");
      return;
    }
    s = m_pSocket;
    l = m_pListener;
    m_pSocket = nullptr;
    m_pListener = nullptr;
  }
  DestroyLink(s, l);
}

unsigned short NetPlay::localPort() {
  std::lock_guard<std::mutex> g(m_linkMutex);
  return m_pSocket ? m_pSocket->GetLocalPort() : 0;
}

// The thread-local mark covers callbacks running inside a ReceiveScope, relay links included, and
// needs no lock. The listener is asked for the TCP receive thread outside such a scope.
bool NetPlay::onReceiveThread() const {
  if (t_receiving == this) return true;
  std::lock_guard<std::mutex> g(m_linkMutex);
  return m_pListener && m_pListener->IsCurrentThread();
}

// Leaves a flag and a posted function, because a receive thread cannot free its own link. The
// function looks the service up when it runs instead of capturing this one, which may be gone by
// then.
void NetPlay::requestTeardown() {
  NETLOG("teardown asked for on a receive thread: handed over");
  m_teardownRequested = true;
  pf::UiQueue::post([] {
    if (NetPlay* net = EmuManager::Instance()->netPlay()) net->runRequestedTeardown();
  });
}

// Both the posted function and serviceFrameStart come here. The exchange lets the first one
// disconnect, and the second finds the flag cleared.
void NetPlay::runRequestedTeardown() {
  if (onReceiveThread()) return;
  if (m_teardownRequested.exchange(false)) Disconnect();
}

// Returns false when it has just carried out a requested teardown, so the link is gone for this
// frame, and true otherwise.
bool NetPlay::serviceFrameStart() {
  if (m_teardownRequested.load() && !onReceiveThread()) {
    runRequestedTeardown();
    return false;
  }
  // A send that failed inside a step which then set the state again (a state answer) still ends
  // the link on the lost-link road.
  if (m_linkLost.load() && m_bConnected) m_nState = NETPLAY_STATE_ERROR;
  // The silence check runs before the parked work, which may take a while in the core.
  checkSilence();
  runPendingCoreWork();
  return true;
}

// Drops the link when nothing was heard for longer than silenceMs, counted from the later of the
// last message and m_silenceFrom. With a limit of 5000, a last message at 10000 and a pause ending
// at 12000, the link is dropped after 17000 and not after 15000.
void NetPlay::checkSilence() {
  const int64_t now = ticker() / 1000;
  // A gap between two calls is a pause on this side (or a slow start), not the peer's silence.
  if (m_lastUpdateMs == 0 || now - m_lastUpdateMs > 1000) m_silenceFrom = now;
  m_lastUpdateMs = now;
  // Outside running play with a peer, silence is normal, so the window keeps restarting and its
  // full length is available when play begins.
  if (m_limits.silenceMs <= 0 || !m_bConnected || m_nState.load() != NETPLAY_STATE_RUNNING || m_bAlone) {
    m_silenceFrom = now;
    return;
  }
  int64_t heard = m_lastHeardMs.load();
  if (heard < m_silenceFrom) heard = m_silenceFrom;
  if (now - heard > m_limits.silenceMs) {
    char why[96];
    snprintf(why, sizeof why, "nothing heard from the peer for %d ms", m_limits.silenceMs);
    dropLink(why);
  }
}

// CLOSED just takes the link down, while ENDED and USER_ERROR go through Disconnect, which may
// also write the battle report. Hearts go out while waiting, as long as no game frame has been
// set.
void NetPlay::updateIdleState() {
  switch (m_nState.load()) {
    case NETPLAY_STATE_CLOSED:
      OnSocketError();
      break;
    case NETPLAY_STATE_WAITING:
      if (m_nNetFrame < 0) idleHeart();
      break;
    case NETPLAY_STATE_ENDED:
    case NETPLAY_STATE_USER_ERROR:
      Disconnect();
      break;
    default:
      break;
  }
}

// The 180th call sends a heart and starts the count again, which is about every three seconds at
// 60 calls a second.
void NetPlay::idleHeart() {
  if (++m_nSameKeyCount > 179) {
    sendHeart(0);
    m_nSameKeyCount = 0;
  }
}

// Forgets open state requests and the stored RAM values in both directions. m_bStateExpected is
// not touched, so a LAN client still accepts the host's first state.
void NetPlay::clearStateRequests() {
  m_bLoadPending = false;
  m_nRamSendCount = 0;
  m_nRemoteRamFrame = 0;
  m_bRemoteRamPending = false;
  m_bStateRequested = false;
}

// Stays in the accept call until a peer connects or the call fails. The result is not passed on; a
// success shows as m_bConnected and the state set in onLinkOpen.
void NetPlay::acceptService(unsigned short port, unsigned short secondPort) {
  NETLOG("Accept :%d\n", int(port));
  Init();
  {
    Lock lock(m_sessionMutex);
    m_port = port;
    m_secondPort = secondPort;
  }
  acceptTcpLink(port);
  NETLOG("Accept end\n");
}

// Takes ownership of the reporter through setReporter. The callbacks hold a bare this, so the
// reporter must not outlive the service. Null removes the present reporter.
void NetPlay::attachReporter(GameData2Server* reporter) {
  if (reporter) {
    reporter->setSender([this](int cmd, const std::string& text) {
      if (cmd == CMD_BATTLE_START)
        sendBattleStart(text.c_str());
      else if (cmd == CMD_BATTLE_RESULT)
        sendBattleResult(text.c_str());
      else if (cmd == CMD_BATTLE_RESULT_END)
        sendBattleResultEnd(text.c_str());
    });
    reporter->setSeatSource([this] { return m_nPlayerOrder; });
  }
  setReporter(reporter);
}

// Parks a function until runPendingCoreWork. At kMaxCoreWork entries the new one is discarded and
// the link dropped, which bounds what a peer can pile up between two frames.
void NetPlay::deferCoreWork(std::function<void()> work) {
  Lock lock(m_sessionMutex);
  if (m_coreWork.size() >= kMaxCoreWork) {
    dropLink("core work from the link piles up beyond its bound");
    return;
  }
  m_coreWork.push_back(std::move(work));
}

// Shuts the socket down but neither frees it nor sets the exit flag, so it can be called on the
// receive thread and with the session lock held. A socket that is already shut down is left alone,
// which also avoids repeated log lines.
void NetPlay::dropLink(const char* why) {
  std::lock_guard<std::mutex> g(m_linkMutex);
  if (!m_pSocket || m_pSocket->IsShutdown()) return;
  NETLOG("link dropped: %s", why);
  m_pSocket->Shutdown();
}

// The figures are read one after another and not as one snapshot: messages and bytes may belong to
// slightly different moments.
NetPlay::QueueFigures NetPlay::queueFigures() {
  QueueFigures f;
  f.messages = m_msgQueue.size();
  f.bytes = m_msgQueue.bytes();
  f.peakMessages = m_msgQueue.peakMessages();
  f.peakBytes = m_msgQueue.peakBytes();
  Lock lock(m_sessionMutex);
  f.coreWork = m_coreWork.size();
  return f;
}

void NetPlay::runPendingCoreWork() {
  Lock lock(m_sessionMutex);
  std::vector<std::function<void()>> work;
  // The list is swapped out before it runs. Work that adds new work, or clears the list, then
  // changes m_coreWork and not the vector being walked; new entries run at the next call.
  work.swap(m_coreWork);
  for (auto& w : work) w();
}

// Takes over the frame in every case and deletes it, also when nothing was sent, so the caller
// must not use it afterwards. The session lock is held through Send, which keeps the socket alive
// and the frames of different threads in sequence.
bool NetPlay::sendTcp(ByteBuf* frame) {
  if (!frame) return false;
  Lock lock(m_sessionMutex);
  Socket* s = m_pSocket;
  if (!m_bConnected || !s) {
    delete frame;
    return false;
  }
  int n = s->Send(frame);
  delete frame;
  return n > 0;
}

// --- link events --------------------------------------------------------------------------------

void NetPlay::onLinkOpen(Socket* s) {
  if (!s->IsTcp()) {
    onRelayOpen(s);
    return;
  }
  Lock lock(m_sessionMutex);
  // Has to be set before sendHello, which sends nothing on a link that is not marked connected.
  m_bConnected = true;
  sendHello();
  m_nState = NETPLAY_STATE_HELLO_SENT;
}

// Decides how a closed link is shown. During a teardown nothing happens; an orderly exit finishes
// the session without a dialog; in client mode the retry loop is told to go on; otherwise the
// session finishes and dialog 141 appears unless the room is silent.
void NetPlay::onLinkClose(Socket* s, bool byExit) {
  ReceiveScope scope(byExit ? this : t_receiving);
  if (!s->IsTcp()) {
    onRelayClose(s, byExit);
    return;
  }
  if (m_stopping) {
    NETLOG("tcp closed during teardown");
    return;
  }
  if (byExit) {
    // An orderly stop: Update's state handling shows whatever dialog applies.
    netFinish();
    return;
  }
  if (startMode() == START_MODE_NETCLIENT) {
    m_retryPending = true;  // the connecting loop tries again
    return;
  }
  netFinish();
  if (!roomSilent()) pushNetDialog(141);
}

void NetPlay::onLinkError(Socket* s) {
  if (!s->IsTcp()) {
    onRelayError(s);
    return;
  }
  if (m_stopping) return;
  // m_nState can be overwritten by a step that is still running, but this flag stays until the
  // next beginConnection. serviceFrameStart uses it to restore the error state.
  m_linkLost = true;
  m_nState = NETPLAY_STATE_ERROR;
  netFinish();
}

// Runs an urgent handler on the receive thread with the session lock held. The time of hearing is
// stored before the wait for the lock, so a slow frame on this side does not look like silence
// from the peer.
void NetPlay::onUrgentMessage(Socket* s, unsigned short cmd, ByteBuf& frame) {
  ReceiveScope scope(this);
  if (s && s->IsTcp()) m_lastHeardMs = ticker() / 1000;
  SocketListerner* l = s ? s->GetListerner() : nullptr;
  if (!l || !lockForReceive(l)) {
    NETLOG("%s dropped: the link is closing", NetCmdName(cmd));
    return;
  }
  // lockForReceive has already locked the mutex; this guard just takes over releasing it.
  Lock held(m_sessionMutex, std::adopt_lock);
  if (!s->IsTcp()) {
    onRelayUrgent(s, cmd, frame);
    return;
  }
  dispatchUrgent(cmd, frame);
}

// On true the session lock is held and the caller must release it. On false the link is exiting
// and the lock is not held.
bool NetPlay::lockForReceive(SocketListerner* l) {
  // Short timed slices against the wall clock (pthread_mutex_timedlock): a teardown that holds
  // the lock and joins this thread sets the exit flag first, so the wait always ends.
  while (!l->IsExiting())
    if (m_sessionMutex.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(5))) return true;
  return false;
}

// Queues a TCP message without taking the session lock, so the receive thread does not wait for a
// running frame. If the queue is over its bound, the whole link is dropped rather than going on
// with a gap in the messages.
void NetPlay::onQueuedMessage(Socket* s, MsgData* msg) {
  ReceiveScope scope(this);
  if (s->IsTcp()) m_lastHeardMs = ticker() / 1000;
  if (!s->IsTcp()) {
    onRelayQueued(s, msg);
    return;
  }
  if (m_msgQueue.push(msg) == MsgQueue::kOverflow) {
    char why[160];
    snprintf(why, sizeof why, "the peer's queued messages passed the bound (%zu messages, %zu bytes)",
             m_limits.maxQueuedMessages, m_limits.maxQueuedBytes);
    dropLink(why);
  }
}

// Messages handled here overtake older ones still in the queue. No code appears both here and in
// dispatchQueued, so a command that changes its route must also move to the other switch.
void NetPlay::dispatchUrgent(unsigned short cmd, ByteBuf& b) {
  switch (cmd) {
    case CMD_FRAME_TEST_SERVER: handleFrameTestServer(b); break;
    case CMD_FRAME_TEST: handleFrameTest(b); break;
    case CMD_HELLO: handleHello(b); break;
    case CMD_HELLO_RES: handleHelloRes(b); break;
    case CMD_BATTLE_START_NOTIFY: handleBattleStart(b); break;
    case CMD_PING: handlePing(b); break;
    case CMD_USER_ERROR: handleUserError(b); break;
    case CMD_NOTICE: handleNotice(b); break;
    default: NETLOG("urgent cmd = %d without handler dropped", int(cmd)); break;
  }
}

// --- the TCP queue --------------------------------------------------------------------------------

void NetPlay::clearMsg() {
  m_msgQueue.clear();
  // Reaches the messages that handleMsg has already taken out of the queue. If the second of five
  // clears the queue, the remaining three are deleted without being dispatched.
  m_dropBatch = true;
}

void NetPlay::handleMsg() {
  Lock lock(m_sessionMutex);
  std::deque<MsgData*> batch;
  m_msgQueue.drain(batch);
  // Reset after the drain, because a clearMsg outside a batch leaves the flag set and would make
  // this batch disappear.
  m_dropBatch = false;
  for (MsgData* m : batch) {
    if (!m_dropBatch && !dispatchQueued(m->cmd, *m->data)) {
      static LogBurst burst;
      long long skipped = 0;
      if (burst.allow(&skipped))
        NETLOG("%s::handleMsg error cmd = %d (%lld more not logged)", serviceName(), int(m->cmd), skipped);
    }
    // Drained messages belong to this loop and are freed whether they were handled, skipped or
    // unknown.
    delete m;
  }
}

// True means that the command has a handler, not that its body was valid. A malformed body is
// logged by ParseBody and still returns true here.
bool NetPlay::dispatchQueued(unsigned short cmd, ByteBuf& b) {
  switch (cmd) {
    case CMD_POWER_ROM: handlePowerROM(); return true;
    case CMD_RESET_ROM: handleResetROM(); return true;
    case CMD_SAVED_STATE: handleSavedState(b); return true;
    case CMD_HEART: handleHeart(b); return true;
    case CMD_LOAD_STATE: handleLoadState(b); return true;
    case CMD_RAM_CHECK: handleRamCheck(b); return true;
    case CMD_USER_INFO: handleUserInfo(b); return true;
    case CMD_UPDATE_INFO: handleUpdateInfo(b); return true;
    case CMD_USER_END: handleUserEnd(b); return true;
    case CMD_USER_OUTLINE: handleUserOutline(b); return true;
    case CMD_BATTLE_END: handleBattleEnd(); return true;
    case CMD_ROOM_MASTER: handleRoomMaster(b); return true;
    case CMD_STAND_RES: handleStandRes(b); return true;
    case CMD_SIT_RES: handleSitRes(b); return true;
    case CMD_PROMOTE_KICK_RES: handlePromoteKickRes(b); return true;
    case CMD_VOTE_KICK_RES: handleVoteKickRes(b); return true;
    case CMD_VOTE_KICK_NOTIFY: handleVoteKick(b); return true;
    case CMD_NOTIFY_RESET: handleNotifyReset(b); return true;
    case CMD_SEAT_OPT_RES: handleSeatOptRes(b); return true;
    case CMD_ROOM_LEADER: handleRoomLeader(b); return true;
    case CMD_ROOM_INFO: handleRoomInfo(b); return true;
    case CMD_COIN_RES: handleCoinRes(b); return true;
    case CMD_RESULT_REP: handleResultRep(b); return true;
    case CMD_KICK_REP: handleKickRep(b); return true;
    default: return false;
  }
}

// --- teardown -------------------------------------------------------------------------------------

void NetPlay::OnError() {
  {
    std::lock_guard<std::mutex> g(m_linkMutex);
    if (m_pListener && m_pSocket) {
      // m_linkMutex keeps the link from being freed during this call. It is not recursive, so
      // nothing reached from here may lock it again.
      m_pListener->OnError(m_pSocket, "tcp error connection");
      return;
    }
  }
  if (m_stopping) return;
  m_nState = NETPLAY_STATE_ERROR;
  netFinish();
}

// Runs once per connection: the exchange makes later calls return at once, so they cannot
// overwrite the record with counters that are already reset. The battle figures are saved first
// because Disconnect reports them after the link is gone.
void NetPlay::endConnection() {
  if (!m_bConnected.exchange(false)) return;
  BattleRecord& r = m_lastBattle;
  r.valid = true;
  r.pingsSent = m_nPingsSent;
  memcpy(r.history, m_pingHistory, sizeof r.history);
  r.delaySum = m_nDelaySum;
  r.delayMax = m_nDelayMax;
  r.battleNo = m_nBattleNo;
  r.curArea = m_nCurArea;
  r.province = m_nProvince;
  r.battleArea = m_nBattleArea;
  r.netType = m_nNetType;
  r.transport = m_nTcpType;
  r.userId = m_hello.userId;
  r.roomId = m_hello.roomId;
  r.clientIp = m_clientIp;
  m_bLoadPending = false;
  m_bStateExpected = false;
  m_bPeerHelloSeen = false;
  // -1 stands for no running game. It brings back the idle hearts and makes the next hello count
  // as a fresh start and not as a reconnect.
  m_nNetFrame = -1;
  m_bMaster = false;
  m_nPingsSent = 0;
  m_nLastAnswered = 0;
  m_coreWork.clear();
  roster()->delAllPlayers();
  roster()->delAllSpectators();
}

// Ends the connection without a report. The order matters: the flag silences link events, the
// shutdown wakes blocked threads, and then the session lock is taken to save the record and free
// the link. m_stopping stays set until the next beginConnection.
void NetPlay::OnSocketError() {
  if (onReceiveThread()) {
    requestTeardown();
    return;
  }
  NETLOG("OnSocketError\n");
  m_stopping = true;
  shutdownLinks();
  Lock lock(m_sessionMutex);
  endConnection();
  destroyLinks();
  clearMsg();
}

// Returns -1 when called on a receive thread, where the work is handed over, and 0 when the link
// has been taken down here.
int NetPlay::Disconnect() {
  if (onReceiveThread()) {
    requestTeardown();
    return -1;
  }
  NETLOG("Disconnect");
  OnSocketError();
  BattleRecord rec;
  bool report = false;
  {
    Lock lock(m_sessionMutex);
    // m_reported limits the report to one per connection, even if Disconnect is called again. Just
    // server mode with at least one ping sent produces one.
    if (m_lastBattle.valid && !m_reported) {
      m_reported = true;
      report = startMode() == START_MODE_SERVER && m_lastBattle.pingsSent != 0;
      if (report) rec = m_lastBattle;
    }
    m_lastBattle.valid = false;
  }
  // The file work and the report use the copied record after the lock is released, so a slow disk
  // does not hold up other users of the session.
  if (report) {
    std::string app;
    if (EmuConfig* cfg = EmuManager::Instance()->getEmuConfig()) app = cfg->getString("appPath");
    std::string path = app + "log/" + std::to_string(rec.battleNo) + ".txt";
    writeBattleLog(rec, path);
    reportDelay(rec, path);
  }
  return 0;
}

// Writes to a temporary name and renames it at the end, so a reader of the final path does not
// meet a half-written log. The directory must already exist, since fopen does not create it.
void NetPlay::writeBattleLog(const BattleRecord& r, const std::string& path) {
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) {
    NETLOG("battle log %s cannot be opened", path.c_str());
    return;
  }
  fprintf(f, "version=1.0\n");
  fprintf(f, "battle_no=%lld\n", (long long)r.battleNo);
  fprintf(f, "userid=%llu\n", (unsigned long long)r.userId);
  fprintf(f, "roomid=%llu\n", (unsigned long long)r.roomId);
  fprintf(f, "province=%d\n", r.province);
  fprintf(f, "current_area=%d\n", r.curArea);
  fprintf(f, "battle_area=%d\n", r.battleArea);
  fprintf(f, "net_type=%d\n", r.netType);
  fprintf(f, "protocol=%s\n", r.transport == 1 ? "TCP" : "UDP");
  // Sequence numbers start at 0, so three pings sent give ping.0 to ping.2. Pings beyond
  // kPingHistory have no slot and are left out.
  for (int i = 0; i < r.pingsSent && i < kPingHistory; ++i) fprintf(f, "ping.%d=%d\n", i, int(r.history[i]));
  // Buffered data may fail to reach the disk as late as fclose, so both results are checked before
  // the rename.
  bool ok = !ferror(f);
  if (fclose(f) != 0) ok = false;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    NETLOG("battle log %s could not be written", path.c_str());
    remove(tmp.c_str());
  }
}

void NetPlay::reportDelay(const BattleRecord& r, const std::string& path) {
  // Divides by pings sent, not by answers: three answers of 100 ms with four pings sent give 75.
  // The zero check avoids a division by zero.
  int64_t avg = r.pingsSent != 0 ? r.delaySum / r.pingsSent : 0;
  m_textBuf = "{\"IP\":" + jsonString(r.clientIp) + ",\"delay_avg\":" + std::to_string(avg) +
              ",\"delay_max\":" + std::to_string(r.delayMax) + ",\"roomID\":" + std::to_string(r.roomId) +
              ",\"logFile\":" + jsonString(path) + "}";
  emu::java::delayStatistics(m_textBuf);
}

// --- hello and heartbeats ------------------------------------------------------------------------

void NetPlay::sendHello() {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  m_hello.version = netmsg::kProtocolVersion;
  // Taken from m_nPlayerOrder at sending time, so a seat changed since Init goes out correctly.
  m_hello.seat = m_nPlayerOrder;
  std::string digest = roster()->startStateDigest();
  // The field has 32 bytes and at most 31 are copied, so the cleared last byte keeps it
  // terminated. A shorter digest is padded with zeros.
  memset(m_hello.md5, 0, sizeof m_hello.md5);
  memcpy(m_hello.md5, digest.data(), digest.size() < size_t(netmsg::kMd5Chars) ? digest.size() : size_t(netmsg::kMd5Chars));
  NETLOG("sendHello id = %llu, ver = %d\n", (unsigned long long)m_hello.userId, m_hello.version);
  sendMsg(m_hello);
}

void NetPlay::markGreeted() {
  std::lock_guard<std::mutex> g(m_linkMutex);
  if (m_pListener) m_pListener->MarkGreeted();
}

// In every mode a valid hello marks the link as greeted, and one from another seated player ends
// the alone state. Just the two LAN modes go on from there: the first hello on a link fixes the
// master role and starts play.
void NetPlay::handleHello(ByteBuf& b) {
  _CMD_HELLO h;
  if (!ParseBody(b, h)) return;
  // Placed after the parse so that a malformed hello does not count as a greeting.
  markGreeted();
  NETLOG("handleHello id = %llu, porder = %d\n", (unsigned long long)h.userId, h.seat);
  if (h.userId != m_hello.userId && m_nPlayerOrder >= 0 && h.seat >= 0) m_bAlone = false;
  int mode = startMode();
  if (mode != START_MODE_NETHOST && mode != START_MODE_NETCLIENT) return;
  if (m_bPeerHelloSeen) {
    // The peer says hello once per link; each further one would restart play and send the state.
    static LogBurst burst;
    long long skipped = 0;
    if (burst.allow(&skipped)) NETLOG("handleHello repeated on the same link dropped (%lld more before)", skipped);
    return;
  }
  m_bPeerHelloSeen = true;
  // Read before the work is parked, so the decision reflects the moment of the hello and not what
  // startNetPlay does to the frame counter.
  bool resync = m_nNetFrame >= 0;  // a reconnect during play
  deferCoreWork([this, resync] {
    startNetPlay();
    if (resync) onNetPlaySync();
  });
  m_bMaster = m_nPlayerOrder == 0;
  // Seat 0 is the master. The other side will accept one state from it without having asked;
  // handleSavedState checks this flag.
  m_bStateExpected = !m_bMaster;
  NETLOG(m_bMaster ? "handleHello server\n" : "handleHello client\n");
  m_bAlone = false;
}

void NetPlay::sendHeart(int value) {
  _CMD_HEART m;
  m.value = value;
  sendMsg(m);
}

// --- pings ----------------------------------------------------------------------------------------

int NetPlay::clampPing(int64_t ms) { return ms < 0 ? 0 : (ms > netmsg::kMaxPing ? netmsg::kMaxPing : int(ms)); }

// Updates the own player record and also the room's copy. A seated player is found by index, a
// spectator by searching for the user id.
void NetPlay::storeOwnPing(int ping) {
  EmuPlayerManager* r = roster();
  RosterLock lock(r->mutex());
  if (m_pSelf) m_pSelf->ping = ping;
  _EMU_ROOM_INFO* room = r->getRoom();
  if (m_nPlayerOrder >= 0 && m_nPlayerOrder < 4) {
    room->seats[m_nPlayerOrder].ping = ping;
    return;
  }
  for (__EMU_PLAYER* p : room->spectators)
    if (p && p->userID == m_hello.userId) {
      p->ping = ping;
      return;
    }
}

// Looks through the seats first and then the spectators, stopping at the first match. An unknown
// user id changes nothing.
void NetPlay::storePingOf(uint64_t userId, int ping) {
  EmuPlayerManager* r = roster();
  RosterLock lock(r->mutex());
  _EMU_ROOM_INFO* room = r->getRoom();
  for (auto& seat : room->seats)
    if (seat.userID == userId) {
      seat.ping = ping;
      return;
    }
  for (__EMU_PLAYER* p : room->spectators)
    if (p && p->userID == userId) {
      p->ping = ping;
      return;
    }
}

void NetPlay::addDelaySample(int sequence, int ping) {
  m_nDelaySum += ping;
  if (ping > m_nDelayMax) m_nDelayMax = ping;
  // A sequence number outside the history still counts in the sum and the maximum. Pings are at
  // most 9999, so they fit in int16.
  if (sequence >= 0 && sequence < kPingHistory) m_pingHistory[sequence] = int16_t(ping);
}

// Builds the next ping but leaves the counter to the caller. m_nPingsSent is the next sequence
// number: with 5 sent and 4 answered last, one is outstanding and the measured ping stays. With 8
// sent and 4 answered last, four are outstanding and 4000 ms is reported.
_CMD_PING NetPlay::preparePing(const char* what) {
  // Each ping still unanswered counts as a second.
  uint32_t outstanding = uint32_t(m_nPingsSent) - uint32_t(m_nLastAnswered);
  if (outstanding > 1) m_nPing = clampPing(int64_t(outstanding) * 1000);
  m_nPing = clampPing(m_nPing);
  storeOwnPing(m_nPing);
  m_nPingTime = ticker();
  NETLOG("%s id = %llu, room = %llu, ping = %d, Lindex = %d, Rindex = %d\n", what,
         (unsigned long long)m_hello.userId, (unsigned long long)m_hello.roomId, m_nPing, m_nPingsSent,
         m_nLastAnswered);
  _CMD_PING p;
  p.userId = m_hello.userId;
  p.roomId = m_hello.roomId;
  p.sequence = m_nPingsSent;
  p.ping = m_nPing;
  p.sendTime = m_nPingTime;
  return p;
}

void NetPlay::sendPing() {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  sendMsg(preparePing("sendPing"));
  // Raised after sending, so the first ping has sequence 0, and stopped at the int32 limit to
  // avoid an overflow.
  if (m_nPingsSent < INT32_MAX) ++m_nPingsSent;
}

// A ping with the own user id is an echo, and its send time gives the round trip. For another user
// the ping value carried in the message is stored as it is.
void NetPlay::handlePing(ByteBuf& b) {
  _CMD_PING p;
  if (!ParseBody(b, p)) return;
  NETLOG("handlePing id = %llu, room = %llu, len = %d, index = %d, ping = %d", (unsigned long long)p.userId,
         (unsigned long long)p.roomId, 16, p.sequence, p.ping);
  int ping = p.ping;
  if (p.userId == m_hello.userId) {
    if (!p.hasSendTime) {
      NETLOG("handlePing own echo without send time dropped");
      return;
    }
    // Tells preparePing how many pings are still open.
    m_nLastAnswered = p.sequence;
    m_nPing = clampPing(msSince(p.sendTime));
    ping = m_nPing;
    {
      RosterLock lock(roster()->mutex());
      if (m_pSelf) m_pSelf->ping = ping;
    }
    if (startMode() == START_MODE_SERVER) addDelaySample(p.sequence, ping);
    NETLOG("handleFrameTestUdp %llu\n", (unsigned long long)p.sendTime);
  }
  storePingOf(p.userId, ping);
}

// Measures like an own echo in handlePing but leaves m_nLastAnswered alone, so it does not lower
// the count of open pings.
void NetPlay::handleFrameTestServer(ByteBuf& b) {
  _CMD_FRAME_TEST_SERVER m;
  if (!ParseBody(b, m)) return;
  m_nPing = clampPing(msSince(m.sendTime));
  if (m_nPlayerOrder >= 0 && m_nPlayerOrder < 4) {
    RosterLock lock(roster()->mutex());
    roster()->getRoom()->seats[m_nPlayerOrder].ping = m_nPing;
  }
  if (startMode() == START_MODE_SERVER) addDelaySample(m.sequence, m_nPing);
  NETLOG("handleFrameTestServer %llu\n", (unsigned long long)m.sendTime);
}

void NetPlay::handleFrameTest(ByteBuf& b) {
  NETLOG("handleFrameTest\n");
  _CMD_FRAME_TEST m;
  if (!ParseBody(b, m)) return;
  if (m_nPlayerOrder == 0 || m_nPlayerOrder == 1) {
    RosterLock lock(roster()->mutex());
    // 1 - 0 is 1 and 1 - 1 is 0, so this is the opposite seat of a two-player game. Other seats
    // ignore the message.
    roster()->getRoom()->seats[1 - m_nPlayerOrder].ping = m.ping;
  }
}

// --- state transfer -------------------------------------------------------------------------------

void NetPlay::sendLoadState(char reason) {
  Lock lock(m_sessionMutex);
  // One request at a time, and the master does not ask because the others follow its state. The
  // pending mark goes away when a state has been loaded, when this side becomes master, or when
  // the requests are cleared or the connection ends.
  if (!m_bConnected || m_bLoadPending || m_bMaster) return;
  NETLOG("sendLoadState %d\n", int(reason));
  _CMD_LOAD_STATE m;
  m.reason = int8_t(reason);
  sendMsg(m);
  m_bLoadPending = true;
}

// Just notes the request; onNetPlaySync clears it again. While this side waits for a state itself,
// its own game is not fit to be sent and the request is ignored.
void NetPlay::handleLoadState(ByteBuf& b) {
  if (m_bLoadPending) return;
  _CMD_LOAD_STATE m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleLoadState %d\n", int(m.reason));
  m_bPeerWantsReset = m.reason != 0;
  m_bStateRequested = true;
}

void NetPlay::onNetPlaySync() {
  NETLOG("onNetPlaySync\n");
  Lock lock(m_sessionMutex);
  ByteBuf* frame = nullptr;
  {
    // The buffer belongs to the core and stays valid only until its next call: copy it into the
    // frame while the core is held, send outside.
    std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
    int len = 0;
    unsigned char* buf = mirel_emu_saveStateBuff(&len);
    if (!buf || len < 1 || len > netmsg::kMaxStateBytes) {
      NETLOG("onNetPlaySync no core state (len = %d)", len);
    } else if (m_bConnected) {
      NETLOG("sendSavedState frame = %d, len = %d\n", m_nNetFrame, len);
      _CMD_SAVED_STATE m;
      m.frame = m_nNetFrame;
      m.length = len;
      m.data = reinterpret_cast<const char*>(buf);
      frame = BuildFrame(m);
    }
    // Also done when no state was available, so the core's frame counter agrees with m_nNetFrame
    // either way.
    mirel_emu_setFrame(m_nNetFrame);
  }
  m_bStateRequested = false;
  if (frame) sendTcp(frame);
}

// The record keeps a bare pointer, so data must stay valid until this call returns. Lengths
// outside 1..kMaxStateBytes are refused before a frame is built.
void NetPlay::sendSavedState(const char* data, int length) {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  if (!data || length < 1 || length > netmsg::kMaxStateBytes) {
    NETLOG("sendSavedState length error = %d\n", length);
    return;
  }
  NETLOG("sendSavedState frame = %d, len = %d\n", m_nNetFrame, length);
  _CMD_SAVED_STATE m;
  m.frame = m_nNetFrame;
  m.length = length;
  m.data = data;
  sendMsg(m);
}

// Reads frame and length once for the log, then moves the reader back so that ParseBody finds the
// whole body. The state must pass the parse, the check that it was wanted and the frame limit
// before it reaches the core.
void NetPlay::handleSavedState(ByteBuf& b) {
  int start = b.ReaderIndex();
  int frame = b.ReadInt();
  int len = b.ReadInt();
  b.ReaderIndex(start);
  NETLOG("handleSavedState frame = %d, len = %d\n", frame, len);
  if (len < 1 || len > netmsg::kMaxStateBytes) NETLOG("handleSavedState length error = %d\n", len);
  _CMD_SAVED_STATE m;
  if (!ParseBody(b, m)) return;
  // A state replaces the whole game: taken only when this side asked for one (or, as a LAN client,
  // right after the host's hello), never because a peer chose to push one.
  if (!m_bLoadPending && !m_bStateExpected) {
    static LogBurst burst;
    long long skipped = 0;
    if (burst.allow(&skipped))
      NETLOG("handleSavedState frame = %d dropped: no state was asked for (%lld more before)", m.frame, skipped);
    return;
  }
  if (int64_t(m.frame) > netmsg::kMaxStateFrame) {
    NETLOG("handleSavedState frame = %d dropped: beyond %lld", m.frame, (long long)netmsg::kMaxStateFrame);
    return;
  }
  // Used up before the load is tried. If the load fails, a later state is accepted just when
  // m_bLoadPending is set, because that flag is cleared on success.
  m_bStateExpected = false;
  std::vector<unsigned char> state(m.data, m.data + m.length);
  {
    std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
    if (mirel_emu_loadStateBuff(state.data(), m.length) != 0) {
      NETLOG("handleSavedState load fail frame = %d", m.frame);
      return;
    }
    mirel_emu_setFrame(m.frame);
  }
  // Set after the core has taken the state, so a failed load leaves the running game and its frame
  // number untouched.
  m_nNetFrame = m.frame;
  m_bLoadPending = false;
  afterLoadState();
}

void NetPlay::handlePowerROM() {
  NETLOG("handlePowerROM\n");
  m_nNetFrame = 0;
  mirel_emu_setFrame(0);
  startNetPlay();
  // What was queued before the restart belongs to the old game. This also stops the rest of the
  // batch that handleMsg is working through.
  clearMsg();
}

// Takes the same steps as handlePowerROM: frame counters to 0, a new start, and older messages
// dropped.
void NetPlay::handleResetROM() {
  NETLOG("handleResetROM\n");
  m_nNetFrame = 0;
  mirel_emu_setFrame(0);
  startNetPlay();
  clearMsg();
}

// --- RAM check ------------------------------------------------------------------------------------

void NetPlay::setRamCheckAddr(int count, int* addresses) {
  Lock lock(m_sessionMutex);
  // The count is held within 0..4, so 6 becomes 4, and a null array gives 0. The array itself is
  // not copied: the caller must keep it alive as long as values are recorded.
  m_ramCount = addresses ? (count < 0 ? 0 : (count > netmsg::kMaxRamWatch ? netmsg::kMaxRamWatch : count)) : 0;
  m_ramAddr = m_ramCount > 0 ? addresses : nullptr;
  memset(m_ramRing, 0, sizeof m_ramRing);
}

// Each watched address has a row of kRamRing columns, so address 2 starts at 2 * kRamRing. The
// value of a frame is overwritten kRamRing frames later.
int32_t& NetPlay::ramValue(int index, int frame) {
  int i = index < 0 ? 0 : (index >= netmsg::kMaxRamWatch ? netmsg::kMaxRamWatch - 1 : index);
  return m_ramRing[i * kRamRing + ringColumn(frame)];
}

void NetPlay::recordRamValues(int frame) {
  for (int i = 0; i < m_ramCount; ++i) ramValue(i, frame) = int32_t(emu_readRam16(m_ramAddr[i]));
}

// Returns true when a value differs and a state has been asked for, false when the values agree or
// the frame is too old. The first difference is enough, because the new state replaces the whole
// game.
bool NetPlay::compareRemoteRam(int frame, const int32_t* values, int count, bool fromHandler) {
  m_bRemoteRamPending = false;
  // Columns older than this have been reused by newer frames, so comparing them would report a
  // false difference. Early in a game the bound is 0.
  int oldest = m_nNetFrame - kRamRing > 0 ? m_nNetFrame - kRamRing : 0;
  if (frame < oldest) {
    NETLOG("RamCheck frame %d older than the ring (frame %d): not compared", frame, m_nNetFrame);
    return false;
  }
  int n = count < m_ramCount ? count : m_ramCount;
  for (int i = 0; i < n; ++i) {
    int32_t local = ramValue(i, frame);
    if (fromHandler)
      NETLOG("RamCheck in handleramcheck localframe = %d, localvalue = %d, remotevalue = %d\n", frame, local,
             values[i]);
    if (local != values[i]) {
      if (fromHandler)
        NETLOG("sendloadstate in handleramcheck localframe = %d, localvalue = %d, remotevalue = %d\n", frame,
               local, values[i]);
      else
        NETLOG("sendloadstate localframe = %d, localvalue = %d, remotevalue = %d\n", m_nLocalStartFrame, local,
               values[i]);
      sendLoadState(1);
      return true;
    }
  }
  return false;
}

// Waits until the local game has passed the remote frame: values for frame 120 are held back while
// m_nLocalStartFrame is 120 and compared once it is 121.
bool NetPlay::checkPendingRemoteRam() {
  if (!m_bRemoteRamPending || m_nRemoteRamFrame >= m_nLocalStartFrame) return false;
  return compareRemoteRam(m_nRemoteRamFrame, m_remoteRam, m_ramCount, false);
}

void NetPlay::sendRamCheck(int frame) {
  NETLOG("sendRamCheck\n");
  Lock lock(m_sessionMutex);
  if (!m_bConnected || m_bAlone || m_ramCount <= 0 || !m_bMaster) return;
  // Sends on the 51st call that gets this far and then counts from zero, which keeps the traffic
  // low.
  if (++m_nRamSendCount <= 50) return;
  m_nRamSendCount = 0;
  _CMD_RAM_CHECK m;
  m.frame = frame;
  m.count = m_ramCount;
  for (int i = 0; i < m_ramCount; ++i) {
    m.values[i] = ramValue(i, frame);
    NETLOG("sendRamCheck %d, frame = %d, value = %d\n", i, frame, m.values[i]);
  }
  sendMsg(m);
}

// The master does not compare, and a side waiting for a state would be checking a game that is
// about to be replaced. Values for a frame already played are compared at once; others go to a
// single slot, where a newer check replaces an older one.
void NetPlay::handleRamCheck(ByteBuf& b) {
  NETLOG("handleRamCheck len = %d\n", b.Capacity());
  if (m_bLoadPending || m_bMaster) return;
  _CMD_RAM_CHECK m;
  if (!ParseBody(b, m)) return;
  if (m.frame < m_nLocalStartFrame) {
    compareRemoteRam(m.frame, m.values, m.count, true);
    return;
  }
  m_nRemoteRamFrame = m.frame;
  for (int i = 0; i < netmsg::kMaxRamWatch; ++i) m_remoteRam[i] = i < m.count ? m.values[i] : 0;
  m_bRemoteRamPending = true;
}

// --- server messages --------------------------------------------------------------------------------

void NetPlay::handleUserError(ByteBuf& b) {
  closeNetWait();
  _CMD_USER_ERROR m;
  if (!ParseBody(b, m)) return;
  // The code is a byte; read unsigned so that every code maps to a dialog of 10 and above.
  int e = int(uint8_t(m.code));
  NETLOG("handleUserError %d\n", e);
  // A repeated error does not open a second dialog.
  if (m_nState == NETPLAY_STATE_USER_ERROR) return;
  // Stops sendLogOut from writing to a server that has already ended the session.
  m_bEndedByServer = true;
  int st = m_nState;
  // Play has not begun in these two states, so the session is finished here. The USER_ERROR state
  // set below makes updateIdleState disconnect.
  if (st == NETPLAY_STATE_HELLO_SENT || st == NETPLAY_STATE_WAITING) netFinish();
  if (!roomSilent()) pushNetDialog(e + 10);
  m_nState = NETPLAY_STATE_USER_ERROR;
}

void NetPlay::handleRoomMaster(ByteBuf& b) {
  _CMD_ROOM_MASTER m;
  if (!ParseBody(b, m)) return;
  if (m.masterId == m_hello.userId) {
    NETLOG("handleRoomMaster true");
    m_bMaster = true;
    // As master this side no longer needs a state, and a request left open would make
    // handleLoadState ignore the other players.
    m_bLoadPending = false;
  } else {
    NETLOG("handleRoomMaster false");
    m_bMaster = false;
  }
}

// Arrives as an urgent message on the receive thread. It stores the battle figures for the later
// log and then starts play in the way the start mode asks for.
void NetPlay::handleBattleStart(ByteBuf& b) {
  NETLOG("handleBattleStart\n");
  if (m_nState == NETPLAY_STATE_ERROR) return;
  _CMD_BATTLE_START_NOTIFY n;
  if (!ParseBody(b, n)) return;
  m_nCurArea = n.currentArea;
  m_nProvince = n.province;
  m_nBattleArea = n.battleArea;
  m_nBattleNo = n.battleNumber;
  m_nNetType = n.netType;
  m_nUserType = n.userType;
  m_nRobot = n.robot;
  m_nUserType = 0;
  NETLOG("handleBattleStart m_nUserType = %d, m_nRobot = %d\n", m_nUserType, m_nRobot);
  switch (startMode()) {
    case START_MODE_SERVER: {
      std::string rom;
      if (EmuConfig* cfg = EmuManager::Instance()->getEmuConfig()) rom = cfg->getString("romPath");
      std::string archive = rom + ".net";
      std::string entry = emu::baseName(rom) + "_" + std::to_string(m_nRobot) + ".net";
      // Shared because the parked function outlives this handler, and a std::function needs a
      // copyable capture.
      auto data = std::make_shared<std::vector<unsigned char>>();
      // Reading the archive is file work and may run here; the core load waits for the next Update.
      if (!emu::readZipEntry(archive, entry, data.get()) || data->empty()) {
        NETLOG("handleBattleStart get net state fail\n");
        pushNetDialog(60);
        return;
      }
      // Play starts after the load has succeeded; on a failure the user gets dialog 60 and the
      // game is not started.
      deferCoreWork([this, data] {
        if (mirel_emu_loadStateBuff_data(data->data(), int(data->size())) != 0) {
          NETLOG("handleBattleStart load net state fail\n");
          pushNetDialog(60);
          return;
        }
        startNetPlay();
      });
      break;
    }
    case START_MODE_ROOM2:
      NETLOG("handleBattleStart new protocal %d", m_nPlayerOrder);
      // The master's state is not changed here, nor is that of a player whose m_nTcpType is 2.
      if (!m_bMaster && m_nTcpType == 1) m_nState = NETPLAY_STATE_RUNNING;
      break;
    case START_MODE_ROOM4:
    case START_MODE_ROOM4B:
      if (!m_bMaster) {
        NETLOG("sendloadstate when battlestart");
        m_nState = NETPLAY_STATE_RUNNING;
      }
      break;
    default:
      break;
  }
}

// --- senders ----------------------------------------------------------------------------------------

void NetPlay::sendLogOut() {
  // Skipped when the link is down or the session is already over. The wait comes after the session
  // lock is released, so it does not block the receive handlers.
  NETLOG("sendLogOut\n");
  bool sent = false;
  {
    Lock lock(m_sessionMutex);
    if (m_bConnected && m_nState != NETPLAY_STATE_ENDED && !m_bEndedByServer) sent = sendMsg(_CMD_LOGOUT());
  }
  // Gives the frame time to leave before the link is closed.
  if (sent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void NetPlay::sendBattleStart(const char* text) {
  Lock lock(m_sessionMutex);
  // Nothing goes out for a spectator, a missing link or a null text. The two senders below follow
  // the same rule.
  if (!m_bConnected || m_nPlayerOrder < 0 || !text) return;
  NETLOG("sendBattleStart %s\n", text);
  _CMD_BATTLE_START m;
  m.text = text;
  sendMsg(m);
}

void NetPlay::sendBattleResult(const char* text) {
  Lock lock(m_sessionMutex);
  if (!m_bConnected || m_nPlayerOrder < 0 || !text) return;
  NETLOG("sendBattleResult %s\n", text);
  _CMD_BATTLE_RESULT m;
  m.text = text;
  sendMsg(m);
}

void NetPlay::sendBattleResultEnd(const char* text) {
  Lock lock(m_sessionMutex);
  if (!m_bConnected || m_nPlayerOrder < 0 || !text) return;
  NETLOG("sendBattleResultEnd %s\n", text);
  _CMD_BATTLE_RESULT_END m;
  m.text = text;
  sendMsg(m);
}

void NetPlay::sendFrameUpdate(_NetInput& input) {
  _CMD_FRAME_UPDATE m;
  m.frame = input.frame;
  m.key = input.key;
  sendMsg(m);
}

// Deletes the former reporter. Passing the present one again must change nothing, since it would
// otherwise be freed and then kept.
void NetPlay::setReporter(GameData2Server* reporter) {
  Lock lock(m_sessionMutex);
  if (reporter == m_pGameData) return;
  delete m_pGameData;
  m_pGameData = reporter;
}

// --- the service maker ----------------------------------------------------------------------------

namespace emu {
namespace {
// Guards g_maker, which may be replaced while another thread is making a service.
std::mutex g_makerMu;
NetPlayMaker g_maker;
}  // namespace

void setNetPlayMaker(NetPlayMaker maker) {
  std::lock_guard<std::mutex> lock(g_makerMu);
  g_maker = std::move(maker);
}

NetPlay* makeNetPlay(NetPlayKind kind) {
  NetPlayMaker maker;
  {
    std::lock_guard<std::mutex> lock(g_makerMu);
    // Copied so that the maker runs without the lock. It may then call setNetPlayMaker itself,
    // which would block forever on this non-recursive mutex. Without a maker the result is null.
    maker = g_maker;
  }
  return maker ? maker(kind) : nullptr;
}
}  // namespace emu
