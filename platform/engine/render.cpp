/*
 * Draws an element tree in software into a buffer of RGBA bytes. drawTree walks the tree,
 * multiplying transforms and keeping the clip stack, while elements draw through calls such as
 * drawTex and fillQuad, which use view_ to reach pixel coordinates with y pointing down. Upright
 * textured rectangles go row by row through RectDraw; other shapes become two triangles whose
 * spans TexShade or SolidShade fills. A pixel belongs to a shape when its centre lies inside, so
 * shapes sharing an edge neither overlap nor leave a gap. resize must come before drawing, as it
 * sets up the buffer, the view and an empty clip stack.
 */
#include "engine/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/elem.h"
#include "engine/loop.h"
#include "engine/tex.h"

namespace pf {
namespace {

// Null means there is no canvas to draw on. Only the pointer is atomic; the canvas behind it is
// neither owned nor locked here.
std::atomic<Canvas*> g_current{nullptr};

// Rounds down: 254 gives 0, 255 gives 1, and 128 * 255 = 32640 gives (32641 + 127) >> 8 = 128.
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
    // Red and blue in two 16-bit fields of one word, green beside them: the same exact div255 per
    // field (every sum stays below 65536, so nothing carries into the next field).
    const uint32_t ia = 255 - a;
    // Red 200 with alpha 128 over red 100 gives 200 * 128 + 100 * 127 = 38300, which div255 turns
    // into 150. The destination alpha stays 255 and need not be written.
    uint32_t rb = (r | (b << 16)) * a + (uint32_t(d[0]) | (uint32_t(d[2]) << 16)) * ia;
    uint32_t gg = g * a + d[1] * ia;
    rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    d[0] = uint8_t(rb);
    d[1] = uint8_t(div255(gg));
    d[2] = uint8_t(rb >> 16);
    return;
  }
  // General case: out = (src*a + dst*da*(1-a)) / outA.
  uint32_t dw = div255(da * (255 - a));
  // dw is what remains of the destination's alpha under the source. Alpha 128 over alpha 128
  // leaves dw = 63 and gives oa = 191. Adding oa / 2 below rounds the colour divisions to nearest.
  uint32_t oa = a + dw;
  if (oa == 0) return;
  d[0] = uint8_t((r * a + d[0] * dw + oa / 2) / oa);
  d[1] = uint8_t((g * a + d[1] * dw + oa / 2) / oa);
  d[2] = uint8_t((b * a + d[2] * dw + oa / 2) / oa);
  d[3] = uint8_t(oa);
}

// memcpy allows any alignment. The shifts and masks applied to the result expect red in the lowest
// byte, so they rely on a little-endian processor.
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Two 8-bit channels at once (bytes 0 and 2 of each half), weight w of 0..256 towards b.
inline uint32_t lerp2(uint32_t a, uint32_t b, uint32_t w) {
  // The two weights add up to 256, so equal inputs come back unchanged. A field reaches at most
  // 255 * 256 = 65280 and cannot spill into its neighbour.
  uint32_t rb = ((a & 0x00ff00ffu) * (256 - w) + (b & 0x00ff00ffu) * w) >> 8;
  uint32_t ga = (((a >> 8) & 0x00ff00ffu) * (256 - w) + ((b >> 8) & 0x00ff00ffu) * w) >> 8;
  return (rb & 0x00ff00ffu) | ((ga & 0x00ff00ffu) << 8);
}

// Samples a texture with affine texel coordinates along a span (16.16 fixed point).
struct TexShade {
  // Texels of four bytes, in rows of tw without padding, the top row first.
  const uint8_t* px;
  int tw, th;
  bool smooth;
  bool opaque;  // the texture has no alpha below 255
  uint32_t mr, mg, mb, ma;
  bool plain;  // white, opaque multiplier
  // u = u0 + dudx*x + dudy*y in texel units.
  double u0, dudx, dudy, v0, dvdx, dvdy;

