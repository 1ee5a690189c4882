// Stand-in for the 2D engine's textures and texture cache.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/geom.h"
#include "engine/ref.h"

namespace pf {

class Bitmap;

enum class PixelFormat { RGB565, RGBA8888 };

inline int bytesPerPixel(PixelFormat f) { return f == PixelFormat::RGB565 ? 2 : 4; }

// A picture the renderer samples. Pixels are kept as RGBA8888 whatever the upload format, rows top-down.
class Tex : public Ref {
 public:
  // data holds w*h pixels of the format, rows tightly packed (null: transparent black). content is the used
  // part in pixels from the top-left (zero: the whole picture). Null on bad sizes.
  static Tex* create(PixelFormat fmt, const void* data, int w, int h, Size content = Size());
  static Tex* create(const Bitmap& bmp);

  // Re-uploads the whole picture; the size may change. False (texture unchanged) on bad arguments.
  bool reset(PixelFormat fmt, const void* data, int w, int h, Size content = Size());
  // In-place update of a sub-rectangle (x, y from the top-left), data in this texture's format, tightly packed.
  bool update(const void* data, int x, int y, int w, int h);

  PixelFormat format() const { return fmt_; }
  int pixelsWide() const { return w_; }
  int pixelsHigh() const { return h_; }
  Size contentSize() const { return content_; }
  // Smooth (bilinear, default) or nearest sampling.
  void setSmooth(bool on) { smooth_ = on; }
  bool smooth() const { return smooth_; }
  const uint8_t* rgba() const { return px_.data(); }
  uint32_t pixel(int x, int y) const;  // 0xRRGGBBAA
  // Bumped by every upload, so users can tell when the picture changed.
  uint64_t version() const { return version_; }
  // Every pixel fully opaque (RGB565 always): lets the renderer skip blending.
  bool opaque() const { return opaque_; }

 private:
  Tex() = default;
  int w_ = 0, h_ = 0;
  Size content_;
  PixelFormat fmt_ = PixelFormat::RGBA8888;
  bool smooth_ = true;
  bool opaque_ = false;
  void scanOpaque();
  uint64_t version_ = 0;
  std::vector<uint8_t> px_;
};

// UI thread. Holds one reference to each texture under its key.
class TexCache {
 public:
  static TexCache& shared();
  // Keeps an existing entry under the key: returns it and ignores the bitmap.
  Tex* add(const Bitmap& bmp, const std::string& key);
  // Loads the file (resolved through the search paths) under its name as key; null and a log line on failure.
  Tex* add(const std::string& path);
  Tex* get(const std::string& key) const;
  bool remove(const std::string& key);
  void clear();
  size_t size() const { return map_.size(); }
  ~TexCache();

 private:
  std::map<std::string, Tex*> map_;
};

}  // namespace pf
