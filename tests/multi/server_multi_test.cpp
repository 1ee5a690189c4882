// The test server's four-seat rooms against the library's sockets: held hellos, the battle start
// with the master's state handed on, one key set per frame with every seat's latest key, a seat
// that leaves, a master that leaves, the end of the battle.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "multiseat.h"
#include "npserver.h"
#include "link_member.h"

namespace {

struct Seat : LinkMember {
  // Key sets received so far, decoded.
  std::vector<_CMD_FRAME_UPDATE_MULTI> keySets() { return all<_CMD_FRAME_UPDATE_MULTI>(true); }
};

template <class M>
bool lastOf(RecordingHandler& h, unsigned short cmd, M& m) {
  bool found = false;
  for (const auto& e : h.events()) {
    if (e.cmd != cmd || (e.kind != RecordingHandler::QUEUED && e.kind != RecordingHandler::URGENT)) continue;
    ByteBuf f(int(e.body.size()));
    f.WriteBytes(reinterpret_cast<const char*>(e.body.data()), int(e.body.size()));
    found = ParseBody(f, m);
  }
  return found;
}

class FourSeats : public ::testing::Test {
 protected:
  void SetUp() override {
    npsrv::MultiSeatOptions mo;
    mo.fps = 200;
    mo.lagFrames = 2;
    mo.battleEndAfter = 40;
    multi.reset(new npsrv::MultiSeat(mo));
    server.setExtension(multi.get());
    ASSERT_TRUE(server.start());
    for (int i = 0; i < 4; ++i) {
      seats[i].user = 100 + uint64_t(i);
      seats[i].seat = 3 - i;  // connect in reverse seat order: seat 0 is still the master
    }
  }
  void TearDown() override {
    for (Seat& s : seats) s.link.reset();
    server.stop();
  }
  Seat& seat(int n) { return seats[3 - n]; }

  npsrv::Server server;
  std::unique_ptr<npsrv::MultiSeat> multi;
  Seat seats[4];
};

TEST_F(FourSeats, HellosWaitForTheFourthThenTheBattleRuns) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(seats[i].connect(server.port()));
  ASSERT_TRUE(server.waitForCount(CMD_HELLO, 3, 5000));
  EXPECT_EQ(seats[0].h.count(RecordingHandler::URGENT, CMD_HELLO_RES), 0);
  ASSERT_TRUE(seats[3].connect(server.port()));
  for (Seat& s : seats) ASSERT_TRUE(s.h.waitCount(RecordingHandler::URGENT, CMD_HELLO_RES, 1));
  _CMD_HELLO_RES hr;
  ASSERT_TRUE(lastOf(seat(2).h, CMD_HELLO_RES, hr));
  EXPECT_EQ(hr.seat, 2);
  EXPECT_EQ(hr.masterId, seat(0).user);
  EXPECT_EQ(multi->master(), seat(0).user);

  // Player information goes to the others.
  PlayerInfoMsg<CMD_USER_INFO> info;
  info.userId = seat(1).user;
  info.seat = 1;
  info.json = "{\"userName\":\"p1\"}";
  seat(1).send(info);
  ASSERT_TRUE(seat(3).h.waitCount(RecordingHandler::QUEUED, CMD_USER_INFO, 1));
  EXPECT_EQ(seat(1).h.count(RecordingHandler::QUEUED, CMD_USER_INFO), 0);

  // The master starts: the others are told, and the master is asked for its state on their behalf.
  seat(0).send(NoBodyMsg<CMD_GAME_START>());
  ASSERT_TRUE(seat(0).h.waitCount(RecordingHandler::QUEUED, CMD_LOAD_STATE, 1));
  for (int n = 1; n < 4; ++n) ASSERT_TRUE(seat(n).h.waitCount(RecordingHandler::URGENT, CMD_BATTLE_START_NOTIFY, 1));
  _CMD_SAVED_STATE st;
  st.frame = 7;
  static const char bytes[64] = {'x'};
  st.length = 64;
  st.data = bytes;
  seat(0).send(st);
  for (int n = 1; n < 4; ++n) ASSERT_TRUE(seat(n).h.waitCount(RecordingHandler::QUEUED, CMD_SAVED_STATE, 1));
  EXPECT_EQ(seat(0).h.count(RecordingHandler::QUEUED, CMD_SAVED_STATE), 0);

