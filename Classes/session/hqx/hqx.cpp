// hqx magnification, built from the method's outline rather than from hand-made case tables.
//
// Similarity. Two pixels differ when, in YUV (Y = 0.299R + 0.587G + 0.114B and the two colour
// differences scaled to 0..255), |dY| > 48 or |dU| > 7 or |dV| > 6. Each pixel is compared with its
// eight neighbours (border pixels repeated outwards); every pair of adjacent pixels is compared once
// per picture, from a YUV copy of the rows in use.
//
// Quadrants. The N x N block of a source pixel C is split into four corner quadrants. A quadrant
// sees three neighbours: H (beside C towards that corner, left or right), V (above or below) and D
// (the diagonal one), plus FH and FV, the pixels that continue H and V away from D, and OH and OV, the
// edge neighbours on the far sides of C. From these flags each quadrant takes one of nine shapes:
//
//   H and V differ from C but not from each other (an edge cuts the corner):
//     only FH like C          -> TILT_H (a shallow edge running on past H; TILT_V mirrored)
//     D differs (convex):     FH and FV like C -> CUT50 (a 45-degree edge), neither -> CUT75 (a dot,
//                             a box corner)
//     D like C (a thin diagonal line runs past the corner, or C belongs to one):
//                             FH, FV, OH, OV all like C -> CUT50 (C is the background beside a
//                             one-pixel line), FH and FV like C -> CUT75 (dithering), neither -> CUT88
//   H and V differ from C and from each other  -> NONE (sharp corner where three colours meet)
//   only H (or V) differs, D like C            -> BUMP_H (BUMP_V): H pokes in beside the corner
//   only H (or V) differs, D differs too       -> NONE: a straight border, kept sharp
//   only D differs                             -> DIAG
//   nothing differs                            -> NONE
//
// Shapes. In quadrant coordinates (x' towards H, y' towards V, the block spans -0.5..0.5, the corner
// is at (0.5, 0.5)) each shape marks the part of the quadrant that takes a neighbour's colour:
//   CUTk    x' + y' > k (k = 0.5, 0.75, 0.875)       colour (H + V) / 2
//   TILT_H  y' + x' / 2 > 0.25                        colour (H + V) / 2   (TILT_V mirrored)
//   BUMP_H  a strip x' > 0.5 - 1/(16N)                colour H             (BUMP_V mirrored)
//   DIAG    the corner triangle of 1/16 of a sub-pixel colour D
// The cuts follow the ideal edge of a staircase (a 45-degree or 2:1 line through the middles of the
// steps); the bump and diagonal blends are only a touch of softening, sized to the output grid so
// they never show up as dots at 4x. No shape reaches the middle third of the block, so a 3x block's
// centre is always C.
// hqxInit measures, for every output sub-pixel and every shape of the quadrants it overlaps, the share
// of its area in each colour (64 x 64 samples) and rounds the shares to sixteenths. At 2x this gives
// CUT50 2:1:1, TILT 2:3:3, CUT75 14:1:1, BUMP and DIAG 15:1; at 4x the corner sub-pixels of a CUT50
// take the edge colour outright and the ones beside them 1:1.
//
// Speed. Most blocks of a sprite picture have a uniform 3x3 neighbourhood, and those come out as
// copies of the centre. So each row is first copied nearest-neighbour style, and a cheap test on the
// raw pixels (each pixel against its right and lower neighbour, as bit masks; for 2x in the same
// pass as the copy) finds the pixels whose neighbourhood is not uniform. A non-uniform block whose
// neighbourhood equals its left or upper neighbour's (straight borders) copies that block. For the
// rest: the YUV of the 8-column blocks around them (once per block and row), the twelve
// comparisons that matter (C against its eight neighbours, and the four H / V pairs) as a 12-bit key
// into a 4K-entry shape table, four pixels at a time, then the blends of those with a shape, in
// passes without data-dependent branches. With SSE2 the comparisons run in vectors and 2x / 4x
// blocks are blended in 16-bit lanes, two sub-pixels per vector; the plain C path gives the same bits.
//
// Results. A flat picture comes out flat to the bit; straight borders stay as hard as in a
// nearest-neighbour copy; a 45-degree staircase becomes a line with 50% sub-pixels along it; every
// output pixel is a convex blend of input pixels, so no channel leaves the inputs' range.
#include "session/hqx/hqx.h"

#include <cstddef>
#include <cstring>
#include <vector>

// HQX_PLAIN_C forces the portable path (the tests build it that way to compare the two).
#if defined(__SSE2__) && !defined(HQX_PLAIN_C)
#define HQX_SSE2 1
#include <emmintrin.h>
#endif

