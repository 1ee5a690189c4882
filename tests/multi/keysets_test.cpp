// The key-set loop of the four-player service against the real test core through the bridge. A
// reference run feeds the core the key-set timeline directly; the loop, fed the same key sets late,
// early, batched or far off, must end in the same core state.
#include "netplay/MultiKeySets.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "session/core_bridge.h"

using netplay::MultiKeySets;
using netplay::_NetInput_Multi;

namespace {

struct Vars {
  int netFrame = -1, localStartFrame = 0, sameKeyCount = 0, rawKey = 0, lastSentKey = 0;
  NetInput sendInput;
  bool master = false, alone = false, loadPending = false, stateRequested = false;
  bool remoteRamPending = false;
  int remoteRamFrame = 0;
  bool remotePending = false;
  int pendingCount = 0;
  netplay::MultiFields fields() {
    return {netFrame, localStartFrame, sameKeyCount, rawKey, lastSentKey, sendInput, master, alone,
            loadPending, stateRequested, remoteRamPending, remoteRamFrame, remotePending, pendingCount};
  }
};

struct Hooks : netplay::MultiHooks {
  Vars* v = nullptr;
  MultiKeySets* ks = nullptr;
  bool isConnected = true, silent = false, mismatch = false;
  int players = 4;
  int pings = 0, loadStates = 0, changeMasters = 0, syncs = 0, reports = 0, pictures = 0, translations = 0;
  std::vector<char> loadReasons;
  std::vector<NetInput> sent;
  std::vector<int> ramChecks, ramCompared;
  bool connected() override { return isConnected; }
  bool roomSilent() override { return silent; }
  int gamePlayers() override { return players; }
  void sendPing() override { ++pings; }
  void sendFrameUpdate(NetInput& in) override { sent.push_back(in); }
  void sendLoadState(char reason) override {
    ++loadStates;
    loadReasons.push_back(reason);
  }
  void sendChangeMaster() override {
    ++changeMasters;
    v->master = false;
  }
  void sendRamCheck(int frame) override { ramChecks.push_back(frame); }
  void syncState() override {
    ++syncs;
    v->stateRequested = false;
    ks->onStateSent();
  }
  void reporterUpdate() override { ++reports; }
  int macroKey(int raw) override { return raw; }
  int translateKey(int w) override {
    ++translations;
    return w;
  }
  void recordRam(int) override {}
  bool ramMismatch(int frame) override {
    ramCompared.push_back(frame);
    return mismatch;
  }
  void postPicture() override { ++pictures; }
};

uint64_t coreHash() {
  uint64_t h = 0;
  for (int i = 7; i >= 0; --i) h = (h << 8) | static_cast<uint8_t>(emu_readRam8(0x0010 + i));
  return h;
}
uint32_t coreRam32(int addr) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(emu_readRam8(addr + i));
  return v;
}
int coreFrame() { return int(coreRam32(0x0000)); }
int coreLoops() { return int(coreRam32(0x004C)); }

_NetInput_Multi keySet(int frame, int a, int b = 0, int c = 0, int d = 0) {
  _NetInput_Multi k;
  k.frame = frame;
  k.keys[0] = a;
  k.keys[1] = b;
  k.keys[2] = c;
  k.keys[3] = d;
  return k;
}

