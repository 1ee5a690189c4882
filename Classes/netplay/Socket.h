// Netplay endpoint (TCP or UDP) and its receive thread. The owner creates the socket, gives it a
// reassembler and a listener, then calls Connect or Accept on its own thread; the listener's
// OnOpen runs there, then the receive thread starts. Teardown: DestroyLink below.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "netplay/ByteBuf.h"
#include "netplay/CThread.h"
#include "netplay/Protocal.h"

#include <string>

class Socket;

// Time of day in microseconds, formed in 64 bits.
int64_t ticker();

// What one link may make the library hold, and how long each wait on it may last. The defaults
// leave room for a slow mobile match (a whole saved state over a few KB/s, a stalled radio); the
// session reads each from its setting before every connect or accept. 0 turns a time limit off.
struct LinkLimits {
  size_t maxQueuedMessages = 4096;
  size_t maxQueuedBytes = size_t(8) << 20;
  int helloMs = 60000;    // link open until the peer's hello (or hello result) arrived
  int frameMs = 60000;    // a frame's first byte until its last
  int sendMs = 60000;     // one frame's send, once the peer stops taking bytes
  int silenceMs = 90000;  // nothing at all received: the link counts as lost
};


class SocketListerner : public CThread {
 public:
  SocketListerner() : m_bExit(0), m_context(nullptr) {}
  ~SocketListerner() override;

  void SetContext(Socket* s) { m_context = s; }
  Socket* GetContext() const { return m_context; }
  // Asks the receive loop to stop after the frames of the current read.
  void Exit() { m_bExit.store(1); }
  bool IsExiting() const { return m_bExit.load() == 1; }

  // Receives ownership of the frame (positioned at offset 0, length field first).
  virtual void OnMessage(Socket* s, ByteBuf* frame) = 0;
  // byExit: the loop ended because the exit flag was set; false: Connect or Accept failed.
  virtual void OnClose(Socket* s, bool byExit) = 0;
  // On the thread that called Connect or Accept, before the receive thread starts.
  virtual void OnOpen(Socket* s) = 0;
  virtual void OnError(Socket* s, const char* text) = 0;

  // Limits of the link, set before Connect or Accept.
  void SetLimits(const LinkLimits& limits) { m_limits = limits; }
  // The peer's hello (or hello result) arrived: the hello time limit no longer applies.
  void MarkGreeted() { m_greeted.store(true); }
  bool IsGreeted() const { return m_greeted.load(); }

  // For handlers on the receive thread: takes a session mutex in short timed slices and gives
  // up once the exit flag is set, so a teardown that holds the mutex and joins us cannot hang.
  template <class TimedMutex>
  bool LockUnlessExiting(TimedMutex& m);

 protected:
  void Run() override;
  void RunTcp();
  void RunUdp();

  std::atomic<char> m_bExit;
  Socket* m_context;
  LinkLimits m_limits;
  std::atomic<bool> m_greeted{false};
};

class Socket {
 public:
  enum { KIND_TCP = 1, KIND_UDP = 2 };
  static const int kRecvBufferSize = 65536;
  static const int kUdpReadSize = 1024;

  explicit Socket(char kind);
  virtual ~Socket();  // closes what is open, destroys the reassembler
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int GetSocketId() const { return m_fd.load(); }
  SocketListerner* GetListerner() const { return m_listener; }
  Protocal* GetProtocal() const { return m_protocal; }
  void SetProtocal(Protocal* p);  // takes ownership
  void SetListerner(SocketListerner* l);
  bool IsTcp() const { return m_kind == KIND_TCP; }
  bool IsAcceptor() const { return m_acceptor == 1; }