namespace {

enum Shape : uint8_t { NONE, BUMP_H, BUMP_V, DIAG, CUT50, TILT_H, TILT_V, CUT75, CUT88, SHAPES };

// Neighbour numbering inside the 3x3 window, row by row: 0 1 2 / 3 4 5 / 6 7 8; 4 is C.
struct QuadrantView {
  int h, v, d, fh, fv, oh, ov;
};
// Quadrants: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
constexpr QuadrantView kQuadrant[4] = {
    {3, 1, 0, 6, 2, 5, 7},
    {5, 1, 2, 8, 0, 3, 7},
    {3, 7, 6, 0, 8, 5, 1},
    {5, 7, 8, 2, 6, 3, 1},
};

Shape shapeFor(const bool diffC[9], bool diffHV, const QuadrantView& q) {
  const bool dh = diffC[q.h], dv = diffC[q.v], dd = diffC[q.d];
  if (dh && dv) {
    if (diffHV) return NONE;
    const bool fh = !diffC[q.fh], fv = !diffC[q.fv];  // the edge runs on past H / past V
    if (fh != fv) return fh ? TILT_H : TILT_V;
    if (dd) return fh ? CUT50 : CUT75;
    if (fh) return (!diffC[q.oh] && !diffC[q.ov]) ? CUT50 : CUT75;
    return CUT88;
  }
  if (dh) return dd ? NONE : BUMP_H;
  if (dv) return dd ? NONE : BUMP_V;
  return dd ? DIAG : NONE;
}

// Which colour a point of a quadrant takes under a shape: 0 C, 1 H, 2 V, 3 D, 4 half H half V.
int regionFor(Shape s, double x, double y, int n) {
  // The small blends are sized to the output grid so they stay at 1/16 of a sub-pixel at any scale.
  const double bump = 1.0 / (16 * n), diag = 0.35355 / n;  // diag^2 / 2 = (1/16) / n^2
  switch (s) {
    case BUMP_H: return x > 0.5 - bump ? 1 : 0;
    case BUMP_V: return y > 0.5 - bump ? 2 : 0;
    case DIAG: return x + y > 1 - diag ? 3 : 0;
    case CUT50: return x + y > 0.5 ? 4 : 0;
    case TILT_H: return y + x / 2 > 0.25 ? 4 : 0;
    case TILT_V: return x + y / 2 > 0.25 ? 4 : 0;
    case CUT75: return x + y > 0.75 ? 4 : 0;
    case CUT88: return x + y > 0.875 ? 4 : 0;
    default: return 0;
  }
}

// One output sub-pixel under one combination of quadrant shapes: up to four weighted neighbours
// (n of them), weights in sixteenths adding up to 16; "C unchanged" is C with weight 16.
struct Blend {
  uint8_t n;
  uint8_t idx[4];
  uint8_t w[4];
};

// Per sub-pixel: the quadrant shapes it depends on are read from the packed shape word as
// ((word >> shiftA) & maskA) + SHAPES * ((word >> shiftB) & maskB).
struct SubPixel {
  uint8_t shiftA, maskA, shiftB, maskB;
  Blend blend[SHAPES * SHAPES];
};

struct ScaleTable {
  int n = 0;
  SubPixel sub[16];
};

// Weights of two side-by-side sub-pixels in 16-bit lanes (four for the left one, four for the
// right one), one vector per colour: C, then the quadrant's H, V and D.
struct alignas(16) PairWeights {
  uint16_t w[4][8];
};

struct Tables {
  // Packed quadrant shapes (4 bits per quadrant) for every 12-bit neighbourhood key.
  uint16_t shapes[1 << 12];
  ScaleTable scale[3];  // 2x, 3x, 4x
  // Even scales, sub-pixels (r, 2p) and (r, 2p + 1): [(r * N / 2 + p) * 81 + shapeA + 9 * shapeB].
  PairWeights pairs2[2 * 1 * SHAPES * SHAPES];
  PairWeights pairs4[4 * 2 * SHAPES * SHAPES];
  bool pairsOk;  // every blend uses only C, H, V and D of its quadrant (true by construction)
};

// Key bits: 0-7 C against UL, U, UR, L, R, DL, D, DR (1 = differs); 8-11 the H / V pair of each
// quadrant: U-L, U-R, L-D, R-D.
void decodeKey(unsigned key, bool diffC[9], bool diffHV[4]) {
  const int nb[8] = {0, 1, 2, 3, 5, 6, 7, 8};
  diffC[4] = false;
  for (int j = 0; j < 8; ++j) diffC[nb[j]] = (key >> j) & 1u;
  for (int q = 0; q < 4; ++q) diffHV[q] = (key >> (8 + q)) & 1u;
}

Blend quantize(const long counts[9], long total) {
  // Round each neighbour's share half-down to sixteenths; the centre takes the rest.
  int w[9] = {};
  int sum = 0;
  for (int k = 0; k < 9; ++k) {
    if (k == 4) continue;
    w[k] = static_cast<int>((counts[k] * 32 + total - 1) / (2 * total));
    sum += w[k];
  }
  while (sum > 16) {  // only possible when the centre's share is tiny
    int big = 0;
    for (int k = 1; k < 9; ++k)
      if (w[k] > w[big]) big = k;
    --w[big];
    --sum;
  }
  w[4] = 16 - sum;
  Blend b{};
  for (uint8_t& i : b.idx) i = 4;  // unused slots: the centre with weight 0
  int n = 0;
  const int order[9] = {4, 0, 1, 2, 3, 5, 6, 7, 8};
  for (int k : order) {
    if (w[k] == 0 || n == 4) continue;  // no shape mixes more than four colours into a sub-pixel
    b.idx[n] = static_cast<uint8_t>(k);
    b.w[n] = static_cast<uint8_t>(w[k]);
    ++n;
  }
  b.n = static_cast<uint8_t>(n);
  return b;
}

void buildScale(ScaleTable& t, int n) {
  constexpr int M = 64;  // samples per sub-pixel side
  t.n = n;
  for (int sy = 0; sy < n; ++sy) {
    for (int sx = 0; sx < n; ++sx) {
      // counts[q][shape][colour], in half-samples so "half H, half V" stays whole.
      static long counts[4][SHAPES][9];
      std::memset(counts, 0, sizeof counts);
      bool touched[4] = {};
      for (int ay = 0; ay < M; ++ay) {
        for (int ax = 0; ax < M; ++ax) {
          const double px = -0.5 + (sx + (ax + 0.5) / M) / n;
          const double py = -0.5 + (sy + (ay + 0.5) / M) / n;
          const int q = (px > 0 ? 1 : 0) + (py > 0 ? 2 : 0);
          touched[q] = true;
          const double lx = px < 0 ? -px : px, ly = py < 0 ? -py : py;
          const QuadrantView& v = kQuadrant[q];
          for (int s = 0; s < SHAPES; ++s) {
            long* c = counts[q][s];
            switch (regionFor(static_cast<Shape>(s), lx, ly, n)) {
              case 0: c[4] += 2; break;
              case 1: c[v.h] += 2; break;
              case 2: c[v.v] += 2; break;
              case 3: c[v.d] += 2; break;
              default: c[v.h] += 1; c[v.v] += 1; break;
            }
          }
        }
      }
      int qs[4], nq = 0;
      for (int q = 0; q < 4; ++q)
        if (touched[q]) qs[nq++] = q;
      SubPixel& sp = t.sub[sy * n + sx];
      std::memset(&sp, 0, sizeof sp);
      const long total = 2L * M * M;
      if (nq == 4) {  // a 3x block's centre: no shape reaches it, always C
        const long onlyC[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
        sp.blend[0] = quantize(onlyC, 1);
        continue;
      }
      const int qa = qs[0], qb = nq == 2 ? qs[1] : qs[0];
      sp.shiftA = static_cast<uint8_t>(4 * qa);
      sp.maskA = 15;
      sp.shiftB = static_cast<uint8_t>(4 * qb);
      sp.maskB = nq == 2 ? 15 : 0;
      for (int a = 0; a < SHAPES; ++a) {
        for (int b = 0; b < (nq == 2 ? SHAPES : 1); ++b) {
          long c[9];
          for (int k = 0; k < 9; ++k) c[k] = counts[qa][a][k] + (nq == 2 ? counts[qb][b][k] : 0);
          sp.blend[a + SHAPES * b] = quantize(c, total);
        }
      }
    }
  }
}

// Role weights (C, H, V, D) of one blend seen from quadrant q; false if it uses another colour.
bool roleWeights(const Blend& b, int q, uint16_t role[4]) {
  const QuadrantView& v = kQuadrant[q];
  role[0] = role[1] = role[2] = role[3] = 0;
  for (int k = 0; k < 4; ++k) {
    const int idx = b.idx[k];
    const int r = idx == 4 ? 0 : idx == v.h ? 1 : idx == v.v ? 2 : idx == v.d ? 3 : -1;
    if (r < 0) {
      if (b.w[k] != 0) return false;
      continue;
    }
    role[r] = static_cast<uint16_t>(role[r] + b.w[k]);
  }
  return true;
}

bool buildPairs(const ScaleTable& st, int n, PairWeights* out) {
  bool ok = true;
  for (int r = 0; r < n; ++r)
    for (int p = 0; p < n / 2; ++p) {
      const int ka = 2 * p, kb = 2 * p + 1, qTop = r >= n / 2 ? 2 : 0;
      const int qa = qTop + (ka >= n / 2), qb = qTop + (kb >= n / 2);
      for (int sa = 0; sa < SHAPES; ++sa)
        for (int sb = 0; sb < SHAPES; ++sb) {
          PairWeights& pw = out[(r * (n / 2) + p) * SHAPES * SHAPES + sa + SHAPES * sb];
          uint16_t ra[4], rb[4];
          ok &= roleWeights(st.sub[r * n + ka].blend[sa], qa, ra);
          ok &= roleWeights(st.sub[r * n + kb].blend[sb], qb, rb);
          for (int j = 0; j < 4; ++j)
            for (int l = 0; l < 4; ++l) {
              pw.w[j][l] = ra[j];
              pw.w[j][4 + l] = rb[j];
            }
        }
    }
  return ok;
}

Tables* buildTables() {
  static Tables t;
  for (unsigned key = 0; key < (1u << 12); ++key) {
    bool diffC[9], diffHV[4];
    decodeKey(key, diffC, diffHV);
    unsigned word = 0;
    for (int q = 0; q < 4; ++q) word |= unsigned(shapeFor(diffC, diffHV[q], kQuadrant[q])) << (4 * q);
    t.shapes[key] = static_cast<uint16_t>(word);
  }
  for (int s = 0; s < 3; ++s) buildScale(t.scale[s], s + 2);
  const bool ok2 = buildPairs(t.scale[0], 2, t.pairs2), ok4 = buildPairs(t.scale[2], 4, t.pairs4);
  t.pairsOk = ok2 && ok4;
  return &t;
}

const Tables& tables() {
  static const Tables* t = buildTables();  // thread-safe one-time build
  return *t;
}

// ---------------------------------------------------------------------------------------------

constexpr int kBlock = 8;  // YUV is converted in blocks of this many padded columns

inline uint32_t yuvOf(uint32_t p) {
  // 16-bit arithmetic is enough: every sum below ends inside 0..65535.
  const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  const uint32_t Y = (77 * r + 150 * g + 29 * b) >> 8;
  const uint32_t U = (128 * b + 32768 - 43 * r - 85 * g) >> 8;
  const uint32_t V = (128 * r + 32768 - 107 * g - 21 * b) >> 8;
  return Y | (U << 8) | (V << 16);
}

#if HQX_SSE2
// Eight pixels to packed Y | U << 8 | V << 16, exactly as yuvOf.
inline void yuv8(const uint32_t* row, uint32_t* yuv) {
  const __m128i lo8 = _mm_set1_epi32(0xFF);
  auto m16 = [](__m128i v, int k) { return _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(k))); };
  const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4));
  const __m128i r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), lo8),
                                    _mm_and_si128(_mm_srli_epi32(p1, 16), lo8));
  const __m128i g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), lo8),
                                    _mm_and_si128(_mm_srli_epi32(p1, 8), lo8));
  const __m128i b = _mm_packs_epi32(_mm_and_si128(p0, lo8), _mm_and_si128(p1, lo8));
  const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i Y = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(m16(r, 77), m16(g, 150)), m16(b, 29)), 8);
  const __m128i U = _mm_srli_epi16(
      _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(b, 7), bias), m16(r, 43)), m16(g, 85)), 8);
  const __m128i V = _mm_srli_epi16(
      _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(r, 7), bias), m16(g, 107)), m16(b, 21)), 8);
  const __m128i yu = _mm_or_si128(Y, _mm_slli_epi16(U, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(yuv), _mm_unpacklo_epi16(yu, V));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(yuv + 4), _mm_unpackhi_epi16(yu, V));
}
#endif

