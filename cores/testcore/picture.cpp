/*
 * Draws the test core's screen into an RGB565 buffer and saves such a buffer as a PNG. The picture
 * is painted back to front from one frame's input: background, frame number, key bars, then
 * markers, so later parts cover earlier ones. Positions other than the markers' follow from
 * layoutFor, and the drawing goes through fillRect, which clips. Saving is separate: writePng
 * scales and converts, encodePng drives libpng.
 */
#include "picture.h"

#include <png.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

namespace tc {
namespace {

// 3x5 digits, row-major, top row in the high bits.
const uint16_t kDigits[10] = {
    0x7B6F,  // 111 101 101 101 111
    0x2C97,  // 010 110 010 010 111
    0x73E7,  // 111 001 111 100 111
    0x73CF,  // 111 001 111 001 111
    0x5BC9,  // 101 101 111 001 001
    0x79CF,  // 111 100 111 001 111
    0x79EF,  // 111 100 111 101 111
    0x7249,  // 111 001 001 001 001
    0x7BEF,  // 111 101 111 101 111
    0x7BCF,  // 111 101 111 001 111
};

const uint16_t kPortColours[kPorts] = {0xF800, 0x07E0, 0x3A7F, 0xFFE0};
const uint16_t kUnlit = 0x2104;
const uint16_t kBlack = 0x0000;
const uint16_t kWhite = 0xFFFF;

// Clips to the picture before writing, so callers may pass negative or oversized positions. A
// rectangle fully outside gives empty loops: x = -1 with rw = 1 makes x1 = 0.
void fillRect(uint16_t* pix, int w, int h, int x, int y, int rw, int rh, uint16_t c) {
  int x0 = std::max(0, x), y0 = std::max(0, y);
  int x1 = std::min(w, x + rw), y1 = std::min(h, y + rh);
  for (int yy = y0; yy < y1; ++yy) {
    uint16_t* row = pix + static_cast<size_t>(yy) * w;
    for (int xx = x0; xx < x1; ++xx) row[xx] = c;
  }
}

}  // namespace

uint16_t portColour(int port) { return kPortColours[port & 3]; }

// For h = 224 this gives digitScale 3, bandH 19, barH 5, barsTop 200, markerSize 11 and maxY 188.
// At h = 16 barsTop is 0, so maxY is raised to minY (9) to keep the range from inverting.
Layout layoutFor(int w, int h) {
  Layout l;
  l.digitScale = std::max(1, h / 72);
  l.bandH = 5 * l.digitScale + 4;
  l.barH = std::max(3, h / 40);
  l.barsTop = h - kPorts * (l.barH + 1);
  l.markerSize = std::max(6, h / 20);
  l.minX = 0;
  l.maxX = std::max(0, w - l.markerSize);
  l.minY = l.bandH;
  l.maxY = std::max(l.minY, l.barsTop - 1 - l.markerSize);
  return l;
}

void drawPicture(uint16_t* pix, int w, int h, const PictureInput& in) {
  const Layout l = layoutFor(w, h);
  // Background: a mid-dark colour taken from the hash, so any divergence shows.
  uint16_t r = 4 + ((in.hash >> 3) & 15), g = 8 + ((in.hash >> 17) & 31), b = 4 + ((in.hash >> 29) & 15);
  // The masks hold red and blue within 4-19 of 31 and green within 8-39 of 63, so the background
  // is never black or white.
  fillRect(pix, w, h, 0, 0, w, h, static_cast<uint16_t>((r << 11) | (g << 5) | b));

  // Frame number, white on black, top-left.
  char text[16];
  int n = snprintf(text, sizeof text, "%d", in.frame);
  const int s = l.digitScale;
  fillRect(pix, w, h, 0, 0, n * 4 * s + 3 * s, l.bandH, kBlack);
  for (int i = 0; i < n; ++i) {
    int d = text[i] - '0';
    if (d < 0 || d > 9) continue;  // the minus sign of a negative frame is left out
    int ox = 2 + i * 4 * s;
    // Bit 14 is the top-left font pixel: row 1, column 2 tests bit 14 - 5 = 9.
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if (kDigits[d] & (1u << (14 - (row * 3 + col))))
          fillRect(pix, w, h, ox + col * s, 2 + row * s, s, s, kWhite);
  }

  // One bar per port, 32 cells for the 32 key bits, bit 0 on the left.
  const int cellW = std::max(1, w / 32);
  for (int p = 0; p < kPorts; ++p) {
    int y = l.barsTop + p * (l.barH + 1);
    fillRect(pix, w, h, 0, y - 1, w, 1, kBlack);
    for (int bit = 0; bit < 32; ++bit) {
      uint16_t c = (in.keys[p] >> bit) & 1u ? kPortColours[p] : kUnlit;
      fillRect(pix, w, h, bit * cellW, y, cellW > 2 ? cellW - 1 : cellW, l.barH, c);
    }
  }

  // Markers with a black rim, moved by each port's d-pad.
  for (int p = 0; p < kPorts; ++p) {
    fillRect(pix, w, h, in.mx[p] - 1, in.my[p] - 1, l.markerSize + 2, l.markerSize + 2, kBlack);
    fillRect(pix, w, h, in.mx[p], in.my[p], l.markerSize, l.markerSize, kPortColours[p]);
  }
}

// The libpng part on its own: the file is opened and closed by the caller, outside the longjmp's reach.
static bool encodePng(FILE* f, png_bytep* rows, int w, int h) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = false;  // survives the longjmp of a libpng error
  if (png && info) {
    // With null handlers libpng reports an error by jumping back here with a nonzero result, which
    // skips to the cleanup. The jump target must be set before the first write call.
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, f);
      png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      png_write_image(png, rows);
      png_write_end(png, nullptr);
      ok = true;
    }
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  return ok;
}

bool writePng(const char* path, const uint16_t* pix, int w, int h, int outW, int outH) {
  if (!path || !pix || w <= 0 || h <= 0 || outW <= 0 || outH <= 0) return false;
  std::vector<uint8_t> rgb(static_cast<size_t>(outW) * outH * 3);
  for (int y = 0; y < outH; ++y) {
    // Rounding down keeps sy below h: from h = 224 to outH = 90, row 89 reads row 221. The long
    // long keeps the product from overflowing int.
    int sy = static_cast<int>(static_cast<long long>(y) * h / outH);
    for (int x = 0; x < outW; ++x) {
      int sx = static_cast<int>(static_cast<long long>(x) * w / outW);
      uint16_t c = pix[static_cast<size_t>(sy) * w + sx];
      uint8_t* o = &rgb[(static_cast<size_t>(y) * outW + x) * 3];
      o[0] = static_cast<uint8_t>(((c >> 11) & 31) * 255 / 31);
      o[1] = static_cast<uint8_t>(((c >> 5) & 63) * 255 / 63);
      o[2] = static_cast<uint8_t>((c & 31) * 255 / 31);
    }
  }
  std::vector<png_bytep> rows(outH);
  for (int y = 0; y < outH; ++y) rows[y] = &rgb[static_cast<size_t>(y) * outW * 3];

  FILE* f = fopen(path, "wb");
  if (!f) return false;
  bool ok = encodePng(f, rows.data(), outW, outH);
  // fclose flushes buffered data, so a write error may show only here; it counts as failure and
  // the partial file is removed.
  if (fclose(f) != 0) ok = false;
  if (!ok) remove(path);
  return ok;
}

}  // namespace tc
