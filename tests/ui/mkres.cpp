// Writes the generated pictures under res/ (flat shapes, gradients, a digit atlas). Run by hand after a change:
//   build/asan/bin/ui_mkres res
// The output is committed; the lint test checks the pictures the scene files and the library name.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "../common/paint.h"
#include "engine/bitmap.h"
#include "engine/caption.h"
#include "engine/pic.h"
#include "engine/rtarget.h"
#include "engine/tex.h"

namespace {

using paint::coverage;
using paint::disc;
using paint::dim;
using paint::hex;
using paint::roundRectDist;
using paint::shade;
using paint::over;
using paint::pack;
using paint::RGBA;
using paint::save;
using pf::Bitmap;

void roundRect(Bitmap& b, float inset, float r, RGBA c) {
  float w = float(b.width()), h = float(b.height());
  shade(b, [&](int x, int y, float px, float py) {
    over(b, x, y, c, coverage(roundRectDist(px, py, inset, inset, w - inset, h - inset, r)));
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
          over(b, int(ox) + x, y, RGBA{1, 0.85f, 0.2f, 1}, coverage(dd));
        }
    }
  }
  save(b, "ui/digits.png");
}

// The in-game menu's look (ui-style): colours as RGBA.
using namespace paint::style;


// A rounded panel: the fill inside, a 2-point border ring around it (the fill's own opacity is kept, so a
// 92% panel lets the game show through a little).
Bitmap panel(int w, int h, float radius, RGBA fill, RGBA edge) {
  Bitmap b(w, h);
  float fw = float(w), fh = float(h);
  shade(b, [&](int x, int y, float px, float py) {
    float outer = coverage(roundRectDist(px, py, 0, 0, fw, fh, radius));
    float inner = coverage(roundRectDist(px, py, 2, 2, fw - 2, fh - 2, radius - 2));
    over(b, x, y, fill, inner);
    over(b, x, y, edge, std::max(0.0f, outer - inner));
  });
  return b;
}

// Primary, secondary and destructive buttons, their pressed (85%) and disabled (40% opacity) looks.
void menuButton(const std::string& stem, int w, int h, RGBA fill, RGBA edge) {
  save(panel(w, h, 12, fill, edge), stem + ".png");
  save(panel(w, h, 12, dim(fill, 0.85f), dim(edge, 0.85f)), stem + "_pressed.png");
  RGBA f = fill, e = edge;
  f.a *= 0.4f;
  e.a *= 0.4f;
  save(panel(w, h, 12, f, e), stem + "_disabled.png");
}

// Rays around a centre: n wedges of the colour fading outwards.
Bitmap rays(int size, int n, RGBA c) {
  Bitmap b(size, size);
  float cx = size / 2.0f, r = size / 2.0f;
  shade(b, [&](int x, int y, float px, float py) {
    float dx = px - cx, dy = py - cx, d = std::hypot(dx, dy);
    if (d > r) return;
    float ang = std::atan2(dy, dx) * n / (2 * 3.14159265f);
    float f = ang - std::floor(ang);
    float wedge = std::fabs(f - 0.5f) < 0.22f ? 1.0f : 0.0f;
    RGBA k = c;
    k.a *= wedge * (1 - d / r);
    over(b, x, y, k, 1);
  });
  return b;
}

// Seven-segment digits 0-9 and a colon in cells of cw x ch (the number atlas of the win layout).
Bitmap digitAtlas(int cw, int ch, RGBA c) {
  const unsigned segs[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
  Bitmap b(cw * 11, ch);
  float sx = cw / 16.0f, sy = ch / 24.0f;
  struct Seg {
    float x0, y0, x1, y1;
  } s[7] = {{3, 2, 13, 4}, {12, 3, 14, 11}, {12, 13, 14, 21}, {3, 20, 13, 22}, {2, 13, 4, 21}, {2, 3, 4, 11}, {3, 11, 13, 13}};
  for (int d = 0; d < 11; ++d) {
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        float px = (x + 0.5f) / sx, py = (y + 0.5f) / sy, best = 1e9f;
        if (d < 10) {
          for (int k = 0; k < 7; ++k)
            if (segs[d] >> k & 1) best = std::min(best, roundRectDist(px, py, s[k].x0, s[k].y0, s[k].x1, s[k].y1, 0.8f));
        } else {
          best = std::min(std::hypot(px - 8, py - 8) - 1.6f, std::hypot(px - 8, py - 16) - 1.6f);
        }
        over(b, d * cw + x, y, c, coverage(best * sx));
      }
  }
  return b;
}

