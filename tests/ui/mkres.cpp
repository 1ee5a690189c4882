// Writes the generated pictures under res/ (flat shapes, gradients, a digit atlas). Run by hand after a change:
//   build/asan/bin/ui_mkres res
// The output is committed; the lint test checks the pictures the scene files and the library name.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/bitmap.h"
#include "engine/caption.h"
#include "engine/pic.h"
#include "engine/rtarget.h"
#include "engine/tex.h"

namespace {

using pf::Bitmap;

struct RGBA {
  float r, g, b, a;
};

uint32_t pack(RGBA c) {
  auto q = [](float v) { return uint32_t(std::lround(std::max(0.0f, std::min(1.0f, v)) * 255)); };
  return (q(c.r) << 24) | (q(c.g) << 16) | (q(c.b) << 8) | q(c.a);
}

// Straight-alpha "over" of a colour with coverage onto a pixel.
void over(Bitmap& b, int x, int y, RGBA c, float cover) {
  uint32_t d = b.pixel(x, y);
  float da = (d & 255) / 255.0f, dr = (d >> 24) / 255.0f, dg = ((d >> 16) & 255) / 255.0f, db = ((d >> 8) & 255) / 255.0f;
  float sa = c.a * std::max(0.0f, std::min(1.0f, cover));
  float oa = sa + da * (1 - sa);
  if (oa <= 0) return;
  RGBA o{(c.r * sa + dr * da * (1 - sa)) / oa, (c.g * sa + dg * da * (1 - sa)) / oa,
         (c.b * sa + db * da * (1 - sa)) / oa, oa};
  b.setPixel(x, y, pack(o));
}

// Coverage from a signed distance (negative inside), one pixel of smoothing.
float cov(float d) { return std::max(0.0f, std::min(1.0f, 0.5f - d)); }

void shade(Bitmap& b, const std::function<void(int, int, float, float)>& fn) {
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) fn(x, y, x + 0.5f, y + 0.5f);
}

float roundRectDist(float px, float py, float x0, float y0, float x1, float y1, float r) {
  float cx = std::max(x0 + r, std::min(x1 - r, px)), cy = std::max(y0 + r, std::min(y1 - r, py));
  float dx = px - cx, dy = py - cy;
  return std::sqrt(dx * dx + dy * dy) - r;
}

void roundRect(Bitmap& b, float inset, float r, RGBA c) {
  float w = float(b.width()), h = float(b.height());
  shade(b, [&](int x, int y, float px, float py) {
    over(b, x, y, c, cov(roundRectDist(px, py, inset, inset, w - inset, h - inset, r)));
  });
}

void gradient(Bitmap& b, RGBA top, RGBA bottom) {
  for (int y = 0; y < b.height(); ++y) {
    float t = b.height() > 1 ? float(y) / (b.height() - 1) : 0;
    RGBA c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t,
           top.a + (bottom.a - top.a) * t};
    uint32_t p = pack(c);
    for (int x = 0; x < b.width(); ++x) b.setPixel(x, y, p);
  }
}

void disc(Bitmap& b, float cx, float cy, float r, RGBA c) {
  shade(b, [&](int x, int y, float px, float py) { over(b, x, y, c, cov(std::hypot(px - cx, py - cy) - r)); });
}

bool mkdirs(const std::string& dir) {
  std::string cur;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!cur.empty()) ::mkdir(cur.c_str(), 0755);
    }
    if (i < dir.size()) cur += dir[i];
  }
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0;
}

int failures = 0;
std::string root;

void save(const Bitmap& b, const std::string& name) {
  std::string path = root + "/" + name;
  mkdirs(path.substr(0, path.rfind('/')));
  if (!b.savePng(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    ++failures;
  } else {
    std::printf("%s %dx%d\n", name.c_str(), b.width(), b.height());
  }
}

const RGBA kWhite{1, 1, 1, 1};

void button(const std::string& name, RGBA fill, RGBA edge) {
  Bitmap b(150, 60);
  roundRect(b, 0, 14, edge);
  roundRect(b, 3, 11, fill);
  save(b, name);
}

void digits() {
  // 0-9 as seven-segment cells of 16 x 24.
  const int cw = 16, ch = 24;
  const unsigned segs[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};  // bits a..g
  Bitmap b(cw * 10, ch);
  for (int d = 0; d < 10; ++d) {
    float ox = float(d * cw);
    struct Seg {
      float x0, y0, x1, y1;
    } s[7] = {{3, 2, 13, 4},  {12, 3, 14, 11}, {12, 13, 14, 21}, {3, 20, 13, 22},
              {2, 13, 4, 21}, {2, 3, 4, 11},   {3, 11, 13, 13}};
    for (int k = 0; k < 7; ++k) {
      if (!(segs[d] >> k & 1)) continue;
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          float px = x + 0.5f, py = y + 0.5f;
          float dd = roundRectDist(px, py, s[k].x0, s[k].y0, s[k].x1, s[k].y1, 0.8f);
          over(b, int(ox) + x, y, RGBA{1, 0.85f, 0.2f, 1}, cov(dd));
        }
    }
  }
  save(b, "ui/digits.png");
}

}  // namespace

