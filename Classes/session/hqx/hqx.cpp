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
// Speed. Per row: one YUV conversion, every neighbouring pair compared once (16 columns at a time
// with SSE2, plain C elsewhere, same results), a nearest-neighbour copy of the row, and then only the
// pixels with a differing pair are looked up in a 16K-entry shape table and blended.
//
// Results. A flat picture comes out flat to the bit; straight borders stay as hard as in a
// nearest-neighbour copy; a 45-degree staircase becomes a line with 50% sub-pixels along it; every
// output pixel is a convex blend of input pixels, so no channel leaves the inputs' range.
#include "session/hqx/hqx.h"

#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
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

struct Tables {
  // Packed quadrant shapes (4 bits per quadrant) for every 14-bit neighbourhood key.
  uint16_t shapes[1 << 14];
  ScaleTable scale[3];  // 2x, 3x, 4x
};

// Key bits, for the centre at padded column i of row y:
//   bits 0-2   up[i-1]   (pair of rows y-1 / y)     bits 3-5   up[i]
//   bits 6-8   down[i-1] (pair of rows y / y+1)     bits 9-11  down[i]
//   bit 12     across[i-1]                          bit 13     across[i]
// where a pair byte holds bit 0: top[i] vs bottom[i], bit 1: top[i] vs bottom[i+1],
// bit 2: top[i+1] vs bottom[i], and across[i] is row y's pixel i vs pixel i+1.
void decodeKey(unsigned key, bool diffC[9], bool diffHV[4]) {
  auto pair = [&](int shift, int bit) { return ((key >> shift) >> bit) & 1u; };
  const int upL = 0, upC = 3, dnL = 6, dnC = 9;
  diffC[0] = pair(upL, 1);
  diffC[1] = pair(upC, 0);
  diffC[2] = pair(upC, 2);
  diffC[3] = (key >> 12) & 1u;
  diffC[4] = false;
  diffC[5] = (key >> 13) & 1u;
  diffC[6] = pair(dnL, 2);
  diffC[7] = pair(dnC, 0);
  diffC[8] = pair(dnC, 1);
  diffHV[0] = pair(upL, 2);  // above vs left
  diffHV[1] = pair(upC, 1);  // above vs right
  diffHV[2] = pair(dnL, 1);  // left vs below
  diffHV[3] = pair(dnC, 2);  // right vs below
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

Tables* buildTables() {
  static Tables t;
  for (unsigned key = 0; key < (1u << 14); ++key) {
    bool diffC[9], diffHV[4];
    decodeKey(key, diffC, diffHV);
    unsigned word = 0;
    for (int q = 0; q < 4; ++q) word |= unsigned(shapeFor(diffC, diffHV[q], kQuadrant[q])) << (4 * q);
    t.shapes[key] = static_cast<uint16_t>(word);
  }
  for (int s = 0; s < 3; ++s) buildScale(t.scale[s], s + 2);
  return &t;
}

const Tables& tables() {
  static const Tables* t = buildTables();  // thread-safe one-time build
  return *t;
}

// ---------------------------------------------------------------------------------------------

// Per-call scratch: YUV of two padded rows (packed Y | U << 8 | V << 16) and the flags around
// the current row. Rows are rounded up to whole 16-column blocks, plus room for the 64-column
// busy scan to read past the end.
struct Scratch {
  size_t pw;
  std::vector<uint32_t> yuv;
  std::vector<uint8_t> flags;
  explicit Scratch(int w)
      : pw((size_t(w) + 2 + 15) / 16 * 16 + 80), yuv(2 * pw), flags(4 * pw) {}
};

inline uint32_t yuvOf(uint32_t p) {
  // 16-bit arithmetic is enough: every sum below ends inside 0..65535.
  const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  const uint32_t Y = (77 * r + 150 * g + 29 * b) >> 8;
  const uint32_t U = (128 * b + 32768 - 43 * r - 85 * g) >> 8;
  const uint32_t V = (128 * r + 32768 - 107 * g - 21 * b) >> 8;
  return Y | (U << 8) | (V << 16);
}

void toYuv(const uint32_t* __restrict row, int w, uint32_t* __restrict yuv) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i lo8 = _mm_set1_epi32(0xFF);
  auto m16 = [](__m128i v, int k) { return _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(k))); };
  for (; x + 8 <= w; x += 8) {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 4));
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
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yuv + x + 1), _mm_unpacklo_epi16(yu, V));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yuv + x + 5), _mm_unpackhi_epi16(yu, V));
  }
