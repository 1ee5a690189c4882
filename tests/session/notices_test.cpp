// The session's notices on a running stage with the menu hub: toasts and texts, the waiting layers the
// session keeps, the room notices reaching the chat panel, the room overlay and the settlement dialog
// (on the UI thread, only while they exist), the picture hand-over and the rich-text confirmation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/menu_probe.h"
#include "android/alog.h"
#include "engine/loop.h"
#include "engine/touch.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "fake_net.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/SettlementDilog.h"
#include "rooms/YVLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/Screen.h"
#include "session_env.h"

namespace {

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

// Every screen call records what it got and the thread it ran on.
struct Calls {
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;
  void note(const std::string& s) {
    seen.push_back(s);
    threads.push_back(std::this_thread::get_id());
  }
};

class Overlay : public BattleRoomLayer {
 public:
  explicit Overlay(Calls* c) : calls(c) {}
  void onResetFcGame(bool request) override { calls->note(std::string("reset ") + (request ? "1" : "0")); }
  void resetEmptyPlayerType() override { calls->note("seats"); }
  bool isExpanded() const override { return expanded; }
  Calls* calls;
  bool expanded = false;
};

class Panel : public YVLayer {
 public:
  Panel(Calls* c, BattleRoomLayer* overlay) : calls(c) { m_roomLayer = overlay; }
  void delPlayerItem(int seat) override { calls->note("del " + std::to_string(seat)); }
  void startVotePlayer() override { calls->note("vote start"); }
  void updataVote() override { calls->note("vote update"); }
  void endVote(char result) override { calls->note("vote end " + std::to_string(int(result))); }
  Calls* calls;
};

struct Sends : FakeNet {
  std::vector<std::string> sent;
  void sendStandup() override { sent.push_back("standup"); }
  void sendCoin() override { sent.push_back("coin"); }
  void sendPromoteKick() override {
    _EMU_ROOM_INFO r = roster()->copyRoom();
    sent.push_back("promote " + std::to_string(r.promoteSeat) + " " + std::to_string(r.kickSeat));
  }
};

class FakeScreen : public emu::Screen {
 public:
  void setVideoData(const uint16_t* p, int w, int h) override {
    width = w;
    height = h;
    first = p ? p[0] : 0;
    thread = std::this_thread::get_id();
  }
  void setMode(int) override {}
  void savePngNextFrame(const std::string&, StateCallback) override {}
  int width = 0, height = 0;
  uint16_t first = 0;
  std::thread::id thread;
};

class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    st::launch({{"gameMode", "FBA"}}, "{\"startMode\":8,\"porder\":1}");
    menu.reset(new probe::MenuStage);
    tap.clear();
  }
  void TearDown() override {
    st::resetSession();
    menu.reset();
  }
  // The chat panel with its overlay, registered with the roster.
  void withPanel() {
    overlay.reset(new Overlay(&calls));
    panel.reset(new Panel(&calls, overlay.get()));
    roster()->setChatPanel(panel.get());
  }
  void seat(int s, uint64_t id) {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->getRoom()->seats[s].userID = id;
    roster()->getRoom()->seats[s].state = 1;
  }
  void setKickSeat(int s) {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->getRoom()->kickSeat = int8_t(s);
  }
  // Runs fn on another thread (as a receive thread would), then the UI queue here.
  void fromAnotherThread(std::function<void()> fn) {
    const size_t shown = calls.seen.size();
    std::thread t(fn);
    t.join();
    EXPECT_EQ(calls.seen.size(), shown);  // nothing is shown from the calling thread
    pf::UiQueue::drain();
  }
  void expectAllOnThisThread() {
    for (std::thread::id id : calls.threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
  pf::Stage* scene() { return pf::Loop::get().running(); }
  // A full-size picture of the running scene under the build's shots folder.
  void capture(const std::string& name) {
    pf::Loop::get().display().setFrameSize(1280, 720);
    pf::Loop::get().step(1);
    emu::makeDirs(std::string(MIREL_BUILD_DIR) + "/shots");
    EXPECT_TRUE(pf::Loop::get().capture(std::string(MIREL_BUILD_DIR) + "/shots/" + name));
    pf::Loop::get().display().setFrameSize(320, 180);
  }
  // The z-order the element was added at in its parent.
  static int zOf(pf::Elem* e) { return e ? e->localZ() : -1; }

  EmuManager* mgr = EmuManager::Instance();
  std::unique_ptr<probe::MenuStage> menu;
  pf::LogTap tap;
  Calls calls;
  std::unique_ptr<Overlay> overlay;
  std::unique_ptr<Panel> panel;
};

// --- toasts and texts ----------------------------------------------------------------------------------

TEST_F(NoticesTest, PromptCodesAreToastsAndTextsGoToTheNoticeBanner) {
  fromAnotherThread([this] {
    mgr->showPrompt(150);
    mgr->showTips("server closes at 12:00");
    mgr->showLogOutPrompt(0);
    mgr->showLogOutPrompt(3);
  });
  EXPECT_EQ(probe::toasts(tap), std::vector<int>{150});
  EXPECT_TRUE(menu->promptText().empty());  // 150 opens no prompt
  EXPECT_EQ(menu->noticeText(), "server closes at 12:00");
  std::vector<std::string> texts = menu->toastTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
            (std::vector<std::string>{"1P退出游戏", "4P退出游戏"}));
  // A null text and a player byte that is no seat are refused and nothing is posted.
  size_t queued = pf::UiQueue::pending();
  mgr->showTips(static_cast<const char*>(nullptr));
  for (int bad : {-1, 4, 200}) mgr->showLogOutPrompt(bad);
  EXPECT_EQ(pf::UiQueue::pending(), queued);
  EXPECT_TRUE(tap.find("UIMenuLayer", "showTips: no text"));
  EXPECT_TRUE(tap.find("NETPLAY", "showLogOutPrompt: seat 200 out of range"));
}