class KeySets : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::bridgeResetForTest();
    emu_so_Init((std::string(MIREL_CORE_DIR) + "/full/libfba.so").c_str());
    char dir[] = "/tmp/keysetsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    std::ofstream(m_dir + "/game.json") << "{}";
    ASSERT_EQ(mirel_emu_loadRom((m_dir + "/game.json").c_str(), "/tmp/"), 0);
    mirel_emu_setFrame(0);
    m_start.assign(MultiKeySets::kSlotBytes, 0);
    ASSERT_EQ(mirel_emu_saveStateBuff_NC(m_start.data(), int(m_start.size())), 0);
    hooks.v = &v;
    ks.reset(new MultiKeySets(v.fields(), hooks, core));
    hooks.ks = ks.get();
    v.netFrame = 0;
    ks->onStart();
  }
  void TearDown() override {
    ks.reset();
    mirel_emu_unloadRom();
    emu::bridgeResetForTest();
    unlink((m_dir + "/game.json").c_str());
    rmdir(m_dir.c_str());
  }

  // One runner tick as the service's Update drives it.
  void tick(int localKey = 0) {
    if (ks->hasPending()) ks->applyKeySets();
    v.rawKey = localKey;
    if (ks->frameUpdate(true, true)) mirel_emu_coreLoop(1, 1);
  }
  void ticks(int n, int localKey = 0) {
    for (int i = 0; i < n; ++i) tick(localKey);
  }
  void deliver(const _NetInput_Multi& k, int n = 4) { ks->addKeySet(k.frame, n, k.keys); }

  // The core state after `frames` frames of the timeline, run directly from the start state.
  uint64_t reference(const std::vector<_NetInput_Multi>& timeline, int frames, int players = 4) {
    std::vector<unsigned char> keep(MultiKeySets::kSlotBytes);
    mirel_emu_saveStateBuff_NC(keep.data(), int(keep.size()));
    mirel_emu_loadStateBuff_NC(m_start.data(), int(m_start.size()));
    int32_t keys[4] = {0, 0, 0, 0};
    size_t next = 0;
    for (int f = 0; f < frames; ++f) {
      while (next < timeline.size() && timeline[next].frame <= f) std::memcpy(keys, timeline[next++].keys, sizeof keys);
      for (int p = 0; p < players; ++p) mirel_emu_setButton(p, keys[p]);
      mirel_emu_coreLoop(0, 1);
    }
    uint64_t h = coreHash();
    mirel_emu_loadStateBuff_NC(keep.data(), int(keep.size()));
    return h;
  }

  std::string m_dir;
  std::vector<unsigned char> m_start;
  Vars v;
  Hooks hooks;
  netplay::BridgeMultiCore core;
  std::unique_ptr<MultiKeySets> ks;
};

TEST_F(KeySets, LateKeySetThatDiffersRollsBackAndReRunsToWhereTheClientWas) {
  ticks(15);
  ASSERT_EQ(v.netFrame, 15);
  deliver(keySet(10, 0x8, 0x1, 0x2, 0x4));
  tick();
  EXPECT_EQ(ks->stats().rollbacks, 1);
  EXPECT_EQ(ks->stats().rerunFrames, 5);
  EXPECT_EQ(v.localStartFrame, 10);
  EXPECT_EQ(v.netFrame, 16);
  EXPECT_EQ(coreFrame(), 16);
  EXPECT_EQ(coreHash(), reference({keySet(10, 0x8, 0x1, 0x2, 0x4)}, 16));
  EXPECT_FALSE(v.remotePending);
  EXPECT_EQ(v.pendingCount, 0);
}

TEST_F(KeySets, EqualKeySetConfirmsWithoutLoadingUnlessItIsTheLastWhileAStateIsAsked) {
  ticks(15);
  deliver(keySet(10, 0));
  ks->applyKeySets();
  EXPECT_EQ(ks->stats().rollbacks, 0);
  EXPECT_EQ(ks->stats().confirmedByRepeat, 1);
  EXPECT_EQ(v.localStartFrame, 10);
  EXPECT_EQ(v.netFrame, 15);

  // Same key set, but a state is asked of this master: frame 12 is loaded so the state sent is of a
  // confirmed frame, and the frames up to 15 are run again with saving.
  v.master = true;
  v.stateRequested = true;
  deliver(keySet(12, 0));
  ks->applyKeySets();
  EXPECT_EQ(ks->stats().rollbacks, 1);
  EXPECT_EQ(hooks.syncs, 1);
  EXPECT_EQ(v.netFrame, 15);
  EXPECT_EQ(v.localStartFrame, 12);  // afterSendState at the loaded frame
  EXPECT_EQ(ks->slotFrame(14), 14);
  EXPECT_EQ(coreHash(), reference({}, 15));
}

TEST_F(KeySets, TwoLateKeySetsInOnePassLoadOnceAndEachTakesItsOwnStretch) {
  ticks(30);
  std::vector<_NetInput_Multi> t = {keySet(10, 0x1), keySet(20, 0x2, 0x8)};
  deliver(t[0]);
  deliver(t[1]);
  ks->applyKeySets();
  EXPECT_EQ(ks->stats().rollbacks, 1);
  EXPECT_EQ(ks->stats().rerunFrames, 20);
  EXPECT_EQ(v.netFrame, 30);
  EXPECT_EQ(v.localStartFrame, 20);
  EXPECT_EQ(ks->slotFrame(15), -1) << "the first stretch is re-run without saving";
  EXPECT_EQ(ks->slotFrame(25), 25);
  EXPECT_EQ(coreHash(), reference(t, 30));
}

