// Writes the side panel's generated pictures under res/ (flat pictograms on the menu's button look).
// Run by hand after a change:   build/asan/bin/side_mkres res
// The output is committed; the side panel suite checks that every picture the panel names exists.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/bitmap.h"
#include "../common/paint.h"

namespace {

using paint::coverage;
using paint::disc;
using paint::ring;
using paint::dim;
using paint::hex;
using paint::over;
using paint::pack;
using paint::RGBA;
using paint::save;
using pf::Bitmap;

using namespace paint::style;

RGBA alpha(RGBA c, float a) { return RGBA{c.r, c.g, c.b, c.a * a}; }

// Signed distances (negative inside); y grows downwards, as the picture rows do.
using Shape = std::function<float(float, float)>;

float rrect(float px, float py, float x0, float y0, float x1, float y1, float r) {
  float cx = std::max(x0 + r, std::min(x1 - r, px)), cy = std::max(y0 + r, std::min(y1 - r, py));
  return std::hypot(px - cx, py - cy) - r;
}
float segment(float px, float py, float x0, float y0, float x1, float y1) {
  float dx = x1 - x0, dy = y1 - y0, l = dx * dx + dy * dy;
  float t = l > 0 ? std::max(0.0f, std::min(1.0f, ((px - x0) * dx + (py - y0) * dy) / l)) : 0;
  return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

void fill(Bitmap& b, RGBA c, const Shape& s) {
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) over(b, x, y, c, coverage(s(x + 0.5f, y + 0.5f)));
}
void line(Bitmap& b, float x0, float y0, float x1, float y1, float w, RGBA c) {
  fill(b, c, [=](float px, float py) { return segment(px, py, x0, y0, x1, y1) - w / 2; });
}
void box(Bitmap& b, float x0, float y0, float x1, float y1, float r, RGBA c) {
  fill(b, c, [=](float px, float py) { return rrect(px, py, x0, y0, x1, y1, r); });
}
void frame(Bitmap& b, float x0, float y0, float x1, float y1, float r, float w, RGBA c) {
  fill(b, c, [=](float px, float py) { return std::fabs(rrect(px, py, x0, y0, x1, y1, r)) - w / 2; });
}

// A rounded panel with a 2-point border.
Bitmap panel(int w, int h, float radius, RGBA fillC, RGBA edge) {
  Bitmap b(w, h);
  float fw = float(w), fh = float(h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float px = x + 0.5f, py = y + 0.5f;
      float outer = coverage(rrect(px, py, 0, 0, fw, fh, radius));
      float inner = coverage(rrect(px, py, 2, 2, fw - 2, fh - 2, std::max(0.0f, radius - 2)));
      over(b, x, y, fillC, inner);
      over(b, x, y, edge, std::max(0.0f, outer - inner));
    }
  return b;
}

// Pictograms drawn in an 88 x 88 cell with the given ink.
using Glyph = std::function<void(Bitmap&, RGBA)>;

void camera(Bitmap& b, RGBA k) {
  frame(b, 22, 32, 66, 62, 6, 4, k);
  box(b, 34, 25, 50, 33, 2, k);
  ring(b, 44, 47, 8, 4, k);
}
void people(Bitmap& b, RGBA k) {
  ring(b, 36, 34, 7, 4, k);
  fill(b, k, [](float px, float py) {
    float d = std::fabs(std::hypot(px - 36, py - 64) - 14) - 2;
    return py > 64 ? 1.0f : d;
  });
  disc(b, 58, 36, 6, alpha(k, 0.75f));
  fill(b, alpha(k, 0.75f), [](float px, float py) {
    float d = std::fabs(std::hypot(px - 58, py - 63) - 11) - 2;
    return py > 63 || px < 52 ? 1.0f : d;
  });
}
void bubble(Bitmap& b, RGBA k) {
  frame(b, 20, 24, 68, 56, 10, 4, k);
  line(b, 30, 56, 26, 66, 4, k);
  line(b, 26, 66, 40, 56, 4, k);
  for (int i = 0; i < 3; ++i) disc(b, 33 + 11 * i, 40, 3, k);
}
void mic(Bitmap& b, RGBA k) {
  frame(b, 36, 20, 52, 50, 8, 4, k);
  fill(b, k, [](float px, float py) {
    float d = std::fabs(std::hypot(px - 44, py - 42) - 15) - 2;
    return py < 42 ? 1.0f : d;
  });
  line(b, 44, 57, 44, 66, 4, k);
  line(b, 36, 67, 52, 67, 4, k);
}
void bolt(Bitmap& b, RGBA k) {
  line(b, 50, 18, 34, 46, 5, k);
  line(b, 34, 46, 54, 42, 5, k);
  line(b, 54, 42, 38, 70, 5, k);
}
void book(Bitmap& b, RGBA k) {
  frame(b, 22, 26, 66, 64, 4, 4, k);
  line(b, 44, 26, 44, 64, 3, k);
  line(b, 28, 36, 38, 36, 3, k);
  line(b, 50, 36, 60, 36, 3, k);
  line(b, 28, 46, 38, 46, 3, k);
  line(b, 50, 46, 60, 46, 3, k);
}
void videoCam(Bitmap& b, RGBA k) {
  frame(b, 18, 30, 54, 58, 5, 4, k);
  line(b, 56, 44, 70, 34, 4, k);
  line(b, 70, 34, 70, 54, 4, k);
  line(b, 70, 54, 56, 44, 4, k);
}
void target(Bitmap& b, RGBA k) {
  ring(b, 44, 44, 22, 4, k);
  ring(b, 44, 44, 12, 4, k);
  disc(b, 44, 44, 4, k);
}
void slots(Bitmap& b, RGBA k) {
  frame(b, 22, 22, 66, 66, 5, 4, k);
  box(b, 32, 22, 56, 36, 2, k);
  frame(b, 30, 46, 58, 66, 3, 4, k);
}
void flag(Bitmap& b, RGBA k) {
  line(b, 28, 18, 28, 70, 4, k);
  fill(b, k, [](float px, float py) {
    // a pennant from (30, 20) to (62, 32) and back to (30, 44)
    if (px < 30 || px > 62) return 1.0f;
    float t = (px - 30) / 32;
    float top = 20 + 12 * t, bottom = 44 - 12 * t;
    return std::max(top - py, py - bottom);
  });
}
void pad(Bitmap& b, RGBA k) {
  frame(b, 14, 30, 74, 60, 15, 4, k);
  line(b, 27, 45, 39, 45, 4, k);
  line(b, 33, 39, 33, 51, 4, k);
  disc(b, 55, 41, 3.5f, k);
  disc(b, 62, 48, 3.5f, k);
}
void globe(Bitmap& b, RGBA k) {
  ring(b, 44, 44, 22, 4, k);
  fill(b, k, [](float px, float py) { return std::fabs(std::hypot((px - 44) * 2.2f, py - 44) - 22) / 2.2f - 1.6f; });
  line(b, 22, 44, 66, 44, 3, k);
  line(b, 26, 33, 62, 33, 3, k);
  line(b, 26, 55, 62, 55, 3, k);
}
void question(Bitmap& b, RGBA k) {
  fill(b, k, [](float px, float py) {
    float d = std::fabs(std::hypot(px - 44, py - 34) - 11) - 2.5f;
    return (py > 34 && px < 44) ? 1.0f : d;
  });
  line(b, 44, 45, 44, 52, 5, k);
  disc(b, 44, 62, 3.5f, k);
}
void chevron(Bitmap& b, RGBA k, bool left) {
  float a = left ? 52 : 36, c = left ? 36 : 52;
  line(b, a, 28, c, 44, 6, k);
  line(b, c, 44, a, 60, 6, k);
}

// An icon button: panel fill, border, the pictogram; pressed at 85% brightness.
void iconButton(const std::string& normal, const std::string& pressed, const Glyph& g, RGBA ink = kText,
                RGBA edge = kPanelEdge) {
  Bitmap n = panel(88, 88, 12, kPanelFill, edge);
  g(n, ink);
  save(n, normal);
  if (pressed.empty()) return;
  Bitmap p = panel(88, 88, 12, dim(kPanelFill, 0.85f), dim(edge, 0.85f));
  g(p, dim(ink, 0.85f));
  save(p, pressed);
}

// A default avatar: a head and shoulders on the panel border colour, square with radius 8.
Bitmap avatar(RGBA back) {
  Bitmap b(64, 64);
  box(b, 0, 0, 64, 64, 8, back);
  disc(b, 32, 25, 11, alpha(kText, 0.85f));
  fill(b, alpha(kText, 0.85f), [](float px, float py) {
    if (py < 40) return 1.0f;
    return rrect(px, py, 12, 40, 52, 80, 18);
  });
  // keep the square corners clean
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if (coverage(rrect(x + 0.5f, y + 0.5f, 0, 0, 64, 64, 8)) <= 0) b.setPixel(x, y, 0);
  return b;
}

void make() {
  iconButton("yv_img/btn_scsys.png", "yv_img/btn_scsys_p.png", camera);
  iconButton("yv_img/btn_barrage.png", "yv_img/btn_barrage_p.png", people);
  iconButton("yv_img/btn_sendtext.png", "yv_img/btn_sendtext_p.png", bubble);
  iconButton("yv_img/btn_record.png", "yv_img/btn_record_p.png", mic);
  iconButton("yv_img/btn_skill.png", "yv_img/btn_skill_p.png", bolt);
  iconButton("yv_img/btn_skill_table.png", "yv_img/btn_skill_table_p.png", book);
  iconButton("yv_img/btn_video.png", "yv_img/btn_video_p.png", videoCam);
  iconButton("yv_img/yv_menu_0.png", "yv_img/yv_menu_0_p.png", target);
  iconButton("yv_img/yv_menu_1.png", "yv_img/yv_menu_1_p.png", slots);
  iconButton("yv_img/yv_menu_complain_normal.png", "yv_img/yv_menu_complain_press.png", flag, kDanger);
  iconButton("yv_img/btn_psp_net.png", "yv_img/btn_psp_net_p.png", globe);
  iconButton("yv_img/psp_net_help.png", "", question, kAccent, kAccent);
  iconButton("yv_img/btn_hide.png", "yv_img/btn_hide_p.png", [](Bitmap& b, RGBA k) { chevron(b, k, true); });
  iconButton("yv_img/btn_drawer.png", "yv_img/btn_drawer_p.png", [](Bitmap& b, RGBA k) { chevron(b, k, false); },
             kAccent);
  iconButton("yv_img/handle.png", "yv_img/handle2.png", pad);
  // The operator button looks for these first.
  iconButton("res1_5_0/quick/handle.png", "res1_5_0/quick/handle2.png", pad);

  // The player-count badge on the people button.
  {
    Bitmap b(32, 32);
    disc(b, 16, 16, 15, kAccent);
    save(b, "yv_img/badge.png");
  }
  // Recording clock: a pill with room for the red dot and "00:00".
  save(panel(160, 48, 24, kPanelFill, kPanelEdge), "yv_img/record_clock.png");
  {
    Bitmap b(16, 16);
    disc(b, 8, 8, 7, kDanger);
    save(b, "yv_img/record_dot.png");
  }
  // Toasts and tips: pills.
  save(panel(640, 56, 28, kPanelFill, kPanelEdge), "yv_img/toast_hint.png");
  // The chat and user panel of the barrage list.
  save(panel(880, 624, 16, kPanelFill, kPanelEdge), "yv_img/chat_panel.png");
  {
    Bitmap n = panel(88, 88, 12, kAccent, kAccent);
    line(n, 26, 44, 62, 44, 5, hex(0x151C2C));
    line(n, 62, 44, 48, 30, 5, hex(0x151C2C));
    line(n, 62, 44, 48, 58, 5, hex(0x151C2C));
    save(n, "yv_img/btn_send.png");
    Bitmap p = panel(88, 88, 12, dim(kAccent, 0.85f), dim(kAccent, 0.85f));
    line(p, 26, 44, 62, 44, 5, hex(0x151C2C));
    line(p, 62, 44, 48, 30, 5, hex(0x151C2C));
    line(p, 62, 44, 48, 58, 5, hex(0x151C2C));
    save(p, "yv_img/btn_send_p.png");
  }
  {
    Bitmap n = panel(88, 88, 12, kPanelFill, kPanelEdge);
    line(n, 32, 32, 56, 56, 5, kText);
    line(n, 56, 32, 32, 56, 5, kText);
    save(n, "yv_img/btn_close.png");
    Bitmap p = panel(88, 88, 12, dim(kPanelFill, 0.85f), dim(kPanelEdge, 0.85f));
    line(p, 32, 32, 56, 56, 5, dim(kText, 0.85f));
    line(p, 56, 32, 32, 56, 5, dim(kText, 0.85f));
    save(p, "yv_img/btn_close_p.png");
  }
  // The edit box's background is named "png" by the panel.
  save(panel(288, 88, 12, hex(0x0B1020, 0.92f), kPanelEdge), "yv_img/png");
  // Check box: an empty rounded square, the accent fill when selected, and the tick.
  {
    Bitmap back = panel(48, 48, 8, hex(0x0B1020, 0.92f), kPanelEdge);
    save(back, "yv_img/check_back.png");
    save(panel(48, 48, 8, hex(0x0B1020, 0.92f), kAccent), "yv_img/check_back_on.png");
    Bitmap tick(48, 48);
    line(tick, 12, 25, 21, 34, 5, kAccent);
    line(tick, 21, 34, 37, 15, 5, kAccent);
    save(tick, "yv_img/check_tick.png");
  }
  // User list rows: a plain row, the own row with the accent border.
  save(panel(400, 80, 8, hex(0x1B2A4A, 0.92f), kPanelEdge), "yv_img/yv_item_bg.png");
  save(panel(400, 80, 8, hex(0x1B2A4A, 0.92f), kAccent), "yv_img/yv_item_bg_myself.png");
  save(avatar(hex(0x2A3550)), "yv_img/yv_user_icon.png");
  {
    Bitmap b(64, 64);
    frame(b, 1, 1, 63, 63, 8, 2, kPanelEdge);
    save(b, "yv_img/user_icon_bg_2.png");
  }
  // Built-in avatars "system_1" .. "system_4" in the seat colours.
  for (int i = 0; i < 4; ++i) save(avatar(kSeat[i]), "yv_img/system_" + std::to_string(i + 1) + ".png");
  // The first-use guide arrow (removed at creation; kept so the scene file stays whole).
  {
    Bitmap b(64, 64);
    line(b, 12, 32, 52, 32, 6, kAccent);
    line(b, 52, 32, 36, 16, 6, kAccent);
    line(b, 52, 32, 36, 48, 6, kAccent);
    save(b, "yv_img/guide.png");
  }
  // The vip mark of a barrage line (hidden).
  {
    Bitmap b(32, 32);
    disc(b, 16, 16, 14, hex(0xF5C451));
    save(b, "yv_img/barrage_vip.png");
  }
  (void)kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  if (!paint::setRoot(argc, argv)) return 2;
  make();
  return paint::failures ? 1 : 0;
}
