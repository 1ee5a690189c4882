// Picture and PNG helpers of the test core (internal).
#pragma once
#include <stdint.h>

namespace tc {

constexpr int kPorts = 4;
constexpr int kMinSide = 16;
constexpr int kMaxSide = 1024;

struct Layout {
  int digitScale;  // size of one font pixel
  int bandH;       // height of the frame-number band at the top
  int barH;        // height of one key bar
  int barsTop;     // first row of the key bars
  int markerSize;
  // markers stay inside [minX, maxX] x [minY, maxY] (their top-left corner)
  int minX, maxX, minY, maxY;
};

Layout layoutFor(int width, int height);

struct PictureInput {
  uint64_t hash;
  int frame;
  uint32_t keys[kPorts];
  int mx[kPorts];
  int my[kPorts];
};

// Draws the whole picture into pix (width x height, RGB565, rows top-down).
void drawPicture(uint16_t* pix, int width, int height, const PictureInput& in);

// Port colour in RGB565 (also used by tests to find bars and markers).
uint16_t portColour(int port);

// Writes pix as an 8-bit RGB PNG of outW x outH (nearest scaling). false on any failure (no file left).
bool writePng(const char* path, const uint16_t* pix, int width, int height, int outW, int outH);

}  // namespace tc
