// Stand-in for the 2D engine's GL renderer: a software rasteriser composing the element tree into RGBA8888.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/geom.h"

extern "C" {
// Draws a core's RGB565 picture (rows top-down, w*h pixels) into the frame being drawn, fitted whole into the
// design area. Meant for a core's render entry, which runs inside the loop's render hook; ignored elsewhere.
__attribute__((visibility("default"))) void pf_fb_draw_rgb565(const uint16_t* px, int w, int h);
}

namespace pf {

class Bitmap;
struct RectDraw;
struct Vertex;
class Elem;
class Tex;

// Pixel rows top-down, R G B A bytes, straight (not premultiplied) alpha.
class Canvas {
 public:
  Canvas() = default;
  Canvas(int w, int h) { resize(w, h); }
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  void resize(int w, int h);
  int width() const { return w_; }
  int height() const { return h_; }
  uint8_t* data() { return px_.data(); }
  const uint8_t* data() const { return px_.data(); }
  uint32_t pixel(int x, int y) const;  // 0xRRGGBBAA, row 0 on top; 0 outside
  Bitmap toBitmap() const;

  // Scene space (y up) to pixels; the loop sets the display's letterbox mapping, render targets a y flip.
  void setView(const Affine& v) { view_ = v; }
  const Affine& view() const { return view_; }

  void clear(Color4B c);
  // Clip rectangles in scene space (axis-aligned bounds after the world transform); each push intersects.
  void pushClip(const Rect& local, const Affine& world);
  void popClip();
  bool clipEmpty() const;

  // A textured quad: corner positions in the element's space, mapped by world then the view; colour multiplies
  // the texels (tint and own opacity); sampling follows the texture's smooth flag.
  void drawTex(const Tex& tex, const Quad& q, const Affine& world, Color4B mul);
  void fillQuad(const Vec2 (&corners)[4], const Affine& world, Color4B c);  // bl, br, tl, tr
  void fillRect(const Rect& r, const Affine& world, Color4B c);
  // An RGB565 picture stretched over a scene-space rectangle.
  void drawRgb565(const uint16_t* px, int w, int h, const Rect& to, bool smooth);

  // Depth-first composition: hidden subtrees skipped, negative z before the parent.
  void drawTree(Elem* root, const Affine& parentWorld);

 private:
  struct IRect {
    int x0, y0, x1, y1;
  };
  template <class Shade>
  void triangle(const Vec2* p, Shade& shade);
  // The fast path of drawTex for axis-aligned pictures; false when the quad is not one.
  bool drawTexRect(const Tex& tex, const Vec2* p, const Vertex* const* vs, Color4B mul);
  RectDraw& rectDraw();
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> px_;
  Affine view_;
  std::vector<IRect> clips_;
  Tex* scratch_ = nullptr;  // core pictures drawn through pf_fb_draw_rgb565
  RectDraw* rect_ = nullptr;  // the fast path's tables, kept across draws (owned)
};

// The canvas pf_fb_draw_rgb565 draws into while the loop is drawing a frame (null otherwise).
void setCurrentCanvas(Canvas* c);
Canvas* currentCanvas();

}  // namespace pf
