// Room messages of the netplay session against the scripted test server over 127.0.0.1: the room
// text of the hello result, player information, seats, the room leader, coins, results, kick votes
// and game resets written into the roster; what the room senders put on the wire; and what reaches
// the side panel, the room overlay and the toasts.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/net_util.h"
#include "android/alog.h"
#include "engine/uiqueue.h"
#include "netplay/GameData2Server.h"
#include "npserver.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/SettlementDilog.h"
#include "engine/loop.h"
#include "engine/ui/text.h"
#include "rooms/YVLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "../common/menu_probe.h"
#include "session/EmuConfig.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "test_net.h"
#include "testcore.h"

namespace {

// Must stay equal to the userID that RoomTest::launch writes into the launch text. The tests pass
// it as the master id to make the session master, and send it in messages to reach the paths for
// the own user.
const uint64_t kUser = 1001;  // own user id of the launch
const uint64_t kOther = 2002;
const uint64_t kThird = 3003;

using tnet::le32;
using tnet::le64;
// Takes ints so that expected bytes can be written as plain numbers such as 255 or 0xE2, and so
// that a variable like c.target fits in a braced list; the cast keeps the low eight bits.
std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(uint8_t(x));
  return out;
}

// --- what the server sends --------------------------------------------------------------------------
npsrv::Msg playerInfo(uint16_t cmd, uint64_t user, int seat, const std::string& json, int version = 1) {
  // Layout of both player information frames: version in 4 bytes, user id in 8, seat in 1, then
  // the JSON text behind its length. The mask turns seat -1, which stands for a spectator, into
  // the byte 0xFF; seat 4 or 7 goes through unchanged, so the tests can send seats that do not
  // exist.
  return npsrv::custom(cmd, npsrv::Body().i32(version).i64(int64_t(user)).u8(unsigned(seat) & 0xFF).text(json));
}
npsrv::Msg userInfo(uint64_t user, int seat, const std::string& json) {
  return playerInfo(CMD_USER_INFO, user, seat, json);
}
npsrv::Msg updateInfo(uint64_t user, int seat, const std::string& json) {
  return playerInfo(CMD_UPDATE_INFO, user, seat, json);
}
// Any command other than CMD_STAND_RES builds a sit-down answer. A result of 0 means success; the
// tests use other values, such as 2, 3 and 9, as refusals.
npsrv::Msg seatRes(uint16_t cmd, uint64_t user, int seat, int result) {
  return cmd == CMD_STAND_RES ? npsrv::standRes(user, seat, result) : npsrv::sitRes(user, seat, result);
}
npsrv::Msg seatOptRes(int result, int seat, int option) { return npsrv::seatOptRes(result, seat, option); }
npsrv::Msg leader(uint64_t id) { return npsrv::roomLeader(id); }
npsrv::Msg coinRes(int result, int money) { return npsrv::coinRes(result, money); }
npsrv::Msg promoteKickRes(int result, int promoter, int target, int voters) {
  return npsrv::promoteKickRes(result, promoter, target, voters);
}
npsrv::Msg voteNotify(int voter, int vote) { return npsrv::voteKickNotify(voter, vote); }
npsrv::Msg voteRes(int outcome) { return npsrv::voteKickRes(outcome); }
npsrv::Msg kickRep(int flag, int cost, int cost2, int money) { return npsrv::kickRep(flag, cost, cost2, money); }
// The value follows only when the flag is non-zero, so a frame with flag 0 ends after one byte.
// The truncated form, flag 1 with no value behind it, has to be built by hand from a Body.
npsrv::Msg notifyReset(int flag, int value = 0) {
  npsrv::Body b;
  b.u8(unsigned(flag));
  if (flag) b.i32(value);
  return npsrv::custom(CMD_NOTIFY_RESET, b);
}

// --- the screens the room messages reach ----------------------------------------------------------
class FakeOverlay : public BattleRoomLayer {
 public:
  void onResetFcGame(bool request) override { resets.push_back(request); }
  // Counted rather than acted on: an accepted seat answer raises it by one, while refused or
  // dropped answers must leave it where it was.
  void resetEmptyPlayerType() override { ++seatRefreshes; }
  std::vector<bool> resets;
  int seatRefreshes = 0;
};

// Stands in for the side panel and records what arrives there. The overrides do not call the base
// class, so no widgets are touched; the counters start at zero because fresh builds a new panel
// for each session.
class FakePanel : public YVLayer {
 public:
  // Ties the overlay to the panel. The fixture passes the overlay's address nowhere else and
  // registers just the panel with the roster, so without this assignment the reset offers and seat
  // refreshes would have no way to the fake.
  explicit FakePanel(BattleRoomLayer* overlay) { m_roomLayer = overlay; }
  struct Add {
    uint64_t id;
    int seat;
    std::string name;
    // Kept to compare addresses with the roster's own record. The tests never read through it,
    // which is why id and name are copied out while addPlayer is running.
    const __EMU_PLAYER* record;
  };
  // A null player is recorded as id 0 with an empty name instead of crashing the test, so the
  // failure shows up in the comparison of the entries.
  void addPlayer(__EMU_PLAYER* p, int seat) override { adds.push_back({p ? p->userID : 0, seat, p ? p->userName : "", p}); }
  void delSpectItem(uint64_t id) override { spectatorsDropped.push_back(id); }
  void startVotePlayer() override { ++voteStarts; }
  void updataVote() override { ++voteUpdates; }
  // Widened to int so that the outcomes compare and print as numbers. Outcome 0 is a passed vote
  // and 1 a failed one.
  void endVote(char result) override { voteEnds.push_back(int(result)); }
  std::vector<Add> adds;
  std::vector<uint64_t> spectatorsDropped;
  std::vector<int> voteEnds;
  int voteStarts = 0, voteUpdates = 0;
};

// Replaces the session's reporter with one that merely counts. Since reset does not call the base
// class, a test sees that a game reset reached the reporter without anything else happening there.
class CountingReporter : public GameData2Server {
 public:
  explicit CountingReporter(NetPlay* s) : GameData2Server(s) {}
  void reset() override { ++resets; }
  int resets = 0;
};

// The test session with access to the room fields of the session.
class RoomNet : public TestNet {
 public:
  // Links stopped before any base destructor runs: a receive thread may still be inside a handler.
  ~RoomNet() override { stopSession(); }
  // These accessors take the session lock because a receive thread may be inside a handler,
  // changing the same fields, while the test thread looks at them.
  bool alone() { Lock l(sessionMutex()); return m_bAlone; }
  int coinState() { Lock l(sessionMutex()); return m_nCoinState; }
  int localStart() { Lock l(sessionMutex()); return m_nLocalStartFrame; }
  // Changes the seat in the session alone: no message is sent and the roster is not told. That
  // lets the result test run through seats 0, 1, 2 and -1 on one connection.
  void setOwnSeat(int s) { Lock l(sessionMutex()); m_nPlayerOrder = s; }
};

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }
// Returns a copy, so seat values read from it stay as they were when it was taken. Call it again
// after each deliver; an earlier copy does not show what later messages changed.
_EMU_ROOM_INFO room() { return roster()->copyRoom(); }

