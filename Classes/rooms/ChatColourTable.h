// The chat colours every chat view shares (the barrage and the room chat).
#pragma once
#include <cstdint>


// Chat text colours (red, green, blue); received indexes outside the table use entry 6.
constexpr uint8_t ChatColourTable[9][3] = {{104, 58, 123}, {0, 46, 114},   {227, 3, 128},
                                           {0, 16, 233},   {0, 152, 67},   {250, 240, 0},
                                           {255, 255, 255}, {255, 255, 0}, {255, 0, 0}};

inline int chatColourIndex(int index) { return index >= 0 && index <= 8 ? index : 6; }
