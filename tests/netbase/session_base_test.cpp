// The netplay session base against the scripted test server over 127.0.0.1: hello and its result,
// battle start, pings and their statistics, state requests and transfers, the RAM check, server
// refusals, link loss, teardown while the receive thread is busy, the battle log and the delay
// report, and malformed input from the server.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>

#include "../common/net_util.h"
#include "android/alog.h"
#include "engine/uiqueue.h"
#include "java/javacall.h"
#include "netplay/CEnDeCode.h"
#include "npserver.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/FileUtils.h"
#include "../common/menu_probe.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "test_net.h"
#include "testcore.h"

namespace {

using tnet::le32;
using tnet::le64;

// The same two identities appear as text in the JSON that launch() builds ("1001" and "77"). The
// tests compare these constants with the 64-bit fields of the hello and the ping, so both places
// must change together.
const uint64_t kUser = 1001;
const uint64_t kRoom = 77;

// Fixture for one session against one scripted server. The usual path is launch(), startServer(),
// a reply rule for the hello, makeNet(), connect(), then runUntil() until the wanted state shows.
// SetUp() already runs fresh(); table tests run it again at the top of each case, so that
// counters, dialogs and Java calls of one case do not leak into the next.
class NetBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ROM has to be on disk before fresh() loads it from rom + ".zip". The log folder is made
    // here because the battle log tests read dir/log/4242.txt.
    rom = st::writeRom(dir, "game");
    mkdir(dir.file("log").c_str(), 0755);
    fresh();
  }
  void installHub() {
    // The old stage is destroyed first: reset(new ...) alone would build the new one while the old
    // one still exists. Clearing the tap makes dialogs() start from nothing for this session.
    menu.reset();
    menu.reset(new probe::MenuStage);
    tap.clear();
  }
  // A second session inside one test (table cases).
  void fresh() {
    // The server is stopped before the session state goes, so it sends nothing into the reset. On
    // the call from SetUp() there is no server yet; later the stopped object stays until
    // startServer() replaces it.
    if (server) server->stop();
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    ASSERT_EQ(mirel_emu_loadRom((rom + ".zip").c_str(), ""), 0);
    installHub();
    pf::java::Sink::clear();
  }
  void TearDown() override {
    menu.reset();
    st::resetSession();
    pf::java::Sink::clear();
    // The key is set through the class and not through a session, so a test that used another key,
    // such as 12345, would otherwise hand it on to the next test.
    CEnDeCode::SetKey(CEnDeCode::kDefaultKey);
  }

  // Launch values and JSON of a session in the given start mode against the server.
  void launch(int mode, const std::string& extraJson = "",
              std::vector<std::pair<std::string, std::string>> values = {}) {
    // The list is taken by value, so these additions stay local. They come after the caller's own
    // pairs.
    values.push_back({"gameMode", "FBA"});
    values.push_back({"appPath", dir.path() + "/"});
    // extraJson is pasted straight after the last member and must therefore bring its own leading
    // comma, as in ",\"roomSilent\":1". The serverPort of 1 is just filler for these tests:
    // connect() passes the real port itself.
    st::launch(values, "{\"romPath\":\"" + rom + "\",\"startMode\":" + std::to_string(mode) +
                           ",\"userID\":\"1001\",\"roomID\":\"77\",\"gameID\":\"5\",\"clientIp\":\"10.1.2.3\"" +
                           ",\"serverIP\":\"127.0.0.1\",\"serverPort\":\"1\",\"porder\":0" + extraJson + "}");
  }
  bool startServer(npsrv::Options o = npsrv::Options()) {
    server.reset(new npsrv::Server(o));
    return server->start();
  }
  // A session registered with the session manager (which owns and deletes it).
  TestNet* makeNet() {
    // The pointer handed back is borrowed. Tests may call Disconnect() on it but must not delete
    // it or put it in a unique_ptr; a second session in the same test is created directly instead.
    TestNet* n = new TestNet;
    mgr->setNetPlayForTest(n);
    return n;
  }
  void connect(TestNet* n, int port = -1) {
    std::string host = "127.0.0.1";
    // A negative port means the port of the running server. With an explicit port the server
    // pointer is not touched, which the LAN tests and the refused connect need because they have
    // no server at that moment.
    n->Connect(&host[0], uint16_t(port < 0 ? server->port() : port), nullptr, 0);
  }
  // Drives the session as the runner does until pred holds.
  bool runUntil(TestNet* n, const std::function<bool()>& pred, int ms = 3000) {
    // Update(0) runs before each look at pred, so pred sees the effect of the frame just made. Use
    // st::waitFor directly when a test has to show that the receive thread did something without a
    // frame step.
    return st::waitFor(
        [&] {
          n->Update(0);
          return pred();
        },
        ms);
  }
  std::vector<int> dialogs() {
    // Exec() comes first so that the manager can act on what is pending before the log is read.
    // Reading does not use the entries up: a later call returns the earlier dialogs again, which
    // is how the tests notice one shown twice.
    mgr->Exec();
    return probe::netDialogs(tap);
  }
  std::vector<npsrv::Received> receivedOf(uint16_t cmd) {
    std::vector<npsrv::Received> out;
    for (auto& r : server->received())
      if (r.cmd == cmd) out.push_back(r);
    return out;
  }
  // The server sends a HEART marker after everything it was asked before, and the session answers
  // with its own HEART: once that arrives, whatever the session sent before it has arrived too.
  bool roundTrip(TestNet* n, int marker) {
    // This backs up checks that something was not sent: one TCP stream keeps its order, so once
    // the marker is in, a count of 0 is final and not just early. A marker must be new for the
    // connection, or an earlier HEART would satisfy the wait. No Update() is run here.
    n->sendHeart(marker);
    return server->waitFor(
        [&] {
          for (auto& r : receivedOf(CMD_HEART))
            if (int(le32(r.body, 0)) == marker) return true;
          return false;
        },
        3000);
  }
  npsrv::Options nonMasterServer(int seat = 1) {
    npsrv::Options o;
    // With the automatic answer off, the hello stays unanswered until the test scripts a reply
    // with onCommand(), which is what keeps this session from being made master as the first user.
    o.answerHello = false;
    return o;
  }
  void answerAsNonMaster(int seat = 1) {
    // The result names user 999 and not kUser, so the session takes the seat without becoming
    // master.
    server->onCommand(CMD_HELLO, {npsrv::send(npsrv::helloRes(seat, 999, "{}"))});
  }
  // A room session (start mode 8) that the test server took in as the given seat, not the master,
  // waiting for its battle; null when it did not get there.
  TestNet* waitingSession(int seat) {
    launch(8);
    if (!startServer(nonMasterServer())) return nullptr;
    // The rule needs the server object and must be in place before the hello goes out, so it
    // stands between startServer() and connect().
    answerAsNonMaster(seat);
    TestNet* net = makeNet();
    connect(net);
    return runUntil(net, [&] { return net->state() == NETPLAY_STATE_WAITING; }) ? net : nullptr;
  }
  std::vector<pf::java::Call> delayReports() {
    std::vector<pf::java::Call> out;
    // The sink keeps calls until fresh() clears it, so the number of entries here is the number of
    // reports since the session of this case began.
    for (auto& c : pf::java::Sink::calls())
      if (c.name == "delayStatistics") out.push_back(c);
    return out;
  }

  // Members are destroyed in reverse order, so the folder declared first outlives the server and
  // the menu stage. TearDown() has already reset the session by then.
  st::TempDir dir;
  std::string rom;
  EmuManager* mgr = EmuManager::Instance();
  std::unique_ptr<npsrv::Server> server;
  pf::LogTap tap;
  std::unique_ptr<probe::MenuStage> menu;
  std::vector<std::string> tipTexts() const { return menu->toastTexts(); }
};

