// The cheat panel on a running stage with the menu hub and the test core: fixed cheats as switches and
// option lists, the player's own cheats with the editor dialog, paste, and what reaches the core. The
// panel's scene files and pictures are captured as PNGs.
#include <android/alog.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "../common/menu_probe.h"
#include "../macros/fixtures.h"
#include "engine/loop.h"
#include "engine/scenefile.h"
#include "engine/touch.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "menu/CheatLayer.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuCheat.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"
#include "session_env.h"

namespace {

using pf::ui::PushButton;

const char* kCheats =
    "cheat \"Infinite lives\"\ndefault 0\n\"Off\" \"\"\n\"On\" \"0200:09\"\n\n"
    "cheat \"Stage select\"\ndefault 0\n\"Off\" \"\"\n\"Stage 2\" \"0201:02\"\n\"Stage 3\" \"0201:03\"\n\n"
    "cheat \"Only one\"\ndefault 0\n\"On\" \"0202:01\"\n\n"
    "cheat \"Max power\"\ndefault 0\n\"Off\" \"\"\n\"On\" \"0203:7F\"\n";

class CheatPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { pf::Loop::reset(); }
  void TearDown() override {
    menu.reset();
    st::resetSession();
    pf::UiQueue::clear();
  }
  // A session of the game mode with the cheat file beside the ROM, the config of that mode and a hub.
  void begin(const std::string& mode, const std::string& cheats = kCheats, const std::string& lib = "libfba.so") {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore(lib));
    rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
    if (!cheats.empty()) st::writeFile(rom + ".ini", cheats);
    st::launch({{"gameMode", mode}, {"ugcPath", dir.file("u/game")}, {"appPath", dir.file("app/")}},
               "{\"startMode\":4,\"romPath\":\"" + rom + "\"}");
    mgr->InitConfig();
    mgr->update();  // Init: the cheat store
    ASSERT_TRUE(st::waitFor([&] { return mgr->romLoaded(); }));
    ASSERT_NE(mgr->cheat(), nullptr);
    menu.reset(new probe::MenuStage);
    hub = menu->hub();
    pf::Loop::get().display().setFrameSize(320, 180);  // cheap frames between the captures
  }
  CheatLayer* open() {
    hub->openCheatLayer();
    auto* panel = dynamic_cast<CheatLayer*>(hub->m_module);
    pf::Loop::get().step(1);
    return panel;
  }
  // The fixed page's rows, top to bottom, as "text" with the state of their button.
  static std::vector<std::string> rows(CheatLayer* p) {
    std::vector<pf::Elem*> kids(p->fixedList()->children().begin(), p->fixedList()->children().end());
    std::sort(kids.begin(), kids.end(), [](pf::Elem* a, pf::Elem* b) { return a->position().y > b->position().y; });
    std::vector<std::string> out;
    for (pf::Elem* row : kids) {
      auto* text = dynamic_cast<pf::ui::Caption*>(row->find("Text"));
      auto* b1 = dynamic_cast<PushButton*>(row->find("Button_1"));
      auto* b2 = dynamic_cast<PushButton*>(row->find("Button_2"));
      std::string s = text ? text->text() : "?";
      if (b1 && b1->visible()) s += b1->selected() ? " [on]" : " [off]";
      if (b2 && b2->visible()) s += b2->selected() ? " [^]" : " [v]";
      out.push_back(s);
    }
    return out;
  }
  static PushButton* rowButton(CheatLayer* p, const std::string& text, const char* button) {
    for (pf::Elem* row : p->fixedList()->children()) {
      auto* t = dynamic_cast<pf::ui::Caption*>(row->find("Text"));
      if (t && t->text() == text) return dynamic_cast<PushButton*>(row->find(button));
    }
    return nullptr;
  }
  // Taps as a finger does: on what the last frame drew.
  static void tap(pf::Elem* e) {
    ASSERT_NE(e, nullptr);
    probe::tapDrawn(e);
  }
  void capture(const std::string& name) {
    EXPECT_TRUE(probe::captureTestShot(name)) << name;
  }

  st::TempDir dir;
  std::string rom;
  EmuManager* mgr = EmuManager::Instance();
  std::unique_ptr<probe::MenuStage> menu;
  UIMenuLayer* hub = nullptr;
};

