// Pixel helpers for the picture generators run by hand (straight-alpha colours, coverage, saving
// under a res/ folder). One program each: the output root and the failure count are globals.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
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

inline RGBA hex(unsigned rgb, float a = 1) {
  return RGBA{((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f, a};
}
// The colour at brightness k (a pressed look is 0.85), alpha kept.
inline RGBA dim(RGBA c, float k) { return RGBA{c.r * k, c.g * k, c.b * k, c.a}; }

// The colours of the UI style.
namespace style {
inline const RGBA kPanelFill = hex(0x151C2C, 0.92f), kPanelEdge = hex(0x2A3550), kAccent = hex(0xF39A1E);
inline const RGBA kSuccess = hex(0x3DBE6B), kDanger = hex(0xE5484D), kWarn = hex(0xF5C451);
inline const RGBA kText = hex(0xF2F4F8), kSecond = hex(0x9AA4B8);
inline const RGBA kSeat[4] = {hex(0x4C8DFF), hex(0xE5484D), hex(0x3DBE6B), hex(0xF5C451)};
}  // namespace style

// fn(x, y, px, py) for every pixel, with (px, py) its centre.
inline void shade(pf::Bitmap& b, const std::function<void(int, int, float, float)>& fn) {
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) fn(x, y, x + 0.5f, y + 0.5f);
}

// Signed distance to the rounded rectangle (x0, y0)-(x1, y1) with corner radius r.
inline float roundRectDist(float px, float py, float x0, float y0, float x1, float y1, float r) {
  float cx = std::max(x0 + r, std::min(x1 - r, px)), cy = std::max(y0 + r, std::min(y1 - r, py));
  float dx = px - cx, dy = py - cy;
  return std::sqrt(dx * dx + dy * dy) - r;
}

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

// A generator's command line, "PROG RES_DIR": sets root; false (with the usage said) without the folder.
inline bool setRoot(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <res folder>\n", argv[0]);
    return false;
  }
  root = argv[1];
  return true;
}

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

inline void disc(pf::Bitmap& b, float cx, float cy, float r, RGBA c) {
  shade(b, [&](int x, int y, float px, float py) { over(b, x, y, c, coverage(std::hypot(px - cx, py - cy) - r)); });
}
inline void ring(pf::Bitmap& b, float cx, float cy, float r, float w, RGBA c) {
  shade(b, [&](int x, int y, float px, float py) {
    over(b, x, y, c, coverage(std::fabs(std::hypot(px - cx, py - cy) - r) - w / 2));
  });
}

}  // namespace paint
