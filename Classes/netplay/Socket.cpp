#include "netplay/Socket.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "netplay/CEnDeCode.h"
#include "netplay/NetLog.h"

namespace {
std::atomic<uint32_t> g_bindAddr{htonl(INADDR_ANY)};

unsigned short localPortOf(int fd) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}
}  // namespace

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

Socket::~Socket() {
  Close();
  delete m_protocal;
}

void Socket::SetBindAddress(const char* dottedIpv4) {
  in_addr a;
  if (dottedIpv4 && inet_pton(AF_INET, dottedIpv4, &a) == 1)
    g_bindAddr = a.s_addr;
  else
    g_bindAddr = htonl(INADDR_ANY);
}

void Socket::SetProtocal(Protocal* p) {
  if (p == m_protocal) return;
  delete m_protocal;
  m_protocal = p;
}

void Socket::SetListerner(SocketListerner* l) {
  m_listener = l;
  if (l) l->SetContext(this);
}

bool Socket::Track(int fd, bool listening) {
  std::lock_guard<std::mutex> lock(m_fdLock);
  if (m_shutdown) return false;
  (listening ? m_listenFd : m_fd) = fd;
  return true;
}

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
  if (!host || inet_pton(AF_INET, host, &addr.sin_addr) != 1) return Fail("Connect bad host address");
  {
    std::lock_guard<std::mutex> lock(m_peerLock);
    m_peer = addr;
    m_sendAddr = addr;
  }
  if (IsTcp()) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail("Connect create socket error");
    if (!Track(fd, false)) {
      close(fd);
      return Fail("Connect abandoned");
    }
    int r;
    do {
      r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR && !m_shutdown);
    if (r != 0 || m_shutdown) return Fail("Connect connect socket error");
    int one = 1;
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
  m_listener->OnOpen(this);
  if (m_listener->Start() < 0) return Fail("Connect cannot start the receive thread");
  return 0;
}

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
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(lfd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return Fail("Accept bind socket error");
    if (listen(lfd, 10) != 0) return Fail("Accept listen socket error");
    m_localPort = localPortOf(lfd);
    sockaddr_in from;
    socklen_t len;
    int fd;
    do {
      len = sizeof from;
      fd = accept4(lfd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR && !m_shutdown);
    if (fd < 0 || m_shutdown) {
      if (fd >= 0) close(fd);
      return Fail("Accept accept socket error");
    }
    {
      std::lock_guard<std::mutex> lock(m_fdLock);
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

void Socket::Shutdown() {
  std::lock_guard<std::mutex> lock(m_fdLock);
  m_shutdown = true;
  int l = m_listenFd.load();
  if (l >= 0) shutdown(l, SHUT_RDWR);
  int f = m_fd.load();
  if (f >= 0) shutdown(f, SHUT_RDWR);
}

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
      to = m_acceptor ? m_peer : m_sendAddr;
    }
    if (fd < 0) return 0;
    ssize_t n = sendto(fd, frame->GetRaw(), size_t(frame->ReadableBytes()), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0) NETLOG("udp send error %d", errno);
    return 0;
  }
  bool failed = false;
  int total = 0;
  {
    std::lock_guard<std::mutex> sendGuard(m_sendLock);
    int fd = m_fd.load();
    if (fd < 0) {
      NETLOG("Socket send on a closed socket");
      return 0;
    }
    CEnDeCode::EnCode(reinterpret_cast<unsigned char*>(frame->GetRaw()) + 4,
                      unsigned(frame->WriterIndex() - 4));
    while (frame->ReadableBytes() > 0) {
      ssize_t n = send(fd, frame->GetRaw() + frame->ReaderIndex(), size_t(frame->ReadableBytes()),
                       MSG_NOSIGNAL);
      if (n > 0) {
        frame->ReaderIndex(frame->ReaderIndex() + int(n));
        total += int(n);
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN) && !m_shutdown) continue;
      failed = true;
      break;
    }
  }
  if (failed) {
    NETLOG("Socket send error");
    if (m_listener) m_listener->OnError(this, nullptr);
    return 0;
  }
  return total;
}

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
  if (m_shutdown) {
    errno = ESHUTDOWN;
    return -1;
  }
  if (n == 0) return 0;
  if (m_filterSource) {
    std::lock_guard<std::mutex> lock(m_peerLock);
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

bool DestroyLink(Socket*& socket, SocketListerner*& listener) {
  if (listener && listener->IsCurrentThread()) {
    NETLOG("DestroyLink refused on its own receive thread");
    return false;
  }
  if (listener) listener->Exit();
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
  while (m_bExit.load() != 1) {
    int fd = ctx->GetSocketId();
    ssize_t n = fd >= 0 ? recv(fd, rb->GetRaw(), size_t(Socket::kRecvBufferSize), 0) : -1;
    int err = errno;
    NETLOG("tcp recv %d\n", int(n));
    if (n < 0 && err == EINTR && !ctx->IsShutdown()) continue;
    if (n < 1) {
      NETLOG("Socket recv error");
      delete rb;
      OnError(ctx, nullptr);
      return;
    }
    rb->ReaderIndex(0);
    rb->WriterIndex(int(n));
    while (ByteBuf* frame = proto->TranslateFrame(rb)) {
      CEnDeCode::DeCode(reinterpret_cast<unsigned char*>(frame->GetRaw()) + 4,
                        unsigned(frame->Capacity() - 4));
      OnMessage(ctx, frame);
    }
    if (proto->Failed()) {
      NETLOG("Socket recv error: frame refused");
      delete rb;
      OnError(ctx, nullptr);
      return;
    }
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
