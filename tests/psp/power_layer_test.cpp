/*
 * Tests the PSP settings panel against a loaded test core, a temporary user directory and the real
 * configuration classes. The fixture resets the global loop and session around each test, and
 * open() launches a session, loads its configuration and puts a panel on a stage. The tests then
 * drive the panel and compare up to four places: the rows shown, the values in the core, the
 * configuration in memory and the files on disk. A step changes the first three at once, whereas
 * the file follows only when the preset is saved. A last test runs the panel inside a playing
 * game.
 */
#include <gtest/gtest.h>

#include "engine/files.h"
#include "engine/loop.h"
#include "engine/touch.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "menu/PowerLayer.h"
#include "menu/UIMenuLayer.h"
#include "session/EmulatorEngine.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/FileUtils.h"
#include "session/PSPConfig.h"
#include "psp_env.h"

namespace {

// The loop, session and manager are process-wide, so SetUp and TearDown both reset them and no
// test inherits another's state. The stage and panel pointers are never deleted here.
class PowerLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core has to be loaded before its settings can be set, and the user directory must exist
    // before a test writes a preset into it.
    pf::Loop::reset();
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore("libgba.so"));
    ASSERT_EQ(st::coreSet("settings", pt::kCoreSettings), 0);
    emu::makeDirs(dir.file("u"));
  }
  void TearDown() override {
    panel = nullptr;
    pf::Loop::reset();
    st::resetSession();
  }
  // The session's store for a game mode, loaded as at start-up, and the panel on a stage.
  void open(const std::string& mode = "PSP", const char* pspConfig = nullptr) {
    // The stored choice is written after the launch but before InitConfig, so that it is on disk
    // when the configuration is loaded. With pspConfig null no such file is made, which is the
    // case of a player who never chose a preset.
    st::launch({{"gameMode", mode}, {"ugcPath", dir.file("u/game")}}, "{\"startMode\":0}");
    if (pspConfig) st::writeFile(dir.file("u/game_config.xml"), std::string("<game><pspConfig>") + pspConfig +
                                                                   "</pspConfig></game>");
    EmuManager::Instance()->InitConfig();
    stage = pf::Stage::create();
    pf::Loop::get().run(stage);
    pf::Loop::get().step(1);
    panel = PowerLayer::create(nullptr);
    ASSERT_NE(panel, nullptr);
    stage->addChild(panel);
    pf::Loop::get().step(1);
  }
  EmuConfig* config() { return EmuManager::Instance()->getEmuConfig(); }
  // The scroll view may hold other children, so rows are picked by their element name and come
  // back in child order.
  std::vector<pf::Elem*> rows() {
    std::vector<pf::Elem*> out;
    for (pf::Elem* e : panel->scrollView()->children())
      if (e->name() == "Image_bg") out.push_back(e);
    return out;
  }
  // Finds a row by its visible label and returns null if there is none. shown() and press() use
  // the row unchecked, so a label passed on to them has to exist.
  pf::Elem* row(const std::string& label) {
    for (pf::Elem* r : rows())
      if (auto* c = dynamic_cast<pf::ui::Caption*>(r->child("Text_Name")))
        if (c->text() == label) return r;
    return nullptr;
  }
  std::string shown(pf::Elem* r) { return dynamic_cast<pf::ui::Caption*>(r->child("Text_Content"))->text(); }
  // Calls the panel's handler directly, without any hit test, so it also works for rows scrolled
  // out of view. Tests that want the touch path use pf::Touches instead.
  void press(pf::Elem* r, const char* button) {
    panel->touchEvent(dynamic_cast<pf::ui::Widget*>(r->child(button)), pf::TouchPhase::Ended);
  }
  // Reads the configuration in memory, while userFile() below reads the saved file. Comparing the
  // two tells a recorded change from a saved one.
  std::string section(int n, const char* key) { return config()->getString(PSPConfig::presetName(n), key); }
  std::string userFile(int n) { return st::readFile(dir.file("u/" + PSPConfig::presetName(n))); }

  st::TempDir dir;
  pf::Stage* stage = nullptr;
  PowerLayer* panel = nullptr;
};

