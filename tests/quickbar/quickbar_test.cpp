// The quick menu bar: which buttons show in each start mode, their layout and pages, sliding with its pause
// and fade, touch claiming, the toggles and what each button asks of the hub.
#include <android/alog.h>

#include <algorithm>

#include "bar_env.h"
#include "engine/ui/button.h"
#include "engine/ui/text.h"
#include "menu/CheatLayer.h"
#include "menu/GraphicLayer.h"
#include "menu/PowerLayer.h"
#include "menu/RecordLayer.h"
#include "session/FileUtils.h"

namespace {

using bar::BarTest;
using pf::ui::PushButton;

typedef std::vector<std::string> Names;

// Which menu and process buttons are laid out, by start mode, room values and keys.
TEST_F(BarTest, ButtonsByStartModeRoomAndKeys) {
  struct Case {
    const char* what;
    int mode;
    std::string json;
    std::map<std::string, std::string> keys;
    Names menu;
    Names process;
  } cases[] = {
      {"local, forum shown",
       0,
       ",\"plugin_area_val\":1",
       {},
       {"Button_social", "Button_record", "Button_graphics", "Button_power", "Button_operator"},
       {"Button_Fast_Read", "Button_Exit", "Button_Restart", "Button_Voice", "Button_Speed", "Button_shots",
        "Button_bios", "Button_Fast_Save", "Button_Shake", "Button_Psp_NetVisible"}},
      {"local, no forum area", 0, "", {}, {"Button_record", "Button_graphics", "Button_power", "Button_operator"},
       {"Button_Fast_Read", "Button_Exit", "Button_Restart", "Button_Voice", "Button_Speed", "Button_shots",
        "Button_bios", "Button_Fast_Save", "Button_Shake", "Button_Psp_NetVisible"}},
      {"forum key off still shows it first, laid out",
       0,
       ",\"plugin_area_val\":2",
       {{"Button_social", "false"}, {"Button_power", "false"}, {"Button_Psp_NetVisible", "false"}},
       {"Button_social", "Button_record", "Button_graphics", "Button_operator"},
       {"Button_Fast_Read", "Button_Exit", "Button_Restart", "Button_Voice", "Button_Speed", "Button_shots",
        "Button_bios", "Button_Fast_Save", "Button_Shake"}},
      {"challenge: no forum, no load, restart, BIOS or save",
       14,
       ",\"plugin_area_val\":1",
       {},
       {"Button_record", "Button_graphics", "Button_power", "Button_operator"},
       {"Button_Exit", "Button_Voice", "Button_Speed", "Button_shots", "Button_Shake", "Button_Psp_NetVisible"}},
      {"start mode 13: no saves", 13, ",\"plugin_area_val\":1", {},
       {"Button_social", "Button_graphics", "Button_power", "Button_operator"},
       {"Button_Fast_Read", "Button_Exit", "Button_Restart", "Button_Voice", "Button_Speed", "Button_shots",
        "Button_bios", "Button_Shake", "Button_Psp_NetVisible"}},
      {"cheats off hides the save slots", 0, ",\"cheatEnable\":0", {},
       {"Button_graphics", "Button_power", "Button_operator"},
       {"Button_Fast_Read", "Button_Exit", "Button_Restart", "Button_Voice", "Button_Speed", "Button_shots",
        "Button_bios", "Button_Fast_Save", "Button_Shake", "Button_Psp_NetVisible"}},
      {"room: menu keys _1, process keys _0",
       8,
       "",
       {{"Button_record", "false"}, {"Button_record_0", "false"}, {"Button_graphics_1", "false"},
        {"Button_Exit", "false"}, {"Button_Exit_1", "false"}, {"Button_Restart_0", "false"},
        {"Button_Psp_NetVisible", "false"}, {"Button_Psp_NetVisible_0", "true"}},
       {"Button_social", "Button_record", "Button_power", "Button_operator"},
       {"Button_Fast_Read", "Button_Exit", "Button_Fast_Save", "Button_Voice", "Button_Shake", "Button_Speed",
        "Button_shots", "Button_bios"}},
      {"four-player room: process keys _1",
       9,
       "",
       {{"Button_Exit_0", "false"}, {"Button_Speed_1", "false"}},
       {"Button_social", "Button_record", "Button_graphics", "Button_power", "Button_operator"},
       {"Button_Fast_Read", "Button_Exit", "Button_Restart", "Button_Fast_Save", "Button_Voice", "Button_Shake",
        "Button_shots", "Button_bios", "Button_Psp_NetVisible"}},
      {"elite room: no save slots", 8, ",\"RoomMode\":1", {},
       {"Button_social", "Button_graphics", "Button_power", "Button_operator"},
       {"Button_Fast_Read", "Button_Exit", "Button_Restart", "Button_Fast_Save", "Button_Voice", "Button_Shake",
        "Button_Speed", "Button_shots", "Button_bios", "Button_Psp_NetVisible"}},
      {"server match, cheats off: no forum, no saves", 7, ",\"cheatEnable\":0",
       {{"Button_Speed_0", "false"}},
       {"Button_graphics", "Button_power", "Button_operator"},
       {"Button_Fast_Read", "Button_Exit", "Button_Restart", "Button_Fast_Save", "Button_Voice", "Button_Shake",
        "Button_shots", "Button_bios", "Button_Psp_NetVisible"}},
      {"silent room: plain keys",
       9,
       ",\"roomSilent\":1",
       {{"Button_Exit", "false"}, {"Button_Exit_1", "true"}},
       {"Button_record", "Button_graphics", "Button_power", "Button_operator"},
       {"Button_Fast_Read", "Button_Restart", "Button_Voice", "Button_Speed", "Button_shots", "Button_bios",
        "Button_Fast_Save", "Button_Shake", "Button_Psp_NetVisible"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    begin(c.mode, c.json, c.keys);
    ASSERT_NE(quick(), nullptr);
    EXPECT_EQ(names(quick()->menuButtons()), c.menu);
    EXPECT_EQ(names(quick()->processButtons()), c.process);
    EXPECT_EQ(quick()->visibleCount(), static_cast<int>(c.process.size()));
    // Missions and cheats never show, whatever their keys say; hidden buttons are out of the lists.
    pf::Elem* bg = quick()->background();
    EXPECT_FALSE(bg->find("Button_select")->visible());
    EXPECT_FALSE(bg->find("Button_zuobi")->visible());
    for (const auto* list : {&bar::menuNames(), &bar::processNames()}) {
      for (const std::string& n : *list) {
        bool listed = std::count(c.menu.begin(), c.menu.end(), n) + std::count(c.process.begin(), c.process.end(), n);
        if (n != "Button_change") {
          EXPECT_EQ(bg->find(n)->visible(), listed) << n;
        }
      }
    }
  }
}

// The disc button counts only with a second disc image (load result 1011) or a PlayStation game.
TEST_F(BarTest, DiscButtonOnlyWithASecondDisc) {
  for (int result : {0, 1011}) {
    SCOPED_TRACE(result);
    begin(0);
    mgr->setLoadResultForTest(result);
    hub->openMenu();
    Names got = names(quick()->processButtons());
    EXPECT_EQ(std::count(got.begin(), got.end(), "Button_change"), result == 1011 ? 1 : 0);
    EXPECT_EQ(quick()->background()->find("Button_change")->visible(), result == 1011);
  }
  mgr->setLoadResultForTest(0);
  begin(0, "", {}, "PS");
  Names got = names(quick()->processButtons());
  EXPECT_EQ(std::count(got.begin(), got.end(), "Button_change"), 1);
}

// Five menu buttons fill the row: 64 points extra each, 214 wide, centred text.
TEST_F(BarTest, MenuButtonsFillTheRow) {
  begin(0, ",\"plugin_area_val\":1");
  const auto& list = quick()->menuButtons();
  ASSERT_EQ(list.size(), 5u);
  const float xs[] = {192, 416, 640, 864, 1088};
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i]->name());
    EXPECT_FLOAT_EQ(list[i]->position().x, xs[i]);
    EXPECT_FLOAT_EQ(list[i]->position().y, list[0]->position().y);
    EXPECT_FLOAT_EQ(list[i]->contentSize().width, 214);
    EXPECT_FLOAT_EQ(list[i]->child("Text")->position().x, 107);
  }
  EXPECT_EQ(QuickLayer::getOffset(6, 1280), 215);
  EXPECT_EQ(QuickLayer::getOffset(1, 1280), 640);
  EXPECT_EQ(QuickLayer::getOffset(2, 1281), 555);
}