// YUV of padded columns [8 b, 8 b + 8) of a row; padded column i is pixel i - 1, the border
// pixels repeated outwards.
void yuvBlock(const uint32_t* row, int w, uint32_t* yuv, int b) {
  const int i0 = b * kBlock;
#if HQX_SSE2
  if (i0 >= 1 && i0 - 1 + kBlock <= w) {
    yuv8(row + i0 - 1, yuv + i0);
    return;
  }
#endif
  const int i1 = i0 + kBlock < w + 2 ? i0 + kBlock : w + 2;
  for (int i = i0; i < i1; ++i) {
    const int p = i < 1 ? 0 : i - 1 < w ? i - 1 : w - 1;
    yuv[i] = yuvOf(row[p]);
  }
}

#if !HQX_SSE2  // the SSE2 path runs the same test in vectors (keys4)
inline unsigned differs(uint32_t a, uint32_t b) {
  const int dy = int(a & 0xFF) - int(b & 0xFF);
  const int du = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
  const int dv = int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF);
  return unsigned((dy > 48) | (dy < -48) | (du > 7) | (du < -7) | (dv > 6) | (dv < -6));
}

// The 12-bit key (see decodeKey) of the pixel at padded column i, from the YUV rows above, at and
// below it.
inline unsigned keyAt(const uint32_t* yu, const uint32_t* yc, const uint32_t* yd, int i) {
  const uint32_t c = yc[i], l = yc[i - 1], r = yc[i + 1], u = yu[i], d = yd[i];
  return differs(c, yu[i - 1]) | (differs(c, u) << 1) | (differs(c, yu[i + 1]) << 2) |
         (differs(c, l) << 3) | (differs(c, r) << 4) | (differs(c, yd[i - 1]) << 5) |
         (differs(c, d) << 6) | (differs(c, yd[i + 1]) << 7) | (differs(u, l) << 8) |
         (differs(u, r) << 9) | (differs(l, d) << 10) | (differs(r, d) << 11);
}
#endif