// Fixture for a session played against a scripted server. A test goes through launch, then join,
// then deliver or the senders, and checks the roster, the fakes and the frames received. Table
// tests call fresh before each case to start again with a new session, panel and menu; the rom,
// the temporary directory, the overlay and the marker counter live on for the whole test.
class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path comes back without its extension: fresh adds ".zip" to load the rom, and the reset
    // tests add ".lob" or "_v2.lob" to put a start-state archive next to it.
    rom = st::writeRom(dir, "game");
    fresh();
  }
  void TearDown() override {
    menu.reset();
    st::resetSession();  // the roster lets go of the panel before the panel goes
    panel.reset();
  }
  // Runs from SetUp and again for each case of a table test. The server is stopped first so that
  // no message comes in while the session is being torn down; on the first call there is no server
  // yet. The core and the rom are then loaded anew, because launch expects them to be ready.
  void fresh() {
    if (server) server->stop();
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    ASSERT_EQ(mirel_emu_loadRom((rom + ".zip").c_str(), ""), 0);
    // The old stage is destroyed before the new one is built. A single reset(new ...) would
    // construct the second stage while the first still exists.
    menu.reset();
    menu.reset(new probe::MenuStage);
    EmuManager::Instance()->getEmuConfig()->setConfig("prompt", "SpectJoin", "%s is watching");
    tap.clear();
    // The previous panel is destroyed here, after resetSession has made the roster let go of it;
    // swapping the two steps would leave the roster with a dangling pointer. The new panel is
    // registered later, in join.
    panel.reset(new FakePanel(&overlay));
    // The overlay is a plain member that survives fresh, so its records have to be cleared by
    // hand, unlike those of the panel.
    overlay.resets.clear();
    overlay.seatRefreshes = 0;
  }
  // A battle room (start mode 8) session.
  void launch(const std::string& extraJson = "", const std::string& gameMode = "FBA") {
    // The address and port in the text are not the ones used for the connection; join connects to
    // the test server's real port. extraJson is pasted in before the closing brace, so it has to
    // begin with a comma, as in ,"tourist":1. The quotes in the user name are there to check that
    // the sender escapes them again.
    st::launch({{"gameMode", gameMode}},
               "{\"romPath\":\"" + rom + "\",\"startMode\":8,\"userID\":\"1001\",\"roomID\":\"77\",\"gameID\":\"5\"" +
                   ",\"serverIP\":\"127.0.0.1\",\"serverPort\":\"1\",\"porder\":1,\"userName\":\"Li \\\"Q\\\"\"" +
                   ",\"userIcon\":\"system3\",\"device\":\"pad\",\"vipLevel\":3,\"sVipLevel\":200" + extraJson + "}");
  }
  // Connects and takes the hello result's seat; the session waits (not master) or runs (master).
  RoomNet* join(int seat = 1, uint64_t master = 999, const std::string& roomJson = "{}") {
    // The server's own hello answer is switched off so that the scripted one, with the seat,
    // master id and room text the test asked for, is the one the session gets. The default master
    // 999 is nobody here; passing kUser makes the session master.
    npsrv::Options o;
    o.answerHello = false;
    server.reset(new npsrv::Server(o));
    EXPECT_TRUE(server->start());
    server->onCommand(CMD_HELLO, {npsrv::send(npsrv::helloRes(seat, master, roomJson))});
    // Handed to the manager as a raw pointer; the tests use the returned pointer but do not delete
    // it. A new session is made by calling fresh, launch and join again.
    RoomNet* n = new RoomNet;
    mgr->setNetPlayForTest(n);
    std::string host = "127.0.0.1";
    n->Connect(&host[0], uint16_t(server->port()), nullptr, 0);
    roster()->setChatPanel(panel.get());
    // The session answers the hello result with its player information, so on return one
    // CMD_USER_INFO has already been received. Tests that look at that command count on exactly
    // this one frame.
    EXPECT_TRUE(server->waitForCount(CMD_USER_INFO, 1, 3000));
    EXPECT_TRUE(runUntil(n, [&] { return n->state() != NETPLAY_STATE_HELLO_SENT; }));
    return n;
  }
  // Calls Update on the test thread before each look at the predicate, so work the session does in
  // Update moves on while the test waits. Gives false when the time runs out.
  bool runUntil(RoomNet* n, const std::function<bool()>& pred, int ms = 3000) {
    return st::waitFor(
        [&] {
          n->Update(0);
          return pred();
        },
        ms);
  }
  // Sends the messages, then a room-leader marker; once the marker is in the roster every message
  // before it has been handled and its posted screen work has run.
  void deliver(RoomNet* n, std::vector<npsrv::Msg> msgs) {
    // A new value for each call, so a marker left from an earlier deliver cannot end the wait too
    // soon. The first one is 0x7000000000000001, far from the user and leader ids in the tests.
    // The marker overwrites the room leader, so tests that check the leader send through
    // server->now instead.
    uint64_t marker = ++markers + 0x7000000000000000ull;
    std::vector<npsrv::Action> actions;
    for (auto& m : msgs) actions.push_back(npsrv::send(m));
    actions.push_back(npsrv::send(leader(marker)));
    server->now(actions);
    ASSERT_TRUE(runUntil(n, [&] { return uint64_t(room().roomLeader) == marker; }));
    // Handlers post their screen work to the queue; running it here on the test thread means the
    // fakes are up to date when deliver returns.
    pf::UiQueue::drain();
  }
  // Whatever the session sent before this call has reached the server once its HEART comes back.
  void flushSends(RoomNet* n) {
    // Shares the counter with deliver, so the number is new each time: with the counter at 3 the
    // heart carries 5004. This is needed before checking that something was not sent, because
    // otherwise the frame might just not have arrived yet.
    int marker = 5000 + ++markers;
    n->sendHeart(marker);
    ASSERT_TRUE(server->waitFor(
        [&] {
          for (auto& r : server->received())
            if (r.cmd == CMD_HEART && int(le32(r.body, 0)) == marker) return true;
          return false;
        },
        3000));
  }
  // Lists the frames of one command since join created the server, in the order they came. The
  // counts add up within a session and begin at zero again with the next join.
  std::vector<npsrv::Received> sent(uint16_t cmd) {
    std::vector<npsrv::Received> out;
    for (auto& r : server->received())
      if (r.cmd == cmd) out.push_back(r);
    return out;
  }
  // Exec runs first so that pending toasts reach the log, from which the codes are then read. The
  // list grows until fresh clears the tap, so step tables give the codes of all earlier steps too,
  // for example {182} and then {182, 189}.
  std::vector<int> toasts() {
    mgr->Exec();
    return probe::toasts(tap);
  }
  // Writes the seat straight into the roster without any message, so neither the panel nor the
  // session's own seat or alone mark is told. State 1 is a taken seat, 0 a free one, 2 a spectator
  // and 3 a closed seat.
  void seatUser(int seat, uint64_t id, const std::string& name = "p") {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    __EMU_PLAYER& s = roster()->getRoom()->seats[seat];
    s.userID = id;
    s.state = 1;
    s.userName = name;
  }
  void setCounts(int seat, int wins, int fails) {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->getRoom()->seats[seat].wincount = wins;
    roster()->getRoom()->seats[seat].failcount = fails;
  }
  // Counts every entry with this id instead of stopping at the first, so a spectator listed twice
  // gives 2 and fails the tests that expect 1.
  int spectatorCount(uint64_t id) {
    int n = 0;
    for (auto* p : room().spectators) n += p->userID == id;
    return n;
  }

  // Declared first and so destroyed last: the rom and the archives in it stay until the other
  // members are gone.
  st::TempDir dir;
  std::string rom;
  EmuManager* mgr = EmuManager::Instance();
  std::unique_ptr<npsrv::Server> server;
  // Has to stay declared before the panel, which keeps a pointer to it; members are destroyed in
  // reverse order, so the panel goes first.
  FakeOverlay overlay;
  std::unique_ptr<FakePanel> panel;
  pf::LogTap tap;
  std::unique_ptr<probe::MenuStage> menu;
  // Texts of the toasts shown on the menu stage, as opposed to toasts(), which gives number codes
  // taken from the log.
  std::vector<std::string> tipTexts() const { return menu->toastTexts(); }
  // Not reset by fresh, so markers stay unique across all the sessions of one test.
  uint64_t markers = 0;
};

// --- hello result ------------------------------------------------------------------------------------

