// Netplay session base held by the session manager. It owns the TCP link to the netplay server (or
// LAN peer) and what both services share: session state, hello, heartbeats, pings and their
// statistics, saved-state transfer, the RAM check, teardown, the battle log and the delay report.
// The two concrete services (two players with spectators, up to four players) derive from it and
// add the frame loop; the room messages live in NetPlayRoom.cpp.
//
// Threads and locks:
// - m_sessionMutex (recursive, timed) guards every field below that is not atomic. It is held by
//   the services' Update, the receive-thread handlers (taken in short timed slices that give up
//   once the listener is told to exit), the senders, connect and accept (not while blocked in the
//   system call) and disconnect. Lock order: session mutex, then the roster mutex, never reverse.
// - The receive threads never call the core: what a message asks of it goes through
//   deferCoreWork() and runs at the start of the next Update (serviceFrameStart()).
// - A teardown asked for on a receive thread is handed to the runner (next Update) and the UI
//   thread (posted), never run there.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "netplay/NetListeners.h"
#include "netplay/NetMessages.h"

class GameData2Server;
struct __EMU_PLAYER;

enum NetPlayState {
  NETPLAY_STATE_ERROR = 0,
  NETPLAY_STATE_CLOSED = 1,
  NETPLAY_STATE_HELLO_SENT = 2,
  NETPLAY_STATE_WAITING = 3,
  NETPLAY_STATE_RUNNING = 4,
  NETPLAY_STATE_ENDED = 5,
  NETPLAY_STATE_USER_ERROR = 6,
};

typedef NetInput _NetInput;

class NetPlay : public NetLinkHandler {
 public:
  static const int kRamRing = 120;      // frames of RAM values kept per watched address
  static const int kPingHistory = 200;  // pings by sequence number in the battle log
  // Configuration key (section "default") of the scrambler key shared with the server: a decimal
  // int32. Absent or unreadable: CEnDeCode::kDefaultKey. Read before every connect or accept.
  static const char* const kNetKeySetting;
  // Settings (section "default", decimal) of the link limits, read with the key; absent or
  // unreadable: the LinkLimits defaults. Times in milliseconds.
  static const char* const kQueueMessagesSetting;  // "netQueueMessages"
  static const char* const kQueueBytesSetting;     // "netQueueBytes" (queued in, and waiting to go out)
  static const char* const kHelloTimeoutSetting;   // "netHelloTimeout"
  static const char* const kFrameTimeoutSetting;   // "netFrameTimeout"
  static const char* const kSendTimeoutSetting;    // "netSendTimeout"
  static const char* const kSilenceTimeoutSetting; // "netSilenceTimeout"
  // Most core work the receive threads may leave for the next Update.
  static constexpr size_t kMaxCoreWork = 64;

  NetPlay();
  ~NetPlay() override;
  NetPlay(const NetPlay&) = delete;
  NetPlay& operator=(const NetPlay&) = delete;

  // Own seat, client address, transport and identities from the roster; empties the roster.
  virtual int Init();
  // Services: Init, keep the arguments, then openTcpLink / connectTcpWithRetry (blocks the caller).
  virtual void Connect(char* host, unsigned short port, char* secondHost, unsigned short secondPort) = 0;
  // LAN host: waits on the calling thread until a peer has connected (or the service is disconnected).
  virtual void Accept(unsigned short port, unsigned short secondPort) = 0;
  // Teardown, then (start mode 7, once per connection, when pings went out) battle log and delay report.
  virtual int Disconnect();
  // Teardown: clears the connection fields when connected; always stops, joins and frees the links.
  virtual void OnSocketError();
  // The TCP listener's error road: state 0, network step finished.
  virtual void OnError();
  // Destroys every queued message (services add their relay queue); the rest of a running drain too.
  virtual void clearMsg();
  // Drains the TCP queue (runner thread, under the session lock) through dispatchQueued().
  virtual void handleMsg();

