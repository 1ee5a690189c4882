/*
 * Draws push buttons and check boxes from a picture per state and reacts to presses reported by
 * the widget base. The state is worked out at draw time from brightness, highlight and selection,
 * so changing a flag needs no further call. Both classes follow the main picture's size until
 * setContentSize() marks them as sized. Push buttons also keep a caption and a first-use marker as
 * named children, and find them again by name instead of storing pointers.
 */
#include "engine/ui/button.h"

#include <algorithm>

#include "android/alog.h"
#include "engine/pic.h"
#include "engine/render.h"

namespace pf {
namespace ui {
namespace {
// One provider and one dismiss hook serve all buttons. They are never deleted, so they remain
// usable during shutdown.
GuideProvider* g_guide = new GuideProvider;
std::function<void(const std::string&)>* g_guideDismissed = new std::function<void(const std::string&)>;
}  // namespace

const char* PushButton::kGuidePicture = "res/pad_common/noclickstate.png";

PushButton* PushButton::create() { return make<PushButton>(); }

PushButton* PushButton::create(const std::string& normal, const std::string& pressed, const std::string& disabled,
                               TexSource src) {
  PushButton* b = create();
  if (b) b->loadTextures(normal, pressed, disabled, src);
  return b;
}

bool PushButton::init() {
  if (!Widget::init()) return false;
  setTouchEnabled(true);
  return true;
}

bool PushButton::loadTextures(const std::string& normal, const std::string& pressed, const std::string& disabled,
                              TexSource src) {
  // Each result is stored first, so a missing picture does not stop the other two from loading.
  bool a = loadNormal(normal, src);
  bool b = loadPressed(pressed, src);
  bool c = loadDisabled(disabled, src);
  return a && b && c;
}

bool PushButton::loadNormal(const std::string& name, TexSource src) {
  bool ok = normal_.load(name, src);
  // Runs after a failed load too; fit() does nothing when there is no picture.
  fit();
  return ok;
}
bool PushButton::loadPressed(const std::string& name, TexSource src) { return pressed_.load(name, src); }
bool PushButton::loadDisabled(const std::string& name, TexSource src) { return disabled_.load(name, src); }

void PushButton::fit() {
  // Calls the base version on purpose: the override would set sized_ and stop the button from
  // following later pictures.
  if (!sized_ && normal_) Elem::setContentSize(normal_.size());
}

void PushButton::setContentSize(Size s) {
  sized_ = true;
  Elem::setContentSize(s);
}

void PushButton::fitToPicture() {
  sized_ = false;
  fit();
}

PushButton::Showing PushButton::showing() const {
  // Disabled wins over pressed, so a selected button that is not bright shows as disabled.
  if (!bright()) return Showing::Disabled;
  if (highlighted() || selected_) return Showing::Pressed;
  return Showing::Normal;
}

void PushButton::draw(Canvas& canvas, const Affine& world) {
  // The normal picture stands in for a state that has no picture of its own.
  const Look* l = &normal_;
  switch (showing()) {
    case Showing::Disabled:
      if (disabled_) l = &disabled_;
      break;
    case Showing::Pressed:
      if (pressed_) l = &pressed_;
      break;
    case Showing::Normal:
      break;
  }
  if (!*l) return;
  Tex* tex = l->tex.get();
  const Size pic = tex->contentSize(), box = contentSize();
  // Limited to half the narrower width so the caps cannot overlap. A cap of 30 with a picture 80
  // wide and a box 40 wide becomes 20, leaving no middle.
  const float cap = std::min(capWidth_, std::min(pic.width, box.width) / 2);
  // At equal widths the middle would not stretch sideways, so one piece gives the same layout as
  // three.
  if (cap <= 0 || pic.width == box.width) {
    drawStretched(canvas, world, tex, box, lookColor(*this));
    return;
  }
  const Color4B mul = lookColor(*this);
  drawPart(canvas, world, tex, Rect(0, 0, cap, pic.height), Rect(0, 0, cap, box.height), mul);
  // With a picture 100 wide, a box 200 wide and a cap of 20, the middle 60 of the picture fills
  // 160. Height stretches in all three pieces.
  drawPart(canvas, world, tex, Rect(cap, 0, pic.width - 2 * cap, pic.height), Rect(cap, 0, box.width - 2 * cap, box.height),
           mul);
  drawPart(canvas, world, tex, Rect(pic.width - cap, 0, cap, pic.height), Rect(box.width - cap, 0, cap, box.height), mul);
}

// Null also when a child has this name but is not a caption.
Caption* PushButton::title() const { return dynamic_cast<Caption*>(child("Text")); }

void PushButton::setTitleText(const std::string& text) {
  Caption* t = title();
  if (t) {
    t->setText(text);
    return;
  }
  t = Caption::create(text, 24);
  if (!t) return;
  Size s = contentSize();
  // Centred on the size at creation; later text changes reuse the caption and do not set its
  // position again.
  t->setPosition(s.width / 2, s.height / 2);
  addChild(t, 1, "Text");
}

std::string PushButton::titleText() const {
  Caption* t = title();
  return t ? t->text() : std::string();
}

void PushButton::setTitleColor(Color4B c) {
  // An empty caption is made to hold the style, so colour and size may be set before the text.
  if (!title()) setTitleText("");
  if (Caption* t = title()) t->setTextColor(c);
}

void PushButton::setTitleFontSize(float px) {
  if (!title()) setTitleText("");
  if (Caption* t = title()) t->setFontSize(px);
}

void PushButton::setGuideProvider(GuideProvider p) { *g_guide = std::move(p); }
void PushButton::setGuideDismissed(std::function<void(const std::string&)> fn) { *g_guideDismissed = std::move(fn); }

bool PushButton::guideShown() const { return child("guider") != nullptr; }

bool PushButton::showGuide() {
  if (guideShown()) return true;
  // Calling an empty std::function would throw.
  if (!*g_guide) return false;
  GuideAnswer a = (*g_guide)(name());
  if (!a.show) return false;
  Pic* p = Pic::create(kGuidePicture);
  if (!p) return false;  // logged by the picture
  Size s = contentSize();
  p->setPosition(a.hasPosition ? a.position : Vec2(s.width, s.height));
  // Depth 100 puts the marker above the title, which is added at 1.
  addChild(p, 100, "guider");
  return true;
}

void PushButton::onBeganInside() {
  if (!guideShown()) return;
  removeChildByName("guider");
  if (*g_guideDismissed) {
    // Called through a copy, so the hook may replace itself with setGuideDismissed() while it
    // runs.
    auto fn = *g_guideDismissed;
    fn(name());
  }
}

// Name and type must both match, so a child of another type called "guider" is not taken for the
// marker.
bool PushButton::isInternal(const Elem* c) const { return c->name() == "guider" && dynamic_cast<const Pic*>(c); }

void PushButton::copyFrom(const Widget& o) {
  Widget::copyFrom(o);
  auto* b = dynamic_cast<const PushButton*>(&o);
  if (!b) return;
  normal_ = b->normal_;
  pressed_ = b->pressed_;
  disabled_ = b->disabled_;
  selected_ = b->selected_;
  sized_ = b->sized_;
  capWidth_ = b->capWidth_;
  // Follows the copied normal picture again; no effect when the source had a fixed size.
  fit();
}

// --- Toggle ----------------------------------------------------------------

Toggle* Toggle::create() { return make<Toggle>(); }

Toggle* Toggle::create(const std::string& back, const std::string& cross, TexSource src) {
  Toggle* t = create();
  if (t) t->loadTextures(back, "", cross, "", "", src);
  return t;
}

bool Toggle::init() {
  if (!Widget::init()) return false;
  setTouchEnabled(true);
  return true;
}

bool Toggle::loadTextures(const std::string& back, const std::string& backSelected, const std::string& cross,
                          const std::string& backDisabled, const std::string& crossDisabled, TexSource src) {
  bool ok = back_.load(back, src);
  // load() stands left of &&, so each picture is tried even after an earlier failure.
  ok = backSel_.load(backSelected, src) && ok;
  ok = cross_.load(cross, src) && ok;
  ok = backDis_.load(backDisabled, src) && ok;
  ok = crossDis_.load(crossDisabled, src) && ok;
  if (!sized_ && back_) Elem::setContentSize(back_.size());
  return ok;
}

void Toggle::setContentSize(Size s) {
  sized_ = true;
  Elem::setContentSize(s);
}

void Toggle::draw(Canvas& canvas, const Affine& world) {
  Color4B mul = lookColor(*this);
  Size s = contentSize();
  const Look* b = &back_;
  // Disabled is tested before highlighted, and back_ is used when neither state applies with a
  // picture loaded.
  if (!bright() && backDis_) b = &backDis_;
  else if (highlighted() && backSel_) b = &backSel_;
  if (*b) drawStretched(canvas, world, b->tex.get(), s, mul);
  if (selected_) {
    // The cross is drawn over the background and has no highlighted form.
    const Look* c = !bright() && crossDis_ ? &crossDis_ : &cross_;
    if (*c) drawStretched(canvas, world, c->tex.get(), s, mul);
  }
}

void Toggle::onReleasedInside() {
  // Flipped before the handler is called, so selected() inside it already gives the new state.
  selected_ = !selected_;
  if (onToggle_) {
    // The copy keeps the running function alive if the handler calls setToggleHandler().
    ToggleHandler h = onToggle_;
    h(this, selected_ ? ToggleEvent::Selected : ToggleEvent::Unselected);
  }
}

void Toggle::copyFrom(const Widget& o) {
  Widget::copyFrom(o);
  // The toggle handler is not among the copied members.
  auto* t = dynamic_cast<const Toggle*>(&o);
  if (!t) return;
  back_ = t->back_;
  backSel_ = t->backSel_;
  cross_ = t->cross_;
  backDis_ = t->backDis_;
  crossDis_ = t->crossDis_;
  selected_ = t->selected_;
  sized_ = t->sized_;
}

}  // namespace ui
}  // namespace pf
