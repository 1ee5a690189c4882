// The LAN client's side of a two-player link for session tests: frames scrambled as the service's
// sockets do, read back whole with a deadline.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "netplay/ByteBuf.h"
#include "netplay/CEnDeCode.h"
#include "netplay/NetMessages.h"

namespace tpeer {

class Peer {
 public:
  ~Peer() { leave(); }
  bool connectTo(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }
  template <class M>
  bool send(const M& m) {
    ByteBuf* b = BuildFrame(m);
    CEnDeCode::EnCode(reinterpret_cast<unsigned char*>(b->GetRaw()) + 4, unsigned(b->WriterIndex() - 4));
    bool ok = ::send(m_fd, b->GetRaw(), size_t(b->WriterIndex()), MSG_NOSIGNAL) == b->WriterIndex();
    delete b;
    return ok;
  }
  // Next whole frame from the host within timeoutMs: its command, the body in *body. -1 on time-out
  // or a closed link.
  int receive(std::vector<char>* body, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (m_in.size() >= 4) {
        uint32_t n = uint8_t(m_in[0]) | uint8_t(m_in[1]) << 8 | uint8_t(m_in[2]) << 16 | uint32_t(uint8_t(m_in[3])) << 24;
        if (n < 2 || n > 1u << 20) return -1;
        if (m_in.size() >= 4 + n) {
          std::vector<char> frame(m_in.begin() + 4, m_in.begin() + 4 + n);
          m_in.erase(m_in.begin(), m_in.begin() + 4 + n);
          CEnDeCode::DeCode(reinterpret_cast<unsigned char*>(frame.data()), unsigned(n));
          int cmd = uint8_t(frame[0]) | uint8_t(frame[1]) << 8;
          body->assign(frame.begin() + 2, frame.end());
          return cmd;
        }
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return -1;
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t got = recv(m_fd, buf, sizeof buf, 0);
      if (got <= 0) return -1;
      m_in.insert(m_in.end(), buf, buf + got);
    }
  }
  void leave() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
  std::vector<char> m_in;
};

// Body bytes of a message -> its record.
template <class M>
bool parse(const std::vector<char>& body, M* m) {
  ByteBuf b(int(body.size()) + 1);
  b.WriteBytes(body.data(), int(body.size()));
  return ParseBody(b, *m);
}

}  // namespace tpeer
