/*
 * Shows one texture, or a rectangle of it, as a quad whose corners and texture coordinates are
 * worked out when the picture changes, not when it is drawn. Setting up from a path or a texture
 * ends in setTextureRect, which writes the content size, corners and coordinates together. Later
 * texture swaps rewrite only the coordinates, and draw hands the stored quad to the canvas with
 * the current tint and opacity. The picture holds one reference on its texture until it is
 * replaced or the picture is destroyed.
 */
#include "engine/pic.h"

#include "android/alog.h"
#include "engine/render.h"

namespace pf {

Pic* Pic::create() { return make<Pic>(); }

Pic* Pic::create(const std::string& path) { return make<Pic>(path); }

Pic* Pic::create(Tex* tex) {
  if (!tex) return nullptr;
  Size c = tex->contentSize();
  return make<Pic>(tex, Rect(0, 0, c.width, c.height), false);
}

Pic* Pic::create(Tex* tex, const Rect& rect, bool rotated) {
  if (!tex) return nullptr;
  return make<Pic>(tex, rect, rotated);
}

Pic::~Pic() {
  if (tex_) tex_->release();
}

bool Pic::init(const std::string& path) {
  Tex* t = TexCache::shared().add(path);
  if (!t) {
    alog(6, "pf", "picture: missing file \"%s\"", path.c_str());
    return false;
  }
  Size c = t->contentSize();
  return init(t, Rect(0, 0, c.width, c.height), false);
}

bool Pic::init(Tex* tex, const Rect& rect, bool rotated) {
  if (!tex) return false;
  // Retain comes before release, so passing the texture already held cannot drop its count to zero
  // in between.
  tex->retain();
  if (tex_) tex_->release();
  tex_ = tex;
  setAnchor(Vec2(0.5f, 0.5f));
  setTextureRect(rect, rotated);
  return true;
}

void Pic::setTexture(Tex* tex) {
  if (tex == tex_) return;
  // Must be read before tex_ changes. A picture whose texture was cleared with null still has its
  // rectangle, so the next texture is stretched into the old corners.
  bool first = tex_ == nullptr && rect_.empty();
  if (tex) tex->retain();
  if (tex_) tex_->release();
  tex_ = tex;
  if (!tex) return;
  Size c = tex->contentSize();
  if (first) {
    setTextureRect(Rect(0, 0, c.width, c.height));
    return;
  }
  // Stretch the whole picture into the corners we already have.
  float u1 = c.width / tex->pixelsWide(), v1 = c.height / tex->pixelsHigh();
  quad_.bl.uv = Vec2(0, v1);
  quad_.br.uv = Vec2(u1, v1);
  quad_.tl.uv = Vec2(0, 0);
  quad_.tr.uv = Vec2(u1, 0);
  rect_ = Rect(0, 0, c.width, c.height);
  rotated_ = false;
}

bool Pic::setTexture(const std::string& path) {
  Tex* t = TexCache::shared().add(path);
  if (!t) {
    alog(6, "pf", "picture: missing file \"%s\", keeping the old picture", path.c_str());
    return false;
  }
  setTexture(t);
  return true;
}

void Pic::setTextureRect(const Rect& r, bool rotated) {
  rect_ = r;
  rotated_ = rotated;
  float w = r.size.width, h = r.size.height;
  setContentSize(Size(w, h));
  quad_.bl.pos = Vec2(0, 0);
  quad_.br.pos = Vec2(w, 0);
  quad_.tl.pos = Vec2(0, h);
  quad_.tr.pos = Vec2(w, h);
  // Without a texture there is no pixel size to divide by, so only the size and corners change.
  if (!tex_) return;
  float tw = float(tex_->pixelsWide()), th = float(tex_->pixelsHigh());
  if (!rotated) {
    // A 32 by 16 rectangle at (64, 0) in a 128 by 64 texture gives l 0.5, rt 0.75, t 0 and b 0.25.
    float l = r.minX() / tw, rt = (r.minX() + w) / tw, t = r.minY() / th, b = (r.minY() + h) / th;
    quad_.bl.uv = Vec2(l, b);
    quad_.br.uv = Vec2(rt, b);
    quad_.tl.uv = Vec2(l, t);
    quad_.tr.uv = Vec2(rt, t);
  } else {
    // Stored turned clockwise: the shown top edge runs down the right side of the stored block.
    float l = r.minX() / tw, rt = (r.minX() + h) / tw, t = r.minY() / th, b = (r.minY() + w) / th;
    // A picture shown 30 wide and 10 high is stored 10 wide and 30 high, which is why h extends
    // the x range and w the y range.
    quad_.tl.uv = Vec2(rt, t);
    quad_.tr.uv = Vec2(rt, b);
    quad_.bl.uv = Vec2(l, t);
    quad_.br.uv = Vec2(l, b);
  }
}

void Pic::draw(Canvas& canvas, const Affine& world) {
  if (!tex_) return;
  Color3B t = tint();
  canvas.drawTex(*tex_, quad_, world, Color4B(t.r, t.g, t.b, opacity()));
}

}  // namespace pf
