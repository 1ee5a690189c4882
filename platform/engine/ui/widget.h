// Stand-in for the 2D engine's UI widgets: the common base (touch phases, click, flags, hit test, clone).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/elem.h"
#include "engine/ref.h"
#include "engine/tex.h"
#include "engine/touch.h"

namespace pf {
class Canvas;

namespace ui {

// Where a widget's picture comes from: a file (through the search paths) or a texture-cache key.
enum class TexSource { File = 0, Cache = 1 };

// Every widget: a one-by-one touch listener of its own, registered while touch is enabled.
// Phases reach the touch handler as began 0, moved 1, ended 2, cancelled 3. A touch that ends inside (and
// was not taken over by a scrolling ancestor) gives ended, then the widget's own release step (a check box
// flips), then the click; one that ends outside gives cancelled and no click. All calls: UI thread.
class Widget : public Elem {
 public:
  using TouchHandler = std::function<void(Widget*, TouchPhase)>;
  using ClickHandler = std::function<void(Widget*)>;

  static Widget* create();
  bool init() override;

  // --- flags
  void setTouchEnabled(bool on);
  bool touchEnabled() const { return touchOn_; }
  // A disabled widget claims no touch (and a disabled ancestor widget silences its whole subtree).
  virtual void setEnabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  // On by default: a claimed touch is hidden from every listener below.
  void setSwallowTouches(bool on);
  bool swallowTouches() const { return swallow_; }
  // Moves and ends are also shown to the nearest scrolling ancestor (so a list scrolls under its buttons).
  void setPropagateTouches(bool on) { propagate_ = on; }
  bool propagateTouches() const { return propagate_; }
  // The bright look (buttons show their disabled picture while not bright).
  void setBright(bool on);
  bool bright() const { return bright_; }
  // Held: a touch is down on the widget and (for now) inside it.
  bool highlighted() const { return highlighted_; }
  void setHighlighted(bool on);

  // --- handlers (never copied by clone)
  void setTouchHandler(TouchHandler h) { onTouch_ = std::move(h); }
  void setClickHandler(ClickHandler h) { onClick_ = std::move(h); }
  virtual bool hasHandlers() const { return bool(onTouch_) || bool(onClick_); }

  // World point inside the content rectangle and inside the rectangle of every clipping ancestor.
  virtual bool hitTest(Vec2 world) const;
  // Where the current (or last) touch began and where it is, in stage space.
  Vec2 touchBeganAt() const { return beganAt_; }
  Vec2 touchMovedAt() const { return movedAt_; }
  Vec2 touchEndedAt() const { return endedAt_; }

  // --- percent layout, applied by the parent (see applyPercentLayout)
  void setPercentPosition(Vec2 p) { percentPos_ = p; usePercentPos_ = true; }
  void setPercentSize(Size s) { percentSize_ = s; usePercentSize_ = true; }
  bool usesPercentPosition() const { return usePercentPos_; }
  bool usesPercentSize() const { return usePercentSize_; }
  Vec2 percentPosition() const { return percentPos_; }
  Size percentSize() const { return percentSize_; }
  void clearPercentLayout() { usePercentPos_ = usePercentSize_ = false; }

  // A new, pooled copy of the subtree: names, tags and properties, never handlers.
  Widget* clone() const;

  // A scrolling ancestor's view of a child's touch (Scroller and its kind override it).
  virtual bool interceptsChildTouches() const { return false; }
  virtual void interceptTouch(TouchPhase phase, Widget* sender, Touch* t) {}

  // Called by the listener; public so containers and tests can feed touches by hand.
  bool touchBegan(Touch* t);
  void touchMoved(Touch* t);
  void touchEnded(Touch* t);
  void touchCancelled(Touch* t);

 protected:
  ~Widget() override;
  void onEnter() override;

  // Clone support: a fresh pooled object of the same class, then the properties of o copied in.
  virtual Widget* makeEmpty() const { return Widget::create(); }
  virtual void copyFrom(const Widget& o);
  // Children the widget manages itself (inner containers, markers): skipped by the generic child copy.
  virtual bool isInternal(const Elem* child) const { return false; }
  // Hooks around the phases.
  virtual void onPressChanged() {}
  virtual void onBeganInside() {}
  // Each phase the widget itself takes, before the handler runs (began only once claimed).
  virtual void onPhase(TouchPhase p, Touch* t) {}
  virtual void onReleasedInside() {}  // after the ended handler, before the click
  void fire(TouchPhase p);

 private:
  Widget* scrollingAncestor() const;
  bool ancestorsEnabled() const;
  std::shared_ptr<TouchListener> listener_;
  bool touchOn_ = false, enabled_ = true, swallow_ = true, propagate_ = true, bright_ = true;
  bool highlighted_ = false;
  bool usePercentPos_ = false, usePercentSize_ = false;
  Vec2 percentPos_;
  Size percentSize_;
  Vec2 beganAt_, movedAt_, endedAt_;
  TouchHandler onTouch_;
  ClickHandler onClick_;
};

// Places and sizes the widget children of parent that use percent values (fractions of parent's size).
void applyPercentLayout(Elem* parent);

// A pooled copy of any element subtree (widgets through clone, engine pictures and captions by value).
Elem* cloneElem(const Elem* e);
// Copies the plain element properties (identity, geometry, look) from one element to another.
void copyElemProps(const Elem& from, Elem* to);

// A picture a widget shows: the texture (retained) and the name it came from.
struct Look {
  RefPtr<Tex> tex;
  std::string name;
  TexSource source = TexSource::File;
  // Loads by name; an empty name clears. False and a log line when the picture is missing (the old one stays).
  bool load(const std::string& n, TexSource src);
  Size size() const;
  explicit operator bool() const { return bool(tex); }
};

// Draws a texture's used part stretched over (0, 0, dst) in local space.
void drawStretched(Canvas& canvas, const Affine& world, Tex* tex, Size dst, Color4B mul);
// Draws part of a texture (pixels from the top-left) over a local rectangle (y up).
void drawPart(Canvas& canvas, const Affine& world, Tex* tex, const Rect& srcPx, const Rect& dst, Color4B mul);
// Tint and own opacity of an element as a colour multiplier.
Color4B lookColor(const Elem& e);

}  // namespace ui
}  // namespace pf
