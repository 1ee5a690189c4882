// The silent-room client against the test lobby on loopback, handing over to a recording service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "android/alog.h"
#include "battle.pb.h"
#include "lobbyd.h"
#include "netplay/NetPlay.h"
#include "rooms/SilentRoom.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/core_bridge.h"
#include "session_env.h"

namespace pb = zelk::battle;

namespace {

// Records the hand-over; with `block` its Connect waits until Disconnect.
struct RecordingNet : NetPlay {
  std::mutex mu;
  std::condition_variable cv;
  bool block = false, inConnect = false, disconnected = false;
  std::function<void()> during;  // runs inside Connect
  int connects = 0;
  std::string host, second;
  unsigned short port = 0, secondPort = 0;
  void Connect(char* h, unsigned short p, char* s, unsigned short sp) override {
    std::unique_lock<std::mutex> l(mu);
    ++connects;
    host = h ? h : "";
    second = s ? s : "";
    port = p;
    secondPort = sp;
    inConnect = true;
    cv.notify_all();
    if (during) {
      l.unlock();
      during();
      l.lock();
    }
    if (block) cv.wait(l, [this] { return disconnected; });
    inConnect = false;
  }
  void Accept(unsigned short, unsigned short) override {}
  int Disconnect() override {
    std::lock_guard<std::mutex> l(mu);
    disconnected = true;
    cv.notify_all();
    return 0;
  }
  void sendLogOut() override {}
  int Update(int) override { return 0; }
  int connectCount() {
    std::lock_guard<std::mutex> l(mu);
    return connects;
  }
  bool waitInConnect() {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(5), [this] { return inConnect; });
  }
};

class SilentRoomTest : public ::testing::Test {
 protected:
  void SetUp() override { st::resetSession(); }
  void TearDown() override {
    client.reset();
    if (lobby) lobby->stop();
    st::resetSession();
  }
  // The test lobby with these rules, a silent four-player launch aimed at it, the recording service.
  void begin(const std::vector<std::string>& rules, const std::string& jsonTail = "",
             const std::function<void(lobbyd::Options&)>& tune = nullptr) {
    lobbyd::Options o;
    o.maxSeconds = 20;
    o.battleHost = "127.0.0.1";
    o.battlePort = 7001;
    o.battleRoomId = 900000000123ull;
    o.rules = rules;
    if (tune) tune(o);
    lobby.reset(new lobbyd::Server(o));
    ASSERT_TRUE(lobby->start()) << lobby->error();
    st::launch({{"gameMode", "FBA"}},
               "{\"startMode\":9,\"roomSilent\":1,\"serverIP\":\"127.0.0.1\",\"serverPort\":\"" +
                   std::to_string(lobby->port()) +
                   "\",\"gameID\":\"123\",\"userID\":\"4294967295\",\"token\":\"tok-1\",\"device_id\":\"dev-1\"" +
                   jsonTail + "}");
    net = new RecordingNet;
    EmuManager::Instance()->setNetPlayForTest(net);
    client.reset(new SilentRoom);
    ASSERT_EQ(client->Start(), 1);
  }
  bool ended() { return client->waitEnded(std::chrono::seconds(5)); }
  std::vector<int> types() {
    std::vector<int> t;
    for (const lobbyd::Received& r : lobby->received()) t.push_back(r.type);
    return t;
  }
  _EMU_ROOM_INFO room() { return EmuPlayerManager::getInstance()->copyRoom(); }

  std::unique_ptr<lobbyd::Server> lobby;
  std::unique_ptr<SilentRoom> client;
  RecordingNet* net = nullptr;  // owned by the session
  pf::LogTap log;
};

