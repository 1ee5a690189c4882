// Two host processes play one LAN battle (start mode 1 host, 2 client) on loopback with different
// scripted pads, directly and through a proxy that delays and jitters the link; both must end in the
// same core state. Every wait is bounded: a child that outlives its deadline is killed and fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/net_util.h"
#include "../common/procs.h"
#include "npserver.h"

namespace {

// Runs whole battles between two separate host processes and compares the summaries they write at
// the end. play() prepares a temporary folder with pads, settings, core and ROM, starts the host,
// then the optional proxy, then the client, and collects their results in a Battle.
// expectSameEnd() then checks that both sides finished the same number of frames and ended with
// equal state hashes. The tests differ only in the link between the players: direct, through a
// delaying proxy, or through a server running inside the test process.
const int kFrames = 3000;
// Covers one whole battle. The proxy's limit of 60 s and the test server's 70 s are longer, so
// neither should give up before the battle's own deadline.
const int kDeadlineMs = 55000;

using tproc::nowMs;

using tnet::freePort;

using tproc::Child;
using tproc::member;
using tproc::num;
using tproc::readFile;
using tproc::waitAll;

// Runs of held pad words of random length, different for each seat.
void writePads(const std::string& path, uint32_t seed) {
  // The fixed seed gives the same pads on every run, so a mismatch can be reproduced.
  std::mt19937 r(seed);
  const int words[] = {0, 0, 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x9, 0x6, 0x30};
  std::ofstream out(path);
  // The step is 3 plus 0 to 37, so a word is held for 3 to 40 frames. Zero stands twice among the
  // 11 words, which makes idle stretches twice as likely as each other word. The stream returns to
  // decimal after each word because the next line starts with a decimal frame number.
  for (int f = 0; f < kFrames; f += 3 + int(r() % 38)) out << f << " 0x" << std::hex << words[r() % 11] << std::dec << "\n";
}

std::string tempDir() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/lanplayXXXXXX";
  return mkdtemp(dir);
}

// What one battle leaves behind for the checks; proxyStats stays empty when no proxy ran.
struct Battle {
  std::string host, client;  // summary.json texts
  std::string proxyStats;
};

