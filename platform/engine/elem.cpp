/*
 * Keeps a tree of elements in which a parent holds a counted reference to its children and they
 * point back with a plain pointer. Timers, motions and touch listeners live in shared managers
 * that are handed the element's address; the calls here forward to them, and cleanup and the
 * destructor deregister from them. Adding under a parent that is on stage runs enterStage through
 * the new subtree. Removal passes through detach, which exits the stage, cleans up if asked and
 * then gives up the reference. Transforms are rebuilt from the local fields on each call.
 */
#include "engine/elem.h"

#include <algorithm>

#include "android/alog.h"
#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/render.h"
#include "engine/sched.h"
#include "engine/touch.h"

namespace pf {

Elem* Elem::create() {
  Elem* e = new Elem;
  e->autorelease();
  return e;
}

Elem::~Elem() {
  Scheduler::shared().unscheduleAll(this);
  Motions::shared().stopAll(this);
  Touches::shared().removeFor(this);
  for (Elem* c : children_) {
    // A child that someone else still retains outlives this element, so its back pointer must not
    // dangle.
    c->parent_ = nullptr;
    c->release();
  }
}

void Elem::addChild(Elem* child) { addChild(child, child ? child->z_ : 0); }

void Elem::addChild(Elem* child, int z) {
  if (!child || child == this) return;
  if (child->parent_) {
    alog(6, "pf", "addChild: \"%s\" already has a parent", child->name_.c_str());
    return;
  }
  // Climbs from this element to the root. A loop would make upward walks such as localToWorld
  // endless.
  for (const Elem* p = this; p; p = p->parent_)
    if (p == child) {
      alog(6, "pf", "addChild: \"%s\" would contain itself", child->name_.c_str());
      return;
    }
  child->retain();
  child->z_ = z;
  child->parent_ = this;
  children_.push_back(child);
  // Runs last, so that onEnter hooks see the parent, z and child list already set.
  if (onStage_) child->enterStage();
}

void Elem::addChild(Elem* child, int z, const std::string& name) {
  if (!child) return;
  // Set before the add, since onEnter may run inside it and look at the name.
  child->name_ = name;
  addChild(child, z);
}

void Elem::addChild(Elem* child, int z, int tag) {
  if (!child) return;
  child->tag_ = tag;
  addChild(child, z);
}

void Elem::detach(Elem* child, bool cleanup) {
  // The exit comes while parent_ is still set, so onExit can reach the parent. Cleanup follows it
  // and so also drops timers that onExit started.
  if (child->onStage_) child->exitStage();
  if (cleanup) child->cleanup();
  child->parent_ = nullptr;
  // The parent's reference goes to the pool: the child outlives this frame's callbacks.
  child->autorelease();
}

void Elem::removeChild(Elem* child, bool cleanup) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  // Unlisted before detach runs any hook: a hook that removes the same child again finds nothing,
  // and one that changes the list cannot upset the iterator.
  children_.erase(it);
  detach(child, cleanup);
}

bool Elem::removeChildByName(const std::string& name, bool cleanup) {
  Elem* c = child(name);
  if (!c) return false;
  removeChild(c, cleanup);
  return true;
}

bool Elem::removeChildByTag(int tag, bool cleanup) {
  Elem* c = childByTag(tag);
  if (!c) return false;
  removeChild(c, cleanup);
  return true;
}

void Elem::removeAllChildren(bool cleanup) {
  // The list is emptied before any hook runs; a child that a hook adds meanwhile lands in the new
  // list and stays.
  std::vector<Elem*> old;
  old.swap(children_);
  for (Elem* c : old) detach(c, cleanup);
}

void Elem::removeFromParent(bool cleanup) {
  if (parent_) parent_->removeChild(this, cleanup);
}

std::vector<Elem*> Elem::sortedChildren() const {
  std::vector<Elem*> v = children_;
  // Equal z keeps insertion order: a, b, c with z 1, 0, 1 come out as b, a, c.
  std::stable_sort(v.begin(), v.end(), [](const Elem* a, const Elem* b) { return a->z_ < b->z_; });
  return v;
}