TEST_F(RoomTest, HelloResultRoomTextFillsTheRoomRecordAndAbsentMembersBecomeZero) {
  // In the seat array 1 leaves a seat open (state 0) and 0 closes it (state 3), so [1,0,1,0,0]
  // gives {0,3,0,3}. The leader 9007199254740993 is 2^53 + 1, which a double cannot hold; the
  // check fails if the text is read through floating point. 1e12 and -5e12 lie outside 32 bits and
  // end at INT32_MAX and INT32_MIN.
  struct Case {
    const char* name;
    const char* json;
    int64_t leader;
    int32_t join, time, chMoney;
    int64_t chScore;
    int32_t depict;
    int seatStates[4];
  } cases[] = {
      {"every member; seat 1 and 3 closed, the fifth element ignored",
       "{\"roomleader\":\"9007199254740993\",\"joinmoney\":50,\"gametime\":300,\"seat\":[1,0,1,0,0],"
       "\"challengemoney\":7,\"challengescore\":\"12345678901234\",\"challengeScoreDepict\":3}",
       9007199254740993LL, 50, 300, 7, 12345678901234LL, 3, {0, 3, 0, 3}},
      {"nothing present: every value 0, seats untouched", "{}", 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
      {"wrong types read as absent; huge numbers saturate",
       "{\"roomleader\":\"12x\",\"joinmoney\":\"50\",\"gametime\":1e12,\"seat\":\"0\",\"challengemoney\":-5e12,"
       "\"challengescore\":\"-42\",\"challengeScoreDepict\":null}",
       0, 0, INT32_MAX, INT32_MIN, -42, 0, {0, 0, 0, 0}},
      {"the documented example [1,0,1,1] and non-number elements", "{\"seat\":[1,0,\"0\",null]}", 0, 0, 0, 0, 0, 0,
       {0, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    launch();
    {
      // Values from before the hello: absent members must not keep them.
      std::lock_guard<std::recursive_mutex> l(roster()->mutex());
      _EMU_ROOM_INFO* r = roster()->getRoom();
      r->roomLeader = 55;
      r->roomInfo[0] = r->roomInfo[1] = 9;
      r->gameTime = 9;
      r->challengeMoney = 9;
      r->challengeScore = 9;
      r->challengeScoreDepict = 9;
    }
    RoomNet* net = join(1, 999, c.json);
    EXPECT_EQ(net->state(), NETPLAY_STATE_WAITING);
    _EMU_ROOM_INFO r = room();
    EXPECT_EQ(r.roomLeader, c.leader);
    // The one joinmoney value goes into both slots, so the first case expects 50 twice.
    EXPECT_EQ(r.roomInfo[0], c.join);
    EXPECT_EQ(r.roomInfo[1], c.join);
    EXPECT_EQ(r.gameTime, c.time);
    EXPECT_EQ(r.challengeMoney, c.chMoney);
    EXPECT_EQ(r.challengeScore, c.chScore);
    EXPECT_EQ(r.challengeScoreDepict, c.depict);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.seats[i].state, c.seatStates[i]) << "seat " << i;
    server->stop();
  }
}

TEST_F(RoomTest, HelloResultSendsTheOwnPlayerInformation) {
  // The version word carries the launch's tourist mark.
  launch(",\"tourist\":1");
  join(2);
  auto tourist = sent(CMD_USER_INFO);
  ASSERT_EQ(tourist.size(), 1u);
  EXPECT_EQ(le32(tourist[0].body, 0), 1u);
  fresh();
  launch();
  join(2);
  auto info = sent(CMD_USER_INFO);
  ASSERT_EQ(info.size(), 1u);
  const auto& b = info[0].body;
  // The fixed part is 17 bytes: 4 for the version, 8 for the user id, 1 for the seat and 4 for the
  // text length. The reads below, up to the JSON at offset 17, rely on this check.
  ASSERT_GE(b.size(), 17u);
  // The frame length also counts the 2 command bytes but not itself: 2 + 17 = 19, plus the JSON.
  // Commands with an empty body therefore have length 2.
  EXPECT_EQ(info[0].len, 19u + (b.size() - 17));
  EXPECT_EQ(le32(b, 0), 0u);  // no tourist mark
  EXPECT_EQ(le64(b, 4), kUser);
  EXPECT_EQ(int8_t(b[12]), 2);  // the seat the hello result gave
  ASSERT_EQ(le32(b, 13), b.size() - 17);
  std::string json(b.begin() + 17, b.end());
  rapidjson::Document d;
  d.Parse(json.c_str());
  ASSERT_TRUE(d.IsObject()) << json;
  EXPECT_STREQ(d["userName"].GetString(), "Li \"Q\"");
  EXPECT_STREQ(d["userIcon"].GetString(), "system3");
  EXPECT_STREQ(d["joyStick"].GetString(), "");
  EXPECT_STREQ(d["m_device"].GetString(), "pad");
  EXPECT_EQ(d["vip"].GetInt(), 3);
  EXPECT_EQ(d["svip"].GetInt(), 200);
  // Exactly the six members checked above; a seventh in the sender's text makes the test fail even
  // if the six are right.
  EXPECT_EQ(d.MemberCount(), 6u);
}

// --- player information -----------------------------------------------------------------------------

TEST_F(RoomTest, UserInfoForASeatFillsEveryMemberWithTheDefaultsAndAddsThePlayer) {
  // Sent for seat 1 while the own user sits on seat 0, so the message also ends being alone. In
  // the last case vip 300 does not fit in a byte and becomes 255, phonetype -4 becomes 0, and the
  // name 7 and the money "9" have the wrong type and take the defaults "null" and 0.
  struct Case {
    const char* name;
    const char* json;
    const char* userName;
    const char* title;
    int money, wins, vip, phonetype, proficiency;
  } cases[] = {
      {"no members: name \"null\", phone type 1, the rest zero or empty", "{}", "null", "", 0, 0, 0, 1, 0},
      {"every member",
       "{\"userName\":\"Wu\",\"userIcon\":\"http://i/x.png\",\"money\":900,\"winmoney\":12,\"joyStick\":\"X\","
       "\"m_device\":\"tv\",\"vip\":2,\"svip\":4,\"wincount\":5,\"failcount\":6,\"curlv\":7,\"nextexp\":8,"
       "\"title\":\"king\",\"phonetype\":2,\"proficiency\":33}",
       "Wu", "king", 900, 5, 2, 2, 33},
      {"wrong types take the defaults; bytes saturate", "{\"userName\":7,\"money\":\"9\",\"vip\":300,\"phonetype\":-4}",
       "null", "", 0, 0, 255, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    launch();
    RoomNet* net = join(0);
    {
      // Old values of the seat: USER_INFO replaces every member.
      std::lock_guard<std::recursive_mutex> l(roster()->mutex());
      __EMU_PLAYER& s = roster()->getRoom()->seats[1];
      s.title = "old";
      s.wincount = 40;
      s.phonetype = 9;
      s.ping = 77;
    }
    ASSERT_TRUE(net->alone());
    deliver(net, {userInfo(kOther, 1, c.json)});
    __EMU_PLAYER s = room().seats[1];
    EXPECT_EQ(s.userID, kOther);
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.userName, c.userName);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.money, c.money);
    EXPECT_EQ(s.wincount, c.wins);
    EXPECT_EQ(int(s.vip), c.vip);
    EXPECT_EQ(int(s.phonetype), c.phonetype);
    EXPECT_EQ(s.proficiency, c.proficiency);
    EXPECT_EQ(s.ping, 77);  // not a member of the player information
    ASSERT_EQ(panel->adds.size(), 1u);
    EXPECT_EQ(panel->adds[0].seat, 1);
    EXPECT_EQ(panel->adds[0].id, kOther);
    EXPECT_FALSE(net->alone());  // another player while seated
    server->stop();
  }
}

// Money for the own id lands in the separate own-player record whether the message names seat 1 or
// the spectators. The own id must not clear the alone mark, which is meant for a second player.
TEST_F(RoomTest, UserInfoOfTheOwnUserCopiesTheMoneyAndLeavesAloneSet) {
  launch();
  RoomNet* net = join(1);
  deliver(net, {userInfo(kUser, 1, "{\"money\":321}")});
  EXPECT_EQ(roster()->copyOwnPlayer().money, 321);
  EXPECT_TRUE(net->alone());
  deliver(net, {userInfo(kUser, -1, "{\"money\":654}")});
  EXPECT_EQ(roster()->copyOwnPlayer().money, 654);
  EXPECT_EQ(spectatorCount(kUser), 1);
}

TEST_F(RoomTest, ASpectatorAnnouncedTwiceIsListedOnceAndRefreshedInPlace) {
  launch();
  RoomNet* net = join(1);
  deliver(net, {userInfo(kOther, -1, "{\"userName\":\"Zhao\",\"title\":\"t1\",\"money\":5}")});
  ASSERT_EQ(spectatorCount(kOther), 1);
  const __EMU_PLAYER* first = nullptr;
  {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    // The address is remembered so that the second announcement can be shown to refill this record
    // instead of putting a new one in its place. Both reads of the live list are made under the
    // roster mutex.
    first = roster()->getRoom()->spectators[0];
    EXPECT_EQ(first->state, 2);
    EXPECT_EQ(first->title, "t1");
  }
  size_t joinToasts = tipTexts().size();
  EXPECT_EQ(joinToasts, 1u);
  // Watching alone does not pair the players.
  EXPECT_TRUE(net->alone());

  deliver(net, {userInfo(kOther, -1, "{\"userName\":\"Zhao2\"}")});
  ASSERT_EQ(spectatorCount(kOther), 1);
  {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    __EMU_PLAYER* p = roster()->getRoom()->spectators[0];
    EXPECT_EQ(p, first);  // the same record
    EXPECT_EQ(p->userName, "Zhao2");
    EXPECT_EQ(p->title, "");  // refilled with the defaults
    EXPECT_EQ(p->money, 0);
    EXPECT_EQ(p->state, 2);
  }
  ASSERT_EQ(panel->adds.size(), 2u);
  for (auto& a : panel->adds) {
    EXPECT_EQ(a.seat, -1);
    EXPECT_NE(a.record, first);  // a copy: the roster's own record never reaches the panel
  }
  EXPECT_EQ(panel->adds[0].name, "Zhao");
  EXPECT_EQ(panel->adds[1].name, "Zhao2");
  EXPECT_EQ(tipTexts().size(), joinToasts);  // no second join toast
  // Leaving removes the spectator completely: no ghost entry remains.
  EXPECT_EQ(roster()->delSpectator(kOther), 0);
  // The return value tells the two cases apart: 0 when an entry was removed, 1 when none with this
  // id was left.
  EXPECT_EQ(roster()->delSpectator(kOther), 1);
  pf::UiQueue::drain();
}

TEST_F(RoomTest, UnusablePlayerInformationChangesNothing) {
  // Messages can fail at two stages. A wrong seat or a short body is dropped as a bad frame before
  // the text is read; a text that is not a JSON object is dropped after that. In both cases the
  // roster, the panel and the alone mark must stay as they were.
  struct Case {
    const char* name;
    npsrv::Msg msg;
    const char* log;
  } cases[] = {
      {"seat 4", userInfo(kOther, 4, "{}"), "bad CMD_USER_INFO frame"},
      {"truncated body", npsrv::custom(CMD_USER_INFO, npsrv::Body().i32(1).i64(2002)), "bad CMD_USER_INFO frame"},
      {"text beyond the frame: an empty text", npsrv::custom(CMD_USER_INFO, npsrv::Body().i32(1).i64(2002).u8(1).i32(99).raw("{}", 2)),
       "handleUserInfo json error"},
      {"not JSON", userInfo(kOther, 1, "{\"userName\":"), "handleUserInfo json error"},
      {"not an object", userInfo(kOther, 1, "[1,2]"), "handleUserInfo json error"},
      {"update: seat 7", updateInfo(kOther, 7, "{}"), "bad CMD_UPDATE_INFO frame"},
      {"update: not JSON", updateInfo(kOther, 1, "x"), "handleUpdateInfo json error"},
  };
  launch();
  RoomNet* net = join(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tap for each case, so a line logged by an earlier case cannot satisfy the check. It
    // hides the fixture's tap inside the loop.
    pf::LogTap tap;
    deliver(net, {c.msg});
    EXPECT_TRUE(tap.contains(c.log));
    _EMU_ROOM_INFO r = room();
    // Starts at 1 because seat 0 is the own seat of this session.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(r.seats[i].state, 0);
    EXPECT_TRUE(r.spectators.empty());
    EXPECT_TRUE(panel->adds.empty());
    EXPECT_TRUE(net->alone());
  }
}

// The counterpart to the user information tests: there absent members fall back to defaults, here
// they keep their value. After {"money":99} the name, title and vip of seat 1 must still be those
// from the first message. An entry matches only if both the place and the user id agree.
TEST_F(RoomTest, UpdateInfoOverwritesOnlyThePresentMembersOfAMatchingEntry) {
  launch();
  RoomNet* net = join(0);
  deliver(net, {userInfo(kOther, 1, "{\"userName\":\"Wu\",\"title\":\"king\",\"money\":10,\"vip\":2}"),
                userInfo(kThird, -1, "{\"userName\":\"Zhao\",\"money\":3}")});
  size_t adds = panel->adds.size();
  deliver(net, {updateInfo(kOther, 1, "{\"money\":99}"), updateInfo(kThird, -1, "{\"title\":\"fan\",\"vip\":5}")});
  _EMU_ROOM_INFO r = room();
  EXPECT_EQ(r.seats[1].money, 99);
  EXPECT_EQ(r.seats[1].userName, "Wu");
  EXPECT_EQ(r.seats[1].title, "king");
  EXPECT_EQ(r.seats[1].vip, 2);
  ASSERT_EQ(r.spectators.size(), 1u);
  EXPECT_EQ(r.spectators[0]->title, "fan");
  EXPECT_EQ(r.spectators[0]->vip, 5);
  EXPECT_EQ(r.spectators[0]->money, 3);
  EXPECT_EQ(r.spectators[0]->userName, "Zhao");
  EXPECT_EQ(panel->adds.size(), adds);  // nothing posted

  // No matching entry: another user on seat 1, a seat without that user, an unknown spectator.
  pf::LogTap tap;
  deliver(net, {updateInfo(kThird, 1, "{\"money\":1}"), updateInfo(kOther, 2, "{\"money\":1}"),
                updateInfo(kOther, -1, "{\"money\":1}")});
  // One line for each of the three messages, so none of them was applied or passed over in
  // silence.
  EXPECT_EQ(tap.count("NETPLAY", 0, "handleUpdateInfo error"), 3);
  r = room();
  EXPECT_EQ(r.seats[1].money, 99);
  EXPECT_EQ(r.seats[2].money, 0);
  EXPECT_EQ(r.spectators[0]->money, 3);
}

TEST_F(RoomTest, AnotherUserInASilentRoomEndsTheSilenceOnce) {
  launch(",\"roomSilent\":1");
  RoomNet* net = join(1);
  ASSERT_EQ(room().roomSilent, 1);
  // The own information changes nothing.
  deliver(net, {userInfo(kUser, 1, "{}")});
  // Without this wait the count of zero below would prove nothing, as a sync frame could still be
  // on its way.
  flushSends(net);
  EXPECT_EQ(sent(CMD_SYNC_FRAME).size(), 0u);
  EXPECT_EQ(room().roomSilent, 1);
  pf::LogTap tap;
  deliver(net, {userInfo(kOther, -1, "{}")});
  EXPECT_EQ(room().roomSilent, 0);
  EXPECT_TRUE(tap.contains("reLoadUi"));
  // A second stranger arrives when the silence is already over, so the number of sync frames has
  // to stay at one.
  deliver(net, {userInfo(kThird, 0, "{}")});
  flushSends(net);
  auto sync = sent(CMD_SYNC_FRAME);
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].len, 6u);
  EXPECT_EQ(int32_t(le32(sync[0].body, 0)), -1);  // the session's frame: no battle yet
}