// delay "": no proxy; else the proxy's MIN-MAX in ms. serverPort > 0: a server match (start mode 7)
// through the test server on that port instead of LAN play.
Battle play(const std::string& delay, int serverPort = 0) {
  const std::string bin = std::string(MIREL_BUILD_DIR) + "/bin/";
  const std::string dir = tempDir();
  const int hostPort = freePort();
  writePads(dir + "/pads0.txt", 11);
  writePads(dir + "/pads1.txt", 29);
  // A single deadline, fixed before the first process starts, bounds both the wait for the proxy's
  // port and the wait for the processes to end.
  const int64_t deadline = nowMs() + kDeadlineMs;
  // A player's own files: the FC core as "libnes.so" in a folder of its own, a ROM named after a game.
  mkdir((dir + "/my cores").c_str(), 0755);
  mkdir((dir + "/games").c_str(), 0755);
  {
    std::ifstream core(std::string(MIREL_CORE_DIR) + "/full/libnes.so", std::ios::binary);
    std::ofstream(dir + "/my cores/libnes.so", std::ios::binary) << core.rdbuf();
    std::ifstream rom(std::string(MIREL_TEST_DATA) + "/../res/roms/demo.rom.json", std::ios::binary);
    std::ofstream(dir + "/games/Contra.zip", std::ios::binary) << rom.rdbuf();
  }
  // The ROM path leaves out the ".zip" that the copied file carries. Both players get these same
  // values, since equal end states need the same core and game on each side.
  const std::vector<std::string> values = {"--value", "gameMode=FC", "--value", "libPath=" + dir + "/my cores",
                                           "--value", "romPath=" + dir + "/games/Contra"};
  auto withValues = [&values](std::vector<std::string> args) {
    args.insert(args.end(), values.begin(), values.end());
    return args;
  };
  Battle b;
  Child host, client, proxy;
  // In a server match both sides use mode 7 and the same room, and are told apart by userID and
  // porder 0 or 1. The stream is a temporary that closes at the end of its statement, so the file
  // is complete before the process starts.
  if (serverPort > 0)
    std::ofstream(dir + "/host.json") << "{\"startMode\":7,\"serverIP\":\"127.0.0.1\",\"serverPort\":\"" << serverPort
                                      << "\",\"userID\":\"1001\",\"porder\":0,\"tcptype\":1,\"roomID\":\"5\"}";
  else
    std::ofstream(dir + "/host.json") << "{\"startMode\":1,\"serverPort\":\"" << hostPort << "\",\"userID\":\"1001\"}";
  // The host's own script and screenshots run beside the battle.
  std::ofstream(dir + "/host-script.txt") << "until elem Emulator within 20000\n+100 shot battle.png\n+1 dump\n";
  // Non-fatal checks are used throughout because the fatal gtest ones need a function returning
  // void, and this one returns the Battle.
  EXPECT_TRUE(host.start(withValues({bin + "mirelhost", "--netplay", "--json", dir + "/host.json", "--frames",
                                     std::to_string(kFrames), "--pads", dir + "/pads0.txt", "--out", dir + "/host",
                                     "--script", dir + "/host-script.txt", "--shot-every", "50"})));
  int clientPort = hostPort;
  // The proxy reports its listening port on a "PORT " line. That must be read before the client's
  // settings are written, because the client connects to this port while the proxy forwards to the
  // host's.
  if (!delay.empty()) {
    EXPECT_TRUE(proxy.start({bin + "netproxy", "--target-port", std::to_string(hostPort), "--delay", delay, "--seed",
                             "7", "--max-seconds", "60"}));
    clientPort = atoi(proxy.waitLine("PORT ", deadline).c_str());
    EXPECT_GT(clientPort, 0) << proxy.text;
  }
  if (serverPort > 0)
    std::ofstream(dir + "/client.json") << "{\"startMode\":7,\"serverIP\":\"127.0.0.1\",\"serverPort\":\"" << serverPort
                                        << "\",\"userID\":\"1002\",\"porder\":1,\"tcptype\":1,\"roomID\":\"5\"}";
  else
    std::ofstream(dir + "/client.json") << "{\"startMode\":2,\"serverIP\":\"127.0.0.1\",\"serverPort\":\"" << clientPort
                                        << "\",\"userID\":\"1002\"}";
  EXPECT_TRUE(client.start(withValues({bin + "mirelhost", "--netplay", "--json", dir + "/client.json", "--frames",
                                       std::to_string(kFrames), "--pads", dir + "/pads1.txt", "--out",
                                       dir + "/client"})));
  std::vector<Child*> kids = {&host, &client};
  // Waiting for the proxy as well lets its closing "STATS " line arrive before the text is
  // searched below.
  if (!delay.empty()) kids.push_back(&proxy);
  EXPECT_TRUE(waitAll(kids, deadline)) << "deadline passed\nhost:\n" << host.text << "\nclient:\n" << client.text;
  EXPECT_TRUE(WIFEXITED(host.status) && WEXITSTATUS(host.status) == 0) << host.text;
  EXPECT_TRUE(WIFEXITED(client.status) && WEXITSTATUS(client.status) == 0) << client.text;
  b.host = readFile(dir + "/host/summary.json");
  // A missing or empty picture fails the size bound; the content itself is not compared.
  EXPECT_GT(readFile(dir + "/host/battle.png").size(), 1000u);
  EXPECT_GT(readFile(dir + "/host/frame_000050.png").size(), 1000u);
  EXPECT_NE(readFile(dir + "/host/tree.json").find("\"name\": \"Emulator\""), std::string::npos);
  b.client = readFile(dir + "/client/summary.json");
  size_t at = proxy.text.find("STATS ");
  if (at != std::string::npos) b.proxyStats = proxy.text.substr(at);
  return b;
}

