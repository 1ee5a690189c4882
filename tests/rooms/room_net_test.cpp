// The room overlay fed by a real netplay session over 127.0.0.1: the scripted server announces the
// room's players and spectators, sit and stand results and malformed notices; the session's handlers
// write the roster and its notices reach the overlay, whose named widgets must match the roster.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../common/menu_probe.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "netplay/NetMessages.h"
#include "npserver.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/YVLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "test_net.h"

namespace {

const uint64_t kMe = 1001;

npsrv::Msg userInfo(uint64_t user, int seat, const std::string& json) {
  return npsrv::custom(CMD_USER_INFO, npsrv::Body().i32(1).i64(int64_t(user)).u8(unsigned(seat) & 0xFF).text(json));
}
npsrv::Msg seatRes(uint16_t cmd, uint64_t user, int seat, int result) {
  return npsrv::custom(cmd, npsrv::Body().i64(int64_t(user)).u8(unsigned(seat) & 0xFF).u8(unsigned(result)));
}
npsrv::Msg leader(uint64_t id) { return npsrv::custom(CMD_ROOM_LEADER, npsrv::Body().i64(int64_t(id))); }
std::string info(const std::string& name, const std::string& title = "小猴") {
  return "{\"userName\":\"" + name + "\",\"title\":\"" + title + "\",\"phonetype\":2,\"proficiency\":3}";
}

class RoomNet : public TestNet {
 public:
  ~RoomNet() override { stopSession(); }
};

// The side panel as far as the roster's notices go: it hands them to its overlay.
class Panel : public YVLayer {
 public:
  void attach(BattleRoomLayer* o) { m_roomLayer = o; }
  void addPlayer(__EMU_PLAYER* p, int seat) override {
    if (!m_roomLayer || !p) return;
    if (seat < 0) m_roomLayer->addSspectator(p);
    else m_roomLayer->addPlayer(p, seat);
  }
  void delPlayerItem(int seat) override {
    if (m_roomLayer) m_roomLayer->delPlayer(seat);
  }
  void delSpectItem(uint64_t id) override {
    if (m_roomLayer) m_roomLayer->delSpectator(id);
  }
};

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

class RoomNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rom = st::startWithGameRom(dir);
    ASSERT_FALSE(rom.empty());
    st::launch({{"gameMode", "FBA"}},
               "{\"romPath\":\"" + rom + "\",\"startMode\":9,\"userID\":\"1001\",\"roomID\":\"77\",\"gameID\":\"5\"," +
                   "\"serverIP\":\"127.0.0.1\",\"serverPort\":\"1\",\"porder\":1,\"userName\":\"me\",\"gamePlayers\":4}");
    st::useAppResources();
    menu.reset(new probe::MenuStage);
    panel.reset(new Panel);
    {
      std::lock_guard<std::recursive_mutex> l(roster()->mutex());
      roster()->getRoom()->gamePlayers = 4;
      roster()->getRoom()->gametype = 1;
    }
  }
  void TearDown() override {
    if (server) server->stop();
    menu.reset();
    st::resetSession();
    panel.reset();
  }
  // Seat 1 of a four-seat room: the overlay is built once the hello result has placed the user.
  void join() {
    npsrv::Options o;
    o.answerHello = false;
    server.reset(new npsrv::Server(o));
    ASSERT_TRUE(server->start());
    server->onCommand(CMD_HELLO, {npsrv::send(npsrv::helloRes(1, 999, "{\"roomleader\":\"999\",\"gametime\":30}"))});
    net = new RoomNet;  // the session manager owns it
    EmuManager::Instance()->setNetPlayForTest(net);
    std::string host = "127.0.0.1";
    net->Connect(&host[0], uint16_t(server->port()), nullptr, 0);
    ASSERT_TRUE(server->waitForCount(CMD_USER_INFO, 1, 3000));
    ASSERT_TRUE(st::waitFor([&] { return roster()->getOwnSeat() == 1; }));
    overlay = BattleRoomLayer::create();
    ASSERT_TRUE(overlay);
    menu->hub()->addChild(overlay, 1);
    panel->attach(overlay);
    roster()->setChatPanel(panel.get());
    overlay->setYVLayer(panel.get());
  }
  // Sends the messages and a room-leader marker; once the marker is in the roster, everything before it
  // was handled and its posted screen work has run.
  void deliver(std::vector<npsrv::Msg> msgs) {
    uint64_t marker = ++markers + 0x7000000000000000ull;
    std::vector<npsrv::Action> actions;
    for (auto& m : msgs) actions.push_back(npsrv::send(m));
    actions.push_back(npsrv::send(leader(marker)));
    server->now(actions);
    ASSERT_TRUE(st::waitFor([&] {
      net->Update(0);
      return uint64_t(roster()->copyRoom().roomLeader) == marker;
    }));
    pf::UiQueue::drain();
  }
  // The overlay agrees with the roster: one player item per occupied seat with the user's name and one
  // top item, one spectator item per listed spectator, and the counts.
  void expectInStep() {
    _EMU_ROOM_INFO room = roster()->copyRoom();
    int seated = 0;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      pf::Elem* item = overlay->seatItem(i);
      ASSERT_TRUE(item);
      if (room.seats[i].state == 1) {
        ++seated;
        EXPECT_EQ(item->name(), room.seats[i].userName);
        EXPECT_EQ(overlay->seatUserId(i), room.seats[i].userID);
        ASSERT_TRUE(overlay->topItem(i));
        auto* label = dynamic_cast<pf::ui::Caption*>(overlay->topItem(i)->find("Text_N_Player"));
        EXPECT_EQ(label ? label->text() : "", "P" + std::to_string(i + 1));
      } else {
        EXPECT_TRUE(item->find("Button_empty_join"));
        EXPECT_EQ(overlay->topItem(i), nullptr);
      }
    }
    EXPECT_EQ(justPlayer(), seated);
    ASSERT_EQ(overlay->spectators().size(), room.spectators.size());
    // Spectators by id: a repeated announcement refreshes the record, the item shows it when rebuilt.
    for (size_t i = 0; i < room.spectators.size(); ++i) EXPECT_EQ(overlay->spectators()[i].userId, room.spectators[i]->userID);
    EXPECT_EQ(overlay->spectatorNumText()->text(), "(" + std::to_string(room.spectators.size()) + "/10人)");
  }

  st::TempDir dir;
  std::string rom;
  std::unique_ptr<npsrv::Server> server;
  RoomNet* net = nullptr;
  std::unique_ptr<Panel> panel;
  std::unique_ptr<probe::MenuStage> menu;
  BattleRoomLayer* overlay = nullptr;
  pf::LogTap tap;
  uint64_t markers = 0;
};