// --- seats, leader, room text -------------------------------------------------------------------------

TEST_F(RoomTest, SeatOptionAnswersOpenAndCloseEmptySeatsOnly) {
  launch();
  RoomNet* net = join(0);
  // The steps build on one another: each begins with the seat state the previous one left, and the
  // refresh counts and toast lists are running totals. Option 0 closes the seat (state 3) and
  // option 1 opens it (state 0).
  struct Step {
    const char* name;
    npsrv::Msg msg;
    int seat2State;
    int refreshes;
    std::vector<int> toasts;
  } steps[] = {
      {"close seat 2", seatOptRes(0, 2, 0), 3, 1, {}},
      {"refused: toast 213, nothing else", seatOptRes(3, 2, 1), 3, 1, {213}},
      {"open seat 2", seatOptRes(0, 2, 1), 0, 2, {213}},
      {"seat 7 is dropped", seatOptRes(0, 7, 0), 0, 2, {213}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    deliver(net, {s.msg});
    EXPECT_EQ(room().seats[2].state, s.seat2State);
    EXPECT_EQ(overlay.seatRefreshes, s.refreshes);
    EXPECT_EQ(toasts(), s.toasts);
  }
  // A seat someone sits on is neither closed nor opened under its player.
  seatUser(3, kOther);
  deliver(net, {seatOptRes(0, 3, 0), seatOptRes(0, 3, 1)});
  EXPECT_EQ(room().seats[3].state, 1);
  EXPECT_EQ(room().seats[3].userID, kOther);
}

// Sends through server->now and waits on the leader or the log, because the marker of deliver
// would overwrite the value under test.
TEST_F(RoomTest, RoomLeaderAndRoomInfoUpdateTheLeaderAndCloseSeats) {
  launch();
  RoomNet* net = join(0);
  // An id with its top bit set, to show that all 64 bits survive the signed field; the field holds
  // -16 and is cast back to unsigned for the comparison.
  server->now({npsrv::send(leader(0xFFFFFFFFFFFFFFF0ull))});
  ASSERT_TRUE(runUntil(net, [&] { return uint64_t(room().roomLeader) == 0xFFFFFFFFFFFFFFF0ull; }));
  pf::LogTap tap;
  server->now({npsrv::send(npsrv::roomInfo("{\"roomleader\":\"4242\",\"seat\":[1,1,0],\"joinmoney\":5}"))});
  ASSERT_TRUE(runUntil(net, [&] { return room().roomLeader == 4242; }));
  EXPECT_EQ(room().seats[2].state, 3);
  EXPECT_EQ(room().roomInfo[0], 0);  // only leader and seats are read here
  // Without a leader member the leader stays; a text that does not parse changes nothing.
  server->now({npsrv::send(npsrv::roomInfo("{\"seat\":[0]}")), npsrv::send(npsrv::roomInfo("{\"seat\":[1,0"))});
  // The log line belongs to the second of the two messages, so once it is there the first one has
  // been handled as well. Its array has a single element: seat 0 closes and seat 1, beyond the
  // end, is untouched.
  ASSERT_TRUE(runUntil(net, [&] { return tap.contains("handleRoomInfo json error"); }));
  EXPECT_EQ(room().roomLeader, 4242);
  EXPECT_EQ(room().seats[0].state, 3);
  EXPECT_EQ(room().seats[1].state, 0);
}

TEST_F(RoomTest, StandUpAnswerMovesThePlayerToTheSpectators) {
  launch();
  // The hello result names the own user as master, which gives the later checks a flag that must
  // survive other players standing up and fall with the own one.
  RoomNet* net = join(1, kUser);  // master
  ASSERT_TRUE(net->master());
  seatUser(1, kUser, "me");
  seatUser(0, kOther, "him");
  // Refused: toast 183, nothing moves.
  deliver(net, {seatRes(CMD_STAND_RES, kUser, 1, 3)});
  EXPECT_EQ(toasts(), std::vector<int>{183});
  EXPECT_EQ(room().seats[1].state, 1);
  // The seat holds somebody else: logged, the own seat stays.
  pf::LogTap tap;
  deliver(net, {seatRes(CMD_STAND_RES, kThird, 1, 0)});
  EXPECT_TRUE(tap.contains("handleStandRes error userid = 3003, pos = 1"));
  EXPECT_EQ(net->ownSeat(), 1);
  // Another player stands up: the own seat and the master flag stay.
  deliver(net, {seatRes(CMD_STAND_RES, kOther, 0, 0)});
  EXPECT_EQ(room().seats[0].state, 0);
  EXPECT_EQ(spectatorCount(kOther), 1);
  EXPECT_TRUE(net->master());
  // The own user.
  deliver(net, {seatRes(CMD_STAND_RES, kUser, 1, 0)});
  EXPECT_EQ(room().seats[1].state, 0);
  EXPECT_EQ(spectatorCount(kUser), 1);
  // The session and the roster hold the own seat separately; both have to say -1, or one of them
  // would go on treating the user as seated.
  EXPECT_EQ(net->ownSeat(), -1);
  EXPECT_EQ(roster()->getOwnSeat(), -1);
  EXPECT_FALSE(net->master());
}

TEST_F(RoomTest, RefusedOrFailedSitDownChangesNothingButTheToastOrTheLog) {
  launch();
  RoomNet* net = join(-1);
  ASSERT_EQ(net->ownSeat(), -1);
  // Auto coin and the win counts start at values a successful sit-down would change (true and 0),
  // so a refused answer that still ran part of the success path is noticed.
  roster()->setAutoCoin(false);
  seatUser(0, kOther);
  setCounts(0, 4, 5);
  setCounts(1, 6, 7);
  deliver(net, {userInfo(kUser, -1, "{}"), userInfo(kThird, -1, "{}")});
  // The seat is checked only on success: 0x7F in a refusal gives the usual toast, while seat 5
  // with result 0 is dropped as a bad frame. Result 2 shows toast 182 and result 9 toast 189; the
  // failures after that add none, so the list stays {182, 189}.
  struct Case {
    const char* name;
    npsrv::Msg msg;
    std::vector<int> toasts;
    const char* log;
  } cases[] = {
      {"refused", seatRes(CMD_SIT_RES, kUser, 1, 2), {182}, "handleSitRes fail res = 2"},
      {"refused with a wild seat", seatRes(CMD_SIT_RES, kUser, 0x7F, 9), {182, 189}, "handleSitRes fail res = 9"},
      {"not a spectator", seatRes(CMD_SIT_RES, kOther, 1, 0), {182, 189}, "handleSitRes error userid = 2002, pos = 1"},
      {"seat taken", seatRes(CMD_SIT_RES, kThird, 0, 0), {182, 189}, "handleSitRes error userid = 3003, pos = 0"},
      {"seat 5 on success", seatRes(CMD_SIT_RES, kUser, 5, 0), {182, 189}, "bad CMD_SIT_RES frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::LogTap tap;
    deliver(net, {c.msg});
    EXPECT_TRUE(tap.contains(c.log));
    EXPECT_EQ(toasts(), c.toasts);
    _EMU_ROOM_INFO r = room();
    EXPECT_EQ(r.seats[0].wincount, 4);
    EXPECT_EQ(r.seats[0].failcount, 5);
    EXPECT_EQ(r.seats[1].wincount, 6);
    EXPECT_EQ(r.seats[1].failcount, 7);
    EXPECT_EQ(r.seats[0].userID, kOther);
    EXPECT_EQ(r.seats[1].state, 0);
    EXPECT_EQ(r.spectators.size(), 2u);
    EXPECT_EQ(net->ownSeat(), -1);
    EXPECT_FALSE(roster()->autoCoin());
  }
}

TEST_F(RoomTest, SitDownAnswerSeatsThePlayerAndRestartsTheCounts) {
  launch();
  RoomNet* net = join(-1);
  roster()->setAutoCoin(false);
  setCounts(0, 4, 5);
  setCounts(1, 6, 7);
  deliver(net, {userInfo(kUser, -1, "{\"userName\":\"me\"}"), userInfo(kOther, -1, "{}")});
  deliver(net, {seatRes(CMD_SIT_RES, kUser, 1, 0)});
  _EMU_ROOM_INFO r = room();
  EXPECT_EQ(r.seats[1].userID, kUser);
  EXPECT_EQ(r.seats[1].state, 1);
  EXPECT_EQ(r.seats[1].userName, "me");
  // Both player seats start again from zero, not just the one that was taken.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.seats[i].wincount, 0);
    EXPECT_EQ(r.seats[i].failcount, 0);
  }
  EXPECT_EQ(spectatorCount(kUser), 0);
  EXPECT_EQ(net->ownSeat(), 1);
  EXPECT_EQ(roster()->getOwnSeat(), 1);
  EXPECT_TRUE(roster()->autoCoin());
  // Another player sitting down in an arcade room asks for no game reset.
  deliver(net, {seatRes(CMD_SIT_RES, kOther, 0, 0)});
  EXPECT_EQ(room().seats[0].userID, kOther);
  EXPECT_TRUE(overlay.resets.empty());
}

TEST_F(RoomTest, AnotherPlayerSittingDownInAnFcRoomOffersTheResetOnlyToSeatedPlayers) {
  // With own seat 0 the overlay gets one offer with true; as a spectator (-1) it gets none,
  // although the other player is seated in both runs.
  for (int ownSeat : {0, -1}) {
    SCOPED_TRACE(ownSeat);
    fresh();
    launch("", "FC");
    RoomNet* net = join(ownSeat);
    deliver(net, {userInfo(kOther, -1, "{}"), seatRes(CMD_SIT_RES, kOther, 1, 0)});
    EXPECT_EQ(room().seats[1].userID, kOther);
    EXPECT_EQ(overlay.resets, ownSeat >= 0 ? std::vector<bool>{true} : std::vector<bool>{});
    server->stop();
  }
}

// --- coins and results -------------------------------------------------------------------------------

TEST_F(RoomTest, CoinRequestAndAnswersMoveTheCoinState) {
  launch();
  RoomNet* net = join(0);
  net->sendCoin();
  flushSends(net);
  ASSERT_EQ(sent(CMD_COIN).size(), 1u);
  EXPECT_EQ(sent(CMD_COIN)[0].len, 2u);
  // States seen here: 1 while a request is open, back to 0 when it is refused, 2 when the coin is
  // accepted.
  EXPECT_EQ(net->coinState(), 1);
  deliver(net, {coinRes(2, 777)});
  EXPECT_EQ(net->coinState(), 0);
  EXPECT_EQ(toasts(), std::vector<int>{232});
  // The refusal carried 777, which must not be stored; just the accepted answer's 500 reaches the
  // own player.
  EXPECT_EQ(roster()->copyOwnPlayer().money, 0);
  net->sendCoin();
  deliver(net, {coinRes(0, 500)});
  EXPECT_EQ(net->coinState(), 2);
  EXPECT_EQ(roster()->copyOwnPlayer().money, 500);
  EXPECT_EQ(toasts(), std::vector<int>{232});
  // Not connected: nothing is sent and the state stays.
  net->Disconnect();
  net->sendCoin();
  EXPECT_EQ(net->coinState(), 2);
  EXPECT_EQ(sent(CMD_COIN).size(), 2u);
}

TEST_F(RoomTest, ResultReportCountsWinsAndLossesOnlyForSeatedPlayersOfScoringRooms) {
  // The bonus is seen from the own seat, and the opposite seat gets the reverse: +30 on seat 0
  // gives seat 0 a win and seat 1 a loss, while -20 gives the loss to seat 0 and the win to seat
  // 1. The other rows must leave all four counters at zero.
  struct Case {
    const char* name;
    int ownSeat;
    int gametype;
    int bonus;
    int wins0, fails0, wins1, fails1;
  } cases[] = {
      {"seat 0 wins", 0, 0, 30, 1, 0, 0, 1},  {"seat 0 loses", 0, 0, -20, 0, 1, 1, 0},
      {"seat 1 wins", 1, 0, 5, 0, 1, 1, 0},   {"no bonus: no count", 0, 0, 0, 0, 0, 0, 0},
      {"game type 1: no count", 0, 1, 30, 0, 0, 0, 0}, {"seat 2: no count", 2, 0, 30, 0, 0, 0, 0},
      {"spectator: no count", -1, 0, 30, 0, 0, 0, 0},
  };
  launch();
  RoomNet* net = join(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net->setOwnSeat(c.ownSeat);
    {
      std::lock_guard<std::recursive_mutex> l(roster()->mutex());
      roster()->getRoom()->gametype = uint8_t(c.gametype);
    }
    for (int i = 0; i < 2; ++i) setCounts(i, 0, 0);
    pf::LogTap tap;
    deliver(net, {npsrv::resultRep(4, 1, c.bonus, 1234 + c.bonus)});
    EXPECT_TRUE(tap.contains("onGameResult 4,1," + std::to_string(c.bonus)));
    // The money is stored in every row, also where nothing is counted: 1264 for a bonus of 30,
    // 1214 for -20.
    EXPECT_EQ(roster()->copyOwnPlayer().money, 1234 + c.bonus);
    _EMU_ROOM_INFO r = room();
    EXPECT_EQ(r.seats[0].wincount, c.wins0);
    EXPECT_EQ(r.seats[0].failcount, c.fails0);
    EXPECT_EQ(r.seats[1].wincount, c.wins1);
    EXPECT_EQ(r.seats[1].failcount, c.fails1);
  }
}

// --- kick votes --------------------------------------------------------------------------------------

TEST_F(RoomTest, PromotedKickStartsTheVoteAndVotesFillTheOpenSlotsOnly) {
  launch();
  RoomNet* net = join(0);
  deliver(net, {promoteKickRes(0, 0, 1, 3)});
  _EMU_ROOM_INFO r = room();
  // Seats are held as signed bytes; the cast makes "none" (-1) read as 255 in the checks further
  // down.
  EXPECT_EQ(uint8_t(r.promoteSeat), 0);
  EXPECT_EQ(uint8_t(r.kickSeat), 1);
  EXPECT_EQ(r.voterCount, 3);
  // A slot holds 1 for yes, 0 for no and 255 for not voted. The first slot is filled at once with
  // the proposer's own yes.
  EXPECT_EQ(std::vector<uint8_t>(r.votes, r.votes + 4), bytes({1, 255, 255, 255}));
  EXPECT_EQ(panel->voteStarts, 1);
  // Votes take the next open slot in order of arrival, whatever seat they come from: seat 2's no
  // goes to slot 1 and seat 3's yes to slot 2. With three voters the slots are then full, so the
  // last vote is ignored and the fourth slot stays 255.
  deliver(net, {voteNotify(2, 0), voteNotify(3, 1), voteNotify(1, 1)});
  r = room();
  EXPECT_EQ(std::vector<uint8_t>(r.votes, r.votes + 4), bytes({1, 0, 1, 255}));
  EXPECT_EQ(panel->voteUpdates, 2);  // the third vote found no open slot
  // A new promotion clears the earlier votes first; a refusal shows toast 174 and starts nothing.
  deliver(net, {promoteKickRes(4, 9, 200, 77)});
  // None of the numbers in the refusal is kept: 9, 200 and 77 give way to no proposer, no target
  // and a count of 4.
  r = room();
  EXPECT_EQ(uint8_t(r.promoteSeat), 255);
  EXPECT_EQ(uint8_t(r.kickSeat), 255);
  EXPECT_EQ(r.voterCount, 4);
  EXPECT_EQ(std::vector<uint8_t>(r.votes, r.votes + 4), bytes({255, 255, 255, 255}));
  EXPECT_EQ(panel->voteStarts, 1);
  EXPECT_EQ(toasts(), std::vector<int>{174});
  // A vote with no vote running (count 4 but no yes from a proposer) still only fills open slots.
  deliver(net, {voteNotify(0, 0xFF)});
  EXPECT_EQ(room().votes[0], 1);  // any non-zero byte is a yes, never "not voted"
}

TEST_F(RoomTest, MalformedPromotionAnswersAreDroppedWithoutClearingTheVote) {
  launch();
  RoomNet* net = join(0);
  deliver(net, {promoteKickRes(0, 0, 1, 2), voteNotify(1, 1)});
  // Nine voters, seat 6 and a body cut after two bytes. These have to be rejected before the old
  // votes are cleared; a running vote would otherwise be lost to a frame that starts no new one.
  for (const npsrv::Msg& m : {promoteKickRes(0, 0, 1, 9), promoteKickRes(0, 0, 6, 2),
                              npsrv::custom(CMD_PROMOTE_KICK_RES, npsrv::Body().u8(0).u8(0))}) {
    pf::LogTap tap;
    deliver(net, {m});
    EXPECT_TRUE(tap.contains("bad CMD_PROMOTE_KICK_RES frame"));
  }
  _EMU_ROOM_INFO r = room();
  EXPECT_EQ(r.voterCount, 2);
  EXPECT_EQ(std::vector<uint8_t>(r.votes, r.votes + 4), bytes({1, 1, 255, 255}));
  EXPECT_EQ(panel->voteStarts, 1);
}

TEST_F(RoomTest, VoteResultRemovesTheTargetOnlyWhenTheVotePassed) {
  launch();
  RoomNet* net = join(0);
  seatUser(1, kOther);
  deliver(net, {promoteKickRes(0, 0, 1, 2), voteRes(1)});
  EXPECT_EQ(room().seats[1].userID, kOther);
  deliver(net, {voteRes(0)});
  EXPECT_EQ(room().seats[1].state, 0);
  EXPECT_EQ(room().seats[1].userID, 0u);
  EXPECT_EQ(panel->voteEnds, (std::vector<int>{1, 0}));
  // The seat is already free the second time: only a log line.
  pf::LogTap tap;
  // The target outlives the end of the vote, which is why the log still names position 1. The
  // panel is told again all the same.
  deliver(net, {voteRes(0)});
  EXPECT_TRUE(tap.contains("endVote error pos = 1"));
  EXPECT_EQ(panel->voteEnds, (std::vector<int>{1, 0, 0}));
}

TEST_F(RoomTest, KickAnswerStoresTheMoneyAndPromotesTheKickOfARealSeat) {
  launch();
  RoomNet* net = join(2);
  // Promotions are running totals of frames sent: seat 3 sends the first, no target adds none,
  // seat 0 sends the second. Seat 0 is in the table because it is a real target, so a check for
  // non-zero would be wrong.
  struct Case {
    const char* name;
    int target;  // kick seat in the vote state; -1 none
    size_t promotions;
  } cases[] = {{"seat 3", 3, 1}, {"no target", -1, 1}, {"seat 0", 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::recursive_mutex> l(roster()->mutex());
      roster()->getRoom()->kickSeat = int8_t(c.target);
      roster()->getRoom()->promoteSeat = -1;
    }
    deliver(net, {kickRep(1, 20, 10, 480 + c.target)});
    EXPECT_EQ(roster()->copyOwnPlayer().money, 480 + c.target);
    flushSends(net);
    auto p = sent(CMD_PROMOTE_KICK);
    ASSERT_EQ(p.size(), c.promotions);
    EXPECT_EQ(p.back().len, 4u);
    if (c.target >= 0) {
      EXPECT_EQ(p.back().body, bytes({2, c.target}));  // the own seat proposes
      EXPECT_EQ(room().promoteSeat, 2);
    }
  }
}

// --- what the results bring to the screen ---------------------------------------------------------

TEST_F(RoomTest, APassedVoteWithNoVoteRunningFreesNoSeatAndShowsNoToast) {
  launch();
  RoomNet* net = join(0);
  const uint64_t ids[4] = {kUser, kOther, kThird, 4004};
  // All four seats are taken, so freeing any of them by mistake, such as one picked through index
  // -1, shows up in the loop below.
  for (int s = 0; s < 4; ++s) seatUser(s, ids[s]);
  roster()->clearVoteKick();  // target "none": a result reaching a late joiner
  pf::LogTap t;
  deliver(net, {voteRes(0)});
  _EMU_ROOM_INFO r = room();
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(r.seats[s].userID, ids[s]) << s;
    EXPECT_EQ(r.seats[s].state, 1) << s;
  }
  EXPECT_TRUE(t.contains("endVote: kick seat -1 out of range"));
  EXPECT_FALSE(t.contains("endVote error"));
  // The panel still hears the end, so its vote display goes.
  EXPECT_EQ(panel->voteEnds, std::vector<int>{0});
  EXPECT_TRUE(tipTexts().empty());
  EXPECT_TRUE(toasts().empty());
}

