// The test server's four-player battle room against the library's sockets, every member on a link of
// its own: held hellos and the roster each member hears, seats (stand, sit, close, open) with the
// reset question a sit raises, kick votes counted from the links, the battle's results, bad frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../common/procs.h"
#include "battleroom.h"
#include "npserver.h"
#include "link_member.h"

namespace {

const uint64_t kLeader = 700;

struct Member : LinkMember {
  Member() { seat = -1; }
  void sendInfo(const std::string& name) {
    _CMD_USER_INFO m;
    m.userId = user;
    m.seat = seat;
    m.json = "{\"userName\":\"" + name + "\"}";
    send(m);
  }
};

class BattleRoomTest : public ::testing::Test {
 protected:
  void SetUp() override { start(npsrv::BattleRoomOptions()); }
  void start(npsrv::BattleRoomOptions o) {
    o.leader = kLeader;
    o.fps = 200;
    o.lagFrames = 2;
    o.roomJson = "{\"roomleader\":\"700\",\"gamePlayers\":4}";
    room.reset(new npsrv::BattleRoom(o));
    server.reset(new npsrv::Server());
    server->setExtension(room.get());
    ASSERT_TRUE(server->start());
  }
  void TearDown() override {
    for (Member& m : members) m.link.reset();
    if (server) server->stop();
  }
  // Seats 0..3 (users 700..703) and the spectator 705; the spectator's hello comes first.
  void fill() {
    for (int i = 0; i < 5; ++i) {
      members[i].user = i < 4 ? kLeader + uint64_t(i) : 705;
      members[i].seat = i < 4 ? i : -1;
    }
    ASSERT_TRUE(watcher().connect(server->port()));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(members[i].connect(server->port()));
    for (Member& m : members) ASSERT_TRUE(m.waitN<_CMD_HELLO_RES>(1)) << m.user;
  }
  Member& watcher() { return members[4]; }
  // Until every member has received n messages of M.
  template <class M>
  void everyoneHears(size_t n) {
    for (Member& m : members) {
      if (m.link) {
        ASSERT_TRUE(m.waitN<M>(n)) << "member " << m.user << " cmd " << int(M::kCmd);
      }
    }
  }
  bool journalHas(const std::string& text) {
    for (const std::string& l : server->journal())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<npsrv::BattleRoom> room;
  std::unique_ptr<npsrv::Server> server;
  Member members[5];
};

TEST_F(BattleRoomTest, HellosWaitForTheSeatsThenEveryMemberHearsTheRoster) {
  for (int i = 0; i < 5; ++i) {
    members[i].user = i < 4 ? kLeader + uint64_t(i) : 705;
    members[i].seat = i < 4 ? i : -1;
  }
  ASSERT_TRUE(watcher().connect(server->port()));
  for (int i = 3; i >= 1; --i) ASSERT_TRUE(members[i].connect(server->port()));
  ASSERT_TRUE(server->waitForCount(CMD_HELLO, 4, 5000));
  EXPECT_TRUE(watcher().all<_CMD_HELLO_RES>().empty()) << "held until the four seats said hello";
  ASSERT_TRUE(members[0].connect(server->port()));
  for (Member& m : members) {
    ASSERT_TRUE(m.waitN<_CMD_HELLO_RES>(1));
    _CMD_HELLO_RES r = m.all<_CMD_HELLO_RES>()[0];
    EXPECT_EQ(r.seat, m.seat) << m.user;
    EXPECT_EQ(r.masterId, kLeader) << "the lowest seat is the master";
  }
  // Everybody's player information reaches every member, the sender included.
  for (int i = 0; i < 5; ++i) members[i].sendInfo("p" + std::to_string(i));
  everyoneHears<_CMD_USER_INFO>(5);
  for (const _CMD_USER_INFO& u : members[2].all<_CMD_USER_INFO>())
    EXPECT_EQ(u.seat, u.userId == 705 ? -1 : int(u.userId - kLeader));

  // Seat 3 stands up; a newcomer hears the room as it is now: seat 3 watching.
  members[3].send(NoBodyMsg<CMD_STANDUP>());
  everyoneHears<_CMD_STAND_RES>(1);
  Member late;
  late.user = 706;
  ASSERT_TRUE(late.connect(server->port()));
  ASSERT_TRUE(late.waitN<_CMD_USER_INFO>(5));
  for (const _CMD_USER_INFO& u : late.all<_CMD_USER_INFO>())
    EXPECT_EQ(u.seat, u.userId == 705 || u.userId == 703 ? -1 : int(u.userId - kLeader)) << u.userId;
  EXPECT_EQ(room->spectators(), (std::vector<uint64_t>{705, 703, 706}));

  // The spectator leaves: the others hear it as a watcher's end; a seated player's end names its seat.
  watcher().link.reset();
  members[1].link.reset();
  ASSERT_TRUE(members[0].waitN<_CMD_USER_END>(2));
  std::vector<_CMD_USER_END> ends = members[0].all<_CMD_USER_END>();
  EXPECT_TRUE(ends[0].userId == 705 ? ends[0].IsSpectator() : ends[1].IsSpectator());
  EXPECT_EQ((ends[0].userId == 701 ? ends[0] : ends[1]).player, 1);
  EXPECT_EQ(room->seats()[1].state, 0);
  late.link.reset();
}

TEST_F(BattleRoomTest, SeatsChangeForEverybodyAndASitAsksTheOthersToReset) {
  fill();
  // Stand up: everybody hears it; standing again is refused to the asker alone.
  members[3].send(NoBodyMsg<CMD_STANDUP>());
  everyoneHears<_CMD_STAND_RES>(1);
  EXPECT_EQ(members[1].all<_CMD_STAND_RES>()[0].userId, 703u);
  EXPECT_EQ(members[1].all<_CMD_STAND_RES>()[0].seat, 3);
  members[3].send(NoBodyMsg<CMD_STANDUP>());
  ASSERT_TRUE(members[3].waitN<_CMD_STAND_RES>(2));
  EXPECT_EQ(members[3].all<_CMD_STAND_RES>()[1].result, 1);

  // Close and open: the leader only, and never a taken seat.
  struct Op {
    int who, seat, option;
    int result;  // 0: everybody hears it; 1: the asker is refused
  } ops[] = {{1, 3, 0, 1}, {0, 2, 0, 1}, {0, 3, 0, 0}, {0, 3, 1, 0}, {0, 3, 0, 0}};
  size_t heard = 0;
  for (const Op& op : ops) {
    SCOPED_TRACE(op.who * 100 + op.seat * 10 + op.option);
    _CMD_OPERATE_SEAT m;
    m.seat = op.seat;
    m.option = int8_t(op.option);
    size_t mine = members[op.who].all<_CMD_SEAT_OPT_RES>().size();
    members[op.who].send(m);
    ASSERT_TRUE(members[op.who].waitN<_CMD_SEAT_OPT_RES>(mine + 1));
    _CMD_SEAT_OPT_RES r = members[op.who].all<_CMD_SEAT_OPT_RES>().back();
    EXPECT_EQ(r.result, op.result);
    if (op.result == 0) everyoneHears<_CMD_SEAT_OPT_RES>(++heard);
  }
  EXPECT_EQ(room->seats()[3].state, 3);
  EXPECT_EQ(watcher().all<_CMD_SEAT_OPT_RES>().size(), heard) << "refusals go to the asker alone";

  // A closed seat and a taken seat refuse the sitter; the opened seat takes it, for everybody.
  _CMD_SITDOWN sit;
  sit.seat = 3;
  watcher().send(sit);
  sit.seat = 0;
  watcher().send(sit);
  ASSERT_TRUE(watcher().waitN<_CMD_SIT_RES>(2));
  for (const _CMD_SIT_RES& r : watcher().all<_CMD_SIT_RES>()) EXPECT_EQ(r.result, 1);
  _CMD_OPERATE_SEAT open;
  open.seat = 3;
  open.option = 1;
  members[0].send(open);
  everyoneHears<_CMD_SEAT_OPT_RES>(heard + 1);
  sit.seat = 3;
  watcher().send(sit);
  ASSERT_TRUE(members[0].waitN<_CMD_SIT_RES>(1));
  everyoneHears<_CMD_SIT_RES>(1);
  EXPECT_EQ(members[1].all<_CMD_SIT_RES>()[0].userId, 705u);
  EXPECT_EQ(room->seats()[3].user, 705u);

  // The sit asks seats 0-2: two yes and a no keep the game; a later all-yes round resets it.
  _CMD_RESET_REQ ans;
  ans.answer = 1;
  members[3].send(ans);  // stood up before the sit: not asked, dropped
  ASSERT_TRUE(server->waitFor([&] { return journalHas("reset answer by a member not asked"); }, 5000));
  members[0].send(ans);
  members[1].send(ans);
  ans.answer = 0;
  members[2].send(ans);
  everyoneHears<_CMD_NOTIFY_RESET>(1);
  EXPECT_EQ(members[4].all<_CMD_NOTIFY_RESET>()[0].flag, 0);
  // Seat 2 stands and sits again: the others (0, 1 and the new seat 3) all say yes.
  members[2].send(NoBodyMsg<CMD_STANDUP>());
  sit.seat = 2;
  members[2].send(sit);
  everyoneHears<_CMD_SIT_RES>(2);
  ans.answer = 1;
  for (int i : {0, 1, 4}) members[i].send(ans);
  everyoneHears<_CMD_NOTIFY_RESET>(2);
  EXPECT_EQ(members[2].all<_CMD_NOTIFY_RESET>()[1].flag, 1);
  EXPECT_EQ(room->resetOutcomes(), (std::vector<int>{0, 1}));
}

TEST_F(BattleRoomTest, KickVotesAreCountedFromTheLinks) {
  fill();
  Member late;  // a second watcher: six members, but a vote has four slots
  late.user = 706;
  ASSERT_TRUE(late.connect(server->port()));
  ASSERT_TRUE(late.waitN<_CMD_HELLO_RES>(1));
  // Seat 0 asks to kick seat 1: the cost to the asker alone, then the vote for everybody.
  _CMD_KICK_REQ req;
  req.fromSeat = 0;
  req.targetSeat = 1;
  members[0].send(req);
  ASSERT_TRUE(members[0].waitN<_CMD_KICK_REP>(1));
  _CMD_PROMOTE_KICK pk;
  pk.fromSeat = 0;
  pk.targetSeat = 1;
  members[0].send(pk);
  everyoneHears<_CMD_PROMOTE_KICK_RES>(1);
  EXPECT_TRUE(members[2].all<_CMD_KICK_REP>().empty());
  _CMD_PROMOTE_KICK_RES started = members[4].all<_CMD_PROMOTE_KICK_RES>()[0];
  EXPECT_EQ(started.result, 0);
  EXPECT_EQ(started.promoterSeat, 0);
  EXPECT_EQ(started.targetSeat, 1);
  EXPECT_EQ(started.voters, 4) << "everybody but the target, the proposer's yes included, in four slots";
  ASSERT_TRUE(late.waitN<_CMD_PROMOTE_KICK_RES>(1));
  // A second proposal while it runs is refused; the target's and the proposer's votes are dropped.
  members[2].send(pk);
  ASSERT_TRUE(members[2].waitN<_CMD_PROMOTE_KICK_RES>(2));
  EXPECT_EQ(members[2].all<_CMD_PROMOTE_KICK_RES>()[1].result, 1);
  _CMD_VOTE_KICK v;
  v.vote = 0;
  members[1].send(v);
  members[0].send(v);
  // Seat 2 yes, the spectator no (twice: the second dropped), seat 3 yes: the slots are full, 3 of 4;
  // the vote ends with the second watcher's vote, which is not counted: kicked.
  v.vote = 1;
  members[2].send(v);
  everyoneHears<_CMD_VOTE_KICK_NOTIFY>(1);
  v.vote = 0;
  watcher().send(v);
  watcher().send(v);
  everyoneHears<_CMD_VOTE_KICK_NOTIFY>(2);
  EXPECT_TRUE(room->voteRunning());
  v.vote = 1;
  members[3].send(v);
  everyoneHears<_CMD_VOTE_KICK_NOTIFY>(3);
  EXPECT_TRUE(room->voteRunning()) << "the second watcher has not voted";
  v.vote = 0;
  late.send(v);
  everyoneHears<_CMD_VOTE_KICK_RES>(1);
  EXPECT_TRUE(journalHas("vote beyond the four slots: not counted"));
  std::vector<_CMD_VOTE_KICK_NOTIFY> notes = members[1].all<_CMD_VOTE_KICK_NOTIFY>();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].voter, 2);
  EXPECT_EQ(notes[1].voter, -1) << "a watcher votes without a seat";
  EXPECT_EQ(notes[1].vote, 0);
  EXPECT_EQ(members[0].all<_CMD_VOTE_KICK_RES>()[0].outcome, 0);
  EXPECT_EQ(room->seats()[1].state, 0) << "the kicked seat is free";
  EXPECT_TRUE(server->waitFor([&] { return journalHas("vote by a member who has no vote left"); }, 5000));

