// The pad's edit mode (frames, selection, drag, size, opacity, turbo, visibility, combination keys), the pad
// editor panel and the special-move binding panel, driven through the engine's touches and widgets on a stage
// that holds the pad layer and the menu hub, as the game scene does.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "controller/OperSettingLayer.h"
#include "controller/PadHub.h"
#include "controller/SkillerSettingLayer.h"
#include "controller/UILayer.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/paths.h"
#include "engine/pic.h"
#include "engine/prefs.h"
#include "engine/scenefile.h"
#include "engine/touch.h"
#include "engine/uiqueue.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuSpKey.h"
#include "../common/menu_probe.h"
#include "pad_env.h"
#include "session_env.h"

namespace {

using pf::Vec2;

// Exercises the pad editor from raw touches up to its panels, and checks the widgets, key words,
// frame pictures and layout files that result. A typical test calls make, which launches a session
// and puts pad and hub on one stage, then edits through touches or a panel. To prove what was
// saved, it calls remake, which builds a new pad from the files in the temporary folder. This
// layout is the usual starting point: four keys, of which C is hidden and D has turbo, and a stick
// at (300, 260).
const char* kRomLayout =
    "{\"version\":\"1.6\",\"rockStyle\":1,\"ANALOG\":{\"x\":300,\"y\":260,\"scale\":1.0,\"alpha\":135},"
    "\"BUTTONS\":[{\"name\":\"BUTTON_A\",\"x\":1000,\"y\":400,\"alpha\":135},"
    "{\"name\":\"BUTTON_B\",\"x\":1150,\"y\":400,\"alpha\":135},"
    "{\"name\":\"BUTTON_C\",\"x\":1000,\"y\":250,\"visible\":false,\"alpha\":135},"
    "{\"name\":\"BUTTON_D\",\"x\":1150,\"y\":250,\"auto\":true,\"alpha\":135}]}";

class EditTest : public ::testing::Test {
 protected:
  // Stops short of launching, so that a test can still replace or remove the layout, or override a
  // scene, before make builds the pad from them.
  void SetUp() override {
    padenv::resetEngine(dir.path());
    for (const char* d : {"/rom", "/user", "/app"}) pf::Files::mkdirs(dir.path() + d);
    pf::Files::writeText(dir.path() + "/rom/pad_setting.json", kRomLayout);
  }
  void TearDown() override {
    padenv::releaseStage(&stage);
    pf::SceneFile::clearOverrides();
    pf::Touches::shared().clear();
    st::resetSession();
    pf::UiQueue::clear();
    pf::Loop::reset();
  }
  static EmuConfig* config() { return EmuManager::Instance()->getEmuConfig(); }
  // The prompts get short made-up texts, so a check can tell which one was used: opacity level 3
  // reads A3, and the two tips used as toasts read T:168 and T:153.
  void launch(const std::string& mode) {
    st::launch({{"gameMode", mode},
                {"romPath", romPath()},
                {"ugcPath", dir.path() + "/user/game"},
                {"appPath", dir.path() + "/app/"}},
               "{\"romPath\":\"" + romPath() + "\",\"startMode\":0}");
    for (const auto& kv : std::vector<std::pair<const char*, const char*>>{
             {"OperSettingLayer", "OperSettingLayer.csb"}, {"OperKey", "true"}, {"Button_Compose", "true"},
             {"Button_Rock", "true"}, {"OperKeySetting", "Image_Turbo_Bg"}, {"RockContainer", "OperRockContainer.csb"}})
      config()->setConfig("emulator", kv.first, kv.second);
    for (int i = 1; i <= 5; ++i) {
      config()->setConfig("prompt", "alpha_" + std::to_string(i), "A" + std::to_string(i));
      config()->setConfig("prompt", "size_" + std::to_string(i), "S" + std::to_string(i));
    }
    config()->setConfig("prompt", "visible_tips", "T:168");
    config()->setConfig("prompt", "blue_tips", "T:153");
  }
  // The game scene's two layers: the pad and the menu hub, linked both ways.
  UILayer* make(const std::string& mode = "FBA") {
    launch(mode);
    return remake();
  }
  // Builds a new pad and hub in the running session without launching again. What the new pad
  // shows therefore comes from the files, which is how tests tell a saved edit from one held in
  // memory. Fetch widgets again afterwards, because the stage that held the earlier ones has been
  // released.
  UILayer* remake() {
    padenv::releaseStage(&stage);
    pf::Touches::shared().clear();
    pad = padenv::padOnNewStage(&stage, [this](pf::Stage* st, UILayer* p) {
      // The links are needed in both directions: the pad's refusals show up as toasts on the hub,
      // and the panels opened by the hub act on the pad.
      hub = probe::addRebuiltHub(st);
      hub->m_uiLayer = p;
      p->m_menuLayer = hub;
    });
    return pad;
  }
  std::string romPath() const { return dir.path() + "/rom/game"; }
  std::string user(const std::string& f) const { return dir.path() + "/user/" + f; }
  pf::Elem* widget(const std::string& name) { return pad->padNode()->find(name); }
  Vec2 centre(pf::Elem* e) { return padenv::centre(e); }
  void down(int id, Vec2 p) { padenv::down(id, p); }
  void move(int id, Vec2 p) { padenv::move(id, p); }
  void up(int id, Vec2 p) { padenv::up(id, p); }
  // Counts the toasts with this text still hanging on the hub. They add up over a test, so callers
  // compare with a running total: after two refusals the next one must give 3, not 1.
  int toasts(const std::string& text) {
    int n = 0;
    for (pf::Elem* c : hub->children()) {
      if (c->name() != "tips_bg") continue;
      auto* t = dynamic_cast<pf::ui::Caption*>(c->child("tips_text"));
      n += t && t->text() == text;
    }
    return n;
  }
  // A frame covers its element: same centre, scaled to its size.
  void expectCovered(const std::string& name) {
    // The stick's frame goes by the name rocker_bg, but its element is fetched through stickBase
    // instead of by name. Centres and widths may differ by half a unit, which absorbs float
    // rounding in the world boxes.
    pf::Pic* f = pad->editFrame(name);
    ASSERT_NE(f, nullptr) << name;
    pf::Elem* e = name == "rocker_bg" ? pad->stickBase() : widget(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_NEAR(f->worldBox().midX(), e->worldBox().midX(), 0.5) << name;
    EXPECT_NEAR(f->worldBox().midY(), e->worldBox().midY(), 0.5) << name;
    EXPECT_NEAR(f->worldBox().size.width, e->worldBox().size.width, 0.5) << name;
  }
  // Opens the panel through the hub, as the menu does, and returns null if the hub's current
  // module is not the pad editor. Callers assert on that before using it.
  OperSettingLayer* openEditor() {
    hub->openOperLayer();
    return dynamic_cast<OperSettingLayer*>(hub->m_module);
  }
  // Checks visibility up the whole tree first, so that a tap on a hidden control fails by name. A
  // failed ASSERT leaves only this helper; the calling test carries on.
  void tapIn(pf::Elem* root, const std::string& name) {
    pf::Elem* e = root ? root->find(name) : nullptr;
    ASSERT_NE(e, nullptr) << name;
    ASSERT_TRUE(e->visibleInTree()) << name;
    pf::Touches::shared().tap(e);
  }

  st::TempDir dir;
  pf::Stage* stage = nullptr;
  UILayer* pad = nullptr;
  UIMenuLayer* hub = nullptr;
};

// ---------------------------------------------------------------- edit mode

TEST_F(EditTest, EditModeFramesEveryElementAndLeavingRestoresTheLook) {
  make();
  ASSERT_EQ(pad->layoutSource(), "rom");
  ASSERT_FALSE(widget("BUTTON_C")->visible());
  pad->setKeyPad(true, false);
  EXPECT_TRUE(pad->isEditing());
  EXPECT_FALSE(pad->hasChooseNode());
  // The picture tells the element's state. Unselected elements get test_p, or test_p_hide1 when
  // hidden and turbo_default when turbo is on; later tests see test_p_2, test_p_hide and
  // turbo_choose for the selected one.
  const std::pair<const char*, const char*> frames[] = {
      {"BUTTON_A", "test_p.png"},       {"BUTTON_C", "test_p_hide1.png"}, {"BUTTON_D", "turbo_default.png"},
      {"BUTTON_START", "test_p.png"},   {"rocker_bg", "test_p.png"}};
  for (const auto& f : frames) {
    EXPECT_EQ(pad->editFramePicture(f.first), f.second) << f.first;
    expectCovered(f.first);
  }
  // The hidden key is shown so that it can be edited; start and coin stop taking touches of their own.
  EXPECT_TRUE(widget("BUTTON_C")->visible());
  EXPECT_FALSE(dynamic_cast<pf::ui::Widget*>(widget("BUTTON_START"))->touchEnabled());
  // No key reaches the word while editing.
  down(1, centre(widget("BUTTON_A")));
  EXPECT_EQ(pad->getKey(0), 0u);
  up(1, centre(widget("BUTTON_A")));

  pad->setKeyPad(false, false);
  // Leaving without saving still has to undo what edit mode changed: the frames go, hidden C
  // disappears again, START takes touches, and A gives its bit 0x10 once more.
  EXPECT_EQ(pad->editFrameCount(), 0u);
  EXPECT_FALSE(widget("BUTTON_C")->visible());
  EXPECT_TRUE(dynamic_cast<pf::ui::Widget*>(widget("BUTTON_START"))->touchEnabled());
  down(1, centre(widget("BUTTON_A")));
  EXPECT_EQ(pad->getKey(0), 0x10u);
  up(1, centre(widget("BUTTON_A")));
}

// Covers picking and dragging. The steps build on each other: the stick is moved first, then key A
// takes over the selection, and each later position check starts from where the previous move left
// A.
TEST_F(EditTest, TouchSelectsStickFirstAndADragStaysInsideTheWindow) {
  make();
  pad->setKeyPad(true, false);
  // A key lying over the stick: the stick wins.
  widget("BUTTON_B")->setPosition(pad->stickBase()->position());
  pad->setKeyPad(true, false);
  down(1, centre(pad->stickBase()));
  EXPECT_EQ(pad->chooseNode(), pad->stickBase());
  EXPECT_EQ(pad->editFramePicture("rocker_bg"), "test_p_2.png");
  move(1, Vec2(400, 300));
  // The drag puts the centre on the touch point itself, with no grab offset. Base, knob and home
  // must move together; with an old home the knob would rest away from its base.
  EXPECT_EQ(pad->stickBase()->position(), Vec2(400, 300));
  EXPECT_EQ(pad->stickKnob()->position(), Vec2(400, 300));
  EXPECT_EQ(pad->stickHome(), Vec2(400, 300));
  expectCovered("rocker_bg");
  up(1, Vec2(400, 300));

  // A key: selected, the previous selection gets its plain frame back.
  pf::Elem* a = widget("BUTTON_A");
  down(2, centre(a));
  EXPECT_EQ(pad->chooseNode(), a);
  EXPECT_EQ(pad->editFramePicture("BUTTON_A"), "test_p_2.png");
  EXPECT_EQ(pad->editFramePicture("rocker_bg"), "test_p.png");
  // Half the key's width is the closest its centre may come to a side edge. A move beyond a limit
  // is dropped whole, not clamped per axis: (W + 300, -50) leaves A at (W - half, 400), the place
  // the step before gave it.
  const float half = a->contentSize().width / 2, W = 1280, H = 720;
  struct Step {
    Vec2 to;
    Vec2 expected;
  } steps[] = {
      {Vec2(W - half, 400), Vec2(W - half, 400)},      // the limit itself is allowed
      {Vec2(W - half + 1, 400), Vec2(W - half, 400)},  // closer to the edge: ignored
      {Vec2(W + 300, -50), Vec2(W - half, 400)},       // off the screen: ignored
      {Vec2(half, H - a->contentSize().height / 2), Vec2(half, H - a->contentSize().height / 2)},
      {Vec2(700, 500), Vec2(700, 500)},
  };
  for (const Step& s : steps) {
    move(2, s.to);
    EXPECT_EQ(a->position(), s.expected) << s.to.x << "," << s.to.y;
    expectCovered("BUTTON_A");
  }
  up(2, Vec2(700, 500));
  // Empty space drops the selection and takes no drag.
  down(3, Vec2(640, 650));
  EXPECT_FALSE(pad->hasChooseNode());
  // Finger 3 went down on empty space and so holds nothing. Its move must not drag A, although A
  // was the last key selected.
  move(3, Vec2(600, 600));
  EXPECT_EQ(a->position(), Vec2(700, 500));
  up(3, Vec2(600, 600));
  // Touches the pad never saw change nothing.
  move(77, Vec2(100, 100));
  up(78, Vec2(100, 100));
  EXPECT_EQ(a->position(), Vec2(700, 500));
  // Four keys from the layout, start, coin and the stick make seven frames; selecting and dragging
  // replace pictures but add or drop no frame.
  EXPECT_EQ(pad->editFrameCount(), 7u);
}

// The four direction keys share one position and are spread only by their anchors, so dragging one
// has to give the same new position to the other three, or the cross would fall apart.
TEST_F(EditTest, SecondDirectionPadMovesAsOnePiece) {
  // A pad scene with the second direction pad: four keys around one point.
  std::string keys;
  const char* names[4] = {"BUTTON_UP1", "BUTTON_DOWN1", "BUTTON_LEFT1", "BUTTON_RIGHT1"};
  // Anchors outside 0 to 1 push each key away from the shared point. With LEFT1 at 1.5, its centre
  // lies (1.5 - 0.5) = one key width to the left of x = 300.
  const float anchors[4][2] = {{0.5f, -0.5f}, {0.5f, 1.5f}, {1.5f, 0.5f}, {-0.5f, 0.5f}};
  for (int i = 0; i < 4; ++i)
    keys += std::string(",{\"kind\":\"button\",\"name\":\"") + names[i] + "\",\"tag\":" + std::to_string(15 + i) +
            ",\"pos\":[300,400],\"anchor\":[" + std::to_string(anchors[i][0]) + "," + std::to_string(anchors[i][1]) +
            "],\"normal\":\"" + names[i] + "_P.png\",\"disabled\":\"" + names[i] + ".png\"}";
  pf::SceneFile::setOverride("UILayer_fba.csb",
                             "{\"scene\":1,\"root\":{\"kind\":\"elem\",\"name\":\"gamePad\",\"size\":[1280,720],"
                             "\"children\":[{\"kind\":\"button\",\"name\":\"BUTTON_A\",\"pos\":[1000,200],"
                             "\"anchor\":[0.5,0.5],\"normal\":\"BUTTON_A_P.png\"}" + keys + "]}}");
  // Without the ROM's layout file the pad takes its elements from the overridden scene, which the
  // layoutSource check below confirms. Both changes must come before make.
  pf::Files::remove(dir.path() + "/rom/pad_setting.json");
  make();
  ASSERT_EQ(pad->layoutSource(), "scene");
  pad->setKeyPad(true, false);
  down(1, centre(widget("BUTTON_LEFT1")));
  ASSERT_EQ(pad->getChooseNodeName(), "BUTTON_LEFT1");
  // The finger went down on the centre of LEFT1, a key width from the shared point, yet the shared
  // point itself lands on (500, 450).
  move(1, Vec2(500, 450));
  for (const char* n : names) {
    EXPECT_EQ(widget(n)->position(), Vec2(500, 450)) << n;
    expectCovered(n);
  }
  EXPECT_EQ(widget("BUTTON_A")->position(), Vec2(1000, 200));
  up(1, Vec2(500, 450));
}

// Size steps of 0.1 are accepted between 0.8 and 1.2. They change the selected element, or each
// element separately when nothing is selected. Opacity reaches the keys, the start button and both
// parts of the stick, whatever is selected.
TEST_F(EditTest, SizeStepsStayInTheirWindowAndOpacityReachesEveryElement) {
  make();
  pad->setKeyPad(true, false);
  down(1, centre(widget("BUTTON_A")));
  up(1, centre(widget("BUTTON_A")));
  // From 1.0 the first two steps give 1.1 and 1.2; the other three would leave the window and are
  // refused.
  for (int i = 0; i < 5; ++i) pad->setButtonScale(0.1f);
  EXPECT_FLOAT_EQ(widget("BUTTON_A")->scaleX(), 1.2f);
  expectCovered("BUTTON_A");
  EXPECT_FLOAT_EQ(widget("BUTTON_B")->scaleX(), 1.0f);
  // Nothing selected: every element steps on its own; the one at the top stays.
  pad->removeEditButton();
  pad->setButtonScale(0.1f);
  EXPECT_FLOAT_EQ(widget("BUTTON_A")->scaleX(), 1.2f);
  EXPECT_FLOAT_EQ(widget("BUTTON_B")->scaleX(), 1.1f);
  EXPECT_FLOAT_EQ(pad->getRockerScale(), 1.1f);
  EXPECT_FLOAT_EQ(pad->stickKnob()->scaleX(), 1.1f);
  // B goes from 1.1 to 0.8 in three steps and A from 1.2 in four; the remaining steps are refused.
  // The repeated float additions are why these checks allow 1e-5.
  for (int i = 0; i < 8; ++i) pad->setButtonScale(-0.1f);
  EXPECT_NEAR(widget("BUTTON_B")->scaleX(), 0.8f, 1e-5);
  EXPECT_NEAR(widget("BUTTON_A")->scaleX(), 0.8f, 1e-5);
  EXPECT_NEAR(pad->getButtonScale(), 0.8f, 1e-5);

  pad->setButtonAlpha(205);
  EXPECT_EQ(pad->getButtonAlpha(), 205);
  // The casts give the list a single element type, which the braced range needs for its type to be
  // deduced.
  for (pf::Elem* e : {widget("BUTTON_A"), widget("BUTTON_START"), static_cast<pf::Elem*>(pad->stickBase()),
                      static_cast<pf::Elem*>(pad->stickKnob())})
    EXPECT_EQ(e->opacity(), 205) << e->name();
  EXPECT_EQ(pad->editFrame("BUTTON_A")->opacity(), 255);  // frames keep their own
  // A pad handed over to an external controller refuses both.
  pad->setPadVistible(false, true);
  // After the handover both setters must leave the widgets alone. The getters then differ: opacity
  // still reports 205, while the scale getter answers 1.0 although the keys were left at 0.8.
  pad->setButtonAlpha(55);
  pad->setButtonScale(0.1f);
  EXPECT_EQ(widget("BUTTON_A")->opacity(), 205);
  EXPECT_EQ(pad->getButtonAlpha(), 205);
  EXPECT_FLOAT_EQ(pad->getButtonScale(), 1.0f);
}

// Checks which elements accept turbo, and that hiding takes effect only when the edit ends. The
// toast total matters as much as the state: a refused change must add one toast and an accepted
// change none.
TEST_F(EditTest, TurboAndVisibilityFollowTheirRules) {
  // Set before make, so that the pad is built with its SP buttons and BUTTON_SP0 exists for the
  // cases below.
  emu::pad::setSpStoreForTest({true, 0});
  make();
  // The same preference, stored under the ROM path, that the binding panel's switch writes.
  pf::Prefs::setText(romPath(), "false");
  pad->setKeyPad(true, false);
  // Here refused means that one more T:168 toast is expected, and after is the turbo state the key
  // must end up with. D starts with turbo on from the layout, so its case really switches
  // something off.
  struct Case {
    const char* name;
    bool on;
    bool refused;
    bool after;
  } cases[] = {
      {"BUTTON_COIN", true, true, false},
      {"BUTTON_START", true, true, false},
      {"BUTTON_SP0", true, true, false},
      {"BUTTON_SP0", false, false, false},  // unchanged: accepted
      {"BUTTON_A", true, false, true},
      {"BUTTON_D", false, false, false},
  };
  int refusals = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::Elem* w = widget(c.name);
    ASSERT_NE(w, nullptr);
    down(1, centre(w));
    up(1, centre(w));
    ASSERT_EQ(pad->getChooseNodeName(), c.name);
    pad->setTurbo(c.on);
    // The bool adds one for each refusal: the total reaches 3 after the first SP0 case and stays
    // there for the other three.
    refusals += c.refused;
    EXPECT_EQ(toasts("T:168"), refusals);
    EXPECT_EQ(pad->getTurbo(c.name), c.after);
    // A hidden key has its own frame pictures, so the turbo picture is checked only for accepted
    // changes on visible keys.
    if (!c.refused && pad->getButtonByIndex(std::string(c.name))->visible) {
      EXPECT_EQ(pad->editFramePicture(c.name), c.after ? "turbo_choose.png" : "test_p_2.png");
    }
  }
  // The stick has no turbo.
  down(1, centre(pad->stickBase()));
  up(1, centre(pad->stickBase()));
  pad->setTurbo(true);
  // Calling setTurbo directly with the stick selected is ignored silently. The toast a player sees
  // for this comes from the editor panel, which
  // EditorBoxesNeedASelectionAndRefuseAnExternalController checks.
  EXPECT_EQ(toasts("T:168"), refusals);

