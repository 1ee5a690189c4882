/*
 * Runs timed motions on an element and checks its properties at chosen frames. A test builds a
 * motion with the act functions, hands it to run() and steps the loop; at 60 frames a second a
 * duration of 0.5 s ends on frame 30. Motions given to one element run side by side, while
 * sequence, repeat and forever nest others inside them. They advance only while the element is on
 * stage.
 */
#include <gtest/gtest.h>

#include "engine/motion.h"
#include "engine/pic.h"
#include "engine/tex.h"
#include "fixture.h"

using namespace pf;

// The parent holds the reference to `e`, so a test that takes it off the stage must retain it
// first.
class MotionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    stage = runStage();
    e = Elem::create();
    stage->addChild(e);
  }
  Stage* stage = nullptr;
  Elem* e = nullptr;
};

// The longest motion lasts 1.1 s, or 66 frames, so all are over after 90. Plain equality is meant:
// a finished motion must land on its target itself, not on a sum of small steps.
TEST_F(MotionTest, EndValuesAreExact) {
  e->setPosition(3, 7);
  e->run(act::together({act::moveTo(0.7f, Vec2(101.3f, -20.1f)), act::scaleTo(0.9f, 1.7f, 0.3f),
                        act::fadeTo(1.1f, 77), act::rotateTo(0.3f, 45.5f)}));
  loop().step(30);
  EXPECT_NE(e->position(), Vec2(101.3f, -20.1f));  // mid-way
  loop().step(60);
  EXPECT_EQ(e->position(), Vec2(101.3f, -20.1f));
  EXPECT_EQ(e->scaleX(), 1.7f);
  EXPECT_EQ(e->scaleY(), 0.3f);
  EXPECT_EQ(e->opacity(), 77);
  EXPECT_EQ(e->rotation(), 45.5f);
  EXPECT_EQ(e->motionCount(), 0u);
}

TEST_F(MotionTest, MoveByAndFadesAndLinearTiming) {
  e->setPosition(10, 10);
  e->setOpacity(0);
  e->run(act::moveBy(1.0f, Vec2(60, -30)));
  e->run(act::fadeIn(1.0f));
  // Half way: (10, 10) plus half of (60, -30) is (40, -5), and half of 255 is 127.5, hence the
  // tolerance of 1 for the opacity.
  loop().step(30);
  EXPECT_NEAR(e->position().x, 40, 1e-3);
  EXPECT_NEAR(e->position().y, -5, 1e-3);
  EXPECT_NEAR(e->opacity(), 128, 1);
  loop().step(30);
  EXPECT_EQ(e->position(), Vec2(70, -20));
  EXPECT_EQ(e->opacity(), 255);
  e->run(act::fadeOut(0.5f));
  loop().step(30);
  EXPECT_EQ(e->opacity(), 0);
}

// Parts without duration use up no frame. "a" runs in the first frame, the 0.5 s delay ends on
// frame 30 and "b" runs in that same frame, and 0.25 s more are 15 frames, which puts "c" at 45.
TEST_F(MotionTest, CallRunsAtItsPlaceInASequence) {
  std::vector<std::pair<std::string, uint64_t>> log;
  uint64_t f0 = loop().frame();
  e->run(act::sequence({act::call([&] { log.push_back({"a", loop().frame() - f0}); }), act::delay(0.5f),
                        act::call([&] { log.push_back({"b", loop().frame() - f0}); }), act::moveTo(0.25f, Vec2(5, 5)),
                        act::call([&] { log.push_back({"c", loop().frame() - f0}); })}));
  loop().step(60);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], std::make_pair(std::string("a"), uint64_t(1)));
  EXPECT_EQ(log[1], std::make_pair(std::string("b"), uint64_t(30)));
  EXPECT_EQ(log[2], std::make_pair(std::string("c"), uint64_t(45)));
}

TEST_F(MotionTest, FadeThenRemovalRemovesAtFrame180) {
  e->run(act::sequence({act::fadeOut(3.0f), act::removeSelf()}));
  // One frame before the end 1/180 of the opacity is left, about 1.4 of 255, so it is still above
  // 0.
  loop().step(179);
  EXPECT_EQ(e->parent(), stage);
  EXPECT_GT(e->opacity(), 0);
  // The next frame drops the parent's reference; without this one the checks below would read a
  // freed element.
  e->retain();
  loop().step(1);
  EXPECT_EQ(e->parent(), nullptr);
  EXPECT_EQ(e->opacity(), 0);
  EXPECT_EQ(e->motionCount(), 0u);
  e->release();
}

