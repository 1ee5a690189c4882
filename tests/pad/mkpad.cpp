// Writes the pad's pictures under res/ (keys, stick, direction pads, speed icons), drawn as flat shapes with
// the engine's own text renderer. Run by hand after a change:  build/asan/bin/pad_mkres res
// Look on screen: white keys at 35% with a 2-point white border at 60%, brighter when pressed, labels 26 in
// #F2F4F8, widened to a bold weight, with a dark rim that keeps them apart from a bright game.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../common/paint.h"
#include "engine/bitmap.h"
#include "engine/caption.h"
#include "engine/pic.h"
#include "engine/rtarget.h"
#include "engine/tex.h"

namespace {

using paint::coverage;
using paint::over;
using paint::RGBA;
using paint::save;
using pf::Bitmap;

// Signed distance fields, negative inside.
using Field = std::function<float(float, float)>;

void fill(Bitmap& b, const Field& f, RGBA c) {
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) over(b, x, y, c, coverage(f(x + 0.5f, y + 0.5f)));
}

Field circle(float cx, float cy, float r) {
  return [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; };
}
Field ring(float cx, float cy, float r, float w) {
  return [=](float x, float y) { return std::fabs(std::hypot(x - cx, y - cy) - r) - w / 2; };
}
Field roundBox(float x0, float y0, float x1, float y1, float r) {
  return [=](float px, float py) {
    float cx = std::max(x0 + r, std::min(x1 - r, px)), cy = std::max(y0 + r, std::min(y1 - r, py));
    float inside = (px > x0 + r && px < x1 - r) || (py > y0 + r && py < y1 - r) ? 0 : 0;
    (void)inside;
    float dx = px - cx, dy = py - cy;
    float d = std::sqrt(dx * dx + dy * dy) - r;
    if (px >= x0 + r && px <= x1 - r && py >= y0 && py <= y1) d = std::max(y0 - py, py - y1);
    if (py >= y0 + r && py <= y1 - r && px >= x0 && px <= x1) d = std::max(d, std::max(x0 - px, px - x1));
    return d;
  };
}
Field roundBoxEdge(float x0, float y0, float x1, float y1, float r, float w) {
  Field f = roundBox(x0, y0, x1, y1, r);
  return [=](float x, float y) { return std::fabs(f(x, y) + w / 2) - w / 2; };
}
// A triangle pointing along (dx, dy) with its centre at (cx, cy); the tip is size away from the centre.
Field arrow(float cx, float cy, float dx, float dy, float size) {
  return [=](float x, float y) {
    float px = (x - cx) * dx + (y - cy) * dy, py = -(x - cx) * dy + (y - cy) * dx;  // along, across
    float half = size * 0.9f;
    float edge1 = (px - size) * 0.6f + std::fabs(py) * 0.8f;  // the two slanted sides
    float edge2 = -size * 0.5f - px;
    (void)half;
    return std::max(edge1, edge2);
  };
}

// The pad layer is shown at opacity 135 of 255 (its fade target), so the pictures carry about twice the
// opacity that should reach the screen: keys 35%, pressed 70% (as far as it goes), border 60%.
const RGBA kKey{1, 1, 1, 0.5f}, kKeyDown{1, 1, 1, 0.95f}, kEdge{1, 1, 1, 1.0f};
const RGBA kAccent{0xF3 / 255.f, 0x9A / 255.f, 0x1E / 255.f, 0.9f};
const RGBA kAccentDown{0xF3 / 255.f, 0x9A / 255.f, 0x1E / 255.f, 1.0f};
const pf::Color4B kText(0xF2, 0xF4, 0xF8, 255);

