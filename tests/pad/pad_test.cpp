// The on-screen pad: key word (turbo, combination keys, external keys, coin rule), touches through the
// engine's injection (several fingers, the stick styles, speed), the layout lookup, saving and reset, and
// a touch reaching the core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "controller/MoreToucheGesture.h"
#include "controller/PadHub.h"
#include "controller/PadNatives.h"
#include "controller/UILayer.h"
#include "menu/UIMenuLayer.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/paths.h"
#include "engine/pic.h"
#include "engine/prefs.h"
#include "engine/touch.h"
#include "engine/uiqueue.h"
#include "engine/ui/button.h"
#include "android/alog.h"
#include "session/EmuLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/INICache.h"
#include "session/EmulatorEngine.h"
#include "session/core_bridge.h"
#include "pad_env.h"
#include "session_env.h"
#include "testcore.h"

namespace {

// Each test gets its own folder, session and loop. A test calls make() to launch a session and
// build a pad, then drives it with touches or external words and reads the result through
// getKey(0). The pad belongs to the stage, so it lives only as long as the stage does.
class PadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    padenv::resetEngine(dir.path());
    // "/app/game.zip" is made as a folder despite its name; the INI test puts a pad_setting.ini
    // inside it.
    for (const char* d : {"/rom", "/user", "/app", "/app/game.zip"}) pf::Files::mkdirs(dir.path() + d);
  }
  void TearDown() override {
    // The stage goes first, while the loop and session it was built on still exist. releaseStage
    // also nulls the pointer, so a test that never built a stage passes through here harmlessly.
    padenv::releaseStage(&stage);
    pf::Touches::shared().clear();
    st::resetSession();
    pf::Loop::reset();
  }
  // A pad for a game mode and start mode, on a running stage of its own.
  UILayer* make(const std::string& mode, int startMode = 0) {
    // The start mode travels only in the JSON text, while the ROM path is given in both places.
    // The last part of ugcPath is a name rather than a folder: the user's layout files sit beside
    // it, directly under "/user".
    st::launch({{"gameMode", mode},
                {"romPath", romPath()},
                {"ugcPath", dir.path() + "/user/game"},
                {"appPath", dir.path() + "/app/"}},
               "{\"romPath\":\"" + romPath() + "\",\"startMode\":" + std::to_string(startMode) + "}");
    return remake();
  }
  // Builds a new pad in the same session, which is how a test makes the pad read layout files it
  // has just changed. The old stage is released, so element pointers taken from the earlier pad
  // must be looked up again.
  UILayer* remake() {
    pad = padenv::padOnNewStage(&stage);
    return pad;
  }
  std::string romPath() const { return dir.path() + "/rom/game.zip"; }
  std::string user(const std::string& f) const { return dir.path() + "/user/" + f; }
  // A missing key fails the test but does not stop it: the caller gets the default point and
  // carries on. The name in the message tells which key was absent.
  pf::Vec2 centre(const std::string& name) {
    pf::Elem* w = pad->padNode()->find(name);
    EXPECT_NE(w, nullptr) << name;
    if (!w) return pf::Vec2();
    return padenv::centre(w);
  }
  void down(int id, pf::Vec2 p) { padenv::down(id, p); }
  void up(int id, pf::Vec2 p) { padenv::up(id, p); }
  void move(int id, pf::Vec2 p) { padenv::move(id, p); }
  // One getKey(0) call counts as one frame for the turbo cycle, so no loop step is needed here. An
  // extra read between two checks would shift the phase of everything after it.
  std::vector<uint32_t> frames(int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(pad->getKey(0));
    return out;
  }

  st::TempDir dir;
  // Retained by padOnNewStage and released in TearDown. It stays null in the test that runs the
  // manager's own scene.
  pf::Stage* stage = nullptr;
  UILayer* pad = nullptr;
};

TEST_F(PadTest, SceneFilePadGivesEachButtonItsBitsAndHoldsSeveralFingers) {
  make("FBA");
  EXPECT_EQ(pad->layoutSource(), "scene");
  EXPECT_EQ(pad->getKey(0), 0u);
  const std::pair<const char*, uint32_t> table[] = {{"BUTTON_A", 0x10}, {"BUTTON_B", 0x20}, {"BUTTON_C", 0x40},
                                                    {"BUTTON_D", 0x80}};
  for (const auto& c : table) {
    SCOPED_TRACE(c.first);
    down(1, centre(c.first));
    EXPECT_EQ(pad->getKey(0), c.second);
    up(1, centre(c.first));
    EXPECT_EQ(pad->getKey(0), 0u);
  }
  // Two fingers, two buttons; lifting one releases only its own.
  down(1, centre("BUTTON_A"));
  down(2, centre("BUTTON_D"));
  // 0x10 for A and 0x80 for D are held together, which gives 0x90.
  EXPECT_EQ(pad->getKey(0), 0x90u);
  // Both moves go out in one dispatch, and the shifts of a few points stay inside the keys, so
  // neither finger may lose its key.
  pf::Touches::shared().move({{1, centre("BUTTON_A") + pf::Vec2(3, 3)}, {2, centre("BUTTON_D") + pf::Vec2(-3, 2)}});
  pf::Touches::shared().dispatchNow();
  EXPECT_EQ(pad->getKey(0), 0x90u);
  up(2, centre("BUTTON_D"));
  EXPECT_EQ(pad->getKey(0), 0x10u);
  // Sliding the remaining finger off the key releases it.
  move(1, pf::Vec2(640, 600));
  EXPECT_EQ(pad->getKey(0), 0u);
  up(1, pf::Vec2(640, 600));
  // Only A to D count as base buttons; START and COIN are on the pad but are left out of this
  // number.
  EXPECT_EQ(pad->getButtonCount(), 4);
}