  // Fills columns x0 to x1 - 1, where row points at column 0 and yc is the pixel centre's y. There
  // is no bounds check on the destination, so the caller must have clipped the range.
  void span(uint8_t* row, int x0, int x1, double yc) const {
    double u = u0 + dudx * (x0 + 0.5) + dudy * yc;
    double v = v0 + dvdx * (x0 + 0.5) + dvdy * yc;
    // Keep the fixed-point range safe for wild coordinates.
    if (!(std::fabs(u) < 1e8 && std::fabs(v) < 1e8 && std::fabs(dudx) < 1e6 && std::fabs(dvdx) < 1e6)) return;
    // Starting afresh on each span keeps the rounding of the steps from building up down the
    // picture. A u of 2.75 becomes 180224, and shifting right by 16 gives texel 2.
    int64_t fu = int64_t(std::llround(u * 65536.0)), fv = int64_t(std::llround(v * 65536.0));
    const int64_t du = int64_t(std::llround(dudx * 65536.0)), dv = int64_t(std::llround(dvdx * 65536.0));
    uint8_t* d = row + size_t(x0) * 4;
    const int wmax = tw - 1, hmax = th - 1;
    const size_t stride = size_t(tw) * 4;
    // Positions outside the texture repeat its edge texels.
    auto clampX = [wmax](int64_t i) { return i < 0 ? 0 : i > wmax ? wmax : int(i); };
    auto clampY = [hmax](int64_t i) { return i < 0 ? 0 : i > hmax ? hmax : int(i); };
    if (!smooth) {
      for (int x = x0; x < x1; ++x, fu += du, fv += dv, d += 4) {
        const uint8_t* s = px + size_t(clampY(fv >> 16)) * stride + size_t(clampX(fu >> 16)) * 4;
        if (opaque && plain) {
          store32(d, load32(s));
          continue;
        }
        shadeOut(d, s[0], s[1], s[2], s[3]);
      }
      return;
    }
    if (opaque && plain) {
      // The common case (a core picture, a backdrop): no blending, and no clamping away from the edges.
      const uint64_t limU = uint64_t(wmax) << 16, limV = uint64_t(hmax) << 16;
      for (int x = x0; x < x1; ++x, fu += du, fv += dv, d += 4) {
        // Texel centres lie at halves, so half a texel is taken off first. A u of 2.75 becomes
        // 2.25, which mixes texels 2 and 3 with weight 64 of 256 towards texel 3.
        const int64_t fx = fu - 32768, fy = fv - 32768;
        const uint32_t wx = uint32_t(fx >> 8) & 0xff, wy = uint32_t(fy >> 8) & 0xff;
        uint32_t p00, p10, p01, p11;
        // One unsigned comparison covers both ends: a negative position wraps to a huge number,
        // and staying below limU guarantees that the texel to the right exists.
        if (uint64_t(fx) < limU && uint64_t(fy) < limV) {
          const uint8_t* r0 = px + size_t(fy >> 16) * stride + size_t(fx >> 16) * 4;
          p00 = load32(r0); p10 = load32(r0 + 4); p01 = load32(r0 + stride); p11 = load32(r0 + stride + 4);
        } else {
          const int ix = clampX(fx >> 16), ix1 = clampX((fx >> 16) + 1), iy = clampY(fy >> 16), iy1 = clampY((fy >> 16) + 1);
          const uint8_t* r0 = px + size_t(iy) * stride;
          const uint8_t* r1 = px + size_t(iy1) * stride;
          p00 = load32(r0 + ix * 4); p10 = load32(r0 + ix1 * 4); p01 = load32(r1 + ix * 4); p11 = load32(r1 + ix1 * 4);
        }
        store32(d, lerp2(lerp2(p00, p10, wx), lerp2(p01, p11, wx), wy) | 0xff000000u);
      }
      return;
    }
    const uint64_t limU = uint64_t(wmax) << 16, limV = uint64_t(hmax) << 16;
    for (int x = x0; x < x1; ++x, fu += du, fv += dv, d += 4) {
      const int64_t fx = fu - 32768, fy = fv - 32768;
      const uint32_t wx = uint32_t((fx >> 8) & 0xff), wy = uint32_t((fy >> 8) & 0xff);
      const uint8_t *s00, *s10, *s01, *s11;
      if (uint64_t(fx) < limU && uint64_t(fy) < limV) {
        // Inside: the four texels without clamping.
        s00 = px + size_t(fy >> 16) * stride + size_t(fx >> 16) * 4;
        s10 = s00 + 4;
        s01 = s00 + stride;
        s11 = s01 + 4;
      } else {
        // Each neighbour is clamped on its own. Just left of the texture, ixr is -1 and both
        // columns become 0, so the mix is simply the edge texel.
        const int64_t ixr = fx >> 16, iyr = fy >> 16;
        const int ix = clampX(ixr), ix1 = clampX(ixr + 1), iy = clampY(iyr), iy1 = clampY(iyr + 1);
        const uint8_t* r0 = px + size_t(iy) * stride;
        const uint8_t* r1 = px + size_t(iy1) * stride;
        s00 = r0 + ix * 4, s10 = r0 + ix1 * 4, s01 = r1 + ix * 4, s11 = r1 + ix1 * 4;
      }
      if (opaque) {
        uint32_t top = lerp2(load32(s00), load32(s10), wx), bot = lerp2(load32(s01), load32(s11), wx);
        uint32_t p = lerp2(top, bot, wy) | 0xff000000u;
        if (plain) {
          store32(d, p);
        } else {
          shadeOut(d, p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff, 255);
        }
        continue;
      }
      if (s00[3] == s10[3] && s00[3] == s01[3] && s00[3] == s11[3]) {
        // One alpha (a translucent icon, the inside of a glyph): the plain mix of the colours.
        if (s00[3] == 0) continue;
        const uint32_t t00 = load32(s00), t10 = load32(s10), t01 = load32(s01), t11 = load32(s11);
        // Four equal texels (a flat area) mix to themselves.
        const uint32_t p = (t00 == t10 && t00 == t01 && t00 == t11) ? t00 : lerp2(lerp2(t00, t10, wx), lerp2(t01, t11, wx), wy);
        shadeOut(d, p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff, s00[3]);
        continue;
      }
      // Weight colours by alpha so transparent texels do not bleed their colour.
      uint32_t w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
      // The four weights add up to 65536. Halfway between one opaque texel and three transparent
      // ones, asum is 255 * 16384, so the alpha is 64 while the colour stays that of the opaque
      // texel.
      uint32_t a00 = s00[3] * w00, a10 = s10[3] * w10, a01 = s01[3] * w01, a11 = s11[3] * w11;
      uint32_t asum = a00 + a10 + a01 + a11;
      if (asum == 0) continue;
      uint32_t a = (asum + 32768) >> 16;
      // One reciprocal instead of three divisions; sums stay below 2^32 (255 * 255 * 65536).
      const float inv = 1.0f / float(asum);
      uint32_t r = uint32_t(float(s00[0] * a00 + s10[0] * a10 + s01[0] * a01 + s11[0] * a11) * inv + 0.5f);
      uint32_t g = uint32_t(float(s00[1] * a00 + s10[1] * a10 + s01[1] * a01 + s11[1] * a11) * inv + 0.5f);
      uint32_t b = uint32_t(float(s00[2] * a00 + s10[2] * a10 + s01[2] * a01 + s11[2] * a11) * inv + 0.5f);
      // Float rounding may land just above 255, which would wrap when stored in a byte.
      if (r > 255) r = 255;
      if (g > 255) g = 255;
      if (b > 255) b = 255;
      shadeOut(d, r, g, b, a);
    }
  }
  // Scales colour and alpha by the multiplier before blending. A plain multiplier would change
  // nothing, so the four divisions are skipped.
  inline void shadeOut(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) const {
    if (!plain) {
      r = div255(r * mr); g = div255(g * mg); b = div255(b * mb); a = div255(a * ma);
    }
    blend(d, r, g, b, a);
  }
};