TEST_F(NoticesTest, TextsPostedWithoutAHubAreDroppedWhenTheyRun) {
  menu.reset();
  mgr->showTips("gone");
  mgr->showLogOutPrompt(1);
  mgr->showPrompt(150);
  pf::UiQueue::drain();  // no hub named "UIMenu": nothing to show, nothing breaks
  menu.reset(new probe::MenuStage);
  EXPECT_TRUE(menu->toastTexts().empty());
  EXPECT_TRUE(menu->noticeText().empty());
}

// --- waiting layers ------------------------------------------------------------------------------------

TEST_F(NoticesTest, NetworkWaitingLayerAppearsOnlyOnceReadyAndCloseHidesWhatExists) {
  mgr->showNetWait();
  pf::UiQueue::drain();
  EXPECT_EQ(mgr->netWaitLayer(), nullptr);  // the network side is not ready yet
  mgr->networkFinish();
  // Closing with no layer made creates none.
  mgr->closeNetWait();
  pf::UiQueue::drain();
  EXPECT_EQ(mgr->netWaitLayer(), nullptr);
  EXPECT_EQ(mgr->joinWaitLayer(), nullptr);

  fromAnotherThread([this] { mgr->showNetWait(); });
  pf::Elem* wait = mgr->netWaitLayer();
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->parent(), scene());
  EXPECT_EQ(zOf(wait), 1);
  EXPECT_TRUE(wait->visible());
  pf::Elem* p = wait->child("Panel_1");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->position().x, wait->contentSize().width / 2);
  EXPECT_EQ(p->position().y, wait->contentSize().height / 2);
  ASSERT_NE(p->child("Image_wait"), nullptr);

  // Only the network layer exists: it is hidden and no joining layer appears.
  mgr->closeNetWait();
  pf::UiQueue::drain();
  EXPECT_FALSE(wait->visible());
  EXPECT_EQ(mgr->joinWaitLayer(), nullptr);
  // Shown again, it is the same layer.
  mgr->showNetWait();
  pf::UiQueue::drain();
  EXPECT_EQ(mgr->netWaitLayer(), wait);
  EXPECT_TRUE(wait->visible());
}

