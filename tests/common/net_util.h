// Small helpers the socket and session suites share: a free loopback port and little-endian reads
// of message bodies.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace tnet {

// A TCP port on 127.0.0.1 that was free a moment ago (bound, read back, released).
inline unsigned short freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Little-endian fields of a body; 0 past its end.
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
                                  (uint32_t(b[at + 3]) << 24)
                            : 0;
}
inline uint64_t le64(const std::vector<uint8_t>& b, size_t at) {
  return uint64_t(le32(b, at)) | (uint64_t(le32(b, at + 4)) << 32);
}

}  // namespace tnet
