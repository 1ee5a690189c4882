/*
 * Runs a room of up to four seats inside the server's loop, which hands it frames, closed links
 * and ticks. onFrame keeps one record per client in m_players and opens the room once enough seats
 * have said hello; onTick turns elapsed time into key sets built from the latest pad words. A
 * battle state is fetched in two steps: wantsState marks who needs it and the master is asked,
 * then the next command 5 serves everyone marked. Records are marked gone but not erased, so loops
 * over the map survive a client leaving in the middle of a send.
 */
#include "multiseat.h"

#include <cstdlib>
#include <cstring>

namespace npsrv {

namespace {
uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t rd64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
}  // namespace

// The value is looked up before the name is compared, so an option at the very end of the line
// yields false. On success *i rests on the value, not behind it.
bool parseMultiSeatArg(int argc, char** argv, int* i, MultiSeatOptions* o, bool* enabled) {
  std::string a = argv[*i];
  if (*i + 1 >= argc) return false;
  int v = atoi(argv[*i + 1]);
  if (a == "--multi") {
    *enabled = true;
    // Clamped to 1..4: "--multi 7" gives 4, and a word that is no number gives 1 because atoi
    // returns 0.
    o->seats = v < 1 ? 1 : (v > 4 ? 4 : v);
  } else if (a == "--fps") {
    o->fps = v < 1 ? 1 : v;
  } else if (a == "--lag") {
    o->lagFrames = v < 0 ? 0 : v;
  } else if (a == "--end-frame") {
    o->endFrame = v;
  } else if (a == "--battle-end-after") {
    o->battleEndAfter = v;
  } else {
    return false;
  }
  ++*i;
  return true;
}

MultiSeat::Seat* MultiSeat::byClient(int client) {
  auto it = m_players.find(client);
  return it == m_players.end() ? nullptr : &it->second;
}

// Skips players who are gone, so a seat taken again by a new client resolves to the newcomer.
MultiSeat::Seat* MultiSeat::bySeat(int seat) {
  for (auto& kv : m_players)
    if (kv.second.seat == seat && !kv.second.gone) return &kv.second;
  return nullptr;
}

void MultiSeat::broadcast(Server& s, const Msg& m, int except) {
  for (auto& kv : m_players)
    if (kv.second.answered && !kv.second.gone && kv.first != except) s.sendFromLoop(kv.first, m);
}

void MultiSeat::answer(Server& s, Seat& p) {
  // Set before the sends: if one of them fails, leave() runs from inside it and announces the seat
  // only if it counts as answered.
  p.answered = true;
  s.sendFromLoop(p.client, helloRes(p.seat, m_master, m_opt.roomJson));
  s.sendFromLoop(p.client, roomMaster(m_master));
  for (auto& kv : m_players)  // who is already here
    if (kv.first != p.client && !kv.second.gone && !kv.second.userInfo.empty())
      s.sendFromLoop(p.client, custom(17, Body().raw(kv.second.userInfo.data(), kv.second.userInfo.size())));
  if (m_started && p.user != m_master) {
    // A late seat joins the running battle from the master's state.
    s.sendFromLoop(p.client, battleStartNotify(1, 2, 3, m_opt.battleNo, 1, 0, 1));
    p.wantsState = true;
    askMasterForState(s, 0);
  }
}

void MultiSeat::askMasterForState(Server& s, char reason) {
  for (auto& kv : m_players)
    if (kv.second.user == m_master && !kv.second.gone)
      s.sendFromLoop(kv.first, custom(14, Body().u8(uint8_t(reason))));
}

void MultiSeat::startBattle(Server& s, int64_t nowMs) {
  m_started = true;
  m_startMs = nowMs;
  m_nextFrame = 0;
  // One request is enough for all who wait, since the state that comes back goes to each of them.
  bool someoneWaits = false;
  for (auto& kv : m_players) {
    Seat& p = kv.second;
    if (!p.answered || p.gone || p.user == m_master) continue;
    s.sendFromLoop(p.client, battleStartNotify(1, 2, 3, m_opt.battleNo, 1, 0, 1));
    p.wantsState = true;
    someoneWaits = true;
  }
  if (someoneWaits) askMasterForState(s, 0);
}

// Takes the lowest answered seat whose user is not the excepted one. If nobody qualifies, the old
// master stays and nothing is sent.
void MultiSeat::pickMaster(Server& s, uint64_t except) {
  uint64_t next = 0;
  for (int seat = 0; seat < 4 && !next; ++seat) {
    Seat* p = bySeat(seat);
    if (p && p->answered && p->user != except) next = p->user;
  }
  if (!next || next == m_master) return;
  m_master = next;
  broadcast(s, roomMaster(m_master));
}

void MultiSeat::leave(Server& s, Seat& p) {
  if (p.gone) return;
  // Set first, because the link may close after a logout, or during the broadcast below, and come
  // back here.
  p.gone = true;
  p.key = 0;
  // A player whose hello is still held was not made known to the room, so it goes without an
  // announcement.
  if (!p.answered) return;
  ++m_left;
  uint8_t player = p.seat < 0 ? uint8_t(0x80) : uint8_t(p.seat);
  broadcast(s, userEnd(p.user, player), p.client);
  if (p.user == m_master) pickMaster(s, p.user);
}

// True takes the frame away from the server's default answers and relays; its scripted rules still
// run.
bool MultiSeat::onFrame(Server& s, int client, uint16_t cmd, const uint8_t* b, size_t n) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  Seat* p = byClient(client);
  switch (cmd) {
    case 1: {
      if (n < 29) return true;
      Seat& np = m_players[client];
      np.client = client;
      np.user = rd64(b + 4);
      // Read as a signed byte: 0xFF becomes -1, a spectator, and values above 3 are turned into
      // spectators too.
      np.seat = int8_t(b[28]);
      if (np.seat > 3) np.seat = -1;
      int seated = 0;
      for (auto& kv : m_players) seated += kv.second.seat >= 0 && !kv.second.gone;
      if (m_master == 0 && seated >= m_opt.seats) {
        // The master must be known before the first answer, because each answer names it.
        for (int seat = 0; seat < 4 && !m_master; ++seat)
          if (Seat* q = bySeat(seat)) m_master = q->user;
        for (int seat = 0; seat < 4; ++seat)  // master first
          if (Seat* q = bySeat(seat))
            if (!q->answered) answer(s, *q);
        for (auto& kv : m_players)  // spectators
          if (!kv.second.answered && !kv.second.gone) answer(s, kv.second);
      } else if (m_master != 0) {
        answer(s, np);
      }
      return true;
    }
    case 2:
      if (p && n >= 12) {
        int frame = int(rd32(b + 4));
        p->key = int(rd32(b + 8));
        if (frame > p->lastFrame) p->lastFrame = frame;
      }
      return true;
    case 5: {  // the master's state goes to whoever waits for it
      ++m_states;
      Msg m = custom(5, Body().raw(b, n));
      for (auto& kv : m_players)
        if (kv.second.wantsState && !kv.second.gone) {
          s.sendFromLoop(kv.first, m);
          kv.second.wantsState = false;
        }
      return true;
    }
    case 8:
      if (p) leave(s, *p);
      return true;
    case 14:
      if (p && p->user != m_master) {
        p->wantsState = true;
        askMasterForState(s, n >= 1 ? char(b[0]) : 0);
      }
      return true;
    case 17:
    case 24:
      if (p) {
        if (cmd == 17) p->userInfo.assign(b, b + n);
        broadcast(s, custom(cmd, Body().raw(b, n)), client);
      }
      return true;
    case 20:
      if (p && p->user == m_master && !m_started) startBattle(s, m_nowMs);
      return true;
    case 25:
      if (p && p->user == m_master) pickMaster(s, m_master);
      return true;
    default:
      return false;  // pings and the rest: the server's own handling
  }
}