TEST_F(NoticesTest, JoiningWaitingLayerIsMadeOnFirstUseCentredOrRightOfTheOpenPanel) {
  withPanel();
  fromAnotherThread([this] { mgr->showNetWaitOnJoing(); });
  pf::Elem* join = mgr->joinWaitLayer();
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->parent(), scene());
  EXPECT_EQ(zOf(join), 200);
  EXPECT_TRUE(join->visible());
  pf::Elem* p = join->child("Panel_1");
  ASSERT_NE(p, nullptr);
  const float centre = join->contentSize().width / 2;
  EXPECT_EQ(p->position().x, centre);
  EXPECT_EQ(p->position().y, join->contentSize().height / 2);
  capture("joining_wait.png");

  mgr->closeNetWait();
  pf::UiQueue::drain();
  EXPECT_FALSE(join->visible());
  EXPECT_EQ(mgr->netWaitLayer(), nullptr);

  overlay->expanded = true;
  mgr->showNetWaitOnJoing();
  pf::UiQueue::drain();
  EXPECT_EQ(mgr->joinWaitLayer(), join);
  EXPECT_TRUE(join->visible());
  EXPECT_EQ(p->position().x, centre + p->contentSize().width / 2);

  // Without the chat panel the flag counts as clear.
  roster()->setChatPanel(nullptr);
  mgr->showNetWaitOnJoing();
  pf::UiQueue::drain();
  EXPECT_EQ(p->position().x, centre);
}

TEST_F(NoticesTest, WaitingLayersFollowASceneChangeAndGoWithTheSession) {
  mgr->networkFinish();
  mgr->showNetWait();
  mgr->showNetWaitOnJoing();
  pf::UiQueue::drain();
  pf::Elem* wait = mgr->netWaitLayer();
  pf::Elem* join = mgr->joinWaitLayer();
  ASSERT_NE(wait, nullptr);
  ASSERT_NE(join, nullptr);
  // A new scene: the old one goes with its children, the session's layers live on.
  pf::Stage* next = pf::Stage::create();
  pf::Loop::get().run(next);
  pf::Loop::get().step(1);
  ASSERT_EQ(scene(), next);
  mgr->showNetWait();
  mgr->showNetWaitOnJoing();
  pf::UiQueue::drain();
  EXPECT_EQ(wait->parent(), next);
  EXPECT_EQ(join->parent(), next);
  EXPECT_EQ(zOf(wait), 1);
  EXPECT_EQ(zOf(join), 200);
  // The session's reset lets go of both.
  wait->retain();
  mgr->reset();
  EXPECT_EQ(mgr->netWaitLayer(), nullptr);
  EXPECT_EQ(mgr->joinWaitLayer(), nullptr);
  EXPECT_EQ(wait->parent(), nullptr);
  pf::Loop::get().step(1);  // the pool lets go of the scene's reference
  EXPECT_EQ(wait->refCount(), 1);  // only the test's own reference is left
  wait->release();
}

// --- room notices --------------------------------------------------------------------------------------

TEST_F(NoticesTest, RoomNoticesReachThePanelAndOverlayOnTheUiThread) {
  withPanel();
  roster()->clearVoteKick();
  fromAnotherThread([this] {
    mgr->startVotePlayer();
    mgr->updataVote();
    mgr->endVote(1);
    mgr->onResetFcGames(true);
    mgr->onOptSeatRes();
  });
  EXPECT_EQ(calls.seen,
            (std::vector<std::string>{"vote start", "vote update", "vote end 1", "reset 1", "seats"}));
  expectAllOnThisThread();
  EXPECT_EQ(roster()->copyRoom().votes[0], 1);  // the proposer's yes, written before the post
}

