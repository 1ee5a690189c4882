// Writes the pictures of the room panels (vote panel, reset dialog, barrage input, chat lines, settlement,
// complaint panel) under res/ as flat shapes. Run by hand after a change:
//   build/asan/bin/roompanels_mkres res
// The output is committed; the room panel tests load every scene file that names them.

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
using paint::roundRectDist;
using paint::shade;
using paint::over;
using paint::pack;
using paint::RGBA;
using paint::save;
using pf::Bitmap;


using namespace paint::style;

// A rounded rectangle inside (x0, y0, x1, y1) with a border ring of width edgeW (0: none).
void rrect(Bitmap& b, float x0, float y0, float x1, float y1, float r, RGBA fill, RGBA edge, float edgeW) {
  shade(b, [&](int x, int y, float px, float py) {
    float outer = coverage(roundRectDist(px, py, x0, y0, x1, y1, r));
    if (edgeW <= 0) {
      over(b, x, y, fill, outer);
      return;
    }
    float inner = coverage(roundRectDist(px, py, x0 + edgeW, y0 + edgeW, x1 - edgeW, y1 - edgeW, std::max(0.0f, r - edgeW)));
    over(b, x, y, fill, inner);
    over(b, x, y, edge, std::max(0.0f, outer - inner));
  });
}

Bitmap panel(int w, int h, float radius, RGBA fill, RGBA edge) {
  Bitmap b(w, h);
  rrect(b, 0, 0, float(w), float(h), radius, fill, edge, 2);
  return b;
}

void stroke(Bitmap& b, float x0, float y0, float x1, float y1, float width, RGBA c) {
  shade(b, [&](int x, int y, float px, float py) {
    float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? std::max(0.0f, std::min(1.0f, ((px - x0) * dx + (py - y0) * dy) / len2)) : 0;
    over(b, x, y, c, coverage(std::hypot(px - (x0 + t * dx), py - (y0 + t * dy)) - width / 2));
  });
}

// Normal, pressed (85%) and disabled (40% opacity) looks of a button of the given size.
void button(const std::string& stem, int w, int h, RGBA fill, RGBA edge) {
  save(panel(w, h, 12, fill, edge), stem + ".png");
  save(panel(w, h, 12, dim(fill, 0.85f), dim(edge, 0.85f)), stem + "_pressed.png");
  RGBA f = fill, e = edge;
  f.a *= 0.4f;
  e.a *= 0.4f;
  save(panel(w, h, 12, f, e), stem + "_disabled.png");
}

// The chat colours the colour buttons offer (indexes 0 to 6).
const unsigned kChatColours[7] = {0x683A7B, 0x002E72, 0xE30380, 0x0010E9, 0x009843, 0xFAF000, 0xFFFFFF};

}  // namespace

