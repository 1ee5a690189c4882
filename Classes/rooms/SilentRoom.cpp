/*
 * Logs in to the lobby over one TCP connection and ends by giving the battle server's address to
 * the netplay service. Run connects, sends LOGIN and then reads frames in a loop; an expected
 * answer triggers the next request, and the start broadcast leads to handOver. A frame is a
 * four-byte big-endian length and a protobuf body. Other threads steer Run through flags under
 * m_mu: Close sets the stop flag and shuts the socket down, and Run looks at the flag between its
 * steps. finishRun runs on every way out of Run and does the close that Close left to it.
 */
#include "rooms/SilentRoom.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "battle.pb.h"
#include "netplay/NetLog.h"
#include "netplay/NetPlay.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"

namespace pb = zelk::battle;

namespace {

const int kConnectSliceMs = 100;  // how soon a connect in progress notices Close

// Reads exactly n bytes; the count read before the peer closed or an error came otherwise.
int readFull(int fd, char* at, int n) {
  int got = 0;
  while (got < n) {
    ssize_t r = recv(fd, at + got, size_t(n - got), 0);
    if (r > 0) {
      got += int(r);
      continue;
    }
    // A signal that interrupts the read costs no data, so the read is repeated. Zero (the peer
    // closed) and other errors end the loop, and the short count tells the caller.
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  return got;
}

// Connects in slices so that a Close (stop flag, shutdown) ends the wait; the kernel's own time-out
// still ends a connect to an address that never answers.
bool connectStoppable(int fd, const sockaddr_in& addr, const std::function<bool()>& stopped, int* err) {
  // The socket is non-blocking only while it connects. The saved flags come back after success,
  // because readFull relies on a recv that waits. The error returns skip that, as Run closes the
  // socket then.
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the connect also goes
  // on in the background, so both lead to the waiting loop; a connect that succeeds at once skips
  // it.
  if (r != 0 && errno != EINPROGRESS && errno != EINTR) {
    *err = errno;
    return false;
  }
  while (r != 0) {
    if (stopped()) {
      *err = ECANCELED;
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, kConnectSliceMs);
    if (n < 0 && errno != EINTR) {
      *err = errno;
      return false;
    }
    // Zero means the slice ran out, a negative value here only EINTR; both go back to the look at
    // the stop flag.
    if (n <= 0) continue;
    int soErr = 0;
    socklen_t len = sizeof soErr;
    // A writable socket only says that the attempt is over. SO_ERROR tells whether it succeeded
    // or, for example, was refused.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
    if (soErr != 0) {
      *err = soErr;
      return false;
    }
    r = 0;
  }
  fcntl(fd, F_SETFL, flags);
  // A Close may arrive between the last look in the loop and the end of the connect, so the flag
  // is read once more before success is reported.
  if (stopped()) {
    *err = ECANCELED;
    return false;
  }
  return true;
}

}  // namespace

SilentRoom::~SilentRoom() {
  // Close comes before End: it wakes a connect or recv that Run may be blocked in, so that End
  // does not wait for the lobby.
  Close();
  End();
}

int SilentRoom::Close() {
  EmuManager::Instance()->networkFinish();
  std::lock_guard<std::mutex> lock(m_mu);
  // Set even without a socket: a Run that has not opened one yet sees the flag and returns before
  // it connects.
  m_stop = true;
  if (m_socket < 0) return 0;
  // Only a shutdown while Run is active: it wakes the blocked call but keeps the descriptor number
  // taken. A close here would let another open reuse the number while Run still reads from it.
  shutdown(m_socket, SHUT_RDWR);
  if (m_active) return 0;  // Run closes it as it ends
  int r = close(m_socket);
  m_socket = -1;
  return r;
}

bool SilentRoom::stopped() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_stop;
}

bool SilentRoom::handingOver() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_handingOver;
}