TEST_F(NoticesTest, RoomNoticesWithoutTheirTargetDoNothing) {
  // No chat panel: the vote byte is still written, nothing is shown.
  roster()->clearVoteKick();
  mgr->startVotePlayer();
  mgr->onResetFcGames(true);
  mgr->onOptSeatRes();
  pf::UiQueue::drain();
  EXPECT_EQ(roster()->copyRoom().votes[0], 1);
  // A panel without an overlay: the panel's notices arrive, the overlay's do not.
  panel.reset(new Panel(&calls, nullptr));
  roster()->setChatPanel(panel.get());
  mgr->onResetFcGames(false);
  mgr->onOptSeatRes();
  mgr->updataVote();
  // The panel goes before the posted closures run.
  mgr->startVotePlayer();
  pf::UiQueue::drain();
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"vote update", "vote start"}));
  calls.seen.clear();
  mgr->updataVote();
  panel.reset();
  pf::UiQueue::drain();
  EXPECT_TRUE(calls.seen.empty());
}

TEST_F(NoticesTest, PassedVoteFreesOnlyARealKickSeat) {
  withPanel();
  seat(0, 11);
  seat(1, 22);
  seat(2, 33);
  seat(3, 44);
  struct Case {
    const char* name;
    int kickSeat;
    char outcome;
    std::vector<uint64_t> ids;  // the seats' user ids afterwards
    const char* log;
  } cases[] = {
      {"target stays", 1, 1, {11, 22, 33, 44}, nullptr},
      {"no vote running", -1, 0, {11, 22, 33, 44}, "endVote: kick seat -1 out of range"},
      {"seat 2 kicked", 2, 0, {11, 22, 0, 44}, nullptr},
      {"seat already free", 2, 0, {11, 22, 0, 44}, "endVote error pos = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.seen.clear();
    setKickSeat(c.kickSeat);
    pf::LogTap t;
    mgr->endVote(c.outcome);
    pf::UiQueue::drain();
    _EMU_ROOM_INFO r = roster()->copyRoom();
    std::vector<uint64_t> ids;
    for (auto& s : r.seats) ids.push_back(s.userID);
    EXPECT_EQ(ids, c.ids);
    // The panel always hears the end (it removes its vote display and clears the vote state).
    EXPECT_EQ(calls.seen.back(), "vote end " + std::to_string(int(c.outcome)));
    if (c.log) { EXPECT_TRUE(t.find("NETPLAY", c.log)); }
    EXPECT_TRUE(menu->toastTexts().empty());
  }
}

TEST_F(NoticesTest, KickAnswerPromotesOnTheUiThreadOnlyForARealSeat) {
  auto* net = new Sends;
  mgr->setNetPlayForTest(net);
  for (int target : {-1, 4, 3}) {
    setKickSeat(target);
    std::thread t([this] { mgr->onKickRes(1, 20, 10); });
    t.join();
    EXPECT_TRUE(net->sent.empty());  // nothing is sent from the calling thread
    pf::UiQueue::drain();
  }
  EXPECT_EQ(net->sent, std::vector<std::string>{"promote 1 3"});  // the own seat proposes
  EXPECT_TRUE(tap.find("NETPLAY", "onKickRes: kick seat -1 out of range"));
}

TEST_F(NoticesTest, GameResultsArePostedAndTheSettlementButtonsSendTheRoomRequests) {
  auto* net = new Sends;
  mgr->setNetPlayForTest(net);
  std::thread t([this] { mgr->onGameResult(4, 1, -20); });
  t.join();
  EXPECT_EQ(SettlementDilog::current(), nullptr);  // nothing is made off the UI thread
  EXPECT_TRUE(tap.find("NETPLAY", "onGameResult 4,1,-20"));
  pf::UiQueue::drain();
  SettlementDilog* d = SettlementDilog::current();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->parent(), menu->hub());
  EXPECT_EQ(d->showing(), "fail");
  auto text = [&] {
    auto* doc = dynamic_cast<pf::ui::Caption*>(d->find("Text_doc"));
    return doc ? doc->text() : std::string();
  };
  EXPECT_EQ(text(), " -20 铜板");
  // Lost: the left button stands the player up.
  pf::Loop::get().step(1);
  pf::Touches::shared().tap(d->find("Button_left"));
  EXPECT_EQ(net->sent, std::vector<std::string>{"standup"});
  // Won: the right button plays on with a coin.
  mgr->onGameResult(4, 1, 30);
  pf::UiQueue::drain();
  EXPECT_EQ(d->showing(), "win");
  EXPECT_EQ(text(), "+ 30 铜板");
  pf::Loop::get().step(1);
  pf::Touches::shared().tap(d->find("Button_right"));
  EXPECT_EQ(net->sent, (std::vector<std::string>{"standup", "coin"}));
  // The exit-only form: from then on the hub refuses dialogs.
  EXPECT_FALSE(SettlementDilog::exitShown());
  mgr->onGameResult(4, 3, 80);
  pf::UiQueue::drain();
  EXPECT_EQ(d->showing(), "exit");
  EXPECT_EQ(text(), "+ 80铜板");
  EXPECT_TRUE(SettlementDilog::exitShown());
}