TEST_F(RoomTest, TruncatedRoomMessagesAreDroppedWithALogLine) {
  using npsrv::Body;
  using npsrv::custom;
  // Bodies end before their last field, apart from the stand-up answer, which is whole but names
  // seat 6. Each must be logged under its own command and change nothing.
  struct Case {
    const char* name;
    npsrv::Msg msg;
    const char* log;
  } cases[] = {
      {"room leader of four bytes", custom(CMD_ROOM_LEADER, Body().i32(7)), "bad CMD_ROOM_LEADER frame"},
      {"seat option without its option", custom(CMD_SEAT_OPT_RES, Body().u8(0).u8(1)), "bad CMD_SEAT_OPT_RES frame"},
      {"coin answer without money", custom(CMD_COIN_RES, Body().u8(0)), "bad CMD_COIN_RES frame"},
      {"result without money", custom(CMD_RESULT_REP, Body().u8(1).u8(1).i32(50)), "bad CMD_RESULT_REP frame"},
      {"stand-up success for seat 6", seatRes(CMD_STAND_RES, kUser, 6, 0), "bad CMD_STAND_RES frame"},
      {"vote without its vote", custom(CMD_VOTE_KICK_NOTIFY, Body().u8(1)), "bad CMD_VOTE_KICK_NOTIFY frame"},
      {"vote result without outcome", custom(CMD_VOTE_KICK_RES, Body()), "bad CMD_VOTE_KICK_RES frame"},
      {"kick answer cut", custom(CMD_KICK_REP, Body().u8(1).i32(1).i32(2)), "bad CMD_KICK_REP frame"},
      {"reset flag without its value", custom(CMD_NOTIFY_RESET, Body().u8(1)), "bad CMD_NOTIFY_RESET frame"},
  };
  launch();
  RoomNet* net = join(0);
  seatUser(0, kUser);
  // Sets up a state in which a half-read message would show: one open vote slot for the cut vote,
  // and with the sendCoin that follows a coin state of 1 that a cut coin answer could move.
  deliver(net, {promoteKickRes(0, 1, 2, 2)});
  net->sendCoin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::LogTap tap;
    deliver(net, {c.msg});
    EXPECT_TRUE(tap.contains(c.log));
    _EMU_ROOM_INFO r = room();
    EXPECT_EQ(r.seats[0].state, 1);
    EXPECT_EQ(r.seats[1].state, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.votes, r.votes + 4), bytes({1, 255, 255, 255}));
    EXPECT_EQ(roster()->copyOwnPlayer().money, 0);
    EXPECT_EQ(net->coinState(), 1);
    EXPECT_EQ(net->ownSeat(), 0);
    EXPECT_EQ(net->afterLoads.load(), 0);
  }
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(panel->voteEnds.empty());
  EXPECT_EQ(panel->voteUpdates, 0);
  flushSends(net);
  EXPECT_EQ(sent(CMD_PROMOTE_KICK).size(), 0u);
  EXPECT_EQ(sent(CMD_LOAD_STATE).size(), 0u);
}

