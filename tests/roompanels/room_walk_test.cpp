// A room member's whole walk through a battle room against the test server over 127.0.0.1, with the real
// session, roster, room overlay and menu hub: sit down, stand up, close and open a seat, a kick vote started
// by the member and one started by another, a seat vote that names an emptied seat, the reset question,
// chat, and the battle's end with its settlement. Each step is a touch on the overlay's named widgets; the
// test waits (bounded) for the server's answer to reach the roster and checks the overlay against it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../common/menu_probe.h"
#include "android/alog.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/touch.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "npserver.h"
#include "roomseats.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/SettlementDilog.h"
#include "rooms/YVLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "test_net.h"

namespace {

const uint64_t kMe = 1001;
EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }
_EMU_ROOM_INFO room() { return roster()->copyRoom(); }

// The side panel as far as the room needs it: the roster's and the session's notices go to the overlay.
class Panel : public YVLayer {
 public:
  explicit Panel(BattleRoomLayer* o) { m_roomLayer = o; }
  void addPlayer(__EMU_PLAYER* p, int seat) override {
    if (seat < 0) m_roomLayer->addSspectator(p);
    else m_roomLayer->addPlayer(p, seat);
  }
  void delPlayerItem(int seat) override { m_roomLayer->delPlayer(seat); }
  void delSpectItem(uint64_t id) override { m_roomLayer->delSpectator(id); }
  void startVotePlayer() override { m_roomLayer->startVote(); }
  void updataVote() override { m_roomLayer->updataVote(); }
  void endVote(char r) override { m_roomLayer->endVote(r); }
};

class RoomWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    rom = st::startWithGameRom(dir);
    ASSERT_FALSE(rom.empty());
    // The application's resource layout (the overlay adds its own "res/battle" folder).
    st::useAppResources();
    menu.reset(new probe::MenuStage);
    // A four-seat FC room led by me; I come in watching.
    st::launch({{"gameMode", "FC"}},
               "{\"romPath\":\"" + rom + "\",\"startMode\":9,\"userID\":\"1001\",\"roomID\":\"77\",\"gameID\":\"5\"," +
                   "\"serverIP\":\"127.0.0.1\",\"serverPort\":\"1\",\"porder\":-1,\"userName\":\"me\"," +
                   "\"gamePlayers\":4,\"roomleader\":\"1001\"}");
    EmuManager::Instance()->getEmuConfig()->setConfig("emulator", "PromptLayer", "PromptLayer_1_5_0.csb");
    npsrv::Options o;
    o.roomJson = "{\"roomleader\":\"1001\",\"gamePlayers\":4}";
    server.reset(new npsrv::Server(o));
    server->setExtension(&seats);
    ASSERT_TRUE(server->start());
    net = new TestNet;
    EmuManager::Instance()->setNetPlayForTest(net);
    std::string host = "127.0.0.1";
    net->Connect(&host[0], uint16_t(server->port()), nullptr, 0);
    ASSERT_TRUE(until([&] { return net->state() != NETPLAY_STATE_HELLO_SENT; }));
    {
      std::lock_guard<std::recursive_mutex> l(roster()->mutex());
      roster()->getRoom()->gamePlayers = 4;
      roster()->getRoom()->roomLeader = int64_t(kMe);
    }
    overlay = BattleRoomLayer::create();
    ASSERT_NE(overlay, nullptr);
    menu->hub()->addChild(overlay, 1);
    panel.reset(new Panel(overlay));
    roster()->setChatPanel(panel.get());
    overlay->setYVLayer(panel.get());
    // Two players and a spectator are there already.
    seats.seatOther(2002, 1);
    seats.seatOther(3003, 2);
    server->now({npsrv::send(npsrv::userInfo(2002, 1, "{\"userName\":\"Kazuya\",\"title\":\"小猴\"}")),
                 npsrv::send(npsrv::userInfo(3003, 2, "{\"userName\":\"Lin Mei\"}")),
                 npsrv::send(npsrv::userInfo(4004, 255, "{\"userName\":\"watcher\"}"))});
    ASSERT_TRUE(until([&] { return overlay->seatUserId(1) == 2002 && overlay->seatUserId(2) == 3003 &&
                                   overlay->spectators().size() == 2; }));  // the watcher and me
  }
  void TearDown() override {
    overlay = nullptr;
    roster()->setChatPanel(nullptr);
    menu.reset();
    if (server) server->stop();
    st::resetSession();
    panel.reset();
    pf::UiQueue::clear();
  }
  // Frames of the session and the screen until pred holds (5 s at most).
  bool until(const std::function<bool()>& pred) {
    return st::waitFor(
        [&] {
          net->Update(0);
          pf::Loop::get().step(1);
          return pred();
        },
        5000);
  }
  void tap(pf::Elem* e) {
    ASSERT_TRUE(e && e->visibleInTree()) << (e ? e->name() : "missing");
    pf::Touches::shared().tap(e);
  }
  bool shown(pf::Elem* item, const char* name) {
    pf::Elem* e = item ? item->find(name) : nullptr;
    return e && e->visible();
  }
  int sent(uint16_t cmd) { return server->count(cmd); }
  int ownSeat() {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    return roster()->getOwnSeat();
  }

  st::TempDir dir;
  std::string rom;
  std::unique_ptr<probe::MenuStage> menu;
  npsrv::RoomSeats seats;
  std::unique_ptr<npsrv::Server> server;
  TestNet* net = nullptr;
  std::unique_ptr<Panel> panel;
  BattleRoomLayer* overlay = nullptr;
};

