#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "engine/uiqueue.h"
#include "fake_net.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "../common/menu_probe.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "testcore.h"

namespace {

class StartModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    made.clear();
    emu::setNetPlayMaker([this](emu::NetPlayKind kind) {
      auto* net = new FakeNet;
      made.push_back(kind);
      last = net;
      return net;
    });
    installHub();
  }
  void installHub() { tap.clear(); }
  // A second session in the same test (the first one prepared files).
  void restart(const std::string& lib = "libfba.so") {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore(lib));
    installHub();
  }
  void TearDown() override {
    st::resetSession();
    emu::setNetPlayMaker(nullptr);
  }
  // Launches and steps the state machine until the loading thread has finished.
  void start(const std::string& gameMode, const std::string& jsonTail, bool waitLoaded = true) {
    rom = st::writeRom(dir, "game");
    st::launch({{"gameMode", gameMode}, {"ugcPath", dir.file("game")}},
               "{\"romPath\":\"" + rom + "\"" + jsonTail + "}");
    mgr->update();  // Init: starts the loading thread
    ASSERT_EQ(mgr->state(), EMU_STATE_LOADING);
    if (waitLoaded) {
      ASSERT_TRUE(st::waitFor([this] { return mgr->romLoaded(); }));
    }
  }
  // Runs the state machine up to the running state.
  bool runToGame() { return st::waitForRun(); }
  // A start-state archive next to the ROM holding one state of the test core.
  void writeArchive(const std::string& archive, const std::string& entry);

  st::TempDir dir;
  std::string rom;
  EmuManager* mgr = EmuManager::Instance();
  std::vector<emu::NetPlayKind> made;
  std::atomic<FakeNet*> last{nullptr};  // set on the loading thread
  pf::LogTap tap;
  std::vector<int> tips() const { return probe::toasts(tap); }
  std::vector<int> netErrors() const { return probe::netDialogs(tap); }
};

void StartModesTest::writeArchive(const std::string& archive, const std::string& entry) {
  int size = 0;
  unsigned char* state = mirel_emu_saveStateBuff(&size);
  ASSERT_NE(state, nullptr);
  st::writeZip(archive, entry, std::string(reinterpret_cast<char*>(state), size));
}

TEST_F(StartModesTest, LocalPlayWithoutStartStateReachesTheGame) {
  start("FBA", R"(,"startMode":0)");
  EXPECT_EQ(mgr->loadResult(), 0);
  EXPECT_FALSE(mgr->isNetActive());
  EXPECT_TRUE(runToGame());
}

TEST_F(StartModesTest, LocalPlayLoadsTheRomStartState) {
  // The start state is written first by a session of its own.
  start("FBA", R"(,"startMode":0)");
  for (int i = 0; i < 30; ++i) mirel_emu_coreLoop(1, 1);
  mirel_emu_saveState2((rom + ".sta").c_str());
  restart();
  start("FBA", R"(,"startMode":0)");
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_FRAME, 4), 30u);
}

TEST_F(StartModesTest, TutorialWithoutStateGivesMinusThree) {
  start("FBA", R"(,"startMode":3)");
  EXPECT_EQ(mgr->loadResult(), -3);
}

TEST_F(StartModesTest, RomThatDoesNotLoadKeepsTheCoreResult) {
  st::launch({{"gameMode", "FBA"}}, R"({"romPath":"/nonexistent/rom","startMode":0})");
  mgr->update();
  ASSERT_TRUE(st::waitFor([this] { return mgr->romLoaded(); }));
  EXPECT_EQ(mgr->loadResult(), -1);
}

TEST_F(StartModesTest, RoomModeWithoutArchiveEntryQueuesDialog60AndNoService) {
  start("MD", R"(,"startMode":8)");
  EXPECT_TRUE(mgr->isNetReady());
  EXPECT_TRUE(made.empty());
  ASSERT_TRUE(runToGame());
  mgr->update();
  EXPECT_EQ(netErrors(), (std::vector<int>{60}));
}

