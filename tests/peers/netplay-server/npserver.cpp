/*
 * Runs a TCP server on the loopback address, with an optional UDP socket, that answers, relays and
 * journals frames and plays scripted actions. One thread runs loop(): it cuts the received bytes
 * into frames, passes them to handleFrame and lets runDue send what has fallen due. Other threads
 * add rules and read results under m_lock, and their actions wait in m_pending until the loop gets
 * to them. Closing a client only sets its fd to -1; the object is deleted at the end of the pass,
 * so code still looping over m_clients or holding a Client& keeps working.
 */
#include "npserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace npsrv {

// --- wire helpers (deliberately separate from the library) ---------------------------------------

Body& Body::u8(unsigned v) {
  b.push_back(uint8_t(v));
  return *this;
}
// Low byte first. The cast to unsigned makes a negative number come out as two's complement: -2
// gives FE FF.
Body& Body::i16(int v) {
  for (int i = 0; i < 2; ++i) b.push_back(uint8_t((uint32_t(v) >> (8 * i)) & 0xFF));
  return *this;
}
// Takes 64 bits but writes only the low 32, so sizes and unsigned values can be passed without
// narrowing first.
Body& Body::i32(int64_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t((uint64_t(v) >> (8 * i)) & 0xFF));
  return *this;
}
Body& Body::i64(int64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t((uint64_t(v) >> (8 * i)) & 0xFF));
  return *this;
}
// The length is in bytes and no terminator follows; an empty string is just four zero bytes.
Body& Body::text(const std::string& s) {
  i32(int64_t(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  return *this;
}
Body& Body::raw(const void* p, size_t n) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  b.insert(b.end(), q, q + n);
  return *this;
}

namespace {
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
// The remainder takes the sign of the key, so it is turned positive: 300 and -300 both give 45,
// and 255 gives 0.
int keyOffset(int key) {
  int r = key % 255;
  return r < 0 ? -r : r;
}
// Adds the offset to each byte, then inverts the bits. With offset 45 (0x2D), 0x10 becomes 0x3D
// and then 0xC2. No byte depends on another, and an offset of 0 still inverts.
void scramble(uint8_t* p, size_t n, int key) {
  int k = keyOffset(key);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(~uint8_t(p[i] + k));
}
// Undoes scramble() in reverse order: 0xC2 inverts to 0x3D, and less 0x2D that is 0x10 again.
void unscramble(uint8_t* p, size_t n, int key) {
  int k = keyOffset(key);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(uint8_t(~p[i]) - k);
}
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  size_t m = std::min<size_t>(n, 256);  // journal lines stay short
  for (size_t i = 0; i < m; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  if (m < n) s += "...";
  return s;
}
std::string jsonText(const std::string& in) {
  std::string s = "\"";
  for (unsigned char c : in) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += char(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      s += buf;
    } else {
      s += char(c);
    }
  }
  return s + "\"";
}
// Decoded fields of the messages tests look at most; every line also carries the body in hex.
std::string decode(uint16_t cmd, const uint8_t* p, size_t n) {
  char buf[512];
  switch (cmd) {
    case 1:
      // 60 is the 29 bytes before the text plus its 31. A shorter body adds no fields to the
      // journal line but still appears there in hex.
      if (n >= 60) {
        std::string md5(reinterpret_cast<const char*>(p + 29), 31);
        snprintf(buf, sizeof buf,
                 ",\"version\":%d,\"user\":%llu,\"game\":%llu,\"room\":%llu,\"seat\":%d,\"md5\":",
                 int(le32(p)), (unsigned long long)le64(p + 4), (unsigned long long)le64(p + 12),
                 (unsigned long long)le64(p + 20), int(int8_t(p[28])));
        return buf + jsonText(md5);
      }
      break;
    case 2:
      if (n >= 12) {
        snprintf(buf, sizeof buf, ",\"frame\":%d,\"key\":%d", int(le32(p + 4)), int(le32(p + 8)));
        return buf;
      }
      break;
    case 51:
      if (n >= 36) {
        snprintf(buf, sizeof buf, ",\"user\":%llu,\"room\":%llu,\"seq\":%d,\"ping\":%d,\"time\":%lld",
                 (unsigned long long)le64(p), (unsigned long long)le64(p + 8), int(le32(p + 20)),
                 int(le32(p + 24)), (long long)le64(p + 28));
        return buf;
      }
      break;
    case 6:
    case 7:
    case 9:
    case 116:
      // The order of the tests matters: n is unsigned, so n - 4 would wrap for a body under four
      // bytes. A length that reaches past the body is not decoded.
      if (n >= 4 && le32(p) <= n - 4)
        return ",\"text\":" + jsonText(std::string(reinterpret_cast<const char*>(p + 4), le32(p)));
      break;
    case 10:
      if (n >= 4) {
        snprintf(buf, sizeof buf, ",\"value\":%d", int(le32(p)));
        return buf;
      }
      break;
    default:
      break;
  }
  return "";
}
// Reads the steady clock, so a change of the system time does not disturb delays. Only differences
// between two readings mean anything.
int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

std::vector<uint8_t> wireFrame(const Msg& m, int key, bool scr) {
  std::vector<uint8_t> out;
  // The length counts the command and the body but not itself: a body of 3 bytes gives 5, and 9
  // bytes on the wire.
  uint32_t n = uint32_t(2 + m.body.size());
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t((n >> (8 * i)) & 0xFF));
  out.push_back(uint8_t(m.cmd & 0xFF));
  out.push_back(uint8_t(m.cmd >> 8));
  out.insert(out.end(), m.body.begin(), m.body.end());
  // The length stays in the clear, because the receiver needs it to know how many bytes to
  // unscramble.
  if (scr) scramble(out.data() + 4, out.size() - 4, key);
  return out;
}