TEST_F(SilentRoomTest, HandsTheBattleServerToTheServiceAndKeepsTheLobbyLinkUntilClosed) {
  begin({}, ",\"udpport\":\"6000\"");
  ASSERT_TRUE(ended());
  ASSERT_TRUE(lobby->waitFor([&] { return types().size() == 4; }, 5000));
  // The exchange in order, each with version 1.
  std::vector<lobbyd::Received> got = lobby->received();
  const int order[] = {pb::Request::LOGIN, pb::Request::CREATE_GAME_ROOM, pb::Request::LOBBY_START_GAME,
                       pb::Request::PING};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type, order[i]);
    EXPECT_EQ(got[i].version, 1);
    EXPECT_EQ(got[i].requestId, i < 3 ? i + 1 : 0);
    EXPECT_EQ(got[i].hasParams, i < 3);
  }
  EXPECT_EQ(got[0].uid, -1) << "the low 32 bits of the user id";
  EXPECT_EQ(got[0].token, "tok-1");
  EXPECT_EQ(got[0].deviceId, "dev-1");
  EXPECT_EQ(got[1].gameId, 123);
  EXPECT_TRUE(got[1].silent);
  EXPECT_EQ(got[2].roomId, 5) << "the room id from the creation answer";
  // The hand-over: the room record and the service's Connect.
  _EMU_ROOM_INFO r = room();
  EXPECT_EQ(r.groupId, 5);
  EXPECT_EQ(r.serverIP, "127.0.0.1");
  EXPECT_EQ(r.serverPort, 7001);
  EXPECT_EQ(r.roomID, 900000000123ll);
  EXPECT_EQ(net->connectCount(), 1);
  EXPECT_EQ(net->host, "127.0.0.1");
  EXPECT_EQ(net->port, 7001);
  EXPECT_EQ(net->secondPort, 0) << "silent modes leave the UDP port at 0";
  EXPECT_TRUE(EmuManager::Instance()->isNetReady());
  // The lobby link stays open after the hand-over until the client is closed.
  EXPECT_EQ(lobby->openLinks(), 1);
  EXPECT_EQ(client->Close(), 0);
  EXPECT_TRUE(lobby->waitFor([&] { return lobby->openLinks() == 0; }, 5000));
  EXPECT_EQ(log.count("NETPLAY", 6, "silent room: battle server 127.0.0.1:7001"), 1);
  EXPECT_EQ(log.count("NETPLAY", 0, "tok-1"), 0);
  EXPECT_EQ(log.count("NETPLAY", 0, "dev-1"), 0);
  // Without a client the session's close is a no-op success.
  EXPECT_EQ(EmuManager::Instance()->CloseGroupSocket(), 0);
}

