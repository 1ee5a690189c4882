// The session's network actions: what each hands the netplay service, what it writes into the vote
// state first, and what it refuses (seats outside 0..3, no service, a session being left).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "android/alog.h"
#include "fake_net.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session_env.h"

namespace {

// Records each send with the vote state it found, in call order.
struct VoteStateNet : FakeNet {
  std::vector<std::string> calls;
  // Copies the room at the moment of the send, so an action that wrote the vote state only
  // afterwards would be recorded with the old seats. The copy is taken before mu, so the two locks
  // are not nested. A record looks like "kick promote=2 kick=1".
  void note(const std::string& call) {
    _EMU_ROOM_INFO r = EmuPlayerManager::getInstance()->copyRoom();
    std::lock_guard<std::mutex> l(mu);
    calls.push_back(call + " promote=" + std::to_string(r.promoteSeat) + " kick=" + std::to_string(r.kickSeat));
  }
  void sendSitdown(unsigned char seat) override { note("sitdown " + std::to_string(seat)); }
  void sendStandup() override { note("standup"); }
  void sendKickReq() override { note("kick"); }
  void sendPromoteKick() override { note("promote"); }
  void sendVoteKick(unsigned char vote) override { note("vote " + std::to_string(vote)); }
  void sendResetReq(unsigned char answer) override { note("reset " + std::to_string(answer)); }
  void sendOpreateSeat(unsigned char seat, unsigned char open) override {
    note("seat " + std::to_string(seat) + " " + std::to_string(open));
  }
  void sendCoin() override { note("coin"); }
  void sendUpdateInfo() override { note("update"); }
  void OnError() override { note("error"); }
  // Hands out a copy made under the lock, so comparing it can't clash with a send still being
  // noted.
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> l(mu);
    return calls;
  }
};

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

class NetActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    start(8);
  }
  void TearDown() override { st::resetSession(); }
  // A battle room launch whose own seat is 2, with a service that records.
  void start(int mode) {
    // Reset first, so a test can call this as often as it likes, each time with a new recorder and
    // an empty call list. The vote seats are cleared after the launch, which is why untouched
    // records read -1. The log is emptied last, to leave only the lines of the actions themselves.
    st::resetSession();
    st::launch({{"gameMode", "FBA"}}, "{\"startMode\":" + std::to_string(mode) + ",\"porder\":2}");
    net = new VoteStateNet;
    mgr->setNetPlayForTest(net);
    roster()->clearVoteKick();
    tap.clear();
  }
  void setPing(int seat, int ms) {
    // getRoom hands out the live room, not a copy, so the write needs the roster's mutex.
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->getRoom()->seats[seat].ping = ms;
  }
  EmuManager* mgr = EmuManager::Instance();
  VoteStateNet* net = nullptr;
  pf::LogTap tap;
};