// The top bits are repeated at the bottom so that the full range is reached: 31 gives 248 | 7 =
// 255, and 16 gives 132. The result has the same layout as load32 on an RGBA texel.
inline uint32_t from565(uint16_t v) {
  uint32_t r = (v >> 11) & 0x1f, g = (v >> 5) & 0x3f, b = v & 0x1f;
  return ((r << 3) | (r >> 2)) | (((g << 2) | (g >> 4)) << 8) | (((b << 3) | (b >> 2)) << 16) | 0xff000000u;
}

}  // namespace

// A texture drawn into an axis-aligned pixel rectangle with u following x and v following y: the
// texel columns and weights are worked out once per draw, and for smooth opaque pictures (a core
// picture, a backdrop) each source row is resampled across once and rows are mixed from two of them.
struct RectDraw {
  // drawTexRect fills in every setting before the first row and sets one of these two pointers,
  // leaving the other null.
  const uint8_t* rgba = nullptr;   // RGBA8888 texels (null for RGB565)
  const uint16_t* p565 = nullptr;  // RGB565 texels
  int tw = 0, th = 0;
  bool smooth = true, opaque = false, plain = true;
  uint32_t mr = 255, mg = 255, mb = 255, ma = 255;
  int c0 = 0, c1 = 0;  // columns drawn
  // For each drawn column, counted from c0, the left and right texel columns; wx is the weight
  // towards the right one.
  std::vector<int32_t> ixA, ixB;
  std::vector<uint32_t> wx;
  std::vector<uint32_t> rows[2];  // resampled source rows
  std::vector<uint32_t> srcRow;   // an RGB565 source row as RGBA
  std::vector<uint32_t> gA, gB;   // gathered texel pairs
  std::vector<uint16_t> wb;       // each column's weight, once per byte
  // Which source row each slot of rows holds, -1 for none. A slot is valid only for the texture
  // and columns it was made with.
  int rowOf[2] = {-1, -1};
  int nextSlot = 0;