TEST_F(KeySets, ACorrectionOf25FramesShowsThe10thAnd20thReRunFrame) {
  ticks(40);
  deliver(keySet(15, 0x4));
  ks->applyKeySets();
  EXPECT_EQ(ks->stats().rerunFrames, 25);
  EXPECT_EQ(hooks.pictures, 2);
  EXPECT_EQ(hooks.reports, 25) << "the reporter runs on every re-run frame";
}

TEST_F(KeySets, KeySetAheadIsFastForwardedThenInForce) {
  ticks(10);
  int loops = coreLoops();
  deliver(keySet(15, 0x8));
  ks->applyKeySets();
  EXPECT_EQ(ks->stats().fastForwardFrames, 5);
  EXPECT_EQ(coreLoops() - loops, 5);
  EXPECT_EQ(v.netFrame, 15);
  EXPECT_EQ(v.localStartFrame, 15);
  EXPECT_EQ(ks->current()[0], 0x8);
  EXPECT_EQ(hooks.loadStates, 0);
  tick();
  EXPECT_EQ(coreHash(), reference({keySet(15, 0x8)}, 16));
}

// A frame named far ahead by the server never runs the core without end: at most 119 frames for
// one key set, and the state request catches up.
TEST_F(KeySets, FarAheadKeySetIsBoundedTo119Frames) {
  struct Case {
    int64_t ahead;
    int ran;
    int loadStates;
  } cases[] = {{119, 119, 0}, {120, 119, 1}, {5000, 119, 1}, {int64_t(INT_MAX) - 10, 119, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ahead);
    ks->onStart();
    v.netFrame = 10;
    v.localStartFrame = 10;
    v.master = true;
    hooks.loadStates = hooks.changeMasters = 0;
    ks->resetStats();
    int loops = coreLoops();
    deliver(keySet(int(10 + c.ahead), 0x2));
    ks->applyKeySets();
    EXPECT_EQ(coreLoops() - loops, c.ran);
    EXPECT_EQ(ks->stats().maxFastForward, c.ran);
    EXPECT_EQ(v.netFrame, 10 + c.ran);
    EXPECT_EQ(v.localStartFrame, v.netFrame);
    EXPECT_EQ(hooks.loadStates, c.loadStates);
    EXPECT_EQ(hooks.changeMasters, c.loadStates) << "a master gives up mastership first";
    EXPECT_FALSE(ks->hasPending());
  }
}

TEST_F(KeySets, OldAndFarBackKeySetsAreDroppedWithoutALoad) {
  ticks(150);
  hooks.loadStates = 0;  // the window step asked on every frame past 119
  hooks.loadReasons.clear();
  v.localStartFrame = 100;
  deliver(keySet(90, 0x1));   // before the confirmed frame
  ks->applyKeySets();
  EXPECT_EQ(ks->stats().droppedOld, 1);
  EXPECT_EQ(hooks.loadStates, 0);
  v.localStartFrame = 0;
  deliver(keySet(30, 0x1));   // 120 frames back: its slot is gone
  ks->applyKeySets();
  EXPECT_EQ(ks->stats().droppedFarBack, 1);
  EXPECT_EQ(hooks.loadStates, 1);
  EXPECT_EQ(hooks.loadReasons.back(), 0);
  EXPECT_EQ(ks->stats().rollbacks, 0);
  EXPECT_EQ(v.netFrame, 150);
}

TEST_F(KeySets, AfterALoadedStateOlderKeySetsAreFinalAndTheWindowRests) {
  ticks(20);
  v.netFrame = 500;  // the master's state landed at frame 500
  mirel_emu_setFrame(500);
  ks->onStateLoaded();
  EXPECT_EQ(v.localStartFrame, 500);
  deliver(keySet(450, 0x1));
  ks->applyKeySets();
  EXPECT_EQ(ks->stats().droppedOld, 1);
  EXPECT_EQ(ks->stats().rollbacks, 0);
  ticks(100);
  EXPECT_EQ(hooks.loadStates, 0) << "no state is asked while within the window of the loaded frame";
}

