/*
 * Checks the 2x, 3x and 4x scalers, and the 565 conversions that surround them, on small pictures
 * built in the tests. The scaler tests go through the kScalers table, and run() turns a source
 * picture into a freshly allocated output. That output is compared with a nearest-neighbour copy,
 * with a transposed or mirrored run, with the range of the source neighbourhood, or with recorded
 * hashes. Pictures are row-major with one uint32_t per pixel and no padding, except where the
 * stride forms are tested.
 */
#include "session/hqx/hqx.h"
#include "session/hqx/rgb565.h"

#include "pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

using Image = std::vector<uint32_t>;
using ScaleFn = void (*)(uint32_t*, uint32_t*, int, int);
using StrideFn = void (*)(uint32_t*, uint32_t, uint32_t*, uint32_t, int, int);

// n is the scale factor on both axes, so one source pixel becomes an n by n block. The packed form
// takes sizes in pixels; the strided form also takes a row length in bytes after each pointer.
struct Scaler {
  int n;
  ScaleFn packed;
  StrideFn strided;
};
// Order and length matter: the diagonal test takes entry 0 as the 2x scaler, and the thread test
// picks entries with t % 3.
const Scaler kScalers[] = {{2, hq2x_32, hq2x_32_rb}, {3, hq3x_32, hq3x_32_rb}, {4, hq4x_32, hq4x_32_rb}};

// The source is taken by value because the scalers want a non-const pointer; the caller's picture
// stays usable for the next scale.
Image run(const Scaler& s, Image src, int w, int h) {
  // The fill also exposes pixels that were never written, since they would keep this value and
  // fail the comparison.
  Image out(size_t(w) * h * s.n * s.n, 0xDEADBEEF);  // exact size: ASan sees any overrun
  s.packed(src.data(), out.data(), w, h);
  return out;
}

// Integer division maps an output pixel back to its source: at n = 3, output column 7 reads source
// column 2.
Image nearest(const Image& src, int w, int h, int n) {
  Image out(size_t(w) * h * n * n);
  for (int y = 0; y < h * n; ++y)
    for (int x = 0; x < w * n; ++x) out[size_t(y) * w * n + x] = src[size_t(y / n) * w + x / n];
  return out;
}