  inline uint32_t texel(int x, int y) const {
    if (p565) return from565(p565[size_t(y) * tw + x]);
    return load32(rgba + (size_t(y) * tw + x) * 4);
  }
  // Returns a source row already mixed across to the drawn columns, from a cache of two. After
  // rows 5 and 6, a pixel row between 6 and 7 finds 6 ready and only has to make 7. The pointer
  // holds until its slot is filled again.
  const uint32_t* resampled(int iy) {
    for (int i = 0; i < 2; ++i)
      if (rowOf[i] == iy) return rows[i].data();
    int slot = nextSlot;
    nextSlot = 1 - nextSlot;
    std::vector<uint32_t>& r = rows[slot];
    const int n = c1 - c0;
    r.resize(size_t(n));
    if (p565) {
      // The row converted once, then mixed (a picture shown larger reads each texel several times).
      const uint16_t* src = p565 + size_t(iy) * tw;
      srcRow.resize(size_t(tw));
      for (int x = 0; x < tw; ++x) srcRow[x] = from565(src[x]);
      mixRow(srcRow.data(), r.data(), n);
    } else {
      mixRow(reinterpret_cast<const uint32_t*>(rgba + size_t(iy) * tw * 4), r.data(), n);
    }
    rowOf[slot] = iy;
    return r.data();
  }
  // Columns of one source row mixed across: texel pairs gathered, then a byte-wise mix with each
  // column's weight (the same sums as lerp2), which vectorises.
  void mixRow(const uint32_t* src, uint32_t* dst, int n) {
#ifdef __SSE2__
    // Four columns at a time: texel pairs into 16-bit lanes, weighted, summed, shifted, packed.
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256);
    // Whole groups of four go through the vector code; the up to three columns left over go
    // through lerp2 below, with the same result.
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      __m128i a = _mm_setr_epi32(int(src[ixA[i]]), int(src[ixA[i + 1]]), int(src[ixA[i + 2]]), int(src[ixA[i + 3]]));
      __m128i b = _mm_setr_epi32(int(src[ixB[i]]), int(src[ixB[i + 1]]), int(src[ixB[i + 2]]), int(src[ixB[i + 3]]));
      // wb repeats each weight for the four channels, so eight 16-bit lanes cover two columns.
      __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wb.data() + size_t(i) * 4));       // columns 0, 1
      __m128i w2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wb.data() + size_t(i) * 4 + 8));  // columns 2, 3
      // Each sum is at most 255 * 256 = 65280. That fits a lane only as an unsigned number, so the
      // shift that follows has to be the logical one.
      __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_sub_epi16(full, w)),
                                 _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w));
      __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_sub_epi16(full, w2)),
                                 _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                       _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
    }
    for (; i < n; ++i) dst[i] = lerp2(src[ixA[i]], src[ixB[i]], wx[i]);
    return;
