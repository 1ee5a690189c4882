/*
 * Exercises the element tree: lookup by name and tag, draw order, deferred deletion, cleanup on
 * removal, stage entry and exit, and coordinate conversion. Objects from create() belong to the
 * release pool until something else holds them, so a test keeps one past a drain by giving it a
 * parent or retaining it. The pool is emptied either by an explicit drain or by a step of the
 * loop. The lifetime tests share g_alive and compare it with absolute numbers, so each of them has
 * to bring it back to 0 before it ends.
 */
#include <gtest/gtest.h>

#include "engine/motion.h"
#include "engine/sched.h"
#include "engine/touch.h"
#include "fixture.h"

using namespace pf;

namespace {

int g_alive = 0;
struct Counted : Elem {
  Counted() { ++g_alive; }
  ~Counted() override { --g_alive; }
  // Hides the inherited Elem::create, which would build a plain Elem and leave g_alive unchanged.
  static Counted* create() { return make<Counted>(); }
};

struct Refuses : Elem {
  bool init() override { return false; }
};

// The caller gets no reference of its own: the result must be added to a parent or retained before
// the pool drains.
Elem* named(const std::string& n) {
  Elem* e = Elem::create();
  e->setName(n);
  return e;
}

}  // namespace

using TreeTest = EngineTest;

TEST_F(TreeTest, ChildSeesDirectChildrenFindSearchesDepthFirst) {
  Elem* root = named("root");
  Elem* a = named("a");
  Elem* b = named("b");
  Elem* deep = named("x");
  Elem* later = named("x");
  root->addChild(a);
  root->addChild(b);
  a->addChild(deep);
  b->addChild(later);
  // Tag 7 is two levels below root, so the same tag is found through b and not through root.
  b->addChild(named("leaf"), 0, 7);

  EXPECT_EQ(root->child("a"), a);
  EXPECT_EQ(root->child("x"), nullptr);     // grandchild: not a direct child
  EXPECT_EQ(root->find("x"), deep);         // first match in child order, depth first
  EXPECT_EQ(root->find("leaf"), b->childByTag(7));
  EXPECT_EQ(root->childByTag(7), nullptr);
  EXPECT_EQ(root->find("nothing"), nullptr);
  EXPECT_EQ(root->findAs<Elem>("b"), b);
}

TEST_F(TreeTest, ZSortIsStableAndKeepsInsertionOrder) {
  Elem* root = Elem::create();
  std::vector<Elem*> made;
  // Lower z comes first and equal z keeps insertion order: the -1 entries are indices 1 and 4, the
  // 0 entries 2 and 5, the 2 entries 0 and 3.
  const int zs[] = {2, -1, 0, 2, -1, 0};
  for (int i = 0; i < 6; ++i) {
    made.push_back(named("n" + std::to_string(i)));
    root->addChild(made.back(), zs[i]);
  }
  auto sorted = root->sortedChildren();
  std::vector<std::string> names;
  for (Elem* e : sorted) names.push_back(e->name());
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n4", "n2", "n5", "n0", "n3"}));
  EXPECT_EQ(root->children().front(), made[0]);  // storage keeps insertion order
}

TEST_F(TreeTest, RemovalDefersDeletionAndAnExtraReferenceKeepsAlive) {
  Elem* root = Elem::create();
  // root has no parent, so without this reference the first drain would free it together with both
  // children. The release at the end of the test balances it.
  root->retain();
  Counted* kept = Counted::create();
  Counted* dropped = Counted::create();
  root->addChild(kept);
  root->addChild(dropped);
  ReleasePool::drain();
  EXPECT_EQ(g_alive, 2);

  kept->retain();  // e.g. an avatar sprite held by a roster entry
  root->removeChild(kept);
  root->removeChild(dropped);
  EXPECT_EQ(g_alive, 2) << "deletion waits for the pool";
  ReleasePool::drain();
  // dropped had only its parent's reference and is gone; kept survives on the reference taken
  // above, which is why its count is exactly 1.
  EXPECT_EQ(g_alive, 1);
  EXPECT_EQ(kept->refCount(), 1);
  EXPECT_EQ(kept->parent(), nullptr);
  kept->release();
  EXPECT_EQ(g_alive, 0);
  root->release();
}

TEST_F(TreeTest, ParentReleasesChildrenAndRefusedInitGivesNull) {
  EXPECT_EQ(make<Refuses>(), nullptr);
  Elem* root = Elem::create();
  root->addChild(Counted::create());
  root->addChild(Counted::create());
  EXPECT_EQ(g_alive, 2);
  // Nothing retains root, so the drain frees it, and its destruction lets go of both children: 2
  // falls to 0 without any removeChild.
  ReleasePool::drain();
  EXPECT_EQ(g_alive, 0);
}

