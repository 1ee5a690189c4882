#include "engine/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/elem.h"
#include "engine/loop.h"
#include "engine/tex.h"

namespace pf {
namespace {

std::atomic<Canvas*> g_current{nullptr};

inline uint32_t div255(uint32_t v) { return (v + 1 + (v >> 8)) >> 8; }  // exact for v <= 255*255

// Straight-alpha source-over of one pixel.
inline void blend(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a == 0) return;
  if (a == 255) {
    d[0] = uint8_t(r); d[1] = uint8_t(g); d[2] = uint8_t(b); d[3] = 255;
    return;
  }
  uint32_t da = d[3];
  if (da == 255) {
    uint32_t ia = 255 - a;
    d[0] = uint8_t(div255(r * a + d[0] * ia));
    d[1] = uint8_t(div255(g * a + d[1] * ia));
    d[2] = uint8_t(div255(b * a + d[2] * ia));
    return;
  }
  // General case: out = (src*a + dst*da*(1-a)) / outA.
  uint32_t dw = div255(da * (255 - a));
  uint32_t oa = a + dw;
  if (oa == 0) return;
  d[0] = uint8_t((r * a + d[0] * dw + oa / 2) / oa);
  d[1] = uint8_t((g * a + d[1] * dw + oa / 2) / oa);
  d[2] = uint8_t((b * a + d[2] * dw + oa / 2) / oa);
  d[3] = uint8_t(oa);
}

// Samples a texture with affine texel coordinates along a span.
struct TexShade {
  const uint8_t* px;
  int tw, th;
  bool smooth;
  uint32_t mr, mg, mb, ma;
  bool plain;  // white, opaque multiplier
  // u = u0 + dudx*x + dudy*y in texel units (pixel-centre coordinates).
  double u0, dudx, dudy, v0, dvdx, dvdy;

