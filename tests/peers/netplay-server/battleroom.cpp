/*
 * Runs one battle room as a state machine on the server's callbacks: onFrame takes a member's
 * commands, onClosed treats a lost link like a leave, and onTick moves the clock and sends key
 * sets, results and the battle end. Public methods take m_mu, and the private helpers rely on the
 * caller holding it. A hello creates the member and must come before its other room commands; the
 * room opens once enough seats are filled. Seat changes feed into the master choice, the kick vote
 * and the reset round, so a handler updates the seat first and then lets those three settle.
 */
#include "battleroom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace npsrv {

namespace {
uint32_t rd32(const uint8_t* p) {
  // The bytes are little-endian whatever the host is, and are widened before the shift so that a
  // high top byte cannot overflow a signed int. Bytes 01 02 00 00 give 513. The caller checks the
  // length.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t rd64(const uint8_t* p) { return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32; }
bool seatOk(int seat) { return seat >= 0 && seat < 4; }
// Turns a watcher's -1, or a seat out of range, into the wire's 0xFF.
int seatByte(int seat) { return seatOk(seat) ? seat : 0xFF; }
// Makes a JSON string: quotes and backslashes are escaped, and control characters are left out
// rather than escaped.
std::string quoted(const std::string& in) {
  std::string s = "\"";
  for (unsigned char c : in) {
    if (c == '"' || c == '\\') s += '\\';
    if (c >= 0x20) s += char(c);
  }
  return s + "\"";
}
}  // namespace

// Returns false with *i unmoved when the option is not one of these or has no value after it, so
// the caller can try its other parsers. On success *i rests on the value, and the caller's own
// loop step moves past it.
bool parseBattleRoomArg(int argc, char** argv, int* i, BattleRoomOptions* o, bool* enabled) {
  std::string a = argv[*i];
  if (*i + 1 >= argc) return false;
  const char* v = argv[*i + 1];
  int n = atoi(v);
  if (a == "--battle-room") {
    *enabled = true;
    // Clamped to the four seats there are: 0 becomes 1 and 9 becomes 4.
    o->seats = n < 1 ? 1 : (n > 4 ? 4 : n);
  } else if (a == "--room-leader") {
    o->leader = strtoull(v, nullptr, 10);
  } else if (a == "--result-after-seconds") {
    // Seconds become milliseconds, so 5 gives 5000; any negative number becomes -1, which onTick
    // reads as never.
    o->resultAfterMs = n < 0 ? -1 : n * 1000;
  } else if (a == "--result-after-key-sets") {
    o->resultAfterKeySets = n;
  } else if (a == "--result-winner") {
    o->winnerSeat = n;
  } else if (a == "--result-bonus") {
    o->bonus = n;
  } else if (a == "--result-money") {
    o->money = n;
  } else if (a == "--result-spectators") {
    o->spectatorResult = n;
  } else if (a == "--battle-end-after-result") {
    o->battleEndAfterResultMs = n;
  } else if (a == "--fps") {
    o->fps = n < 1 ? 1 : n;
  } else if (a == "--lag") {
    o->lagFrames = n < 0 ? 0 : n;
  } else {
    return false;
  }
  ++*i;
  return true;
}

BattleRoom::BattleRoom(BattleRoomOptions o) : m_opt(std::move(o)) {}

// Members stay in the map after they leave, so a gone one has to be filtered out here. This is
// also what makes a close after a leave command do nothing.
BattleRoom::Member* BattleRoom::byClient(int client) {
  auto it = m_members.find(client);
  return it == m_members.end() || it->second.gone ? nullptr : &it->second;
}

BattleRoom::Member* BattleRoom::bySeat(int seat) {
  for (auto& kv : m_members)
    if (kv.second.seat == seat && !kv.second.gone) return &kv.second;
  return nullptr;
}

// Counts and notes a refused frame but leaves the link open. Its time is that of the last tick,
// since m_nowMs moves only in onTick.
void BattleRoom::drop(Server& s, int client, const std::string& why) {
  ++m_dropped;
  char buf[96];
  snprintf(buf, sizeof buf, "{\"t\":%lld,\"dir\":\"event\",\"event\":\"dropped\",\"client\":%d,\"why\":", (long long)m_nowMs,
           client);
  s.noteFromLoop(buf + quoted(why) + "}");
}

// Members whose hello is still held get nothing, so the hello result is not preceded by room
// traffic. A failing send may re-enter through onClosed; the loop survives that because members
// are marked gone and not erased.
void BattleRoom::broadcast(Server& s, const Msg& m, int except) {
  for (auto& kv : m_members)
    if (kv.second.answered && !kv.second.gone && kv.first != except) s.sendFromLoop(kv.first, m);
}

// A member's player information as it stands: the seat byte follows the member's seat now.
Msg BattleRoom::infoFor(const Member& m) const {
  // Works on a copy, so the stored body stays as the member sent it. Byte 12 follows the 4-byte
  // version and the 8-byte user; the body must be one that command 17 accepted, which has at least
  // 17 bytes.
  std::vector<uint8_t> b = m.userInfo;
  b[12] = uint8_t(seatByte(m.seat));
  return custom(17, Body().raw(b.data(), b.size()));
}

void BattleRoom::answer(Server& s, Member& m) {
  // Set before the sends: if one of them fails and closes the link, leave then treats the member
  // as known to the room and tells the others.
  m.answered = true;
  s.sendFromLoop(m.client, helloRes(seatByte(m.seat), m_master, m_opt.roomJson));
  s.sendFromLoop(m.client, roomMaster(m_master));
  for (auto& kv : m_members)  // who is already here
    if (kv.first != m.client && !kv.second.gone && !kv.second.kicked && !kv.second.userInfo.empty())
      s.sendFromLoop(m.client, infoFor(kv.second));
  if (m_started && m.user != m_master) {
    // A late member joins the running battle from the master's state.
    s.sendFromLoop(m.client, battleStartNotify(1, 2, 3, m_opt.battleNo, 1, 0, 1));
    // The flag must stand before the master is asked, because the state reply goes only to members
    // that have it set.
    m.wantsState = true;
    askMasterForState(s);
  }
}

void BattleRoom::askMasterForState(Server& s) {
  for (auto& kv : m_members)
    if (kv.second.user == m_master && !kv.second.gone) s.sendFromLoop(kv.first, custom(14, Body().u8(0)));
}

// The lowest seat is the master; nobody seated: no master until somebody sits.
void BattleRoom::pickMaster(Server& s) {
  // User id 0 stands for no master. Held hellos are passed over, and when nobody qualifies
  // m_master becomes 0 without a broadcast.
  uint64_t next = 0;
  for (int seat = 0; seat < 4 && !next; ++seat)
    if (Member* p = bySeat(seat))
      if (p->answered) next = p->user;
  if (next == m_master) return;
  m_master = next;
  if (next) broadcast(s, roomMaster(next));
}

void BattleRoom::hello(Server& s, int client, const uint8_t* b, size_t n) {
  if (n < 29) return drop(s, client, "short hello");
  // Members that left count too, so a client id can say hello only once in the life of the room.
  if (m_members.count(client)) return drop(s, client, "second hello");
  Member& m = m_members[client];
  m.client = client;
  m.user = rd64(b + 4);
  m.order = m_nextOrder++;
  // Read as signed: 0xFF is -1, a spectator. A seat that is out of range, taken or closed does not
  // refuse the member; it is noted and the member watches instead.
  int seat = int8_t(b[28]);
  if (seat > 3 || seat < -1) {
    drop(s, client, "hello seat out of range: watching");
    seat = -1;
  } else if (seat >= 0 && m_state[seat] != 0) {
    drop(s, client, "hello for a seat not open: watching");
    seat = -1;
  }
  m.seat = seat;
  // Taken even while the hello is held, so a second hello for the same seat becomes a spectator.
  if (seat >= 0) m_state[seat] = 1;
  if (m_open) {
    if (!m_master) pickMaster(s);
    answer(s, m);
    return;
  }
  int seated = 0;
  // Members that left while waiting are not counted. With two seats wanted, a hello for seat 0 and
  // a spectator's are held, and one for seat 1 then opens the room.
  for (auto& kv : m_members) seated += kv.second.seat >= 0 && !kv.second.gone;
  if (seated < m_opt.seats) return;
  m_open = true;
  // pickMaster would find nobody here, as it wants answered members and none is answered yet. The
  // master has to be known before the first answer because the hello result carries it.
  for (int i = 0; i < 4 && !m_master; ++i)
    if (Member* q = bySeat(i)) m_master = q->user;
  for (int i = 0; i < 4; ++i)  // master first
    if (Member* q = bySeat(i))
      if (!q->answered) answer(s, *q);
  for (auto& kv : m_members)  // the spectators, in order of arrival (the map is by client id)
    if (!kv.second.answered && !kv.second.gone) answer(s, kv.second);
}

void BattleRoom::stand(Server& s, Member& m) {
  if (m.seat < 0) {
    drop(s, m.client, "stand up while watching");
    s.sendFromLoop(m.client, standRes(m.user, 0, 1));
    return;
  }
  int seat = m.seat;
  m.seat = -1;
  // Cleared so that an old key does not come back in the key sets if the member sits down again
  // before sending new input.
  m.key = 0;
  m_state[seat] = 0;
  broadcast(s, standRes(m.user, seat, 0));
  m_resetWaiting.erase(m.client);
  if (m_voteTarget == seat) {  // the target left its seat: it stays in the room, not kicked
    // With no voters left and no yes votes, finishVoteIfDone closes the vote at once as not
    // kicked.
    m_voters.clear();
    m_yes = 0;
    finishVoteIfDone(s);
  }
  finishResetIfDone(s);
  if (m.user == m_master) pickMaster(s);
}

void BattleRoom::sit(Server& s, Member& m, const uint8_t* b, size_t n) {
  if (n < 1) return drop(s, m.client, "short sit down");
  int seat = int8_t(b[0]);
  // A seated member must stand up before it can take another seat, and a kicked one cannot sit
  // again. The range check comes first because it guards the index into m_state.
  if (!seatOk(seat) || m.seat >= 0 || m.kicked || m_state[seat] != 0) {
    drop(s, m.client, "sit down refused");
    s.sendFromLoop(m.client, sitRes(m.user, seatByte(seat), 1));
    return;
  }
  m.seat = seat;
  m_state[seat] = 1;
  broadcast(s, sitRes(m.user, seat, 0));
  // The other seated players are asked whether to start the game again.
  m_resetWaiting.clear();
  // A sit during an unfinished round starts the round afresh: earlier answers no longer count and
  // everybody asked must answer again. With no other seated member there is no round at all.
  for (auto& kv : m_members)
    if (kv.first != m.client && kv.second.seat >= 0 && kv.second.answered && !kv.second.gone)
      m_resetWaiting.insert(kv.first);
  m_resetOpen = !m_resetWaiting.empty();
  m_resetNo = false;
  if (!m_master) pickMaster(s);
}

void BattleRoom::operateSeat(Server& s, Member& m, const uint8_t* b, size_t n) {
  if (n < 2) return drop(s, m.client, "short seat operation");
  int seat = b[0], option = b[1];
  if (!seatOk(seat) || (m_opt.leader && m.user != m_opt.leader) || m_state[seat] == 1) {
    drop(s, m.client, "seat operation refused");
    s.sendFromLoop(m.client, seatOptRes(1, seatByte(seat), option));
    return;
  }
  // A nonzero option opens the seat and zero closes it. A taken seat was refused above, so this
  // never pulls a seat from under a player.
  m_state[seat] = option ? 0 : 3;
  broadcast(s, seatOptRes(0, seat, option));
}

void BattleRoom::promoteKick(Server& s, Member& m, const uint8_t* b, size_t n) {
  if (n < 2) return drop(s, m.client, "short kick proposal");
  int target = int8_t(b[1]);
  Member* t = seatOk(target) ? bySeat(target) : nullptr;
  // One vote runs at a time, and nobody can propose itself. The refusal goes to the proposer
  // alone.
  if (m_voteTarget >= 0 || !t || t == &m || m.kicked) {
    drop(s, m.client, "kick proposal refused");
    s.sendFromLoop(m.client, promoteKickRes(1, seatByte(m.seat), seatByte(target), 0));
    return;
  }
  m_voteTarget = target;
  m_voteFrom = m.client;
  m_yes = 1;  // the proposer's own
  m_cast = 1;
  // The voters are collected before the broadcast because a failing send may run leave, which has
  // to find the leaver in this set to take it out.
  m_voters.clear();
  for (auto& kv : m_members)
    if (kv.second.answered && !kv.second.gone && !kv.second.kicked && kv.first != t->client && kv.first != m.client)
      m_voters.insert(kv.first);
  // Everybody but the target votes, but a vote has at most four slots (the clients refuse more): the
  // first votes to come fill them and decide; the vote ends when everybody has voted.
  m_voterCount = std::min(1 + int(m_voters.size()), 4);
  broadcast(s, promoteKickRes(0, seatByte(m.seat), target, m_voterCount));
  // Settles a vote that has no other voters: with only proposer and target present there is one
  // slot and one yes, so the target is kicked at once.
  finishVoteIfDone(s);
}

void BattleRoom::vote(Server& s, Member& m, const uint8_t* b, size_t n) {
  if (n < 1) return drop(s, m.client, "short vote");
  if (m_voteTarget < 0) return drop(s, m.client, "vote without a vote running");
  if (!m_voters.erase(m.client)) return drop(s, m.client, "vote by a member who has no vote left");
  int v = b[0] ? 1 : 0;
  // With five voters besides the proposer there are four slots: the first three votes count, the
  // last two are taken off the waiting set without counting, and the vote stays open until they
  // arrive.
  if (m_cast < m_voterCount) {
    m_yes += v;
    ++m_cast;
    broadcast(s, voteKickNotify(seatByte(m.seat), v));
  } else {
    drop(s, m.client, "vote beyond the four slots: not counted");
  }
  finishVoteIfDone(s);
}

// Once everybody has voted (a voter who left counts as no): half the slots or more saying yes kick.
void BattleRoom::finishVoteIfDone(Server& s) {
  if (m_voteTarget < 0 || !m_voters.empty()) return;
  int target = m_voteTarget;
  // Cleared before the broadcast, so a leave nested in a failing send cannot finish the same vote
  // twice.
  m_voteTarget = -1;
  // With three slots, the proposer's yes alone gives 2 against 3 and the target stays; one more
  // yes gives 4 against 3 and kicks. With four slots, two yes votes are enough.
  int outcome = 2 * m_yes >= m_voterCount ? 0 : 1;
  m_voteOutcomes.push_back(outcome);
  broadcast(s, voteKickRes(outcome));
  if (outcome != 0) return;
  // Every client frees the seat itself; the kicked member keeps its link until it leaves.
  if (Member* t = bySeat(target)) {
    t->kicked = true;
    t->seat = -1;
    t->key = 0;
    m_state[target] = 0;
    m_resetWaiting.erase(t->client);
    finishResetIfDone(s);
    if (t->user == m_master) pickMaster(s);
  }
}

void BattleRoom::resetAnswer(Server& s, Member& m, const uint8_t* b, size_t n) {
  if (n < 1) return drop(s, m.client, "short reset answer");
  // Recorded before the checks, so resetAnswers() also lists answers that are then dropped.
  m_resetAnswers.push_back(b[0]);
  if (!m_resetOpen) return drop(s, m.client, "reset answer without a question");
  if (!m_resetWaiting.erase(m.client)) return drop(s, m.client, "reset answer by a member not asked");
  if (b[0] == 0) m_resetNo = true;
  finishResetIfDone(s);
}

// Everybody asked has answered: all yes starts the game again (the key sets from frame 0).
void BattleRoom::finishResetIfDone(Server& s) {
  if (!m_resetOpen || !m_resetWaiting.empty()) return;
  // Closed before the broadcast for the same reason as the vote: a nested leave must not finish
  // the round again. Someone who left or stood up without answering does not count as a no.
  m_resetOpen = false;
  bool reset = !m_resetNo;
  m_resetOutcomes.push_back(reset ? 1 : 0);
  broadcast(s, notifyReset(reset ? 1 : 0, 0));
  if (reset && m_started) {
    // Only the key-set clock starts over. m_battleBegan and m_keySets run on, so the result limits
    // still count from the first start.
    m_startMs = m_nowMs;
    m_nextFrame = 0;
  }
}

void BattleRoom::leave(Server& s, Member& m) {
  if (m.gone) return;
  // Set first, so that a close nested in one of the broadcasts below returns at once.
  m.gone = true;
  int seat = m.seat;
  if (seat >= 0) m_state[seat] = 0;
  m.seat = -1;
  // The others never heard of a member whose hello was still held, so freeing its seat is enough.
  if (!m.answered) return;
  // A kicked member's seat is already free on every client.
  if (!m.kicked) broadcast(s, userEnd(m.user, seat >= 0 ? seat : 0x80), m.client);
  bool wasVoter = m_voters.erase(m.client) > 0;
  if (seat >= 0 && seat == m_voteTarget) {
    // The target has left: the empty voter set and zero yes votes end the vote as not kicked.
    m_voters.clear();
    m_yes = 0;
  }
  if (wasVoter || seat == m_voteTarget) finishVoteIfDone(s);
  if (m_resetWaiting.erase(m.client)) finishResetIfDone(s);
  if (m.user == m_master) pickMaster(s);
}

void BattleRoom::sendResults(Server& s) {
  m_resultsSent = true;
  m_resultsMs = m_nowMs;
  for (auto& kv : m_members) {
    Member& m = kv.second;
    if (!m.answered || m.gone) continue;
    if (m.seat >= 0) {
      // Seats other than the winner's get the bonus negated: 30 for the winner means -30 for the
      // rest.
      int bonus = m.seat == m_opt.winnerSeat ? m_opt.bonus : -m_opt.bonus;
      s.sendFromLoop(kv.first, resultRep(1, 1, bonus, m_opt.money));
    } else if (m_opt.spectatorResult == 1 || m_opt.spectatorResult == 3) {
      s.sendFromLoop(kv.first, resultRep(1, m_opt.spectatorResult, 0, m_opt.money));
    }
  }
  s.noteFromLoop("{\"dir\":\"event\",\"event\":\"results\"}");
  if (m_opt.printResults) {
    printf("RESULTS\n");
    fflush(stdout);
  }
}

void BattleRoom::sendKeySets(Server& s, int64_t now) {
  // At 60 frames per second and a lag of 6, due is negative until 100 ms, when 6 - 6 gives frame
  // 0. If the next tick comes at 200 ms, frames 1 to 6 go out together, all with the keys held at
  // that moment.
  int64_t due = (now - m_startMs) * m_opt.fps / 1000 - m_opt.lagFrames;
  for (; m_nextFrame <= due; ++m_nextFrame, ++m_keySets) {
    Body body;
    body.i32(m_nextFrame).i16(4);
    for (int seat = 0; seat < 4; ++seat) {
      Member* p = bySeat(seat);
      // An empty seat sends 0, so a key set has four entries whoever is seated.
      body.i32(p ? p->key : 0);
    }
    broadcast(s, custom(108, body));
  }
}

// True means the room has dealt with the frame, dropped ones included; false hands it back to the
// server.
bool BattleRoom::onFrame(Server& s, int client, uint16_t cmd, const uint8_t* b, size_t n) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  if (cmd == 1) {
    hello(s, client, b, n);
    return true;
  }
  if (cmd == 51) return false;  // pings: the server's echo
  Member* p = byClient(client);
  if (!p) {
    drop(s, client, "command " + std::to_string(cmd) + " before a hello");
    return true;
  }
  Member& m = *p;
  switch (cmd) {
    case 2:
      if (n < 12) return drop(s, client, "short input"), true;
      // Only the latest key is kept, and sendKeySets samples it. Input from a watcher is ignored
      // without counting as dropped.
      if (m.seat >= 0) m.key = int(rd32(b + 8));
      return true;
    case 5: {  // the master's state goes to whoever waits for it
      if (m.user != m_master) return drop(s, client, "state from a member not master"), true;
      Msg st = custom(5, Body().raw(b, n));
      for (auto& kv : m_members)
        if (kv.second.wantsState && !kv.second.gone) {
          // Cleared before the send, so one request gets one state; a single state from the master
          // serves everybody waiting.
          kv.second.wantsState = false;
          s.sendFromLoop(kv.first, st);
        }
      return true;
    }
    case 8:
      leave(s, m);
      return true;
    case 14:
      if (m.user != m_master) {
        m.wantsState = true;
        askMasterForState(s);
      }
      return true;
    case 17:
      // i32 version, u64 user, u8 seat, u32 length and the text
      if (n < 17 || rd32(b + 13) != n - 17) return drop(s, client, "malformed player information"), true;
      // The user must be the one from the hello, so a member cannot publish information under
      // another id.
      if (rd64(b + 4) != m.user) return drop(s, client, "player information for another user"), true;
      m.userInfo.assign(b, b + n);
      // A kicked member's information is stored but not shown to the others.
      if (!m.kicked) broadcast(s, infoFor(m));
      return true;
    case 24:
      broadcast(s, custom(24, Body().raw(b, n)), client);
      return true;
    case 18:
      stand(s, m);
      return true;
    case 19:
      sit(s, m, b, n);
      return true;
    case 20:
      // Only the first start counts, as m_started is never cleared again. The clock begins at the
      // last tick's time.
      if (m.user == m_master && !m_started) {
        m_started = true;
        m_startMs = m_battleBegan = m_nowMs;
        m_nextFrame = 0;
        bool someoneWaits = false;
        for (auto& kv : m_members) {
          Member& o = kv.second;
          if (!o.answered || o.gone || o.user == m_master) continue;
          s.sendFromLoop(kv.first, battleStartNotify(1, 2, 3, m_opt.battleNo, 1, 0, 1));
          o.wantsState = true;
          someoneWaits = true;
        }
        if (someoneWaits) askMasterForState(s);
      }
      return true;
    case 21:
      promoteKick(s, m, b, n);
      return true;
    case 22:
      vote(s, m, b, n);
      return true;
    case 25:
      if (m.user == m_master) {
        // The role goes to the next seat after the master's.
        uint64_t old = m_master;
        // From seat 2 the order is 3, 0, 1, 2; the last is the master itself and is skipped. A
        // master without a seat, or with no other player seated, keeps the role.
        for (int i = 1; i <= 4; ++i) {
          Member* q = m.seat >= 0 ? bySeat((m.seat + i) % 4) : nullptr;
          if (q && q->user != old && q->answered) {
            m_master = q->user;
            broadcast(s, roomMaster(m_master));
            break;
          }
        }
      }
      return true;
    case 27:
      resetAnswer(s, m, b, n);
      return true;
    case 28:
      ++m_resetOks;
      return true;
    case 29:
      operateSeat(s, m, b, n);
      return true;
    case 31:
      ++m_coins;
      // The balance is the configured one and does not go down with requests.
      s.sendFromLoop(client, coinRes(0, m_opt.money));
      return true;
    case 33:
      if (n < 2) return drop(s, client, "short kick request"), true;
      s.sendFromLoop(client, kickRep(1, m_opt.kickCost, m_opt.kickSecondCost, m_opt.money));
      return true;
    default:
      return false;
  }
}

