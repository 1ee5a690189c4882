// Stand-in for the 2D engine's scheduler: per-element updates and keyed timers. UI thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/elem.h"

namespace pf {

// Updates and timers run only while their element is on stage (time does not accumulate off stage).
// A timer fires at most once a frame and carries the remainder over, so its long-run count is exact.
class Scheduler {
 public:
  static Scheduler& shared();

  void scheduleUpdate(Elem* e);  // e->update(dt) every frame, in registration order
  void unscheduleUpdate(Elem* e);
  bool hasUpdate(Elem* e) const;

  // Keyed by (element, key): scheduling a key again replaces its timer. repeat is the number of fires after the
  // first (kForever: no end); the first fire comes after delay, or after interval when delay is 0.
  void schedule(Elem* e, const std::string& key, std::function<void(float)> fn, float interval,
                uint32_t repeat = kForever, float delay = 0);
  void scheduleOnce(Elem* e, const std::string& key, std::function<void(float)> fn, float delay);
  bool unschedule(Elem* e, const std::string& key);
  bool isScheduled(const Elem* e, const std::string& key) const;
  void unscheduleAll(Elem* e);  // its timers and its update
  size_t timerCount(const Elem* e = nullptr) const;

  // The loop's steps 3 and 4.
  void runUpdates(float dt);
  void runTimers(double dt);
  void clear();

 private:
  struct Timer {
    Elem* elem;
    std::string key;
    std::function<void(float)> fn;
    double interval, delay, elapsed = 0;
    uint32_t left;  // fires left after the next one, kForever for no end
    bool waitDelay;
    bool dead = false;
  };
  struct Update {
    Elem* elem;
    bool dead = false;
  };
  void sweep();
  std::vector<std::shared_ptr<Timer>> timers_;
  std::vector<std::shared_ptr<Update>> updates_;
  int running_ = 0;
};

}  // namespace pf