// Keys of the four pixels at padded columns i .. i + 3 (reads columns i - 1 .. i + 4).
inline void keys4(const uint32_t* yu, const uint32_t* yc, const uint32_t* yd, int i, uint32_t keys[4]) {
#if HQX_SSE2
  auto at = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i limit = _mm_set1_epi32(48 | (7 << 8) | (6 << 16));
  auto bit = [&](__m128i a, __m128i b, int k) {  // lanes: 1 << k where the pair differs
    const __m128i dist = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    const __m128i same = _mm_cmpeq_epi32(_mm_subs_epu8(dist, limit), _mm_setzero_si128());
    return _mm_andnot_si128(same, _mm_set1_epi32(1 << k));
  };
  const __m128i c = at(yc + i), l = at(yc + i - 1), r = at(yc + i + 1), u = at(yu + i), d = at(yd + i);
  const __m128i k0 = _mm_or_si128(_mm_or_si128(bit(c, at(yu + i - 1), 0), bit(c, u, 1)),
                                  _mm_or_si128(bit(c, at(yu + i + 1), 2), bit(c, l, 3)));
  const __m128i k1 = _mm_or_si128(_mm_or_si128(bit(c, r, 4), bit(c, at(yd + i - 1), 5)),
                                  _mm_or_si128(bit(c, d, 6), bit(c, at(yd + i + 1), 7)));
  const __m128i k2 = _mm_or_si128(_mm_or_si128(bit(u, l, 8), bit(u, r, 9)),
                                  _mm_or_si128(bit(l, d, 10), bit(r, d, 11)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(keys), _mm_or_si128(_mm_or_si128(k0, k1), k2));
#else
  for (int j = 0; j < 4; ++j) keys[j] = keyAt(yu, yc, yd, i + j);
#endif
}

// Raw-pixel equality as bit masks (bit x of word x / 64), bits past the row set.
// right: pixel x equals pixel x + 1 (the last pixel equals its repeated self).
void equalRight(const uint32_t* row, int w, uint64_t* bits, int words) {
  for (int k = 0; k < words; ++k) bits[k] = ~uint64_t(0);
  int x = 0;
#if HQX_SSE2
  for (; x + 16 < w; x += 16) {
    __m128i m[4];
    for (int k = 0; k < 4; ++k)
      m[k] = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 4 * k)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 4 * k + 1)));
    const unsigned eq = unsigned(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(m[0], m[1]), _mm_packs_epi32(m[2], m[3]))));
    bits[x >> 6] &= ~(uint64_t(~eq & 0xFFFFu) << (x & 63));
  }