// --- hello, key setting, hello result ------------------------------------------------------------

TEST_F(NetBaseTest, HelloCarriesIdentitiesAndTheMasterStartsOnTheNextUpdate) {
  // The setting counts only when the whole text is a number: "-77" gives -77, while "12ab" falls
  // back to the default key and is not read as 12. The server gets the expected key, so a wrong
  // choice by the session would spoil the hello it decodes.
  struct Case {
    const char* setting;  // nullptr: absent
    int serverKey;
  } cases[] = {{nullptr, CEnDeCode::kDefaultKey}, {"12345", 12345}, {"-77", -77}, {"12ab", CEnDeCode::kDefaultKey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(absent)");
    fresh();
    std::vector<std::pair<std::string, std::string>> values;
    if (c.setting) values.push_back({NetPlay::kNetKeySetting, c.setting});
    launch(7, "", values);
    npsrv::Options o;
    o.key = c.serverKey;
    ASSERT_TRUE(startServer(o));
    TestNet* net = makeNet();
    EXPECT_FALSE(mgr->isNetReady());
    connect(net);
    EXPECT_TRUE(net->connected());
    ASSERT_TRUE(server->waitForCount(CMD_HELLO, 1, 3000));
    auto hello = receivedOf(CMD_HELLO)[0];
    // len counts two bytes more than the body. The body is 4 bytes, three 8-byte identities up to
    // offset 28, one seat byte at 28 and 31 digest bytes from 29 to 59, which makes 60.
    EXPECT_EQ(hello.len, 62u);
    ASSERT_EQ(hello.body.size(), 60u);
    EXPECT_EQ(le32(hello.body, 0), 3u);
    EXPECT_EQ(le64(hello.body, 4), kUser);
    EXPECT_EQ(le64(hello.body, 12), 5u);
    EXPECT_EQ(le64(hello.body, 20), kRoom);
    EXPECT_EQ(int8_t(hello.body[28]), 0);
    // No net start state in this mode: the digest characters are zeros.
    for (size_t i = 29; i < 60; ++i) EXPECT_EQ(hello.body[i], 0) << i;
    // The server makes the first hello's user the master: TCP master sends game start and starts.
    ASSERT_TRUE(server->waitForCount(CMD_GAME_START, 1, 3000));
    // The game start message above arrived without a single Update() from this test, but the start
    // of play itself waits for one. That keeps work on the core away from the receive thread.
    ASSERT_TRUE(runUntil(net, [&] { return net->starts.load() == 1; }));
    EXPECT_TRUE(net->startOffReceiveThread.load());
    EXPECT_EQ(net->state(), NETPLAY_STATE_RUNNING);
    EXPECT_TRUE(net->master());
    EXPECT_TRUE(mgr->isNetReady());
    server->stop();
  }
}

TEST_F(NetBaseTest, NonMasterHelloResultWaitsAndTakesItsSeat) {
  TestNet* net = waitingSession(1);
  ASSERT_NE(net, nullptr);
  EXPECT_FALSE(net->master());
  EXPECT_EQ(net->ownSeat(), 1);
  // The seat is held twice, in the session and in the shared player manager, and both must follow
  // the server's result.
  EXPECT_EQ(EmuPlayerManager::getInstance()->getOwnSeat(), 1);
  EXPECT_TRUE(mgr->isNetReady());
  // After the round trip the zero count of game start messages below is final: a session that is
  // not the master must not send one.
  EXPECT_TRUE(roundTrip(net, 1));
  EXPECT_EQ(server->count(CMD_GAME_START), 0);
  EXPECT_EQ(net->starts.load(), 0);
}

TEST_F(NetBaseTest, RefusedHelloResultTakesNoSeatAndEndsInTheModesDialog) {
  // Each message breaks at another stage of reading: seat 5 is out of range, the JSON ends inside
  // an array, the third body has 4 bytes where the 8-byte user belongs, and the last announces
  // 5000 text bytes but carries 2.
  struct Case {
    const char* name;
    npsrv::Msg msg;
  } cases[] = {
      {"seat above 3", npsrv::helloRes(5, 999, "{}")},
      {"room text does not parse", npsrv::helloRes(1, 999, "{\"seat\":[1,")},
      {"truncated body", npsrv::custom(CMD_HELLO_RES, npsrv::Body().u8(1).i32(7))},
      {"text count beyond the frame", npsrv::custom(CMD_HELLO_RES, npsrv::Body().u8(1).i64(999).i32(5000).raw("{}", 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    launch(7);
    ASSERT_TRUE(startServer(nonMasterServer()));
    server->onCommand(CMD_HELLO, {npsrv::send(c.msg)});
    TestNet* net = makeNet();
    // This tap hides the fixture's tap inside the loop and sees only lines logged from here on.
    // dialogs() still reads the fixture's one.
    pf::LogTap tap;
    connect(net);
    ASSERT_TRUE(st::waitFor([&] { return tap.contains("handleHelloRes json error") || tap.contains("bad CMD_HELLO_RES"); }));
    ASSERT_TRUE(st::waitFor([&] { return net->state() == NETPLAY_STATE_ERROR; }));
    // A refusal also finishes the network step, so whoever waits for readiness goes on and meets
    // the error. The seats stay 0 even for the messages that carry a valid seat 1: no seat is
    // taken from a message that fails later on.
    EXPECT_TRUE(mgr->isNetReady());
    EXPECT_EQ(net->ownSeat(), 0);
    EXPECT_EQ(EmuPlayerManager::getInstance()->getOwnSeat(), 0);
    // The next frame tears down and shows the server match's dialog, once.
    net->Update(0);
    net->Update(0);
    EXPECT_FALSE(net->connected());
    EXPECT_EQ(dialogs(), std::vector<int>{63});
    server->stop();
  }
}

// --- battle start --------------------------------------------------------------------------------

TEST_F(NetBaseTest, BattleStartLoadsTheNetStartStateOnTheRunnerNotTheReceiveThread) {
  for (int i = 0; i < 12; ++i) mirel_emu_coreLoop(1, 1);
  int size = 0;
  unsigned char* state = mirel_emu_saveStateBuff(&size);
  ASSERT_NE(state, nullptr);
  // The 3 in the entry name matches the last argument of battleStartNotify below, which the
  // session reports as robot(). The state is copied into a string by its length, because it is
  // binary and may contain zero bytes.
  st::writeZip(rom + ".net", "game_3.net", std::string(reinterpret_cast<char*>(state), size));
  launch(7);
  ASSERT_TRUE(startServer(nonMasterServer()));
  server->onCommand(CMD_HELLO, {npsrv::send(npsrv::helloRes(0, 999, "{}")),
                                npsrv::send(npsrv::battleStartNotify(4, 11, 6, 4242, 2, 1, 3))});
  TestNet* net = makeNet();
  // The counter runs on across sessions, so the test compares with the value from before the
  // connect.
  int loadsBefore = st::coreCount("emu_LoadStateBuff_FileData");
  connect(net);
  ASSERT_TRUE(st::waitFor([&] { return net->battleNo() == 4242; }));
  EXPECT_EQ(net->robot(), 3);
  // Received and read; the core has not been touched yet.
  EXPECT_EQ(st::coreCount("emu_LoadStateBuff_FileData"), loadsBefore);
  EXPECT_EQ(net->starts.load(), 0);
  // The first Update() after the notification performs the load and the start together, which is
  // why both counts move only now.
  ASSERT_TRUE(runUntil(net, [&] { return net->starts.load() == 1; }));
  EXPECT_EQ(st::coreCount("emu_LoadStateBuff_FileData"), loadsBefore + 1);
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(NetBaseTest, BattleStartWithoutTheNetStartStateShowsDialog60) {
  launch(7);
  ASSERT_TRUE(startServer(nonMasterServer()));
  // The last argument is 9 and no archive was written for the ROM, so there is nothing to load.
  // The session must then stay in the waiting state, and a further frame must not start play from
  // the wrong state.
  server->onCommand(CMD_HELLO, {npsrv::send(npsrv::helloRes(0, 999, "{}")),
                                npsrv::send(npsrv::battleStartNotify(4, 11, 6, 4242, 2, 0, 9))});
  TestNet* net = makeNet();
  connect(net);
  ASSERT_TRUE(st::waitFor([&] { return net->battleNo() == 4242; }));
  ASSERT_TRUE(st::waitFor([&] { return !dialogs().empty(); }));
  EXPECT_EQ(probe::netDialogs(tap), std::vector<int>{60});
  net->Update(0);
  EXPECT_EQ(net->starts.load(), 0);
  EXPECT_EQ(net->state(), NETPLAY_STATE_WAITING);
}

// --- pings -----------------------------------------------------------------------------------------

TEST_F(NetBaseTest, PingEchoMeasuresAndFeedsTheStatistics) {
  launch(7);
  ASSERT_TRUE(startServer(nonMasterServer()));
  answerAsNonMaster(0);
  TestNet* net = makeNet();
  connect(net);
  ASSERT_TRUE(runUntil(net, [&] { return net->state() == NETPLAY_STATE_WAITING; }));
  net->sendPing();
  net->sendPing();
  // Sequences count from 0, so the answer to the second ping has number 1. The echo is handled
  // without Update(), so a plain wait is enough.
  ASSERT_TRUE(st::waitFor([&] { return net->lastAnswered() == 1; }));
  auto pings = receivedOf(CMD_PING);
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(le64(pings[0].body, 0), kUser);
  EXPECT_EQ(le64(pings[0].body, 8), kRoom);
  EXPECT_EQ(le32(pings[0].body, 16), 16u);
  EXPECT_EQ(le32(pings[1].body, 20), 1u);
  int p = net->ping();
  EXPECT_GE(p, 0);
  EXPECT_LT(p, 1000);
  // One measured value has to appear in three places: the session's ping, the own player's record
  // and the history slot of its sequence.
  EXPECT_EQ(EmuPlayerManager::getInstance()->getOwnPlayer()->ping, p);
  EXPECT_EQ(net->pingsSent(), 2);
  EXPECT_GE(net->delaySum(), 0);
  EXPECT_EQ(net->history(1), p);
}

TEST_F(NetBaseTest, UnansweredPingsRaiseTheSentPingAndCapIt) {
  launch(7);
  npsrv::Options o = nonMasterServer();
  // Without echoes the number of unanswered pings only grows. Ping 9 carries 9000; ping 10 would
  // carry 10000 and is held at 9999, and so is the value in the seat's record.
  o.echoPing = false;
  ASSERT_TRUE(startServer(o));
  answerAsNonMaster(0);
  TestNet* net = makeNet();
  connect(net);
  ASSERT_TRUE(runUntil(net, [&] { return net->state() == NETPLAY_STATE_WAITING; }));
  for (int i = 0; i < 12; ++i) net->sendPing();
  ASSERT_TRUE(server->waitForCount(CMD_PING, 12, 3000));
  auto pings = receivedOf(CMD_PING);
  // Ping k goes out with k unanswered before it: 0, 0 (one outstanding), 2000, 3000, ... 9999.
  int expected[] = {0, 0, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 9999, 9999};
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(int(le32(pings[size_t(k)].body, 20)), k) << k;
    EXPECT_EQ(int(le32(pings[size_t(k)].body, 24)), expected[k]) << k;
  }
  EXPECT_EQ(EmuPlayerManager::getInstance()->getRoom()->seats[0].ping, 9999);
}

TEST_F(NetBaseTest, FrameTestServerPingsAreClampedAndOnlyLowSequencesEnterTheHistory) {
  launch(7);
  ASSERT_TRUE(startServer(nonMasterServer()));
  answerAsNonMaster(0);
  TestNet* net = makeNet();
  connect(net);
  ASSERT_TRUE(runUntil(net, [&] { return net->state() == NETPLAY_STATE_WAITING; }));
  int64_t now = ticker();
  pf::LogTap tap;
  // Times are in microseconds. Subtracting INT64_MIN from the present time would overflow a signed
  // 64-bit value, so that stamp has to be caught before the difference is taken.
  server->now({npsrv::send(npsrv::frameTestServer(250, now - 12000000)),  // 12 s ago: 9999
               npsrv::send(npsrv::frameTestServer(4, now + 5000000)),     // from the future: 0
               npsrv::send(npsrv::frameTestServer(5, INT64_MIN)),         // absurd: 9999, no overflow
               npsrv::send(npsrv::frameTest(7, 345, now)),                // the peer's ping for seat 1
               npsrv::send(npsrv::frameTestServer(-1, now))});            // negative sequence: dropped
  // The messages are handled in order, so the log line of the last one shows that the four before
  // it are done and the sums can be read.
  ASSERT_TRUE(st::waitFor([&] { return tap.contains("bad CMD_FRAME_TEST_SERVER frame dropped"); }));
  // Sequence 250 counts in the sum although it is too high for the history, while the dropped
  // sequence -1 adds nothing: 9999 + 0 + 9999 = 19998.
  EXPECT_EQ(net->delaySum(), 9999 + 0 + 9999);
  EXPECT_EQ(net->delayMax(), 9999);
  EXPECT_EQ(net->history(4), 0);
  EXPECT_EQ(net->history(5), 9999);
  EXPECT_EQ(EmuPlayerManager::getInstance()->getRoom()->seats[0].ping, 9999);
  EXPECT_EQ(EmuPlayerManager::getInstance()->getRoom()->seats[1].ping, 345);
}

// --- battle log and delay report ---------------------------------------------------------------------

class BattleReportTest : public NetBaseTest {
 protected:
  // A server match with a battle number, `pings` pings sent unanswered and three frame tests
  // answered (9999, 0, 9999 ms).
  TestNet* playMatch(int pings, int mode = 7) {
    // This helper returns a value, and ASSERT macros need a void function, so its checks are
    // EXPECTs and it goes on after a failure.
    launch(mode);
    npsrv::Options o = nonMasterServer();
    o.echoPing = false;
    EXPECT_TRUE(startServer(o));
    server->onCommand(CMD_HELLO, {npsrv::send(npsrv::helloRes(0, 999, "{}")),
                                  npsrv::send(npsrv::battleStartNotify(4, 11, 6, 4242, 2, 0, 1))});
    TestNet* net = makeNet();
    connect(net);
    EXPECT_TRUE(st::waitFor([&] { return net->battleNo() == 4242; }));
    for (int i = 0; i < pings; ++i) net->sendPing();
    int64_t now = ticker();
    pf::LogTap tap;
    server->now({npsrv::send(npsrv::frameTestServer(0, now - 20000000)),
                 npsrv::send(npsrv::frameTestServer(1, now + 1000000)),
                 npsrv::send(npsrv::frameTestServer(2, now - 20000000))});
    // All three answers must be in before a caller disconnects, since the report is built from
    // these sums. Their total is 19998 whatever number of pings was sent.
    EXPECT_TRUE(st::waitFor([&] { return tap.count("NETPLAY", 0, "handleFrameTestServer") == 3; }));
    if (mode == 7) {
      EXPECT_EQ(net->delaySum(), 19998);
    }
    return net;
  }
  std::string logPath() { return dir.path() + "/log/4242.txt"; }
};

TEST_F(BattleReportTest, DisconnectWritesTheBattleLogAndReportsTheDelayOnce) {
  TestNet* net = playMatch(3);
  net->Disconnect();
  // The lines follow the notification (4, 11, 6, 4242, 2, ...): current area 4, province 11,
  // battle area 6, battle number 4242, net type 2. The average divides by pings sent: 19998 / 3 =
  // 6666.
  EXPECT_EQ(st::readFile(logPath()),
            "version=1.0\nbattle_no=4242\nuserid=1001\nroomid=77\nprovince=11\ncurrent_area=4\n"
            "battle_area=6\nnet_type=2\nprotocol=TCP\nping.0=9999\nping.1=0\nping.2=9999\n");
  auto reports = delayReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].sig, "(Ljava/lang/String;)V");
  ASSERT_EQ(reports[0].args.size(), 1u);
  EXPECT_EQ(reports[0].args[0], "{\"IP\":\"10.1.2.3\",\"delay_avg\":6666,\"delay_max\":9999,\"roomID\":77,"
                                "\"logFile\":\"" + logPath() + "\"}");
  // A second disconnect (the session manager's exit after the service's own) reports nothing.
  net->Disconnect();
  EXPECT_EQ(delayReports().size(), 1u);
}

TEST_F(BattleReportTest, LogLinesStopAtTwoHundredPings) {
  TestNet* net = playMatch(250);
  net->Disconnect();
  std::string log = st::readFile(logPath());
  // Lines run from ping.0 to ping.199, and a ping without an answer is written as 0. The average
  // still uses all 250 pings, and the integer division cuts 79.99 to 79.
  EXPECT_NE(log.find("ping.199=0\n"), std::string::npos);
  EXPECT_EQ(log.find("ping.200="), std::string::npos);
  ASSERT_EQ(delayReports().size(), 1u);
  EXPECT_NE(delayReports()[0].args[0].find("\"delay_avg\":79,"), std::string::npos);  // 19998 / 250
}

TEST_F(BattleReportTest, ASessionAlreadyTornDownByUpdateIsStillReported) {
  TestNet* net = playMatch(2);
  server->now({npsrv::drop()});
  // Here Update() has closed the link before Disconnect() is called. The report must therefore not
  // depend on a connection that is still open; with two pings the average is 19998 / 2 = 9999.
  ASSERT_TRUE(runUntil(net, [&] { return !net->connected(); }));
  net->Disconnect();
  ASSERT_EQ(delayReports().size(), 1u);
  EXPECT_NE(delayReports()[0].args[0].find("\"delay_avg\":9999,"), std::string::npos);
  EXPECT_NE(st::readFile(logPath()).find("ping.1=0\n"), std::string::npos);
}

TEST_F(BattleReportTest, NoPingsOrAnotherModeWritesNothing) {
  // Mode 7 runs with no pings, where an average would divide 19998 by zero. Mode 8 runs with
  // three, so there it is the mode alone that holds the report back.
  for (int mode : {7, 8}) {
    SCOPED_TRACE(mode);
    fresh();
    TestNet* net = playMatch(mode == 7 ? 0 : 3, mode);
    net->Disconnect();
    EXPECT_TRUE(delayReports().empty());
    EXPECT_FALSE(emu::fileExists(logPath()));
    server->stop();
  }
}

// --- state requests and transfer ---------------------------------------------------------------

TEST_F(NetBaseTest, StateRequestReachesTheMasterAndItsStateLoadsAtTheRequester) {
  launch(8);
  npsrv::Options o;
  // The server passes these two commands on between the players, so the request of b reaches a and
  // the state of a comes back to b.
  o.relay = {CMD_LOAD_STATE, CMD_SAVED_STATE};
  ASSERT_TRUE(startServer(o));
  TestNet* a = makeNet();  // the first hello's user: master
  connect(a);
  ASSERT_TRUE(runUntil(a, [&] { return a->starts.load() == 1; }));
  ASSERT_TRUE(a->master());
  // The second player of the room, in the same process.
  {
    EmuPlayerManager* r = EmuPlayerManager::getInstance();
    // The receive thread of the first session is running, so the shared player data is changed
    // under its lock. The change must precede the second connect, whose hello then goes out as
    // user 2002 in seat 1. The block frees the lock before that connect.
    std::lock_guard<std::recursive_mutex> l(r->mutex());
    r->getOwnPlayer()->userID = 2002;
    r->setOwnSeat(1);
  }
  // The manager owns just the first session. This one belongs to the test, which disconnects it at
  // the end.
  std::unique_ptr<TestNet> b(new TestNet);
  connect(b.get());
  ASSERT_TRUE(runUntil(b.get(), [&] { return b->state() == NETPLAY_STATE_WAITING; }));
  ASSERT_FALSE(b->master());
  a->setFrames(37, 37);

  b->sendLoadState(1);
  EXPECT_TRUE(b->loadPending());
  b->sendLoadState(1);  // already waiting: not sent twice
  // The request is noted on arrival and answered in the frame step of the master, so it is a that
  // must be driven here and not b.
  ASSERT_TRUE(runUntil(a, [&] { return a->afterSends.load() == 1; }));
  EXPECT_FALSE(a->stateRequested());
  ASSERT_TRUE(server->waitForCount(CMD_SAVED_STATE, 1, 3000));
  auto saved = receivedOf(CMD_SAVED_STATE)[0];
  // The body is the frame number, the length and then the state: 4 + 4 + 65536 bytes.
  EXPECT_EQ(int(le32(saved.body, 0)), 37);
  EXPECT_EQ(le32(saved.body, 4), 65536u);
  EXPECT_EQ(saved.body.size(), 8u + 65536u);
  EXPECT_EQ(server->count(CMD_LOAD_STATE), 1);

  // Both sessions work on one core in this process. Moving its frame to 5 makes the 37 read from
  // its memory below proof that the state was really loaded.
  mirel_emu_setFrame(5);
  ASSERT_TRUE(runUntil(b.get(), [&] { return b->afterLoads.load() == 1; }));
  EXPECT_EQ(b->netFrame(), 37);
  EXPECT_FALSE(b->loadPending());
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_FRAME, 4), 37u);
  b->Disconnect();
}