TEST_F(TreeTest, RemovingItselfInsideItsOwnCallbackIsSafe) {
  Stage* s = runStage();
  Counted* e = Counted::create();
  s->addChild(e);
  int fired = 0;
  // The pointer e is captured by value and fired by reference. An interval of 0 makes the timer
  // due on the next step; removal with cleanup then drops it, so the three later steps leave fired
  // at 1.
  e->schedule("bye", [&, e](float) {
    e->removeFromParent(true);
    e->setName("still usable");  // ASan would flag a freed object
    ++fired;
  }, 0.0f);
  loop().step(1);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(g_alive, 0);  // freed by the frame's pool drain
  loop().step(3);
  EXPECT_EQ(fired, 1);
}

TEST_F(TreeTest, CleanupRemovalDropsEverythingPlainRemovalKeepsIt) {
  Stage* s = runStage();
  // One number serves all the checks: it is the expected count of timers, motions and listeners,
  // and comparing it with 1 gives the expected flags.
  struct Case {
    bool cleanup;
    size_t expectLeft;
  } cases[] = {{true, 0}, {false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cleanup);
    Elem* parent = Elem::create();
    Elem* kid = Elem::create();
    parent->addChild(kid);
    s->addChild(parent);
    kid->scheduleUpdate();
    kid->schedule("t", [](float) {}, 1.0f);
    kid->run(act::delay(10));
    auto l = TouchListener::oneByOne();
    kid->addTouchListener(l);
    // Holds parent, and through it kid, so that kid can still be queried once the stage has let
    // go. No frame runs between the registrations and the checks, so the counts show the effect of
    // the removal alone.
    parent->retain();
    s->removeChild(parent, c.cleanup);
    EXPECT_EQ(Scheduler::shared().hasUpdate(kid), c.expectLeft == 1);
    EXPECT_EQ(Scheduler::shared().timerCount(kid), c.expectLeft);
    EXPECT_EQ(kid->motionCount(), c.expectLeft);
    EXPECT_EQ(Touches::shared().count(kid), c.expectLeft);
    EXPECT_EQ(l->registered(), c.expectLeft == 1);
    parent->release();
    loop().step(1);
  }
}

TEST_F(TreeTest, EnterAndExitFollowTheStage) {
  Stage* s = runStage();
  std::vector<std::string> log;
  Probe* p = Probe::create();
  Probe* kid = Probe::create();
  p->addChild(kid);
  p->enter = [&] { log.push_back(std::string("enter parent, kid on stage=") + (kid->onStage() ? "1" : "0")); };
  p->exit = [&] { log.push_back("exit parent"); };
  kid->enter = [&] { log.push_back("enter kid"); };
  kid->exit = [&] { log.push_back("exit kid"); };
  EXPECT_FALSE(p->onStage());
  s->addChild(p);
  EXPECT_TRUE(kid->onStage());
  s->removeChild(p);
  EXPECT_FALSE(kid->onStage());
  // Entering reaches the child's hook before the parent's, so a parent can rely on its children
  // being on stage; leaving runs in the opposite order.
  EXPECT_EQ(log, (std::vector<std::string>{"enter kid", "enter parent, kid on stage=1", "exit parent", "exit kid"}));
}

TEST_F(TreeTest, SpaceConversionAndBoundingBox) {
  Elem* parent = Elem::create();
  parent->setPosition(100, 50);
  parent->setScale(2);
  Elem* e = Elem::create();
  e->setContentSize(Size(40, 20));
  e->setAnchor(Vec2(0.5f, 0.5f));
  e->setPosition(10, 10);
  e->setRotation(90);  // clockwise
  parent->addChild(e);

  // The box is in the parent's space, so the parent's scale of 2 plays no part. A quarter turn
  // swaps 40x20 to 20x40 around the anchor point (10, 10), giving x from 0 to 20 and y from -10 to
  // 30.
  Rect bb = e->boundingBox();
  EXPECT_FLOAT_EQ(bb.minX(), 0);
  EXPECT_FLOAT_EQ(bb.minY(), -10);
  EXPECT_FLOAT_EQ(bb.size.width, 20);
  EXPECT_FLOAT_EQ(bb.size.height, 40);
  // The local top-left corner (0, 20) turns clockwise to the parent's right-top, then the parent scales.
  Vec2 w = e->toWorld(Vec2(0, 20));
  // Relative to the anchor at (20, 10) the corner is (-20, 10); turned clockwise it becomes (10,
  // 20), and adding the position gives (20, 30). Doubling that and adding (100, 50) gives (140,
  // 110).
  EXPECT_NEAR(w.x, 100 + 2 * 20, 1e-4);
  EXPECT_NEAR(w.y, 50 + 2 * 30, 1e-4);
  Vec2 back = e->toLocal(w);
  EXPECT_NEAR(back.x, 0, 1e-4);
  EXPECT_NEAR(back.y, 20, 1e-4);
}
