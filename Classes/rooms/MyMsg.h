// One received chat text on its way to the barrage, and the chat colours every chat view shares.
#pragma once
#include <cstdint>
#include <string>

struct MyMsg {
  std::string title;     // the sender's level title, empty when the sender is not in the room
  std::string name;      // the sender's user name
  std::string content;
  int32_t fromOther = 1;  // 1 when another user sent it
  int32_t color = 6;      // index into ChatColourTable
  int32_t vipType = -1;
  int32_t userId = 0;
};

// Chat text colours (red, green, blue); received indexes outside the table use entry 6.
constexpr uint8_t ChatColourTable[9][3] = {{104, 58, 123}, {0, 46, 114},   {227, 3, 128},
                                           {0, 16, 233},   {0, 152, 67},   {250, 240, 0},
                                           {255, 255, 255}, {255, 255, 0}, {255, 0, 0}};

inline int chatColourIndex(int index) { return index >= 0 && index <= 8 ? index : 6; }
