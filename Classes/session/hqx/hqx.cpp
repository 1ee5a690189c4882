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
// Results. A flat picture comes out flat to the bit; straight borders stay as hard as in a
// nearest-neighbour copy; a 45-degree staircase becomes a line with 50% sub-pixels along it; every
// output pixel is a convex blend of input pixels, so no channel leaves the inputs' range.
#include "session/hqx/hqx.h"

#include <cstddef>
#include <cstring>
#include <vector>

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

// One output sub-pixel under one combination of quadrant shapes: up to six weighted neighbours,
// weights in sixteenths adding up to 16. n == 0 means "C unchanged".
struct Blend {
  uint8_t n;
  uint8_t idx[6];
  uint8_t w[6];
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
    w[k] = static_cast<int>((counts[k] * 16 + total / 2 - 1) / total);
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
  if (w[4] == 16) return b;
  const int order[9] = {4, 0, 1, 2, 3, 5, 6, 7, 8};
  for (int k : order) {
    if (w[k] == 0) continue;
    b.idx[b.n] = static_cast<uint8_t>(k);
    b.w[b.n] = static_cast<uint8_t>(w[k]);
    ++b.n;
  }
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
      if (nq == 4) continue;  // a 3x block's centre: no shape reaches it, always C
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

// Per-call scratch: YUV of two padded rows, the pair flags around the current row.
struct Scratch {
  std::vector<int16_t> y0, u0, v0, y1, u1, v1;
  std::vector<uint8_t> up, down, across;
  explicit Scratch(int w)
      : y0(w + 2), u0(w + 2), v0(w + 2), y1(w + 2), u1(w + 2), v1(w + 2),
        up(w + 2), down(w + 2), across(w + 2) {}
};

void toYuv(const uint32_t* row, int w, int16_t* Y, int16_t* U, int16_t* V) {
  for (int x = 0; x < w; ++x) {
    const int p = static_cast<int>(row[x] & 0xFFFFFF);
    const int r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
    Y[x + 1] = static_cast<int16_t>((77 * r + 150 * g + 29 * b) >> 8);
    U[x + 1] = static_cast<int16_t>((-43 * r - 85 * g + 128 * b + 32768) >> 8);
    V[x + 1] = static_cast<int16_t>((128 * r - 107 * g - 21 * b + 32768) >> 8);
  }
  Y[0] = Y[1], U[0] = U[1], V[0] = V[1];
  Y[w + 1] = Y[w], U[w + 1] = U[w], V[w + 1] = V[w];
}

inline int absi(int a) { return a < 0 ? -a : a; }

inline uint8_t differs(const int16_t* Ya, const int16_t* Ua, const int16_t* Va, int i,
                       const int16_t* Yb, const int16_t* Ub, const int16_t* Vb, int j) {
  return static_cast<uint8_t>((absi(Ya[i] - Yb[j]) > 48) | (absi(Ua[i] - Ub[j]) > 7) |
                              (absi(Va[i] - Vb[j]) > 6));
}

// Pair flags between a top and a bottom padded row, columns 0..w (see decodeKey).
void pairFlags(const int16_t* tY, const int16_t* tU, const int16_t* tV, const int16_t* bY,
               const int16_t* bU, const int16_t* bV, int w, uint8_t* out) {
  for (int i = 0; i <= w; ++i) {
    out[i] = static_cast<uint8_t>(differs(tY, tU, tV, i, bY, bU, bV, i) |
                                  (differs(tY, tU, tV, i, bY, bU, bV, i + 1) << 1) |
                                  (differs(tY, tU, tV, i + 1, bY, bU, bV, i) << 2));
  }
}

void acrossFlags(const int16_t* Y, const int16_t* U, const int16_t* V, int w, uint8_t* out) {
  for (int i = 0; i <= w; ++i) out[i] = differs(Y, U, V, i, Y, U, V, i + 1);
}

inline uint32_t blend(const Blend& b, const uint32_t nb[9]) {
  uint32_t rb = 0, g = 0;
  for (int k = 0; k < b.n; ++k) {
    const uint32_t p = nb[b.idx[k]];
    rb += b.w[k] * (p & 0xFF00FF);
    g += b.w[k] * (p & 0x00FF00);
  }
  return ((rb >> 4) & 0xFF00FF) | ((g >> 4) & 0x00FF00);
}

template <int N>
void scale(const uint32_t* src, size_t srcStride, uint32_t* dest, size_t destStride, int w, int h) {
  const Tables& t = tables();
  const ScaleTable& st = t.scale[N - 2];
  Scratch s(w);
  int16_t *cY = s.y0.data(), *cU = s.u0.data(), *cV = s.v0.data();  // row y
  int16_t *nY = s.y1.data(), *nU = s.u1.data(), *nV = s.v1.data();  // row y + 1
  uint8_t *up = s.up.data(), *down = s.down.data(), *across = s.across.data();

  toYuv(src, w, cY, cU, cV);
  pairFlags(cY, cU, cV, cY, cU, cV, w, up);  // the row above row 0 is row 0 itself

  for (int y = 0; y < h; ++y) {
    const uint32_t* row = src + size_t(y) * srcStride;
    const uint32_t* rowUp = y > 0 ? row - srcStride : row;
    const uint32_t* rowDn = y + 1 < h ? row + srcStride : row;
    toYuv(rowDn, w, nY, nU, nV);
    pairFlags(cY, cU, cV, nY, nU, nV, w, down);
    acrossFlags(cY, cU, cV, w, across);

    uint32_t* out = dest + size_t(y) * N * destStride;
    for (int x = 0; x < w; ++x) {
      const int i = x + 1;
      const unsigned key = up[i - 1] | (up[i] << 3) | (down[i - 1] << 6) | (down[i] << 9) |
                           (across[i - 1] << 12) | (across[i] << 13);
      const unsigned word = t.shapes[key];
      const uint32_t c = row[x];
      uint32_t* o = out + size_t(x) * N;
      if (word == 0) {
        for (int r = 0; r < N; ++r)
          for (int k = 0; k < N; ++k) o[r * destStride + k] = c;
        continue;
      }
      const int xl = x > 0 ? x - 1 : 0, xr = x + 1 < w ? x + 1 : x;
      const uint32_t nb[9] = {rowUp[xl] & 0xFFFFFF, rowUp[x] & 0xFFFFFF, rowUp[xr] & 0xFFFFFF,
                              row[xl] & 0xFFFFFF,   c & 0xFFFFFF,        row[xr] & 0xFFFFFF,
                              rowDn[xl] & 0xFFFFFF, rowDn[x] & 0xFFFFFF, rowDn[xr] & 0xFFFFFF};
      const uint32_t alpha = c & 0xFF000000u;
      for (int r = 0; r < N; ++r) {
        for (int k = 0; k < N; ++k) {
          const SubPixel& sp = st.sub[r * N + k];
          const unsigned sel =
              ((word >> sp.shiftA) & sp.maskA) + SHAPES * ((word >> sp.shiftB) & sp.maskB);
          const Blend& b = sp.blend[sel];
          o[r * destStride + k] = b.n == 0 ? c : (blend(b, nb) | alpha);
        }
      }
    }
    std::swap(cY, nY), std::swap(cU, nU), std::swap(cV, nV);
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
