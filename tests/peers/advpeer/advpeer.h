// An adversarial netplay peer over loopback TCP with its own framing: u32 LE length, u16 LE
// command, body; every byte after the length scrambled with the shared key. It writes what a
// hostile or broken peer would and watches what the host does with the link.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace adv {

// Little-endian body builder.
class Body {
 public:
  Body& u8(uint8_t v);
  Body& i16(int16_t v);
  Body& i32(int32_t v);
  Body& i64(int64_t v);
  Body& raw(const std::string& bytes);
  Body& zeros(size_t n);
  const std::string& bytes() const { return b_; }

 private:
  std::string b_;
};

// A frame's bytes, scrambled as they go on the wire.
std::string frame(uint16_t cmd, const std::string& body, int key);
// The hello of a LAN peer: version 1, user id, game 0, room 0, seat, 31 zero digest bytes.
std::string helloBody(uint64_t userId, int seat);

class Peer {
 public:
  static const int kDefaultKey = 0x2B5F3A17;
  explicit Peer(int key = kDefaultKey) : key_(key) {}
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Connects to 127.0.0.1:port, trying until timeoutMs passes (the host may not listen yet).
  // rcvBuf > 0 shrinks the receive buffer before the connect (a peer that stops reading).
  bool connectTo(int port, int timeoutMs = 3000, int rcvBuf = 0);
  // Whole frame out; false once the host closed or reset the link.
  bool send(uint16_t cmd, const std::string& body);
  bool sendRaw(const std::string& bytes);
  // Next frame from the host within timeoutMs: its command (body in *body), -1 on time-out, -2 when
  // the host closed the link.
  int receive(std::string* body, int timeoutMs);
  // Reads and drops everything until the host closes the link or timeoutMs passes; true on close.
  bool waitClosed(int timeoutMs);
  // Stops nothing: simply does not read (the host's sends pile up in the socket buffers).
  void close();
  int fd() const { return fd_; }

 private:
  int key_;
  int fd_ = -1;
  std::string in_;
};

}  // namespace adv