// The label: its coverage comes from the engine's text renderer (white on an opaque black target), and it is
// laid over the key here with a dark rim, so it stays readable over a bright picture.
Bitmap withText(const Bitmap& base, const std::string& text, float size) {
  if (text.empty()) return base;
  const int w = base.width(), h = base.height();
  pf::RenderTarget* rt = pf::RenderTarget::create(w, h);
  pf::Elem* top = pf::Elem::create();
  top->setContentSize(pf::Size(float(w), float(h)));
  pf::ColorBox* black = pf::ColorBox::create(pf::Color4B(0, 0, 0, 255), pf::Size(float(w), float(h)));
  top->addChild(black);
  pf::Caption* caption = pf::Caption::create(text, size, pf::Color4B(255, 255, 255, 255));
  caption->setPosition(w / 2.0f, h / 2.0f);
  top->addChild(caption);
  rt->draw(top);
  Bitmap glyphs = rt->readPixels();
  std::vector<float> cover(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) cover[size_t(y) * size_t(w) + size_t(x)] = float(glyphs.pixel(x, y) >> 24) / 255.0f;
  Bitmap out = base;
  // The renderer has no bold face: the strokes are widened by a pixel, so the light label reads as light
  // through the pad's opacity, and an opaque dark rim (about half through the pad's opacity) keeps it apart
  // from a bright picture behind.
  auto spread = [&](const std::vector<float>& in, int r, float diag) {
    std::vector<float> o(in.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float m = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) {
            int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= w || yy >= h || dx * dx + dy * dy > r * r + 1) continue;
            float k = dx != 0 && dy != 0 ? diag : 1.0f;
            m = std::max(m, in[size_t(yy) * size_t(w) + size_t(xx)] * k);
          }
        o[size_t(y) * size_t(w) + size_t(x)] = m;
      }
    return o;
  };
  const std::vector<float> bold = spread(cover, 1, 1.0f), rim = spread(bold, 2, 1.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      over(out, x, y, RGBA{0x0B / 255.f, 0x10 / 255.f, 0x20 / 255.f, 1.0f}, rim[size_t(y) * size_t(w) + size_t(x)]);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      over(out, x, y, RGBA{kText.r / 255.f, kText.g / 255.f, kText.b / 255.f, 1.0f}, bold[size_t(y) * size_t(w) + size_t(x)]);
  return out;
}

void roundKey(const std::string& dir, const std::string& name, const std::string& label, bool accent = false) {
  for (int down = 0; down < 2; ++down) {
    Bitmap b(112, 112);
    RGBA body = accent ? (down ? kAccentDown : RGBA{kAccent.r, kAccent.g, kAccent.b, 0.45f}) : (down ? kKeyDown : kKey);
    fill(b, circle(56, 56, 53), body);
    fill(b, ring(56, 56, 53, 2), kEdge);
    save(withText(b, label, 26), dir + name + (down ? "_P.png" : ".png"));
  }
}

void squareKey(const std::string& dir, const std::string& file, int w, int h, const std::string& label, bool down,
               float textSize = 26, bool accent = false) {
  Bitmap b(w, h);
  RGBA body = accent ? (down ? kAccentDown : RGBA{kAccent.r, kAccent.g, kAccent.b, 0.55f}) : (down ? kKeyDown : kKey);
  fill(b, roundBox(2, 2, w - 2.f, h - 2.f, 12), body);
  fill(b, roundBoxEdge(2, 2, w - 2.f, h - 2.f, 12, 2), kEdge);
  save(withText(b, label, textSize), dir + file);
}

