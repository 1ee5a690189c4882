// The hub's overlays: replay controls (pause, speeds, time, leave), the challenge timer and result panel,
// and the two-player delay panel. The looks are captured as PNGs under the build tree.
#include <android/alog.h>

#include "bar_env.h"
#include "engine/ui/button.h"
#include "engine/ui/text.h"
#include "menu/Overlays.h"
#include "netplay/NetPlayService.h"
#include "session/FileUtils.h"

namespace {

using bar::BarTest;

std::string textOf(pf::Elem* root, const char* name) {
  auto* t = root ? dynamic_cast<pf::ui::Caption*>(root->find(name)) : nullptr;
  return t ? t->text() : std::string("<none>");
}

void tap(pf::Elem* e) {
  ASSERT_NE(e, nullptr);
  pf::Touches::shared().tap(e);
  pf::Loop::get().step(1);
}

std::string shotDir() {
  std::string d = std::string(MIREL_BUILD_DIR) + "/shots";
  emu::makeDirs(d);
  return d;
}

TEST_F(BarTest, TimeTexts) {
  struct Case {
    long long seconds;
    const char* sep;
    const char* text;
  } cases[] = {{0, ":", "00:00:00"},      {59, ": ", "00: 00: 59"},     {3725, ":", "01:02:05"},
               {7322, ":", "02:02:02"},   {360000, ":", "100:00:00"},   {-5, ":", "00:00:00"}};
  for (const Case& c : cases) EXPECT_EQ(menu::timeText(c.seconds, c.sep), c.text) << c.seconds;
  begin(15);
  hub->set_time(3725, 7322);
  EXPECT_EQ(hub->m_replayTimeText->text(), "01:02:05 / 02:02:02");
  hub->set_time(0, 0);
  EXPECT_EQ(hub->m_replayTimeText->text(), "00:00:00 / 00:00:00");
  // Outside a replay there is no overlay to write into.
  begin(0);
  EXPECT_EQ(hub->m_replayTimeText, nullptr);
  hub->set_time(5, 5);
}

// Pause and play swap, the speed list opens and closes, each speed row marks itself and sets the speed.
TEST_F(BarTest, ReplayControls) {
  begin(15);
  pf::Elem* o = hub->m_replayLayer;
  ASSERT_NE(o, nullptr);
  pf::Elem* pause = o->find("Button_1");
  pf::Elem* play = o->find("Button_2");
  pf::Elem* speeds = o->find("Panel_2");
  EXPECT_TRUE(pause->visible());
  EXPECT_FALSE(play->visible());
  EXPECT_FALSE(speeds->visible());
  auto labels = [&] {
    std::string row;
    for (const char* n : {"Text_2", "Text_2_0", "Text_2_1", "Text_2_2", "Text_2_3", "Text_2_4"})
      row += o->find(n)->visible() ? '1' : '0';
    return row;
  };
  EXPECT_EQ(labels(), "011100");
  tap(pause);
  EXPECT_TRUE(hub->m_isPause);
  EXPECT_FALSE(pause->visible());
  EXPECT_TRUE(play->visible());
  tap(o->find("Panel_1"));
  EXPECT_TRUE(speeds->visible());
  tap(o->find("Panel_1"));
  EXPECT_FALSE(speeds->visible());
  tap(o->find("Panel_1"));
  struct Row {
    const char* panel;
    int speed;
    const char* labels;
  } rows[] = {{"Panel_3_0", 2, "101010"}, {"Panel_3_1", 3, "110001"}, {"Panel_3", 1, "011100"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.panel);
    tap(o->find(r.panel));
    EXPECT_EQ(labels(), r.labels);
    EXPECT_EQ(hub->m_replaySpeed.load(), r.speed);
    EXPECT_EQ(mgr->replaySpeed(), r.speed);
  }
  tap(o->find("Panel_3_0"));
  EXPECT_TRUE(speeds->visible());
  // Play always closes the speed list.
  tap(play);
  EXPECT_FALSE(hub->m_isPause);
  EXPECT_FALSE(speeds->visible());
  EXPECT_TRUE(pause->visible());
  EXPECT_FALSE(play->visible());
  // The overlay's look with the speed list open and the pause control shown, at double speed.
  tap(o->find("Panel_1"));
  hub->set_time(65, 312);
  pf::Loop::get().display().setFrameSize(1280, 720);
  pf::Loop::get().step(2);
  EXPECT_TRUE(pf::Loop::get().capture(shotDir() + "/replay_overlay.png"));
  // Without a recorder the per-frame update shows nothing played.
  hub->update(0);
  EXPECT_EQ(hub->m_replayTimeText->text(), "00:00:00 / 00:00:00");
}

// Leaving a replay or a finished challenge: the network dialogs online, else the exit prompt.
TEST_F(BarTest, ReplayAndResultLeaveRouting) {
  struct Case {
    int mode;
    int roomMode;
    int netDialog;  // -1: the exit prompt
  } cases[] = {{15, 0, -1}, {15, 1, 142}, {14, 0, -1}, {7, 0, 140}, {9, 0, 144}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.roomMode));
    begin(c.mode);
    {
      std::lock_guard<std::recursive_mutex> lock(EmuPlayerManager::getInstance()->mutex());
      EmuPlayerManager::getInstance()->getRoom()->RoomMode = c.roomMode;
    }
    for (int via = 0; via < 2; ++via) {
      hub->closeDialog();
      pf::LogTap tap;
      if (via == 0) {
        hub->confirmReplayExit();
      } else {
        hub->showDialog(true, 10);
        pf::Elem* panel = hub->child("PvpDialog");
        ASSERT_NE(panel, nullptr);
        pf::Touches::shared().tap(panel->find("Button_exit_0"));
        EXPECT_EQ(hub->child("PvpDialog"), nullptr);  // gone in every case
      }
      if (c.netDialog >= 0) {
        EXPECT_EQ(probe::netDialogs(tap), std::vector<int>{c.netDialog});
        EXPECT_EQ(hub->promptCode(), -1);  // the session shows it
      } else {
        EXPECT_TRUE(probe::netDialogs(tap).empty());
        ASSERT_EQ(hub->promptCode(), 0);
      }
    }
  }
  // The exit prompt's confirmation leaves.
  begin(15);
  tap(hub->m_replayLayer->find("Button_3"));
  ASSERT_EQ(hub->promptCode(), 0);
  hub->m_prompt->touchEvent(dynamic_cast<pf::ui::Widget*>(hub->m_prompt->root()->find("Button_Comfirm")),
                            pf::TouchPhase::Ended);
  EXPECT_TRUE(hub->m_isLeaving);
}

