/*
 * Lays out UTF-8 text with FreeType, paints it with an optional outline into a texture and draws
 * that as one quad. Setters that affect size run layout(), which only measures; draw() repeats the
 * same line breaking and repaints when dirty_ is set or the size has changed. All captions share
 * one Font, whose caches and faces may be used only with its mutex held. That mutex isn't
 * recursive, so nothing may call layout(), measure() or fontReady() while holding it.
 */
#include "engine/caption.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "android/alog.h"
#include "engine/render.h"
#include "engine/tex.h"

namespace pf {
namespace {

const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// DejaVu has no CJK: the game texts are mostly Chinese, so glyphs it lacks come from here.
const char* kCjkFontPath = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

struct Glyph {
  int advance = 0;  // pixels
  int left = 0, top = 0, w = 0, h = 0;
  std::vector<uint8_t> alpha;
};

struct Font {
  std::mutex mu;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  FT_Face cjk = nullptr;  // may stay null: then those glyphs are DejaVu's boxes
  // Loading is attempted once; a failure lasts for the life of the process and isn't logged again.
  bool tried = false;
  std::map<std::pair<int, uint32_t>, Glyph> glyphs;
  std::map<int, std::pair<int, int>> metrics;  // size -> (line height, ascender)

  bool ready() {
    if (!tried) {
      tried = true;
      if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, kFontPath, 0, &face) != 0) {
        alog(6, "pf", "font: cannot load \"%s\"", kFontPath);
        face = nullptr;
      } else if (FT_New_Face(lib, kCjkFontPath, 0, &cjk) != 0) {
        alog(5, "pf", "font: no CJK fallback \"%s\"", kCjkFontPath);
        cjk = nullptr;
      }
    }
    return face != nullptr;
  }
  void setSize(int px) { FT_Set_Pixel_Sizes(face, 0, FT_UInt(px)); }
  // The fallback is used only when the main face lacks the character and the fallback has it, so
  // otherwise the missing-glyph box comes from the main face.
  FT_Face faceFor(uint32_t cp) {
    if (cjk && cp >= 0x80 && FT_Get_Char_Index(face, cp) == 0 && FT_Get_Char_Index(cjk, cp) != 0) return cjk;
    return face;
  }
  // The returned reference stays valid while more glyphs are added, as a std::map never moves its
  // nodes. A glyph that fails to load is cached too, empty and with no advance.
  const Glyph& glyph(int px, uint32_t cp) {
    auto key = std::make_pair(px, cp);
    auto it = glyphs.find(key);
    if (it != glyphs.end()) return it->second;
    Glyph g;
    FT_Face from = faceFor(cp);
    FT_Set_Pixel_Sizes(from, 0, FT_UInt(px));
    if (FT_Load_Char(from, cp, FT_LOAD_RENDER) == 0) {
      FT_GlyphSlot s = from->glyph;
      // FreeType advances are in 1/64 pixel; this rounds to nearest: 608 (9.5 pixels) becomes 10.
      g.advance = int((s->advance.x + 32) >> 6);
      g.left = s->bitmap_left;
      g.top = s->bitmap_top;
      g.w = int(s->bitmap.width);
      g.h = int(s->bitmap.rows);
      if (s->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && g.w > 0 && g.h > 0) {
        // Rows are copied one by one because the bitmap's pitch may be wider than its visible
        // width.
        g.alpha.resize(size_t(g.w) * g.h);
        for (int y = 0; y < g.h; ++y)
          std::copy_n(s->bitmap.buffer + y * s->bitmap.pitch, g.w, g.alpha.begin() + size_t(y) * g.w);
      } else {
        // Blanks land here: they have no pixels but keep their advance.
        g.w = g.h = 0;
      }
    }
    return glyphs.emplace(key, std::move(g)).first->second;
  }
  std::pair<int, int> lineMetrics(int px) {
    auto it = metrics.find(px);
    if (it != metrics.end()) return it->second;
    // glyph() may have left the face at another size, so it is set again before the metrics are
    // read.
    setSize(px);
    // Rounds up so that lines don't overlap: 1200/64 = 18.75 gives 19.
    auto m = std::make_pair(int((face->size->metrics.height + 63) >> 6), int((face->size->metrics.ascender + 63) >> 6));
    metrics[px] = m;
    return m;
  }
};

