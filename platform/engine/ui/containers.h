// Pictures and containers: Picture, Box, Scroller, Pager and Column.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/ui/widget.h"

namespace pf {
namespace ui {

// A picture widget. Until a size is set (or after fitToPicture) the size follows the picture; otherwise the
// picture is stretched over the size.
class Picture : public Widget {
 public:
  static Picture* create();
  static Picture* create(const std::string& name, TexSource src = TexSource::File);
  // False (and a log line) when missing: the old picture stays.
  bool load(const std::string& name, TexSource src = TexSource::File);
  const Look& look() const { return look_; }
  Size pictureSize() const { return look_.size(); }
  void setContentSize(Size s) override;
  void fitToPicture();
  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  Widget* makeEmpty() const override { return Picture::create(); }
  void copyFrom(const Widget& o) override;

 private:
  Look look_;
  bool sized_ = false;
};

// A panel: optional background colour and picture, clipping (the element's clip flag), percent layout of its
// children whenever its size changes or doLayout() runs, and the widget click.
class Box : public Widget {
 public:
  static Box* create();
  static Box* create(Size s);
  bool init() override;
  void setBackColor(Color4B c) { back_ = c; hasBack_ = true; }
  void clearBackColor() { hasBack_ = false; }
  bool hasBackColor() const { return hasBack_; }
  Color4B backColor() const { return back_; }
  bool setBackPicture(const std::string& name, TexSource src = TexSource::File);
  const Look& backPicture() const { return backPic_; }
  void setContentSize(Size s) override;
  void doLayout() { applyPercentLayout(this); }
  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  Widget* makeEmpty() const override { return Box::create(); }
  void copyFrom(const Widget& o) override;

 private:
  bool hasBack_ = false;
  Color4B back_{0, 0, 0, 0};
  Look backPic_;
};

enum class ScrollDir { Vertical = 0, Horizontal = 1, Both = 2 };
enum class ScrollEvent { ToTop = 0, ToBottom = 1, ToLeft = 2, ToRight = 3, Scrolling = 4, Ended = 5 };

// A clipped view over an inner container. Children added through the Scroller go into the container. The
// container is at least the view's size; its top-left shows first. Dragging (on the view itself, or on a child
// widget whose moves are forwarded) moves it within its bounds; a forwarded drag past a few units takes the
// touch from the child (no click). Timed scrolls run as motions on the container, optionally eased out.
class Scroller : public Widget {
 public:
  using ScrollHandler = std::function<void(Scroller*, ScrollEvent)>;
  static Scroller* create();
  bool init() override;

  Elem* inner() const { return inner_; }
  void setDirection(ScrollDir d) { dir_ = d; }
  ScrollDir direction() const { return dir_; }
  void setInnerSize(Size s);
  Size innerSize() const;
  void setContentSize(Size s) override;
  void setBounce(bool on) { bounce_ = on; }  // kept for callers; scrolling stays within bounds
  bool bounce() const { return bounce_; }
  void setScrollHandler(ScrollHandler h) { onScroll_ = std::move(h); }
  bool hasHandlers() const override { return Widget::hasHandlers() || bool(onScroll_); }

  // Children go to the inner container (these hide the element's own forms).
  void addChild(Elem* c);
  void addChild(Elem* c, int z);
  void addChild(Elem* c, int z, const std::string& name);
  void addChild(Elem* c, int z, int tag);
  void removeChild(Elem* c, bool cleanup = true);
  void removeAllChildren(bool cleanup = true);
  const std::vector<Elem*>& children() const;
  size_t childCount() const;
  Elem* child(const std::string& name) const;

  // Positions: percent 0 is the top (or left), 100 the bottom (or right).
  void jumpToTop();
  void jumpToBottom();
  void jumpToLeft();
  void jumpToRight();
  void jumpToPercentVertical(float percent);
  void jumpToPercentHorizontal(float percent);
  void scrollToTop(float seconds, bool easeOut);
  void scrollToBottom(float seconds, bool easeOut);
  void scrollToLeft(float seconds, bool easeOut);
  void scrollToRight(float seconds, bool easeOut);
  void scrollToPercentVertical(float percent, float seconds, bool easeOut);
  void scrollToPercentHorizontal(float percent, float seconds, bool easeOut);
  bool scrolling() const;  // a timed scroll is running
  float percentVertical() const;
  float percentHorizontal() const;
  Vec2 innerPosition() const;
  void setInnerPosition(Vec2 p);  // clamped to the bounds

