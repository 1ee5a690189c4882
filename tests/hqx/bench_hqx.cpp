// hq2x against a plain nearest-neighbour 2x on a 320x240 picture.
//
// "Flat" is one colour: the cost of finding that nothing needs blending.
// "Sprites" is what the scaler meets in practice: flat backgrounds, outlined shapes, lines at
// several slopes, some dithering. "Noise" has a colour change at every pixel, the worst case.
#include "session/hqx/hqx.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int kW = 320, kH = 240;

std::vector<uint32_t> spritePicture() {
  std::vector<uint32_t> img(kW * kH);
  std::mt19937 rng(7);
  for (int y = 0; y < kH; ++y)  // sky in flat bands, ground below
    for (int x = 0; x < kW; ++x) img[y * kW + x] = y < 160 ? 0x4060C0 + (y / 20) * 0x080808 : 0x206020;
  auto put = [&](int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < kW && y < kH) img[y * kW + x] = c;
  };
  for (int k = 0; k < 24; ++k) {  // outlined discs and boxes
    const int cx = rng() % kW, cy = rng() % kH, r = 6 + rng() % 14;
    const uint32_t fill = rng() & 0xFFFFFF;
    for (int y = -r - 1; y <= r + 1; ++y)
      for (int x = -r - 1; x <= r + 1; ++x) {
        const int d = x * x + y * y;
        if (k % 2 == 0 ? d <= r * r : (std::abs(x) <= r && std::abs(y) <= r))
          put(cx + x, cy + y, fill);
        else if (k % 2 == 0 ? d <= (r + 1) * (r + 1) : true)
          put(cx + x, cy + y, 0x101010);
      }
  }
  for (int k = 0; k < 12; ++k) {  // lines at slopes 1, 1/2, 1/3
    const int x0 = rng() % kW, y0 = rng() % kH, slope = 1 + k % 3;
    for (int i = 0; i < 60; ++i) put(x0 + i, y0 + i / slope, 0xFFFFFF);
  }
  for (int y = 180; y < 220; ++y)  // a dithered patch
    for (int x = 20; x < 120; ++x)
      if ((x + y) & 1) put(x, y, 0x30A030);
  return img;
}

std::vector<uint32_t> noisePicture() {
  std::vector<uint32_t> img(kW * kH);
  std::mt19937 rng(9);
  for (auto& p : img) p = rng() & 0xFFFFFF;
  return img;
}

void nearest2x(const uint32_t* src, uint32_t* dest, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const uint32_t* s = src + y * w;
    uint32_t* d0 = dest + 2 * y * 2 * w;
    uint32_t* d1 = d0 + 2 * w;
    for (int x = 0; x < w; ++x) {
      d0[2 * x] = d0[2 * x + 1] = d1[2 * x] = d1[2 * x + 1] = s[x];
    }
  }
}

void BM_Nearest2x(benchmark::State& state) {
  auto src = spritePicture();
  std::vector<uint32_t> dest(kW * kH * 4);
  for (auto _ : state) {
    nearest2x(src.data(), dest.data(), kW, kH);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Nearest2x);

void runHq(benchmark::State& state, void (*scale)(uint32_t*, uint32_t*, int, int), int n,
           std::vector<uint32_t> src) {
  hqxInit();
  std::vector<uint32_t> dest(kW * kH * n * n);
  for (auto _ : state) {
    scale(src.data(), dest.data(), kW, kH);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
std::vector<uint32_t> flatPicture() { return std::vector<uint32_t>(kW * kH, 0x336699); }
void BM_Hq2xFlat(benchmark::State& s) { runHq(s, hq2x_32, 2, flatPicture()); }
void BM_Hq2xSprites(benchmark::State& s) { runHq(s, hq2x_32, 2, spritePicture()); }
void BM_Hq2xNoise(benchmark::State& s) { runHq(s, hq2x_32, 2, noisePicture()); }
void BM_Hq3xSprites(benchmark::State& s) { runHq(s, hq3x_32, 3, spritePicture()); }
void BM_Hq4xSprites(benchmark::State& s) { runHq(s, hq4x_32, 4, spritePicture()); }
BENCHMARK(BM_Hq2xFlat);
BENCHMARK(BM_Hq2xSprites);
BENCHMARK(BM_Hq2xNoise);
BENCHMARK(BM_Hq3xSprites);
BENCHMARK(BM_Hq4xSprites);

}  // namespace

BENCHMARK_MAIN();
