// Reporters over the test core's scripted RAM, driven like a rollback service: every frame is run ahead
// on prediction, inputs arrive some frames late, and a late input that disagrees rolls the core back
// (state slots through the bridge) and re-runs the frames, reporter included.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "netplay/GameReporters.h"
#include "netplay/NetMessages.h"
#include "netplay/NetPlay.h"
#include "reporter_env.h"
#include "session/core_bridge.h"

namespace {

const int kSlotBytes = 524288;
const int kSlots = 16;

struct Handed {
  int cmd;
  std::string text;
  int atConfirm;  // the confirm call that handed it over
};

class Rollback : public rtest::CoreTest {
 protected:
  // Runs `frames` frames; the remote input of frame cur - lag arrives after each, and every
  // `every`-th one disagrees with the prediction (rollback to it; 0: never). Returns update()'s values by frame
  // of first run.
  std::vector<int> drive(GameData2Server& rep, int frames, int lag, int every) {
    std::vector<std::vector<unsigned char>> slots(kSlots, std::vector<unsigned char>(kSlotBytes));
    std::vector<int> firstRun;
    int cur = 0;
    auto step = [&](bool rerun) {
      int v = rep.update(cur);
      if (!rerun) firstRun.push_back(v);
      EXPECT_GE(mirel_emu_saveStateBuff_NC(slots[cur % kSlots].data(), kSlotBytes), 0);
      mirel_emu_setButton(1, rerun ? 8 : 0);  // the re-run's remote input differs from the guess
      mirel_emu_coreLoop(0, 1);
      ++cur;
    };
    while (cur < frames) {
      step(false);
      const int known = cur - lag;
      if (known < 0) continue;
      if (every > 0 && known % every == 3) {
        const int end = cur;
        EXPECT_EQ(mirel_emu_loadStateBuff_NC(slots[known % kSlots].data(), kSlotBytes), 0);
        rep.rollback(known);
        ++rollbacks;
        for (cur = known; cur < end;) step(true);
      }
      confirming = known;
      rep.confirm(known);
    }
    return firstRun;
  }
  void listen(GameData2Server& rep) {
    rep.setSender([this](int cmd, const std::string& text) { handed.push_back(Handed{cmd, text, confirming}); });
  }
  std::vector<Handed> handed;
  int confirming = INT_MIN;
  int rollbacks = 0;
};

const char* kKof97Rom = R"({"ram": [
  {"frame": 0, "addr": "0x108270", "value": 0}, {"frame": 0, "addr": "0x108470", "value": 1},
  {"frame": 0, "addr": "0x10A84B", "value": 5}, {"frame": 0, "addr": "0x10A84C", "value": 6},
  {"frame": 0, "addr": "0x10A84D", "value": 7},
  {"frame": 0, "addr": "0x10A851", "value": 1}, {"frame": 0, "addr": "0x10A852", "value": 2},
  {"frame": 0, "addr": "0x10A853", "value": 0},
  {"frame": 20, "addr": "0x108500", "value": "0x0200", "bytes": 2},
  {"frame": 20, "addr": "0x108502", "value": "0xB820", "bytes": 2},
  {"frame": 45, "addr": "0x108500", "value": 0, "bytes": 2},
  {"frame": 60, "addr": "0x10EC75", "value": 2},
  {"frame": 60, "addr": "0x108500", "value": "0x0600", "bytes": 2},
  {"frame": 60, "addr": "0x108502", "value": "0xFFD6", "bytes": 2},
  {"frame": 75, "addr": "0x108500", "value": 0, "bytes": 2},
  {"frame": 75, "addr": "0x108502", "value": 0, "bytes": 2}
]})";