// In a mode with no preset store the panel must still open, and saving, resetting and closing must
// neither crash nor leave files behind.
TEST_F(PowerLayerTest, WithoutAPresetStoreItIsTheEmptyFrame) {
  open("FBA");
  EXPECT_EQ(emu::pspConfig(), nullptr);
  ASSERT_NE(panel->scrollView(), nullptr);
  EXPECT_EQ(panel->scrollView()->childCount(), 0u);
  EXPECT_EQ(panel->saveConfig(2), 0);
  panel->touchEvent(dynamic_cast<pf::ui::Widget*>(panel->find("Button_recover")), pf::TouchPhase::Ended);
  panel->touchEvent(dynamic_cast<pf::ui::Widget*>(panel->find("Button_Close")), pf::TouchPhase::Ended);
  EXPECT_EQ(panel->scrollView()->childCount(), 0u);
  EXPECT_FALSE(emu::fileExists(dir.file("u/game_config.xml")));
  EXPECT_FALSE(emu::fileExists(dir.file("u/psp_gamesetting2.xml")));
}

// An absent choice and a stored "0" both fall back to preset 2, while "3" is taken as it is.
TEST_F(PowerLayerTest, ShowsTheChosenPresetRowByRow) {
  struct Case {
    const char* stored;
    int preset;
  } cases[] = {{nullptr, 2}, {"0", 2}, {"3", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    // Starts each case afresh within one test. The temporary directory is not renewed, though, so
    // the case without a stored value must come first: a game_config.xml from a later case would
    // still be there.
    TearDown();
    SetUp();
    open("PSP", c.stored);
    EXPECT_EQ(panel->currentPreset(), c.preset);
    // Switches count from 0 and presets from 1, so preset 2 lights switch 1.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(panel->presetSwitch(i)->selected(), i == c.preset - 1) << i;
    EXPECT_FALSE(panel->presetSwitch(4)->visible());  // no fifth preset shipped
    ASSERT_EQ(rows().size(), 8u);
    ASSERT_EQ(panel->cells().size(), 8u);
    EXPECT_EQ(shown(row("Rendering resolution")), c.preset == 2 ? "2x PSP" : "1x PSP");
    EXPECT_EQ(shown(row("Frame skip")), c.preset == 2 ? "0" : "2");
    pf::Elem* vsync = row("Vertical sync");
    auto* box = dynamic_cast<pf::ui::Toggle*>(vsync->child("CheckBox"));
    EXPECT_TRUE(box->visible());
    // A switch row shows its check box in place of the stepper: the left button and the text are
    // hidden. Number and choice rows do the reverse.
    EXPECT_EQ(box->selected(), c.preset == 2);
    EXPECT_FALSE(vsync->child("Button_Left")->visible());
    EXPECT_FALSE(vsync->child("Text_Content")->visible());
    EXPECT_FALSE(row("Frame skip")->child("CheckBox")->visible());
    // The preset reached the core when it was shown.
    EXPECT_EQ(pt::coreInt("renderResolution"), c.preset == 2 ? 2 : 1);
    // Every row lies inside the scroll area, the last one too.
    for (pf::Elem* r : rows()) EXPECT_GE(r->position().y - r->contentSize().height / 2, 0.f);
  }
}

TEST_F(PowerLayerTest, TheFifthSwitchShowsWhenThereIsAFifthPreset) {
  // A copy of preset 4 placed in the user directory serves as the fifth one. It must be there
  // before open().
  st::writeFile(dir.file("u/psp_gamesetting5.xml"), pt::shipped("psp_gamesetting4.xml"));
  open("PSP");
  EXPECT_EQ(panel->currentPreset(), 5);  // chosen by default when present
  EXPECT_TRUE(panel->presetSwitch(4)->visible());
  EXPECT_TRUE(panel->presetSwitch(4)->selected());
}

TEST_F(PowerLayerTest, StepsApplyAndRecordEveryChange) {
  open();
  pf::Elem* res = row("Rendering resolution");
  ASSERT_NE(res, nullptr);
  pf::Touches::shared().tap(res->child("Button_Right"));  // a real tap on a visible row
  EXPECT_EQ(shown(res), "3x PSP");
  EXPECT_EQ(pt::coreInt("renderResolution"), 3);
  EXPECT_EQ(section(2, "renderResolution"), "3");
  // The same change has to arrive in the preset object too, where this choice is the first cell of
  // the first group.
  EXPECT_EQ(emu::pspConfig()->getPreset(PSPConfig::presetName(2))->at(0).groups[0].cells[0].value, "3");
  // The last choice, then the first: further steps change nothing and write nothing.
  ASSERT_EQ(st::coreSet("settings", pt::kCoreSettings), 0);
  press(res, "Button_Right");
  EXPECT_EQ(shown(res), "3x PSP");
  // The 9 comes from the core settings loaded again just above and is no choice of this row, so
  // finding it proves that the press sent nothing.
  EXPECT_EQ(pt::coreInt("renderResolution"), 9);
  // From 3x the presses lead to 2x, then 1x, and the third one finds the end of the list.
  press(res, "Button_Left");
  press(res, "Button_Left");
  press(res, "Button_Left");
  EXPECT_EQ(shown(res), "1x PSP");
  EXPECT_EQ(pt::coreInt("renderResolution"), 1);
  EXPECT_EQ(section(2, "renderResolution"), "1");

  // Numbers step within their limits and are applied and recorded the same way.
  pf::Elem* skip = row("Frame skip");
  press(skip, "Button_Left");  // already at the minimum
  EXPECT_EQ(shown(skip), "0");
  // Still the reloaded core value, although the row shows 0: a press at the limit does not apply
  // the shown number again.
  EXPECT_EQ(pt::coreInt("frameSkip"), 9);
  // Two steps from 0 give 2, which must show up in the row, the core and the configuration alike.
  press(skip, "Button_Right");
  press(skip, "Button_Right");
  EXPECT_EQ(shown(skip), "2");
  EXPECT_EQ(pt::coreInt("frameSkip"), 2);
  EXPECT_EQ(section(2, "frameSkip"), "2");
  pf::Elem* volume = row("Volume");
  press(volume, "Button_Right");  // at its maximum
  EXPECT_EQ(shown(volume), "10");
  press(volume, "Button_Left");
  EXPECT_FLOAT_EQ(pt::coreFloat("audioVolume"), 9.f);

  // Switch rows: the check box.
  auto* vsync = dynamic_cast<pf::ui::Toggle*>(row("Vertical sync")->child("CheckBox"));
  // The state is set by hand before the event because checkEvent is called directly here, not
  // through a tap. The core then reports 0 where the configuration holds the word "false".
  vsync->setSelected(false);
  panel->checkEvent(vsync, pf::ui::ToggleEvent::Unselected);
  EXPECT_EQ(pt::coreBool("vsync"), 0);
  EXPECT_EQ(section(2, "vsync"), "false");
  // The stepper follows its text: the left button sits 10 left of it.
  pf::Elem* text = res->child("Text_Content");
  // The text's left edge is its middle less half its width. For a text at 300 that is 60 wide the
  // edge is 270, so the button's x must lie within 1 of 216.
  EXPECT_NEAR(res->child("Button_Left")->position().x + 44 + 10,
              text->position().x - text->contentSize().width / 2, 1.0);
}

// Switch index 2 is preset 3. Leaving preset 2 must save its edit (frame skip 0 to 1), store the
// new choice and send the new preset to the core.
TEST_F(PowerLayerTest, SwitchingPresetsSavesTheOldOneAndRemembersTheNew) {
  open();
  press(row("Frame skip"), "Button_Right");  // preset 2 edited
  pf::Loop::get().step(1);
  pf::Touches::shared().tap(panel->presetSwitch(2));
  EXPECT_EQ(panel->currentPreset(), 3);
  EXPECT_TRUE(panel->presetSwitch(2)->selected());
  EXPECT_FALSE(panel->presetSwitch(1)->selected());
  EXPECT_NE(userFile(2).find(">1</frameSkip>"), std::string::npos);  // the edit went into its file
  EXPECT_EQ(config()->getString("game", "pspConfig"), "3");
  EXPECT_NE(st::readFile(dir.file("u/game_config.xml")).find("<pspConfig>3</pspConfig>"), std::string::npos);
  EXPECT_EQ(pt::coreInt("renderResolution"), 1);  // preset 3 reached the core
  EXPECT_EQ(pt::coreInt("frameSkip"), 2);
  EXPECT_EQ(pt::coreBool("vsync"), 0);
  EXPECT_EQ(shown(row("Texture filter")), "Nearest");

  // Tapping the chosen switch keeps it chosen and writes nothing.
  press(row("Frame skip"), "Button_Right");
  // Taken after the edit but before the tap. If the tap saved, the file would change; if it
  // reloaded the preset, the row would fall back from 3 to 2.
  std::string before = userFile(3);
  pf::Loop::get().step(1);
  pf::Touches::shared().tap(panel->presetSwitch(2));
  EXPECT_TRUE(panel->presetSwitch(2)->selected());
  EXPECT_EQ(userFile(3), before);
  EXPECT_EQ(shown(row("Frame skip")), "3");  // the unsaved edit is still shown

  // A preset that is not there leaves an empty view, not rows of the old one.
  panel->updateView(5);
  EXPECT_EQ(panel->scrollView()->childCount(), 0u);
  EXPECT_TRUE(panel->cells().empty());
}

// Closing must write both the edited preset and the choice of preset. The panel stays on the stage
// afterwards, so the same one is used for the reset.
TEST_F(PowerLayerTest, CloseSavesAndResetBringsBackTheShippedPreset) {
  open();
  press(row("Frame skip"), "Button_Right");
  press(row("Texture filter"), "Button_Right");
  panel->touchEvent(dynamic_cast<pf::ui::Widget*>(panel->find("Button_Close")), pf::TouchPhase::Ended);
  EXPECT_NE(userFile(2).find(">1</frameSkip>"), std::string::npos);
  EXPECT_NE(userFile(2).find(">2</textureFilter>"), std::string::npos);
  EXPECT_NE(st::readFile(dir.file("u/game_config.xml")).find("<pspConfig>2</pspConfig>"), std::string::npos);

  pf::Touches::shared().tap(panel->find("Button_recover"));
  // The reset has to restore the whole file exactly, and then the rows, the core and the
  // configuration must agree with it again.
  EXPECT_EQ(userFile(2), pt::shipped("psp_gamesetting2.xml"));
  EXPECT_EQ(shown(row("Frame skip")), "0");
  EXPECT_EQ(shown(row("Texture filter")), "Auto");
  EXPECT_EQ(pt::coreInt("frameSkip"), 0);
  EXPECT_EQ(pt::coreInt("textureFilter"), 1);
  EXPECT_EQ(section(2, "frameSkip"), "0");
}

// Preset 5 exists only in the user directory, so there is nothing shipped to restore it from. A
// reset that deleted or replaced the file would lose the player's settings.
TEST_F(PowerLayerTest, ResetKeepsThePlayersOnlyCopyOfAPresetThatDoesNotShip) {
  st::writeFile(dir.file("u/psp_gamesetting5.xml"), pt::shipped("psp_gamesetting4.xml"));
  open();
  ASSERT_EQ(panel->currentPreset(), 5);
  press(row("Frame skip"), "Button_Right");
  // Saved explicitly, because the edit is so far only in memory and the copy kept for comparison
  // should contain it.
  panel->saveConfig(5);
  std::string kept = userFile(5);
  pf::Touches::shared().tap(panel->find("Button_recover"));
  EXPECT_EQ(userFile(5), kept);
  EXPECT_EQ(shown(row("Frame skip")), "2");
  EXPECT_EQ(rows().size(), 8u);
}

TEST_F(PowerLayerTest, APictureOfThePanel) {
  open();
  press(row("Texture filter"), "Button_Right");
  pf::Loop::get().step(2);
  std::string png = std::string(MIREL_BUILD_DIR) + "/psp_power_panel.png";  // kept for a look
  ASSERT_TRUE(pf::Loop::get().capture(png));
  // The panel's fill covers the middle; the chosen tab's accent border is lit, the others' is not.
  uint32_t fill = pf::Loop::get().framebuffer().pixel(640, 300);
  EXPECT_LT((fill >> 24) & 0xFF, 0x40u);
  // Samples a point just inside the left edge of a switch. World y grows upwards while picture
  // rows count from the top, so y 600 is row 120 of the 720.
  auto edge = [&](int i) {
    pf::Vec2 at = panel->presetSwitch(i)->toWorld(pf::Vec2(1, 44));
    return pf::Loop::get().framebuffer().pixel(int(at.x), 720 - int(at.y));
  };
  // Index 1 is preset 2, chosen by default here; index 0 is an unchosen tab for contrast.
  EXPECT_GT((edge(1) >> 24) & 0xFF, 0xC0u);
  EXPECT_GT((edge(1) >> 16) & 0xFF, 0x70u);
  EXPECT_LT((edge(0) >> 24) & 0xFF, 0x60u);
}

}  // namespace

