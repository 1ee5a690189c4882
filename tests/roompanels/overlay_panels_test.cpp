// The seat actions, the vote panel, the reset question, the room chat and the settlement dialog on the real
// room overlay under a menu hub: the overlay's own buttons reach the session, the panels hang where the
// overlay puts them; and pictures of the vote panel, the chat list and the settlement dialog over a game
// (written for a look under the build folder, not compared).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../common/menu_probe.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/touch.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "fake_net.h"
#include "menu/UIMenuLayer.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/SettlementDilog.h"
#include "rooms/YVLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session_env.h"

namespace {

const uint64_t kMe = 1001;

class Panel : public YVLayer {
 public:
  explicit Panel(BattleRoomLayer* o) { m_roomLayer = o; }
};

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

class OverlayPanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    st::launch({{"gameMode", "FBA"}}, "{\"startMode\":9,\"porder\":0,\"userID\":\"1001\"}");
    // The application's resource layout (the overlay adds its own "res/battle" folder).
    st::useAppResources();
    net = new RecordingNet;
    EmuManager::Instance()->setNetPlayForTest(net);
    menu.reset(new probe::MenuStage);
  }
  void TearDown() override {
    pf::Loop::get().setDrawOnDemand(false);
    panel.reset();
    menu.reset();
    st::resetSession();
    roster()->resetForTest();
    pf::UiQueue::clear();
  }
  // Four seats: me (seat 0, the leader), Kazuya (1), seat 2 open, seat 3 closed.
  void room() {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    _EMU_ROOM_INFO* r = roster()->getRoom();
    r->gamePlayers = 4;
    r->roomLeader = int64_t(kMe);
    roster()->setOwnSeat(0);
    __EMU_PLAYER* own = roster()->getOwnPlayer();
    own->userID = kMe;
    own->userName = "me";
    own->title = "小猴";
    const char* names[2] = {"me", "Kazuya"};
    for (int i = 0; i < 2; ++i) {
      r->seats[i].userID = i == 0 ? kMe : 22;
      r->seats[i].userName = names[i];
      r->seats[i].state = 1;
      r->seats[i].ping = 40 + 30 * i;
      r->seats[i].userIcon = "system" + std::to_string(i + 1);
    }
    r->seats[2].state = 0;
    r->seats[3].state = 3;
  }
  BattleRoomLayer* build() {
    overlay = BattleRoomLayer::create();
    if (!overlay) return nullptr;
    menu->hub()->addChild(overlay, 1);
    panel.reset(new Panel(overlay));
    overlay->setYVLayer(panel.get());
    return overlay;
  }
  void tap(pf::Elem* e) {
    ASSERT_TRUE(e && e->visibleInTree()) << (e ? e->name() : "null");
    pf::Touches::shared().tap(e);
  }

  RecordingNet* net = nullptr;
  std::unique_ptr<probe::MenuStage> menu;
  std::unique_ptr<Panel> panel;
  BattleRoomLayer* overlay = nullptr;
};

TEST_F(OverlayPanelsTest, TheOverlaysButtonsAndNoticesReachTheirParts) {
  room();
  ASSERT_TRUE(build());
  overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);  // the panel slides in
  pf::Loop::get().step(40);
  // A seated leader closes the open seat and opens the closed one.
  tap(overlay->seatItem(2)->find("Button_turnoff"));
  tap(overlay->seatItem(3)->find("Button_turnon"));
  EXPECT_EQ(net->taken(), (std::vector<std::string>{"seat 2 0", "seat 3 1"}));
  // Kick the other player: the proposer and target go into the room record first.
  tap(overlay->seatItem(1)->find("Button_playerVote"));
  EXPECT_EQ(net->taken(), std::vector<std::string>{"kick"});
  _EMU_ROOM_INFO r = roster()->copyRoom();
  EXPECT_EQ(int(r.promoteSeat), 0);
  EXPECT_EQ(int(r.kickSeat), 1);
  // Standing up with another player seated asks first.
  tap(overlay->seatItem(0)->find("Button_playerToS"));
  EXPECT_TRUE(net->taken().empty());
  EXPECT_EQ(menu->hub()->promptCode(), 0);
  menu->hub()->closeDialog();
  // The vote the server started hangs in the overlay's root, without buttons for the proposer.
  {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->getRoom()->voterCount = 2;
    roster()->getRoom()->votes[0] = 1;
  }
  overlay->startVote();
  pf::Elem* vote = overlay->rootNode()->child("voteRoot");
  ASSERT_NE(vote, nullptr);
  EXPECT_EQ(vote->find("Button_vote_Y"), nullptr);
  EXPECT_EQ(overlay->votePanel().voteBars().size(), 2u);
  overlay->endVote(1);
  EXPECT_EQ(overlay->rootNode()->child("voteRoot"), nullptr);
  EXPECT_EQ(menu->toastTexts(), std::vector<std::string>{"投票结果1:1， 2 P玩家没有被踢出游戏"});
  // The reset question and the barrage bar are the overlay's children.
  overlay->onResetFcGame(true);
  ASSERT_NE(overlay->votePanel().resetDialog(), nullptr);
  EXPECT_EQ(overlay->votePanel().resetDialog()->parent(), overlay);
  ASSERT_NE(overlay->roomChat().inputLayer(), nullptr);
  EXPECT_EQ(overlay->roomChat().inputLayer()->parent(), overlay);
  // A received line goes into the chat tab's list with its title colour; the own name is gold.
  overlay->setNewMsg("Kazuya", "gg", "巡山将");
  overlay->setNewMsg("me", "one more?", "小猴");
  ASSERT_EQ(overlay->chatView()->childCount(), 2u);
  auto* title = dynamic_cast<pf::ui::Caption*>(overlay->chatView()->children()[0]->find("Text_title"));
  pf::Color3B c = BattleRoomLayer::LevelTitleColourTable[overlay->getLeveFromTitle("巡山将")];
  EXPECT_EQ(title->textColor(), pf::Color4B(c.r, c.g, c.b, 255));
  // The chat tab's own field: the text goes out (through the chat panel's hook) and the chat tab shows.
  std::vector<std::string> sent;
  overlay->roomChat().sendToChannel = [&](const std::string& p) { sent.push_back(p); };
  overlay->m_chatField->setText("hello");
  auto* send = dynamic_cast<pf::ui::Widget*>(overlay->rootNode()->find("btn_send"));
  ASSERT_NE(send, nullptr);
  overlay->onRecodeButtonTouch(send, pf::TouchPhase::Ended);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\"content\":\"hello\""), std::string::npos);
  EXPECT_TRUE(overlay->chatView()->visible());
}