// The result is h wide and w high, so the caller must swap the two sizes in whatever it does next
// with it.
Image transpose(const Image& img, int w, int h) {
  Image out(img.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[size_t(x) * h + y] = img[size_t(y) * w + x];
  return out;
}

// Flips left to right: column 0 goes to column w - 1. Doing it twice restores the picture, which
// the symmetry test relies on.
Image mirror(const Image& img, int w, int h) {
  Image out(img.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[size_t(y) * w + (w - 1 - x)] = img[size_t(y) * w + x];
  return out;
}

// Counts bytes from the low end: for 0xAB123456, c = 1 gives 0x34 and c = 3 gives the alpha byte
// 0xAB.
int channel(uint32_t p, int c) { return (p >> (8 * c)) & 0xFF; }

// A small picture with every kind of feature: lines at 45 degrees and 2:1, a box, a dot,
// dithering, a three-colour corner, different alpha bytes.
Image mixedFixture(int w, int h) {
  // The background has alpha 0x10 while the shapes use 0x80 or 0x00, so a comparison of whole
  // pixels covers alpha as well.
  Image img(size_t(w) * h, 0x10203060);
  // Points outside the picture are dropped, so the fixed coordinates below cannot write past a
  // smaller one.
  auto put = [&](int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) img[size_t(y) * w + x] = c;
  };
  for (int i = 0; i < 10; ++i) put(1 + i, 1 + i, 0x80FFFFFF);
  // i / 2 keeps two neighbouring pixels on a row: i = 0 and 1 lie on row 18, i = 10 and 11 on row
  // 13.
  for (int i = 0; i < 12; ++i) put(2 + i, 18 - i / 2, 0xFFFF00);
  for (int y = 3; y < 8; ++y)
    for (int x = 14; x < 20; ++x) put(x, y, 0x00C04040);
  for (int y = 10; y < 16; ++y)
    for (int x = 16; x < 22; ++x)
      if ((x + y) & 1) put(x, y, 0xE0E0E0);
  put(22, 2, 0xFFFFFF);
  // Has to follow the 2:1 line: that line already coloured (12,13) and (13,13). The first turns
  // red here and the second stays yellow, which completes the 2 by 2 block.
  put(12, 12, 0x00FF00), put(13, 12, 0x0000FF), put(12, 13, 0xFF0000);
  return img;
}

// The sizes include one-pixel widths and heights, where neighbours on both sides fall outside the
// picture. Whole 32-bit values are compared, so rounding in a blend of equal colours would show in
// any channel, alpha included.
TEST(Hqx, UniformPicturesStayUniformToTheBit) {
  const struct { int w, h; } sizes[] = {{1, 1}, {1, 5}, {5, 1}, {7, 3}, {16, 9}};
  const uint32_t colours[] = {0x00000000, 0xFFFFFFFF, 0xAB123456, 0x00FF00FF};
  for (const Scaler& s : kScalers)
    for (auto sz : sizes)
      for (uint32_t c : colours) {
        // The parentheses choose the count-and-value constructor; braces would ask for a list of
        // pixels.
        const Image out = run(s, Image(size_t(sz.w) * sz.h, c), sz.w, sz.h);
        ASSERT_TRUE(std::all_of(out.begin(), out.end(), [&](uint32_t p) { return p == c; }))
            << s.n << "x " << sz.w << "x" << sz.h << " colour " << std::hex << c;
      }
}

// A border that runs straight along an axis must give exactly the nearest-neighbour copy. The
// vertical one lies between columns 4 and 5, the horizontal one between rows 3 and 4.
TEST(Hqx, StraightBordersStaySharp) {
  const int w = 12, h = 10;
  Image vertical(w * h), horizontal(w * h), box(w * h, 0x000000);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      vertical[y * w + x] = x < 5 ? 0x2040A0 : 0xF0E010;
      horizontal[y * w + x] = y < 4 ? 0xFF0000 : 0x00FFFF;
      if (x >= 3 && x < 9 && y >= 2 && y < 8) box[y * w + x] = 0xFFFFFF;
    }
  for (const Scaler& s : kScalers) {
    EXPECT_EQ(run(s, vertical, w, h), nearest(vertical, w, h, s.n)) << s.n << "x vertical";
    EXPECT_EQ(run(s, horizontal, w, h), nearest(horizontal, w, h, s.n)) << s.n << "x horizontal";
    // A box: only the blocks at and around its four corners may soften.
    const Image out = run(s, box, w, h), ref = nearest(box, w, h, s.n);
    for (int y = 0; y < h * s.n; ++y)
      for (int x = 0; x < w * s.n; ++x) {
        const int sx = x / s.n, sy = y / s.n;
        // The box's corner pixels sit at columns 3 and 8 and rows 2 and 7. A block is exempt if it
        // is within one source pixel of a corner on both axes. At 2x, output (4,3) is source (2,1)
        // and exempt; output (10,3) is source (5,1), two columns from the nearest corner, and must
        // match.
        const bool nearCorner = (std::abs(sx - 3) <= 1 || std::abs(sx - 8) <= 1) &&
                                (std::abs(sy - 2) <= 1 || std::abs(sy - 7) <= 1);
        if (!nearCorner) {
          ASSERT_EQ(out[y * w * s.n + x], ref[y * w * s.n + x]) << s.n << "x box at " << x << "," << y;
        }
      }
  }
}

TEST(Hqx, DiagonalLineBecomesSmooth) {
  const int w = 12, h = 12;
  const uint32_t on = 0xFFFFFF, off = 0x000000;
  Image line(w * h, off);
  for (int i = 0; i < w; ++i) line[i * w + i] = on;

  // 2x: the pixels on the line stay white along its axis and the corners beside it are mid-way
  // blends.
  const Image out = run(kScalers[0], line, w, h);
  // Two source pixels are left out at either end, away from the border where repeated edge pixels
  // change the pattern around the line.
  for (int i = 2; i < w - 2; ++i) {
    // The block of source pixel i starts at output row 2i and column 2i in rows of 2w pixels: for
    // i = 2 that is index 4 * 24 + 4 = 100.
    EXPECT_EQ(out[(2 * i) * 2 * w + 2 * i], on);
    EXPECT_EQ(out[(2 * i + 1) * 2 * w + 2 * i + 1], on);
    // The other two pixels of the block, top right and bottom left, are the ones beside the line.
    for (uint32_t p : {out[(2 * i) * 2 * w + 2 * i + 1], out[(2 * i + 1) * 2 * w + 2 * i]}) {
      EXPECT_GT(channel(p, 1), 0x40) << i;
      EXPECT_LT(channel(p, 1), 0xC0) << i;
    }
  }
  // Every scale: the line's centre moves about one sub-pixel per output row. A nearest-neighbour
  // copy would stand still for n - 1 rows and then jump by n.
  for (const Scaler& s : kScalers) {
    const Image big = run(s, line, w, h);
    const int bw = w * s.n;
    // Brightness-weighted mean column of one output row: values 0, 255, 255, 0 give 1.5. The row
    // must hold some light, or the division is 0 / 0 and the comparisons below fail.
    auto centre = [&](int y) {
      double sum = 0, weighted = 0;
      for (int x = 0; x < bw; ++x) {
        const int v = channel(big[y * bw + x], 1);
        sum += v;
        weighted += double(v) * x;
      }
      return weighted / sum;
    };
    // Both rows compared stay two source rows away from the top and bottom: at 3x, y runs from 6
    // to 28 and centre() reads row 29 at most.
    for (int y = 2 * s.n; y + 1 < (h - 2) * s.n; ++y) {
      const double step = centre(y + 1) - centre(y);
      EXPECT_GT(step, 0.5) << s.n << "x row " << y;
      EXPECT_LT(step, 1.5) << s.n << "x row " << y;
    }
  }
}