  // Seat 2 proposes kicking seat 3: voters seat 0 and the two watchers (the kicked member has no vote);
  // one no and two voters who leave (no votes) keep seat 3.
  pk.fromSeat = 2;
  pk.targetSeat = 3;
  members[2].send(pk);
  ASSERT_TRUE(members[3].waitN<_CMD_PROMOTE_KICK_RES>(2));
  EXPECT_EQ(members[3].all<_CMD_PROMOTE_KICK_RES>().back().voters, 4);
  v.vote = 0;
  members[0].send(v);
  ASSERT_TRUE(members[3].waitN<_CMD_VOTE_KICK_NOTIFY>(4));
  watcher().link.reset();
  late.link.reset();
  ASSERT_TRUE(members[3].waitN<_CMD_VOTE_KICK_RES>(2));
  EXPECT_EQ(members[3].all<_CMD_VOTE_KICK_RES>().back().outcome, 1);
  EXPECT_EQ(room->voteOutcomes(), (std::vector<int>{0, 1}));
  EXPECT_EQ(room->seats()[3].user, 703u);
}

TEST_F(BattleRoomTest, TheBattlesEndGivesEachMemberItsResult) {
  server->stop();
  npsrv::BattleRoomOptions o;
  o.resultAfterKeySets = 20;
  o.winnerSeat = 2;
  o.spectatorResult = 3;
  o.battleEndAfterResultMs = 50;
  start(o);
  fill();
  members[0].send(NoBodyMsg<CMD_GAME_START>());
  for (int i = 1; i < 5; ++i) ASSERT_TRUE(members[i].waitN<_CMD_BATTLE_START_NOTIFY>(1));
  everyoneHears<_CMD_RESULT_REP>(1);
  EXPECT_GE(room->keySetsSent(), 20);
  for (Member& m : members) {
    SCOPED_TRACE(m.user);
    _CMD_RESULT_REP r = m.all<_CMD_RESULT_REP>()[0];
    EXPECT_EQ(r.kind, m.seat < 0 ? 3 : 1);
    EXPECT_EQ(r.bonus, m.seat < 0 ? 0 : (m.seat == 2 ? 30 : -30));
    EXPECT_EQ(r.money, 500);
  }
  everyoneHears<NoBodyMsg<CMD_BATTLE_END>>(1);
  // The coin the won dialog asks for.
  members[2].send(NoBodyMsg<CMD_COIN>());
  ASSERT_TRUE(members[2].waitN<_CMD_COIN_RES>(1));
  EXPECT_EQ(members[2].all<_CMD_COIN_RES>()[0].money, 500);
}

