// Stand-in for the 2D engine's sprite: a textured quad whose corners and texture coordinates can be written.
#pragma once
#include <string>

#include "engine/elem.h"
#include "engine/tex.h"

namespace pf {

class Pic : public Elem {
 public:
  static Pic* create();                         // no texture: draws nothing
  static Pic* create(const std::string& path);  // null and a log line when the file is missing or unreadable
  static Pic* create(Tex* tex);
  static Pic* create(Tex* tex, const Rect& rect, bool rotated = false);

  bool init() override {
    setAnchor(Vec2(0.5f, 0.5f));
    return true;
  }
  bool init(const std::string& path);
  bool init(Tex* tex, const Rect& rect, bool rotated);

  // Keeps the quad: the whole texture is stretched into the current corners. The first texture of an empty
  // picture sets the rectangle from the texture instead.
  void setTexture(Tex* tex);
  // A missing file keeps the old texture (false and a log line).
  bool setTexture(const std::string& path);
  Tex* texture() const { return tex_; }

  // Resets the quad and the content size to a texture rectangle (pixels from the top-left). With rotated the
  // rectangle is stored a quarter turn clockwise in the texture (rect.size is the size shown).
  void setTextureRect(const Rect& rect, bool rotated = false);
  Rect textureRect() const { return rect_; }
  bool textureRotated() const { return rotated_; }

  // Corners (bottom-left, bottom-right, top-left, top-right) in the element's own space, with their texture
  // coordinates; write them directly.
  Quad& quad() { return quad_; }
  const Quad& quad() const { return quad_; }
  void setQuad(const Quad& q) { quad_ = q; }

  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  ~Pic() override;

 private:
  Tex* tex_ = nullptr;
  Rect rect_;
  bool rotated_ = false;
  Quad quad_;
};

}  // namespace pf