#endif
    // Gathering the scattered texels first leaves the mixing loop with plain consecutive reads.
    gA.resize(size_t(n));
    gB.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
      gA[i] = src[ixA[i]];
      gB[i] = src[ixB[i]];
    }
    const uint8_t* a = reinterpret_cast<const uint8_t*>(gA.data());
    const uint8_t* b = reinterpret_cast<const uint8_t*>(gB.data());
    const uint16_t* w = wb.data();
    uint8_t* o = reinterpret_cast<uint8_t*>(dst);
    const size_t bytes = size_t(n) * 4;
    for (size_t i = 0; i < bytes; ++i) o[i] = uint8_t(uint16_t(a[i] * uint16_t(256 - w[i]) + b[i] * w[i]) >> 8);
  }
  // Does the same as TexShade::shadeOut, so a picture is coloured alike whichever path draws it.
  inline void out(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) const {
    if (!plain) {
      r = div255(r * mr); g = div255(g * mg); b = div255(b * mb); a = div255(a * ma);
    }
    blend(d, r, g, b, a);
  }
  // One row: v in 16.16 texel units at the row's centre.
  void row(uint8_t* dst, int64_t fv) {
    const int n = c1 - c0;
    uint8_t* d = dst + size_t(c0) * 4;
    const int hmax = th - 1;
    auto clampY = [hmax](int64_t i) { return i < 0 ? 0 : i > hmax ? hmax : int(i); };
    if (!smooth) {
      const int iy = clampY(fv >> 16);
      for (int i = 0; i < n; ++i, d += 4) {
        uint32_t p = texel(ixA[i], iy);
        if (opaque && plain) {
          store32(d, p);
        } else {
          out(d, p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff, p >> 24);
        }
      }
      return;
    }
    // Takes off half a texel as TexShade::span does. An unscaled picture on whole pixels has, for
    // example, fv at 7.5 texels, which gives row 7 and weight 0.
    const int64_t fy = fv - 32768;
    const int iy = clampY(fy >> 16), iy1 = clampY((fy >> 16) + 1);
    const uint32_t wy = uint32_t(fy >> 8) & 0xff;
    if (opaque) {
      const uint32_t* top = resampled(iy);
      // With weight 0 the lower row adds nothing, so it is not resampled, and a plain picture can
      // be copied straight from the upper one.
      const uint32_t* bot = wy ? resampled(iy1) : top;
      if (plain) {
        // Resampled rows are opaque (alpha 255 mixes to 255): a byte-wise mix, which vectorises.
        if (wy == 0) {
          memcpy(d, top, size_t(n) * 4);
          return;
        }
        const uint8_t* a = reinterpret_cast<const uint8_t*>(top);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(bot);
        const uint16_t wa = uint16_t(256 - wy), wb = uint16_t(wy);
        const size_t bytes = size_t(n) * 4;
        for (size_t i = 0; i < bytes; ++i) d[i] = uint8_t(uint16_t(a[i] * wa + b[i] * wb) >> 8);
        return;
      }
      for (int i = 0; i < n; ++i, d += 4) {
        uint32_t p = lerp2(top[i], bot[i], wy);
        out(d, p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff, 255);
      }
      return;
    }
    // Texels with alpha: colours weighted by alpha so that transparent texels do not bleed.
    const uint8_t* r0 = rgba + size_t(iy) * tw * 4;
    // This branch reads rgba, which drawTexRect leaves null for RGB565, so a smooth RGB565 texture
    // has to report itself opaque to be handled above.
    const uint8_t* r1 = rgba + size_t(iy1) * tw * 4;
    for (int i = 0; i < n; ++i, d += 4) {
      const uint8_t *s00 = r0 + size_t(ixA[i]) * 4, *s10 = r0 + size_t(ixB[i]) * 4;
      const uint8_t *s01 = r1 + size_t(ixA[i]) * 4, *s11 = r1 + size_t(ixB[i]) * 4;
      const uint32_t w = wx[i];
      const uint32_t a00 = s00[3], a10 = s10[3], a01 = s01[3], a11 = s11[3];
      if ((a00 | a10 | a01 | a11) == 0) continue;
      if (a00 == a10 && a00 == a01 && a00 == a11) {
        // One alpha: the plain mix of the colours.
        uint32_t p = lerp2(lerp2(load32(s00), load32(s10), w), lerp2(load32(s01), load32(s11), w), wy);
        out(d, p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff, a00);
        continue;
      }
      // Same weighting as in TexShade::span. The weights add up to 65536, so asum is at most 255 *
      // 65536 and the rounded alpha stays within 255.
      const uint32_t w00 = (256 - w) * (256 - wy), w10 = w * (256 - wy), w01 = (256 - w) * wy, w11 = w * wy;
      const uint32_t b00 = a00 * w00, b10 = a10 * w10, b01 = a01 * w01, b11 = a11 * w11;
      const uint32_t asum = b00 + b10 + b01 + b11;
      if (asum == 0) continue;
      const uint32_t a = (asum + 32768) >> 16;
      const float inv = 1.0f / float(asum);
      uint32_t r = uint32_t(float(s00[0] * b00 + s10[0] * b10 + s01[0] * b01 + s11[0] * b11) * inv + 0.5f);
      uint32_t g = uint32_t(float(s00[1] * b00 + s10[1] * b10 + s01[1] * b01 + s11[1] * b11) * inv + 0.5f);
      uint32_t b = uint32_t(float(s00[2] * b00 + s10[2] * b10 + s01[2] * b01 + s11[2] * b11) * inv + 0.5f);
      out(d, std::min(r, 255u), std::min(g, 255u), std::min(b, 255u), a);
    }
  }
};

namespace {

// Offers the same span call as TexShade, so that triangle can fill with either. One colour needs
// no position, hence the unused last argument.
struct SolidShade {
  uint32_t r, g, b, a;
  void span(uint8_t* row, int x0, int x1, double) const {
    uint8_t* d = row + size_t(x0) * 4;
    if (a == 255) {
      const uint32_t p = r | (g << 8) | (b << 16) | 0xff000000u;
      for (int x = x0; x < x1; ++x, d += 4) store32(d, p);
      return;
    }
    for (int x = x0; x < x1; ++x, d += 4) blend(d, r, g, b, a);
  }
};

// Edge crossing of a horizontal line, computed the same way for both triangles sharing the edge.
inline bool crossing(Vec2 a, Vec2 b, double yc, double* x) {
  // Sorting the ends makes an edge give the same x to the last bit in whichever direction a
  // triangle runs along it. Otherwise neighbours could disagree about a pixel on the seam.
  if (a.y > b.y || (a.y == b.y && a.x > b.x)) std::swap(a, b);
  // The lower end counts and the upper does not. Where one edge ends at 2.5 and the next begins
  // there, a line at 2.5 meets only the second, and a horizontal edge is never met.
  if (!(yc >= a.y && yc < b.y)) return false;
  *x = a.x + (yc - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y);
  return true;
}

}  // namespace