Msg custom(uint16_t cmd, const Body& body) {
  Msg m;
  m.cmd = cmd;
  m.body = body.b;
  return m;
}
// A seat of -1 goes out as 0xFF.
Msg helloRes(int seat, uint64_t master, const std::string& roomJson) {
  return custom(112, Body().u8(unsigned(seat) & 0xFF).i64(int64_t(master)).text(roomJson));
}
Msg helloResRelay(int seat, uint64_t master, const std::string& roomJson, const std::string& host,
                  int port) {
  return custom(112, Body().u8(unsigned(seat) & 0xFF).i64(int64_t(master)).text(roomJson).text(host).i32(port));
}
Msg roomMaster(uint64_t master) { return custom(109, Body().i64(int64_t(master))); }
Msg roomMasterAt(uint64_t master, int keyListFrame) {
  return custom(109, Body().i64(int64_t(master)).i32(keyListFrame));
}
// The value is written only for a nonzero flag, so the body has either one byte or five.
Msg notifyReset(int flag, int value) {
  Body b;
  b.u8(unsigned(flag) & 0xFF);
  if (flag) b.i32(value);
  return custom(117, b);
}
// The body is 16 bytes, with fixed zeros at offsets 2 and 12 and battleNo at offsets 4 to 11.
Msg battleStartNotify(int area, int province, int battleArea, int64_t battleNo, int netType,
                      int userType, int robot) {
  return custom(106, Body().u8(area).u8(province).u8(0).u8(battleArea).i64(battleNo).u8(0).u8(netType)
                         .u8(userType).u8(robot));
}
// This must keep the layout decode() reads for command 51: seq at offset 20, pingMs at 24 and the
// time at 28, 36 bytes in all.
Msg ping(uint64_t user, uint64_t room, int seq, int pingMs, int64_t t) {
  return custom(51, Body().i64(int64_t(user)).i64(int64_t(room)).i32(16).i32(seq).i32(pingMs).i64(t));
}
Msg frameTestServer(int seq, int64_t t) { return custom(107, Body().i32(0).i32(seq).i32(0).i64(t)); }
Msg frameTest(int seq, int pingMs, int64_t t) {
  return custom(11, Body().i32(16).i32(seq).i32(pingMs).i64(t));
}
Msg notice(const std::string& text) { return custom(116, Body().text(text)); }
Msg userError(int code) { return custom(101, Body().u8(unsigned(code) & 0xFF)); }
Msg resultRep(int type, int kind, int bonus, int money) {
  return custom(122, Body().u8(type).u8(kind).i32(bonus).i32(money));
}
Msg battleEnd() { return custom(104, Body()); }
Msg userEnd(uint64_t user, int player) {
  return custom(102, Body().i64(int64_t(user)).u8(unsigned(player) & 0xFF));
}
Msg roomInfo(const std::string& json) { return custom(120, Body().text(json)); }
Msg standRes(uint64_t user, int seat, int result) {
  return custom(110, Body().i64(int64_t(user)).u8(unsigned(seat) & 0xFF).u8(unsigned(result) & 0xFF));
}
Msg sitRes(uint64_t user, int seat, int result) {
  return custom(111, Body().i64(int64_t(user)).u8(unsigned(seat) & 0xFF).u8(unsigned(result) & 0xFF));
}
Msg seatOptRes(int result, int seat, int option) {
  return custom(118, Body().u8(unsigned(result) & 0xFF).u8(unsigned(seat) & 0xFF).u8(unsigned(option) & 0xFF));
}
Msg roomLeader(uint64_t user) { return custom(119, Body().i64(int64_t(user))); }
Msg coinRes(int result, int money) { return custom(121, Body().u8(unsigned(result) & 0xFF).i32(money)); }
Msg promoteKickRes(int result, int promoter, int target, int voters) {
  return custom(113, Body()
                         .u8(unsigned(result) & 0xFF)
                         .u8(unsigned(promoter) & 0xFF)
                         .u8(unsigned(target) & 0xFF)
                         .u8(unsigned(voters) & 0xFF));
}
Msg voteKickNotify(int voter, int vote) {
  return custom(115, Body().u8(unsigned(voter) & 0xFF).u8(unsigned(vote) & 0xFF));
}
Msg voteKickRes(int outcome) { return custom(114, Body().u8(unsigned(outcome) & 0xFF)); }
Msg kickRep(int flag, int cost, int secondCost, int money) {
  return custom(124, Body().u8(unsigned(flag) & 0xFF).i32(cost).i32(secondCost).i32(money));
}
Msg savedState(int frame, const std::vector<uint8_t>& state) {
  return custom(5, Body().i32(frame).i32(int64_t(state.size())).raw(state.data(), state.size()));
}
Msg loadState(int reason) { return custom(14, Body().u8(unsigned(reason) & 0xFF)); }
// The leading length covers the frame number as well as the values: two values give (2 + 1) * 4 =
// 12.
Msg ramCheck(int frame, const std::vector<int>& values) {
  Body b;
  b.i32(int64_t(values.size() + 1) * 4).i32(frame);
  for (int v : values) b.i32(v);
  return custom(15, b);
}
Msg powerRom() { return custom(3, Body()); }
Msg heart(int value) { return custom(10, Body().i32(value)); }