TEST_F(BattleRoomTest, ResultsOnRequestAndBadFramesAreDroppedWithAJournalLine) {
  fill();
  // Bad frames: each is dropped with its line and the room stays as it was.
  struct Bad {
    uint16_t cmd;
    std::vector<uint8_t> body;
    const char* why;
  } bad[] = {
      {CMD_SITDOWN, {}, "short sit down"},
      {CMD_SITDOWN, {9}, "sit down refused"},
      {CMD_OPERATE_SEAT, {1}, "short seat operation"},
      {CMD_OPERATE_SEAT, {7, 0}, "seat operation refused"},
      {CMD_PROMOTE_KICK, {0, 0x7F}, "kick proposal refused"},
      {CMD_VOTE_KICK, {1}, "vote without a vote running"},
      {CMD_RESET_REQ, {1, 4, 0, 0, 0}, "reset answer without a question"},
      {CMD_USER_INFO, {1, 0, 0, 0, 1, 2, 3}, "malformed player information"},
      {CMD_USER_INFO, {1, 0, 0, 0, 99, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, '{', '}'}, "player information for another user"},
      {CMD_FRAME_UPDATE, {1, 2}, "short input"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.why);
    int before = room->dropped();
    ByteBuf f(int(6 + b.body.size()));
    f.WriteInt(int(2 + b.body.size()));
    f.WriteShort(short(b.cmd));
    if (!b.body.empty()) f.WriteBytes(reinterpret_cast<const char*>(b.body.data()), int(b.body.size()));
    members[1].link->socket->Send(&f);
    ASSERT_TRUE(server->waitFor([&] { return room->dropped() > before; }, 5000));
    EXPECT_TRUE(journalHas(b.why));
  }
  std::vector<npsrv::BattleRoom::Seat> s = room->seats();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s[i].state, 1);
    EXPECT_EQ(s[i].user, kLeader + uint64_t(i));
  }
  EXPECT_TRUE(members[2].all<_CMD_USER_INFO>().empty());
  // A command before any hello is dropped too.
  Member stranger;
  stranger.link.reset(Link::tcp(&stranger.h));
  ASSERT_EQ(stranger.link->socket->Connect("127.0.0.1", uint16_t(server->port())), 0);
  int before = room->dropped();
  SendMsg(stranger.link->socket, NoBodyMsg<CMD_STANDUP>());
  ASSERT_TRUE(server->waitFor([&] { return room->dropped() > before; }, 5000));
  EXPECT_TRUE(journalHas("before a hello"));
  stranger.link.reset();

  // The test ends the battle without a start: seated results only (spectators get none by default).
  room->endBattle();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(members[i].waitN<_CMD_RESULT_REP>(1));
  EXPECT_EQ(members[0].all<_CMD_RESULT_REP>()[0].bonus, 30);
  EXPECT_EQ(members[3].all<_CMD_RESULT_REP>()[0].bonus, -30);
  EXPECT_TRUE(room->resultsSent());
  EXPECT_TRUE(watcher().all<_CMD_RESULT_REP>().empty());
}

}  // namespace