  // Hiding: the stick and a key keep showing until the edit ends.
  pad->setButtonVisibleType(false);
  // The stick is still selected from the turbo check, so the hide applies to it.
  EXPECT_FALSE(pad->getButtonVisibleType());
  EXPECT_EQ(pad->editFramePicture("rocker_bg"), "test_p_hide.png");
  down(1, centre(widget("BUTTON_B")));
  up(1, centre(widget("BUTTON_B")));
  pad->setButtonVisibleType(false);
  EXPECT_EQ(pad->editFramePicture("BUTTON_B"), "test_p_hide.png");
  EXPECT_TRUE(widget("BUTTON_B")->visible());
  EXPECT_TRUE(pad->stickBase()->visible());
  // The second argument asks for the edit to be saved. Leaving is also the moment when the
  // elements marked as hidden really disappear.
  pad->setKeyPad(false, true);
  EXPECT_FALSE(widget("BUTTON_B")->visible());
  EXPECT_FALSE(pad->stickBase()->visible());
  EXPECT_FALSE(pad->stickKnob()->visible());
  // The turbo of BUTTON_A reaches the word at once: pressed, it pulses.
  down(2, centre(widget("BUTTON_A")));
  std::vector<uint32_t> words;
  // The loop has no delay, so the pulse has to advance with the reads rather than with the clock.
  // The first read must carry A, so that a short tap is not lost, and at least one of the fourteen
  // must be 0.
  for (int i = 0; i < 14; ++i) words.push_back(pad->getKey(0));
  EXPECT_EQ(words.front(), 0x10u);
  EXPECT_NE(std::count(words.begin(), words.end(), 0u), 0);
  up(2, centre(widget("BUTTON_A")));
}

// Follows one combination key from creation through a changed mask, a save and a reload to its
// removal. Slot i of the array stands for BUTTON_1 to BUTTON_4 in order, and a mask of 0 means
// that slot has no key.
TEST_F(EditTest, CombinationKeysAreCreatedChangedAndRemoved) {
  make();
  pad->setKeyPad(true, false);
  // 0x30 joins A (0x10) and B (0x20) in the first slot. The other slots are 0, so BUTTON_2 must
  // not appear.
  const int32_t first[4] = {0x30, 0, 0, 0};
  pad->setCombinationKey(first);
  pf::Elem* k1 = widget("BUTTON_1");
  ASSERT_NE(k1, nullptr);
  EXPECT_EQ(widget("BUTTON_2"), nullptr);
  // A new first key starts at (590, 300), left of the middle. The second slot starts at (690,
  // 300), as the combination key editor test shows.
  EXPECT_EQ(k1->position(), Vec2(1280 / 2 - 50, 300));
  EXPECT_EQ(pad->isCombinationKey("BUTTON_1"), 0x30u);
  EXPECT_EQ(pad->editFramePicture("BUTTON_1"), "test_p.png");
  expectCovered("BUTTON_1");
  // Changing the mask keeps the key where it is (even after a drag).
  down(1, centre(k1));
  move(1, Vec2(600, 500));
  up(1, Vec2(600, 500));
  // Every key at once: a sound key word, and it reaches the layout file.
  const int32_t all = 0x10 | 0x20 | 0x40 | 0x80;
  const int32_t second[4] = {all, 0, 0, 0};
  pad->setCombinationKey(second);
  // The same widget pointer proves that the key was updated in place. Had it been created anew, it
  // would be back at (590, 300) and the player's drag would be lost.
  EXPECT_EQ(widget("BUTTON_1"), k1);
  EXPECT_EQ(k1->position(), Vec2(600, 500));
  EXPECT_EQ(pad->isCombinationKey("BUTTON_1"), uint32_t(all));
  pad->setKeyPad(false, true);
  down(2, centre(k1));
  EXPECT_EQ(pad->getKey(0), uint32_t(all));
  up(2, centre(k1));

  // The save above wrote position and mask to the player's own layout, so the new pad must report
  // diy as its source and find both there.
  remake();
  ASSERT_EQ(pad->layoutSource(), "diy");
  ASSERT_NE(widget("BUTTON_1"), nullptr);
  EXPECT_EQ(widget("BUTTON_1")->position(), Vec2(600, 500));
  EXPECT_EQ(pad->isCombinationKey("BUTTON_1"), uint32_t(all));
  pad->setKeyPad(true, false);
  const int32_t none[4] = {0, 0, 0, 0};
  pad->setCombinationKey(none);
  // Clearing the mask has to remove the widget, its frame and its mask together; a frame left
  // behind would cover nothing.
  EXPECT_EQ(widget("BUTTON_1"), nullptr);
  EXPECT_EQ(pad->editFrame("BUTTON_1"), nullptr);
  EXPECT_EQ(pad->isCombinationKey("BUTTON_1"), 0u);
}

// The scene here contains BUTTON_1 as a widget, but the pad holds no record for it. Giving it a
// mask must add a complete record around the existing widget instead of creating a second key.
TEST_F(EditTest, SceneCombinationKeyWithoutARecordGetsAWholeRecord) {
  pf::SceneFile::setOverride("UILayer_fba.csb",
                             "{\"scene\":1,\"root\":{\"kind\":\"elem\",\"name\":\"gamePad\",\"size\":[1280,720],"
                             "\"children\":[{\"kind\":\"button\",\"name\":\"BUTTON_A\",\"pos\":[1000,200],"
                             "\"anchor\":[0.5,0.5],\"normal\":\"BUTTON_A_P.png\"},{\"kind\":\"button\",\"name\":"
                             "\"BUTTON_1\",\"pos\":[700,200],\"anchor\":[0.5,0.5],\"normal\":\"BUTTON_1_P.png\"}]}}");
  pf::Files::remove(dir.path() + "/rom/pad_setting.json");
  make();
  ASSERT_EQ(pad->getButtonByIndex(std::string("BUTTON_1")), nullptr);
  pad->creatCombinationKey("BUTTON_1", 0x50, Vec2(10, 10));
  buttonAttr* rec = pad->getButtonByIndex(std::string("BUTTON_1"));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->widget, widget("BUTTON_1"));
  // The scene's position wins over the (10, 10) passed in, which counts only for a key that has to
  // be created.
  EXPECT_EQ(widget("BUTTON_1")->position(), Vec2(700, 200));
  down(1, centre(widget("BUTTON_1")));
  // 0x50 is A (0x10) with C (0x40). The press proves that the new record serves touches too, not
  // just look-ups.
  EXPECT_EQ(pad->getKey(0), 0x50u);
  up(1, centre(widget("BUTTON_1")));
}