// More than six process buttons: two pages, the second waiting one window width to the right.
TEST_F(BarTest, ProcessButtonsTurnPages) {
  begin(0, "", {{"Button_bios", "false"}, {"Button_Psp_NetVisible", "false"}, {"Button_Shake", "false"}});
  const auto list = quick()->processButtons();
  ASSERT_EQ(list.size(), 7u);
  auto* left = dynamic_cast<PushButton*>(quick()->background()->find("Button_left"));
  auto* right = dynamic_cast<PushButton*>(quick()->background()->find("Button_right"));
  ASSERT_TRUE(left && right);
  auto xs = [&] {
    std::vector<float> out;
    for (auto* w : list) out.push_back(w->position().x);
    return out;
  };
  std::vector<float> page1 = {215, 385, 555, 725, 895, 1065, 640 + 1280};
  EXPECT_EQ(xs(), page1);
  EXPECT_TRUE(left->visible());
  EXPECT_FALSE(right->visible());
  quick()->move();
  settle();
  pf::Touches::shared().tap(left);
  settle();
  std::vector<float> page2;
  for (float x : page1) page2.push_back(x - 1280);
  EXPECT_EQ(xs(), page2);
  EXPECT_FALSE(left->visible());
  EXPECT_TRUE(right->visible());
  pf::Touches::shared().tap(right);
  settle();
  EXPECT_EQ(xs(), page1);
  EXPECT_TRUE(left->visible());
  EXPECT_FALSE(right->visible());
  // Six or fewer: one page, no page button.
  begin(0, "", {{"Button_bios", "false"}, {"Button_Psp_NetVisible", "false"}, {"Button_Shake", "false"},
                {"Button_shots", "false"}});
  EXPECT_EQ(quick()->processButtons().size(), 6u);
  EXPECT_FALSE(quick()->background()->find("Button_left")->visible());
}