TEST_F(SilentRoomTest, LobbyFaultsEndTheClientWithALogLineAndNoHandOver) {
  struct Case {
    const char* rule;
    const char* logged;
    int sent;  // requests the lobby saw
  };
  const Case cases[] = {
      {"LOGIN status 4", "logging in: status 4", 1},
      {"CREATE_GAME_ROOM status 2", "creating the room: status 2", 2},
      {"BROADCAST status 5", "starting the room: status 5", 3},
      {"LOGIN split-close", "the link closed", 1},
      {"CREATE_GAME_ROOM length 0", "length 0 outside", 2},
      {"CREATE_GAME_ROOM length 65537", "length 65537 outside", 2},
      {"LOGIN length 4294967295", "length -1 outside", 1},
      {"LOGIN utf8", "no Response (or not UTF-8)", 1},
      {"BROADCAST garbage", "a body of 3 bytes that is no Response", 3},
      {"CONNECT close", "the link closed", 0},
      {"LOBBY_START_GAME close", "the link closed", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    begin({c.rule});
    ASSERT_TRUE(ended());
    EXPECT_EQ(net->connectCount(), 0);
    EXPECT_EQ(log.count("NETPLAY", 6, c.logged), 1);
    EXPECT_TRUE(lobby->waitFor([&] { return lobby->openLinks() == 0; }, 5000)) << "the client closed its link";
    EXPECT_EQ(int(types().size()), c.sent);
    client->End();  // the thread is joined at once
    EXPECT_EQ(client->GetState(), -1);
    TearDown();
    log.clear();
  }
}

TEST_F(SilentRoomTest, FramesAHealthyLobbyMaySendStillReachTheHandOver) {
  struct Case {
    const char* rule;
    int creates;
  };
  const Case cases[] = {
      {"LOGIN split", 1},                    // a header in two segments of 2 bytes
      {"BROADCAST pad 1024", 1},             // exactly 1 KiB
      {"BROADCAST seats4", 1},               // a four-seat room with avatars, about 2 KiB
      {"CREATE_GAME_ROOM pad 65536", 1},     // the largest frame accepted
      {"LOBBY_START_GAME status 5", 1},      // the start answer is not read
      {"LOGIN repeat", 1},                   // a repeated answer does not create a second room
      {"CREATE_GAME_ROOM repeat", 1},
      {"LOGIN before 4", 1},                 // another broadcast on the way
      {"CREATE_GAME_ROOM before 12", 1},     // a start broadcast before the room exists is ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    begin({c.rule});
    ASSERT_TRUE(ended());
    EXPECT_EQ(net->connectCount(), 1);
    EXPECT_EQ(net->port, 7001);
    std::vector<int> t = types();
    int creates = 0;
    for (int x : t) creates += x == pb::Request::CREATE_GAME_ROOM;
    EXPECT_EQ(creates, c.creates);
    EXPECT_EQ(log.count("NETPLAY", 6, "outside"), 0);
    TearDown();
    log.clear();
  }
}

TEST_F(SilentRoomTest, BattleAddressPortAndFastAddress) {
  struct Case {
    bool fastMode;
    const char* fastIP;
    uint32_t port;
    const char* host;
    unsigned short expectPort;
  };
  const Case cases[] = {
      {false, "10.0.0.9", 7001, "127.0.0.1", 7001},
      {true, "", 7001, "127.0.0.1", 7001},
      {true, "10.0.0.9", 0x12345, "10.0.0.9", 0x2345},  // port and room id from the broadcast all the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fastIP);
    begin({}, std::string(",\"fastIP\":\"") + c.fastIP + "\"", [&](lobbyd::Options& o) {
      o.fastMode = c.fastMode;
      o.battlePort = c.port;
    });
    ASSERT_TRUE(ended());
    EXPECT_EQ(net->host, c.host);
    EXPECT_EQ(net->port, c.expectPort);
    EXPECT_EQ(room().serverPort, c.expectPort);
    EXPECT_EQ(room().roomID, 900000000123ll);
    TearDown();
  }
  // A battle host longer than the room record holds fails like a refused start.
  begin({}, "", [](lobbyd::Options& o) { o.battleHost = std::string(256, '1'); });
  ASSERT_TRUE(ended());
  EXPECT_EQ(net->connectCount(), 0);
  EXPECT_EQ(log.count("NETPLAY", 6, "battle host of 256 bytes"), 1);
}

TEST_F(SilentRoomTest, CloseFromAnotherThreadEndsAWaitingClient) {
  // A lobby that never answers: the client waits in recv until it is closed.
  begin({"CONNECT silent"});
  ASSERT_TRUE(lobby->waitFor([&] { return types().size() == 1; }, 5000));
  EXPECT_FALSE(client->waitEnded(std::chrono::milliseconds(50)));
  std::thread([&] { client->Close(); }).join();
  ASSERT_TRUE(ended());
  EXPECT_EQ(log.count("NETPLAY", 6, "silent room: stopped while reading a lobby frame"), 1);
  EXPECT_EQ(net->connectCount(), 0);
  client.reset();  // deleted cleanly after its thread ended
  TearDown();
  log.clear();

  // A lobby whose backlog is full: the client waits in connect until it is closed.
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 0), 0);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  st::launch({{"gameMode", "FBA"}}, "{\"startMode\":9,\"roomSilent\":1,\"serverIP\":\"127.0.0.1\",\"serverPort\":\"" +
                                        std::to_string(ntohs(a.sin_port)) + "\"}");
  client.reset(new SilentRoom);
  ASSERT_EQ(client->Start(), 1);
  EXPECT_FALSE(client->waitEnded(std::chrono::milliseconds(300)));
  client->Close();
  ASSERT_TRUE(ended());
  EXPECT_EQ(log.count("NETPLAY", 6, "silent room: stopped while connecting to the lobby"), 1);
  client.reset();
  for (int f : fillers) close(f);
  close(l);
}