TEST_F(NetActionsTest, EachActionReachesTheServiceWithItsArguments) {
  // Each row holds one action and the single record it must leave. Comparing the whole list also
  // catches an action that sends twice or sends something else besides.
  struct Case {
    const char* name;
    std::function<void(EmuManager*)> act;
    std::string call;
  } cases[] = {
      {"sit", [](EmuManager* m) { m->netSitDown(3); }, "sitdown 3 promote=-1 kick=-1"},
      {"stand", [](EmuManager* m) { m->netStandUp(); }, "standup promote=-1 kick=-1"},
      {"vote yes", [](EmuManager* m) { m->netVoteKick(1); }, "vote 1 promote=-1 kick=-1"},
      {"vote no", [](EmuManager* m) { m->netVoteKick(0); }, "vote 0 promote=-1 kick=-1"},
      {"reset", [](EmuManager* m) { m->netSendReset(1); }, "reset 1 promote=-1 kick=-1"},
      {"open seat", [](EmuManager* m) { m->netOptSeat(0, 1); }, "seat 0 1 promote=-1 kick=-1"},
      {"close seat", [](EmuManager* m) { m->netOptSeat(3, 0); }, "seat 3 0 promote=-1 kick=-1"},
      {"update", [](EmuManager* m) { m->netUpdatePlayerInfo(); }, "update promote=-1 kick=-1"},
      {"error", [](EmuManager* m) { m->onNetError(); }, "error promote=-1 kick=-1"},
      // The kick request names the own seat as proposer and the target before it goes out.
      {"kick", [](EmuManager* m) { m->netKickReq(1); }, "kick promote=2 kick=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new start for each row: the kick row leaves seats 2 and 1 in the vote state, which would
    // show up in whatever ran after it.
    start(8);
    c.act(mgr);
    EXPECT_EQ(net->taken(), std::vector<std::string>{c.call});
  }
  start(8);
  // Kept out of the table because its return value counts too: 1 when the coin was sent, 0 when it
  // was refused.
  EXPECT_EQ(mgr->netSendCoin(), 1);
  EXPECT_EQ(net->taken(), std::vector<std::string>{"coin promote=-1 kick=-1"});
  mgr->netSendReset(0);
  EXPECT_TRUE(tap.find("NETPLAY", "netSendReset 0"));
  mgr->netOptSeat(1, 0);
  EXPECT_TRUE(tap.find("NETPLAY", "netOptSeat pos=1, opt=0"));
}

// The own seat is 2 and the target 3. Although the stored proposer is changed to 0 in between, the
// second promotion goes out as 2 again, so the proposer is written anew on each call. The target
// is only read: passing 1 doesn't replace the 3.
TEST_F(NetActionsTest, PromoteKickTakesTheOwnSeatAndKeepsTheStoredTargetWhateverItsArgument) {
  mgr->netKickReq(3);
  mgr->netPromoteKick();
  {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->getRoom()->promoteSeat = 0;  // someone else's proposal was stored meanwhile
  }
  mgr->netPromoteKick(1);
  EXPECT_EQ(net->taken(), (std::vector<std::string>{"kick promote=2 kick=3", "promote promote=2 kick=3",
                                                    "promote promote=2 kick=3"}));
}

TEST_F(NetActionsTest, SeatsOutsideTheFourAreRefusedWithALogLineAndChangeNothing) {
  // 4 is the first seat past the valid range 0..3 and 255 the largest the uint8_t parameter can
  // hold.
  for (int seat : {4, 7, 255}) {
    SCOPED_TRACE(seat);
    start(8);
    mgr->netSitDown(uint8_t(seat));
    mgr->netKickReq(uint8_t(seat));
    mgr->netOptSeat(uint8_t(seat), 1);
    EXPECT_TRUE(net->taken().empty());
    _EMU_ROOM_INFO r = roster()->copyRoom();
    // Both still -1: the range check comes before the vote state is written, so a refused kick
    // leaves no half-made proposal behind.
    EXPECT_EQ(r.promoteSeat, -1);
    EXPECT_EQ(r.kickSeat, -1);
    const std::string s = std::to_string(seat);
    EXPECT_TRUE(tap.find("NETPLAY", "netSitDown: seat " + s + " out of range"));
    EXPECT_TRUE(tap.find("NETPLAY", "netKickReq: seat " + s + " out of range"));
    EXPECT_TRUE(tap.find("NETPLAY", "netOptSeat: seat " + s + " out of range"));
    // The seat operation's own line comes first, whatever the seat.
    EXPECT_TRUE(tap.find("NETPLAY", "netOptSeat pos=" + s + ", opt=1"));
  }
}

TEST_F(NetActionsTest, WithoutAServiceOrWhileLeavingNothingIsSentAndTheCallIsLogged) {
  // Calls all ten actions with valid arguments, so that only the missing service or the exit can
  // be the reason for a refusal. It returns the coin's result, the one action here whose return
  // value is checked.
  auto all = [this] {
    mgr->netSitDown(1);
    mgr->netStandUp();
    mgr->netKickReq(1);
    mgr->netPromoteKick();
    mgr->netVoteKick(1);
    mgr->netSendReset(1);
    mgr->netOptSeat(1, 1);
    mgr->netUpdatePlayerInfo();
    mgr->onNetError();
    return mgr->netSendCoin();
  };
  // Must match the calls above: each name is the prefix of the line its action logs when it is
  // refused.
  const char* names[] = {"netSitDown", "netStandUp", "netKickReq", "netPromoteKick", "netVoteKick",
                         "netSendReset", "netOptSeat", "netUpdatePlayerInfo", "onNetError", "netSendCoin"};

  mgr->setNetPlayForTest(nullptr);
  // The recorder is no longer the manager's service, so the fixture drops its pointer as well.
  net = nullptr;
  EXPECT_EQ(all(), 0);
  for (const char* n : names) EXPECT_TRUE(tap.find("NETPLAY", std::string(n) + ": no netplay service")) << n;
  // The action's own line is written only when it goes ahead. netOptSeat differs: it logs its line
  // even for a seat it then refuses.
  EXPECT_FALSE(tap.find("NETPLAY", "netSendReset 1"));
  // Shows that netKickReq(1) looked for the service before storing its target.
  EXPECT_EQ(roster()->copyRoom().kickSeat, -1);
  EXPECT_EQ(mgr->getNetworkTimeDelay(1), -1);

  // Once the game is being left the service is still there but takes nothing more.
  start(8);
  mgr->ExitEmu();
  EXPECT_EQ(all(), 0);
  EXPECT_TRUE(net->taken().empty());
  for (const char* n : names) EXPECT_TRUE(tap.find("NETPLAY", std::string(n) + ": the game is being left")) << n;
  EXPECT_EQ(roster()->copyRoom().kickSeat, -1);
}

// Mode 7 is the one mode tried here that sends nothing. It isn't logged as a refusal in this test,
// only checked by the empty call list.
TEST_F(NetActionsTest, PlayerInfoUpdateIsNotSentInAServerMatch) {
  start(7);
  mgr->netUpdatePlayerInfo();
  EXPECT_TRUE(net->taken().empty());
  for (int mode : {1, 2, 8, 9, 10}) {
    start(mode);
    mgr->netUpdatePlayerInfo();
    EXPECT_EQ(net->taken(), std::vector<std::string>{"update promote=-1 kick=-1"}) << mode;
  }
}

TEST_F(NetActionsTest, NetworkDelayIsTheSeatsPingAndMinusOneOtherwise) {
  start(2);
  // Pings of 40, 50, 60 and 70: all different, so reading a neighbouring seat would show.
  for (int s = 0; s < 4; ++s) setPing(s, 40 + 10 * s);
  EXPECT_EQ(mgr->getNetworkTimeDelay(2), 60);
  EXPECT_EQ(mgr->getNetworkTimeDelay(0), 40);
  EXPECT_EQ(mgr->getNetworkTimeDelay(3), 70);
  // These values reach the range check as a signed int, so -200 can't wrap round to a valid seat.
  for (int bad : {-1, 4, 255, -200}) EXPECT_EQ(mgr->getNetworkTimeDelay(bad), -1) << bad;
  EXPECT_TRUE(tap.find("NETPLAY", "getNetworkTimeDelay: seat 4 out of range"));
  EXPECT_FALSE(tap.find("NETPLAY", "getNetworkTimeDelay: seat -1"));  // a spectator asks every frame
  mgr->setNetPlayForTest(nullptr);
  EXPECT_EQ(mgr->getNetworkTimeDelay(2), -1);
}

}  // namespace
