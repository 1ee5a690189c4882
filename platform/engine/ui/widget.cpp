/*
 * Gives elements touch handling, copying and picture drawing. The listener made in init calls the
 * four touch methods; touchBegan claims a touch only if it passes the flags and the hit test, and
 * the phases then reach the widget's own hook, the nearest scrolling ancestor and the user's
 * handler. The highlight links these steps: it follows the finger, and a touch that ends without
 * it gives no click. Cloning makes an empty object of the same class, copies the properties into
 * it, then adds copies of the children.
 */
#include "engine/ui/widget.h"

#include "android/alog.h"
#include "engine/caption.h"
#include "engine/pic.h"
#include "engine/render.h"

namespace pf {
namespace ui {

Widget* Widget::create() { return make<Widget>(); }

bool Widget::init() {
  setAnchor(Vec2(0.5f, 0.5f));
  // The listener is only made here; setTouchEnabled or onEnter registers it. Its callbacks hold a
  // raw this, so the destructor must remove it.
  listener_ = TouchListener::oneByOne();
  listener_->swallow = swallow_;
  listener_->onBegan = [this](Touch* t, TouchEvent*) { return touchBegan(t); };
  listener_->onMoved = [this](Touch* t, TouchEvent*) { touchMoved(t); };
  listener_->onEnded = [this](Touch* t, TouchEvent*) { touchEnded(t); };
  listener_->onCancelled = [this](Touch* t, TouchEvent*) { touchCancelled(t); };
  return true;
}

Widget::~Widget() {
  if (listener_) Touches::shared().remove(listener_);
}

void Widget::setTouchEnabled(bool on) {
  touchOn_ = on;
  if (!listener_) return;
  if (on && !listener_->registered()) Touches::shared().add(listener_, this);
  if (!on && listener_->registered()) Touches::shared().remove(listener_);
  if (!on) highlighted_ = false;
}

void Widget::onEnter() {
  // A removal with clean-up drops the listener; coming back on stage brings it back.
  if (touchOn_ && listener_ && !listener_->registered()) Touches::shared().add(listener_, this);
}

void Widget::setSwallowTouches(bool on) {
  swallow_ = on;
  if (listener_) listener_->swallow = on;
}

void Widget::setBright(bool on) {
  if (bright_ == on) return;
  bright_ = on;
  onPressChanged();
}

void Widget::setHighlighted(bool on) {
  // touchMoved calls this on each move; the early return limits onPressChanged to real changes,
  // such as the finger crossing the edge.
  if (highlighted_ == on) return;
  highlighted_ = on;
  onPressChanged();
}

bool Widget::hitTest(Vec2 world) const {
  Size s = contentSize();
  Vec2 p = toLocal(world);
  // The range is half-open: at width 100, x = 99.9 is inside and 100 is outside, so two widgets
  // side by side do not both take their shared edge. The negated form also rejects NaN.
  if (!(p.x >= 0 && p.y >= 0 && p.x < s.width && p.y < s.height)) return false;
  for (const Elem* a = parent(); a; a = a->parent()) {
    if (!a->clipChildren()) continue;
    Size as = a->contentSize();
    Vec2 q = a->toLocal(world);
    if (!(q.x >= 0 && q.y >= 0 && q.x < as.width && q.y < as.height)) return false;
  }
  return true;
}

bool Widget::ancestorsEnabled() const {
  for (const Elem* a = parent(); a; a = a->parent())
    if (auto* w = dynamic_cast<const Widget*>(a))
      if (!w->enabled_) return false;
  return true;
}

Widget* Widget::scrollingAncestor() const {
  for (Elem* a = parent(); a; a = a->parent())
    if (auto* w = dynamic_cast<Widget*>(a))
      if (w->interceptsChildTouches()) return w;
  return nullptr;
}

void Widget::fire(TouchPhase p) {
  if (onTouch_) {
    TouchHandler h = onTouch_;  // the handler may replace itself
    h(this, p);
  }
}

bool Widget::touchBegan(Touch* t) {
  if (!touchOn_ || !enabled_ || !visibleInTree() || !ancestorsEnabled()) return false;
  if (!hitTest(t->location)) return false;
  // A handler may drop the last outside reference to this widget; keep holds it until the method
  // returns.
  RefPtr<Widget> keep(this);
  beganAt_ = movedAt_ = t->location;
  setHighlighted(true);
  onBeganInside();
  onPhase(TouchPhase::Began, t);
  if (propagate_)
    if (Widget* s = scrollingAncestor()) s->interceptTouch(TouchPhase::Began, this, t);
  fire(TouchPhase::Began);
  return true;
}

void Widget::touchMoved(Touch* t) {
  RefPtr<Widget> keep(this);
  movedAt_ = t->location;
  setHighlighted(hitTest(t->location));
  onPhase(TouchPhase::Moved, t);
  if (propagate_)
    if (Widget* s = scrollingAncestor()) s->interceptTouch(TouchPhase::Moved, this, t);
  fire(TouchPhase::Moved);
}

void Widget::touchEnded(Touch* t) {
  RefPtr<Widget> keep(this);
  endedAt_ = t->location;
  if (propagate_)
    if (Widget* s = scrollingAncestor()) s->interceptTouch(TouchPhase::Ended, this, t);
  // Read after the ancestor's turn, since the ancestor can take the touch over by clearing the
  // highlight, and before the next line resets it.
  bool inside = highlighted_ && hitTest(t->location);
  setHighlighted(false);
  onPhase(inside ? TouchPhase::Ended : TouchPhase::Cancelled, t);
  if (!inside) {
    fire(TouchPhase::Cancelled);
    return;
  }
  fire(TouchPhase::Ended);
  onReleasedInside();
  if (onClick_) {
    ClickHandler h = onClick_;
    h(this);
  }
}

void Widget::touchCancelled(Touch* t) {
  RefPtr<Widget> keep(this);
  if (propagate_)
    if (Widget* s = scrollingAncestor()) s->interceptTouch(TouchPhase::Cancelled, this, t);
  setHighlighted(false);
  onPhase(TouchPhase::Cancelled, t);
  fire(TouchPhase::Cancelled);
}

void Widget::copyFrom(const Widget& o) {
  copyElemProps(o, this);
  // Touch and swallow go through their setters so that the copy's own listener follows them.
  setTouchEnabled(o.touchOn_);
  enabled_ = o.enabled_;
  setSwallowTouches(o.swallow_);
  propagate_ = o.propagate_;
  bright_ = o.bright_;
  usePercentPos_ = o.usePercentPos_;
  usePercentSize_ = o.usePercentSize_;
  percentPos_ = o.percentPos_;
  percentSize_ = o.percentSize_;
}

Widget* Widget::clone() const {
  Widget* w = makeEmpty();
  if (!w) return nullptr;
  w->copyFrom(*this);
  for (const Elem* c : children()) {
    if (isInternal(c)) continue;
    // The qualified addChild skips a subclass override, so the copy becomes a direct child of w.
    if (Elem* cc = cloneElem(c)) w->Elem::addChild(cc, c->localZ());
  }
  return w;
}

void copyElemProps(const Elem& f, Elem* t) {
  t->setName(f.name());
  t->setTag(f.tag());
  t->setUserText(f.userText());
  t->setAnchor(f.anchor());
  t->setContentSize(f.contentSize());
  t->setPosition(f.position());
  t->setScale(f.scaleX(), f.scaleY());
  t->setRotation(f.rotation());
  t->setLocalZ(f.localZ());
  t->setVisible(f.visible());
  t->setOpacity(f.opacity());
  t->setTint(f.tint());
  t->setClipChildren(f.clipChildren());
}

Elem* cloneElem(const Elem* e) {
  if (!e) return nullptr;
  // Widgets go first because their clone also copies class state. Types not listed below become
  // plain elements that keep their properties and children.
  if (auto* w = dynamic_cast<const Widget*>(e)) return w->clone();
  Elem* out = nullptr;
  if (auto* c = dynamic_cast<const pf::Caption*>(e)) {
    auto* cc = pf::Caption::create(c->text(), c->fontSize(), c->color());
    cc->setAlign(c->hAlign());
    out = cc;
  } else if (auto* p = dynamic_cast<const Pic*>(e)) {
    Pic* pp = p->texture() ? Pic::create(p->texture(), p->textureRect(), p->textureRotated()) : Pic::create();
    if (pp) pp->setQuad(p->quad());
    out = pp;
  } else if (auto* b = dynamic_cast<const ColorBox*>(e)) {
    out = ColorBox::create(b->color(), b->contentSize());
  } else {
    out = Elem::create();
  }
  if (!out) return nullptr;
  Quad keepQuad;
  auto* pic = dynamic_cast<Pic*>(out);
  // copyElemProps sets the content size; saving the quad around it keeps the corners, whatever
  // that setter does to them.
  if (pic) keepQuad = pic->quad();
  copyElemProps(*e, out);
  if (pic) pic->setQuad(keepQuad);
  for (const Elem* c : e->children())
    if (Elem* cc = cloneElem(c)) out->addChild(cc, c->localZ());
  return out;
}

void applyPercentLayout(Elem* parent) {
  if (!parent) return;
  // Only direct children are laid out, so a nested parent needs its own call once its size is set.
  // In a 400 x 200 parent, a size of (0.5, 0.25) gives 200 x 50 and a position of (0.5, 1) gives
  // (200, 200).
  Size ps = parent->contentSize();
  for (Elem* c : parent->children()) {
    auto* w = dynamic_cast<Widget*>(c);
    if (!w) continue;
    if (w->usesPercentSize()) {
      Size p = w->percentSize();
      w->setContentSize(Size(p.width * ps.width, p.height * ps.height));
    }
    if (w->usesPercentPosition()) {
      Vec2 p = w->percentPosition();
      w->setPosition(p.x * ps.width, p.y * ps.height);
    }
  }
}

bool Look::load(const std::string& n, TexSource src) {
  if (n.empty()) {
    tex.reset();
    name.clear();
    source = src;
    return true;
  }
  // A cache key is only looked up, while a file name goes through add. No member changes until a
  // texture is found, so a failure keeps the old picture.
  Tex* t = src == TexSource::Cache ? TexCache::shared().get(n) : TexCache::shared().add(n);
  if (!t) {
    alog(6, "pf", "widget picture \"%s\" not found (%s)", n.c_str(), src == TexSource::Cache ? "cache key" : "file");
    return false;
  }
  tex.reset(t);
  name = n;
  source = src;
  return true;
}

Size Look::size() const { return tex ? tex->contentSize() : Size(); }

void drawPart(Canvas& canvas, const Affine& world, Tex* tex, const Rect& src, const Rect& dst, Color4B mul) {
  if (!tex || dst.empty() || src.empty()) return;
  float tw = float(tex->pixelsWide()), th = float(tex->pixelsHigh());
  // Texture coordinates are fractions of the full pixel size: 64 to 128 of 256 gives 0.25 to 0.5.
  // Source y runs down and local y runs up, so the bottom corners take b, the larger value.
  float l = src.minX() / tw, r = src.maxX() / tw, t = src.minY() / th, b = src.maxY() / th;
  Quad q;
  q.bl = {Vec2(dst.minX(), dst.minY()), Vec2(l, b)};
  q.br = {Vec2(dst.maxX(), dst.minY()), Vec2(r, b)};
  q.tl = {Vec2(dst.minX(), dst.maxY()), Vec2(l, t)};
  q.tr = {Vec2(dst.maxX(), dst.maxY()), Vec2(r, t)};
  canvas.drawTex(*tex, q, world, mul);
}

void drawStretched(Canvas& canvas, const Affine& world, Tex* tex, Size dst, Color4B mul) {
  if (!tex) return;
  // The used part may be smaller than the texture: 100 of 128 pixels ends at about 0.78 in
  // drawPart.
  Size c = tex->contentSize();
  drawPart(canvas, world, tex, Rect(0, 0, c.width, c.height), Rect(0, 0, dst.width, dst.height), mul);
}

Color4B lookColor(const Elem& e) {
  Color3B t = e.tint();
  return Color4B(t.r, t.g, t.b, e.opacity());
}

}  // namespace ui
}  // namespace pf
