// Session side of a link: what the receive threads hand over. TcpListerner and UdpListerner sort
// each received frame: urgent commands are handled on the receive thread at once, everything else
// is queued (with its frame) for the emulation runner thread. The session base implements
// NetLinkHandler; one handler may serve the TCP link and the UDP relay link (told apart by socket).
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>

#include "netplay/ByteBuf.h"
#include "netplay/Socket.h"

// One queued received frame; owns it.
struct MsgData {
  MsgData(unsigned short command, ByteBuf* frame) : cmd(command), data(frame) {}
  ~MsgData() { delete data; }
  MsgData(const MsgData&) = delete;
  MsgData& operator=(const MsgData&) = delete;
  unsigned short cmd;
  ByteBuf* data;  // reader positioned after the command code
};

// FIFO of received frames between a receive thread (push) and the runner (drain). The drain moves
// the whole batch out under the lock and the caller handles it outside, so handlers never run
// with the lock held and a push never waits behind a handler. Bounded in messages and bytes: the
// push that would pass either bound is refused, and so is every later one until clear().
class MsgQueue {
 public:
  enum Push { kQueued, kOverflow, kRefused };  // kOverflow: this push found the queue full
  MsgQueue() = default;
  ~MsgQueue() { clear(); }
  MsgQueue(const MsgQueue&) = delete;
  MsgQueue& operator=(const MsgQueue&) = delete;
  void setLimits(size_t maxMessages, size_t maxBytes);
  Push push(MsgData* m);                   // takes ownership; destroys what it refuses
  void drain(std::deque<MsgData*>& out);  // appends the batch to out; the caller owns it
  void clear();                            // destroys what is queued, accepts again
  size_t size() const;
  size_t bytes() const;                    // frame bytes held
  // Most messages and bytes held at once since resetPeak().
  size_t peakMessages() const;
  size_t peakBytes() const;
  void resetPeak();

 private:
  mutable std::mutex m_lock;
  std::deque<MsgData*> m_items;
  size_t m_bytes = 0;
  size_t m_maxMessages = LinkLimits().maxQueuedMessages;
  size_t m_maxBytes = LinkLimits().maxQueuedBytes;
  size_t m_peakMessages = 0, m_peakBytes = 0;
  bool m_full = false;
};

class NetLinkHandler {
 public:
  virtual ~NetLinkHandler() {}
  // Thread of Connect/Accept, before the receive thread starts (the TCP side sends its hello here).
  virtual void onLinkOpen(Socket* s) = 0;
  // Receive thread (byExit) or the Connect/Accept caller (connect or accept failed).
  virtual void onLinkClose(Socket* s, bool byExit) = 0;
  // Receive thread, or a sending thread whose send failed.
  virtual void onLinkError(Socket* s) = 0;
  // Receive thread; the frame is positioned after the command code and destroyed afterwards.
  virtual void onUrgentMessage(Socket* s, unsigned short cmd, ByteBuf& frame) = 0;
  // Receive thread; takes ownership (normally pushes onto the runner's queue).
  virtual void onQueuedMessage(Socket* s, MsgData* msg) = 0;
};

// Commands the TCP receive thread handles itself: hello, hello result, battle start notice, ping,
// both frame tests, user error, notice.
bool IsUrgentTcpCommand(unsigned short cmd);
// The UDP relay thread answers pings itself.
bool IsUrgentUdpCommand(unsigned short cmd);

class TcpListerner : public SocketListerner {
 public:
  explicit TcpListerner(NetLinkHandler* session) : m_session(session) {}
  ~TcpListerner() override;
  void OnMessage(Socket* s, ByteBuf* frame) override;
  void OnClose(Socket* s, bool byExit) override;
  void OnOpen(Socket* s) override;
  void OnError(Socket* s, const char* text) override;

 private:
  NetLinkHandler* m_session;
};

class UdpListerner : public SocketListerner {
 public:
  explicit UdpListerner(NetLinkHandler* service) : m_service(service) {}
  ~UdpListerner() override;
  void OnMessage(Socket* s, ByteBuf* frame) override;
  void OnClose(Socket* s, bool byExit) override;
  void OnOpen(Socket* s) override;
  void OnError(Socket* s, const char* text) override;

 private:
  NetLinkHandler* m_service;
};