TEST_F(RoomNetTest, TheOverlayFollowsTheRoomThroughTheServersAnnouncements) {
  join();
  // Three other players and two spectators arrive.
  deliver({userInfo(2002, 0, info("Kazuya", "巡山将")), userInfo(3003, 2, info("Lin Mei")),
           userInfo(4004, 3, info("Ravenclaw")), userInfo(5005, -1, info("watcher")),
           userInfo((uint64_t(1) << 40) + 6, -1, info("Noor"))});
  deliver({userInfo(kMe, 1, info("me"))});
  expectInStep();
  EXPECT_EQ(justPlayer(), 4);
  EXPECT_EQ(overlay->spectatorNumText()->text(), "(2/10人)");
  EXPECT_FALSE(overlay->isExpanded());

  // Seat 2 stands up and watches; the spectator with the wide id takes the seat.
  deliver({seatRes(CMD_STAND_RES, 3003, 2, 0)});
  expectInStep();
  EXPECT_EQ(justPlayer(), 3);
  EXPECT_EQ(overlay->spectators().size(), 3u);
  deliver({seatRes(CMD_SIT_RES, (uint64_t(1) << 40) + 6, 2, 0)});
  expectInStep();
  EXPECT_EQ(overlay->seatItem(2)->name(), "Noor");

  // Malformed and stray announcements change nothing on screen.
  deliver({userInfo(7007, 9, info("nowhere")), userInfo(7008, 0, "{not json"),
           seatRes(CMD_SIT_RES, 8888, 3, 0), seatRes(CMD_STAND_RES, 8888, 0, 0), seatRes(CMD_SIT_RES, 5005, 7, 0),
           userInfo(5005, -1, info("watcher again"))});
  expectInStep();
  EXPECT_EQ(overlay->seatItem(0)->name(), "Kazuya");
  EXPECT_EQ(overlay->spectators().size(), 2u);
  EXPECT_EQ(overlay->spectators()[0].item->name(), "watcher");

  // The room's play time runs from the hello result's game time.
  overlay->updateUser(1.0f);
  EXPECT_EQ(overlay->vsText()->text(), "00:00:31");
}

}  // namespace
