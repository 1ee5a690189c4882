// Conversions between the cores' RGB565 pictures and the scaler's 32-bit pixels.
//
// 565 -> 32: blue lands in bits 3-7, green in bits 10-15, red in bits 19-23, the low bits of
// each channel and the top byte are zero. 32 -> 565 keeps the top bits of each channel, so a
// picture survives the round trip unchanged. A count of 0 or less, or a null pointer, does nothing.
#pragma once

#include <cstdint>

void rgb565ToRgb32(const uint16_t* src, int count, uint32_t* dest);
void rgb32ToRgb565(const uint32_t* src, int count, uint16_t* dest);
