/*
 * Serves line-based JSON clients over loopback TCP from one background thread and passes channel
 * messages among them. loop() polls the sockets, cuts the input into lines and gives each to
 * handleLine(), which updates the client's state and answers through sendTo(). Both report to
 * record(), which feeds the journal that waitJournal() watches from other threads. The client
 * table belongs to the hub thread until stop() has joined it; the counters and the journal are
 * guarded by m_lock, which is not recursive, so none of these helpers may be called with it held.
 */
#include "voicehub.h"
#include "../jsonquote.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>

namespace voicehub {

namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// JSON string literal of a byte string; bytes that are not valid UTF-8 pass through unchanged, so what a
// client sent reaches the others as it was.
std::string q(const std::string& s) { return peers::jsonQuote(s); }

// A missing member and one of another type both give an empty string, so callers that must tell
// those from a present but empty text ask isText() first. The explicit length keeps embedded zero
// bytes.
std::string text(const rapidjson::Value& v, const char* key) {
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                     : std::string();
}

bool isText(const rapidjson::Value& v, const char* key) {
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsString();
}

// Fractions, strings and integers beyond 64 bits give def as well, not just a missing member.
int64_t num(const rapidjson::Value& v, const char* key, int64_t def) {
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsInt64() ? it->value.GetInt64() : def;
}

}  // namespace

Hub::~Hub() { stop(); }

// Opening the journal with "w" empties what an earlier run left, since record() only appends. If a
// later step fails, the descriptors opened so far stay in the members for stop() to close.
bool Hub::start() {
  if (!m_opt.journalPath.empty()) {
    FILE* f = fopen(m_opt.journalPath.c_str(), "w");
    if (f) fclose(f);
  }
  m_fd = socket(AF_INET, SOCK_STREAM, 0);
  if (m_fd < 0) return false;
  int one = 1;
  setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(m_fd, (sockaddr*)&a, sizeof a) != 0 || listen(m_fd, 16) != 0) return false;
  socklen_t len = sizeof a;
  getsockname(m_fd, (sockaddr*)&a, &len);
  m_port = ntohs(a.sin_port);
  if (pipe(m_wake) != 0) return false;
  m_thread = std::thread([this] { loop(); });
  return true;
}

void Hub::stop() {
  m_stop.store(true);
  if (m_wake[1] >= 0) {
    char b = 1;
    ssize_t w = write(m_wake[1], &b, 1);
    (void)w;
  }
  // The join has to come first: until the thread has ended it may still be using m_clients and the
  // descriptors closed below.
  if (m_thread.joinable()) m_thread.join();
  for (Client& c : m_clients)
    if (c.fd >= 0) close(c.fd);
  m_clients.clear();
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  for (int& w : m_wake) {
    if (w >= 0) close(w);
    w = -1;
  }
}

// Each record() also wakes this wait, so the flags are tested again every time. stop() does not
// notify, and the 100 ms limit is what lets a waiter see m_stop.
void Hub::wait() {
  while (!m_done.load() && !m_stop.load()) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait_for(lock, std::chrono::milliseconds(100));
  }
}

Stats Hub::stats() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_stats;
}

std::vector<std::string> Hub::journal() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_journal;
}

// pred runs with m_lock held, so it must not call stats() or journal() on the same hub. After a
// timeout it is asked once more, as a line may have arrived right at the deadline.
bool Hub::waitJournal(const std::function<bool(const std::vector<std::string>&)>& pred, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(m_lock);
  while (!pred(m_journal)) {
    if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout) return pred(m_journal);
  }
  return true;
}

// Waiters are notified before the line is written to the file, so a test woken by waitJournal()
// can find it in memory slightly earlier than on disk. The file is closed after each line, which
// leaves it readable while the hub runs.
void Hub::record(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_journal.push_back(line);
  }
  m_cv.notify_all();
  if (!m_opt.journalPath.empty()) {
    FILE* f = fopen(m_opt.journalPath.c_str(), "a");
    if (f) {
      fprintf(f, "%s\n", line.c_str());
      fclose(f);
    }
  }
}

