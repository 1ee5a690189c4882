#include "engine/loop.h"

#include <cassert>
#include <chrono>
#include <thread>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/motion.h"
#include "engine/rtarget.h"
#include "engine/sched.h"
#include "engine/tex.h"
#include "engine/touch.h"
#include "engine/uiqueue.h"

namespace pf {

std::atomic<bool> Loop::keepFrame_{false};

namespace {
int64_t wallUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void Display::setFrameSize(int w, int h) {
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return;
  fw_ = w;
  fh_ = h;
  Loop::get().framebuffer().resize(w, h);
  Loop::get().framebuffer().setView(designToPixels());
}

void Display::createView(const std::string& name, int, int, int w, int h) {
  name_ = name;
  setFrameSize(w, h);
  hasView_ = true;
}

void Display::setDesignSize(float w, float h) {
  if (!(w > 0 && h > 0)) return;
  design_ = Size(w, h);
  Loop::get().framebuffer().setView(designToPixels());
}

Affine Display::designToPixels() const {
  float s = std::min(fw_ / design_.width, fh_ / design_.height);
  float ox = (fw_ - design_.width * s) / 2, oy = (fh_ - design_.height * s) / 2;
  Affine a;
  a.a = s;
  a.d = -s;
  a.tx = ox;
  a.ty = fh_ - oy;
  return a;
}

Vec2 Display::pixelsToDesign(Vec2 px) const { return designToPixels().inverse().apply(px); }

Loop& Loop::get() {
  static Loop* loop = new Loop;  // lives for the process: elements may outlive any scope
  return *loop;
}

Loop::Loop() {
  markUiThread();
  fb_.resize(1280, 720);
  fb_.setView(display_.designToPixels());
}

void Loop::reset() {
  Loop& l = get();
  markUiThread();
  l.resetState();
}

void Loop::resetState() {
  if (running_) {
    running_->exitStage();
    running_->release();
    running_ = nullptr;
  }
  if (next_) {
    next_->release();
    next_ = nullptr;
  }
  Touches::shared().clear();
  Motions::shared().clear();
  Scheduler::shared().clear();
  UiQueue::clear();
  RenderTarget::dropPendingSaves();
  TexCache::shared().clear();
  for (int i = 0; i < 8 && ReleasePool::size() > 0; ++i) ReleasePool::drain();
  ended_ = paused_ = false;
  animating_ = true;
  interval_ = 1.0 / 60.0;
  clock_ = Clock::Fixed;
  frame_ = 0;
  time_ = 0;
  dt_ = 0;
  dtExact_ = 0;
  lastWallUs_ = paceStartUs_ = 0;
  pacedFrames_ = 0;
  hook_ = nullptr;
  clearColor_ = Color4B(0, 0, 0, 255);
  drawOnDemand_ = drawRequested_ = false;
  drawnAt_ = ~uint64_t(0);
  drawnFrames_ = 0;
  keepFrame_.store(false);
  display_ = Display();
  fb_.resize(1280, 720);
  fb_.setView(display_.designToPixels());
}

void Loop::run(Stage* s) {
  if (!s) return;
  s->retain();
  if (next_) next_->release();
  next_ = s;
}

void Loop::setInterval(double seconds) {
  if (seconds > 0 && seconds < 10) interval_ = seconds;
}

std::string Loop::info(const std::string& key) const {
  if (key == "gl.version") return "pf software renderer 1.0";
  if (key == "gl.vendor") return "mirel";
  if (key == "gl.renderer") return "pf::Canvas";
  if (key == "gl.max_texture_size") return "8192";
  return "";
}

int Loop::step(int n) {
  assert(onUiThread());
  int ran = 0;
  for (int i = 0; i < n && !ended_; ++i) {
    if (clock_ == Clock::Paced) {
      int64_t now = wallUs();
      if (paceStartUs_ == 0) {
        paceStartUs_ = now;
        pacedFrames_ = 0;
      }
      int64_t due = paceStartUs_ + int64_t(double(pacedFrames_) * interval_ * 1e6);
      if (due > now) std::this_thread::sleep_for(std::chrono::microseconds(due - now));
      // Far behind (a stall): start pacing afresh rather than racing to catch up.
      if (now - due > 250000) {
        paceStartUs_ = now;
        pacedFrames_ = 0;
      }
      ++pacedFrames_;
    }
    if (!animating_) continue;
    if (clock_ == Clock::Measured) {
      int64_t now = wallUs();
      double d = lastWallUs_ ? (now - lastWallUs_) / 1e6 : interval_;
      lastWallUs_ = now;
      dtExact_ = std::min(0.25, std::max(0.0, d));
      dt_ = float(dtExact_);
    } else {
      dtExact_ = interval_;
      dt_ = float(interval_);
    }
    frameStep();
    ++ran;
  }
  return ran;
}

bool Loop::stepUntil(const std::function<bool()>& pred, int maxFrames, int maxWallMs) {
  int64_t deadline = wallUs() + int64_t(maxWallMs) * 1000;
  for (int i = 0; i < maxFrames; ++i) {
    if (pred && pred()) return true;
    if (ended_ || wallUs() > deadline) return false;
    step(1);
  }
  return pred && pred();
}

void Loop::frameStep() {
  ++frame_;
  time_ += dtExact_;
  // 1. stage switch
  if (next_) {
    Stage* old = running_;
    running_ = next_;
    next_ = nullptr;
    if (old) {
      old->exitStage();
      old->autorelease();  // it may still be on the stack of a callback
    }
    running_->enterStage();
  }
  // 2. queued touches
  Touches::shared().dispatchNow();
  if (!paused_) {
    // 3-6. updates, timers, motions, posted closures
    Scheduler::shared().runUpdates(dt_);
    Scheduler::shared().runTimers(dtExact_);
    Motions::shared().step(dtExact_);
    UiQueue::drain();
  }
  // 7. clear, 8. render hook, 9. draw
  if (!drawOnDemand_ || drawRequested_) drawFrame();
  drawRequested_ = false;
  // 10. render-target writes
  RenderTarget::runPendingSaves();
  // 11. release pool
  ReleasePool::drain();
}

void Loop::drawFrame() {
  setCurrentCanvas(&fb_);
  if (!keepFrame_.load()) fb_.clear(clearColor_);
  if (hook_) hook_();
  if (running_) fb_.drawTree(running_, Affine());
  setCurrentCanvas(nullptr);
  drawnAt_ = frame_;
  ++drawnFrames_;
}

bool Loop::capture(const std::string& path) {
  if (drawOnDemand_ && drawnAt_ != frame_) drawFrame();
  Bitmap b = fb_.toBitmap();
  if (!b.savePng(path, false)) {
    alog(6, "pf", "capture to \"%s\" failed", path.c_str());
    return false;
  }
  return true;
}

}  // namespace pf
