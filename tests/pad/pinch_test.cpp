// The two-finger gesture that slides the menu out and back: its distance rule, and real fingers through the
// engine's touch injection in a running session (the pad's controls see a touch first).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "controller/MoreToucheGesture.h"
#include "controller/UILayer.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/paths.h"
#include "engine/prefs.h"
#include "engine/ref.h"
#include "engine/touch.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "pad_env.h"
#include "session_env.h"

namespace {

// ---------------------------------------------------------------- the distance rule, handler by handler

struct Finger {
  enum Op { Down, Move, Up } op;
  int id;
  float x;  // fingers sit on one line: the distance is the difference of x
};

struct PinchCase {
  const char* what;
  std::vector<Finger> steps;
  std::vector<int> expectCalls;  // the menu's slides, in order: 0 out, 1 in
};

// Feeds the handlers as the engine would: every touch down is in the event, moves carry all of them.
std::vector<int> play(const std::vector<Finger>& steps) {
  std::vector<int> calls;
  pf::RefPtr<MoreToucheGesture> gp(MoreToucheGesture::create());
  MoreToucheGesture& g = *gp.get();
  g.setSlideForTest([&calls](bool in) { calls.push_back(in ? 1 : 0); });
  std::vector<std::unique_ptr<pf::Touch>> down;
  auto event = [&down] {
    pf::TouchEvent e;
    for (auto& t : down) e.all.push_back(t.get());
    return e;
  };
  for (const Finger& f : steps) {
    pf::Touch* t = nullptr;
    for (auto& d : down)
      if (d->id == f.id) t = d.get();
    if (f.op == Finger::Down) {
      down.push_back(std::make_unique<pf::Touch>());
      t = down.back().get();
      t->id = f.id;
      t->location = pf::Vec2(f.x, 300);
      pf::TouchEvent e = event();
      EXPECT_TRUE(g.onTouchesBegan(t, &e));
    } else if (f.op == Finger::Move) {
      if (t) t->location = pf::Vec2(f.x, 300);
      pf::TouchEvent e = event();
      g.onTouchesMoved(t, &e);
    } else {
      pf::Touch gone{f.id, pf::Vec2(f.x, 300), {}, {}};
      pf::TouchEvent e = event();
      g.onTouchesEnded(t ? t : &gone, &e);
      for (size_t i = 0; i < down.size(); ++i)
        if (down[i]->id == f.id) down.erase(down.begin() + long(i));
    }
  }
  return calls;
}

TEST(PinchRule, SpreadSlidesOutPinchSlidesInOncePerGesture) {
  using F = Finger;
  const PinchCase cases[] = {
      {"spread 300 to 520: out once, further moves do nothing",
       {{F::Down, 1, 100}, {F::Down, 2, 400}, {F::Move, 2, 620}, {F::Move, 2, 900}, {F::Move, 2, 100}},
       {0}},
      {"pinch 600 to 390: in", {{F::Down, 1, 100}, {F::Down, 2, 700}, {F::Move, 2, 490}}, {1}},
      {"exactly 200 either way: nothing",
       {{F::Down, 1, 100}, {F::Down, 2, 400}, {F::Move, 2, 600}, {F::Move, 2, 200}},
       {}},
      {"a gesture ended without trigger leaves nothing for the next landing",
       {{F::Down, 1, 100}, {F::Down, 2, 400}, {F::Up, 2, 400}, {F::Up, 1, 100}, {F::Down, 3, 100}, {F::Down, 4, 650}},
       {}},
      {"after that landing, movement still triggers from its own distance",
       {{F::Down, 1, 100}, {F::Down, 2, 400}, {F::Up, 2, 400}, {F::Up, 1, 100}, {F::Down, 3, 100}, {F::Down, 4, 650},
        {F::Move, 4, 860}},
       {0}},
      {"a third finger is ignored; lifting it ends the gesture",
       {{F::Down, 1, 100}, {F::Down, 2, 400}, {F::Down, 3, 900}, {F::Move, 3, 1200}, {F::Up, 3, 1200},
        {F::Move, 2, 700}},
       {}},
      {"one finger alone never slides", {{F::Down, 1, 100}, {F::Move, 1, 900}, {F::Move, 1, 0}}, {}},
      {"an end for an id never seen ends the gesture, nothing else",
       {{F::Down, 1, 100}, {F::Down, 2, 400}, {F::Up, 77, 0}, {F::Move, 2, 900}},
       {}},
  };
  for (const PinchCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(play(c.steps), c.expectCalls);
  }
}

TEST(PinchRule, StateAfterLandingAndTrigger) {
  MoreToucheGesture g;
  int calls = 0;
  g.setSlideForTest([&calls](bool) { ++calls; });
  pf::Touch a{5, pf::Vec2(100, 300), {}, {}}, b{9, pf::Vec2(100, 600), {}, {}};
  pf::TouchEvent e;
  e.all = {&a, &b};
  g.onTouchesBegan(&a, &e);
  EXPECT_EQ(g.firstTouchId(), 5);
  EXPECT_EQ(g.startDistance(), 0);
  g.onTouchesBegan(&b, &e);
  EXPECT_EQ(g.secondTouchId(), 9);
  EXPECT_EQ(g.startDistance(), 300);
  b.location = pf::Vec2(100, 90);  // 210 apart: k = -90
  g.onTouchesMoved(&b, &e);
  EXPECT_EQ(calls, 0);
  a.location = pf::Vec2(100, 700);  // 610 apart: k = 310
  g.onTouchesMoved(&a, &e);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(g.firstTouchId(), -1);
  EXPECT_EQ(g.secondTouchId(), -1);
  EXPECT_EQ(g.startDistance(), 0);
}

// ---------------------------------------------------------------- real fingers in a running session

class PinchSession : public ::testing::Test {
 protected:
  void SetUp() override {
    padenv::resetEngine(dir.path());
    pf::Files::mkdirs(dir.path() + "/app");
  }
  void TearDown() override {
    pf::Touches::shared().clear();
    st::resetSession();
    pf::Loop::reset();
  }
  bool start() {
    if (!st::loadTestCore("libfba.so")) return false;
    mgr = EmuManager::Instance();
    std::string rom = st::writeRom(dir, "game", "{}");
    st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("game")}, {"appPath", dir.path() + "/app/"}},
               "{\"romPath\":\"" + rom + "\",\"startMode\":0}");
    mgr->InitConfig();
    pf::Loop::get().run(mgr->createLoadingScene());
    return pf::Loop::get().stepUntil(
        [this] { return mgr->state() == EMU_STATE_RUN && mgr->engine()->totalFrames() > 5 && mgr->menuLayer(); },
        2000);
  }
  // The main menu's height once its slide has had time to finish (half a second at 60 frames a second).
  float menuY() {
    pf::Loop::get().step(40);
    return mgr->menuLayer()->m_mainMenu->position().y;
  }
  void fingers(pf::TouchPhase phase, const std::vector<std::pair<int, pf::Vec2>>& f) {
    auto& t = pf::Touches::shared();
    for (auto& x : f) {
      if (phase == pf::TouchPhase::Began) t.down(x.first, x.second);
      if (phase == pf::TouchPhase::Ended) t.up(x.first, x.second);
    }
    if (phase == pf::TouchPhase::Moved) t.move(f);
    pf::Loop::get().step(1);
  }
  pf::Vec2 centreOf(const char* name) {
    pf::Elem* w = mgr->uiLayer()->padNode()->find(name);
    EXPECT_NE(w, nullptr) << name;
    if (!w) return pf::Vec2();
    pf::Rect r = w->worldBox();
    return pf::Vec2(r.midX(), r.midY());
  }

  st::TempDir dir;
  EmuManager* mgr = nullptr;
};