// Up: paused, pad faded, buttons touchable; taps outside lower it (not on the chat button), the handle toggles.
TEST_F(BarTest, SlidingPausesAndTouchesOutsideLowerIt) {
  begin(0);
  QuickLayer* q = quick();
  pf::Elem* bar = q->bar();
  const float h = bar->contentSize().height;
  auto* bg = dynamic_cast<pf::ui::Widget*>(q->background());
  EXPECT_FLOAT_EQ(bar->position().y, -h);
  EXPECT_FALSE(q->isUp());
  EXPECT_FALSE(bg->touchEnabled());
  pf::Elem* handle = bar->find("Panel");
  ASSERT_NE(handle, nullptr);
  // The handle shows while the bar is down.
  pf::Rect hb = handle->worldBox();
  EXPECT_GE(hb.minY(), 0);
  EXPECT_LE(hb.maxY(), 720);
  tapAt(pf::Vec2(hb.midX(), hb.midY()));
  settle();
  EXPECT_TRUE(q->isUp());
  EXPECT_FLOAT_EQ(bar->position().y, 0);
  EXPECT_TRUE(hub->m_isPause);
  EXPECT_TRUE(bg->touchEnabled());
  EXPECT_TRUE(dynamic_cast<PushButton*>(bar->find("Button_move"))->selected());
  // The chat panel's button keeps its touches (the game scene's side panel has one; a stand-in otherwise).
  pf::Elem* chat = pf::Loop::get().running()->find("btn_scsys");
  if (!chat) {
    chat = pf::Elem::create();
    chat->setName("btn_scsys");
    chat->setContentSize(pf::Size(88, 88));
    chat->setPosition(1100, 500);
    pf::Loop::get().running()->addChild(chat);
  }
  pf::Rect cb = chat->worldBox();
  tapAt(pf::Vec2(cb.midX(), cb.midY()));
  settle();
  EXPECT_TRUE(q->isUp());
  // A tap on the bar itself does not lower it; one above it does, and the game resumes.
  tapAt(pf::Vec2(40, 20));
  settle();
  EXPECT_TRUE(q->isUp());
  tapAt(pf::Vec2(640, 600));
  settle();
  EXPECT_FALSE(q->isUp());
  EXPECT_FLOAT_EQ(bar->position().y, -h);
  EXPECT_FALSE(hub->m_isPause);
  EXPECT_FALSE(bg->touchEnabled());
  // Down, a tap over the game is the pad's.
  tapAt(pf::Vec2(640, 600));
  settle();
  EXPECT_FALSE(q->isUp());
  // The hub's openQuick raises a lowered bar only.
  hub->openQuick();
  settle();
  EXPECT_TRUE(q->isUp());
  hub->openQuick();
  settle();
  EXPECT_TRUE(q->isUp());
}