TEST_F(PadTest, TurboCyclesByKindAndRestartsOnRelease) {
  struct Case {
    const char* mode;
    int on, off;
  } cases[] = {{"FBA", 3, 2}, {"SFC", 7, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    make(c.mode);
    pad->setTurbo("BUTTON_A", true);
    down(1, centre("BUTTON_A"));
    // Two whole cycles and one frame more, to see the third cycle begin: 2 * (3 + 2) + 1 = 11
    // reads for "FBA" and 2 * (7 + 6) + 1 = 27 for "SFC".
    std::vector<uint32_t> got = frames(2 * (c.on + c.off) + 1);
    for (size_t i = 0; i < got.size(); ++i) {
      // With 3 on and 2 off, i = 0, 1, 2 are on, 3 and 4 are off, and i = 5 is on again because 5
      // % 5 is 0.
      bool on = int(i % size_t(c.on + c.off)) < c.on;
      EXPECT_EQ(got[i], on ? 0x10u : 0u) << "frame " << i + 1;
    }
    up(1, centre("BUTTON_A"));
    EXPECT_EQ(pad->getKey(0), 0u);
    down(1, centre("BUTTON_A"));
    EXPECT_EQ(pad->getKey(0), 0x10u);  // a new press starts on an on frame
    up(1, centre("BUTTON_A"));
  }
}

TEST_F(PadTest, ExternalWordCombinationKeysAndSpFilter) {
  pf::Files::writeText(dir.path() + "/rom/pad_setting.json",
                       "{\"rockStyle\":1,\"BUTTONS\":[{\"name\":\"BUTTON_1\",\"x\":700,\"y\":500,\"scale\":1.0,"
                       "\"visible\":true,\"netFlag\":true,\"vaule\":48,\"imageName\":\"BUTTON_1\","
                       "\"imageName_2\":\"BUTTON_1_P\",\"actionImagePath\":\"\",\"hasAction\":false,\"auto\":false}]}");
  make("FBA");
  ASSERT_EQ(pad->layoutSource(), "rom");
  // External bit 0x4000 stands for BUTTON_1. The layout gives that key the value 48, which is
  // 0x30, so the pad reports A and B together and the bit 0x4000 itself does not come out.
  int w = 0x4000;
  pad->setKey(&w);
  EXPECT_EQ(pad->getKey(0), 0x30u);
  EXPECT_EQ(pad->getButtonCount(), 4);  // a combination key is never a base button
  w = 0x8000;  // no BUTTON_2 on this pad
  pad->setKey(&w);
  EXPECT_EQ(pad->getKey(0), 0u);
  // SP bits of the controller only while the ROM's switch is on.
  w = 0x4000000 | 0x10;
  pad->setKey(&w);
  EXPECT_EQ(pad->getKey(0), 0x10u);
  // The switch is stored under the ROM's path. The text "false" turns it on here, just as "on"
  // does in the special-move test, so do not read the word as its meaning. The loop is stepped
  // once before the pad is read again.
  pf::Prefs::setText(romPath(), "false");
  pf::Loop::get().step(1);
  EXPECT_EQ(pad->getKey(0), 0x4000010u);
  // Host-side words merge through the same path.
  w = 0;
  // The word set directly is cleared first, so the 0x30 read below can come only from the feed.
  pad->setKey(&w);
  pad->setExternalFeed([] { return 0x4000u; });
  EXPECT_EQ(pad->getKey(0), 0x30u);
  pad->setExternalFeed(nullptr);
  EXPECT_EQ(pad->getKey(0), 0u);
}

TEST_F(PadTest, TurboThroughTheControllerClearsOnlyOnOffFrames) {
  make("FBA");
  pad->setTurbo("BUTTON_A", true);
  int w = 0x10 | 0x20;
  pad->setKey(&w);
  std::vector<uint32_t> got = frames(5);
  // Both bits come from the external word with no finger down. On frames 4 and 5 only A's 0x10 is
  // masked out, so B's 0x20 stays held throughout.
  EXPECT_EQ(got, (std::vector<uint32_t>{0x30, 0x30, 0x30, 0x20, 0x20}));
}

TEST_F(PadTest, CoinRules) {
  // The counter is not zeroed by this test, so the checks compare against its value at the start
  // rather than against fixed numbers.
  const int before = emu::pad::coinRequests();
  make("FBA", 8);
  down(1, centre("BUTTON_COIN"));
  // In start mode 8 the coin bit 0x800000 is kept out of the key word and the press becomes a
  // request instead. Ten frames of holding the key still make just one request.
  for (uint32_t k : frames(10)) EXPECT_EQ(k & 0x800000u, 0u);
  EXPECT_EQ(emu::pad::coinRequests(), before + 1);
  up(1, centre("BUTTON_COIN"));
  // This read lets the pad see a frame with the coin key up; the next press then counts as a new
  // one and adds the second request.
  pad->getKey(0);
  down(1, centre("BUTTON_COIN"));
  pad->getKey(0);
  EXPECT_EQ(emu::pad::coinRequests(), before + 2);
  up(1, centre("BUTTON_COIN"));

  struct Case {
    int startMode;
    uint32_t word;
  } cases[] = {{7, 0}, {0, 0x800000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startMode);
    make("FC", c.startMode);
    // The same external coin bit is dropped in start mode 7 and passed on in mode 0. It is set
    // again for each case because make() builds a new pad.
    int w = 0x800000;
    pad->setKey(&w);
    EXPECT_EQ(pad->getKey(0), c.word);
  }
}

TEST_F(PadTest, StickDeadZoneDirectionsAndStyles) {
  make("FBA");
  pf::Vec2 home = pad->stickHome();
  const int R = pad->stickRadius();
  // The offsets below are taken from R / 3 in whole numbers. With R = 31 they would be 8 and 20
  // points, one on each side of the dead zone's edge and both inside the stick.
  ASSERT_GT(R, 30);
  down(5, home + pf::Vec2(0, float(R / 3 - 2)));
  EXPECT_EQ(pad->getKey(0), 0u);
  move(5, home + pf::Vec2(0, float(R / 3 + 10)));
  EXPECT_EQ(pad->getKey(0), 0x1u);
  // A button with another finger while the stick is held.
  down(6, centre("BUTTON_B"));
  EXPECT_EQ(pad->getKey(0), 0x21u);
  up(6, centre("BUTTON_B"));
  move(5, home + pf::Vec2(-float(R), -float(R)));  // down-left
  // The diagonal joins two direction bits: down 0x2 and left 0x4 give 0x6.
  EXPECT_EQ(pad->getKey(0), 0x6u);
  up(5, home);
  EXPECT_EQ(pad->getKey(0), 0u);
  EXPECT_EQ(pad->stickKnob()->position(), home);

  // Sector edges, degrees to bits.
  const std::pair<float, uint32_t> edges[] = {{67, 0x9}, {68, 0x1}, {202, 0x4}, {203, 0x6}, {336, 0xA}, {337, 0x8}};
  for (const auto& e : edges) {
    SCOPED_TRACE(e.first);
    // Ends the previous case's hold, so each angle is judged from a stick at rest.
    pad->onTouchEnd(nullptr, nullptr);
    // The angle is passed in radians. The added 0.0001, about 0.006 degrees, keeps a whole degree
    // from landing just below its value through float rounding.
    pad->reckonRockerAngle(float(e.first * M_PI / 180.0) + 0.0001f);
    EXPECT_EQ(pad->stickKeys(0), e.second);
  }

  pad->onTouchEnd(nullptr, nullptr);
  // Floating stick: appears where the finger lands, hides on release; analog back to 0.
  pad->setRockerStyle(3);
  ASSERT_EQ(pad->rockStyle(), 3);
  EXPECT_FALSE(pad->stickBase()->visible());
  down(7, pf::Vec2(400, 400));
  EXPECT_TRUE(pad->stickBase()->visible());
  EXPECT_EQ(pad->stickBase()->position(), pf::Vec2(400, 400));
  // The radius is asked for again after the style change instead of using R from the first style.
  // One radius to the right gives the right bit, 0x8.
  move(7, pf::Vec2(400 + float(pad->stickRadius()), 400));
  EXPECT_EQ(pad->getKey(0), 0x8u);
  up(7, pf::Vec2(500, 400));
  EXPECT_FALSE(pad->stickBase()->visible());
  EXPECT_EQ(pad->stickKnob()->position(), pad->stickHome());
  EXPECT_EQ(pad->analogX(), 0.f);
  EXPECT_EQ(pad->getKey(0), 0u);

  // Style 4: the base follows a finger that leaves it, the knob stays R from its centre.
  pad->setRockerStyle(4);
  home = pad->stickHome();
  down(8, home);
  move(8, home + pf::Vec2(400, 0));
  pf::Vec2 b = pad->stickBase()->position(), k = pad->stickKnob()->position();
  EXPECT_GT(b.x, home.x + 100);
  // The finger is 400 points out, but the knob is held on the rim of the base that followed it;
  // one point of tolerance covers rounding.
  EXPECT_NEAR(std::hypot(k.x - b.x, k.y - b.y), float(pad->stickRadius()), 1.0f);
  EXPECT_EQ(pad->getKey(0), 0x8u);
  up(8, home + pf::Vec2(400, 0));
}

TEST_F(PadTest, SpeedButtonCycles) {
  struct Case {
    // A speed of 0 is the normal one and closes the cycle. "FC" goes 2, 4, 8, 0 and starts again,
    // while "PSP" has only 2 and 0, so five taps end on 2 in both.
    const char* mode;
    std::vector<int> speeds;
  } cases[] = {{"FC", {2, 4, 8, 0, 2}}, {"PSP", {2, 0, 2, 0, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    make(c.mode);
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) {
      pf::Touches::shared().tap(pad->padNode()->find("BUTTON_FAST"));
      got.push_back(pad->speed());
    }
    EXPECT_EQ(got, c.speeds);
  }
}

TEST_F(PadTest, PspDirectionPadAndAnalog) {
  make("PSP");
  ASSERT_NE(pad->pspPad(), nullptr);
  pf::Vec2 c = pad->pspPad()->position();
  down(3, c + pf::Vec2(0, 60));
  // The PSP direction pad has bits of its own, 0x40000 for up and 0x100000 for left, apart from
  // the 0x1 to 0x8 that the stick gives on the other pads.
  EXPECT_EQ(pad->getKey(0), 0x40000u);
  move(3, c + pf::Vec2(-60, 0));
  EXPECT_EQ(pad->getKey(0), 0x100000u);
  up(3, c);
  EXPECT_EQ(pad->getKey(0), 0u);
  pf::Vec2 home = pad->stickHome();
  down(4, home);
  // A whole base width takes the finger past the rim, so the analog value must stop at exactly
  // 1.0.
  move(4, home + pf::Vec2(pad->stickBase()->contentSize().width, 0));
  EXPECT_FLOAT_EQ(pad->analogX(), 1.0f);
  up(4, home);
  EXPECT_FLOAT_EQ(pad->analogX(), 0.0f);
}

TEST_F(PadTest, HiddenPadTakesNoTouchesAndExternalControllerModeHidesIt) {
  make("FC");
  pad->setVisible(false);
  down(1, centre("BUTTON_A"));
  EXPECT_EQ(pad->getKey(0), 0u);
  up(1, centre("BUTTON_A"));
  pad->setVisible(true);
  // Unlike setVisible above, this also records the choice in the player's own data: joyStick
  // becomes "1", and showing the pad again empties it.
  pad->setPadVistible(false, false);
  EXPECT_TRUE(pad->padDisabled());
  EXPECT_FALSE(pad->padNode()->find("BUTTON_A")->visible());
  EXPECT_EQ(EmuPlayerManager::getInstance()->copyOwnPlayer().joyStick, "1");
  pf::Loop::get().step(1);
  ASSERT_NE(pad->standaloneFast(), nullptr);
  EXPECT_TRUE(pad->standaloneFast()->visible());
  // The hidden key can still be found and still has a box, so this touch lands right on it and
  // must have no effect.
  down(1, centre("BUTTON_A"));
  EXPECT_EQ(pad->getKey(0), 0u);
  up(1, centre("BUTTON_A"));
  pad->setPadVistible(true, true);
  EXPECT_TRUE(pad->padNode()->find("BUTTON_A")->visible());
  EXPECT_EQ(EmuPlayerManager::getInstance()->copyOwnPlayer().joyStick, "");
}

// ---------------------------------------------------------------- layout files

const char* kRomLayout =
    "{\"version\":\"1.6\",\"rockStyle\":1,\"ANALOG\":{\"x\":300,\"y\":260,\"scale\":1.0,\"alpha\":120},"
    "\"BUTTONS\":[{\"name\":\"BUTTON_A\",\"x\":1000,\"y\":400,\"scale\":1.0,\"visible\":true,\"netFlag\":true,"
    "\"vaule\":0,\"alpha\":200,\"imageName\":\"BUTTON_A\",\"imageName_2\":\"BUTTON_A_P\",\"actionImagePath\":\"\","
    "\"hasAction\":false,\"auto\":false}]}";

TEST_F(PadTest, LookupOrderAndBadLayoutsFallThrough) {
  pf::Files::writeText(dir.path() + "/rom/pad_setting.json", kRomLayout);
  make("FBA");
  EXPECT_EQ(pad->layoutSource(), "rom");
  // The layout lists only BUTTON_A. Keys it does not name keep their places from the scene file,
  // so the pad stays complete.
  EXPECT_EQ(pad->padNode()->find("BUTTON_A")->position(), pf::Vec2(1000, 400));
  EXPECT_EQ(pad->stickHome(), pf::Vec2(300, 260));

  // Each bad user layout is logged and the ROM's layout is used instead.
  const std::string bad[] = {
      "{\"rockStyle\":1,\"BUTTONS\":[{\"name\":\"BUTTON_A\",\"x\":10",         // truncated
      "{\"rockStyle\":\"one\"}",                                               // wrong type
      "{\"rockStyle\":9}",                                                     // style out of range
      "{\"BUTTONS\":[{\"name\":\"BUTTON_A\",\"x\":5000,\"y\":100}]}",           // off the screen
      "{\"BUTTONS\":[{\"name\":\"BUTTON_A\",\"x\":100,\"y\":100,\"scale\":-1}]}",  // size out of range
      "{\"BUTTONS\":[{\"name\":\"BUTTON_Q\",\"x\":100,\"y\":100}]}",             // unknown button
      "{\"BUTTONS\":{\"name\":\"BUTTON_A\"}}",                                   // wrong type
      "[1,2,3]",                                                               // not an object
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    pf::Files::writeText(user("pad_diy_setting.json"), text);
    // Made before the reload, so it catches the message about the broken file written while the
    // new pad is being built.
    pf::LogTap tap;
    remake();
    EXPECT_EQ(pad->layoutSource(), "rom");
    EXPECT_GT(pad->getButtonCount(), 0);
    EXPECT_TRUE(tap.contains("pad_diy_setting.json (user)"));
  }
  pf::Files::remove(user("pad_diy_setting.json"));
  pf::Files::remove(dir.path() + "/rom/pad_setting.json");
  remake();
  EXPECT_EQ(pad->layoutSource(), "scene");
}

TEST_F(PadTest, StartAndCoinAreCentredUnlessTheLayoutIsVersion16) {
  std::string layout = kRomLayout;
  pf::Files::writeText(dir.path() + "/rom/pad_setting.json", layout);
  make("FBA");
  const pf::Vec2 coin16 = pad->padNode()->find("BUTTON_COIN")->position();
  EXPECT_EQ(coin16, pf::Vec2(568, 72));  // where the scene file puts it
  // Cuts out just the version entry, so the two pads differ in nothing else.
  layout.replace(layout.find("\"version\":\"1.6\","), std::strlen("\"version\":\"1.6\","), "");
  pf::Files::writeText(dir.path() + "/rom/pad_setting.json", layout);
  remake();
  pf::Elem* coin = pad->padNode()->find("BUTTON_COIN");
  pf::Elem* start = pad->padNode()->find("BUTTON_START");
  const float y = float(720 / 5 - 6);
  // 640 is the middle of the 1280-point width, and y is 720 / 5 - 6 = 138. Each key stands half
  // its width plus 7 points from the middle, leaving 14 points between them.
  EXPECT_EQ(coin->position(), pf::Vec2(640 - coin->contentSize().width * 0.5f - 7, y));
  EXPECT_EQ(start->position(), pf::Vec2(640 + start->contentSize().width * 0.5f + 7, y));
  EXPECT_EQ(pad->padNode()->find("BUTTON_FAST"), nullptr);
}

TEST_F(PadTest, TouchScreenModeKeepsOnlyStartCoinAndSpeed) {
  make("FC");
  pad->addScreenTouch(false);
  EXPECT_TRUE(pad->touchScreenOnly());
  EXPECT_EQ(pad->padNode()->find("BUTTON_A"), nullptr);
  EXPECT_NE(pad->padNode()->find("BUTTON_START"), nullptr);
  EXPECT_NE(pad->padNode()->find("BUTTON_FAST"), nullptr);
  // START, COIN and the speed key remain, but none of them is a base button, so the count drops to
  // 0.
  EXPECT_EQ(pad->getButtonCount(), 0);
  EXPECT_FALSE(pad->stickBase()->visible());
  // No "Emulator" layer in this scene: no point.
  down(1, pf::Vec2(300, 300));
  EXPECT_EQ(pad->touchX(), -1);
  up(1, pf::Vec2(300, 300));
}

TEST_F(PadTest, JavaEntriesReachThePad) {
  make("PSP");
  // The emu entries find the pad through the manager, so it must be set before they are called and
  // is cleared at the end, before TearDown releases the stage.
  EmuManager::Instance()->setUILayer(pad);
  EXPECT_EQ(emu::setJoyStickKey({}), 0);
  EXPECT_EQ(pad->getKey(0), 0u);
  EXPECT_EQ(emu::setJoyStickKey({0x20, 0x10}), 0);
  // The array holds one word per player. getKey(0) gives the first, 0x20, and the 0x10 beside it
  // must not leak in.
  EXPECT_EQ(pad->getKey(0), 0x20u);
  emu::setPspAnalog(0.5f, 7.0f);
  EXPECT_FLOAT_EQ(pad->analogX(), 0.5f);
  // The value 7.0 is limited to the top of the range, 1.0.
  EXPECT_FLOAT_EQ(pad->analogY(), 1.0f);
  // The visibility call waits for the UI thread.
  emu::setPadVisible(false, true);
  EXPECT_FALSE(pad->padDisabled());
  pf::Loop::get().step(1);
  EXPECT_TRUE(pad->padDisabled());
  EmuManager::Instance()->setUILayer(nullptr);
}

// A server match hides the keys whose netFlag is off and keeps their layout visibility for saving; a key
// with a press effect plays it; the menu's fade takes the pad to 0 and back to its opacity.
TEST_F(PadTest, NetFlagPressEffectAndFade) {
  pf::Files::writeText(dir.path() + "/rom/pad_setting.json",
                       "{\"rockStyle\":1,\"BUTTONS\":[{\"name\":\"BUTTON_START\",\"x\":700,\"y\":80,\"scale\":1.0,"
                       "\"visible\":true,\"netFlag\":false,\"vaule\":0,\"imageName\":\"BUTTON_START\","
                       "\"imageName_2\":\"BUTTON_START_P\",\"actionImagePath\":\"press_fx\",\"hasAction\":true,\"auto\":false}]}");
  make("FC", 7);
  pf::Elem* start = pad->padNode()->find("BUTTON_START");
  EXPECT_FALSE(start->visible());
  pad->setKeyPad(false, true);
  // The key is hidden on screen at this moment, yet the file must say visible. The search text
  // depends on the writer's order of fields, on "1.0" for the scale and on there being no spaces.
  EXPECT_NE(pf::Files::readText(user("pad_diy_setting.json")).find("\"scale\":1.0,\"visible\":true,\"netFlag\":false"),
            std::string::npos);

  // The save above made a user layout, which would win over the ROM's; removing it lets the next
  // pad read the press effect from the ROM's file again.
  pf::Files::remove(user("pad_diy_setting.json"));
  make("FC", 0);
  start = pad->padNode()->find("BUTTON_START");
  ASSERT_TRUE(start->visible());
  const size_t before = pad->childCount();
  pf::Touches::shared().down(1, centre("BUTTON_START"));
  pf::Touches::shared().dispatchNow();
  EXPECT_EQ(pad->childCount(), before + 1);  // the effect sprite, over the pad
  EXPECT_EQ(pad->getKey(0), 0x400000u);
  up(1, centre("BUTTON_START"));
  pf::Loop::get().step(40);
  EXPECT_EQ(pad->childCount(), before);

  pad->setKeyFade(false);
  pf::Loop::get().step(61);
  EXPECT_EQ(pad->stickBase()->opacity(), 0);
  EXPECT_EQ(start->opacity(), 0);
  pad->setKeyFade(true);
  pf::Loop::get().step(61);
  EXPECT_EQ(pad->stickBase()->opacity(), pad->alpha());
}

TEST_F(PadTest, IniLayouts) {
  // "GBA" with only an INI beside the ROM: style 2, buttons on the grid; renamed sections keep their own offsets.
  pf::Files::writeText(dir.path() + "/rom/pad_setting.ini",
                       "[BUTTON_X]\nvisible=true\nindex=0\n[BUTTON_A]\nvisible=true\nindex=1\nx=-10\n"
                       "[BUTTON_START]\nvisible=true\nindex=4\n[BUTTON_1]\nvisible=true\n[ANALOG]\nx=20\ny=10\n");
  make("GBA");
  EXPECT_EQ(pad->layoutSource(), "ini");
  EXPECT_EQ(pad->rockStyle(), 2);
  // Grid cells are 150 points wide, counted from the right edge, with centres 75 in. The section
  // BUTTON_X at index 0 becomes key A at (1205, 75).
  EXPECT_EQ(pad->padNode()->find("BUTTON_A")->position(), pf::Vec2(1280 - 75, 75));
  // The section BUTTON_A becomes key B. Index 1 is the second cell, 1280 - 225, and the section's
  // own x=-10 goes with it to give 1045.
  EXPECT_EQ(pad->padNode()->find("BUTTON_B")->position(), pf::Vec2(1280 - 225 - 10, 75));
  EXPECT_EQ(pad->isCombinationKey("BUTTON_1"), 0u);
  down(1, centre("BUTTON_A"));
  EXPECT_EQ(pad->getKey(0), 0x10u);
  up(1, centre("BUTTON_A"));

  // The ROM resource directory's INI wins over the one beside the ROM; a bad INI is passed over.
  pf::Files::writeText(dir.path() + "/app/game.zip/pad_setting.ini", "[BUTTON_B]\nvisible=true\nindex=9\n");
  remake();
  // BUTTON_B's section becomes key D. With three cells in a row, index 9 is the first cell of the
  // fourth row: y = 75 + 3 * 150 = 525.
  EXPECT_EQ(pad->padNode()->find("BUTTON_D")->position(), pf::Vec2(1280 - 75, 525));
  for (const char* bad : {"[BUTTON_B]\nvisible=true\nscale=40\n", "[BUTTON_B]\nvisible=true\nindex=0\nx=500\n",
                          "[BUTTON_B]\nvisible=true\ny=-400\n", "[BUTTON_B]\nvisible=true\nx=2147483647\n"}) {
    pf::Files::writeText(dir.path() + "/app/game.zip/pad_setting.ini", bad);
    remake();
    // The good INI beside the ROM is still there, but a bad one in the resource folder does not
    // fall back to it; the pad goes on to the scene file.
    EXPECT_EQ(pad->layoutSource(), "scene") << bad;
  }

  // "FC" never takes an INI; its turbo rule for C and D is the INI reader's.
  make("FC");
  EXPECT_EQ(pad->layoutSource(), "scene");
  std::unique_ptr<emu::INICache> cache(emu::INICache::createFromFile(dir.path() + "/rom/pad_setting.ini"));
  pf::Files::writeText(dir.path() + "/fc.ini", "[BUTTON_Y]\nvisible=true\n[BUTTON_B]\nvisible=true\nindex=3\n");
  cache.reset(emu::INICache::createFromFile(dir.path() + "/fc.ini"));
  // The cache is only lent here and stays owned by the unique_ptr. The file has no turbo entry;
  // its visible BUTTON_Y and BUTTON_B sections alone are enough to give C and D turbo.
  pad->LoadKeyStyle(cache.get());
  EXPECT_TRUE(pad->getTurbo("BUTTON_C"));
  EXPECT_TRUE(pad->getTurbo("BUTTON_D"));
}

TEST_F(PadTest, UserLayoutSurvivesReloadAndResetRemovesIt) {
  pf::Files::writeText(dir.path() + "/rom/pad_setting.json", kRomLayout);
  make("FBA");
  // The edits go straight to the live elements, as setKeyPad writes the file from what the pad
  // shows at that moment.
  pad->padNode()->find("BUTTON_C")->setPosition(800, 500);
  pad->padNode()->find("BUTTON_C")->setOpacity(55);
  pad->setTurbo("BUTTON_D", true);
  pad->setKeyPad(false, true);
  std::string saved = pf::Files::readText(user("pad_diy_setting.json"));
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.find(' '), std::string::npos);
  EXPECT_NE(saved.find("\"scale\":1.0"), std::string::npos);

  remake();
  EXPECT_EQ(pad->layoutSource(), "diy");
  EXPECT_EQ(pad->padNode()->find("BUTTON_C")->position(), pf::Vec2(800, 500));
  EXPECT_EQ(pad->padNode()->find("BUTTON_C")->opacity(), 55);
  EXPECT_TRUE(pad->getTurbo("BUTTON_D"));
  // The version comes from the ROM's layout and must be carried into the user's copy; without it
  // the next load would centre START and COIN.
  EXPECT_EQ(pad->fileVersion(), "1.6");

  pad->resetPadSetting();
  EXPECT_FALSE(pf::Files::exists(user("pad_diy_setting.json")));
  // The reset reloads the pad in place, with no remake. D loses its turbo because that was kept
  // only in the user's file.
  EXPECT_EQ(pad->layoutSource(), "rom");
  EXPECT_FALSE(pad->getTurbo("BUTTON_D"));
}

TEST_F(PadTest, SpButtonsComeFromTheirFileWhenTheStoreHasSkills) {
  // Set after SetUp has reset the store and before make(), because the pad takes up its
  // special-move keys while it is being built.
  emu::pad::setSpStoreForTest({true, 0});
  pf::Files::writeText(dir.path() + "/rom/pad_setting.json", kRomLayout);
  make("FBA");
  EXPECT_EQ(pad->spFileName(), "pad_sp_5.json");
  ASSERT_TRUE(pad->hasSp());
  buttonAttr* sp = pad->getSpButtonByName("BUTTON_SP0");
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->mask, 0x4000000);
  EXPECT_EQ(sp->widget->position(), pf::Vec2(712, 304));
  // The key exists but stays hidden until the ROM's switch is on and setSpVisible has been called.
  EXPECT_FALSE(sp->widget->visible());
  pf::Prefs::setText(romPath(), "on");
  pf::Loop::get().step(2);
  EXPECT_TRUE(pad->spSwitchOn());
  pad->setSpVisible(true);  // what the menu hub forwards each frame
  EXPECT_TRUE(sp->widget->visible());
  // Saved with the layout into the user's SP file.
  pad->setKeyPad(false, true);
  EXPECT_TRUE(pf::Files::exists(user("pad_sp_5.json")));
  pad->resetPadSetting();
  EXPECT_FALSE(pf::Files::exists(user("pad_sp_5.json")));
}

