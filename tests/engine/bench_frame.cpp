// One 1280 x 720 frame: a full-screen RGB565 core picture (uploaded each frame) plus 40 small elements.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/caption.h"
#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/pic.h"
#include "engine/tex.h"

using namespace pf;

// The loop is reset before and after, and the stage is built outside the timed loop. One iteration
// uploads the whole 384 x 224 picture again and steps one frame, so both costs land in the same
// figure.
static void BM_Frame(benchmark::State& state) {
  Loop::reset();
  Loop& loop = Loop::get();
  Stage* stage = Stage::create();
  const int cw = 384, ch = 224;
  std::vector<uint16_t> px(size_t(cw) * ch);
  // Keeping bits 16 to 31 of the product gives a noisy picture that is the same on every run: i =
  // 1 gives 0x9E37, i = 2 gives 0x3C6E.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 2654435761u >> 16);
  Tex* screenTex = Tex::create(PixelFormat::RGB565, px.data(), cw, ch);
  Pic* screen = Pic::create(screenTex);
  Quad& q = screen->quad();
  q.bl.pos = Vec2(0, 0);
  q.br.pos = Vec2(1280, 0);
  q.tl.pos = Vec2(0, 720);
  q.tr.pos = Vec2(1280, 720);
  screen->setContentSize(Size(1280, 720));
  screen->setPosition(640, 360);
  stage->addChild(screen, 1);
  std::vector<uint32_t> icon(64 * 64, 0xc0ffa040u);
  Tex* iconTex = Tex::create(PixelFormat::RGBA8888, icon.data(), 64, 64);
  for (int i = 0; i < 40; ++i) {
    Elem* e;
    // Even i are rotated pictures that share one texture; odd i are outlined captions, each with
    // its own text.
    if (i % 2 == 0) {
      e = Pic::create(iconTex);
      e->setRotation(float(i * 9));
    } else {
      e = Caption::create("Button " + std::to_string(i), 22, Color4B(255, 255, 255));
      static_cast<Caption*>(e)->setOutline(Color4B(0, 0, 0), 1);
    }
    // Ten columns by four rows: i = 37 lands at x = 60 + 7 * 120 = 900, y = 100 + 3 * 150 = 550.
    e->setPosition(float(60 + (i % 10) * 120), float(100 + (i / 10) * 150));
    stage->addChild(e, 2);
  }
  loop.run(stage);
  loop.step(2);  // captions rasterise once
  for (auto _ : state) {
    screenTex->update(px.data(), 0, 0, cw, ch);
    loop.step(1);
  }
  // An iteration is one frame, so iterations over measured time is the frame rate.
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  Loop::reset();
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);

// The full-screen core picture alone (upload and draw), to tell the picture's cost from the elements'.
static void BM_FullScreenPicture(benchmark::State& state) {
  Loop::reset();
  Loop& loop = Loop::get();
  Stage* stage = Stage::create();
  const int cw = 384, ch = 224;
  std::vector<uint16_t> px(size_t(cw) * ch);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 2654435761u >> 16);
  Tex* tex = Tex::create(PixelFormat::RGB565, px.data(), cw, ch);
  Pic* screen = Pic::create(tex);
  screen->setScale(1280.0f / cw, 720.0f / ch);
  screen->setPosition(640, 360);
  stage->addChild(screen, 1);
  loop.run(stage);
  loop.step(1);
  for (auto _ : state) {
    tex->update(px.data(), 0, 0, cw, ch);
    loop.step(1);
  }
  Loop::reset();
}
BENCHMARK(BM_FullScreenPicture)->Unit(benchmark::kMillisecond);

// The screen texture's upload of a 320 x 240 RGB565 core picture.
static void BM_Upload565(benchmark::State& state) {
  Loop::reset();
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint16_t> px(size_t(w) * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 2654435761u >> 16);
  Tex* tex = Tex::create(PixelFormat::RGB565, px.data(), w, h);
  // No stage holds this texture, so the benchmark keeps its own reference until the release below.
  tex->retain();
  for (auto _ : state) {
    tex->update(px.data(), 0, 0, w, h);
    // Using the result keeps the compiler from dropping the read.
    benchmark::DoNotOptimize(tex->rgb565());
  }
  tex->release();
  Loop::reset();
}
BENCHMARK(BM_Upload565)->Args({256, 240})->Args({320, 240})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
