// What the session and the runner need of the screen layer: pictures, the display mode and picture
// writes. The screen layer implements it and registers itself with the session manager.
#pragma once
#include <cstdint>
#include <string>

typedef void (*StateCallback)(bool, void*);

namespace emu {

class Screen {
 public:
  virtual ~Screen() = default;
  // UI thread: a new picture with its own size; null changes nothing.
  virtual void setVideoData(const uint16_t* picture, int width, int height) = 0;
  // UI thread: the display mode.
  virtual void setMode(int mode) = 0;
  // Any thread: write the next shown picture as a thumbnail under name (relative to the writable path);
  // the completion gets true when the write failed.
  virtual void savePngNextFrame(const std::string& name, StateCallback done) = 0;
};

}  // namespace emu