// A direction pad: four arms, the arms of dir (bit mask up 1, down 2, left 4, right 8) lit.
void dpad(const std::string& dir, const std::string& file, int lit) {
  const int S = 240;
  Bitmap b(S, S);
  const float c = S / 2.f, arm = 40, len = 112;
  struct Arm {
    int bit;
    float x0, y0, x1, y1, dx, dy;
  } arms[4] = {{1, c - arm, c - len, c + arm, c - arm, 0, -1},
               {2, c - arm, c + arm, c + arm, c + len, 0, 1},
               {4, c - len, c - arm, c - arm, c + arm, -1, 0},
               {8, c + arm, c - arm, c + len, c + arm, 1, 0}};
  // One cross: the outline of the union of the two bars, the arms filled on their own.
  Field vertical = roundBox(c - arm, c - len, c + arm, c + len, 12);
  Field horizontal = roundBox(c - len, c - arm, c + len, c + arm, 12);
  Field cross = [=](float x, float y) { return std::min(vertical(x, y), horizontal(x, y)); };
  fill(b, roundBox(c - arm, c - arm, c + arm, c + arm, 0), kKey);
  for (const Arm& a : arms) {
    fill(b, roundBox(a.x0, a.y0, a.x1, a.y1, 0), (lit & a.bit) ? kKeyDown : kKey);
    float mx = (a.x0 + a.x1) / 2 + a.dx * 6, my = (a.y0 + a.y1) / 2 + a.dy * 6;
    fill(b, arrow(mx, my, a.dx, a.dy, 16), (lit & a.bit) ? kAccentDown : RGBA{1, 1, 1, 0.85f});
  }
  // Clip the square corners of the arm ends to the rounded cross, then draw its outline.
  for (int y = 0; y < S; ++y)
    for (int x = 0; x < S; ++x) {
      float k = coverage(cross(x + 0.5f, y + 0.5f));
      uint32_t p = b.pixel(x, y);
      b.setPixel(x, y, (p & 0xFFFFFF00u) | uint32_t(std::lround((p & 255) * k)));
    }
  fill(b, [=](float x, float y) { return std::fabs(cross(x, y) + 1) - 1; }, kEdge);
  save(b, dir + file);
}


// --- the editor and binding panels' pictures (flat: panel fill, borders, accent)
const RGBA kFill{0x15 / 255.f, 0x1C / 255.f, 0x2C / 255.f, 0.92f}, kFillSolid{0x15 / 255.f, 0x1C / 255.f, 0x2C / 255.f, 1};
const RGBA kBorder{0x2A / 255.f, 0x35 / 255.f, 0x50 / 255.f, 1}, kAccentSolid{0xF3 / 255.f, 0x9A / 255.f, 0x1E / 255.f, 1};
const RGBA kRaised{0x1B / 255.f, 0x23 / 255.f, 0x36 / 255.f, 1}, kDeep{0x0B / 255.f, 0x10 / 255.f, 0x20 / 255.f, 1};
const RGBA kSecond{0x9A / 255.f, 0xA4 / 255.f, 0xB8 / 255.f, 1}, kWhite{0xF2 / 255.f, 0xF4 / 255.f, 0xF8 / 255.f, 1};

RGBA dimmed(RGBA c, float f) { return RGBA{c.r * f, c.g * f, c.b * f, c.a}; }
RGBA faded(RGBA c, float f) { return RGBA{c.r, c.g, c.b, c.a * f}; }

Bitmap panelPic(int w, int h, float r, RGBA fill_, RGBA edge, float edgeW = 2) {
  Bitmap b(w, h);
  fill(b, roundBox(1, 1, w - 1.f, h - 1.f, r), fill_);
  fill(b, roundBoxEdge(1, 1, w - 1.f, h - 1.f, r, edgeW), edge);
  return b;
}

// Normal, pressed (85%) and disabled (40%) of one look.
void buttonSet(const std::string& stem, int w, int h, RGBA fill_, RGBA edge) {
  save(panelPic(w, h, 12, fill_, edge), stem + ".png");
  save(panelPic(w, h, 12, dimmed(fill_, 0.85f), dimmed(edge, 0.85f)), stem + "_pressed.png");
  save(panelPic(w, h, 12, faded(fill_, 0.4f), faded(edge, 0.4f)), stem + "_disabled.png");
}

Field chevron(float cx, float cy, float dir, float size, float width) {
  // Two strokes meeting at the tip; dir 1 points up (y down in the bitmap), -1 down.
  return [=](float x, float y) {
    float dx = std::fabs(x - cx), dy = (cy - y) * dir;
    float along = dy + dx - size * 0.5f;  // distance to the line y = size/2 - |x|
    float d = std::fabs(along) / std::sqrt(2.f) - width / 2;
    return dx > size ? std::max(d, dx - size) : d;
  };
}