Elem* Elem::child(const std::string& name) const {
  for (Elem* c : children_)
    if (c->name_ == name) return c;
  return nullptr;
}

Elem* Elem::childByTag(int tag) const {
  for (Elem* c : children_)
    if (c->tag_ == tag) return c;
  return nullptr;
}

// Tests a child before its subtree and finishes that subtree before the next sibling, so a deep
// match under the first child beats a direct match on the second.
Elem* Elem::find(const std::string& name) const {
  for (Elem* c : children_) {
    if (c->name_ == name) return c;
    if (Elem* d = c->find(name)) return d;
  }
  return nullptr;
}

bool Elem::visibleInTree() const {
  for (const Elem* e = this; e; e = e->parent_)
    if (!e->visible_) return false;
  return true;
}

void Elem::enterStage() {
  if (onStage_) return;
  // Set before the walk: a child added by a hook is not in the copy and enters through addChild,
  // which checks this flag.
  onStage_ = true;
  // Hooks may add or remove children: walk a retained copy.
  std::vector<Elem*> kids = children_;
  for (Elem* c : kids) c->retain();
  for (Elem* c : kids) {
    // A sibling's hook may have removed this child since the copy was made.
    if (c->parent_ == this) c->enterStage();
    c->release();
  }
  onEnter();
}

void Elem::exitStage() {
  if (!onStage_) return;
  // onExit may drop the last other reference, and the members are still used below. The parent
  // exits before its children here, the reverse of enterStage.
  retain();
  onExit();
  std::vector<Elem*> kids = children_;
  for (Elem* c : kids) c->retain();
  for (Elem* c : kids) {
    c->exitStage();
    c->release();
  }
  onStage_ = false;
  release();
}

void Elem::cleanup() {
  Scheduler::shared().unscheduleAll(this);
  Motions::shared().stopAll(this);
  Touches::shared().removeFor(this);
  for (Elem* c : children_) c->cleanup();
}

// The rightmost factor applies first: anchor shift, scale, rotation, then position. With size
// 100x50, anchor (0.5, 0.5), scale 2 and position (300, 200), the corner (0, 0) goes to (-50,
// -25), (-100, -50) and finally (200, 150).
Affine Elem::localToParent() const {
  Affine m = Affine::translate(pos_.x, pos_.y);
  if (rot_ != 0) m = m * Affine::rotateCw(rot_);
  if (sx_ != 1 || sy_ != 1) m = m * Affine::scale(sx_, sy_);
  if (anchor_.x != 0 || anchor_.y != 0) m = m * Affine::translate(-anchor_.x * size_.width, -anchor_.y * size_.height);
  return m;
}

Affine Elem::localToWorld() const {
  Affine m = localToParent();
  for (const Elem* p = parent_; p; p = p->parent_) m = p->localToParent() * m;
  return m;
}

Vec2 Elem::toWorld(Vec2 local) const { return localToWorld().apply(local); }
Vec2 Elem::toLocal(Vec2 world) const { return localToWorld().inverse().apply(world); }

namespace {
// All four corners are needed because rotation can make any of them the extreme: a 100x50 box
// turned by 90 degrees gives a 50x100 result.
Rect boundsOf(const Affine& m, Size s) {
  Vec2 p[4] = {m.apply(Vec2(0, 0)), m.apply(Vec2(s.width, 0)), m.apply(Vec2(0, s.height)),
               m.apply(Vec2(s.width, s.height))};
  float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (auto& q : p) {
    x0 = std::min(x0, q.x); x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y); y1 = std::max(y1, q.y);
  }
  return Rect(x0, y0, x1 - x0, y1 - y0);
}
}  // namespace

Rect Elem::boundingBox() const { return boundsOf(localToParent(), size_); }
Rect Elem::worldBox() const { return boundsOf(localToWorld(), size_); }

