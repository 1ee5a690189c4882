/*
 * Carries length-prefixed frames over one TCP or UDP socket, as the connecting side or the hosting
 * side. A listener and a reassembler must be set first; Connect or Accept then opens the
 * descriptor, reports OnOpen and starts the listener, whose Run loop turns received bytes into
 * frames for OnMessage. Send writes on the caller's thread, and what TCP does not take at once
 * waits in m_out until the receive loop flushes it. m_fdLock guards opening and closing of
 * descriptors, m_sendLock the outgoing bytes, m_peerLock the addresses; where the first two are
 * both held, m_sendLock is taken first. DestroyLink takes a running link down in the required
 * order.
 */
#include "netplay/Socket.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "netplay/CEnDeCode.h"
#include "netplay/NetLog.h"

namespace {
// Process-wide and in network byte order. Accept reads it when it binds, so a change touches later
// hosts, not sockets already bound.
std::atomic<uint32_t> g_bindAddr{htonl(INADDR_ANY)};

// Asks the system for the port really bound, which is the one way to learn it after a bind to port
// 0. Returns 0 when the query fails.
unsigned short localPortOf(int fd) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}
}  // namespace

// Wall-clock time in microseconds; the send and receive code divides it by 1000 to compare with
// limits in milliseconds.
int64_t ticker() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return int64_t(tv.tv_sec) * 1000000 + int64_t(tv.tv_usec);
}

// ---------------------------------------------------------------------------------------------
// Socket

Socket::Socket(char kind)
    : m_kind(kind == KIND_TCP ? char(KIND_TCP) : char(KIND_UDP)),
      m_acceptor(0),
      m_peer(),
      m_sendAddr(),
      m_host(nullptr),
      m_port(0),
      m_fd(-1),
      m_listenFd(-1),
      m_listener(nullptr),
      m_protocal(nullptr),
      m_localPort(0),
      m_shutdown(false),
      m_havePeer(false),
      m_filterSource(true) {}

// Close comes first, then the reassembler goes, because the socket owns it. The listener is not
// deleted here; DestroyLink does that.
Socket::~Socket() {
  Close();
  delete m_protocal;
}

// Null or text that is not a dotted IPv4 address falls back to all interfaces instead of reporting
// an error.
void Socket::SetBindAddress(const char* dottedIpv4) {
  in_addr a;
  if (dottedIpv4 && inet_pton(AF_INET, dottedIpv4, &a) == 1)
    g_bindAddr = a.s_addr;
  else
    g_bindAddr = htonl(INADDR_ANY);
}

// Takes ownership and deletes the previous reassembler. Setting the same pointer again must do
// nothing, or the one still in use would be deleted.
void Socket::SetProtocal(Protocal* p) {
  if (p == m_protocal) return;
  delete m_protocal;
  m_protocal = p;
}

// The listener gets this socket as its context, without which Run returns at once.
void Socket::SetListerner(SocketListerner* l) {
  m_listener = l;
  if (l) l->SetContext(this);
}

// Publishes a new descriptor unless Shutdown came first. Both hold m_fdLock, so either Shutdown
// sees the descriptor and wakes its user, or this returns false and the caller must close the
// descriptor itself.
bool Socket::Track(int fd, bool listening) {
  std::lock_guard<std::mutex> lock(m_fdLock);
  if (m_shutdown) return false;
  (listening ? m_listenFd : m_fd) = fd;
  return true;
}

// Common failure exit of Connect and Accept: closes the tracked descriptors, reports OnClose with
// false and returns -1 for the caller to pass on.
int Socket::Fail(const char* text) {
  if (text) NETLOG("%s", text);
  {
    std::lock_guard<std::mutex> sendGuard(m_sendLock);
    std::lock_guard<std::mutex> lock(m_fdLock);
    int l = m_listenFd.exchange(-1);
    if (l >= 0) close(l);
    int f = m_fd.exchange(-1);
    if (f >= 0) close(f);
  }
  // Called after both locks are released, since they are not recursive and a callback that sends
  // or closes would block on them.
  if (m_listener) m_listener->OnClose(this, false);
  return -1;
}