bool SilentRoom::waitEnded(std::chrono::milliseconds timeout) {
  // Also ends for a thread that never ran (or was never started), which sets no flag of ours.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(m_mu);
  for (;;) {
    if (m_done || GetState() == -1) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Waits in slices of at most 10 ms, since a change of GetState notifies nobody. A timeout of
    // 25 ms gives waits of about 10, 10 and 5 ms; finishRun's notify ends a slice early.
    m_cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(10)));
  }
}

int SilentRoom::Send(int socket, const char* data, int size) {
  int sent = 0;
  // send may take fewer bytes than offered, so the loop goes on from what has been taken. A size
  // of 0 returns 1 without a call.
  while (sent < size) {
    ssize_t r = send(socket, data + sent, size_t(size - sent), MSG_NOSIGNAL);
    if (r > 0) {
      sent += int(r);
      continue;
    }
    if (errno == EAGAIN || errno == EINTR) continue;
    return 0;
  }
  return 1;
}

int SilentRoom::SendRequest(int socket, pb::Request& request) {
  // Set before the size is measured, because the version field counts towards the length in the
  // header.
  request.set_version(1);
  size_t n = request.ByteSizeLong();
  if (n > size_t(kMaxFrame)) {
    // The callers put errno into their log line, so this refusal, which makes no system call, sets
    // one itself.
    errno = EMSGSIZE;
    return 0;
  }
  // Header and body share one buffer and leave through one Send. A body of 300 bytes gets the
  // header 00 00 01 2C.
  std::vector<char> frame(n + 4);
  frame[0] = char((n >> 24) & 0xFF);
  frame[1] = char((n >> 16) & 0xFF);
  frame[2] = char((n >> 8) & 0xFF);
  frame[3] = char(n & 0xFF);
  if (!request.SerializeToArray(frame.data() + 4, int(n))) return 0;
  return Send(socket, frame.data(), int(frame.size()));
}

SilentRoom::Read SilentRoom::readFrame(int fd, std::vector<char>* buf, pb::Response* resp, int32_t* length) {
  unsigned char head[4];
  *length = 0;
  // TCP keeps no segment boundaries: the header may come in pieces too.
  if (readFull(fd, reinterpret_cast<char*>(head), 4) < 4) return Read::Closed;
  // Each byte is widened to unsigned before its shift, so a high first byte does not shift into
  // the sign of an int. 00 00 01 2C gives 300; a first byte of 0x80 or more ends as a negative
  // length, which the next check refuses.
  uint32_t u = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
  *length = int32_t(u);
  // Checked before the buffer grows, so a bad header cannot ask for more than kMaxFrame bytes. An
  // empty body is refused as well.
  if (*length <= 0 || *length > kMaxFrame) return Read::BadLength;
  buf->resize(size_t(*length));
  if (readFull(fd, buf->data(), *length) < *length) return Read::Closed;
  resp->Clear();
  if (!resp->ParseFromArray(buf->data(), *length)) return Read::BadBody;
  return Read::Ok;
}

void SilentRoom::fail(const char* step, const std::string& reason) {
  // The flag has to be read before the Close below, which sets it; the other way round every
  // failure would be logged as a stop.
  if (stopped())
    NETLOG("silent room: stopped while %s", step);
  else
    NETLOG("silent room: %s: %s; the room stays unconnected", step, reason.c_str());
  // Run is still active at this point, so Close only shuts the socket down and finishRun closes
  // it.
  Close();
}

// Ends Run's ownership of the socket. If a stop came, the close that Close left over is done here.
// Without one the lobby connection stays open after Run, and a later Close, finding m_active
// false, closes it itself.
void SilentRoom::finishRun() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_active = false;
  m_handingOver = false;
  m_done = true;
  if (m_stop && m_socket >= 0) {
    close(m_socket);
    m_socket = -1;
  }
  m_cv.notify_all();
}