TEST_F(KeySets, RunningPastTheWindowAsksForTheStateEveryFrame) {
  v.master = true;
  ticks(120);
  EXPECT_EQ(hooks.loadStates, 0);
  ticks(3);
  EXPECT_EQ(hooks.changeMasters, 1);
  EXPECT_EQ(hooks.loadStates, 3);
}

TEST_F(KeySets, PlayerCountIsClampedAndMissingSeatsGetZero) {
  struct Case {
    int players;
    int ports;
  } cases[] = {{-3, 0}, {0, 0}, {2, 2}, {4, 4}, {9, 4}, {INT_MAX, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.players);
    hooks.players = c.players;
    hooks.translations = 0;
    tick();
    EXPECT_EQ(hooks.translations, c.ports);
    EXPECT_EQ(ks->players(), c.ports);
  }
  // n = 2 in a room of four: seats 2 and 3 get 0; words beyond the room's count stay unread.
  hooks.players = 4;
  int32_t words[4] = {7, 8, 9, 10};
  ks->addKeySet(v.netFrame, 2, words);
  ASSERT_EQ(ks->pending().size(), 1u);
  EXPECT_EQ(ks->pending()[0].keys[1], 8);
  EXPECT_EQ(ks->pending()[0].keys[2], 0);
  EXPECT_EQ(ks->pending()[0].keys[3], 0);
  ks->clearPending();
  hooks.players = 3;
  ks->addKeySet(v.netFrame, 4, words);
  EXPECT_EQ(ks->pending()[0].keys[3], 0);
  EXPECT_TRUE(v.remotePending);
  EXPECT_EQ(v.pendingCount, 1);
}

// Key sets that come before the start state (or are applied to a timeline that a state replaces)
// are not lost: the state's frame takes the key set in force there, later ones are applied again.
TEST_F(KeySets, KeySetsBeforeALoadedStateAreInForceFromItAndAloneIgnoresAll) {
  int32_t k5[4] = {5, 5, 5, 5}, k12[4] = {12, 0, 0, 12}, k14[4] = {14, 1, 2, 3};
  v.netFrame = -1;
  ks->addKeySet(5, 4, k5);
  ks->addKeySet(12, 4, k12);
  EXPECT_FALSE(ks->hasPending()) << "nothing runs before the start state";
  v.netFrame = 12;  // the master's state lands at frame 12
  mirel_emu_setFrame(12);
  ks->onStateLoaded();
  EXPECT_EQ(ks->current()[0], 12);
  EXPECT_FALSE(ks->hasPending());
  ks->addKeySet(14, 4, k14);
  ticks(5);  // frames 12 to 16
  v.netFrame = 13;  // a second state at 13: key set 14 is applied again on the new timeline
  mirel_emu_setFrame(13);
  ks->onStateLoaded();
  EXPECT_EQ(ks->current()[3], 12);
  ASSERT_EQ(ks->pending().size(), 1u);
  EXPECT_EQ(ks->pending()[0].frame, 14);
  EXPECT_EQ(v.localStartFrame, 13);

  ks->onStart();
  v.alone = true;
  ks->addKeySet(5, 4, k5);
  v.netFrame = 3;
  ks->onStateLoaded();
  EXPECT_FALSE(ks->hasPending());
  EXPECT_EQ(ks->current()[0], 0);
  EXPECT_FALSE(v.remotePending);
}

TEST_F(KeySets, OwnKeyGoesUpOnChangeAndUnchangedEvery30Frames) {
  ticks(5, 0);
  ticks(70, 0x10);
  std::vector<int> frames;
  for (const NetInput& in : hooks.sent) frames.push_back(in.frame);
  EXPECT_EQ(frames, (std::vector<int>{5, 35, 65}));
  EXPECT_EQ(hooks.sent[0].key, 0x10);
  EXPECT_EQ(hooks.pings, 2);  // frames 0 and 60
  // The own key reaches the core only through a key set: port 0 still has 0.
  EXPECT_EQ(coreRam32(0x0020), 0u);
}

