/*
 * Changes elements over time: the act makers build pooled motion objects, and Motions keeps the
 * running ones and advances them once per step. start() records the target and the starting
 * values; advance() then spends the step's seconds and returns what is left, so a composite can
 * hand the remainder to its next part within the same frame. Progress lives in the motion object
 * itself, so a motion must be started before it is advanced and can be started again for another
 * round. Motions that end during a step are only marked, and a sweep after it releases them.
 */
#include "engine/motion.h"

#include <algorithm>
#include <cmath>

#include "android/alog.h"
#include "engine/pic.h"
#include "engine/tex.h"

namespace pf {
namespace {

// Summed frame times can fall just short of the duration: ten steps of 0.1 add up to
// 0.9999999999999999, and without this slack a one-second motion would need an eleventh.
constexpr double kEps = 1e-9;

// Timed motions: t runs 0..1; apply(1) happens exactly once at the end.
class Timed : public Motion {
 public:
  // Time past the end goes back to the caller: with duration 0.5, elapsed 0.48 and dt 0.03, the
  // motion ends and returns 0.01. A zero duration takes the finishing branch on the first call, so
  // the division below never sees zero.
  double advance(double dt) override {
    if (done_) return dt;
    elapsed_ += dt;
    if (elapsed_ + kEps >= duration_) {
      apply(1.0f);
      done_ = true;
      return std::max(0.0, elapsed_ - duration_);
    }
    apply(float(elapsed_ / duration_));
    return 0;
  }
  void start(Elem* t) override {
    Motion::start(t);
    elapsed_ = 0;
  }
  virtual void apply(float t) = 0;

 protected:
  double elapsed_ = 0;
};

template <class T>
T* pooled(T* m) {
  m->autorelease();
  return m;
}

// Returns b itself at the end, because a + (b - a) can round to a neighbouring float.
float lerp(float a, float b, float t) { return t >= 1.0f ? b : a + (b - a) * t; }

class MoveTo : public Timed {
 public:
  MoveTo(double d, Vec2 to, bool relative) : to_(to), relative_(relative) { duration_ = d; }
  Motion* clone() const override { return pooled(new MoveTo(duration_, to_, relative_)); }
  std::string describe() const override { return relative_ ? "moveBy" : "moveTo"; }
  void start(Elem* t) override {
    Timed::start(t);
    from_ = t->position();
    // The end is fixed at start from the position found then, so each new round of a moveBy adds
    // its offset again: 0 to 10, then 10 to 20.
    end_ = relative_ ? from_ + to_ : to_;
  }
  void apply(float t) override { target_->setPosition(lerp(from_.x, end_.x, t), lerp(from_.y, end_.y, t)); }

 private:
  Vec2 to_, from_, end_;
  bool relative_;
};

class ScaleTo : public Timed {
 public:
  ScaleTo(double d, float sx, float sy) : sx_(sx), sy_(sy) { duration_ = d; }
  Motion* clone() const override { return pooled(new ScaleTo(duration_, sx_, sy_)); }
  std::string describe() const override { return "scaleTo"; }
  void start(Elem* t) override {
    Timed::start(t);
    fx_ = t->scaleX();
    fy_ = t->scaleY();
  }
  void apply(float t) override { target_->setScale(lerp(fx_, sx_, t), lerp(fy_, sy_, t)); }

 private:
  float sx_, sy_, fx_ = 1, fy_ = 1;
};

class FadeTo : public Timed {
 public:
  FadeTo(double d, int to, const char* name) : to_(to), name_(name) { duration_ = d; }
  Motion* clone() const override { return pooled(new FadeTo(duration_, to_, name_)); }
  std::string describe() const override { return name_; }
  void start(Elem* t) override {
    Timed::start(t);
    from_ = t->opacity();
  }
  void apply(float t) override {
    target_->setOpacity(uint8_t(std::lround(lerp(float(from_), float(to_), t))));
  }