#endif
  for (; x < w; ++x) yuv[x + 1] = yuvOf(row[x]);
  yuv[0] = yuv[1];
  yuv[w + 1] = yuv[w];
}

inline uint8_t differs(uint32_t a, uint32_t b) {
  const int dy = int(a & 0xFF) - int(b & 0xFF);
  const int du = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
  const int dv = int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF);
  return static_cast<uint8_t>((dy > 48) | (dy < -48) | (du > 7) | (du < -7) | (dv > 6) | (dv < -6));
}

#if defined(__SSE2__)
// Four pixel pairs at once: all-ones lanes where the pair is similar.
inline __m128i similar4(__m128i a, __m128i b) {
  const __m128i limit = _mm_set1_epi32(48 | (7 << 8) | (6 << 16));
  const __m128i dist = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  return _mm_cmpeq_epi32(_mm_subs_epu8(dist, limit), _mm_setzero_si128());
}
// Sixteen pairs: a byte per pair, `bit` where the pair differs.
inline __m128i differs16(const uint32_t* a, const uint32_t* b, int bit) {
  __m128i m[4];
  for (int k = 0; k < 4; ++k)
    m[k] = similar4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * k)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * k)));
  const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(m[0], m[1]), _mm_packs_epi32(m[2], m[3]));
  return _mm_andnot_si128(bytes, _mm_set1_epi8(static_cast<char>(1 << bit)));
}
#endif

// Flags between row y (top) and row y + 1 (bottom), columns 0..w (see decodeKey), the flags
// along row y, and "anything differs" per column to find flat runs quickly.
void rowFlags(const uint32_t* __restrict top, const uint32_t* __restrict bottom,
              const uint8_t* __restrict up, int w, uint8_t* __restrict down,
              uint8_t* __restrict across, uint8_t* __restrict any) {
  int i = 0;
#if defined(__SSE2__)
  for (; i <= w; i += 16) {
    const __m128i d = _mm_or_si128(
        _mm_or_si128(differs16(top + i, bottom + i, 0), differs16(top + i, bottom + i + 1, 1)),
        differs16(top + i + 1, bottom + i, 2));
    const __m128i a = differs16(top + i, top + i + 1, 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(down + i), d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(across + i), a);
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(any + i), _mm_or_si128(_mm_or_si128(d, a), u));
  }
#endif
  for (; i <= w; ++i) {
    down[i] = static_cast<uint8_t>(differs(top[i], bottom[i]) | (differs(top[i], bottom[i + 1]) << 1) |
                                   (differs(top[i + 1], bottom[i]) << 2));
    across[i] = differs(top[i], top[i + 1]);
    any[i] = static_cast<uint8_t>(down[i] | across[i] | up[i]);
  }
}

template <int Terms>
inline uint32_t blend(const Blend& b, const uint32_t nb[9]) {
  uint32_t rb = 0, g = 0;
  for (int k = 0; k < Terms; ++k) {  // fixed length: unused terms weigh 0
    const uint32_t p = nb[b.idx[k]];
    rb += b.w[k] * (p & 0xFF00FF);
    g += b.w[k] * (p & 0x00FF00);
  }
  return ((rb >> 4) & 0xFF00FF) | ((g >> 4) & 0x00FF00);
}