// No direction may be favoured: scaling a turned picture and turning the result back must give the
// plain result. The unequal sides make a mix-up of width and height visible.
TEST(Hqx, OutputIsSymmetricUnderTransposeAndMirror) {
  const int w = 24, h = 20;
  const Image img = mixedFixture(w, h);
  for (const Scaler& s : kScalers) {
    const Image out = run(s, img, w, h);
    // The sizes swap twice. At 2x the 24x20 picture goes in as 20x24, comes out as 40x48, and is
    // turned back to 48x40.
    EXPECT_EQ(transpose(run(s, transpose(img, w, h), h, w), h * s.n, w * s.n), out) << s.n << "x";
    EXPECT_EQ(mirror(run(s, mirror(img, w, h), w, h), w * s.n, h * s.n), out) << s.n << "x";
  }
}

// Blends are weighted averages, so no channel may leave the range of the 3x3 source pixels around
// it. A carry from one packed channel into the next would break this.
TEST(Hqx, EveryOutputPixelStaysWithinItsNeighbourhoodsRange) {
  const int w = 17, h = 13;
  std::mt19937 rng(1234);
  Image img(w * h);
  // Few colours, so that similar and different neighbours both occur, plus random alpha.
  const uint32_t palette[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x7F8081};
  // The palette entries have a zero top byte, so the OR sets alpha without touching the colour.
  for (auto& p : img) p = palette[rng() % 7] | (rng() & 0xFF000000u);
  for (const Scaler& s : kScalers) {
    const Image out = run(s, img, w, h);
    for (int y = 0; y < h * s.n; ++y)
      for (int x = 0; x < w * s.n; ++x) {
        const int sx = x / s.n, sy = y / s.n;
        const uint32_t centre = img[sy * w + sx], p = out[y * w * s.n + x];
        ASSERT_EQ(p >> 24, centre >> 24) << "alpha comes from the centre";
        for (int c = 0; c < 3; ++c) {
          // The range starts inverted, so the first neighbour sets both ends.
          int lo = 255, hi = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              // Clamping repeats the edge pixels as the scaler does: at sx = 0, dx = -1 reads
              // column 0 again.
              const int nx = std::clamp(sx + dx, 0, w - 1), ny = std::clamp(sy + dy, 0, h - 1);
              lo = std::min(lo, channel(img[ny * w + nx], c));
              hi = std::max(hi, channel(img[ny * w + nx], c));
            }
          ASSERT_GE(channel(p, c), lo) << s.n << "x at " << x << "," << y;
          ASSERT_LE(channel(p, c), hi) << s.n << "x at " << x << "," << y;
        }
      }
  }
}

TEST(Hqx, SinglePixelRowsAndColumns) {
  // One pixel wide (or high): the repeated border makes every change a straight border, so the
  // result is exactly the nearest-neighbour copy.
  const Image strip = {0x000000, 0xFFFFFF, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x000000, 0x123456};
  const int len = static_cast<int>(strip.size());
  for (const Scaler& s : kScalers) {
    EXPECT_EQ(run(s, strip, 1, len), nearest(strip, 1, len, s.n)) << s.n << "x column";
    EXPECT_EQ(run(s, strip, len, 1), nearest(strip, len, 1, s.n)) << s.n << "x row";
    // The braces make a picture of one pixel, whose neighbours are all copies of itself.
    EXPECT_EQ(run(s, {0x55AA33CC}, 1, 1), nearest({0x55AA33CC}, 1, 1, s.n)) << s.n << "x 1x1";
  }
}