TEST_F(KeySets, SilentRoomNeverAdvancesAndPacesPingsByCalls) {
  hooks.silent = true;
  int loops = coreLoops();
  for (int i = 0; i < 180; ++i) EXPECT_EQ(ks->frameUpdate(true, true), 0);
  EXPECT_EQ(v.netFrame, 0);
  EXPECT_EQ(hooks.pings, 3);
  EXPECT_TRUE(hooks.sent.empty());
  // A key set ahead runs no hidden frame when the frame step declines.
  deliver(keySet(30, 0x1));
  ks->applyKeySets();
  EXPECT_EQ(coreLoops(), loops);
  EXPECT_EQ(v.netFrame, 0);
}

TEST_F(KeySets, RamMismatchAtAConfirmedFrameEndsThePassAndKeepsTheRest) {
  ticks(40);
  v.remoteRamPending = true;
  v.remoteRamFrame = 12;
  hooks.mismatch = true;
  deliver(keySet(20, 0));      // prediction held: confirms 20, the check of 12 is due
  deliver(keySet(25, 0x1));
  deliver(keySet(30, 0x2));
  ks->applyKeySets();
  EXPECT_EQ(hooks.ramCompared, std::vector<int>{12});
  EXPECT_FALSE(v.remoteRamPending);
  ASSERT_EQ(ks->pending().size(), 2u);
  EXPECT_EQ(ks->pending()[0].frame, 25);
  EXPECT_TRUE(v.remotePending);
  EXPECT_EQ(ks->stats().rollbacks, 0);
}

TEST_F(KeySets, RamCheckIsOfferedOncePerPass) {
  ticks(30);
  deliver(keySet(10, 0x1));
  deliver(keySet(20, 0x2));
  deliver(keySet(35, 0x4));
  ks->applyKeySets();
  EXPECT_EQ(hooks.ramChecks, std::vector<int>{10});
}

TEST_F(KeySets, NotConnectedDoesNothing) {
  ticks(10);
  hooks.isConnected = false;
  deliver(keySet(5, 0x1));
  ks->applyKeySets();
  EXPECT_EQ(ks->frameUpdate(true, true), 0);
  EXPECT_EQ(v.netFrame, 10);
  EXPECT_EQ(ks->stats().rollbacks, 0);
}

// A server handing out one key set per frame, delivered late, early and in batches: once every key
// set is in, the core is where a direct run of the timeline puts it.
TEST_F(KeySets, RandomDeliveryEndsInTheTimelinesState) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    mirel_emu_loadStateBuff_NC(m_start.data(), int(m_start.size()));
    v = Vars();
    v.netFrame = 0;
    ks->onStart();
    std::mt19937 rng(seed);
    const int N = 600;
    std::vector<_NetInput_Multi> timeline;
    int32_t keys[4] = {0, 0, 0, 0};
    for (int f = 0; f < N; ++f) {
      for (int p = 0; p < 4; ++p)
        if (rng() % 40 == 0) keys[p] = int32_t(rng() & 0xFF);
      _NetInput_Multi k;
      k.frame = f;
      std::memcpy(k.keys, keys, sizeof keys);
      timeline.push_back(k);
    }
    // Key set f leaves the server at server frame f + lag (lag 0 to 30, order kept); the client runs
    // 0, 1 or 2 frames per server frame, so it is sometimes ahead (rollbacks), sometimes behind
    // (fast-forwards).
    std::vector<int> due(N);
    int last = 0;
    for (int f = 0; f < N; ++f) {
      last = std::max(last, f + int(rng() % 31));
      due[f] = last;
    }
    size_t next = 0;
    for (int server = 0; server < N + 40; ++server) {
      while (next < timeline.size() && due[next] <= server) deliver(timeline[next++]);
      unsigned r = rng() % 20;
      int runs = r < 3 ? 0 : (r < 17 ? 1 : 2);
      for (int i = 0; i < runs; ++i) tick(int(rng() & 3));
    }
    while (next < timeline.size()) deliver(timeline[next++]);
    tick();
    EXPECT_GE(v.localStartFrame, N - 1);
    EXPECT_EQ(coreFrame(), v.netFrame);
    EXPECT_EQ(coreHash(), reference(timeline, v.netFrame));
  }
  // Over the seeds both roads were taken.
  EXPECT_GT(ks->stats().rollbacks, 0);
  EXPECT_GT(ks->stats().fastForwardFrames, 0);
}

}  // namespace