TEST_F(StartModesTest, RoomModeLoadsArchiveStateSetsDigestAndConnects) {
  std::string r = dir.file("game");
  // Archive name and entry for the arcade family: romPath + ".lob", file name + "_1.lob".
  start("FBA", R"(,"startMode":0)");
  for (int i = 0; i < 12; ++i) mirel_emu_coreLoop(1, 1);
  writeArchive(r + ".lob", "game_1.lob");
  restart();
  start("FBA", R"(,"startMode":8,"serverIP":"127.0.0.1","serverPort":"6001")");
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_FRAME, 4), 12u);
  EXPECT_EQ(EmuPlayerManager::getInstance()->startStateDigest().size(), 32u);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], emu::NetPlayKind::TwoPlayer);
  EXPECT_EQ(last.load()->connects, 1);
  EXPECT_EQ(last.load()->host, "127.0.0.1");
  EXPECT_EQ(last.load()->port, 6001);
  EXPECT_EQ(EmuPlayerManager::getInstance()->copyRoom().tcptype, 2);
  EXPECT_FALSE(mgr->isNetReady());  // the hello result makes it ready
  mgr->update();
  EXPECT_EQ(mgr->state(), EMU_STATE_LOADING);
  mgr->networkFinish();
  EXPECT_TRUE(runToGame());
}

TEST_F(StartModesTest, BadNetStateFileFallsBackToArchiveWithToast999) {
  std::string r = dir.file("game");
  start("FC", R"(,"startMode":0)");
  writeArchive(r + ".lob", "game_3.lob");
  std::string net = dir.file("bad.net");
  st::writeFile(net, std::string("KARVO\0", 6) + std::string(16, 'x') + std::string(1, '\4') +
                         std::string(4, '\0') + "not a state");
  restart("libnes.so");
  start("FC", ",\"startMode\":9,\"netPlayers\":3,\"netState\":\"" + net + "\"");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], emu::NetPlayKind::Multi);
  EXPECT_TRUE(mgr->isNetReady());
  ASSERT_TRUE(runToGame());
  mgr->update();
  EXPECT_EQ(tips(), (std::vector<int>{999}));
  EXPECT_TRUE(netErrors().empty());
}

TEST_F(StartModesTest, NetStateFileIsReadBack) {
  start("FBA", R"(,"startMode":0)");
  for (int i = 0; i < 7; ++i) mirel_emu_coreLoop(1, 1);
  int size = 0;
  unsigned char* state = mirel_emu_saveStateBuff(&size);
  std::string net = dir.file("good.net");
  ASSERT_TRUE(emu::writeNetStateFile(net, state, size));
  std::vector<unsigned char> back;
  EXPECT_EQ(emu::readNetStateFile(net, &back), emu::NetStateError::None);
  EXPECT_EQ(back.size(), static_cast<size_t>(size));
  struct Case {
    std::string bytes;
    emu::NetStateError error;
  } cases[] = {
      {"KARVO", emu::NetStateError::Magic},
      {std::string("KARVO\0", 6) + std::string(16, 'a') + "\x7f" + "abc", emu::NetStateError::Magic},
      {std::string("KARVO\0", 6) + std::string(16, 'a') + "\xff" + "abcdefg", emu::NetStateError::Magic},
      {std::string("KARVO\0", 6) + std::string(16, 'a') + "\x04" + "abcd", emu::NetStateError::Magic},
      {std::string("KARVO\0", 6) + std::string(16, 'a') + "\x04" + "abcdXYZ", emu::NetStateError::Digest},
  };
  for (const Case& c : cases) {
    st::writeFile(net, c.bytes);
    EXPECT_EQ(emu::readNetStateFile(net, &back), c.error);
  }
  EXPECT_EQ(emu::readNetStateFile(dir.file("missing"), &back), emu::NetStateError::Open);
}

TEST_F(StartModesTest, SilentRoomIsReadyAtOnceWithoutConnect) {
  std::string r = dir.file("game");
  start("FBA", R"(,"startMode":0)");
  writeArchive(r + ".lob", "game_1.lob");
  restart();
  start("FBA", R"(,"startMode":8,"roomSilent":1)");
  EXPECT_TRUE(mgr->isNetReady());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(last.load()->connects, 0);
}

