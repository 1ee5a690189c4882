/*
 * Drives the emulator engine with a test core: queued commands, frames, pause, picture scale,
 * saved states, the engine factory and the frame rate. Tests either start the runner thread and
 * poll with waitFor, or call processCmd and processState on their own thread when the exact order
 * matters. The core's counters and RAM show what reached it, and the fake screen shows what came
 * out. A session has to be launched and a ROM loaded before the engine can run, which begin()
 * does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "engine/uiqueue.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/Screen.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "testcore.h"

namespace {

struct FakeScreen : emu::Screen {
  std::atomic<int> pictures{0};
  int width = 0, height = 0;
  std::vector<uint16_t> last;
  std::mutex mu;
  std::vector<std::string> thumbs;
  std::vector<StateCallback> thumbCbs;
  void setVideoData(const uint16_t* p, int w, int h) override {
    if (!p) return;
    width = w;
    height = h;
    last.assign(p, p + static_cast<size_t>(w) * h);
    // Counted last, so whoever sees the count rise from 0 also finds the size and pixels of that
    // first picture in place.
    ++pictures;
  }
  void setMode(int) override {}
  // Only records the request and never calls the callback, so after a successful save the callback
  // count stays at 0. The lock is needed because tests poll thumbCount while the runner works.
  void savePngNextFrame(const std::string& name, StateCallback cb) override {
    std::lock_guard<std::mutex> lock(mu);
    thumbs.push_back(name);
    thumbCbs.push_back(cb);
  }
  size_t thumbCount() {
    std::lock_guard<std::mutex> lock(mu);
    return thumbs.size();
  }
};

std::atomic<int> g_cbCalls{0};
// -1 means not called yet. stateDone stores the result before it raises the count, so a seen call
// always has its result.
std::atomic<int> g_cbFailed{-1};
void stateDone(bool failed, void*) {
  g_cbFailed = failed ? 1 : 0;
  ++g_cbCalls;
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(st::loadTestCore());
    g_cbCalls = 0;
    g_cbFailed = -1;
  }
  void TearDown() override {
    // The runner must stop before the session goes away, and before the screen and keys, which are
    // members of this fixture, are destroyed. The pointer is null in tests that never call
    // begin().
    if (engine) engine->reset();
    st::resetSession();
  }
  // A session in a start mode with the ROM loaded straight through the core, as the loading thread does.
  void begin(int startMode, const std::string& gameMode = "FBA") {
    std::string rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
    st::launch({{"gameMode", gameMode}, {"ugcPath", dir.file("u/game")}},
               "{\"startMode\":" + std::to_string(startMode) + ",\"romPath\":\"" + rom + "\"}");
    // State files are written as u/game_lob.N, so the folder has to exist before a save.
    emu::makeDirs(dir.file("u"));
    engine = EmuManager::Instance()->engine();
    ASSERT_NE(engine, nullptr);
    mirel_emu_init(1, 1, dir.path().c_str());
    ASSERT_EQ(engine->loadRom((rom + ".zip").c_str(), ""), 0);
    EmuManager::Instance()->setScreen(&screen);
    engine->setUiLayer(keys.layer());
  }
  st::TempDir dir;
  FakeScreen screen;
  st::PadKeys keys;
  EmulatorEngine* engine = nullptr;
};

TEST_F(RunnerTest, PeriodByModeAndSpeed) {
  EXPECT_NEAR(EmulatorEngine::framePeriod("WSC", 1), 0.01325, 1e-9);
  EXPECT_NEAR(EmulatorEngine::framePeriod("FBA", 1), 0.016666, 1e-9);
  // Speed divides the period: 0.016666 / 3 is about 0.005555.
  EXPECT_NEAR(EmulatorEngine::framePeriod("FBA", 3), 0.005555, 1e-6);
}

TEST_F(RunnerTest, NoFrameBeforeTheFirstCommand) {
  begin(0);
  // The core's counter is compared with this starting value, so loops run before the test do not
  // matter.
  int frames = st::coreCount("emu_CoreLoop");
  engine->start();
  // The thread exists and waits; a sound command wakes it and frames follow.
  ASSERT_TRUE(engine->threadAlive());
  EXPECT_TRUE(engine->idle());
  EXPECT_EQ(engine->totalFrames(), 0);
  EXPECT_EQ(st::coreCount("emu_CoreLoop"), frames);
  engine->pushCmd(EMU_TYPE_SOUND, 0);
  ASSERT_TRUE(st::waitFor([&] { return engine->totalFrames() >= 5; }));
  EXPECT_EQ(engine->soundFlag(), 0);
  ASSERT_TRUE(st::waitFor([&] { return screen.pictures > 0; }));
  EXPECT_EQ(screen.width, 384);
  EXPECT_EQ(screen.height, 224);
}

TEST_F(RunnerTest, KeysReachTheOwnSeatTranslated) {
  begin(0);
  // Config keys are decimal text: "16" is the key 0x10 pressed below, and 4096 is the value that
  // must appear in the core's RAM for the first port.
  EmuManager::Instance()->getEmuConfig()->setConfig("keyset", "16", "4096");  // A -> core bit
  keys.setKey(0x10);
  engine->start();
  engine->pushCmd(EMU_TYPE_SOUND, 1);
  ASSERT_TRUE(st::waitFor([] { return st::coreRam(TESTCORE_RAM_KEYS, 4) == 4096; }));
}

TEST_F(RunnerTest, PausedRunnerRunsNoFrameButTakesCommands) {
  begin(0);
  engine->start();
  engine->pushCmd(EMU_TYPE_PAUSE, 1);
  // Waiting for the flag and an empty queue makes sure the pause has been taken before the frame
  // counts are read; a count read earlier could still grow.
  ASSERT_TRUE(st::waitFor([&] { return engine->pauseFlag() == 1 && engine->idle(); }));
  int frames = engine->totalFrames();
  int loops = st::coreCount("emu_CoreLoop");
  engine->pushCmd(EMU_TYPE_SOUND, 0);
  ASSERT_TRUE(st::waitFor([&] { return engine->soundFlag() == 0 && engine->idle(); }));
  EXPECT_EQ(engine->totalFrames(), frames);
  EXPECT_EQ(st::coreCount("emu_CoreLoop"), loops);
  engine->pushCmd(EMU_TYPE_PAUSE, 0);
  ASSERT_TRUE(st::waitFor([&] { return engine->totalFrames() > frames + 3; }));
}

TEST_F(RunnerTest, HqxToggleDoublesThePictureAndBack) {
  begin(0);
  engine->start();
  engine->pushCmd(EMU_TYPE_TOGGLE_HQX, 0);
  // The picture goes from 384 by 224 to 768 by 448, and the width reported by the bridge follows
  // the scaled size.
  ASSERT_TRUE(st::waitFor([&] { return screen.width == 768; }));
  EXPECT_EQ(screen.height, 448);
  EXPECT_EQ(mirel_emu_getVideoWidth(), 768);
  engine->pushCmd(EMU_TYPE_TOGGLE_HQX, 0);
  ASSERT_TRUE(st::waitFor([&] { return screen.width == 384; }));
  EXPECT_EQ(engine->scale(), 1);
}

TEST_F(RunnerTest, FrameCommandPresentsTheUnscaledPicture) {
  begin(0);
  engine->pushCmd(EMU_TYPE_TOGGLE_HQX, 0);
  // The scale is switched on just before, yet the frame run by this command still arrives 384
  // wide. Key values take 4 bytes per port, so port 1 is read at offset 4.
  engine->pushCmd(_Emu_data{EMU_TYPE_RUN_FRAME, 1, 1});
  engine->processCmd();  // on this thread: the runner is not started
  pf::UiQueue::drain();
  EXPECT_EQ(screen.width, 384);
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_KEYS + 4, 4), 1u);  // port 1 got value 1
}

TEST_F(RunnerTest, FrameCommandEndsTheDrainAndLaterCommandsRunNextTick) {
  begin(0);
  engine->pushCmd(_Emu_data{0, 0, 0x1000});
  engine->pushCmd(_Emu_data{EMU_TYPE_RUN_FRAME, 0, 0x1000});
  engine->pushCmd(EMU_TYPE_SOUND, 0);
  // Of the three commands this call takes two: it stops after the frame and leaves the sound
  // command, so one is still queued and the engine is not idle.
  engine->processCmd();
  EXPECT_EQ(engine->queuedCommands(), 1u);
  EXPECT_FALSE(engine->idle());
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_KEYS, 4), 0x1000u);
  engine->processCmd();
  EXPECT_TRUE(engine->idle());
  EXPECT_EQ(engine->soundFlag(), 0);
}

TEST_F(RunnerTest, NetStateFileFormatInRoomModes) {
  begin(8);
  engine->processState(2, stateDone);
  std::string path = dir.file("u/game_lob.2");
  std::string bytes = st::readFile(path);
  // Fatal on purpose, since the checks below index up to byte 27. The header fills bytes 0 to 26
  // and the core's own state starts right after it.
  ASSERT_GT(bytes.size(), 27u);
  // memcmp with a length of 6 is used because the mark contains a zero byte, where a string
  // comparison would stop.
  EXPECT_EQ(std::memcmp(bytes.data(), "KARVO\0", 6), 0);
  EXPECT_EQ(bytes[22], 4);
  EXPECT_EQ(bytes.substr(23, 4), std::string(4, '\0'));
  EXPECT_EQ(bytes.substr(27, 4), "TCST");
  ASSERT_EQ(screen.thumbCount(), 1u);
  EXPECT_EQ(screen.thumbs[0], "game_lob.2.png");
  EXPECT_EQ(screen.thumbCbs[0], &stateDone);
  EXPECT_EQ(g_cbCalls, 0);  // the callback waits for the thumbnail
}

TEST_F(RunnerTest, LocalStateUsesTheCoreFormatAndKeepsOldFileOnFailure) {
  begin(0);
  std::string path = dir.file("u/game_lob.1");
  engine->processState(1, stateDone);
  // In this start mode there is no header: the core's mark is at offset 0, not 27.
  ASSERT_EQ(st::readFile(path).substr(0, 4), "TCST");
  std::string before = st::readFile(path);
  ASSERT_EQ(st::coreSet("saveFault", "\"fail\""), 0);
  engine->processState(1, stateDone);
  // A failed save calls back at once, as no thumbnail will follow. The single call is this one,
  // because the first save's callback is still held by the screen, and the thumbnail count stays
  // at 1.
  EXPECT_EQ(g_cbCalls, 1);
  EXPECT_EQ(g_cbFailed, 1);
  EXPECT_EQ(st::readFile(path), before);
  EXPECT_EQ(screen.thumbCount(), 1u);
}

TEST_F(RunnerTest, SaveCommandCarriesTheFullCallbackPointer) {
  begin(0);
  engine->start();
  // The pointer travels as an integer, so each step must keep the full width of intptr_t; on a
  // 64-bit platform a 32-bit field would lose its upper half.
  engine->pushCmd(EMU_TYPE_SAVE_STATE, reinterpret_cast<intptr_t>(&stateDone), 4);
  ASSERT_TRUE(st::waitFor([&] { return screen.thumbCount() == 1; }));
  EXPECT_EQ(screen.thumbCbs[0], &stateDone);
}

TEST_F(RunnerTest, StopAndRestartTheSameRunner) {
  begin(0);
  engine->start();
  engine->pushCmd(EMU_TYPE_SOUND, 1);
  ASSERT_TRUE(st::waitFor([&] { return engine->totalFrames() > 2; }));
  engine->reset();
  EXPECT_FALSE(engine->isRunning());
  EXPECT_EQ(engine->uiLayer(), nullptr);
  // reset() drops the UI layer, so it has to be set again before the same runner is restarted.
  engine->setUiLayer(keys.layer());
  int frames = engine->totalFrames();
  engine->start();
  engine->pushCmd(EMU_TYPE_SOUND, 1);
  ASSERT_TRUE(st::waitFor([&] { return engine->totalFrames() > frames + 2; }));
}

TEST_F(RunnerTest, FactoryKeepsRunnersExceptPsp) {
  EngineFactory* f = EngineFactory::getFactory();
  int gen = f->generation();
  EmulatorEngine* fba = f->createEngine("FBA");
  EXPECT_EQ(f->createEngine("FBA"), fba);
  // Each createEngine call raises the generation by one, even when it hands back the runner it
  // already kept, hence 2 for two calls.
  EXPECT_EQ(f->generation(), gen + 2);
  EXPECT_TRUE(f->isFBAEngine());
  f->destoryEngine();
  EXPECT_EQ(f->getCurEngine(), fba);
  f->createEngine("PSP");
  // Unlike FBA, which stays current after this call, PSP is dropped and leaves no current engine.
  f->destoryEngine();
  EXPECT_EQ(f->getCurEngine(), nullptr);
  f->createEngine("FC");
  EXPECT_TRUE(f->isFCEngine());
}

}  // namespace

// The runner's real rate against the wall clock, and what getFPS reports of it.
class RunnerRateTest : public RunnerTest {};

TEST_F(RunnerRateTest, FramesPerSecondAgainstTheClock) {
  struct Case {
    const char* mode;
    double rate;
  } cases[] = {{"FBA", 60.0}, {"WSC", 1.0 / 0.01325}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Same order as in TearDown: stop the last case's runner before resetting the session it used.
    if (engine) engine->reset();
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    begin(0, c.mode);
    engine->start();
    engine->pushCmd(EMU_TYPE_SOUND, 1);
    // Lets the runner settle first, so the start-up is not part of the measured second.
    ASSERT_TRUE(st::waitFor([&] { return engine->totalFrames() >= 10; }));
    using Clock = std::chrono::steady_clock;
    Clock::time_point t0 = Clock::now();
    int n0 = engine->totalFrames();
    std::vector<double> reported;
    // The predicate doubles as the sampler: each poll stores one getFPS value until a second has
    // passed, so the list is never empty.
    ASSERT_TRUE(st::waitFor(
        [&] {
          reported.push_back(engine->getFPS());
          return Clock::now() - t0 >= std::chrono::seconds(1);
        },
        3000));
    int n1 = engine->totalFrames();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    double measured = (n1 - n0) / secs;
    // Never faster than the rate; a loaded machine may hold it back a little, never by much.
    EXPECT_LE(measured, c.rate + 3.0);
    // For FBA the real rate may lie between 45 and 63, for WSC, at about 75.5, between 56.6 and
    // 78.5.
    EXPECT_GE(measured, c.rate * 0.75);
    // Sampled at any moment, the reported rate is the real one (not a window that just began).
    double lo = 1e9, hi = 0;
    // The start values lie outside any real rate, so the first sample replaces both.
    for (double r : reported) {
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
    EXPECT_LE(hi, c.rate + 4.0);
    // The floor is looser than for the measured rate, 36 instead of 45 for FBA, since a single
    // sample varies more than the average over the whole second.
    EXPECT_GE(lo, c.rate * 0.6);
  }
}