void SilentRoom::Run() {
  // The destructor makes finishRun run on every return below. It takes m_mu, which is not
  // recursive, so a return under that mutex must leave the lock's inner block first, as the early
  // ones do.
  struct Finish {
    SilentRoom* self;
    ~Finish() { self->finishRun(); }
  };
  Finish finish{this};
  int fd;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    // A Close that came before the thread ran holds: the client is never restarted.
    if (m_stop) return;
    // Opened under the same lock as the stop check: a Close either comes first and is seen above,
    // or finds the socket in m_socket and can shut it down.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      NETLOG("silent room: no socket: errno %d", errno);
      EmuManager::Instance()->networkFinish();
      return;
    }
    m_socket = fd;
    m_active = true;
  }

  // Copies of the room and the own player, so that the roster is not locked during the network
  // waits.
  _EMU_ROOM_INFO room = EmuPlayerManager::getInstance()->copyRoom();
  __EMU_PLAYER own = EmuPlayerManager::getInstance()->copyOwnPlayer();
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(room.serverPort);
  int err = 0;
  bool connected = inet_pton(AF_INET, room.serverIP.c_str(), &addr.sin_addr) == 1;
  if (!connected) err = EINVAL;
  if (connected) connected = connectStoppable(fd, addr, [this] { return stopped(); }, &err);
  if (!connected) {
    if (err == ECANCELED || stopped())  // a Close shuts a connect in progress down
      NETLOG("silent room: stopped while connecting to the lobby");
    else
      NETLOG("silent room: lobby %s:%d cannot be reached: errno %d", room.serverIP.c_str(), int(room.serverPort),
             err);
    // Closed and set to -1 in one locked step, so that neither finishRun nor a later Close closes
    // the same number again.
    std::lock_guard<std::mutex> lock(m_mu);
    close(m_socket);
    m_socket = -1;
    return;
  }
  int one = 1;
  // Small requests go out at once instead of being held back to be joined with later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  {
    pb::Request login;
    login.set_type(pb::Request::LOGIN);
    login.set_requestid(1);
    pb::Params* p = login.mutable_params();
    // Only the low 32 bits of the user id travel, as a signed number: 3000000000 is sent as
    // -1294967296.
    p->set_uid(int32_t(uint32_t(own.userID)));
    p->set_token(own.token);
    p->set_deviceid(EmuManager::Instance()->deviceId());
    if (!SendRequest(fd, login)) return fail("sending LOGIN", "errno " + std::to_string(errno));
  }
  if (stopped()) return fail("logging in", "");

  // The answer awaited now. Requests carry the ids 1, 2 and 3, and a branch needs both its id and
  // its step, so a repeated answer to LOGIN, arriving in step Create, starts no second room.
  Step step = Step::Login;
  std::vector<char> buf;
  pb::Response resp;
  for (;;) {
    int32_t length = 0;
    // Waits without a time limit of its own. A Close from another thread shuts the socket down,
    // the read comes back as Closed, and fail logs it as a stop.
    switch (readFrame(fd, &buf, &resp, &length)) {
      case Read::Ok:
        break;
      case Read::Closed:
        return fail("reading a lobby frame", "the link closed or failed");
      case Read::BadLength:
        return fail("reading a lobby frame", "length " + std::to_string(length) + " outside 1.." +
                                                 std::to_string(kMaxFrame));
      case Read::BadBody:
        return fail("reading a lobby frame",
                    "a body of " + std::to_string(length) + " bytes that is no Response (or not UTF-8)");
    }
    const int64_t id = resp.requestid();
    const bool success = resp.statuscode() == pb::Response::RESULT_SUCCESS;
    if (id == 1 && step == Step::Login) {
      if (!success) return fail("logging in", "status " + std::to_string(int(resp.statuscode())));
      pb::Request create;
      create.set_type(pb::Request::CREATE_GAME_ROOM);
      create.set_requestid(2);
      create.mutable_params()->set_gameid(room.gameID);
      create.mutable_params()->set_silent(true);
      if (!SendRequest(fd, create)) return fail("sending CREATE_GAME_ROOM", "errno " + std::to_string(errno));
      step = Step::Create;
    } else if (id == 2 && step == Step::Create) {
      if (!success) return fail("creating the room", "status " + std::to_string(int(resp.statuscode())));
      const int32_t roomId = resp.room().roomid();
      {
        EmuPlayerManager* roster = EmuPlayerManager::getInstance();
        std::lock_guard<std::recursive_mutex> lock(roster->mutex());
        roster->getRoom()->groupId = roomId;
      }
      pb::Request start;
      start.set_type(pb::Request::LOBBY_START_GAME);
      start.set_requestid(3);
      start.mutable_params()->set_roomid(roomId);
      if (!SendRequest(fd, start)) return fail("sending LOBBY_START_GAME", "errno " + std::to_string(errno));
      step = Step::Broadcast;
    } else if (id == 0 && resp.type() == pb::Response::START_GAME_ROOM_BROADCAST && step == Step::Broadcast) {
      if (!success) return fail("starting the room", "status " + std::to_string(int(resp.statuscode())));
      // The loop ends with the hand-over; nothing more is read from the lobby connection.
      return handOver(fd, resp);
    }
    // Anything else (the start answer, repeated or early answers, other broadcasts) is ignored.
    if (stopped()) return fail("waiting for the lobby", "");
  }
}

