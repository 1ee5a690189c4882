// The two-player service as the LAN host in a real session (loading thread, runner, test core), against
// a scripted client on loopback that plays a fixed key, answers each of the host's inputs with its own
// for the same frame, sends its last input and leaves at once, as a finished peer does. The battle ends
// at a fixed frame: the state read in the settled hook must be exactly that of the straight run with
// both keys, although the runner goes on alone once the peer has left.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "../common/net_util.h"
#include "core_api.h"
#include "engine/uiqueue.h"
#include "lan_peer.h"
#include "netplay/NetMessages.h"
#include "netplay/NetPlayService.h"
#include "netplay/Socket.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "../common/menu_probe.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "testcore.h"

namespace {

const int kLimit = 200;  // the host's input of frame kLimit - 1 is its last (no repeat falls there)
const int kHostKey = 0x8, kPeerKey = 0x2;

using tnet::freePort;
using tpeer::Peer;
using tpeer::parse;

class LanEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(st::startRealNetplay());
    mgr->setReplaySpeed(3);  // 180 frames a second keep the battle short
    tap.clear();
  }
  void TearDown() override {
    st::endRealNetplay();
  }

  st::TempDir dir;
  EmuManager* mgr = EmuManager::Instance();
  st::PadKeys keys;
  pf::LogTap tap;

  void play(bool leaveAtOnce, bool loadingCallsFirst = false);
};

// leaveAtOnce: the peer closes right after its last input, so the host mostly settles on the road that
// follows the lost link; otherwise the peer waits for the host to settle first, then leaves.
// loadingCallsFirst: before the runner starts, the UI thread calls Update(0) as the loading scene does,
// through the battle's start and beyond.
void LanEndTest::play(bool leaveAtOnce, bool loadingCallsFirst) {
  const int port = freePort();
  std::string rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("game")}},
             "{\"romPath\":\"" + rom + "\",\"startMode\":1,\"serverPort\":\"" + std::to_string(port) +
                 "\",\"userID\":\"1001\"}");
  mgr->update();  // the loading thread loads the ROM and waits for the client
  NetPlayService* svc = st::waitForListening(port);
  ASSERT_NE(svc, nullptr);

  // The machine as the battle starts from it, in a second copy of the core that plays the straight run.
  CoreApi& ref = openCore(corePath("full", "libfba_v2.so"));
  ASSERT_TRUE(ref.ok());
  ref.reset();
  ref.emu_Init(1, 1, dir.path().c_str(), dir.path().c_str());
  ASSERT_EQ(ref.emu_LoadRom((rom + ".zip").c_str(), ""), 0);
  std::vector<unsigned char> start(netplay::Rollback::kSlotBytes);
  {
    std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
    ASSERT_EQ(mirel_emu_saveStateBuff_NC(start.data(), int(start.size())), 0);
  }
  ASSERT_EQ(ref.emu_LoadStateBuff_NC(start.data(), int(start.size())), 0);

  auto coreHash = reinterpret_cast<testcore_hash_fn>(st::coreSymbol("testcore_hash"));
  auto coreFrame = reinterpret_cast<testcore_frame_fn>(st::coreSymbol("testcore_frame"));
  auto overlaps = reinterpret_cast<testcore_overlaps_fn>(st::coreSymbol("testcore_overlaps"));
  ASSERT_TRUE(coreHash && coreFrame && overlaps);
  struct End {
    std::mutex mu;
    int calls = 0, frame = -1, netFrame = -1, state = -1;
    unsigned long long hash = 0;
  } end;
  svc->setSettledHook([&] {
    std::lock_guard<std::mutex> lock(end.mu);
    ++end.calls;
    end.frame = coreFrame();
    end.hash = coreHash();
    end.netFrame = svc->figures().netFrame;
    end.state = svc->state();
  });
  svc->setFrameLimit(kLimit);
  keys.setKey(kHostKey);

  Peer peer;
  ASSERT_TRUE(peer.connectTo(port));
  _CMD_HELLO hello;
  hello.userId = 1002;
  hello.seat = 1;
  ASSERT_TRUE(peer.send(hello));
  ASSERT_TRUE(st::waitForRun());
  if (loadingCallsFirst) {
    ASSERT_TRUE(st::waitFor([&] {
      EXPECT_EQ(svc->Update(0), 0);
      return svc->figures().netFrame == 0;
    }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(svc->Update(0), 0) << "the loading scene's call prepared a frame";
    EXPECT_EQ(svc->figures().netFrame, 0);
    EXPECT_EQ(coreFrame(), 0);
  }
  EmulatorEngine* engine = mgr->engine();
  ASSERT_NE(engine, nullptr);
  engine->setUiLayer(keys.layer());
  engine->start();
  engine->pushCmd(EMU_TYPE_SOUND, 1);

  // Every input of the host is answered with the peer's key for that frame; the host's last input
  // (frame kLimit - 1, sent once it stands at the end) gets the peer's last, and the peer leaves.
  bool last = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!last && std::chrono::steady_clock::now() < deadline) {
    std::vector<char> body;
    int cmd = peer.receive(&body, 200);
    pf::UiQueue::drain();
    if (cmd != CMD_FRAME_UPDATE) continue;
    _CMD_FRAME_UPDATE in;
    ASSERT_TRUE(parse(body, &in));
    ASSERT_LT(in.frame, kLimit);
    _CMD_FRAME_UPDATE out;
    out.frame = in.frame;
    out.key = kPeerKey;
    ASSERT_TRUE(peer.send(out));
    last = in.frame == kLimit - 1;
  }
  ASSERT_TRUE(last) << "the host never reached its last frame";
  if (leaveAtOnce) peer.leave();
  ASSERT_TRUE(st::waitFor(
      [&] {
        std::lock_guard<std::mutex> lock(end.mu);
        return end.calls > 0;
      },
      10000));
  if (!leaveAtOnce) {
    std::lock_guard<std::mutex> lock(end.mu);
    EXPECT_EQ(end.state, NETPLAY_STATE_RUNNING);
  }
  peer.leave();
  // Alone after the peer left, the runner goes on with frames of its own: a read of the core state
  // from another thread after settled() would have taken one of those.
  ASSERT_TRUE(st::waitFor(
      [&] {
        mgr->update();  // session commands: the toast
        return !mgr->isNetActive() && st::coreRam(TESTCORE_RAM_FRAME, 4) > kLimit + 5u;
      },
      10000));
  EXPECT_EQ(probe::toasts(tap), std::vector<int>{150});  // the peer left

  const int tHost = mgr->translateKey(kHostKey), tPeer = mgr->translateKey(kPeerKey);
  for (int f = 0; f < kLimit; ++f) {
    ref.emu_setButton(0, tHost);
    ref.emu_setButton(1, tPeer);
    ref.emu_CoreLoop(0, 1);
  }
  std::lock_guard<std::mutex> lock(end.mu);
  EXPECT_EQ(end.calls, 1);
  EXPECT_EQ(end.netFrame, kLimit);
  EXPECT_EQ(end.frame, kLimit);
  EXPECT_EQ(end.hash, ref.hash()) << "the battle left the lockstep";
  EXPECT_EQ(overlaps(), 0);
  ref.reset();
}