// --- senders ------------------------------------------------------------------------------------------

TEST_F(RoomTest, RoomSendersPutTheirBytesOnTheWire) {
  launch();
  // Joined as a spectator because sendSitdown sends nothing for a seated user. The vote state is
  // then written by hand, as both kick senders take their two bytes, proposer and target, from it.
  RoomNet* net = join(-1);
  seatUser(0, kOther);
  seatUser(3, kThird);
  {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->getRoom()->promoteSeat = 3;
    roster()->getRoom()->kickSeat = 0;
  }
  net->sendUpdateInfo();
  net->sendResetReq(1);
  net->sendResetOK();
  net->sendOpreateSeat(2, 0);
  net->sendOpreateSeat(4, 1);  // no such seat: not sent
  net->sendSyncFrame(123456);
  net->sendStandup();
  net->sendSitdown(3);
  net->sendSitdown(9);  // no such seat: not sent
  net->sendPromoteKick();
  net->sendKickReq();
  net->sendVoteKick(1);
  net->sendGameStart();
  flushSends(net);
  // Each length is the body plus the 2 command bytes. The sync frame shows the byte order: 123456
  // is 0x0001E240 and goes out as 40 E2 01 00.
  struct Expect {
    uint16_t cmd;
    uint32_t len;
    std::vector<uint8_t> body;
  } expected[] = {
      {CMD_RESET_REQ, 7, bytes({1, 2, 0, 0, 0})},
      {CMD_RESET_OK, 2, {}},
      {CMD_OPERATE_SEAT, 4, bytes({2, 0})},
      {CMD_SYNC_FRAME, 6, bytes({0x40, 0xE2, 0x01, 0x00})},
      {CMD_STANDUP, 2, {}},
      {CMD_SITDOWN, 3, bytes({3})},
      {CMD_PROMOTE_KICK, 4, bytes({3, 0})},
      {CMD_KICK_REQ, 4, bytes({3, 0})},
      {CMD_VOTE_KICK, 3, bytes({1})},
      {CMD_GAME_START, 2, {}},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(NetCmdName(e.cmd));
    auto got = sent(e.cmd);
    // Exactly one frame of each kind also proves that the calls with seats 4 and 9 sent nothing.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].len, e.len);
    EXPECT_EQ(got[0].body, e.body);
  }
  auto update = sent(CMD_UPDATE_INFO);
  ASSERT_EQ(update.size(), 1u);
  auto info = sent(CMD_USER_INFO);
  ASSERT_EQ(info.size(), 1u);
  // The same frame under another code, but for the version word: 1 in the update, the tourist mark
  // (none in this launch) in the player information.
  EXPECT_EQ(le32(update[0].body, 0), 1u);
  EXPECT_EQ(le32(info[0].body, 0), 0u);
  EXPECT_EQ(std::vector<uint8_t>(update[0].body.begin() + 4, update[0].body.end()),
            std::vector<uint8_t>(info[0].body.begin() + 4, info[0].body.end()));
  // The seat byte sits at offset 12, after the version and the user id; for a spectator it is
  // 0xFF, read back as -1.
  EXPECT_EQ(int8_t(update[0].body[12]), -1);
}

