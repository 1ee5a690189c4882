/*
 * Checks how Bitmap decodes PNG and JPEG bytes and encodes PNG, on good, damaged and random input.
 * The helpers build inputs in memory: rawPng and jpeg call libpng and libjpeg directly, so the
 * decoder also meets data that Bitmap's own encoder did not make, while sample gives a small
 * picture with known pixels. The tests then compare pixels channel by channel or as whole buffers,
 * and expect a refused input to leave the bitmap empty. Pixels are packed as 0xRRGGBBAA
 * throughout.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "android/alog.h"
#include "engine/bitmap.h"

using namespace pf;

namespace {

// libpng calls this for each piece of output; the io pointer is the vector handed to
// png_set_write_fn, and the bytes are appended to it.
void pngWrite(png_structp p, png_bytep d, png_size_t n) {
  auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
  v->insert(v->end(), d, d + n);
}

// Encodes rows of a given libpng colour type directly, for inputs our encoder never writes.
std::vector<uint8_t> rawPng(int w, int h, int type, int depth, const std::vector<uint8_t>& rows,
                            const std::vector<png_color>& palette = {}, const std::vector<uint8_t>& trns = {}) {
  std::vector<uint8_t> out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // libpng reports an error by jumping back to this point, where the structs are freed and an
  // empty vector is returned.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return {};
  }
  png_set_write_fn(p, &out, pngWrite, nullptr);
  png_set_IHDR(p, info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(p, info, palette.data(), int(palette.size()));
  // For a palette picture, tRNS holds one alpha per palette entry, starting at index 0.
  if (!trns.empty()) png_set_tRNS(p, info, trns.data(), int(trns.size()), nullptr);
  png_write_info(p, info);
  // The rows must be packed without padding and h must not be zero: 4 bytes with h = 2 give a
  // stride of 2.
  size_t stride = rows.size() / h;
  for (int y = 0; y < h; ++y) png_write_row(p, const_cast<uint8_t*>(rows.data() + y * stride));
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

// Encodes a w x h picture of a single colour. Flat colour keeps the loss of JPEG small, so a test
// can compare a pixel within a narrow tolerance.
std::vector<uint8_t> jpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int x = 0; x < w; ++x) {
    row[3 * x] = r;
    row[3 * x + 1] = g;
    row[3 * x + 2] = b;
  }
  // The same row buffer is written for every scan line; libjpeg advances next_scanline, which ends
  // the loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&c, &rp, 1);
  }
  jpeg_finish_compress(&c);
  // The bytes are copied out first, because jpeg_mem_dest allocated buf with malloc and the caller
  // has to free it.
  std::vector<uint8_t> out(buf, buf + len);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

// Alpha runs from 40 to 208, so no pixel is opaque and a lost alpha channel shows up. Pixel (2,
// 3), for example, is red 72, green 180, blue 128, alpha 40 + 2 * 3 * 7 = 82.
Bitmap sample() {
  Bitmap b(7, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) b.setPixel(x, y, (uint32_t(x * 36) << 24) | (uint32_t(y * 60) << 16) | (0x80u << 8) | uint32_t(40 + x * y * 7));
  return b;
}

}  // namespace

TEST(BitmapTest, InputTable) {
  Bitmap good = sample();
  std::vector<uint8_t> png = good.encodePng(true);
  std::vector<uint8_t> truncated(png.begin(), png.begin() + long(png.size() / 2));
  std::vector<png_color> pal = {{255, 0, 0}, {0, 0, 255}};
  std::vector<uint8_t> palRows = {0, 1, 1, 0};  // 2 x 2, 8-bit indices
  std::vector<uint8_t> grayRows = {0, 128, 255, 64};
  std::vector<uint8_t> jpg = jpeg(16, 8, 200, 40, 40);
  std::vector<uint8_t> cutJpg(jpg.begin(), jpg.begin() + long(jpg.size() * 2 / 3));
  std::string text = "<html>not found</html>";
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    int w, h;
    uint32_t px00;     // expected first pixel (checked when ok)
    int tolerance;
  } rows[] = {
      {"rgba png", png, true, 7, 5, good.pixel(0, 0), 0},
      {"palette png with tRNS", rawPng(2, 2, PNG_COLOR_TYPE_PALETTE, 8, palRows, pal, {255, 128}), true, 2, 2, 0xff0000ffu, 0},
      {"gray png", rawPng(2, 2, PNG_COLOR_TYPE_GRAY, 8, grayRows), true, 2, 2, 0x000000ffu, 0},
      {"jpeg", jpg, true, 16, 8, 0xc82828ffu, 6},
      {"truncated png", truncated, false, 0, 0, 0, 0},
      {"truncated jpeg", cutJpg, false, 0, 0, 0, 0},
      {"not an image", std::vector<uint8_t>(text.begin(), text.end()), false, 0, 0, 0, 0},
      {"empty", {}, false, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bitmap b;
    // Made before the decode so that the log line of a refusal is caught.
    LogTap tap;
    EXPECT_EQ(b.decode(r.bytes), r.ok);
    if (!r.ok) {
      EXPECT_TRUE(b.empty());
      EXPECT_GT(tap.count("pf"), 0);
      continue;
    }
    ASSERT_EQ(b.width(), r.w);
    ASSERT_EQ(b.height(), r.h);
    // Channels are compared one at a time, c = 0 being red (shift 24) and c = 3 alpha (shift 0),
    // so the JPEG row may be off by 6 in each.
    uint32_t p = b.pixel(0, 0);
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(int((p >> (24 - 8 * c)) & 0xff), int((r.px00 >> (24 - 8 * c)) & 0xff), r.tolerance) << c;
  }
  // The table looks only at pixel (0, 0), which uses palette index 0 with alpha 255; this second
  // decode reaches an entry that is translucent.
  Bitmap pal2;
  ASSERT_TRUE(pal2.decode(rawPng(2, 2, PNG_COLOR_TYPE_PALETTE, 8, palRows, pal, {255, 128})));
  EXPECT_EQ(pal2.pixel(1, 0), 0x0000ff80u);  // index 1 with its tRNS alpha
}

TEST(BitmapTest, PngRoundTripWithAndWithoutAlpha) {
  Bitmap b = sample();
  Bitmap back;
  ASSERT_TRUE(back.decode(b.encodePng(true)));
  EXPECT_EQ(back.bytes(), b.bytes());
  // Without alpha the colours must survive unchanged and alpha must read 255: pixel (0, 0) goes in
  // as 0x00008028 and comes back as 0x000080ff.
  ASSERT_TRUE(back.decode(b.encodePng(false)));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(back.pixel(x, y), (b.pixel(x, y) & 0xffffff00u) | 0xff);
  EXPECT_TRUE(Bitmap().encodePng().empty());
  EXPECT_FALSE(b.savePng("/nonexistent-dir/x.png"));
  // back still holds the picture decoded above, so this also shows that a failed load empties the
  // bitmap.
  EXPECT_FALSE(back.load("/nonexistent-dir/x.png"));
  EXPECT_TRUE(back.empty());
}

// Truncations at every length and random corruptions: never a crash, a false result or a sane picture.
TEST(BitmapTest, FuzzTruncatedAndRandomBytes) {
  std::vector<std::vector<uint8_t>> seeds = {sample().encodePng(true), jpeg(24, 16, 10, 200, 30)};
  // The fixed seed makes the same mutations on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  int decoded = 0;
  for (auto& seed : seeds) {
    // The step grows with the length: every cut from 0 to 16 bytes, then 18, 20 and so on, and
    // from 32 in steps of 3. Either result of decode is accepted here.
    for (size_t n = 0; n < seed.size(); n += 1 + n / 16) {
      Bitmap b;
      if (b.decode(seed.data(), n)) ++decoded;
    }
    for (int i = 0; i < 600; ++i) {
      std::vector<uint8_t> m = seed;
      // One to eight bytes are overwritten. A position may be drawn twice or get its old value
      // back, so some copies can still decode.
      int flips = 1 + int(rng() % 8);
      for (int k = 0; k < flips; ++k) m[rng() % m.size()] = uint8_t(rng());
      Bitmap b;
      if (b.decode(m)) {
        ++decoded;
        EXPECT_EQ(b.bytes().size(), size_t(b.width()) * b.height() * 4);
      }
    }
  }
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> junk(rng() % 256);
    for (auto& c : junk) c = uint8_t(rng());
    // Even rounds with at least 8 bytes get the PNG signature; the others get the JPEG start bytes
    // if they have room for three. Shorter junk, the empty one included, stays as drawn.
    if (i % 2 == 0 && junk.size() >= 8) {
      const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
      memcpy(junk.data(), sig, 8);
    } else if (junk.size() >= 3) {
      junk[0] = 0xff; junk[1] = 0xd8; junk[2] = 0xff;
    }
    Bitmap b;
    EXPECT_FALSE(b.decode(junk));
  }
  SUCCEED() << decoded << " mutated inputs still decoded";
}

TEST(BitmapTest, HugeDeclaredSizeIsRefused) {
  // A valid header claiming 20000 x 20000 pixels, and nothing behind it.
  std::vector<uint8_t> png = sample().encodePng(true);
  // Signature (8), length (4), type (4), IHDR data (13) and CRC (4) make 33 bytes, so the writes
  // below stay inside the buffer.
  ASSERT_GT(png.size(), 33u);
  auto put32 = [&](size_t at, uint32_t v) {
    png[at] = uint8_t(v >> 24); png[at + 1] = uint8_t(v >> 16); png[at + 2] = uint8_t(v >> 8); png[at + 3] = uint8_t(v);
  };
  // Width sits at offset 16 and height at 20, both big-endian: 20000 is written as 00 00 4E 20.
  // The CRC stays the one computed for 7 x 5.
  put32(16, 20000);
  put32(20, 20000);
  Bitmap b;
  EXPECT_FALSE(b.decode(png));  // the CRC or the size check, never a 1.6 GB allocation
}
