// Saves, loads and screenshots through the menu hub in a played test-core session: slot files and
// thumbnails, failures shown and survived, damaged slot files kept away from the core.
#include <android/alog.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "../common/menu_probe.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/paths.h"
#include "engine/uiqueue.h"
#include "engine/touch.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "menu/ChangeDiskLayer.h"
#include "menu/GraphicLayer.h"
#include "menu/RecordLayer.h"
#include "menu/SlotFiles.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuLayer.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "testcore.h"

namespace {

class SlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::Loop::reset();
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore("libfba.so"));
    pf::Files::setWritablePath(dir.path() + "/");
    pf::setWritablePath(dir.path() + "/");
  }
  void TearDown() override {
    st::resetSession();
    pf::Loop::reset();
    pf::UiQueue::clear();
  }
  void play(const std::string& romJson = "{\"stateSize\":8192}", int startMode = 0) {
    std::string rom = st::writeRom(dir, "game", romJson);
    st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("game")}, {"appPath", dir.file("app/files/")}},
               "{\"romPath\":\"" + rom + "\",\"startMode\":" + std::to_string(startMode) + "}");
    pf::Loop::get().run(mgr->createLoadingScene());
    ASSERT_TRUE(pf::Loop::get().stepUntil([this] { return layer() && layer()->pictureReady() && hub(); }, 600, 60000));
    pf::Loop::get().step(5);
  }
  EmuLayer* layer() {
    pf::Stage* s = pf::Loop::get().running();
    return s ? dynamic_cast<EmuLayer*>(s->child("Emulator")) : nullptr;
  }
  UIMenuLayer* hub() { return UIMenuLayer::running(); }
  int frame() { return reinterpret_cast<int (*)()>(st::coreSymbol("testcore_frame"))(); }
  // Steps until the hub allows saving again (the request has finished, one way or another).
  void saveAndWait(int slot) {
    hub()->save(slot);
    ASSERT_FALSE(hub()->m_canSave);
    ASSERT_TRUE(pf::Loop::get().stepUntil([this] { return hub()->m_canSave != 0; }, 900, 60000));
  }
  std::vector<int> toasts(const pf::LogTap& tap) { return probe::codes(tap, "UIMenuLayer::showTips "); }

  st::TempDir dir;
  st::PadKeys keys;
  EmuManager* mgr = EmuManager::Instance();
};

TEST_F(SlotsTest, SaveWritesStateAndThumbnailAndLoadGoesBack) {
  play();
  pf::LogTap tap;
  const int before = frame();
  saveAndWait(1);
  const int saved = frame();
  EXPECT_GT(emu::fileSize(dir.file("game.1")), 0);
  std::string png = st::readFile(dir.file("game.1.png"));
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(toasts(tap), std::vector<int>{2});  // no panel open: the "saved" toast
  pf::Loop::get().step(30);
  ASSERT_GT(frame(), saved + 20);
  hub()->load(1);
  // The game goes back to a frame between the request and the save's end.
  ASSERT_TRUE(pf::Loop::get().stepUntil([&] { return frame() <= saved + 2; }, 300, 60000));
  EXPECT_GE(frame(), before);
  pf::Loop::get().step(5);
  EXPECT_EQ(toasts(tap), std::vector<int>{2});
}

TEST_F(SlotsTest, QuickSaveUsesSlotZeroAndCountsTheSlots) {
  play();
  hub()->qiuckSave();
  ASSERT_TRUE(pf::Loop::get().stepUntil([this] { return hub()->m_canSave != 0; }, 900, 60000));
  EXPECT_GT(emu::fileSize(dir.file("game.0")), 0);
  EXPECT_GT(emu::fileSize(dir.file("game.0.png")), 0);
  EXPECT_EQ(mgr->getEmuConfig()->getString("game", "maxrecordcount"), "1");
}

TEST_F(SlotsTest, AFailedSaveSaysSoKeepsTheOldStateAndTheGameRuns) {
  play("{\"stateSize\":8192,\"saveFault\":\"fail\",\"saveFaultCount\":2}");
  pf::LogTap tap;
  saveAndWait(3);
  EXPECT_EQ(toasts(tap), std::vector<int>{154});
  EXPECT_LT(emu::fileSize(dir.file("game.3")), 0);
  // The slot's previous state survives the next failed save.
  const std::string old(8192, 'x');
  st::writeFile(dir.file("game.3"), old);
  saveAndWait(3);
  EXPECT_EQ(st::readFile(dir.file("game.3")), old);
  EXPECT_EQ(toasts(tap), (std::vector<int>{154, 154}));
  const int f = frame();
  pf::Loop::get().step(10);
  EXPECT_GT(frame(), f);
  EXPECT_TRUE(hub()->m_canSave);
}