// A stroke from (x0, y0) to (x1, y1), w wide, round ends.
Field segment(float x0, float y0, float x1, float y1, float w) {
  return [=](float x, float y) {
    float dx = x1 - x0, dy = y1 - y0, l2 = dx * dx + dy * dy;
    float t = l2 > 0 ? std::max(0.0f, std::min(1.0f, ((x - x0) * dx + (y - y0) * dy) / l2)) : 0;
    return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy)) - w / 2;
  };
}
// A check mark in the box (cx, cy) of size s (y down).
Field check(float cx, float cy, float s, float w) {
  Field a = segment(cx - s * 0.32f, cy + s * 0.02f, cx - s * 0.08f, cy + s * 0.26f, w);
  Field b = segment(cx - s * 0.08f, cy + s * 0.26f, cx + s * 0.34f, cy - s * 0.22f, w);
  return [=](float x, float y) { return std::min(a(x, y), b(x, y)); };
}

void editorPictures() {
  const std::string o = "res1_5_0/oper/", k = "res1_5_0/skill/";
  save(panelPic(1216, 128, 16, kFill, kBorder), o + "bar.png");
  save(panelPic(352, 104, 16, kFill, kBorder), o + "sub.png");
  save(panelPic(800, 88, 16, kFill, kBorder), o + "tips.png");
  save(panelPic(880, 448, 16, kFill, kBorder), o + "dialog.png");
  save(panelPic(720, 560, 16, kFill, kBorder), o + "compose.png");
  // Tabs: a raised chip; selected: accent border and underline (the cross of the check box).
  save(panelPic(136, 88, 12, kRaised, kBorder), o + "tab.png");
  save(panelPic(136, 88, 12, dimmed(kRaised, 0.85f), kAccentSolid, 3), o + "tab_on.png");
  save(panelPic(136, 88, 12, faded(kRaised, 0.4f), faded(kBorder, 0.4f)), o + "tab_disabled.png");
  {
    Bitmap b(136, 88);
    fill(b, roundBox(28, 74, 108, 80, 3), kAccentSolid);
    save(b, o + "tab_mark.png");
  }
  buttonSet(o + "btn_primary", 136, 88, kAccentSolid, kAccentSolid);
  buttonSet(o + "btn_secondary", 136, 88, kFillSolid, kAccentSolid);
  buttonSet(o + "step", 88, 88, kRaised, kBorder);
  // A choice of two: the chosen one has the accent border (its pressed picture shows while selected).
  save(panelPic(152, 88, 12, kRaised, kBorder), o + "choice.png");
  save(panelPic(152, 88, 12, dimmed(kRaised, 0.85f), kAccentSolid, 3), o + "choice_on.png");
  for (int up = 0; up < 2; ++up) {
    Bitmap b = panelPic(128, 88, 12, kFill, kBorder);
    fill(b, chevron(64, 44, up ? 1.f : -1.f, 16, 5), kAccentSolid);
    save(b, o + (up ? "pull_up.png" : "pull_down.png"));
    Bitmap p = panelPic(128, 88, 12, dimmed(kFill, 0.85f), kAccentSolid);
    fill(p, chevron(64, 44, up ? 1.f : -1.f, 16, 5), kAccentSolid);
    save(p, o + (up ? "pull_up_pressed.png" : "pull_down_pressed.png"));
  }
  {  // The list arrows of the combination-key editor.
    for (int up = 0; up < 2; ++up) {
      Bitmap b = panelPic(88, 88, 12, kRaised, kBorder);
      fill(b, chevron(44, 44, up ? 1.f : -1.f, 16, 5), kWhite);
      save(b, o + (up ? "arrow_up.png" : "arrow_down.png"));
    }
  }
  {  // Stick-style cards: each a pictogram of its style.
    const int W = 152, H = 152;
    for (int s = 1; s <= 5; ++s) {
      Bitmap b = panelPic(W, H, 12, kRaised, kBorder);
      const float c = W / 2.f;
      if (s == 2) {
        Field v = roundBox(c - 16, c - 48, c + 16, c + 48, 6), hz = roundBox(c - 48, c - 16, c + 48, c + 16, 6);
        fill(b, [=](float x, float y) { return std::min(v(x, y), hz(x, y)); }, kWhite);
      } else {
        if (s == 3) {
          Field rg = ring(c, c, 48, 3);
          fill(b, [=](float x, float y) {
            float a = std::atan2(y - c, x - c) * 180.f / float(M_PI) + 180.f;
            return int(a / 20.f) % 2 ? 1.0f : rg(x, y);
          }, kWhite);
        } else {
          fill(b, ring(c, c, 48, 3), kWhite);
        }
        fill(b, circle(s == 4 ? c + 18 : c, s == 4 ? c - 18 : c, 22), kWhite);
        if (s == 1)
          for (int d = 0; d < 4; ++d) {
            const float dx[4] = {0, 0, -1, 1}, dy[4] = {-1, 1, 0, 0};
            fill(b, arrow(c + dx[d] * 62, c + dy[d] * 62, dx[d], dy[d], 9), kAccentSolid);
          }
        if (s == 4) fill(b, arrow(c + 50, c - 50, 0.7071f, -0.7071f, 12), kAccentSolid);
      }
      save(b, o + "style_" + std::to_string(s) + ".png");
    }
    Bitmap m(W, H);
    fill(m, roundBoxEdge(1, 1, W - 1.f, H - 1.f, 12, 4), kAccentSolid);
    fill(m, circle(W - 24.f, 24, 16), kAccentSolid);
    fill(m, check(W - 24.f, 24, 24, 4), kFillSolid);
    save(m, o + "style_mark.png");
  }
  {  // The combination-key editor's mark on a chosen key: an accent disc with a dark check.
    Bitmap m(44, 44);
    fill(m, circle(22, 22, 19), kAccentSolid);
    fill(m, ring(22, 22, 19, 2), kWhite);
    fill(m, check(22, 22, 26, 4), kFillSolid);
    save(m, "pad_common/btn_select_ture.png");
  }
  // The binding panel.
  save(panelPic(1152, 640, 16, kFill, kBorder), k + "panel.png");
  save(panelPic(288, 88, 12, kRaised, kBorder), k + "role_row.png");
  save(panelPic(288, 88, 12, dimmed(kRaised, 0.85f), kAccentSolid, 3), k + "role_row_on.png");
  {
    Bitmap b(64, 64);
    fill(b, roundBox(0, 0, 64, 64, 8), kDeep);
    fill(b, circle(32, 24, 11), kSecond);
    fill(b, [](float x, float y) { return std::max(std::hypot(x - 32, y - 64) - 24, 40 - y); }, kSecond);
    save(b, k + "role_icon.png");
  }
  save(panelPic(560, 80, 12, kRaised, kBorder), k + "sp_row.png");
  save(panelPic(136, 64, 12, kFillSolid, kAccentSolid), k + "change.png");
  save(panelPic(136, 64, 12, dimmed(kFillSolid, 0.85f), dimmed(kAccentSolid, 0.85f)), k + "change_pressed.png");
  {
    Bitmap b(8, 64);
    fill(b, roundBox(0, 0, 8, 64, 4), kAccentSolid);
    save(b, k + "sp_mark.png");
  }
  {
    Bitmap b(112, 112);
    fill(b, ring(56, 56, 51, 5), kAccentSolid);
    save(b, k + "sp_choose.png");
  }
  save(panelPic(592, 496, 16, RGBA{0x15 / 255.f, 0x1C / 255.f, 0x2C / 255.f, 1}, kAccentSolid), k + "skill_frame.png");
  save(panelPic(496, 72, 12, kRaised, kBorder), k + "skill_row.png");
  save(panelPic(496, 72, 12, dimmed(kRaised, 0.85f), kAccentSolid, 3), k + "skill_row_on.png");
  for (int on = 0; on < 2; ++on) {  // The SP switch.
    Bitmap b(96, 56);
    fill(b, roundBox(2, 4, 94, 52, 24), on ? kAccentSolid : kBorder);
    fill(b, circle(on ? 70.f : 26.f, 28, 19), kWhite);
    save(b, on ? "res1_5_0/Bitmap.png" : "res1_5_0/Bitmap2.png");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!paint::setRoot(argc, argv)) return 2;
  const std::string common = "pad_common/";
  for (const char* l : {"A", "B", "C", "D", "E", "F"}) roundKey(common, std::string("BUTTON_") + l, l);
  for (const char* l : {"1", "2", "3", "4"}) roundKey(common, std::string("BUTTON_") + l, l, true);
  for (const char* l : {"L1", "R1", "L2", "R2"})
    for (int d = 0; d < 2; ++d) squareKey(common, std::string("BUTTON_") + l + (d ? "_P.png" : ".png"), 128, 88, l, d);
  const std::pair<const char*, const char*> pads[4] = {{"UP1", "\u25B2"}, {"DOWN1", "\u25BC"}, {"LEFT1", "\u25C0"}, {"RIGHT1", "\u25B6"}};
  for (const auto& p : pads)
    for (int d = 0; d < 2; ++d) squareKey(common, std::string("BUTTON_") + p.first + (d ? "_P.png" : ".png"), 88, 88, p.second, d);
  for (const char* l : {"START", "COIN", "SELECT"}) {
    std::string n = std::string("BUTTON_") + l;
    squareKey(common, n + ".png", 136, 88, l, false, 22);
    squareKey(common, n + (std::string(l) == "SELECT" ? "_02.png" : "_P.png"), 136, 88, l, true, 22);
  }
  const std::pair<const char*, const char*> fast[4] = {{"", "\u25B6\u25B6 1x"}, {"_2", "\u25B6\u25B6 2x"},
                                                       {"_4", "\u25B6\u25B6 4x"}, {"_8", "\u25B6\u25B6 8x"}};
  for (const auto& f : fast) squareKey(common, std::string("BUTTON_FAST") + f.first + ".png", 136, 88, f.second, false, 22);
  squareKey(common, "BUTTON_FAST_P.png", 136, 88, "\u25B6\u25B6", true, 22);
  const std::pair<const char*, const char*> kj[5] = {{"0", "\u25B6\u25B6 1x"}, {"2", "\u25B6\u25B6 2x"}, {"4", "\u25B6\u25B6 4x"},
                                                     {"8", "\u25B6\u25B6 8x"}, {"p", "\u25B6\u25B6"}};
  for (const auto& k : kj)
    squareKey(common, std::string("kuaijin_") + k.first + ".png", 136, 88, k.second, std::string(k.first) == "p", 22, true);
  // Special-move keys of both skill sets, and the binding panel's copies.
  for (const char* set : {"sp_1/", "sp_5/"})
    for (int i = 0; i < 5; ++i) roundKey(common + set, "BUTTON_SP" + std::to_string(i), "S" + std::to_string(i + 1), true);
  for (int i = 0; i < 5; ++i) {
    Bitmap b(88, 88);
    fill(b, circle(44, 44, 41), RGBA{kAccent.r, kAccent.g, kAccent.b, 0.9f});
    fill(b, ring(44, 44, 41, 2), kEdge);
    save(withText(b, "S" + std::to_string(i + 1), 26), common + "sp_5/BUTTON_SP" + std::to_string(i) + "_79.png");
  }
  editorPictures();
  {  // Stick base: a ring; knob: a filled circle.
    Bitmap b(240, 240);
    fill(b, circle(120, 120, 117), RGBA{1, 1, 1, 0.12f});
    fill(b, ring(120, 120, 116, 4), kEdge);
    save(b, common + "rocker_bg.png");
    Bitmap k(112, 112);
    fill(k, circle(56, 56, 53), kKeyDown);
    fill(k, ring(56, 56, 53, 2), RGBA{1, 1, 1, 0.9f});
    save(k, common + "rocker.png");
  }
  {  // Arrow marks around the base: the lit direction.
    const std::pair<const char*, std::pair<float, float>> dirs[4] = {
        {"U", {0, -1}}, {"D", {0, 1}}, {"L", {-1, 0}}, {"R", {1, 0}}};
    for (const auto& d : dirs) {
      Bitmap b(48, 48);
      fill(b, arrow(24, 24, d.second.first, d.second.second, 18), kAccentDown);
      save(b, common + "arrow_" + d.first + ".png");
    }
    const std::pair<const char*, std::pair<float, float>> diag[4] = {
        {"UR", {0.7071f, -0.7071f}}, {"DR", {0.7071f, 0.7071f}}, {"DL", {-0.7071f, 0.7071f}}, {"UL", {-0.7071f, -0.7071f}}};
    for (const auto& d : diag) {
      Bitmap b(48, 48);
      fill(b, arrow(24, 24, d.second.first, d.second.second, 18), kAccentDown);
      save(b, common + "arrow_" + d.first + ".png");
    }
  }
  // Direction-pad pictures: neutral and one per direction, under both naming schemes.
  const std::pair<const char*, int> dp[9] = {{"0", 0}, {"U", 1}, {"D", 2}, {"L", 4}, {"R", 8},
                                             {"UR", 9}, {"DR", 10}, {"DL", 6}, {"UL", 5}};
  for (const auto& d : dp) {
    dpad(common, std::string(d.first) + ".png", d.second);
    dpad(common, std::string("ANALOG_") + d.first + ".png", d.second);
  }
  {  // Edit-mode frames, stretched over each element: white outline (shown), accent (selected), accent corner
     // badge (turbo), grey dashes over a dark veil (hidden).
    const int S = 112;
    const RGBA white{1, 1, 1, 0.9f}, accent{kAccentDown.r, kAccentDown.g, kAccentDown.b, 1.0f};
    const RGBA veil{0x0B / 255.f, 0x10 / 255.f, 0x20 / 255.f, 0.55f}, grey{0x9A / 255.f, 0xA4 / 255.f, 0xB8 / 255.f, 1.0f};
    auto frame = [&](const std::string& file, RGBA edge, float width, bool tint, bool badge, bool hidden) {
      Bitmap b(S, S);
      if (hidden) fill(b, roundBox(3, 3, S - 3.f, S - 3.f, 16), veil);
      if (tint) fill(b, roundBox(3, 3, S - 3.f, S - 3.f, 16), RGBA{accent.r, accent.g, accent.b, 0.18f});
      Field e = roundBoxEdge(2, 2, S - 2.f, S - 2.f, 16, width);
      if (hidden) {
        // Dashes: the outline cut where the angle round the centre falls in every other 15-degree step.
        Field dashed = [=](float x, float y) {
          float a = std::atan2(y - S / 2.f, x - S / 2.f) * 180.f / float(M_PI) + 180.f;
          return int(a / 15.f) % 2 ? 1.0f : e(x, y);
        };
        fill(b, dashed, edge);
      } else {
        fill(b, e, edge);
      }
      if (badge) {
        fill(b, circle(S - 20.f, 20.f, 14), accent);
        fill(b, arrow(S - 22.f, 20.f, 1, 0, 8), RGBA{0x15 / 255.f, 0x1C / 255.f, 0x2C / 255.f, 1});
        fill(b, arrow(S - 16.f, 20.f, 1, 0, 8), RGBA{0x15 / 255.f, 0x1C / 255.f, 0x2C / 255.f, 1});
      }
      save(b, common + file);
    };
    frame("test_p.png", white, 3, false, false, false);
    frame("test_p_2.png", accent, 5, true, false, false);
    frame("turbo_default.png", white, 3, false, true, false);
    frame("turbo_choose.png", accent, 5, true, true, false);
    frame("test_p_hide1.png", grey, 3, false, false, true);
    frame("test_p_hide.png", accent, 5, true, false, true);
  }
  {  // Press effect.
    Bitmap b(112, 112);
    fill(b, ring(56, 56, 50, 6), kAccentDown);
    save(b, common + "press_fx.png");
  }
  return paint::failures ? 1 : 0;
}
