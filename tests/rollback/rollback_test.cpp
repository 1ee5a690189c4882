// Prediction and rollback on the real test core: one copy behind the bridge (libfba.so), a second
// copy opened directly (libfba_v2.so), each its own emulated machine in this process.
#include "netplay/Rollback.h"

#include <android/alog.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "core_api.h"
#include "session/core_bridge.h"

namespace {

using netplay::Rollback;
using netplay::RollbackCore;
using netplay::RollbackFrames;

std::string writeRom() {
  char dir[] = "/tmp/rollbackXXXXXX";
  std::string path = std::string(mkdtemp(dir)) + "/duel.json";
  std::ofstream(path) << R"({"name": "duel", "stateSize": 8192, "audioBytes": 0,
    "ram": [{"frame": 10, "addr": "0x0300", "value": 7, "every": 50, "until": -1}]})";
  return path;
}

// The second machine, opened without the bridge.
class DirectCore : public RollbackCore {
 public:
  explicit DirectCore(CoreApi& api) : m_api(api) {}
  std::recursive_mutex& mutex() override { return m_mu; }
  void setButton(int port, int word) override { m_api.emu_setButton(port, word); }
  void runFrame(int draw) override { m_api.emu_CoreLoop(draw, 1); }
  int saveState(unsigned char* slot, int size) override { return m_api.emu_SaveStateBuff_NC(slot, size); }
  int loadState(unsigned char* slot, int size) override { return m_api.emu_LoadStateBuff_NC(slot, size); }

 private:
  CoreApi& m_api;
  std::recursive_mutex m_mu;
};

// Key of a seat at a frame: runs of held keys whose lengths and words come from a seed.
int scriptedKey(int seat, int frame) {
  uint32_t block = uint32_t(frame) / (7u + uint32_t(seat) * 5u);
  uint32_t h = (block + 1u) * 2654435761u ^ uint32_t(seat + 1) * 40503u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h % 3 == 0) ? 0 : int(h & 0x00F0000Fu);
}

// One player: sends its input when its key changes and, unchanged, every 31 frames, as the service.
class Peer : public RollbackFrames {
 public:
  Peer(RollbackCore& core, int seat) : rb(core, *this), m_seat(seat) {
    rb.setSeat(seat);
    rb.start(0);
  }
  int prepareFrame(bool save, bool newInput, bool keepLocalRing) override {
    if (refuseFrames) return 0;
    int f = rb.netFrame();
    int key = keepLocalRing ? rb.localKeyAt(f) : (liveKey >= 0 ? liveKey : scriptedKey(m_seat, f));
    if (newInput) {
      if (key != m_lastSent) {
        m_same = 0;
        m_lastSent = key;
        outbox.push_back({f, key});
      } else if (++m_same > 30) {
        m_same = 0;
        outbox.push_back({f, key});
      }
    }
    rb.commitFrame(save, key, keepLocalRing, false, nullptr, nullptr);
    return 1;
  }
  void beforeHiddenFrame(int frame, bool rerun, int recorded) override { ++hidden; }
  bool confirmedMoved(int c) override {
    EXPECT_GE(c, lastConfirmed) << "seat " << m_seat;
    lastConfirmed = c;
    return true;
  }
  void rolledBack(int frame) override { rollbackFrames.push_back(frame); }
  void slotLost(int frame) override { lost.push_back(frame); }

  // One live frame as the runner would: prepare, then the drawn core frame.
  void liveFrame(RollbackCore& core) {
    if (prepareFrame(true, true, false) == 1) core.runFrame(1);
  }

  Rollback rb;
  std::vector<NetInput> outbox;
  std::vector<int> rollbackFrames, lost;
  int liveKey = -1;  // >= 0 overrides the script
  int hidden = 0;
  int lastConfirmed = 0;
  bool refuseFrames = false;

 private:
  int m_seat;
  int m_lastSent = 0;
  int m_same = 0;
};

class RollbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::bridgeResetForTest();
    rom = writeRom();
    emu_so_Init(corePath("full", "libfba.so").c_str());
    a = &openCore(corePath("full", "libfba.so"));
    b = &openCore(corePath("full", "libfba_v2.so"));
    ASSERT_TRUE(a->ok() && b->ok());
    a->reset();
    b->reset();
    mirel_emu_init(0, 2, "/tmp/");
    ASSERT_EQ(mirel_emu_loadRom(rom.c_str(), "/tmp/"), 0);
    b->emu_Init(0, 2, "/tmp/", "/tmp/");
    ASSERT_EQ(b->emu_LoadRom(rom.c_str(), "/tmp/"), 0);
  }
  void TearDown() override {
    a->reset();
    b->reset();
    emu::bridgeResetForTest();
  }
  int loads(CoreApi* c) { return c->countOf("emu_LoadStateBuff_NC"); }
  // Hash after the newest run of frame f (the core records it under the next frame number).
  unsigned long long hashAfter(CoreApi* c, int f) {
    int found = 0;
    unsigned long long h = c->frameHash(f + 1, &found);
    return found ? h : 0;
  }

  std::string rom;
  CoreApi* a = nullptr;
  CoreApi* b = nullptr;
  netplay::BridgeRollbackCore bridge;
};

TEST_F(RollbackTest, LateInputsConfirmRollBackOrFastForward) {
  // One player on the bridge's core; the opponent's inputs are handed in by hand.
  Peer p(bridge, 0);
  p.liveKey = 0x10;
  for (int i = 0; i < 10; ++i) p.liveFrame(bridge);
  ASSERT_EQ(p.rb.netFrame(), 10);

  // Same key as predicted: confirmed up to it, nothing loaded.
  p.rb.addRemoteInput(4, 0);
  p.rb.reconcile();
  EXPECT_EQ(p.rb.confirmed(), 4);
  EXPECT_EQ(loads(a), 0);
  EXPECT_EQ(p.rb.stats().confirmedByRepeat, 1);

  // Another key three frames back: slot 7 loaded, three frames re-run with saving, frame unchanged.
  unsigned long long before = a->hash();
  p.rb.addRemoteInput(7, 0x2);
  p.rb.reconcile();
  EXPECT_EQ(loads(a), 1);
  EXPECT_EQ(p.rb.netFrame(), 10);
  EXPECT_EQ(p.rb.confirmed(), 7);
  EXPECT_EQ(p.rb.lastRemoteKey(), 0x2);
  EXPECT_EQ(p.rb.stats().rerunFrames, 3);
  EXPECT_EQ(p.rollbackFrames, std::vector<int>{7});
  EXPECT_NE(a->hash(), before);
  for (int f = 7; f < 10; ++f) EXPECT_EQ(p.rb.slotFrame(f), f);
  // Port 1 of the re-run frames carried the corrected key, port 0 the recorded local one.
  EXPECT_EQ(a->ram(TESTCORE_RAM_KEYS + 4, 4), 0x2u);
  EXPECT_EQ(a->ram(TESTCORE_RAM_KEYS, 4), 0x10u);

  // Two new keys in one pass: one load, the first key up to the second's frame.
  p.rb.addRemoteInput(8, 0x4);
  p.rb.addRemoteInput(9, 0x8);
  p.rb.reconcile();
  EXPECT_EQ(loads(a), 2);
  EXPECT_EQ(p.rb.stats().rollbacks, 2);
  EXPECT_EQ(p.rb.netFrame(), 10);
  EXPECT_EQ(p.rb.confirmed(), 9);
  EXPECT_EQ(p.rb.lastRemoteKey(), 0x8);

  // Five frames ahead: five hidden frames with the old key, then the new key is in force.
  p.rb.addRemoteInput(15, 0x1);
  p.rb.reconcile();
  EXPECT_EQ(p.rb.netFrame(), 15);
  EXPECT_EQ(p.rb.confirmed(), 15);
  EXPECT_EQ(p.rb.stats().fastForwardFrames, 5);
  EXPECT_EQ(p.rb.lastRemoteKey(), 0x1);
  EXPECT_EQ(loads(a), 2);

  // 120 ahead and older than the confirmed frame: dropped, nothing else.
  pf::LogTap tap;
  p.rb.addRemoteInput(15 + 120, 0x3);
  p.rb.addRemoteInput(14, 0x3);
  p.rb.reconcile();
  EXPECT_EQ(p.rb.stats().droppedFuture, 1);
  EXPECT_EQ(p.rb.stats().droppedOld, 1);
  EXPECT_EQ(p.rb.netFrame(), 15);
  EXPECT_TRUE(tap.contains("curFrame = 15"));
  EXPECT_TRUE(tap.contains("m_nLocalStartFrame = 15"));
}