TEST_F(SlotsTest, DamagedSlotFilesAreNeverLoaded) {
  play();
  saveAndWait(1);
  std::string good = st::readFile(dir.file("game.1"));
  ASSERT_EQ(slots::check(dir.file("game.1"), slots::coreStateSize()), slots::State::Good);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"another core version", good + std::string(4096, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st::writeFile(dir.file("game.2"), c.bytes);
    EXPECT_EQ(slots::check(dir.file("game.2"), slots::coreStateSize()), slots::State::Damaged);
    pf::LogTap tap;
    const int loads = st::coreCount("emu_loadState");
    const int f = frame();
    hub()->load(2);
    pf::Loop::get().step(10);
    EXPECT_EQ(st::coreCount("emu_loadState"), loads);
    EXPECT_EQ(toasts(tap), std::vector<int>{999});
    EXPECT_GT(frame(), f);  // still running
  }
  EXPECT_EQ(slots::check(dir.file("game.9"), 0), slots::State::Missing);
}

TEST_F(SlotsTest, TwoScreenshotsInOneSecondBothSurvive) {
  play();
  hub()->saveSnap();
  hub()->saveSnap();
  const std::string img = dir.file("app/img");
  auto pngs = [&] {
    std::vector<std::string> out;
    for (const std::string& n : pf::Files::list(img))
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0) out.push_back(n);
    return out;
  };
  ASSERT_TRUE(pf::Loop::get().stepUntil([&] { return pngs().size() == 2; }, 300, 60000));
  for (const std::string& n : pngs()) EXPECT_GT(emu::fileSize(img + "/" + n), 1000) << n;
  pf::Loop::get().step(5);
  // The banner names the last file.
  bool banner = false;
  for (pf::Elem* c : hub()->children())
    if (c->name() == "TopTipsLayer") banner = true;
  EXPECT_TRUE(banner);
}

TEST_F(SlotsTest, ASaveWithoutCompletionGivesUpAndTheGameGoesOn) {
  play();
  pf::LogTap tap;
  // The session step runs in the screen layer's update: without it the save is never even queued.
  layer()->unscheduleUpdate();
  hub()->m_saveWatchdogSeconds = 0.5f;
  hub()->save(4);
  ASSERT_TRUE(pf::Loop::get().stepUntil([this] { return hub()->m_canSave != 0; }, 900, 60000));
  EXPECT_EQ(toasts(tap), std::vector<int>{154});
  EXPECT_FALSE(hub()->m_savePending);
}

// The save-slot panel with two real saves and a damaged slot: rows, the damaged mark, loading the older
// slot takes the game back. The panel is captured as a PNG.
TEST_F(SlotsTest, SlotPanelListsLoadsAndMarksDamagedFiles) {
  play();
  const int first = frame();
  saveAndWait(1);
  const int firstEnd = frame();
  pf::Loop::get().step(40);
  saveAndWait(2);
  st::writeFile(dir.file("game.3"), "short");
  hub()->openRecordLayer();
  auto* panel = dynamic_cast<RecordLayer*>(hub()->m_module);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->name(), "record");
  pf::Loop::get().step(2);
  auto* view = dynamic_cast<pf::ui::Scroller*>(panel->root()->child("Record_ScrollView"));
  ASSERT_NE(view, nullptr);
  // Rows top-down: name and date line, and whether the load button is offered.
  std::vector<pf::Elem*> rows;
  for (pf::Elem* c : view->children())
    if (c->find("Name_Text")) rows.push_back(c);
  std::sort(rows.begin(), rows.end(), [](pf::Elem* a, pf::Elem* b) { return a->position().y > b->position().y; });
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> names;
  for (pf::Elem* r : rows) names.push_back(dynamic_cast<pf::ui::Caption*>(r->find("Name_Text"))->text());
  EXPECT_EQ(names, (std::vector<std::string>{"Slot 3", "Slot 2", "Slot 1"}));
  auto* damagedRead = dynamic_cast<pf::ui::PushButton*>(rows[0]->find("Button_read"));
  EXPECT_FALSE(damagedRead->enabled());
  EXPECT_EQ(dynamic_cast<pf::ui::Caption*>(rows[0]->find("Text_Date"))->text(), "Damaged save");
  EXPECT_TRUE(dynamic_cast<pf::ui::PushButton*>(rows[2]->find("Button_read"))->enabled());
  EXPECT_EQ(panel->count(), 3);
  std::string shots = std::string(MIREL_BUILD_DIR) + "/shots";
  emu::makeDirs(shots);
  EXPECT_TRUE(pf::Loop::get().capture(shots + "/record_panel.png"));
  // Load the older slot (prompt 8 first): the game goes back to it.
  pf::Touches::shared().tap(rows[2]->find("Button_read"));
  ASSERT_EQ(hub()->promptCode(), 8);
  pf::Loop::get().step(1);
  panel->loadRecord(1);
  ASSERT_TRUE(pf::Loop::get().stepUntil([&] { return frame() <= firstEnd + 2; }, 300, 60000));
  EXPECT_GE(frame(), first);
}

}  // namespace

