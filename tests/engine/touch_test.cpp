/*
 * Injects finger events and checks which listeners hear them and in what order. down, move, up and
 * cancel only queue an event; loop().step() or dispatchNow() delivers it. A one-by-one listener
 * decides in onBegan whether it claims a finger and then gets that finger's later events, and with
 * swallow set it keeps them from listeners further down. All-at-once listeners get whole groups of
 * touches. Most tests compare the text log kept by Recorder with an expected list.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/touch.h"
#include "fixture.h"

using namespace pf;

namespace {

// Its listeners hold a pointer to this object and write into `log`, so it must stay in place while
// they can still be called.
struct Recorder {
  std::vector<std::string> log;
  std::shared_ptr<TouchListener> oneByOne(const std::string& name, bool claim, bool swallow) {
    auto l = TouchListener::oneByOne();
    l->swallow = swallow;
    l->onBegan = [this, name, claim](Touch* t, TouchEvent* e) {
      // The entry reads name, phase, finger id, then the number of fingers down: "top:began1/1".
      // Claiming only affects later events, so a listener that refuses still logs its "began".
      log.push_back(name + ":began" + std::to_string(t->id) + "/" + std::to_string(e->all.size()));
      return claim;
    };
    l->onMoved = [this, name](Touch* t, TouchEvent* e) {
      log.push_back(name + ":moved" + std::to_string(t->id) + "/" + std::to_string(e->all.size()));
    };
    l->onEnded = [this, name](Touch* t, TouchEvent*) { log.push_back(name + ":ended" + std::to_string(t->id)); };
    l->onCancelled = [this, name](Touch* t, TouchEvent*) { log.push_back(name + ":cancelled" + std::to_string(t->id)); };
    return l;
  }
  std::shared_ptr<TouchListener> allAtOnce(const std::string& name) {
    auto l = TouchListener::allAtOnce();
    auto rec = [this, name](const char* ph) {
      return [this, name, ph](const std::vector<Touch*>& ts, TouchEvent*) {
        // The number here is how many touches came in the call, not a finger id.
        log.push_back(name + ":" + ph + std::to_string(ts.size()));
      };
    };
    l->onTouchesBegan = rec("began");
    l->onTouchesMoved = rec("moved");
    l->onTouchesEnded = rec("ended");
    l->onTouchesCancelled = rec("cancelled");
    return l;
  }
};

using Log = std::vector<std::string>;

}  // namespace

// `elem` makes a 100 x 100 box at the origin, so all of them overlap and only z decides which is
// on top.
class TouchTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    stage = runStage();
  }
  Elem* elem(int z = 0) {
    Elem* e = Elem::create();
    e->setContentSize(Size(100, 100));
    stage->addChild(e, z);
    return e;
  }
  Touches& hub() { return Touches::shared(); }
  Stage* stage = nullptr;
  Recorder rec;
};

// Two element listeners: `top` is drawn above `low`. Each row sets how they answer and what reaches whom.
TEST_F(TouchTest, ClaimSwallowAndOrderTable) {
  // In "refuse passes on", top hears the touch first but returns false, so it gets no move or end;
  // low claims without swallowing, so the group listener still hears each phase. In "lower claimer
  // swallows" low shuts out the group listener. When nobody claims, the group listener gets the
  // whole gesture.
  struct Row {
    const char* what;
    bool topClaims, topSwallows, lowClaims, lowSwallows;
    Log expect;
  } rows[] = {
      {"claim and swallow", true, true, true, false, {"top:began1/1", "top:moved1/1", "top:ended1"}},
      {"refuse passes on", false, true, true, false,
       {"top:began1/1", "low:began1/1", "all:began1", "low:moved1/1", "all:moved1", "low:ended1", "all:ended1"}},
      {"lower claimer swallows", false, false, true, true, {"top:began1/1", "low:began1/1", "low:moved1/1", "low:ended1"}},
      {"share without swallow", true, false, true, false,
       {"top:began1/1", "low:began1/1", "all:began1", "top:moved1/1", "low:moved1/1", "all:moved1", "top:ended1",
        "low:ended1", "all:ended1"}},
      {"nobody claims", false, false, false, false,
       {"top:began1/1", "low:began1/1", "all:began1", "all:moved1", "all:ended1"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    rec.log.clear();
    Elem* low = elem(0);
    Elem* top = elem(1);
    hub().add(rec.oneByOne("low", r.lowClaims, r.lowSwallows), low);
    hub().add(rec.oneByOne("top", r.topClaims, r.topSwallows), top);
    hub().add(rec.allAtOnce("all"), stage);
    // Three events queued within one frame: the step must deliver them one after another, not
    // merge them.
    hub().down(1, Vec2(50, 50));
    hub().move(1, Vec2(55, 50));
    hub().up(1, Vec2(55, 50));
    loop().step(1);
    const Log& expect = r.expect;
    EXPECT_EQ(rec.log, expect);
    stage->removeChild(low);
    stage->removeChild(top);
    // The stage lives on through all rows. Without this the next row would have two "all"
    // listeners.
    hub().removeFor(stage);
    loop().step(1);
  }
}

TEST_F(TouchTest, FixedNegativeThenElementsTopmostFirstThenFixedPositive) {
  Elem* a = elem(0);
  Elem* b = elem(5);
  Elem* child = Elem::create();
  a->addChild(child, 1);  // drawn above a, below b
  hub().addFixed(rec.oneByOne("fixed+1", false, false), 1);
  hub().add(rec.oneByOne("a", false, false), a);
  hub().addFixed(rec.oneByOne("fixed-1", false, false), -1);
  hub().add(rec.oneByOne("b", false, false), b);
  hub().add(rec.oneByOne("child", false, false), child);
  hub().addFixed(rec.oneByOne("fixed-2", false, false), -2);
  // Nobody claims, so the touch travels the whole chain and the log shows the full order.
  hub().down(1, Vec2(10, 10));
  hub().dispatchNow();
  EXPECT_EQ(rec.log, (Log{"fixed-2:began1/1", "fixed-1:began1/1", "b:began1/1", "child:began1/1", "a:began1/1",
                          "fixed+1:began1/1"}));

  // Borrowing b's draw priority puts a's second listener with b.
  rec.log.clear();
  auto borrowed = rec.oneByOne("a-as-b", false, false);
  borrowed->setPriorityElem(b);
  hub().add(borrowed, a);
  hub().down(2, Vec2(10, 10));
  hub().dispatchNow();
  // Entries 0 and 1 are the two fixed negative listeners. The first finger is still down, hence 2
  // after the slash.
  EXPECT_EQ(rec.log[2], "b:began2/2");
  EXPECT_EQ(rec.log[3], "a-as-b:began2/2");
}

// Every listener would claim and none swallows, so a missing entry can only mean that it was
// skipped. A hidden parent is enough to rule out its child.
TEST_F(TouchTest, HiddenDisabledAndOffStageAreSkippedOpacityIsNot) {
  Elem* hiddenParent = elem();
  Elem* inHidden = Elem::create();
  hiddenParent->addChild(inHidden);
  hiddenParent->setVisible(false);
  Elem* self = elem();
  self->setVisible(false);
  Elem* transparent = elem();
  transparent->setOpacity(0);
  Elem* off = Elem::create();
  // It has no parent to hold it, so the test keeps a reference until the end.
  off->retain();
  Elem* disabledOwner = elem();
  hub().add(rec.oneByOne("inHidden", true, false), inHidden);
  hub().add(rec.oneByOne("self", true, false), self);
  hub().add(rec.oneByOne("transparent", true, false), transparent);
  hub().add(rec.oneByOne("off", true, false), off);
  auto dis = rec.oneByOne("disabled", true, false);
  dis->enabled = false;
  hub().add(dis, disabledOwner);
  hub().down(1, Vec2(1, 1));
  hub().dispatchNow();
  EXPECT_EQ(rec.log, (Log{"transparent:began1/1"}));
  off->release();
}

TEST_F(TouchTest, MovesGoToTheClaimerOnlyAndTwoFingerMoveCarriesBoth) {
  Elem* a = elem(1);
  Elem* b = elem(0);
  std::vector<size_t> moveSizes;
  auto pad = TouchListener::oneByOne();
  // Claims finger 1 only, so finger 2 goes on to "other" alone.
  pad->onBegan = [](Touch* t, TouchEvent*) { return t->id == 1; };
  pad->onMoved = [&](Touch* t, TouchEvent* e) {
    rec.log.push_back("pad:moved" + std::to_string(t->id));
    moveSizes.push_back(e->all.size());
  };
  hub().add(pad, a);
  hub().add(rec.oneByOne("other", true, false), b);
  auto pinch = TouchListener::allAtOnce();
  std::vector<std::pair<Vec2, Vec2>> pinchSeen;
  pinch->onTouchesMoved = [&](const std::vector<Touch*>& ts, TouchEvent* e) {
    ASSERT_EQ(e->all.size(), 2u);
    EXPECT_EQ(e->all[0]->id, 1);  // landing order
    EXPECT_EQ(e->all[1]->id, 2);
    if (ts.size() == 2) pinchSeen.push_back({ts[0]->location, ts[1]->location});
  };
  hub().add(pinch, stage);
  hub().down(1, Vec2(10, 10));
  hub().down(2, Vec2(90, 90));
  // Both fingers move in one call, so the group listener gets them together. The pad is called for
  // its own finger only, yet its event still lists both, which is why moveSizes holds a single 2.
  hub().move({{1, Vec2(5, 5)}, {2, Vec2(95, 95)}});
  loop().step(1);
  EXPECT_EQ(rec.log, (Log{"other:began1/1", "other:began2/2", "pad:moved1", "other:moved1/2", "other:moved2/2"}));
  EXPECT_EQ(moveSizes, (std::vector<size_t>{2}));
  ASSERT_EQ(pinchSeen.size(), 1u);
  EXPECT_EQ(pinchSeen[0].first, Vec2(5, 5));
  EXPECT_EQ(pinchSeen[0].second, Vec2(95, 95));
  auto act = hub().active();
  ASSERT_EQ(act.size(), 2u);
  EXPECT_EQ(act[0].start, Vec2(10, 10));
  // `previous` is the place before the latest move, `start` the landing point; after just one move
  // they are equal.
  EXPECT_EQ(act[0].previous, Vec2(10, 10));
  EXPECT_EQ(act[0].location, Vec2(5, 5));
  hub().cancel(1);
  hub().up(2, Vec2(95, 95));
  loop().step(1);
  EXPECT_TRUE(hub().active().empty());
}

TEST_F(TouchTest, InjectionFromAnotherThreadArrivesNextFrameAndTapHitsTheElement) {
  Elem* e = elem();
  e->setPosition(300, 200);
  Vec2 at;
  auto l = TouchListener::oneByOne();
  l->onBegan = [&](Touch* t, TouchEvent*) {
    at = t->location;
    rec.log.push_back("began");
    return true;
  };
  l->onEnded = [&](Touch*, TouchEvent*) { rec.log.push_back("ended"); };
  hub().add(l, e);
  std::thread([&] {
    Touches::shared().down(3, Vec2(1, 2));
    Touches::shared().up(3, Vec2(1, 2));
  }).join();
  // Posting from another thread does not call listeners; they run in the next step on this thread.
  EXPECT_TRUE(rec.log.empty());
  loop().step(1);
  EXPECT_EQ(rec.log, (Log{"began", "ended"}));
  hub().tap(e);
  // tap() aims at the middle of the element, (300 + 50, 200 + 50), and delivers before it returns.
  EXPECT_EQ(at, Vec2(350, 250));

  // A listener removed inside its own callback is safe and hears nothing more.
  l->onBegan = [&](Touch*, TouchEvent*) {
    // The claim returned below has no effect any more: "ended" would be logged if the listener
    // still received the lift.
    hub().remove(l);
    return true;
  };
  rec.log.clear();
  hub().tap(e);
  EXPECT_TRUE(rec.log.empty());
  EXPECT_FALSE(l->registered());
}

// The panel turns its overridden handlers into a listener. onTouchBegan must return true for
// onTouchEnded to follow, and after setTouchEnabled(false) a tap reaches neither.
TEST_F(TouchTest, PanelForwardsToItsHandlers) {
  struct Pad : Panel {
    int began = 0, ended = 0;
    bool onTouchBegan(Touch*, TouchEvent*) override {
      ++began;
      return true;
    }
    void onTouchEnded(Touch*, TouchEvent*) override { ++ended; }
  };
  Pad* p = make<Pad>();
  stage->addChild(p);
  p->setTouchEnabled(true, true, true);
  hub().tap(p);
  EXPECT_EQ(p->began, 1);
  EXPECT_EQ(p->ended, 1);
  p->setTouchEnabled(false);
  hub().tap(p);
  EXPECT_EQ(p->began, 1);
}
