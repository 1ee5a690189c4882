// Two-player netplay session with rollback: each player's emulator runs on at once with the local pad
// word applied and sent, the opponent's word predicted to stay what it last was, and a late input that
// disagrees rolls the core back to that frame and re-runs the frames since (netplay/Rollback.h).
// Start modes 1 (LAN host), 2 (LAN client), 7 (server match) and 8 (two-player room). With the room's
// transport 2 the inputs go as UDP datagrams through the relay the hello result names, each one
// repeating the own inputs the opponent has not acknowledged; spectators never predict: they play the
// pad words of confirmed frames that the master sends to the server in key lists.
//
// Threads: Update and everything it calls run on the runner thread (the loading scene's Update(0) on
// the UI thread before the network is ready) under the session mutex; the receive thread only queues
// inputs and defers what touches the core (NetPlay.h).
#pragma once
#include <deque>
#include <functional>
#include <vector>

#include "netplay/NetPlay.h"
#include "netplay/Rollback.h"

class NetPlayService : public NetPlay, private netplay::RollbackFrames {
 public:
  static const int kRepeatFrames = 31;   // an unchanged key is sent again after this many frames
  static const int kPingEvery = 60;
  static const int kKeyListFrames = 1800;
  static const int kMaxUnacked = 20;
  static const int kLanLockLimit = 600;  // frames beyond the window a LAN session survives

  NetPlayService();
  ~NetPlayService() override;

  int Init() override;
  void Connect(char* host, unsigned short port, char* secondHost, unsigned short secondPort) override;
  void Accept(unsigned short port, unsigned short secondPort) override;
  int Update(int key) override;

  void handleFrameUpdate(ByteBuf& b) override;
  void handleBattleStart(ByteBuf& b) override;
  void handleBattleEnd() override;
  void handleUserEnd(ByteBuf& b) override;
  void handleUserOutline(ByteBuf& b) override;
  void handleHelloRes(ByteBuf& b) override;
  void handleRoomMaster(ByteBuf& b) override;
  void handleStandRes(ByteBuf& b) override;
  void handleSitRes(ByteBuf& b) override;
  void handleNotifyReset(ByteBuf& b) override;
  void handleSavedState(ByteBuf& b) override;
  void sendFrameUpdate(_NetInput& input) override;
  void startNetPlay() override;
  void afterSendState() override;
  void afterLoadState() override;
  void reUpdateEmu() override;
  void clearMsg() override;

  // Relay transport and key lists.
  void handleKeyList2(ByteBuf& b);
  void sendKeyList();
  void handleMsgUdp();
  void handleFrameUpdateUdp(ByteBuf& b);
  void handlePingUdp(ByteBuf& b);
  void sendFrameUpdateUdp();
  void sendPingUdp();

  using NetPlay::netFrameUpdate;
  // Prepares one frame (window, RAM sample, own input, state save, buttons); 1, or 0 when not connected.
  int netFrameUpdate(bool save, bool newInput, bool keepLocalRing);

  // Ends the battle at a fixed frame (hosts and tests): no frame at or beyond it runs; once there, each
  // Update only takes the opponent's inputs, and the last own input goes out once so that the other side
  // can settle too. settled() is true when the opponent's keys are known through the last frame.
  void setFrameLimit(int frames);
  bool settled();
  // Runs once per battle on the runner thread, under the session lock, in the Update where settled()
  // first holds and before anything else of that call (a teardown after the opponent left, which lets
  // the runner go on with frames of its own). The core then holds exactly the state of the last frame:
  // the place to read it. A reader on another thread would race against those later frames.
  void setSettledHook(std::function<void()> hook);

  struct Figures {
    int netFrame, confirmed, remoteKnown;
    netplay::Rollback::Stats rollback;
    int inputsSent, inputsReceived;
    int datagramsSent, datagramBytesSent, maxUnacked;  // relay transport
    int keyListsSent, keyListFrames;                  // master: KEY_LIST messages and the frames in them
    int spectatorFrames;                              // spectator: frames played from the key list
    int resets, statesLoaded;                         // start-state loads of a reset; master states taken
    int lateInputs;                                   // relay inputs that came after their frame was final
    bool master;
  };
  Figures figures();
  // Pad words applied to ports 0 and 1 in a frame (the spectators' key list), at frame mod 1800.
  KeyPair keyListEntry(int frame);

 protected:
  bool dispatchQueued(unsigned short cmd, ByteBuf& b) override;
  const char* serviceName() const override { return "NetPlayService"; }
  void onRelayOpen(Socket* s) override;
  void onRelayClose(Socket* s, bool byExit) override;
  void onRelayError(Socket* s) override;
  void onRelayUrgent(Socket* s, unsigned short cmd, ByteBuf& b) override;
  void onRelayQueued(Socket* s, MsgData* msg) override;
  void shutdownRelayLinks() override;
  void destroyRelayLinks() override;
  bool relayMode() const { return m_nTcpType == 2; }

 private:
  // RollbackFrames: the per-frame work of a rollback pass.
  int prepareFrame(bool save, bool newInput, bool keepLocalRing) override;
  void beforeHiddenFrame(int frame, bool rerun, int recordedLocalKey) override;
  void offerRamCheck(int frame) override;
  bool confirmedMoved(int confirmed) override;
  void rolledBack(int frame) override;
  void answerStateRequest() override;
  void slotLost(int frame) override;

  void syncFrames();        // base frame fields <- the rollback's
  void dropInputs();        // pending remote and unacknowledged inputs
  int updateRunning(int key);
  void settleStep();
  void noteSettled();
  void reporterUpdate(int frame);
  void appendUnacked(const _NetInput& in);
  bool sendUdp(ByteBuf* frame);
  void openRelay(const std::string& host, int port);
  int spectatorUpdate();
  void sendKeyListUpTo(int end);
  bool loadStartState();

  netplay::BridgeRollbackCore m_core;
  netplay::Rollback m_rb;
  int m_nKeyListFrame = -1;
  std::deque<_NetInput> m_unacked;  // relay mode
  KeyPair m_keyList[kKeyListFrames];
  int m_nKeyListCount = 0;
  bool m_bResetLoad = false;
  bool m_bSpectWaiting = true;
  bool m_bSideMenu = true;
  int m_frameLimit = -1;
  bool m_finalSent = false;
  bool m_settledNoted = false;
  std::function<void()> m_settledHook;
  int m_inputsSent = 0, m_inputsReceived = 0;
  int m_datagramsSent = 0, m_datagramBytes = 0, m_maxUnacked = 0;
  int m_lateInputs = 0;  // relay inputs that came after their frame was final
  int m_keyListsSent = 0, m_keyListFrames = 0, m_spectFrames = 0, m_resets = 0, m_statesLoaded = 0;

  // Relay link: pointers change under m_relayLinkMutex (and the session lock), like the TCP link's.
  MsgQueue m_relayQueue;
  std::mutex m_relayLinkMutex;
  Socket* m_pRelaySocket = nullptr;
  UdpListerner* m_pRelayListener = nullptr;
  std::atomic<bool> m_relayStopping{false};
};

namespace netplay {
// Installs the session maker: the two-player kind makes a NetPlayService, the four-player kind a
// NetPlayServiceMulti. Called once at start-up, before the first ROM load.
void installNetPlayServices();
}  // namespace netplay
