/*
 * Runs a text field with a single global keyboard holder, an edit box built on it, a picture bar
 * cut by percentage, and a web pane whose loads can only end by failing, being stopped, or being
 * finished by hand. Typed text goes through the holder to insertText or deleteBackward, which edit
 * the string, refresh a private caption and then raise an event. The edit box overrides the raise
 * and return hooks to translate those events into its own set. In the web pane a generation
 * counter ties each queued failure to the load that posted it, so a later load or a stop makes it
 * stale.
 */
#include "engine/ui/input.h"

#include <algorithm>

#include "android/alog.h"
#include "engine/render.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"

namespace pf {
namespace ui {
namespace {
InputLine* g_holder = nullptr;  // the field the keyboard is attached to (not retained; cleared on exit)
}  // namespace

// --- InputLine -------------------------------------------------------------

InputLine* InputLine::create() { return make<InputLine>(); }

InputLine* InputLine::create(const std::string& placeholder, float fontSize) {
  InputLine* f = create();
  if (!f) return nullptr;
  f->setFontSize(fontSize);
  f->setPlaceholder(placeholder);
  return f;
}

// The caption is never added to the tree, so the field holds its own reference, which the
// destructor releases. refresh() does nothing until the caption exists, so it runs last here.
bool InputLine::init() {
  if (!Widget::init()) return false;
  cap_ = pf::Caption::create("", fontSize_);
  if (!cap_) return false;
  cap_->retain();
  setTouchEnabled(true);
  refresh();
  return true;
}

// Clears the holder without raising Detach, so no handler is given a half-destroyed field.
InputLine::~InputLine() {
  if (g_holder == this) g_holder = nullptr;
  if (cap_) cap_->release();
}

void InputLine::onExit() {
  if (g_holder == this) detachKeyboard();
}

// Password mode shows one star per character, not per byte: a two-byte "é" gives a single star.
std::string InputLine::shownText() const {
  if (text_.empty()) return placeholder_;
  if (!password_) return text_;
  return std::string(utf8Count(text_), '*');
}

void InputLine::refresh() {
  if (!cap_) return;
  cap_->setText(shownText());
  cap_->setColor(text_.empty() ? placeholderColor_ : textColor_);
  cap_->setFontSize(fontSize_);
  if (sized_) {
    cap_->setBoxSize(contentSize());
  } else {
    cap_->setBoxSize(Size());
    // Calls the element's setter because the field's own override would set sized_ and stop the
    // size from following the text.
    Elem::setContentSize(cap_->contentSize());
  }
}

void InputLine::setText(const std::string& t) {
  text_ = max_ ? utf8Head(t, max_) : t;
  refresh();
}

void InputLine::setPlaceholder(const std::string& s) {
  placeholder_ = s;
  refresh();
}

void InputLine::setMaxLength(size_t chars) {
  max_ = chars;
  if (max_ && utf8Count(text_) > max_) text_ = utf8Head(text_, max_);
  refresh();
}

void InputLine::setPassword(bool on) {
  password_ = on;
  refresh();
}

void InputLine::setFontSize(float px) {
  fontSize_ = px;
  refresh();
}

void InputLine::setTextColor(Color4B c) {
  textColor_ = c;
  refresh();
}

void InputLine::setPlaceholderColor(Color4B c) {
  placeholderColor_ = c;
  refresh();
}

void InputLine::setContentSize(Size s) {
  sized_ = true;
  Elem::setContentSize(s);
  refresh();
}

void InputLine::raise(InputEvent e) {
  if (onInput_) {
    // Calls a copy, so a handler that replaces itself through setHandler does not destroy the
    // function being run.
    Handler h = onInput_;
    h(this, e);
  }
}

bool InputLine::attached() const { return g_holder == this; }

// The old holder gets its Detach before this field gets Attach. The holder is set before the
// event, so attached() is already true inside the handler.
bool InputLine::attachKeyboard() {
  if (g_holder == this) return true;
  if (g_holder) g_holder->detachKeyboard();
  g_holder = this;
  raise(InputEvent::Attach);
  return true;
}

bool InputLine::detachKeyboard() {
  if (g_holder != this) return false;
  // Cleared before the event, so a handler that calls detachKeyboard again gets false instead of
  // recursing.
  g_holder = nullptr;
  raise(InputEvent::Detach);
  return true;
}

// With a limit of 5 and text "abc", typing "defg\nhi" drops everything from the newline, cuts
// "defg" to "de", stores "abcde", raises Insert, then runs onReturn and detaches. A lone "\n"
// returns false although the keyboard closes, since the text did not change.
bool InputLine::insertText(const std::string& utf8) {
  if (!attached()) return false;
  // Handlers run below may drop the last outside reference; this one keeps the field alive until
  // the call returns.
  RefPtr<InputLine> keep(this);
  std::string add = utf8;
  size_t nl = add.find('\n');
  bool ret = nl != std::string::npos;
  if (ret) add.resize(nl);
  bool changed = false;
  if (!add.empty()) {
    if (max_) {
      size_t have = utf8Count(text_);
      // The comparison comes first because max_ - have is unsigned and would wrap if have were
      // larger.
      add = have >= max_ ? std::string() : utf8Head(add, max_ - have);
    }
    if (!add.empty()) {
      text_ += add;
      refresh();
      changed = true;
      raise(InputEvent::Insert);
    }
  }
  if (ret) {
    // Runs before the detach, so an edit box reports Returned ahead of Ended.
    onReturn();
    detachKeyboard();
  }
  return changed;
}

bool InputLine::deleteBackward() {
  if (!attached() || text_.empty()) return false;
  RefPtr<InputLine> keep(this);
  text_ = utf8DropLast(text_);
  refresh();
  raise(InputEvent::Delete);
  return true;
}

void InputLine::onReleasedInside() { attachKeyboard(); }

void InputLine::draw(Canvas& canvas, const Affine& world) {
  if (!cap_) return;
  // Outside the tree the caption inherits nothing, so opacity and tint are handed over on every
  // draw.
  cap_->setOpacity(opacity());
  cap_->setTint(tint());
  cap_->draw(canvas, world);
}

void InputLine::copyFrom(const Widget& o) {
  Widget::copyFrom(o);
  auto* f = dynamic_cast<const InputLine*>(&o);
  if (!f) return;
  text_ = f->text_;
  placeholder_ = f->placeholder_;
  max_ = f->max_;
  password_ = f->password_;
  sized_ = f->sized_;
  fontSize_ = f->fontSize_;
  textColor_ = f->textColor_;
  placeholderColor_ = f->placeholderColor_;
  // Fields are assigned directly and laid out once here; sized_ must already be copied because
  // refresh() chooses the sizing by it. The input handler is not copied here.
  refresh();
}

// --- InputBox --------------------------------------------------------------

InputBox* InputBox::create() { return make<InputBox>(); }

InputBox* InputBox::create(Size size, const std::string& background) {
  InputBox* b = create();
  if (!b) return nullptr;
  b->setContentSize(size);
  if (!background.empty()) b->setBackground(background);
  return b;
}

bool InputBox::setBackground(const std::string& name, TexSource src) { return back_.load(name, src); }

void InputBox::raise(InputEvent e) {
  // The plain field handler runs first, then the edit-box handler for the same event.
  InputLine::raise(e);
  if (!onBox_) return;
  BoxHandler h = onBox_;
  switch (e) {
    case InputEvent::Attach: h(this, BoxEvent::Began); break;
    case InputEvent::Detach: h(this, BoxEvent::Ended); break;
    case InputEvent::Insert:
    case InputEvent::Delete: h(this, BoxEvent::Changed); break;
  }
}

void InputBox::onReturn() {
  if (onBox_) {
    BoxHandler h = onBox_;
    h(this, BoxEvent::Returned);
  }
}

void InputBox::draw(Canvas& canvas, const Affine& world) {
  if (back_) drawStretched(canvas, world, back_.tex.get(), contentSize(), lookColor(*this));
  InputLine::draw(canvas, world);
}

void InputBox::copyFrom(const Widget& o) {
  InputLine::copyFrom(o);
  if (auto* b = dynamic_cast<const InputBox*>(&o)) back_ = b->back_;
}

namespace Keyboard {
InputLine* holder() { return g_holder; }
bool type(const std::string& utf8) { return g_holder && g_holder->insertText(utf8); }
bool backspace() { return g_holder && g_holder->deleteBackward(); }
bool close() { return g_holder && g_holder->detachKeyboard(); }
}  // namespace Keyboard

// --- Meter -----------------------------------------------------------------

Meter* Meter::create() { return make<Meter>(); }

Meter* Meter::create(const std::string& picture, float percent) {
  Meter* m = create();
  if (!m) return nullptr;
  m->load(picture);
  m->setPercent(percent);
  return m;
}

bool Meter::load(const std::string& name, TexSource src) {
  if (!look_.load(name, src)) return false;
  if (!sized_) Elem::setContentSize(look_.size());
  return true;
}

void Meter::setPercent(float p) {
  // NaN fails every comparison, so a plain p < 0 test would let it through and std::min would then
  // return 100, a full bar.
  if (!(p >= 0)) p = 0;  // NaN too
  percent_ = std::min(100.0f, p);
}

void Meter::setContentSize(Size s) {
  sized_ = true;
  Elem::setContentSize(s);
}

// Picture and target are cut by the same fraction, so the scale stays constant as the bar grows.
// At 25 percent, a 200-wide picture on a 100-wide bar draws 50 picture units into 25; right to
// left, those start at 150 and 75.
void Meter::draw(Canvas& canvas, const Affine& world) {
  if (!look_ || percent_ <= 0) return;
  Size s = contentSize(), ps = look_.size();
  float f = percent_ / 100;
  float w = s.width * f, pw = ps.width * f;
  if (dir_ == MeterDir::LeftToRight)
    drawPart(canvas, world, look_.tex.get(), Rect(0, 0, pw, ps.height), Rect(0, 0, w, s.height), lookColor(*this));
  else
    drawPart(canvas, world, look_.tex.get(), Rect(ps.width - pw, 0, pw, ps.height),
             Rect(s.width - w, 0, w, s.height), lookColor(*this));
}

void Meter::copyFrom(const Widget& o) {
  Widget::copyFrom(o);
  auto* m = dynamic_cast<const Meter*>(&o);
  if (!m) return;
  look_ = m->look_;
  percent_ = m->percent_;
  dir_ = m->dir_;
  sized_ = m->sized_;
}

// --- WebPane ---------------------------------------------------------------

WebPane* WebPane::create() { return make<WebPane>(); }

// Bumping the generation drops the failure still queued for an earlier load. If the should-start
// handler refuses, the address stays recorded but nothing is loading.
void WebPane::loadUrl(const std::string& url) {
  url_ = url;
  history_.push_back(url);
  uint64_t gen = ++gen_;
  loading_ = false;
  if (onStart_) {
    StartHandler h = onStart_;
    if (!h(this, url)) return;
  }
  if (gen != gen_) return;  // the handler started another load
  loading_ = true;
  RefPtr<WebPane> keep(this);
  // The captured reference keeps the pane alive until the queue runs this.
  UiQueue::post([keep, gen] { keep->fail(gen); });
}

void WebPane::fail(uint64_t gen) {
  if (gen != gen_ || !loading_) return;
  // Cleared before the handler runs, so the handler may call loadUrl to retry.
  loading_ = false;
  alog(5, "pf", "web pane: no network here, \"%s\" failed", url_.c_str());
  if (onFail_) {
    UrlHandler h = onFail_;
    h(this, url_);
  }
}

void WebPane::stopLoading() {
  loading_ = false;
  ++gen_;
}

bool WebPane::raiseFinished() {
  if (!loading_) return false;
  loading_ = false;
  ++gen_;
  if (onFinish_) {
    UrlHandler h = onFinish_;
    h(this, url_);
  }
  return true;
}

void WebPane::draw(Canvas& canvas, const Affine& world) {
  // A plain white page where the browser would be.
  Size s = contentSize();
  Color4B m = lookColor(*this);
  canvas.fillRect(Rect(0, 0, s.width, s.height), world, Color4B(m.r, m.g, m.b, m.a));
}

void WebPane::copyFrom(const Widget& o) {
  Widget::copyFrom(o);
  // Only the address is taken: the history, any load in progress and the three handlers are not
  // copied here.
  if (auto* w = dynamic_cast<const WebPane*>(&o)) url_ = w->url_;
}

}  // namespace ui
}  // namespace pf