  // --- handlers: the frame is positioned after the command code ---------------------------------
  virtual void handleBattleStart(ByteBuf& b);
  virtual void handleHello(ByteBuf& b);
  virtual void handlePowerROM();
  virtual void handleResetROM();
  virtual void handleSavedState(ByteBuf& b);
  virtual void handleLoadState(ByteBuf& b);
  virtual void handleUserError(ByteBuf& b);
  virtual void handleUserEnd(ByteBuf& b) {}
  virtual void handleUserOutline(ByteBuf& b) {}
  virtual void handleFrameUpdate(ByteBuf& b) {}
  virtual void handleBattleEnd() {}
  virtual void handleFrameTest(ByteBuf& b);
  virtual void handleFrameTestServer(ByteBuf& b);
  virtual void handlePing(ByteBuf& b);
  virtual void handleRamCheck(ByteBuf& b);
  virtual void handleRoomMaster(ByteBuf& b);
  // Room messages (NetPlayRoom.cpp).
  virtual void handleUserInfo(ByteBuf& b);
  virtual void handleUpdateInfo(ByteBuf& b);
  virtual void handleHelloRes(ByteBuf& b);
  virtual void handleNotice(ByteBuf& b);
  virtual void handleNotifyReset(ByteBuf& b);
  virtual void handleSeatOptRes(ByteBuf& b);
  virtual void handleRoomLeader(ByteBuf& b);
  virtual void handleRoomInfo(ByteBuf& b);
  virtual void handleCoinRes(ByteBuf& b);
  virtual void handleResultRep(ByteBuf& b);
  virtual void handleStandRes(ByteBuf& b);
  virtual void handleSitRes(ByteBuf& b);
  // Seats the player a sit-down answer names; false when it was refused, malformed or not applied.
  bool applySitRes(ByteBuf& b, _CMD_SIT_RES* out);
  virtual void handlePromoteKickRes(ByteBuf& b);
  virtual void handleVoteKick(ByteBuf& b);
  virtual void handleVoteKickRes(ByteBuf& b);
  virtual void handleKickRep(ByteBuf& b);

  // --- senders: each does nothing while not connected ------------------------------------------
  virtual void sendHello();
  virtual void sendSavedState(const char* data, int length);
  virtual void sendBattleStart(const char* text);
  virtual void sendBattleResult(const char* text);
  virtual void sendBattleResultEnd(const char* text);
  virtual void sendFrameUpdate(_NetInput& input);
  virtual void sendLogOut();
  virtual void sendLoadState(char reason);
  // The next ping record, with the own ping brought up to date; logged under `what`.
  _CMD_PING preparePing(const char* what);
  virtual void sendPing();
  virtual void sendRamCheck(int frame);
  // Room senders (NetPlayRoom.cpp).
  virtual void sendUserInfo();
  virtual void sendUpdateInfo();
  virtual void sendGameStart();
  virtual void sendChangeMaster();
  virtual void sendResetReq(unsigned char answer);
  virtual void sendResetOK();
  virtual void sendOpreateSeat(unsigned char seat, unsigned char option);
  virtual void sendSyncFrame(int frame);
  virtual void sendCoin();
  virtual void sendStandup();
  virtual void sendSitdown(unsigned char seat);
  virtual void sendPromoteKick();
  virtual void sendKickReq();
  virtual void sendVoteKick(unsigned char vote);

  // --- the services' frame loop ----------------------------------------------------------------
  virtual void startNetPlay() {}
  virtual void afterSendState() {}
  virtual void afterLoadState() {}
  // Sends the current core state to the peer at m_nNetFrame.
  virtual void onNetPlaySync();
  virtual void netFrameUpdate() {}
  // One frame tick with the local player's untranslated pad word; 1 lets the caller run the core frame.
  virtual int Update(int key) = 0;
  virtual void handleHeart(ByteBuf& b) {}
  virtual void sendHeart(int value);
  virtual void reUpdateEmu() {}

  // Keeps the pointer (the caller's array outlives the service) and the count, at most 4.
  virtual void setRamCheckAddr(int count, int* addresses);
  int ramCheckCount() const { return m_ramCount; }
  const int* ramCheckAddr() const { return m_ramAddr; }