  // 0 when connected (TCP) or ready (UDP) and the receive thread runs; -1 after OnClose(false).
  // Blocks the caller for the TCP connect.
  int Connect(const char* host, unsigned short port);
  // LAN host: waits for one TCP peer (Shutdown from another thread abandons the wait), or binds
  // UDP. 0 on success; -1 after a logged failure and OnClose(false).
  int Accept(unsigned short port);
  // Shuts both descriptors down without closing them: wakes a blocked recv, send, accept or
  // connect. Safe from any thread at any time; later calls on this socket fail.
  void Shutdown();
  // Shutdown, then closes the listening and the connected descriptors. Returns the close result
  // of the connected descriptor, -1 when it was already closed. Close only after the receive
  // thread has been joined (DestroyLink does it in that order).
  int Close();
  // Sends the frame's bytes from its reader index; scrambles TCP frames after the length field in
  // place. Whole frames never interleave across threads. TCP: never waits for the peer: what the
  // system does not take at once waits in the socket's outgoing buffer, which the receive thread
  // hands on as the peer reads; bytes taken (the frame's size), 0 on failure (after the listener's
  // OnError), also when the outgoing buffer would pass its bound. UDP: 0.
  int Send(ByteBuf* frame);
  // Outgoing buffer bound and how long it may wait without the peer taking a byte (0: no limit).
  void SetSendLimits(size_t maxPendingBytes, int stallMs);
  // Receive thread: hands waiting bytes on without blocking; false on a send error.
  bool FlushPending();
  bool HasPending();
  // Waiting bytes have made no progress for longer than the stall limit.
  bool SendStalled(int64_t nowMs);
  // One datagram; its sender becomes the peer address. Size, 0 for a datagram to skip (empty, or
  // from an address the relay filter refuses), -1 on error or after Shutdown.
  int Recv(char* buffer, int size);

  // Port actually bound by Accept (also while it still waits for the peer), or the local port of a
  // connected/prepared socket; 0 when none.
  unsigned short GetLocalPort() const { return m_localPort.load(); }
  // UDP client sockets keep only datagrams whose source IPv4 address is the one they send to.
  void SetSourceFilter(bool on) { m_filterSource = on; }
  bool IsShutdown() const { return m_shutdown.load(); }

  // Local address Accept binds to; default any interface (the LAN host's peer is remote).
  static void SetBindAddress(const char* dottedIpv4);

 private:
  int Fail(const char* text);  // logs (when text), closes what is open, OnClose(false), -1
  bool Track(int fd, bool listening);  // stores a descriptor unless a Shutdown came first

  char m_kind;
  char m_acceptor;
  sockaddr_in m_peer;
  sockaddr_in m_sendAddr;
  const char* m_host;
  unsigned short m_port;
  std::atomic<int> m_fd;
  std::atomic<int> m_listenFd;
  SocketListerner* m_listener;
  Protocal* m_protocal;
  std::atomic<unsigned short> m_localPort;
  std::atomic<bool> m_shutdown;
  std::atomic<bool> m_havePeer;
  bool m_filterSource;
  std::mutex m_fdLock;    // descriptor life: open, shutdown, close
  std::mutex m_sendLock;  // held from scrambling to the last byte of a frame (sent or buffered)
  std::string m_out;      // scrambled bytes the system has not taken yet (m_sendLock)
  size_t m_outAt = 0;
  int64_t m_outProgressMs = 0;
  size_t m_maxPending = size_t(8) << 20;
  int m_stallMs = 0;
  std::mutex m_peerLock;  // UDP peer address (written by the receive thread, read by senders)
};

// Teardown of one link in the only safe order: exit flag, shut the socket down, join the receive
// thread, destroy socket and listener; both pointers become null. Refuses (returns false, nothing
// done) when called on that receive thread: hand the teardown to another thread.
bool DestroyLink(Socket*& socket, SocketListerner*& listener);

template <class TimedMutex>
bool SocketListerner::LockUnlessExiting(TimedMutex& m) {
  while (!IsExiting()) {
    if (m.try_lock_for(std::chrono::milliseconds(5))) return true;
  }
  return false;
}
