/*
 * Runs the "PSP" engine against a scripted test core and checks what the core was asked to do. A
 * test launches a session, loads the ROM, starts the runner and steers it with queued commands.
 * The runner works on its own, so a test waits for a state to be reached before it takes a count
 * or compares one. The evidence comes from the core's call counts, its journal of arguments and
 * its memory. The scene test drives the whole path through the loop instead, and the folder test
 * needs no session.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "android/alog.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/paths.h"
#include "engine/uiqueue.h"
#include "session/EmuConfig.h"
#include "session/EmuLayer.h"
#include "session/EmuManager.h"
#include "session/FileUtils.h"
#include "controller/UILayer.h"
#include "session/PSPConfig.h"
#include "session/PSPEngine.h"
#include "psp_env.h"
#include "testcore.h"

namespace {

// Counts finished saves and loads. It is atomic because the callback may run on the runner's
// thread while the test polls it, and it counts up so that a second operation can be told from the
// first.
std::atomic<int> g_done{0};
void onState(bool, void*) { ++g_done; }


class PSPRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::Loop::reset();
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore("libgba.so"));  // the core file the table gives "PSP"
    pf::Files::setWritablePath(dir.path() + "/");
    g_done = 0;
  }
  void TearDown() override {
    // The engine is borrowed from the manager, so it is reset before the session goes. It is null
    // when a test never got one or has already left the session.
    if (engine) engine->reset();
    st::resetSession();
    pf::Loop::reset();
  }
  // The ROM is a script for the test core: picture size, state size and setting values. The
  // settings are the ones no preset uses, so a preset's arrival is visible.
  std::string romJson() const {
    return std::string(R"({"width":480,"height":272,"stateSize":8192,"settings":)") + pt::kCoreSettings + "}";
  }
  // The ROM script as "game.iso"; the session names it "game" and adds the extension itself.
  std::string writeIso() {
    st::writeFile(dir.file("game.iso"), romJson());
    return dir.file("game");
  }
  // A "PSP" session with its preset store and the ROM loaded through the runner, as the loading thread does.
  void begin(const std::string& extraJson = "") {
    rom = writeIso();
    emu::makeDirs(dir.file("u"));
    st::launch({{"gameMode", "PSP"}, {"ugcPath", dir.file("u/game")}, {"apkPath", "/apk/base.apk"}},
               "{\"startMode\":0,\"romPath\":\"" + rom + "\"" + extraJson + "}");
    // Creates the preset store, which has to exist before the runner starts and applies the chosen
    // preset.
    mgr->InitConfig();
    engine = dynamic_cast<AndroidPSPEngine*>(mgr->engine());
    ASSERT_NE(engine, nullptr);
    // The core is initialised before the ROM is loaded into it.
    mirel_emu_init(1, 1, dir.path().c_str());
    ASSERT_EQ(engine->loadRom((rom + ".iso").c_str(), ""), 0);
    // Set before the layer is handed over, so the first frame already sees these stick values.
    keys.layer()->setAnalog(0.5f, -0.25f);
    engine->setUiLayer(keys.layer());
  }
  void run() {
    engine->start();
    engine->pushCmd(EMU_TYPE_SOUND, 1);
  }
  st::TempDir dir;
  std::string rom;
  st::PadKeys keys;
  EmuManager* mgr = EmuManager::Instance();
  AndroidPSPEngine* engine = nullptr;
};

TEST_F(PSPRunnerTest, LoadsWithTheApkPathAndReportsASecondDisc) {
  begin();
  EXPECT_NE(pt::lastArgs("emu_LoadRom").find("\"/apk/base.apk\""), std::string::npos);
  EXPECT_TRUE(engine->romLoaded());
  st::writeFile(rom + ".2.iso", "disc two");
  EXPECT_EQ(engine->loadRom((rom + ".iso").c_str(), ""), 1011);
  // The name is cut at its first dot before ".2.iso" is added, so "/r/a.b.iso" gives "/r/a.2.iso".
  // A name without a dot just gets the ending, and an empty path stays empty.
  struct Case {
    const char* rom;
    const char* disc;
  } cases[] = {{"/r/games/x.iso", "/r/games/x.2.iso"}, {"/r/a.b.iso", "/r/a.2.iso"}, {"x", "x.2.iso"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(AndroidPSPEngine::secondDiscPath(c.rom), c.disc) << c.rom;
}

TEST_F(PSPRunnerTest, RunsAtThirtyFramesWithTranslatedKeysOnTheKeyIndexPort) {
  begin();
  // The key set maps the pad's key value, 16 or 0x10, to the bit the core expects.
  mgr->getEmuConfig()->setConfig("keyset", "16", "4096");  // A -> core bit
  keys.setKey(0x10);
  // Taken before the start, so frames the core ran earlier are not counted.
  int frames0 = st::coreCount("emu_CoreLoop");
  auto t0 = std::chrono::steady_clock::now();
  run();
  ASSERT_TRUE(st::waitFor([&] { return engine->windowFrames() >= 12; }, 5000));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // Never faster than two 60 Hz frames apiece, counted from the start.
  EXPECT_GE(ms, 11 * 33.3);
  EXPECT_GE(st::coreCount("emu_CoreLoop") - frames0, 12);
  EXPECT_EQ(pt::lastArgs("emu_CoreLoop"), "1,1");
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_KEYS, 4), 4096u);                // port 0: the key index
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_STICK, 2), 16383u);             // 0.5 x 32767
  // The fraction is cut toward zero: -0.25 x 32767 is -8191.75 and becomes -8191. The cast
  // restores the sign of the 16 bits read.
  EXPECT_EQ(static_cast<int16_t>(st::coreRam(TESTCORE_RAM_STICK + 2, 2)), -8191);
  EXPECT_EQ(engine->totalFrames(), static_cast<int>(engine->windowFrames()));
}

TEST_F(PSPRunnerTest, TheChosenPresetReachesTheCoreWhenTheRunnerStarts) {
  begin();
  // Loading the ROM gave the core its own values; the runner's start applies preset 2.
  EXPECT_EQ(pt::coreInt("renderResolution"), 9);
  run();
  // One finished frame is enough, since the preset is applied before the loop gets that far.
  ASSERT_TRUE(st::waitFor([&] { return engine->windowFrames() >= 1; }));
  EXPECT_EQ(pt::coreInt("renderResolution"), 2);
  EXPECT_EQ(pt::coreInt("frameSkip"), 0);
  EXPECT_EQ(pt::coreBool("vsync"), 1);
  EXPECT_FLOAT_EQ(pt::coreFloat("audioVolume"), 10.f);
  EXPECT_EQ(mgr->getEmuConfig()->getString("game", "pspConfig"), "2");
}

TEST_F(PSPRunnerTest, PauseRunsNoFrameAndTheHookRedrawsOnceThenShowsTheLastPicture) {
  begin();
  run();
  ASSERT_TRUE(st::waitFor([&] { return engine->windowFrames() >= 2; }));
  engine->pushCmd(EMU_TYPE_PAUSE, 1);
  // The flag alone is not enough: the runner must also be idle, or a frame still under way could
  // change the counts taken below.
  ASSERT_TRUE(st::waitFor([&] { return engine->pauseFlag() == 1 && engine->idle(); }));
  EXPECT_EQ(engine->redrawOnce(), 1);
  int frames = st::coreCount("emu_CoreLoop");
  // Commands still run while paused, and no frame comes with them.
  engine->pushCmd(EMU_TYPE_SOUND, 0);
  ASSERT_TRUE(st::waitFor([&] { return engine->soundFlag() == 0 && engine->idle(); }));
  EXPECT_EQ(st::coreCount("emu_CoreLoop"), frames);

  int renders = st::coreCount("emu_render"), shows = st::coreCount("emu_coreVideoData");
  engine->render();  // the one real draw after the pause
  engine->render();
  engine->render();
  // Three render calls give one real draw and two showings of the last picture.
  EXPECT_EQ(st::coreCount("emu_render"), renders + 1);
  EXPECT_EQ(st::coreCount("emu_coreVideoData"), shows + 2);
  EXPECT_EQ(engine->redrawOnce(), 0);
  EXPECT_EQ(pt::lastArgs("emu_render"), "480,272");

  // A save draws once more.
  engine->savestate(dir.file("u/game.1").c_str(), onState);
  ASSERT_TRUE(st::waitFor([] { return g_done.load() == 1; }));
  EXPECT_TRUE(emu::fileExists(dir.file("u/game.1")));
  engine->render();
  engine->render();
  EXPECT_EQ(st::coreCount("emu_render"), renders + 2);
  EXPECT_EQ(st::coreCount("emu_coreVideoData"), shows + 3);

  engine->pushCmd(EMU_TYPE_PAUSE, 0);
  // More than one new frame is required, so a single stray frame does not pass for a running loop.
  ASSERT_TRUE(st::waitFor([&] { return st::coreCount("emu_CoreLoop") > frames + 1; }));
}

TEST_F(PSPRunnerTest, TheStopCommandEndsTheLoop) {
  begin();
  run();
  ASSERT_TRUE(st::waitFor([&] { return engine->windowFrames() >= 1; }));
  engine->pushCmd(EMU_TYPE_STOP, 0);
  ASSERT_TRUE(st::waitFor([&] { return !engine->isRunning(); }));
  // Counted after the loop has ended, so the reset below can be shown to run no further frame.
  int frames = st::coreCount("emu_CoreLoop");
  engine->reset();
  EXPECT_EQ(st::coreCount("emu_CoreLoop"), frames);
  EXPECT_EQ(engine->uiLayer(), nullptr);
}

TEST_F(PSPRunnerTest, SaveAndLoadSlotsGoThroughTheRunner) {
  begin();
  run();
  ASSERT_TRUE(st::waitFor([&] { return engine->windowFrames() >= 2; }));
  // The slot number and the callback travel in the command as plain integers. Nothing happens
  // until Exec() takes the command from the queue.
  mgr->pushCmd(EMU_CMD_SAVE_STATE, 3, reinterpret_cast<intptr_t>(&onState));
  mgr->Exec();
  ASSERT_TRUE(st::waitFor([] { return g_done.load() == 1; }));
  EXPECT_TRUE(emu::fileExists(dir.file("u/game.3")));
  // The journal puts strings in quotes, so a path that is the first argument begins at position 1.
  EXPECT_EQ(pt::lastArgs("emu_saveState").find(dir.file("u/game.3")), 1u);
  mgr->pushCmd(EMU_CMD_LOAD_STATE, 3, reinterpret_cast<intptr_t>(&onState));
  mgr->Exec();
  ASSERT_TRUE(st::waitFor([] { return g_done.load() == 2; }));
  EXPECT_EQ(pt::lastArgs("emu_loadState").find(dir.file("u/game.3")), 1u);
}

// The game scene of a "PSP" session: the screen layer hidden, the core's picture drawn by the render hook.
TEST_F(PSPRunnerTest, TheRenderHookDrawsTheCorePictureUnderTheScene) {
  pf::Loop& loop = pf::Loop::get();
  loop.setRenderHook([] { emu_Render(); });
  loop.display().setFrameSize(320, 180);  // cheap frames: the picture, not its detail, is checked
  rom = writeIso();
  emu::makeDirs(dir.file("u"));
  st::launch({{"gameMode", "PSP"}, {"ugcPath", dir.file("u/game")}},
             "{\"startMode\":0,\"romPath\":\"" + rom + "\"}");
  mgr->InitConfig();
  loop.run(mgr->createLoadingScene());
  // Fetched after the loading scene has started, then used to wait for frames, because loading
  // goes on while the loop steps.
  engine = dynamic_cast<AndroidPSPEngine*>(mgr->engine());
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(loop.stepUntil([&] { return engine->windowFrames() >= 3; }, 2000));
  pf::Stage* stage = loop.running();
  ASSERT_NE(stage, nullptr);
  ASSERT_NE(stage->child("Emulator"), nullptr);
  // The layer exists but stays hidden, since the render hook draws the picture beneath the scene.
  EXPECT_FALSE(stage->child("Emulator")->visible());
  ASSERT_EQ(st::coreSet("keepFrame", "[1]"), 0);
  // The core's flag reaches the loop while it steps, so a few steps are run before it is checked.
  loop.step(2);
  EXPECT_TRUE(pf::Loop::keepFrame());
  ASSERT_EQ(st::coreSet("keepFrame", "[0]"), 0);
  loop.step(2);
  EXPECT_FALSE(pf::Loop::keepFrame());
  std::string png = std::string(MIREL_BUILD_DIR) + "/psp_scene.png";  // kept for a look
  ASSERT_TRUE(loop.capture(png));
  // The core's picture (480 x 272 fitted to the design area) covers the middle; the clear is black.
  uint32_t mid = loop.framebuffer().pixel(160, 90);
  // The pixel is the centre of the 320 x 180 frame. The mask leaves out the lowest byte, so black
  // counts as zero whatever that byte holds.
  EXPECT_NE(mid & 0xFFFFFF00u, 0u);
  unsigned short* core = mirel_emu_getVideoData();
  ASSERT_NE(core, nullptr);
  EXPECT_GT(st::coreCount("emu_render"), 0);
  mgr->ExitEmu();
  loop.step(1);
  // The session has been left, so the pointer is cleared to keep TearDown from using it.
  engine = nullptr;
  EXPECT_FALSE(pf::Loop::keepFrame());
}

TEST(PSPDataFolders, SavesAndGameFoldersMoveIntoTheUserFolder) {
  st::TempDir t;
  std::string base = t.path();
  auto mk = [](const std::string& file) {
    emu::makeDirs(emu::dirPart(file));
    st::writeFile(file, "x");
  };
  mk(base + "/s/zelk/34/roms/gwlr3/ULUS10001/DATA.BIN");
  mk(base + "/s/zelk/34/roms/gwlr3/loose.txt");
  mk(base + "/r/games/PSP/GAME/HOMEBREW/EBOOT.PBP");
  // Dropping the last two parts of the first path gives the user folder "u", where PSP/SAVEDATA
  // and PSP/GAME are filled. The game folders come from beside the ROM, under "/r/games".
  AndroidPSPEngine::moveGameData(base + "/s/zelk47/u/game1/slot", base + "/r/games/x");
  EXPECT_TRUE(emu::fileExists(base + "/s/zelk47/u/PSP/SAVEDATA/ULUS10001/DATA.BIN"));
  EXPECT_FALSE(emu::fileExists(base + "/s/zelk/34/roms/gwlr3/ULUS10001/DATA.BIN"));
  EXPECT_TRUE(emu::fileExists(base + "/s/zelk/34/roms/gwlr3/loose.txt"));  // files stay
  EXPECT_TRUE(emu::fileExists(base + "/s/zelk47/u/PSP/GAME/HOMEBREW/EBOOT.PBP"));

  // A save folder already there is not replaced: both stay.
  mk(base + "/s/zelk/34/roms/gwlr3/ULUS10001/OTHER.BIN");
  // The target ULUS10001 exists from the first call. Folders are not merged, so the old one keeps
  // OTHER.BIN.
  AndroidPSPEngine::moveGameData(base + "/s/zelk47/u/game1/slot", base + "/r/games/x");
  EXPECT_TRUE(emu::fileExists(base + "/s/zelk/34/roms/gwlr3/ULUS10001/OTHER.BIN"));
  EXPECT_TRUE(emu::fileExists(base + "/s/zelk47/u/PSP/SAVEDATA/ULUS10001/DATA.BIN"));

  // Without a usable "ugcPath" nothing moves and nothing is made.
  pf::LogTap tap;
  AndroidPSPEngine::moveGameData("", base + "/r/games/x");
  // A bare name has no folder part, so it is refused like the empty path, and each refusal logs
  // one message.
  AndroidPSPEngine::moveGameData("game", base + "/r/games/x");
  EXPECT_EQ(tap.count("UIMenuLayer", 6, "AndroidPSPEngine"), 2);
}

}  // namespace
