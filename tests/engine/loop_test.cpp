/*
 * Drives the main loop frame by frame and checks what happens in which frame. Work is registered
 * on a stage element, the UI queue or the render hook, then loop().step(n) runs n fixed frames of
 * 1/60 s and the test looks at counters, logs or framebuffer pixels. Inside a frame the order is
 * updates, timers, motions, queued closures, then the hook. Since time is counted in frames,
 * expected fire counts can be worked out exactly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/motion.h"
#include "engine/render.h"
#include "engine/sched.h"
#include "engine/uiqueue.h"
#include "fixture.h"

using namespace pf;

using LoopTest = EngineTest;

TEST_F(LoopTest, KeepFrameDecidesWhetherTheHookPixelSurvives) {
  runStage();
  bool draw = true;
  loop().setRenderHook([&] {
    if (!draw) return;
    Canvas* c = currentCanvas();
    ASSERT_NE(c, nullptr);
    c->fillRect(Rect(10, 10, 4, 4), Affine(), Color4B(255, 0, 0));
  });
  // The scene's y runs upwards but framebuffer rows count from the top. The rectangle covers y 10
  // to 13, so row 720 - 12 = 708 lies inside it.
  const int px = 11, py = 720 - 12;
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    draw = true;
    loop().step(1);
    EXPECT_EQ(loop().framebuffer().pixel(px, py), 0xff0000ffu);
    Loop::setKeepFrame(keep);
    // With the hook silent, a red pixel can only be left over from the frame before; a cleared
    // frame gives opaque black.
    draw = false;
    loop().step(1);
    EXPECT_EQ(loop().framebuffer().pixel(px, py), keep ? 0xff0000ffu : 0x000000ffu);
    // The setting belongs to the class, not to one loop object, so it is put back before anything
    // else runs.
    Loop::setKeepFrame(false);
  }
}

// replace() only records the wish. The frame that asked still finishes and draws with the old
// stage (black), and the next frame runs and draws the new one (green).
TEST_F(LoopTest, StageSwitchAskedInAnUpdateShowsNextFrame) {
  Stage* a = runStage();
  RefPtr<Stage> keepA(a);  // the loop lets go of the old stage at the switch
  Stage* b = Stage::create();
  b->addChild(ColorBox::create(Color4B(0, 255, 0), Size(1280, 720)));
  Probe* p = Probe::create();
  a->addChild(p);
  p->scheduleUpdate();
  uint64_t askedAt = 0;
  p->onUpdate = [&](float) {
    // The frame number doubles as a "done" flag. That works because the counter has already moved
    // on when updates run, so it is not 0 here.
    if (askedAt) return;
    askedAt = loop().frame();
    loop().replace(b);
    EXPECT_EQ(loop().running(), a);  // still the old one
  };
  loop().step(1);
  EXPECT_EQ(loop().running(), a);
  EXPECT_EQ(loop().framebuffer().pixel(640, 360), 0x000000ffu);
  loop().step(1);
  EXPECT_EQ(loop().running(), b);
  EXPECT_TRUE(b->onStage());
  EXPECT_FALSE(a->onStage());
  EXPECT_EQ(loop().framebuffer().pixel(640, 360), 0x00ff00ffu);
}

// Each source adds one word, so a single step yields the order of the phases. The timer interval
// of 0 makes it due in the first frame, and a call motion takes no time, so both show up in that
// one step.
TEST_F(LoopTest, FrameStepRunsInOrder) {
  Stage* s = runStage();
  std::vector<std::string> order;
  Probe* p = Probe::create();
  s->addChild(p);
  p->scheduleUpdate();
  p->onUpdate = [&](float) { order.push_back("update"); };
  p->schedule("t", [&](float) { order.push_back("timer"); }, 0.0f);
  p->run(act::call([&] { order.push_back("motion"); }));
  UiQueue::post([&] { order.push_back("queue"); });
  loop().setRenderHook([&] { order.push_back("hook"); });
  loop().step(1);
  EXPECT_EQ(order, (std::vector<std::string>{"update", "timer", "motion", "queue", "hook"}));
}

// A paused loop still counts its frames, hence step(3) returns 3, but updates do not run and the
// queue is not drained. The queued closure is kept and runs in the first frame after resume().
TEST_F(LoopTest, EndStopsAfterTheCurrentFramePauseOnlyDraws) {
  Stage* s = runStage();
  Probe* p = Probe::create();
  s->addChild(p);
  p->scheduleUpdate();
  int queued = 0;
  loop().pause();
  UiQueue::post([&] { ++queued; });
  EXPECT_EQ(loop().step(3), 3);
  EXPECT_EQ(p->updates, 0);
  EXPECT_EQ(queued, 0);
  loop().resume();
  loop().step(1);
  EXPECT_EQ(p->updates, 1);
  EXPECT_EQ(queued, 1);

  p->onUpdate = [&](float) { loop().end(); };
  // end() is called in the first of the five frames; that frame completes and is counted, the
  // other four are not run. From then on step() returns 0.
  EXPECT_EQ(loop().step(5), 1);
  EXPECT_TRUE(loop().ended());
  EXPECT_EQ(loop().step(1), 0);
}

// Producers only post. The closures run inside step() on this thread, so `seen` is written by one
// thread and needs no lock. Order is promised per producer, not between producers.
TEST_F(LoopTest, UiQueueFromEightThreadsRunsEachOnceInPerThreadOrder) {
  constexpr int kThreads = 8, kPosts = 1000;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t, &seen] {
      for (int i = 0; i < kPosts; ++i) UiQueue::post([t, i, &seen] { seen[t].push_back(i); });
    });
  // Drain through the loop while the producers run, until every closure ran (bounded).
  auto total = [&] {
    size_t n = 0;
    for (auto& v : seen) n += v.size();
    return n;
  };
  bool all = false;
  // The bound turns a lost closure into a failed assertion instead of an endless loop.
  for (int f = 0; f < 100000 && !all; ++f) {
    loop().step(1);
    all = total() == size_t(kThreads) * kPosts;
  }
  for (auto& t : ts) t.join();
  // After the joins nobody can post any more, so this last step picks up whatever is left.
  loop().step(1);
  ASSERT_EQ(total(), size_t(kThreads) * kPosts);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
}

// A drain handles only what was queued before it began. A closure that posts another therefore
// cannot keep a frame busy for ever: the inner one waits for the second step.
TEST_F(LoopTest, ClosurePostedDuringDrainRunsNextFrameLeftoversDieUnrun) {
  int inner = 0;
  UiQueue::post([&] { UiQueue::post([&] { ++inner; }); });
  loop().step(1);
  EXPECT_EQ(inner, 0);
  loop().step(1);
  EXPECT_EQ(inner, 1);
  auto token = std::make_shared<int>(0);
  UiQueue::post([token, &inner] { ++inner; });
  // One reference is the local, the other the copy inside the queued closure. Falling back to 1
  // after clear() shows that the closure itself was destroyed.
  EXPECT_EQ(token.use_count(), 2);
  UiQueue::clear();
  EXPECT_EQ(token.use_count(), 1);  // destroyed, unrun
  EXPECT_EQ(inner, 1);
}

// The first fire comes one full interval after scheduling, so 10 s give 10 / 1 = 10, 10 / 2 = 5
// and 10 / 4 = 2 fires. The 1 s and 2 s timers are due exactly on frame 600, so rounding errors in
// summed frame times must not push that last fire out.
TEST_F(LoopTest, TimersOverTenSecondsFireExactCounts) {
  Stage* s = runStage();
  Elem* e = Elem::create();
  s->addChild(e);
  struct Case {
    const char* key;
    float interval;
    bool once;
    int expect;
  } cases[] = {{"1s", 1.0f, false, 10}, {"2s", 2.0f, false, 5}, {"4s", 4.0f, false, 2}, {"0.3s once", 0.3f, true, 1}};
  std::map<std::string, int> fired;
  for (auto& c : cases) {
    // The key is copied into the closure because the timer outlives this loop pass.
    auto fn = [&fired, k = std::string(c.key)](float) { ++fired[k]; };
    if (c.once) e->scheduleOnce(c.key, fn, c.interval);
    else e->schedule(c.key, fn, c.interval);
  }
  loop().step(600);  // 10 s of 1/60 s frames
  for (auto& c : cases) EXPECT_EQ(fired[c.key], c.expect) << c.key;
  EXPECT_FALSE(e->isScheduled("0.3s once"));
}

TEST_F(LoopTest, TimerRulesReplaceRepeatDelayAndOneFirePerFrame) {
  Stage* s = runStage();
  Elem* e = Elem::create();
  s->addChild(e);
  int a = 0, b = 0, fast = 0, rep = 0;
  e->schedule("k", [&](float) { ++a; }, 0.5f);
  e->schedule("k", [&](float) { ++b; }, 0.5f);  // replaces
  e->schedule("fast", [&](float) { ++fast; }, 0.001f);
  e->schedule("rep", [&](float) { ++rep; }, 0.1f, 2, 1.0f);  // first at 1 s, then 2 more
  // 120 frames are 2 s. "k" fires at 0.5, 1, 1.5 and 2 s; "rep" at about 1, 1.1 and 1.2 s.
  loop().step(120);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(fast, 120);  // at most one fire per frame
  EXPECT_EQ(rep, 3);
  // "k" counts once despite two schedule calls, and "rep" left the list after its last fire, so
  // "k" and "fast" remain.
  EXPECT_EQ(Scheduler::shared().timerCount(e), 2u);
  e->unscheduleAll();
  EXPECT_EQ(Scheduler::shared().timerCount(e), 0u);
}

TEST_F(LoopTest, UpdatesAndTimersRunOnlyOnStage) {
  Stage* s = runStage();
  Probe* p = Probe::create();
  // The probe has no parent at first and again after removeChild, so the test needs its own
  // reference to keep it alive across those frames.
  p->retain();
  int fired = 0;
  p->scheduleUpdate();
  p->schedule("t", [&](float) { ++fired; }, 0.5f);
  loop().step(60);  // not on stage: nothing runs, no time accumulates
  EXPECT_EQ(p->updates, 0);
  EXPECT_EQ(fired, 0);
  s->addChild(p);
  // 30 frames are exactly one 0.5 s interval. Had the 60 frames off stage counted, the timer would
  // have fired earlier and more than once.
  loop().step(30);
  EXPECT_EQ(p->updates, 30);
  EXPECT_EQ(fired, 1);
  s->removeChild(p, false);  // without clean-up: kept, paused
  loop().step(60);
  EXPECT_EQ(p->updates, 30);
  s->addChild(p);
  loop().step(1);
  EXPECT_EQ(p->updates, 31);
  p->release();
}

// stepUntil() gives true as soon as the condition holds, here after 10 frames, and false once its
// limit is used up, here after 5 more. The clock is the frame number divided by 60, so it does not
// depend on how fast the test runs.
TEST_F(LoopTest, StepUntilIsBoundedAndClockIsFixed) {
  runStage();
  uint64_t start = loop().frame();
  EXPECT_TRUE(loop().stepUntil([&] { return loop().frame() >= start + 10; }, 100));
  EXPECT_EQ(loop().frame(), start + 10);
  EXPECT_FALSE(loop().stepUntil([] { return false; }, 5));
  EXPECT_EQ(loop().frame(), start + 15);
  EXPECT_FLOAT_EQ(loop().dt(), 1.0f / 60);
  EXPECT_NEAR(loop().time(), (start + 15) / 60.0, 1e-9);
  EXPECT_FALSE(loop().info("gl.version").empty());
  EXPECT_TRUE(onUiThread());
  // Starts as true so that the check below fails unless the other thread really wrote its answer.
  bool other = true;
  std::thread([&] { other = onUiThread(); }).join();
  EXPECT_FALSE(other);
}