  // Takes ownership of the battle reporter (the previous one is deleted; null clears).
  void setReporter(GameData2Server* reporter);
  GameData2Server* reporter() { return m_pGameData; }

  // Local port of the TCP link (the LAN host's listening port while it waits); 0 when none.
  unsigned short localPort();

  // Cross-thread reads.
  int state() const { return m_nState.load(); }
  bool connected() const { return m_bConnected.load(); }
  std::recursive_timed_mutex& sessionMutex() { return m_sessionMutex; }

  // Runs a teardown that a receive thread asked for (runner or UI thread); nothing otherwise.
  void runRequestedTeardown();

  // What the TCP link's queue holds now and held at most since the connect began.
  struct QueueFigures {
    size_t messages, bytes, peakMessages, peakBytes, coreWork;
  };
  QueueFigures queueFigures();
  const LinkLimits& linkLimits() const { return m_limits; }

  // --- NetLinkHandler (TCP here; UDP links go to the onRelay* hooks) ----------------------------
  void onLinkOpen(Socket* s) override;
  void onLinkClose(Socket* s, bool byExit) override;
  void onLinkError(Socket* s) override;
  void onUrgentMessage(Socket* s, unsigned short cmd, ByteBuf& frame) override;
  void onQueuedMessage(Socket* s, MsgData* msg) override;

 protected:
  // --- for the services ------------------------------------------------------------------------
  // Start of Update (under the session lock): a requested teardown, then the deferred core work.
  // False when the session was torn down here (Update should return 0).
  bool serviceFrameStart();
  // The states both services treat alike in Update: a closed link is torn down, a waiting seat
  // with no battle sends a heart now and then, an ended battle or a user error disconnects.
  // Nothing for the other states.
  void updateIdleState();
  // A heart every 180 calls while no battle frame runs.
  void idleHeart();
  // A battle start, a state sent or loaded: no state awaited or asked for, no RAM check pending.
  void clearStateRequests();
  // The services' Accept: Init, keep the ports, then acceptTcpLink (blocks the caller).
  void acceptService(unsigned short port, unsigned short secondPort);
  // Gives the battle reporter (or null) its sender and seat source, then takes ownership.
  void attachReporter(GameData2Server* reporter);
  // Receive threads: core work for the next Update (under the session lock). Dropped at teardown.
  void deferCoreWork(std::function<void()> work);
  void runPendingCoreWork();
  // Stops and frees the links, drops queued messages and deferred work. A service's destructor
  // calls it first, so that no receive thread calls into a half-destroyed service.
  void stopSession();
  // Opens the TCP link: tears down what an earlier attempt left, makes socket, reassembler and
  // listener, and connects (or accepts one peer) on the calling thread without holding the session
  // lock while blocked. 0 when the link is up and receiving.
  int openTcpLink(const char* host, unsigned short port);
  int acceptTcpLink(unsigned short port);
  // openTcpLink that, in start mode 2 (LAN client), tries again every second until the host
  // accepts or a teardown stops it. Each failed socket is destroyed after its own call returned.
  int connectTcpWithRetry(const char* host, unsigned short port);
  // Frame out on the TCP socket (the frame is consumed). False when not connected or the send failed.
  bool sendTcp(ByteBuf* frame);
  template <class M>
  bool sendMsg(const M& m) {
    return sendTcp(BuildFrame(m));
  }
  // Queued codes of the base; services add theirs (2, 108, 123) and fall back to this. False for a
  // code without a handler (logged by handleMsg).
  virtual bool dispatchQueued(unsigned short cmd, ByteBuf& b);
  virtual void dispatchUrgent(unsigned short cmd, ByteBuf& b);
  // Log name of the service in handleMsg's error line.
  virtual const char* serviceName() const { return "NetPlay"; }
  // Relay (UDP) links of the two-player service; the base has none.
  virtual void onRelayOpen(Socket* s) {}
  virtual void onRelayClose(Socket* s, bool byExit) {}
  virtual void onRelayError(Socket* s) {}
  virtual void onRelayUrgent(Socket* s, unsigned short cmd, ByteBuf& b) {}
  virtual void onRelayQueued(Socket* s, MsgData* msg) { delete msg; }
  // Under the link lock: shut the relay socket down and tell its listener to exit (no joining).
  virtual void shutdownRelayLinks() {}
  // Under the session lock: stop, join and destroy the relay socket and listener.
  virtual void destroyRelayLinks() {}
  // Room record from the hello result's room JSON (receive thread, session lock held). False when
  // the text does not parse: the hello result is then refused (no seat, no player information).
  virtual bool applyHelloRoomJson(const std::string& json);
  // Silent rooms: closes the lobby connection once the hello result arrived (the session manager's
  // CloseGroupSocket; 0 without a client).
  virtual int closeGroupSocket();
  // Loads the room's start state (the ROM's ".lob" archive) for a game reset; the core's frame then
  // counts on from `frame`. False when the archive, its member or the load fails.
  bool loadResetStartState(int frame);
  // True when the calling thread is one of the service's receive threads.
  bool onReceiveThread() const;
  // A peer broke a bound: one log line, then the TCP link is shut down, so that its receive loop
  // ends on the lost-link road. Any thread.
  void dropLink(const char* why);
  // The peer's hello (or hello result) came: the link's hello time limit is met.
  void markGreeted();