  void span(uint8_t* row, int x0, int x1, double yc) const {
    double u = u0 + dudx * (x0 + 0.5) + dudy * yc;
    double v = v0 + dvdx * (x0 + 0.5) + dvdy * yc;
    uint8_t* d = row + size_t(x0) * 4;
    const int wmax = tw - 1, hmax = th - 1;
    for (int x = x0; x < x1; ++x, u += dudx, v += dvdx, d += 4) {
      uint32_t r, g, b, a;
      if (!smooth) {
        int ix = int(std::floor(u)), iy = int(std::floor(v));
        ix = ix < 0 ? 0 : ix > wmax ? wmax : ix;
        iy = iy < 0 ? 0 : iy > hmax ? hmax : iy;
        const uint8_t* s = px + (size_t(iy) * tw + ix) * 4;
        r = s[0]; g = s[1]; b = s[2]; a = s[3];
      } else {
        double fx = u - 0.5, fy = v - 0.5;
        double flx = std::floor(fx), fly = std::floor(fy);
        int ix = int(flx), iy = int(fly);
        uint32_t wx = uint32_t((fx - flx) * 256.0), wy = uint32_t((fy - fly) * 256.0);
        int ix1 = ix + 1, iy1 = iy + 1;
        ix = ix < 0 ? 0 : ix > wmax ? wmax : ix;
        ix1 = ix1 < 0 ? 0 : ix1 > wmax ? wmax : ix1;
        iy = iy < 0 ? 0 : iy > hmax ? hmax : iy;
        iy1 = iy1 < 0 ? 0 : iy1 > hmax ? hmax : iy1;
        const uint8_t* s00 = px + (size_t(iy) * tw + ix) * 4;
        const uint8_t* s10 = px + (size_t(iy) * tw + ix1) * 4;
        const uint8_t* s01 = px + (size_t(iy1) * tw + ix) * 4;
        const uint8_t* s11 = px + (size_t(iy1) * tw + ix1) * 4;
        uint32_t w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
        if ((s00[3] & s10[3] & s01[3] & s11[3]) == 255) {
          r = (s00[0] * w00 + s10[0] * w10 + s01[0] * w01 + s11[0] * w11 + 32768) >> 16;
          g = (s00[1] * w00 + s10[1] * w10 + s01[1] * w01 + s11[1] * w11 + 32768) >> 16;
          b = (s00[2] * w00 + s10[2] * w10 + s01[2] * w01 + s11[2] * w11 + 32768) >> 16;
          a = 255;
          if (!plain) {
            r = div255(r * mr); g = div255(g * mg); b = div255(b * mb); a = ma;
          }
          blend(d, r, g, b, a);
          continue;
        }
        // Weight colours by alpha so transparent texels do not bleed their colour.
        uint32_t a00 = s00[3] * w00, a10 = s10[3] * w10, a01 = s01[3] * w01, a11 = s11[3] * w11;
        uint32_t asum = a00 + a10 + a01 + a11;
        a = (asum + 32768) >> 16;
        if (asum == 0) continue;
        uint64_t half = asum / 2;
        r = uint32_t((uint64_t(s00[0]) * a00 + uint64_t(s10[0]) * a10 + uint64_t(s01[0]) * a01 + uint64_t(s11[0]) * a11 + half) / asum);
        g = uint32_t((uint64_t(s00[1]) * a00 + uint64_t(s10[1]) * a10 + uint64_t(s01[1]) * a01 + uint64_t(s11[1]) * a11 + half) / asum);
        b = uint32_t((uint64_t(s00[2]) * a00 + uint64_t(s10[2]) * a10 + uint64_t(s01[2]) * a01 + uint64_t(s11[2]) * a11 + half) / asum);
      }
      if (!plain) {
        r = div255(r * mr); g = div255(g * mg); b = div255(b * mb); a = div255(a * ma);
      }
      blend(d, r, g, b, a);
    }
  }
};

struct SolidShade {
  uint32_t r, g, b, a;
  void span(uint8_t* row, int x0, int x1, double) const {
    uint8_t* d = row + size_t(x0) * 4;
    for (int x = x0; x < x1; ++x, d += 4) blend(d, r, g, b, a);
  }
};

// Edge crossing of a horizontal line, computed the same way for both triangles sharing the edge.
inline bool crossing(Vec2 a, Vec2 b, double yc, double* x) {
  if (a.y > b.y || (a.y == b.y && a.x > b.x)) std::swap(a, b);
  if (!(yc >= a.y && yc < b.y)) return false;
  *x = a.x + (yc - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y);
  return true;
}

}  // namespace

void setCurrentCanvas(Canvas* c) { g_current.store(c); }
Canvas* currentCanvas() { return g_current.load(); }

Canvas::~Canvas() {
  if (scratch_) scratch_->release();
}

void Canvas::resize(int w, int h) {
  if (w <= 0 || h <= 0) w = h = 0;
  w_ = w;
  h_ = h;
  px_.assign(size_t(w) * h * 4, 0);
  clips_.clear();
  view_ = Affine();
  view_.d = -1;
  view_.ty = float(h);
}

uint32_t Canvas::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0;
  const uint8_t* p = &px_[(size_t(y) * w_ + x) * 4];
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

Bitmap Canvas::toBitmap() const {
  Bitmap b(w_, h_);
  if (!b.empty()) memcpy(b.data(), px_.data(), px_.size());
  return b;
}

void Canvas::clear(Color4B c) {
  uint8_t* d = px_.data();
  for (size_t i = 0, n = size_t(w_) * h_; i < n; ++i, d += 4) {
    d[0] = c.r; d[1] = c.g; d[2] = c.b; d[3] = c.a;
  }
}