TEST_F(RollbackTest, AStateOverwrittenByANewerFrameIsNeverLoaded) {
  // Nothing confirms for 130 frames (as when the window step is held back by a long ping).
  Peer p(bridge, 1);
  for (int i = 0; i < 130; ++i) p.liveFrame(bridge);
  unsigned long long live = a->hash();
  // Frame 5's slot now holds frame 125; frame 10 is the oldest still there.
  EXPECT_EQ(p.rb.slotFrame(5), 125);
  p.rb.addRemoteInput(5, 0x40);
  p.rb.reconcile();
  EXPECT_EQ(p.rb.stats().droppedOverwritten, 1);
  EXPECT_EQ(loads(a), 0);
  EXPECT_EQ(a->hash(), live);
  EXPECT_EQ(p.rb.confirmed(), 0);

  p.rb.addRemoteInput(10, 0x40);
  p.rb.reconcile();
  EXPECT_EQ(loads(a), 1);
  EXPECT_EQ(p.rb.netFrame(), 130);
  EXPECT_EQ(p.rb.stats().rerunFrames, 120);
  EXPECT_TRUE(p.lost.empty());
}

TEST_F(RollbackTest, FramesNearTheIntLimitAreComparedWithoutOverflow) {
  // A timeline that stands close to INT32_MAX (a state's frame): the window sums stay exact.
  Peer p(bridge, 0);
  const int cur = INT32_MAX - 50;
  p.rb.afterStateLoad(cur);
  p.rb.addRemoteInput(INT32_MAX - 40, 0x40);  // ten frames ahead: a fast-forward
  p.rb.reconcile();
  EXPECT_EQ(p.rb.stats().fastForwardFrames, 10);
  EXPECT_EQ(p.rb.stats().droppedFuture, 0);
  EXPECT_EQ(p.rb.netFrame(), INT32_MAX - 40);
  EXPECT_EQ(p.rb.remoteKnownThrough(), INT32_MAX - 40);
}

TEST_F(RollbackTest, AFrameThatCannotBePreparedRunsNothingAndEndsTheLoop) {
  Peer p(bridge, 0);
  for (int i = 0; i < 6; ++i) p.liveFrame(bridge);
  int loops = a->countOf("emu_CoreLoop");
  p.refuseFrames = true;
  p.rb.addRemoteInput(3, 0x20);  // re-run needed
  p.rb.addRemoteInput(9, 0x20);  // fast-forward needed
  p.rb.reconcile();
  EXPECT_EQ(a->countOf("emu_CoreLoop"), loops);
  EXPECT_EQ(p.rb.stats().rerunFrames, 0);
  EXPECT_EQ(p.rb.stats().fastForwardFrames, 0);
  EXPECT_FALSE(p.rb.hasPendingInputs());
}

TEST_F(RollbackTest, ASlotThatWasNeverSavedIsReportedNotLoaded) {
  Peer p(bridge, 0);
  for (int i = 0; i < 4; ++i) {
    if (p.prepareFrame(false, true, false) == 1) bridge.runFrame(1);  // frames without saves
  }
  p.rb.addRemoteInput(2, 0x80);
  p.rb.reconcile();
  EXPECT_EQ(loads(a), 0);
  EXPECT_EQ(p.lost, std::vector<int>{2});
  EXPECT_EQ(p.rb.netFrame(), 4);
  EXPECT_EQ(p.rb.stats().slotsRefused, 1);
}

// Two machines fed different scripted keys over a link with its own delay each way.
struct LinkCase {
  const char* name;
  int minDelay, maxDelay;  // in ticks, one tick = one live frame
  int stallEvery;          // seat 1 skips one tick in this many (0 never): one side runs ahead
};

class TwoMachines : public RollbackTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(TwoMachines, SameHashesAtEveryConfirmedFrame) {
  const LinkCase c = GetParam();
  const int kFrames = 1500;
  DirectCore direct(*b);
  Peer p0(bridge, 0), p1(direct, 1);
  struct InFlight {
    int due;
    NetInput in;
  };
  std::deque<InFlight> to0, to1;  // in order, as over TCP
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> delay(c.minDelay, c.maxDelay);
  // The hash of each frame when it first became confirmed: a confirmed frame never runs again.
  std::map<int, unsigned long long> firstConfirmed0;

  auto ship = [&](Peer& from, std::deque<InFlight>& q, int now) {
    for (const NetInput& in : from.outbox) {
      int due = now + delay(rng);
      if (!q.empty() && q.back().due > due) due = q.back().due;  // a stream keeps its order
      q.push_back({due, in});
    }
    from.outbox.clear();
  };
  auto deliver = [&](Peer& to, std::deque<InFlight>& q, int now) {
    while (!q.empty() && q.front().due <= now) {
      to.rb.addRemoteInput(q.front().in.frame, q.front().in.key);
      q.pop_front();
    }
    if (to.rb.hasPendingInputs()) to.rb.reconcile();
  };