  // Each seat's latest key is in the key sets, one per frame, from frame 0 on.
  for (int n = 0; n < 4; ++n) {
    _CMD_FRAME_UPDATE fu;
    fu.frame = 3;
    fu.key = 0x10 << n;
    seat(n).send(fu);
  }
  ASSERT_TRUE(seat(2).h.waitFor([&] {
    auto ks = seat(2).keySets();
    return !ks.empty() && ks.back().keys[3] == 0x80 && ks.back().keys[0] == 0x10;
  }));
  auto ks = seat(2).keySets();
  for (size_t i = 0; i < ks.size(); ++i) {
    EXPECT_EQ(ks[i].frame, int(i));
    EXPECT_EQ(ks[i].count, 4);
  }
  EXPECT_EQ(ks.back().keys[1], 0x20);
  EXPECT_EQ(ks.back().keys[2], 0x40);

  // Seat 3 leaves: the others hear of it and its key is 0 from then on.
  seat(3).link.reset();
  ASSERT_TRUE(seat(1).h.waitCount(RecordingHandler::QUEUED, CMD_USER_END, 1));
  _CMD_USER_END ue;
  ASSERT_TRUE(lastOf(seat(1).h, CMD_USER_END, ue));
  EXPECT_EQ(ue.userId, seat(3).user);
  EXPECT_EQ(ue.player, 3);
  size_t before = seat(1).keySets().size();
  ASSERT_TRUE(seat(1).h.waitFor([&] { return seat(1).keySets().size() > before + 2; }));
  EXPECT_EQ(seat(1).keySets().back().keys[3], 0);
  EXPECT_EQ(multi->seatsLeft(), 1);

  // The master logs out: the next seat becomes master.
  seat(0).send(NoBodyMsg<CMD_LOGOUT>());
  ASSERT_TRUE(seat(1).h.waitFor([&] {
    _CMD_ROOM_MASTER rm;
    return lastOf(seat(1).h, CMD_ROOM_MASTER, rm) && rm.masterId == seat(1).user;
  }));
  EXPECT_EQ(multi->master(), seat(1).user);

  // Once the remaining seats report frame 40, the battle ends.
  for (int n = 1; n < 3; ++n) {
    _CMD_FRAME_UPDATE fu;
    fu.frame = 40;
    seat(n).send(fu);
  }
  for (int n = 1; n < 3; ++n) ASSERT_TRUE(seat(n).h.waitCount(RecordingHandler::QUEUED, CMD_BATTLE_END, 1));
  EXPECT_TRUE(multi->battleEnded());
}

TEST_F(FourSeats, KeySetsStopAtTheEndFrame) {
  server.stop();
  npsrv::Server s2;
  npsrv::MultiSeatOptions mo;
  mo.seats = 1;
  mo.fps = 400;
  mo.lagFrames = 0;
  mo.endFrame = 30;
  npsrv::MultiSeat m2(mo);
  s2.setExtension(&m2);
  ASSERT_TRUE(s2.start());
  Seat one;
  one.user = 9;
  one.seat = 0;
  ASSERT_TRUE(one.connect(s2.port()));
  ASSERT_TRUE(one.h.waitCount(RecordingHandler::URGENT, CMD_HELLO_RES, 1));
  one.send(NoBodyMsg<CMD_GAME_START>());
  ASSERT_TRUE(one.h.waitFor([&] { return one.keySets().size() >= 30; }));
  EXPECT_EQ(one.h.count(RecordingHandler::QUEUED, CMD_LOAD_STATE), 0) << "nobody waits for a state";
  // The clock goes on, the key sets do not.
  ASSERT_FALSE(one.h.waitFor([&] { return one.keySets().size() > 30; }, 200));
  EXPECT_EQ(one.keySets().back().frame, 29);
  one.link.reset();
  s2.stop();
}

}  // namespace
