// A small concrete session for the tests: the frame loop of a service reduced to what the session
// base needs (teardown on states 0/1/5/6, the queue drain, answering a state request), plus
// accessors for the fields the tests look at.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "netplay/NetPlay.h"
#include "session/core_bridge.h"

// Runs a session without a game, so that a test can step it by hand. Connect or Accept initialises
// the session and opens the TCP link; after that each Update call looks at the state first, then
// drains the queue and answers a pending state request. The start, load and send hooks count their
// calls and put the session in the running state. Session fields are read and set under the
// recursive session mutex, while the notice flags have a mutex of their own, so a test can hold a
// notice handler in place and release it from another thread.
class TestNet : public NetPlay {
 public:
  using Lock = std::lock_guard<std::recursive_timed_mutex>;

  std::atomic<int> starts{0}, afterLoads{0}, afterSends{0};
  std::atomic<bool> startOffReceiveThread{true};
  std::thread::id testThread = std::this_thread::get_id();

  // handleNotice "block": signals, then waits for release (bounded); "bye": asks for a teardown.
  std::mutex mu;
  std::condition_variable cv;
  bool noticeEntered = false, noticeRelease = false, noticeLeft = false;
  // Holds 1 until a "bye" notice stores what Disconnect returned.
  std::atomic<int> byeResult{1};

  // The session stops while this class still exists. Once the base destructor runs, mu and cv are
  // gone and virtual calls no longer reach these overrides.
  ~TestNet() override { stopSession(); }

  void Connect(char* host, unsigned short port, char* secondHost, unsigned short secondPort) override {
    Init();
    m_host = host ? host : "";
    m_port = port;
    m_secondHost = secondHost ? secondHost : "";
    m_secondPort = secondPort;
    connectTcpWithRetry(m_host.c_str(), port);
  }
  void Accept(unsigned short port, unsigned short) override {
    Init();
    acceptTcpLink(port);
  }
  void startNetPlay() override {
    ++starts;
    // Latches to false on a start that runs on the receive thread. No method here sets it back, so
    // one such start among many stays visible.
    if (onReceiveThread()) startOffReceiveThread = false;
    m_nNetFrame = 0;
    m_nLocalStartFrame = 0;
    mirel_emu_setFrame(0);
    m_nState = NETPLAY_STATE_RUNNING;
    if (m_nPlayerOrder >= 0) netFinish();
  }
  void afterLoadState() override {
    ++afterLoads;
    m_nLocalStartFrame = m_nNetFrame;
    m_nState = NETPLAY_STATE_RUNNING;
  }
  void afterSendState() override {
    ++afterSends;
    // Update calls this hook while the flag is set, so clearing it makes one request count once.
    m_bPeerWantsReset = false;
    m_nState = NETPLAY_STATE_RUNNING;
  }
  int Update(int) override {
    Lock lock(sessionMutex());
    if (!serviceFrameStart()) return 0;
    if (!connected()) return 0;
    switch (state()) {
      case NETPLAY_STATE_ERROR:
        OnSocketError();
        // Start mode 7 gives dialog 63, any other mode 141; a session ended by the server or a
        // silent room gives none.
        if (!m_bEndedByServer && !roomSilent()) pushNetDialog(startMode() == 7 ? 63 : 141);
        return 0;
      case NETPLAY_STATE_CLOSED:
        OnSocketError();
        return 0;
      case NETPLAY_STATE_ENDED:
      case NETPLAY_STATE_USER_ERROR:
        Disconnect();
        return 0;
      default:
        break;
    }
    handleMsg();
    if (m_bStateRequested && m_bMaster) {
      onNetPlaySync();
      if (m_bPeerWantsReset) afterSendState();
    }
    return 0;
  }
  void handleNotice(ByteBuf& b) override {
    int at = b.ReaderIndex();
    _CMD_NOTICE m;
    bool ok = ParseBody(b, m);
    // The base handler parses the same body again, so the reader goes back to where it stood
    // before this look at the text.
    b.ReaderIndex(at);
    if (ok && m.text == "block") {
      std::unique_lock<std::mutex> l(mu);
      noticeEntered = true;
      cv.notify_all();
      // The predicate also covers a release that came before the notice: the wait then ends at
      // once.
      cv.wait_for(l, std::chrono::seconds(10), [this] { return noticeRelease; });
      noticeLeft = true;
      return;
    }
    if (ok && m.text == "bye") {
      byeResult = Disconnect();
      return;
    }
    NetPlay::handleNotice(b);
  }

  // --- access for the tests ---
  bool master() { Lock l(sessionMutex()); return m_bMaster; }
  bool loadPending() { Lock l(sessionMutex()); return m_bLoadPending; }
  bool stateRequested() { Lock l(sessionMutex()); return m_bStateRequested; }
  bool remoteRamPending() { Lock l(sessionMutex()); return m_bRemoteRamPending; }
  bool endedByServer() { Lock l(sessionMutex()); return m_bEndedByServer; }
  int ping() { Lock l(sessionMutex()); return m_nPing; }
  int pingsSent() { Lock l(sessionMutex()); return m_nPingsSent; }
  int lastAnswered() { Lock l(sessionMutex()); return m_nLastAnswered; }
  int64_t delaySum() { Lock l(sessionMutex()); return m_nDelaySum; }
  int delayMax() { Lock l(sessionMutex()); return m_nDelayMax; }
  int history(int i) { Lock l(sessionMutex()); return m_pingHistory[i]; }
  int netFrame() { Lock l(sessionMutex()); return m_nNetFrame; }
  int ownSeat() { Lock l(sessionMutex()); return m_nPlayerOrder; }
  int64_t battleNo() { Lock l(sessionMutex()); return m_nBattleNo; }
  int robot() { Lock l(sessionMutex()); return m_nRobot; }
  std::string notice() { Lock l(sessionMutex()); return m_notice; }
  void setFrames(int net, int confirmed) {
    Lock l(sessionMutex());
    m_nNetFrame = net;
    m_nLocalStartFrame = confirmed;
  }
  void setMaster(bool on) { Lock l(sessionMutex()); m_bMaster = on; }
  void setAlone(bool on) { Lock l(sessionMutex()); m_bAlone = on; }
  void setRam(int i, int frame, int v) { Lock l(sessionMutex()); ramValue(i, frame) = v; }
  bool verdict() { Lock l(sessionMutex()); return checkPendingRemoteRam(); }
  // Takes no session lock, unlike the accessors above, so it does not wait for a thread that is
  // inside Update.
  size_t queued() { return m_msgQueue.size(); }
  bool noticeHasLeft() {
    std::lock_guard<std::mutex> l(mu);
    return noticeLeft;
  }
  void releaseNotice() {
    std::lock_guard<std::mutex> l(mu);
    noticeRelease = true;
    cv.notify_all();
  }
  bool waitNoticeEntered(int ms) {
    std::unique_lock<std::mutex> l(mu);
    // Tests the flag as well as the signal, so a notice that entered before this call still
    // counts; false means the time ran out.
    return cv.wait_for(l, std::chrono::milliseconds(ms), [this] { return noticeEntered; });
  }
};