int Socket::Connect(const char* host, unsigned short port) {
  m_host = host;
  m_port = port;
  m_acceptor = 0;
  if (!m_listener || !m_protocal) return Fail("Connect without listener or reassembler");
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Only a numeric IPv4 address is accepted; no name lookup is done.
  if (!host || inet_pton(AF_INET, host, &addr.sin_addr) != 1) return Fail("Connect bad host address");
  {
    std::lock_guard<std::mutex> lock(m_peerLock);
    m_peer = addr;
    // m_sendAddr stays the address asked for, while Recv overwrites m_peer with the source of each
    // datagram it accepts.
    m_sendAddr = addr;
  }
  if (IsTcp()) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail("Connect create socket error");
    if (!Track(fd, false)) {
      // Fail closes only tracked descriptors, so this one has to be closed by hand.
      close(fd);
      return Fail("Connect abandoned");
    }
    int r;
    do {
      r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR && !m_shutdown);
    if (r != 0 || m_shutdown) return Fail("Connect connect socket error");
    int one = 1;
    // Input frames are small; without this the system may hold them back to join them with later
    // ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_localPort = localPortOf(fd);
  } else {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail("Connect create UDP socket error");
    if (!Track(fd, false)) {
      close(fd);
      return Fail("Connect abandoned");
    }
    // Bound to an ephemeral port at once, so the receive loop reads a real port before the first
    // datagram goes out.
    sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return Fail("Connect bind UDP socket error");
    m_localPort = localPortOf(fd);
    NETLOG("udp socket created addr = %d, port = %d", int(addr.sin_addr.s_addr), int(port));
  }
  // OnOpen runs before the receive thread starts, so the listener hears of the link before its
  // first message.
  m_listener->OnOpen(this);
  if (m_listener->Start() < 0) return Fail("Connect cannot start the receive thread");
  return 0;
}

