// Netplay session interface held by the session manager. The two concrete services (two players with
// spectators, up to four players) derive from it.
#pragma once
#include <cstdint>
#include <functional>

class GameData2Server;

class NetPlay {
 public:
  NetPlay() = default;
  virtual ~NetPlay() = default;

  virtual int Init() { return 0; }
  // Blocks for the TCP connect and the hello; the outcome also reaches EmuManager::networkFinish.
  virtual void Connect(char* host, unsigned short port, char* secondHost, unsigned short secondPort) = 0;
  // LAN host: waits on the calling thread until a peer has connected (or the service is disconnected).
  virtual void Accept(unsigned short port, unsigned short secondPort) = 0;
  virtual int Disconnect() { return 0; }
  virtual void OnSocketError() {}
  virtual void OnError() {}

  virtual void sendLogOut() {}
  virtual void sendSitdown(unsigned char seat) {}
  virtual void sendStandup() {}
  virtual void sendPromoteKick() {}
  virtual void sendKickReq(unsigned char seat) {}
  virtual void sendVoteKick(unsigned char vote) {}
  virtual void sendResetReq(unsigned char answer) {}
  virtual void sendOpreateSeat(unsigned char seat, unsigned char open) {}
  virtual void sendCoin() {}
  virtual void sendUpdateInfo() {}

  // One frame tick with the local player's untranslated pad word; 1 lets the caller run the core frame.
  virtual int Update(int key) = 0;

  // Keeps the pointer (the caller's array outlives the service) and the count, at most 4.
  virtual void setRamCheckAddr(int count, int* addresses);
  int ramCheckCount() const { return m_ramCount; }
  const int* ramCheckAddr() const { return m_ramAddr; }

 protected:
  int m_ramCount = 0;
  int* m_ramAddr = nullptr;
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