void setCurrentCanvas(Canvas* c) { g_current.store(c); }
Canvas* currentCanvas() { return g_current.load(); }

// Both helpers are made on first use and may still be null. The scratch texture is counted, so
// only this canvas's reference is given back.
Canvas::~Canvas() {
  delete rect_;
  if (scratch_) scratch_->release();
}

// Discards the picture and all clips. If either side is zero or less, both become 0. The view
// flips y: with h = 480, a y of 0 maps to 480, the bottom edge, and 480 maps to 0.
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

// Packs red into the highest byte and alpha into the lowest, unlike load32. Outside the canvas the
// answer is 0, the same as a fully transparent black pixel.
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

// Overwrites every pixel, alpha included, without blending and regardless of clips. The first row
// is built pixel by pixel and then copied down.
void Canvas::clear(Color4B c) {
  if (px_.empty()) return;
  const uint8_t pat[4] = {c.r, c.g, c.b, c.a};
  uint8_t* row = px_.data();
  for (int x = 0; x < w_; ++x) memcpy(row + x * 4, pat, 4);
  for (int y = 1; y < h_; ++y) memcpy(row + size_t(y) * w_ * 4, row, size_t(w_) * 4);
}

// The clip is the upright box around the four transformed corners, so a rotated rectangle clips to
// more than its own area. Edges at 10.4 and 20.6 keep columns 10 to 20, whose centres lie between
// them.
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
  // Intersecting with the clip below means a nested clip can only shrink the area. Clips that do
  // not meet give a box with its ends crossed, which clipEmpty reports as empty.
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

// Fills a triangle given in pixel coordinates, in either winding, by finding for each row of pixel
// centres where it enters and leaves the shape.
template <class Shade>
void Canvas::triangle(const Vec2* p, Shade& shade) {
  // A clip may reach beyond the canvas, so it is cut to the buffer here; the spans write without
  // checking.
  IRect clip{0, 0, w_, h_};
  if (!clips_.empty()) {
    const IRect& t = clips_.back();
    clip = {std::max(0, t.x0), std::max(0, t.y0), std::min(w_, t.x1), std::min(h_, t.y1)};
  }
  if (clip.x1 <= clip.x0 || clip.y1 <= clip.y0) return;
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) return;
  float ymin = std::min({p[0].y, p[1].y, p[2].y}), ymax = std::max({p[0].y, p[1].y, p[2].y});
  // A top at 2.3 gives row 2, whose centre 2.5 is inside; a top at 2.6 gives row 3.
  int r0 = std::max(clip.y0, int(std::ceil(double(ymin) - 0.5)));
  int r1 = std::min(clip.y1, int(std::ceil(double(ymax) - 0.5)));
  for (int row = r0; row < r1; ++row) {
    double yc = row + 0.5, xs[3];
    int n = 0;
    for (int e = 0; e < 3; ++e)
      if (crossing(p[e], p[(e + 1) % 3], yc, &xs[n])) ++n;
    if (n < 2) continue;
    double xl = std::min(xs[0], xs[1]), xr = std::max(xs[0], xs[1]);
    // Both ends round by the same rule and c1 is left out. Two triangles sharing an edge thus
    // never paint a pixel twice, which would show as a line in translucent shapes.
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
  // True means that nothing is left to do, even if no pixel was painted. Only a quad of another
  // shape goes on to the triangles.
  if (drawTexRect(tex, p, vs, mul)) return;
  TexShade s;
  s.px = tex.rgba();
  s.tw = tex.pixelsWide();
  s.th = tex.pixelsHigh();
  s.smooth = tex.smooth();
  s.opaque = tex.opaque();
  s.mr = mul.r; s.mg = mul.g; s.mb = mul.b; s.ma = mul.a;
  s.plain = mul == Color4B(255, 255, 255, 255);
  // Indices into bl, br, tl, tr; the two triangles share the diagonal from br to tl.
  static const int tris[2][3] = {{0, 1, 2}, {1, 3, 2}};
  for (auto& t : tris) {
    Vec2 tp[3] = {p[t[0]], p[t[1]], p[t[2]]};
    double x0 = tp[0].x, y0 = tp[0].y;
    double x1 = tp[1].x - x0, y1 = tp[1].y - y0, x2 = tp[2].x - x0, y2 = tp[2].y - y0;
    double det = x1 * y2 - x2 * y1;
    // A triangle without area covers nothing, and its slopes would divide by zero.
    if (std::fabs(det) < 1e-9) continue;
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = double(vs[t[k]]->uv.x) * s.tw;
      v[k] = double(vs[t[k]]->uv.y) * s.th;
    }
    // Solves for the slopes that match u and v at all three corners. Corners (0,0), (100,0),
    // (0,50) with u 0, 200, 0 give det 5000 and dudx = 200 * 50 / 5000 = 2, that is two texels per
    // pixel.
    s.dudx = ((u[1] - u[0]) * y2 - (u[2] - u[0]) * y1) / det;
    s.dudy = ((u[2] - u[0]) * x1 - (u[1] - u[0]) * x2) / det;
    s.dvdx = ((v[1] - v[0]) * y2 - (v[2] - v[0]) * y1) / det;
    s.dvdy = ((v[2] - v[0]) * x1 - (v[1] - v[0]) * x2) / det;
    s.u0 = u[0] - s.dudx * x0 - s.dudy * y0;
    s.v0 = v[0] - s.dvdx * x0 - s.dvdy * y0;
    triangle(tp, s);
  }
}