void BattleRoom::onClosed(Server& s, int client) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  if (Member* p = byClient(client)) leave(s, *p);
}

void BattleRoom::onTick(Server& s, int64_t now) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_nowMs = now;
  // Key sets go first, so the key-set limit below sees this tick's count.
  if (m_started) sendKeySets(s, now);
  if (!m_resultsSent) {
    // endBattle() brings the results even if the battle never started.
    bool due = m_endRequested;
    if (m_started && m_opt.resultAfterMs >= 0 && now - m_battleBegan >= m_opt.resultAfterMs) due = true;
    if (m_started && m_opt.resultAfterKeySets >= 0 && m_keySets >= m_opt.resultAfterKeySets) due = true;
    // The battle end is looked at from the next tick on, so even a delay of 0 puts it after the
    // results.
    if (due) sendResults(s);
  } else if (m_opt.battleEndAfterResultMs >= 0 && !m_battleEndSent && now - m_resultsMs >= m_opt.battleEndAfterResultMs) {
    m_battleEndSent = true;
    broadcast(s, battleEnd());
  }
}

void BattleRoom::endBattle() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_endRequested = true;
}

std::vector<BattleRoom::Seat> BattleRoom::seats() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  std::vector<Seat> out(4);
  for (int i = 0; i < 4; ++i) out[i].state = m_state[i];
  for (const auto& kv : m_members)
    if (!kv.second.gone && seatOk(kv.second.seat)) out[kv.second.seat].user = kv.second.user;
  return out;
}
std::vector<uint64_t> BattleRoom::spectators() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  // m_members is sorted by client id, so the list is sorted again by arrival number, which is
  // unique to each member.
  std::map<int64_t, uint64_t> byOrder;
  for (const auto& kv : m_members)
    if (!kv.second.gone && !kv.second.kicked && kv.second.seat < 0) byOrder[kv.second.order] = kv.second.user;
  std::vector<uint64_t> out;
  for (const auto& kv : byOrder) out.push_back(kv.second);
  return out;
}
uint64_t BattleRoom::master() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_master;
}
bool BattleRoom::started() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_started;
}
bool BattleRoom::resultsSent() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_resultsSent;
}
int BattleRoom::keySetsSent() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_keySets;
}
bool BattleRoom::voteRunning() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_voteTarget >= 0;
}
std::vector<int> BattleRoom::voteOutcomes() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_voteOutcomes;
}
std::vector<int> BattleRoom::resetAnswers() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_resetAnswers;
}
std::vector<int> BattleRoom::resetOutcomes() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_resetOutcomes;
}
int BattleRoom::resetOks() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_resetOks;
}
int BattleRoom::coinRequests() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_coins;
}
int BattleRoom::dropped() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_dropped;
}

}  // namespace npsrv