// A failed send closes the socket but leaves the client in the table with fd -1, because callers
// may be iterating over m_clients. Only a line that was sent in full is journaled.
void Hub::sendTo(Client& c, const std::string& line) {
  if (c.fd < 0) return;
  std::string out = line + "\n";
  size_t off = 0;
  // Clients read all the time; a blocking write to a live loopback peer finishes.
  while (off < out.size()) {
    ssize_t n = send(c.fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(c.fd);
      c.fd = -1;
      return;
    }
    off += size_t(n);
  }
  record("{\"dir\":\"out\",\"client\":" + std::to_string(c.id) + ",\"line\":" + q(line) + "}");
}

void Hub::handleLine(Client& c, const std::string& line) {
  rapidjson::Document d;
  d.Parse(line.c_str(), line.size());
  // The object test must precede the lookup, since FindMember needs an object. Broken JSON, a
  // missing op and an empty op all end up as an empty string here.
  std::string op = !d.HasParseError() && d.IsObject() ? text(d, "op") : std::string();
  auto bad = [&](const char* why) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_stats.malformed;
    }
    record("{\"dir\":\"in\",\"client\":" + std::to_string(c.id) + ",\"malformed\":" + q(why) +
           ",\"bytes\":" + std::to_string(line.size()) + "}");
  };
  if (op.empty()) return bad("not a JSON object with an op");
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_stats.lines;
  }
  std::string head = "{\"dir\":\"in\",\"client\":" + std::to_string(c.id) + ",\"op\":" + q(op);
  if (op == "login") {
    if (!isText(d, "uid")) return bad("login without uid");
    c.uid = text(d, "uid");
    c.nick = text(d, "nick");
    record(head + ",\"uid\":" + q(c.uid) + ",\"nick\":" + q(c.nick) + "}");
    if (m_opt.failLoginUids.count(c.uid)) {
      c.loggedIn = false;
      sendTo(c, "{\"op\":\"login\",\"result\":1,\"msg\":\"login refused\",\"kitId\":0}");
      return;
    }
    // The number is given at the first accepted login and kept for later ones on the same
    // connection. The first client accepted gets 7001, the next 7002; a refused login uses none
    // up.
    if (!c.kitId) c.kitId = m_nextKitId++;
    c.loggedIn = true;
    sendTo(c, "{\"op\":\"login\",\"result\":0,\"msg\":\"ok\",\"kitId\":" + std::to_string(c.kitId) +
                  ",\"iconUrl\":" + q(text(d, "icon")) + ",\"thirdUserId\":" + q(c.uid) +
                  ",\"thirdUserName\":" + q(c.nick) + "}");
    sendTo(c, "{\"op\":\"channelLogin\",\"result\":0,\"msg\":\"ok\"}");
  } else if (op == "join") {
    if (!isText(d, "key")) return bad("join without key");
    std::string key = text(d, "key");
    auto jit = d.FindMember("join");
    // Only an explicit false means leave; a missing or non-boolean member counts as a join.
    bool join = jit == d.MemberEnd() || !jit->value.IsBool() || jit->value.GetBool();
    record(head + ",\"key\":" + q(key) + ",\"join\":" + (join ? "true" : "false") + "}");
    // Not being logged in (-1) wins over a refused key (2). Any result but 0 leaves the current
    // channel as it was. A client has one channel at a time, so a new join replaces the old one.
    int result = !c.loggedIn ? -1 : m_opt.failJoinKeys.count(key) ? 2 : 0;
    if (result == 0) c.channel = join ? key : std::string();
    sendTo(c, "{\"op\":\"join\",\"result\":" + std::to_string(result) + ",\"msg\":" +
                  q(result == 0 ? "ok" : "join refused") + ",\"key\":" + q(key) + ",\"join\":" +
                  (join ? "true" : "false") + "}");
  } else if (op == "text" || op == "voice") {
    bool voice = op == "voice";
    if (!voice && !isText(d, "text")) return bad("text without text");
    if (voice && !isText(d, "file")) return bad("voice without file");
    std::string ext = text(d, "ext");
    int64_t index = num(d, "index", 1);
    std::string body = voice ? ",\"time\":" + std::to_string(num(d, "time", 0)) + ",\"ms\":" +
                                   std::to_string(num(d, "ms", 0)) + ",\"file\":" + q(text(d, "file"))
                             : ",\"text\":" + q(text(d, "text"));
    record(head + ",\"ext\":" + q(ext) + ",\"channel\":" + q(c.channel) +
           (voice ? ",\"time\":" + std::to_string(num(d, "time", 0)) : ",\"text\":" + q(text(d, "text"))) + "}");
    if (!c.loggedIn || c.channel.empty()) {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_stats.dropped;
      return;
    }
    std::string msg = "{\"op\":\"msg\",\"type\":" + std::string(voice ? "2" : "0") + ",\"from\":" +
                      std::to_string(c.kitId) + ",\"index\":" + std::to_string(index) + ",\"ext\":" + q(ext) + body +
                      "}";
    std::string channel = c.channel;
    // The sender is not skipped and gets its own message back. sendTo() may close a member's
    // socket here but never removes an entry, so the iteration stays valid.
    for (Client& o : m_clients) {
      if (o.fd < 0 || o.channel != channel) continue;
      sendTo(o, msg);
      // Taken after sendTo(), which locks the same mutex through record().
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_stats.relayed;
    }
  } else {
    bad("unknown op");
  }
}