namespace {

// The panel in a running "PSP" game: opened by the hub over the core's picture, a preset switched while the
// runner plays, closed back to the main menu.
TEST(PowerLayerScene, OpensOverTheGameSwitchesAPresetAndClosesToTheMenu) {
  // This test has no fixture, so it does the resets itself, here and again at the end.
  pf::Loop::reset();
  st::resetSession();
  ASSERT_TRUE(st::loadTestCore("libgba.so"));
  st::TempDir dir;
  emu::makeDirs(dir.file("u"));
  // The game file is a short JSON text giving the picture size and the core's settings. The launch
  // below names it without its extension.
  st::writeFile(dir.file("game.iso"), std::string(R"({"width":480,"height":272,"settings":)") +
                                          pt::kCoreSettings + "}");
  pf::Loop& loop = pf::Loop::get();
  loop.setRenderHook([] { emu_Render(); });
  loop.display().setFrameSize(640, 360);
  st::launch({{"gameMode", "PSP"}, {"ugcPath", dir.file("u/game")}},
             "{\"startMode\":0,\"romPath\":\"" + dir.file("game") + "\"}");
  EmuManager* mgr = EmuManager::Instance();
  mgr->InitConfig();
  loop.run(mgr->createLoadingScene());
  // The engine may not exist in the first steps, hence the null test before the frame count. Three
  // frames show that the runner is really playing before the panel is opened.
  ASSERT_TRUE(loop.stepUntil([mgr] { return mgr->engine() && mgr->engine()->totalFrames() >= 3; }, 2000));
  UIMenuLayer* hub = UIMenuLayer::running();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(pt::coreInt("renderResolution"), 2);  // the runner applied preset 2

  hub->openPowerLayer();
  // The cast gives null both when no module is open and when it is of another type, so one check
  // covers both.
  auto* panel = dynamic_cast<PowerLayer*>(hub->m_module);
  ASSERT_NE(panel, nullptr);
  loop.step(1);
  pf::Touches::shared().tap(panel->presetSwitch(2));
  EXPECT_EQ(pt::coreInt("renderResolution"), 1);
  EXPECT_EQ(pt::coreInt("frameSkip"), 2);
  // The game must go on after the switch: if the count was 10, the wait ends at 13. A stalled
  // runner would use up the step limit and fail.
  int frames = mgr->engine()->totalFrames();
  ASSERT_TRUE(loop.stepUntil([&] { return mgr->engine()->totalFrames() > frames + 2; }, 2000));
  std::string png = std::string(MIREL_BUILD_DIR) + "/psp_power_scene.png";  // kept for a look
  ASSERT_TRUE(loop.capture(png));

  pf::Touches::shared().tap(panel->find("Button_Close"));
  // The hub's state is checked one step after the tap. By then the module slot is empty, and the
  // panel pointer is not used again.
  loop.step(1);
  EXPECT_EQ(hub->m_module, nullptr);
  EXPECT_NE(hub->m_mainMenu, nullptr);
  EXPECT_NE(st::readFile(dir.file("u/game_config.xml")).find("<pspConfig>3</pspConfig>"), std::string::npos);
  // The game is left while the loop still exists, and one more step runs before the session and
  // the loop are reset.
  mgr->ExitEmu();
  loop.step(1);
  st::resetSession();
  pf::Loop::reset();
}

}  // namespace