 private:
  int to_, from_ = 255;
  const char* name_;
};

class RotateTo : public Timed {
 public:
  RotateTo(double d, float deg, bool relative) : deg_(deg), relative_(relative) { duration_ = d; }
  Motion* clone() const override { return pooled(new RotateTo(duration_, deg_, relative_)); }
  std::string describe() const override { return relative_ ? "rotateBy" : "rotateTo"; }
  void start(Elem* t) override {
    Timed::start(t);
    from_ = t->rotation();
    if (relative_) {
      end_ = from_ + deg_;
    } else {
      // The engine's way: from the current angle taken modulo 360, the short way round (so "to 180, then to
      // 360" forever keeps turning one way).
      from_ = std::fmod(from_, 360.0f);
      // From 350 to 10 the difference is -340, which becomes 20, so the turn ends at 370 instead
      // of running back through 340 degrees. A difference of exactly 180 stays as it is.
      float diff = deg_ - from_;
      if (diff > 180) diff -= 360;
      if (diff < -180) diff += 360;
      end_ = from_ + diff;
    }
  }
  void apply(float t) override { target_->setRotation(lerp(from_, end_, t)); }

 private:
  float deg_, from_ = 0, end_ = 0;
  bool relative_;
};

class Delay : public Timed {
 public:
  explicit Delay(double d) { duration_ = d; }
  Motion* clone() const override { return pooled(new Delay(duration_)); }
  std::string describe() const override { return "delay"; }
  void apply(float) override {}
};

class Instant : public Motion {
 public:
  // Takes no time, so the whole dt passes on to whatever follows. done_ is set before fire(), so a
  // callback finds this motion already finished.
  double advance(double dt) override {
    if (!done_) {
      done_ = true;
      fire();
    }
    return dt;
  }
  virtual void fire() = 0;
};

class Call : public Instant {
 public:
  explicit Call(std::function<void()> fn) : fn_(std::move(fn)) {}
  Motion* clone() const override { return pooled(new Call(fn_)); }
  std::string describe() const override { return "call"; }
  void fire() override {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

class RemoveSelf : public Instant {
 public:
  Motion* clone() const override { return pooled(new RemoveSelf); }
  std::string describe() const override { return "removeSelf"; }
  void fire() override { target_->removeFromParent(true); }
};

class Composite : public Motion {
 public:
  // The makers return pooled objects, so the composite needs its own reference to each part. Null
  // parts must be filtered out beforehand, as the makers do with anyNull().
  explicit Composite(const std::vector<Motion*>& parts) : parts_(parts) {
    for (Motion* m : parts_) m->retain();
  }
  ~Composite() override {
    for (Motion* m : parts_) m->release();
  }
  std::string list(const char* name) const {
    std::string s = std::string(name) + "(";
    for (size_t i = 0; i < parts_.size(); ++i) s += (i ? "," : "") + parts_[i]->describe();
    return s + ")";
  }
  std::vector<Motion*> cloneParts() const {
    std::vector<Motion*> v;
    for (Motion* m : parts_) v.push_back(m->clone());
    return v;
  }

 protected:
  std::vector<Motion*> parts_;
};

class Sequence : public Composite {
 public:
  explicit Sequence(const std::vector<Motion*>& parts) : Composite(parts) {
    for (Motion* m : parts_) duration_ += m->duration();
  }
  Motion* clone() const override { return pooled(new Sequence(cloneParts())); }
  std::string describe() const override { return list("sequence"); }
  void start(Elem* t) override {
    Motion::start(t);
    at_ = 0;
    // Later parts start only when reached, so each one captures the values its predecessor left
    // behind.
    if (!parts_.empty()) parts_[0]->start(t);
  }
  double advance(double dt) override {
    if (done_) return dt;
    // Leftover time flows through the parts: with parts of 0.1 and 0.3 s and dt 0.25, the first
    // returns 0.15 and the second uses it in the same frame. An empty sequence finishes on its
    // first call and returns all of dt.
    while (at_ < parts_.size()) {
      dt = parts_[at_]->advance(dt);
      if (!parts_[at_]->done()) return 0;
      // A part may have removed the element (removeSelf); the rest still runs, as in the engine.
      if (++at_ < parts_.size()) parts_[at_]->start(target_);
    }
    done_ = true;
    return dt;
  }

 private:
  size_t at_ = 0;
};

class Together : public Composite {
 public:
  explicit Together(const std::vector<Motion*>& parts) : Composite(parts) {
    for (Motion* m : parts_) duration_ = std::max(duration_, m->duration());
  }
  Motion* clone() const override { return pooled(new Together(cloneParts())); }
  std::string describe() const override { return list("together"); }
  void start(Elem* t) override {
    Motion::start(t);
    for (Motion* m : parts_) m->start(t);
  }
  // Each unfinished part gets the full dt, and the leftover is the smallest among the parts ending
  // now: parts of 0.1 and 0.2 s with dt 0.25 leave 0.15 and 0.05, so 0.05 is returned. Parts that
  // ended in earlier frames don't count.
  double advance(double dt) override {
    if (done_) return dt;
    double left = dt;
    bool all = true;
    for (Motion* m : parts_) {
      if (m->done()) continue;
      double l = m->advance(dt);
      if (m->done()) left = std::min(left, l);
      else all = false;
    }
    if (!all) return 0;
    done_ = true;
    return left;
  }
};

class Repeat : public Composite {
 public:
  Repeat(Motion* m, uint32_t times, bool forever) : Composite({m}), times_(times), forever_(forever) {
    duration_ = forever ? INFINITY : m->duration() * times;
  }
  Motion* clone() const override { return pooled(new Repeat(parts_[0]->clone(), times_, forever_)); }
  std::string describe() const override {
    return (forever_ ? std::string("forever(") : "repeat" + std::to_string(times_) + "(") + parts_[0]->describe() + ")";
  }
  void start(Elem* t) override {
    Motion::start(t);
    count_ = 0;
    // Zero rounds must end here, since advance() runs the part before it compares the count.
    if (!forever_ && times_ == 0) {
      done_ = true;
      return;
    }
    parts_[0]->start(t);
  }
  double advance(double dt) override {
    if (done_) return dt;
    Motion* m = parts_[0];
    // One frame can hold several rounds: a 0.1 s part with dt 0.25 finishes twice, leaving 0.15
    // and then 0.05, and its third round uses up the 0.05.
    for (;;) {
      double before = dt;
      dt = m->advance(dt);
      if (!m->done()) return 0;
      ++count_;
      if (!forever_ && count_ >= times_) {
        done_ = true;
        return dt;
      }
      m->start(target_);
      // A part that takes no time gets one round a frame.
      if (m->duration() <= 0 || dt >= before) return 0;
    }
  }

 private:
  uint32_t times_;
  bool forever_;
  uint64_t count_ = 0;
};

class Flipbook : public Timed {
 public:
  Flipbook(const std::vector<Tex*>& frames, double each, bool restore) : frames_(frames), each_(each), restore_(restore) {
    for (Tex* t : frames_) t->retain();
    duration_ = each * frames.size();
  }
  ~Flipbook() override {
    for (Tex* t : frames_) t->release();
  }
  Motion* clone() const override { return pooled(new Flipbook(frames_, each_, restore_)); }
  std::string describe() const override { return "flipbook"; }
  void start(Elem* t) override {
    Timed::start(t);
    shown_ = -1;
    pic_ = dynamic_cast<Pic*>(t);
    if (!pic_) alog(6, "pf", "flipbook on an element that is not a picture");
  }
  void apply(float t) override {
    if (!pic_ || frames_.empty()) return;
    // With 4 frames, t = 0.6 gives int(2.4), frame 2. The clamp covers a t just below 1 whose
    // product rounds up to the frame count.
    int i = t >= 1.0f ? (restore_ ? 0 : int(frames_.size()) - 1)
                      : std::min(int(frames_.size()) - 1, int(t * frames_.size()));
    if (i == shown_) return;
    shown_ = i;
    Tex* f = frames_[i];
    pic_->setTexture(f);
    pic_->setTextureRect(Rect(0, 0, f->contentSize().width, f->contentSize().height));
  }

 private:
  std::vector<Tex*> frames_;
  double each_;
  bool restore_;
  int shown_ = -1;
  Pic* pic_ = nullptr;
};

// Bends the timing of a Timed part by calling its apply() directly with eased time, so the part's
// own elapsed_ and done_ play no role there.
class EaseOut : public Composite {
 public:
  EaseOut(Motion* m, float rate) : Composite({m}), rate_(rate) { duration_ = m->duration(); }
  Motion* clone() const override { return pooled(new EaseOut(parts_[0]->clone(), rate_)); }
  std::string describe() const override { return list("easeOut"); }
  void start(Elem* t) override {
    Motion::start(t);
    elapsed_ = 0;
    parts_[0]->start(t);
  }
  double advance(double dt) override {
    if (done_) return dt;
    // A part that isn't Timed, such as a composite or another easeOut, has no apply() to drive and
    // keeps its own timing. A zero duration goes the same way, which avoids dividing by it below.
    Timed* inner = dynamic_cast<Timed*>(parts_[0]);
    if (!inner || duration_ <= 0) {
      dt = parts_[0]->advance(dt);
      done_ = parts_[0]->done();
      return done_ ? dt : 0;
    }
    elapsed_ += dt;
    if (elapsed_ + kEps >= duration_) {
      inner->apply(1.0f);
      done_ = true;
      return std::max(0.0, elapsed_ - duration_);
    }
    // At rate 2, half the time gives 1 - 0.5^2 = 0.75 of the way.
    double t = elapsed_ / duration_;
    inner->apply(float(1.0 - std::pow(1.0 - t, double(rate_))));
    return 0;
  }

 private:
  float rate_;
  double elapsed_ = 0;
};

bool anyNull(const std::vector<Motion*>& parts, const char* what) {
  for (Motion* m : parts)
    if (!m) {
      alog(6, "pf", "%s with a null part", what);
      return true;
    }
  return false;
}

// Negative and NaN durations become 0, which makes a timed motion finish on its first step.
double secs(float s) { return s > 0 ? double(s) : 0.0; }

}  // namespace

void Motion::start(Elem* target) {
  target_ = target;
  done_ = false;
}

namespace act {
Motion* moveTo(float s, Vec2 to) { return pooled(new MoveTo(secs(s), to, false)); }
Motion* moveBy(float s, Vec2 d) { return pooled(new MoveTo(secs(s), d, true)); }
Motion* scaleTo(float s, float k) { return pooled(new ScaleTo(secs(s), k, k)); }
Motion* scaleTo(float s, float sx, float sy) { return pooled(new ScaleTo(secs(s), sx, sy)); }
Motion* fadeIn(float s) { return pooled(new FadeTo(secs(s), 255, "fadeIn")); }
Motion* fadeOut(float s) { return pooled(new FadeTo(secs(s), 0, "fadeOut")); }
Motion* fadeTo(float s, uint8_t o) { return pooled(new FadeTo(secs(s), o, "fadeTo")); }
Motion* rotateTo(float s, float deg) { return pooled(new RotateTo(secs(s), deg, false)); }
Motion* rotateBy(float s, float deg) { return pooled(new RotateTo(secs(s), deg, true)); }
Motion* delay(float s) { return pooled(new Delay(secs(s))); }
Motion* call(std::function<void()> fn) { return pooled(new Call(std::move(fn))); }
Motion* removeSelf() { return pooled(new RemoveSelf); }
Motion* sequence(const std::vector<Motion*>& parts) {
  if (anyNull(parts, "sequence")) return nullptr;
  return pooled(new Sequence(parts));
}
Motion* together(const std::vector<Motion*>& parts) {
  if (anyNull(parts, "together")) return nullptr;
  return pooled(new Together(parts));
}
Motion* repeat(Motion* m, uint32_t times) {
  if (anyNull({m}, "repeat")) return nullptr;
  return pooled(new Repeat(m, times, false));
}
Motion* forever(Motion* m) {
  if (anyNull({m}, "forever")) return nullptr;
  return pooled(new Repeat(m, 0, true));
}
Motion* flipbook(const std::vector<Tex*>& frames, float each, bool restore) {
  for (Tex* t : frames)
    if (!t) {
      alog(6, "pf", "flipbook with a null frame");
      return nullptr;
    }
  if (frames.empty()) return nullptr;
  return pooled(new Flipbook(frames, secs(each), restore));
}
Motion* easeOut(Motion* m, float rate) {
  if (anyNull({m}, "easeOut")) return nullptr;
  return pooled(new EaseOut(m, rate > 0 ? rate : 2.0f));
}
}  // namespace act

Motions& Motions::shared() {
  static Motions* m = new Motions;
  return *m;
}

// Target and progress live in the motion object, so one that is still running is refused; a second
// element needs a clone. Start values are captured at once, but time first passes at the next
// step().
Motion* Motions::run(Elem* e, Motion* m) {
  if (!e || !m) return nullptr;
  for (auto& x : entries_)
    if (!x->dead && x->motion == m) {
      alog(6, "pf", "motion %s is already running", m->describe().c_str());
      return nullptr;
    }
  // This reference belongs to the entry and is given back by sweep(). The element is not retained,
  // so its motions must be stopped before it is destroyed.
  m->retain();
  entries_.push_back(std::make_shared<Entry>(Entry{e, m}));
  m->start(e);
  return m;
}

void Motions::stopAll(Elem* e) {
  for (auto& x : entries_)
    if (x->elem == e) x->dead = true;
  sweep();
}

bool Motions::stop(Motion* m) {
  bool found = false;
  for (auto& x : entries_)
    if (!x->dead && x->motion == m) x->dead = found = true;
  sweep();
  return found;
}

void Motions::stopByTag(Elem* e, int tag) {
  // Motions never given a tag carry -1, so passing -1 stops the element's untagged ones.
  for (auto& x : entries_)
    if (x->elem == e && x->motion->tag() == tag) x->dead = true;
  sweep();
}

size_t Motions::count(const Elem* e) const {
  size_t n = 0;
  for (auto& x : entries_)
    if (!x->dead && (!e || x->elem == e)) ++n;
  return n;
}

std::vector<std::string> Motions::listing(const Elem* e) const {
  std::vector<std::string> v;
  for (auto& x : entries_)
    if (!x->dead && x->elem == e) v.push_back(x->motion->describe());
  return v;
}

void Motions::step(double dt) {
  ++running_;
  // Callbacks may run or stop motions and so change entries_; the copy keeps the iteration valid.
  // Motions added meanwhile wait for the next step.
  auto batch = entries_;
  for (auto& x : batch) {
    // An earlier entry's callback may have marked this one dead since the copy was made. An
    // element off stage keeps its motions, which go on from the same point when it returns.
    if (x->dead || !x->elem->onStage()) continue;
    Motion* m = x->motion;
    m->retain();  // a step may stop its own motion (removeSelf cleans the element up)
    m->advance(dt);
    if (m->done()) x->dead = true;
    m->release();
  }
  --running_;
  sweep();
}

void Motions::sweep() {
  // Inside a step the motions may still be in use, so the outermost step() sweeps once it is over.
  if (running_ > 0) return;
  std::vector<Motion*> drop;
  auto it = std::remove_if(entries_.begin(), entries_.end(), [&](const auto& x) {
    if (x->dead) drop.push_back(x->motion);
    return x->dead;
  });
  entries_.erase(it, entries_.end());
  // Released only after the erase, since destroying a motion also destroys what a Call captured,
  // and that code may come back into this list.
  for (Motion* m : drop) m->release();
}

void Motions::clear() {
  for (auto& x : entries_) x->dead = true;
  sweep();
}

}  // namespace pf
