// The macro player on the netplay roads: the two-player service as a LAN host in a real session,
// against a scripted peer whose keys keep changing so that the host rolls back while a macro plays;
// the inputs the host sends show the macro once, step by step, never restarted by a re-run.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "../common/net_util.h"
#include "engine/uiqueue.h"
#include "lan_peer.h"
#include "netplay/NetMessages.h"
#include "netplay/NetPlayService.h"
#include "netplay/Socket.h"
#include "session/EmuManager.h"
#include "session/EmuSpKey.h"
#include "session/EmulatorEngine.h"
#include "session_env.h"

namespace {

constexpr int SP0 = 0x4000000;

class NetMacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(st::startRealNetplay());
    mgr->setReplaySpeed(3);  // 180 frames a second keep the battle short
  }
  void TearDown() override {
    st::endRealNetplay();
  }
  st::TempDir dir;
  EmuManager* mgr = EmuManager::Instance();
  st::PadKeys keys;
};

TEST_F(NetMacroTest, TheLanHostSendsTheMacroOnceThroughRollbacks) {
  const int port = tnet::freePort();
  std::string rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
  st::writeFile(dir.file("skill_table.json"), R"({"step":2,"skills_table":[{"mount":1,"skill":[{"skill_key":"236A"}]}]})");
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("u/game")}, {"appPath", dir.file("app/")}},
             "{\"romPath\":\"" + rom + "\",\"startMode\":1,\"serverPort\":\"" + std::to_string(port) +
                 "\",\"userID\":\"1001\"}");
  mgr->update();
  ASSERT_NE(mgr->spKey(), nullptr);
  NetPlayService* svc = st::waitForListening(port);
  ASSERT_NE(svc, nullptr);
  tpeer::Peer peer;
  ASSERT_TRUE(peer.connectTo(port));
  _CMD_HELLO hello;
  hello.userId = 1002;
  hello.seat = 1;
  ASSERT_TRUE(peer.send(hello));
  ASSERT_TRUE(st::waitForRun());
  EmulatorEngine* engine = mgr->engine();
  keys.switchSpOn();
  engine->setUiLayer(keys.layer());
  engine->start();
  engine->pushCmd(EMU_TYPE_SOUND, 1);

  // Each host input is answered late with a peer key that differs from the last one: the host's
  // prediction is wrong every time and it rolls back over the frames the macro plays.
  std::vector<std::pair<int, int>> sent;
  int answers = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<char> body;
    int cmd = peer.receive(&body, 200);
    pf::UiQueue::drain();
    if (cmd != CMD_FRAME_UPDATE) continue;
    _CMD_FRAME_UPDATE in;
    ASSERT_TRUE(tpeer::parse(body, &in));
    sent.emplace_back(in.frame, in.key);
    if (in.frame >= 30 && in.frame < 120) keys.setKey(SP0);
    if (in.frame >= 120) keys.setKey(0);
    _CMD_FRAME_UPDATE out;
    out.frame = in.frame;
    out.key = (++answers % 2) ? 0x1 : 0x2;
    ASSERT_TRUE(peer.send(out));
    if (in.frame >= 150) break;
  }
  engine->reset();
  ASSERT_FALSE(sent.empty());
  ASSERT_GE(sent.back().first, 150) << "the host never got far";
  EXPECT_GT(svc->figures().rollback.rollbacks, 0);
  // From the frame the macro starts: each step for two frames, then the held button passes.
  size_t i = 0;
  while (i < sent.size() && !(sent[i].first >= 30 && sent[i].second == 0x2)) ++i;
  ASSERT_LT(i, sent.size()) << "no macro in the host's inputs";
  const int f0 = sent[i].first;
  std::vector<std::pair<int, int>> changes;
  for (; i < sent.size() && changes.size() < 6; ++i) {
    if (changes.empty() || changes.back().second != sent[i].second) changes.push_back(sent[i]);
  }
  const std::vector<std::pair<int, int>> expected = {{f0, 0x2},     {f0 + 2, 0x6}, {f0 + 4, 0x4},
                                                     {f0 + 6, 0x10}, {f0 + 8, SP0}};
  ASSERT_GE(changes.size(), expected.size());
  changes.resize(expected.size());
  EXPECT_EQ(changes, expected);
  peer.leave();
}

}  // namespace