TEST_F(PadTest, PinchSlidesTheMenuOnceAGesture) {
  MoreToucheGesture* g = MoreToucheGesture::create();
  pf::Touch a{1, pf::Vec2(100, 300), {}, {}}, b{2, pf::Vec2(400, 300), {}, {}};
  pf::TouchEvent e;
  // The event points at the two touches themselves, so changing b.location below is also seen
  // through the event.
  e.all = {&a, &b};
  g->onTouchesBegan(&a, &e);
  g->onTouchesBegan(&b, &e);
  EXPECT_EQ(g->startDistance(), 300);
  b.location = pf::Vec2(620, 300);
  // The fingers are now 520 points apart instead of 300, which is wide enough to trigger.
  g->onTouchesMoved(&b, &e);
  EXPECT_EQ(g->firstTouchId(), -1);  // triggered: the gesture is over
}

// The runner's read walks the records while the UI thread reloads the layout and presses keys.
TEST_F(PadTest, KeyReadsDuringReloadsAndTouchesStayValid) {
  pf::Files::writeText(dir.path() + "/rom/pad_setting.json", kRomLayout);
  make("FBA");
  pad->setTurbo("BUTTON_B", true);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<uint32_t> seen{0};
  std::thread runner([&] {
    while (!stop.load()) {
      seen.fetch_or(pad->getKey(0));
      ++reads;
    }
  });
  for (int i = 0; i < 20; ++i) {
    down(1, centre("BUTTON_A"));
    down(2, centre("BUTTON_B"));
    // Rounds 0 and 2 of every four reset the layout, round 1 sets style 3 and round 3 style 1.
    // Each change happens with both fingers down, while the other thread is reading.
    if (i % 2) pad->setRockerStyle(i % 4 == 1 ? 3 : 1);
    else pad->resetPadSetting();
    up(1, centre("BUTTON_A"));
    up(2, centre("BUTTON_B"));
  }
  // Asks for 100 reads more than so far, to show that the reading thread still runs after the last
  // reload.
  const int target = reads.load() + 100;
  ASSERT_TRUE(st::waitFor([&] { return reads.load() >= target; }, 5000));
  stop = true;
  // The thread must have ended before the test returns, since TearDown releases the pad it reads.
  runner.join();
  EXPECT_NE(seen.load() & 0x10u, 0u);
  EXPECT_EQ(seen.load() & ~0x30u, 0u);  // only the bits of the two keys ever appeared
}

