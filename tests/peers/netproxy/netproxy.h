// Delaying TCP proxy for tests: accepts on 127.0.0.1, connects each client to a target port on
// 127.0.0.1 and forwards the bytes both ways, each read held back by a delay drawn from a seeded
// generator (order is kept: a chunk never overtakes the one before it). A side that closes is closed
// on the other side only after everything it sent has been delivered. A client that comes before the
// target listens is held and the target tried again every 50 ms (until the proxy's time is up).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace npproxy {

struct Options {
  int targetPort = 0;
  int minDelayMs = 40;
  int maxDelayMs = 120;
  uint32_t seed = 1;
  int maxSeconds = 60;   // ends by itself after this long
  int maxConnections = 1;  // ends once this many connections were served and all closed
};

struct Stats {
  int64_t bytes[2] = {0, 0};   // client -> target, target -> client
  int64_t chunks[2] = {0, 0};
  int minDelay = 0, maxDelay = 0;  // delays actually applied, ms
  int connections = 0;  // clients linked to the target
};

class Proxy {
 public:
  explicit Proxy(const Options& o) : m_opt(o) {}
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;
  bool start();   // binds 127.0.0.1 port 0 and starts the thread
  void stop();
  void wait();    // until it ended by itself or stop()
  int port() const { return m_port; }
  Stats stats() const;

 private:
  void loop();
  Options m_opt;
  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;
  Stats m_stats;
};

}  // namespace npproxy
