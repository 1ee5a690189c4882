// Stand-in for the 2D engine's node tree: elements, the stage (scene root) and full-screen panels (layers).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/geom.h"
#include "engine/ref.h"

namespace pf {

class Canvas;
class Motion;
class TouchListener;
struct Touch;
struct TouchEvent;

constexpr uint32_t kForever = 0xffffffffu;

// Ownership: create() returns an object held by the release pool; a parent retains its children. Removing a
// child hands the parent's reference to the pool, so the child lives at least until the end of the frame and
// removal from inside its own callback is safe. All calls: UI thread.
class Elem : public Ref {
 public:
  static Elem* create();
  // Creators call init(); false makes them delete the object and return null.
  virtual bool init() { return true; }

  // --- identity
  const std::string& name() const { return name_; }
  void setName(const std::string& n) { name_ = n; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  void* userData() const { return user_; }
  void setUserData(void* p) { user_ = p; }
  const std::string& userText() const { return userText_; }
  void setUserText(const std::string& s) { userText_ = s; }

  // --- geometry (parent space; position is where the anchor point sits)
  Vec2 position() const { return pos_; }
  void setPosition(Vec2 p) { pos_ = p; }
  void setPosition(float x, float y) { pos_ = Vec2(x, y); }
  Vec2 anchor() const { return anchor_; }
  void setAnchor(Vec2 a) { anchor_ = a; }
  Size contentSize() const { return size_; }
  virtual void setContentSize(Size s) { size_ = s; }
  float scaleX() const { return sx_; }
  float scaleY() const { return sy_; }
  float scale() const { return sx_; }
  void setScale(float s) { sx_ = sy_ = s; }
  void setScale(float sx, float sy) { sx_ = sx; sy_ = sy; }
  void setScaleX(float s) { sx_ = s; }
  void setScaleY(float s) { sy_ = s; }
  float rotation() const { return rot_; }  // degrees, clockwise
  void setRotation(float deg) { rot_ = deg; }
  int localZ() const { return z_; }
  void setLocalZ(int z) { z_ = z; }
  bool visible() const { return visible_; }
  virtual void setVisible(bool v) { visible_ = v; }
  // Own opacity and tint only: neither cascades to children.
  uint8_t opacity() const { return opacity_; }
  virtual void setOpacity(uint8_t o) { opacity_ = o; }
  Color3B tint() const { return tint_; }
  virtual void setTint(Color3B c) { tint_ = c; }
  // Clip the children (and self) to the content rectangle.
  bool clipChildren() const { return clip_; }
  void setClipChildren(bool on) { clip_ = on; }

  // --- children (kept in insertion order; drawing and touch use a stable sort by z)
  void addChild(Elem* child);
  void addChild(Elem* child, int z);
  void addChild(Elem* child, int z, const std::string& name);
  void addChild(Elem* child, int z, int tag);
  // cleanup drops the updates, timers, motions and touch listeners of the child's whole subtree.
  void removeChild(Elem* child, bool cleanup = true);
  bool removeChildByName(const std::string& name, bool cleanup = true);
  bool removeChildByTag(int tag, bool cleanup = true);
  void removeAllChildren(bool cleanup = true);
  void removeFromParent(bool cleanup = true);
  Elem* parent() const { return parent_; }
  const std::vector<Elem*>& children() const { return children_; }
  size_t childCount() const { return children_.size(); }
  std::vector<Elem*> sortedChildren() const;  // stable by z
  Elem* child(const std::string& name) const;  // direct children only
  Elem* childByTag(int tag) const;             // direct children only
  Elem* find(const std::string& name) const;   // whole subtree, depth-first, first match in child order
  template <class T>
  T* childAs(const std::string& n) const { return dynamic_cast<T*>(child(n)); }
  template <class T>
  T* findAs(const std::string& n) const { return dynamic_cast<T*>(find(n)); }

  // --- stage
  bool onStage() const { return onStage_; }
  bool visibleInTree() const;  // self and every ancestor visible
  virtual void onEnter() {}    // after this element and its subtree joined the running stage
  virtual void onExit() {}     // before it leaves
  virtual void update(float dt) {}

  // --- space conversion (world = stage space, design units)
  Affine localToParent() const;
  Affine localToWorld() const;
  Vec2 toWorld(Vec2 local) const;
  Vec2 toLocal(Vec2 world) const;
  Rect boundingBox() const;  // in parent space
  Rect worldBox() const;     // axis-aligned, in stage space

  // --- per-element updates, timers, motions, listeners (see sched.h, motion.h, touch.h)
  void scheduleUpdate();
  void unscheduleUpdate();
  // First fire after delay (or after interval when delay is 0), then every interval; repeat extra fires.
  void schedule(const std::string& key, std::function<void(float)> fn, float interval, uint32_t repeat = kForever,
                float delay = 0);
  void scheduleOnce(const std::string& key, std::function<void(float)> fn, float delay);
  bool unschedule(const std::string& key);
  bool isScheduled(const std::string& key) const;
  void unscheduleAll();  // timers and update
  Motion* run(Motion* m);
  void stopAllMotions();
  void stopMotionByTag(int tag);
  size_t motionCount() const;
  void addTouchListener(const std::shared_ptr<TouchListener>& l);
  // Drops this subtree's updates, timers, motions and listeners.
  void cleanup();

  // --- drawing: the renderer calls draw with this element's world transform
  virtual void draw(Canvas& canvas, const Affine& world) {}

 protected:
  Elem() = default;
  ~Elem() override;

 private:
  friend class Loop;
  void enterStage();
  void exitStage();
  void detach(Elem* child, bool cleanup);

  std::string name_;
  int tag_ = -1;
  void* user_ = nullptr;
  std::string userText_;
  Vec2 pos_;
  Vec2 anchor_;
  Size size_;
  float sx_ = 1, sy_ = 1, rot_ = 0;
  int z_ = 0;
  bool visible_ = true;
  uint8_t opacity_ = 255;
  Color3B tint_;
  bool clip_ = false;
  bool onStage_ = false;
  Elem* parent_ = nullptr;
  std::vector<Elem*> children_;
};

// Creates T, runs init(args...) and hands the new object to the release pool; null when init fails.
template <class T, class... A>
T* make(A&&... args) {
  T* t = new T();
  if (!t->init(std::forward<A>(args)...)) {
    t->release();
    return nullptr;
  }
  t->autorelease();
  return t;
}

// The scene root; its size is the display's design size.
class Stage : public Elem {
 public:
  static Stage* create();
  bool init() override;
};

// Fills the design area and owns touch listeners (a layer).
class Panel : public Elem {
 public:
  static Panel* create();
  bool init() override;
  // Registers (or drops) a listener that forwards to the virtual handlers below.
  void setTouchEnabled(bool on, bool oneByOne = true, bool swallow = false);
  bool touchEnabled() const { return listener_ != nullptr; }
  virtual bool onTouchBegan(Touch* t, TouchEvent* e) { return false; }
  virtual void onTouchMoved(Touch* t, TouchEvent* e) {}
  virtual void onTouchEnded(Touch* t, TouchEvent* e) {}
  virtual void onTouchCancelled(Touch* t, TouchEvent* e) {}
  virtual void onTouchesBegan(const std::vector<Touch*>& ts, TouchEvent* e) {}
  virtual void onTouchesMoved(const std::vector<Touch*>& ts, TouchEvent* e) {}
  virtual void onTouchesEnded(const std::vector<Touch*>& ts, TouchEvent* e) {}
  virtual void onTouchesCancelled(const std::vector<Touch*>& ts, TouchEvent* e) {}

 protected:
  ~Panel() override;

 private:
  std::shared_ptr<TouchListener> listener_;
};

// A solid-colour rectangle of its content size (opacity and tint multiply the colour).
class ColorBox : public Elem {
 public:
  static ColorBox* create(Color4B c, Size s);
  bool init(Color4B c, Size s);
  using Elem::init;
  Color4B color() const { return color_; }
  void setColor(Color4B c) { color_ = c; }
  void draw(Canvas& canvas, const Affine& world) override;

 private:
  Color4B color_;
};

}  // namespace pf
