// Host processes in one two-player battle room (start mode 8, transport 2): the inputs go through
// the test UDP relay with seeded loss, duplication, reordering and delay, a third host watches as a
// spectator from the master's key lists, and the test server hands out the relay, passes states and
// key lists, changes the master and resets the game. Every side must end in the same core state.
// Every wait is bounded: a child that outlives its deadline is killed and fails.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../common/procs.h"
#include "npserver.h"
#include "udprelay.h"

namespace {

using tproc::Child;
using tproc::member;
using tproc::nowMs;
using tproc::num;
using tproc::readFile;

const int kFrames = 3000;
const int kShortFrames = 2000;  // the master-change and reset cases
const int kDeadlineMs = 60000;

// Runs of held pad words of random length, different for each seat. The first 100 frames hold 0:
// a spectator plays its first frames before any key list has come.
void writePads(const std::string& path, uint32_t seed) {
  std::mt19937 r(seed);
  const int words[] = {0, 0, 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x9, 0x6, 0x30};
  std::ofstream out(path);
  out << "0 0\n";
  for (int f = 100; f < kFrames; f += 3 + int(r() % 38)) out << f << " 0x" << std::hex << words[r() % 11] << std::dec << "\n";
}

std::string tempDir() {
  char dir[] = "/tmp/relayplayXXXXXX";
  return mkdtemp(dir);
}

struct Seat {
  const char* name;
  uint64_t user;
  int seat;    // -1 spectator
  int frames;  // the battle ends there for this host
};

struct Room {
  std::vector<std::string> summaries;  // in the order of the seats
  udprelay::Stats relay;
  int keyLists = 0, changeMasters = 0, loadStates = 0, savedStates = 0;
  int masterLeft = 0;  // the master left the room (the server handed the role on)
  std::string logs;
};

// Starts the relay, the server that names it, then the hosts one after the other (each once the
// server has its hello: who is master and who watches is fixed by that order), and waits for all.
Room play(const std::vector<Seat>& seats, npsrv::Options o, const udprelay::Options& faults) {
  const std::string bin = std::string(MIREL_BUILD_DIR) + "/bin/";
  const std::string dir = tempDir();
  const int64_t deadline = nowMs() + kDeadlineMs;
  Room room;
  udprelay::Relay relay(faults);
  EXPECT_TRUE(relay.start());
  o.relayPort = relay.port();
  npsrv::Server server(o);
  EXPECT_TRUE(server.start());
  std::vector<Child> kids(seats.size());
  for (size_t i = 0; i < seats.size(); ++i) {
    const Seat& s = seats[i];
    std::string base = dir + "/" + s.name;
    writePads(base + ".pads", 11 + 18 * uint32_t(i));
    std::ofstream(base + ".json") << "{\"startMode\":8,\"serverIP\":\"127.0.0.1\",\"serverPort\":\"" << server.port()
                                  << "\",\"userID\":\"" << s.user << "\",\"porder\":" << s.seat
                                  << ",\"tcptype\":2,\"roomID\":\"77\",\"userName\":\"" << s.name << "\"}";
    EXPECT_TRUE(kids[i].start({bin + "mirelhost", "--netplay", "--json", base + ".json", "--frames",
                               std::to_string(s.frames), "--pads", base + ".pads", "--out", base}));
    EXPECT_TRUE(server.waitForCount(1, int(i) + 1, 20000)) << "no hello from " << s.name;
  }
  std::vector<Child*> all;
  for (Child& c : kids) all.push_back(&c);
  bool inTime = tproc::waitAll(all, deadline);
  for (size_t i = 0; i < seats.size(); ++i) {
    room.summaries.push_back(readFile(dir + "/" + seats[i].name + "/summary.json"));
    if (!inTime || !WIFEXITED(kids[i].status) || WEXITSTATUS(kids[i].status) != 0)
      room.logs += std::string(seats[i].name) + ":\n" + kids[i].text + "\n" + room.summaries.back() + "\n";
  }
  EXPECT_TRUE(inTime) << "deadline passed\n" << room.logs;
  room.keyLists = server.count(32);
  room.changeMasters = server.count(25);
  room.loadStates = server.count(14);
  room.savedStates = server.count(5);
  room.masterLeft = server.mastersLeft();
  server.stop();
  room.relay = relay.stats();
  relay.stop();
  return room;
}

npsrv::Options roomServer() {
  npsrv::Options o;
  o.maxSeconds = 80;
  o.udp = false;
  o.twoPlayerRoom = true;
  // The second seat's host needs a moment after its hello before it runs frames; without it the
  // master would run past its window alone and the start would be a mastership hand-over instead.
  o.handOverDelayMs = 1500;
  return o;
}

udprelay::Options lossy() {
  udprelay::Options f;
  // RELAYPLAY_FAULTS=P runs the cases at another fault rate (the README's figures at 0 %).
  const char* rate = getenv("RELAYPLAY_FAULTS");
  double p = rate ? atof(rate) : 0.10;
  f.loss = p;
  f.duplicate = p;
  f.reorder = p;
  f.minDelayMs = 5;
  f.maxDelayMs = 30;
  // RELAYPLAY_DELAY=MIN-MAX: another delay range in ms (the README's rollback figures at 40-120).
  if (const char* d = getenv("RELAYPLAY_DELAY")) {
    f.minDelayMs = atoi(d);
    const char* dash = strchr(d, '-');
    f.maxDelayMs = dash ? atoi(dash + 1) : f.minDelayMs;
  }
  f.seed = 7;
  f.maxSeconds = 80;
  return f;
}

void expectEnded(const Room& r, size_t i, int frames) {
  const std::string& s = r.summaries[i];
  ASSERT_FALSE(s.empty()) << r.logs;
  EXPECT_EQ(member(s, "result"), "ok") << s << r.logs;
  EXPECT_EQ(member(s, "startMode"), "8");
  EXPECT_EQ(num(s, "netFrame"), frames);
  EXPECT_EQ(num(s, "coreFrame"), frames);
  EXPECT_EQ(num(s, "slotsRefused"), 0);
  EXPECT_EQ(num(s, "dialogs"), 0) << s;
  EXPECT_EQ(member(s, "stateMd5").size(), 32u);
}

const uint64_t kA = 1001, kB = 1002, kWatcher = 3003;

TEST(RelayPlay, TwoPlayersAndASpectatorThroughALossyRelayEndInTheSameState) {
  Room r = play({{"a", kA, 0, kFrames}, {"watcher", kWatcher, -1, kFrames}, {"b", kB, 1, kFrames}}, roomServer(), lossy());
  for (size_t i = 0; i < 3; ++i) expectEnded(r, i, kFrames);
  const std::string& a = r.summaries[0];
  const std::string& w = r.summaries[1];
  const std::string& b = r.summaries[2];
  EXPECT_EQ(member(a, "stateMd5"), member(b, "stateMd5"));
  EXPECT_EQ(member(w, "stateMd5"), member(a, "stateMd5"));
  // The faults happened, the list stayed bounded, the watcher played from key lists.
  if (!getenv("RELAYPLAY_FAULTS")) {
    EXPECT_GT(r.relay.lost, 50);
    EXPECT_GT(r.relay.duplicated, 50);
    EXPECT_GT(r.relay.reordered, 50);
  }
  EXPECT_LE(num(a, "maxUnacked"), 20);
  EXPECT_LE(num(b, "maxUnacked"), 20);
  EXPECT_GT(num(a, "datagramsSent"), kFrames / 3);
  // One master at the end (the first seat, unless the window rule handed the role over on a busy
  // machine), whose key lists the watcher played.
  EXPECT_EQ(num(a, "master") + num(b, "master"), 1);
  EXPECT_GT(num(a, "keyListsSent") + num(b, "keyListsSent"), 30);
  EXPECT_GT(num(w, "spectatorFrames"), 0);
  EXPECT_GE(num(b, "statesLoaded"), 1);  // its start: the master's state
  std::printf("[ relay %d-%d ms, %.0f%% loss/dup/reorder ] md5 %s rollbacks %d + %d, datagrams %d + %d (%d + %d bytes), "
              "key lists %d, relay lost %lld dup %lld reordered %lld\n",
              lossy().minDelayMs, lossy().maxDelayMs, lossy().loss * 100, member(a, "stateMd5").c_str(), num(a, "rollbacks"), num(b, "rollbacks"), num(a, "datagramsSent"),
              num(b, "datagramsSent"), num(a, "datagramBytesSent"), num(b, "datagramBytesSent"), r.keyLists,
              (long long)r.relay.lost, (long long)r.relay.duplicated, (long long)r.relay.reordered);
}

TEST(RelayPlay, TheMasterLeavesMidBattleAndTheOtherSeatGoesOnAsMaster) {
  // The master's battle ends at frame 1000 and it leaves the room; the other seat plays on alone to
  // the end as the new master, and the watcher follows its key lists from where the old ones ended.
  Room r = play({{"a", kA, 0, 1000}, {"watcher", kWatcher, -1, kShortFrames}, {"b", kB, 1, kShortFrames}}, roomServer(),
                lossy());
  expectEnded(r, 0, 1000);
  expectEnded(r, 1, kShortFrames);
  expectEnded(r, 2, kShortFrames);
  const std::string& w = r.summaries[1];
  const std::string& b = r.summaries[2];
  EXPECT_EQ(num(b, "master"), 1);
  EXPECT_GT(num(b, "keyListsSent"), 5);
  EXPECT_GE(num(b, "keyListFrames"), kShortFrames - 1000);
  // The role went over when the master left, unless the window rule (a late start on a busy
  // machine) had handed it over already.
  if (r.changeMasters == 0) { EXPECT_EQ(r.masterLeft, 1); }
  EXPECT_EQ(member(w, "stateMd5"), member(b, "stateMd5"));
}

TEST(RelayPlay, AResetMidBattleBringsBothSeatsBackToTheStartStateInStep) {
  // After the tenth key list (about frame 600) the server resets the game: the master loads the
  // room's start state and sends it on; the other seat and the watcher load it from the master.
  npsrv::Options o = roomServer();
  o.resetAfterKeyLists = 10;
  Room r = play({{"a", kA, 0, kShortFrames}, {"watcher", kWatcher, -1, kShortFrames}, {"b", kB, 1, kShortFrames}}, o,
                lossy());
  for (size_t i = 0; i < 3; ++i) expectEnded(r, i, kShortFrames);
  const std::string& a = r.summaries[0];
  const std::string& w = r.summaries[1];
  const std::string& b = r.summaries[2];
  // The master of the moment reset from the start state (the first seat, unless the window rule
  // handed the role over on a busy machine); the other seat took the master's state.
  EXPECT_EQ(num(a, "resets") + num(b, "resets"), 1);
  const std::string& other = num(a, "resets") == 1 ? b : a;
  EXPECT_GE(num(other, "statesLoaded"), 1);
  EXPECT_GE(num(w, "statesLoaded"), 2);
  EXPECT_GE(r.loadStates, 1);
  EXPECT_EQ(member(a, "stateMd5"), member(b, "stateMd5"));
  EXPECT_EQ(member(w, "stateMd5"), member(a, "stateMd5"));
}

}  // namespace
