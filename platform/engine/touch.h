// Stand-in for the 2D engine's touch events: one-by-one and all-at-once listeners, dispatch and injection.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/elem.h"
#include "engine/geom.h"

namespace pf {

enum class TouchPhase { Began = 0, Moved = 1, Ended = 2, Cancelled = 3 };

// Locations in stage space (design units, y up).
struct Touch {
  int id = 0;
  Vec2 location, previous, start;
};

struct TouchEvent {
  TouchPhase phase = TouchPhase::Began;
  std::vector<Touch*> all;      // every touch down (ending ones included), in landing order
  std::vector<Touch*> changed;  // the touches of this phase
};

class TouchListener {
 public:
  enum class Kind { OneByOne, AllAtOnce };
  static std::shared_ptr<TouchListener> oneByOne();
  static std::shared_ptr<TouchListener> allAtOnce();

  // One by one: began returns the claim; later phases reach only claimers. A swallowing claimer hides the
  // touch from every lower listener (all-at-once ones included); non-swallowing claimers share it.
  std::function<bool(Touch*, TouchEvent*)> onBegan;
  std::function<void(Touch*, TouchEvent*)> onMoved, onEnded, onCancelled;
  // All at once: each phase with the changed touches nobody swallowed.
  std::function<void(const std::vector<Touch*>&, TouchEvent*)> onTouchesBegan, onTouchesMoved, onTouchesEnded,
      onTouchesCancelled;

  Kind kind() const { return kind_; }
  bool swallow = false;
  bool enabled = true;
  // Order this listener as if it belonged to another element (borrowed draw priority).
  void setPriorityElem(Elem* e) { prioElem_ = e; }
  Elem* owner() const { return owner_; }
  bool registered() const { return registered_; }

 private:
  friend class Touches;
  explicit TouchListener(Kind k) : kind_(k) {}
  Kind kind_;
  Elem* owner_ = nullptr;
  Elem* prioElem_ = nullptr;
  int fixed_ = 0;  // 0: ordered by the owner's draw order
  bool registered_ = false;
  uint64_t seq_ = 0;
  std::vector<int> claimed_;
};

// Dispatch order: fixed negative priorities (lowest first), then element listeners with the topmost-drawn
// element first, then fixed positive priorities. Skipped: disabled listeners, owners off stage, owners hidden
// themselves or through an ancestor (opacity does not count).
class Touches {
 public:
  static Touches& shared();

  // UI thread.
  void add(const std::shared_ptr<TouchListener>& l, Elem* owner);
  // priority != 0; owner optional (then the listener goes with the owner's clean-up and follows its visibility).
  void addFixed(const std::shared_ptr<TouchListener>& l, int priority, Elem* owner = nullptr);
  void remove(const std::shared_ptr<TouchListener>& l);
  void remove(TouchListener* l);
  void removeFor(Elem* owner);
  size_t count(const Elem* owner = nullptr) const;

  // Any thread: queued for the next frame (the loop's step 2).
  void down(int id, Vec2 at);
  void move(int id, Vec2 to);
  void move(const std::vector<std::pair<int, Vec2>>& fingers);  // several fingers in one event
  void up(int id, Vec2 at);
  void cancel(int id);
  // UI thread: dispatches what is queued now. Returns the number of events dispatched.
  int dispatchNow();
  // UI thread: a down and up at the centre of the element's world box, dispatched at once.
  void tap(Elem* e, int id = 99);
  void drag(Vec2 from, Vec2 to, int steps = 4, int id = 98);
  std::vector<Touch> active() const;  // touches down now
  void clear();                       // drops listeners, queued events and touches

 private:
  struct Pending {
    TouchPhase phase;
    std::vector<std::pair<int, Vec2>> fingers;
  };
  void dispatch(const Pending& p);
  std::vector<std::shared_ptr<TouchListener>> ordered() const;
  void drop(TouchListener* l);

  std::vector<std::shared_ptr<TouchListener>> listeners_;
  std::vector<std::unique_ptr<Touch>> down_;
  mutable std::mutex qmu_;
  std::vector<Pending> queue_;
  uint64_t seq_ = 0;
};

}  // namespace pf
