/*
 * Keeps a small model of one room, with linked members by client id, link-less seat holders by
 * seat and one running kick vote, and answers request frames from it. Frames enter through onFrame
 * on the server's thread; true there ends the server's own handling, false lets its default
 * answers follow. The hello fills in the member's user and seat, which the later seat and vote
 * answers draw on. A test thread can change or read the same state through the other public
 * methods, so they share m_mu with the callbacks.
 */
#include "roomseats.h"

namespace npsrv {

namespace {
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t rd64(const uint8_t* p) { return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32; }
// Seat -1 travels as 255, which int8_t turns back into -1 on reading.
int seatByte(int seat) { return seat & 0xFF; }
}  // namespace

Msg userInfo(uint64_t user, int seat, const std::string& json) {
  return custom(17, Body().i32(1).i64(int64_t(user)).u8(seatByte(seat)).text(json));
}

void RoomSeats::seatOther(uint64_t user, int seat) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  // A user holds at most one seat here, so an earlier one is given up first; a seat outside 0 to 3
  // just removes the user.
  for (auto it = m_others.begin(); it != m_others.end();)
    it = it->second == user ? m_others.erase(it) : std::next(it);
  if (seat >= 0 && seat < 4) m_others[seat] = user;
}

void RoomSeats::voteStartedBy(int target) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_voteTarget = target;
  m_votes = 1;
  m_yes = 1;
}

std::vector<int> RoomSeats::resetAnswers() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_resets;
}

int RoomSeats::votesSeen() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_votesSeen;
}

// Reads both maps without locking; the caller holds m_mu.
bool RoomSeats::seatTaken(int seat) const {
  if (m_others.count(seat)) return true;
  for (const auto& kv : m_members)
    if (kv.second.seat == seat) return true;
  return false;
}

void RoomSeats::broadcast(Server& s, const Msg& m) {
  for (int c : s.connectedFromLoop()) s.sendFromLoop(c, m);
}

void RoomSeats::onClosed(Server&, int client) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_members.erase(client);
}

bool RoomSeats::onFrame(Server& s, int client, uint16_t cmd, const uint8_t* b, size_t n) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  Member& me = m_members[client];
  switch (cmd) {
    case 1:  // hello: who and where; the default answer follows
      // The user id sits at bytes 4 to 11 and the seat at byte 28, hence 29 bytes at least; a
      // shorter hello leaves the member at user 0, seat -1.
      if (n >= 29) {
        me.user = rd64(b + 4);
        me.seat = int8_t(b[28]);
        if (me.seat > 3) me.seat = -1;
      }
      return false;
    case 17:  // player information: announced to every member, the sender included (the room's roster)
      broadcast(s, custom(17, Body().raw(b, n)));
      return true;
    case 19: {  // sit down
      if (n < 1) return true;
      int seat = int8_t(b[0]);
      // Someone already seated is refused too, so changing seats means standing up first.
      if (seat < 0 || seat > 3 || me.seat >= 0 || seatTaken(seat)) {
        s.sendFromLoop(client, sitRes(me.user, seat, 1));
        return true;
      }
      me.seat = seat;
      broadcast(s, sitRes(me.user, seat, 0));
      return true;
    }
    case 18: {  // stand up
      if (me.seat < 0) {
        s.sendFromLoop(client, standRes(me.user, 0, 1));
        return true;
      }
      // Saved before it is cleared, because the answer names the seat that was left.
      int seat = me.seat;
      me.seat = -1;
      broadcast(s, standRes(me.user, seat, 0));
      return true;
    }
    case 29:  // open (1) or close (0) a seat: seat and option bytes
      if (n >= 2) broadcast(s, seatOptRes(0, b[0], b[1]));
      return true;
    case 33:  // kick request (kicker and target bytes): what it costs
      if (n >= 2) m_voteTarget = int8_t(b[1]);
      s.sendFromLoop(client, kickRep(1, 10, 20, 990));
      return true;
    case 21: {  // the promoted kick: the vote starts with the proposer's yes
      if (n < 2) return true;
      int from = int8_t(b[0]), target = int8_t(b[1]);
      m_voteTarget = target;
      m_votes = 1;
      m_yes = 1;
      broadcast(s, promoteKickRes(0, from, target, m_opt.voters));
      return true;
    }
    case 22: {  // a vote
      if (n < 1 || m_voteTarget < 0) return true;
      int vote = b[0] ? 1 : 0;
      ++m_votesSeen;
      ++m_votes;
      m_yes += vote;
      broadcast(s, voteKickNotify(me.seat, vote));
      // With 3 voters the proposer's yes counts as the first, so two more votes close it: one
      // further yes gives 2 * 2 >= 3 and outcome 0, two noes give 2 * 1 < 3 and outcome 1. Target
      // -1 then makes later votes ignored.
      if (m_votes >= m_opt.voters) {
        broadcast(s, voteKickRes(2 * m_yes >= m_opt.voters ? 0 : 1));
        m_voteTarget = -1;
      }
      return true;
    }
    case 27:  // a reset answer
      if (n >= 1) m_resets.push_back(b[0]);
      return true;
    case 31:  // coins
      s.sendFromLoop(client, coinRes(0, m_opt.coinMoney));
      return true;
    default:
      return false;
  }
}

}  // namespace npsrv
