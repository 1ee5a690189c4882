// The pad's key word per frame with a full layout (every default button, combination and SP keys, turbo),
// and the cost of handling one touch on the UI thread.
#include <benchmark/benchmark.h>

#include "controller/PadHub.h"
#include "controller/UILayer.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/touch.h"
#include "engine/uiqueue.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "engine/pic.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include "pad_env.h"
#include "session_env.h"

namespace {

struct Pad {
  st::TempDir dir;
  pf::Stage* stage = nullptr;
  UILayer* pad = nullptr;
  Pad() {
    padenv::resetEngine(dir.path());
    emu::pad::setSpStoreForTest({true, 0});
    pf::Files::mkdirs(dir.path() + "/rom");
    // Every button the pad knows, four of them combination keys, two with turbo.
    std::string buttons;
    const char* names[] = {"BUTTON_A", "BUTTON_B", "BUTTON_C", "BUTTON_D", "BUTTON_E", "BUTTON_F", "BUTTON_L1",
                           "BUTTON_R1", "BUTTON_L2", "BUTTON_R2", "BUTTON_1", "BUTTON_2", "BUTTON_3", "BUTTON_4",
                           "BUTTON_UP1", "BUTTON_DOWN1", "BUTTON_LEFT1", "BUTTON_RIGHT1", "BUTTON_START", "BUTTON_COIN"};
    int i = 0;
    for (const char* n : names) {
      if (i) buttons += ",";
      std::string name = n;
      bool combo = name.size() == 8 && name[7] >= '1' && name[7] <= '4';
      buttons += "{\"name\":\"" + name + "\",\"x\":" + std::to_string(200 + 40 * i) + ",\"y\":400,\"scale\":1.0,"
                 "\"visible\":true,\"netFlag\":true,\"vaule\":" + std::string(combo ? "48" : "0") +
                 ",\"imageName\":\"BUTTON_A\",\"imageName_2\":\"BUTTON_A_P\",\"actionImagePath\":\"\","
                 "\"hasAction\":false,\"auto\":" + std::string(i % 7 == 1 ? "true" : "false") + "}";
      ++i;
    }
    pf::Files::writeText(dir.path() + "/rom/pad_setting.json", "{\"rockStyle\":1,\"BUTTONS\":[" + buttons + "]}");
    st::launch({{"gameMode", "FBA"}, {"romPath", dir.path() + "/rom/game.zip"}, {"ugcPath", dir.path() + "/u/game"}},
               "{\"romPath\":\"" + dir.path() + "/rom/game.zip\",\"startMode\":0}");
    pad = padenv::padOnNewStage(&stage);
  }
  ~Pad() {
    padenv::releaseStage(&stage);
    pf::Touches::shared().clear();
    emu::pad::spStoreResetForTest();
    st::resetSession();
    pf::Loop::reset();
  }
};

// The runner's read: the walk of every record, the external word with a combination key, the stick.
void BM_KeyWordFullLayout(benchmark::State& state) {
  Pad p;
  int ext = 0x4000 | 0x20;
  p.pad->setKey(&ext);
  pf::Elem* a = p.pad->padNode()->find("BUTTON_A");
  pf::Rect r = a->worldBox();
  pf::Touches::shared().down(1, pf::Vec2(r.midX(), r.midY()));
  pf::Touches::shared().dispatchNow();
  state.counters["buttons"] = double(p.pad->buttonsCopy().size());
  for (auto _ : state) benchmark::DoNotOptimize(p.pad->getKey(0));
}
BENCHMARK(BM_KeyWordFullLayout);

// One finger moving across two keys: the UI thread's button walk and hit tests per touch event.
void BM_TouchMoveFullLayout(benchmark::State& state) {
  Pad p;
  pf::Touches::shared().down(1, pf::Vec2(200, 400));
  pf::Touches::shared().dispatchNow();
  bool flip = false;
  for (auto _ : state) {
    pf::Touches::shared().move(1, pf::Vec2(flip ? 200.f : 240.f, 400));
    pf::Touches::shared().dispatchNow();
    flip = !flip;
  }
}
BENCHMARK(BM_TouchMoveFullLayout);

// A touch on key A to the core: the whole session runs (loading scene, hub, runner thread at 60 Hz); each
// iteration presses A, notes the core frame F once the press is in the pad, and waits for the first
// emu_setButton carrying A. Counters: frames after F (0 = the frame after the press, that is F + 1) and
// the worst case.
void BM_TouchToCore(benchmark::State& state) {
  st::TempDir dir;
  pf::Loop::reset();
  st::resetSession();
  pf::Files::setSearchPaths({});
  pf::Files::setResourceRoot(std::string(MIREL_RES_DIR) + "/..");
  pf::Files::addSearchPath("res");
  pf::Files::addSearchPath("res/pad_common");
  pf::Files::setWritablePath(dir.path() + "/");
  if (!st::loadTestCore("libfba.so")) {
    state.SkipWithError("no test core");
    return;
  }
  EmuManager* mgr = EmuManager::Instance();
  std::string rom = st::writeRom(dir, "game", "{}");
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("game")}}, "{\"romPath\":\"" + rom + "\",\"startMode\":0}");
  mgr->InitConfig();
  pf::Loop::get().run(mgr->createLoadingScene());
  pf::Loop::get().stepUntil([mgr] { return mgr->state() == EMU_STATE_RUN && mgr->engine() && mgr->engine()->totalFrames() > 5; }, 2000);
  UILayer* pad = mgr->uiLayer();
  if (!pad || !pad->padNode()) {
    state.SkipWithError("no pad");
    return;
  }
  auto count = reinterpret_cast<int (*)()>(st::coreSymbol("testcore_journal_count"));
  auto get = reinterpret_cast<int (*)(int, char*, int, char*, int, long long*, int*)>(st::coreSymbol("testcore_journal_get"));
  auto frameNow = reinterpret_cast<int (*)()>(st::coreSymbol("testcore_frame"));
  auto clear = reinterpret_cast<void (*)()>(st::coreSymbol("testcore_journal_clear"));
  char want[32];
  std::snprintf(want, sizeof want, "0,0x%X", unsigned(mgr->translateKey(0x10)));
  auto firstFrame = [&] {
    for (int i = 0, n = count(); i < n; ++i) {
      char name[64], args[128];
      long long tid;
      int frame;
      if (get(i, name, sizeof name, args, sizeof args, &tid, &frame) == 0 && !std::strcmp(name, "emu_setButton") &&
          !std::strcmp(args, want))
        return frame;
    }
    return -1;
  };
  pf::Rect box = pad->padNode()->find("BUTTON_A")->worldBox();
  pf::Vec2 at(box.midX(), box.midY());
  double sum = 0, worst = 0;
  int n = 0;
  for (auto _ : state) {
    clear();
    pf::Touches::shared().down(1, at);
    pf::Touches::shared().dispatchNow();
    const int F = frameNow();
    int got = -1;
    while ((got = firstFrame()) < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    sum += got - F;
    worst = std::max(worst, double(got - F));
    ++n;
    pf::Touches::shared().up(1, at);
    pf::Touches::shared().dispatchNow();
    const int release = frameNow() + 2;
    while (frameNow() < release) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  state.counters["framesAfterF"] = n ? sum / n : 0;
  state.counters["worstFramesAfterF"] = worst;
  if (EmulatorEngine* e = mgr->engine()) e->reset();
  pf::Touches::shared().clear();
  st::resetSession();
  pf::Loop::reset();
}
BENCHMARK(BM_TouchToCore)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