TEST_F(NetBaseTest, MalformedSavedStatesAreDroppedUnloaded) {
  // The limits are tried from both sides: 524289 is one byte more than a slot of 524288, and 0 and
  // -8 are not usable lengths. The fourth announces 100 bytes and brings 10.
  struct Case {
    const char* name;
    npsrv::Body body;
  } cases[] = {
      {"length 0", npsrv::Body().i32(3).i32(0)},
      {"length above a state slot", npsrv::Body().i32(3).i32(524289)},
      {"negative length", npsrv::Body().i32(3).i32(-8)},
      {"fewer bytes than announced", npsrv::Body().i32(3).i32(100).raw("0123456789", 10)},
      {"negative frame", npsrv::Body().i32(-4).i32(4).raw("abcd", 4)},
  };
  TestNet* net = waitingSession(1);
  ASSERT_NE(net, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::LogTap tap;
    int loads = st::coreCount("emu_LoadStateBuff");
    server->now({npsrv::send(npsrv::custom(CMD_SAVED_STATE, c.body))});
    // Frames are run while waiting, so a bad state that had been queued for the frame step would
    // be loaded and counted below. The five cases share one session, because a dropped message
    // must leave the link up.
    ASSERT_TRUE(runUntil(net, [&] { return tap.contains("bad CMD_SAVED_STATE frame dropped"); }));
    EXPECT_EQ(st::coreCount("emu_LoadStateBuff"), loads);
    EXPECT_EQ(net->afterLoads.load(), 0);
    EXPECT_TRUE(net->connected());
  }
}