  int tick = 0, recorded = 0;
  for (; tick < 20000; ++tick) {
    deliver(p0, to0, tick);
    deliver(p1, to1, tick);
    for (; recorded < p0.rb.confirmed(); ++recorded) firstConfirmed0[recorded] = hashAfter(a, recorded);
    bool done = p0.rb.netFrame() >= kFrames && p1.rb.netFrame() >= kFrames;
    if (done && to0.empty() && to1.empty()) break;
    if (p0.rb.netFrame() < kFrames) p0.liveFrame(bridge);
    if (p1.rb.netFrame() < kFrames && !(c.stallEvery && tick % c.stallEvery == 0)) p1.liveFrame(direct);
    // Both stop at the same frame: their last input goes out so the other side can settle.
    if (p0.rb.netFrame() == kFrames && p0.liveKey < 0) {
      p0.outbox.push_back({kFrames - 1, p0.rb.localKeyAt(kFrames - 1)});
      p0.liveKey = 0;
    }
    if (p1.rb.netFrame() == kFrames && p1.liveKey < 0) {
      p1.outbox.push_back({kFrames - 1, p1.rb.localKeyAt(kFrames - 1)});
      p1.liveKey = 0;
    }
    ship(p0, to1, tick);
    ship(p1, to0, tick);
    ASSERT_LE(p0.rb.netFrame() - p0.rb.confirmed(), Rollback::kWindow) << "window exceeded at tick " << tick;
    ASSERT_LE(p1.rb.netFrame() - p1.rb.confirmed(), Rollback::kWindow) << "window exceeded at tick " << tick;
  }
  ASSERT_LT(tick, 20000);
  EXPECT_EQ(p0.rb.netFrame(), kFrames);
  EXPECT_EQ(p1.rb.netFrame(), kFrames);
  EXPECT_GE(p0.rb.remoteKnownThrough(), kFrames - 1);
  EXPECT_GE(p1.rb.remoteKnownThrough(), kFrames - 1);
  EXPECT_TRUE(p0.lost.empty() && p1.lost.empty());
  // Both machines went through the same frames...
  int confirmed = std::min(p0.rb.confirmed(), p1.rb.confirmed());
  EXPECT_GE(confirmed, kFrames - 40);
  int mismatches = 0;
  for (int f = 0; f < kFrames; ++f) {
    if (hashAfter(a, f) != hashAfter(b, f) && ++mismatches < 5) ADD_FAILURE() << "frame " << f << " differs";
  }
  EXPECT_EQ(mismatches, 0);
  // ... a confirmed frame kept the hash it had when it was confirmed ...
  for (const auto& e : firstConfirmed0) ASSERT_EQ(e.second, hashAfter(a, e.first)) << "frame " << e.first;
  // ... and end in the same state.
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_EQ(a->frame(), kFrames);
  if (c.maxDelay > 0) {
    EXPECT_GT(p0.rb.stats().rollbacks + p1.rb.stats().rollbacks, 10);
    EXPECT_EQ(a->countOf("emu_LoadStateBuff_NC"), p0.rb.stats().rollbacks);
    EXPECT_EQ(b->countOf("emu_LoadStateBuff_NC"), p1.rb.stats().rollbacks);
  }
  if (c.stallEvery) {
    EXPECT_GT(p1.rb.stats().fastForwardFrames, 0);
  }
  EXPECT_EQ(p0.rb.stats().droppedOverwritten + p1.rb.stats().droppedOverwritten, 0);
  EXPECT_EQ(a->overlaps() + b->overlaps(), 0);
  std::printf("[ %s ] rollbacks %d + %d, re-run frames %d + %d, fast-forward %d + %d\n", c.name,
              p0.rb.stats().rollbacks, p1.rb.stats().rollbacks, p0.rb.stats().rerunFrames,
              p1.rb.stats().rerunFrames, p0.rb.stats().fastForwardFrames, p1.rb.stats().fastForwardFrames);
}

INSTANTIATE_TEST_SUITE_P(Links, TwoMachines,
                         ::testing::Values(LinkCase{"instant", 0, 0, 0}, LinkCase{"lan", 1, 3, 0},
                                           LinkCase{"jitter", 3, 12, 0}, LinkCase{"slow_side", 4, 20, 9},
                                           LinkCase{"far", 20, 70, 0}),
                         [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

}  // namespace
