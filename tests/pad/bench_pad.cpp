// The pad's key word per frame with a full layout (every default button, combination and SP keys, turbo),
// and the cost of handling one touch on the UI thread.
#include <benchmark/benchmark.h>

#include "controller/PadHub.h"
#include "controller/UILayer.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/touch.h"
#include "engine/uiqueue.h"
#include "session_env.h"

namespace {

struct Pad {
  st::TempDir dir;
  pf::Stage* stage = nullptr;
  UILayer* pad = nullptr;
  Pad() {
    pf::Loop::reset();
    st::resetSession();
    pf::Files::setWritablePath(dir.path() + "/");
    pf::Files::setSearchPaths({});
    pf::Files::setResourceRoot(std::string(MIREL_RES_DIR) + "/..");
    pf::Files::addSearchPath("res");
    pf::Files::addSearchPath("res/pad_common");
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
    stage = pf::Stage::create();
    stage->retain();
    pad = UILayer::create();
    pad->setName("UILayer");
    stage->addChild(pad);
    pf::Loop::get().run(stage);
    pf::Loop::get().step(1);
  }
  ~Pad() {
    stage->release();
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

}  // namespace

BENCHMARK_MAIN();