TEST_F(MotionTest, RepeatForeverStopAllAndListing) {
  int calls = 0;
  // Three rounds of 0.1 s are over after 18 frames. The other 42 show that no fourth call follows.
  e->run(act::repeat(act::sequence({act::delay(0.1f), act::call([&] { ++calls; })}), 3));
  loop().step(60);
  EXPECT_EQ(calls, 3);

  int spins = 0;
  Motion* m = act::forever(act::sequence({act::rotateTo(0.5f, 180), act::rotateTo(0.5f, 360),
                                          act::call([&] { ++spins; })}));
  m->setTag(5);
  e->run(m);
  // The spinner keeps turning one way: after each round it is back at a multiple of 360 and never goes back.
  float last = e->rotation();
  bool monotonic = true;
  for (int i = 0; i < 120; ++i) {
    loop().step(1);
    float r = std::fmod(e->rotation(), 360.0f);
    // A round takes 60 frames at 6 degrees each. On its last frame (i = 59, 119) the angle reaches
    // a multiple of 360 and the remainder drops from about 354 to 0, which is not turning back, so
    // those frames are left out.
    if (i % 60 != 59 && r + 1e-3f < std::fmod(last, 360.0f) && std::fmod(last, 360.0f) < 359) monotonic = false;
    last = e->rotation();
  }
  EXPECT_EQ(spins, 2);
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(Motions::shared().listing(e),
            (std::vector<std::string>{"forever(sequence(rotateTo,rotateTo,call))"}));
  e->stopMotionByTag(5);
  EXPECT_EQ(e->motionCount(), 0u);

  // A huge repeat of a part that takes no time runs once a frame, not all at once.
  int ticks = 0;
  e->run(act::repeat(act::call([&] { ++ticks; }), 0xffffffffu));
  // A second, long motion, so that stopAllMotions() has more than one to stop.
  e->run(act::delay(100));
  loop().step(3);
  EXPECT_EQ(ticks, 3);
  e->stopAllMotions();
  EXPECT_EQ(e->motionCount(), 0u);
}

// A motion drives one element at a time, so running it again gives nullptr; a clone has its own
// progress and may run elsewhere at the same moment.
TEST_F(MotionTest, CloneIsIndependentAndMotionsWaitOffStage) {
  Motion* m = act::moveBy(0.5f, Vec2(10, 0));
  Motion* c = m->clone();
  Elem* other = Elem::create();
  stage->addChild(other);
  e->run(m);
  other->run(c);
  EXPECT_EQ(e->run(m), nullptr);  // already running
  loop().step(30);
  EXPECT_EQ(e->position(), Vec2(10, 0));
  EXPECT_EQ(other->position(), Vec2(10, 0));

  e->retain();
  stage->removeChild(e, false);
  // Started while off stage: it is accepted but makes no progress until the element is added
  // again, then takes its full 30 frames.
  e->run(act::moveBy(0.5f, Vec2(10, 0)));
  loop().step(30);
  EXPECT_EQ(e->position(), Vec2(10, 0));  // off stage: waits
  stage->addChild(e);
  loop().step(30);
  EXPECT_EQ(e->position(), Vec2(20, 0));
  e->release();
  // A null part makes the whole sequence null.
  EXPECT_EQ(act::sequence({act::delay(1), nullptr}), nullptr);
}

TEST_F(MotionTest, FlipbookShowsEachFrame) {
  std::vector<Tex*> frames;
  for (int i = 0; i < 3; ++i) {
    // Red sits in the lowest byte and alpha in the highest, giving reds of 40, 80 and 120.
    uint32_t px = 0xff000000u | (uint32_t(i + 1) * 40);
    frames.push_back(Tex::create(PixelFormat::RGBA8888, &px, 1, 1));
  }
  Pic* p = Pic::create(frames[0]);
  stage->addChild(p);
  p->run(act::flipbook(frames, 0.25f));
  std::vector<Tex*> seen;
  // Three pictures of 0.25 s are 15 frames each, 45 in all. `seen` grows only when the texture
  // changes, so it equals `frames` only if each is shown in turn and the last one stays.
  for (int i = 0; i < 45; ++i) {
    loop().step(1);
    if (seen.empty() || seen.back() != p->texture()) seen.push_back(p->texture());
  }
  EXPECT_EQ(seen, frames);
}