// The timer counts the frames of an unpaused, seated player, in seconds.
TEST_F(BarTest, ChallengeTimerStopsWhilePaused) {
  begin(14);
  EmuPlayerManager::getInstance()->setOwnSeat(0);
  pf::Loop::get().step(125);
  ASSERT_NE(hub->m_rankingLayer, nullptr);
  EXPECT_EQ(hub->m_rankingLayer, hub->child("time_ranking"));
  pf::Loop::get().display().setFrameSize(1280, 720);
  pf::Loop::get().step(1);
  EXPECT_TRUE(pf::Loop::get().capture(shotDir() + "/challenge_timer.png"));
  pf::Loop::get().display().setFrameSize(320, 180);
  const int counted = hub->m_frameCount;
  EXPECT_GE(counted, 121);
  EXPECT_EQ(textOf(hub->m_rankingLayer, "Text_1"), menu::timeText((counted - 1) / 60, ":"));
  hub->setPause(1);
  pf::Loop::get().step(200);
  EXPECT_EQ(hub->m_frameCount, counted);
  EXPECT_EQ(textOf(hub->m_rankingLayer, "Text_1"), menu::timeText((counted - 1) / 60, ":"));
  hub->setPause(0);
  EmuPlayerManager::getInstance()->setOwnSeat(-1);  // a spectator's frames do not count
  pf::Loop::get().step(60);
  EXPECT_EQ(hub->m_frameCount, counted);
  // One timer layer only.
  int timers = 0;
  for (pf::Elem* c : hub->children()) timers += c->name() == "time_ranking";
  EXPECT_EQ(timers, 1);
}