// Changes place, size, turbo and opacity in a single edit, then checks them twice: on a pad
// rebuilt from the saved file, and after a reset, which has to fall back to the ROM's layout.
TEST_F(EditTest, SavedEditsSurviveARestartAndResetBringsTheDefaultBack) {
  make();
  pad->setKeyPad(true, false);
  down(1, centre(widget("BUTTON_B")));
  move(1, Vec2(900, 500));
  up(1, Vec2(900, 500));
  // B stays selected after its finger is lifted, so size and turbo apply to B alone, while the
  // opacity set below reaches the other elements as well.
  pad->setButtonScale(0.1f);
  pad->setTurbo(true);
  pad->setButtonAlpha(205);
  pad->setKeyPad(false, true);
  // Written through a temporary name: only the layout itself is left in the folder.
  std::vector<std::string> files;
  if (DIR* d = opendir((dir.path() + "/user").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(d);
  }
  // Comparing the whole list fails both when the layout is missing and when a leftover stands
  // beside it. If the folder cannot be opened the list stays empty, which fails too.
  EXPECT_EQ(files, std::vector<std::string>{"pad_diy_setting.json"});

  remake();
  ASSERT_EQ(pad->layoutSource(), "diy");
  EXPECT_EQ(widget("BUTTON_B")->position(), Vec2(900, 500));
  EXPECT_FLOAT_EQ(widget("BUTTON_B")->scaleX(), 1.1f);
  EXPECT_TRUE(pad->getTurbo("BUTTON_B"));
  EXPECT_EQ(widget("BUTTON_B")->opacity(), 205);
  EXPECT_FALSE(widget("BUTTON_C")->visible());

  pad->resetPadSetting();
  EXPECT_EQ(pad->layoutSource(), "rom");
  EXPECT_EQ(widget("BUTTON_B")->position(), Vec2(1150, 400));
  EXPECT_FALSE(pad->getTurbo("BUTTON_B"));
}

// The runner reads the word while the editor makes and drops combination keys and flips turbo.
TEST_F(EditTest, KeyReadsStayValidWhileTheEditorChangesTheButtons) {
  make();
  pad->setKeyPad(true, false);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  // Plays the part of the emulation thread: it keeps reading the key word and the stick while the
  // test thread creates and removes keys, so that both sides work on the button records at the
  // same time.
  std::thread runner([&] {
    while (!stop.load()) {
      pad->getKey(0);
      pad->getJoyStickKey();
      ++reads;
    }
  });
  down(1, centre(widget("BUTTON_A")));
  up(1, centre(widget("BUTTON_A")));
  for (int i = 0; i < 40; ++i) {
    // Slots one and four swap on each pass, so keys are created and dropped throughout: pass 0
    // gives {0, 0, 0x80, 0x10} and pass 1 gives {0x30, 0x40, 0x80, 0}. Slot three keeps 0x80,
    // which is why BUTTON_3 can be checked at the end.
    const int32_t masks[4] = {i % 2 ? 0x30 : 0, i % 3 ? 0x40 : 0, 0x80, i % 2 ? 0 : 0x10};
    pad->setCombinationKey(masks);
    pad->setTurbo(i % 2 == 0);
  }
  // The target is taken after the changes, so the reader must complete a hundred more reads; one
  // stuck on a lock would run into the timeout.
  const int target = reads.load() + 100;
  ASSERT_TRUE(st::waitFor([&] { return reads.load() >= target; }, 5000));
  stop = true;
  runner.join();
  EXPECT_NE(widget("BUTTON_3"), nullptr);
  EXPECT_EQ(pad->isCombinationKey("BUTTON_3"), 0x80u);
}

// ---------------------------------------------------------------- the editor panel

TEST_F(EditTest, EditorDrivesTheEditModeAndSavesOrCancels) {
  make();
  OperSettingLayer* ed = openEditor();
  ASSERT_NE(ed, nullptr);
  EXPECT_TRUE(pad->isEditing());
  // Opacity 135 snaps to level 3.
  EXPECT_EQ(ed->alphaLevel(), 3);
  // Levels lie 50 apart, with 55 at level 1, 155 at level 3 and 255 at level 5. Opening the panel
  // already applies the snapped value to the pad.
  EXPECT_EQ(pad->getButtonAlpha(), 155);
  auto* alphaText = dynamic_cast<pf::ui::Caption*>(ed->root()->find("Text_alpha"));
  ASSERT_NE(alphaText, nullptr);
  EXPECT_EQ(alphaText->text(), "A3");
  EXPECT_EQ(ed->root()->position().y, 720 - ed->root()->contentSize().height + 1);
  tapIn(ed->root(), "CheckBox_Alpha");
  // From level 3 the first two taps reach 5, and the third must leave it there.
  for (int i = 0; i < 3; ++i) tapIn(ed->root(), "Button_Alpha_Add");
  EXPECT_EQ(ed->alphaLevel(), 5);
  EXPECT_EQ(pad->getButtonAlpha(), 255);
  EXPECT_EQ(alphaText->text(), "A5");

  // Size steps move the level even when the pad refuses the step.
  tapIn(ed->root(), "CheckBox_Size");
  for (int i = 0; i < 4; ++i) tapIn(ed->root(), "Button_Size_Add");
  EXPECT_EQ(ed->sizeLevel(), 5);
  EXPECT_FLOAT_EQ(widget("BUTTON_A")->scaleX(), 1.2f);

  // Cancel reloads the saved layout (here: the ROM's).
  tapIn(ed->root(), "Button_Cancel");
  // Cancel has to end the edit, close the panel and bring back A's old size without writing a
  // layout file.
  EXPECT_FALSE(pad->isEditing());
  EXPECT_EQ(hub->m_module, nullptr);
  EXPECT_FLOAT_EQ(widget("BUTTON_A")->scaleX(), 1.0f);
  EXPECT_FALSE(pf::Files::exists(user("pad_diy_setting.json")));

  ed = openEditor();
  ASSERT_NE(ed, nullptr);
  down(1, centre(widget("BUTTON_A")));
  EXPECT_EQ(pad->getChooseNodeName(), "BUTTON_A");
  move(1, Vec2(800, 480));
  up(1, Vec2(800, 480));
  // Ok saves where Cancel reloads. The rebuilt pad below proves that the dragged position reached
  // the file.
  tapIn(ed->root(), "Button_Ok");
  EXPECT_FALSE(pad->isEditing());
  EXPECT_EQ(pad->editFrameCount(), 0u);
  remake();
  EXPECT_EQ(widget("BUTTON_A")->position(), Vec2(800, 480));
}

// Walks the panel's boxes through what they refuse and accept. The toast totals carry over from
// step to step, so adding a refused tap shifts the numbers that follow.
TEST_F(EditTest, EditorBoxesNeedASelectionAndRefuseAnExternalController) {
  make();
  OperSettingLayer* ed = openEditor();
  ASSERT_NE(ed, nullptr);
  auto box = [&](const char* n) { return dynamic_cast<pf::ui::Toggle*>(ed->root()->find(n)); };
  // Turbo and visibility without a selection, and turbo on the stick.
  tapIn(ed->root(), "CheckBox_key");
  EXPECT_EQ(toasts("T:168"), 1);
  EXPECT_FALSE(box("CheckBox_key")->selected());
  tapIn(ed->root(), "CheckBox_Visible");
  EXPECT_EQ(toasts("T:168"), 2);
  EXPECT_FALSE(box("CheckBox_Visible")->selected());
  down(1, centre(pad->stickBase()));
  up(1, centre(pad->stickBase()));
  tapIn(ed->root(), "CheckBox_key");
  EXPECT_EQ(toasts("T:168"), 3);
  // A key selected: the turbo panel opens and drives the key; picking the key told the panel its state.
  down(1, centre(widget("BUTTON_D")));
  up(1, centre(widget("BUTTON_D")));
  tapIn(ed->root(), "CheckBox_key");
  EXPECT_TRUE(box("CheckBox_key")->selected());
  EXPECT_TRUE(ed->root()->find("Image_Turbo_Bg")->visible());
  // D has turbo on in the layout, so the on button must already be marked when the panel opens.
  // This shows that the panel took the key's state when the key was picked.
  EXPECT_TRUE(dynamic_cast<pf::ui::PushButton*>(ed->root()->find("Button_turbo_on"))->selected());
  EXPECT_EQ(pad->getChooseNodeName(), "BUTTON_D");
  tapIn(ed->root(), "Button_turbo_off");
  EXPECT_EQ(toasts("T:168"), 3);
  EXPECT_FALSE(pad->getTurbo("BUTTON_D"));
  // Selecting another element closes the turbo panel.
  down(1, centre(pad->stickBase()));
  up(1, centre(pad->stickBase()));
  EXPECT_FALSE(box("CheckBox_key")->selected());
  EXPECT_FALSE(ed->root()->find("Image_Turbo_Bg")->visible());
  // Visibility of the selected stick.
  tapIn(ed->root(), "CheckBox_Visible");
  tapIn(ed->root(), "Button_Size_Hidden");
  // The stick was selected just above, so the panel's hide button acts on it.
  EXPECT_FALSE(pad->stickVisible());
  // An external controller: every box but F1 to F4 answers with toast 153.
  pad->setPadVistible(false, true);
  tapIn(ed->root(), "CheckBox_Size");
  EXPECT_EQ(toasts("T:153"), 1);
  EXPECT_FALSE(box("CheckBox_Size")->selected());
  tapIn(ed->root(), "Button_Rock");
  EXPECT_EQ(toasts("T:153"), 2);
  EXPECT_EQ(ed->rockLayer(), nullptr);
}

// Each case sets the configuration before opening the editor, because the panel arranges its
// buttons when it opens. Button_Compose stays hidden in each case, even when its setting is true,
// and Button_Rock moves into a free place when CheckBox_key is off.
TEST_F(EditTest, EditorButtonsFollowTheConfiguration) {
  struct Case {
    const char* operKey;
    const char* compose;
    const char* rock;
    bool keyShown, rockShown;
    const char* rockAt;  // whose scene position Button_Rock takes ("" = its own)
  } cases[] = {
      {"true", "true", "true", true, true, ""},
      {"false", "false", "true", false, true, "CheckBox_key"},
      {"false", "true", "true", false, true, "Button_Compose"},
      {"true", "true", "false", true, false, ""},
  };
  make();
  // An untouched copy of the scene supplies the reference positions, since the open panel may
  // already have moved its own buttons.
  pf::Elem* plain = pf::SceneFile::load("OperSettingLayer.csb");
  ASSERT_NE(plain, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operKey) + c.compose + c.rock);
    config()->setConfig("emulator", "OperKey", c.operKey);
    config()->setConfig("emulator", "Button_Compose", c.compose);
    config()->setConfig("emulator", "Button_Rock", c.rock);
    OperSettingLayer* ed = openEditor();
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->root()->find("CheckBox_key")->visible(), c.keyShown);
    EXPECT_FALSE(ed->root()->find("Button_Compose")->visible());
    EXPECT_EQ(ed->root()->find("Button_Rock")->visible(), c.rockShown);
    const std::string at = *c.rockAt ? c.rockAt : "Button_Rock";
    if (c.rockShown) { EXPECT_EQ(ed->root()->find("Button_Rock")->position(), plain->find(at)->position()); }
    // Closes the panel, so that the next case opens a new one that reads the changed settings.
    tapIn(ed->root(), "Button_Cancel");
  }
}

