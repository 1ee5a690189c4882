// Pixel helpers for the picture generators run by hand (straight-alpha colours, coverage, saving
// under a res/ folder). One program each: the output root and the failure count are globals.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/bitmap.h"

namespace paint {

struct RGBA {
  float r, g, b, a;
};

inline uint32_t pack(RGBA c) {
  auto q = [](float v) { return uint32_t(std::lround(std::max(0.0f, std::min(1.0f, v)) * 255)); };
  return (q(c.r) << 24) | (q(c.g) << 16) | (q(c.b) << 8) | q(c.a);
}

// Straight-alpha "over" of a colour with coverage onto a pixel; pixels outside the picture are skipped.
inline void over(pf::Bitmap& b, int x, int y, RGBA c, float cover) {
  if (x < 0 || y < 0 || x >= b.width() || y >= b.height()) return;
  uint32_t d = b.pixel(x, y);
  float da = (d & 255) / 255.0f, dr = (d >> 24) / 255.0f, dg = ((d >> 16) & 255) / 255.0f, db = ((d >> 8) & 255) / 255.0f;
  float sa = c.a * std::max(0.0f, std::min(1.0f, cover));
  float oa = sa + da * (1 - sa);
  if (oa <= 0) return;
  b.setPixel(x, y, pack(RGBA{(c.r * sa + dr * da * (1 - sa)) / oa, (c.g * sa + dg * da * (1 - sa)) / oa,
                             (c.b * sa + db * da * (1 - sa)) / oa, oa}));
}

// Coverage from a signed distance (negative inside), one pixel of smoothing.
inline float coverage(float d) { return std::max(0.0f, std::min(1.0f, 0.5f - d)); }

inline bool mkdirs(const std::string& dir) {
  std::string cur;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if ((i == dir.size() || dir[i] == '/') && !cur.empty()) ::mkdir(cur.c_str(), 0755);
    if (i < dir.size()) cur += dir[i];
  }
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0;
}

inline std::string root;  // the res/ folder written into
inline int failures = 0;

// Writes root/name (folders made as needed) and prints its size; a failure is counted and said.
inline void save(const pf::Bitmap& b, const std::string& name) {
  std::string path = root + "/" + name;
  mkdirs(path.substr(0, path.rfind('/')));
  if (!b.savePng(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    ++failures;
  } else {
    std::printf("%s %dx%d\n", name.c_str(), b.width(), b.height());
  }
}

}  // namespace paint