// The result panel: its own layer (not the dialog slot, no pause), the time, one at a time.
TEST_F(BarTest, ChallengeResultPanel) {
  begin(14);
  hub->showDialog(true, 59);
  pf::Elem* won = hub->child("PvpDialog");
  ASSERT_NE(won, nullptr);
  EXPECT_EQ(textOf(won, "Text_doc_0"), "00: 00: 59");
  // The settlement dialog's own widgets of the shared layout stay hidden.
  ASSERT_NE(won->child("Challenge"), nullptr);
  EXPECT_TRUE(won->child("Challenge")->visible());
  EXPECT_FALSE(won->child("Button_exit")->visible());
  EXPECT_FALSE(won->child("Text_doc")->visible());
  EXPECT_EQ(hub->promptCode(), -1);
  EXPECT_FALSE(hub->m_isPause);
  pf::Loop::get().display().setFrameSize(1280, 720);
  pf::Loop::get().step(1);
  EXPECT_TRUE(pf::Loop::get().capture(shotDir() + "/challenge_won.png"));
  hub->showDialog(false, 3);  // ignored while one is shown
  EXPECT_EQ(hub->child("PvpDialog"), won);
  EXPECT_EQ(textOf(won, "Text_doc_0"), "00: 00: 59");
  won->removeFromParent();
  hub->showDialog(false, 3725);
  pf::Elem* lost = hub->child("PvpDialog");
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->name(), "PvpDialog");
  for (const char* n : {"Button_left", "Button_right", "Text_time", "Text_1"}) EXPECT_FALSE(lost->child(n)->visible()) << n;
  EXPECT_EQ(textOf(lost, "Text_doc_0"), "01: 02: 05");
  pf::Loop::get().step(1);
  EXPECT_TRUE(pf::Loop::get().capture(shotDir() + "/challenge_failed.png"));
}

// Delays by seat, the local side first, coloured by their size; 0 or no session leaves the text.
TEST_F(BarTest, DelayPanelShowsBothSides) {
  begin(8);
  ASSERT_NE(hub->m_delayPanel, nullptr);
  EXPECT_FALSE(hub->m_delayPanel->visible());  // hidden when the menu is built
  hub->m_delayPanel->setVisible(true);
  auto* p1 = dynamic_cast<pf::ui::Caption*>(hub->m_delayPanel->find("p1Delay"));
  auto* p2 = dynamic_cast<pf::ui::Caption*>(hub->m_delayPanel->find("p2Delay"));
  ASSERT_TRUE(p1 && p2);
  const std::string before = p1->text();
  auto setPings = [](int a, int b) {
    std::lock_guard<std::recursive_mutex> lock(EmuPlayerManager::getInstance()->mutex());
    EmuPlayerManager::getInstance()->getRoom()->seats[0].ping = a;
    EmuPlayerManager::getInstance()->getRoom()->seats[1].ping = b;
  };
  setPings(150, 151);
  hub->update(0);
  EXPECT_EQ(p1->text(), before);  // no netplay session: -1, nothing written
  mgr->setNetPlayForTest(new NetPlayService);
  struct Case {
    int a, b;
    const char *t1, *t2;
    pf::Color4B c1, c2;
  } cases[] = {
      {150, 151, "150ms", "151ms", pf::Color4B(0, 255, 6, 255), pf::Color4B(255, 234, 0, 255)},
      {251, 0, "251ms", "151ms", pf::Color4B(255, 0, 0, 255), pf::Color4B(255, 234, 0, 255)},
      {1, 250, "1ms", "250ms", pf::Color4B(0, 255, 6, 255), pf::Color4B(255, 234, 0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t1);
    setPings(c.a, c.b);
    hub->update(0);
    EXPECT_EQ(p1->text(), c.t1);
    EXPECT_EQ(p2->text(), c.t2);
    EXPECT_EQ(p1->textColor(), c.c1);
    EXPECT_EQ(p2->textColor(), c.c2);
  }
  // Hidden, it is not refreshed.
  hub->m_delayPanel->setVisible(false);
  setPings(400, 400);
  hub->update(0);
  EXPECT_EQ(p1->text(), "1ms");
}

// The quick bar raised over the game, as a player sees it.
TEST_F(BarTest, QuickBarPicture) {
  begin(0, ",\"plugin_area_val\":1");
  pf::Loop::get().display().setFrameSize(1280, 720);
  pf::Loop::get().step(2);
  EXPECT_TRUE(pf::Loop::get().capture(shotDir() + "/quickbar_down.png"));
  quick()->move();
  pf::Loop::get().step(30);
  EXPECT_TRUE(pf::Loop::get().capture(shotDir() + "/quickbar_up.png"));
}

}  // namespace