TEST_F(NetBaseTest, PowerRomRestartsTheFrameCountAndDropsTheRestOfTheQueue) {
  TestNet* net = waitingSession(0);
  ASSERT_NE(net, nullptr);
  net->setFrames(300, 280);
  // Being the master makes the state request behind the power message one that this session would
  // serve. That it is neither noted nor answered shows that the queue was emptied.
  net->setMaster(true);
  pf::LogTap tap;
  server->now({npsrv::send(npsrv::powerRom()), npsrv::send(npsrv::loadState(1))});
  // Both frames wait in the queue before the frame step drains it.
  ASSERT_TRUE(st::waitFor([&] { return net->queued() == 2; }));
  ASSERT_TRUE(runUntil(net, [&] { return net->starts.load() == 1; }));
  EXPECT_EQ(net->netFrame(), 0);
  EXPECT_FALSE(net->stateRequested());
  EXPECT_EQ(net->afterSends.load(), 0);
}

// --- RAM check ---------------------------------------------------------------------------------------

TEST_F(NetBaseTest, RamCheckComparesOnlyFramesTheRingStillHolds) {
  struct Case {
    const char* name;
    int frame;
    std::vector<int> values;
    bool loadState;  // LOAD_STATE(1) goes out at once
    bool pending;
  } cases[] = {
      {"confirmed frame, same values", 90, {11, -22}, false, false},
      {"confirmed frame, second value differs", 90, {11, 23}, true, false},
      {"older than the ring", 10, {5, 5}, false, false},
      {"not yet confirmed", 120, {1, 2}, false, true},
      {"more values than watched: the watched ones count", 90, {11, -22, 99}, false, false},
  };
  int addresses[2] = {0x100, 0x102};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    launch(8);
    ASSERT_TRUE(startServer(nonMasterServer()));
    answerAsNonMaster(1);
    TestNet* net = makeNet();
    net->setRamCheckAddr(2, addresses);
    connect(net);
    ASSERT_TRUE(runUntil(net, [&] { return net->state() == NETPLAY_STATE_WAITING; }));
    // The newest frame is 150 and the last confirmed one is 100. Frame 90 can be compared at once,
    // frame 120 has to wait for its confirmation, and frame 10 is too far back to be compared.
    net->setFrames(150, 100);
    net->setRam(0, 90, 11);
    net->setRam(1, 90, -22);
    pf::LogTap tap;
    server->now({npsrv::send(npsrv::ramCheck(c.frame, c.values))});
    ASSERT_TRUE(runUntil(net, [&] { return tap.contains("handleRamCheck len"); }));
    // Most cases expect no state request, and the round trip makes sure that one sent by mistake
    // would have been counted.
    ASSERT_TRUE(roundTrip(net, 9));
    EXPECT_EQ(server->count(CMD_LOAD_STATE), c.loadState ? 1 : 0);
    if (c.loadState) { EXPECT_EQ(receivedOf(CMD_LOAD_STATE)[0].body, std::vector<uint8_t>{1}); }
    EXPECT_EQ(net->remoteRamPending(), c.pending);
    if (c.pending) {
      // The services' verdict once the frame is confirmed: the ring holds 0 there, the peer 1.
      net->setFrames(150, 121);
      // With 121 confirmed, the waiting frame 120 can be judged. The values differ, so the verdict
      // clears the pending check and asks for a state.
      EXPECT_TRUE(net->verdict());
      EXPECT_FALSE(net->remoteRamPending());
      ASSERT_TRUE(server->waitForCount(CMD_LOAD_STATE, 1, 3000));
    }
    server->stop();
  }
}