TEST_F(NoticesTest, SettlementWithoutAHubShowsNothing) {
  menu.reset();
  EXPECT_EQ(mgr->showDialogViaGrapple("+ 1 铜板", true), 1);
  EXPECT_EQ(mgr->showDialogVia("+ 1铜板"), nullptr);
  EXPECT_FALSE(SettlementDilog::exitShown());
  EXPECT_TRUE(tap.find("UIMenuLayer", "no settlement dialog"));
  EXPECT_EQ(SettlementDilog::current(), nullptr);
}

// --- picture -------------------------------------------------------------------------------------------

TEST_F(NoticesTest, VideoNoticeHandsTheLatestPreparedPictureToTheScreenOnTheUiThread) {
  FakeScreen screen;
  mgr->setScreen(&screen);
  emu::Picture& back = emu::pictures().back();
  back.width = 4;
  back.height = 2;
  back.pixels.assign(8, 0x1234);
  emu::pictures().publish();
  std::thread t([this] { mgr->setVideoDate(); });
  t.join();
  EXPECT_EQ(screen.width, 0);
  pf::UiQueue::drain();
  EXPECT_EQ(screen.width, 4);
  EXPECT_EQ(screen.height, 2);
  EXPECT_EQ(screen.first, 0x1234);
  EXPECT_EQ(screen.thread, std::this_thread::get_id());
  mgr->setScreen(nullptr);
  emu::pictures().clear();
}

// --- rich-text confirmation ----------------------------------------------------------------------------