TEST(Hqx, RowStrideFormsMatchPackedForms) {
  // The two paddings differ, so using one stride in place of the other cannot go unnoticed.
  const int w = 24, h = 20, srcPad = 3, destPad = 5;
  const Image img = mixedFixture(w, h);
  for (const Scaler& s : kScalers) {
    const Image packed = run(s, img, w, h);
    const int sw = w + srcPad, dw = w * s.n + destPad;
    // The padding holds a colour foreign to the picture; reading it as a right-hand neighbour
    // would alter the last column.
    Image src(size_t(sw) * h, 0xCAFEF00D);
    for (int y = 0; y < h; ++y) std::copy_n(&img[y * w], w, &src[y * sw]);
    Image dest(size_t(dw) * h * s.n, 0x5EAF00D5);
    // Strides are in bytes, hence the factor 4: at 2x, 27 source pixels make 108 bytes and 53
    // destination pixels make 212.
    s.strided(src.data(), sw * 4, dest.data(), dw * 4, w, h);
    for (int y = 0; y < h * s.n; ++y)
      for (int x = 0; x < dw; ++x) {
        // Columns past the scaled width are padding and must keep the fill value.
        const uint32_t want = x < w * s.n ? packed[y * w * s.n + x] : 0x5EAF00D5;
        ASSERT_EQ(dest[y * dw + x], want) << s.n << "x at " << x << "," << y;
      }
    // Packed strides through the stride form give the packed result.
    Image same(packed.size());
    Image copy = img;
    s.strided(copy.data(), w * 4, same.data(), w * s.n * 4, w, h);
    EXPECT_EQ(same, packed);
  }
}

TEST(Hqx, BadArgumentsLeaveTheOutputAlone) {
  // 256 pixels hold a 4x4 picture even at 4x, so a call that wrongly went ahead would show as
  // changed pixels rather than as an overrun.
  Image src(16, 0x112233), dest(16 * 16, 0x77777777);
  const Image untouched = dest;
  for (const Scaler& s : kScalers) {
    s.packed(nullptr, dest.data(), 4, 4);
    s.packed(src.data(), nullptr, 4, 4);
    s.packed(src.data(), dest.data(), 0, 4);
    s.packed(src.data(), dest.data(), 4, -1);
    // A row of 4 pixels needs 16 bytes and this stride gives 12.
    s.strided(src.data(), 4 * 4 - 4, dest.data(), 4 * 4 * s.n, 4, 4);  // source rows too short
    s.strided(src.data(), 4 * 4, dest.data(), 4 * 4 * s.n - 4, 4, 4);  // dest rows too short
    s.strided(src.data(), 4 * 4 + 2, dest.data(), 4 * 4 * s.n, 4, 4);  // not whole pixels
    s.strided(src.data(), 4 * 4, dest.data(), 4 * 4 * s.n, -3, 4);
    EXPECT_EQ(dest, untouched) << s.n << "x";
  }
}

TEST(Hqx, SameInputSameOutputAcrossCallsAndThreads) {
  // No hqxInit here: the tables are built on first use, by whichever thread gets there first.
  const int w = 24, h = 20;
  const Image img = mixedFixture(w, h);
  // Sized before the threads start, so each one assigns its own element and the vector never
  // reallocates under them.
  std::vector<Image> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { results[t] = run(kScalers[t % 3], img, w, h); });
  for (auto& t : threads) t.join();
  // Explicit initialisation after the scalers have run must not change their results.
  hqxInit();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], run(kScalers[t % 3], img, w, h)) << t;
}