TEST_F(NetBaseTest, TheMasterSendsItsRamCheckOnEveryFiftyFirstCall) {
  int addresses[1] = {0x100};
  launch(8);
  ASSERT_TRUE(startServer());
  TestNet* net = makeNet();
  net->setRamCheckAddr(1, addresses);
  connect(net);
  ASSERT_TRUE(runUntil(net, [&] { return net->starts.load() == 1; }));
  ASSERT_TRUE(net->master());
  net->setRam(0, 130, -5);
  // These calls must not advance the counter. If they did, a check would go out during the 50
  // calls that follow, and the count of 0 after them would fail.
  for (int i = 0; i < 60; ++i) net->sendRamCheck(130);  // alone: nothing
  net->setAlone(false);
  for (int i = 0; i < 50; ++i) net->sendRamCheck(130);
  ASSERT_TRUE(roundTrip(net, 4));
  EXPECT_EQ(server->count(CMD_RAM_CHECK), 0);
  net->sendRamCheck(130);
  ASSERT_TRUE(server->waitForCount(CMD_RAM_CHECK, 1, 3000));
  auto check = receivedOf(CMD_RAM_CHECK)[0];
  EXPECT_EQ(check.len, 14u);
  // The first field is the size of what follows it: 4 bytes of frame and 4 for the single value.
  // With the field itself the body has 12 bytes, and len is again two more.
  EXPECT_EQ(le32(check.body, 0), 8u);
  EXPECT_EQ(le32(check.body, 4), 130u);
  EXPECT_EQ(int(le32(check.body, 8)), -5);
}

