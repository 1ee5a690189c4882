// Cost of a rollback of N frames (load the slot, re-run N frames, saving each one's state) against N
// plain frames of the test core as the runner runs them (buttons, drawn frame). Both on the bridge.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "netplay/Rollback.h"
#include "session/core_bridge.h"

namespace {

using netplay::Rollback;

struct Frames : netplay::RollbackFrames {
  Rollback* rb = nullptr;
  int prepareFrame(bool save, bool, bool keepLocalRing) override {
    rb->commitFrame(save, 0x10, keepLocalRing, false, nullptr, nullptr);
    return 1;
  }
};

// One loaded game for the process; the state size is a benchmark argument's ROM.
void loadGame(int stateSize) {
  static int loaded = -1;
  if (loaded == stateSize) return;
  char dir[] = "/tmp/rbbenchXXXXXX";
  std::string rom = std::string(mkdtemp(dir)) + "/bench.json";
  std::ofstream(rom) << "{\"stateSize\": " << stateSize << ", \"audioBytes\": 0}";
  emu::bridgeResetForTest();
  emu_so_Init((std::string(MIREL_CORE_DIR) + "/full/libfba.so").c_str());
  mirel_emu_init(0, 2, "/tmp/");
  mirel_emu_loadRom(rom.c_str(), "/tmp/");
  loaded = stateSize;
}

void BM_PlainFrames(benchmark::State& state) {
  loadGame(int(state.range(1)));
  const int n = int(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      mirel_emu_setButton(0, 0x10);
      mirel_emu_setButton(1, 0x20);
      mirel_emu_coreLoop(1, 1);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Rollback(benchmark::State& state) {
  loadGame(int(state.range(1)));
  const int n = int(state.range(0));
  netplay::BridgeRollbackCore core;
  Frames frames;
  Rollback rb(core, frames);
  frames.rb = &rb;
  rb.start(0);
  for (int i = 0; i < 16; ++i) {
    frames.prepareFrame(true, true, false);
    core.runFrame(1);
  }
  int key = 1;
  for (auto _ : state) {
    // A late input that disagrees with the prediction n frames back.
    rb.addRemoteInput(rb.netFrame() - n, key);
    key ^= 3;
    rb.reconcile();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["rollbacks"] = rb.stats().rollbacks;
}

// The parts a rollback is made of: the core's own state save and load, and an undrawn frame.
void BM_CoreParts(benchmark::State& state) {
  loadGame(int(state.range(1)));
  static unsigned char slot[Rollback::kSlotBytes];
  const int part = int(state.range(0));
  mirel_emu_saveStateBuff_NC(slot, Rollback::kSlotBytes);
  for (auto _ : state) {
    if (part == 0) benchmark::DoNotOptimize(mirel_emu_saveStateBuff_NC(slot, Rollback::kSlotBytes));
    if (part == 1) benchmark::DoNotOptimize(mirel_emu_loadStateBuff_NC(slot, Rollback::kSlotBytes));
    if (part == 2) mirel_emu_coreLoop(0, 1);
  }
}
BENCHMARK(BM_CoreParts)->ArgNames({"save0_load1_hidden2", "stateBytes"})
    ->Args({0, 4096})->Args({1, 4096})->Args({2, 4096})->Args({0, 65536})->Args({1, 65536})->Args({2, 65536});

void Args(benchmark::internal::Benchmark* b) {
  for (int size : {4096, 65536})
    for (int n : {1, 4, 8}) b->Args({n, size});
  b->ArgNames({"frames", "stateBytes"});
}

BENCHMARK(BM_PlainFrames)->Apply(Args);
BENCHMARK(BM_Rollback)->Apply(Args);

}  // namespace

BENCHMARK_MAIN();