TEST_F(LanEndTest, PeerLeavesAtOnceTheSettledStateIsStillTheLastFrameOfTheBattle) { play(true); }
TEST_F(LanEndTest, PeerLeavesAfterTheSettleTheSettledStateIsTheLastFrameOfTheBattle) { play(false); }
TEST_F(LanEndTest, LoadingSceneCallsDuringTheBattleRunNoFrame) { play(false, true); }

}  // namespace

// A LAN pair has no server to hand mastership to. A client that starts late leaves the host's window
// full with its pings unanswered; the host must stay the master, so that the client's state request is
// answered. Handing mastership away left both sides asking each other for a state until the lock ended
// the battle.
TEST_F(LanEndTest, ALateClientFindsTheHostStillTheMasterAndGetsItsState) {
  const int port = freePort();
  std::string rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("game")}},
             "{\"romPath\":\"" + rom + "\",\"startMode\":1,\"serverPort\":\"" + std::to_string(port) +
                 "\",\"userID\":\"1001\"}");
  mgr->update();
  NetPlayService* svc = st::waitForListening(port);
  ASSERT_NE(svc, nullptr);
  Peer peer;
  ASSERT_TRUE(peer.connectTo(port));
  _CMD_HELLO hello;
  hello.userId = 1002;
  hello.seat = 1;
  ASSERT_TRUE(peer.send(hello));
  ASSERT_TRUE(st::waitForRun());
  EmulatorEngine* engine = mgr->engine();
  ASSERT_NE(engine, nullptr);
  engine->setUiLayer(keys.layer());
  engine->start();
  engine->pushCmd(EMU_TYPE_SOUND, 1);

  // The peer stays silent (no inputs, no ping answers) until the host stands at its window's end.
  bool changedMaster = false, gotState = false, asked = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto full = deadline;  // when the window was first seen full
  while (!gotState && std::chrono::steady_clock::now() < deadline) {
    std::vector<char> body;
    int cmd = peer.receive(&body, 50);
    pf::UiQueue::drain();
    if (cmd == CMD_CHANGE_MASTER) changedMaster = true;
    if (cmd == CMD_SAVED_STATE) gotState = asked;
    const auto now = std::chrono::steady_clock::now();
    if (full == deadline && svc->figures().netFrame >= netplay::Rollback::kWindow) full = now;
    // A second at the window's end: a host that hands mastership away does it on its first locked frame.
    if (!asked && full != deadline && now - full > std::chrono::seconds(1)) {
      _CMD_LOAD_STATE req;
      req.reason = 2;
      ASSERT_TRUE(peer.send(req));
      asked = true;
    }
  }
  EXPECT_TRUE(asked) << "the host never filled its window";
  EXPECT_FALSE(changedMaster) << "the LAN host handed mastership to nobody";
  EXPECT_TRUE(gotState) << "the client's state request went unanswered";
  if (!gotState)
    for (auto& l : tap.lines())
      if (l.tag == "NETPLAY" && l.text.find("FrameUpdate") == std::string::npos) fprintf(stderr, "%s\n", l.text.c_str());
  peer.leave();
}