TEST_F(CheatPanelTest, FixedCheatsSwitchAndExpandAndReachTheCore) {
  begin("GBA", kCheats, "libgba.so");
  CheatLayer* p = open();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->root()->find("Text_zuibi"), nullptr);  // removed: there are cheats
  EXPECT_EQ(rows(p), (std::vector<std::string>{"Infinite lives [off]", "Stage select [v]", "Only one [off]",
                                               "Max power [off]"}));
  mt::journalClear();
  // A two-option cheat is a switch: on sends option 1 (its code on), off option 0 (every code off).
  tap(rowButton(p, "Infinite lives", "Button_1"));
  EXPECT_EQ(mt::sentCheatCodes(), (std::vector<std::string>{"0200:09,1"}));
  mirel_emu_coreLoop(0, 1);
  EXPECT_EQ(st::coreRam(0x200, 1), 9u);
  // A switch without an option 1 sends nothing and stays off.
  mt::journalClear();
  tap(rowButton(p, "Only one", "Button_1"));
  EXPECT_TRUE(mt::sentCheatCodes().empty());
  // More than two options: the row expands into option rows.
  tap(rowButton(p, "Stage select", "Button_2"));
  EXPECT_EQ(rows(p), (std::vector<std::string>{"Infinite lives [on]", "Stage select [^]", "Off [off]",
                                               "Stage 2 [off]", "Stage 3 [off]", "Only one [off]",
                                               "Max power [off]"}));
  capture("cheat_panel_fixed.png");
  // Marking option 2 switches its sibling off first; clearing the mark switches the cheat off.
  mt::journalClear();
  p->fixedList()->jumpToBottom();  // the last option rows lie below the list's view
  tap(p->optionButton(1, 1));
  tap(p->optionButton(1, 2));
  EXPECT_EQ(mt::sentCheatCodes(), (std::vector<std::string>{"0201:03,0", "0201:02,1", "0201:02,0", "0201:03,1"}));
  EXPECT_FALSE(p->optionButton(1, 1)->selected());
  EXPECT_TRUE(p->optionButton(1, 2)->selected());
  mt::journalClear();
  tap(p->optionButton(1, 2));
  EXPECT_EQ(mt::sentCheatCodes(), (std::vector<std::string>{"0201:02,0", "0201:03,0"}));
  // Closing and reopening keeps switches, marks and expansions.
  tap(p->root()->find("Button_close"));
  EXPECT_EQ(hub->m_module, nullptr);
  p = open();
  EXPECT_EQ(rows(p)[0], "Infinite lives [on]");
  EXPECT_EQ(rows(p)[1], "Stage select [^]");
}

TEST_F(CheatPanelTest, ArcadeCoresTakeNumbersAndHaveNoUserPage) {
  begin("FBA");
  CheatLayer* p = open();
  ASSERT_NE(p, nullptr);
  pf::Elem* edit = p->root()->find("Button_edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_FALSE(edit->visible());
  auto last = reinterpret_cast<testcore_journal_last_fn>(st::coreSymbol("testcore_journal_last"));
  char args[64] = {0};
  tap(rowButton(p, "Max power", "Button_1"));
  ASSERT_GE(last("emu_CheatEnable", args, sizeof args), 0);
  EXPECT_STREQ(args, "3,1");
  tap(rowButton(p, "Max power", "Button_1"));
  ASSERT_GE(last("emu_CheatEnable", args, sizeof args), 0);
  EXPECT_STREQ(args, "3,0");
}

TEST_F(CheatPanelTest, AGameWithoutCheatsShowsTheNoteOnTheFixedPageOnly) {
  begin("GBA", "", "libgba.so");
  CheatLayer* p = open();
  ASSERT_NE(p, nullptr);
  pf::Elem* note = p->root()->find("Text_zuibi");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->visible());
  tap(p->root()->find("Button_edit"));
  EXPECT_FALSE(note->visible());
  EXPECT_TRUE(p->userList()->visible());
  EXPECT_FALSE(p->fixedList()->visible());
}