bool Canvas::drawTexRect(const Tex& tex, const Vec2* p, const Vertex* const* vs, Color4B mul) {
  // bl, br, tl, tr: an axis-aligned rectangle whose u runs along x and v along y.
  if (!(p[0].y == p[1].y && p[2].y == p[3].y && p[0].x == p[2].x && p[1].x == p[3].x)) return false;
  // Pictures stored turned in their texture fail here, because their u runs along y, and are drawn
  // as triangles.
  if (!(vs[0]->uv.y == vs[1]->uv.y && vs[2]->uv.y == vs[3]->uv.y && vs[0]->uv.x == vs[2]->uv.x &&
        vs[1]->uv.x == vs[3]->uv.x))
    return false;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) return true;
  const double xl = std::min(p[0].x, p[1].x), xr = std::max(p[0].x, p[1].x);
  const double yt = std::min(p[0].y, p[2].y), yb = std::max(p[0].y, p[2].y);
  if (xr - xl < 1e-9 || yb - yt < 1e-9) return true;  // nothing covered
  const int tw = tex.pixelsWide(), th = tex.pixelsHigh();
  // Texel coordinates as functions of the pixel position.
  const double dudx = (double(vs[1]->uv.x) - vs[0]->uv.x) * tw / (double(p[1].x) - p[0].x);
  // A 64-texel picture drawn from pixel 10 to 138 has a slope of 0.5 and u0 = -5, so the first
  // centre, 10.5, reads u = 0.25. For a mirrored picture the slope is negative, while xl and xr
  // stay in order.
  const double u0 = double(vs[0]->uv.x) * tw - dudx * p[0].x;
  const double dvdy = (double(vs[2]->uv.y) - vs[0]->uv.y) * th / (double(p[2].y) - p[0].y);
  const double v0 = double(vs[0]->uv.y) * th - dvdy * p[0].y;
  if (!(std::fabs(u0) < 1e8 && std::fabs(v0) < 1e8 && std::fabs(dudx) < 1e6 && std::fabs(dvdy) < 1e6)) return true;
  IRect clip{0, 0, w_, h_};
  if (!clips_.empty()) {
    const IRect& t = clips_.back();
    clip = {std::max(0, t.x0), std::max(0, t.y0), std::min(w_, t.x1), std::min(h_, t.y1)};
  }
  const int r0 = std::max(clip.y0, int(std::ceil(yt - 0.5))), r1 = std::min(clip.y1, int(std::ceil(yb - 0.5)));
  const int c0 = std::max(clip.x0, int(std::ceil(xl - 0.5))), c1 = std::min(clip.x1, int(std::ceil(xr - 0.5)));
  if (r1 <= r0 || c1 <= c0) return true;
  // The same object serves each draw, so its tables keep their memory, and all settings must be
  // written again here.
  RectDraw& d = rectDraw();
  d.p565 = tex.rgb565();
  d.rgba = d.p565 ? nullptr : tex.rgba();
  d.tw = tw;
  d.th = th;
  d.smooth = tex.smooth();
  d.opaque = tex.opaque();
  d.plain = mul == Color4B(255, 255, 255, 255);
  d.mr = mul.r; d.mg = mul.g; d.mb = mul.b; d.ma = mul.a;
  d.c0 = c0;
  d.c1 = c1;
  // Rows cached by the previous draw belong to another texture or other columns and must not be
  // found again.
  d.rowOf[0] = d.rowOf[1] = -1;
  const int n = c1 - c0, wmax = tw - 1;
  d.ixA.resize(size_t(n));
  d.ixB.resize(size_t(n));
  d.wx.resize(size_t(n));
  auto clampX = [wmax](int64_t i) { return i < 0 ? 0 : i > wmax ? wmax : int(i); };
  for (int i = 0; i < n; ++i) {
    const int64_t fu = std::llround((u0 + dudx * (c0 + i + 0.5)) * 65536.0);
    if (!d.smooth) {
      // Without smoothing only ixA is read, and the half-texel shift is left out.
      d.ixA[i] = d.ixB[i] = clampX(fu >> 16);
      d.wx[i] = 0;
      continue;
    }
    const int64_t fx = fu - 32768;
    d.ixA[i] = clampX(fx >> 16);
    d.ixB[i] = clampX((fx >> 16) + 1);
    d.wx[i] = uint32_t(fx >> 8) & 0xff;
  }
  if (d.smooth && d.opaque) {
    // mixRow is the only reader of this table, and it runs only for smooth opaque textures.
    d.wb.resize(size_t(n) * 4);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 4; ++k) d.wb[size_t(i) * 4 + k] = uint16_t(d.wx[i]);
  }
  for (int row = r0; row < r1; ++row) {
    const int64_t fv = std::llround((v0 + dvdy * (row + 0.5)) * 65536.0);
    d.row(px_.data() + size_t(row) * w_ * 4, fv);
  }
  return true;
}