// The cheat panel: panels, rows, page tabs, the switch, expand arrow and option mark, type chips, fields.
void cheatPictures() {
  const std::string d = "res1_5_0/cheat/";
  const RGBA row = hex(0x1B2436), sub = hex(0x111827), second = hex(0x9AA4B8);
  save(panel(960, 640, 16, kPanelFill, kPanelEdge), d + "panel.png");
  save(panel(720, 576, 16, kPanelFill, kPanelEdge), d + "dialog.png");
  save(panel(888, 88, 8, row, kPanelEdge), d + "row.png");
  save(panel(896, 104, 8, row, kPanelEdge), d + "row_wide.png");
  {  // Option rows: darker, with an accent bar on the left that marks them as part of the cheat above.
    Bitmap b = panel(888, 88, 8, sub, kPanelEdge);
    shade(b, [&](int x, int y, float px, float py) {
      over(b, x, y, kAccent, coverage(roundRectDist(px, py, 32, 24, 36, 64, 2)));
    });
    save(b, d + "subrow.png");
  }
  {
    Bitmap b(896, 2);
    shade(b, [&](int x, int y, float, float) { over(b, x, y, kPanelEdge, 1); });
    save(b, d + "divider.png");
  }
  {  // The add button: a secondary button with 8 clear points above and below, so the rows it spaces
     // (its height plus 7) hold 88-point buttons with a margin.
    auto look = [&](RGBA fill, RGBA edge, const std::string& name) {
      Bitmap b(280, 104);
      shade(b, [&](int x, int y, float px, float py) {
        over(b, x, y, edge, coverage(roundRectDist(px, py, 0, 8, 280, 96, 12)));
        over(b, x, y, fill, coverage(roundRectDist(px, py, 2, 10, 278, 94, 10)));
      });
      save(b, name);
    };
    RGBA f = kPanelFill, e = kAccent;
    look(f, e, d + "add.png");
    look(dim(f, 0.85f), dim(e, 0.85f), d + "add_pressed.png");
    f.a *= 0.4f;
    e.a *= 0.4f;
    look(f, e, d + "add_disabled.png");
  }
  menuButton(d + "btn_secondary_144", 144, 88, kPanelFill, kAccent);
  menuButton(d + "btn_secondary_120", 120, 88, kPanelFill, kAccent);
  menuButton(d + "btn_danger_144", 144, 88, kDanger, kDanger);
  // Tabs: plain; the selected one (the pressed look) has the accent underline.
  auto tab = [&](bool selected, float k) {
    Bitmap b(216, 88);
    if (selected) {
      shade(b, [&](int x, int y, float px, float py) {
        over(b, x, y, dim(kAccent, k), coverage(roundRectDist(px, py, 24, 80, 192, 86, 3)));
      });
    }
    return b;
  };
  save(tab(false, 1), d + "tab.png");
  save(tab(true, 1), d + "tab_pressed.png");
  {
    Bitmap b = tab(false, 1);
    save(b, d + "tab_disabled.png");
  }
  // The switch: off is a dark pill with the knob left, on (selected) an accent pill with the knob right.
  auto toggle = [&](bool on, float alpha) {
    Bitmap b(112, 88);
    RGBA track = on ? kAccent : kPanelEdge, knob = on ? kText : second;
    track.a *= alpha;
    knob.a *= alpha;
    shade(b, [&](int x, int y, float px, float py) {
      over(b, x, y, track, coverage(roundRectDist(px, py, 16, 22, 96, 66, 22)));
    });
    disc(b, on ? 74 : 38, 44, 17, knob);
    return b;
  };
  save(toggle(false, 1), d + "switch.png");
  save(toggle(true, 1), d + "switch_pressed.png");
  save(toggle(false, 0.4f), d + "switch_disabled.png");
  // The expand arrow: a chevron down; expanded (selected) points up in the accent colour.
  auto seg = [](float px, float py, float ax, float ay, float bx, float by) {
    float dx = bx - ax, dy = by - ay;
    float t = std::max(0.0f, std::min(1.0f, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
  };
  auto chevron = [&](bool up, RGBA c) {
    Bitmap b(88, 88);
    disc(b, 44, 44, 30, RGBA{1, 1, 1, 0.06f});
    const float tip = up ? 37 : 51, wing = up ? 51 : 37;  // picture rows grow downwards
    shade(b, [&](int x, int y, float px, float py) {
      over(b, x, y, c, coverage(std::min(seg(px, py, 30, wing, 44, tip), seg(px, py, 58, wing, 44, tip)) - 2.5f));
    });
    return b;
  };
  save(chevron(false, second), d + "expand.png");
  save(chevron(true, kAccent), d + "expand_pressed.png");
  {
    RGBA c = second;
    c.a = 0.4f;
    save(chevron(false, c), d + "expand_disabled.png");
  }
  // The option mark: a ring; marked (selected) adds the accent dot and ring.
  auto mark = [&](bool on, float alpha) {
    Bitmap b(88, 88);
    RGBA ring = on ? kAccent : second;
    ring.a *= alpha;
    shade(b, [&](int x, int y, float px, float py) {
      over(b, x, y, ring, coverage(std::fabs(std::hypot(px - 44, py - 44) - 15) - 1.5f));
    });
    if (on) disc(b, 44, 44, 8, kAccent);
    return b;
  };
  save(mark(false, 1), d + "mark.png");
  save(mark(true, 1), d + "mark_pressed.png");
  save(mark(false, 0.4f), d + "mark_disabled.png");
  // Code-type chips: secondary look; the chosen one (selected) has the accent border and a tinted fill.
  save(panel(208, 88, 12, kPanelFill, kPanelEdge), d + "chip.png");
  save(panel(208, 88, 12, hex(0x3A2A14), kAccent), d + "chip_pressed.png");
  {
    RGBA f = kPanelFill, e = kPanelEdge;
    f.a *= 0.4f;
    e.a *= 0.4f;
    save(panel(208, 88, 12, f, e), d + "chip_disabled.png");
  }
  save(panel(656, 72, 12, hex(0x0B1020), kPanelEdge), d + "field_656.png");
  save(panel(520, 72, 12, hex(0x0B1020), kPanelEdge), d + "field_520.png");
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

// The save-slot panel: list rows, the new-slot button and the two full-list notices.
void recordPictures() {
  const std::string d = "res1_5_0/record/";
  const RGBA accent = kAccent, fill = kPanelFill, edge = kPanelEdge;
  save(panel(864, 120, 12, hex(0x1B2336), edge), d + "row.png");
  save(panel(176, 106, 8, hex(0x0B1020), edge), d + "thumb_frame.png");
  Bitmap a = panel(400, 88, 12, accent, accent);
  save(withText(a, "+  New save", 22, pf::Color4B(0x15, 0x1C, 0x2C, 255)), "res/" + d + "btn_new_record_01.png");
  Bitmap b = panel(400, 88, 12, dim(accent, 0.85f), dim(accent, 0.85f));
  save(withText(b, "+  New save", 22, pf::Color4B(0x15, 0x1C, 0x2C, 255)), "res/" + d + "btn_new_record_02.png");
  Bitmap full = panel(560, 88, 12, fill, edge);
  save(withText(full, "All 20 save slots are in use", 22, pf::Color4B(0x9A, 0xA4, 0xB8, 255)),
       "res/" + d + "text_full.png");
  save(withText(full, "All 3 online slots are in use", 22, pf::Color4B(0x9A, 0xA4, 0xB8, 255)),
       "res/" + d + "text_full_3.png");
  (void)fill;
  // The disc switch: one wide row button per disc; the inserted disc in the accent colour.
  const std::string k = "res1_5_0/changdisk/";
  save(panel(540, 88, 12, fill, edge), k + "change_btn.png");
  save(panel(540, 88, 12, dim(fill, 0.85f), accent), k + "change_btn_pressed.png");
  save(panel(540, 88, 12, dim(accent, 0.55f), accent), k + "change_btn_using.png");
  // Display panel: a screen (448 x 252) with the game picture as each mode places it, and its name.
  const std::string g = "res1_5_0/graphic/";
  struct Mode {
    float x0, y0, x1, y1;
  } modes[] = {{16, 16, 432, 236}, {80, 16, 368, 236}, {124, 16, 324, 128}};
  for (int m = 0; m < 3; ++m) {
    Bitmap s(448, 252);
    roundRect(s, 0, 16, edge);
    roundRect(s, 2, 14, hex(0x0B1020));
    const Mode& md = modes[m];
    shade(s, [&](int x, int y, float px, float py) {
      over(s, x, y, hex(0x4C8DFF, 0.85f), coverage(roundRectDist(px, py, md.x0, md.y0, md.x1, md.y1, 8)));
    });
    save(s, g + "emu_screen_reveal_" + std::to_string(m + 1) + ".png");
  }
  Bitmap on = panel(88, 88, 44, accent, accent), off = panel(88, 88, 44, fill, edge);
  disc(on, 44, 44, 16, hex(0x151C2C));
  save(off, g + "box.png");
  save(on, g + "box_on.png");
  Bitmap offDim = panel(88, 88, 44, fill, edge);
  save(offDim, g + "box_disabled.png");
  Bitmap onDim = panel(88, 88, 44, accent, accent);
  disc(onDim, 44, 44, 16, hex(0x151C2C));
  save(onDim, g + "box_on_disabled.png");
  Bitmap fOff = panel(400, 88, 12, fill, accent), fOn = panel(400, 88, 12, accent, accent);
  save(withText(fOff, "Smooth picture (hq2x): off", 22, pf::Color4B(243, 154, 30, 255)), g + "filter_off.png");
  save(withText(fOn, "Smooth picture (hq2x): on", 22, pf::Color4B(21, 28, 44, 255)), g + "filter_on.png");
  Bitmap arrowL = panel(88, 88, 44, fill, accent), arrowR = panel(88, 88, 44, fill, accent);
  save(withText(arrowL, "<", 32, pf::Color4B(243, 154, 30, 255)), g + "arrow_left.png");
  save(withText(arrowR, ">", 32, pf::Color4B(243, 154, 30, 255)), g + "arrow_right.png");
  Bitmap arrowP = panel(88, 88, 44, dim(fill, 0.85f), dim(accent, 0.85f));
  save(arrowP, g + "arrow_pressed.png");
}

// The quick menu bar, the replay controls, the challenge timer and the failed-challenge panel.
void barPictures() {
  const std::string q = "res1_5_0/quick/", r = "res1_5_0/replay/";
  const RGBA row = hex(0x1B2436), second = hex(0x9AA4B8), onAccent = hex(0x151C2C);
  {  // The bar: panel fill, rounded top corners and a top border; its bottom edge is the screen's.
    Bitmap b(1280, 272);
    shade(b, [&](int x, int y, float px, float py) {
      float outer = coverage(roundRectDist(px, py, 0, 0, 1280, 300, 16));
      float inner = coverage(roundRectDist(px, py, 2, 2, 1278, 300, 14));
      over(b, x, y, kPanelFill, inner);
      over(b, x, y, kPanelEdge, std::max(0.0f, outer - inner));
    });
    save(b, q + "bar_bg.png");
  }
  menuButton(q + "btn_menu", 150, 88, kPanelFill, kAccent);
  menuButton(q + "btn_quick", 150, 88, row, kPanelEdge);
  {  // A switched-on process button: accent border and underline.
    Bitmap b = panel(150, 88, 12, row, kAccent);
    shade(b, [&](int x, int y, float px, float py) {
      over(b, x, y, kAccent, coverage(roundRectDist(px, py, 32, 74, 118, 80, 3)));
    });
    save(b, q + "btn_quick_on.png");
  }
  auto seg = [](float px, float py, float ax, float ay, float bx, float by) {
    float dx = bx - ax, dy = by - ay;
    float t = std::max(0.0f, std::min(1.0f, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
  };
  // The tab: rounded top corners and a chevron (up: open the bar, down: close it). 128 wide, so that it
  // fits between the pad's speed key and its first action key.
  auto tab = [&](bool up, float k, float alpha) {
    Bitmap b(128, 88);
    RGBA fill = dim(kPanelFill, k), edge = dim(kAccent, k), mark = dim(kAccent, k);
    fill.a *= alpha;
    edge.a *= alpha;
    mark.a *= alpha;
    shade(b, [&](int x, int y, float px, float py) {
      float outer = coverage(roundRectDist(px, py, 0, 8, 128, 120, 16));
      float inner = coverage(roundRectDist(px, py, 2, 10, 126, 120, 14));
      over(b, x, y, fill, inner);
      over(b, x, y, edge, std::max(0.0f, outer - inner));
      const float tip = up ? 38 : 58, wing = up ? 58 : 38;  // picture rows grow downwards
      over(b, x, y, mark, coverage(std::min(seg(px, py, 46, wing, 64, tip), seg(px, py, 82, wing, 64, tip)) - 3));
    });
    return b;
  };
  save(tab(true, 1, 1), q + "tab.png");
  save(tab(false, 0.85f, 1), q + "tab_on.png");
  save(tab(true, 1, 0.4f), q + "tab_disabled.png");

  save(panel(1024, 104, 16, kPanelFill, kPanelEdge), r + "strip.png");
  // Pause and play: round accent buttons with the pictogram in the text-on-accent colour.
  auto round = [&](bool pause, float k, float alpha) {
    Bitmap b(88, 88);
    RGBA fill = dim(kAccent, k), mark = onAccent;
    fill.a *= alpha;
    mark.a *= alpha;
    disc(b, 44, 44, 36, fill);
    shade(b, [&](int x, int y, float px, float py) {
      float d;
      if (pause) {
        d = std::min(roundRectDist(px, py, 32, 28, 40, 60, 2), roundRectDist(px, py, 48, 28, 56, 60, 2));
      } else {  // a triangle pointing right
        float d1 = (px - 34) * -1, d2 = (py - 44) * 0.5f - (62 - px) * 0.866f, d3 = -(py - 44) * 0.5f - (62 - px) * 0.866f;
        d = std::max(d1, std::max(d2, d3));
      }
      over(b, x, y, mark, coverage(d));
    });
    return b;
  };
  save(round(true, 1, 1), r + "pause.png");
  save(round(true, 0.85f, 1), r + "pause_pressed.png");
  save(round(true, 1, 0.4f), r + "pause_disabled.png");
  save(round(false, 1, 1), r + "play.png");
  save(round(false, 0.85f, 1), r + "play_pressed.png");
  save(round(false, 1, 0.4f), r + "play_disabled.png");
  {  // The speed chooser: a secondary button with a small chevron on its right.
    Bitmap b = panel(192, 88, 12, kPanelFill, kAccent);
    shade(b, [&](int x, int y, float px, float py) {
      over(b, x, y, kAccent, coverage(std::min(seg(px, py, 150, 38, 160, 50), seg(px, py, 170, 38, 160, 50)) - 2));
    });
    save(b, r + "speed.png");
  }
  save(panel(192, 296, 16, kPanelFill, kPanelEdge), r + "speed_list.png");
  menuButton(r + "btn_leave", 160, 88, kDanger, kDanger);
  save(panel(320, 64, 32, kPanelFill, kPanelEdge), r + "timer.png");
  (void)second;
}

// The PSP performance panel (ui-style: panel fill, border, accent, 88-point targets).
namespace power {

const RGBA kFill{0x15 / 255.f, 0x1C / 255.f, 0x2C / 255.f, 0.92f};
const RGBA kSolid{0x15 / 255.f, 0x1C / 255.f, 0x2C / 255.f, 1};
const RGBA kBorder{0x2A / 255.f, 0x35 / 255.f, 0x50 / 255.f, 1};
const RGBA kAccent{0xF3 / 255.f, 0x9A / 255.f, 0x1E / 255.f, 1};
const RGBA kSecondary{0x9A / 255.f, 0xA4 / 255.f, 0xB8 / 255.f, 1};
const RGBA kLight{0xF2 / 255.f, 0xF4 / 255.f, 0xF8 / 255.f, 1};


// A bordered rounded box: border colour, 2-point border, fill inside.
Bitmap boxed(int w, int h, float radius, RGBA fill, RGBA edge) {
  Bitmap b(w, h);
  roundRect(b, 0, radius, edge);
  roundRect(b, 2, radius - 2, fill);
  return b;
}

// A thick line with round ends.
void stroke(Bitmap& b, float x0, float y0, float x1, float y1, float width, RGBA c) {
  shade(b, [&](int x, int y, float px, float py) {
    float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? std::max(0.0f, std::min(1.0f, ((px - x0) * dx + (py - y0) * dy) / len2)) : 0;
    float d = std::hypot(px - (x0 + t * dx), py - (y0 + t * dy)) - width / 2;
    over(b, x, y, c, coverage(d));
  });
}

Bitmap textPicture(int w, int h, const std::string& text, float size, RGBA color) {
  pf::RenderTarget* rt = pf::RenderTarget::create(w, h);
  pf::Elem* rootElem = pf::Elem::create();
  rootElem->setContentSize(pf::Size(float(w), float(h)));
  auto q = [](float v) { return uint8_t(std::lround(std::max(0.0f, std::min(1.0f, v)) * 255)); };
  pf::Caption* caption = pf::Caption::create(text, size, pf::Color4B(q(color.r), q(color.g), q(color.b), 255));
  caption->setAnchor(pf::Vec2(0, 0.5f));
  caption->setPosition(0, h / 2.0f);
  rootElem->addChild(caption);
  rt->begin(true, pf::Color4B(0, 0, 0, 0));
  rt->draw(rootElem);
  rt->end();
  return rt->readPixels();
}

void make() {
  save(boxed(1024, 640, 16, kFill, kBorder), "res1_5_0/power/panel.png");
  for (int pressed = 0; pressed < 2; ++pressed) {
    float f = pressed ? 0.85f : 1;
    const std::string sfx = pressed ? "_pressed.png" : ".png";
    Bitmap close = boxed(88, 88, 12, dim(kSolid, f), dim(kAccent, f));
    stroke(close, 30, 30, 58, 58, 5, dim(kAccent, f));
    stroke(close, 58, 30, 30, 58, 5, dim(kAccent, f));
    save(close, "res1_5_0/power/close" + sfx);
    save(boxed(224, 88, 12, dim(kSolid, f), dim(kAccent, f)), "res1_5_0/power/button" + sfx);
    Bitmap left = boxed(88, 88, 12, dim(kSolid, f), dim(kAccent, f));
    stroke(left, 50, 28, 36, 44, 5, dim(kAccent, f));
    stroke(left, 36, 44, 50, 60, 5, dim(kAccent, f));
    save(left, "res1_5_0/power/arrow_left" + sfx);
    Bitmap right = boxed(88, 88, 12, dim(kSolid, f), dim(kAccent, f));
    stroke(right, 38, 28, 52, 44, 5, dim(kAccent, f));
    stroke(right, 52, 44, 38, 60, 5, dim(kAccent, f));
    save(right, "res1_5_0/power/arrow_right" + sfx);
  }
  // Preset tabs: off, pressed, and the accent border with its underline drawn over a chosen one.
  save(boxed(176, 88, 12, kSolid, kBorder), "res1_5_0/power/tab.png");
  save(boxed(176, 88, 12, dim(kSolid, 0.85f), kBorder), "res1_5_0/power/tab_on.png");
  {
    Bitmap mark(176, 88);
    shade(mark, [&](int x, int y, float px, float py) {
      float ring = std::max(roundRectDist(px, py, 0, 0, 176, 88, 12), -roundRectDist(px, py, 2, 2, 174, 86, 10));
      over(mark, x, y, kAccent, coverage(ring));
      over(mark, x, y, kAccent, coverage(roundRectDist(px, py, 40, 72, 136, 78, 3)));
    });
    save(mark, "res1_5_0/power/tab_mark.png");
  }
  // Rows: a divider along the bottom.
  {
    Bitmap row(920, 88);
    shade(row, [&](int x, int y, float, float) {
      if (y >= 86) over(row, x, y, kBorder, 1);
    });
    save(row, "res1_5_0/power/row_bg.png");
  }
  // A switch: off (track and knob on the left), its pressed look, and the "on" picture drawn over it
  // when selected (accent track, knob on the right), which covers the off picture whole.
  {
    Bitmap off(104, 88), on(104, 88), knob(104, 88);
    shade(off, [&](int x, int y, float px, float py) {
      over(off, x, y, kBorder, coverage(roundRectDist(px, py, 4, 20, 100, 68, 24)));
      over(off, x, y, kSecondary, coverage(std::hypot(px - 28, py - 44) - 18));
    });
    shade(on, [&](int x, int y, float px, float py) {
      over(on, x, y, dim(kBorder, 0.85f), coverage(roundRectDist(px, py, 4, 20, 100, 68, 24)));
      over(on, x, y, dim(kSecondary, 0.85f), coverage(std::hypot(px - 28, py - 44) - 18));
    });
    shade(knob, [&](int x, int y, float px, float py) {
      over(knob, x, y, kAccent, coverage(roundRectDist(px, py, 3, 19, 101, 69, 25)));
      over(knob, x, y, kLight, coverage(std::hypot(px - 76, py - 44) - 18));
    });
    save(off, "res1_5_0/power/switch_off.png");
    save(on, "res1_5_0/power/switch_on.png");
    save(knob, "res1_5_0/power/switch_knob.png");
  }
  // Page headings of the shipped presets, 240 x 40 each (the panel lifts them by a quarter of their width).
  save(textPicture(240, 40, "DISPLAY", 22, kSecondary), "res1_5_0/power/page_display.png");
  save(textPicture(240, 40, "SPEED AND SOUND", 22, kSecondary), "res1_5_0/power/page_speed.png");
}

}  // namespace power

// Missions: cards with a cover placeholder and a selection frame; the exit panel: level badges, header
// banners, the promotion block, the progress track and the rules button.
void missionExitPictures() {
  const std::string m = "res1_5_0/mission/";
  const RGBA card = hex(0x1B2336), deep = hex(0x0B1020), second = hex(0x9AA4B8);
  save(panel(1152, 624, 16, kPanelFill, kPanelEdge), m + "panel.png");
  save(panel(480, 400, 16, card, kPanelEdge), m + "card.png");
  save(panel(480, 400, 16, dim(card, 0.85f), kAccent), m + "card_pressed.png");
  {
    Bitmap b(480, 400);
    shade(b, [&](int x, int y, float px, float py) {
      float outer = coverage(roundRectDist(px, py, 0, 0, 480, 400, 16));
      float inner = coverage(roundRectDist(px, py, 4, 4, 476, 396, 12));
      over(b, x, y, kAccent, std::max(0.0f, outer - inner));
    });
    save(b, m + "card_select.png");
  }
  {  // No cover: a flag on a hill, in the border colour.
    Bitmap b(448, 252);
    roundRect(b, 0, 8, deep);
    shade(b, [&](int x, int y, float px, float py) {
      float hill = std::hypot(px - 224, py - 330) - 150;
      over(b, x, y, kPanelEdge, coverage(hill));
      float pole = std::max(std::fabs(px - 212) - 2.5f, std::max(96 - py, py - 186));
      over(b, x, y, second, coverage(pole));
      // Pennant: a triangle from the pole's top to the right.
      float u = px - 214, v = py - 96;
      float tri = std::max(-u, std::max(v - 40 + u * 0.45f, -v + u * 0.45f - 0.0f));
      over(b, x, y, kAccent, coverage(std::max(tri, u - 56)));
    });
    save(b, m + "cover_empty.png");
  }
  save(panel(448, 252, 8, deep, kPanelEdge), m + "cover_frame.png");

  const std::string e = "res1_5_0/exit/";
  save(panel(800, 560, 16, kPanelFill, kPanelEdge), e + "panel.png");
  save(panel(640, 136, 12, card, kPanelEdge), e + "promo.png");
  save(panel(632, 16, 8, kPanelEdge, kPanelEdge), e + "track.png");
  save(panel(632, 16, 8, kAccent, kAccent), e + "bar.png");
  {  // Until their pictures arrive: a game pad in the icon frame, hills in the picture frame.
    Bitmap icon = panel(88, 88, 12, deep, kPanelEdge);
    shade(icon, [&](int x, int y, float px, float py) {
      float body = roundRectDist(px, py, 20, 32, 68, 58, 12);
      over(icon, x, y, kPanelEdge, coverage(body));
      float cross = std::min(std::max(std::fabs(px - 32) - 7, std::fabs(py - 45) - 2.0f),
                             std::max(std::fabs(px - 32) - 2.0f, std::fabs(py - 45) - 7));
      over(icon, x, y, second, coverage(cross));
      over(icon, x, y, kAccent, coverage(std::hypot(px - 57, py - 42) - 3.5f));
      over(icon, x, y, second, coverage(std::hypot(px - 52, py - 49) - 3.5f));
    });
    save(icon, e + "icon_frame.png");
    Bitmap pic = panel(160, 90, 8, deep, kPanelEdge);
    shade(pic, [&](int x, int y, float px, float py) {
      float hill = std::hypot(px - 60, py - 120) - 50;
      float hill2 = std::hypot(px - 115, py - 115) - 38;
      over(pic, x, y, kPanelEdge, coverage(std::min(hill, hill2)) * (py < 86 ? 1.0f : 0.0f));
      over(pic, x, y, second, coverage(std::hypot(px - 120, py - 30) - 9));
    });
    save(pic, e + "pic_frame.png");
  }
  {
    Bitmap b = panel(88, 88, 44, kPanelFill, kAccent);
    save(withText(b, "?", 32, pf::Color4B(0xF3, 0x9A, 0x1E, 255)), e + "rules.png");
    Bitmap p = panel(88, 88, 44, dim(kPanelFill, 0.85f), dim(kAccent, 0.85f));
    save(withText(p, "?", 32, pf::Color4B(0xCE, 0x83, 0x1A, 255)), e + "rules_pressed.png");
  }
  const std::string d = "res/Dexterity/";
  const RGBA ring[] = {hex(0x5A6478), hex(0x4C8DFF), hex(0x3DBE6B), hex(0xF5C451), hex(0xF39A1E), hex(0xE5484D)};
  for (int lv = 0; lv <= 9; ++lv) {
    Bitmap b(96, 96);
    disc(b, 48, 48, 46, ring[std::min(lv, 5)]);
    disc(b, 48, 48, 40, hex(0x151C2C));
    save(withText(b, std::to_string(lv), 36, pf::Color4B(0xF2, 0xF4, 0xF8, 255)),
         d + "dexterity_icon_" + std::to_string(lv) + ".png");
  }
  struct Banner {
    const char* file;
    const char* text;
    RGBA fill;
  } banners[] = {{"jinrikarvo.png", "Today's pick for you", hex(0x1B2A4A)},
                 {"karvojinxuan.png", "Featured game", hex(0x1B2A4A)},
                 {"wenxintishi.png", "Before you go", hex(0x1B2A4A)}};
  for (const Banner& bn : banners) {
    Bitmap b = panel(640, 64, 12, bn.fill, kAccent);
    save(withText(b, bn.text, 26, pf::Color4B(0xF2, 0xF4, 0xF8, 255)), d + bn.file);
  }
}

int main(int argc, char** argv) {
  if (!paint::setRoot(argc, argv)) return 2;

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
  for (int n = 1; n <= 3; ++n) {  // Loading dots, n of three lit in the accent.
    Bitmap b(72, 24);
    for (int i = 0; i < 3; ++i) disc(b, 12 + 24.0f * i, 12, 7, i < n ? hex(0xF39A1E) : RGBA{1, 1, 1, 0.3f});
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
      over(b, x, y, RGBA{1, 1, 1, 0.15f + 0.85f * t}, coverage(d));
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

  // --- the in-game menu: prompts, toasts, notices, spinners, hints
  const pf::Color4B onDark(0xF2, 0xF4, 0xF8, 255);
  save(panel(640, 336, 16, kPanelFill, kPanelEdge), "res1_5_0/prompt/panel.png");
  save(panel(720, 424, 16, kPanelFill, kPanelEdge), "res1_5_0/prompt/panel_save.png");
  save(panel(640, 456, 16, kPanelFill, kPanelEdge), "res1_5_0/prompt/panel_result.png");
  save(panel(640, 384, 16, kPanelFill, kPanelEdge), "res1_5_0/prompt/panel_lost.png");
  save(panel(640, 88, 8, hex(0x1B2436), kPanelEdge), "res1_5_0/prompt/slot_row.png");
  menuButton("res1_5_0/prompt/btn_primary", 240, 88, kAccent, kAccent);
  menuButton("res1_5_0/prompt/btn_secondary", 240, 88, kPanelFill, kAccent);
  menuButton("res1_5_0/prompt/btn_danger", 240, 88, kDanger, kDanger);
  {
    Bitmap b = panel(544, 136, 12, hex(0x1B2A4A), kAccent);
    disc(b, 68, 68, 36, kAccent);
    disc(b, 56, 62, 8, hex(0x151C2C));
    disc(b, 80, 62, 8, hex(0x151C2C));
    save(withText(b, "      Join the mirel community", 26, onDark), "res1_5_0/prompt/social.png");
  }
  save(digitAtlas(30, 42, kAccent), "res1_5_0/number0.png");
  save(rays(240, 12, hex(0xF39A1E, 0.55f)), "res1_5_0/prompt/rays_small.png");
  save(rays(360, 16, hex(0xF5C451, 0.35f)), "res1_5_0/prompt/rays_big.png");
  {
    Bitmap b(360, 72);
    save(withText(b, "VICTORY", 56, pf::Color4B(0x3D, 0xBE, 0x6B, 255)), "res1_5_0/prompt/text_victory.png");
    save(withText(b, "WINNER", 56, pf::Color4B(0xF3, 0x9A, 0x1E, 255)), "res1_5_0/prompt/text_winner.png");
    save(withText(b, "DEFEAT", 56, pf::Color4B(0xE5, 0x48, 0x4D, 255)), "res1_5_0/prompt/text_defeat.png");
  }
  {  // Toast pill and notice banner (both are sized to their text by the menu).
    save(panel(400, 56, 28, kPanelFill, kPanelEdge), "bg_tips.png");
    save(panel(640, 72, 16, kPanelFill, kAccent), "res1_5_0/notice/banner.png");
  }
  {  // Spinner ring in the accent colour, and its panel.
    Bitmap b(72, 72);
    shade(b, [&](int x, int y, float px, float py) {
      float dx = px - 36, dy = py - 36;
      float d = std::fabs(std::hypot(dx, dy) - 28) - 5;
      float t = (std::atan2(dy, dx) + 3.14159265f) / (2 * 3.14159265f);
      RGBA c = kAccent;
      c.a = 0.15f + 0.85f * t;
      over(b, x, y, c, coverage(d));
    });
    save(b, "res1_5_0/prompt/spinner.png");
    save(panel(240, 192, 16, kPanelFill, kPanelEdge), "res1_5_0/prompt/panel_wait.png");
  }
  {  // The loading scene's other text pictures.
    Bitmap b(440, 40);
    roundRect(b, 0, 10, RGBA{0, 0, 0, 0.45f});
    save(withText(b, "Connecting to the match...", 22, pf::Color4B(235, 235, 240, 255)), "res1_5_0/loading/text_loading_net.png");
    save(withText(b, "Waiting for the other players...", 22, pf::Color4B(235, 235, 240, 255)), "res1_5_0/loading/text_wait.png");
  }
  {  // Close icon of full-screen panels: an X on a round secondary button.
    Bitmap b(88, 88);
    disc(b, 44, 44, 40, kPanelEdge);
    disc(b, 44, 44, 38, kPanelFill);
    shade(b, [&](int x, int y, float px, float py) {
      float u = (px - 44) * 0.7071f, v = (py - 44) * 0.7071f;
      float a = std::max(std::fabs(u + v), std::fabs(u - v));  // distance along the diagonals
      float d1 = std::max(std::fabs(u - v) / 1.4142f - 16, std::fabs(u + v) / 1.4142f - 2.5f);
      float d2 = std::max(std::fabs(u + v) / 1.4142f - 16, std::fabs(u - v) / 1.4142f - 2.5f);
      (void)a;
      over(b, x, y, kText, coverage(std::min(d1, d2)));
    });
    save(b, "res1_5_0/prompt/close.png");
    Bitmap p(88, 88);
    disc(p, 44, 44, 40, dim(kPanelEdge, 0.85f));
    disc(p, 44, 44, 38, dim(kPanelFill, 0.85f));
    save(p, "res1_5_0/prompt/close_pressed.png");
  }
  save(panel(1120, 624, 16, kPanelFill, kPanelEdge), "res1_5_0/prompt/panel_help.png");
  save(panel(560, 280, 16, kPanelFill, kAccent), "res1_5_0/prompt/panel_hint.png");
  {  // The two-player delay pill of the main menu.
    save(panel(360, 56, 28, kPanelFill, kPanelEdge), "res1_5_0/menu/delay.png");
  }
  power::make();
  cheatPictures();
  recordPictures();
  barPictures();
  missionExitPictures();
  return paint::failures ? 1 : 0;
}
