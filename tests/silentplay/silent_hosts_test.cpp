// mirelhost processes started as silent rooms (start mode 9, "roomSilent" 1). Two of them log in to
// the test lobby, which holds the start broadcast until both asked to start and then names the test
// netplay server; they play 900 frames there and must end with one core state. Others face a lobby
// fault each and must end by themselves, with the failure in their log and a clean exit (the lobby
// client's thread ended and freed: the hosts run under ASan with leak checks). Everything is
// bounded: each host by its own deadline, and this test kills what is left after its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/procs.h"
#include "lobbyd.h"
#include "multiseat.h"
#include "npserver.h"
#include "session/core_bridge.h"
#include "session_env.h"

namespace {

const int kFrames = 900;



class MultiPlaySilentRooms : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ROM and its start-state archive, made by the test core from the same ROM.
    rom = dir.file("demo");
    st::writeFile(rom + ".zip", tproc::readFile(std::string(MIREL_RES_DIR) + "/roms/demo.rom.json"));
    ASSERT_TRUE(st::loadTestCore());
    ASSERT_EQ(mirel_emu_loadRom((rom + ".zip").c_str(), ""), 0);
    int len = 0;
    unsigned char* state = mirel_emu_saveStateBuff(&len);
    ASSERT_TRUE(state && len > 0);
    st::writeZip(rom + ".lob", "demo_1.lob", std::string(reinterpret_cast<char*>(state), size_t(len)));
    mirel_emu_unloadRom();
  }
  // One silent seat aimed at the lobby; its pads walk the marker its own way.
  tproc::Proc spawn(const std::string& name, int seat, int lobbyPort, int seconds) {
    tproc::Proc h;
    h.out = dir.file(name);
    std::string json = dir.file(name + ".json");
    st::writeFile(json, "{\"romPath\":\"" + rom + "\",\"startMode\":9,\"roomSilent\":1,\"userID\":\"" +
                            std::to_string(800 + seat) + "\",\"token\":\"t" + std::to_string(seat) +
                            "\",\"device_id\":\"d" + std::to_string(seat) +
                            "\",\"gameID\":\"31\",\"serverIP\":\"127.0.0.1\",\"serverPort\":\"" +
                            std::to_string(lobbyPort) + "\",\"porder\":" + std::to_string(seat) +
                            ",\"gamePlayers\":2}");
    std::string pads = dir.file(name + ".pads");
    std::ostringstream p;
    const int words[] = {0x1, 0x8, 0x2, 0x4, 0x9, 0x0, 0x6, 0x10};
    for (int f = 0, i = seat; f < kFrames + 200; f += 37 + (i * 11 + seat * 5) % 50, ++i) p << f << " " << words[i % 8] << "\n";
    st::writeFile(pads, p.str());
    std::vector<std::string> args = {hostBin, "--multi-netplay", "--json", json, "--frames", std::to_string(kFrames),
                                     "--seconds", std::to_string(seconds), "--script", pads, "--out", h.out,
                                     "--value", "romPath=" + rom};
    EXPECT_TRUE(h.start(args)) << hostBin;
    return h;
  }
  // Waits for every host up to the deadline, then kills what is left (a failure).
  void reap(std::vector<tproc::Proc>& hosts, int seconds) {
    for (const std::string& late : tproc::reapAll(hosts, tproc::nowMs() + seconds * 1000))
      ADD_FAILURE() << late << " did not end in time";
  }

  st::TempDir dir;
  std::string rom;
  std::string hostBin = std::string(MIREL_BUILD_DIR) + "/bin/mirelhost";
};