// ---------------------------------------------------------------- a touch reaching the core

TEST_F(PadTest, TouchReachesTheCoreWithinOneFrame) {
  ASSERT_TRUE(st::loadTestCore("libfba.so"));
  EmuManager* mgr = EmuManager::Instance();
  std::string rom = st::writeRom(dir, "game", "{}");
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("game")}, {"appPath", dir.path() + "/app/"}},
             "{\"romPath\":\"" + rom + "\",\"startMode\":0}");
  mgr->InitConfig();
  pf::Loop::get().run(mgr->createLoadingScene());
  // Waits until the core has run more than five frames, so the touch arrives in a game that is
  // already running.
  ASSERT_TRUE(pf::Loop::get().stepUntil([mgr] { return mgr->state() == EMU_STATE_RUN && mgr->engine()->totalFrames() > 5; }, 2000));
  pad = mgr->uiLayer();
  ASSERT_NE(pad, nullptr);
  ASSERT_EQ(pf::Loop::get().running()->find("UILayer"), pad);
  // The hub and the pad know each other; the hub's external-controller answer is the pad's.
  ASSERT_NE(mgr->menuLayer(), nullptr);
  EXPECT_EQ(mgr->menuLayer()->m_uiLayer, pad);
  EXPECT_EQ(pad->m_menuLayer, mgr->menuLayer());
  EXPECT_FALSE(mgr->menuLayer()->isBlueToothPad());
  const int expect = mgr->translateKey(0x10);
  // A zero word would look the same as no key held, and the journal search could not tell the
  // touch from an idle pad.
  ASSERT_NE(expect, 0);
  // Gives the frame of the first emu_setButton call whose arguments match the word, or -1 when
  // there is none. The match is on text, so "0,0x%X" must follow the journal's own format exactly.
  auto frameOfFirst = [](int word) {
    auto get = reinterpret_cast<int (*)(int, char*, int, char*, int, long long*, int*)>(st::coreSymbol("testcore_journal_get"));
    auto count = reinterpret_cast<int (*)()>(st::coreSymbol("testcore_journal_count"));
    char want[32];
    std::snprintf(want, sizeof want, "0,0x%X", unsigned(word));
    for (int i = 0, n = count(); i < n; ++i) {
      char name[64], args[128];
      long long tid;
      int frame;
      if (get(i, name, sizeof name, args, sizeof args, &tid, &frame) == 0 && std::strcmp(name, "emu_setButton") == 0 &&
          std::strcmp(args, want) == 0)
        return frame;
    }
    return -1;
  };
  ASSERT_EQ(frameOfFirst(expect), -1);
  pf::Touches::shared().down(1, centre("BUTTON_A"));
  pf::Touches::shared().dispatchNow();
  auto frameNow = reinterpret_cast<int (*)()>(st::coreSymbol("testcore_frame"));
  // Read after the touch went in, and the core may have taken the key just before this line. That
  // is why F - 1 is accepted as well as F + 1.
  const int F = frameNow();
  ASSERT_TRUE(st::waitFor([&] { return frameOfFirst(expect) >= 0; }, 5000));
  EXPECT_LE(frameOfFirst(expect), F + 1);
  EXPECT_GE(frameOfFirst(expect), F - 1);
  pf::Touches::shared().up(1, centre("BUTTON_A"));
  pf::Touches::shared().dispatchNow();
  // Touch-screen points in core pixels: the picture's bottom-left pixel, and just outside it.
  EmuLayer* screen = dynamic_cast<EmuLayer*>(pf::Loop::get().running()->child("Emulator"));
  ASSERT_NE(screen, nullptr);
  pf::Pic* pic = screen->pictureSprite();
  // The left edge is the position less the anchored share of the drawn width. For example,
  // position 640, width 384, anchor 0.5 and scale 2 give 640 - 384 = 256.
  const float left = pic->position().x - pic->contentSize().width * pic->anchor().x * pic->scaleX();
  const float bottom = pic->position().y - pic->contentSize().height * pic->anchor().y * pic->scaleY();
  pad->getTouchPositon(pf::Vec2(left, bottom));
  EXPECT_EQ(pad->touchX(), 0);
  // Core rows count down from the top, so the bottom row of a 224-row picture is 223.
  EXPECT_EQ(pad->touchY(), 223);
  pad->getTouchPositon(pf::Vec2(left - 2, bottom + 10));
  EXPECT_EQ(pad->touchX(), -1);
  // Only x is outside the picture, but both coordinates become -1, so a point is never half valid.
  EXPECT_EQ(pad->touchY(), -1);
  auto last = reinterpret_cast<int (*)(const char*, char*, int)>(st::coreSymbol("testcore_journal_last"));
  char args[64] = {0};
  ASSERT_NE(last, nullptr);
  last("emu_setFireBtnNum", args, sizeof args);
  // Four is the number of base buttons, A to D, on the "FBA" pad, as the core was told.
  EXPECT_STREQ(args, "4");
}

}  // namespace
