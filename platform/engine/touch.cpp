/*
 * Turns queued finger events into calls on touch listeners. Input methods append entries under a
 * mutex; dispatchNow() takes the whole queue and passes each entry to dispatch(), which updates
 * the touches in down_, sorts the listeners and offers each changed touch to the one-by-one kind
 * before the all-at-once kind. A claim made on began is kept as a touch id in the listener and
 * decides who hears the later phases. The mutex covers just the queue, so listeners, claims and
 * down_ belong to the UI thread.
 */
#include "engine/touch.h"

#include <algorithm>
#include <unordered_map>

#include "android/alog.h"
#include "engine/loop.h"

namespace pf {
namespace {

// Draw order of the running stage: the renderer's walk (negative z before the parent).
void drawOrder(Elem* e, std::unordered_map<const Elem*, int>& out, int& n) {
  // Stopping here leaves the whole subtree without numbers, which is how ordered() later drops its
  // listeners.
  if (!e->visible()) return;
  auto kids = e->sortedChildren();
  size_t i = 0;
  // With children at z -1 and 2, the first gets 0, the parent 1 and the second 2. This relies on
  // sortedChildren() giving ascending z.
  for (; i < kids.size() && kids[i]->localZ() < 0; ++i) drawOrder(kids[i], out, n);
  out[e] = n++;
  for (; i < kids.size(); ++i) drawOrder(kids[i], out, n);
}

// Asked when the order is built and again before each call, because an earlier handler may have
// removed or disabled a listener or hidden its owner. The registered flag is tested before the
// owner pointer is used.
bool usable(const TouchListener& l) {
  if (!l.registered() || !l.enabled) return false;
  Elem* o = l.owner();
  if (!o) return true;
  return o->onStage() && o->visibleInTree();
}

}  // namespace

std::shared_ptr<TouchListener> TouchListener::oneByOne() {
  return std::shared_ptr<TouchListener>(new TouchListener(Kind::OneByOne));
}
std::shared_ptr<TouchListener> TouchListener::allAtOnce() {
  return std::shared_ptr<TouchListener>(new TouchListener(Kind::AllAtOnce));
}

Touches& Touches::shared() {
  // Never deleted, so it outlives other static objects at exit.
  static Touches* t = new Touches;
  return *t;
}

void Touches::add(const std::shared_ptr<TouchListener>& l, Elem* owner) {
  if (!l || !owner || l->registered_) {
    alog(6, "pf", "touch listener not added (null, no owner or already added)");
    return;
  }
  l->owner_ = owner;
  l->fixed_ = 0;
  l->registered_ = true;
  l->seq_ = ++seq_;
  listeners_.push_back(l);
}

void Touches::addFixed(const std::shared_ptr<TouchListener>& l, int priority, Elem* owner) {
  // Priority 0 is refused because fixed_ == 0 means "use draw order".
  if (!l || priority == 0 || l->registered_) {
    alog(6, "pf", "fixed touch listener not added (null, priority 0 or already added)");
    return;
  }
  l->owner_ = owner;
  l->fixed_ = priority;
  l->registered_ = true;
  l->seq_ = ++seq_;
  listeners_.push_back(l);
}

// Resets the listener but leaves it in listeners_; the caller takes it out. A dispatch in progress
// still holds it in its own list and skips it through the cleared flag.
void Touches::drop(TouchListener* l) {
  l->registered_ = false;
  l->claimed_.clear();
}

void Touches::remove(const std::shared_ptr<TouchListener>& l) { remove(l.get()); }

void Touches::remove(TouchListener* l) {
  if (!l) return;
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& x) { return x.get() == l; });
  if (it == listeners_.end()) return;
  // Must come before the erase, which may release the last reference to the listener.
  drop(l);
  listeners_.erase(it);
}

void Touches::removeFor(Elem* owner) {
  auto it = std::remove_if(listeners_.begin(), listeners_.end(), [&](const auto& x) {
    // A borrowed priority element counts as well, so no listener left in the list points at the
    // element being cleaned up.
    if (x->owner_ != owner && x->prioElem_ != owner) return false;
    drop(x.get());
    return true;
  });
  listeners_.erase(it, listeners_.end());
}

