// Four mirelhost processes, one per seat of a start-mode-9 room, play 2,000 frames through the test
// server's four-seat room (key sets at a lag of 6 frames, 180 frames a second on both sides). Seat 3
// drops at frame 900 without leaving. The three others must end with the same core state at frame
// 2,000, and every frame all of them ran must have the same hash in their core journals (the
// dropped seat's too, for the frames it had confirmed). Everything is bounded: the hosts by their
// own deadline and this test's, which kills what is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "multiseat.h"
#include "npserver.h"
#include "session/core_bridge.h"
#include "session_env.h"

extern char** environ;

namespace {

const int kFrames = 2000;
const int kDropSeat = 3;
const int kDropFrame = 900;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "key": value of a flat summary.json, as text.
std::string field(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return "";
  at += key.size() + 4;
  size_t end = json.find_first_of(",\n", at);
  std::string v = json.substr(at, end - at);
  if (!v.empty() && v[0] == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// frame -> hash of the last run of that frame.
std::map<int, std::string> journal(const std::string& path) {
  std::map<int, std::string> m;
  std::ifstream in(path);
  int f;
  std::string h;
  while (in >> f >> h) m[f] = h;
  return m;
}

struct Host {
  pid_t pid = -1;
  int status = -1;
  bool done = false;
  std::string out;
};

TEST(MultiPlay, FourHostsPlay2000FramesThroughTheServerToOneState) {
  st::TempDir dir;
  // The ROM and its start-state archive, shared by the four seats: the state is made by the test
  // core from the same ROM (the seats check the archive's digest against each other's hello).
  // The seats play a ROM named after a game on the test core copied into a folder of the players' own.
  mkdir(dir.file("games").c_str(), 0755);
  mkdir(dir.file("my cores").c_str(), 0755);
  std::string rom = dir.file("games/Contra");
  std::string libDir = dir.file("my cores");
  st::writeFile(rom + ".zip", readAll(std::string(MIREL_RES_DIR) + "/roms/demo.rom.json"));
  st::writeFile(libDir + "/libfba.so", readAll(std::string(MIREL_CORE_DIR) + "/full/libfba.so"));
  ASSERT_TRUE(st::loadTestCore());
  ASSERT_EQ(mirel_emu_loadRom((rom + ".zip").c_str(), ""), 0);
  int len = 0;
  unsigned char* state = mirel_emu_saveStateBuff(&len);
  ASSERT_TRUE(state && len > 0);
  st::writeZip(rom + ".lob", "Contra_1.lob", std::string(reinterpret_cast<char*>(state), size_t(len)));
  mirel_emu_unloadRom();

  npsrv::MultiSeatOptions mo;
  mo.seats = 4;
  mo.fps = 180;
  mo.lagFrames = 6;
  mo.endFrame = kFrames;
  mo.battleEndAfter = kFrames + 90;
  npsrv::MultiSeat seats(mo);
  npsrv::Options so;
  so.maxSeconds = 55;
  so.journalPath = dir.file("server.jsonl");
  npsrv::Server server(so);
  server.setExtension(&seats);
  ASSERT_TRUE(server.start());

  std::string hostBin = std::string(MIREL_BUILD_DIR) + "/bin/mirelhost";
  std::vector<Host> hosts(4);
  for (int seat = 0; seat < 4; ++seat) {
    Host& h = hosts[seat];
    h.out = dir.file("seat" + std::to_string(seat));
    std::string json = dir.file("launch" + std::to_string(seat) + ".json");
    st::writeFile(json, "{\"romPath\":\"" + rom + "\",\"startMode\":9,\"userID\":\"" + std::to_string(700 + seat) +
                            "\",\"roomID\":\"42\",\"gameID\":\"0\",\"serverIP\":\"127.0.0.1\",\"serverPort\":\"" +
                            std::to_string(server.port()) + "\",\"porder\":" + std::to_string(seat) +
                            ",\"gamePlayers\":4}");
    // Each seat walks its marker its own way, changing direction every 40 to 97 frames.
    std::string pads = dir.file("pads" + std::to_string(seat) + ".txt");
    std::ostringstream p;
    const int words[] = {0x1, 0x8, 0x2, 0x4, 0x9, 0x0, 0x6, 0x10};
    for (int f = 0, i = seat; f < kFrames + 200; f += 40 + (i * 13 + seat * 7) % 58, ++i) p << f << " " << words[i % 8] << "\n";
    if (seat == kDropSeat) p << "drop " << kDropFrame << "\n";
    if (seat == 0) p << "# the host's script events go beside the pad lines\n300 shot seat.png\n";
    st::writeFile(pads, p.str());
    std::string journalEnv = "TESTCORE_JOURNAL=" + h.out + "/core.txt";
    std::vector<std::string> args = {hostBin, "--multi-netplay", "--json", json, "--frames", std::to_string(kFrames),
                                     "--script", pads, "--out", h.out,
                                     "--value", "romPath=" + rom, "--value", "libPath=" + libDir};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "TESTCORE_JOURNAL=", 17) != 0) envs.push_back(*e);
    envs.push_back(journalEnv);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&h.pid, hostBin.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0) << hostBin;
  }