// Only describes the step. Nothing is sent until a rule fires or now() is called and runDue()
// finds it due.
Action send(const Msg& m) {
  Action a;
  a.kind = Action::SEND;
  a.msg = m;
  return a;
}
// These bytes go out as they are, without length or scrambling, so a script can send part of a
// frame or a malformed one.
Action sendRaw(const std::vector<uint8_t>& bytes) {
  Action a;
  a.kind = Action::SEND_RAW;
  a.raw = bytes;
  return a;
}
// Holds up only the steps after it in the same list.
Action delay(int ms) {
  Action a;
  a.kind = Action::DELAY;
  a.ms = ms;
  return a;
}
Action drop() {
  Action a;
  a.kind = Action::DROP;
  return a;
}

// --- server --------------------------------------------------------------------------------------

struct Server::Client {
  int id = 0;
  int fd = -1;
  // Bytes received but not yet handled; an incomplete frame waits here for its rest.
  std::vector<uint8_t> in;
  int seat = -1;         // from its hello
  uint64_t user = 0;
  // Set when the default hello answer is given. A hello taken over by an extension leaves it
  // false, which keeps that client out of the room relays here.
  bool helloed = false;
  bool left = false;              // announced as gone (two-player room)
  int64_t handOverAt = -1;        // its player information is held back until then
  std::vector<uint8_t> userInfo;  // its last USER_INFO body
};
// Created by schedule(), deleted by runDue() once carried out or by the destructor if it never
// fell due.
struct Server::Pending {
  int64_t due = 0;
  int client = -1;  // -1: every client
  Action action;
};
struct Server::Rule {
  int cmd = -1;      // -1 connect, -2 timed
  // 0 fires on every match, another number only on that match. The count runs over all clients
  // together.
  int nth = 0;
  int seen = 0;
  int64_t afterMs = 0;
  bool fired = false;
  std::vector<Action> actions;
};

Server::Server(Options o) : m_opt(std::move(o)) {}

Server::~Server() {
  // The thread must have ended before the lists it works on are deleted.
  stop();
  for (Rule* r : m_rules) delete r;
  for (Pending* p : m_pending) delete p;
  for (Client* c : m_clients) delete c;
  if (m_journalFile) fclose(m_journalFile);
}

int64_t Server::nowMs() const { return wallMs() - m_start; }