// --- server refusals and link loss --------------------------------------------------------------

TEST_F(NetBaseTest, UserErrorShowsItsDialogOnceAndEndsTheSession) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent room" : "normal room");
    fresh();
    launch(8, silent ? ",\"roomSilent\":1" : "");
    ASSERT_TRUE(startServer(nonMasterServer()));
    // Two errors arrive back to back. Waiting for the log line of the second shows that it was
    // handled too, and the single dialog shows that it added none. A silent room gets no dialog
    // but ends in the same way.
    server->onCommand(CMD_HELLO, {npsrv::send(npsrv::userError(3)), npsrv::send(npsrv::userError(4))});
    TestNet* net = makeNet();
    pf::LogTap tap;
    connect(net);
    ASSERT_TRUE(st::waitFor([&] { return tap.contains("handleUserError 4"); }));
    EXPECT_EQ(net->state(), NETPLAY_STATE_USER_ERROR);
    EXPECT_TRUE(mgr->isNetReady());
    EXPECT_TRUE(net->endedByServer());
      EXPECT_EQ(dialogs(), silent ? std::vector<int>{} : std::vector<int>{13});
    // State 6: the next frame disconnects; no logout after the server ended the session.
    net->Update(0);
    EXPECT_FALSE(net->connected());
    net->sendLogOut();
    EXPECT_EQ(server->count(CMD_LOGOUT), 0);
    server->stop();
  }
}

