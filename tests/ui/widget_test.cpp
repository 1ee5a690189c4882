// The common widget behaviour, buttons and check boxes.
#include <string>
#include <vector>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/pic.h"
#include "engine/render.h"
#include "engine/tex.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "support.h"

using namespace pf;
using namespace pf::ui;

namespace {

using pf::ui::Caption;  // not the engine's

// Records phases and clicks of one widget.
struct Recorder {
  // Phases are stored as plain ints so that a whole touch can be compared with a list such as {0,
  // 1, 3}. In the cases below 0 is a touch going down, 1 a move, 2 an end inside the widget and 3
  // a cancel.
  std::vector<int> phases;
  int clicks = 0;
  // Both handlers keep a raw pointer to this Recorder, so it must stay where it is and outlive the
  // last touch sent to the widget.
  void attach(Widget* w) {
    w->setTouchHandler([this](Widget*, TouchPhase p) { phases.push_back(int(p)); });
    w->setClickHandler([this](Widget*) { ++clicks; });
  }
};

// A layer listener below the widgets.
class CountingPanel : public Panel {
 public:
  static CountingPanel* create() { return make<CountingPanel>(); }
  // Returning true claims the touch, which is what lets the matching end reach onTouchEnded.
  bool onTouchBegan(Touch*, TouchEvent*) override {
    ++began;
    return true;
  }
  void onTouchEnded(Touch*, TouchEvent*) override { ++ended; }
  int began = 0, ended = 0;
};

// The normal picture makes the button 150 x 60, and the coordinates in the tests depend on that.
// Centred at (640, 360), it covers x 565..715 and y 330..390.
PushButton* makeButton() { return PushButton::create("ui/btn_normal.png", "ui/btn_pressed.png", "ui/btn_disabled.png"); }

class WidgetTest : public uitest::Ui {};

// One row describes one finger: the steps it makes, the phases the widget must report for them, in
// order, and the number of clicks that follow.
struct PhaseCase {
  const char* what;
  std::vector<std::pair<char, Vec2>> steps;  // d down, m move, u up, c cancel; offsets from the centre
  std::vector<int> phases;
  int clicks;
};

TEST_F(WidgetTest, PhasesAndClickFollowWhereTheTouchEnds) {
  // Half of the 150 wide button is 75, so an offset of 74 lands at x = 714, in the last column
  // before the edge at 715. An offset of 500 lands at x = 1140, well outside the button.
  const Vec2 in(0, 0), out(500, 0), edge(74, 0);
  const std::vector<PhaseCase> cases = {
      {"tap", {{'d', in}, {'u', in}}, {0, 2}, 1},
      {"ended outside becomes cancelled", {{'d', in}, {'u', out}}, {0, 3}, 0},
      {"out and back in", {{'d', in}, {'m', out}, {'m', in}, {'u', in}}, {0, 1, 1, 2}, 1},
      {"moved out, ended outside", {{'d', in}, {'m', out}, {'u', out}}, {0, 1, 3}, 0},
      {"last pixel column is inside", {{'d', edge}, {'u', edge}}, {0, 2}, 1},
      {"cancelled", {{'d', in}, {'c', in}}, {0, 3}, 0},
      {"down outside is not claimed", {{'d', out}, {'u', in}}, {}, 0},
  };
  // Each case gets its own button and Recorder, and the button leaves the stage at the end, so no
  // earlier button can claim the touches of the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PushButton* b = makeButton();
    b->setPosition(640, 360);
    stage()->addChild(b);
    Recorder r;
    r.attach(b);
    Vec2 mid = centre(b);
    // All steps use touch id 1, which makes them one finger going down, moving and ending.
    for (auto& s : c.steps) {
      Vec2 at = mid + s.second;
      if (s.first == 'd') touches().down(1, at);
      if (s.first == 'm') touches().move(1, at);
      if (s.first == 'u') touches().up(1, at);
      if (s.first == 'c') touches().cancel(1);
    }
    // The touches fed above have to be delivered before the recorder is read. Both moves of "out
    // and back in" are expected in the result, so moves must not be merged on the way.
    touches().dispatchNow();
    EXPECT_EQ(r.phases, c.phases);
    EXPECT_EQ(r.clicks, c.clicks);
    // The highlight has to be gone however the touch ended, by a click, a cancel or an end
    // outside.
    EXPECT_FALSE(b->highlighted());
    b->removeFromParent();
  }
}

