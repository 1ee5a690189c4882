// Text widgets, text entry, the meter and the web pane.
#include <string>
#include <vector>

#include "engine/caption.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "support.h"

using namespace pf;
using namespace pf::ui;

namespace {

using pf::ui::Caption;

// Checks the text widgets, keyboard entry, the meter and the web pane, partly through their state
// and partly by reading back what was drawn. Drawing tests add the widget to the stage, run one
// loop step and then sample the framebuffer, since pixels change only when a frame is rendered.
// Design coordinates grow upwards while framebuffer rows grow downwards, so each pixel check flips
// y against a height of 720. Colours are read as red in the top byte, then green, blue and alpha.
// Event tests record callbacks in a vector and compare the whole sequence, so order and extra
// events both matter.
class TextTest : public uitest::Ui {
 protected:
  // Counts framebuffer pixels in a design-space rectangle whose colour passes pred.
  template <class P>
  int count(Rect r, P pred) {
    Canvas& fb = Loop::get().framebuffer();
    int n = 0;
    // The rectangle's top edge becomes the first row: y from 100 to 140 covers rows 580 to 619.
    // The end row and column are excluded, so rectangles that touch do not count a pixel twice.
    for (int y = int(720 - r.maxY()); y < int(720 - r.minY()); ++y)
      for (int x = int(r.minX()); x < int(r.maxX()); ++x) n += pred(fb.pixel(x, y)) ? 1 : 0;
    return n;
  }
  // The gap between the two thresholds leaves out the dim, blended pixels at glyph edges, so a
  // pixel is never both reddish and greenish. Blue is not looked at.
  static bool reddish(uint32_t p) { return (p >> 24) > 150 && ((p >> 16) & 255) < 80; }
  static bool greenish(uint32_t p) { return ((p >> 16) & 255) > 150 && (p >> 24) < 80; }
};

TEST_F(TextTest, CaptionWidgetFollowsItsTextAndWrapsInABox) {
  ASSERT_TRUE(pf::Caption::fontReady());
  Caption* c = Caption::create("Hello", 24);
  // Expected sizes are measured with the same font instead of written as numbers, so they hold for
  // whichever font is in use.
  Size m = pf::Caption::measure("Hello", 24);
  EXPECT_EQ(c->contentSize(), m);
  c->setText("Hello Hello Hello");
  EXPECT_GT(c->contentSize().width, m.width * 2);
  // A width of one and a half words fits one "Hello" but not two, which forces three lines. The
  // height of 0 leaves the box free to grow with its text.
  c->setBoxSize(Size(m.width * 1.5f, 0));
  EXPECT_EQ(c->contentSize().width, m.width * 1.5f);
  EXPECT_GE(c->contentSize().height, m.height * 3) << "three lines";
  Caption* sys = Caption::createSystem("x", "Arial", 30);
  EXPECT_EQ(sys->fontName(), "Arial");
  EXPECT_EQ(sys->fontSize(), 30);
}

TEST_F(TextTest, RichCaptionRunsKeepTheirColoursAndGoByTag) {
  RichCaption* r = RichCaption::create();
  r->pushBack({1, Color3B(255, 0, 0), 255, "RRRR", "", 40});
  r->pushBack({2, Color3B(0, 255, 0), 255, "GGGG", "", 40});
  // An empty run adds nothing to the text or the width, but it is still a run with tag 1, which is
  // why removing that tag later reports 2.
  r->pushBack({1, Color3B(255, 0, 0), 255, "", "", 40});
  EXPECT_EQ(r->plainText(), "RRRRGGGG");
  EXPECT_EQ(r->lineCount(), 1u);
  Size s = r->contentSize();
  EXPECT_NEAR(s.width, pf::Caption::measure("RRRRGGGG", 40).width, 1);
  r->setAnchor(Vec2(0, 0));
  r->setPosition(100, 100);
  stage()->addChild(r);
  Loop::get().step(1);
  // The first run ends at this width, so it is where red must stop and green begin. The zero
  // counts on either side would catch a run drawn at the wrong offset or in its neighbour's
  // colour.
  float cut = pf::Caption::measure("RRRR", 40).width;
  Rect left(100, 100, cut, s.height), right(100 + cut, 100, s.width - cut, s.height);
  EXPECT_GT(count(left, reddish), 30);
  EXPECT_EQ(count(left, greenish), 0);
  EXPECT_GT(count(right, greenish), 30);
  EXPECT_EQ(count(right, reddish), 0);

  EXPECT_EQ(r->removeByTag(1), 2);
  EXPECT_EQ(r->plainText(), "GGGG");
  EXPECT_EQ(r->removeByTag(7), 0);
  r->insert({3, Color3B(), 128, "first ", "Marker Felt", 20}, 0);
  EXPECT_EQ(r->runs()[0].font, "Marker Felt");
  EXPECT_EQ(r->plainText(), "first GGGG");
}

TEST_F(TextTest, RichCaptionWrapsAtTheWrapWidth) {
  RichCaption* r = RichCaption::create();
  r->pushBack({1, Color3B(), 255, "one two three ", "", 24});
  r->pushBack({2, Color3B(255, 0, 0), 255, "four five six", "", 24});
  EXPECT_EQ(r->lineCount(), 1u);
  float full = r->contentSize().width;
  float lineH = pf::Caption::measure(" ", 24).height;
  // Two lines of this width hold at most 2 / 2.5 = 80 percent of the text, so at least three are
  // needed.
  r->setWrapWidth(full / 2.5f);
  EXPECT_GE(r->lineCount(), 3u);
  // Once wrapping is on, the width is the wrap width itself, even if each line ends short of it.
  EXPECT_EQ(r->contentSize().width, full / 2.5f);
  EXPECT_FLOAT_EQ(r->contentSize().height, lineH * float(r->lineCount()));
  // A word longer than the line is broken, not dropped.
  r->clear();
  r->pushBack({1, Color3B(), 255, "abcdefghijklmnopqrstuvwxyz", "", 24});
  r->setWrapWidth(60);
  EXPECT_GE(r->lineCount(), 3u);
  // Line breaks belong to the layout only; no newline or hyphen finds its way into the text.
  EXPECT_EQ(r->plainText(), "abcdefghijklmnopqrstuvwxyz");
}

TEST_F(TextTest, DigitStripUsesAtlasCells) {
  DigitStrip* d = DigitStrip::create("0123", "ui/digits.png", 16, 24, '0');
  EXPECT_EQ(d->contentSize(), Size(64, 24));
  EXPECT_EQ(d->cellOf('0'), 0);
  EXPECT_EQ(d->cellOf('9'), 9);
  // A cell index is the distance from the start character, so '9' is 9. The colon directly follows
  // '9' and has no cell, which means the atlas holds ten.
  EXPECT_EQ(d->cellOf(':'), -1) << "past the last cell";
  EXPECT_EQ(d->cellOf('/'), -1) << "before the first cell";
  d->setText("88");
  EXPECT_EQ(d->contentSize(), Size(32, 24));
  d->setAnchor(Vec2(0, 0));
  stage()->addChild(d);
  Loop::get().step(1);
  // The middle bar of an 8 is lit.
  uint32_t p = Loop::get().framebuffer().pixel(8, 719 - 12);
  EXPECT_GT(p >> 24, 200u) << std::hex << p;
  EXPECT_FALSE(DigitStrip::create()->setAtlas("ui/digits.png", 0, 24, '0'));
}

// The limit counts characters, not bytes, and 0 means that there is none.
struct LimitCase {
  const char* what;
  size_t max;
  std::string typed;
  std::string want;
};

TEST_F(TextTest, InputLineCutsTypingAtTheCharacterLimit) {
  // A sequence that is cut short is counted byte by byte: in "ab" plus two bytes of a three-byte
  // character, the first of them is the third character and the second no longer fits. The
  // literals are split after some escapes because a hex escape would otherwise swallow a following
  // letter such as a.
  const std::vector<LimitCase> cases = {
      {"ascii", 5, "abcdefgh", "abcde"},
      {"two-byte letters", 5, "h\xc3\xa9llo w\xc3\xb6rld", "h\xc3\xa9llo"},
      {"three-byte characters", 2, "\xe4\xbd\xa0\xe5\xa5\xbd\xe5\x90\x97", "\xe4\xbd\xa0\xe5\xa5\xbd"},
      {"four-byte character", 1, "\xf0\x9f\x98\x80x", "\xf0\x9f\x98\x80"},
      {"a stray byte counts as one", 2, "\xff" "ab", "\xff" "a"},
      {"a cut-off sequence at the end", 3, "ab\xe4\xbd", "ab\xe4"},
      {"no limit", 0, "abcdefgh", "abcdefgh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InputLine* f = InputLine::create("name", 20);
    f->setMaxLength(c.max);
    // Typing is accepted only while the field holds the keyboard, so without this the insert would
    // be refused.
    ASSERT_TRUE(f->attachKeyboard());
    f->insertText(c.typed);
    EXPECT_EQ(f->text(), c.want);
    // Typing at the limit changes nothing; setText cuts the same way.
    if (c.max) {
      EXPECT_FALSE(f->insertText("z"));
      f->setText(c.typed);
      EXPECT_EQ(f->text(), c.want);
    }
    f->detachKeyboard();
  }
}

TEST_F(TextTest, InputLineKeyboardEventsAndInjectedTyping) {
  InputLine* a = InputLine::create("your name", 24);
  a->setContentSize(Size(300, 40));
  a->setPosition(400, 400);
  stage()->addChild(a);
  InputLine* b = InputLine::create("", 24);
  std::vector<std::string> ev;
  // Returns a handler that records the field's letter and the event's number, such as a0. The
  // letter is copied into the inner lambda, as the parameter is gone by the time an event arrives.
  auto rec = [&](const char* who) {
    return [&ev, who](InputLine*, InputEvent e) { ev.push_back(std::string(who) + std::to_string(int(e))); };
  };
  a->setHandler(rec("a"));
  b->setHandler(rec("b"));

  EXPECT_EQ(a->shownText(), "your name");
  EXPECT_FALSE(Keyboard::type("x")) << "nobody holds the keyboard";
  touches().tap(a);
  EXPECT_TRUE(a->attached());
  EXPECT_EQ(Keyboard::holder(), a);
  EXPECT_TRUE(Keyboard::type("h\xc3\xa9"));
  EXPECT_TRUE(Keyboard::backspace());
  EXPECT_EQ(a->text(), "h") << "backspace drops the whole character";
  // Attaching b takes the keyboard away from a, and a's closing event comes before b's opening
  // one, seen as a1 then b0 in the list below.
  b->attachKeyboard();
  EXPECT_FALSE(a->attached());
  // Text before the newline is kept, the newline closes the keyboard, and the rest is dropped. The
  // call still returns true because something was inserted.
  EXPECT_TRUE(b->insertText("ok\nignored"));
  EXPECT_EQ(b->text(), "ok");
  EXPECT_FALSE(b->attached()) << "return closes the keyboard";
  EXPECT_FALSE(b->insertText("late"));
  EXPECT_EQ(ev, (std::vector<std::string>{"a0", "a2", "a3", "a1", "b0", "b2", "b1"}));

  a->setPassword(true);
  a->setText("\xe4\xbd\xa0" "ab");
  // One star for each character, so the three-byte character gives one star and not three.
  EXPECT_EQ(a->shownText(), "***");
  // Leaving the stage lets the keyboard go.
  a->attachKeyboard();
  a->removeFromParent();
  EXPECT_EQ(Keyboard::holder(), nullptr);
}

TEST_F(TextTest, InputBoxRaisesEditBoxEvents) {
  InputBox* box = InputBox::create(Size(300, 50), "ui/panel.png");
  ASSERT_TRUE(box->background());
  std::vector<BoxEvent> ev;
  box->setBoxHandler([&](InputBox*, BoxEvent e) { ev.push_back(e); });
  box->attachKeyboard();
  box->insertText("12");
  box->deleteBackward();
  box->insertText("\n");
  EXPECT_EQ(box->text(), "1");
  // An insert raises one Changed however many characters it holds. The newline raises Returned and
  // then Ended, with no Changed, as it does not alter the text.
  EXPECT_EQ(ev, (std::vector<BoxEvent>{BoxEvent::Began, BoxEvent::Changed, BoxEvent::Changed, BoxEvent::Returned,
                                       BoxEvent::Ended}));
  EXPECT_EQ(box->contentSize(), Size(300, 50));
}

TEST_F(TextTest, MeterShowsItsShareOfThePicture) {
  Meter* m = Meter::create("ui/meter.png", 50);
  EXPECT_EQ(m->contentSize(), Size(200, 16));
  m->setAnchor(Vec2(0, 0));
  m->setPosition(0, 100);
  stage()->addChild(m);
  Loop::get().step(1);
  Canvas& fb = Loop::get().framebuffer();
  // The bar covers heights 100 to 116, so 108 is its middle.
  int row = 719 - 108;
  EXPECT_GT((fb.pixel(50, row) >> 16) & 255, 150u);
  // Column 150 lies in the unfilled half of the 200 wide picture, where only the opaque black
  // background shows.
  EXPECT_EQ(fb.pixel(150, row), 0x000000ffu);
  m->setDirection(MeterDir::RightToLeft);
  Loop::get().step(1);
  EXPECT_EQ(fb.pixel(50, row), 0x000000ffu);
  EXPECT_GT((fb.pixel(150, row) >> 16) & 255, 150u);
  // Values outside 0 to 100 are clamped to the nearer end, not refused.
  m->setPercent(250);
  EXPECT_EQ(m->percent(), 100);
  m->setPercent(-3);
  EXPECT_EQ(m->percent(), 0);
}

TEST_F(TextTest, WebPaneFailsNextFrameUnlessFinished) {
  WebPane* w = WebPane::create();
  stage()->addChild(w);
  std::vector<std::string> ev;
  bool allow = true;
  // The callback captures allow by reference, so changing the variable later changes the answer
  // for the next load.
  w->setShouldStart([&](WebPane*, const std::string& u) {
    ev.push_back("start " + u);
    return allow;
  });
  w->setFinished([&](WebPane*, const std::string& u) { ev.push_back("finished " + u); });
  w->setFailed([&](WebPane*, const std::string& u) { ev.push_back("failed " + u); });

  w->loadUrl("http://help.example/a");
  EXPECT_EQ(w->url(), "http://help.example/a");
  EXPECT_TRUE(w->loading());
  EXPECT_EQ(ev, std::vector<std::string>{"start http://help.example/a"});
  Loop::get().step(1);
  EXPECT_EQ(ev.back(), "failed http://help.example/a");
  EXPECT_FALSE(w->loading());

  ev.clear();
  w->loadUrl("http://help.example/b");
  // Finishing the load before the next frame cancels the pending failure; the two steps that
  // follow give a late one the chance to show up.
  EXPECT_TRUE(w->raiseFinished());
  Loop::get().step(2);
  EXPECT_EQ(ev, (std::vector<std::string>{"start http://help.example/b", "finished http://help.example/b"}));

  ev.clear();
  allow = false;
  w->loadUrl("http://help.example/c");
  EXPECT_FALSE(w->loading());
  Loop::get().step(2);
  EXPECT_EQ(ev, std::vector<std::string>{"start http://help.example/c"});
  EXPECT_FALSE(w->raiseFinished());
  // The refused load is in the history too: the three entries are a, b and c.
  EXPECT_EQ(w->history().size(), 3u);

  // A pane dropped before its failure arrives is kept alive for it and goes quietly.
  allow = true;
  w->loadUrl("http://help.example/d");
  w->removeFromParent();
  Loop::get().step(2);
  EXPECT_EQ(ev.back(), "failed http://help.example/d");
}

}  // namespace