// Sound, vibration, speed and the PSP help switch: stored, sent and shown.
TEST_F(BarTest, TogglesStoreAndShowTheirState) {
  struct Case {
    std::string audio, vibration;
    bool soundOn, vibrate;
  } cases[] = {{"0", "1", true, true}, {"1", "0", false, false}, {"false", "false", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio + "/" + c.vibration);
    st::resetSession();
    begin(0);
    config()->setConfig("game", "enableAudio", c.audio);
    config()->setConfig("game", "vibriorMode", c.vibration);
    hub->openMenu();
    QuickLayer* q = quick();
    auto* voice = dynamic_cast<PushButton*>(q->background()->find("Button_Voice"));
    auto* shake = dynamic_cast<PushButton*>(q->background()->find("Button_Shake"));
    EXPECT_EQ(q->soundOn(), c.soundOn);
    EXPECT_EQ(voice->selected(), !c.soundOn);  // selected exactly when muted
    EXPECT_EQ(shake->selected(), !c.vibrate);  // selected exactly when vibration is off
    EXPECT_EQ(hub->m_vibrator, c.vibrate ? 1 : 0);
    q->openSound();
    EXPECT_EQ(config()->getString("game", "enableAudio"), c.soundOn ? "1" : "0");
    EXPECT_EQ(voice->selected(), c.soundOn);
    q->openShake();
    EXPECT_EQ(config()->getString("game", "vibriorMode"), c.vibrate ? "0" : "1");
    EXPECT_EQ(shake->selected(), c.vibrate);
    EXPECT_EQ(hub->m_vibrator, c.vibrate ? 0 : 1);
  }
  // Speed follows the hub's switch into a new bar.
  auto* speed = dynamic_cast<PushButton*>(quick()->background()->find("Button_Speed"));
  EXPECT_FALSE(speed->selected());
  quick()->move();
  settle();
  pf::Touches::shared().tap(speed);
  EXPECT_TRUE(hub->m_isFast);
  EXPECT_TRUE(speed->selected());
  hub->openMenu();
  EXPECT_TRUE(quick()->speedOn());
  EXPECT_TRUE(dynamic_cast<PushButton*>(quick()->background()->find("Button_Speed"))->selected());
  // The PSP help button elsewhere in the scene follows the switch.
  pf::Elem* help = pf::Elem::create();
  help->setName("psp_net_help");
  pf::Loop::get().running()->addChild(help);
  auto* sw = dynamic_cast<PushButton*>(quick()->background()->find("Button_Psp_NetVisible"));
  config()->setConfig("game", "psp_net_type", "true");
  quick()->setPspNetHelpButtonType(sw);
  EXPECT_FALSE(help->visible());
  EXPECT_TRUE(sw->selected());
  EXPECT_EQ(config()->getString("game", "psp_net_type"), "false");
  quick()->setPspNetHelpButtonType(sw);
  EXPECT_TRUE(help->visible());
  EXPECT_FALSE(sw->selected());
  EXPECT_EQ(config()->getString("game", "psp_net_type"), "true");
}