// Returns true at once if already running. If a step fails, the sockets opened so far stay in
// their fields, where stop() closes them.
bool Server::start() {
  if (m_running) return true;
  if (!m_opt.journalPath.empty()) m_journalFile = fopen(m_opt.journalPath.c_str(), "w");
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return false;
  int one = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname() reads back below, so servers in
  // parallel tests do not collide.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 16) != 0 ||
      getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  m_port = ntohs(a.sin_port);
  if (m_opt.udp) {
    m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in u;
    memset(&u, 0, sizeof u);
    u.sin_family = AF_INET;
    u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof u;
    if (m_udp < 0 || bind(m_udp, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0 ||
        getsockname(m_udp, reinterpret_cast<sockaddr*>(&u), &len) != 0)
      return false;
    m_udpPort = ntohs(u.sin_port);
  }
  // Non-blocking, so the loop's draining read ends when the pipe is empty instead of hanging.
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // Set before the thread starts, because the loop measures its time limit and due times from
  // here.
  m_start = wallMs();
  m_running = true;
  m_thread = std::thread([this] { loop(); });
  return true;
}

// The byte in the pipe wakes poll() so the loop sees m_stop without delay. The descriptors are
// closed only after the join, since the thread uses them until then.
void Server::stop() {
  m_stop = true;
  if (m_wake[1] >= 0) {
    char c = 1;
    (void)!write(m_wake[1], &c, 1);
  }
  if (m_thread.joinable()) m_thread.join();
  for (int* fd : {&m_listen, &m_udp, &m_wake[0], &m_wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Blocks until the loop has ended by itself or through stop() from another thread; returns at once
// if no thread was started. It does not join.
void Server::wait() {
  if (!m_thread.joinable()) return;
  std::unique_lock<std::mutex> lock(m_lock);
  m_cv.wait(lock, [this] { return m_ended; });
}

// Callers hold m_lock. Each line is flushed, so the file is up to date even if the process dies.
void Server::note(const std::string& line) {
  m_journal.push_back(line);
  if (m_journalFile) {
    fprintf(m_journalFile, "%s\n", line.c_str());
    fflush(m_journalFile);
  }
}

void Server::onConnect(std::vector<Action> actions) {
  std::lock_guard<std::mutex> lock(m_lock);
  Rule* r = new Rule;
  r->cmd = -1;
  r->actions = std::move(actions);
  m_rules.push_back(r);
}

void Server::onCommand(uint16_t cmd, std::vector<Action> actions, int nth) {
  std::lock_guard<std::mutex> lock(m_lock);
  Rule* r = new Rule;
  r->cmd = cmd;
  r->nth = nth;
  r->actions = std::move(actions);
  m_rules.push_back(r);
}

// The time counts from the first connection, not from start(). The rule fires once, for the
// clients connected when each step falls due.
void Server::afterMs(int ms, std::vector<Action> actions) {
  std::lock_guard<std::mutex> lock(m_lock);
  Rule* r = new Rule;
  r->cmd = -2;
  r->afterMs = ms;
  r->actions = std::move(actions);
  m_rules.push_back(r);
}

void Server::now(std::vector<Action> actions) {
  {
    // The lock is given up before the wake-up below, so the loop does not wake only to wait for
    // it.
    std::lock_guard<std::mutex> lock(m_lock);
    schedule(-1, actions, nowMs());
  }
  char c = 1;
  if (m_wake[1] >= 0) (void)!write(m_wake[1], &c, 1);
}

std::vector<Received> Server::received() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_received;
}
// Counts UDP datagrams as well as TCP frames, since both are stored in m_received.
int Server::count(uint16_t cmd) const {
  std::lock_guard<std::mutex> lock(m_lock);
  int n = 0;
  for (const Received& r : m_received) n += r.cmd == cmd;
  return n;
}
// While the loop runs, closed clients are deleted before it gives up the lock, so this is the
// number of open links.
int Server::clients() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return int(m_clients.size());
}
int Server::mastersLeft() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_mastersLeft;
}
int Server::connectionsSeen() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_seen;
}
std::vector<std::string> Server::journal() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_journal;
}

// The predicate runs without m_lock, so it may call count() and the other locking readers; the
// mutex is not recursive. The loop notifies after every pass, so a change missed between test and
// wait is seen one pass later. A timeout tests once more.
bool Server::waitFor(const std::function<bool()>& pred, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      lock.unlock();
      return pred();
    }
  }
  return true;
}

// Callers hold m_lock. Delays add up: delay 50, send A, delay 20, send B, scheduled at 1000, makes
// A due at 1050 and B at 1070. A delay at the end has no effect.
void Server::schedule(int client, const std::vector<Action>& actions, int64_t at) {
  for (const Action& a : actions) {
    if (a.kind == Action::DELAY) {
      at += a.ms;
      continue;
    }
    Pending* p = new Pending;
    p->due = at;
    p->client = client;
    p->action = a;
    m_pending.push_back(p);
  }
}