TEST_F(StartModesTest, ServerMatchWithoutServiceDoesNotWaitForever) {
  emu::setNetPlayMaker(nullptr);
  start("FBA", R"(,"startMode":7)");
  EXPECT_TRUE(mgr->isNetReady());
  EXPECT_TRUE(runToGame());
}

TEST_F(StartModesTest, LanHostWaitsForPeerAndLeavingStopsTheLoadingThread) {
  start("FBA", R"(,"startMode":1,"serverPort":"6100")", false);
  ASSERT_TRUE(st::waitFor([this] { FakeNet* n = last.load(); return n && n->isAccepting(); }));
  EXPECT_FALSE(mgr->romLoaded());
  mgr->update();
  EXPECT_EQ(mgr->state(), EMU_STATE_LOADING);
  int ends = 0;
  emu::setDirectorEnd([&ends] { ++ends; });
  mgr->ExitEmu();
  emu::setDirectorEnd(nullptr);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(last.load()->isAccepting());
  EXPECT_FALSE(mgr->romLoaded());
  EXPECT_EQ(mgr->state(), EMU_STATE_INIT);
}

TEST_F(StartModesTest, ChallengeWithUnknownGameRunsWithoutReporter) {
  std::string r = dir.file("game");
  start("FBA", R"(,"startMode":0)");
  writeArchive(r + ".lob", "game_1.lob");
  restart();
  start("FBA", R"(,"startMode":14,"gameID":"5")");
  EXPECT_EQ(mgr->reporter(), nullptr);
  EXPECT_FALSE(mgr->isNetActive());
  EXPECT_TRUE(runToGame());
}

// A launch JSON that does not parse leaves no runner: loading still ends, with load result -1.
TEST_F(StartModesTest, NoRunnerEndsLoadingWithMinusOne) {
  EngineFactory* f = EngineFactory::getFactory();
  f->createEngine("PSP");
  f->destoryEngine();  // the only way to have no current runner
  ASSERT_EQ(mgr->engine(), nullptr);
  st::launch({{"gameMode", "FBA"}}, "{not json");
  mgr->update();
  ASSERT_EQ(mgr->state(), EMU_STATE_LOADING);
  ASSERT_TRUE(st::waitFor([this] { return mgr->romLoaded(); }));
  EXPECT_EQ(mgr->loadResult(), -1);
  EXPECT_TRUE(mgr->isNetReady());
  EXPECT_TRUE(runToGame());
  EXPECT_NE(mgr->createEmuScene(), nullptr);  // no runner to hand the layers to
}

// A ROM that does not load never reports itself loaded; the game scene still comes up to say so.
TEST_F(StartModesTest, FailedRomLoadStillReachesTheGameScene) {
  st::launch({{"gameMode", "FBA"}}, R"({"romPath":"/nonexistent/rom","startMode":0})");
  mgr->update();
  ASSERT_TRUE(st::waitFor([this] { return mgr->romLoaded(); }));
  ASSERT_EQ(mgr->loadResult(), -1);
  EXPECT_TRUE(runToGame());
}

// The loading thread does not write the session state: a reset while it waited stays a reset.
TEST_F(StartModesTest, LoadingThreadLeavesTheStateItFindsAlone) {
  start("FBA", R"(,"startMode":1,"serverPort":"6101")", false);
  ASSERT_TRUE(st::waitFor([this] { FakeNet* n = last.load(); return n && n->isAccepting(); }));
  mgr->reset();
  ASSERT_EQ(mgr->state(), EMU_STATE_INIT);
  last.load()->Disconnect();  // the peer "connects": the thread runs to its end
  ASSERT_TRUE(st::waitFor([this] { return mgr->romLoaded(); }));
  EXPECT_EQ(mgr->state(), EMU_STATE_INIT);
}