namespace {

// The disc switch on a three-disc game with disc 1 inserted: names, the "using" mark, a choice reaches the
// core and closes the panel. Captured as a PNG.
TEST_F(SlotsTest, DiskPanelListsDiscsAndSwitches) {
  play("{\"disks\":3,\"disk\":1}");
  EXPECT_EQ(ChangeDiskLayer::baseName("/sdcard/roms/game.disc.bin"), "game.disc");
  EXPECT_EQ(ChangeDiskLayer::baseName("plain"), "plain");
  auto* disks = new ChangeDiskLayer();
  ASSERT_TRUE(disks->initDisk());
  disks->autorelease();
  hub()->addChild(disks);
  auto* view = dynamic_cast<pf::ui::Scroller*>(disks->child("root")->child("ChangeScrollView"));
  ASSERT_NE(view, nullptr);
  std::vector<pf::Elem*> rows(view->children().begin(), view->children().end());
  std::sort(rows.begin(), rows.end(), [](pf::Elem* a, pf::Elem* b) { return a->position().y > b->position().y; });
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dynamic_cast<pf::ui::Caption*>(rows[i]->find("ChangeDiskName"))->text(), "game" + std::to_string(i));
    auto* b = dynamic_cast<pf::ui::PushButton*>(rows[i]->find("Button_commit"));
    EXPECT_EQ(b->tag(), i);
    EXPECT_EQ(b->normalLook().name == "res1_5_0/changdisk/change_btn_using.png", i == 1) << i;
  }
  pf::Loop::get().step(1);
  std::string shots = std::string(MIREL_BUILD_DIR) + "/shots";
  emu::makeDirs(shots);
  EXPECT_TRUE(pf::Loop::get().capture(shots + "/disk_panel.png"));
  const int before = st::coreCount("emu_setDisk");
  pf::Touches::shared().tap(rows[2]->find("Button_commit"));
  EXPECT_EQ(st::coreCount("emu_setDisk"), before + 1);
  EXPECT_EQ(mirel_emu_geCurDiskIndex(), 2);
  pf::Loop::get().step(1);
  for (pf::Elem* c : hub()->children()) EXPECT_EQ(dynamic_cast<ChangeDiskLayer*>(c), nullptr);
}

}  // namespace

namespace {

// The display panel in local play: pages and boxes, the wrapping arrow, and the filter switch with the
// stored choice already applied at start. Captured as a PNG.
TEST_F(SlotsTest, DisplayPanelModesWrapAndTheFilterToggles) {
  play();
  EmuConfig* c = mgr->getEmuConfig();
  c->setConfig("default", "screenMode", "2");
  c->setConfig("game", "GRAPHIC_EMULATOR", "1");
  hub()->openGraphicsLayer();
  auto* panel = dynamic_cast<GraphicLayer*>(hub()->m_module);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->modeCount(), 3);
  ASSERT_NE(panel->pageView(), nullptr);
  EXPECT_EQ(panel->pageView()->pageCount(), 5u);
  EXPECT_EQ(panel->pageView()->currentIndex(), 3u);
  EXPECT_TRUE(panel->modeBox(3)->selected());
  EXPECT_TRUE(panel->modeBox(3)->visible());
  ASSERT_NE(panel->filterButton(), nullptr);
  EXPECT_EQ(panel->filterButton()->name(), "Button_strength");
  EXPECT_TRUE(panel->filterButton()->selected());  // stored on and applied at start in local play
  pf::Loop::get().step(2);
  std::string shots = std::string(MIREL_BUILD_DIR) + "/shots";
  emu::makeDirs(shots);
  EXPECT_TRUE(pf::Loop::get().capture(shots + "/display_panel.png"));
  // Right on the last mode wraps to the first.
  pf::Touches::shared().tap(panel->root()->find("Button_right"));
  EXPECT_EQ(panel->pageView()->currentIndex(), 1u);
  EXPECT_EQ(c->getString("screenMode"), "0");
  EXPECT_TRUE(panel->modeBox(1)->selected());
  EXPECT_FALSE(panel->modeBox(3)->selected());
  // Left from the first wraps to the last.
  pf::Touches::shared().tap(panel->root()->find("Button_left"));
  EXPECT_EQ(panel->pageView()->currentIndex(), 3u);
  EXPECT_EQ(c->getString("screenMode"), "2");
  // A box selects its mode.
  pf::Touches::shared().tap(panel->modeBox(2));
  EXPECT_EQ(c->getString("screenMode"), "1");
  EXPECT_FALSE(panel->modeBox(2)->enabled());
  // Filter: the first press turns the applied filter off, the second on again.
  pf::Touches::shared().tap(panel->filterButton());
  EXPECT_EQ(c->getString("game", "GRAPHIC_EMULATOR"), "0");
  EXPECT_FALSE(panel->filterButton()->selected());
  pf::Touches::shared().tap(panel->filterButton());
  EXPECT_EQ(c->getString("game", "GRAPHIC_EMULATOR"), "1");
  EXPECT_TRUE(panel->filterButton()->selected());
  EXPECT_TRUE(hub()->m_filterApplied);
}