TEST_F(CheatPanelTest, UserCheatsAreAddedCheckedAlteredAndDeleted) {
  begin("GBA", kCheats, "libgba.so");
  CheatLayer* p = open();
  ASSERT_NE(p, nullptr);
  tap(p->root()->find("Button_edit"));
  auto addCheat = [&](const std::string& name, const std::string& code, int type) {
    tap(p->userList()->child("Button_add"));
    ASSERT_NE(p->dialog(), nullptr);
    if (type > 0) {
      ASSERT_LT(size_t(type), p->typeButtons().size());
      tap(p->typeButtons()[type]);
    }
    pf::Elem* holder = p->dialog()->find("Image_1");
    dynamic_cast<pf::ui::InputLine*>(holder->child("TextField_1"))->setText(name);
    dynamic_cast<pf::ui::InputLine*>(holder->child("TextField_2"))->setText(code);
    tap(p->dialog()->find("Button_save"));
  };
  addCheat("A very long cheat name", "0204:05", 1);  // GBA offers types 1 and 3
  addCheat("Second", "0205:06", 0);
  addCheat("Third", "0206:07", 0);
  EXPECT_EQ(p->dialog(), nullptr);
  EmuCheat* store = mgr->cheat();
  ASSERT_EQ(store->userCheats.size(), 3u);
  EXPECT_EQ(store->userCheats[0]->name, "A very long ch");  // 14 characters
  EXPECT_TRUE(store->userCheats[0]->isGS);
  EXPECT_EQ(store->userCheats[0]->value, "0204:05");
  EXPECT_NE(st::readFile(dir.file("u/editCheat.json")).find("\"vaule\":\"0205:06\""), std::string::npos);
  capture("cheat_panel_user.png");
  // Enable, then alter: the old code is switched off and the row shows off.
  mt::journalClear();
  tap(p->userRows()[1]->find("Button_CheatEnable"));
  EXPECT_TRUE(dynamic_cast<PushButton*>(p->userRows()[1]->find("Button_CheatEnable"))->selected());
  mirel_emu_coreLoop(0, 1);
  EXPECT_EQ(st::coreRam(0x205, 1), 6u);
  tap(p->userRows()[1]->find("Button_CheatAlter"));
  ASSERT_NE(p->dialog(), nullptr);
  pf::Elem* holder = p->dialog()->find("Image_1");
  EXPECT_EQ(dynamic_cast<pf::ui::InputLine*>(holder->child("TextField_2"))->text(), "0205:06");
  dynamic_cast<pf::ui::InputLine*>(holder->child("TextField_2"))->setText("0205:08");
  capture("cheat_panel_dialog.png");
  tap(p->dialog()->find("Button_save"));
  EXPECT_EQ(mt::sentCheatCodes(), (std::vector<std::string>{"direct_v1 0205:06,1", "direct_v1 0205:06,0"}));
  EXPECT_FALSE(dynamic_cast<PushButton*>(p->userRows()[1]->find("Button_CheatEnable"))->selected());
  EXPECT_EQ(store->userCheats[1]->value, "0205:08");
  // Opening the add dialog after altering a GameShark cheat starts with the first type.
  tap(p->userRows()[0]->find("Button_CheatAlter"));
  EXPECT_TRUE(p->isGameShark());
  tap(p->dialog()->find("Button_change"));
  tap(p->userList()->child("Button_add"));
  EXPECT_FALSE(p->isGameShark());
  EXPECT_TRUE(p->typeButtons()[0]->selected());
  tap(p->dialog()->find("Button_change"));
  // Deleting the first of three re-tags the others 0 and 1; an enabled one is switched off first.
  tap(p->userRows()[2]->find("Button_CheatEnable"));
  mt::journalClear();
  tap(p->userRows()[0]->find("Button_CheatDelete"));
  ASSERT_EQ(p->userRows().size(), 2u);
  EXPECT_EQ(p->userRows()[0]->find("Button_CheatDelete")->tag(), 0);
  EXPECT_EQ(p->userRows()[1]->find("Button_CheatDelete")->tag(), 1);
  tap(p->userRows()[1]->find("Button_CheatDelete"));
  EXPECT_EQ(mt::sentCheatCodes(), (std::vector<std::string>{"direct_v1 0206:07,0"}));
  ASSERT_EQ(store->userCheats.size(), 1u);
  EXPECT_EQ(store->userCheats[0]->name, "Second");
  // An empty name and a code the core rejects keep the dialog open with a toast.
  addCheat("", "0200:01", 0);
  ASSERT_NE(p->dialog(), nullptr);
  EXPECT_EQ(menu->toastTexts().back(), mgr->getEmuConfig()->getString("emulator", "cheatNameError"));
  tap(p->dialog()->find("Button_change"));
  mt::journalClear();
  addCheat("Bad", "not a code", 1);
  ASSERT_NE(p->dialog(), nullptr);
  EXPECT_EQ(menu->toastTexts().back(), mgr->getEmuConfig()->getString("emulator", "cheatInsertError"));
  // GameShark on GBA: the core checks the prefixed form, the store keeps the code alone.
  char args[128] = {0};
  auto last = reinterpret_cast<testcore_journal_last_fn>(st::coreSymbol("testcore_journal_last"));
  ASSERT_GE(last("emu_CheckCheatCode", args, sizeof args), 0);
  EXPECT_STREQ(args, "\"gameshark_v3 not a code\"");
  tap(p->dialog()->find("Button_change"));
}

TEST_F(CheatPanelTest, PastedTextReachesTheOpenDialogOnly) {
  begin("GBA", kCheats, "libgba.so");
  CheatLayer* p = open();
  ASSERT_NE(p, nullptr);
  hub->setCheatLayerCheatVaule("0200:01");  // no dialog: dropped
  pf::UiQueue::drain();
  tap(p->root()->find("Button_edit"));
  tap(p->userList()->child("Button_add"));
  ASSERT_NE(p->dialog(), nullptr);
  tap(p->dialog()->find("Button_paste"));
  std::thread java([&] { p->setEditeBoxString("0207:0A"); });
  java.join();
  pf::UiQueue::drain();
  pf::Elem* holder = p->dialog()->find("Image_1");
  EXPECT_EQ(dynamic_cast<pf::ui::InputLine*>(holder->child("TextField_2"))->text(), "0207:0A");
}

TEST(CheatNameCut, CutsOnCharacterBoundaries) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"fifteen chars!!", "fifteen chars!!"},
      {"sixteen chars!!!", "sixteen chars!"},
      {"\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xE4\xBA\x94\xE5\x85\xAD", "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xE4\xBA\x94\xE5\x85\xAD"},
      {std::string(13, 'a') + "\xF0\x9F\x98\x80" + "b", std::string(13, 'a')},  // the pair would be units 14 and 15
  };
  for (const Case& c : cases) EXPECT_EQ(CheatLayer::getStringForLength(c.in, 15), c.out) << c.in;
}

}  // namespace
