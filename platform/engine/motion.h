// Stand-in for the 2D engine's actions: timed changes of an element, composed into sequences and repeats.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/elem.h"

namespace pf {

class Tex;

// A motion is a Ref: the act:: makers return pooled objects; running one (or putting it into a composite)
// retains it. Linear timing; the end value is set exactly on the last step. UI thread.
class Motion : public Ref {
 public:
  virtual Motion* clone() const = 0;        // a fresh, pooled copy
  virtual std::string describe() const = 0;  // e.g. "sequence(fadeOut,removeSelf)"
  double duration() const { return duration_; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  bool done() const { return done_; }
  Elem* target() const { return target_; }

  // Engine side. start() captures the start values; advance() consumes up to dt seconds and returns what is
  // left over once the motion is done (0 while it runs).
  virtual void start(Elem* target);
  virtual double advance(double dt) = 0;

 protected:
  Motion() = default;
  Elem* target_ = nullptr;
  bool done_ = false;
  double duration_ = 0;
  int tag_ = -1;
};

namespace act {
Motion* moveTo(float seconds, Vec2 to);
Motion* moveBy(float seconds, Vec2 delta);
Motion* scaleTo(float seconds, float s);
Motion* scaleTo(float seconds, float sx, float sy);
Motion* fadeIn(float seconds);
Motion* fadeOut(float seconds);
Motion* fadeTo(float seconds, uint8_t opacity);
// From the current angle modulo 360, the short way round (a difference above 180 turns the other way).
Motion* rotateTo(float seconds, float degrees);
Motion* rotateBy(float seconds, float degrees);
Motion* delay(float seconds);
Motion* call(std::function<void()> fn);
Motion* removeSelf();  // removal with clean-up
// Composites take their parts (null parts give null and a log line).
Motion* sequence(const std::vector<Motion*>& parts);
Motion* together(const std::vector<Motion*>& parts);
// times up to 2^32-1. A part that takes no time runs once a frame, so a huge count cannot hang a frame.
Motion* repeat(Motion* m, uint32_t times);
Motion* forever(Motion* m);
// Shows each frame picture in turn on a Pic target (texture and rectangle), frameSeconds each.
Motion* flipbook(const std::vector<Tex*>& frames, float frameSeconds, bool restoreFirst = false);
// Ease-out of another timed motion (the scrollers' timing): t' = 1 - (1 - t)^rate.
Motion* easeOut(Motion* m, float rate = 2.0f);
}  // namespace act

// Runs motions on elements; stepped by the loop (step 5) while the elements are on stage.
class Motions {
 public:
  static Motions& shared();
  Motion* run(Elem* e, Motion* m);  // null when m is null or already running
  void stopAll(Elem* e);
  bool stop(Motion* m);
  void stopByTag(Elem* e, int tag);
  size_t count(const Elem* e = nullptr) const;
  std::vector<std::string> listing(const Elem* e) const;  // describe() of each running motion
  void step(double dt);
  void clear();

 private:
  struct Entry {
    Elem* elem;
    Motion* motion;  // retained
    bool dead = false;
  };
  void sweep();
  std::vector<std::shared_ptr<Entry>> entries_;
  int running_ = 0;
};

}  // namespace pf
