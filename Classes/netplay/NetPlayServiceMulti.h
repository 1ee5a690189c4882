// The netplay session of the battle rooms for up to four players (start modes 9 and 10): every
// client sends its pad word to the server, the server hands one key set per frame (a pad word per
// seat) to all, and each client feeds its core only from these key sets (MultiKeySets). The room's
// transport is always TCP. Update and everything it calls run on the runner thread under the session
// lock; the loading scene calls Update(0) on the UI thread until the network is ready.
#pragma once
#include "netplay/MultiKeySets.h"
#include "netplay/NetPlay.h"

class NetPlayServiceMulti : public NetPlay {
 public:
  NetPlayServiceMulti();
  ~NetPlayServiceMulti() override;

  // NetPlay::Init, then the battle reporter chosen by the room's game id (or none).
  int Init() override;
  void Connect(char* host, unsigned short port, char* secondHost, unsigned short secondPort) override;
  void Accept(unsigned short port, unsigned short secondPort) override;
  // Destroys the battle reporter, then the base teardown.
  int Disconnect() override;

  void handleBattleStart(ByteBuf& b) override;
  void handleUserEnd(ByteBuf& b) override;
  void handleUserOutline(ByteBuf& b) override;
  void handleFrameUpdate(ByteBuf& b) override;
  void handleNotifyReset(ByteBuf& b) override;
  void handleBattleEnd() override;

  void sendBattleStart(const char* text) override;
  void sendBattleResult(const char* text) override;
  void sendBattleResultEnd(const char* text) override;
  void sendFrameUpdate(_NetInput& input) override;

  void startNetPlay() override;
  void afterSendState() override;
  void afterLoadState() override;
  // One frame's preparation; the third argument has no effect here.
  int netFrameUpdate(bool save, bool newInput, bool keepLocalRing);
  using NetPlay::netFrameUpdate;
  int Update(int key) override;
  void reUpdateEmu() override;

  static bool isKeyEquals(int* a, int* b);

  // Observation (tests, the host's scripted runs); under the session lock.
  int netFrame();
  int confirmedFrame();
  bool isMaster();
  netplay::MultiKeySets::Stats keySetStats();

 protected:
  bool dispatchQueued(unsigned short cmd, ByteBuf& b) override;
  const char* serviceName() const override { return "NetPlayServiceMulti"; }

 private:
  // What the key-set loop asks of the session.
  struct Hooks final : netplay::MultiHooks {
    explicit Hooks(NetPlayServiceMulti& s) : s(s) {}
    bool connected() override;
    bool roomSilent() override;
    int gamePlayers() override;
    void sendPing() override;
    void sendFrameUpdate(NetInput& input) override;
    void sendLoadState(char reason) override;
    void sendChangeMaster() override;
    void sendRamCheck(int frame) override;
    void syncState() override;
    void reporterUpdate() override;
    int macroKey(int rawKey) override;
    int translateKey(int padWord) override;
    void recordRam(int frame) override;
    bool ramMismatch(int frame) override;
    void postPicture() override;
    void rolledBack(int frame) override;
    NetPlayServiceMulti& s;
  };

  // One battle-text message (start, result, result end), sent only while seated and connected.
  template <class M>
  void sendBattleText(const char* name, const char* text);

  int autoCoin(int key);
  int coinMacro(int key);
  void confirmReports();

  Hooks m_hooks{*this};
  netplay::BridgeMultiCore m_core;
  netplay::MultiKeySets m_keys;
};

namespace netplay {
// The service for the four-player kind (emu::NetPlayKind::Multi) of the session maker.
NetPlay* makeMultiService();
}  // namespace netplay
