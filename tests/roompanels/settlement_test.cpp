// The battle settlement dialog under a real menu hub: which dialog, buttons and texts show, the countdown
// and its default action, buttons against the countdown, the exit-only dialog against later results and
// against a rebuilt hub. Driven frame by frame on the engine's fixed clock.
#include <gtest/gtest.h>

#include <android/alog.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../common/menu_probe.h"
#include "engine/loop.h"
#include "engine/touch.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "menu/UIMenuLayer.h"
#include "rooms/SettlementDilog.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"

namespace {

// The countdown's number drops by one per tick, so it counts ticks and not seconds. Five ticks are
// 600 frames, or ten seconds.
const int kFramesPerTick = 120;  // 2 s at 60 frames a second

// Each test gets its own hub, but the session manager, the roster and the dialog's current
// instance are reached through static accessors and outlive a fixture. Both SetUp and TearDown
// therefore put the shared state back.
class SettlementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EmuManager::Instance()->resetForTest();
    EmuManager::Instance()->getEmuConfig()->setConfig("emulator", "PromptLayer", "PromptLayer_1_5_0.csb");
    menu.reset(new probe::MenuStage);
    setOwnSeat(0);
  }
  void TearDown() override {
    // The hub goes first, taking the dialog below it along, and the queue is cleared after that so
    // that no UI work left by this test runs in the next one.
    menu.reset();
    EmuManager::Instance()->resetForTest();
    pf::UiQueue::clear();
    setOwnSeat(0);
  }
  // Seats count from 0, and -1 stands for a spectator. The roster's mutex is held for the write,
  // as everywhere the tests touch the roster directly.
  static void setOwnSeat(int seat) {
    EmuPlayerManager* r = EmuPlayerManager::getInstance();
    std::lock_guard<std::recursive_mutex> l(r->mutex());
    r->setOwnSeat(seat);
  }
  // Makes the instance on the first call and returns the same one afterwards. The find helper goes
  // through current() instead, so looking for a widget never creates a dialog.
  SettlementDilog* dialog() { return SettlementDilog::getInstace(menu->hub()); }
  pf::Elem* find(const char* name) {
    SettlementDilog* d = SettlementDilog::current();
    return d ? d->find(name) : nullptr;
  }
  // A missing widget counts as not shown, and so does one whose parent is hidden. A false result
  // alone doesn't tell these cases apart.
  bool shown(const char* name) {
    pf::Elem* e = find(name);
    return e && e->visibleInTree();
  }
  // Reads the caption even while it is hidden. The marker text makes a missing widget fail a
  // comparison instead of crashing.
  std::string text(const char* name) {
    auto* c = dynamic_cast<pf::ui::Caption*>(find(name));
    return c ? c->text() : "<none>";
  }
  // The ASSERT returns from this helper only, so the calling test goes on to its next expectation
  // after a failed tap.
  void tap(const char* name) {
    pf::Elem* e = find(name);
    ASSERT_TRUE(e && e->visibleInTree()) << name;
    pf::Touches::shared().tap(e);
  }
  void ticks(int n) { pf::Loop::get().step(n * kFramesPerTick); }

  std::unique_ptr<probe::MenuStage> menu;
  int lefts = 0, rights = 0;
  // The actions capture the fixture and not the counters' values, so a test can zero the counters
  // between cases and pass the same actions again.
  SettlementDilog::Action left = [this] { ++lefts; };
  SettlementDilog::Action right = [this] { ++rights; };
};

TEST_F(SettlementTest, TheInstanceLivesUnderTheHubAndOnlyAHubMakesIt) {
  SettlementDilog::getInstace(nullptr);
  EXPECT_EQ(SettlementDilog::current(), nullptr) << "no hub, no instance";
  SettlementDilog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->parent(), menu->hub());
  EXPECT_EQ(SettlementDilog::getInstace(nullptr), d);
  EXPECT_EQ(dialog(), d);
}