// Uses a window 854 high and a root of known size. The height changes only after make, so the pad
// is built for the usual window and just the panel meets the tall one.
TEST_F(EditTest, EditorSlidesAndPlacesItselfOnTallWindows) {
  make();
  pf::Loop::get().display().setDesignSize(1280, 854);
  pf::SceneFile::setOverride("OperSettingLayer.csb",
                             "{\"scene\":1,\"root\":{\"kind\":\"box\",\"name\":\"OperSettingLayer\",\"size\":[1216,300],"
                             "\"pos\":[32,0],\"children\":[{\"kind\":\"button\",\"name\":\"Button_Up\",\"pos\":[600,-40]},"
                             "{\"kind\":\"button\",\"name\":\"Button_Down\",\"pos\":[600,-40],\"visible\":false}]}}");
  OperSettingLayer* ed = openEditor();
  ASSERT_NE(ed, nullptr);
  // The hub lifts its panels by (854 - 720) / 2 on such a window; the panel's own y is its root's.
  EXPECT_EQ(ed->root()->position(), Vec2(32, 590));
  ed->moveUp();
  // Runs the slide to its end before the position is read; a check made earlier would see the
  // panel on its way.
  pf::Loop::get().step(12);
  EXPECT_EQ(ed->root()->position(), Vec2(32, 875));
  EXPECT_TRUE(ed->root()->find("Button_Down")->visible());
  EXPECT_FALSE(ed->root()->find("Button_Up")->visible());
  ed->moveDown();
  pf::Loop::get().step(12);
  // Sliding down ends at 600, not at the 590 the panel opened with: the two are separate values,
  // and returning to the opening place is not expected.
  EXPECT_EQ(ed->root()->position(), Vec2(32, 600));
  pf::Loop::get().display().setDesignSize(1280, 720);
}

