// Four-seat rooms for the scripted test server, as a server of the up-to-four-player service would
// run them: hellos are held until every seat has said hello, then answered (the lowest seat is the
// master); the master's GAME_START begins the battle: the other seats get BATTLE_START and the
// master a state request on their behalf, whose SAVED_STATE goes to them. From then on one key set
// (FRAME_UPDATE_MULTI: every seat's latest pad word) goes to everybody per battle frame, key set T
// at battle time T + lag frames. Player information is passed on; a seat that leaves (LOGOUT or a
// closed link) is announced with USER_END and plays 0 from then on; a master that leaves or gives
// up hands mastership to the next seat (ROOM_MASTER). Optionally the key sets stop at an end frame
// and BATTLE_END follows once every remaining seat has reported a given frame.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "npserver.h"

namespace npsrv {

struct MultiSeatOptions {
  int seats = 4;            // seated hellos held until this many arrived
  int fps = 60;             // battle frames per second of the server's clock
  int lagFrames = 6;        // key set T goes out at battle frame T + lag
  int endFrame = -1;        // key sets for frames below it only; -1: no end
  int battleEndAfter = -1;  // BATTLE_END once every remaining seat sent an input of this frame or later
  std::string roomJson = "{}";
  int64_t battleNo = 1;
};

// "--multi SEATS", "--fps N", "--lag N", "--end-frame N", "--battle-end-after N": consumes the
// option (and its value) at argv[*i]; false when argv[*i] is not one of them.
bool parseMultiSeatArg(int argc, char** argv, int* i, MultiSeatOptions* o, bool* enabled);

class MultiSeat : public Extension {
 public:
  explicit MultiSeat(MultiSeatOptions o) : m_opt(std::move(o)) {}

  bool onFrame(Server& s, int client, uint16_t cmd, const uint8_t* body, size_t n) override;
  void onClosed(Server& s, int client) override;
  void onTick(Server& s, int64_t nowMs) override;

  // Readable from any thread.
  bool started() const;
  bool battleEnded() const;
  int keySetsSent() const;      // key sets handed out (one per frame, to everybody)
  uint64_t master() const;
  int seatsLeft() const;        // seats announced as gone
  int statesForwarded() const;

 private:
  struct Seat {
    int client = -1;
    uint64_t user = 0;
    int seat = -1;
    bool answered = false;
    bool gone = false;
    bool wantsState = false;
    int key = 0;
    int lastFrame = -1;
    std::vector<uint8_t> userInfo;  // last USER_INFO body, for late joiners
  };
  Seat* byClient(int client);
  Seat* bySeat(int seat);
  void answer(Server& s, Seat& p);
  void startBattle(Server& s, int64_t nowMs);
  void askMasterForState(Server& s, char reason);
  void pickMaster(Server& s, uint64_t except);
  void leave(Server& s, Seat& p);
  void broadcast(Server& s, const Msg& m, int exceptClient = -1);

  MultiSeatOptions m_opt;
  // Recursive: a send that fails inside a handler closes the link, which calls onClosed.
  mutable std::recursive_mutex m_mu;
  std::map<int, Seat> m_players;  // by client id
  uint64_t m_master = 0;
  bool m_started = false;
  bool m_ended = false;
  int64_t m_startMs = 0;
  int64_t m_nowMs = 0;  // time of the last tick
  int m_nextFrame = 0;
  int m_left = 0;
  int m_states = 0;
};

}  // namespace npsrv