// Result dialogs: the buttons each viewer sees, the countdown text and the default action after the fifth
// tick.
TEST_F(SettlementTest, ResultDialogsShowTheirButtonsAndRunTheDefaultActionAfterTenSeconds) {
  struct Case {
    const char* name;
    bool won;
    int seat;
    bool leftShown, rightShown, timeShown;
    int lefts, rights;  // after the countdown
  } cases[] = {
      {"won", true, 0, false, true, true, 0, 1},
      {"lost, seated", false, 1, true, true, true, 1, 0},
      {"lost, spectator", false, -1, true, false, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The seat has to be set before the dialog is shown: the two lost cases differ only in it, yet
    // expect different buttons.
    setOwnSeat(c.seat);
    lefts = rights = 0;
    dialog()->showDilog(left, right, c.won ? "+ 30 铜板" : " -30 铜板", c.won);
    EXPECT_EQ(dialog()->showing(), c.won ? "win" : "fail");
    EXPECT_EQ(text("Text_doc"), c.won ? "+ 30 铜板" : " -30 铜板");
    EXPECT_EQ(shown("Button_left"), c.leftShown);
    EXPECT_EQ(shown("Button_right"), c.rightShown);
    EXPECT_EQ(shown("Text_time"), c.timeShown);
    // A button shown alone, the right one after a win or the left one for a spectator, sits in the
    // middle of the dialog.
    const float half = dialog()->contentSize().width / 2;
    if (c.won) {
      EXPECT_EQ(find("Button_right")->position().x, half);
      EXPECT_EQ(find("Text_time")->position().x, 705);
    }
    if (c.seat < 0) { EXPECT_EQ(find("Button_left")->position().x, half); }
    if (c.timeShown) {
      // The expected default action picks the button: a seated loss has lefts 1 and so
      // Button_left, a win has lefts 0 and so Button_right.
      pf::Elem* runsOut = find(c.lefts ? "Button_left" : "Button_right");
      EXPECT_LT(std::abs(find("Text_time")->position().x - runsOut->position().x), runsOut->contentSize().width / 2)
          << "the countdown sits on the button it runs out into";
    }
    // Read after each of the first four ticks. The spectator's case goes through this as well: its
    // countdown text is hidden but still counts, and its left action still runs.
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
      ticks(1);
      seen.push_back(text("Text_time"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"(4S)", "(3S)", "(2S)", "(1S)"}));
    EXPECT_EQ(lefts + rights, 0) << "nothing runs before the fifth tick";
    ticks(1);
    EXPECT_EQ(lefts, c.lefts);
    EXPECT_EQ(rights, c.rights);
    EXPECT_EQ(dialog()->childCount(), 0u) << "the dialog is gone";
    // Eight ticks in all by now. A countdown still running would have had time to add to the sum.
    ticks(3);
    EXPECT_EQ(lefts + rights, 1) << "the countdown stopped";
  }
}