template <int N>
void scale(const uint32_t* src, size_t srcStride, uint32_t* dest, size_t destStride, int w, int h) {
  constexpr int kTerms = 4;
  const Tables& t = tables();
  const ScaleTable& st = t.scale[N - 2];
  Scratch s(w);
  const size_t pw = s.pw;
  uint32_t *cur = &s.yuv[0], *next = &s.yuv[pw];  // rows y and y + 1
  uint8_t *up = &s.flags[0], *down = &s.flags[pw], *across = &s.flags[2 * pw],
          *any = &s.flags[3 * pw];

  // The row above row 0 is row 0 itself.
  toYuv(src, w, cur);
  rowFlags(cur, cur, down, w, up, across, any);

  for (int y = 0; y < h; ++y) {
    const uint32_t* row = src + size_t(y) * srcStride;
    const uint32_t* rowUp = y > 0 ? row - srcStride : row;
    const uint32_t* rowDn = y + 1 < h ? row + srcStride : row;
    toYuv(rowDn, w, next);
    rowFlags(cur, next, up, w, down, across, any);

    uint32_t* out = dest + size_t(y) * N * destStride;
    // A nearest-neighbour copy first; then only the blocks where something differs are redone.
    for (int x = 0; x < w; ++x)
      for (int m = 0; m < N; ++m) out[size_t(x) * N + m] = row[x];
    for (int r = 1; r < N; ++r) std::memcpy(out + r * destStride, out, size_t(w) * N * 4);

    for (int x0 = 0; x0 < w; x0 += 64) {
      uint64_t busy = 0;  // bit b: pixel x0 + b has a differing pair in column i - 1 or i
#if defined(__SSE2__)
      for (int k = 0; k < 4; ++k) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(any + x0 + 16 * k));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(any + x0 + 16 * k + 1));
        const int flat = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(l, c), _mm_setzero_si128()));
        busy |= uint64_t(~flat & 0xFFFF) << (16 * k);
      }
#else
      for (int b = 0; b < 64; ++b) busy |= uint64_t((any[x0 + b] | any[x0 + b + 1]) != 0) << b;
#endif
      if (w - x0 < 64) busy &= (uint64_t(1) << (w - x0)) - 1;
      while (busy) {
        const int x = x0 + __builtin_ctzll(busy);
        busy &= busy - 1;
        const int i = x + 1;
        const unsigned key = up[i - 1] | (up[i] << 3) | (down[i - 1] << 6) | (down[i] << 9) |
                             (across[i - 1] << 12) | (across[i] << 13);
        const unsigned word = t.shapes[key];
        if (word == 0) continue;  // straight borders: the copy is already right
        const uint32_t c = row[x];
        const int xl = x > 0 ? x - 1 : 0, xr = x + 1 < w ? x + 1 : x;
        const uint32_t nb[9] = {rowUp[xl] & 0xFFFFFF, rowUp[x] & 0xFFFFFF, rowUp[xr] & 0xFFFFFF,
                                row[xl] & 0xFFFFFF,   c & 0xFFFFFF,        row[xr] & 0xFFFFFF,
                                rowDn[xl] & 0xFFFFFF, rowDn[x] & 0xFFFFFF, rowDn[xr] & 0xFFFFFF};
        const uint32_t alpha = c & 0xFF000000u;
        uint32_t* o = out + size_t(x) * N;
        for (int r = 0; r < N; ++r) {
          for (int k = 0; k < N; ++k) {
            const SubPixel& sp = st.sub[r * N + k];
            unsigned sel;
            if (N % 2 == 0) {  // every sub-pixel lies in one quadrant, known here
              sel = (word >> (4 * ((r >= N / 2) * 2 + (k >= N / 2)))) & 15;
            } else {
              sel = ((word >> sp.shiftA) & sp.maskA) + SHAPES * ((word >> sp.shiftB) & sp.maskB);
            }
            if (sel != 0) o[r * destStride + k] = blend<kTerms>(sp.blend[sel], nb) | alpha;
          }
        }
      }
    }
    std::swap(cur, next);
    std::swap(up, down);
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