int main(int argc, char** argv) {
  if (!paint::setRoot(argc, argv)) return 2;
  const std::string battle = "res/battle/panels/";
  const std::string bars = "res/battle/";  // loaded by their bare names through the overlay's search path

  // --- vote panel: the panels, the three bar looks (a pill with clear space around it, so bars laid side
  // by side read as segments), the yes and no buttons.
  save(panel(384, 288, 16, kPanelFill, kPanelEdge), battle + "vote_panel.png");
  save(panel(384, 184, 16, kPanelFill, kPanelEdge), battle + "vote_panel_narrow.png");
  for (auto [name, c] : {std::make_pair("vote_progbar_bg.png", kPanelEdge), std::make_pair("vote_progbar_green.png", kSuccess),
                         std::make_pair("vote_progbar_red.png", kDanger)}) {
    Bitmap b(80, 24);
    rrect(b, 4, 4, 76, 20, 8, c, c, 0);
    save(b, bars + name);
  }
  button(battle + "btn_vote_yes", 160, 88, kDanger, kDanger);  // kicking is the destructive choice
  button(battle + "btn_vote_no", 160, 88, kPanelFill, kAccent);

  // --- the reset question and the barrage input bar.
  save(panel(480, 208, 16, kPanelFill, kAccent), battle + "reset_panel.png");
  button(battle + "btn_primary_200", 200, 88, kAccent, kAccent);
  button(battle + "btn_secondary_200", 200, 88, kPanelFill, kAccent);
  {  // Opaque: the bar covers the overlay's panel, whose texts must not show through.
    RGBA solid = kPanelFill;
    solid.a = 1;
    save(panel(1280, 216, 16, solid, kPanelEdge), battle + "barrage_panel.png");
  }
  {
    Bitmap f(760, 72);
    rrect(f, 0, 0, 760, 72, 12, hex(0x0B1020), kPanelEdge, 2);
    save(f, battle + "barrage_field.png");
  }
  for (int i = 0; i < 7; ++i) {
    for (int pressed = 0; pressed < 2; ++pressed) {
      Bitmap b(88, 88);
      disc(b, 44, 44, 27, kPanelEdge);
      disc(b, 44, 44, 25, dim(hex(kChatColours[i]), pressed ? 0.85f : 1));
      save(b, battle + "colour_" + std::to_string(i) + (pressed ? "_pressed.png" : ".png"));
    }
  }
  {  // The marker on the chosen colour: an accent ring around the swatch.
    Bitmap b(88, 88);
    ring(b, 44, 44, 36, 5, kAccent);
    save(b, bars + "colour_p.png");
  }
  {  // Close button of the bar: an X on a round secondary button.
    for (int pressed = 0; pressed < 2; ++pressed) {
      Bitmap b(88, 88);
      RGBA fill = dim(kPanelFill, pressed ? 0.85f : 1);
      fill.a = 1;
      disc(b, 44, 44, 36, kAccent);
      disc(b, 44, 44, 34, fill);
      stroke(b, 32, 32, 56, 56, 4, kText);
      stroke(b, 56, 32, 32, 56, 4, kText);
      save(b, battle + (pressed ? "close_round_pressed.png" : "close_round.png"));
    }
  }

  // --- chat lines: the avatar placeholder and the bubble (stretched to the text).
  {
    Bitmap b(56, 56);
    rrect(b, 0, 0, 56, 56, 8, hex(0x2A3550), kPanelEdge, 0);
    disc(b, 28, 22, 10, kSecond);
    shade(b, [&](int x, int y, float px, float py) {
      over(b, x, y, kSecond, coverage(roundRectDist(px, py, 12, 36, 44, 60, 12)));
    });
    save(b, battle + "chat_avatar.png");
  }
  {
    // Lighter than the panel, so that it reads over a dark game and a bright one alike.
    Bitmap b(120, 32);
    rrect(b, 0, 0, 120, 32, 10, kPanelEdge, kPanelEdge, 0);
    save(b, battle + "chat_bubble.png");
  }
  {
    Bitmap b(560, 2);
    shade(b, [&](int x, int y, float, float) { over(b, x, y, kPanelEdge, 1); });
    save(b, battle + "chat_divider.png");
  }

  // --- settlement: the exit-only panel's head (a flag in the accent colour).
  save(panel(640, 400, 16, kPanelFill, kPanelEdge), "res1_5_0/settle/panel_via.png");
  button("res1_5_0/settle/btn_primary_280", 280, 88, kAccent, kAccent);
  button("res1_5_0/settle/btn_danger_280", 280, 88, kDanger, kDanger);
  {
    Bitmap b(96, 96);
    disc(b, 48, 48, 44, hex(0x1B2A4A));
    ring(b, 48, 48, 44, 3, kAccent);
    stroke(b, 36, 24, 36, 74, 5, kText);
    shade(b, [&](int x, int y, float px, float py) {
      over(b, x, y, kAccent, coverage(roundRectDist(px, py, 38, 24, 66, 46, 3)));
    });
    save(b, "res1_5_0/settle/flag.png");
  }

  // --- complaint panel: the panel, the name cells and their marks.
  save(panel(880, 560, 16, kPanelFill, kPanelEdge), "res1_5_0/complain/panel.png");
  save(panel(256, 88, 12, hex(0x1B2436), kPanelEdge), "res1_5_0/complain/cell.png");
  {
    Bitmap un(40, 40), sel(40, 40);
    ring(un, 20, 20, 14, 3, kSecond);
    ring(sel, 20, 20, 14, 3, kAccent);
    disc(sel, 20, 20, 8, kAccent);
    save(un, "complain/conplain_circle_unselect.png");
    save(sel, "complain/conplain_circle_select.png");
  }
  return paint::failures ? 1 : 0;
}
