#include "engine/tex.h"

#include <cstring>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/paths.h"

namespace pf {
namespace {

constexpr int kMaxSide = 16384;

inline void from565(uint16_t v, uint8_t* d) {
  uint8_t r = (v >> 11) & 0x1f, g = (v >> 5) & 0x3f, b = v & 0x1f;
  d[0] = uint8_t((r << 3) | (r >> 2));
  d[1] = uint8_t((g << 2) | (g >> 4));
  d[2] = uint8_t((b << 3) | (b >> 2));
  d[3] = 255;
}

void convertRows(PixelFormat fmt, const void* src, int w, int h, uint8_t* dst, int dstStride) {
  for (int y = 0; y < h; ++y) {
    uint8_t* d = dst + size_t(y) * dstStride;
    if (fmt == PixelFormat::RGBA8888) {
      memcpy(d, static_cast<const uint8_t*>(src) + size_t(y) * w * 4, size_t(w) * 4);
    } else {
      const uint16_t* s = static_cast<const uint16_t*>(src) + size_t(y) * w;
      for (int x = 0; x < w; ++x) from565(s[x], d + 4 * x);
    }
  }
}

}  // namespace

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
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    alog(6, "pf", "texture: bad size %dx%d", w, h);
    return false;
  }
  fmt_ = fmt;
  w_ = w;
  h_ = h;
  if (content.width <= 0 || content.height <= 0) content = Size(float(w), float(h));
  content_ = Size(std::min(content.width, float(w)), std::min(content.height, float(h)));
  px_.assign(size_t(w) * h * 4, 0);
  if (data) convertRows(fmt, data, w, h, px_.data(), w * 4);
  scanOpaque();
  ++version_;
  return true;
}

bool Tex::update(const void* data, int x, int y, int w, int h) {
  if (!data || w <= 0 || h <= 0 || x < 0 || y < 0 || x > w_ - w || y > h_ - h) {
    alog(6, "pf", "texture: update %d,%d %dx%d outside %dx%d", x, y, w, h, w_, h_);
    return false;
  }
  convertRows(fmt_, data, w, h, px_.data() + (size_t(y) * w_ + x) * 4, w_ * 4);
  scanOpaque();
  ++version_;
  return true;
}

void Tex::scanOpaque() {
  if (fmt_ == PixelFormat::RGB565) {
    opaque_ = !px_.empty();
    return;
  }
  uint8_t all = 255;
  for (size_t i = 3; i < px_.size(); i += 4) all &= px_[i];
  opaque_ = all == 255 && !px_.empty();
}

uint32_t Tex::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0;
  const uint8_t* p = &px_[(size_t(y) * w_ + x) * 4];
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
  t->retain();
  map_[key] = t;
  return t;
}

Tex* TexCache::add(const std::string& path) {
  auto it = map_.find(path);
  if (it != map_.end()) return it->second;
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
  map_.erase(it);
  t->release();
  return true;
}

void TexCache::clear() {
  std::map<std::string, Tex*> old;
  old.swap(map_);
  for (auto& kv : old) kv.second->release();
}

}  // namespace pf