void Elem::scheduleUpdate() { Scheduler::shared().scheduleUpdate(this); }
void Elem::unscheduleUpdate() { Scheduler::shared().unscheduleUpdate(this); }
void Elem::schedule(const std::string& key, std::function<void(float)> fn, float interval, uint32_t repeat,
                    float delay) {
  Scheduler::shared().schedule(this, key, std::move(fn), interval, repeat, delay);
}
void Elem::scheduleOnce(const std::string& key, std::function<void(float)> fn, float delay) {
  Scheduler::shared().scheduleOnce(this, key, std::move(fn), delay);
}
bool Elem::unschedule(const std::string& key) { return Scheduler::shared().unschedule(this, key); }
bool Elem::isScheduled(const std::string& key) const { return Scheduler::shared().isScheduled(this, key); }
void Elem::unscheduleAll() { Scheduler::shared().unscheduleAll(this); }
Motion* Elem::run(Motion* m) { return Motions::shared().run(this, m); }
void Elem::stopAllMotions() { Motions::shared().stopAll(this); }
void Elem::stopMotionByTag(int tag) { Motions::shared().stopByTag(this, tag); }
size_t Elem::motionCount() const { return Motions::shared().count(this); }
void Elem::addTouchListener(const std::shared_ptr<TouchListener>& l) { Touches::shared().add(l, this); }

Stage* Stage::create() { return make<Stage>(); }

bool Stage::init() {
  setContentSize(Loop::get().display().designSize());
  return true;
}

Panel* Panel::create() { return make<Panel>(); }

bool Panel::init() {
  setContentSize(Loop::get().display().designSize());
  return true;
}

Panel::~Panel() {
  // The listener is shared and its handlers capture this as a raw pointer, so it must be withdrawn
  // before the panel goes.
  if (listener_) Touches::shared().remove(listener_);
}

void Panel::setTouchEnabled(bool on, bool oneByOne, bool swallow) {
  // The old listener goes first, so a repeated call changes the mode instead of registering a
  // second one.
  if (listener_) {
    Touches::shared().remove(listener_);
    listener_.reset();
  }
  if (!on) return;
  if (oneByOne) {
    listener_ = TouchListener::oneByOne();
    listener_->swallow = swallow;
    listener_->onBegan = [this](Touch* t, TouchEvent* e) { return onTouchBegan(t, e); };
    listener_->onMoved = [this](Touch* t, TouchEvent* e) { onTouchMoved(t, e); };
    listener_->onEnded = [this](Touch* t, TouchEvent* e) { onTouchEnded(t, e); };
    listener_->onCancelled = [this](Touch* t, TouchEvent* e) { onTouchCancelled(t, e); };
  } else {
    listener_ = TouchListener::allAtOnce();
    listener_->onTouchesBegan = [this](const std::vector<Touch*>& t, TouchEvent* e) { onTouchesBegan(t, e); };
    listener_->onTouchesMoved = [this](const std::vector<Touch*>& t, TouchEvent* e) { onTouchesMoved(t, e); };
    listener_->onTouchesEnded = [this](const std::vector<Touch*>& t, TouchEvent* e) { onTouchesEnded(t, e); };
    listener_->onTouchesCancelled = [this](const std::vector<Touch*>& t, TouchEvent* e) { onTouchesCancelled(t, e); };
  }
  Touches::shared().add(listener_, this);
}

ColorBox* ColorBox::create(Color4B c, Size s) { return make<ColorBox>(c, s); }

bool ColorBox::init(Color4B c, Size s) {
  color_ = c;
  setContentSize(s);
  return true;
}

void ColorBox::draw(Canvas& canvas, const Affine& world) {
  Size s = contentSize();
  Color3B t = tint();
  // Integer products rounded down: 200 with tint 128 gives 25600 / 255 = 100, while 255 leaves a
  // channel unchanged.
  Color4B c(uint8_t(color_.r * t.r / 255), uint8_t(color_.g * t.g / 255), uint8_t(color_.b * t.b / 255),
            uint8_t(color_.a * opacity() / 255));
  canvas.fillRect(Rect(0, 0, s.width, s.height), world, c);
}

}  // namespace pf