RectDraw& Canvas::rectDraw() {
  if (!rect_) rect_ = new RectDraw;
  return *rect_;
}

// Corners come in the order bottom-left, bottom-right, top-left, top-right, not around the
// outline; going around would make the triangles overlap.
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

// Draws raw pixels through one scratch texture kept between calls: the same size is updated in
// place, another size resets it. The target rectangle is in the canvas's own space with y up, as
// no element transform applies.
void Canvas::drawRgb565(const uint16_t* px, int w, int h, const Rect& to, bool smooth) {
  if (!px || w <= 0 || h <= 0 || w > 4096 || h > 4096) return;
  Tex*& scratch = scratch_;
  if (!scratch) {
    scratch = Tex::create(PixelFormat::RGB565, px, w, h);
    if (!scratch) return;
    // The canvas keeps the texture beyond this call, so it needs its own reference, given back in
    // the destructor.
    scratch->retain();
  } else if (scratch->pixelsWide() != w || scratch->pixelsHigh() != h) {
    scratch->reset(PixelFormat::RGB565, px, w, h);
  } else {
    scratch->update(px, 0, 0, w, h);
  }
  scratch->setSmooth(smooth);
  Quad q;
  // Texel row 0 is the top of the picture, so the bottom corners take v = 1.
  q.bl = {Vec2(to.minX(), to.minY()), Vec2(0, 1)};
  q.br = {Vec2(to.maxX(), to.minY()), Vec2(1, 1)};
  q.tl = {Vec2(to.minX(), to.maxY()), Vec2(0, 0)};
  q.tr = {Vec2(to.maxX(), to.maxY()), Vec2(1, 0)};
  drawTex(*scratch, q, Affine(), Color4B());
}

// Draws children with negative z first, then the element, then the rest. A hidden element hides
// its whole subtree.
void Canvas::drawTree(Elem* e, const Affine& parent) {
  if (!e || !e->visible()) return;
  Affine world = parent * e->localToParent();
  bool clip = e->clipChildren();
  if (clip) {
    Size s = e->contentSize();
    // Pushed before the element draws itself, so the clip limits the element as well as its
    // children.
    pushClip(Rect(0, 0, s.width, s.height), world);
    if (clipEmpty()) {
      // Each push needs its pop on every way out, or later siblings would inherit this clip.
      popClip();
      return;
    }
  }
  auto kids = e->sortedChildren();
  size_t i = 0;
  // Stops at the first child with z of 0 or more, so the list has to be in ascending z.
  for (; i < kids.size() && kids[i]->localZ() < 0; ++i) drawTree(kids[i], world);
  e->draw(*this, world);
  for (; i < kids.size(); ++i) drawTree(kids[i], world);
  if (clip) popClip();
}

}  // namespace pf

// C entry point that shows a picture centred and as large as fits without distortion, on the
// canvas set by setCurrentCanvas.
extern "C" void pf_fb_draw_rgb565(const uint16_t* px, int w, int h) {
  pf::Canvas* c = pf::currentCanvas();
  if (!c) {
    pf::alog(5, "pf", "pf_fb_draw_rgb565 outside a frame draw: ignored");
    return;
  }
  if (!px || w <= 0 || h <= 0) return;
  pf::Size d = pf::Loop::get().display().designSize();
  // A 320 by 240 picture on an 800 by 480 design gets s = min(2.5, 2) = 2, so it is drawn 640 by
  // 480 with 80 free on the left and right.
  float s = std::min(d.width / w, d.height / h);
  float dw = w * s, dh = h * s;
  c->drawRgb565(px, w, h, pf::Rect((d.width - dw) / 2, (d.height - dh) / 2, dw, dh), true);
}