// The replay error arrives while loading, before the menu hub exists: it waits in the session queue
// and is shown on the first frame of the game scene.
TEST_F(StartModesTest, ReplayErrorWaitsForTheGameScene) {
  start("FBA", R"(,"startMode":15,"netState":"/nonexistent/replay.rec")");
  ASSERT_TRUE(runToGame());
  pf::UiQueue::drain();
  probe::MenuStage stage;  // the hub arrives with the game scene
  mgr->setMenuLayer(stage.hub());
  mgr->update();
  pf::Elem* panel = stage.hub()->child("error_panel");
  ASSERT_NE(panel, nullptr);
  auto* text = dynamic_cast<pf::ui::Caption*>(panel->child("Panel")->child("Text_Content"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "抱歉，无法播放录像!");
  EXPECT_EQ(mgr->state(), EMU_STATE_RUN);
}

// A LAN host whose Accept does not return when the service disconnects.
struct StuckNet : FakeNet {
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  void Accept(unsigned short p, unsigned short) override {
    {
      std::lock_guard<std::mutex> l(mu);
      ++accepts;
      accepting = true;
    }
    std::unique_lock<std::mutex> l(gateMu);
    gateCv.wait(l, [this] { return open; });
    std::lock_guard<std::mutex> l2(mu);
    accepting = false;
  }
  void release() {
    std::lock_guard<std::mutex> l(gateMu);
    open = true;
    gateCv.notify_all();
  }
};

// Leaving waits a bounded time for the loading thread; one that outlives it keeps the runner and the
// configuration it still uses, and the core is not told to exit.
TEST_F(StartModesTest, LeavingDoesNotWaitForeverForTheLoadingThread) {
  std::atomic<StuckNet*> stuck{nullptr};
  emu::setNetPlayMaker([&stuck](emu::NetPlayKind) {
    auto* net = new StuckNet;
    stuck = net;
    return net;
  });
  mgr->setLoadingJoinTimeoutForTest(std::chrono::milliseconds(100));
  start("FBA", R"(,"startMode":1,"serverPort":"6102")", false);
  ASSERT_TRUE(st::waitFor([&stuck] { StuckNet* n = stuck.load(); return n && n->isAccepting(); }));
  EmulatorEngine* runner = mgr->engine();
  int ends = 0;
  emu::setDirectorEnd([&ends] { ++ends; });
  auto t0 = std::chrono::steady_clock::now();
  mgr->ExitEmu();
  auto took = std::chrono::steady_clock::now() - t0;
  emu::setDirectorEnd(nullptr);
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(mgr->state(), EMU_STATE_INIT);
  EXPECT_EQ(mgr->engine(), runner);
  EXPECT_TRUE(mgr->getEmuConfig()->isExist("default", "romPath"));
  EXPECT_EQ(st::coreCount("emu_Exit"), 0);
  stuck.load()->release();
  ASSERT_TRUE(st::waitFor([this] { return mgr->state() == EMU_STATE_INIT && !mgr->romLoaded(); }));
}

// Leaving a running game: the runner's last core frame comes before the core's exit.
TEST_F(StartModesTest, LeavingStopsTheRunnerBeforeTheCoreExits) {
  start("FBA", R"(,"startMode":0)");
  ASSERT_TRUE(runToGame());
  EmulatorEngine* runner = mgr->engine();
  runner->start();
  runner->pushCmd(EMU_TYPE_SOUND, 1);
  ASSERT_TRUE(st::waitFor([runner] { return runner->totalFrames() > 3; }));
  emu::setDirectorEnd([] {});
  mgr->ExitEmu();
  emu::setDirectorEnd(nullptr);
  EXPECT_FALSE(runner->threadAlive());
  auto last = reinterpret_cast<int (*)(const char*, char*, int)>(st::coreSymbol("testcore_journal_last"));
  ASSERT_NE(last, nullptr);
  char args[64];
  int exitAt = last("emu_Exit", args, sizeof args);
  ASSERT_GE(exitAt, 0);
  EXPECT_LT(last("emu_CoreLoop", args, sizeof args), exitAt);
}

// Start modes 11 and 12 prepare nothing; their network side counts as ready so loading ends.
TEST_F(StartModesTest, ModesElevenAndTwelveDoNotWaitForever) {
  for (int mode : {11, 12}) {
    SCOPED_TRACE(mode);
    restart();
    start("FBA", ",\"startMode\":" + std::to_string(mode));
    EXPECT_TRUE(mgr->isNetReady());
    EXPECT_TRUE(mgr->isNetActive());  // as the launch JSON set it
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(runToGame());
  }
}

}  // namespace