// Each call breaks one condition of its sender: already seated, no target, not master. The flush
// before the counts makes sure that a frame sent by mistake would have arrived.
TEST_F(RoomTest, GuardedSendersStayQuiet) {
  launch();
  RoomNet* net = join(1);
  {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->getRoom()->promoteSeat = 1;
    roster()->getRoom()->kickSeat = -1;  // no target
  }
  net->sendSitdown(2);        // seated: no sit-down request
  net->sendPromoteKick();     // no kick target
  net->sendKickReq();
  net->sendChangeMaster();    // not the master
  flushSends(net);
  for (uint16_t cmd : {CMD_SITDOWN, CMD_PROMOTE_KICK, CMD_KICK_REQ, CMD_CHANGE_MASTER})
    EXPECT_EQ(sent(cmd).size(), 0u) << NetCmdName(cmd);
}

TEST_F(RoomTest, ChangeMasterHandsTheRoleOverOnceAndNotAfterTheServerEnded) {
  launch();
  RoomNet* net = join(0, kUser);
  ASSERT_TRUE(net->master());
  // The flag drops at once, without waiting for an answer from the server, and so the second call
  // finds no role to hand over and sends nothing.
  net->sendChangeMaster();
  EXPECT_FALSE(net->master());
  net->sendChangeMaster();
  flushSends(net);
  auto c = sent(CMD_CHANGE_MASTER);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].len, 10u);
  EXPECT_EQ(le64(c[0].body, 0), kUser);
  // Ended by the server (a user error): no hand-over even as master.
  net->setMaster(true);
  server->now({npsrv::send(npsrv::userError(4))});
  ASSERT_TRUE(st::waitFor([&] { return net->endedByServer(); }));
  net->sendChangeMaster();
  EXPECT_TRUE(net->master());
}