// Quick load looks for slot 0 under the game mode's name; without it, toast 162.
TEST_F(BarTest, QuickLoadNeedsSlotZero) {
  struct Case {
    const char* mode;
    const char* file;
  } cases[] = {{"VBA", "gamevba.0"}, {"FBA_V2", "game_v2.0"}, {"MD_V2", "game_v2.0"}, {"FBA", "game.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    begin(0, "", {}, c.mode);
    pf::LogTap tap;
    quick()->showFastRead();
    EXPECT_EQ(probe::codes(tap, "UIMenuLayer::showTips "), std::vector<int>{162});
    st::writeFile(dir.file(c.file), "state");
    pf::LogTap tap2;
    quick()->showFastRead();
    EXPECT_TRUE(probe::codes(tap2, "UIMenuLayer::showTips ").empty());
    EXPECT_EQ(probe::codes(tap2, "UIMenuLayer::load( ......................................"), std::vector<int>{0});
    std::remove(dir.file(c.file).c_str());
  }
}

// Exit asks through the network dialogs online, else through the exit prompt; restart and BIOS buttons.
TEST_F(BarTest, ExitRoutesByStartModeAndRoom) {
  struct Case {
    int mode;
    const char* json;
    int netDialog;  // -1: the exit prompt
  } cases[] = {{7, "", 140}, {8, ",\"RoomMode\":1", 142}, {9, "", 144}, {10, "", 144}, {0, "", -1}, {8, "", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    begin(c.mode, c.json);
    pf::LogTap tap;
    quick()->touchEvent(dynamic_cast<pf::ui::Widget*>(quick()->background()->find("Button_Exit")),
                        pf::TouchPhase::Ended);
    if (c.netDialog >= 0) {
      EXPECT_EQ(probe::netDialogs(tap), std::vector<int>{c.netDialog});
      continue;
    }
    EXPECT_TRUE(probe::netDialogs(tap).empty());
    ASSERT_EQ(hub->promptCode(), 0);
    hub->m_prompt->touchEvent(dynamic_cast<pf::ui::Widget*>(hub->m_prompt->root()->find("Button_Comfirm")),
                              pf::TouchPhase::Ended);
    EXPECT_TRUE(hub->m_isLeaving);
  }
  begin(0);
  // BIOS enters the core's BIOS and toggles the bar.
  quick()->touchEvent(dynamic_cast<pf::ui::Widget*>(quick()->background()->find("Button_bios")),
                      pf::TouchPhase::Ended);
  EXPECT_TRUE(quick()->isUp());
  quick()->touchEvent(dynamic_cast<pf::ui::Widget*>(quick()->background()->find("Button_Restart")),
                      pf::TouchPhase::Ended);
  EXPECT_EQ(hub->promptCode(), 3);
  // Touch phases other than the end do nothing.
  hub->closeDialog();
  quick()->touchEvent(dynamic_cast<pf::ui::Widget*>(quick()->background()->find("Button_Exit")),
                      pf::TouchPhase::Began);
  EXPECT_EQ(hub->promptCode(), -1);
}

// Menu buttons open their panels in the hub's slot; quick save waits for a running save.
TEST_F(BarTest, MenuButtonsOpenTheirPanels) {
  begin(0, ",\"plugin_area_val\":1");
  config()->setConfig("emulator", "RecordLayer", "RecordLayer.csb");
  config()->setConfig("emulator", "RecordItem", "RecordItem.csb");
  config()->setConfig("emulator", "GraphicLayer", "GraphicLayer.csb");
  config()->setConfig("emulator", "CheatLayer", "CheatLayer.csb");
  config()->setConfig("emulator", "CheatItem", "CheatItem.csb");
  config()->setConfig("emulator", "CheatSubItem", "CheatSubItem.csb");
  auto press = [&](const char* name) {
    hub->openMenu();
    quick()->touchEvent(dynamic_cast<pf::ui::Widget*>(quick()->background()->find(name)), pf::TouchPhase::Ended);
  };
  press("Button_record");
  ASSERT_NE(dynamic_cast<RecordLayer*>(hub->m_module), nullptr);
  EXPECT_EQ(hub->m_module->name(), "record");
  press("Button_graphics");
  EXPECT_NE(dynamic_cast<GraphicLayer*>(hub->m_module), nullptr);
  press("Button_zuobi");  // hidden, but wired
  EXPECT_NE(dynamic_cast<CheatLayer*>(hub->m_module), nullptr);
  // The slot opened through the bar replaces the main menu (and with it the bar).
  EXPECT_EQ(hub->m_quickLayer, nullptr);
  hub->openMenu();
  hub->m_canSave = 0;
  pf::LogTap tap;
  quick()->showFastSave();
  pf::Loop::get().step(3);
  EXPECT_TRUE(hub->m_canSave == 0);
  EXPECT_FALSE(hub->m_savePending);
}

// In a replay the bar is hidden; a bar without its scene key is not made.
TEST_F(BarTest, HiddenInReplaysAbsentWithoutItsScene) {
  begin(15);
  ASSERT_NE(quick(), nullptr);
  EXPECT_FALSE(quick()->visible());
  begin(0, "", {{"QuickLayer", "false"}});
  EXPECT_EQ(quick(), nullptr);
  hub->openQuick();  // nothing to raise
}

// A bar scene with the three check boxes: they show the state and switch it on select and unselect alike.
TEST_F(BarTest, CheckBoxesSwitchLikeTheButtons) {
  auto box = [](const char* name, bool sel) {
    return std::string("{\"kind\":\"toggle\",\"name\":\"") + name +
           "\",\"back\":\"ui/check_back.png\",\"cross\":\"ui/check_cross.png\",\"touch\":true,\"selected\":" +
           (sel ? "true" : "false") + "}";
  };
  pf::SceneFile::setOverride(
      "QuickLayer.csb",
      "{\"scene\":1,\"root\":{\"kind\":\"elem\",\"name\":\"QuickLayer\",\"size\":[1280,272],\"children\":["
      "{\"kind\":\"image\",\"name\":\"Image_bg_01\",\"file\":\"res1_5_0/quick/bar_bg.png\",\"anchor\":[0,0],"
      "\"children\":[" + box("CheckBox_Voice", false) + "," + box("CheckBox_Shake", false) + "," +
          box("CheckBox_Speed", true) + "]},"
      "{\"kind\":\"box\",\"name\":\"Panel\",\"size\":[160,88],\"pos\":[800,272]}]}}");
  begin(0);
  config()->setConfig("game", "enableAudio", "1");
  config()->setConfig("game", "vibriorMode", "1");
  hub->openMenu();
  QuickLayer* q = quick();
  ASSERT_NE(q, nullptr);
  auto* voice = dynamic_cast<pf::ui::Toggle*>(q->background()->find("CheckBox_Voice"));
  auto* shake = dynamic_cast<pf::ui::Toggle*>(q->background()->find("CheckBox_Shake"));
  auto* speed = dynamic_cast<pf::ui::Toggle*>(q->background()->find("CheckBox_Speed"));
  ASSERT_TRUE(voice && shake && speed);
  EXPECT_TRUE(voice->selected());   // muted
  EXPECT_TRUE(shake->selected());   // vibration on
  EXPECT_FALSE(speed->selected());  // the hub's speed switch is off
  for (pf::ui::ToggleEvent ev : {pf::ui::ToggleEvent::Unselected, pf::ui::ToggleEvent::Selected}) {
    const bool wasOn = q->soundOn();
    q->checkEvent(voice, ev);
    EXPECT_NE(q->soundOn(), wasOn);
    const std::string vib = config()->getString("game", "vibriorMode");
    q->checkEvent(shake, ev);
    EXPECT_NE(config()->getString("game", "vibriorMode"), vib);
    const bool fast = hub->m_isFast;
    q->checkEvent(speed, ev);
    EXPECT_NE(hub->m_isFast != 0, fast != 0);
  }
  // Without its widgets the bar still builds and counts nothing.
  EXPECT_TRUE(q->menuButtons().empty());
  EXPECT_EQ(q->visibleCount(), 0);
}

}  // namespace