void Canvas::pushClip(const Rect& r, const Affine& world) {
  Affine m = view_ * world;
  Vec2 pts[4] = {m.apply(Vec2(r.minX(), r.minY())), m.apply(Vec2(r.maxX(), r.minY())),
                 m.apply(Vec2(r.minX(), r.maxY())), m.apply(Vec2(r.maxX(), r.maxY()))};
  float x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
  for (auto& p : pts) {
    x0 = std::min(x0, p.x); x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y); y1 = std::max(y1, p.y);
  }
  // Pixels whose centres fall inside.
  IRect c{int(std::ceil(x0 - 0.5f)), int(std::ceil(y0 - 0.5f)), int(std::ceil(x1 - 0.5f)), int(std::ceil(y1 - 0.5f))};
  if (!clips_.empty()) {
    const IRect& t = clips_.back();
    c = {std::max(c.x0, t.x0), std::max(c.y0, t.y0), std::min(c.x1, t.x1), std::min(c.y1, t.y1)};
  }
  clips_.push_back(c);
}

void Canvas::popClip() {
  if (!clips_.empty()) clips_.pop_back();
}

bool Canvas::clipEmpty() const {
  if (clips_.empty()) return false;
  const IRect& c = clips_.back();
  return c.x1 <= c.x0 || c.y1 <= c.y0;
}

template <class Shade>
void Canvas::triangle(const Vec2* p, Shade& shade) {
  IRect clip{0, 0, w_, h_};
  if (!clips_.empty()) {
    const IRect& t = clips_.back();
    clip = {std::max(0, t.x0), std::max(0, t.y0), std::min(w_, t.x1), std::min(h_, t.y1)};
  }
  if (clip.x1 <= clip.x0 || clip.y1 <= clip.y0) return;
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) return;
  float ymin = std::min({p[0].y, p[1].y, p[2].y}), ymax = std::max({p[0].y, p[1].y, p[2].y});
  int r0 = std::max(clip.y0, int(std::ceil(double(ymin) - 0.5)));
  int r1 = std::min(clip.y1, int(std::ceil(double(ymax) - 0.5)));
  for (int row = r0; row < r1; ++row) {
    double yc = row + 0.5, xs[3];
    int n = 0;
    for (int e = 0; e < 3; ++e)
      if (crossing(p[e], p[(e + 1) % 3], yc, &xs[n])) ++n;
    if (n < 2) continue;
    double xl = std::min(xs[0], xs[1]), xr = std::max(xs[0], xs[1]);
    int c0 = std::max(clip.x0, int(std::ceil(xl - 0.5)));
    int c1 = std::min(clip.x1, int(std::ceil(xr - 0.5)));
    if (c1 > c0) shade.span(px_.data() + size_t(row) * w_ * 4, c0, c1, yc);
  }
}

void Canvas::drawTex(const Tex& tex, const Quad& q, const Affine& world, Color4B mul) {
  if (mul.a == 0 || w_ == 0) return;
  Affine m = view_ * world;
  const Vertex* vs[4] = {&q.bl, &q.br, &q.tl, &q.tr};
  Vec2 p[4];
  for (int i = 0; i < 4; ++i) p[i] = m.apply(vs[i]->pos);
  TexShade s;
  s.px = tex.rgba();
  s.tw = tex.pixelsWide();
  s.th = tex.pixelsHigh();
  s.smooth = tex.smooth();
  s.mr = mul.r; s.mg = mul.g; s.mb = mul.b; s.ma = mul.a;
  s.plain = mul == Color4B(255, 255, 255, 255);
  static const int tris[2][3] = {{0, 1, 2}, {1, 3, 2}};
  for (auto& t : tris) {
    Vec2 tp[3] = {p[t[0]], p[t[1]], p[t[2]]};
    double x0 = tp[0].x, y0 = tp[0].y;
    double x1 = tp[1].x - x0, y1 = tp[1].y - y0, x2 = tp[2].x - x0, y2 = tp[2].y - y0;
    double det = x1 * y2 - x2 * y1;
    if (std::fabs(det) < 1e-9) continue;
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = double(vs[t[k]]->uv.x) * s.tw;
      v[k] = double(vs[t[k]]->uv.y) * s.th;
    }
    s.dudx = ((u[1] - u[0]) * y2 - (u[2] - u[0]) * y1) / det;
    s.dudy = ((u[2] - u[0]) * x1 - (u[1] - u[0]) * x2) / det;
    s.dvdx = ((v[1] - v[0]) * y2 - (v[2] - v[0]) * y1) / det;
    s.dvdy = ((v[2] - v[0]) * x1 - (v[1] - v[0]) * x2) / det;
    s.u0 = u[0] - s.dudx * x0 - s.dudy * y0;
    s.v0 = v[0] - s.dvdx * x0 - s.dvdy * y0;
    triangle(tp, s);
  }
}