// Choosing a stick style saves the layout at once, in the middle of an edit, while merely opening
// the chooser writes nothing. The drag of A beforehand shows what happens to edits still pending
// at that moment.
TEST_F(EditTest, StickStyleChooserShowsTheCurrentStyleAndAppliesAChoice) {
  make();
  OperSettingLayer* ed = openEditor();
  ASSERT_NE(ed, nullptr);
  down(1, centre(widget("BUTTON_A")));
  move(1, Vec2(800, 480));
  up(1, Vec2(800, 480));
  tapIn(ed->root(), "Button_Rock");
  ASSERT_NE(ed->rockLayer(), nullptr);
  // Opening it only marks the current style: nothing is written.
  EXPECT_TRUE(ed->rockLayer()->find("Image_choose_1")->visible());
  EXPECT_FALSE(ed->rockLayer()->find("Image_choose_3")->visible());
  EXPECT_FALSE(pf::Files::exists(user("pad_diy_setting.json")));
  tapIn(ed->rockLayer(), "Image_3");
  EXPECT_EQ(pad->rockStyle(), 3);
  EXPECT_TRUE(ed->rockLayer()->find("Image_choose_3")->visible());
  EXPECT_FALSE(ed->rockLayer()->find("Image_choose_1")->visible());
  EXPECT_TRUE(pf::Files::exists(user("pad_diy_setting.json")));
  // Still editing the rebuilt pad, with its frames.
  EXPECT_TRUE(pad->isEditing());
  // Applying a style rebuilds the pad, so edit mode and its frames have to be set up again on the
  // new widgets.
  EXPECT_NE(pad->editFrame("BUTTON_A"), nullptr);
  tapIn(ed->rockLayer(), "Button_Close_1");
  EXPECT_FALSE(ed->rockLayer()->visible());
  EXPECT_EQ(pad->rockStyle(), 3);
  tapIn(ed->root(), "Button_Cancel");
  // Cancel reloads the saved layout, but the style choice has already saved one. Style 3 and A's
  // dragged place were both part of it, so both survive the cancel.
  EXPECT_EQ(pad->rockStyle(), 3);
  EXPECT_EQ(widget("BUTTON_A")->position(), Vec2(800, 480));
}