  bool interceptsChildTouches() const override { return true; }
  void interceptTouch(TouchPhase phase, Widget* sender, Touch* t) override;

  static constexpr int kScrollMotionTag = 0x5c011;
  static constexpr float kTakeOverDistance = 8;

 protected:
  Widget* makeEmpty() const override { return Scroller::create(); }
  void copyFrom(const Widget& o) override;
  bool isInternal(const Elem* c) const override { return c == inner_; }
  void onPhase(TouchPhase p, Touch* t) override;

  // Drag steps; Pager snaps on release.
  virtual void dragBegan(Vec2 at);
  virtual void dragMoved(Vec2 at, Vec2 previous);
  virtual void dragEnded(Vec2 at);
  void scrollInnerTo(Vec2 target, float seconds, bool easeOut);
  void raise(ScrollEvent e);
  Vec2 clampInner(Vec2 p) const;
  void moveInnerTo(Vec2 p);
  float minX() const;
  float minY() const;

 private:
  Elem* inner_ = nullptr;  // a child, retained through the tree
  ScrollDir dir_ = ScrollDir::Vertical;
  bool bounce_ = false;
  bool taken_ = false;  // a forwarded touch became a drag
  // A child that does not swallow shares its touch with this view's own listener: the forwarded copy drives
  // the drag and the view's own phases of that touch are ignored.
  int forwardedId_ = -1;
  bool shared_ = false;
  Vec2 dragPrev_;
  ScrollHandler onScroll_;
};

// Pages side by side (each sized to the pager); a drag past a sixth of the width turns one page. A turn by
// touch raises the turning handler; index changes from code do not.
class Pager : public Scroller {
 public:
  using TurnHandler = std::function<void(Pager*)>;
  static Pager* create();
  bool init() override;

  void addPage(Widget* page);
  void insertPage(Widget* page, size_t index);
  bool removePageAt(size_t index);
  void removeAllPages();
  size_t pageCount() const { return pages_.size(); }
  Widget* page(size_t index) const { return index < pages_.size() ? pages_[index].get() : nullptr; }
  size_t currentIndex() const { return index_; }
  void setCurrentIndex(size_t index);            // jump
  void scrollToPage(size_t index, float seconds = 0.3f);
  void setTurnHandler(TurnHandler h) { onTurn_ = std::move(h); }
  bool hasHandlers() const override { return Scroller::hasHandlers() || bool(onTurn_); }
  void setContentSize(Size s) override;

 protected:
  Widget* makeEmpty() const override { return Pager::create(); }
  void copyFrom(const Widget& o) override;
  void dragBegan(Vec2 at) override;
  void dragEnded(Vec2 at) override;

 private:
  void relayout();
  std::vector<RefPtr<Widget>> pages_;  // children of the inner container
  size_t index_ = 0;
  Vec2 dragStart_;
  TurnHandler onTurn_;
};

enum class Gravity { Start = 0, Center = 1, End = 2 };

// A list: items stacked top-down (or left to right) in the inner container with a margin between them; the
// container is sized to the items. Layout runs on every change and on doLayout().
class Column : public Scroller {
 public:
  static Column* create();
  void pushBackItem(Widget* item);
  void insertItem(Widget* item, size_t index);
  bool removeItem(size_t index);
  void removeLastItem();
  void removeAllItems();
  Widget* item(size_t index) const;
  size_t itemCount() const { return items_.size(); }
  long indexOf(const Widget* item) const;
  void setItemsMargin(float m);
  float itemsMargin() const { return margin_; }
  void setGravity(Gravity g);
  void doLayout();
  void setContentSize(Size s) override;

 protected:
  Widget* makeEmpty() const override { return Column::create(); }
  void copyFrom(const Widget& o) override;

 private:
  std::vector<RefPtr<Widget>> items_;  // children of the inner container
  float margin_ = 0;
  Gravity gravity_ = Gravity::Start;
};

}  // namespace ui
}  // namespace pf