// In a network start mode the stored filter is not applied yet: the first press applies it (stays 1).
TEST_F(SlotsTest, DisplayPanelFirstPressAppliesAStoredFilterOnline) {
  play();
  // The start mode changes only before a runner exists: stop this one first.
  if (EmulatorEngine* e = mgr->engine()) e->reset();
  EmuManager::Instance()->parsePlatformJson(R"({"startMode":7})");
  mgr->getEmuConfig()->setConfig("game", "GRAPHIC_EMULATOR", "1");
  hub()->m_filterApplied = 0;
  hub()->openGraphicsLayer();
  auto* panel = dynamic_cast<GraphicLayer*>(hub()->m_module);
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->filterButton()->selected());
  panel->setEmuGraphic();
  EXPECT_EQ(mgr->getEmuConfig()->getString("game", "GRAPHIC_EMULATOR"), "1");
  EXPECT_TRUE(panel->filterButton()->selected());
  panel->setEmuGraphic();
  EXPECT_EQ(mgr->getEmuConfig()->getString("game", "GRAPHIC_EMULATOR"), "0");
  EmuManager::Instance()->parsePlatformJson(R"({"startMode":0})");
}

}  // namespace

namespace {

// List entries are read from their end; the slot is the number after the last "." of the path, so a "." in a
// folder name does not matter. Malformed entries are skipped.
TEST(SlotList, EntriesParseFromTheirEnd) {
  std::vector<slots::Entry> e = slots::parseList(
      "/data/com.app/u/game.0,/data/com.app/u/game.0.png,2026/01/02 03:04:05;"
      "/a.b/game.12,/a.b/game.12.png,2026/01/02 03:04:06;"
      "nocommas;/x/game.3,only-one-comma;/x/game.,p,d;/x/game.7x,p,d;"
      "/x/game.5,p,d");  // no ";": ignored
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].slot, 0);
  EXPECT_EQ(e[0].path, "/data/com.app/u/game.0");
  EXPECT_EQ(e[0].picture, "/data/com.app/u/game.0.png");
  EXPECT_EQ(e[0].date, "2026/01/02 03:04:05");
  EXPECT_EQ(e[1].slot, 12);
  EXPECT_EQ(e[1].path, "/a.b/game.12");
}

// Network slots: slot 0 first, then by access date, oldest first; equal dates in descending slot order.
TEST(SlotList, NetworkSlotsOrderByAccessDate) {
  st::TempDir dir;
  const std::string base = dir.file("game_lob");
  const time_t now = time(nullptr);
  const time_t times[4] = {now - 10, now - 100, now - 300, now - 300};  // slots 0..3
  for (int n = 0; n <= 3; ++n) {
    std::string f = base + "." + std::to_string(n);
    st::writeFile(f, "state");
    struct timespec ts[2] = {{times[n], 0}, {times[n], 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
  }
  std::vector<slots::Entry> e = slots::parseList(slots::listOnDisk(base, 0, 3, true));
  std::vector<int> order;
  for (const auto& x : e) order.push_back(x.slot);
  EXPECT_EQ(order, (std::vector<int>{0, 3, 2, 1}));
  EXPECT_EQ(e[1].picture, base + ".3.png");
}

}  // namespace