void Canvas::fillQuad(const Vec2 (&c)[4], const Affine& world, Color4B col) {
  if (col.a == 0 || w_ == 0) return;
  Affine m = view_ * world;
  Vec2 p[4];
  for (int i = 0; i < 4; ++i) p[i] = m.apply(c[i]);
  SolidShade s{col.r, col.g, col.b, col.a};
  Vec2 a[3] = {p[0], p[1], p[2]}, b[3] = {p[1], p[3], p[2]};
  triangle(a, s);
  triangle(b, s);
}

void Canvas::fillRect(const Rect& r, const Affine& world, Color4B c) {
  const Vec2 pts[4] = {Vec2(r.minX(), r.minY()), Vec2(r.maxX(), r.minY()), Vec2(r.minX(), r.maxY()),
                       Vec2(r.maxX(), r.maxY())};
  fillQuad(pts, world, c);
}

void Canvas::drawRgb565(const uint16_t* px, int w, int h, const Rect& to, bool smooth) {
  if (!px || w <= 0 || h <= 0 || w > 4096 || h > 4096) return;
  Tex*& scratch = scratch_;
  if (!scratch) {
    scratch = Tex::create(PixelFormat::RGB565, px, w, h);
    if (!scratch) return;
    scratch->retain();
  } else if (scratch->pixelsWide() != w || scratch->pixelsHigh() != h) {
    scratch->reset(PixelFormat::RGB565, px, w, h);
  } else {
    scratch->update(px, 0, 0, w, h);
  }
  scratch->setSmooth(smooth);
  Quad q;
  q.bl = {Vec2(to.minX(), to.minY()), Vec2(0, 1)};
  q.br = {Vec2(to.maxX(), to.minY()), Vec2(1, 1)};
  q.tl = {Vec2(to.minX(), to.maxY()), Vec2(0, 0)};
  q.tr = {Vec2(to.maxX(), to.maxY()), Vec2(1, 0)};
  drawTex(*scratch, q, Affine(), Color4B());
}

void Canvas::drawTree(Elem* e, const Affine& parent) {
  if (!e || !e->visible()) return;
  Affine world = parent * e->localToParent();
  bool clip = e->clipChildren();
  if (clip) {
    Size s = e->contentSize();
    pushClip(Rect(0, 0, s.width, s.height), world);
    if (clipEmpty()) {
      popClip();
      return;
    }
  }
  auto kids = e->sortedChildren();
  size_t i = 0;
  for (; i < kids.size() && kids[i]->localZ() < 0; ++i) drawTree(kids[i], world);
  e->draw(*this, world);
  for (; i < kids.size(); ++i) drawTree(kids[i], world);
  if (clip) popClip();
}

}  // namespace pf

extern "C" void pf_fb_draw_rgb565(const uint16_t* px, int w, int h) {
  pf::Canvas* c = pf::currentCanvas();
  if (!c) {
    pf::alog(5, "pf", "pf_fb_draw_rgb565 outside a frame draw: ignored");
    return;
  }
  if (!px || w <= 0 || h <= 0) return;
  pf::Size d = pf::Loop::get().display().designSize();
  float s = std::min(d.width / w, d.height / h);
  float dw = w * s, dh = h * s;
  c->drawRgb565(px, w, h, pf::Rect((d.width - dw) / 2, (d.height - dh) / 2, dw, dh), true);
}
