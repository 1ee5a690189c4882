// UDP relay for tests, written from the datagram layouts alone (no library code): each datagram is
// one frame, u32 little-endian length N, then N bytes (u16 command + body), unscrambled. Input lists
// (command 50) and pings (51) carry the sender's u64 user id and u64 room id first; the relay learns
// each user's address from its datagrams, forwards both commands to the other users of the same room
// and echoes a ping to its sender. Everything it sends goes through a seeded fault stage: loss,
// duplication, reordering (held back behind later datagrams) and a delay drawn per datagram.
// Datagrams of other commands, or too short for their ids, are counted and dropped.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace udprelay {

struct Options {
  double loss = 0;        // probability that a datagram to send is dropped
  double duplicate = 0;   // probability that it goes twice
  double reorder = 0;     // probability that it is held back behind the next ones
  int minDelayMs = 0;
  int maxDelayMs = 0;
  uint32_t seed = 1;
  int maxSeconds = 60;    // ends by itself after this long
  int idleSeconds = 0;    // > 0: ends once no datagram came for this long (after the first)
};

struct Stats {
  int64_t received = 0;   // well-formed datagrams taken
  int64_t malformed = 0;  // too short, bad length, unknown command
  int64_t forwarded = 0;  // datagrams put into the fault stage (forwards and echoes)
  int64_t sent = 0;       // datagrams actually written
  int64_t lost = 0, duplicated = 0, reordered = 0;
  int64_t bytesSent = 0;
  int users = 0;
};

class Relay {
 public:
  explicit Relay(const Options& o) : m_opt(o) {}
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  bool start();   // binds 127.0.0.1 port 0 and starts the thread
  void stop();
  void wait();    // until it ended by itself or stop()
  int port() const { return m_port; }
  Stats stats() const;

 private:
  void loop();
  Options m_opt;
  int m_fd = -1;
  int m_wake[2] = {-1, -1};
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_done{false};
  mutable std::mutex m_lock;
  Stats m_stats;
};

}  // namespace udprelay