TEST_F(NetBaseTest, ADroppedLinkFinishesTheNetworkStepAndUpdateShowsTheModesDialogOnce) {
  for (int mode : {7, 8}) {
    SCOPED_TRACE(mode);
    fresh();
    launch(mode);
    ASSERT_TRUE(startServer(nonMasterServer()));
    server->onCommand(CMD_HELLO, {npsrv::send(npsrv::helloRes(0, 999, "{}")), npsrv::delay(20), npsrv::drop()});
    TestNet* net = makeNet();
    connect(net);
    ASSERT_TRUE(st::waitFor([&] { return net->state() == NETPLAY_STATE_ERROR; }));
    EXPECT_TRUE(mgr->isNetReady());
    // The receive thread only marks the error and leaves the link object alone. Update() on the
    // driving thread closes it and picks the dialog, 63 for mode 7 and 141 for mode 8; the second
    // Update() must not repeat it.
    EXPECT_TRUE(net->connected());
    EXPECT_TRUE(dialogs().empty());  // the listener itself shows nothing
    net->Update(0);
    net->Update(0);
    EXPECT_FALSE(net->connected());
    EXPECT_EQ(dialogs(), std::vector<int>{mode == 7 ? 63 : 141});
    server->stop();
  }
}

TEST_F(NetBaseTest, ARefusedConnectOffersTheReconnectDialog) {
  launch(7);
  ASSERT_TRUE(startServer());
  // Starting and stopping a server yields a port on which nothing listens any more. The number is
  // kept before the server goes, since connect() could not ask for it afterwards.
  int port = server->port();
  server->stop();
  server.reset();
  TestNet* net = makeNet();
  connect(net, port);
  EXPECT_FALSE(net->connected());
  EXPECT_TRUE(mgr->isNetReady());
  EXPECT_EQ(dialogs(), std::vector<int>{141});
}

TEST_F(NetBaseTest, NoticeBecomesANoticeBannerOnTheUiThread) {
  launch(8);
  ASSERT_TRUE(startServer(nonMasterServer()));
  answerAsNonMaster(1);
  TestNet* net = makeNet();
  connect(net);
  server->now({npsrv::send(npsrv::notice("server closes at 12:00"))});
  // The text comes in on the receive thread, and the banner appears once this wait drains the UI
  // queue.
  ASSERT_TRUE(st::waitFor([&] { return !menu->noticeText().empty(); }));
  EXPECT_EQ(menu->noticeText(), "server closes at 12:00");
  EXPECT_EQ(net->notice(), "server closes at 12:00");
}

// --- teardown ---------------------------------------------------------------------------------------

TEST_F(NetBaseTest, TeardownWhileTheReceiveThreadHoldsHalfAFrame) {
  TestNet* net = waitingSession(1);
  ASSERT_NE(net, nullptr);
  std::vector<uint8_t> frame = npsrv::wireFrame(npsrv::notice(std::string(4000, 'x')), CEnDeCode::kDefaultKey);
  // The encoded frame is longer than its 4000 text characters, so 1500 bytes leave the receiver
  // holding a part and waiting for the rest. Disconnect() must end that wait, and no text from the
  // partial frame may reach the screen.
  frame.resize(1500);
  pf::LogTap tap;
  server->now({npsrv::sendRaw(frame)});
  ASSERT_TRUE(st::waitFor([&] { return tap.contains("tcp recv 1500"); }));
  EXPECT_EQ(net->Disconnect(), 0);
  EXPECT_FALSE(net->connected());
  EXPECT_TRUE(tipTexts().empty());
  EXPECT_TRUE(menu->noticeText().empty());
}

TEST_F(NetBaseTest, TeardownWaitsForAHandlerThatIsRunning) {
  TestNet* net = waitingSession(1);
  ASSERT_NE(net, nullptr);
  server->now({npsrv::send(npsrv::notice("block")), npsrv::send(npsrv::notice("after"))});
  ASSERT_TRUE(net->waitNoticeEntered(3000));
  // The "block" notice keeps its handler inside until releaseNotice(), so Disconnect() runs on
  // another thread while this one stays free to release it. Still waiting after 50 ms shows that
  // teardown does not overtake a running handler, which could otherwise use a session already
  // taken apart.
  auto done = std::async(std::launch::async, [net] { return net->Disconnect(); });
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  net->releaseNotice();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_TRUE(net->noticeHasLeft());
  EXPECT_FALSE(net->connected());
}

TEST_F(NetBaseTest, ADisconnectAskedForOnTheReceiveThreadIsHandedToTheUiThread) {
  TestNet* net = waitingSession(1);
  ASSERT_NE(net, nullptr);
  server->now({npsrv::send(npsrv::notice("bye"))});
  // The handler of "bye" calls Disconnect() on the receive thread. A thread cannot wait for its
  // own end, so the call gives -1 instead of the 0 of a finished teardown.
  ASSERT_TRUE(st::waitFor([&] { return net->byeResult.load() != 1; }));
  EXPECT_EQ(net->byeResult.load(), -1);
  // st::waitFor drains the UI queue: the posted step runs the teardown there.
  ASSERT_TRUE(st::waitFor([&] { return !net->connected(); }));
}