#endif
  for (; x + 1 < w; ++x)
    if (row[x] != row[x + 1]) bits[x >> 6] &= ~(uint64_t(1) << (x & 63));
}

// below: pixel x of row a equals pixel x of row b.
void equalBelow(const uint32_t* a, const uint32_t* b, int w, uint64_t* bits, int words) {
  for (int k = 0; k < words; ++k) bits[k] = ~uint64_t(0);
  int x = 0;
#if HQX_SSE2
  for (; x + 16 <= w; x += 16) {
    __m128i m[4];
    for (int k = 0; k < 4; ++k)
      m[k] = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x + 4 * k)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x + 4 * k)));
    const unsigned eq = unsigned(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(m[0], m[1]), _mm_packs_epi32(m[2], m[3]))));
    bits[x >> 6] &= ~(uint64_t(~eq & 0xFFFFu) << (x & 63));
  }
#endif
  for (; x < w; ++x)
    if (a[x] != b[x]) bits[x >> 6] &= ~(uint64_t(1) << (x & 63));
}

#if HQX_SSE2
// The 2x copy of row and, in the same pass, the masks of the row below (equalRight of below and
// equalBelow of row / below); below may be null for the last row (masks left alone).
void copyRow2WithMasks(const uint32_t* row, const uint32_t* below, int w, uint32_t* out,
                       size_t destStride, uint64_t* right, uint64_t* down, int words) {
  if (!below) {
    int x = 0;
    for (; x + 4 <= w; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      const __m128i lo = _mm_unpacklo_epi32(v, v), hi = _mm_unpackhi_epi32(v, v);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 4), hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + destStride + 2 * x), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + destStride + 2 * x + 4), hi);
    }
    for (; x < w; ++x)
      out[2 * x] = out[2 * x + 1] = out[destStride + 2 * x] = out[destStride + 2 * x + 1] = row[x];
    return;
  }
  for (int k = 0; k < words; ++k) right[k] = down[k] = ~uint64_t(0);
  int x = 0;
  for (; x + 16 < w; x += 16) {
    __m128i mr[4], md[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 4 * k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x + 4 * k));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x + 4 * k + 1));
      const __m128i lo = _mm_unpacklo_epi32(v, v), hi = _mm_unpackhi_epi32(v, v);
      uint32_t* o = out + 2 * (x + 4 * k);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + destStride), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + destStride + 4), hi);
      mr[k] = _mm_cmpeq_epi32(b, b1);
      md[k] = _mm_cmpeq_epi32(v, b);
    }
    const unsigned er = unsigned(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(mr[0], mr[1]), _mm_packs_epi32(mr[2], mr[3]))));
    const unsigned ed = unsigned(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(md[0], md[1]), _mm_packs_epi32(md[2], md[3]))));
    right[x >> 6] &= ~(uint64_t(~er & 0xFFFFu) << (x & 63));
    down[x >> 6] &= ~(uint64_t(~ed & 0xFFFFu) << (x & 63));
  }
  for (int i = x; i + 1 < w; ++i)
    if (below[i] != below[i + 1]) right[i >> 6] &= ~(uint64_t(1) << (i & 63));
  for (int i = x; i < w; ++i) {
    if (row[i] != below[i]) down[i >> 6] &= ~(uint64_t(1) << (i & 63));
    out[2 * i] = out[2 * i + 1] = out[destStride + 2 * i] = out[destStride + 2 * i + 1] = row[i];
  }
}

// 2x block of a pixel with both neighbours inside the row and one more readable beyond them
// (x - 1 .. x + 2): loads whole neighbour rows instead of nine pixels.
inline void blend2Inner(const Tables& t, unsigned word, const uint32_t* up, const uint32_t* mid,
                        const uint32_t* dn, uint32_t* o, size_t destStride) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up));
  const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dn));
  auto lanes = [&](__m128i v) { return _mm_unpacklo_epi8(v, zero); };
  const __m128i cb = _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128i cc = lanes(cb);
  const __m128i lr = lanes(_mm_shuffle_epi32(m, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i uu = lanes(_mm_shuffle_epi32(u, _MM_SHUFFLE(1, 1, 1, 1)));
  const __m128i ud = lanes(_mm_shuffle_epi32(u, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i dd = lanes(_mm_shuffle_epi32(d, _MM_SHUFFLE(1, 1, 1, 1)));
  const __m128i dg = lanes(_mm_shuffle_epi32(d, _MM_SHUFFLE(2, 0, 2, 0)));
  auto row = [&](const PairWeights& w, __m128i vv, __m128i diag) {
    auto wt = [&](int j) { return _mm_load_si128(reinterpret_cast<const __m128i*>(w.w[j])); };
    const __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(cc, wt(0)), _mm_mullo_epi16(lr, wt(1))),
                                    _mm_add_epi16(_mm_mullo_epi16(vv, wt(2)), _mm_mullo_epi16(diag, wt(3))));
    return _mm_srli_epi16(s, 4);
  };
  const __m128i top = row(t.pairs2[(word & 15) + SHAPES * ((word >> 4) & 15)], uu, ud);
  const __m128i bot = row(t.pairs2[SHAPES * SHAPES + ((word >> 8) & 15) + SHAPES * ((word >> 12) & 15)], dd, dg);
  const __m128i alpha = _mm_and_si128(cb, _mm_set1_epi32(int(0xFF000000u)));
  const __m128i v = _mm_or_si128(_mm_and_si128(_mm_packus_epi16(top, bot), _mm_set1_epi32(0x00FFFFFF)), alpha);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + destStride), _mm_srli_si128(v, 8));
}
#endif

