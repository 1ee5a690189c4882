/*
 * Lays out and scrolls groups of widgets, next to a plain picture and a coloured box. A scroller
 * clips an inner container and moves it; Pager and Column add their children to that container and
 * compute its size. The container's position is zero or negative on each axis, and with y pointing
 * up the lowest y shows the top of the content. Drags come in either as the scroller's own touches
 * or through a child widget, and both end up in moveInnerTo(), which clamps the position and
 * raises edge events. Pager and Column keep their own lists beside the child list, so content must
 * be added and removed through their methods.
 */
#include "engine/ui/containers.h"

#include <algorithm>
#include <cmath>

#include "android/alog.h"
#include "engine/motion.h"
#include "engine/render.h"

namespace pf {
namespace ui {

// --- Picture ---------------------------------------------------------------

Picture* Picture::create() { return make<Picture>(); }

Picture* Picture::create(const std::string& name, TexSource src) {
  Picture* p = create();
  // A failed load still returns the widget, without a picture.
  if (p) p->load(name, src);
  return p;
}

bool Picture::load(const std::string& name, TexSource src) {
  if (!look_.load(name, src)) return false;
  // The base setter leaves sized_ false, so the next picture can change the size again.
  if (!sized_) Elem::setContentSize(look_.size());
  return true;
}

void Picture::setContentSize(Size s) {
  sized_ = true;
  Elem::setContentSize(s);
}

void Picture::fitToPicture() {
  // Cleared so that later loads set the size too.
  sized_ = false;
  Elem::setContentSize(look_.size());
}

void Picture::draw(Canvas& canvas, const Affine& world) {
  if (look_) drawStretched(canvas, world, look_.tex.get(), contentSize(), lookColor(*this));
}

void Picture::copyFrom(const Widget& o) {
  Widget::copyFrom(o);
  if (auto* p = dynamic_cast<const Picture*>(&o)) {
    look_ = p->look_;
    sized_ = p->sized_;
  }
}

// --- Box -------------------------------------------------------------------

Box* Box::create() { return make<Box>(); }

Box* Box::create(Size s) {
  Box* b = create();
  if (b) b->setContentSize(s);
  return b;
}

bool Box::init() {
  if (!Widget::init()) return false;
  setAnchor(Vec2(0, 0));
  return true;
}

bool Box::setBackPicture(const std::string& name, TexSource src) { return backPic_.load(name, src); }

void Box::setContentSize(Size s) {
  Elem::setContentSize(s);
  // Runs after the new size is stored, since a layout reads contentSize().
  doLayout();
}

void Box::draw(Canvas& canvas, const Affine& world) {
  Size s = contentSize();
  Color4B mul = lookColor(*this);
  if (hasBack_) {
    // Each channel is scaled by the tint: 200 with a tint of 128 gives 200 * 128 / 255 = 100.
    Color4B c(uint8_t(back_.r * mul.r / 255), uint8_t(back_.g * mul.g / 255), uint8_t(back_.b * mul.b / 255),
              uint8_t(back_.a * mul.a / 255));
    canvas.fillRect(Rect(0, 0, s.width, s.height), world, c);
  }
  // Comes after the fill, so the colour shows through transparent parts of the picture.
  if (backPic_) drawStretched(canvas, world, backPic_.tex.get(), s, mul);
}

void Box::copyFrom(const Widget& o) {
  Widget::copyFrom(o);
  if (auto* b = dynamic_cast<const Box*>(&o)) {
    hasBack_ = b->hasBack_;
    back_ = b->back_;
    backPic_ = b->backPic_;
  }
}

// --- Scroller --------------------------------------------------------------

Scroller* Scroller::create() { return make<Scroller>(); }

bool Scroller::init() {
  if (!Widget::init()) return false;
  setAnchor(Vec2(0, 0));
  setClipChildren(true);
  inner_ = Elem::create();
  inner_->setName("InnerContainer");
  // The base version is needed here: this class's addChild() forwards to inner_ and would add the
  // container to itself.
  Elem::addChild(inner_);
  setTouchEnabled(true);
  return true;
}

// These forwards make the content look like the scroller's direct children; the container itself
// does not show up in children().
void Scroller::addChild(Elem* c) { inner_->addChild(c); }
void Scroller::addChild(Elem* c, int z) { inner_->addChild(c, z); }
void Scroller::addChild(Elem* c, int z, const std::string& name) { inner_->addChild(c, z, name); }
void Scroller::addChild(Elem* c, int z, int tag) { inner_->addChild(c, z, tag); }
void Scroller::removeChild(Elem* c, bool cleanup) { inner_->removeChild(c, cleanup); }
void Scroller::removeAllChildren(bool cleanup) { inner_->removeAllChildren(cleanup); }
const std::vector<Elem*>& Scroller::children() const { return inner_->children(); }
size_t Scroller::childCount() const { return inner_->childCount(); }
Elem* Scroller::child(const std::string& name) const { return inner_->child(name); }

// The lowest allowed x. A view 100 wide with content 300 wide gives -200; content that fits gives
// 0 and cannot move.
float Scroller::minX() const { return std::min(0.0f, contentSize().width - inner_->contentSize().width); }
float Scroller::minY() const { return std::min(0.0f, contentSize().height - inner_->contentSize().height); }

Vec2 Scroller::clampInner(Vec2 p) const {
  return Vec2(std::max(minX(), std::min(0.0f, p.x)), std::max(minY(), std::min(0.0f, p.y)));
}

Size Scroller::innerSize() const { return inner_->contentSize(); }

void Scroller::setInnerSize(Size s) {
  Size v = contentSize();
  // The container is never smaller than the view, so content shorter than the view still starts at
  // the top.
  s.width = std::max(s.width, v.width);
  s.height = std::max(s.height, v.height);
  Size old = inner_->contentSize();
  Vec2 p = inner_->position();
  // Keep what shows at the top where it is.
  float topGap = p.y + old.height - v.height;
  inner_->setContentSize(s);
  // In a view 100 high, content 300 high at y -200 shows its top, so topGap is 0. Growing it to
  // 500 gives y = 100 + 0 - 500 = -400, again the top.
  inner_->setPosition(clampInner(Vec2(p.x, v.height + topGap - s.height)));
}

void Scroller::setContentSize(Size s) {
  Elem::setContentSize(s);
  // The view's size changed, so the minimum size and the position limits have to be applied again.
  if (inner_) setInnerSize(inner_->contentSize());
}

Vec2 Scroller::innerPosition() const { return inner_->position(); }

void Scroller::setInnerPosition(Vec2 p) {
  // A running scroll would overwrite the new position on its next step.
  inner_->stopMotionByTag(kScrollMotionTag);
  moveInnerTo(p);
}

void Scroller::raise(ScrollEvent e) {
  if (onScroll_) {
    // A copy is called so that the handler may be replaced while it runs.
    ScrollHandler h = onScroll_;
    h(this, e);
  }
}

void Scroller::moveInnerTo(Vec2 p) {
  Vec2 old = inner_->position();
  p = clampInner(p);
  inner_->setPosition(p);
  // Pushing against an edge changes nothing after clamping, so the edge event is not repeated.
  if (p == old) return;
  bool v = dir_ != ScrollDir::Horizontal, h = dir_ != ScrollDir::Vertical;
  // Exact comparison works because clampInner() returns the limit itself. The event is raised on
  // arrival, when this axis has really moved.
  if (v && p.y == minY() && old.y != p.y) raise(ScrollEvent::ToTop);
  if (v && p.y == 0 && old.y != p.y) raise(ScrollEvent::ToBottom);
  if (h && p.x == 0 && old.x != p.x) raise(ScrollEvent::ToLeft);
  if (h && p.x == minX() && old.x != p.x) raise(ScrollEvent::ToRight);
}

void Scroller::scrollInnerTo(Vec2 target, float seconds, bool easeOut) {
  target = clampInner(target);
  inner_->stopMotionByTag(kScrollMotionTag);
  // Written this way so that NaN also counts as "no animation". The jump may raise edge events but
  // not Ended.
  if (!(seconds > 0)) {
    moveInnerTo(target);
    return;
  }
  Vec2 from = inner_->position();
  Motion* m = act::moveTo(seconds, target);
  if (easeOut) m = act::easeOut(m);
  // The container lives as long as this scroller holds it; the motion stops with the container.
  Motion* seq = act::sequence({m, act::call([this, from] {
                                 // The motion sets the position directly, without edge checks.
                                 // Going back to the start and repeating the whole way as one move
                                 // lets moveInnerTo() raise the edge events, followed by Ended.
                                 Vec2 t = inner_->position();
                                 inner_->setPosition(from);
                                 moveInnerTo(t);
                                 raise(ScrollEvent::Ended);
                               })});
  if (!seq) return;
  // The tag is what later drags, jumps and scrolls use to stop this motion.
  seq->setTag(kScrollMotionTag);
  inner_->run(seq);
}

// Counts any motion on the container, not just the tagged scroll.
bool Scroller::scrolling() const { return inner_->motionCount() > 0; }

void Scroller::jumpToTop() { setInnerPosition(Vec2(inner_->position().x, minY())); }
void Scroller::jumpToBottom() { setInnerPosition(Vec2(inner_->position().x, 0)); }
void Scroller::jumpToLeft() { setInnerPosition(Vec2(0, inner_->position().y)); }
void Scroller::jumpToRight() { setInnerPosition(Vec2(minX(), inner_->position().y)); }
void Scroller::jumpToPercentVertical(float p) {
  p = std::max(0.0f, std::min(100.0f, p));
  // 0 is the top and 100 the bottom: with minY() at -200, 25 percent gives -150.
  setInnerPosition(Vec2(inner_->position().x, minY() * (1 - p / 100)));
}
void Scroller::jumpToPercentHorizontal(float p) {
  p = std::max(0.0f, std::min(100.0f, p));
  // 0 is the left edge: with minX() at -200, 25 percent gives -50.
  setInnerPosition(Vec2(minX() * p / 100, inner_->position().y));
}
void Scroller::scrollToTop(float s, bool e) { scrollInnerTo(Vec2(inner_->position().x, minY()), s, e); }
void Scroller::scrollToBottom(float s, bool e) { scrollInnerTo(Vec2(inner_->position().x, 0), s, e); }
void Scroller::scrollToLeft(float s, bool e) { scrollInnerTo(Vec2(0, inner_->position().y), s, e); }
void Scroller::scrollToRight(float s, bool e) { scrollInnerTo(Vec2(minX(), inner_->position().y), s, e); }
void Scroller::scrollToPercentVertical(float p, float s, bool e) {
  p = std::max(0.0f, std::min(100.0f, p));
  scrollInnerTo(Vec2(inner_->position().x, minY() * (1 - p / 100)), s, e);
}
void Scroller::scrollToPercentHorizontal(float p, float s, bool e) {
  p = std::max(0.0f, std::min(100.0f, p));
  scrollInnerTo(Vec2(minX() * p / 100, inner_->position().y), s, e);
}

float Scroller::percentVertical() const {
  float m = minY();
  // Inverse of the jump: y -150 with a minimum of -200 gives 50 / 200 * 100 = 25. Content that
  // fits reports 0 instead of dividing by zero.
  return m == 0 ? 0 : (inner_->position().y - m) / -m * 100;
}

float Scroller::percentHorizontal() const {
  float m = minX();
  return m == 0 ? 0 : inner_->position().x / m * 100;
}

void Scroller::dragBegan(Vec2 at) {
  // Touching the view catches a scroll in progress; otherwise motion and finger would both move
  // the container.
  inner_->stopMotionByTag(kScrollMotionTag);
  dragPrev_ = at;
}

void Scroller::dragMoved(Vec2 at, Vec2 previous) {
  Vec2 d = at - previous;
  // The locked axis is cleared in stage space, before the conversion to the view's space.
  if (dir_ == ScrollDir::Vertical) d.x = 0;
  if (dir_ == ScrollDir::Horizontal) d.y = 0;
  // Touches are in stage space; the container moves in this view's space.
  Vec2 l0 = toLocal(previous), l1 = toLocal(previous + d);
  // Subtracting two converted points cancels the view's position and leaves its scale: at scale 2,
  // a finger move of 10 shifts the content by 5.
  moveInnerTo(inner_->position() + (l1 - l0));
  // Raised for each drag step, even when clamping kept the container still.
  raise(ScrollEvent::Scrolling);
  dragPrev_ = at;
}

void Scroller::dragEnded(Vec2 at) { raise(ScrollEvent::Ended); }

void Scroller::onPhase(TouchPhase p, Touch* t) {
  // This touch already arrives through interceptTouch() from a child. Handling it here as well
  // would scroll twice as far.
  if (t->id == forwardedId_) {
    // Notes that the view got its own copy of the touch, so interceptTouch() must keep the id
    // until that copy ends. Cleared earlier, the copy's end would be taken for a drag of this
    // view.
    if (p == TouchPhase::Began) shared_ = true;
    if (p != TouchPhase::Began && p != TouchPhase::Moved) forwardedId_ = -1, shared_ = false;
    return;
  }
  switch (p) {
    case TouchPhase::Began:
      dragBegan(t->location);
      break;
    case TouchPhase::Moved:
      dragMoved(t->location, t->previous);
      break;
    default:
      dragEnded(t->location);
      break;
  }
}

void Scroller::interceptTouch(TouchPhase phase, Widget* sender, Touch* t) {
  switch (phase) {
    case TouchPhase::Began:
      taken_ = false;
      forwardedId_ = t->id;
      // Set again in onPhase() if the view receives the same touch itself.
      shared_ = false;
      dragBegan(t->location);
      break;
    case TouchPhase::Moved: {
      if (!taken_) {
        // Measured from where the finger landed and not from the last move, so a slow drag adds up
        // until it passes the distance.
        Vec2 d = t->location - t->start;
        if (std::hypot(d.x, d.y) <= kTakeOverDistance) break;
        taken_ = true;
        sender->setHighlighted(false);
        // The first step starts at the landing point, so the content catches up with the distance
        // held back so far.
        dragMoved(t->location, t->start);
        break;
      }
      sender->setHighlighted(false);
      dragMoved(t->location, t->previous);
      break;
    }
    case TouchPhase::Ended:
    case TouchPhase::Cancelled:
      // A touch that never passed the distance stays a press on the child and raises no Ended
      // here.
      if (taken_) {
        sender->setHighlighted(false);
        dragEnded(t->location);
      }
      taken_ = false;
      // Kept while this view's own copy of the touch is still to end.
      if (!shared_) forwardedId_ = -1;
      break;
  }
}

void Scroller::copyFrom(const Widget& o) {
  Widget::copyFrom(o);
  auto* s = dynamic_cast<const Scroller*>(&o);
  if (!s) return;
  dir_ = s->dir_;
  bounce_ = s->bounce_;
  // Size goes before position, so the copied position matches the content it was valid for.
  inner_->setContentSize(s->inner_->contentSize());
  inner_->setPosition(s->inner_->position());
  // Pagers and lists copy their own content (they keep lists of it).
  if (dynamic_cast<const Pager*>(&o) || dynamic_cast<const Column*>(&o)) return;
  // Children that cannot be cloned are skipped; the others keep their depth.
  for (const Elem* c : s->inner_->children())
    if (Elem* cc = cloneElem(c)) inner_->addChild(cc, c->localZ());
}

// --- Pager -----------------------------------------------------------------

Pager* Pager::create() { return make<Pager>(); }

bool Pager::init() {
  if (!Scroller::init()) return false;
  setDirection(ScrollDir::Horizontal);
  return true;
}

void Pager::relayout() {
  Size v = contentSize();
  for (size_t i = 0; i < pages_.size(); ++i) {
    Widget* p = pages_[i].get();
    p->setContentSize(v);
    Vec2 a = p->anchor();
    // Places the page by its anchor: with a view 200 wide, page 2 anchored at 0.5 gets x = 400 +
    // 100 = 500.
    p->setPosition(float(i) * v.width + a.x * v.width, a.y * v.height);
  }
  // At least one view wide, so an empty pager still has a valid container.
  inner()->setContentSize(Size(std::max(v.width, v.width * float(pages_.size())), v.height));
  // Removing pages can leave the index past the end; it moves to the last page, or to 0 when none
  // are left.
  if (index_ >= pages_.size()) index_ = pages_.empty() ? 0 : pages_.size() - 1;
  inner()->stopMotionByTag(kScrollMotionTag);
  // Set directly, so a relayout raises no scroll events.
  inner()->setPosition(clampInner(Vec2(-float(index_) * v.width, 0)));
}

void Pager::addPage(Widget* page) { insertPage(page, pages_.size()); }

void Pager::insertPage(Widget* page, size_t index) {
  // A page that already has a parent is refused and must be removed from it first.
  if (!page || page->parent()) return;
  if (index > pages_.size()) index = pages_.size();
  pages_.insert(pages_.begin() + long(index), RefPtr<Widget>(page));
  inner()->addChild(page);
  relayout();
}

bool Pager::removePageAt(size_t index) {
  if (index >= pages_.size()) return false;
  // Taken out of the container while pages_ still holds a reference, so the page is alive during
  // the removal.
  inner()->removeChild(pages_[index].get());
  pages_.erase(pages_.begin() + long(index));
  relayout();
  return true;
}

void Pager::removeAllPages() {
  for (auto& p : pages_) inner()->removeChild(p.get());
  pages_.clear();
  index_ = 0;
  relayout();
}

void Pager::setContentSize(Size s) {
  Scroller::setContentSize(s);
  // Pages are as large as the view, so each one needs its new size and place.
  relayout();
}

void Pager::setCurrentIndex(size_t index) {
  if (pages_.empty()) return;
  index_ = std::min(index, pages_.size() - 1);
  relayout();
}

void Pager::scrollToPage(size_t index, float seconds) {
  if (pages_.empty()) return;
  // The index changes at once, before the animation arrives; a relayout in between jumps straight
  // to this page.
  index_ = std::min(index, pages_.size() - 1);
  scrollInnerTo(Vec2(-float(index_) * contentSize().width, 0), seconds, false);
}

void Pager::dragBegan(Vec2 at) {
  Scroller::dragBegan(at);
  dragStart_ = at;
}

void Pager::dragEnded(Vec2 at) {
  if (pages_.empty()) return;
  float w = contentSize().width;
  // Both points are converted with the view's present transform, so the result is in the same
  // units as the width.
  float dx = toLocal(at).x - toLocal(dragStart_).x;
  size_t target = index_;
  // A drag turns one page at most and must pass a sixth of the width: at 600 wide, -120 goes to
  // the next page and -80 does not.
  if (dx < -w / 6 && index_ + 1 < pages_.size()) ++target;
  if (dx > w / 6 && index_ > 0) --target;
  bool turned = target != index_;
  // Also called when the page stays the same, to slide it back into place.
  scrollToPage(target);
  // The handler runs as the slide is started, with index_ already on the new page.
  if (turned && onTurn_) {
    TurnHandler h = onTurn_;
    h(this);
  }
}

void Pager::copyFrom(const Widget& o) {
  Scroller::copyFrom(o);
  auto* p = dynamic_cast<const Pager*>(&o);
  if (!p) return;
  for (auto& pg : p->pages_)
    if (Widget* c = pg->clone()) addPage(c);
  // Set after the pages are added: relayout() inside addPage() would cut the index down while few
  // pages exist.
  index_ = p->index_;
  relayout();
}

// --- Column ----------------------------------------------------------------

Column* Column::create() { return make<Column>(); }

void Column::pushBackItem(Widget* item) { insertItem(item, items_.size()); }

void Column::insertItem(Widget* item, size_t index) {
  if (!item || item->parent()) return;
  if (index > items_.size()) index = items_.size();
  items_.insert(items_.begin() + long(index), RefPtr<Widget>(item));
  inner()->addChild(item);
  // Any change to the items sets all positions again, so their order on screen follows items_ and
  // not the container's child order.
  doLayout();
}

bool Column::removeItem(size_t index) {
  if (index >= items_.size()) return false;
  inner()->removeChild(items_[index].get());
  items_.erase(items_.begin() + long(index));
  doLayout();
  return true;
}

void Column::removeLastItem() {
  // The check keeps size() - 1 from wrapping round on an empty list.
  if (!items_.empty()) removeItem(items_.size() - 1);
}

void Column::removeAllItems() {
  for (auto& i : items_) inner()->removeChild(i.get());
  items_.clear();
  doLayout();
}

Widget* Column::item(size_t index) const { return index < items_.size() ? items_[index].get() : nullptr; }

long Column::indexOf(const Widget* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return long(i);
  return -1;
}

void Column::setItemsMargin(float m) {
  margin_ = m;
  doLayout();
}

void Column::setGravity(Gravity g) {
  gravity_ = g;
  doLayout();
}

void Column::setContentSize(Size s) {
  Scroller::setContentSize(s);
  doLayout();
}

void Column::doLayout() {
  Size v = contentSize();
  bool vertical = direction() != ScrollDir::Horizontal;
  float total = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    Size s = items_[i]->contentSize();
    total += vertical ? s.height * items_[i]->scaleY() : s.width * items_[i]->scaleX();
    // Margins lie between items only: three items 50 high with a margin of 10 total 170.
    if (i) total += margin_;
  }
  setInnerSize(vertical ? Size(v.width, total) : Size(total, v.height));
  // Read back because setInnerSize() may have enlarged it to fill the view.
  Size in = innerSize();
  // Vertical lists run downwards from the top edge. With a height of 200 and the items above,
  // their lower edges are at 150, 90 and 30.
  float cursor = vertical ? in.height : 0;
  for (auto& it : items_) {
    Widget* w = it.get();
    Size s = w->contentSize();
    float iw = s.width * w->scaleX(), ih = s.height * w->scaleY();
    Vec2 a = w->anchor();
    float x, y;
    if (vertical) {
      y = cursor - ih;
      // Start is left, Center the middle and anything else right, using the scaled width.
      x = gravity_ == Gravity::Start ? 0 : gravity_ == Gravity::Center ? (in.width - iw) / 2 : in.width - iw;
      cursor = y - margin_;
    } else {
      x = cursor;
      // For a horizontal list Start is the top, since y points up.
      y = gravity_ == Gravity::Start ? in.height - ih : gravity_ == Gravity::Center ? (in.height - ih) / 2 : 0;
      cursor = x + iw + margin_;
    }
    // x and y are the item's lower-left corner; the anchor share of the scaled size turns them
    // into a position.
    w->setPosition(x + a.x * iw, y + a.y * ih);
  }
}

void Column::copyFrom(const Widget& o) {
  Scroller::copyFrom(o);
  auto* c = dynamic_cast<const Column*>(&o);
  if (!c) return;
  margin_ = c->margin_;
  gravity_ = c->gravity_;
  for (auto& it : c->items_)
    if (Widget* w = it->clone()) pushBackItem(w);
  // Restored last, because each pushBackItem() lays the list out again and can shift the
  // container.
  inner()->setPosition(clampInner(c->innerPosition()));
}

}  // namespace ui
}  // namespace pf
