// Pictures, boxes, scrollers, pagers and lists.
#include <cmath>
#include <vector>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/tex.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "support.h"

using namespace pf;
using namespace pf::ui;

namespace {

// Puts pictures, boxes, scrollers, pagers and columns through their calls and simulated touches,
// and checks the sizes, positions, indices and events that come out. A typical case builds a
// widget, adds it to the stage, moves it by a touch or a call, steps the loop where frames matter,
// and compares exact numbers. An inner container's position is relative to its view, so 600 units
// of content in a 200 unit view run from y = -400 (top showing) to 0 (bottom showing). Scroller
// cases share makeScroller, which leaves the view on the stage; a case that makes several in a
// loop takes each one off again.
class ContainerTest : public uitest::Ui {
 protected:
  // A 200 x 200 vertical view at (100, 100) over a 200 x 600 container.
  Scroller* makeScroller() {
    Scroller* s = Scroller::create();
    s->setContentSize(Size(200, 200));
    s->setInnerSize(Size(200, 600));
    s->setPosition(100, 100);
    stage()->addChild(s);
    return s;
  }
};

TEST_F(ContainerTest, PictureFromFileOrCacheKey) {
  Picture* f = Picture::create("ui/panel.png");
  ASSERT_TRUE(f->look());
  EXPECT_EQ(f->contentSize(), Size(64, 64));

  Bitmap bmp(30, 20);
  // The bitmap is registered under a made-up key, so the load below can succeed only through the
  // cache: its 30 x 20 size belongs to no picture file used here.
  ASSERT_NE(TexCache::shared().add(bmp, "made_here"), nullptr);
  Picture* c = Picture::create("made_here", TexSource::Cache);
  ASSERT_TRUE(c->look());
  EXPECT_EQ(c->contentSize(), Size(30, 20));
  EXPECT_EQ(c->look().source, TexSource::Cache);

  // The tap has to exist before the failing load, because it is that load's message naming the key
  // that the test looks for.
  LogTap tap;
  EXPECT_FALSE(c->load("no_such_key", TexSource::Cache));
  EXPECT_TRUE(tap.contains("no_such_key"));
  EXPECT_EQ(c->look().name, "made_here") << "a missing picture keeps the old one";

  // A set size stretches the picture; fitToPicture goes back.
  c->setContentSize(Size(90, 60));
  // The size set by hand survives a new picture: the 64 x 64 panel is stretched to 90 x 60 until
  // fitToPicture is called.
  EXPECT_TRUE(c->load("ui/panel.png"));
  EXPECT_EQ(c->contentSize(), Size(90, 60));
  c->fitToPicture();
  EXPECT_EQ(c->contentSize(), Size(64, 64));
}

TEST_F(ContainerTest, BoxDrawsItsBackgroundAndLaysOutPercentChildren) {
  Box* b = Box::create(Size(400, 200));
  b->setBackColor(Color4B(255, 0, 0, 255));
  stage()->addChild(b);
  Picture* p = Picture::create("ui/panel.png");
  // Percent values are fractions of the parent: 0.5 of 400 x 200 gives (200, 100), and 0.25 of the
  // width by 0.5 of the height gives 100 x 100. The later resize to 800 x 400 doubles both without
  // another doLayout call.
  p->setPercentPosition(Vec2(0.5f, 0.5f));
  p->setPercentSize(Size(0.25f, 0.5f));
  b->addChild(p);
  b->doLayout();
  EXPECT_EQ(p->position(), Vec2(200, 100));
  EXPECT_EQ(p->contentSize(), Size(100, 100));
  b->setContentSize(Size(800, 400));
  EXPECT_EQ(p->position(), Vec2(400, 200)) << "a new size lays the children out again";
  EXPECT_EQ(p->contentSize(), Size(200, 200));

  Loop::get().step(1);
  // Framebuffer rows count down from the top and stage y counts up from the bottom, so stage y =
  // 10 in a 720 high frame is row 709. The expected value is opaque red whether it is read as RGBA
  // or ABGR.
  EXPECT_EQ(Loop::get().framebuffer().pixel(10, 719 - 10), 0xff0000ffu);

  int clicks = 0;
  b->setTouchEnabled(true);
  b->setClickHandler([&](Widget*) { ++clicks; });
  press(Vec2(10, 10), Vec2(10, 10));
  EXPECT_EQ(clicks, 1);
}

TEST_F(ContainerTest, ScrollerStartsAtTheTopJumpsAndClamps) {
  Scroller* s = makeScroller();
  std::vector<ScrollEvent> ev;
  // The handler is attached after makeScroller, so nothing raised during setup is recorded and the
  // single ToBottom below comes from the jump alone.
  s->setScrollHandler([&](Scroller*, ScrollEvent e) { ev.push_back(e); });
  EXPECT_EQ(s->innerPosition(), Vec2(0, -400));
  EXPECT_FLOAT_EQ(s->percentVertical(), 0);
  s->jumpToBottom();
  EXPECT_EQ(s->innerPosition(), Vec2(0, 0));
  EXPECT_FLOAT_EQ(s->percentVertical(), 100);
  EXPECT_EQ(ev, std::vector<ScrollEvent>{ScrollEvent::ToBottom});
  // Percent runs from the top: -400 + 0.25 * 400 = -300. A value above 100, such as 1000, ends at
  // the bottom position 0.
  s->jumpToPercentVertical(25);
  EXPECT_EQ(s->innerPosition(), Vec2(0, -300));
  s->jumpToPercentVertical(1000);
  EXPECT_EQ(s->innerPosition(), Vec2(0, 0));
  // Both axes are clamped. Content and view are equally wide, which leaves x no room but 0, and
  // -900 stops at 200 - 600 = -400.
  s->setInnerPosition(Vec2(50, -900));
  EXPECT_EQ(s->innerPosition(), Vec2(0, -400)) << "clamped to the bounds";
  // A container smaller than the view grows to the view.
  s->setInnerSize(Size(10, 10));
  EXPECT_EQ(s->innerSize(), Size(200, 200));
}

TEST_F(ContainerTest, ChildrenGoToTheInnerContainerAndAreClipped) {
  Scroller* s = makeScroller();
  PushButton* b = PushButton::create("ui/btn_normal.png");
  b->setName("Button_low");
  b->setPosition(100, 40);  // near the container's bottom: out of view while the top shows
  s->addChild(b);
  EXPECT_EQ(b->parent(), s->inner());
  EXPECT_EQ(s->child("Button_low"), b);
  EXPECT_EQ(s->find("Button_low"), b);
  int clicks = 0;
  b->setClickHandler([&](Widget*) { ++clicks; });
  // With the top showing, the button's y in the view is 40 - 400 = -360, far below the clip. After
  // jumpToBottom it is 40, inside the view, and the same tap counts.
  touches().tap(b);
  EXPECT_EQ(clicks, 0) << "outside the view: clipped";
  s->jumpToBottom();
  touches().tap(b);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ContainerTest, DraggingMovesTheContainerAndTakesTheTouchFromAChild) {
  Scroller* s = makeScroller();
  s->jumpToPercentVertical(50);  // y = -200
  PushButton* b = PushButton::create("ui/btn_normal.png");
  b->setPosition(100, 300);  // shows at the view's middle now
  s->addChild(b);
  std::vector<int> phases;
  int clicks = 0;
  b->setTouchHandler([&](Widget*, TouchPhase p) { phases.push_back(int(p)); });
  b->setClickHandler([&](Widget*) { ++clicks; });

  // A short tap on the button stays the button's.
  Vec2 c = centre(b);
  // Three units are too short to count as a drag, so the button keeps the touch and the container
  // stays put.
  touches().drag(c, c + Vec2(0, 3), 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(s->innerPosition(), Vec2(0, -200));

  // A drag that starts on the button scrolls; the button ends with cancelled and no click.
  phases.clear();
  touches().drag(c, c + Vec2(0, 60), 3);
  EXPECT_EQ(clicks, 1);
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.back(), int(TouchPhase::Cancelled));
  // The 60 units come in three moves of 20. Some distance may be spent before the view takes the
  // touch from the button, so the result is a range: more than 40 and at most 60 units from -200.
  EXPECT_GT(s->innerPosition().y, -200 + 40);
  EXPECT_LE(s->innerPosition().y, -140);

  // On the view itself, every unit counts; the vertical view ignores sideways moves.
  s->jumpToPercentVertical(50);
  // The move is 80 sideways and 20 up; only the 20 counts, giving -200 + 20 = -180.
  touches().drag(Vec2(110, 110), Vec2(190, 130), 2);
  EXPECT_EQ(s->innerPosition(), Vec2(0, -180));
}

TEST_F(ContainerTest, ASharedChildTouchDrivesTheDragOnce) {
  for (bool swallow : {true, false}) {
    SCOPED_TRACE(swallow ? "child swallows" : "child shares");
    Scroller* s = makeScroller();
    s->jumpToPercentVertical(50);
    PushButton* b = PushButton::create("ui/btn_normal.png");
    b->setPosition(100, 300);
    b->setSwallowTouches(swallow);
    s->addChild(b);
    Vec2 c = centre(b);
    touches().drag(c, c + Vec2(0, 60), 3);
    // Adding 200 turns the position into the distance from the 50 percent start. A drag applied
    // once for the child and once for the view would reach about 120 and break the upper bound of
    // 60.
    float moved = s->innerPosition().y + 200;
    EXPECT_GT(moved, 40);
    EXPECT_LE(moved, 60);
    // The same touch id on the view itself afterwards is the view's again.
    s->jumpToPercentVertical(50);
    touches().drag(Vec2(110, 110), Vec2(110, 130), 2);
    EXPECT_EQ(s->innerPosition(), Vec2(0, -180));
    // Without this the next round's view would lie over the old one at the same place, and both
    // could receive its touches.
    s->removeFromParent();
  }

  Pager* p = Pager::create();
  p->setContentSize(Size(400, 300));
  stage()->addChild(p);
  for (int i = 0; i < 3; ++i) {
    Box* page = Box::create();
    PushButton* b = PushButton::create("ui/btn_normal.png");
    b->setPosition(200, 150);
    b->setSwallowTouches(false);
    page->addChild(b);
    p->addPage(page);
  }
  int turns = 0;
  p->setTurnHandler([&](Pager*) { ++turns; });
  // The drag starts on the page's button, which shares its touch. If the pager handled it twice,
  // the index or the turn count would go past 1.
  touches().drag(Vec2(200, 150), Vec2(50, 150), 3);
  EXPECT_EQ(p->currentIndex(), 1u);
  EXPECT_EQ(turns, 1);
}

TEST_F(ContainerTest, TimedScrollsWithAndWithoutEaseOut) {
  Loop::get().display().setFrameSize(128, 72);  // many frames: keep them cheap
  for (bool ease : {false, true}) {
    SCOPED_TRACE(ease ? "eased" : "linear");
    Scroller* s = makeScroller();
    std::vector<ScrollEvent> ev;
    s->setScrollHandler([&](Scroller*, ScrollEvent e) { ev.push_back(e); });
    s->scrollToBottom(1.0f, ease);
    EXPECT_TRUE(s->scrolling());
    // The loop runs at 60 frames a second here, so 30 frames are half of the one second scroll. At
    // that moment both curves move about 6.7 units a frame, so the tolerance of 12 is just under
    // two frames.
    Loop::get().step(30);  // half the time
    float y = s->innerPosition().y;
    float want = ease ? -400 * 0.25f : -400 * 0.5f;  // 1 - (1 - t)^2 at t = 0.5
    EXPECT_NEAR(y, want, 12);
    // 70 frames in total leave ten spare after the scroll's 60. ToBottom has to come before Ended.
    Loop::get().step(40);
    EXPECT_FALSE(s->scrolling());
    EXPECT_EQ(s->innerPosition(), Vec2(0, 0));
    EXPECT_EQ(ev, (std::vector<ScrollEvent>{ScrollEvent::ToBottom, ScrollEvent::Ended}));
    // A jump stops a running scroll.
    s->scrollToTop(1.0f, ease);
    Loop::get().step(5);
    s->jumpToBottom();
    Loop::get().step(10);
    EXPECT_EQ(s->innerPosition(), Vec2(0, 0));
    s->removeFromParent();
  }
}

TEST_F(ContainerTest, PagerTurnsOnLongDragsOnlyAndRaisesOnlyForTouchTurns) {
  Loop::get().display().setFrameSize(128, 72);
  Pager* p = Pager::create();
  p->setContentSize(Size(400, 300));
  stage()->addChild(p);
  for (int i = 0; i < 3; ++i) {
    Box* page = Box::create();
    page->setName("page" + std::to_string(i));
    p->addPage(page);
  }
  EXPECT_EQ(p->page(1)->contentSize(), Size(400, 300));
  EXPECT_EQ(p->page(1)->position(), Vec2(400, 0));
  int turns = 0;
  p->setTurnHandler([&](Pager*) { ++turns; });

  struct Step {
    float dx;
    size_t index;
    // A running total since the handler was set, not the number of turns in this step.
    int turns;
  };
  const std::vector<Step> steps = {
      {-150, 1, 1},  // past a sixth of the width: next page
      {-30, 1, 1},   // short: back to the same page
      {-150, 2, 2},
      {-150, 2, 2},  // no page after the last
      {+200, 1, 3},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.dx);
    // Index and turn count are checked straight after release, before the page has slid into
    // place; the 30 frames that follow let it settle at -400 times the index. The +200 drag ends
    // at x = 450, beyond the 400 wide pager, and still turns the page.
    touches().drag(Vec2(250, 150), Vec2(250 + s.dx, 150), 3);
    EXPECT_EQ(p->currentIndex(), s.index);
    EXPECT_EQ(turns, s.turns);
    Loop::get().step(30);
    EXPECT_EQ(p->innerPosition(), Vec2(-400.0f * float(s.index), 0));
  }
  p->setCurrentIndex(0);
  p->scrollToPage(2);
  Loop::get().step(30);
  EXPECT_EQ(p->currentIndex(), 2u);
  EXPECT_EQ(turns, 3) << "index changes from code raise nothing";
  // Removing the last page while it is current moves the index back to 1 and shrinks the container
  // to 2 * 400 = 800.
  EXPECT_TRUE(p->removePageAt(2));
  EXPECT_EQ(p->currentIndex(), 1u);
  EXPECT_EQ(p->innerSize(), Size(800, 300));
}