TEST(Hqx, OutputMatchesTheRecordedChecksums) {
  // Checksums of the output on fixed pictures, recorded from the first, unoptimised scaler: the
  // fast paths must give exactly the same pixels.
  struct Want {
    // Must equal the name in hqxpics::all() at the same position; the hashes are found by index,
    // with hash[n - 2] for scale n.
    const char* picture;
    uint64_t hash[3];  // 2x, 3x, 4x
  };
  const Want wants[] = {
      {"sprites320x240", {0xb4199cd76d50174cull, 0x9cddda231a0b9379ull, 0x2884ef50631c4fddull}},
      {"sprites77x53", {0x96c26d68477c8da7ull, 0xa9341f27d6383d9eull, 0xd55f5e2795d3acfcull}},
      {"sprites130x9", {0xbdc70b18ac4e4c0cull, 0x0b57955b950847f8ull, 0xe7f3e4d329f42815ull}},
      {"noise67x41", {0x7eae7280015ff729ull, 0xb5731e56647765ebull, 0x1c24b4fce7834ef6ull}},
      {"palette33x29", {0x80dd4d5d6736ca1bull, 0x467e0ff72e99d37dull, 0x2176fc7bc60e3dfaull}},
      {"palette1x19", {0x4ba2ef6c28ace083ull, 0xd9ac47c1650bd3edull, 0xa0e7a21d68052f83ull}},
      {"palette23x1", {0xfd59339d7aec76abull, 0x05648f5a063d1f85ull, 0xa72c0ac01147a4a3ull}},
      {"palette2x2", {0x2129f8b52e11a673ull, 0x14b812fa9d0b067bull, 0xe8826c5c02f86043ull}},
      {"limits65x37", {0x900b0e281ca03343ull, 0xb4690b8b35c77496ull, 0xaca9a2fcdbb06150ull}},
  };
  const auto pics = hqxpics::all();
  // Checked first because the loop indexes wants by the picture's position.
  ASSERT_EQ(pics.size(), std::size(wants));
  for (size_t k = 0; k < pics.size(); ++k) {
    ASSERT_EQ(pics[k].name, wants[k].picture);
    // The hash covers all four bytes of a pixel, so a change in alpha alone also fails. Changing a
    // picture's seed, size or drawing code makes its recorded values invalid.
    for (const Scaler& s : kScalers)
      EXPECT_EQ(hqxpics::fnv1a(run(s, pics[k].px, pics[k].w, pics[k].h)), wants[k].hash[s.n - 2])
          << std::hex << pics[k].name << " " << s.n << "x";
  }
}

TEST(Rgb565, ExpandsToTheHighBitsAndRoundTripsEveryValue) {
  std::vector<uint16_t> all(65536);
  // The counter is an int because a uint16_t would wrap to 0 and never reach 65536.
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<uint16_t>(i);
  std::vector<uint32_t> wide(all.size());
  std::vector<uint16_t> back(all.size());
  rgb565ToRgb32(all.data(), 65536, wide.data());
  rgb32ToRgb565(wide.data(), 65536, back.data());
  EXPECT_EQ(back, all);
  // Five red bits become the top five of eight, 31 << 3 = 0xF8, and six green bits give 63 << 2 =
  // 0xFC. The low bits stay zero, so white widens to 0xF8FCF8.
  EXPECT_EQ(wide[0xF800], 0xF80000u);
  EXPECT_EQ(wide[0x07E0], 0x00FC00u);
  EXPECT_EQ(wide[0x001F], 0x0000F8u);
  EXPECT_EQ(wide[0xFFFF], 0xF8FCF8u);

  // Packing keeps the top bits of each channel and ignores the top byte.
  const uint32_t in[] = {0xFFFFFFFF, 0x00070307, 0xAB0800FF};
  uint16_t out[3] = {};
  rgb32ToRgb565(in, 3, out);
  EXPECT_EQ(out[0], 0xFFFF);
  // 7 >> 3 and 3 >> 2 are both 0: these are the largest channel values that vanish.
  EXPECT_EQ(out[1], 0x0000);
  // Red 0x08 keeps one bit, 1 << 11 = 0x0800, and blue 0xFF gives 0x1F; the top byte 0xAB leaves
  // no trace.
  EXPECT_EQ(out[2], 0x081F);

  uint16_t keep = 0x1234;
  uint32_t keep32 = 0x12345678;
  // A zero count, a negative count and a null source must each leave the destination as it was.
  rgb565ToRgb32(all.data(), 0, &keep32);
  rgb32ToRgb565(in, -5, &keep);
  rgb565ToRgb32(nullptr, 3, &keep32);
  EXPECT_EQ(keep, 0x1234);
  EXPECT_EQ(keep32, 0x12345678u);
}

TEST(Rgb565, FlatPictureSurvivesTheScalingPipeline) {
  // The runner's path: 565 -> 32 bit -> hq2x -> 565.
  const int w = 9, h = 5;
  // Both axes double, hence w * h * 4. 0xA5A5 widens to 0xA0B428, and flat input must come through
  // scaling unchanged for it to pack back to the same value.
  std::vector<uint16_t> pic(w * h, 0xA5A5), out565(w * h * 4);
  Image wide(w * h), scaled(w * h * 4);
  rgb565ToRgb32(pic.data(), w * h, wide.data());
  hq2x_32(wide.data(), scaled.data(), w, h);
  rgb32ToRgb565(scaled.data(), w * h * 4, out565.data());
  EXPECT_TRUE(std::all_of(out565.begin(), out565.end(), [](uint16_t p) { return p == 0xA5A5; }));
}

}  // namespace
