// Stand-in for the engine's image class: RGBA8888 pictures decoded from PNG or JPEG, encoded as PNG.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pf {

class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(int w, int h);  // transparent black

  // Untrusted input: false (and a log line) on anything that is not a whole, sane PNG or JPEG; the bitmap is
  // left empty then. Pictures above 16384 on a side or 64 M pixels are refused.
  bool decode(const uint8_t* data, size_t len);
  bool decode(const std::vector<uint8_t>& bytes) { return decode(bytes.data(), bytes.size()); }
  bool load(const std::string& path);

  // PNG of the pixels (alpha false drops the alpha channel). Empty on failure.
  std::vector<uint8_t> encodePng(bool alpha = true) const;
  // Writes atomically (temporary name in the same folder, then rename). False when the folder is missing etc.
  bool savePng(const std::string& path, bool alpha = true) const;

  int width() const { return w_; }
  int height() const { return h_; }
  bool empty() const { return w_ <= 0 || h_ <= 0; }
  // Rows top-down, 4 bytes a pixel (R, G, B, A), no padding.
  const uint8_t* data() const { return px_.data(); }
  uint8_t* data() { return px_.data(); }
  std::vector<uint8_t>& bytes() { return px_; }
  const std::vector<uint8_t>& bytes() const { return px_; }
  uint32_t pixel(int x, int y) const;  // 0xRRGGBBAA, 0 outside
  void setPixel(int x, int y, uint32_t rgba);
  void reset(int w, int h);
  void clear();

 private:
  bool decodePng(const uint8_t* data, size_t len);
  bool decodeJpeg(const uint8_t* data, size_t len);
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> px_;
};

// Share of pixels whose four channels all differ by at most tol (golden-picture checks use tol 2 and
// require 0.999). 0 when the sizes differ.
double matchFraction(const Bitmap& a, const Bitmap& b, int tol = 2);

// Writes bytes to path through a temporary file and a rename; false on any failure (no file then).
bool writeFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace pf
