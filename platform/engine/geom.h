// Stand-in for the 2D engine's math types: points, sizes, rectangles, colours and 2D affine transforms.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pf {

struct Vec2 {
  float x = 0, y = 0;
  Vec2() = default;
  Vec2(float x_, float y_) : x(x_), y(y_) {}
  Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  Vec2 operator*(float s) const { return {x * s, y * s}; }
  bool operator==(Vec2 o) const { return x == o.x && y == o.y; }
  bool operator!=(Vec2 o) const { return !(*this == o); }
};

struct Size {
  float width = 0, height = 0;
  Size() = default;
  Size(float w, float h) : width(w), height(h) {}
  bool operator==(Size o) const { return width == o.width && height == o.height; }
  bool operator!=(Size o) const { return !(*this == o); }
};

struct Rect {
  Vec2 origin;
  Size size;
  Rect() = default;
  Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
  float minX() const { return origin.x; }
  float minY() const { return origin.y; }
  float maxX() const { return origin.x + size.width; }
  float maxY() const { return origin.y + size.height; }
  float midX() const { return origin.x + size.width * 0.5f; }
  float midY() const { return origin.y + size.height * 0.5f; }
  // Half-open on the max side, so neighbouring rectangles never both claim a point.
  bool contains(Vec2 p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  bool empty() const { return size.width <= 0 || size.height <= 0; }
  Rect intersect(const Rect& o) const {
    float x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    float x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0) return Rect(x0, y0, 0, 0);
    return Rect(x0, y0, x1 - x0, y1 - y0);
  }
  bool operator==(const Rect& o) const { return origin == o.origin && size == o.size; }
};

struct Color3B {
  uint8_t r = 255, g = 255, b = 255;
  Color3B() = default;
  Color3B(uint8_t r_, uint8_t g_, uint8_t b_) : r(r_), g(g_), b(b_) {}
  bool operator==(Color3B o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Color4B {
  uint8_t r = 255, g = 255, b = 255, a = 255;
  Color4B() = default;
  Color4B(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_ = 255) : r(r_), g(g_), b(b_), a(a_) {}
  bool operator==(Color4B o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(Color4B o) const { return !(*this == o); }
};

// x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct Affine {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static Affine translate(float x, float y) { Affine t; t.tx = x; t.ty = y; return t; }
  static Affine scale(float sx, float sy) { Affine t; t.a = sx; t.d = sy; return t; }
  // Clockwise by degrees in a y-up space (the engine's rotation sense).
  static Affine rotateCw(float deg) {
    float r = deg * 3.14159265358979f / 180.0f;
    float cs = std::cos(r), sn = std::sin(r);
    // Exact quarter turns keep pixel edges exact.
    if (std::fabs(cs) < 1e-6f) cs = 0;
    if (std::fabs(sn) < 1e-6f) sn = 0;
    Affine t;
    t.a = cs; t.b = -sn; t.c = sn; t.d = cs;
    return t;
  }
  Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // (this * o)(p) == this(o(p)).
  Affine operator*(const Affine& o) const {
    Affine r;
    r.a = a * o.a + c * o.b;
    r.b = b * o.a + d * o.b;
    r.c = a * o.c + c * o.d;
    r.d = b * o.c + d * o.d;
    r.tx = a * o.tx + c * o.ty + tx;
    r.ty = b * o.tx + d * o.ty + ty;
    return r;
  }
  Affine inverse() const {
    float det = a * d - b * c;
    if (det == 0) return Affine::scale(0, 0);
    Affine r;
    r.a = d / det; r.b = -b / det; r.c = -c / det; r.d = a / det;
    r.tx = -(r.a * tx + r.c * ty);
    r.ty = -(r.b * tx + r.d * ty);
    return r;
  }
};

}  // namespace pf

namespace pf {

// One corner of a textured quad: position in the element's own space, texture coordinate with (0,0) the
// top-left corner of the first pixel of the first row and (1,1) the far corner of the picture.
struct Vertex {
  Vec2 pos;
  Vec2 uv;
};

struct Quad {
  Vertex bl, br, tl, tr;
};

}  // namespace pf
