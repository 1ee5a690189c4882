/*
 * Draws text in three ways: as one engine caption, as coloured runs broken into lines, and as
 * cells cut from an atlas picture. Edits to text, font size or wrap width recompute the content
 * size at once, so draw only paints. The engine captions stand outside the element tree, so the
 * widgets retain and release them and hand over opacity and tint at each draw. One UTF-8 step
 * function serves both the counting helpers and the line breaker, while the digit strip works on
 * bytes.
 */
#include "engine/ui/text.h"

#include <algorithm>

#include "android/alog.h"
#include "engine/render.h"

namespace pf {
namespace ui {
namespace {

// Bytes of the character starting at i: a lead byte with its continuation bytes, else one byte.
size_t charLen(const std::string& s, size_t i) {
  auto c = uint8_t(s[i]);
  // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE4 >> 4 is 14,
  // so three. A stray continuation byte gives 1, so the result is never 0 and loops that add it
  // keep moving.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the string is stepped through byte by byte, which keeps the
  // loop below in bounds.
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((uint8_t(s[i + k]) & 0xc0) != 0x80) return 1;
  return n;
}

}  // namespace

size_t utf8Count(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += charLen(s, i)) ++n;
  return n;
}

std::string utf8Head(const std::string& s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += charLen(s, i);
  return s.substr(0, i);
}

std::string utf8DropLast(const std::string& s) {
  size_t i = 0, last = 0;
  while (i < s.size()) {
    last = i;
    i += charLen(s, i);
  }
  return s.substr(0, last);
}

// --- Caption ---------------------------------------------------------------

Caption* Caption::create(const std::string& text, float size, Color4B color) {
  return make<Caption>(text, size, color);
}

Caption* Caption::createSystem(const std::string& text, const std::string& font, float size) {
  Caption* c = create(text, size);
  if (c) c->setFontName(font);
  return c;
}

bool Caption::init(const std::string& text, float size, Color4B color) {
  if (!Widget::init()) return false;
  cap_ = pf::Caption::create(text, size, color);
  if (!cap_) return false;
  // No parent keeps the caption alive; this is the reference the destructor releases.
  cap_->retain();
  sync();
  return true;
}

Caption::~Caption() {
  if (cap_) cap_->release();
}

// The call must be qualified: the setContentSize override leads to setBoxSize and back to sync,
// without end.
void Caption::sync() { Elem::setContentSize(cap_->contentSize()); }

void Caption::setText(const std::string& t) {
  cap_->setText(t);
  sync();
}
const std::string& Caption::text() const { return cap_->text(); }
void Caption::setFontSize(float px) {
  cap_->setFontSize(px);
  sync();
}
float Caption::fontSize() const { return cap_->fontSize(); }
void Caption::setTextColor(Color4B c) { cap_->setColor(c); }
Color4B Caption::textColor() const { return cap_->color(); }
void Caption::setOutline(Color4B c, int width) {
  outlineColor_ = c;
  cap_->setOutline(c, width);
  sync();
}
int Caption::outlineWidth() const { return cap_->outlineWidth(); }
void Caption::setAlign(HAlign h, VAlign v) {
  valign_ = v;
  cap_->setAlign(h, v);
}
HAlign Caption::hAlign() const { return cap_->hAlign(); }
void Caption::setBoxSize(Size s) {
  box_ = s;
  cap_->setBoxSize(s);
  sync();
}
void Caption::setContentSize(Size s) {
  if (!cap_) {
    Elem::setContentSize(s);
    return;
  }
  setBoxSize(s);
}
Size Caption::measured() { return cap_->measured(); }

void Caption::draw(Canvas& canvas, const Affine& world) {
  cap_->setOpacity(opacity());
  cap_->setTint(tint());
  cap_->draw(canvas, world);
}

void Caption::copyFrom(const Widget& o) {
  Widget::copyFrom(o);
  auto* c = dynamic_cast<const Caption*>(&o);
  if (!c) return;
  font_ = c->font_;
  cap_->setText(c->text());
  cap_->setFontSize(c->fontSize());
  cap_->setColor(c->textColor());
  cap_->setOutline(c->outlineColor_, c->outlineWidth());
  setAlign(c->hAlign(), c->valign_);
  // Needed because Widget::copyFrom set the content size through the virtual setter, which made it
  // a box size. For a source measuring 80 x 30 with no box, the copy has an 80 x 30 box until this
  // line restores the zero box and syncs.
  setBoxSize(c->box_);
}

// --- RichCaption -----------------------------------------------------------

RichCaption* RichCaption::create() {
  RichCaption* r = make<RichCaption>();
  if (r) r->setAnchor(Vec2(0.5f, 0.5f));
  return r;
}

RichCaption::~RichCaption() { dropPieces(); }

void RichCaption::dropPieces() {
  for (auto& p : pieces_) p.cap->release();
  pieces_.clear();
}

void RichCaption::pushBack(const RichRun& r) {
  runs_.push_back(r);
  layout();
}

void RichCaption::insert(const RichRun& r, size_t index) {
  if (index > runs_.size()) index = runs_.size();
  runs_.insert(runs_.begin() + long(index), r);
  layout();
}

int RichCaption::removeByTag(int tag) {
  size_t before = runs_.size();
  runs_.erase(std::remove_if(runs_.begin(), runs_.end(), [&](const RichRun& r) { return r.tag == tag; }),
              runs_.end());
  int n = int(before - runs_.size());
  if (n) layout();
  return n;
}

bool RichCaption::removeAt(size_t index) {
  if (index >= runs_.size()) return false;
  runs_.erase(runs_.begin() + long(index));
  layout();
  return true;
}

void RichCaption::clear() {
  runs_.clear();
  layout();
}

std::string RichCaption::plainText() const {
  std::string s;
  for (auto& r : runs_) s += r.text;
  return s;
}

void RichCaption::setWrapWidth(float w) {
  wrap_ = std::max(0.0f, w);
  layout();
}

size_t RichCaption::lineCount() { return lines_; }

Size RichCaption::measured() { return contentSize(); }

// Rebuilds everything from runs_: splits each run into tokens, places them on lines, then makes
// one retained caption per segment. Edits to the runs or the wrap width must end here, since draw
// and lineCount read only its results.
void RichCaption::layout() {
  dropPieces();
  struct Seg {
    size_t run;
    std::string text;
    float x, w;
  };
  struct Line {
    std::vector<Seg> segs;
    float width = 0, height = 0;
  };
  std::vector<Line> lines(1);
  auto lineH = [](float size) { return pf::Caption::measure(" ", size).height; };
  auto place = [&](size_t run, const std::string& tok, float w) {
    Line& l = lines.back();
    if (!l.segs.empty() && l.segs.back().run == run) {
      l.segs.back().text += tok;
      l.segs.back().w += w;
    } else {
      l.segs.push_back({run, tok, l.width, w});
    }
    l.width += w;
    l.height = std::max(l.height, lineH(runs_[run].size));
  };
  for (size_t ri = 0; ri < runs_.size(); ++ri) {
    const RichRun& r = runs_[ri];
    const std::string& s = r.text;
    // Tokens: words, single blanks, single wide (CJK) characters, newlines.
    std::vector<std::string> toks;
    for (size_t i = 0; i < s.size();) {
      size_t n = charLen(s, i);
      std::string ch = s.substr(i, n);
      bool wide = n >= 3;
      // A character starts a token when it is a break or follows one: "ab cd" gives "ab", " " and
      // "cd". Tokens are built per run, so a line can also wrap where two runs meet.
      if (ch == " " || ch == "\n" || wide || toks.empty() || toks.back() == " " || toks.back() == "\n" ||
          charLen(toks.back(), 0) >= 3)
        toks.push_back(ch);
      else
        toks.back() += ch;
      i += n;
    }
    for (size_t ti = 0; ti < toks.size(); ++ti) {
      const std::string& t = toks[ti];
      if (t == "\n") {
        // A line with nothing on it before the newline takes the run's line height, so blank lines
        // keep their room.
        if (lines.back().height == 0) lines.back().height = lineH(r.size);
        lines.emplace_back();
        continue;
      }
      float w = pf::Caption::measure(t, r.size).width;
      // At wrap width 100, a line at 80 and a word of 30 make 110, so the word opens a new line.
      // The last test keeps an oversized token from leaving an empty line above it.
      if (wrap_ > 0 && lines.back().width + w > wrap_ && lines.back().width > 0) {
        lines.emplace_back();
        // The blank that overflowed is dropped, so it does not indent the new line.
        if (t == " ") continue;
      }
      // At wrap width 100, a word of 12 characters, each 10 wide, puts ten on one line and two on
      // the next. A single character cannot be split and is placed whole.
      if (wrap_ > 0 && w > wrap_ && t.size() > charLen(t, 0)) {
        // A word longer than the line: break it between characters.
        for (size_t i = 0; i < t.size();) {
          size_t n = charLen(t, i);
          std::string ch = t.substr(i, n);
          float cw = pf::Caption::measure(ch, r.size).width;
          if (lines.back().width + cw > wrap_ && lines.back().width > 0) lines.emplace_back();
          place(ri, ch, cw);
          i += n;
        }
        continue;
      }
      place(ri, t, w);
    }
  }
  // A trailing newline or a dropped blank leaves an empty last line, which is not counted: "a\n"
  // has one line.
  if (lines.back().segs.empty() && lines.back().height == 0) {
    if (lines.size() > 1) lines.pop_back();
  }
  float width = 0, height = 0;
  for (auto& l : lines) {
    width = std::max(width, l.width);
    height += l.height;
  }
  if (wrap_ > 0) width = wrap_;
  // Local y points up, so lines are stacked from the full height down: heights 30 and 20 give
  // bottoms 20 and 0.
  float top = height;
  for (auto& l : lines) {
    float bottom = top - l.height;
    for (auto& sg : l.segs) {
      const RichRun& r = runs_[sg.run];
      pf::Caption* c = pf::Caption::create(sg.text, r.size, Color4B(r.color.r, r.color.g, r.color.b, r.opacity));
      if (!c) continue;
      c->retain();
      pieces_.push_back({c, Vec2(sg.x, bottom)});
    }
    top = bottom;
  }
  lines_ = runs_.empty() ? 0 : lines.size();
  Elem::setContentSize(Size(width, height));
  dirty_ = false;
}

void RichCaption::draw(Canvas& canvas, const Affine& world) {
  for (auto& p : pieces_) {
    p.cap->setOpacity(opacity());
    p.cap->setTint(tint());
    p.cap->draw(canvas, world * Affine::translate(p.at.x, p.at.y));
  }
}

void RichCaption::copyFrom(const Widget& o) {
  Widget::copyFrom(o);
  auto* r = dynamic_cast<const RichCaption*>(&o);
  if (!r) return;
  runs_ = r->runs_;
  wrap_ = r->wrap_;
  layout();
}

// --- DigitStrip ------------------------------------------------------------

DigitStrip* DigitStrip::create() { return make<DigitStrip>(); }

DigitStrip* DigitStrip::create(const std::string& text, const std::string& atlas, int cellW, int cellH,
                               char startChar) {
  DigitStrip* d = create();
  if (!d) return nullptr;
  d->setAtlas(atlas, cellW, cellH, startChar);
  d->setText(text);
  return d;
}

bool DigitStrip::setAtlas(const std::string& atlas, int cellW, int cellH, char startChar) {
  // Checked before the load, so a refused call leaves the old atlas and cell size in place. The
  // division by cw_ in draw relies on this check.
  if (cellW <= 0 || cellH <= 0 || cellW > 4096 || cellH > 4096) {
    alog(6, "pf", "digit strip: bad cell size %d x %d", cellW, cellH);
    return false;
  }
  if (!atlas_.load(atlas, TexSource::File)) return false;
  cw_ = cellW;
  ch_ = cellH;
  start_ = startChar;
  fit();
  return true;
}

void DigitStrip::setText(const std::string& s) {
  text_ = s;
  fit();
}

int DigitStrip::cellOf(char c) const {
  if (!atlas_ || cw_ <= 0 || ch_ <= 0) return -1;
  Size a = atlas_.size();
  int cols = int(a.width) / cw_, rows = int(a.height) / ch_;
  // Going through uint8_t keeps bytes above 127 positive. With start_ at '0' (48), the character
  // '7' (55) gives cell 7.
  int idx = int(uint8_t(c)) - int(uint8_t(start_));
  if (idx < 0 || idx >= cols * rows) return -1;
  return idx;
}

// Counts one cell per byte, even for bytes the atlas has no cell for: draw skips those but leaves
// their gap.
void DigitStrip::fit() { Elem::setContentSize(Size(float(cw_) * float(text_.size()), float(ch_))); }

void DigitStrip::draw(Canvas& canvas, const Affine& world) {
  if (!atlas_) return;
  int cols = int(atlas_.size().width) / cw_;
  if (cols <= 0) return;
  for (size_t i = 0; i < text_.size(); ++i) {
    int idx = cellOf(text_[i]);
    if (idx < 0) continue;
    // With 5 columns of 20 x 30 cells, index 7 is column 2 of row 1, so the source starts at (40,
    // 30).
    Rect src(float((idx % cols) * cw_), float((idx / cols) * ch_), float(cw_), float(ch_));
    drawPart(canvas, world, atlas_.tex.get(), src, Rect(float(i) * cw_, 0, float(cw_), float(ch_)), lookColor(*this));
  }
}

void DigitStrip::copyFrom(const Widget& o) {
  Widget::copyFrom(o);
  auto* d = dynamic_cast<const DigitStrip*>(&o);
  if (!d) return;
  atlas_ = d->atlas_;
  cw_ = d->cw_;
  ch_ = d->ch_;
  start_ = d->start_;
  text_ = d->text_;
  fit();
}

}  // namespace ui
}  // namespace pf