  // Session effects (the session manager's services).
  void netFinish();
  bool roomSilent();
  void pushNetDialog(int code);  // session command 9
  void pushToast(int code);      // session command 11
  void showTipsText(const std::string& text);
  void closeNetWait();
  int startMode();

  // RAM check: records the watched values of a frame (runner thread), reads a ring entry, and
  // compares a remote check with the ring; true (and sendLoadState(1)) on a mismatch.
  void recordRamValues(int frame);
  int32_t& ramValue(int index, int frame);
  bool compareRemoteRam(int frame, const int32_t* values, int count, bool fromHandler);
  // The services' RAM verdict: compares the pending remote check once its frame is confirmed
  // (below m_nLocalStartFrame); true on a mismatch (sendLoadState(1) went out).
  bool checkPendingRemoteRam();
  // A ping from the wire or the clock, clamped to 0..kMaxPing.
  static int clampPing(int64_t ms);
  // Own seat's (or own spectator record's) ping in the room record ← ping.
  void storeOwnPing(int ping);
  void storePingOf(uint64_t userId, int ping);
  void addDelaySample(int sequence, int ping);  // start mode 7 statistics

  // What Disconnect reports: copied by OnSocketError before it clears the connection fields.
  struct BattleRecord {
    bool valid = false;
    int pingsSent = 0;
    int16_t history[kPingHistory] = {};
    int64_t delaySum = 0;
    int delayMax = 0;
    int64_t battleNo = 0;
    int curArea = 0, province = 0, battleArea = 0, netType = 1;
    int transport = 1;
    uint64_t userId = 0, roomId = 0;
    std::string clientIp;
  };
  void writeBattleLog(const BattleRecord& r, const std::string& path);
  void reportDelay(const BattleRecord& r, const std::string& path);