Font& font() {
  static Font* f = new Font;
  return *f;
}

// Keeps the size in 1 to 512: 0.4 gives 1 and 600 gives 512.
int pxSize(float s) { return std::max(1, std::min(512, int(std::lround(s)))); }

bool breakable(uint32_t cp) { return cp >= 0x2e80; }  // CJK and beyond break anywhere

struct Line {
  std::vector<uint32_t> cps;
  int width = 0;
};

// Splits at newlines and, with wrap > 0, greedily at blanks (or anywhere inside over-long words).
std::vector<Line> layoutLines(Font& f, const std::vector<uint32_t>& cps, int px, int wrap) {
  // Starts with one line, so empty text still has the height of a line.
  std::vector<Line> lines(1);
  auto adv = [&](uint32_t c) { return f.glyph(px, c).advance; };
  for (size_t i = 0; i < cps.size(); ++i) {
    uint32_t c = cps[i];
    if (c == '\n') {
      lines.emplace_back();
      continue;
    }
    Line& l = lines.back();
    int a = adv(c);
    // An empty line takes its first character however wide it is, so a tiny wrap width still makes
    // progress.
    if (wrap > 0 && l.width + a > wrap && !l.cps.empty()) {
      if (c == ' ') {
        // The blank that overflows becomes the break itself and isn't carried to the next line.
        lines.emplace_back();
        continue;
      }
      // Move the current word down when the line has a blank to break at.
      size_t cut = l.cps.size();
      if (!breakable(c)) {
        size_t j = l.cps.size();
        while (j > 0 && l.cps[j - 1] != ' ' && !breakable(l.cps[j - 1])) --j;
        // With j at 0 the line is a single word, and cut stays at its end, so the word is split
        // here. Otherwise, with wrap 5 and characters 1 wide, "aa bb" followed by "b" cuts at 3,
        // leaving "aa" and starting the next line with "bb".
        if (j > 0) cut = j;
      }
      Line next;
      next.cps.assign(l.cps.begin() + long(cut), l.cps.end());
      l.cps.resize(cut);
      while (!l.cps.empty() && l.cps.back() == ' ') l.cps.pop_back();
      // Both widths are summed again, since trailing blanks were dropped and characters moved.
      l.width = 0;
      for (uint32_t x : l.cps) l.width += adv(x);
      for (uint32_t x : next.cps) next.width += adv(x);
      lines.push_back(std::move(next));
    }
    // Uses lines.back() and not l: the push_back above may have moved the lines in memory, and the
    // current line is now the new one.
    lines.back().cps.push_back(c);
    lines.back().width += a;
  }
  return lines;
}

}  // namespace

std::vector<uint32_t> decodeUtf8(const std::string& s) {
  std::vector<uint32_t> out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    uint8_t c = p[i];
    // The lead byte's top bits give the sequence length; 0 marks a stray continuation byte or an
    // invalid lead.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Also catches a sequence cut off by the end of the string, so the loop below stays in bounds.
    if (len == 0 || i + len > n) {
      out.push_back(0xfffd);
      ++i;
      continue;
    }
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) ok = false;
      // Each continuation byte adds six bits: e4 bd a0 gives 4, then 0x13d, then 0x4f60.
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    if (!ok || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      out.push_back(0xfffd);
      // Skips just one byte, so a valid character right after a broken lead is still decoded.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += size_t(len);
  }
  return out;
}

Caption* Caption::create(const std::string& text, float size, Color4B color) {
  return make<Caption>(text, size, color);
}

Caption* Caption::createSystem(const std::string& text, const std::string& fontName, float size) {
  Caption* c = create(text, size);
  if (c) c->setUserText(c->userText().empty() ? fontName : c->userText());
  return c;
}

bool Caption::init(const std::string& text, float size, Color4B color) {
  text_ = text;
  size_ = size;
  color_ = color;
  setAnchor(Vec2(0.5f, 0.5f));
  layout();
  return true;
}

Caption::~Caption() {
  // Pairs with the retain() in draw().
  if (tex_) tex_->release();
}

