// A four-player battle room as its server runs it, every member (seated players and spectators) on a
// link of its own. Hellos are held until the seats are filled, then answered (the lowest seat is the
// master); player information goes to every member and is replayed to newcomers with the member's
// current seat. The master's GAME_START begins the battle (one key set per frame for everybody, as in
// multiseat.h). Seats: sit down, stand up, open and close (the leader only); kick votes counted from the
// members' links with the outcome to everybody; the reset question a sit raises, answered by the other
// seated players; coins; and the battle's end: a result for each member. Written from the wire layouts.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "npserver.h"

namespace npsrv {

struct BattleRoomOptions {
  int seats = 4;           // seated hellos held until this many arrived
  int fps = 60;            // battle frames per second of the key-set clock
  int lagFrames = 6;       // key set T goes out at battle frame T + lag
  std::string roomJson = "{}";
  uint64_t leader = 0;     // who may open and close seats; 0: anybody
  int64_t battleNo = 1;
  int kickCost = 10, kickSecondCost = 20;
  int money = 500;         // the balance coin answers and results carry
  // The battle's end: results once the battle ran this long or this many key sets went out (-1: never;
  // endBattle() at any time).
  int resultAfterMs = -1;
  int resultAfterKeySets = -1;
  int winnerSeat = 0;      // the other seats lose
  int bonus = 30;
  int spectatorResult = 0; // result kind for spectators: 0 none, 1 win/fail (a loss), 3 exit-only
  int battleEndAfterResultMs = -1;  // BATTLE_END to everybody this long after the results; -1: never
  bool printResults = false;        // "RESULTS" on stdout once they went out (the program)
};

// "--battle-room SEATS", "--room-leader ID", "--result-after-seconds S", "--result-after-key-sets N",
// "--result-winner SEAT", "--result-bonus N", "--result-money N", "--result-spectators KIND",
// "--battle-end-after-result MS", "--fps N", "--lag N": consumes the option and its value at argv[*i].
bool parseBattleRoomArg(int argc, char** argv, int* i, BattleRoomOptions* o, bool* enabled);

class BattleRoom : public Extension {
 public:
  explicit BattleRoom(BattleRoomOptions o);

  bool onFrame(Server& s, int client, uint16_t cmd, const uint8_t* body, size_t n) override;
  void onClosed(Server& s, int client) override;
  void onTick(Server& s, int64_t nowMs) override;

  // Any thread: the results go out on the server's next turn.
  void endBattle();

  // Readable from any thread.
  struct Seat {
    int state = 0;  // 0 open, 1 taken, 3 closed
    uint64_t user = 0;
  };
  std::vector<Seat> seats() const;
  std::vector<uint64_t> spectators() const;  // members watching, in order of arrival
  uint64_t master() const;
  bool started() const;
  bool resultsSent() const;
  int keySetsSent() const;
  bool voteRunning() const;
  std::vector<int> voteOutcomes() const;   // one per finished vote
  std::vector<int> resetAnswers() const;   // every answer, in order
  std::vector<int> resetOutcomes() const;  // one per finished round: 1 reset, 0 not
  int resetOks() const;                    // RESET_OK seen
  int coinRequests() const;
  int dropped() const;                     // frames dropped as bad input

 private:
  struct Member {
    int client = -1;
    uint64_t user = 0;
    int seat = -1;
    bool answered = false;
    bool gone = false;
    bool kicked = false;  // lost its seat by a vote: no longer listed anywhere
    bool wantsState = false;
    int key = 0;
    int64_t order = 0;
    std::vector<uint8_t> userInfo;  // last USER_INFO body
  };
  Member* byClient(int client);
  Member* bySeat(int seat);
  void drop(Server& s, int client, const std::string& why);
  void broadcast(Server& s, const Msg& m, int exceptClient = -1);
  void answer(Server& s, Member& m);
  Msg infoFor(const Member& m) const;
  void askMasterForState(Server& s);
  void pickMaster(Server& s);
  void leave(Server& s, Member& m);
  void hello(Server& s, int client, const uint8_t* b, size_t n);
  void sit(Server& s, Member& m, const uint8_t* b, size_t n);
  void stand(Server& s, Member& m);
  void operateSeat(Server& s, Member& m, const uint8_t* b, size_t n);
  void promoteKick(Server& s, Member& m, const uint8_t* b, size_t n);
  void vote(Server& s, Member& m, const uint8_t* b, size_t n);
  void finishVoteIfDone(Server& s);
  void resetAnswer(Server& s, Member& m, const uint8_t* b, size_t n);
  void finishResetIfDone(Server& s);
  void sendResults(Server& s);
  void sendKeySets(Server& s, int64_t nowMs);

  BattleRoomOptions m_opt;
  // Recursive: a send that fails inside a handler closes the link, which calls onClosed.
  mutable std::recursive_mutex m_mu;
  std::map<int, Member> m_members;  // by client id; never erased (a nested close only marks)
  int m_state[4] = {0, 0, 0, 0};    // 0 open, 1 taken, 3 closed
  uint64_t m_master = 0;
  int64_t m_nextOrder = 0;
  bool m_open = false;  // hellos are answered
  bool m_started = false;
  int64_t m_battleBegan = 0;
  int64_t m_startMs = 0;
  int64_t m_nowMs = 0;
  int m_nextFrame = 0;
  int m_keySets = 0;
  // The kick vote.
  int m_voteTarget = -1, m_voteFrom = -1, m_yes = 0;
  std::set<int> m_voters;  // clients still to vote
  int m_voterCount = 0;    // the vote's slots, the proposer's included (at most four)
  int m_cast = 0;          // votes in, the proposer's included
  std::vector<int> m_voteOutcomes;
  // The reset round.
  std::set<int> m_resetWaiting;  // clients still to answer
  bool m_resetOpen = false, m_resetNo = false;
  std::vector<int> m_resetAnswers, m_resetOutcomes;
  int m_resetOks = 0;
  int m_coins = 0;
  int m_dropped = 0;
  bool m_endRequested = false, m_resultsSent = false;
  int64_t m_resultsMs = -1;
  bool m_battleEndSent = false;
};

}  // namespace npsrv