// Per-call scratch: bit masks, and the YUV of three source rows with a "converted" flag per block.
struct Scratch {
  int words, blocks;
  size_t pw;
  std::vector<uint64_t> bits;
  std::vector<uint32_t> yuv;
  std::vector<uint8_t> done, need;
  std::vector<int> xs;       // pixels of the current row to blend (a group of 4 past the end)
  std::vector<uint16_t> ws;  // and their shape words
  int owner[3] = {-1, -1, -1};
  explicit Scratch(int w)
      : words((w + 63) / 64),
        blocks((w + 2 + kBlock - 1) / kBlock),
        pw(size_t(blocks) * kBlock + 8),
        bits(11 * size_t(words)),
        yuv(3 * pw),
        done(3 * size_t(blocks)),
        need(size_t(blocks) + 1),
        xs(size_t(w) + 4),
        ws(size_t(w) + 4) {}
  // YUV row for source row y: slot y % 3, forgotten when the slot is taken over.
  uint32_t* yuvRow(int y, uint8_t** doneRow) {
    const int slot = y % 3;
    if (owner[slot] != y) {
      owner[slot] = y;
      std::memset(&done[size_t(slot) * blocks], 0, size_t(blocks));
    }
    *doneRow = &done[size_t(slot) * blocks];
    return &yuv[size_t(slot) * pw];
  }
};

inline uint32_t blendScalar(const Blend& b, const uint32_t nb[9]) {
  uint32_t rb = 0, g = 0;
  for (int k = 0; k < 4; ++k) {  // fixed length: unused terms weigh 0
    const uint32_t p = nb[b.idx[k]];
    rb += b.w[k] * (p & 0xFF00FF);
    g += b.w[k] * (p & 0x00FF00);
  }
  return ((rb >> 4) & 0xFF00FF) | ((g >> 4) & 0x00FF00);
}

// Nearest-neighbour copy of one source row into its N output rows.
template <int N>
void copyRow(const uint32_t* row, int w, uint32_t* out, size_t destStride) {
  int x = 0;
  for (; x < w; ++x)
    for (int m = 0; m < N; ++m) out[size_t(x) * N + m] = row[x];
  for (int r = 1; r < N; ++r) std::memcpy(out + r * destStride, out, size_t(w) * N * 4);
}

// The N x N block of one pixel whose quadrant shapes are `word`; nb are the raw 3x3 pixels.
template <int N>
void blendBlock(const Tables& t, unsigned word, const uint32_t nb[9], uint32_t* o, size_t destStride) {
  const uint32_t alpha = nb[4] & 0xFF000000u;
#if HQX_SSE2
  if ((N == 2 || N == 4) && t.pairsOk) {
    const PairWeights* pw = N == 2 ? t.pairs2 : t.pairs4;
    const __m128i zero = _mm_setzero_si128();
    __m128i px[9];
    for (int k = 0; k < 9; ++k) px[k] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(nb[k])), zero);
    const __m128i keepRgb = _mm_set1_epi32(0x00FFFFFF), a = _mm_set1_epi32(int(alpha));
    __m128i acc[N][N / 2];
    for (int r = 0; r < N; ++r)
      for (int p = 0; p < N / 2; ++p) {
        const int qTop = r >= N / 2 ? 2 : 0;
        const int qa = qTop + (2 * p >= N / 2), qb = qTop + (2 * p + 1 >= N / 2);
        const QuadrantView &va = kQuadrant[qa], &vb = kQuadrant[qb];
        const unsigned sa = (word >> (4 * qa)) & 15, sb = (word >> (4 * qb)) & 15;
        const PairWeights& w = pw[(r * (N / 2) + p) * SHAPES * SHAPES + sa + SHAPES * sb];
        auto term = [&](int ia, int ib, int j) {
          return _mm_mullo_epi16(_mm_unpacklo_epi64(px[ia], px[ib]),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(w.w[j])));
        };
        const __m128i s = _mm_add_epi16(_mm_add_epi16(term(4, 4, 0), term(va.h, vb.h, 1)),
                                        _mm_add_epi16(term(va.v, vb.v, 2), term(va.d, vb.d, 3)));
        acc[r][p] = _mm_srli_epi16(s, 4);
      }
    if (N == 2) {
      const __m128i v = _mm_or_si128(_mm_and_si128(_mm_packus_epi16(acc[0][0], acc[1 % N][0]), keepRgb), a);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + destStride), _mm_srli_si128(v, 8));
    } else {
      for (int r = 0; r < N; ++r) {
        const __m128i v =
            _mm_or_si128(_mm_and_si128(_mm_packus_epi16(acc[r][0], acc[r][N / 2 - 1]), keepRgb), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + r * destStride), v);
      }
    }
    return;
  }
#endif
  uint32_t rgb[9];
  for (int k = 0; k < 9; ++k) rgb[k] = nb[k] & 0xFFFFFF;
  const ScaleTable& st = t.scale[N - 2];
  for (int r = 0; r < N; ++r) {
    for (int k = 0; k < N; ++k) {
      const SubPixel& sp = st.sub[r * N + k];
      unsigned sel;
      if (N % 2 == 0) {  // every sub-pixel lies in one quadrant, known here
        sel = (word >> (4 * ((r >= N / 2) * 2 + (k >= N / 2)))) & 15;
      } else {
        sel = ((word >> sp.shiftA) & sp.maskA) + SHAPES * ((word >> sp.shiftB) & sp.maskB);
      }
      if (sel != 0) o[r * destStride + k] = blendScalar(sp.blend[sel], rgb) | alpha;
    }
  }
}

