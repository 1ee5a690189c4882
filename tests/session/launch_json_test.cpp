/*
 * Starts sessions from hand-written launch JSON and checks what ends up in the manager, the room,
 * the own player's record and the launch config. A test passes its texts through st::launch, then
 * reads the result back from two singletons, EmuManager and EmuPlayerManager. Since those outlive
 * a test, the session is reset before and after it, and the tables reset again between their rows.
 * The last test skips the JSON and feeds the name and value arrays straight to
 * emu::initLaunchConfig.
 */
#include <gtest/gtest.h>

#include "android/alog.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session/LaunchNatives.h"
#include "session/PSPEngine.h"
#include "session_env.h"

namespace {

class LaunchJsonTest : public ::testing::Test {
 protected:
  void SetUp() override { st::resetSession(); }
  void TearDown() override { st::resetSession(); }
  // The mode travels in the launch pairs and not in the JSON, so "{}" is enough for a launch that
  // only depends on the mode.
  void run(const std::string& mode, const std::string& json) { st::launch({{"gameMode", mode}}, json); }
  EmuManager* mgr = EmuManager::Instance();
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  // Returned by value: each call takes a new copy, so a check made after another launch doesn't
  // see the earlier room.
  _EMU_ROOM_INFO room() { return roster->copyRoom(); }
};

TEST_F(LaunchJsonTest, CommonKeysWithDefaults) {
  run("FBA", R"({"romPath":"/r/kof","startMode":0,"gameID":"1286348009","ugcPath":"/u/kof"})");
  EXPECT_EQ(mgr->romPath(), "/r/kof");
  EXPECT_EQ(room().gameMode, "FBA");
  EXPECT_EQ(room().gameID, 1286348009);
  EXPECT_EQ(room().romExt, ".zip");
  EXPECT_EQ(room().groupId, 10000);
  EXPECT_EQ(room().rankingID, "10000");
  EXPECT_EQ(roster->copyOwnPlayer().userName, "ZELK47");
  EXPECT_EQ(mgr->cheatEnable(), 1);
  EXPECT_EQ(mgr->getEmuConfig()->getString("default", "ugcPath"), "/u/kof");
  EXPECT_EQ(mgr->getEmuConfig()->getString("default", "romPath"), "/r/kof");
  EXPECT_TRUE(mgr->isNetReady());
  EXPECT_FALSE(mgr->isNetActive());
  EXPECT_EQ(mgr->netSaveSuffix(), "_lob");
  ASSERT_NE(EngineFactory::getFactory()->getCurEngine(), nullptr);
  EXPECT_EQ(mgr->engine(), EngineFactory::getFactory()->getCurEngine());
}

// startMode comes quoted and serverPort bare, the reverse of other launches here. The userID needs
// more than 32 bits, so a narrower read would show. gametype 257 is 0x101, which leaves 1.
TEST_F(LaunchJsonTest, NumbersAndTextsAreReadEitherWay) {
  run("FC", R"({"startMode":"2","serverIP":"10.0.0.1","serverPort":6000,"userID":123456789012,
               "tourist":1,"gametype":257,"vipLevel":3})");
  EXPECT_EQ(mgr->getStartMode(), 2);
  EXPECT_EQ(room().serverIP, "10.0.0.1");
  EXPECT_EQ(room().serverPort, 6000);
  EXPECT_EQ(roster->copyOwnPlayer().userID, 123456789012ull);
  EXPECT_EQ(roster->copyOwnPlayer().tourist, 1);
  EXPECT_EQ(room().gametype, 1);  // low byte
  EXPECT_EQ(roster->copyOwnPlayer().vip, 3);
  EXPECT_EQ(roster->getOwnSeat(), 1);
  EXPECT_TRUE(mgr->isNetActive());
}

// Empty items are skipped and don't count, so "7,,8" gives two addresses. The list stops at four:
// of "1,2,3,4,5,6" the 5 and 6 are dropped.
TEST_F(LaunchJsonTest, RamCheckList) {
  struct Case {
    const char* value;
    int count;
    std::vector<int> addr;
  } cases[] = {
      {"123,456", 2, {123, 456}},
      {"", 0, {}},
      {"1,2,3,4,5,6", 4, {1, 2, 3, 4}},
      {"7,,8", 2, {7, 8}},
  };
  for (const Case& c : cases) {
    st::resetSession();
    run("FBA", std::string(R"({"ramCheck":")") + c.value + "\"}");
    // Must hold before the loop below, which uses the expected count to index the addresses.
    ASSERT_EQ(mgr->ramCheckCount(), c.count) << c.value;
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(mgr->ramCheckAddr()[i], c.addr[i]) << c.value;
  }
}