TEST_F(ContainerTest, ColumnStacksItemsWithTheMargin) {
  Column* c = Column::create();
  c->setContentSize(Size(200, 100));
  c->setItemsMargin(10);
  stage()->addChild(c);
  for (int i = 0; i < 3; ++i) {
    Box* item = Box::create(Size(100, 50));
    item->setTag(i);
    c->pushBackItem(item);
  }
  // Three items of 50 and two gaps of 10 make 170. Items stack downwards from the top: 170 - 50 =
  // 120, then 120 - 10 - 50 = 60, then 0. The view is 100 high, so the top shows at 100 - 170 =
  // -70.
  EXPECT_EQ(c->innerSize(), Size(200, 170));
  EXPECT_EQ(c->item(0)->position(), Vec2(0, 120));
  EXPECT_EQ(c->item(1)->position(), Vec2(0, 60));
  EXPECT_EQ(c->item(2)->position(), Vec2(0, 0));
  EXPECT_EQ(c->innerPosition(), Vec2(0, -70)) << "the first item shows at the top";

  c->setGravity(Gravity::Center);
  EXPECT_EQ(c->item(0)->position(), Vec2(50, 120));

  EXPECT_TRUE(c->removeItem(1));
  EXPECT_EQ(c->itemCount(), 2u);
  EXPECT_EQ(c->item(1)->tag(), 2);
  // The gap goes with the item: 50 + 10 + 50 = 110. The 20 high item inserted next adds its own
  // gap, 110 + 20 + 10 = 140, and sits at 140 - 20 = 120.
  EXPECT_EQ(c->innerSize(), Size(200, 110));
  Box* first = Box::create(Size(100, 20));
  c->insertItem(first, 0);
  EXPECT_EQ(c->indexOf(first), 0);
  EXPECT_EQ(c->innerSize(), Size(200, 140));
  EXPECT_EQ(first->position(), Vec2(50, 120));
  EXPECT_FALSE(c->removeItem(9));
  c->removeAllItems();
  EXPECT_EQ(c->itemCount(), 0u);
  EXPECT_EQ(c->inner()->childCount(), 0u);
}

TEST_F(ContainerTest, ClonedListsAndPagersCopyTheirContent) {
  Column* c = Column::create();
  c->setContentSize(Size(200, 100));
  c->setItemsMargin(4);
  for (int i = 0; i < 2; ++i) {
    Box* item = Box::create(Size(100, 50));
    item->setName("item" + std::to_string(i));
    c->pushBackItem(item);
  }
  auto* cc = static_cast<Column*>(c->clone());
  EXPECT_EQ(cc->itemCount(), 2u);
  // The item list and the container's children are counted separately, which catches a clone that
  // copies the children and then adds the items a second time.
  EXPECT_EQ(cc->inner()->childCount(), 2u);
  EXPECT_EQ(cc->item(1)->name(), "item1");
  EXPECT_EQ(cc->innerSize(), c->innerSize());

  Pager* p = Pager::create();
  p->setContentSize(Size(300, 100));
  p->addPage(Box::create());
  p->addPage(Box::create());
  p->setCurrentIndex(1);
  auto* pc = static_cast<Pager*>(p->clone());
  EXPECT_EQ(pc->pageCount(), 2u);
  EXPECT_EQ(pc->inner()->childCount(), 2u);
  EXPECT_EQ(pc->currentIndex(), 1u);
}

}  // namespace
