/*
 * Keeps per-element updates and keyed timers as shared records and runs both lists once per call
 * from the frame loop. Removing an entry only marks its record dead; sweep() erases marked records
 * once no run is in progress, so callbacks may schedule and unschedule freely. Each run walks a
 * copy of its list, which keeps the records alive until the walk ends. Elements are held as plain
 * pointers, so an element must be unscheduled before it is destroyed.
 */
#include "engine/sched.h"

#include <algorithm>

namespace pf {
namespace {
constexpr double kEps = 1e-9;  // clock sums of 1/60 must not miss a whole-second boundary
}

Scheduler& Scheduler::shared() {
  static Scheduler* s = new Scheduler;
  return *s;
}

void Scheduler::scheduleUpdate(Elem* e) {
  if (!e || hasUpdate(e)) return;
  updates_.push_back(std::make_shared<Update>(Update{e}));
}

void Scheduler::unscheduleUpdate(Elem* e) {
  for (auto& u : updates_)
    if (u->elem == e) u->dead = true;
  sweep();
}

bool Scheduler::hasUpdate(Elem* e) const {
  for (auto& u : updates_)
    if (u->elem == e && !u->dead) return true;
  return false;
}

void Scheduler::schedule(Elem* e, const std::string& key, std::function<void(float)> fn, float interval,
                         uint32_t repeat, float delay) {
  if (!e || !fn) return;
  unschedule(e, key);
  auto t = std::make_shared<Timer>();
  t->elem = e;
  t->key = key;
  t->fn = std::move(fn);
  t->interval = std::max(0.0f, interval);
  t->delay = std::max(0.0f, delay);
  t->left = repeat;
  // Picks the first due time: delay 0.5 with interval 1 fires at 0.5, 1.5, 2.5; delay 0 fires at
  // 1, 2, 3.
  t->waitDelay = delay > 0;
  timers_.push_back(std::move(t));
}

void Scheduler::scheduleOnce(Elem* e, const std::string& key, std::function<void(float)> fn, float delay) {
  if (!e || !fn) return;
  unschedule(e, key);
  auto t = std::make_shared<Timer>();
  t->elem = e;
  t->key = key;
  t->fn = std::move(fn);
  // The wait goes in as the interval with no repeats, so runTimers needs no special case.
  t->interval = std::max(0.0f, delay);
  t->delay = 0;
  t->left = 0;
  t->waitDelay = false;
  timers_.push_back(std::move(t));
}

bool Scheduler::unschedule(Elem* e, const std::string& key) {
  bool found = false;
  for (auto& t : timers_)
    if (!t->dead && t->elem == e && t->key == key) t->dead = found = true;
  sweep();
  return found;
}

bool Scheduler::isScheduled(const Elem* e, const std::string& key) const {
  for (auto& t : timers_)
    if (!t->dead && t->elem == e && t->key == key) return true;
  return false;
}

void Scheduler::unscheduleAll(Elem* e) {
  for (auto& t : timers_)
    if (t->elem == e) t->dead = true;
  for (auto& u : updates_)
    if (u->elem == e) u->dead = true;
  sweep();
}

size_t Scheduler::timerCount(const Elem* e) const {
  size_t n = 0;
  for (auto& t : timers_)
    if (!t->dead && (!e || t->elem == e)) ++n;
  return n;
}

void Scheduler::runUpdates(float dt) {
  ++running_;
  auto batch = updates_;  // entries added meanwhile start next frame
  for (auto& u : batch) {
    // The dead flag is tested first, since a callback earlier in the batch may have unscheduled
    // and destroyed this element.
    if (u->dead || !u->elem->onStage()) continue;
    u->elem->update(dt);
  }
  --running_;
  sweep();
}

void Scheduler::runTimers(double dt) {
  ++running_;
  auto batch = timers_;
  for (auto& t : batch) {
    if (t->dead || !t->elem->onStage()) continue;
    t->elapsed += dt;
    const double due = t->waitDelay ? t->delay : t->interval;
    if (t->elapsed + kEps < due) continue;
    // Keeps the overshoot: interval 0.5 and a step of 0.75 leave 0.25 towards the next fire.
    t->elapsed -= due;
    // The kEps tolerance lets a timer fire slightly early, which would leave a tiny negative
    // remainder.
    if (t->elapsed < 0) t->elapsed = 0;
    t->waitDelay = false;
    // With repeat 2, left goes 2, 1, 0 and the third fire ends the timer.
    if (t->left == 0) {
      t->dead = true;  // before the call, so the callback may schedule the same key again
    } else if (t->left != kForever) {
      --t->left;
    }
    auto fn = t->fn;  // the callback may replace or drop its own timer
    fn(float(due));
  }
  --running_;
  sweep();
}

void Scheduler::sweep() {
  // Nested runs count too, so erasing waits for the outermost one.
  if (running_ > 0) return;
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const auto& t) { return t->dead; }), timers_.end());
  updates_.erase(std::remove_if(updates_.begin(), updates_.end(), [](const auto& u) { return u->dead; }),
                 updates_.end());
}

void Scheduler::clear() {
  for (auto& t : timers_) t->dead = true;
  for (auto& u : updates_) u->dead = true;
  sweep();
}

}  // namespace pf