void Caption::setText(const std::string& t) {
  if (t == text_) return;
  text_ = t;
  dirty_ = true;
  layout();
}
void Caption::setFontSize(float px) {
  size_ = px;
  dirty_ = true;
  layout();
}
void Caption::setColor(Color4B c) {
  color_ = c;
  // Colour doesn't change the size, so a repaint is enough and layout() isn't needed.
  dirty_ = true;
}
void Caption::setOutline(Color4B c, int width) {
  outlineColor_ = c;
  // Limited to 16 because the painting cost per pixel grows with the square of the width.
  outline_ = std::max(0, std::min(16, width));
  dirty_ = true;
  layout();
}
void Caption::setAlign(HAlign h, VAlign v) {
  halign_ = h;
  valign_ = v;
  dirty_ = true;
}
void Caption::setBoxSize(Size s) {
  box_ = s;
  dirty_ = true;
  layout();
}

bool Caption::fontReady() {
  Font& f = font();
  std::lock_guard<std::mutex> lock(f.mu);
  return f.ready();
}

Size Caption::measure(const std::string& utf8, float size) {
  Font& f = font();
  std::lock_guard<std::mutex> lock(f.mu);
  // Without a font the size is zero. Otherwise the text is measured without wrapping or outline.
  if (!f.ready()) return Size();
  int px = pxSize(size);
  auto lines = layoutLines(f, decodeUtf8(utf8), px, 0);
  int w = 0;
  for (auto& l : lines) w = std::max(w, l.width);
  return Size(float(w), float(f.lineMetrics(px).first * int(lines.size())));
}

Size Caption::measured() {
  layout();
  return measured_;
}

// Works out the measured and content sizes (cheap); the picture is made lazily at draw time.
void Caption::layout() {
  Font& f = font();
  std::lock_guard<std::mutex> lock(f.mu);
  if (!f.ready()) {
    measured_ = Size();
    setContentSize(box_);
    return;
  }
  int px = pxSize(size_);
  // The outline takes room on both sides: box 200 with outline 3 wraps at 194. At least 1, because
  // 0 would switch wrapping off.
  int wrap = box_.width > 0 ? std::max(1, int(box_.width) - 2 * outline_) : 0;
  auto lines = layoutLines(f, decodeUtf8(text_), px, wrap);
  int w = 0;
  for (auto& l : lines) w = std::max(w, l.width);
  // Two lines of 19 pixels with outline 3 make a height of 2 * 19 + 6 = 44.
  measured_ = Size(float(w + 2 * outline_), float(f.lineMetrics(px).first * int(lines.size()) + 2 * outline_));
  Size c = measured_;
  // A box side of 0 or less leaves that side at the measured size.
  if (box_.width > 0) c.width = box_.width;
  if (box_.height > 0) c.height = box_.height;
  setContentSize(c);
}