namespace {

// The room as the program runs it for the demo: the leader from the room text, the battle's end after
// a number of key sets, and "RESULTS" on its output once the results went out.
TEST(BattleRoomProgram, TheLeaderComesFromTheRoomTextAndTheResultsFollowTheKeySets) {
  const int64_t deadline = tproc::nowMs() + 20000;
  tproc::Child prog;
  ASSERT_TRUE(prog.start({std::string(MIREL_BUILD_DIR) + "/bin/netplay-server", "--battle-room", "2", "--room-json",
                          "{\"roomleader\": \"801\",\"gamePlayers\":2}", "--fps", "400", "--lag", "0",
                          "--result-after-key-sets", "20", "--result-winner", "1", "--max-seconds", "20"}));
  int port = atoi(prog.waitLine("PORT ", deadline).c_str());
  ASSERT_GT(port, 0) << prog.text;
  Member m[2];
  for (int i = 0; i < 2; ++i) {
    m[i].user = 801 + uint64_t(i);
    m[i].seat = i;
    ASSERT_TRUE(m[i].connect(port));
  }
  for (Member& x : m) ASSERT_TRUE(x.waitN<_CMD_HELLO_RES>(1));
  _CMD_OPERATE_SEAT close;
  close.seat = 2;
  close.option = 0;
  m[1].send(close);
  ASSERT_TRUE(m[1].waitN<_CMD_SEAT_OPT_RES>(1));
  EXPECT_EQ(m[1].all<_CMD_SEAT_OPT_RES>()[0].result, 1) << "only the leader closes seats";
  m[0].send(close);
  ASSERT_TRUE(m[1].waitN<_CMD_SEAT_OPT_RES>(2));
  EXPECT_EQ(m[1].all<_CMD_SEAT_OPT_RES>()[1].result, 0);
  m[0].send(NoBodyMsg<CMD_GAME_START>());
  for (Member& x : m) ASSERT_TRUE(x.waitN<_CMD_RESULT_REP>(1));
  EXPECT_EQ(m[0].all<_CMD_RESULT_REP>()[0].bonus, -30);
  EXPECT_EQ(m[1].all<_CMD_RESULT_REP>()[0].bonus, 30);
  EXPECT_GE(m[1].all<_CMD_FRAME_UPDATE_MULTI>().size(), 20u);
  while (prog.text.find("RESULTS\n") == std::string::npos && tproc::nowMs() < deadline && prog.pump(50)) {
  }
  EXPECT_NE(prog.text.find("RESULTS\n"), std::string::npos) << prog.text;
  for (Member& x : m) x.link.reset();
  prog.kill9();
  prog.reap();
}

}  // namespace