  // All four end by themselves well inside the bound; whatever is left after it is killed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(55);
  int running = 4;
  while (running > 0 && std::chrono::steady_clock::now() < deadline) {
    for (Host& h : hosts) {
      if (h.done) continue;
      if (waitpid(h.pid, &h.status, WNOHANG) == h.pid) {
        h.done = true;
        --running;
      }
    }
    // Poll interval of waitpid; the deadline bounds the whole wait (kept off the server's lock, so
    // that a stuck server cannot stall it).
    if (running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (Host& h : hosts)
    if (!h.done) {
      kill(h.pid, SIGKILL);
      waitpid(h.pid, &h.status, 0);
      ADD_FAILURE() << h.out << " did not end in time";
    }
  server.stop();

  std::vector<std::string> sums;
  for (int seat = 0; seat < 4; ++seat) {
    SCOPED_TRACE(seat);
    int st = hosts[seat].status;
    if (seat == kDropSeat)  // it cuts its link by killing itself
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "status " << st;
    else
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
          << "status " << st << "\n" << readAll(hosts[seat].out + "/summary.json");
    sums.push_back(readAll(hosts[seat].out + "/summary.json"));
    EXPECT_EQ(field(sums[seat], "result"), "ok") << sums[seat];
    EXPECT_EQ(field(sums[seat], "plugin"), libDir + "/libfba.so");
  }
  EXPECT_EQ(field(sums[kDropSeat], "dropped"), "true");
  EXPECT_GT(readAll(hosts[0].out + "/seat.png").size(), 1000u);
  EXPECT_TRUE(seats.battleEnded());
  std::string hash = field(sums[0], "hashAtLast");
  EXPECT_FALSE(hash.empty());
  int rollbacks = 0;
  for (int seat = 0; seat < 4; ++seat) {
    if (seat == kDropSeat) continue;
    SCOPED_TRACE(seat);
    EXPECT_EQ(field(sums[seat], "hashAtLast"), hash);
    EXPECT_GE(atoi(field(sums[seat], "confirmed").c_str()), kFrames - 1);
    EXPECT_EQ(field(sums[seat], "ended"), "true");
    EXPECT_NE(sums[seat].find("network error 29"), std::string::npos) << "the battle end dialog";
    // The server announced the seat that dropped, and the seat said so on screen.
    EXPECT_NE(readAll(hosts[seat].out + "/log.txt").find("handleUserEnd delPlayer 703"), std::string::npos);
    EXPECT_NE(sums[seat].find("tip 4P"), std::string::npos) << "the prompt for the seat that left";
    rollbacks += atoi(field(sums[seat], "rollbacks").c_str());
  }
  EXPECT_GT(rollbacks, 0) << "the lag made the seats correct their prediction";

  // Frame by frame: every frame two seats both ran has one hash (the dropped seat up to the frame it
  // had confirmed when it went).
  std::vector<std::map<int, std::string>> js;
  for (const Host& h : hosts) js.push_back(journal(h.out + "/core.txt"));
  int dropConfirmed = atoi(field(sums[kDropSeat], "confirmed").c_str());
  EXPECT_GT(dropConfirmed, 0);
  int compared = 0;
  for (int f = 0; f <= kFrames; ++f) {
    const std::string* ref = nullptr;
    for (int seat = 0; seat < 4; ++seat) {
      if (seat == kDropSeat && f >= dropConfirmed - 1) continue;
      auto it = js[seat].find(f);
      if (it == js[seat].end()) continue;
      if (!ref) {
        ref = &it->second;
        continue;
      }
      ++compared;
      if (it->second != *ref) {
        ADD_FAILURE() << "seat " << seat << " differs at frame " << f;
        f = kFrames + 1;
        break;
      }
    }
  }
  // Every frame from the latest start state of the seats on was compared between the three that
  // stayed (two pairs a frame), and the seats started early in the battle.
  int start = 0;
  for (int seat = 0; seat < 4; ++seat)
    if (seat != kDropSeat && !js[seat].empty()) start = std::max(start, js[seat].begin()->first);
  EXPECT_LT(start, kDropFrame);
  EXPECT_GE(compared, 2 * (kFrames + 1 - start));
  // MULTI4_KEEP=DIR keeps the seats' logs, summaries and journals for a look afterwards.
  if (const char* keep = getenv("MULTI4_KEEP")) {
    std::string cmd = "rm -rf '" + std::string(keep) + "' && cp -r '" + dir.path() + "' '" + keep + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
}

}  // namespace
