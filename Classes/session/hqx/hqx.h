// hq2x / hq3x / hq4x pixel-art magnification for 32-bit 0x00RRGGBB pictures.
//
// Each source pixel becomes an N x N block. Flat areas and straight borders are copied unchanged;
// diagonal edges and thin diagonal lines are smoothed by blending the block's corners with the
// neighbours the edge runs past. The top byte of every output pixel is the top byte of its source
// pixel. Edges of the picture behave as if the border pixels were repeated outwards.
//
// The scalers never allocate per pixel; each call uses a few rows of scratch memory. Calls on
// different pictures may run on different threads at the same time.
#pragma once

#include <cstdint>

// Builds the blend tables. Cheap to call again; the scalers also build them on first use.
void hqxInit(void);

// Packed forms: rows of width pixels in src, rows of width * N pixels in dest.
void hq2x_32(uint32_t* src, uint32_t* dest, int width, int height);
void hq3x_32(uint32_t* src, uint32_t* dest, int width, int height);
void hq4x_32(uint32_t* src, uint32_t* dest, int width, int height);

// Row-stride forms: rows start srcRowBytes / destRowBytes bytes apart (multiples of 4, and at
// least one row's worth). Bad sizes, strides or null pointers leave dest untouched.
void hq2x_32_rb(uint32_t* src, uint32_t srcRowBytes, uint32_t* dest, uint32_t destRowBytes,
                int width, int height);
void hq3x_32_rb(uint32_t* src, uint32_t srcRowBytes, uint32_t* dest, uint32_t destRowBytes,
                int width, int height);
void hq4x_32_rb(uint32_t* src, uint32_t srcRowBytes, uint32_t* dest, uint32_t destRowBytes,
                int width, int height);
