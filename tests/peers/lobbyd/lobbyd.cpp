/*
 * Speaks length-prefixed protobuf to clients and bends its answers by scripted rules. An accept
 * thread polls the listener and starts a thread per client, where serve() reads a frame, records
 * it, builds a Response and passes it to answer(), which applies the rule to the bytes sent. The
 * thread whose request fills a room also runs broadcastStart(), so it writes to other clients'
 * sockets. m_mu guards the client list, received requests and room maps, while wmu in a client
 * keeps its frames whole. Clients and their descriptors last until stop() has joined the threads.
 */
#include "lobbyd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "battle.pb.h"

namespace pb = zelk::battle;

namespace lobbyd {
namespace {

// One MiB (1048576 bytes); a frame of exactly this size is still read. It bounds the buffer
// serve() allocates from a length the client sent.
const uint32_t kMaxIn = 1 << 20;  // requests above this are not read

// The steady clock keeps the time limits right when the wall clock is changed. The value means
// something only as a difference.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One recv() may return just part of a frame, hence the loop. False covers both an error and the
// peer closing, even halfway through.
bool readAll(int fd, uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, p + got, n - got, 0);
    if (r > 0) {
      got += size_t(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

// A number outside the enum becomes "?", which parseRule() refuses as a trigger, so no rule can
// match it.
const char* typeName(int t) {
  return pb::Request::ProtoType_IsValid(t) ? pb::Request::ProtoType_Name(pb::Request::ProtoType(t)).c_str() : "?";
}

// A varint byte carries 7 bits: 127 takes one byte, 128 takes two and 16384 takes three.
size_t varintLen(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Makes the serialised message exactly n bytes long through its error text (not read by clients).
void padTo(pb::Response* m, int n) {
  // The error field costs one tag byte, vl length bytes and l text bytes, and vl itself depends on
  // l, so sizes 1 to 3 are tried. With base 10 and n 200, vl 1 gives l 188, which needs two length
  // bytes; vl 2 gives l 187, which fits: 10 + 1 + 2 + 187 = 200. If nothing fits, as when n is
  // below base, the error stays empty. Clearing first also drops the text of a utf8 rule.
  m->clear_error();
  size_t base = m->ByteSizeLong();
  for (size_t vl = 1; vl <= 3; ++vl) {
    long l = long(n) - long(base) - 1 - long(vl);
    if (l >= 0 && varintLen(uint64_t(l)) == vl) {
      m->set_error(std::string(size_t(l), 'x'));
      return;
    }
  }
}

}  // namespace

// Reads firstRoomId from m_opt, because o has already been moved from.
Server::Server(Options o) : m_opt(std::move(o)) { m_nextRoom = m_opt.firstRoomId; }

Server::~Server() { stop(); }

// The rule is stored only once its whole line has parsed. Comment lines and blank lines count as
// success.
bool Server::parseRule(const std::string& line) {
  std::istringstream in(line);
  Rule r;
  std::string trig;
  if (!(in >> trig)) return true;  // blank line
  if (trig[0] == '#') return true;
  // "LOGIN#2" becomes trigger LOGIN and client 2; without a suffix client stays 0, which matches
  // all clients.
  size_t hash = trig.find('#');
  if (hash != std::string::npos) {
    r.client = atoi(trig.c_str() + hash + 1);
    trig = trig.substr(0, hash);
  }
  static const char* triggers[] = {"CONNECT", "LOGIN", "CREATE_GAME_ROOM", "LOBBY_START_GAME", "PING", "BROADCAST"};
  bool known = false;
  for (const char* t : triggers) known = known || trig == t;
  if (!known) return m_error = "unknown trigger " + trig, false;
  r.trigger = trig;
  std::string a;
  while (in >> a) {
    // Base 0 lets scripts write hexadecimal too: 0x10 is read as 16.
    auto num = [&](int* v) {
      std::string n;
      if (!(in >> n)) return false;
      *v = int(strtol(n.c_str(), nullptr, 0));
      return true;
    };
    bool ok = true;
    if (a == "status") ok = num(&r.status);
    else if (a == "delay") ok = num(&r.delayMs);
    else if (a == "length") {
      // Parsed as 64 bits because a header can announce up to 4294967295, which an int cannot
      // hold, while -1 still means unset.
      std::string n;
      ok = bool(in >> n);
      r.length = strtoll(n.c_str(), nullptr, 0);
    }
    else if (a == "pad") ok = num(&r.pad);
    else if (a == "before") ok = num(&r.before);
    else if (a == "reset-after") ok = num(&r.resetAfterMs);
    else if (a == "split") r.split = true;
    else if (a == "split-close") r.splitClose = true;
    else if (a == "utf8") r.utf8 = true;
    else if (a == "garbage") r.garbage = true;
    else if (a == "repeat") r.repeat = true;
    else if (a == "close") r.close = true;
    else if (a == "silent") r.silent = true;
    else if (a == "seats4") r.seats4 = true;
    else ok = false;
    if (!ok) return m_error = "bad action " + a + " in: " + line, false;
  }
  m_rules.push_back(r);
  return true;
}

// Script order decides, so "LOGIN#2" must stand before a plain "LOGIN" to have an effect. No lock
// is needed and the pointer stays valid because m_rules does not change once start() has launched
// the accept thread.
const Server::Rule* Server::ruleFor(const std::string& trigger, int client) {
  for (const Rule& r : m_rules)
    if (r.trigger == trigger && (r.client == 0 || r.client == client)) return &r;
  return nullptr;
}

bool Server::start() {
  for (const std::string& line : m_opt.rules)
    if (!parseRule(line)) return false;
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return m_error = "socket", false;
  int one = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 16) != 0)
    return m_error = "bind", false;
  // The bind used port 0, so the port the kernel picked has to be read back.
  socklen_t len = sizeof a;
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  // Must be set before the thread starts, since acceptLoop() measures maxSeconds from it.
  m_startMs = nowMs();
  m_acceptor = std::thread([this] { acceptLoop(); });
  return true;
}

// The acceptor is joined first so that no client can be added after the list is taken. The
// shutdown wakes threads blocked in recv(). A second call, such as the destructor's, finds nothing
// left to do.
void Server::stop() {
  m_stop = true;
  if (m_acceptor.joinable()) m_acceptor.join();
  std::vector<Client*> clients;
  {
    std::lock_guard<std::mutex> l(m_mu);
    clients.swap(m_clients);
    for (Client* c : clients) shutdown(c->fd, SHUT_RDWR);
    m_cv.notify_all();
  }
  // Joined without m_mu, because serve() takes that mutex on its way out and would deadlock. The
  // descriptor is closed after the join so its number cannot be reused while the thread still
  // runs.
  for (Client* c : clients) {
    if (c->th.joinable()) c->th.join();
    close(c->fd);
    delete c;
  }
  if (m_listen >= 0) close(m_listen);
  m_listen = -1;
}

// Also true once the idle limit has ended acceptLoop().
bool Server::finished() { return m_stop.load(); }

void Server::acceptLoop() {
  while (!m_stop) {
    if (nowMs() - m_startMs > int64_t(m_opt.maxSeconds) * 1000) {
      // Out of time: every link ends; stop() joins what is left.
      m_stop = true;
      std::lock_guard<std::mutex> l(m_mu);
      for (Client* c : m_clients) shutdown(c->fd, SHUT_RDWR);
      m_cv.notify_all();
      break;
    }
    if (m_opt.idleSeconds > 0) {
      bool idle;
      {
        std::lock_guard<std::mutex> l(m_mu);
        bool anyOpen = false;
        for (Client* c : m_clients) anyOpen = anyOpen || c->open;
        // Refreshed on each pass while a link is open, so idle time counts from the last pass that
        // saw one. With idleSeconds 2, a link last seen at 5000 ms ends the server just after 7000
        // ms. The check for an empty list keeps it waiting for its first client.
        if (anyOpen) m_lastOpenMs = nowMs();
        idle = !m_clients.empty() && !anyOpen && nowMs() - m_lastOpenMs > int64_t(m_opt.idleSeconds) * 1000;
      }
      if (idle) {
        m_stop = true;
        std::lock_guard<std::mutex> l(m_mu);
        m_cv.notify_all();
        break;
      }
    }
    pollfd p{m_listen, POLLIN, 0};
    // The 100 ms timeout brings the loop back to check m_stop and the time limits when nobody
    // connects.
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    // Without this the kernel could hold back small writes and join the two halves of a split
    // header.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> l(m_mu);
    Client* c = new Client;
    c->fd = fd;
    // Closed clients stay in the list until stop(), so ids are not reused and "#K" keeps meaning
    // the K-th connection.
    c->id = int(m_clients.size()) + 1;
    m_clients.push_back(c);
    c->th = std::thread([this, c] { serve(c); });
    m_cv.notify_all();
  }
}

// The caller passes bare JSON members and this adds the time and braces, as in
// {"ms":12,"client":1,"out":"close"}. Closing the file after each line lets a test read the
// journal while the server runs.
void Server::journal(const std::string& line) {
  if (m_opt.journalPath.empty()) return;
  std::lock_guard<std::mutex> l(m_journalMu);
  if (FILE* f = fopen(m_opt.journalPath.c_str(), "a")) {
    fprintf(f, "{\"ms\":%lld,%s}\n", (long long)(nowMs() - m_startMs), line.c_str());
    fclose(f);
  }
}

// MSG_NOSIGNAL turns a write to a closed link into an error return; otherwise SIGPIPE would end
// the process.
bool Server::writeAll(int fd, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    ssize_t r = send(fd, b, n, MSG_NOSIGNAL);
    if (r > 0) {
      b += r;
      n -= size_t(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

void Server::resetClient(Client* c) {
  // Linger on with zero seconds makes the close send a reset and drop unsent data instead of
  // ending the link normally.
  linger lg{1, 0};
  setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  // The socket goes (with a reset) while the descriptor number stays valid, now on /dev/null.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    // dup2() closes the socket and refills its number in one step, so a new connection cannot get
    // the number that stop() will close later.
    dup2(null, c->fd);
    close(null);
  }
  std::lock_guard<std::mutex> l(m_mu);
  c->open = false;
  m_cv.notify_all();
}

// answer() may call this while holding wmu, so the lock order is wmu, then m_mu. Taking wmu under
// m_mu could deadlock.
void Server::closeClient(Client* c) {
  std::lock_guard<std::mutex> l(m_mu);
  c->open = false;
  shutdown(c->fd, SHUT_RDWR);  // the descriptor is closed by stop(), after the join
  m_cv.notify_all();
}

// The delay comes before close and silent, so it applies to them as well. True means the link goes
// on, which includes a silent rule. The body is taken by value because garbage and length replace
// it.
bool Server::answer(Client* c, const std::string& trigger, std::string body, int type, int64_t requestId) {
  const Rule* r = ruleFor(trigger, c->id);
  if (r && r->delayMs > 0) sleepMs(r->delayMs);
  if (r && r->close) {
    journal("\"client\":" + std::to_string(c->id) + ",\"out\":\"close\"");
    closeClient(c);
    return false;
  }
  if (r && r->silent) return true;
  if (r && r->before >= 0) {
    pb::Response b;
    b.set_statuscode(pb::Response::RESULT_SUCCESS);
    b.set_type(pb::Response::ProtoType(r->before));
    b.mutable_room()->set_roomid(1);
    std::string s = b.SerializeAsString();
    uint32_t n = htonl(uint32_t(s.size()));
    // Held for this frame alone: the mutex is not recursive and is locked again below for the
    // answer.
    std::lock_guard<std::mutex> w(c->wmu);
    if (!writeAll(c->fd, &n, 4) || !writeAll(c->fd, s.data(), s.size())) return false;
  }
  if (r && r->garbage) body = std::string("\x0f\x01\x02", 3);
  uint32_t len = uint32_t(body.size());
  // The header announces bytes that do not follow: "length 100" sends four header bytes and no
  // body, leaving the client waiting for 100 more.
  if (r && r->length >= 0) {
    len = uint32_t(r->length);
    body.clear();
  }
  // Big-endian: a length of 300 goes out as 00 00 01 2C.
  uint8_t head[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
  journal("\"client\":" + std::to_string(c->id) + ",\"out\":" + std::to_string(type) +
          ",\"requestId\":" + std::to_string(requestId) + ",\"length\":" + std::to_string(len));
  int times = r && r->repeat ? 2 : 1;
  // Held over both copies of a repeated answer, so no broadcast can land between them or inside a
  // split header.
  std::lock_guard<std::mutex> w(c->wmu);
  for (int i = 0; i < times; ++i) {
    if (r && (r->split || r->splitClose)) {
      if (!writeAll(c->fd, head, 2)) return false;
      if (r->splitClose) {
        closeClient(c);
        return false;
      }
      sleepMs(30);  // two segments on the wire
      if (!writeAll(c->fd, head + 2, 2)) return false;
    } else if (!writeAll(c->fd, head, 4)) {
      return false;
    }
    if (!body.empty() && !writeAll(c->fd, body.data(), body.size())) return false;
  }
  // The wait still holds wmu, so a broadcast to this client waits too.
  if (r && r->resetAfterMs >= 0) {
    sleepMs(r->resetAfterMs);
    resetClient(c);
    return false;
  }
  return true;
}

void Server::broadcastStart(int roomId) {
  std::vector<Client*> to;
  {
    std::lock_guard<std::mutex> l(m_mu);
    // Swapping the list out gives this group one broadcast; later start requests collect in a new
    // list. The count rises before the frames are written, so broadcastsSent() can run ahead of
    // the wire.
    to.swap(m_starting[roomId]);
    m_broadcasts += int(to.size());
    m_cv.notify_all();
  }
  for (Client* c : to) {
    const Rule* r = ruleFor("BROADCAST", c->id);
    pb::Response b;
    b.set_statuscode(r && r->status >= 0 ? pb::Response::StatusCode(r->status) : pb::Response::RESULT_SUCCESS);
    b.set_type(pb::Response::START_GAME_ROOM_BROADCAST);
    pb::GameRoom* room = b.mutable_room();
    room->set_roomid(roomId);
    room->set_silent(true);
    room->set_fastmode(m_opt.fastMode);
    pb::BattleServerAddr* a = room->mutable_battleserveraddr();
    a->set_host(m_opt.battleHost);
    a->set_port(m_opt.battlePort);
    a->set_battleroomid(m_opt.battleRoomId);
    if (r && r->seats4) {
      pb::RoomPosition* seats[] = {room->mutable_p1(), room->mutable_p2(), room->mutable_p3(), room->mutable_p4()};
      for (int i = 0; i < 4; ++i) {
        seats[i]->set_uid(100 + i);
        seats[i]->set_nickname("player " + std::to_string(i + 1));
        seats[i]->set_avatar("http://127.0.0.1/avatars/" + std::string(420, char('a' + i)) + ".png");
        seats[i]->set_state(pb::RoomPosition::READY);
      }
    }
    if (r && r->utf8) b.set_error("\xFF");
    // Padding comes last because it measures the finished message.
    if (r && r->pad > 0) padTo(&b, r->pad);
    // The client's own thread is usually blocked in recv(), and the shutdown in closeClient()
    // wakes it so that it can leave serve().
    if (!answer(c, "BROADCAST", b.SerializeAsString(), b.type(), 0)) closeClient(c);
  }
}

void Server::serve(Client* c) {
  const Rule* onConnect = ruleFor("CONNECT", c->id);
  if (onConnect && onConnect->delayMs > 0) sleepMs(onConnect->delayMs);
  if (onConnect && onConnect->close) {
    closeClient(c);
    return;
  }
  // A silent CONNECT rule still lets requests be read, journalled and recorded; they just get no
  // answer.
  const bool mute = onConnect && onConnect->silent;
  for (;;) {
    uint8_t head[4];
    if (!readAll(c->fd, head, 4)) break;
    // The casts keep a first byte of 0x80 or more from being shifted into the sign bit of an int.
    uint32_t n = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
    // The body is left unread, so the next header could not be found and the loop has to end.
    if (n > kMaxIn) {
      journal("\"client\":" + std::to_string(c->id) + ",\"bad-length\":" + std::to_string(n));
      break;
    }
    std::vector<uint8_t> body(n);
    if (n > 0 && !readAll(c->fd, body.data(), n)) break;
    pb::Request req;
    // The whole frame has been consumed, so reading can go on at the next header. The request
    // appears in the journal but not in received().
    if (!req.ParseFromArray(body.data(), int(n))) {
      journal("\"client\":" + std::to_string(c->id) + ",\"undecodable\":" + std::to_string(n));
      continue;
    }
    Received got;
    got.client = c->id;
    got.version = req.version();
    got.type = req.type();
    got.requestId = req.requestid();
    got.hasParams = req.has_params();
    // Without params these getters read the default instance and give zeros and empty strings;
    // hasParams tells the two cases apart.
    got.uid = req.params().uid();
    got.token = req.params().token();
    got.deviceId = req.params().deviceid();
    got.gameId = req.params().gameid();
    got.roomId = req.params().roomid();
    got.silent = req.params().silent();
    got.frame.assign(head, head + 4);
    got.frame.insert(got.frame.end(), body.begin(), body.end());
    journal("\"client\":" + std::to_string(c->id) + ",\"in\":\"" + typeName(got.type) + "\",\"version\":" +
            std::to_string(got.version) + ",\"requestId\":" + std::to_string(got.requestId) + ",\"uid\":" +
            std::to_string(got.uid) + ",\"gameId\":" + std::to_string(got.gameId) + ",\"roomId\":" +
            std::to_string(got.roomId) + ",\"silent\":" + (got.silent ? "true" : "false"));
    {
      // Recorded before any answer, so a test can wait for a request that is delayed or left
      // unanswered.
      std::lock_guard<std::mutex> l(m_mu);
      m_received.push_back(got);
      m_cv.notify_all();
    }
    if (mute) continue;
    pb::Response res;
    res.set_requestid(req.requestid());
    std::string trigger = typeName(req.type());
    const Rule* r = ruleFor(trigger, c->id);
    res.set_statuscode(r && r->status >= 0 ? pb::Response::StatusCode(r->status) : pb::Response::RESULT_SUCCESS);
    int startRoom = -1;
    switch (req.type()) {
      case pb::Request::LOGIN:
        break;
      case pb::Request::CREATE_GAME_ROOM: {
        res.set_type(pb::Response::CREATE_ROOM);
        std::lock_guard<std::mutex> l(m_mu);
        auto it = m_roomOfGame.find(req.params().gameid());
        // With firstRoomId 5, the first game gets room 5 and the next game 6; another client
        // asking for the first game gets 5 again.
        int id = it != m_roomOfGame.end() ? it->second : (m_roomOfGame[req.params().gameid()] = m_nextRoom++);
        res.mutable_room()->set_roomid(id);
        res.mutable_room()->set_gameid(req.params().gameid());
        res.mutable_room()->set_silent(req.params().silent());
        break;
      }
      case pb::Request::LOBBY_START_GAME: {
        std::lock_guard<std::mutex> l(m_mu);
        std::vector<Client*>& waiting = m_starting[req.params().roomid()];
        waiting.push_back(c);
        // With seats 2, the first request leaves startRoom at -1 and the second sets it. The
        // broadcast has to wait until m_mu is released, because broadcastStart() locks it.
        if (int(waiting.size()) >= m_opt.seats) startRoom = req.params().roomid();
        break;
      }
      case pb::Request::PING:
        res.set_type(pb::Response::PONG);
        res.mutable_pong()->set_timestamp(nowMs());
        break;
      default:
        continue;  // nothing else is part of a silent room's exchange
    }
    if (r && r->utf8) res.set_error("\xFF");
    if (r && r->seats4) res.mutable_room()->mutable_p1()->set_avatar(std::string(1500, 'a'));
    if (r && r->pad > 0) padTo(&res, r->pad);
    if (!answer(c, trigger, res.SerializeAsString(), res.type(), res.requestid())) break;
    // Sent after the answer, so the client that filled the room sees its own reply first. A silent
    // rule does not stop the broadcast, since answer() then returns true.
    if (startRoom >= 0) broadcastStart(startRoom);
  }
  std::lock_guard<std::mutex> l(m_mu);
  c->open = false;
  // Takes the client off the waiting lists so that a later broadcast does not count it or write to
  // it.
  for (auto& kv : m_starting) {
    std::vector<Client*>& v = kv.second;
    // After an erase the next element moves into slot i, so i steps back before the loop's ++i. At
    // 0 the unsigned index wraps round and returns to 0.
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] == c) v.erase(v.begin() + long(i--));
  }
  m_cv.notify_all();
}

// Returns a copy, so the caller can walk it while client threads keep adding requests.
std::vector<Received> Server::received() {
  std::lock_guard<std::mutex> l(m_mu);
  return m_received;
}

// Counts closed links too, and falls to 0 once stop() has emptied the list.
int Server::connections() {
  std::lock_guard<std::mutex> l(m_mu);
  return int(m_clients.size());
}

int Server::openLinks() {
  std::lock_guard<std::mutex> l(m_mu);
  int n = 0;
  for (Client* c : m_clients) n += c->open ? 1 : 0;
  return n;
}

int Server::broadcastsSent() {
  std::lock_guard<std::mutex> l(m_mu);
  return m_broadcasts;
}

// pred() runs unlocked because it may call received() or openLinks(), which take m_mu themselves.
// A notification can slip by in that gap, so a wait lasts at most 50 ms before pred() is tried
// again. It is tried at least once, even with a timeout of 0.
bool Server::waitFor(const std::function<bool()>& pred, int timeoutMs) {
  std::unique_lock<std::mutex> l(m_mu);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    l.unlock();
    bool ok = pred();
    l.lock();
    if (ok) return true;
    if (m_cv.wait_until(l, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline)
      return false;
  }
}

}  // namespace lobbyd