// In mode 7 udpport falls back to serverPort (7000) unless the JSON names one (99). Mode 8 stays
// at two players although 4 is asked for, while mode 10 takes the 3 it is given. Mode 11 gets 5369
// without any port in the JSON.
TEST_F(LaunchJsonTest, StartModeTable) {
  struct Case {
    int mode;
    const char* extra;
    int gamePlayers;
    int udpport;
    bool netReady;
    bool netActive;
  } cases[] = {
      {0, "", 4, 0, true, false},
      {1, R"(,"serverPort":"7000")", 4, 0, true, true},
      {7, R"(,"serverPort":"7000")", 4, 7000, false, true},
      {7, R"(,"serverPort":"7000","udpport":99)", 4, 99, false, true},
      {8, R"(,"gamePlayers":4)", 2, 0, false, true},
      {9, "", 2, 0, false, true},
      {10, R"(,"gamePlayers":3)", 3, 0, false, true},
      {11, "", 4, 5369, false, true},
      {13, R"(,"serverPort":"6100")", 4, 0, true, false},
      {15, R"(,"netState":"/r/a.rec")", 4, 0, true, false},
  };
  for (const Case& c : cases) {
    st::resetSession();
    run("FBA", "{\"startMode\":" + std::to_string(c.mode) + c.extra + "}");
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(room().gamePlayers, c.gamePlayers);
    EXPECT_EQ(room().udpport, c.udpport);
    EXPECT_EQ(mgr->isNetReady(), c.netReady);
    EXPECT_EQ(mgr->isNetActive(), c.netActive);
  }
  // Relies on the mode 15 row being last: the reset stands at the head of the loop, so that launch
  // is still in place here.
  EXPECT_EQ(mgr->netState(), "/r/a.rec");
}

TEST_F(LaunchJsonTest, RoomKeysAndSeatNames) {
  run("FBA_V2", R"({"startMode":8,"porder":1,"p1Name":"a","roomID":"77","roomSilent":1,"RoomMode":1,
                   "serverIP":")" + std::string(300, 'x') + R"("})");
  EXPECT_EQ(room().seats[0].userName, "a");
  // Only p1Name was given; a seat without a name reads as the text "null", not as an empty string.
  EXPECT_EQ(room().seats[1].userName, "null");
  EXPECT_EQ(room().roomID, 77);
  EXPECT_EQ(room().roomSilent, 1);
  EXPECT_EQ(room().RoomMode, 1);
  EXPECT_EQ(room().tcptype, 1);
  // The 300 characters sent are cut to 255.
  EXPECT_EQ(room().serverIP.size(), 255u);
  EXPECT_EQ(roster->getOwnSeat(), 1);
  EXPECT_TRUE(roster->autoCoin());
  EXPECT_EQ(mgr->netSaveSuffix(), "_lob_2");
}

// The second bad text is valid JSON but an array, not an object, and is refused just like the one
// that doesn't parse.
TEST_F(LaunchJsonTest, BadJsonChangesNothing) {
  run("FBA", R"({"romPath":"/r/one","startMode":3})");
  st::launch({}, "{not json");
  st::launch({}, "[1,2]");
  EXPECT_EQ(mgr->romPath(), "/r/one");
  EXPECT_EQ(mgr->getStartMode(), 3);
}

TEST_F(LaunchJsonTest, PspRunnerAndIsoExtension) {
  run("PSP", "{}");
  EXPECT_EQ(room().romExt, ".iso");
  EXPECT_NE(dynamic_cast<AndroidPSPEngine*>(mgr->engine()), nullptr);
}

TEST_F(LaunchJsonTest, TokensStayOutOfTheLog) {
  // Has to exist before the launch, or the lines logged while the JSON is read would be missed.
  pf::LogTap tap;
  run("FBA", R"({"token":"s3cr3t","userName":"n","x":{"token" : "t2"}})");
  EXPECT_FALSE(tap.contains("s3cr3t"));
  EXPECT_FALSE(tap.contains("t2"));
  EXPECT_TRUE(tap.contains("\"token\":\"***\""));
  EXPECT_EQ(roster->copyOwnPlayer().token, "s3cr3t");
  // A number is masked too and becomes quoted text. The word "token" as a value, not a key, is
  // left alone.
  EXPECT_EQ(emu::maskTokens(R"({"token": 12, "a":"token"})"), R"({"token": "***", "a":"token"})");
}

TEST_F(LaunchJsonTest, LaunchValuesStopAtTheShorterArray) {
  // Three names and two values: appPath has no partner and must not be created, not even empty.
  // The call below has the surplus on the value side.
  emu::initLaunchConfig({"gameMode", "romPath", "appPath"}, {"FC", "/r/x"});
  EmuConfig* c = mgr->getEmuConfig();
  EXPECT_EQ(c->getString("default", "gameMode"), "FC");
  EXPECT_EQ(c->getString("default", "romPath"), "/r/x");
  EXPECT_FALSE(c->isExist("default", "appPath"));
  emu::initLaunchConfig({"a"}, {"1", "2", "3"});
  EXPECT_EQ(c->getString("default", "a"), "1");
}

}  // namespace