// A failed send closes the client, which can in turn send to others and call the extension, so
// callers check fd again before relying on the link. Only a message sent in full reaches the
// journal.
void Server::sendTo(Client& c, const Msg& m) {
  if (c.fd < 0) return;
  std::vector<uint8_t> w = wireFrame(m, m_opt.key, true);
  size_t off = 0;
  while (off < w.size()) {
    // send() may take only part of the frame, hence the offset. MSG_NOSIGNAL turns a broken link
    // into an error instead of a signal that would end the process.
    ssize_t n = ::send(c.fd, w.data() + off, w.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      closeClient(c, "send failed");
      return;
    }
    off += size_t(n);
  }
  char buf[128];
  snprintf(buf, sizeof buf, "{\"t\":%lld,\"dir\":\"out\",\"proto\":\"tcp\",\"client\":%d,\"cmd\":%d,\"len\":%d",
           (long long)nowMs(), c.id, int(m.cmd), int(m.body.size() + 2));
  note(std::string(buf) + ",\"body\":\"" + hex(m.body.data(), m.body.size()) + "\"}");
}

void Server::closeClient(Client& c, const char* why) {
  if (c.fd < 0) return;
  shutdown(c.fd, SHUT_RDWR);
  close(c.fd);
  // Cleared before the room and the extension hear of it: what they send in response must skip
  // this client, and a second close must return at the top.
  c.fd = -1;
  char buf[160];
  snprintf(buf, sizeof buf, "{\"t\":%lld,\"dir\":\"event\",\"client\":%d,\"event\":\"closed\",\"why\":%s}",
           (long long)nowMs(), c.id, jsonText(why).c_str());
  note(buf);
  // While the server shuts down, nobody is told of departures, as all the links are closing
  // anyway.
  if (m_opt.twoPlayerRoom && !m_ending) roomLeft(c);
  if (m_ext && !m_ending) m_ext->onClosed(*this, c.id);
}

void Server::sendToOthers(const Client& c, const Msg& m, bool watchersOnly) {
  for (Client* o : m_clients) {
    if (o == &c || o->fd < 0 || !o->helloed || o->left) continue;
    if (watchersOnly && o->seat >= 0) continue;
    sendTo(*o, m);
  }
}

void Server::roomLeft(Client& c) {
  // A logout followed by the closing of the link comes here twice; the flag lets only the first be
  // announced.
  if (!c.helloed || c.left) return;
  c.left = true;
  // A watcher has no seat number to give and is announced as 0x80.
  sendToOthers(c, userEnd(c.user, c.seat < 0 ? 0x80 : c.seat));
  if (c.user != m_master) return;
  // The role goes to the first seated client in order of connection, whatever its seat number.
  for (Client* o : m_clients)
    if (o != &c && o->fd >= 0 && o->helloed && !o->left && o->seat >= 0) {
      m_master = o->user;
      ++m_mastersLeft;
      sendToOthers(c, roomMasterAt(m_master, m_keyListEnd));
      return;
    }
  // With no master, the next seated hello takes the role.
  m_master = 0;
}

void Server::roomFrame(Client& c, uint16_t cmd, const uint8_t* body, size_t n) {
  switch (cmd) {
    case 17:  // player information: to the others, kept for newcomers
      c.userInfo.assign(body, body + n);
      // Only a seated newcomer that is not the master has a hand-over time ahead of it; for the
      // others the information goes out at once.
      if (c.handOverAt > nowMs()) {
        Msg info = custom(17, Body().raw(body, n));
        for (Client* o : m_clients)
          if (o != &c && o->fd >= 0 && o->helloed && !o->left) schedule(o->id, {send(info)}, c.handOverAt + 1);
      } else {
        sendToOthers(c, custom(17, Body().raw(body, n)));
      }
      break;
    case 14:  // a state request goes to the master (a newcomer's once its hand-over is due)
      for (Client* o : m_clients)
        if (o != &c && o->fd >= 0 && o->helloed && !o->left && o->user == m_master) {
          if (c.handOverAt > nowMs())
            schedule(o->id, {send(custom(14, Body().raw(body, n)))}, c.handOverAt);
          else
            sendTo(*o, custom(14, Body().raw(body, n)));
        }
      break;
    case 5:  // the master's state to everyone else
      // A state sent by anyone but the master is dropped.
      if (c.user == m_master) sendToOthers(c, custom(5, Body().raw(body, n)));
      break;
    case 32:  // the master's key list, for the watchers
      if (c.user == m_master && n >= 12) {
        int count = int(int32_t(le32(body))), first = int(int32_t(le32(body + 4)));
        sendToOthers(c, custom(123, Body().raw(body, n)), true);
        // A list of 10 keys from frame 50 gives 60, the first frame not covered; later master
        // changes carry this number. An empty list leaves it as it was.
        if (count > 0) m_keyListEnd = first + count;
        // The counter only grows, so the equality holds for a single list and the reset is not
        // repeated.
        if (++m_keyLists == m_opt.resetAfterKeyLists) {
          for (Client* o : m_clients)
            if (o->fd >= 0 && o->helloed && !o->left) sendTo(*o, notifyReset(1, 0));
        }
      }
      break;
    case 25:  // the master hands its role over
      if (c.user == m_master)
        for (Client* o : m_clients)
          if (o != &c && o->fd >= 0 && o->helloed && !o->left && o->seat >= 0) {
            m_master = o->user;
            // The old master is told as well, since it stays in the room. If no other seated
            // client exists, it keeps the role.
            for (Client* x : m_clients)
              if (x->fd >= 0 && x->helloed && !x->left) sendTo(*x, roomMasterAt(m_master, m_keyListEnd));
            break;
          }
      break;
    case 8:  // logout
      roomLeft(c);
      break;
    default:
      break;
  }
}

