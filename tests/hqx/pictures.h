// Fixed test pictures for the hqx output checks: the same seed always gives the same picture.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace hqxpics {

struct Picture {
  std::string name;
  int w, h;
  std::vector<uint32_t> px;
};

// Flat bands, outlined discs and boxes, lines at slopes 1, 1/2 and 1/3, a dithered patch.
inline Picture sprites(int w, int h, unsigned seed) {
  Picture p{"sprites" + std::to_string(w) + "x" + std::to_string(h), w, h,
            std::vector<uint32_t>(size_t(w) * h)};
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.px[size_t(y) * w + x] = y < h * 2 / 3 ? 0x4060C0 + (y / 20) * 0x080808 : 0x206020;
  auto put = [&](int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) p.px[size_t(y) * w + x] = c;
  };
  for (int k = 0; k < 24; ++k) {
    const int cx = rng() % w, cy = rng() % h, r = 2 + rng() % 14;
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
  for (int k = 0; k < 12; ++k) {
    const int x0 = rng() % w, y0 = rng() % h, slope = 1 + k % 3;
    for (int i = 0; i < 60; ++i) put(x0 + i * (k % 2 ? 1 : -1), y0 + i / slope, 0xFFFFFF);
  }
  for (int y = h * 3 / 4; y < h * 9 / 10; ++y)
    for (int x = w / 16; x < w / 3; ++x)
      if ((x + y) & 1) put(x, y, 0x30A030);
  return p;
}

// Any colour anywhere, random top bytes.
inline Picture noise(int w, int h, unsigned seed) {
  Picture p{"noise" + std::to_string(w) + "x" + std::to_string(h), w, h,
            std::vector<uint32_t>(size_t(w) * h)};
  std::mt19937 rng(seed);
  for (auto& v : p.px) v = rng();
  return p;
}

// Few colours, so similar and different neighbours both occur often.
inline Picture palette(int w, int h, unsigned seed) {
  Picture p{"palette" + std::to_string(w) + "x" + std::to_string(h), w, h,
            std::vector<uint32_t>(size_t(w) * h)};
  const uint32_t colours[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x7F8081};
  std::mt19937 rng(seed);
  for (auto& v : p.px) v = colours[rng() % 7] | (rng() % 4 == 0 ? rng() & 0xFF000000u : 0);
  return p;
}

// Small steps around one colour: the similarity limits (Y 48, U 7, V 6) are met, missed and
// just crossed all over the picture.
inline Picture nearLimits(int w, int h, unsigned seed) {
  Picture p{"limits" + std::to_string(w) + "x" + std::to_string(h), w, h,
            std::vector<uint32_t>(size_t(w) * h)};
  std::mt19937 rng(seed);
  auto clampByte = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (auto& v : p.px) {
    const int base = rng() % 3 == 0 ? 0 : 128;  // also steps at the ends of the range
    const int r = base + int(rng() % 21) - 10, g = base + int(rng() % 21) - 10;
    const int b = base + int(rng() % 61) - 30;
    v = (clampByte(r) << 16) | (clampByte(g) << 8) | clampByte(b);
  }
  return p;
}

inline std::vector<Picture> all() {
  std::vector<Picture> pics;
  pics.push_back(sprites(320, 240, 7));
  pics.push_back(sprites(77, 53, 3));
  pics.push_back(sprites(130, 9, 11));
  pics.push_back(noise(67, 41, 9));
  pics.push_back(palette(33, 29, 1234));
  pics.push_back(palette(1, 19, 5));
  pics.push_back(palette(23, 1, 6));
  pics.push_back(palette(2, 2, 8));
  pics.push_back(nearLimits(65, 37, 21));
  return pics;
}

inline uint64_t fnv1a(const std::vector<uint32_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t x : v)
    for (int k = 0; k < 4; ++k) {
      h ^= (x >> (8 * k)) & 0xFF;
      h *= 1099511628211ull;
    }
  return h;
}

}  // namespace hqxpics