void Hub::loop() {
  int64_t start = nowMs(), lastBusy = start;
  bool seen = false;
  while (!m_stop.load()) {
    int64_t now = nowMs();
    if (m_opt.maxSeconds > 0 && now - start > int64_t(m_opt.maxSeconds) * 1000) break;
    bool anyone = false;
    for (const Client& c : m_clients) anyone = anyone || c.fd >= 0;
    if (anyone) lastBusy = now;
    // Before the first client there is no idle limit. With 5 seconds set and the last client gone
    // at 12 s, the hub ends shortly after 17 s.
    if (m_opt.idleSeconds > 0 && seen && !anyone && now - lastBusy > int64_t(m_opt.idleSeconds) * 1000) break;

    std::vector<pollfd> fds;
    fds.push_back({m_fd, POLLIN, 0});
    fds.push_back({m_wake[0], POLLIN, 0});
    for (const Client& c : m_clients) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      int cfd = accept(m_fd, nullptr, nullptr);
      if (cfd >= 0) {
        Client c;
        c.fd = cfd;
        {
          std::lock_guard<std::mutex> lock(m_lock);
          c.id = ++m_stats.clients;
        }
        seen = true;
        record("{\"dir\":\"in\",\"client\":" + std::to_string(c.id) + ",\"op\":\"connect\"}");
        m_clients.push_back(c);
      }
    }
    // Entry i belongs to m_clients[i - 2], after the listener and the pipe. A client accepted in
    // this pass was appended behind the polled ones and is first read in the next pass.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Client& c = m_clients[i - 2];
      // Relaying an earlier client's message may have closed this one since the poll.
      if (c.fd < 0) continue;
      char buf[8192];
      ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        record("{\"dir\":\"in\",\"client\":" + std::to_string(c.id) + ",\"op\":\"disconnect\"}");
        close(c.fd);
        c.fd = -1;
        continue;
      }
      c.in.append(buf, size_t(n));
      size_t from = 0, nl;
      // Input "A\nB\nC" handles A and B and keeps C until its newline comes. The descriptor is
      // tested each time because an answer that fails to send closes the client midway.
      while (c.fd >= 0 && (nl = c.in.find('\n', from)) != std::string::npos) {
        std::string line = c.in.substr(from, nl - from);
        from = nl + 1;
        handleLine(c, line);
      }
      c.in.erase(0, from);
      // What is measured is the unfinished tail left after the complete lines were taken out.
      if (c.fd >= 0 && c.in.size() > m_opt.maxLine) {
        record("{\"dir\":\"in\",\"client\":" + std::to_string(c.id) + ",\"malformed\":\"line too long\"}");
        {
          std::lock_guard<std::mutex> lock(m_lock);
          ++m_stats.malformed;
        }
        close(c.fd);
        c.fd = -1;
      }
    }
    // Closed clients leave the table between polls (indexes above stay valid within one pass).
    std::vector<Client> live;
    for (Client& c : m_clients)
      if (c.fd >= 0) live.push_back(std::move(c));
    m_clients.swap(live);
  }
  m_done.store(true);
  m_cv.notify_all();
}

}  // namespace voicehub