// Hosting side. For TCP it blocks until one peer connects or Shutdown ends the wait; for UDP it
// only binds and returns, and the peer becomes known later in Recv.
int Socket::Accept(unsigned short port) {
  m_port = port;
  m_acceptor = 1;
  if (!m_listener || !m_protocal) return Fail("Accept without listener or reassembler");
  sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = g_bindAddr.load();
  local.sin_port = htons(port);
  if (IsTcp()) {
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0) return Fail("Accept create socket error");
    if (!Track(lfd, true)) {
      close(lfd);
      return Fail("Accept abandoned");
    }
    int one = 1;
    // Lets the host bind the same port again while connections of an earlier session linger in
    // TIME_WAIT.
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(lfd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return Fail("Accept bind socket error");
    if (listen(lfd, 10) != 0) return Fail("Accept listen socket error");
    m_localPort = localPortOf(lfd);
    sockaddr_in from;
    socklen_t len;
    int fd;
    do {
      // accept4 overwrites the length, so it is set anew before each try.
      len = sizeof from;
      fd = accept4(lfd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR && !m_shutdown);
    if (fd < 0 || m_shutdown) {
      if (fd >= 0) close(fd);
      return Fail("Accept accept socket error");
    }
    {
      std::lock_guard<std::mutex> lock(m_fdLock);
      // One peer is all a link serves, so listening ends here. The exchange under m_fdLock keeps
      // Shutdown and Close from using a descriptor number that is already closed.
      int l = m_listenFd.exchange(-1);
      if (l >= 0) close(l);
    }
    NETLOG("close linsten socket");
    if (!Track(fd, false)) {
      close(fd);
      return Fail("Accept abandoned");
    }
    {
      std::lock_guard<std::mutex> lock(m_peerLock);
      m_peer = from;
      m_havePeer = true;
    }
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  } else {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail("Accept create UDP socket error");
    if (!Track(fd, false)) {
      close(fd);
      return Fail("Accept abandoned");
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return Fail("Accept bind UDP socket error");
    m_localPort = localPortOf(fd);
    m_filterSource = false;  // the host learns its peer from the first datagram
  }
  m_listener->OnOpen(this);
  if (m_listener->Start() < 0) return Fail("Accept cannot start the receive thread");
  return 0;
}

// Wakes threads blocked on the descriptors but leaves closing to Close, so a number still in use
// cannot be reused by the system meanwhile. The flag is permanent: nothing here clears it, and
// Track refuses from then on.
void Socket::Shutdown() {
  std::lock_guard<std::mutex> lock(m_fdLock);
  m_shutdown = true;
  int l = m_listenFd.load();
  if (l >= 0) shutdown(l, SHUT_RDWR);
  int f = m_fd.load();
  if (f >= 0) shutdown(f, SHUT_RDWR);
}

// Returns -1 when no data descriptor was open, even if a listening one was closed; a second call
// is therefore harmless but also gives -1.
int Socket::Close() {
  Shutdown();
  std::lock_guard<std::mutex> sendGuard(m_sendLock);  // a sender woken by the shutdown lets go first
  std::lock_guard<std::mutex> lock(m_fdLock);
  int l = m_listenFd.exchange(-1);
  if (l >= 0) close(l);
  int f = m_fd.exchange(-1);
  if (f < 0) return -1;
  return close(f);
}

// TCP returns the full frame length, header included, even if part of it is only queued. UDP
// returns 0 whether or not the datagram went out, and so do refusals and failures, so 0 alone does
// not tell an error.
int Socket::Send(ByteBuf* frame) {
  if (!frame || frame->WriterIndex() < 4 || frame->ReaderIndex() != 0) {
    NETLOG("Socket send refused: not a whole frame");
    return 0;
  }
  if (!IsTcp()) {
    std::lock_guard<std::mutex> sendGuard(m_sendLock);
    int fd = m_fd.load();
    sockaddr_in to;
    {
      std::lock_guard<std::mutex> lock(m_peerLock);
      if (m_acceptor && !m_havePeer) return 0;  // nobody has written to the host yet
      // The host answers whoever wrote last; the connecting side keeps to its fixed target.
      to = m_acceptor ? m_peer : m_sendAddr;
    }
    if (fd < 0) return 0;
    ssize_t n = sendto(fd, frame->GetRaw(), size_t(frame->ReadableBytes()), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0) NETLOG("udp send error %d", errno);
    return 0;
  }
  bool failed = false;
  const char* why = "Socket send error";
  int total = 0;
  {
    std::lock_guard<std::mutex> sendGuard(m_sendLock);
    int fd = m_fd.load();
    if (fd < 0) {
      NETLOG("Socket send on a closed socket");
      return 0;
    }
    // The payload is coded in place and the 4 length bytes stay plain, since the receiver needs
    // them to cut the frame before decoding. The buffer is changed by this, so the same frame must
    // not be sent twice. UDP frames are not coded in either direction.
    CEnDeCode::EnCode(reinterpret_cast<unsigned char*>(frame->GetRaw()) + 4,
                      unsigned(frame->WriterIndex() - 4));
    const char* p = frame->GetRaw() + frame->ReaderIndex();
    size_t left = size_t(frame->ReadableBytes());
    total = int(left);
    // Behind bytes already waiting, a frame waits too: frames leave in order.
    while (left > 0 && m_outAt >= m_out.size()) {
      ssize_t n = send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        p += n;
        left -= size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR && !m_shutdown) continue;
      // A full system buffer is no error: the unsent rest goes to m_out below.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !m_shutdown) break;
      failed = true;
      break;
    }
    if (!failed && left > 0) {
      size_t waiting = m_out.size() - m_outAt;
      // With a limit of 1000 and 700 bytes waiting, a rest of 200 is queued and one of 400 fails
      // the link. Dropping just that frame is no choice, as part of it may already be out.
      if (waiting + left > m_maxPending) {
        why = "Socket send: the peer takes no bytes and the outgoing buffer is full";
        failed = true;
      } else {
        if (waiting == 0) {
          m_out.clear();
          m_outAt = 0;
          // The stall clock starts when the queue stops being empty; appending to a waiting queue
          // must not restart it, or steady sending would hide a stuck peer.
          m_outProgressMs = ticker() / 1000;
        }
        m_out.append(p, left);
      }
    }
    frame->ReaderIndex(frame->WriterIndex());
  }
  if (failed) {
    NETLOG("%s", why);
    // Reported after m_sendLock is released, so the listener may call back into the socket.
    if (m_listener) m_listener->OnError(this, nullptr);
    return 0;
  }
  return total;
}

void Socket::SetSendLimits(size_t maxPendingBytes, int stallMs) {
  std::lock_guard<std::mutex> sendGuard(m_sendLock);
  m_maxPending = maxPendingBytes;
  m_stallMs = stallMs;
}

bool Socket::HasPending() {
  std::lock_guard<std::mutex> sendGuard(m_sendLock);
  return m_outAt < m_out.size();
}

// Sends queued bytes until the queue is empty or the system takes no more; both give true. False
// means the link is broken or closed.
bool Socket::FlushPending() {
  std::lock_guard<std::mutex> sendGuard(m_sendLock);
  int fd = m_fd.load();
  if (fd < 0) return false;
  while (m_outAt < m_out.size()) {
    ssize_t n = send(fd, m_out.data() + m_outAt, m_out.size() - m_outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      m_outAt += size_t(n);
      m_outProgressMs = ticker() / 1000;
      continue;
    }
    if (n < 0 && errno == EINTR && !m_shutdown) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !m_shutdown) break;
    return false;
  }
  if (m_outAt >= m_out.size()) {
    m_out.clear();
    m_outAt = 0;
  } else if (m_outAt > (size_t(1) << 20) && m_outAt > m_out.size() / 2) {
    // Sent bytes are cut off only when they pass 1 MiB and make up over half the buffer: with
    // 1,600,000 of 3,000,000 sent, 1,400,000 move to the front. Erasing after each send would copy
    // the rest again and again.
    m_out.erase(0, m_outAt);
    m_outAt = 0;
  }
  return true;
}