size_t Touches::count(const Elem* owner) const {
  if (!owner) return listeners_.size();
  return size_t(std::count_if(listeners_.begin(), listeners_.end(), [&](const auto& x) { return x->owner_ == owner; }));
}

std::vector<std::shared_ptr<TouchListener>> Touches::ordered() const {
  std::unordered_map<const Elem*, int> order;
  int n = 0;
  // With no running stage the map stays empty and just the fixed listeners can be returned.
  if (Stage* s = Loop::get().running()) drawOrder(s, order, n);
  struct Item {
    int group;    // 0 negative fixed, 1 elements, 2 positive fixed
    long key;     // within the group
    uint64_t seq;
    std::shared_ptr<TouchListener> l;
  };
  std::vector<Item> items;
  for (auto& l : listeners_) {
    if (!usable(*l)) continue;
    if (l->fixed_ != 0) {
      items.push_back({l->fixed_ < 0 ? 0 : 2, long(l->fixed_), l->seq_, l});
      continue;
    }
    Elem* e = l->prioElem_ ? l->prioElem_ : l->owner_;
    auto it = order.find(e);
    if (it == order.end()) continue;  // hidden through an ancestor, or not in the running stage
    // Negated so that the element drawn last sorts first: draw numbers 2 and 7 give keys -2 and
    // -7, and -7 wins.
    items.push_back({1, -long(it->second), l->seq_, l});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.key != b.key) return a.key < b.key;
    // Equal keys fall back to the order of adding, which keeps the result stable.
    return a.seq < b.seq;
  });
  std::vector<std::shared_ptr<TouchListener>> out;
  for (auto& i : items) out.push_back(i.l);
  return out;
}

void Touches::down(int id, Vec2 at) {
  std::lock_guard<std::mutex> lock(qmu_);
  queue_.push_back({TouchPhase::Began, {{id, at}}});
}
void Touches::move(int id, Vec2 to) {
  std::lock_guard<std::mutex> lock(qmu_);
  queue_.push_back({TouchPhase::Moved, {{id, to}}});
}
void Touches::move(const std::vector<std::pair<int, Vec2>>& fingers) {
  if (fingers.empty()) return;
  std::lock_guard<std::mutex> lock(qmu_);
  queue_.push_back({TouchPhase::Moved, fingers});
}
void Touches::up(int id, Vec2 at) {
  std::lock_guard<std::mutex> lock(qmu_);
  queue_.push_back({TouchPhase::Ended, {{id, at}}});
}
void Touches::cancel(int id) {
  std::lock_guard<std::mutex> lock(qmu_);
  // The position is a filler; dispatch() keeps the last known location for a cancelled touch.
  queue_.push_back({TouchPhase::Cancelled, {{id, Vec2()}}});
}

int Touches::dispatchNow() {
  std::vector<Pending> batch;
  {
    std::lock_guard<std::mutex> lock(qmu_);
    // Swapping lets handlers run without the lock, so they can queue new events without a
    // deadlock. Those events wait for the next call.
    batch.swap(queue_);
  }
  for (auto& p : batch) dispatch(p);
  return int(batch.size());
}

