// Library overhead per frame against the bare core frame, and pacing accuracy of the runner.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "controller/UILayer.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/paths.h"
#include "engine/uiqueue.h"
#include "session/EmuLayer.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/core_bridge.h"
#include "session_env.h"

namespace {

struct Session {
  st::TempDir dir;
  st::PadKeys keys;
  EmulatorEngine* engine = nullptr;
  Session() {
    st::resetSession();
    st::loadTestCore();
    std::string rom = st::writeRom(dir, "game");
    st::launch({{"gameMode", "FBA"}}, "{\"romPath\":\"" + rom + "\"}");
    engine = EmuManager::Instance()->engine();
    mirel_emu_init(1, 1, "");
    engine->loadRom((rom + ".zip").c_str(), "");
    engine->setUiLayer(keys.layer());
  }
  ~Session() { st::resetSession(); }
};

// The bare core frame: one core loop with drawing.
void BM_CoreFrame(benchmark::State& state) {
  Session s;
  for (auto _ : state) mirel_emu_coreLoop(1, 1);
}
BENCHMARK(BM_CoreFrame);

// One frame as the runner runs it on its thread: keys, translation, core frame, picture, hand-off.
void BM_RunnerFrame(benchmark::State& state) {
  Session s;
  EmuManager* mgr = EmuManager::Instance();
  for (auto _ : state) {
    int word = s.keys.getKey(0);
    mirel_emu_setButton(0, mgr->translateKey(word));
    mirel_emu_coreLoop(1, 1);
    emu::copyCorePicture(&emu::pictures().back());
    emu::pictures().publish();
    emu::postPresent();
    pf::UiQueue::drain();
  }
}
BENCHMARK(BM_RunnerFrame);

// The part of the runner frame spent handing the picture over (copy into the library's buffer, publish).
void BM_PictureHandOff(benchmark::State& state) {
  Session s;
  mirel_emu_coreLoop(1, 1);
  for (auto _ : state) {
    emu::copyCorePicture(&emu::pictures().back());
    emu::pictures().publish();
  }
}
BENCHMARK(BM_PictureHandOff);

// The whole session frame on the game scene: the runner frame (keys, translation, core frame, picture
// hand-off, post), the screen update (the picture into the screen texture) and the UI frame (pad,
// menu hub, timers, motions). Argument 0: the UI frame does not rasterise (a headless host); 1: it
// draws the 1280 x 720 frame as well.
void BM_SessionFrame(benchmark::State& state) {
  pf::Loop::reset();
  st::resetSession();
  st::TempDir dir;
  st::loadTestCore();
  pf::Files::setWritablePath(dir.path() + "/");
  pf::setWritablePath(dir.path() + "/");
  std::string rom = st::writeRom(dir, "game");
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("game")}}, "{\"romPath\":\"" + rom + "\",\"startMode\":0}");
  EmuManager* mgr = EmuManager::Instance();
  pf::Loop& loop = pf::Loop::get();
  loop.run(mgr->createLoadingScene());
  auto layer = [&loop] {
    pf::Stage* s = loop.running();
    return s ? dynamic_cast<EmuLayer*>(s->child("Emulator")) : nullptr;
  };
  if (!loop.stepUntil([&] { return layer() && layer()->pictureReady(); }, 600)) {
    state.SkipWithError("the game scene did not come up");
    return;
  }
  // The runner thread stops; this thread plays its part, frame after frame.
  EmulatorEngine* engine = mgr->engine();
  engine->reset();
  loop.setDrawOnDemand(state.range(0) == 0);
  UILayer* pad = mgr->uiLayer();
  for (auto _ : state) {
    int word = pad ? int(pad->getKey(mgr->keyIndex())) : 0;
    mirel_emu_setButton(0, mgr->translateKey(word));
    mirel_emu_coreLoop(1, 1);
    emu::copyCorePicture(&emu::pictures().back());
    emu::pictures().publish();
    emu::postPresent();
    loop.step(1);
  }
  st::resetSession();
  pf::Loop::reset();
}
BENCHMARK(BM_SessionFrame)->Arg(0)->Arg(1);

// Pacing: deviation of the runner's frame ticks from the 16.67 ms period (p99 reported as a counter).
void BM_Pacing(benchmark::State& state) {
  Session s;
  for (auto _ : state) {
    std::vector<int64_t> ticks;
    s.engine->start();
    s.engine->pushCmd(EMU_TYPE_SOUND, 0);
    int last = -1;
    while (ticks.size() < 121) {
      int f = s.engine->totalFrames();
      if (f != last) {
        last = f;
        ticks.push_back(emu::monotonicMicros());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    s.engine->reset();
    std::vector<double> dev;
    for (size_t i = 1; i < ticks.size(); ++i) dev.push_back(std::fabs((ticks[i] - ticks[i - 1]) / 1000.0 - 16.666));
    std::sort(dev.begin(), dev.end());
    state.counters["p99_dev_ms"] = dev[static_cast<size_t>(dev.size() * 0.99) - 1];
    state.counters["median_dev_ms"] = dev[dev.size() / 2];
  }
}
BENCHMARK(BM_Pacing)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
