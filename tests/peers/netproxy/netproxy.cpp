/*
 * Forwards TCP bytes between clients and a target on the loopback address, holding back what it
 * reads for a random time. One thread runs loop(): it accepts clients, links them to the target
 * once that answers, queues reads as chunks with a due time, and writes them out in order when
 * due. start() must succeed before wait() or stop() has a thread to join; stop() wakes the loop
 * through a pipe, while wait() lets it end by itself. The sockets and queues belong to that
 * thread, and m_lock guards just the figures that stats() copies.
 */
#include "netproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <random>
#include <vector>

namespace npproxy {
namespace {

// The steady clock keeps due times and the deadline unaffected by changes of the system time.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Chunk {
  int64_t due;
  std::vector<char> bytes;
  // Bytes already written, so that a partial send resumes where it stopped.
  size_t sent = 0;
};

// One direction of a pair: bytes read from `from`, written to `to` when due.
struct Flow {
  // The two flows of a pair share their sockets crosswise: one's `from` is the other's `to`.
  int from = -1, to = -1;
  std::deque<Chunk> q;
  bool eof = false;       // `from` ended; shut `to` down once q drains
  bool shut = false;
};

struct Pair {
  Flow f[2];  // 0: client -> target, 1: target -> client
  bool dead = false;
};

// Resetting the descriptor to -1 makes a repeated close harmless, as when stop() runs by hand and
// again from the destructor.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A connected socket to the target on 127.0.0.1, or -1 (not listening yet).
int connectTarget(int port) {
  int t = socket(AF_INET, SOCK_STREAM, 0);
  if (t < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (connect(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(t);
    return -1;
  }
  return t;
}

const int kRetryMs = 50;

}  // namespace

Proxy::~Proxy() { stop(); }

bool Proxy::start() {
  m_listen = socket(AF_INET, SOCK_STREAM, 0);
  if (m_listen < 0) return false;
  int one = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0) return false;
  // The port was left at 0 for the system to choose, so the real number has to be read back after
  // bind.
  socklen_t len = sizeof a;
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  // The pipe has to exist before the thread starts, since the loop polls its read end from the
  // first pass.
  if (pipe(m_wake) != 0) return false;
  m_thread = std::thread([this] { loop(); });
  return true;
}

void Proxy::stop() {
  // The flag is set before the byte is written, so a loop woken by it already sees the request.
  m_stop.store(true);
  if (m_wake[1] >= 0) {
    char c = 1;
    (void)!write(m_wake[1], &c, 1);
  }
  // The join comes before the closes because the loop still polls these descriptors until it ends.
  if (m_thread.joinable()) m_thread.join();
  closeFd(m_listen);
  closeFd(m_wake[0]);
  closeFd(m_wake[1]);
}

void Proxy::wait() {
  if (m_thread.joinable()) m_thread.join();
}

Stats Proxy::stats() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_stats;
}

