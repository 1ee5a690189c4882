/*
 * Drives the session manager's command queue, key translation, exit and reconnect without a runner
 * thread. Tests push commands and call Exec themselves, then look at what reached the engine's own
 * queue, the test core's RAM, a fake netplay service or the log, from which toasts and dialogs are
 * read back. Where the engine's work matters, processCmd is called by hand as a second step. Work
 * meant for the UI thread only happens when the test drains pf::UiQueue, so the state before and
 * after that point can be told apart.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/uiqueue.h"
#include "fake_net.h"
#include "session/EmuAnalytics.h"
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

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    // Comes last so that lines logged by the reset and the core's loading can't be counted as
    // toasts or dialogs.
    tap.clear();
  }
  void TearDown() override { st::resetSession(); }
  // The order matters: the launch comes before the engine is fetched from the manager, and the
  // core is initialised before the ROM is loaded. A test that needs another core must load it
  // before calling this. A failed ASSERT here only leaves this helper, not the test.
  void begin(const std::string& gameMode, const std::string& json) {
    st::launch({{"gameMode", gameMode}}, json);
    engine = mgr->engine();
    mirel_emu_init(1, 1, "");
    ASSERT_EQ(engine->loadRom((st::writeRom(dir, "g") + ".zip").c_str(), ""), 0);
  }
  st::TempDir dir;
  EmuManager* mgr = EmuManager::Instance();
  EmulatorEngine* engine = nullptr;
  pf::LogTap tap;
  std::vector<int> tips() const { return probe::toasts(tap); }
  std::vector<int> netErrors() const { return probe::netDialogs(tap); }
};

TEST_F(ManagerTest, TranslateKeyTable) {
  begin("FBA", "{}");
  EmuConfig* c = mgr->getEmuConfig();
  c->setConfig("keyset", "1", "256");
  c->setConfig("keyset", "8", "512");
  c->setConfig("keyset", "16", "3");
  c->setConfig("keyset", "1073741824", "65536");
  // Bits are looked up one by one and their entries combined: 0x11 is 0x10 and 0x1, so 3 | 256 =
  // 259. With rotation 4 the word 0x5 yields the entries of 0x1 and 0x8; 0x4 has no entry, so the
  // directions must be turned before the lookup.
  struct Case {
    int word;
    int rotation;
    int expected;
  } cases[] = {
      {0, 0, 0},
      {0x1, 0, 256},
      {0x11, 0, 259},
      {static_cast<int>(0x80000001u), 0, 256},  // bit 31 is never translated
      {0x40000000, 0, 65536},
      {0x2, 0, 0},                              // no "keyset" entry
      {0x5, 4, 256 | 512},                      // up+left turns into right+up
      {0x10, 4, 3},                             // no direction: no remapping
  };
  for (const Case& k : cases) {
    ASSERT_EQ(st::coreSet("rotation", std::to_string(k.rotation).c_str()), 0);
    EXPECT_EQ(mgr->translateKey(k.word), k.expected) << std::hex << k.word;
  }
}

TEST_F(ManagerTest, QueueRunsInOrderAndCommandsPushedDuringExecWaitForNextExec) {
  begin("FBA", "{}");
  mgr->pushCmd(EMU_CMD_TIPS, 5);
  // Runs inside the first Exec, between the other commands. Its 7 is therefore pushed while the
  // queue is being worked off and is the one command left pending afterwards.
  mgr->pushDeferred([this] { mgr->pushCmd(EMU_CMD_TIPS, 7); });
  mgr->pushCmd(EMU_CMD_NET_ERROR, 60);
  mgr->pushCmd(EMU_CMD_TIPS, 6);
  mgr->Exec();
  EXPECT_EQ(tips(), (std::vector<int>{5, 6}));
  EXPECT_EQ(netErrors(), (std::vector<int>{60}));
  EXPECT_EQ(mgr->pendingCmds(), 1u);
  mgr->Exec();
  EXPECT_EQ(tips(), (std::vector<int>{5, 6, 7}));
}

TEST_F(ManagerTest, PushFromManyThreadsKeepsPerThreadOrder) {
  begin("FBA", "{}");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      // The code carries its origin: 2013 is push 13 of thread 2. Dividing by 1000 and taking the
      // remainder below gets both back.
      for (int i = 0; i < 500; ++i) mgr->pushCmd(EMU_CMD_TIPS, t * 1000 + i);
    });
  for (auto& th : threads) th.join();
  mgr->Exec();
  std::vector<int> shown = tips();
  // Four threads with 500 pushes each: one Exec must show them all, with none lost.
  ASSERT_EQ(shown.size(), 2000u);
  // Starts at -1 so that push 0 of a thread already counts as an increase. Order between threads
  // is left open.
  int last[4] = {-1, -1, -1, -1};
  for (int code : shown) {
    int t = code / 1000;
    EXPECT_GT(code % 1000, last[t]);
    last[t] = code % 1000;
  }
}

// Mode 8 drops the pause unless roomSilent is set; mode 0 takes it either way. A dropped pause
// changes neither the stored value nor the engine's queue.
TEST_F(ManagerTest, PauseIgnoredInBattleUnlessSilent) {
  struct Case {
    int mode;
    int silent;
    bool applied;
  } cases[] = {{8, 0, false}, {8, 1, true}, {0, 0, true}};
  for (const Case& c : cases) {
    st::resetSession();
    begin("FBA", "{\"startMode\":" + std::to_string(c.mode) + ",\"roomSilent\":" + std::to_string(c.silent) + "}");
    mgr->pushCmd(EMU_CMD_PAUSE, 1);
    mgr->Exec();
    EXPECT_EQ(mgr->pauseValue(), c.applied ? 1 : 0) << c.mode << "/" << c.silent;
    EXPECT_EQ(engine->queuedCommands(), c.applied ? 1u : 0u);
  }
}

TEST_F(ManagerTest, TwoRestartsOneRestartAndArcadeUsesTheKeyFrame) {
  begin("FBA_V2", "{}");
  mgr->pushCmd(EMU_CMD_RESTART, 0);
  mgr->pushCmd(EMU_CMD_RESTART, 0);
  mgr->Exec();
  EXPECT_FALSE(mgr->isRestartPending());
  ASSERT_EQ(engine->queuedCommands(), 2u);
  engine->processCmd();
  // On FBA_V2 a restart reaches the core as key word 0x1000, and the core's own restart counter
  // stays at 0. On FC, below, it is a real restart call and the counter goes to 1.
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_KEYS, 4), 0x1000u);
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_RESTARTS, 2), 0u);

  st::resetSession();
  ASSERT_TRUE(st::loadTestCore("libnes.so"));
  begin("FC", "{}");
  mgr->pushCmd(EMU_CMD_RESTART, 0);
  mgr->Exec();
  ASSERT_EQ(engine->queuedCommands(), 1u);
  engine->processCmd();
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_RESTARTS, 2), 1u);
}

TEST_F(ManagerTest, RestartAndBiosDroppedDuringLockstepBattle) {
  begin("FBA", R"({"startMode":8})");
  mgr->pushCmd(EMU_CMD_RESTART, 0);
  mgr->Exec();
  // Called directly, not through the queue, so it has to make its own check for the battle.
  mgr->Bios();
  EXPECT_EQ(engine->queuedCommands(), 0u);
}

TEST_F(ManagerTest, NetSaveHandsSlotAndCallbackToTheRunner) {
  begin("FBA", "{}");
  // A lambda without captures converts to a plain function pointer, which can then travel through
  // the queue as an integer. Only the queueing is checked; the callback isn't run here.
  void (*cb)(bool, void*) = [](bool, void*) {};
  mgr->pushCmd(EMU_CMD_NET_SAVE, 3, reinterpret_cast<intptr_t>(cb));
  mgr->Exec();
  EXPECT_EQ(engine->queuedCommands(), 1u);
}

TEST_F(ManagerTest, ExitOnceAndLanHostMakesNoJavaExit) {
  begin("FBA", R"({"startMode":1})");
  auto* net = new FakeNet;
  mgr->setNetPlayForTest(net);
  int ends = 0;
  emu::setDirectorEnd([&ends] { ++ends; });
  mgr->ExitEmu();
  mgr->ExitEmu();
  // The hook holds a reference to a local, so it is removed before the test returns.
  emu::setDirectorEnd(nullptr);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(net->logouts, 1);
  EXPECT_EQ(net->disconnects, 1);
  EXPECT_FALSE(mgr->isNetActive());
  EXPECT_EQ(mgr->state(), EMU_STATE_INIT);
}

TEST_F(ManagerTest, ExitFromAnotherThreadFinishesOnTheUiThread) {
  begin("FBA", "{}");
  int ends = 0;
  emu::setDirectorEnd([&ends] { ++ends; });
  std::thread([this] { mgr->ExitEmu(); }).join();
  // The other thread has already been joined, so a zero here means the end was handed over to the
  // UI queue and not merely late.
  EXPECT_EQ(ends, 0);
  pf::UiQueue::drain();
  emu::setDirectorEnd(nullptr);
  EXPECT_EQ(ends, 1);
}

TEST_F(ManagerTest, ProfileWithoutGamePathIsNotWrittenToTheWorkingFolder) {
  // Removes a leftover of an earlier run, which would make the check below fail. With an empty
  // game path the bare suffix would be the whole file name.
  std::remove(".prof");
  EmuAnalytics* prof = EmuAnalytics::getInstance();
  prof->setGame("");
  prof->onFrameStart();
  prof->onFrameEnd(false, false);
  prof->sendData();
  EXPECT_FALSE(emu::fileExists(".prof"));
  prof->reset();
}

}  // namespace

namespace {

// A service whose connect blocks until the test lets it go or the service is disconnected.
struct SlowConnectNet : FakeNet {
  std::thread::id connectThread;
  std::string second;
  unsigned short secondPort = 0;
  bool release = false;
  // Notes the arguments and the calling thread under mu, wakes waiters, then blocks until release
  // or disconnected is set. The wait gives up mu, so the test can read the fields meanwhile. The
  // ten-second cap keeps a failed test from hanging.
  void Connect(char* h, unsigned short p, char* s, unsigned short sp) override {
    std::unique_lock<std::mutex> l(mu);
    ++connects;
    host = h ? h : "";
    port = p;
    second = s ? s : "";
    secondPort = sp;
    connectThread = std::this_thread::get_id();
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(10), [this] { return release || disconnected; });
  }
  void serviceClosesWait() { closeNetWait(); }
  // Takes the lock because Connect counts on the worker's thread while the test polls from its
  // own.
  int connectCount() {
    std::lock_guard<std::mutex> l(mu);
    return connects;
  }
};

}  // namespace

// Dialog 141's confirm: the service connects again on a worker with the room's addresses, behind the
// network waiting layer; the UI thread is not held, and a second confirm meanwhile starts nothing.
TEST_F(ManagerTest, ReconnectRunsOnAWorkerOneAtATimeAndTeardownEndsIt) {
  st::launch({}, "{\"startMode\":2,\"serverIP\":\"10.1.2.3\",\"serverPort\":\"6001\"}");
  auto* net = new SlowConnectNet;
  mgr->setNetPlayForTest(net);
  mgr->networkFinish();
  probe::MenuStage menu;
  ASSERT_TRUE(mgr->reconnect());
  EXPECT_EQ(mgr->oldGame(), 1);
  // From here the worker is held inside Connect, so the busy state and the refused second call
  // below don't depend on timing.
  ASSERT_TRUE(st::waitFor([&] { return net->connectCount() == 1; }));
  EXPECT_TRUE(mgr->isReconnecting());
  EXPECT_FALSE(mgr->reconnect());
  {
    std::lock_guard<std::mutex> l(net->mu);
    EXPECT_EQ(net->host, "10.1.2.3");
    EXPECT_EQ(net->port, 6001);
    EXPECT_NE(net->connectThread, std::this_thread::get_id());
  }
  ASSERT_NE(mgr->netWaitLayer(), nullptr);
  EXPECT_TRUE(mgr->netWaitLayer()->visible());
  EXPECT_TRUE(mgr->netWaitLayer()->onStage());
  // The service's close of the wait reaches the session's layer on the UI thread.
  net->serviceClosesWait();
  // Still visible: the service's call only posts the close, and the drain below carries it out.
  EXPECT_TRUE(mgr->netWaitLayer()->visible());
  pf::UiQueue::drain();
  EXPECT_FALSE(mgr->netWaitLayer()->visible());
  // Once the connect returns, another reconnect may start.
  {
    // The block ends the lock before the wait that follows; Connect needs mu back to wake up and
    // return.
    std::lock_guard<std::mutex> l(net->mu);
    net->release = true;
    net->cv.notify_all();
  }
  ASSERT_TRUE(st::waitFor([&] { return !mgr->isReconnecting(); }));
  {
    std::lock_guard<std::mutex> l(net->mu);
    // Cleared again so that the second connect blocks too. Otherwise it would return at once and
    // the teardown would have nothing to end.
    net->release = false;
  }
  ASSERT_TRUE(mgr->reconnect());
  ASSERT_TRUE(st::waitFor([&] { return net->connectCount() == 2; }));
  // Teardown disconnects the service, which ends the blocked connect, and joins the worker.
  mgr->resetForTest();
  EXPECT_FALSE(mgr->isReconnecting());
}

TEST_F(ManagerTest, ReconnectWithoutAServiceDoesNothing) {
  probe::MenuStage menu;
  EXPECT_FALSE(mgr->reconnect());
  EXPECT_EQ(mgr->oldGame(), 0);
  // The refusal comes early enough that not even the waiting layer is created.
  EXPECT_EQ(mgr->netWaitLayer(), nullptr);
}