TEST_F(MultiPlaySilentRooms, TwoMeetThroughTheLobbyPlayOnTheServerItNamesAndEndInOneState) {
  npsrv::MultiSeatOptions mo;
  mo.seats = 2;
  mo.fps = 180;
  mo.lagFrames = 6;
  mo.endFrame = kFrames;
  mo.battleEndAfter = kFrames + 90;
  npsrv::MultiSeat seats(mo);
  npsrv::Options so;
  so.maxSeconds = 40;
  so.journalPath = dir.file("server.jsonl");
  npsrv::Server server(so);
  server.setExtension(&seats);
  ASSERT_TRUE(server.start());

  lobbyd::Options lo;
  lo.maxSeconds = 40;
  lo.seats = 2;
  lo.battlePort = uint32_t(server.port());
  lo.battleRoomId = 4242;
  lo.journalPath = dir.file("lobby.jsonl");
  lobbyd::Server lobby(lo);
  ASSERT_TRUE(lobby.start()) << lobby.error();

  std::vector<tproc::Proc> hosts = {spawn("seat0", 0, lobby.port(), 30), spawn("seat1", 1, lobby.port(), 30)};
  reap(hosts, 38);
  server.stop();
  lobby.stop();

  std::vector<std::string> sums;
  for (int seat = 0; seat < 2; ++seat) {
    SCOPED_TRACE(seat);
    std::string log = tproc::readFile(hosts[seat].out + "/log.txt");
    sums.push_back(tproc::readFile(hosts[seat].out + "/summary.json"));
    EXPECT_TRUE(WIFEXITED(hosts[seat].status) && WEXITSTATUS(hosts[seat].status) == 0)
        << "status " << hosts[seat].status << "\n" << sums[seat];
    EXPECT_EQ(tproc::member(sums[seat], "result"), "ok") << sums[seat];
    EXPECT_EQ(tproc::member(sums[seat], "ended"), "true");
    EXPECT_GE(atoi(tproc::member(sums[seat], "confirmed").c_str()), kFrames - 1);
    EXPECT_NE(log.find("silent room: battle server 127.0.0.1:" + std::to_string(server.port()) + " room 4242"),
              std::string::npos);
  }
  EXPECT_FALSE(tproc::member(sums[0], "hashAtLast").empty());
  EXPECT_EQ(tproc::member(sums[0], "hashAtLast"), tproc::member(sums[1], "hashAtLast"));
  EXPECT_TRUE(seats.battleEnded());
  // One lobby room for both, one start broadcast each, and every link closed by the hello result or
  // the hosts' exit.
  EXPECT_EQ(lobby.broadcastsSent(), 2);
  // Each client: LOGIN, CREATE_GAME_ROOM, LOBBY_START_GAME, then a PING unless the hello result
  // closed the lobby link before the service's Connect returned.
  std::map<int, std::vector<int>> byClient;
  for (const lobbyd::Received& r : lobby.received()) byClient[r.client].push_back(r.type);
  ASSERT_EQ(byClient.size(), 2u);
  for (auto& kv : byClient) {
    std::vector<int>& t = kv.second;
    if (t.size() == 4) { EXPECT_EQ(t.back(), 2) << "the PING"; }
    t.resize(3);
    EXPECT_EQ(t, (std::vector<int>{1, 4, 20}));
  }
  EXPECT_EQ(lobby.openLinks(), 0);
  // SILENTPLAY_KEEP=DIR keeps the hosts' logs and summaries and both journals for a look afterwards.
  if (const char* keep = getenv("SILENTPLAY_KEEP")) {
    std::string cmd = "rm -rf '" + std::string(keep) + "' && cp -r '" + dir.path() + "' '" + keep + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
}

TEST_F(MultiPlaySilentRooms, LobbyFaultsEndEachHostsClientWithALogLine) {
  struct Case {
    const char* rule;
    const char* logged;
  };
  const Case cases[] = {
      {"LOGIN#1 split-close", "silent room: reading a lobby frame: the link closed or failed"},
      {"LOGIN#2 length 0", "silent room: reading a lobby frame: length 0 outside"},
      {"CREATE_GAME_ROOM#3 length 1048576", "silent room: reading a lobby frame: length 1048576 outside"},
      {"LOGIN#4 utf8", "silent room: reading a lobby frame: a body of"},
      {"BROADCAST#5 garbage", "silent room: reading a lobby frame: a body of 3 bytes that is no Response"},
      {"CONNECT#6 close", "silent room: reading a lobby frame: the link closed or failed"},
      {"CONNECT#7 silent", "silent room: stopped while reading a lobby frame"},  // never answers
  };
  lobbyd::Options lo;
  lo.maxSeconds = 30;
  lo.battlePort = 9;  // never reached: every host fails before the hand-over
  for (const Case& c : cases) lo.rules.push_back(c.rule);
  lobbyd::Server lobby(lo);
  ASSERT_TRUE(lobby.start()) << lobby.error();
  // One host at a time connects, so that the lobby's client numbers match the rules.
  std::vector<tproc::Proc> hosts;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    hosts.push_back(spawn("fault" + std::to_string(i), 0, lobby.port(), 3));
    ASSERT_TRUE(lobby.waitFor([&] { return lobby.connections() == int(i) + 1; }, 15000));
  }
  reap(hosts, 25);
  lobby.stop();
  for (size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(cases[i].rule);
    std::string log = tproc::readFile(hosts[i].out + "/log.txt");
    // The battle never came: the host says so in its exit code, but it ends by itself and cleanly.
    EXPECT_TRUE(WIFEXITED(hosts[i].status) && WEXITSTATUS(hosts[i].status) == 1) << "status " << hosts[i].status;
    EXPECT_NE(log.find(cases[i].logged), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find("silent room: battle server"), std::string::npos);
    EXPECT_EQ(log.find("silent room client slow to end"), std::string::npos);
  }
}

}  // namespace