void SilentRoom::handOver(int fd, const pb::Response& resp) {
  const pb::GameRoom& gr = resp.room();
  const pb::BattleServerAddr& bs = gr.battleserveraddr();
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  std::string host, second;
  unsigned short port = 0, secondPort = 0;
  bool fits;
  {
    // The length verdict is only noted under the roster lock. fail runs after the block, because
    // it calls Close, which takes m_mu and should not do so with the roster locked.
    std::lock_guard<std::recursive_mutex> lock(roster->mutex());
    _EMU_ROOM_INFO* room = roster->getRoom();
    // The fast address needs both the server's fast mode and a known fastIP; otherwise the
    // broadcast's host is used.
    host = gr.fastmode() && !room->fastIP.empty() ? room->fastIP : bs.host();
    fits = host.size() <= kRoomTextMax;
  }
  if (!fits) return fail("handing over", "battle host of " + std::to_string(host.size()) + " bytes");
  {
    std::lock_guard<std::recursive_mutex> lock(roster->mutex());
    _EMU_ROOM_INFO* room = roster->getRoom();
    room->serverIP = host;
    // Keeps the low 16 bits: 47000 stays as it is, 70000 would become 4464.
    room->serverPort = static_cast<unsigned short>(bs.port() & 0xFFFF);
    room->roomID = static_cast<int64_t>(bs.battleroomid());
    port = room->serverPort;
    second = room->secondHost;
    secondPort = static_cast<unsigned short>(room->udpport & 0xFFFF);
  }
  NETLOG("silent room: battle server %s:%d room %llu", host.c_str(), int(port),
         (unsigned long long)bs.battleroomid());
  std::this_thread::sleep_for(std::chrono::milliseconds(4));
  NetPlay* net = EmuManager::Instance()->netPlay();
  {
    // The stop check and m_handingOver change under one lock. Someone leaving either stops the
    // hand-over here or sees that a Connect is under way and has to be woken.
    std::lock_guard<std::mutex> lock(m_mu);
    // Leaving closes the client before it disconnects the service: no new connect after that.
    if (m_stop) {
      NETLOG("silent room: stopped before the hand-over");
      return;
    }
    m_handingOver = net != nullptr;
  }
  if (net) {
    // Zero-terminated, writable copies of both host names; they live until Connect has returned.
    std::vector<char> h(host.begin(), host.end()), s(second.begin(), second.end());
    h.push_back(0);
    s.push_back(0);
    net->Connect(h.data(), port, s.data(), secondPort);
  } else {
    NETLOG("silent room: no netplay service to hand the battle server to");
  }
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_handingOver = false;
  }
  EmuManager::Instance()->networkFinish();
  // The hello result may have closed the lobby link already; then there is nobody to ping.
  if (stopped()) return;
  pb::Request ping;
  ping.set_type(pb::Request::PING);
  if (!SendRequest(fd, ping)) fail("sending the PING", "errno " + std::to_string(errno));
}