TEST_F(WidgetTest, SilentWidgetsLetTheTouchThroughToThePanel) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the setup lambdas capture nothing; they get the
    // button and its parent as arguments.
    void (*setup)(PushButton* b, Box* holder);
  };
  const std::vector<Case> cases = {
      {"hidden", [](PushButton* b, Box*) { b->setVisible(false); }},
      {"hidden parent", [](PushButton*, Box* h) { h->setVisible(false); }},
      {"disabled", [](PushButton* b, Box*) { b->setEnabled(false); }},
      {"disabled parent widget", [](PushButton*, Box* h) { h->setEnabled(false); }},
      {"touch off", [](PushButton* b, Box*) { b->setTouchEnabled(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The tree is panel, holder, button. A touch that the button lets through can therefore still
    // be claimed by the panel under it.
    auto* panel = CountingPanel::create();
    panel->setTouchEnabled(true);
    stage()->addChild(panel);
    Box* holder = Box::create(Size(1280, 720));
    panel->addChild(holder);
    PushButton* b = makeButton();
    b->setPosition(640, 360);
    holder->addChild(b);
    Recorder r;
    r.attach(b);
    // The setup runs last, on a tree that is otherwise ready for touches, so the one changed
    // property is what silences the button.
    c.setup(b, holder);
    press(Vec2(640, 360), Vec2(640, 360));
    EXPECT_TRUE(r.phases.empty());
    EXPECT_EQ(r.clicks, 0);
    // The "hidden parent" row hides the holder, and for that row the panel's count is left
    // unchecked. In the other rows the panel must get the touch exactly once.
    if (holder->visible()) {
      EXPECT_EQ(panel->began, 1) << "the touch reaches the layer below";
    }
    panel->removeFromParent();
  }
}

TEST_F(WidgetTest, SwallowHidesTheTouchFromThePanelSharingDoesNot) {
  for (bool swallow : {true, false}) {
    SCOPED_TRACE(swallow ? "swallowing" : "sharing");
    auto* panel = CountingPanel::create();
    panel->setTouchEnabled(true);
    stage()->addChild(panel);
    PushButton* b = makeButton();
    b->setPosition(640, 360);
    // With swallowing on, the panel must see neither the start nor the end of the touch; with it
    // off, the button and the panel both get the same tap. The click is expected either way.
    b->setSwallowTouches(swallow);
    panel->addChild(b);
    Recorder r;
    r.attach(b);
    touches().tap(b);
    EXPECT_EQ(r.clicks, 1);
    EXPECT_EQ(panel->began, swallow ? 0 : 1);
    EXPECT_EQ(panel->ended, swallow ? 0 : 1);
    panel->removeFromParent();
  }
}

TEST_F(WidgetTest, HitTestHonoursEveryClippingAncestor) {
  // The button (150 x 60 centred at 640,360) sticks out of a clipping box on its right half; the clip sits on
  // the grandparent, with a plain element between.
  Box* clip = Box::create(Size(640, 720));
  // Clipping cuts the button at x = 640. The point x = 600 lies in both the button and the clip,
  // while x = 680 lies in the button (565..715) but beyond the clip.
  clip->setClipChildren(true);
  stage()->addChild(clip);
  Elem* mid = Elem::create();
  clip->addChild(mid);
  PushButton* b = makeButton();
  b->setPosition(640, 360);
  mid->addChild(b);
  Recorder r;
  r.attach(b);
  EXPECT_TRUE(b->hitTest(Vec2(600, 360)));
  EXPECT_FALSE(b->hitTest(Vec2(680, 360))) << "inside the button, outside the clip";
  press(Vec2(680, 360), Vec2(680, 360));
  EXPECT_EQ(r.clicks, 0);
  press(Vec2(600, 360), Vec2(600, 360));
  EXPECT_EQ(r.clicks, 1);
  // Turned and scaled widgets test in their own space.
  b->setRotation(90);
  // Turned by 90 degrees and doubled, the button covers 120 x 300, that is x 580..700 and y
  // 210..510. The point (630, 500) is inside and (560, 360) is outside. Without the turn it would
  // cover 300 x 120 and both answers would be reversed. Both points lie left of x = 640, so the
  // clip does not decide them.
  b->setScale(2);
  EXPECT_TRUE(b->hitTest(Vec2(630, 360 + 140)));
  EXPECT_FALSE(b->hitTest(Vec2(630 - 70, 360)));
}

TEST_F(WidgetTest, ClonesCopyNamesAndPropertiesNeverHandlers) {
  struct Case {
    const char* kind;
    Widget* (*make)();
  };
  // Every kind is made through a Widget pointer, so one loop checks the same rules for all of
  // them. A new widget kind needs just another row here.
  const std::vector<Case> cases = {
      {"button", []() -> Widget* { return makeButton(); }},
      {"toggle", []() -> Widget* { return Toggle::create("ui/check_back.png", "ui/check_cross.png"); }},
      {"caption", []() -> Widget* { return Caption::create("hello", 20); }},
      {"picture", []() -> Widget* { return Picture::create("ui/panel.png"); }},
      {"box", []() -> Widget* { return Box::create(Size(100, 100)); }},
      {"scroller", []() -> Widget* {
         auto* s = Scroller::create();
         s->setContentSize(Size(100, 100));
         return s;
       }},
      {"input", []() -> Widget* { return InputLine::create("name", 20); }},
      {"meter", []() -> Widget* { return Meter::create("ui/meter.png", 40); }},
      {"web", []() -> Widget* { return WebPane::create(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Widget* w = c.make();
    ASSERT_NE(w, nullptr);
    w->setName("Original");
    w->setTag(42);
    w->setUserText("u");
    w->setPosition(640, 360);
    w->setOpacity(200);
    w->setSwallowTouches(false);
    w->setTouchEnabled(true);
    // One counter is shared by all handlers set below, so a single handler of whatever sort
    // carried over to the clone and called by the tap makes it non-zero.
    int calls = 0;
    w->setTouchHandler([&](Widget*, TouchPhase) { ++calls; });
    w->setClickHandler([&](Widget*) { ++calls; });
    // Kinds with a handler of their own get it set as well; for the others the casts give null and
    // the two common handlers are all they have.
    if (auto* t = dynamic_cast<Toggle*>(w)) t->setToggleHandler([&](Toggle*, ToggleEvent) { ++calls; });
    if (auto* s = dynamic_cast<Scroller*>(w)) s->setScrollHandler([&](Scroller*, ScrollEvent) { ++calls; });
    if (auto* f = dynamic_cast<InputLine*>(w)) f->setHandler([&](InputLine*, InputEvent) { ++calls; });
    if (auto* p = dynamic_cast<WebPane*>(w)) p->setFailed([&](WebPane*, const std::string&) { ++calls; });
    Caption* kid = Caption::create("kid");
    kid->setName("Kid");
    // The cast makes the call resolve addChild in Scroller rather than in Widget.
    if (auto* s = dynamic_cast<Scroller*>(w)) s->addChild(kid);
    else w->addChild(kid);
    // The original must really have handlers here, otherwise finding none on the clone would prove
    // nothing.
    ASSERT_TRUE(w->hasHandlers());

    Widget* cl = w->clone();
    ASSERT_NE(cl, nullptr);
    // typeid on the dereferenced pointers compares the real classes, so a clone that came back as
    // a plain base widget would fail.
    EXPECT_EQ(typeid(*cl), typeid(*w));
    EXPECT_FALSE(cl->hasHandlers());
    EXPECT_EQ(cl->name(), "Original");
    EXPECT_EQ(cl->tag(), 42);
    EXPECT_EQ(cl->userText(), "u");
    EXPECT_EQ(cl->opacity(), 200);
    EXPECT_EQ(cl->contentSize(), w->contentSize());
    EXPECT_EQ(cl->anchor(), w->anchor());
    EXPECT_FALSE(cl->swallowTouches());
    EXPECT_TRUE(cl->touchEnabled());
    ASSERT_NE(cl->find("Kid"), nullptr);
    // The child must be copied too: the same name is found in the clone, but on another object, so
    // changing one tree leaves the other alone.
    EXPECT_NE(cl->find("Kid"), kid);
    // Touching the clone reaches nobody's handlers.
    stage()->addChild(cl);
    touches().tap(cl);
    EXPECT_EQ(calls, 0);
    cl->removeFromParent();
  }
}

TEST_F(WidgetTest, CloneOfAButtonKeepsPicturesTitleAndSize) {
  PushButton* b = makeButton();
  b->setTitleText("Go");
  // This size differs from the 150 x 60 of the picture, so a clone that took its size from the
  // picture again would be caught.
  b->setContentSize(Size(200, 80));
  b->setSelected(true);
  auto* c = static_cast<PushButton*>(b->clone());
  EXPECT_EQ(c->normalLook().name, "ui/btn_normal.png");
  EXPECT_EQ(c->pressedLook().name, "ui/btn_pressed.png");
  EXPECT_EQ(c->titleText(), "Go");
  // Each button needs its own title object, or a new text on the copy would also change the
  // original.
  EXPECT_NE(c->title(), b->title());
  EXPECT_EQ(c->contentSize(), Size(200, 80));
  EXPECT_TRUE(c->selected());
}

TEST_F(WidgetTest, ButtonShowsThePictureOfItsState) {
  PushButton* b = makeButton();
  b->setPosition(640, 360);
  stage()->addChild(b);
  EXPECT_EQ(b->contentSize(), Size(150, 60)) << "size follows the normal picture";
  EXPECT_EQ(b->showing(), PushButton::Showing::Normal);
  touches().down(1, centre(b));
  touches().dispatchNow();
  EXPECT_EQ(b->showing(), PushButton::Showing::Pressed);
  // The finger is still down but has left the button, so the normal picture comes back before the
  // touch ends.
  touches().move(1, Vec2(10, 10));
  touches().dispatchNow();
  EXPECT_EQ(b->showing(), PushButton::Showing::Normal) << "held outside";
  touches().up(1, Vec2(10, 10));
  touches().dispatchNow();
  b->setSelected(true);
  EXPECT_EQ(b->showing(), PushButton::Showing::Pressed);
  // The button is still selected at this point, so the disabled picture has to win over the
  // pressed one.
  b->setBright(false);
  EXPECT_EQ(b->showing(), PushButton::Showing::Disabled);

  // The frame shows it: the disabled picture is grey, the normal one blue.
  Loop::get().step(1);
  // Pixels are packed as red, green, blue, alpha from the top byte down. Equal red and green stand
  // for grey here, and blue above red for the normal picture.
  uint32_t px = Loop::get().framebuffer().pixel(640, 360);
  EXPECT_EQ(px >> 24, (px >> 16) & 255) << std::hex << px;
  b->setBright(true);
  b->setSelected(false);
  // A new frame has to be drawn first, because the framebuffer still holds the one with the
  // disabled picture.
  Loop::get().step(1);
  px = Loop::get().framebuffer().pixel(640, 360);
  EXPECT_GT((px >> 8) & 255, px >> 24) << std::hex << px;
}

TEST_F(WidgetTest, ButtonTitleIsATextChild) {
  PushButton* b = makeButton();
  b->setTitleText("Start");
  auto* t = b->childAs<Caption>("Text");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text(), "Start");
  // The title sits in the button's own space, at half of 150 x 60.
  EXPECT_EQ(t->position(), Vec2(75, 30));
  b->setTitleText("Stop");
  // The second text goes into the existing caption; a count of 2 would mean that each call adds
  // another one.
  EXPECT_EQ(b->childCount(), 1u);
  EXPECT_EQ(b->titleText(), "Stop");
}

TEST_F(WidgetTest, FirstUseMarkerComesFromTheProviderAndGoesOnPress) {
  std::vector<std::string> asked, dismissed;
  // The provider is set for the class, not for one button, and tells buttons apart by name.
  // "Button_seen" is refused, "Button_placed" gets its own position, and other names get a marker
  // without one.
  PushButton::setGuideProvider([&](const std::string& n) {
    asked.push_back(n);
    GuideAnswer a;
    a.show = n != "Button_seen";
    if (n == "Button_placed") {
      a.hasPosition = true;
      a.position = Vec2(5, 6);
    }
    return a;
  });
  PushButton::setGuideDismissed([&](const std::string& n) { dismissed.push_back(n); });

  PushButton* fresh = makeButton();
  fresh->setName("Button_fresh");
  fresh->setPosition(300, 300);
  stage()->addChild(fresh);
  ASSERT_TRUE(fresh->showGuide());
  Elem* g = fresh->child("guider");
  ASSERT_NE(g, nullptr);
  EXPECT_NE(dynamic_cast<Pic*>(g), nullptr);
  EXPECT_EQ(g->position(), Vec2(150, 60)) << "top-right corner without a position";
  EXPECT_TRUE(fresh->showGuide()) << "a second ask keeps the one marker";
  EXPECT_EQ(fresh->childCount(), 1u);

  PushButton* placed = makeButton();
  placed->setName("Button_placed");
  ASSERT_TRUE(placed->showGuide());
  EXPECT_EQ(placed->child("guider")->position(), Vec2(5, 6));

  PushButton* seen = makeButton();
  seen->setName("Button_seen");
  EXPECT_FALSE(seen->showGuide());
  EXPECT_EQ(seen->child("guider"), nullptr);

  EXPECT_EQ(placed->clone()->child("guider"), nullptr) << "the marker is not part of a copy";

  // Of the three buttons just this one is on the stage and tapped, so its name alone may be
  // reported as dismissed.
  touches().tap(fresh);
  EXPECT_EQ(fresh->child("guider"), nullptr);
  EXPECT_EQ(dismissed, std::vector<std::string>{"Button_fresh"});

  PushButton::setGuideProvider(nullptr);
  PushButton* none = makeButton();
  EXPECT_FALSE(none->showGuide());
}

TEST_F(WidgetTest, ToggleHandlerSeesTheOldStateThenTheFlip) {
  Toggle* t = Toggle::create("ui/check_back.png", "ui/check_cross.png");
  t->setPosition(200, 200);
  stage()->addChild(t);
  std::vector<std::string> log;
  t->setTouchHandler([&](Widget* w, TouchPhase p) {
    log.push_back("touch" + std::to_string(int(p)) + (static_cast<Toggle*>(w)->selected() ? "+on" : "+off"));
  });
  t->setToggleHandler([&](Toggle* w, ToggleEvent e) {
    log.push_back("toggle" + std::to_string(int(e)) + (w->selected() ? "+on" : "+off"));
  });
  t->setClickHandler([&](Widget*) { log.push_back("click"); });

  touches().tap(t);
  // The order matters to handlers: both touch phases still read the old state, then the toggle
  // handler runs with the new one, and the click comes last. Toggle event 0 means switched on and
  // 1 switched off.
  EXPECT_EQ(log, (std::vector<std::string>{"touch0+off", "touch2+off", "toggle0+on", "click"}));
  log.clear();
  touches().tap(t);
  EXPECT_EQ(log, (std::vector<std::string>{"touch0+on", "touch2+on", "toggle1+off", "click"}));
  log.clear();

  t->setSelected(true);
  EXPECT_TRUE(t->selected());
  EXPECT_TRUE(log.empty()) << "state from code raises nothing";

  press(centre(t), Vec2(900, 600));
  EXPECT_EQ(log, (std::vector<std::string>{"touch0+on", "touch3+on"}));
  EXPECT_TRUE(t->selected()) << "ended outside: no flip";
}

TEST_F(WidgetTest, RemovedWithCleanupAndAddedBackTakesTouchesAgain) {
  PushButton* b = makeButton();
  b->setPosition(640, 360);
  stage()->addChild(b);
  Recorder r;
  r.attach(b);
  // Removal gives up the parent's reference, so this extra one keeps the button alive until the
  // stage holds it again. It is given back after addChild; releasing earlier could destroy the
  // button.
  b->retain();
  b->removeFromParent(true);
  stage()->addChild(b);
  b->release();
  touches().tap(b);
  EXPECT_EQ(r.clicks, 1);
}

TEST_F(WidgetTest, ClickHandlerMayRemoveItsOwnWidget) {
  PushButton* b = makeButton();
  b->setPosition(640, 360);
  stage()->addChild(b);
  int clicks = 0;
  b->setClickHandler([&](Widget* w) {
    ++clicks;
    w->removeFromParent();
  });
  touches().tap(b);
  // Further frames run after the widget has removed itself inside its own handler, so leftover
  // work on it would show up here, and the click must still count once.
  Loop::get().step(2);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(stage()->childCount(), 0u);
}

TEST_F(WidgetTest, MissingPicturesLogAndKeepTheButtonUsable) {
  // The tap has to exist before the button is created, since the missing picture is logged during
  // creation.
  LogTap tap;
  PushButton* b = PushButton::create("ui/none.png");
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->normalLook());
  EXPECT_TRUE(tap.contains("ui/none.png"));
  EXPECT_FALSE(b->loadNormal("ui/none.png"));
  EXPECT_TRUE(b->loadNormal("ui/btn_normal.png"));
  // A failed load behaves the same with and without an earlier picture: it returns false and
  // changes nothing.
  EXPECT_FALSE(b->loadNormal("ui/none.png"));
  EXPECT_EQ(b->normalLook().name, "ui/btn_normal.png") << "the old picture stays";
}

// With caps, a wider button keeps its picture's ends as they are and stretches only the middle.
TEST_F(WidgetTest, ButtonCapsKeepTheEndsWhenStretched) {
  // The picture has three bands: columns 0..9 red, 10..29 green and 30..39 blue.
  pf::Bitmap pic(40, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) pic.setPixel(x, y, x < 10 ? 0xFF0000FFu : x >= 30 ? 0x0000FFFFu : 0x00FF00FFu);
  // The picture exists just in memory, so it is put into the shared cache under a name, and the
  // button is told to look there.
  pf::TexCache::shared().add(pic, "caps_test");
  for (float cap : {0.0f, 10.0f}) {
    SCOPED_TRACE(cap);
    PushButton* b = PushButton::create("caps_test", "", "", pf::ui::TexSource::Cache);
    ASSERT_NE(b, nullptr);
    b->setCapWidth(cap);
    b->setAnchor(Vec2(0, 0));
    b->setPosition(100, 100);
    // The width grows from 40 to 200, five times. Without caps red covers x 100..150 and blue
    // 250..300; with caps of 10 they cover 100..110 and 290..300. So x = 105 and 295 look alike in
    // both cases, while 125 and 275 show the difference.
    b->setContentSize(Size(200, 20));
    stage()->addChild(b);
    Loop::get().step(1);
    // Row 610 from the top is inside the button (y 100..120 from the bottom of a 720-high frame).
    const pf::Canvas& fb = Loop::get().framebuffer();
    // The shift drops the alpha byte and leaves red, green and blue.
    auto colour = [&](int x) { return fb.pixel(x, 610) >> 8; };
    EXPECT_EQ(colour(105), 0xFF0000u);
    EXPECT_EQ(colour(295), 0x0000FFu);
    // Stretched whole, 10 picture columns become 50; with caps they stay 10.
    EXPECT_EQ(colour(125), cap > 0 ? 0x00FF00u : 0xFF0000u);
    EXPECT_EQ(colour(275), cap > 0 ? 0x00FF00u : 0x0000FFu);
    b->removeFromParent();
  }
}

}  // namespace
