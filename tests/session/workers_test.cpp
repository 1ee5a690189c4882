/*
 * Drives save-state and load-state commands through the session's command queue with the test core
 * loaded, then checks slot files, thumbnail requests and reported outcomes. A test calls begin()
 * to launch a game from a temporary directory; run() then pushes one command, executes the queue
 * and waits for its completion callback. That callback is a plain function, so results travel
 * through two atomics at namespace scope. SetUp resets both counters and the session, which every
 * test shares.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "engine/uiqueue.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/Screen.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "testcore.h"

namespace {

// Writes no image: it records the requested name and answers the callback at once on the calling
// thread. The mutex lets a request arrive on one thread while the test reads the list on another.
struct ThumbScreen : emu::Screen {
  std::mutex mu;
  std::vector<std::string> names;
  std::atomic<bool> fail{false};  // the thumbnail could not be written
  void setVideoData(const uint16_t*, int, int) override {}
  void setMode(int) override {}
  void savePngNextFrame(const std::string& name, StateCallback cb) override {
    {
      // This scope releases the lock before the callback runs, so a callback that leads back into
      // this screen cannot deadlock on mu.
      std::lock_guard<std::mutex> lock(mu);
      names.push_back(name);
    }
    if (cb) cb(fail.load(), nullptr);  // as a written (or failed) thumbnail reports
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(mu);
    return names;
  }
};

std::atomic<int> g_done{0};
std::atomic<int> g_failed{0};
void onDone(bool failed, void*) {
  // The failure count is raised first because waiters watch g_done: once that moves, g_failed
  // already includes this command.
  if (failed) ++g_failed;
  ++g_done;
}

class WorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    g_done = 0;
    g_failed = 0;
  }
  void TearDown() override { st::resetSession(); }
  void begin(const std::string& gameMode) {
    emu::makeDirs(dir.file("x/y"));
    st::launch({{"gameMode", gameMode}, {"ugcPath", dir.file("x/y/game")}}, "{}");
    mirel_emu_init(1, 1, "");
    ASSERT_EQ(mgr->engine()->loadRom((st::writeRom(dir, "rom") + ".zip").c_str(), ""), 0);
    mgr->setScreen(&screen);
  }
  void run(Emu_Command code, int slot) {
    // Read before the push. Taken after Exec(), it could already include this command's callback,
    // and the wait would never end in success.
    int before = g_done;
    mgr->pushCmd(code, slot, reinterpret_cast<intptr_t>(&onDone));
    mgr->Exec();
    ASSERT_TRUE(st::waitFor([before] { return g_done > before; }));
  }
  // TearDown resets the session before these members are destroyed, so the directory and the
  // screen outlive its use of them.
  st::TempDir dir;
  ThumbScreen screen;
  EmuManager* mgr = EmuManager::Instance();
};

// The slot number becomes the extension and the mode picks what follows the ugcPath prefix: slot 3
// of "game" under VBA is gamevba.3. The thumbnail is requested by base name, without the
// directory.
TEST_F(WorkersTest, SlotFileNamesByGameMode) {
  struct Case {
    const char* mode;
    const char* file;
    const char* thumb;
  } cases[] = {
      {"FBA", "x/y/game.3", "game.3.png"},
      {"VBA", "x/y/gamevba.3", "gamevba.3.png"},
      {"MD_V2", "x/y/game_v2.3", "game_v2.3.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    begin(c.mode);
    // Resetting the session does not empty the screen's list, so new thumbnails are counted from
    // here.
    size_t thumbs = screen.taken().size();
    run(EMU_CMD_SAVE_STATE, 3);
    EXPECT_EQ(g_failed, 0);
    EXPECT_EQ(st::readFile(dir.file(c.file)).substr(0, 4), "TCST");
    ASSERT_EQ(screen.taken().size(), thumbs + 1);
    EXPECT_EQ(screen.taken().back(), c.thumb);
    EXPECT_FALSE(emu::fileExists(dir.file(std::string(c.file) + ".tmp")));
  }
}

TEST_F(WorkersTest, FailedSaveKeepsOldStateAndReportsFailure) {
  begin("FBA");
  run(EMU_CMD_SAVE_STATE, 1);
  std::string old = st::readFile(dir.file("x/y/game.1"));
  ASSERT_FALSE(old.empty());
  ASSERT_EQ(st::coreSet("saveFault", "\"fail\""), 0);
  run(EMU_CMD_SAVE_STATE, 1);
  EXPECT_EQ(g_failed, 1);
  EXPECT_EQ(st::readFile(dir.file("x/y/game.1")), old);
  EXPECT_EQ(screen.taken().size(), 1u);  // no thumbnail for the failed save
}

TEST_F(WorkersTest, LoadRestoresTheSavedFrameAndMissingSlotFails) {
  begin("FBA");
  for (int i = 0; i < 10; ++i) mirel_emu_coreLoop(1, 1);
  run(EMU_CMD_SAVE_STATE, 2);
  for (int i = 0; i < 10; ++i) mirel_emu_coreLoop(1, 1);
  ASSERT_EQ(st::coreRam(TESTCORE_RAM_FRAME, 4), 20u);
  run(EMU_CMD_LOAD_STATE, 2);
  EXPECT_EQ(g_failed, 0);
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_FRAME, 4), 10u);
  // A missing or empty slot never reaches the core and reports failure.
  int loads = st::coreCount("emu_loadState");
  st::writeFile(dir.file("x/y/game.8"), "");
  struct Case {
    int slot;
    const char* what;
  } cases[] = {{9, "missing"}, {8, "empty"}};
  int failed = g_failed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(EMU_CMD_LOAD_STATE, c.slot);
    EXPECT_EQ(g_failed, ++failed);
  }
  EXPECT_EQ(st::coreCount("emu_loadState"), loads);
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_FRAME, 4), 10u);
}

TEST_F(WorkersTest, ASaveIsReportedOnlyWhenTheWholeStateAndItsThumbnailAreWritten) {
  struct Case {
    const char* name;
    const char* fault;  // of the core's next state save
    bool thumbFails;
  } cases[] = {
      {"the core writes half the state", "\"truncate\"", false},
      {"the thumbnail cannot be written", "\"none\"", true},
  };
  begin("FBA");
  run(EMU_CMD_SAVE_STATE, 1);
  ASSERT_EQ(g_failed, 0);
  const std::string old = st::readFile(dir.file("x/y/game.1"));
  ASSERT_EQ(old.size(), 65536u);
  int failed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 5; ++i) mirel_emu_coreLoop(1, 1);  // a later frame: another state
    ASSERT_EQ(st::coreSet("saveFault", c.fault), 0);
    ASSERT_EQ(st::coreSet("saveFaultCount", "1"), 0);
    screen.fail = c.thumbFails;
    run(EMU_CMD_SAVE_STATE, 1);
    EXPECT_EQ(g_failed, ++failed);
    // Compared inside EXPECT_TRUE, a mismatch prints the short message instead of two 65536-byte
    // states.
    EXPECT_TRUE(st::readFile(dir.file("x/y/game.1")) == old) << "the good save was replaced";
    EXPECT_FALSE(emu::fileExists(dir.file("x/y/game.1.tmp")));
  }
  screen.fail = false;
  ASSERT_EQ(st::coreSet("saveFault", "\"none\""), 0);
  run(EMU_CMD_SAVE_STATE, 1);
  EXPECT_EQ(g_failed, failed);
  // Ten frames have run since the first save, five per case, so a replaced file must hold
  // different bytes.
  EXPECT_FALSE(st::readFile(dir.file("x/y/game.1")) == old);
}

TEST_F(WorkersTest, ALoadTheCoreRefusesIsReportedAsFailed) {
  begin("FBA");
  for (int i = 0; i < 7; ++i) mirel_emu_coreLoop(1, 1);
  st::writeFile(dir.file("x/y/game.6"), std::string(4096, 'z'));  // no state of this core
  int loads = st::coreCount("emu_loadState");
  run(EMU_CMD_LOAD_STATE, 6);
  EXPECT_EQ(g_failed, 1);
  // Unlike an empty slot, this file has content and does reach the core, which turns it down and
  // keeps its frame counter at 7.
  EXPECT_EQ(st::coreCount("emu_loadState"), loads + 1);
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_FRAME, 4), 7u);
}

// Both commands wait in the queue before one Exec(), so each must carry its own slot; sharing the
// last one would leave game.4 unwritten.
TEST_F(WorkersTest, TwoSavesInOneBatchEachKeepTheirSlot) {
  begin("FBA");
  mgr->pushCmd(EMU_CMD_SAVE_STATE, 4, reinterpret_cast<intptr_t>(&onDone));
  mgr->pushCmd(EMU_CMD_SAVE_STATE, 5, reinterpret_cast<intptr_t>(&onDone));
  mgr->Exec();
  ASSERT_TRUE(st::waitFor([] { return g_done == 2; }));
  EXPECT_TRUE(emu::fileExists(dir.file("x/y/game.4")));
  EXPECT_TRUE(emu::fileExists(dir.file("x/y/game.5")));
}

}  // namespace
