/*
 * Stores texture pixels in one of two vectors, chosen by format, and shares textures through a
 * keyed cache. Uploads go through reset() or update(), which copy the rows, recompute the opaque
 * flag and bump the version; rgba() compares that version to tell whether its converted copy is
 * stale. New textures are autoreleased, so they last only if someone retains them, as the cache
 * does once per key.
 */
#include "engine/tex.h"

#include <cstring>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/paths.h"

namespace pf {
namespace {

// Also bounds memory: the largest RGBA8888 picture takes 16384 * 16384 * 4 bytes, 1 GiB.
constexpr int kMaxSide = 16384;

// Rows of w pixels of one format into a picture of stride dstStride (in pixels) at (x, y).
template <typename T>
void copyRows(const void* src, int w, int h, T* dst, size_t dstStride, size_t perPixel) {
  // perPixel counts elements of T, not bytes: a row of 10 pixels is 10 * 4 * 1 = 40 bytes for
  // RGBA8888 and 10 * 1 * 2 = 20 for RGB565. Bounds are the caller's job.
  const size_t rowBytes = size_t(w) * perPixel * sizeof(T);
  for (int y = 0; y < h; ++y)
    memcpy(dst + size_t(y) * dstStride * perPixel, static_cast<const uint8_t*>(src) + size_t(y) * rowBytes, rowBytes);
}

}  // namespace

void rgb565ToRgba(const uint16_t* src, uint8_t* dst, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = src[i];
    uint32_t r = (v >> 11) & 0x1f, g = (v >> 5) & 0x3f, b = v & 0x1f;
    // Repeating the top bits in the low ones stretches each channel to the full range: red 31
    // becomes 248 | 7 = 255, red 16 becomes 128 | 4 = 132. Red sits in the lowest byte, which
    // gives R G B A order in little-endian memory.
    uint32_t p = ((r << 3) | (r >> 2)) | (((g << 2) | (g >> 4)) << 8) | (((b << 3) | (b >> 2)) << 16) | 0xff000000u;
    memcpy(dst + 4 * i, &p, 4);
  }
}

const uint8_t* Tex::rgba() const {
  if (fmt_ != PixelFormat::RGB565) return px_.data();
  // A successful reset() makes the version at least 1, so the first call converts. The returned
  // pointer holds only until the next upload or conversion.
  if (rgbaCopyVersion_ != version_ || rgbaCopy_.size() != px565_.size() * 4) {
    rgbaCopy_.resize(px565_.size() * 4);
    rgb565ToRgba(px565_.data(), rgbaCopy_.data(), px565_.size());
    rgbaCopyVersion_ = version_;
  }
  return rgbaCopy_.data();
}

Tex* Tex::create(PixelFormat fmt, const void* data, int w, int h, Size content) {
  Tex* t = new Tex;
  if (!t->reset(fmt, data, w, h, content)) {
    delete t;
    return nullptr;
  }
  t->autorelease();
  return t;
}

Tex* Tex::create(const Bitmap& bmp) {
  if (bmp.empty()) return nullptr;
  return create(PixelFormat::RGBA8888, bmp.data(), bmp.width(), bmp.height());
}

bool Tex::reset(PixelFormat fmt, const void* data, int w, int h, Size content) {
  // Checked before any member changes, so a refused upload leaves the old picture whole.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    alog(6, "pf", "texture: bad size %dx%d", w, h);
    return false;
  }
  fmt_ = fmt;
  w_ = w;
  h_ = h;
  // One missing side selects the whole picture; a side that is too large is cut, so 300 on a
  // 256-wide picture becomes 256.
  if (content.width <= 0 || content.height <= 0) content = Size(float(w), float(h));
  content_ = Size(std::min(content.width, float(w)), std::min(content.height, float(h)));
  rgbaCopy_.clear();
  rgbaCopy_.shrink_to_fit();
  if (fmt == PixelFormat::RGB565) {
    px_.clear();
    px_.shrink_to_fit();
    px565_.assign(size_t(w) * h, 0);
    if (data) copyRows(data, w, h, px565_.data(), size_t(w), 1);
  } else {
    px565_.clear();
    px565_.shrink_to_fit();
    px_.assign(size_t(w) * h * 4, 0);
    if (data) copyRows(data, w, h, px_.data(), size_t(w), 4);
  }
  scanOpaque();
  ++version_;
  return true;
}

bool Tex::update(const void* data, int x, int y, int w, int h) {
  // Subtracting avoids overflow in x + w. For width 100 and w 30, x may be at most 70; a w above
  // the width makes the limit negative, which no accepted x meets.
  if (!data || w <= 0 || h <= 0 || x < 0 || y < 0 || x > w_ - w || y > h_ - h) {
    alog(6, "pf", "texture: update %d,%d %dx%d outside %dx%d", x, y, w, h, w_, h_);
    return false;
  }
  if (fmt_ == PixelFormat::RGB565) {
    copyRows(data, w, h, px565_.data() + size_t(y) * w_ + x, size_t(w_), 1);
  } else {
    copyRows(data, w, h, px_.data() + (size_t(y) * w_ + x) * 4, size_t(w_), 4);
  }
  // The whole picture is scanned again, because a patch may add the first translucent pixel or
  // cover the last one.
  scanOpaque();
  ++version_;
  return true;
}

void Tex::scanOpaque() {
  if (fmt_ == PixelFormat::RGB565) {
    opaque_ = !px565_.empty();
    return;
  }
  uint8_t all = 255;
  // The AND stays 255 only while each alpha is 255; a single 254 clears a bit for good.
  for (size_t i = 3; i < px_.size(); i += 4) all &= px_[i];
  opaque_ = all == 255 && !px_.empty();
}

uint32_t Tex::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0;
  uint8_t q[4];
  const uint8_t* p = q;
  if (fmt_ == PixelFormat::RGB565) {
    rgb565ToRgba(&px565_[size_t(y) * w_ + x], q, 1);
  } else {
    p = &px_[(size_t(y) * w_ + x) * 4];
  }
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

TexCache& TexCache::shared() {
  static TexCache* c = new TexCache;
  return *c;
}

TexCache::~TexCache() { clear(); }

Tex* TexCache::add(const Bitmap& bmp, const std::string& key) {
  auto it = map_.find(key);
  if (it != map_.end()) return it->second;
  Tex* t = Tex::create(bmp);
  if (!t) {
    alog(6, "pf", "texture cache: empty picture for \"%s\"", key.c_str());
    return nullptr;
  }
  // This reference is the one remove() and clear() give back.
  t->retain();
  map_[key] = t;
  return t;
}

Tex* TexCache::add(const std::string& path) {
  auto it = map_.find(path);
  if (it != map_.end()) return it->second;
  // The entry is keyed by the path as given, not the resolved one, so two spellings of one file
  // load twice.
  std::string full = resolvePath(path);
  Bitmap bmp;
  if (full.empty() || !bmp.load(full)) {
    alog(6, "pf", "texture cache: cannot load \"%s\"", path.c_str());
    return nullptr;
  }
  return add(bmp, path);
}

Tex* TexCache::get(const std::string& key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

bool TexCache::remove(const std::string& key) {
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  Tex* t = it->second;
  // Erased before the release, which may destroy the texture, so the map holds no dangling
  // pointer.
  map_.erase(it);
  t->release();
  return true;
}

void TexCache::clear() {
  std::map<std::string, Tex*> old;
  // The map is already empty while the releases run.
  old.swap(map_);
  for (auto& kv : old) kv.second->release();
}

}  // namespace pf