TEST_F(PinchSession, TwoFingersOnThePictureSlideTheMenuOutAndBackIn) {
  ASSERT_TRUE(start());
  ASSERT_NE(mgr->menuLayer()->m_mainMenu, nullptr);
  const float home = menuY();
  const float h = pf::Loop::get().display().windowSize().height;
  using P = pf::TouchPhase;
  // Spread: 300 apart, opened in small steps to 560.
  fingers(P::Began, {{1, pf::Vec2(450, 420)}, {2, pf::Vec2(750, 420)}});
  for (int x = 0; x <= 130; x += 26) fingers(P::Moved, {{1, pf::Vec2(450 - x, 420)}, {2, pf::Vec2(750 + x, 420)}});
  EXPECT_EQ(menuY(), h);
  // Moving on in the same gesture slides nothing more, lifting changes nothing.
  fingers(P::Moved, {{1, pf::Vec2(100, 420)}, {2, pf::Vec2(1180, 420)}});
  fingers(P::Ended, {{1, pf::Vec2(100, 420)}, {2, pf::Vec2(1180, 420)}});
  EXPECT_EQ(menuY(), h);
  // Pinch: 600 apart to 380.
  fingers(P::Began, {{3, pf::Vec2(420, 500)}, {4, pf::Vec2(1020, 500)}});
  for (int x = 0; x <= 110; x += 22) fingers(P::Moved, {{3, pf::Vec2(420 + x, 500)}, {4, pf::Vec2(1020 - x, 500)}});
  fingers(P::Ended, {{3, pf::Vec2(530, 500)}, {4, pf::Vec2(910, 500)}});
  EXPECT_EQ(menuY(), home);
}

TEST_F(PinchSession, AFingerOnAPadButtonIsThePadsNotTheGesturesAndStrayIdsAreDropped) {
  ASSERT_TRUE(start());
  const float home = menuY();
  using P = pf::TouchPhase;
  const pf::Vec2 a = centreOf("BUTTON_A");
  // The first finger presses A: the gesture never sees it, so one free finger cannot make a pinch.
  fingers(P::Began, {{1, a}, {2, pf::Vec2(a.x - 300, 600)}});
  EXPECT_NE(mgr->uiLayer()->getKey(0) & 0x10u, 0u);
  fingers(P::Moved, {{1, a}, {2, pf::Vec2(a.x - 900, 600)}});
  EXPECT_EQ(menuY(), home);
  fingers(P::Ended, {{1, a}, {2, pf::Vec2(a.x - 900, 600)}});
  EXPECT_EQ(mgr->uiLayer()->getKey(0) & 0x10u, 0u);
  // Moves and ends of ids that never landed are dropped; a real gesture afterwards still works.
  fingers(P::Moved, {{41, pf::Vec2(10, 10)}, {42, pf::Vec2(1200, 700)}});
  fingers(P::Ended, {{41, pf::Vec2(10, 10)}});
  fingers(P::Began, {{5, pf::Vec2(450, 420)}, {6, pf::Vec2(750, 420)}});
  fingers(P::Moved, {{5, pf::Vec2(300, 420)}, {6, pf::Vec2(900, 420)}});
  fingers(P::Ended, {{5, pf::Vec2(300, 420)}, {6, pf::Vec2(900, 420)}});
  EXPECT_EQ(menuY(), pf::Loop::get().display().windowSize().height);
}

}  // namespace