TEST_F(SilentRoomTest, ALobbyGoneBeforeThePingIsAnOrdinaryFailure) {
  // The lobby resets the link after the start broadcast: the PING's send fails (no SIGPIPE).
  begin({"BROADCAST reset-after 0"}, "", nullptr);
  net->during = [this] { lobby->waitFor([this] { return lobby->openLinks() == 0; }, 5000); };
  ASSERT_TRUE(ended());
  EXPECT_EQ(net->connectCount(), 1);
  EXPECT_EQ(log.count("NETPLAY", 6, "sending the PING"), 1);
}

}  // namespace

namespace {

// The whole session: a silent four-player start creates the client, the hello result closes the
// lobby link through the session manager, and leaving ends the client even inside the hand-over.
class SilentSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    // The start state archive the silent start loads.
    std::string rom0 = st::writeRom(dir, "game");
    ASSERT_EQ(mirel_emu_loadRom((rom0 + ".zip").c_str(), ""), 0);
    int size = 0;
    unsigned char* state = mirel_emu_saveStateBuff(&size);
    ASSERT_NE(state, nullptr);
    st::writeZip(dir.file("game") + ".lob", "game_1.lob", std::string(reinterpret_cast<char*>(state), size_t(size)));
    mirel_emu_unloadRom();
    emu::setNetPlayMaker([this](emu::NetPlayKind) {
      auto* n = new RecordingNet;
      n->block = block;
      made.store(n);
      return n;
    });
  }
  void TearDown() override {
    st::resetSession();
    emu::setNetPlayMaker(nullptr);
    if (lobby) lobby->stop();
  }
  void start() {
    lobbyd::Options o;
    o.maxSeconds = 20;
    o.battlePort = 7002;
    lobby.reset(new lobbyd::Server(o));
    ASSERT_TRUE(lobby->start());
    std::string rom = st::writeRom(dir, "game");
    st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("game")}},
               "{\"romPath\":\"" + rom + "\",\"startMode\":9,\"roomSilent\":1,\"serverIP\":\"127.0.0.1\"," +
                   "\"serverPort\":\"" + std::to_string(lobby->port()) + "\",\"gameID\":\"7\"}");
    mgr->update();  // Init: starts the loading thread
    ASSERT_TRUE(st::waitFor([this] { return mgr->romLoaded(); }));
  }

  st::TempDir dir;
  EmuManager* mgr = EmuManager::Instance();
  bool block = false;
  std::atomic<RecordingNet*> made{nullptr};
  std::unique_ptr<lobbyd::Server> lobby;
  pf::LogTap log;
};

TEST_F(SilentSessionTest, TheHelloResultClosesTheLobbyLink) {
  start();
  ASSERT_TRUE(lobby->waitFor([&] { return lobby->received().size() == 4; }, 5000)) << "through the PING";
  RecordingNet* n = made.load();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->connectCount(), 1);
  EXPECT_EQ(n->port, 7002);
  EXPECT_EQ(lobby->openLinks(), 1);
  EXPECT_EQ(mgr->CloseGroupSocket(), 0);
  EXPECT_TRUE(lobby->waitFor([&] { return lobby->openLinks() == 0; }, 5000));
  mgr->ExitEmu();
  EXPECT_EQ(log.count("", 0, "silent room client slow to end"), 0);
}

TEST_F(SilentSessionTest, LeavingWakesAClientInsideTheHandOverConnect) {
  block = true;  // the service's Connect waits until the service is disconnected
  start();
  RecordingNet* n = nullptr;
  ASSERT_TRUE(st::waitFor([&] { return (n = made.load()) != nullptr; }));
  ASSERT_TRUE(n->waitInConnect());
  auto t0 = std::chrono::steady_clock::now();
  mgr->ExitEmu();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(lobby->waitFor([&] { return lobby->openLinks() == 0; }, 5000)) << "the lobby link closed";
  // No PING after the wake: the client was stopped first.
  for (const lobbyd::Received& r : lobby->received()) EXPECT_NE(r.type, pb::Request::PING);
}

}  // namespace