void Touches::dispatch(const Pending& p) {
  TouchEvent ev;
  ev.phase = p.phase;
  for (auto& f : p.fingers) {
    auto it = std::find_if(down_.begin(), down_.end(), [&](const auto& t) { return t->id == f.first; });
    if (p.phase == TouchPhase::Began) {
      if (it != down_.end()) {
        alog(5, "pf", "touch %d is already down", f.first);
        continue;
      }
      auto t = std::make_unique<Touch>();
      t->id = f.first;
      t->location = t->previous = t->start = f.second;
      // The pointer stays good when down_ grows, because the vector moves its unique_ptrs and not
      // the touches.
      ev.changed.push_back(t.get());
      down_.push_back(std::move(t));
    } else {
      if (it == down_.end()) continue;  // not down: nothing to report
      Touch* t = it->get();
      if (p.phase != TouchPhase::Cancelled) {
        t->previous = t->location;
        t->location = f.second;
      }
      ev.changed.push_back(t);
    }
  }
  if (ev.changed.empty()) return;
  // Filled after new touches are added and before ended ones are erased, so both are included.
  for (auto& t : down_) ev.all.push_back(t.get());

  auto list = ordered();
  std::vector<Touch*> left;  // changed touches nobody swallowed
  for (Touch* t : ev.changed) {
    bool swallowed = false;
    for (auto& l : list) {
      if (l->kind() != TouchListener::Kind::OneByOne || !usable(*l)) continue;
      auto& cl = l->claimed_;
      bool claims = std::find(cl.begin(), cl.end(), t->id) != cl.end();
      if (p.phase == TouchPhase::Began) {
        if (!l->onBegan || !l->onBegan(t, &ev)) continue;
        // The handler may have removed its own listener; a claim is then not stored, though
        // swallow below still applies.
        if (l->registered_) l->claimed_.push_back(t->id);
      } else {
        if (!claims) continue;
        if (p.phase == TouchPhase::Ended || p.phase == TouchPhase::Cancelled)
          cl.erase(std::remove(cl.begin(), cl.end(), t->id), cl.end());
        // The claim has already been released here for ended and cancelled, before the handler
        // runs.
        auto& fn = p.phase == TouchPhase::Moved ? l->onMoved : p.phase == TouchPhase::Ended ? l->onEnded : l->onCancelled;
        if (fn) fn(t, &ev);
      }
      // Reached just by a listener that claimed the touch, now or on began.
      if (l->swallow) {
        swallowed = true;
        break;
      }
    }
    if (!swallowed) left.push_back(t);
  }
  if (!left.empty()) {
    for (auto& l : list) {
      if (l->kind() != TouchListener::Kind::AllAtOnce || !usable(*l)) continue;
      auto& fn = p.phase == TouchPhase::Began   ? l->onTouchesBegan
                 : p.phase == TouchPhase::Moved ? l->onTouchesMoved
                 : p.phase == TouchPhase::Ended ? l->onTouchesEnded
                                                : l->onTouchesCancelled;
      if (fn) fn(left, &ev);
    }
  }
  if (p.phase == TouchPhase::Ended || p.phase == TouchPhase::Cancelled) {
    for (Touch* t : ev.changed) {
      // Claims of listeners that were skipped this time go too.
      for (auto& l : listeners_) {
        auto& cl = l->claimed_;
        cl.erase(std::remove(cl.begin(), cl.end(), t->id), cl.end());
      }
      // Frees the Touch, so it comes after the last handler; pointers kept from the event end
      // here.
      down_.erase(std::remove_if(down_.begin(), down_.end(), [&](const auto& x) { return x.get() == t; }), down_.end());
    }
  }
}

void Touches::tap(Elem* e, int id) {
  if (!e) return;
  Rect r = e->worldBox();
  Vec2 c(r.midX(), r.midY());
  down(id, c);
  up(id, c);
  // Also delivers whatever was queued earlier, ahead of this tap.
  dispatchNow();
}

void Touches::drag(Vec2 from, Vec2 to, int steps, int id) {
  down(id, from);
  // Avoids a division by zero. Four steps give t = 0.25, 0.5, 0.75 and 1, so the last move lands
  // on the end point.
  if (steps < 1) steps = 1;
  for (int i = 1; i <= steps; ++i) {
    float t = float(i) / steps;
    move(id, Vec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
  }
  up(id, to);
  dispatchNow();
}

std::vector<Touch> Touches::active() const {
  std::vector<Touch> v;
  for (auto& t : down_) v.push_back(*t);
  return v;
}

void Touches::clear() {
  for (auto& l : listeners_) drop(l.get());
  listeners_.clear();
  down_.clear();
  std::lock_guard<std::mutex> lock(qmu_);
  queue_.clear();
}

}  // namespace pf