// Marks keys in the combination editor and follows them into the saved button. Each F box has its
// own mask; tapping a key adds its bit to the current box's mask, or removes it if it was there.
TEST_F(EditTest, CombinationKeyEditorMarksKeysAndSavesThem) {
  make();
  OperSettingLayer* ed = openEditor();
  ASSERT_NE(ed, nullptr);
  ed->showCompose();
  ASSERT_NE(ed->composeLayer(), nullptr);
  const auto& items = ed->composeItems();
  ASSERT_EQ(items.size(), size_t(pad->getButtonCount()));
  // Four keys: the arrows go, the items sit three to a row.
  EXPECT_EQ(ed->composeLayer()->find("Button_up"), nullptr);
  EXPECT_EQ(items[0]->position().y, items[2]->position().y);
  EXPECT_LT(items[3]->position().y, items[0]->position().y);
  EXPECT_GE(ed->composeList()->innerSize().height, ed->composeList()->contentSize().height);
  tapIn(ed->composeLayer(), "CheckBox_F2");
  EXPECT_EQ(ed->composeIndex(), 1);
  int aIndex = -1;
  // Items follow the order of the pad's records, which need not be alphabetical, so A is looked up
  // by name instead of being taken as item 0.
  for (size_t i = 0; i < items.size(); ++i)
    if (pad->getButtonByIndex(int(i))->name == "BUTTON_A") aIndex = int(i);
  ASSERT_GE(aIndex, 0);
  pf::ui::PushButton* a = items[size_t(aIndex)];
  pf::Touches::shared().tap(a);
  EXPECT_TRUE(ed->hasMark(a->name()));
  EXPECT_EQ(ed->composeKey(1), 0x10);
  pf::Touches::shared().tap(a);
  EXPECT_FALSE(ed->hasMark(a->name()));
  EXPECT_EQ(ed->composeKey(1), 0);
  pf::Touches::shared().tap(a);
  for (pf::ui::PushButton* b : items)
    if (pad->getButtonByIndex(b->tag())->name == "BUTTON_B") pf::Touches::shared().tap(b);
  EXPECT_EQ(ed->composeKey(1), 0x30);
  tapIn(ed->composeLayer(), "CheckBox_F1");
  // The F1 box has an empty mask, so switching to it must clear the mark on A. The mask of F2
  // stays stored, and the save below still writes 0x30.
  EXPECT_FALSE(ed->hasMark(a->name()));
  tapIn(ed->composeLayer(), "Button_save");
  EXPECT_FALSE(ed->composeLayer()->visible());
  // F2 is index 1 and therefore becomes BUTTON_2, created at its starting place of (690, 300).
  ASSERT_NE(widget("BUTTON_2"), nullptr);
  EXPECT_EQ(pad->isCombinationKey("BUTTON_2"), 0x30u);
  EXPECT_EQ(widget("BUTTON_2")->position(), Vec2(1280 / 2 + 50, 300));
  EXPECT_TRUE(pad->isEditing());  // the menu path stays in the editor
}

// Started from the chat, the editor goes straight to the combination keys: the game is paused, the
// main panel stays hidden and the pad is not in edit mode. Saving must resume the game and return
// to the menu.
TEST_F(EditTest, ChatPathPausesEditsCombinationKeysAndResumes) {
  make();
  EmuManager* mgr = EmuManager::Instance();
  mgr->m_padEditFromChat = true;
  OperSettingLayer* ed = openEditor();
  ASSERT_NE(ed, nullptr);
  EXPECT_FALSE(pad->isEditing());
  EXPECT_FALSE(ed->root()->visible());
  // The pause value is read only after Exec has run, both here and for the resume below.
  mgr->Exec();
  EXPECT_EQ(mgr->pauseValue(), 1);
  ASSERT_NE(ed->composeLayer(), nullptr);
  EXPECT_TRUE(ed->composeLayer()->visible());
  // The controller comes and goes meanwhile: the session's flag is cleared, the editor still resumes.
  pad->setPadVistible(true, true);
  // The flag is already gone when Button_save is tapped, so the panel has to remember by itself
  // that it was opened from the chat. Otherwise the resume checked below would not come.
  EXPECT_FALSE(mgr->m_padEditFromChat);
  for (pf::ui::PushButton* b : ed->composeItems())
    if (pad->getButtonByIndex(b->tag())->name == "BUTTON_C") pf::Touches::shared().tap(b);
  tapIn(ed->composeLayer(), "Button_save");
  mgr->Exec();
  EXPECT_EQ(mgr->pauseValue(), 0);
  EXPECT_EQ(hub->m_module, nullptr);  // the menu is open again
  // F1 is the box in use when the editor opens, so the one tap on C (0x40) lands in BUTTON_1. C
  // can be chosen although the layout hides it.
  EXPECT_EQ(pad->isCombinationKey("BUTTON_1"), 0x40u);
  // Saved with the new key.
  remake();
  EXPECT_EQ(pad->layoutSource(), "diy");
  EXPECT_EQ(pad->isCombinationKey("BUTTON_1"), 0x40u);
}

// First saves a moved A, so that the reset has a file to delete and a position to undo. The prompt
// is checked by its code, and its confirmation is then called directly.
TEST_F(EditTest, ResetBringsTheDefaultLayoutBackAndStaysInEditMode) {
  make();
  pad->setKeyPad(true, false);
  down(1, centre(widget("BUTTON_A")));
  move(1, Vec2(800, 480));
  up(1, Vec2(800, 480));
  pad->setKeyPad(false, true);
  ASSERT_TRUE(pf::Files::exists(user("pad_diy_setting.json")));
  config()->setConfig("prompt", "reset_operator", "Reset?");
  OperSettingLayer* ed = openEditor();
  ASSERT_NE(ed, nullptr);
  tapIn(ed->root(), "Button_Recover");
  ASSERT_EQ(hub->promptCode(), 7);
  ed->onResetPadConfirmed();
  EXPECT_FALSE(pf::Files::exists(user("pad_diy_setting.json")));
  EXPECT_EQ(widget("BUTTON_A")->position(), Vec2(1000, 400));
  // Reset rebuilds the pad but must not end the edit, so the frames have to exist again and cover
  // the new widgets.
  EXPECT_TRUE(pad->isEditing());
  EXPECT_NE(pad->editFrame("BUTTON_A"), nullptr);
  expectCovered("BUTTON_A");
  EXPECT_EQ(ed->composeKey(0), 0);
}

// The PSP pad has a direction pad element of its own. Unlike keys and stick, it disappears as soon
// as it is hidden, without waiting for the edit to end, and a turbo request on it is ignored
// without a toast.
TEST_F(EditTest, PspDirectionPadIsFramedAndHidesAtOnce) {
  pf::Files::remove(dir.path() + "/rom/pad_setting.json");
  make("PSP");
  ASSERT_NE(pad->pspPad(), nullptr);
  // Hidden by hand first, so that the visibility check below can only pass if opening the editor
  // shows it again.
  widget("BUTTON_R1")->setVisible(false);
  OperSettingLayer* ed = openEditor();
  ASSERT_NE(ed, nullptr);
  // The hub shows the PSP pad's R1 for editing.
  EXPECT_TRUE(widget("BUTTON_R1")->visible());
  EXPECT_EQ(pad->editFramePicture("PSP_ANALOG"), "test_p.png");
  expectCovered("BUTTON_A");
  // Its own touches stop while editing: a touch selects it instead of pressing a direction.
  down(1, centre(pad->pspPad()));
  EXPECT_EQ(pad->chooseNode(), pad->pspPad());
  // Selecting must not press as well: with its own touch handling still active, the pad would
  // report a direction here.
  EXPECT_EQ(pad->pspDpadKeys(), 0u);
  EXPECT_EQ(pad->editFramePicture("PSP_ANALOG"), "test_p_2.png");
  up(1, centre(pad->pspPad()));
  pad->setTurbo(true);  // no turbo on the direction pad: ignored without a toast
  EXPECT_EQ(toasts("T:168"), 0);
  pad->setButtonVisibleType(false);
  EXPECT_FALSE(pad->pspPad()->visible());
  EXPECT_EQ(pad->editFramePicture("PSP_ANALOG"), "test_p_hide.png");
  tapIn(ed->root(), "Button_Ok");
  // Saved hidden, and its touches are back once the pad shows it again.
  remake();
  EXPECT_FALSE(pad->pspPad()->visible());
  pad->setKeyPad(true, false);
  EXPECT_EQ(pad->editFramePicture("PSP_ANALOG"), "test_p_hide1.png");
  // Entering edit mode shows a hidden element again so that it can be picked, framed with
  // test_p_hide1 because it is not selected.
  EXPECT_TRUE(pad->pspPad()->visible());
}

