/*
 * Plays one end of a framed TCP link on loopback, writing whole frames or raw bytes and reading
 * the answers. Body assembles little-endian fields, frame() adds the length and command and
 * scrambles them, and send() passes the result to sendRaw(). receive() undoes this with the same
 * key and keeps bytes beyond the returned frame in in_ for the next call. connectTo() has to
 * succeed before anything is sent or read.
 */
#include "advpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace adv {
namespace {

// Folds the key into 0..254, negative keys by magnitude. The default key gives 219, so frame()
// turns byte 0x01 into ~(1 + 219) = 0x23, and receive() gets 1 back from ~0x23 - 219.
unsigned char offsetOf(int key) {
  int r = key % 255;
  return (unsigned char)(r < 0 ? -r : r);
}

void put(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Body& Body::u8(uint8_t v) { put(b_, v, 1); return *this; }
Body& Body::i16(int16_t v) { put(b_, uint16_t(v), 2); return *this; }
Body& Body::i32(int32_t v) { put(b_, uint32_t(v), 4); return *this; }
Body& Body::i64(int64_t v) { put(b_, uint64_t(v), 8); return *this; }
Body& Body::raw(const std::string& bytes) { b_ += bytes; return *this; }
Body& Body::zeros(size_t n) { b_.append(n, '\0'); return *this; }

std::string frame(uint16_t cmd, const std::string& body, int key) {
  std::string f;
  // The length counts the two command bytes plus the body, not itself, and stays unscrambled so
  // that a reader can find the frame's end first.
  put(f, uint32_t(2 + body.size()), 4);
  put(f, cmd, 2);
  f += body;
  unsigned char k = offsetOf(key);
  for (size_t i = 4; i < f.size(); ++i) f[i] = char((unsigned char)~(unsigned char)((unsigned char)f[i] + k));
  return f;
}

std::string helloBody(uint64_t userId, int seat) {
  return Body().i32(1).i64(int64_t(userId)).i64(0).i64(0).u8(uint8_t(seat)).zeros(31).bytes();
}

Peer::~Peer() { close(); }

void Peer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Each attempt uses a fresh socket and drops any earlier link. At least one attempt is made, even
// with timeoutMs 0.
bool Peer::connectTo(int port, int timeoutMs, int rcvBuf) {
  int64_t end = nowMs() + timeoutMs;
  do {
    close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Set before connect because the receive window is negotiated during the handshake.
    if (rcvBuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (nowMs() < end);
  close();
  return false;
}

bool Peer::sendRaw(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed link into an error return; otherwise SIGPIPE could
    // end the test program.
    ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

bool Peer::send(uint16_t cmd, const std::string& body) { return sendRaw(frame(cmd, body, key_)); }

int Peer::receive(std::string* body, int timeoutMs) {
  int64_t end = nowMs() + timeoutMs;
  unsigned char k = offsetOf(key_);
  for (;;) {
    // Buffered bytes are tried before polling, since one recv may bring several frames. Six bytes
    // hold the length and command.
    if (in_.size() >= 6) {
      uint32_t n = uint32_t((unsigned char)in_[0]) | uint32_t((unsigned char)in_[1]) << 8 |
                   uint32_t((unsigned char)in_[2]) << 16 | uint32_t((unsigned char)in_[3]) << 24;
      // A length outside 2..2^21 gives -2, the same result as a closed link.
      if (n < 2 || n > (1u << 21)) return -2;
      if (in_.size() >= 4 + n) {
        std::string f = in_.substr(4, n);
        in_.erase(0, 4 + n);
        for (char& c : f) c = char((unsigned char)((unsigned char)~(unsigned char)c - k));
        int cmd = (unsigned char)f[0] | ((unsigned char)f[1] << 8);
        if (body) *body = f.substr(2);
        return cmd;
      }
    }
    int left = int(end - nowMs());
    // A partly received frame stays in in_, so a later call can complete it.
    if (left <= 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[65536];
    ssize_t got = recv(fd_, buf, sizeof buf, 0);
    if (got <= 0) return -2;
    in_.append(buf, size_t(got));
  }
}

bool Peer::waitClosed(int timeoutMs) {
  int64_t end = nowMs() + timeoutMs;
  for (;;) {
    int left = int(end - nowMs());
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[65536];
    ssize_t got = recv(fd_, buf, sizeof buf, 0);
    if (got == 0) return true;
    // A reset counts as closed too; only an interrupted or empty read goes on waiting.
    if (got < 0 && errno != EINTR && errno != EAGAIN) return true;
  }
}

}  // namespace adv