// --- game reset -------------------------------------------------------------------------------------------

class ResetTest : public RoomTest {
 protected:
  // A start-state archive holding the test core's state after `frames` frames.
  void writeArchive(const std::string& archive, const std::string& entry, int frames = 9) {
    // Needs the core and rom that fresh has loaded. The frames are run first so that the saved
    // state differs from that of a newly loaded game.
    for (int i = 0; i < frames; ++i) mirel_emu_coreLoop(1, 1);
    int size = 0;
    unsigned char* state = mirel_emu_saveStateBuff(&size);
    ASSERT_NE(state, nullptr);
    // Built with an explicit size because the state is binary and may contain zero bytes, at which
    // a plain C string would end.
    st::writeZip(archive, entry, std::string(reinterpret_cast<char*>(state), size_t(size)));
  }
};

TEST_F(ResetTest, ResetLoadsTheStartStateOfTheRoomsArchive) {
  // The archive name depends on the game mode and the entry name on the number of players. All
  // rows launch with netPlayers 3, yet only FC asks for game_3.lob; the other two use game_1.lob.
  struct Case {
    const char* gameMode;
    const char* archiveSuffix;
    const char* entry;
  } cases[] = {
      {"FBA", ".lob", "game_1.lob"},
      {"FBA_V2", "_v2.lob", "game_1.lob"},
      {"FC", ".lob", "game_3.lob"},  // FC: the room's net players
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gameMode);
    fresh();
    writeArchive(rom + c.archiveSuffix, c.entry);
    launch(",\"netPlayers\":3", c.gameMode);
    RoomNet* net = join(1);
    auto* reporter = new CountingReporter(net);
    net->setReporter(reporter);
    // Frame numbers far from zero, so that the reset back to 0 can be seen.
    net->setFrames(500, 480);
    // The core's call counter is compared as a difference, as it may already hold loads from
    // earlier cases.
    int loads = st::coreCount("emu_LoadStateBuff_FileData");
    deliver(net, {notifyReset(1, 77)});
    EXPECT_EQ(st::coreCount("emu_LoadStateBuff_FileData"), loads + 1);
    EXPECT_EQ(reporter->resets, 1);
    EXPECT_EQ(net->netFrame(), 0);
    EXPECT_EQ(net->localStart(), 0);
    EXPECT_EQ(net->afterLoads.load(), 1);
    flushSends(net);
    ASSERT_EQ(sent(CMD_RESET_OK).size(), 1u);
    EXPECT_EQ(sent(CMD_RESET_OK)[0].len, 2u);
    // The state came from the local archive, so the session must not ask the server for one as
    // well.
    EXPECT_EQ(sent(CMD_LOAD_STATE).size(), 0u);
    server->stop();
  }
}

TEST_F(ResetTest, ResetWithoutItsStartStateHandsMastershipBackAndAsksForTheState) {
  // Both roles end the same way, without mastership, with a load pending and no CMD_RESET_OK. The
  // difference is that the master first gives the role back with one CMD_CHANGE_MASTER, while the
  // other has none to give.
  for (bool master : {true, false}) {
    SCOPED_TRACE(master ? "master" : "not master");
    fresh();
    writeArchive(rom + ".lob", "other_1.lob");  // the archive is there, the member is not
    launch();
    RoomNet* net = join(0, master ? kUser : 999);
    ASSERT_EQ(net->master(), master);
    pf::LogTap tap;
    deliver(net, {notifyReset(1, 1)});
    EXPECT_TRUE(tap.contains("handleNotifyReset get net state fail"));
    flushSends(net);
    EXPECT_EQ(sent(CMD_CHANGE_MASTER).size(), master ? 1u : 0u);
    auto ask = sent(CMD_LOAD_STATE);
    ASSERT_EQ(ask.size(), 1u);
    EXPECT_EQ(ask[0].body, bytes({0}));
    EXPECT_FALSE(net->master());
    EXPECT_TRUE(net->loadPending());
    EXPECT_EQ(sent(CMD_RESET_OK).size(), 0u);
    server->stop();
  }
}

TEST_F(ResetTest, ResetFlagZeroDoesNothing) {
  // A usable archive is in place, so the missing load is due to the flag and not to a missing
  // file.
  writeArchive(rom + ".lob", "game_1.lob");
  launch();
  RoomNet* net = join(1);
  net->setFrames(50, 40);
  int loads = st::coreCount("emu_LoadStateBuff_FileData");
  deliver(net, {notifyReset(0)});
  flushSends(net);
  EXPECT_EQ(st::coreCount("emu_LoadStateBuff_FileData"), loads);
  EXPECT_EQ(net->netFrame(), 50);
  EXPECT_EQ(sent(CMD_RESET_OK).size(), 0u);
  EXPECT_EQ(sent(CMD_LOAD_STATE).size(), 0u);
}

// Result reports reach the settlement dialog under the running hub; its actions go out on the wire.
TEST_F(RoomTest, ResultReportsShowTheSettlementDialogUnderTheHub) {
  // For kind 1 the sign of the bonus picks the dialog, and a bonus of 0 counts as a loss. Kind 3
  // has to stay last: the check after the loop needs the exit dialog still showing. A null text
  // marks a row that must show nothing.
  struct Case {
    const char* name;
    int kind, bonus;
    const char* showing;
    const char* text;
    bool exitShown;
  } cases[] = {
      {"kind 1, won", 1, 30, "win", "+ 30 铜板", false},
      {"kind 1, lost", 1, -30, "fail", " -30 铜板", false},
      {"kind 1, nothing won", 1, 0, "fail", " 0 铜板", false},
      {"kind 2", 2, 80, "challenge", "+ 80 铜板", false},
      {"kind 4: nothing", 4, 10, "", nullptr, false},
      {"kind 3", 3, 50, "exit", "+ 50铜板", true},
  };
  launch();
  RoomNet* net = join(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialog of the previous row is closed first, so that what is showing afterwards comes
    // from this row's message.
    if (SettlementDilog* d = SettlementDilog::current()) d->dismis();
    deliver(net, {npsrv::resultRep(4, c.kind, c.bonus, 100)});
    SettlementDilog* d = SettlementDilog::current();
    if (!c.text) {
      EXPECT_TRUE(!d || d->showing().empty());
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->parent(), menu->hub());
    EXPECT_EQ(d->showing(), c.showing);
    auto* doc = dynamic_cast<pf::ui::Caption*>(d->find("Text_doc"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->text(), c.text);
    EXPECT_EQ(SettlementDilog::exitShown(), c.exitShown);
  }
  // After the exit dialog the hub shows no prompt.
  menu->hub()->showDialog(3, [] {});
  EXPECT_EQ(menu->hub()->promptCode(), -1);
}

TEST_F(RoomTest, ResultCountdownSendsTheDefaultRequest) {
  struct Case {
    int bonus;
    uint16_t cmd;
  } cases[] = {{30, CMD_COIN}, {-30, CMD_STANDUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bonus);
    fresh();
    launch();
    RoomNet* net = join(0);
    deliver(net, {npsrv::resultRep(4, 1, c.bonus, 100)});
    ASSERT_NE(SettlementDilog::current(), nullptr);
    // Steps the loop by hand instead of waiting in real time: five ticks of 2 s are 10 s, run as
    // 600 steps, so 120 steps make one tick.
    pf::Loop::get().step(5 * 120);  // five ticks of 2 s
    flushSends(net);
    EXPECT_EQ(sent(c.cmd).size(), 1u);
    // The request that belongs to the other outcome must stay unsent: a win leads to a coin, a
    // loss to standing up, never both.
    EXPECT_EQ(sent(c.cmd == CMD_COIN ? CMD_STANDUP : CMD_COIN).size(), 0u);
    EXPECT_TRUE(SettlementDilog::current()->showing().empty());
  }
}

}  // namespace