// A menu rebuilt during an edit takes the editor away without Ok or Cancel. It has to count as a
// cancel; otherwise the pad would stay in edit mode with no panel left to end it, and its keys
// would give nothing.
TEST_F(EditTest, MenuRebuiltUnderTheEditorEndsTheEditUnsaved) {
  make();
  OperSettingLayer* ed = openEditor();
  ASSERT_NE(ed, nullptr);
  down(1, centre(widget("BUTTON_A")));
  move(1, Vec2(800, 480));
  up(1, Vec2(800, 480));
  hub->openMenu();  // e.g. a notice of the session rebuilds the menu
  EXPECT_FALSE(pad->isEditing());
  EXPECT_EQ(pad->editFrameCount(), 0u);
  EXPECT_EQ(widget("BUTTON_A")->position(), Vec2(1000, 400));
  EXPECT_FALSE(pf::Files::exists(user("pad_diy_setting.json")));
  // Keys work again.
  down(2, centre(widget("BUTTON_A")));
  EXPECT_EQ(pad->getKey(0), 0x10u);
  up(2, centre(widget("BUTTON_A")));
}

// Feeds in values that the panel's steps could not produce. Opacity 3 becomes level 1 and is
// raised to 55 on the pad, while size 2.5 only shows as level 5 and stays 2.5 on the key.
TEST_F(EditTest, LevelsStayInOneToFiveWhateverTheLayoutSays) {
  // Opacity 3 and a size beyond the steps' window, from a hand-written layout.
  pf::Files::writeText(dir.path() + "/rom/pad_setting.json",
                       "{\"ANALOG\":{\"x\":300,\"y\":260,\"alpha\":3},\"BUTTONS\":[{\"name\":\"BUTTON_A\",\"x\":1000,"
                       "\"y\":400,\"scale\":2.5,\"alpha\":3}]}");
  make();
  OperSettingLayer* ed = openEditor();
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->alphaLevel(), 1);
  EXPECT_EQ(pad->getButtonAlpha(), 55);
  EXPECT_EQ(ed->sizeLevel(), 5);
  auto* text = dynamic_cast<pf::ui::Caption*>(ed->root()->find("Text_alpha"));
  EXPECT_EQ(text->text(), "A1");
  tapIn(ed->root(), "CheckBox_Alpha");
  tapIn(ed->root(), "Button_Alpha_Sub");
  EXPECT_EQ(ed->alphaLevel(), 1);
  EXPECT_EQ(pad->getButtonAlpha(), 55);
  // The size step is refused outside the window; the level still stays at 5.
  tapIn(ed->root(), "CheckBox_Size");
  tapIn(ed->root(), "Button_Size_Add");
  EXPECT_EQ(ed->sizeLevel(), 5);
  // A step from 2.5 would give 2.6, outside 0.8 to 1.2, so the pad refuses it and leaves the size
  // as the layout had it.
  EXPECT_FLOAT_EQ(widget("BUTTON_A")->scaleX(), 2.5f);
}

// Eight keys need three rows, so the arrows must exist and the last row starts out of reach. The
// test ends by pressing the finished key and reading all eight bits from the word.
TEST_F(EditTest, CombinationKeyEditorWithEightKeysScrolls) {
  std::string buttons;
  const char* names[8] = {"BUTTON_A", "BUTTON_B", "BUTTON_C", "BUTTON_D", "BUTTON_E", "BUTTON_F", "BUTTON_L1", "BUTTON_R1"};
  for (int i = 0; i < 8; ++i)
    buttons += std::string(i ? "," : "") + "{\"name\":\"" + names[i] + "\",\"x\":" + std::to_string(600 + 70 * i) +
               ",\"y\":300,\"imageName\":\"" + names[i] + "\",\"imageName_2\":\"" + names[i] + "_P\"}";
  pf::Files::writeText(dir.path() + "/rom/pad_setting.json", "{\"BUTTONS\":[" + buttons + "]}");
  make();
  ASSERT_EQ(pad->getButtonCount(), 8);
  OperSettingLayer* ed = openEditor();
  ASSERT_NE(ed, nullptr);
  ed->showCompose();
  ASSERT_EQ(ed->composeItems().size(), 8u);
  EXPECT_NE(ed->composeLayer()->find("Button_up"), nullptr);
  EXPECT_NE(ed->composeLayer()->find("Button_down"), nullptr);
  const int h0 = int(ed->composeItems()[0]->contentSize().height);
  // Integer division gives 8 / 3 + 1 = 3 rows, each counted as h0 + 2. With an item height of 100
  // that makes 306, unless the list itself is taller.
  const float inner = std::max(float((8 / 3 + 1) * (h0 + 2)), ed->composeList()->contentSize().height);
  EXPECT_EQ(ed->composeList()->innerSize().height, inner);
  // Three a row, rows top-down.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ed->composeItems()[size_t(i)]->position().x, ed->composeItems()[size_t(i % 3)]->position().x);
    // Rows lie h0 apart without the extra 2 per row. With the same 100 and an inner height of 306,
    // the third row is centred at 306 - 50 - 200 = 56.
    EXPECT_FLOAT_EQ(ed->composeItems()[size_t(i)]->position().y, inner - h0 * 0.5f - float((i / 3) * h0));
  }
  // Every key in one combination; the last row is reached with the arrow (a clipped item takes no touch).
  for (pf::ui::PushButton* b : ed->composeItems()) pf::Touches::shared().tap(b);
  // Only the first six taps count: their bits 0x10 to 0x200 add up to 0x3F0. The two items in the
  // clipped third row get no touch.
  EXPECT_EQ(ed->composeKey(0), 0x3F0);
  tapIn(ed->composeLayer(), "Button_up");
  pf::Loop::get().step(40);
  for (size_t i = 6; i < 8; ++i) pf::Touches::shared().tap(ed->composeItems()[i]);
  // Only items 6 and 7 are tapped after the scroll, since a second tap on the others would take
  // their bits out again. They add 0x400 and 0x800.
  EXPECT_EQ(ed->composeKey(0), 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800);
  tapIn(ed->composeLayer(), "Button_save");
  pad->setKeyPad(false, true);
  down(1, centre(widget("BUTTON_1")));
  EXPECT_EQ(pad->getKey(0), 0xFF0u);
  up(1, centre(widget("BUTTON_1")));
}

// ---------------------------------------------------------------- the binding panel

class SkillTest : public EditTest {
 protected:
  // The skill table has to be in place before the new store is made. remake is used instead of
  // make because make would launch the session again after the store was set.
  void SetUp() override {
    EditTest::SetUp();
    st::writeFile(dir.path() + "/rom/skill_table.json",
                  "{\"step\":2,\"skills_table\":["
                  "{\"name\":\"Ryo\",\"alias\":\"ryo\",\"mount\":3,\"skill\":["
                  "{\"skill_name\":\"Fist\",\"skill_set\":\"236A\",\"skill_key\":\"236A\"},"
                  "{\"skill_name\":\"Kick\",\"skill_set\":\"214B\",\"skill_key\":\"214B\"},"
                  "{\"skill_name\":\"Wave\",\"skill_set\":\"623C\",\"skill_key\":\"623C\"}]},"
                  "{\"name\":\"Ken\",\"alias\":\"ken\",\"mount\":3,\"skill\":["
                  "{\"skill_name\":\"Palm\",\"skill_set\":\"41236A\",\"skill_key\":\"41236A\"},"
                  "{\"skill_name\":\"Dash\",\"skill_set\":\"66\",\"skill_key\":\"66\"},"
                  "{\"skill_name\":\"Spin\",\"skill_set\":\"22B\",\"skill_key\":\"22B\"}]}]}");
    launch("FBA");
    EmuManager::Instance()->setSpKeyForTest(new EmuSpKey);
    remake();
  }
  SkillerSettingLayer* open() {
    hub->showSkillerLayer();
    return dynamic_cast<SkillerSettingLayer*>(hub->m_skillerLayer);
  }
  std::string rowText(SkillerSettingLayer* p, int i) {
    auto* t = p->spRow(i) ? dynamic_cast<pf::ui::Caption*>(p->spRow(i)->find("Text_1")) : nullptr;
    // The marker keeps a missing row or label apart from an empty caption, which is the expected
    // text for a binding the role does not have.
    return t ? t->text() : "<none>";
  }
};