void MultiSeat::onClosed(Server& s, int client) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  if (Seat* p = byClient(client)) leave(s, *p);
}

void MultiSeat::onTick(Server& s, int64_t nowMs) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_nowMs = nowMs;
  if (!m_started) return;
  // At 60 fps and a lag of 6, 100 ms gives 6 - 6 = 0, the first key set; after 1000 ms, 60 - 6 =
  // 54. Earlier than the lag the result is negative and nothing goes out.
  int64_t due = (nowMs - m_startMs) * m_opt.fps / 1000 - m_opt.lagFrames;
  if (m_opt.endFrame >= 0 && due > m_opt.endFrame - 1) due = m_opt.endFrame - 1;
  // A late tick catches up by sending several sets, all with the keys known now.
  for (; m_nextFrame <= due; ++m_nextFrame) {
    Body body;
    body.i32(m_nextFrame).i16(4);
    for (int seat = 0; seat < 4; ++seat) {
      Seat* p = bySeat(seat);
      body.i32(p ? p->key : 0);
    }
    broadcast(s, custom(108, body));
  }
  if (m_opt.battleEndAfter >= 0 && !m_ended) {
    // Spectators and leavers do not hold up the end, and "any" keeps a room without seated players
    // from ending at once.
    bool all = true, any = false;
    for (auto& kv : m_players) {
      const Seat& p = kv.second;
      if (p.gone || p.seat < 0 || !p.answered) continue;
      any = true;
      all = all && p.lastFrame >= m_opt.battleEndAfter;
    }
    if (any && all) {
      m_ended = true;
      broadcast(s, battleEnd());
    }
  }
}

bool MultiSeat::started() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_started;
}
bool MultiSeat::battleEnded() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_ended;
}
int MultiSeat::keySetsSent() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  // Frames start at 0, so the next one to send equals the number sent: 55 after frames 0 to 54.
  return m_nextFrame;
}
uint64_t MultiSeat::master() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_master;
}
int MultiSeat::seatsLeft() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_left;
}
int MultiSeat::statesForwarded() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_states;
}

}  // namespace npsrv
