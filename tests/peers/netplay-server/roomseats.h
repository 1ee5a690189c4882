// What a battle room's server answers to the room requests of its members: player information (to every
// member, the sender included), sit down and stand up (to
// everybody, refused for a taken seat), seat open and close (to everybody), the kick request (its cost, to
// the asker), the promoted kick (the vote starts for everybody; votes are announced and the outcome follows
// once the voters have voted, the target going at half the votes or more), the reset answers (kept) and the
// coin request (the new balance, to the asker). Written from the wire layouts alone.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "npserver.h"

namespace npsrv {

// Player information as the server passes it on (the other answers are the server's own builders).
Msg userInfo(uint64_t user, int seat, const std::string& json);

struct RoomSeatsOptions {
  int voters = 3;      // voters of a kick vote (the proposer's own yes included)
  int coinMoney = 500;  // the balance a coin request answers
};

class RoomSeats : public Extension {
 public:
  explicit RoomSeats(RoomSeatsOptions o = RoomSeatsOptions()) : m_opt(o) {}
  bool onFrame(Server& s, int client, uint16_t cmd, const uint8_t* body, size_t n) override;
  void onClosed(Server& s, int client) override;

  // Seats taken by members the test plays (no link of their own).
  void seatOther(uint64_t user, int seat);
  // A vote another member started (the test sends its PROMOTE_KICK_RES): the links' votes count for it.
  void voteStartedBy(int target);
  // Readable from any thread.
  std::vector<int> resetAnswers() const;
  int votesSeen() const;

 private:
  struct Member {
    uint64_t user = 0;
    int seat = -1;
  };
  void broadcast(Server& s, const Msg& m);
  bool seatTaken(int seat) const;

  RoomSeatsOptions m_opt;
  mutable std::recursive_mutex m_mu;
  std::map<int, Member> m_members;    // by client id
  std::map<int, uint64_t> m_others;   // seat -> user of a member without a link
  int m_voteTarget = -1, m_votes = 0, m_yes = 0, m_votesSeen = 0;
  std::vector<int> m_resets;
};

}  // namespace npsrv