TEST_F(SkillTest, SwitchStoresItsValueAndTheHubShowsOrHidesTheSpButtons) {
  SkillerSettingLayer* p = open();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->switchPicture(), "res/res1_5_0/Bitmap2.png");
  EXPECT_EQ(p->switchLayout()->tag(), 0);
  EXPECT_EQ(p->switchLayout()->opacity(), 0);
  pf::Touches::shared().tap(p->switchLayout());
  // The preference under the ROM path is either the text false or empty. The first tap stores
  // false and sets tag 1; the second clears it again, so a ROM without an entry looks the same as
  // one switched back.
  EXPECT_EQ(pf::Prefs::getText(romPath()), "false");
  EXPECT_EQ(p->switchPicture(), "res/res1_5_0/Bitmap.png");
  EXPECT_EQ(p->switchLayout()->tag(), 1);
  pf::Touches::shared().tap(p->switchLayout());
  EXPECT_EQ(pf::Prefs::getText(romPath()), "");
  EXPECT_EQ(p->switchPicture(), "res/res1_5_0/Bitmap2.png");
  // Showing the panel paused the game; closing it resumes.
  EmuManager::Instance()->Exec();
  EXPECT_EQ(EmuManager::Instance()->pauseValue(), 1);
  tapIn(p->root(), "Button_Close");
  EXPECT_FALSE(p->visible());
  EmuManager::Instance()->Exec();
  EXPECT_EQ(EmuManager::Instance()->pauseValue(), 0);
}

TEST_F(SkillTest, BindingASkillSavesItAndUpdatesTheRow) {
  SkillerSettingLayer* p = open();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->roleButtons().size(), 2u);
  pf::Touches::shared().tap(p->roleButtons()[1]);
  // Choosing another role also puts the selected row back to 0, so the row tapped below is a real
  // change.
  EXPECT_EQ(p->roleIndex(), 1u);
  EXPECT_EQ(p->spIndex(), 0);
  auto* choose = dynamic_cast<pf::ui::Widget*>(p->spRow(3)->find("Button_sp_choose"));
  ASSERT_NE(choose, nullptr);
  pf::Touches::shared().tap(choose);
  EXPECT_EQ(p->spIndex(), 3);
  ASSERT_TRUE(p->skillList()->visible());
  ASSERT_EQ(p->skillButtons().size(), 3u);
  pf::Touches::shared().tap(p->skillButtons()[2]);
  EmuSpKey* store = EmuManager::Instance()->spKey();
  // getBind takes the row first and the role second. Row 3 of role 1 now holds skill 2, Ken's
  // third, and the caption joins that skill's name and its skill_set as Spin:22B.
  EXPECT_EQ(store->getBind(3, 1), 2);
  EXPECT_EQ(rowText(p, 3), "Spin:22B");
  EXPECT_FALSE(p->skillList()->visible());
  EXPECT_EQ(p->spIndex(), 3);
  EXPECT_EQ(p->spMarker()->position(), p->spButton(3)->position());
  EXPECT_TRUE(p->spRow(3)->find("Sprite_1")->visible());
  EXPECT_FALSE(p->spRow(0)->find("Sprite_1")->visible());
  const std::string saved = pf::Files::readText(dir.path() + "/user/game/sp_binds.json");
  EXPECT_NE(saved.find("\"binds\""), std::string::npos);
  // A fresh store reads the binding back.
  EmuManager::Instance()->setSpKeyForTest(new EmuSpKey);
  // The store is fetched from the session again, since the pointer taken above belongs to the one
  // just replaced. Only the file can supply the binding now.
  EXPECT_EQ(EmuManager::Instance()->spKey()->getBind(3, 1), 2);
}

TEST_F(SkillTest, AScrollDoesNotBindAndTheSameRoleDoesNothing) {
  SkillerSettingLayer* p = open();
  ASSERT_NE(p, nullptr);
  EmuSpKey* store = EmuManager::Instance()->spKey();
  const int before = store->getBind(0, 0);
  pf::Touches::shared().tap(dynamic_cast<pf::ui::Widget*>(p->spRow(0)->find("Button_sp_choose")));
  ASSERT_TRUE(p->skillList()->visible());
  // Picks a skill other than the one bound, so that a binding made by mistake would change the
  // value: if 1 is bound it takes 2, otherwise 1.
  pf::ui::PushButton* target = p->skillButtons()[size_t(before == 1 ? 2 : 1)];
  const Vec2 at = centre(target);
  down(5, at);
  move(5, at + Vec2(0, 15));
  move(5, at + Vec2(0, 30));
  up(5, at + Vec2(0, 30));
  EXPECT_TRUE(p->moved());
  // The finger lifted after moving 30 units, which the panel treats as a scroll, so the release
  // must not count as choosing the skill.
  EXPECT_EQ(store->getBind(0, 0), before);
  // The role already chosen: the open skill list stays.
  pf::Touches::shared().tap(p->roleButtons()[0]);
  EXPECT_TRUE(p->skillList()->visible());
  pf::Touches::shared().tap(p->roleButtons()[1]);
  EXPECT_FALSE(p->skillList()->visible());
  // A different role closes the open list and selects row 0, so that a skill of the old role
  // cannot be bound to the new one.
  EXPECT_EQ(p->spIndex(), 0);
}

TEST_F(SkillTest, SpRowsStayInsideTheirListAndABadBindingShowsNothing) {
  pf::SceneFile::setOverride("Skill5SpItemLayer.csb",
                             "{\"scene\":1,\"root\":{\"kind\":\"elem\",\"name\":\"row\",\"size\":[500,60],\"children\":["
                             "{\"kind\":\"text\",\"name\":\"Text_1\",\"text\":\"\"},"
                             "{\"kind\":\"button\",\"name\":\"Button_sp_choose\",\"size\":[88,60]},"
                             "{\"kind\":\"pic\",\"name\":\"Sprite_1\"}]}}");
  SkillerSettingLayer* p = open();
  ASSERT_NE(p, nullptr);
  // Makes the list too short on purpose: five rows 77 apart reach up to 308, so the panel has to
  // lay them out over more than the 200 given here. The last row must end at 0, not below the
  // list.
  p->spList()->setContentSize(pf::Size(500, 200));
  p->spList()->setInnerSize(pf::Size(500, 200));
  p->initSpScallView();
  const float expected[5] = {308, 231, 154, 77, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p->spRow(i)->position().y, expected[i]) << i;
  // A binding file naming a skill the role does not have.
  st::writeFile(dir.path() + "/user/game/sp_binds.json",
                "{\"sp_binds\":[{\"sp_key\":\"sp0\",\"binds\":[9,1]},{\"sp_key\":\"sp1\",\"binds\":[0,0]},"
                "{\"sp_key\":\"sp2\",\"binds\":[0,0]},{\"sp_key\":\"sp3\",\"binds\":[0,0]},{\"sp_key\":\"sp4\",\"binds\":[0,0]}]}");
  EmuManager::Instance()->setSpKeyForTest(new EmuSpKey);
  p->initSpScallView();
  const int bound = EmuManager::Instance()->spKey()->getBind(0, 0);
  // Role 0 has skills 0 to 2, while the file names 9. These checks apply when the store passes
  // such a number on unchanged: the caption must then be empty and no skill button marked.
  if (bound >= 3) {
    EXPECT_EQ(rowText(p, 0), "");
    p->onSpTouch(0);
    p->initSkiller();
    for (pf::ui::PushButton* b : p->skillButtons()) EXPECT_FALSE(b->selected());
  }
  // The bad entry must not spoil its neighbours: row 1 is bound to skill 0 and still shows Ryo's
  // first skill.
  EXPECT_EQ(rowText(p, 1), "Fist:236A");
}

}  // namespace
