// Stand-in for the engine's text label: DejaVu Sans with a CJK fallback face through FreeType; outline, alignment.
#pragma once
#include <string>
#include <vector>

#include "engine/elem.h"

namespace pf {

class Tex;

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

class Caption : public Elem {
 public:
  // size is the font's pixel size (design units at the default display).
  static Caption* create(const std::string& text, float size = 24, Color4B color = Color4B());
  // The system-font form: the faces are fixed, so the font name is only recorded.
  static Caption* createSystem(const std::string& text, const std::string& fontName, float size);
  bool init(const std::string& text, float size, Color4B color);
  using Elem::init;

  void setText(const std::string& utf8);
  const std::string& text() const { return text_; }
  void setFontSize(float px);
  float fontSize() const { return size_; }
  void setColor(Color4B c);
  Color4B color() const { return color_; }
  // Width 0 turns the outline off.
  void setOutline(Color4B c, int width);
  int outlineWidth() const { return outline_; }
  void setAlign(HAlign h, VAlign v = VAlign::Center);
  HAlign hAlign() const { return halign_; }
  // A fixed box: width > 0 wraps at that width; height > 0 fixes the height. Zero: fit the text.
  void setBoxSize(Size s);
  // The text's own extent (lines of glyph advances, outline included); the content size is the box if set.
  Size measured();

  // Deterministic: sums of hinted glyph advances for one line; line height for the height.
  static Size measure(const std::string& utf8, float size);
  static bool fontReady();  // the face could be loaded

  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  ~Caption() override;

 private:
  void layout();
  std::string text_;
  float size_ = 24;
  Color4B color_;
  Color4B outlineColor_{0, 0, 0, 255};
  int outline_ = 0;
  HAlign halign_ = HAlign::Left;
  VAlign valign_ = VAlign::Center;
  Size box_;
  Size measured_;
  bool dirty_ = true;
  Tex* tex_ = nullptr;
};

// UTF-8 to code points; bad bytes become U+FFFD.
std::vector<uint32_t> decodeUtf8(const std::string& s);

}  // namespace pf