void Proxy::loop() {
  std::mt19937 rng(m_opt.seed);
  // Bad ranges are narrowed to a valid one, as the distribution needs lo <= hi: -5 to -10 becomes
  // 0 to 0, and 50 to 20 becomes 50 to 50.
  int lo = m_opt.minDelayMs < 0 ? 0 : m_opt.minDelayMs;
  int hi = m_opt.maxDelayMs < lo ? lo : m_opt.maxDelayMs;
  std::uniform_int_distribution<int> delay(lo, hi);
  std::vector<Pair*> pairs;
  // Clients whose target did not answer yet: a client that comes before the target listens sees a
  // slow link, as it would over a real network, not a link that opens and drops at once.
  std::vector<int> waiting;
  int64_t nextTry = 0;
  int served = 0, linked = 0;
  const int64_t end = nowMs() + int64_t(m_opt.maxSeconds) * 1000;
  std::vector<char> buf(65536);
  while (!m_stop.load() && nowMs() < end) {
    std::vector<pollfd> fds;
    // Runs parallel to fds, index for index; a null pair marks the wake pipe (index 0) or the
    // listener.
    std::vector<std::pair<Pair*, int>> owner;  // which flow a readable fd feeds
    fds.push_back({m_wake[0], POLLIN, 0});
    owner.push_back({nullptr, 0});
    // Once the quota is accepted the listener is no longer polled, so further clients get no link.
    if (served < m_opt.maxConnections) {
      fds.push_back({m_listen, POLLIN, 0});
      owner.push_back({nullptr, 1});
    }
    int64_t now = nowMs(), next = end;
    for (Pair* p : pairs) {
      for (int d = 0; d < 2; ++d) {
        Flow& f = p->f[d];
        // An ended socket would keep reporting readable and turn the poll into a busy loop, so it
        // is left out.
        if (!f.eof) {
          fds.push_back({f.from, POLLIN, 0});
          owner.push_back({p, d});
        }
        if (!f.q.empty() && f.q.front().due < next) next = f.q.front().due;
      }
    }
    if (!waiting.empty()) {
      if (now >= nextTry) {
        nextTry = now + kRetryMs;
        for (size_t w = 0; w < waiting.size();) {
          int t = connectTarget(m_opt.targetPort);
          // The other waiting clients want the same target, so one failure ends this round until
          // nextTry.
          if (t < 0) break;
          int c = waiting[w];
          waiting.erase(waiting.begin() + long(w));
          int one = 1;
          // Without this, Nagle's algorithm could hold back small writes and add to the chosen
          // delay.
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          setsockopt(t, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          Pair* p = new Pair;
          p->f[0].from = c;
          p->f[0].to = t;
          p->f[1].from = t;
          p->f[1].to = c;
          pairs.push_back(p);
          std::lock_guard<std::mutex> lock(m_lock);
          m_stats.connections = ++linked;
        }
      }
      if (!waiting.empty() && nextTry < next) next = nextTry;
    }
    // Sleeps until the earliest due chunk, retry or deadline, but at most 100 ms: with a chunk due
    // in 30 ms the timeout is 30, with nothing before a distant deadline it is 100.
    int timeout = int(next > now ? next - now : 0);
    if (timeout > 100) timeout = 100;
    poll(fds.data(), fds.size(), timeout);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (i == 0) {
        char c;
        (void)!read(m_wake[0], &c, 1);
        continue;
      }
      if (!owner[i].first) {
        int c = accept(m_listen, nullptr, nullptr);
        if (c < 0) continue;
        ++served;
        waiting.push_back(c);
        nextTry = 0;  // try the target at once
        continue;
      }
      Pair* p = owner[i].first;
      Flow& f = p->f[owner[i].second];
      ssize_t n = recv(f.from, buf.data(), buf.size(), 0);
      // An error counts as the end of this direction as well; chunks already queued are still
      // delivered.
      if (n <= 0) {
        f.eof = true;
        continue;
      }
      int d = delay(rng);
      Chunk ch;
      ch.due = nowMs() + d;
      // A chunk may not overtake the one before it, or the stream would be reordered. Read at 1000
      // with delay 120, the first is due at 1120; a second read at 1010 with delay 40 would be due
      // at 1050 and is moved to 1120.
      if (!f.q.empty() && f.q.back().due > ch.due) ch.due = f.q.back().due;
      ch.bytes.assign(buf.data(), buf.data() + n);
      f.q.push_back(std::move(ch));
      std::lock_guard<std::mutex> lock(m_lock);
      int dir = owner[i].second;
      m_stats.bytes[dir] += n;
      // The first chunk sets the minimum whatever its delay, so this test has to come before the
      // chunk count goes up. The figures record the drawn delay, not the longer wait that ordering
      // may cause.
      if (m_stats.chunks[0] + m_stats.chunks[1] == 0 || d < m_stats.minDelay) m_stats.minDelay = d;
      if (d > m_stats.maxDelay) m_stats.maxDelay = d;
      ++m_stats.chunks[dir];
    }
    // Deliver what is due; a blocked write waits for the next pass.
    now = nowMs();
    for (Pair* p : pairs) {
      for (int d = 0; d < 2; ++d) {
        Flow& f = p->f[d];
        while (!f.q.empty() && f.q.front().due <= now) {
          Chunk& ch = f.q.front();
          // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, and
          // MSG_DONTWAIT keeps one full socket from stalling the other links.
          ssize_t n = send(f.to, ch.bytes.data() + ch.sent, ch.bytes.size() - ch.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // The receiver is gone, so the queued bytes are dropped and reading for this direction
            // stops.
            f.q.clear();
            f.eof = true;
            break;
          }
          ch.sent += size_t(n);
          if (ch.sent < ch.bytes.size()) break;
          f.q.pop_front();
        }
        // Waits for the queue to drain so the last bytes precede the end of stream. Just the
        // writing half is shut, so the opposite direction can go on.
        if (f.eof && f.q.empty() && !f.shut) {
          shutdown(f.to, SHUT_WR);
          f.shut = true;
        }
      }
      if (p->f[0].shut && p->f[1].shut) p->dead = true;
    }
    for (size_t i = 0; i < pairs.size();) {
      if (pairs[i]->dead) {
        // The two `from` sockets are the client and the target; the `to` fields name the same
        // ones, so closing them too would be a double close.
        closeFd(pairs[i]->f[0].from);
        closeFd(pairs[i]->f[1].from);
        delete pairs[i];
        pairs.erase(pairs.begin() + long(i));
      } else {
        ++i;
      }
    }
    if (served >= m_opt.maxConnections && pairs.empty() && waiting.empty()) break;
  }
  // On the deadline or a stop, links still open are closed here and their undelivered chunks are
  // discarded.
  for (Pair* p : pairs) {
    closeFd(p->f[0].from);
    closeFd(p->f[1].from);
    delete p;
  }
  for (int& c : waiting) closeFd(c);
}

}  // namespace npproxy