// Pictures of the panels over the overlay and a bright game picture.
TEST_F(OverlayPanelsTest, CapturesTheVotePanelTheChatListAndTheSettlementDialog) {
  pf::Loop::get().display().setFrameSize(1280, 720);
  // Only the captures rasterise: the hundreds of frames between them need not (minutes under TSan).
  pf::Loop::get().setDrawOnDemand(true);
  room();
  {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->setOwnSeat(-1);  // a spectator votes
    roster()->getRoom()->seats[2].state = 1;
    roster()->getRoom()->seats[2].userID = 33;
    roster()->getRoom()->seats[2].userName = "Lin Mei";
    roster()->getRoom()->seats[0].userID = 44;
    roster()->getRoom()->seats[0].userName = "Ravenclaw_99";
    roster()->getRoom()->promoteSeat = 0;
    roster()->getRoom()->kickSeat = 1;
    roster()->getRoom()->voterCount = 3;
    roster()->getRoom()->votes[0] = 1;
    roster()->getRoom()->votes[1] = 0;
  }
  ASSERT_TRUE(build());
  pf::ColorBox* game = pf::ColorBox::create(pf::Color4B(236, 214, 150, 255), pf::Size(1280, 720));
  menu->hub()->parent()->addChild(game, -10);
  overlay->startVote();
  overlay->updataVote();
  const std::string dir = std::string(MIREL_BUILD_DIR) + "/roompanels";
  pf::Files::mkdirs(dir);
  pf::Loop::get().step(2);
  EXPECT_TRUE(pf::Loop::get().capture(dir + "/vote_panel.png"));
  overlay->endVote(1);
  pf::Loop::get().step(240);  // the result toast fades
  // The chat tab with a few lines, the barrage bar open above it.
  if (!overlay->isExpanded()) overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);
  overlay->setMenuTypeButton("Button_chat");
  overlay->setNewMsg("Kazuya", "gg", "巡山将");
  overlay->setNewMsg("me", "one more round? this time I pick the stage", "小猴");
  overlay->setNewMsg("Lin Mei", "ok, best of three", "首领");
  overlay->setNewMsg("Ravenclaw_99", "ready", "");
  pf::Loop::get().step(40);
  EXPECT_TRUE(pf::Loop::get().capture(dir + "/chat_list.png"));
  overlay->setInputEditTextVisible();
  pf::Loop::get().step(2);
  EXPECT_TRUE(pf::Loop::get().capture(dir + "/chat_barrage.png"));
  overlay->setInputEditTextVisible();
  if (overlay->isExpanded()) overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);
  pf::Loop::get().step(40);
  // The result of the battle over the overlay.
  SettlementDilog* d = SettlementDilog::getInstace(menu->hub());
  ASSERT_NE(d, nullptr);
  {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->setOwnSeat(0);
  }
  d->showDilog([] {}, [] {}, "+ 30 铜板", true);
  pf::Loop::get().step(121);
  EXPECT_TRUE(pf::Loop::get().capture(dir + "/settlement_win.png"));
  d->showDilog([] {}, [] {}, " -30 铜板", false);
  pf::Loop::get().step(2);
  EXPECT_TRUE(pf::Loop::get().capture(dir + "/settlement_lost.png"));
  d->showDilog([] {}, "+ 50铜板");
  pf::Loop::get().step(2);
  EXPECT_TRUE(pf::Loop::get().capture(dir + "/settlement_exit.png"));
}

}  // namespace