// Bit x of the result is bit x - 1 of `bits` (across words); bit 0 comes from `in`.
inline uint64_t shiftUp(const uint64_t* bits, int k, uint64_t in) {
  return (bits[k] << 1) | (k > 0 ? bits[k - 1] >> 63 : in);
}

template <int N>
void scale(const uint32_t* src, size_t srcStride, uint32_t* dest, size_t destStride, int w, int h) {
  const Tables& t = tables();
  Scratch s(w);
  const int words = s.words;
  uint64_t* b = s.bits.data();
  // Raw-pixel equality masks, rolling: h (equals its right neighbour) for rows y - 1 .. y + 1,
  // v (equals the pixel below) for rows y - 2 .. y, and m = h & v for rows y - 1 and y.
  uint64_t *hPrev = b, *hCur = b + words, *hNext = b + 2 * words;
  uint64_t *vPrev2 = b + 3 * words, *vPrev = b + 4 * words, *vCur = b + 5 * words;
  uint64_t *mPrev = b + 6 * words, *mCur = b + 7 * words;
  uint64_t *busy = b + 8 * words, *sameLeft = b + 9 * words, *sameUp = b + 10 * words;
  auto rowAt = [&](int y) { return src + size_t(y < 0 ? 0 : y < h ? y : h - 1) * srcStride; };
  const size_t maskBytes = size_t(words) * 8;

  equalRight(src, w, hCur, words);
  std::memcpy(hPrev, hCur, maskBytes);  // the row above row 0 is row 0 itself
  std::memcpy(mPrev, hCur, maskBytes);
  std::memset(vPrev, 0xFF, maskBytes);
  std::memset(vPrev2, 0xFF, maskBytes);
  for (int y = 0; y < h; ++y) {
    const uint32_t *row = rowAt(y), *rowUp = rowAt(y - 1), *rowDn = rowAt(y + 1);
    uint32_t* out = dest + size_t(y) * N * destStride;
#if HQX_SSE2
    constexpr bool kFused = N == 2;
    if (kFused) copyRow2WithMasks(row, y + 1 < h ? rowDn : nullptr, w, out, destStride, hNext, vCur, words);
#else
    constexpr bool kFused = false;
#endif
    if (kFused && y + 1 < h) {
    } else if (y + 1 < h) {
      equalRight(rowDn, w, hNext, words);
      equalBelow(row, rowDn, w, vCur, words);
    } else {
      std::memcpy(hNext, hCur, maskBytes);
      std::memset(vCur, 0xFF, maskBytes);
    }
    for (int k = 0; k < words; ++k) mCur[k] = hCur[k] & vCur[k];

    // A pixel's 3x3 neighbourhood is uniform when m holds at x - 1 and x in the rows above and at,
    // and h at x - 1 and x in the row below: those pairs link all nine pixels. A non-uniform one
    // equal to its left neighbour's (columns x - 2 .. x + 1 each the same in all three rows) or to
    // the one above (rows y - 2 .. y + 1 the same in columns x - 1 .. x + 1) gets the same block.
    uint64_t any = 0;
    for (int k = 0; k < words; ++k) {
      const uint64_t flat = mPrev[k] & shiftUp(mPrev, k, 1) & mCur[k] & shiftUp(mCur, k, 1) &
                            hNext[k] & shiftUp(hNext, k, 1);
      busy[k] = ~flat;
      if (k == words - 1 && (w & 63)) busy[k] &= (uint64_t(1) << (w & 63)) - 1;
      any |= busy[k];
    }
    if (any) {
      uint64_t rowsH[2] = {0, 0};  // h of all three rows, words k - 1 and k - 2 (for the shifts)
      for (int k = 0; k < words; ++k) {
        const uint64_t ah = hPrev[k] & hCur[k] & hNext[k];
        const uint64_t ah1 = (ah << 1) | (k > 0 ? rowsH[0] >> 63 : 1);
        const uint64_t ah2 = (ah << 2) | (k > 0 ? rowsH[0] >> 62 : 3);
        rowsH[0] = ah;
        uint64_t left = ah & ah1 & ah2;
        if (k == 0) left &= ~uint64_t(1);
        uint64_t up = 0;
        if (y > 0) {
          auto av = [&](int j) { return j < words ? vPrev2[j] & vPrev[j] & vCur[j] : ~uint64_t(0); };
          const uint64_t a = av(k), prev = k > 0 ? av(k - 1) : ~uint64_t(0), next = av(k + 1);
          up = a & ((a << 1) | (prev >> 63)) & ((a >> 1) | (next << 63));
        }
        sameLeft[k] = left;
        sameUp[k] = up & ~left;
      }
    }

    if (!kFused) copyRow<N>(row, w, out, destStride);

    if (any) {
      // YUV of the blocks around the pixels to work out: pixel x reads padded columns x .. x + 2.
      uint8_t* need = s.need.data();
      std::memset(need, 0, s.need.size());
      // Keys are worked out four pixels at a time: a group at x0 reads padded columns x0 .. x0 + 5.
      for (int k = 0; k < words; ++k) {
        uint64_t work = busy[k] & ~(sameLeft[k] | sameUp[k]);
        while (work) {
          const int bit = __builtin_ctzll(work) & ~3;
          work &= ~(uint64_t(15) << bit);
          const int x0 = 64 * k + bit;
          need[x0 / kBlock] = 1;
          need[(x0 + 5) / kBlock] = 1;
        }
      }
      const int rows[3] = {y > 0 ? y - 1 : 0, y, y + 1 < h ? y + 1 : y};
      uint32_t* yrow[3];
      for (int j = 0; j < 3; ++j) {
        if (j > 0 && rows[j] == rows[j - 1]) {
          yrow[j] = yrow[j - 1];
          continue;
        }
        uint8_t* done;
        yrow[j] = s.yuvRow(rows[j], &done);
        const uint32_t* r = rowAt(rows[j]);
        for (int bl = 0; bl < s.blocks; ++bl)
          if (need[bl] && !done[bl]) {
            yuvBlock(r, w, yrow[j], bl);
            done[bl] = 1;
          }
      }

      // Three passes with few data-dependent branches: shape words of the pixels to work out
      // (a list of those with a shape), their blends, then the copies of left / upper blocks in
      // column order, so a copy from the left always finds its source finished.
      int* xs = s.xs.data();
      uint16_t* ws = s.ws.data();
      int n = 0;
      for (int k = 0; k < words; ++k) {
        uint64_t work = busy[k] & ~(sameLeft[k] | sameUp[k]);
        while (work) {
          const int bit = __builtin_ctzll(work) & ~3;
          const unsigned lanes = unsigned(work >> bit) & 15u;
          work &= ~(uint64_t(15) << bit);
          const int x0 = 64 * k + bit;
          alignas(16) uint32_t keys[4];
          keys4(yrow[0], yrow[1], yrow[2], x0 + 1, keys);
          for (int j = 0; j < 4; ++j) {  // all four lanes, kept only where the pixel is to be done
            const unsigned word = t.shapes[keys[j] & 0xFFFu];
            xs[n] = x0 + j;
            ws[n] = static_cast<uint16_t>(word);
            n += int((lanes >> j) & 1u) & int(word != 0);  // straight borders: the copy is right
          }
        }
      }
      for (int j = 0; j < n; ++j) {
        const int x = xs[j];
        const unsigned word = ws[j];
        uint32_t* o = out + size_t(x) * N;
#if HQX_SSE2
        if (N == 2 && t.pairsOk && x >= 1 && x + 2 < w) {
          blend2Inner(t, word, rowUp + x - 1, row + x - 1, rowDn + x - 1, o, destStride);
          continue;
        }
#endif
        const int xl = x > 0 ? x - 1 : 0, xr = x + 1 < w ? x + 1 : x;
        const uint32_t nb[9] = {rowUp[xl], rowUp[x], rowUp[xr], row[xl], row[x],
                                row[xr],   rowDn[xl], rowDn[x], rowDn[xr]};
        blendBlock<N>(t, word, nb, o, destStride);
      }
      for (int k = 0; k < words; ++k) {
        uint64_t same = busy[k] & (sameLeft[k] | sameUp[k]);
        const uint64_t left = sameLeft[k];
        while (same) {
          const int bit = __builtin_ctzll(same);
          same &= same - 1;
          uint32_t* o = out + size_t(64 * k + bit) * N;
          const size_t back = (left >> bit & 1) ? size_t(N) : N * destStride;
          for (int r = 0; r < N; ++r) std::memcpy(o + r * destStride, o - back + r * destStride, N * 4);
        }
      }
    }
    std::swap(hPrev, hCur);
    std::swap(hCur, hNext);  // hPrev = old hCur, hCur = old hNext
    uint64_t* v = vPrev2;
    vPrev2 = vPrev, vPrev = vCur, vCur = v;
    std::swap(mPrev, mCur);
  }
}

