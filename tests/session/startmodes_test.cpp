#include <gtest/gtest.h>

#include <cstring>

#include "engine/uiqueue.h"
#include "fake_net.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/SessionUi.h"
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
  void installHub() {
    emu::MenuHub hub;
    hub.showTips = [this](int code) { tips.push_back(code); };
    hub.showNetworkError = [this](int code) { netErrors.push_back(code); };
    emu::setMenuHub(hub);
  }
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
  bool runToGame() {
    return st::waitFor([this] {
      mgr->update();
      return mgr->state() == EMU_STATE_RUN;
    });
  }
  // A start-state archive next to the ROM holding one state of the test core.
  void writeArchive(const std::string& archive, const std::string& entry);

  st::TempDir dir;
  std::string rom;
  EmuManager* mgr = EmuManager::Instance();
  std::vector<emu::NetPlayKind> made;
  FakeNet* last = nullptr;
  std::vector<int> tips, netErrors;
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
  EXPECT_EQ(netErrors, (std::vector<int>{60}));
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
  EXPECT_EQ(last->connects, 1);
  EXPECT_EQ(last->host, "127.0.0.1");
  EXPECT_EQ(last->port, 6001);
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
  EXPECT_EQ(tips, (std::vector<int>{999}));
  EXPECT_TRUE(netErrors.empty());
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
  EXPECT_EQ(last->connects, 0);
}

TEST_F(StartModesTest, ServerMatchWithoutServiceDoesNotWaitForever) {
  emu::setNetPlayMaker(nullptr);
  start("FBA", R"(,"startMode":7)");
  EXPECT_TRUE(mgr->isNetReady());
  EXPECT_TRUE(runToGame());
}

TEST_F(StartModesTest, LanHostWaitsForPeerAndLeavingStopsTheLoadingThread) {
  start("FBA", R"(,"startMode":1,"serverPort":"6100")", false);
  ASSERT_TRUE(st::waitFor([this] { return last && last->isAccepting(); }));
  EXPECT_FALSE(mgr->romLoaded());
  mgr->update();
  EXPECT_EQ(mgr->state(), EMU_STATE_LOADING);
  int ends = 0;
  emu::setDirectorEnd([&ends] { ++ends; });
  mgr->ExitEmu();
  emu::setDirectorEnd(nullptr);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(last->isAccepting());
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

}  // namespace