bool Socket::SendStalled(int64_t nowMs) {
  std::lock_guard<std::mutex> sendGuard(m_sendLock);
  // True only while bytes wait. With a limit of 5000 and the last progress at 10000, it turns true
  // at 15001; a limit of 0 or less switches it off.
  return m_stallMs > 0 && m_outAt < m_out.size() && nowMs - m_outProgressMs > m_stallMs;
}

// Reads one datagram for RunUdp. 0 means nothing to handle (empty or from a foreign address) and
// the loop goes on; -1 leaves the cause in errno.
int Socket::Recv(char* buffer, int size) {
  int fd = m_fd.load();
  if (fd < 0 || m_shutdown || !buffer || size <= 0) {
    errno = EBADF;
    return -1;
  }
  sockaddr_in from;
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd, buffer, size_t(size), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return -1;
  // A shutdown can end recvfrom with 0, which would pass for an empty datagram and keep the loop
  // spinning, so it is turned into an error.
  if (m_shutdown) {
    errno = ESHUTDOWN;
    return -1;
  }
  if (n == 0) return 0;
  if (m_filterSource) {
    std::lock_guard<std::mutex> lock(m_peerLock);
    // Only the IP address is compared, so the other side may answer from a different port.
    if (from.sin_addr.s_addr != m_sendAddr.sin_addr.s_addr) {
      char text[INET_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      NETLOG("udp datagram from %s dropped: not the relay", text);
      return 0;
    }
  }
  std::lock_guard<std::mutex> lock(m_peerLock);
  m_peer = from;
  m_havePeer = true;
  return int(n);
}

// Returns false and leaves both objects alone when called on the receive thread, which cannot wait
// for its own end. Otherwise both pointers come back null.
bool DestroyLink(Socket*& socket, SocketListerner*& listener) {
  if (listener && listener->IsCurrentThread()) {
    NETLOG("DestroyLink refused on its own receive thread");
    return false;
  }
  if (listener) listener->Exit();
  // Shutdown must come before End, because the loop may be blocked in a receive. The deletes come
  // last, since the loop uses the socket and its reassembler until it finishes.
  if (socket) socket->Shutdown();
  if (listener) listener->End();
  delete socket;
  socket = nullptr;
  delete listener;
  listener = nullptr;
  return true;
}

// ---------------------------------------------------------------------------------------------
// SocketListerner: the receive loop

SocketListerner::~SocketListerner() {}

// Body of the receive thread. Leaving a loop through m_bExit reports OnClose with true; a broken
// link reports OnError instead.
void SocketListerner::Run() {
  if (!m_context || !m_context->GetProtocal()) {
    NETLOG("SocketListerner without socket or reassembler");
    return;
  }
  if (m_context->IsTcp())
    RunTcp();
  else
    RunUdp();
}

void SocketListerner::RunTcp() {
  Socket* ctx = m_context;
  Protocal* proto = ctx->GetProtocal();
  ByteBuf* rb = new ByteBuf(Socket::kRecvBufferSize);
  auto nowMs = [] { return ticker() / 1000; };
  const int64_t opened = nowMs();
  int64_t frameStart = -1;  // first byte of a frame not yet whole
  char why[128];
  // Frees the receive buffer, so each use has to return from the loop at once.
  auto fail = [&](const char* text) {
    NETLOG("%s", text);
    delete rb;
    OnError(ctx, nullptr);
  };
  ctx->SetSendLimits(m_limits.maxQueuedBytes, m_limits.sendMs);
  // Waits in short slices, so that each time limit is looked at while nothing arrives.
  while (m_bExit.load() != 1) {
    int fd = ctx->GetSocketId();
    if (fd < 0) return fail("Socket recv error");
    // POLLOUT is asked for only while bytes wait; an idle socket is nearly always writable and
    // would make poll return at once, over and over.
    pollfd pfd{fd, short(POLLIN | (ctx->HasPending() ? POLLOUT : 0)), 0};
    int r = poll(&pfd, 1, 100);
    if (r < 0 && errno != EINTR) return fail("Socket recv error");
    const int64_t now = nowMs();
    if (r > 0 && (pfd.revents & POLLOUT) && !ctx->FlushPending()) return fail("Socket send error");
    if (ctx->SendStalled(now)) {
      snprintf(why, sizeof why, "tcp link lost: the peer took no bytes for %d ms", m_limits.sendMs);
      return fail(why);
    }
    if (!IsGreeted() && m_limits.helloMs > 0 && now - opened > m_limits.helloMs) {
      snprintf(why, sizeof why, "tcp link dropped: no hello within %d ms", m_limits.helloMs);
      return fail(why);
    }
    if (frameStart >= 0 && m_limits.frameMs > 0 && now - frameStart > m_limits.frameMs) {
      snprintf(why, sizeof why, "tcp link dropped: a frame took longer than %d ms", m_limits.frameMs);
      return fail(why);
    }
    // Hang-up and error events go on to recv too, which then reports the end or the error.
    if (r <= 0 || !(pfd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = recv(fd, rb->GetRaw(), size_t(Socket::kRecvBufferSize), MSG_DONTWAIT);
    // Copied before logging, which may change errno.
    int err = errno;
    NETLOG("tcp recv %d\n", int(n));
    if (n < 0 && (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) && !ctx->IsShutdown()) continue;
    if (n < 1) return fail("Socket recv error");
    rb->ReaderIndex(0);
    rb->WriterIndex(int(n));
    bool completed = false;
    while (ByteBuf* frame = proto->TranslateFrame(rb)) {
      // Undoes the coding done in Send, again past the 4 length bytes. Capacity is taken as the
      // whole frame length, so the reassembler must size its buffers exactly.
      CEnDeCode::DeCode(reinterpret_cast<unsigned char*>(frame->GetRaw()) + 4,
                        unsigned(frame->Capacity() - 4));
      // The loop does not touch the frame again or free it: ownership passes to the listener.
      OnMessage(ctx, frame);
      completed = true;
    }
    if (proto->Failed()) return fail("Socket recv error: frame refused");
    // The clock runs from a frame's first bytes, not its latest. With a limit of 5000, a frame
    // begun at 1000 is dropped after 6000 even if bytes came at 4000. If the read at 4000
    // completed it and began another, the clock restarts at 4000.
    if (!proto->InFrame())
      frameStart = -1;
    else if (frameStart < 0 || completed)
      frameStart = now;
  }
  delete rb;
  OnClose(ctx, true);
}

void SocketListerner::RunUdp() {
  Socket* ctx = m_context;
  Protocal* proto = ctx->GetProtocal();
  ByteBuf* rb = new ByteBuf(Socket::kRecvBufferSize);
  while (m_bExit.load() != 1) {
    int n = ctx->Recv(rb->GetRaw(), Socket::kUdpReadSize);
    int err = errno;
    NETLOG("udp recv size = %d", n);
    if (n < 0) {
      if ((err == EAGAIN || err == EINTR) && !ctx->IsShutdown()) continue;
      NETLOG("UDP Socket recv error");
      delete rb;
      OnError(ctx, nullptr);
      return;
    }
    if (n == 0) continue;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(rb->GetRaw());
    uint32_t len = n >= 4 ? (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                             (uint32_t(p[3]) << 24))
                          : 0;
    ByteBuf* frame = nullptr;
    // The announced length must fit the datagram: of 50 bytes, a length of 46 passes and 47 is
    // dropped. A short one would otherwise leave the reassembler in mid-frame, to swallow the
    // start of the next datagram. Bytes beyond the frame are ignored.
    if (n >= 4 && len <= uint32_t(n - 4)) {
      rb->ReaderIndex(0);
      rb->WriterIndex(n);
      frame = proto->TranslateFrame(rb);
    }
    if (!frame) {
      // A datagram is a frame of its own: a bad one costs only itself, the link goes on.
      NETLOG("UDP Socket recv data error: datagram of %d bytes dropped", n);
      continue;
    }
    OnMessage(ctx, frame);
    NETLOG("SocketListerner::Run() m_bExit = %d", int(m_bExit.load()));
  }
  delete rb;
  OnClose(ctx, true);
}