template <int N>
void scaleChecked(uint32_t* src, uint32_t srcRowBytes, uint32_t* dest, uint32_t destRowBytes,
                  int width, int height) {
  if (!src || !dest || width <= 0 || height <= 0) return;
  if (srcRowBytes % 4 != 0 || destRowBytes % 4 != 0) return;
  const size_t srcStride = srcRowBytes / 4, destStride = destRowBytes / 4;
  if (srcStride < size_t(width) || destStride < size_t(width) * N) return;
  scale<N>(src, srcStride, dest, destStride, width, height);
}

template <int N>
void scalePacked(uint32_t* src, uint32_t* dest, int width, int height) {
  if (!src || !dest || width <= 0 || height <= 0) return;
  scale<N>(src, size_t(width), dest, size_t(width) * N, width, height);
}

}  // namespace

void hqxInit(void) { tables(); }

void hq2x_32(uint32_t* src, uint32_t* dest, int width, int height) {
  scalePacked<2>(src, dest, width, height);
}
void hq3x_32(uint32_t* src, uint32_t* dest, int width, int height) {
  scalePacked<3>(src, dest, width, height);
}
void hq4x_32(uint32_t* src, uint32_t* dest, int width, int height) {
  scalePacked<4>(src, dest, width, height);
}
void hq2x_32_rb(uint32_t* src, uint32_t srcRowBytes, uint32_t* dest, uint32_t destRowBytes,
                int width, int height) {
  scaleChecked<2>(src, srcRowBytes, dest, destRowBytes, width, height);
}
void hq3x_32_rb(uint32_t* src, uint32_t srcRowBytes, uint32_t* dest, uint32_t destRowBytes,
                int width, int height) {
  scaleChecked<3>(src, srcRowBytes, dest, destRowBytes, width, height);
}
void hq4x_32_rb(uint32_t* src, uint32_t srcRowBytes, uint32_t* dest, uint32_t destRowBytes,
                int width, int height) {
  scaleChecked<4>(src, srcRowBytes, dest, destRowBytes, width, height);
}