void Caption::draw(Canvas& canvas, const Affine& world) {
  Size cs = contentSize();
  int W = int(std::ceil(cs.width)), H = int(std::ceil(cs.height));
  // Bounds the buffers below, which take several bytes per pixel.
  if (W <= 0 || H <= 0 || W > 8192 || H > 8192) return;
  if (dirty_ || !tex_ || tex_->pixelsWide() != W || tex_->pixelsHigh() != H) {
    Font& f = font();
    std::lock_guard<std::mutex> lock(f.mu);
    if (!f.ready()) return;
    int px = pxSize(size_);
    // Must match the wrap width in layout(), or the painted lines wouldn't fit the size worked out
    // there.
    int wrap = box_.width > 0 ? std::max(1, int(box_.width) - 2 * outline_) : 0;
    auto lines = layoutLines(f, decodeUtf8(text_), px, wrap);
    auto lm = f.lineMetrics(px);
    std::vector<uint8_t> cover(size_t(W) * H, 0);
    int blockH = lm.first * int(lines.size()) + 2 * outline_;
    // Height 60 with a 44 pixel block starts at 8 when centred. A block taller than the box gives
    // a negative top, and the pixel loops clip it.
    int top = valign_ == VAlign::Top ? 0 : valign_ == VAlign::Bottom ? H - blockH : (H - blockH) / 2;
    for (size_t li = 0; li < lines.size(); ++li) {
      const Line& l = lines[li];
      int lw = l.width + 2 * outline_;
      int x = outline_ + (halign_ == HAlign::Left ? 0 : halign_ == HAlign::Right ? W - lw : (W - lw) / 2);
      // The glyph's top counts upwards from the baseline, so lines are placed by baseline: line
      // height times index plus ascender.
      int base = top + outline_ + int(li) * lm.first + lm.second;
      for (uint32_t cp : l.cps) {
        const Glyph& g = f.glyph(px, cp);
        for (int gy = 0; gy < g.h; ++gy) {
          int y = base - g.top + gy;
          if (y < 0 || y >= H) continue;
          for (int gx = 0; gx < g.w; ++gx) {
            int xx = x + g.left + gx;
            if (xx < 0 || xx >= W) continue;
            uint8_t& d = cover[size_t(y) * W + xx];
            // The larger coverage wins, so where neighbouring glyphs overlap neither erases the
            // other.
            d = std::max(d, g.alpha[size_t(gy) * g.w + gx]);
          }
        }
        x += g.advance;
      }
    }
    // Outline: the glyph coverage dilated by a disc, under the text.
    std::vector<uint8_t> ring;
    if (outline_ > 0) {
      ring.assign(cover.size(), 0);
      int r = outline_;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          uint8_t m = 0;
          for (int dy = -r; dy <= r && m < 255; ++dy) {
            int yy = y + dy;
            if (yy < 0 || yy >= H) continue;
            for (int dx = -r; dx <= r; ++dx) {
              int xx = x + dx;
              // r * r + r is close to a radius of r + 0.5, which rounds the disc better: for r = 2
              // the limit is 6, so offset (1, 2) counts and (2, 2) doesn't.
              if (xx < 0 || xx >= W || dx * dx + dy * dy > r * r + r) continue;
              m = std::max(m, cover[size_t(yy) * W + xx]);
            }
          }
          ring[size_t(y) * W + x] = m;
        }
    }
    std::vector<uint8_t> rgba(size_t(W) * H * 4, 0);
    for (size_t i = 0; i < cover.size(); ++i) {
      uint32_t ta = uint32_t(cover[i]) * color_.a / 255;
      uint32_t oa = ring.empty() ? 0 : uint32_t(ring[i]) * outlineColor_.a / 255;
      uint8_t* d = &rgba[i * 4];
      // Text over outline, straight alpha.
      uint32_t outA = ta + oa * (255 - ta) / 255;
      // The pixel stays transparent black, and mix() never divides by zero.
      if (outA == 0) continue;
      auto mix = [&](uint32_t tc, uint32_t oc) {
        // Weights each colour by its alpha share and divides by the total: text 200 at alpha 128
        // over outline 0 at alpha 255 gives outA 255 and a result of 100.
        return uint8_t((tc * ta + oc * oa * (255 - ta) / 255 + outA / 2) / outA);
      };
      d[0] = mix(color_.r, outlineColor_.r);
      d[1] = mix(color_.g, outlineColor_.g);
      d[2] = mix(color_.b, outlineColor_.b);
      d[3] = uint8_t(outA);
    }
    if (!tex_) {
      tex_ = Tex::create(PixelFormat::RGBA8888, rgba.data(), W, H);
      // dirty_ is still set, so the next draw tries again.
      if (!tex_) return;
      // Holds the texture across frames until the destructor releases it.
      tex_->retain();
    } else {
      tex_->reset(PixelFormat::RGBA8888, rgba.data(), W, H);
    }
    dirty_ = false;
  }
  Quad q;
  // The picture's first row is the top while y grows upwards here, so the bottom corners take v =
  // 1.
  q.bl = {Vec2(0, 0), Vec2(0, 1)};
  q.br = {Vec2(float(W), 0), Vec2(1, 1)};
  q.tl = {Vec2(0, float(H)), Vec2(0, 0)};
  q.tr = {Vec2(float(W), float(H)), Vec2(1, 0)};
  // Unscaled, unturned text stays crisp with nearest sampling; anything else is filtered.
  Affine m = canvas.view() * world;
  // Only the size of a and d is tested, so mirrored text counts as unscaled too.
  tex_->setSmooth(!(std::fabs(std::fabs(m.a) - 1) < 1e-4f && std::fabs(std::fabs(m.d) - 1) < 1e-4f &&
                    std::fabs(m.b) < 1e-4f && std::fabs(m.c) < 1e-4f));
  // Tint and opacity are passed with each draw and not painted into the texture, so changing them
  // needs no repaint.
  Color3B t = tint();
  canvas.drawTex(*tex_, q, world, Color4B(t.r, t.g, t.b, opacity()));
}

}  // namespace pf