TEST_F(NetBaseTest, AcceptWaitingForItsPeerIsAbandonedByDisconnect) {
  launch(1);
  TestNet* net = makeNet();
  // Port 0 lets the system choose a free one, so a nonzero localPort() shows that the socket is
  // bound. No peer ever comes, and Disconnect() has to wake the thread blocked in Accept().
  auto accepted = std::async(std::launch::async, [net] { net->Accept(0, 0); });
  // Listening (bound to a port of its own) and waiting in accept().
  ASSERT_TRUE(st::waitFor([&] { return net->localPort() != 0; }));
  net->Disconnect();
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(net->connected());
}

// --- LAN play -----------------------------------------------------------------------------------------

using tnet::freePort;

TEST_F(NetBaseTest, LanClientRetriesUntilTheHostAcceptsAndTheHellosStartPlay) {
  launch(2);
  int port = freePort();
  TestNet* client = makeNet();
  pf::LogTap tap;
  auto connecting = std::async(std::launch::async, [&] { connect(client, port); });
  // The host is created only after a first attempt has failed, so the connection made later must
  // come from a retry. The client runs on its own thread because its connect does not return
  // before the host accepts.
  ASSERT_TRUE(st::waitFor([&] { return tap.contains("Connect connect socket error"); }));
  std::unique_ptr<TestNet> host(new TestNet);
  auto accepting = std::async(std::launch::async, [&] { host->Accept(uint16_t(port), 0); });
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(accepting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(client->connected());
  EXPECT_TRUE(host->connected());
  EXPECT_TRUE(dialogs().empty());  // a LAN client retries instead of offering the dialog
  // Each side's hello starts the other's play on its next frame.
  ASSERT_TRUE(runUntil(client, [&] { return client->starts.load() == 1; }));
  ASSERT_TRUE(runUntil(host.get(), [&] { return host->starts.load() == 1; }));
  host->Disconnect();
  client->Disconnect();
}

TEST_F(NetBaseTest, DisconnectEndsTheLanRetries) {
  launch(2);
  int port = freePort();
  TestNet* client = makeNet();
  pf::LogTap tap;
  auto connecting = std::async(std::launch::async, [&] { connect(client, port); });
  ASSERT_TRUE(st::waitFor([&] { return tap.contains("Connect connect socket error"); }));
  // No host ever listens here, so the retries can end only through this call. The 3 second limit
  // below shows that the loop notices it promptly.
  client->Disconnect();
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_FALSE(client->connected());
  EXPECT_TRUE(dialogs().empty());
}

// --- bad input -----------------------------------------------------------------------------------------

TEST_F(NetBaseTest, MalformedServerMessagesAreDroppedWithALogLine) {
  // Each case has its own log text, so a message turned away for another reason does not pass. In
  // the seven value case the size field is right, 4 + 7 * 4 = 32, and the number of values is what
  // is refused.
  struct Case {
    const char* name;
    npsrv::Msg msg;
    const char* log;
  } cases[] = {
      {"frame test with a negative sequence", npsrv::custom(CMD_FRAME_TEST, npsrv::Body().i32(16).i32(-3).i32(5).i64(0)), "bad CMD_FRAME_TEST frame"},
      {"own ping cut before its ping field", npsrv::custom(CMD_PING, npsrv::Body().i64(1001).i64(77).i32(16)), "bad CMD_PING frame"},
      {"user error without its code", npsrv::custom(CMD_USER_ERROR, npsrv::Body()), "bad CMD_USER_ERROR frame"},
      {"battle start cut short", npsrv::custom(CMD_BATTLE_START_NOTIFY, npsrv::Body().u8(1).u8(2)), "bad CMD_BATTLE_START_NOTIFY frame"},
      {"peer hello with seat 9", npsrv::custom(CMD_HELLO, npsrv::Body().i32(3).i64(5).i64(5).i64(77).u8(9).raw(std::string(31, '0').data(), 31)), "bad CMD_HELLO frame"},
      {"notice text beyond the frame", npsrv::custom(CMD_NOTICE, npsrv::Body().i32(900).raw("hi", 2)), "text count 900 out of range"},
      {"RAM check of seven values", npsrv::custom(CMD_RAM_CHECK, npsrv::Body().i32(32).i32(3).i32(1).i32(1).i32(1).i32(1).i32(1).i32(1).i32(1)), "bad CMD_RAM_CHECK frame"},
      {"RAM check of a negative frame", npsrv::ramCheck(-2, {1}), "bad CMD_RAM_CHECK frame"},
      {"state request without reason", npsrv::custom(CMD_LOAD_STATE, npsrv::Body()), "bad CMD_LOAD_STATE frame"},
      {"room master cut short", npsrv::custom(CMD_ROOM_MASTER, npsrv::Body().i32(1)), "bad CMD_ROOM_MASTER frame"},
  };
  int addresses[1] = {0x100};
  launch(8);
  ASSERT_TRUE(startServer(nonMasterServer()));
  answerAsNonMaster(1);
  TestNet* net = makeNet();
  net->setRamCheckAddr(1, addresses);
  connect(net);
  ASSERT_TRUE(runUntil(net, [&] { return net->state() == NETPLAY_STATE_WAITING; }));
  net->setFrames(150, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::LogTap tap;
    server->now({npsrv::send(c.msg)});
    // Driving frames here lets messages that wait for the frame step be read and refused as well.
    // The same session goes through the whole table, so any damage done by one case would show in
    // the following ones.
    ASSERT_TRUE(runUntil(net, [&] { return tap.contains(c.log); }));
    EXPECT_EQ(net->state(), NETPLAY_STATE_WAITING);
    EXPECT_TRUE(net->connected());
    EXPECT_FALSE(net->stateRequested());
    EXPECT_FALSE(net->remoteRamPending());
  }
  // A session that still gets its marker through after all the bad messages is alive, and the zero
  // count of state requests is then final.
  ASSERT_TRUE(roundTrip(net, 8));
  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(server->count(CMD_LOAD_STATE), 0);
}

}  // namespace