TEST_F(SettlementTest, AButtonBeforeTheEndRunsItsActionOnceAndTheDefaultNever) {
  struct Case {
    const char* name;
    bool won;
    const char* button;
    int lefts, rights;
  } cases[] = {
      {"won, play on", true, "Button_right", 0, 1},
      {"lost, stand up", false, "Button_left", 1, 0},
      {"lost, play on", false, "Button_right", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lefts = rights = 0;
    dialog()->showDilog(left, right, "x", c.won);
    // Three of the five ticks pass before the tap and four after it, so the old end at tick five
    // lies well inside the second wait.
    ticks(3);
    tap(c.button);
    EXPECT_EQ(lefts, c.lefts);
    EXPECT_EQ(rights, c.rights);
    EXPECT_EQ(dialog()->childCount(), 0u);
    ticks(4);
    EXPECT_EQ(lefts, c.lefts);
    EXPECT_EQ(rights, c.rights);
  }
}

TEST_F(SettlementTest, ChallengeWinHidesTheSecondTextAndOnlyCloses) {
  // Takes no actions, so there are no counters to check here; an empty dialog after the fifth tick
  // is the whole result.
  dialog()->showChallengeWinDilog("+ 80 铜板");
  EXPECT_EQ(dialog()->showing(), "challenge");
  EXPECT_EQ(text("Text_doc"), "+ 80 铜板");
  EXPECT_FALSE(shown("Text_1"));
  EXPECT_FALSE(shown("Button_left"));
  EXPECT_TRUE(shown("Button_right"));
  EXPECT_EQ(find("Text_time")->position().x, 705);
  ticks(5);
  EXPECT_EQ(dialog()->childCount(), 0u);
  // Its button closes it at once.
  dialog()->showChallengeWinDilog("+ 1 铜板");
  tap("Button_right");
  EXPECT_EQ(dialog()->childCount(), 0u);
}

// A new dialog replaces the one shown (with its countdown); nothing replaces the exit-only dialog.
TEST_F(SettlementTest, TheExitDialogStaysAndStopsEveryEarlierCountdown) {
  int exits = 0;
  dialog()->showDilog(left, right, "+ 5 铜板", true);
  ticks(2);
  // The overload with a single action shows the exit-only dialog. It replaces the win dialog two
  // ticks into its countdown.
  dialog()->showDilog([&] { ++exits; }, "+ 50铜板");
  // A separate call that the dialog's user makes after showing it. The refusals checked further
  // down are expected once it has been made.
  SettlementDilog::setExitShown();
  EXPECT_EQ(dialog()->showing(), "exit");
  EXPECT_EQ(text("Text_doc"), "+ 50铜板");
  // With the two ticks before, this makes ten, twice the length of the win dialog's countdown,
  // whose right action would have run at the fifth.
  ticks(8);
  EXPECT_EQ(dialog()->showing(), "exit") << "the exit dialog stays past the old countdown's end";
  EXPECT_EQ(lefts + rights, 0) << "no stand-up and no coin request";
  // The log is tapped only now, so the count of two covers just the two refused calls below. The
  // variable hides the fixture's tap method, hence the explicit this-> on the button press.
  pf::LogTap tap;
  dialog()->showDilog(left, right, "+ 1 铜板", false);
  dialog()->showChallengeWinDilog("+ 1 铜板");
  EXPECT_EQ(dialog()->showing(), "exit");
  EXPECT_EQ(tap.count("UIMenuLayer", 0, "dropped: the exit dialog is shown"), 2);
  // The hub shows no prompt from now on.
  menu->hub()->showDialog(3, [] {});
  EXPECT_EQ(menu->hub()->promptCode(), -1);
  this->tap("Button_exit");
  EXPECT_EQ(exits, 1);
}

TEST_F(SettlementTest, AReplacedResultDialogRunsOnlyTheNewCountdown) {
  dialog()->showDilog(left, right, "a", true);
  ticks(3);
  dialog()->showDilog(left, right, "b", false);
  // Seven ticks since the first dialog but four since the second. Had the first countdown
  // survived, rights would be 1 by now; the text shows the second one's last number.
  ticks(4);
  EXPECT_EQ(lefts + rights, 0) << "the first countdown went with its dialog";
  EXPECT_EQ(text("Text_time"), "(1S)");
  ticks(1);
  EXPECT_EQ(lefts, 1);
  EXPECT_EQ(rights, 0);
}

// The hub is rebuilt after the exit dialog: the old instance goes with the old hub, the next request makes
// a new one under the new hub, and prompts stay refused.
TEST_F(SettlementTest, ARebuiltHubGetsANewInstanceAndStillRefusesPrompts) {
  dialog()->showDilog([] {}, "+ 50铜板");
  SettlementDilog::setExitShown();
  UIMenuLayer* old = menu->hub();
  // Fetched while the old hub is still attached, because the new hub has to go under the same
  // parent.
  pf::Elem* stage = old->parent();
  EmuManager* mgr = EmuManager::Instance();
  // The flag is raised only around the creation of the second hub, which happens while the first
  // one still exists.
  mgr->m_menuRebuilding = true;
  UIMenuLayer* hub = UIMenuLayer::create();
  mgr->m_menuRebuilding = false;
  old->removeFromParent();
  hub->setName("UIMenu");
  stage->addChild(hub, 250);
  pf::Loop::get().step(2);  // the old hub and its children are released
  EXPECT_EQ(SettlementDilog::current(), nullptr);
  hub->showDialog(3, [] {});
  EXPECT_EQ(hub->promptCode(), -1);
  // The exit state refuses prompts on the new hub but doesn't prevent a new dialog instance from
  // being made there.
  SettlementDilog* d = SettlementDilog::getInstace(hub);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->parent(), hub);
}

}  // namespace