// The default modes fit LAN play, host 1 and client 2; a server match passes "7" for both.
void expectSameEnd(const Battle& b, const char* hostMode = "1", const char* clientMode = "2") {
  ASSERT_FALSE(b.host.empty());
  ASSERT_FALSE(b.client.empty());
  EXPECT_EQ(member(b.host, "result"), "ok") << b.host;
  EXPECT_EQ(member(b.client, "result"), "ok") << b.client;
  for (const std::string* s : {&b.host, &b.client}) {
    EXPECT_EQ(num(*s, "netFrame"), kFrames);
    EXPECT_EQ(num(*s, "coreFrame"), kFrames);
    // The player's own plug-in played, not the build's.
    EXPECT_NE(member(*s, "plugin").find("/my cores/libnes.so"), std::string::npos) << *s;
    // Frames count from 0, so the last one is 2999. The other player's input must be known up to
    // there, or the final state could still rest on input that had not arrived.
    EXPECT_GE(num(*s, "remoteKnownThrough"), kFrames - 1);
    EXPECT_EQ(num(*s, "slotsRefused"), 0);
    EXPECT_EQ(num(*s, "droppedInputs"), 0);
    EXPECT_EQ(num(*s, "dialogs"), 0);
  }
  EXPECT_EQ(member(b.host, "startMode"), hostMode);
  EXPECT_EQ(member(b.client, "startMode"), clientMode);
  // An MD5 in hex has 32 digits. Without this check two missing hashes would compare equal and
  // pass.
  EXPECT_EQ(member(b.host, "stateMd5").size(), 32u);
  EXPECT_EQ(member(b.host, "stateMd5"), member(b.client, "stateMd5"));
}

TEST(LanPlay, TwoHostsEndInTheSameState) {
  Battle b = play("");
  expectSameEnd(b);
  // Rollbacks on the direct link depend on timing, so they are printed and not checked.
  std::printf("[ direct ] md5 %s rollbacks %d + %d\n", member(b.host, "stateMd5").c_str(), num(b.host, "rollbacks"),
              num(b.client, "rollbacks"));
}

TEST(LanPlay, ThroughADelayingProxyRollbacksHappenAndTheStatesStillMatch) {
  Battle b = play("40-120");
  expectSameEnd(b);
  EXPECT_GT(num(b.host, "rollbacks"), 0);
  EXPECT_GT(num(b.client, "rollbacks"), 0);
  // The two sides are added up because the jitter may fall unevenly on them.
  EXPECT_GT(num(b.host, "rerunFrames") + num(b.client, "rerunFrames"), 200);
  EXPECT_NE(b.proxyStats.find("connections=1"), std::string::npos) << b.proxyStats;
  std::printf("[ proxy 40-120 ms ] md5 %s rollbacks %d + %d, re-run frames %d + %d; %s", member(b.host, "stateMd5").c_str(),
              num(b.host, "rollbacks"), num(b.client, "rollbacks"), num(b.host, "rerunFrames"),
              num(b.client, "rerunFrames"), b.proxyStats.c_str());
}

TEST(ServerMatch, TwoPlayersThroughTheTestServerEndInTheSameState) {
  npsrv::Options o;
  o.maxSeconds = 70;
  o.relayTwoPlayers = true;
  o.udp = false;
  npsrv::Server server(o);
  ASSERT_TRUE(server.start());
  // The empty delay means no proxy; both players connect to the server's port instead of to each
  // other.
  Battle b = play("", server.port());
  expectSameEnd(b, "7", "7");
  EXPECT_GT(server.count(2), 40);                          // inputs passed between the players
  EXPECT_GE(server.count(1), 2);
  server.stop();
  std::printf("[ server match ] md5 %s rollbacks %d + %d, inputs relayed %d\n", member(b.host, "stateMd5").c_str(),
              num(b.host, "rollbacks"), num(b.client, "rollbacks"), server.count(2));
}

}  // namespace
