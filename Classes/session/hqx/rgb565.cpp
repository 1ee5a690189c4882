/*
 * Converts runs of pixels between the two formats with shifts and masks alone.
 */
#include "session/hqx/rgb565.h"

void rgb565ToRgb32(const uint16_t* src, int count, uint32_t* dest) {
  if (!src || !dest) return;
  for (int i = 0; i < count; ++i) {
    const uint32_t p = src[i];
    // 0xFFFF gives 0xF8 | 0xFC00 | 0xF80000 = 0xF8FCF8.
    dest[i] = ((p << 3) & 0xFF) | ((p & 0x7E0) << 5) | ((p & 0xF800) << 8);
  }
}

void rgb32ToRgb565(const uint32_t* src, int count, uint16_t* dest) {
  if (!src || !dest) return;
  for (int i = 0; i < count; ++i) {
    const uint32_t q = src[i];
    // The 16-bit cast cuts off the top byte, which the red term leaves unmasked.
    dest[i] = static_cast<uint16_t>(((q >> 3) & 0x1F) | (((q >> 10) & 0x3F) << 5) |
                                    ((q >> 19) << 11));
  }
}
