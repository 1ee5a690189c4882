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

// A picture the renderer samples, rows top-down. RGBA8888 pictures are kept as given; RGB565 ones too (an
// upload is a copy, and the renderer reads them directly), with an RGBA copy made only when asked for.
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
  // RGBA8888 bytes (for an RGB565 picture a converted copy, made again after each upload). UI thread.
  const uint8_t* rgba() const;
  // The RGB565 pixels of an RGB565 picture; null for RGBA8888.
  const uint16_t* rgb565() const { return fmt_ == PixelFormat::RGB565 ? px565_.data() : nullptr; }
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
  std::vector<uint8_t> px_;        // RGBA8888 pictures
  std::vector<uint16_t> px565_;    // RGB565 pictures
  mutable std::vector<uint8_t> rgbaCopy_;
  mutable uint64_t rgbaCopyVersion_ = 0;
};

// RGB565 rows to RGBA8888 (R G B A bytes), n pixels.
void rgb565ToRgba(const uint16_t* src, uint8_t* dst, size_t n);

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