TEST_F(RoomWalk, SitStandSeatsVotesResetChatAndTheBattlesEnd) {
  // --- sit down on the open seat 0, then stand up again (two others seated: the question first)
  ASSERT_TRUE(shown(overlay->seatItem(0), "Button_empty_join"));
  tap(overlay->seatItem(0)->find("Button_empty_join"));
  ASSERT_TRUE(until([&] { return ownSeat() == 0 && overlay->seatUserId(0) == kMe; }));
  EXPECT_EQ(room().seats[0].state, 1);
  EXPECT_EQ(justPlayer(), 3);
  EXPECT_FALSE(shown(overlay->seatItem(3), "Button_empty_join")) << "a seated user has no join button";
  tap(overlay->seatItem(0)->find("Button_playerToS"));
  ASSERT_EQ(menu->hub()->promptCode(), 0);
  tap(menu->hub()->m_prompt->root()->find("Button_Comfirm"));
  ASSERT_TRUE(until([&] { return ownSeat() == -1 && overlay->seatUserId(0) == 0; }));
  EXPECT_EQ(room().seats[0].state, 0);
  EXPECT_TRUE(shown(overlay->seatItem(0), "Button_empty_join"));
  tap(overlay->seatItem(0)->find("Button_empty_join"));
  ASSERT_TRUE(until([&] { return ownSeat() == 0 && overlay->seatUserId(0) == kMe; }));

  // --- the seated leader closes the open seat 3 and opens it again
  ASSERT_TRUE(shown(overlay->seatItem(3), "Button_turnoff"));
  tap(overlay->seatItem(3)->find("Button_turnoff"));
  ASSERT_TRUE(until([&] { return room().seats[3].state == 3 && shown(overlay->seatItem(3), "Button_turnon"); }));
  EXPECT_FALSE(shown(overlay->seatItem(3), "Button_turnoff"));
  tap(overlay->seatItem(3)->find("Button_turnon"));
  ASSERT_TRUE(until([&] { return room().seats[3].state == 0 && shown(overlay->seatItem(3), "Button_turnoff"); }));

  // --- I propose to kick seat 1: the vote panel without buttons; another yes passes it
  tap(overlay->seatItem(1)->find("Button_playerVote"));
  ASSERT_TRUE(until([&] { return overlay->rootNode()->child("voteRoot") != nullptr; }));
  pf::Elem* vote = overlay->rootNode()->child("voteRoot");
  EXPECT_EQ(vote->find("Button_vote_Y"), nullptr) << "the proposer does not vote again";
  EXPECT_EQ(overlay->votePanel().voteBars().size(), 3u);
  EXPECT_EQ(dynamic_cast<pf::ui::Caption*>(vote->find("Text_title"))->text(), "您发起将2P玩家踢出游戏的投票");
  server->now({npsrv::send(npsrv::voteKickNotify(2, 1)), npsrv::send(npsrv::voteKickRes(0))});
  ASSERT_TRUE(until([&] { return overlay->rootNode()->child("voteRoot") == nullptr; }));
  EXPECT_EQ(room().seats[1].state, 0) << "the kicked player's seat is free";
  ASSERT_TRUE(until([&] { return overlay->seatUserId(1) == 0; }));
  EXPECT_EQ(menu->toastTexts().back(), "投票结果2:1， 2 P玩家已被踢出游戏");

  // --- Lin Mei's vote against seat 1 arrives after that seat emptied: dropped with a log line
  pf::LogTap log;
  seats.voteStartedBy(1);
  server->now({npsrv::send(npsrv::promoteKickRes(0, 2, 1, 3))});
  ASSERT_TRUE(until([&] { return log.contains("startVote dropped"); }));
  EXPECT_EQ(overlay->rootNode()->child("voteRoot"), nullptr);
  server->now({npsrv::send(npsrv::voteKickRes(1))});
  ASSERT_TRUE(until([&] { return log.contains("endVote"); }));

  // --- Kazuya comes back to seat 1: an FC game asks the seated players whether to restart
  seats.seatOther(2002, 1);
  server->now({npsrv::send(npsrv::userInfo(2002, -1, "{\"userName\":\"Kazuya\"}")),
               npsrv::send(npsrv::sitRes(2002, 1, 0))});
  ASSERT_TRUE(until([&] { return overlay->votePanel().resetDialog() != nullptr && overlay->seatUserId(1) == 2002; }));
  tap(overlay->votePanel().resetDialog()->find("Button_Y"));
  ASSERT_TRUE(until([&] { return seats.resetAnswers() == std::vector<int>{1}; }));
  EXPECT_EQ(overlay->votePanel().resetDialog(), nullptr);

  // --- Kazuya proposes to kick Lin Mei (seat 2): I vote no on my panel's buttons
  seats.voteStartedBy(2);
  server->now({npsrv::send(npsrv::promoteKickRes(0, 1, 2, 3))});
  ASSERT_TRUE(until([&] { return overlay->rootNode()->child("voteRoot") != nullptr; }));
  vote = overlay->rootNode()->child("voteRoot");
  ASSERT_NE(vote->find("Button_vote_N"), nullptr);
  tap(vote->find("Button_vote_N"));
  EXPECT_EQ(vote->find("Button_vote_N"), nullptr) << "my vote takes the buttons away";
  ASSERT_TRUE(until([&] { return seats.votesSeen() == 1; }));
  // The last vote and the outcome: 1 yes, 2 no.
  server->now({npsrv::send(npsrv::voteKickNotify(3, 0)), npsrv::send(npsrv::voteKickRes(1))});
  ASSERT_TRUE(until([&] { return overlay->rootNode()->child("voteRoot") == nullptr; }));
  EXPECT_EQ(room().seats[2].state, 1) << "Lin Mei stays";
  EXPECT_EQ(menu->toastTexts().back(), "投票结果1:2， 3 P玩家没有被踢出游戏");

  // --- chat: my text goes out as the payload; the lines the chat panel hands back are listed
  std::vector<std::string> payloads;
  overlay->roomChat().sendToChannel = [&](const std::string& p) { payloads.push_back(p); };
  overlay->setMenuTypeButton("Button_chat");
  overlay->m_chatField->setText("gg");
  overlay->onRecodeButtonTouch(dynamic_cast<pf::ui::Widget*>(overlay->rootNode()->find("btn_send")),
                               pf::TouchPhase::Ended);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], "{\"content\":\"gg\",\"color\":6,\"titlename\":\"\",\"vipType\":-1,\"userId\":\"1001\"}");
  overlay->setNewMsg("me", "gg", "");
  overlay->setNewMsg("Kazuya", "one more", "小猴");
  ASSERT_EQ(overlay->chatView()->childCount(), 2u);
  EXPECT_EQ(dynamic_cast<pf::ui::Caption*>(overlay->chatView()->children()[1]->find("Text_Chat_usetName"))->text(),
            "Kazuya");

  // --- the battle ends: a won result plays on by itself after its countdown (the coin request)
  server->now({npsrv::send(npsrv::resultRep(4, 1, 30, 530))});
  ASSERT_TRUE(until([&] { return SettlementDilog::current() && SettlementDilog::current()->showing() == "win"; }));
  EXPECT_EQ(SettlementDilog::current()->parent(), menu->hub());
  auto* doc = dynamic_cast<pf::ui::Caption*>(SettlementDilog::current()->find("Text_doc"));
  EXPECT_EQ(doc->text(), "+ 30 铜板");
  pf::Loop::get().step(5 * 120);
  ASSERT_TRUE(until([&] { return sent(CMD_COIN) == 1 && roster()->copyOwnPlayer().money == 500; }));
  EXPECT_TRUE(SettlementDilog::current()->showing().empty());
  // The room as the overlay shows it: me, Kazuya and Lin Mei seated, seat 3 open, one spectator.
  _EMU_ROOM_INFO r = room();
  const uint64_t want[4] = {kMe, 2002, 3003, 0};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(overlay->seatUserId(i), want[i]);
    EXPECT_EQ(r.seats[i].state, want[i] ? 1 : 0);
  }
  EXPECT_EQ(overlay->spectators().size(), 1u);
  EXPECT_EQ(justPlayer(), 3);
}

}  // namespace