// For extensions, which the loop calls with m_lock already held; taking it here would deadlock.
// False means the client is unknown or closed, or was closed by this very send.
bool Server::sendFromLoop(int client, const Msg& m) {
  for (Client* c : m_clients)
    if (c->id == client && c->fd >= 0) {
      sendTo(*c, m);
      return c->fd >= 0;
    }
  return false;
}

std::vector<int> Server::connectedFromLoop() const {
  std::vector<int> ids;
  for (const Client* c : m_clients)
    if (c->fd >= 0) ids.push_back(c->id);
  return ids;
}

void Server::runDue() {
  int64_t t = nowMs();
  std::vector<Pending*> later;
  std::vector<Pending*> due;
  // The split keeps the order of m_pending, so the steps of one script go out in script order even
  // if a late pass finds several due at once.
  for (Pending* p : m_pending) (p->due <= t ? due : later).push_back(p);
  m_pending.swap(later);
  for (Pending* p : due) {
    for (Client* c : m_clients) {
      // -1 reaches whoever is connected now, not at the time of scheduling. If the addressed
      // client is gone, nothing matches and the action is just deleted.
      if (p->client >= 0 && c->id != p->client) continue;
      if (p->action.kind == Action::SEND) {
        sendTo(*c, p->action.msg);
      } else if (p->action.kind == Action::SEND_RAW) {
        if (c->fd >= 0) {
          size_t off = 0;
          while (off < p->action.raw.size()) {
            ssize_t n = ::send(c->fd, p->action.raw.data() + off, p->action.raw.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += size_t(n);
          }
          char buf[128];
          snprintf(buf, sizeof buf, "{\"t\":%lld,\"dir\":\"out\",\"proto\":\"tcp\",\"client\":%d,\"raw\":%d}",
                   (long long)t, c->id, int(p->action.raw.size()));
          note(buf);
        }
      } else if (p->action.kind == Action::DROP) {
        closeClient(*c, "dropped by script");
      }
    }
    delete p;
  }
}

// Records and journals the frame first, so that it stands before its answers. Then either the
// extension or the default answers and relays deal with it, and last come the scripted rules,
// which run in both cases.
void Server::handleFrame(Client& c, uint16_t cmd, uint32_t len, const uint8_t* body, size_t n) {
  Received r;
  r.tMs = nowMs();
  r.client = c.id;
  r.cmd = cmd;
  r.len = len;
  r.body.assign(body, body + n);
  m_received.push_back(r);
  char buf[160];
  snprintf(buf, sizeof buf, "{\"t\":%lld,\"dir\":\"in\",\"proto\":\"tcp\",\"client\":%d,\"cmd\":%d,\"len\":%u",
           (long long)r.tMs, c.id, int(cmd), len);
  note(std::string(buf) + decode(cmd, body, n) + ",\"body\":\"" + hex(body, n) + "\"}");

  // An extension that answers a frame takes it over from the default answers and the relays.
  if (!(m_ext && m_ext->onFrame(*this, c.id, cmd, body, n))) {
    if (cmd == 1 && m_opt.answerHello && n >= 29) {
      uint64_t user = le64(body + 4);
      int seat = int8_t(body[28]);
      // In a two-player room a watcher that comes first does not become master; without that
      // option the first client does, whatever its seat.
      if (!m_master && (!m_opt.twoPlayerRoom || seat >= 0)) m_master = user;
      sendTo(c, m_opt.relayPort > 0 ? helloResRelay(seat, m_master, m_opt.roomJson, m_opt.relayHost, m_opt.relayPort)
                                    : helloRes(seat, m_master, m_opt.roomJson));
      sendTo(c, roomMaster(m_master));
      c.seat = seat;
      c.user = user;
      // Set only after the answers went out: if the link breaks during them, roomLeft() sees a
      // client that was not yet in the room and announces nothing.
      c.helloed = true;
      if (m_opt.twoPlayerRoom) {
        for (Client* o : m_clients)
          if (o != &c && o->fd >= 0 && o->helloed && !o->left && !o->userInfo.empty())
            sendTo(c, custom(17, Body().raw(o->userInfo.data(), o->userInfo.size())));
        // A seated newcomer starts from the master's state, which it asks for.
        if (seat >= 0 && user != m_master) c.handOverAt = nowMs() + m_opt.handOverDelayMs;
      }
      if (m_opt.relayTwoPlayers && !m_battleAnnounced) {
        // The newcomer counts too, having been marked as greeted above. The start is announced
        // once, when seats 0 and 1 are both taken, and goes to seated clients only.
        bool s0 = false, s1 = false;
        for (Client* o : m_clients) {
          if (o->fd < 0 || !o->helloed) continue;
          s0 = s0 || o->seat == 0;
          s1 = s1 || o->seat == 1;
        }
        if (s0 && s1) {
          m_battleAnnounced = true;
          for (Client* o : m_clients)
            if (o->fd >= 0 && o->helloed && o->seat >= 0)
              sendTo(*o, battleStartNotify(1, 2, 3, m_opt.battleNo, 1, 0, m_opt.robot));
        }
      }
    }
    if (m_opt.relayTwoPlayers && (cmd == 2 || cmd == 5 || cmd == 14 || cmd == 15)) {
      Msg fwd = custom(cmd, Body().raw(body, n));
      for (Client* o : m_clients) {
        if (o == &c || o->fd < 0 || !o->helloed) continue;
        // A state request goes to the master only; the rest to the other player.
        if (cmd == 14 && o->user != m_master) continue;
        // Watchers get the state, command 5, but not commands 2 and 15.
        if (cmd != 14 && o->seat < 0 && cmd != 5) continue;
        sendTo(*o, fwd);
      }
    }
    if (m_opt.twoPlayerRoom) roomFrame(c, cmd, body, n);
    // The body goes back unchanged, so the sender finds its own sequence number and time in it.
    if (cmd == 51 && m_opt.echoPing) sendTo(c, custom(51, Body().raw(body, n)));
    if (std::find(m_opt.relay.begin(), m_opt.relay.end(), cmd) != m_opt.relay.end()) {
      Msg fwd = custom(cmd, Body().raw(body, n));
      // Unlike the room relays, this one also reaches clients that have not said hello.
      for (Client* other : m_clients)
        if (other != &c && other->fd >= 0) sendTo(*other, fwd);
    }
  }
  for (Rule* rule : m_rules) {
    if (rule->cmd != int(cmd)) continue;
    // Counted even when the rule does not fire, so that nth = 3 means the third such frame since
    // the rule was added.
    ++rule->seen;
    if (rule->nth == 0 || rule->nth == rule->seen) schedule(c.id, rule->actions, nowMs());
  }
}

void Server::handleUdp(const uint8_t* d, size_t n, const void* from, unsigned fromLen) {
  char buf[160];
  // The size is tested first, so that the length can be read and n - 4 cannot wrap. A datagram of
  // 10 bytes may declare 2 to 6: at least a command, at most what arrived.
  if (n < 6 || le32(d) > n - 4 || le32(d) < 2) {
    snprintf(buf, sizeof buf, "{\"t\":%lld,\"dir\":\"in\",\"proto\":\"udp\",\"bad\":%d}", (long long)nowMs(), int(n));
    note(buf);
    return;
  }
  uint32_t len = le32(d);
  uint16_t cmd = uint16_t(d[4] | (d[5] << 8));
  Received r;
  r.tMs = nowMs();
  r.udp = true;
  r.cmd = cmd;
  r.len = len;
  // Ends at the declared length; bytes behind it are ignored.
  r.body.assign(d + 6, d + 4 + len);
  m_received.push_back(r);
  snprintf(buf, sizeof buf, "{\"t\":%lld,\"dir\":\"in\",\"proto\":\"udp\",\"cmd\":%d,\"len\":%u", (long long)r.tMs,
           int(cmd), len);
  note(std::string(buf) + decode(cmd, d + 6, len - 2) + ",\"body\":\"" + hex(d + 6, len - 2) + "\"}");
  if (cmd == 51 && m_opt.echoPing) {
    // Datagrams are read and answered without scrambling, unlike TCP frames.
    std::vector<uint8_t> w = wireFrame(custom(51, Body().raw(d + 6, len - 2)), 0, false);
    sendto(m_udp, w.data(), w.size(), MSG_NOSIGNAL, static_cast<const sockaddr*>(from), fromLen);
  }
}

void Server::loop() {
  uint8_t buf[65536];
  while (!m_stop) {
    // Ends the server by itself after maxSeconds, even if nobody calls stop().
    if (nowMs() > int64_t(m_opt.maxSeconds) * 1000) break;
    std::vector<pollfd> fds;
    fds.push_back({m_wake[0], POLLIN, 0});
    fds.push_back({m_listen, POLLIN, 0});
    // poll() skips a negative descriptor, so this slot can stay without UDP and clients start at
    // index 3 in either case.
    fds.push_back({m_udp, POLLIN, 0});
    // Runs parallel to fds from index 3 on: fds[3] belongs to ids[0].
    std::vector<int> ids;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      for (Client* c : m_clients)
        if (c->fd >= 0) {
          fds.push_back({c->fd, POLLIN, 0});
          ids.push_back(c->id);
        }
    }
    // Waits without the lock so other threads can get in. The limit of 5 ms keeps delays, timed
    // rules and ticks moving when no data arrives.
    poll(fds.data(), fds.size(), 5);
    if (fds[0].revents) {
      char sink[64];
      while (read(m_wake[0], sink, sizeof sink) > 0) {
      }
    }
    // Held for the rest of the pass, so whatever is called from here on must not take m_lock
    // again.
    std::lock_guard<std::mutex> lock(m_lock);
    if (fds[1].revents & POLLIN) {
      int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        int one = 1;
        // Small frames go out at once instead of being held back to be joined with later ones.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Client* c = new Client;
        c->id = m_nextId++;
        c->fd = fd;
        m_clients.push_back(c);
        ++m_seen;
        if (m_firstConnect < 0) m_firstConnect = nowMs();
        char line[128];
        snprintf(line, sizeof line, "{\"t\":%lld,\"dir\":\"event\",\"client\":%d,\"event\":\"connected\"}",
                 (long long)nowMs(), c->id);
        note(line);
        for (Rule* r : m_rules)
          if (r->cmd == -1) schedule(c->id, r->actions, nowMs());
      }
    }
    if (m_udp >= 0 && (fds[2].revents & POLLIN)) {
      sockaddr_in from;
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(m_udp, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0) handleUdp(buf, size_t(n), &from, fl);
    }
    for (size_t i = 3; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Client* c = nullptr;
      for (Client* x : m_clients)
        if (x->id == ids[i - 3]) c = x;
      if (!c || c->fd < 0) continue;
      ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
      // 0 means the peer closed the link. A negative result is final too, unless there was just
      // nothing to read or a signal came in between.
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        closeClient(*c, "peer closed");
        continue;
      }
      c->in.insert(c->in.end(), buf, buf + n);
      size_t off = 0;
      // A handler may close this client, in which case the frames still buffered are dropped.
      while (c->fd >= 0 && c->in.size() - off >= 4) {
        uint32_t len = le32(c->in.data() + off);
        // Checked before waiting for the rest, so a huge length cannot make the buffer grow
        // without end.
        if (len > uint32_t(m_opt.maxFrame)) {
          closeClient(*c, "frame too long");
          break;
        }
        // Example: of 20 bytes, a first frame of length 10 uses 14. If the next also declares 10,
        // only 2 of its bytes are here, and it waits for the next read.
        if (c->in.size() - off - 4 < len) break;
        uint8_t* f = c->in.data() + off + 4;
        // Done in place and only for a complete frame, so that no byte is unscrambled twice.
        unscramble(f, len, m_opt.key);
        if (len >= 2)
          handleFrame(*c, uint16_t(f[0] | (f[1] << 8)), len, f + 2, len - 2);
        else
          note("{\"dir\":\"in\",\"bad\":\"frame without command\"}");
        off += 4 + len;
      }
      c->in.erase(c->in.begin(), c->in.begin() + long(std::min(off, c->in.size())));
    }
    if (m_firstConnect >= 0)
      for (Rule* r : m_rules)
        if (r->cmd == -2 && !r->fired && nowMs() - m_firstConnect >= r->afterMs) {
          r->fired = true;
          schedule(-1, r->actions, nowMs());
        }
    // After the reads, so the tick sees this pass's input, and before runDue(), which sends at
    // once what was scheduled without delay.
    if (m_ext) m_ext->onTick(*this, nowMs());
    runDue();
    // The one place where clients are deleted during a run; at this point no handler still holds a
    // reference to one.
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [](Client* c) {
                                     if (c->fd >= 0) return false;
                                     delete c;
                                     return true;
                                   }),
                    m_clients.end());
    m_cv.notify_all();
  }
  std::lock_guard<std::mutex> lock(m_lock);
  // Must come before the closing, so that it starts no announcements and no calls to the
  // extension. The client objects are left to the destructor.
  m_ending = true;
  for (Client* c : m_clients) closeClient(*c, "server ends");
  m_ended = true;
  m_running = false;
  note("{\"dir\":\"event\",\"event\":\"ended\"}");
  m_cv.notify_all();
}

}  // namespace npsrv