TEST_F(Rollback, VersusReportsLeaveOnceWhenTheirFrameIsConfirmed) {
  loadRom(kKof97Rom);
  std::unique_ptr<GameData2Server> rep(
      createNetplayReporter(0x1E5DF78E, emu::NetPlayKind::TwoPlayer, 7, nullptr));
  ASSERT_NE(rep, nullptr);
  listen(*rep);
  std::vector<int> values = drive(*rep, 110, 6, 7);
  EXPECT_GT(rollbacks, 10);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].cmd, CMD_BATTLE_START);
  EXPECT_EQ(handed[0].text, R"({"player":[6,7,5]})");
  EXPECT_EQ(handed[0].atConfirm, 20);  // the frame that showed the marker, no earlier, no later
  EXPECT_EQ(handed[1].cmd, CMD_BATTLE_RESULT);
  EXPECT_EQ(handed[1].text, R"({"ID":1,"result":1})");
  EXPECT_EQ(handed[1].atConfirm, 60);
  EXPECT_EQ(values[60], 1);  // first run of the result frame returns the winner
  for (size_t f = 0; f < values.size(); ++f) {
    if (f != 60) { EXPECT_EQ(values[f], -1) << f; }
  }
  EXPECT_EQ(rep->pendingCount(), 0);
}

// Without a rollback ever reaching a report frame the texts still wait for confirmation.
TEST_F(Rollback, ReportsWaitForTheLaggingConfirm) {
  loadRom(kKof97Rom);
  std::unique_ptr<GameData2Server> rep(
      createNetplayReporter(0xE5F3A1DB, emu::NetPlayKind::Multi, 9, nullptr));
  listen(*rep);
  drive(*rep, 110, 30, 0);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].atConfirm, 20);
  EXPECT_EQ(handed[1].atConfirm, 60);
}

TEST_F(Rollback, ScoreReportsThroughRollbacks) {
  rtest::setRoom(0, 2, 5000);
  loadRom(R"({"ram": [
    {"frame": 30, "addr": "0xFFB376", "value": "0x1388", "bytes": 2},
    {"frame": 30, "addr": "0xFFB277", "value": 3},
    {"frame": 70, "addr": "0xFFD5A1", "value": "0x8000", "bytes": 2},
    {"frame": 71, "addr": "0xFFD5A1", "value": 0, "bytes": 2}
  ]})");
  std::unique_ptr<GameData2Server> rep(
      createNetplayReporter(0xE948A7E3, emu::NetPlayKind::TwoPlayer, 8, nullptr));
  listen(*rep);
  std::vector<int> values = drive(*rep, 100, 5, 4);
  EXPECT_GT(rollbacks, 10);
  ASSERT_EQ(handed.size(), 2u);
  // The little-endian word 0x1388 at +2 reads big-endian as 0x8813, above the target.
  EXPECT_EQ(handed[0].text, R"({"ID":2,"pos":0,"score":"5000"})");
  EXPECT_EQ(handed[0].atConfirm, 30);
  EXPECT_EQ(handed[1].text, R"({"ID":3,"pos":0})");
  EXPECT_EQ(handed[1].atConfirm, 71);
  EXPECT_EQ(values[71], 3);
  EXPECT_EQ(rep->score[0], 0x8813);
  EXPECT_EQ(rep->life[0], 3);
}

// The challenge run: no sender, the runner's plain update(), 3 at the run's end.
TEST_F(Rollback, ChallengeRunEndsFromScriptedMemory) {
  rtest::setRoom(0, 4, 0);
  loadRom(R"({"ram": [
    {"frame": 10, "addr": "0xFFB374", "value": "0x40420F00", "bytes": 4},
    {"frame": 10, "addr": "0xFFB3F7", "value": 2},
    {"frame": 50, "addr": "0xFFD3E1", "value": "0xFFFF", "bytes": 2},
    {"frame": 51, "addr": "0xFFD3E1", "value": 0, "bytes": 2}
  ]})");
  std::unique_ptr<GameData2Server> rep(createChallengeReporter(0xE948A7E3, nullptr));
  ASSERT_NE(rep, nullptr);
  int endedAt = -1;
  for (int f = 0; f < 80; ++f) {
    if (rep->update() == 3) {
      EXPECT_EQ(endedAt, -1);
      endedAt = f;
    }
    mirel_emu_coreLoop(0, 1);
  }
  EXPECT_EQ(endedAt, 51);
  EXPECT_EQ(rep->score[0], 0x000F4240);  // little-endian write of 0x40420F00 reads big-endian
  EXPECT_EQ(rep->life[1], 2);
  EXPECT_EQ(rep->score[3], 0);
  EXPECT_EQ(rep->pendingCount(), 0);
}

}  // namespace