TEST_F(NoticesTest, RichTextDialogShowsTheRunsAndConfirmRunsOnceAfterTheNodeIsGone) {
  std::vector<EmuManager::str_t> runs(3);
  runs[0].text = "Kick ";
  runs[1].text = "Li";
  runs[1].color[0] = 255, runs[1].color[1] = 200, runs[1].color[2] = 0;
  runs[2].text = " out?";
  int confirmed = 0;
  bool nodeGoneFirst = false;
  pf::Elem* dialog = nullptr;
  dialog = mgr->showDialogs(runs, [&] {
    ++confirmed;
    nodeGoneFirst = dialog->parent() == nullptr;
  });
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->parent(), scene());
  EXPECT_EQ(zOf(dialog), 999);
  auto visible = [&](const char* n) {
    pf::Elem* e = EmuManager::get_child_by_name(dialog, n);
    return e && e->visible();
  };
  EXPECT_TRUE(visible("Button_Cancel"));
  EXPECT_TRUE(visible("Button_Comfirm"));
  EXPECT_FALSE(visible("Button_Ok"));
  auto* content = dynamic_cast<pf::ui::Caption*>(EmuManager::get_child_by_name(dialog, "Text_Content"));
  ASSERT_NE(content, nullptr);
  EXPECT_FALSE(content->visible());
  EXPECT_EQ(content->text(), "Kick Li out?");
  auto* rich = dynamic_cast<pf::ui::RichCaption*>(content->parent()->child("RichText_Content"));
  ASSERT_NE(rich, nullptr);
  EXPECT_EQ(rich->localZ(), 10);
  EXPECT_EQ(rich->position().x, content->position().x);
  EXPECT_EQ(rich->position().y, content->position().y);
  ASSERT_EQ(rich->runs().size(), 3u);
  const pf::Color4B tc = content->textColor();
  for (size_t i = 0; i < 3; ++i) {
    const pf::ui::RichRun& r = rich->runs()[i];
    EXPECT_EQ(r.tag, int(i + 1));
    EXPECT_EQ(r.text, runs[i].text);
    EXPECT_EQ(r.font, "Marker Felt");
    EXPECT_EQ(r.size, content->fontSize());
    EXPECT_EQ(r.opacity, 255);
  }
  EXPECT_EQ(rich->runs()[0].color, pf::Color3B(tc.r, tc.g, tc.b));  // white runs take the text colour
  EXPECT_EQ(rich->runs()[1].color, pf::Color3B(255, 200, 0));
  capture("rich_dialog.png");

  pf::Touches::shared().tap(EmuManager::get_child_by_name(dialog, "Button_Comfirm"));
  EXPECT_EQ(confirmed, 1);
  EXPECT_TRUE(nodeGoneFirst);

  // Cancel only closes.
  pf::Elem* second = mgr->showDialogs(runs, [&] { ++confirmed; });
  pf::Loop::get().step(1);
  pf::Touches::shared().tap(EmuManager::get_child_by_name(second, "Button_Cancel"));
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(second->parent(), nullptr);
}

TEST_F(NoticesTest, OkOnlyDialogHasOneButtonThatConfirms) {
  std::vector<EmuManager::str_t> runs(1);
  runs[0].text = "Done";
  int confirmed = 0;
  pf::Elem* dialog = mgr->showDialogSure(runs, [&] { ++confirmed; });
  ASSERT_NE(dialog, nullptr);
  for (const char* hidden : {"Button_Cancel", "Button_Comfirm"})
    EXPECT_FALSE(EmuManager::get_child_by_name(dialog, hidden)->visible()) << hidden;
  pf::Elem* ok = EmuManager::get_child_by_name(dialog, "Button_Ok");
  ASSERT_TRUE(ok && ok->visible());
  pf::Loop::get().step(1);
  pf::Touches::shared().tap(ok);
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(dialog->parent(), nullptr);
}

TEST(ChildByName, DirectChildFirstThenDepthFirstInChildOrder) {
  pf::Loop::reset();
  pf::Elem* root = pf::Elem::create();
  pf::Elem* a = pf::Elem::create();
  pf::Elem* aDeep = pf::Elem::create();
  pf::Elem* b = pf::Elem::create();
  pf::Elem* bDeep = pf::Elem::create();
  pf::Elem* direct = pf::Elem::create();
  a->setName("a");
  aDeep->setName("x");
  b->setName("b");
  bDeep->setName("x");
  direct->setName("y");
  pf::Elem* yDeep = pf::Elem::create();
  yDeep->setName("y");
  a->addChild(aDeep);
  a->addChild(yDeep);
  b->addChild(bDeep);
  root->addChild(a);
  root->addChild(b);
  root->addChild(direct);
  EXPECT_EQ(EmuManager::get_child_by_name(root, "y"), direct);  // the direct child beats a deeper one
  EXPECT_EQ(EmuManager::get_child_by_name(root, "x"), aDeep);   // the first depth-first
  EXPECT_EQ(EmuManager::get_child_by_name(root, "none"), nullptr);
  EXPECT_EQ(EmuManager::get_child_by_name(nullptr, "x"), nullptr);
  pf::Loop::reset();
}

}  // namespace