// A picture with a centred text on it, drawn by the engine's own text renderer.
Bitmap withText(const Bitmap& base, const std::string& text, float size, pf::Color4B color) {
  pf::RenderTarget* rt = pf::RenderTarget::create(base.width(), base.height());
  pf::Elem* root = pf::Elem::create();
  root->setContentSize(pf::Size(float(base.width()), float(base.height())));
  pf::Pic* back = pf::Pic::create(pf::Tex::create(base));
  back->setPosition(base.width() / 2.0f, base.height() / 2.0f);
  root->addChild(back);
  pf::Caption* caption = pf::Caption::create(text, size, color);
  caption->setPosition(base.width() / 2.0f, base.height() / 2.0f);
  root->addChild(caption);
  rt->draw(root);
  return rt->readPixels();
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <res folder>\n", argv[0]);
    return 2;
  }
  root = argv[1];

  {  // The screen layer's backdrop: the whole design area.
    Bitmap b(1280, 720);
    gradient(b, RGBA{0.06f, 0.07f, 0.10f, 1}, RGBA{0.02f, 0.02f, 0.03f, 1});
    save(b, "perfect.png");
  }
  {  // The thumbnail sprite's picture.
    Bitmap b(160, 90);
    gradient(b, RGBA{0.2f, 0.2f, 0.25f, 1}, RGBA{0.1f, 0.1f, 0.12f, 1});
    save(b, "res1_5_0/record/kof97pls.1.png");
  }
  {  // First-use marker: a red dot with a white ring.
    Bitmap b(28, 28);
    disc(b, 14, 14, 13, kWhite);
    disc(b, 14, 14, 10, RGBA{0.9f, 0.15f, 0.12f, 1});
    save(b, "res/pad_common/noclickstate.png");
  }
  for (int n = 1; n <= 3; ++n) {  // Loading dots, n of three lit.
    Bitmap b(72, 24);
    for (int i = 0; i < 3; ++i) disc(b, 12 + 24.0f * i, 12, 7, i < n ? kWhite : RGBA{1, 1, 1, 0.3f});
    save(b, "res1_5_0/loading/point_" + std::to_string(n) + ".png");
  }
  {
    Bitmap b(1280, 720);
    gradient(b, RGBA{0.10f, 0.16f, 0.30f, 1}, RGBA{0.03f, 0.05f, 0.10f, 1});
    save(b, "res1_5_0/loading/loading_bg.png");
  }
  {  // Logo block.
    Bitmap b(360, 96);
    roundRect(b, 0, 20, RGBA{0.95f, 0.55f, 0.1f, 1});
    roundRect(b, 8, 14, RGBA{0.12f, 0.12f, 0.16f, 1});
    save(withText(b, "mirel", 56, pf::Color4B(245, 160, 40, 255)), "res1_5_0/loading/logo.png");
  }
  {  // The loading text picture.
    Bitmap b(320, 40);
    roundRect(b, 0, 10, RGBA{0, 0, 0, 0.45f});
    save(withText(b, "Loading the game...", 22, pf::Color4B(235, 235, 240, 255)), "res1_5_0/loading/text_loading.png");
  }
  {  // Spinner: a ring with a bright arc.
    Bitmap b(96, 96);
    shade(b, [&](int x, int y, float px, float py) {
      float dx = px - 48, dy = py - 48;
      float d = std::fabs(std::hypot(dx, dy) - 38) - 6;
      float ang = std::atan2(dy, dx);  // -pi..pi
      float t = (ang + 3.14159265f) / (2 * 3.14159265f);
      over(b, x, y, RGBA{1, 1, 1, 0.15f + 0.85f * t}, cov(d));
    });
    save(b, "res1_5_0/loading/wait.png");
  }
  button("ui/btn_normal.png", RGBA{0.20f, 0.50f, 0.90f, 1}, RGBA{0.9f, 0.95f, 1, 1});
  button("ui/btn_pressed.png", RGBA{0.10f, 0.30f, 0.65f, 1}, RGBA{0.9f, 0.95f, 1, 1});
  button("ui/btn_disabled.png", RGBA{0.45f, 0.45f, 0.48f, 1}, RGBA{0.7f, 0.7f, 0.7f, 1});
  {
    Bitmap b(40, 40);
    roundRect(b, 0, 8, RGBA{0.9f, 0.9f, 0.92f, 1});
    roundRect(b, 3, 5, RGBA{0.2f, 0.2f, 0.24f, 1});
    save(b, "ui/check_back.png");
    Bitmap s(40, 40);
    roundRect(s, 0, 8, RGBA{1, 0.8f, 0.3f, 1});
    roundRect(s, 3, 5, RGBA{0.3f, 0.25f, 0.2f, 1});
    save(s, "ui/check_back_selected.png");
    Bitmap c(40, 40);
    roundRect(c, 10, 4, RGBA{0.3f, 0.9f, 0.4f, 1});
    save(c, "ui/check_cross.png");
  }
  {
    Bitmap b(200, 16);
    roundRect(b, 0, 8, RGBA{0.2f, 0.85f, 0.35f, 1});
    save(b, "ui/meter.png");
  }
  {
    Bitmap b(64, 64);
    roundRect(b, 0, 12, RGBA{0, 0, 0, 0.6f});
    save(b, "ui/panel.png");
  }
  digits();
  return failures ? 1 : 0;
}
