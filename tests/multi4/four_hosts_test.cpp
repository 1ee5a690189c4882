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

#include "../common/procs.h"
#include "multiseat.h"
#include "npserver.h"
#include "session/core_bridge.h"
#include "session_env.h"

namespace {

const int kFrames = 2000;
const int kDropSeat = 3;
const int kDropFrame = 900;


// frame -> hash of the last run of that frame.
std::map<int, std::string> journal(const std::string& path) {
  std::map<int, std::string> m;
  std::ifstream in(path);
  int f;
  std::string h;
  while (in >> f >> h) m[f] = h;
  return m;
}


TEST(MultiPlay, FourHostsPlay2000FramesThroughTheServerToOneState) {
  st::TempDir dir;
  // The ROM and its start-state archive, shared by the four seats: the state is made by the test
  // core from the same ROM (the seats check the archive's digest against each other's hello).
  // The seats play a ROM named after a game on the test core copied into a folder of the players' own.
  mkdir(dir.file("games").c_str(), 0755);
  mkdir(dir.file("my cores").c_str(), 0755);
  std::string rom = dir.file("games/Contra");
  std::string libDir = dir.file("my cores");
  st::writeFile(rom + ".zip", tproc::readFile(std::string(MIREL_RES_DIR) + "/roms/demo.rom.json"));
  st::writeFile(libDir + "/libfba.so", tproc::readFile(std::string(MIREL_CORE_DIR) + "/full/libfba.so"));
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
  std::vector<tproc::Proc> hosts(4);
  for (int seat = 0; seat < 4; ++seat) {
    tproc::Proc& h = hosts[seat];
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
    ASSERT_TRUE(h.start(args, {journalEnv})) << hostBin;
  }

  // All four end by themselves well inside the bound; whatever is left after it is killed (the wait is
  // kept off the server's lock, so that a stuck server cannot stall it).
  for (const std::string& late : tproc::reapAll(hosts, tproc::nowMs() + 55000))
    ADD_FAILURE() << late << " did not end in time";
  server.stop();

  std::vector<std::string> sums;
  for (int seat = 0; seat < 4; ++seat) {
    SCOPED_TRACE(seat);
    int st = hosts[seat].status;
    if (seat == kDropSeat)  // it cuts its link by killing itself
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "status " << st;
    else
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
          << "status " << st << "\n" << tproc::readFile(hosts[seat].out + "/summary.json");
    sums.push_back(tproc::readFile(hosts[seat].out + "/summary.json"));
    EXPECT_EQ(tproc::member(sums[seat], "result"), "ok") << sums[seat];
    EXPECT_EQ(tproc::member(sums[seat], "plugin"), libDir + "/libfba.so");
  }
  EXPECT_EQ(tproc::member(sums[kDropSeat], "dropped"), "true");
  EXPECT_GT(tproc::readFile(hosts[0].out + "/seat.png").size(), 1000u);
  EXPECT_TRUE(seats.battleEnded());
  std::string hash = tproc::member(sums[0], "hashAtLast");
  EXPECT_FALSE(hash.empty());
  int rollbacks = 0;
  for (int seat = 0; seat < 4; ++seat) {
    if (seat == kDropSeat) continue;
    SCOPED_TRACE(seat);
    EXPECT_EQ(tproc::member(sums[seat], "hashAtLast"), hash);
    EXPECT_GE(atoi(tproc::member(sums[seat], "confirmed").c_str()), kFrames - 1);
    EXPECT_EQ(tproc::member(sums[seat], "ended"), "true");
    EXPECT_NE(sums[seat].find("network error 29"), std::string::npos) << "the battle end dialog";
    // The server announced the seat that dropped, and the seat said so on screen.
    EXPECT_NE(tproc::readFile(hosts[seat].out + "/log.txt").find("handleUserEnd delPlayer 703"), std::string::npos);
    EXPECT_NE(sums[seat].find("tip 4P"), std::string::npos) << "the prompt for the seat that left";
    rollbacks += atoi(tproc::member(sums[seat], "rollbacks").c_str());
  }
  EXPECT_GT(rollbacks, 0) << "the lag made the seats correct their prediction";

  // Frame by frame: every frame two seats both ran has one hash (the dropped seat up to the frame it
  // had confirmed when it went).
  std::vector<std::map<int, std::string>> js;
  for (const tproc::Proc& h : hosts) js.push_back(journal(h.out + "/core.txt"));
  int dropConfirmed = atoi(tproc::member(sums[kDropSeat], "confirmed").c_str());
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
