/*
 * Relays loopback UDP datagrams between users of a room on one background thread, passing each
 * copy through a seeded fault stage. Relay::start binds the socket and launches loop(), which
 * alternates between sending queued datagrams that are due and reading at most one new one. The
 * queue and the user table are locals of that thread, while the counters are shared with callers
 * under m_lock. stop() joins the thread before it closes the descriptors the thread polls.
 */
#include "udprelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace udprelay {
namespace {

// The casts come before the shifts because a byte promotes to int, and p[3] << 24 could then reach
// the sign bit.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Out {
  int64_t due;
  uint64_t order;  // ties keep the order of scheduling
  sockaddr_in to;
  std::vector<uint8_t> bytes;
};

}  // namespace

Relay::~Relay() { stop(); }

// A false return leaves what was already opened in the members, and stop(), which the destructor
// runs too, closes it. The port is left at 0 so the system picks one, hence the getsockname.
bool Relay::start() {
  m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return false;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  m_port = ntohs(a.sin_port);
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  m_thread = std::thread([this] { loop(); });
  return true;
}

// A second call is harmless: the thread is no longer joinable and the descriptors are -1. The byte
// in the pipe ends a running poll() early.
void Relay::stop() {
  m_stop = true;
  if (m_wake[1] >= 0) {
    char c = 1;
    (void)!write(m_wake[1], &c, 1);
  }
  if (m_thread.joinable()) m_thread.join();
  for (int* fd : {&m_fd, &m_wake[0], &m_wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void Relay::wait() {
  while (!m_done.load() && !m_stop.load()) {
    pollfd none{-1, 0, 0};
    poll(&none, 0, 20);
  }
}

Stats Relay::stats() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_stats;
}

void Relay::loop() {
  std::mt19937 rng(m_opt.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Both ends are included: for 10 to 12 ms the remainder by 3 is 0 to 2. When max is not above
  // min, nothing is drawn from the generator.
  auto delay = [&]() -> int {
    if (m_opt.maxDelayMs <= m_opt.minDelayMs) return m_opt.minDelayMs;
    return m_opt.minDelayMs + int(rng() % uint32_t(m_opt.maxDelayMs - m_opt.minDelayMs + 1));
  };
  // Users by (room, user id): the address their datagrams come from.
  std::map<std::pair<uint64_t, uint64_t>, sockaddr_in> users;
  std::vector<Out> queue;
  uint64_t order = 0;
  const int64_t start = nowMs();
  int64_t lastIn = -1;

  // Runs once per destination, so receivers of one datagram meet separate faults. It takes m_lock
  // itself and must not be called with it held.
  auto schedule = [&](const sockaddr_in& to, const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_stats.forwarded;
    if (unit(rng) < m_opt.loss) {
      ++m_stats.lost;
      return;
    }
    int copies = unit(rng) < m_opt.duplicate ? 2 : 1;
    if (copies == 2) ++m_stats.duplicated;
    for (int i = 0; i < copies; ++i) {
      // Each copy draws its own delay and reordering. With a maximum of 30 ms a held-back copy
      // gets 65 ms extra, with 0 it gets 25.
      int64_t due = nowMs() + delay();
      if (unit(rng) < m_opt.reorder) {
        // Held back long enough for the next datagrams to overtake it.
        due += 2 * (m_opt.maxDelayMs > 0 ? m_opt.maxDelayMs : 10) + 5;
        ++m_stats.reordered;
      }
      queue.push_back(Out{due, order++, to, std::vector<uint8_t>(p, p + n)});
    }
  };

  uint8_t buf[65536];
  while (!m_stop) {
    int64_t t = nowMs();
    if (t - start > int64_t(m_opt.maxSeconds) * 1000) break;
    if (m_opt.idleSeconds > 0 && lastIn >= 0 && t - lastIn > int64_t(m_opt.idleSeconds) * 1000) break;
    // Send what is due, earliest first.
    for (;;) {
      // An index of queue.size() means nothing is due. Since t is fixed for the pass, an entry
      // falling due during these sends waits for the next pass.
      size_t best = queue.size();
      for (size_t i = 0; i < queue.size(); ++i)
        if (queue[i].due <= t && (best == queue.size() || queue[i].due < queue[best].due ||
                                  (queue[i].due == queue[best].due && queue[i].order < queue[best].order)))
          best = i;
      if (best == queue.size()) break;
      Out o = std::move(queue[best]);
      queue.erase(queue.begin() + long(best));
      ssize_t n = sendto(m_fd, o.bytes.data(), o.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&o.to),
                         sizeof o.to);
      std::lock_guard<std::mutex> lock(m_lock);
      if (n > 0) {
        ++m_stats.sent;
        m_stats.bytesSent += n;
      }
    }
    int wait = 20;
    for (const Out& o : queue) {
      int64_t d = o.due - t;
      if (d < wait) wait = d < 0 ? 0 : int(d);
    }
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_fd, POLLIN, 0}};
    poll(fds, 2, wait);
    if (fds[0].revents) {
      char sink[64];
      while (read(m_wake[0], sink, sizeof sink) > 0) {
      }
    }
    if (!(fds[1].revents & POLLIN)) continue;
    sockaddr_in from;
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(m_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) continue;
    lastIn = nowMs();
    // One frame per datagram: the length must cover the command and both ids.
    size_t got = size_t(n);
    uint32_t len = got >= 4 ? le32(buf) : 0;
    uint16_t cmd = got >= 6 ? uint16_t(buf[4] | (buf[5] << 8)) : 0;
    // The smallest valid frame has 22 bytes (4 length, 2 command, 16 ids), and its length field
    // says 18.
    if (got < 22 || len + 4 != got || (cmd != 50 && cmd != 51)) {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_stats.malformed;
      continue;
    }
    uint64_t user = le64(buf + 6), room = le64(buf + 14);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_stats.received;
      users[{room, user}] = from;
      m_stats.users = int(users.size());
    }
    if (cmd == 51) schedule(from, buf, got);  // the echo: the sender measures its ping
    for (const auto& u : users)
      if (u.first.first == room && u.first.second != user) schedule(u.second, buf, got);
  }
  m_done = true;
}

}  // namespace udprelay
