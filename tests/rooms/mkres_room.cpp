// Writes the room overlay's generated pictures under res/battle and res/res/Dexterity (flat shapes and
// pictograms in the project's colours). Run by hand after a change:
//   build/asan/bin/room_overlay_mkres res
// The output is committed; the room lint test checks the pictures the scene files name.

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
#include "../common/paint.h"

namespace {

using paint::coverage;
using paint::disc;
using paint::ring;
using paint::dim;
using paint::hex;
using paint::roundRectDist;
using paint::shade;
using paint::over;
using paint::pack;
using paint::RGBA;
using paint::save;
using pf::Bitmap;

float segDist(float px, float py, float ax, float ay, float bx, float by) {
  float dx = bx - ax, dy = by - ay;
  float t = std::max(0.0f, std::min(1.0f, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}


using namespace paint::style;
const RGBA kFill = kPanelFill, kEdge = kPanelEdge, kRow = hex(0x1B2336, 0.96f), kClear{0, 0, 0, 0};
pf::Color4B c4(RGBA c) {
  return pf::Color4B(uint8_t(c.r * 255 + 0.5f), uint8_t(c.g * 255 + 0.5f), uint8_t(c.b * 255 + 0.5f), 255);
}

Bitmap panel(int w, int h, float radius, RGBA fill, RGBA edge, float border = 2) {
  Bitmap b(w, h);
  float fw = float(w), fh = float(h);
  shade(b, [&](int x, int y, float px, float py) {
    float outer = coverage(roundRectDist(px, py, 0, 0, fw, fh, radius));
    float inner = coverage(roundRectDist(px, py, border, border, fw - border, fh - border, std::max(0.0f, radius - border)));
    over(b, x, y, fill, inner);
    over(b, x, y, edge, std::max(0.0f, outer - inner));
  });
  return b;
}

void line(Bitmap& b, float ax, float ay, float bx, float by, float w, RGBA c) {
  shade(b, [&](int x, int y, float px, float py) { over(b, x, y, c, coverage(segDist(px, py, ax, ay, bx, by) - w / 2)); });
}
void rect(Bitmap& b, float x0, float y0, float x1, float y1, float r, RGBA c) {
  shade(b, [&](int x, int y, float px, float py) { over(b, x, y, c, coverage(roundRectDist(px, py, x0, y0, x1, y1, r))); });
}

// Text drawn onto a picture; x < 0 centres it, else it starts at x (left aligned), y from the top.
Bitmap withText(const Bitmap& base, const std::string& text, float size, RGBA color, float x = -1, float y = -1) {
  pf::RenderTarget* rt = pf::RenderTarget::create(base.width(), base.height());
  pf::Elem* root = pf::Elem::create();
  root->setContentSize(pf::Size(float(base.width()), float(base.height())));
  pf::Pic* back = pf::Pic::create(pf::Tex::create(base));
  back->setPosition(base.width() / 2.0f, base.height() / 2.0f);
  root->addChild(back);
  pf::Caption* caption = pf::Caption::create(text, size, c4(color));
  float cy = y < 0 ? base.height() / 2.0f : base.height() - y;
  if (x < 0) {
    caption->setPosition(base.width() / 2.0f, cy);
  } else {
    caption->setAnchor(pf::Vec2(0, 0.5f));
    caption->setPosition(x, cy);
  }
  root->addChild(caption);
  rt->draw(root);
  return rt->readPixels();
}

const std::string B = "battle/";

// A button's normal and pressed (85%) pictures.
void button(const std::string& stem, int w, int h, RGBA fill, RGBA edge) {
  save(panel(w, h, 12, fill, edge), B + stem + ".png");
  save(panel(w, h, 12, dim(fill, 0.85f), dim(edge, 0.85f)), B + stem + "_pressed.png");
}

// A round 88-point icon button: the pictogram drawn by fn over a dark disc, pressed at 85%.
void iconButton(const std::string& stem, const std::function<void(Bitmap&, RGBA)>& fn) {
  for (int pressed = 0; pressed < 2; ++pressed) {
    Bitmap b(88, 88);
    float k = pressed ? 0.85f : 1;
    disc(b, 44, 44, 40, dim(hex(0x151C2C, 0.92f), k));
    ring(b, 44, 44, 39, 2, dim(kEdge, k));
    fn(b, dim(kText, k));
    save(b, B + stem + (pressed ? "_pressed.png" : ".png"));
  }
}

void avatar(const std::string& name, RGBA face, int size) {
  Bitmap b(size, size);
  float s = size / 112.0f;
  rect(b, 0, 0, float(size), float(size), 16 * s, dim(face, 0.55f));
  disc(b, 56 * s, 44 * s, 22 * s, face);
  shade(b, [&](int x, int y, float px, float py) {
    float d = std::hypot((px - 56 * s) / 1.25f, py - 112 * s) - 40 * s;
    over(b, x, y, face, coverage(d));
  });
  save(b, B + name);
}

}  // namespace

int main(int argc, char** argv) {
  if (!paint::setRoot(argc, argv)) return 2;

  // The left panel: a full-height panel, rounded on its right side only (its left edge sits on the screen's).
  {
    Bitmap b(608, 664);
    shade(b, [&](int x, int y, float px, float py) {
      float outer = coverage(roundRectDist(px, py, -16, 0, 608, 664, 16));
      float inner = coverage(roundRectDist(px, py, -16, 2, 606, 662, 14));
      over(b, x, y, kFill, inner);
      over(b, x, y, kEdge, std::max(0.0f, outer - inner));
    });
    save(b, B + "panel_bg.png");
  }
  save(panel(100, 48, 8, hex(0x2A3550), hex(0x2A3550)), B + "title_bg.png");
  // The top bar: a flat strip with a bottom rule; stretched sideways to the items' width.
  {
    Bitmap b(16, 56);
    rect(b, 0, 0, 16, 54, 0, kFill);
    rect(b, 0, 54, 16, 56, 0, kEdge);
    save(b, B + "top_bg.png");
    save(Bitmap(100, 56), B + "top_item_bg.png");
  }
  // Tabs: the selected one carries the accent underline.
  {
    Bitmap n = panel(272, 88, 12, hex(0x1B2336), kEdge);
    save(n, B + "tab.png");
    Bitmap s = panel(272, 88, 12, hex(0x222C44), kEdge);
    rect(s, 24, 78, 248, 84, 3, kAccent);
    save(s, B + "tab_on.png");
  }
  iconButton("close", [](Bitmap& b, RGBA c) {
    line(b, 30, 30, 58, 58, 5, c);
    line(b, 58, 30, 30, 58, 5, c);
  });
  // The spectator icon: an eye.
  iconButton("spectator", [](Bitmap& b, RGBA c) {
    shade(b, [&](int x, int y, float px, float py) {
      float d1 = std::hypot(px - 44, py - 20) - 30, d2 = std::hypot(px - 44, py - 60) - 30;
      float lens = std::max(d1, d2);
      over(b, x, y, c, coverage(std::fabs(lens) - 2));
    });
    disc(b, 44, 40, 8, kAccent);
  });
  iconButton("mic", [](Bitmap& b, RGBA c) {
    rect(b, 36, 20, 52, 50, 8, c);
    shade(b, [&](int x, int y, float px, float py) {
      float d = std::fabs(std::hypot(px - 44, py - 40) - 16) - 2;
      if (py > 40) over(b, x, y, c, coverage(d));
    });
    line(b, 44, 56, 44, 66, 4, c);
    line(b, 34, 66, 54, 66, 4, c);
  });
  button("btn_primary", 88, 56, kAccent, kAccent);
  button("btn_secondary", 88, 56, hex(0x151C2C), kAccent);
  button("btn_danger", 88, 56, kDanger, kDanger);
  button("btn_send", 88, 72, kAccent, kAccent);
  save(panel(344, 72, 12, hex(0x0B1020), kEdge), B + "field.png");
  // Barrage box: a speech bubble; checked, a red strike marks the barrage off.
  {
    auto bubble = [](bool selected) {
      Bitmap b = panel(88, 88, 12, hex(0x1B2336), selected ? kAccent : kEdge);
      rect(b, 22, 18, 66, 48, 10, kText);
      line(b, 34, 48, 28, 58, 6, kText);
      for (int i = 0; i < 3; ++i) disc(b, 34 + 10.0f * i, 33, 3, hex(0x1B2336));
      return withText(b, "Barrage", 16, kSecond, -1, 74);
    };
    save(bubble(false), B + "barrage.png");
    save(bubble(true), B + "barrage_on.png");
    Bitmap x(88, 88);
    line(x, 20, 60, 68, 12, 6, kDanger);
    save(x, B + "barrage_cross.png");
  }
  // Block box of a player row: a speaker; checked, struck through.
  {
    auto speaker = [](bool selected) {
      Bitmap b = panel(56, 56, 12, hex(0x1B2336), selected ? kAccent : kEdge);
      rect(b, 14, 22, 22, 34, 2, kSecond);
      shade(b, [&](int x, int y, float px, float py) {
        float t = (px - 22) / 14;
        bool in = px >= 22 && px <= 36 && std::fabs(py - 28) <= 6 + 8 * t;
        if (in) over(b, x, y, kSecond, 1);
      });
      line(b, 40, 22, 44, 28, 2.5f, kSecond);
      line(b, 44, 28, 40, 34, 2.5f, kSecond);
      return b;
    };
    save(speaker(false), B + "shield.png");
    save(speaker(true), B + "shield_on.png");
    Bitmap x(56, 56);
    line(x, 12, 44, 44, 12, 5, kDanger);
    save(x, B + "shield_cross.png");
  }
  // Rows of the seat list: the own row framed in the accent colour.
  save(panel(520, 72, 8, kRow, kAccent), B + "row_self.png");
  save(panel(520, 72, 8, kRow, kEdge), B + "row_other.png");
  {
    Bitmap open = panel(520, 72, 8, hex(0x151C2C, 0.6f), kEdge);
    for (float x = 12; x < 508; x += 16) rect(open, x, 6, x + 8, 8, 1, kSecond);
    for (float x = 12; x < 508; x += 16) rect(open, x, 64, x + 8, 66, 1, kSecond);
    save(withText(open, "Open seat", 22, kSecond, 24), B + "empty_player_on.png");
    Bitmap closed = panel(520, 72, 8, hex(0x0B1020, 0.8f), kEdge);
    rect(closed, 26, 36, 46, 54, 3, kSecond);
    ring(closed, 36, 34, 7, 3, kSecond);
    rect(closed, 26, 34, 46, 36, 0, kClear);
    save(withText(closed, "Seat closed", 22, hex(0x5A6478), 60), B + "close_player.png");
  }
  // Seat markers beside the rows: a pill in the seat's colour with its number.
  for (int n = 0; n < 4; ++n) {
    Bitmap b(24, 72);
    rect(b, 0, 0, 24, 72, 12, kSeat[n]);
    save(withText(b, std::to_string(n + 1), 18, hex(0x151C2C)), B + "bettle_" + std::to_string(n + 1) + "p.png");
  }
  {  // The rule between the seats and the spectators.
    Bitmap b(560, 20);
    rect(b, 112, 9, 552, 11, 1, kEdge);
    save(withText(b, "SPECTATORS", 16, kSecond, 8), B + "palyerAndSpector38.png");
  }
  {  // The room-type badge.
    Bitmap b(44, 44);
    rect(b, 0, 0, 44, 44, 10, kAccent);
    save(withText(b, "VS", 18, hex(0x151C2C)), B + "icon_vs.png");
  }
  // Device icons: a phone and a screen, in the item (20) and the top bar (24).
  auto phone = [](int s, RGBA c) {
    Bitmap b(s, s);
    float k = s / 24.0f;
    shade(b, [&](int x, int y, float px, float py) {
      float outer = coverage(roundRectDist(px, py, 7 * k, 2 * k, 17 * k, 22 * k, 2.5f * k));
      float inner = coverage(roundRectDist(px, py, 8.8f * k, 4.5f * k, 15.2f * k, 18 * k, 0.5f));
      over(b, x, y, c, std::max(0.0f, outer - inner));
    });
    return b;
  };
  auto screen = [](int s, RGBA c) {
    Bitmap b(s, s);
    float k = s / 24.0f;
    shade(b, [&](int x, int y, float px, float py) {
      float outer = coverage(roundRectDist(px, py, 2 * k, 4 * k, 22 * k, 17 * k, 2 * k));
      float inner = coverage(roundRectDist(px, py, 4 * k, 6 * k, 20 * k, 15 * k, 0.5f));
      over(b, x, y, c, std::max(0.0f, outer - inner));
    });
    rect(b, 10 * k, 17 * k, 14 * k, 20 * k, 0, c);
    rect(b, 7 * k, 20 * k, 17 * k, 22 * k, 1 * k, c);
    return b;
  };
  save(phone(20, kSecond), B + "is_android.png");
  save(screen(20, kSecond), B + "is_pc.png");
  save(phone(24, kText), B + "battle_iocn_phone.png");
  save(screen(24, kText), B + "battle_iocn_pc.png");
  {  // A gamepad.
    Bitmap b(24, 24);
    rect(b, 2, 7, 22, 18, 5.5f, kAccent);
    rect(b, 5, 11.5f, 10, 13.5f, 0.5f, hex(0x151C2C));
    rect(b, 6.5f, 10, 8.5f, 15, 0.5f, hex(0x151C2C));
    disc(b, 16, 11, 1.5f, hex(0x151C2C));
    disc(b, 18.5f, 14, 1.5f, hex(0x151C2C));
    save(b, B + "battle_gamepad_icon.png");
  }
  // Avatars: the default picture, the frame a local avatar is scaled to, and the local "system" pictures.
  avatar("default_icon.png", kSecond, 56);
  save(panel(56, 56, 8, kClear, kEdge), B + "user_icon_bg_2.png");
  for (int n = 1; n <= 4; ++n) avatar("system" + std::to_string(n) + ".png", kSeat[n - 1], 112);
  // Proficiency badges: a star with the level's number of pips.
  for (int n = 1; n <= 10; ++n) {
    Bitmap b(20, 20);
    RGBA c = n <= 3 ? kSecond : n <= 6 ? kWarn : kAccent;
    shade(b, [&](int x, int y, float px, float py) {
      float ax = px - 10, ay = py - 10.5f;
      float ang = std::atan2(ay, ax), r = std::hypot(ax, ay);
      float star = 5.5f + 3.5f * std::cos(5 * (ang + 1.5708f));
      over(b, x, y, c, coverage(r - star));
    });
    save(b, "res/Dexterity/icon_" + std::to_string(n) + ".png");
  }
  return paint::failures ? 1 : 0;
}