  // --- fields (session mutex unless atomic) ----------------------------------------------------
  bool m_bMaster = false;
  std::atomic<bool> m_bConnected{false};
  std::atomic<int> m_nState{NETPLAY_STATE_ERROR};
  int m_nPlayerOrder = -1;  // own seat, -1 spectator
  std::string m_host, m_secondHost;
  unsigned short m_port = 0, m_secondPort = 0;
  MsgQueue m_msgQueue;  // TCP queue; its lock lives as long as the service
  int m_nUserType = 0;
  int m_nRobot = 1;
  uint8_t m_nCoinState = 0;
  GameData2Server* m_pGameData = nullptr;  // owned; deleted by the destructor
  Socket* m_pSocket = nullptr;             // owned; pointer changes under m_linkMutex too
  TcpListerner* m_pListener = nullptr;     // owned; likewise
  std::string m_clientIp;
  int8_t m_nTcpType = 1;  // 1 TCP, 2 UDP relay
  std::string m_textBuf;
  _CMD_HELLO m_hello;
  __EMU_PLAYER* m_pSelf = nullptr;  // the roster's own record (written under the roster mutex)
  std::string m_notice;
  int m_nCurArea = 0, m_nProvince = 0, m_nBattleArea = 0;
  int64_t m_nBattleNo = 0;
  int m_nNetType = 1;
  bool m_bAlone = true;
  bool m_bEndedByServer = false;
  bool m_bLoadPending = false;
  bool m_bStateRequested = false;
  bool m_bStateExpected = false;  // LAN non-master: the host may send its state after the hello
  bool m_bPeerHelloSeen = false;  // LAN: the peer's hello of this connection was handled
  bool m_bPeerWantsReset = false;
  int m_nSameKeyCount = 0, m_nUdpHeartCount = 0;
  int m_nLocalStartFrame = 0;
  int m_nPing = 0;
  int64_t m_nPingTime = 0;
  int m_nDelayMax = 0;
  int64_t m_nDelaySum = 0;
  int m_nPingsSent = 0;
  int m_nLastAnswered = 0;
  bool m_bRemotePending = false;
  int m_nPendingCount = 0;
  int m_nRamSendCount = 0;
  int m_ramCount = 0;
  int m_nRemoteRamFrame = 0;
  int* m_ramAddr = nullptr;
  int32_t m_ramRing[netmsg::kMaxRamWatch * kRamRing] = {};
  int32_t m_remoteRam[netmsg::kMaxRamWatch] = {};
  bool m_bRemoteRamPending = false;
  int m_nKeyCopy = 0, m_nRawKey = 0, m_nLastSentKey = 0;
  int m_nNetFrame = -1;
  int m_nFramesRun = 0;
  _NetInput m_sendInput;
  int m_nAutoCoin = 0, m_nLastSentFrame = 0;
  int16_t m_pingHistory[kPingHistory] = {};
  int m_nLockFrames = 0;

 private:
  int openLink(bool accept, const char* host, unsigned short port);
  void beginConnection();
  void endConnection();   // session lock: copies the battle record, clears the connection fields
  void shutdownLinks();   // link lock only: wakes whatever blocks on the sockets
  void destroyLinks();    // session lock: join and free (or leave to a connect still running)
  void requestTeardown(); // from a receive thread
  bool lockForReceive(SocketListerner* l);  // session lock, given up once l is told to exit
  void applyNetKey();
  void applyLinkLimits();
  // Start of each Update: while a battle against a peer runs, a link silent for longer than its
  // limit is dropped. Time between two far-apart calls (a pause here) does not count.
  void checkSilence();

  std::recursive_timed_mutex m_sessionMutex;
  mutable std::mutex m_linkMutex;  // m_pSocket/m_pListener pointers and m_linkBusy
  bool m_linkBusy = false;  // a connect or accept is blocked in its system call
  std::atomic<bool> m_stopping{false};  // a teardown has begun (no dialogs, no retries)
  std::atomic<bool> m_retryPending{false};
  std::atomic<bool> m_teardownRequested{false};
  std::mutex m_stopMutex;
  std::condition_variable m_stopCv;  // wakes the LAN retry wait at teardown
  bool m_dropBatch = false;
  std::vector<std::function<void()>> m_coreWork;
  BattleRecord m_lastBattle;
  LinkLimits m_limits;  // read before each connect or accept (session mutex)
  std::atomic<int64_t> m_lastHeardMs{0};
  std::atomic<bool> m_linkLost{false};    // the TCP link failed (cleared by a new connect)  // last TCP frame from the peer (receive thread)
  int64_t m_lastUpdateMs = 0, m_silenceFrom = 0;
  bool m_reported = false;  // the report of this connection went out (cleared by a new connect)
};

namespace emu {
// Kinds of service the start modes ask for.
enum class NetPlayKind { TwoPlayer, Multi };
// Makes the concrete service for a kind; installed by the netplay services. Without a maker no
// service can be made, and the start modes that need one report a network error.
using NetPlayMaker = std::function<NetPlay*(NetPlayKind)>;
void setNetPlayMaker(NetPlayMaker maker);
NetPlay* makeNetPlay(NetPlayKind kind);
}  // namespace emu
