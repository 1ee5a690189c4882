// Text widgets: a caption, rich text of coloured runs and a digit strip drawn from an atlas picture.
#pragma once
#include <string>
#include <vector>

#include "engine/caption.h"
#include "engine/ui/widget.h"

namespace pf {
namespace ui {

// The engine's caption as a widget (it draws through an engine Caption it owns). The content size follows the
// text unless a box size is set.
class Caption : public Widget {
 public:
  static Caption* create(const std::string& text = "", float size = 24, Color4B color = Color4B());
  // The engine has one face; the font name is kept for callers that read it back.
  static Caption* createSystem(const std::string& text, const std::string& font, float size);
  bool init(const std::string& text, float size, Color4B color);
  using Widget::init;

  void setText(const std::string& utf8);
  const std::string& text() const;
  void setFontSize(float px);
  float fontSize() const;
  void setFontName(const std::string& f) { font_ = f; }
  const std::string& fontName() const { return font_; }
  void setTextColor(Color4B c);
  Color4B textColor() const;
  void setOutline(Color4B c, int width);
  int outlineWidth() const;
  void setAlign(HAlign h, VAlign v = VAlign::Center);
  HAlign hAlign() const;
  // Width > 0 wraps; zero sizes fit the text.
  void setBoxSize(Size s);
  Size boxSize() const { return box_; }
  Size measured();

  void setContentSize(Size s) override;
  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  ~Caption() override;
  Widget* makeEmpty() const override { return Caption::create(); }
  void copyFrom(const Widget& o) override;

 private:
  void sync();
  pf::Caption* cap_ = nullptr;  // retained, never in the tree
  std::string font_;
  Size box_;
  VAlign valign_ = VAlign::Center;
  Color4B outlineColor_{0, 0, 0, 255};
};

// One run of rich text.
struct RichRun {
  int tag = 0;
  Color3B color;
  uint8_t opacity = 255;
  std::string text;
  std::string font;
  float size = 24;
};

// Runs laid out left to right, wrapping at blanks (or anywhere in long words) when a wrap width is set.
class RichCaption : public Widget {
 public:
  static RichCaption* create();
  void pushBack(const RichRun& r);
  void insert(const RichRun& r, size_t index);  // past the end appends
  int removeByTag(int tag);                     // returns how many runs went
  bool removeAt(size_t index);
  void clear();
  const std::vector<RichRun>& runs() const { return runs_; }
  std::string plainText() const;
  void setWrapWidth(float w);
  float wrapWidth() const { return wrap_; }
  // Lines after layout (for tests and callers that size a box): each line's pieces' texts.
  size_t lineCount();
  Size measured();

  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  ~RichCaption() override;
  Widget* makeEmpty() const override { return RichCaption::create(); }
  void copyFrom(const Widget& o) override;

 private:
  struct Piece {
    pf::Caption* cap;  // retained
    Vec2 at;           // bottom-left in own space
  };
  void layout();
  void dropPieces();
  std::vector<RichRun> runs_;
  std::vector<Piece> pieces_;
  float wrap_ = 0;
  size_t lines_ = 0;
  bool dirty_ = true;
};

// Characters drawn as cells of an atlas picture (cells row by row, the first cell showing startChar).
class DigitStrip : public Widget {
 public:
  static DigitStrip* create();
  static DigitStrip* create(const std::string& text, const std::string& atlas, int cellW, int cellH, char startChar);
  bool setAtlas(const std::string& atlas, int cellW, int cellH, char startChar);
  void setText(const std::string& s);
  const std::string& text() const { return text_; }
  // The atlas cell of a character, or -1 when the atlas has none for it.
  int cellOf(char c) const;
  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  Widget* makeEmpty() const override { return DigitStrip::create(); }
  void copyFrom(const Widget& o) override;

 private:
  void fit();
  Look atlas_;
  int cw_ = 0, ch_ = 0;
  char start_ = '0';
  std::string text_;
};

// UTF-8 helpers for character (code point) counts: a bad byte counts as one character.
size_t utf8Count(const std::string& s);
// The first n characters.
std::string utf8Head(const std::string& s, size_t n);
// Drops the last character.
std::string utf8DropLast(const std::string& s);

}  // namespace ui
}  // namespace pf
