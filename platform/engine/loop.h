// Stand-in for the 2D engine's director: the display, the running stage and the per-frame loop.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/elem.h"
#include "engine/geom.h"
#include "engine/render.h"

namespace pf {

// Frame size in pixels (default 1280 x 720) and the design size shown whole inside it (letterboxed).
class Display {
 public:
  const std::string& name() const { return name_; }
  void setName(const std::string& n) { name_ = n; }
  // The GL view the frames go to: none until the host or the application creates one. The origin is
  // accepted and ignored (the frame always starts at 0, 0).
  bool hasView() const { return hasView_; }
  void createView(const std::string& name, int x, int y, int w, int h);
  void setFrameSize(int w, int h);
  Size frameSize() const { return Size(float(fw_), float(fh_)); }
  void setDesignSize(float w, float h);
  Size designSize() const { return design_; }
  Size windowSize() const { return design_; }  // the window is the design area
  Rect visibleRect() const { return Rect(0, 0, design_.width, design_.height); }
  // Design space (y up) to framebuffer pixels (row 0 on top).
  Affine designToPixels() const;
  Vec2 pixelsToDesign(Vec2 px) const;

 private:
  std::string name_ = "mirel";
  bool hasView_ = false;
  int fw_ = 1280, fh_ = 720;
  Size design_{1280, 720};
};

enum class Clock {
  Fixed,     // each frame advances exactly one interval, as fast as it can (tests)
  Paced,     // fixed dt, frames paced to the wall clock (host)
  Measured,  // dt is the wall time since the last frame, capped at 0.25 s
};

// One per process, on the UI thread (the thread that first calls get(), which marks it).
class Loop {
 public:
  static Loop& get();
  // Tests: a fresh loop state (no stage, timers, motions, listeners, queued closures, saves, cache entries),
  // frame 0, default display, fixed clock; marks the calling thread as the UI thread.
  static void reset();

  Display& display() { return display_; }

  // The first stage, or a replacement: the switch happens at the start of the next frame and running()
  // reports the old stage until then.
  void run(Stage* s);
  void replace(Stage* s) { run(s); }
  Stage* running() const { return running_; }
  Stage* next() const { return next_; }

  // Stops after the current frame; later steps do nothing.
  void end() { ended_ = true; }
  bool ended() const { return ended_; }
  // Paused: frames still draw (and touches are delivered); updates, timers, motions and the queue wait.
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }
  bool paused() const { return paused_; }
  // Stopped animation: steps run no frame at all.
  void stopAnimation() { animating_ = false; }
  void startAnimation() { animating_ = true; }
  bool animating() const { return animating_; }
  void setInterval(double seconds);
  double interval() const { return interval_; }
  void setClock(Clock c) { clock_ = c; }
  Clock clock() const { return clock_; }
  // "gl.version" and a few other keys; "" for unknown ones.
  std::string info(const std::string& key) const;
  // Statistics and projection calls are accepted and ignored.
  void setShowStats(bool) {}
  void setProjection2D() {}

  // Runs up to n frames; returns how many ran.
  int step(int n = 1);
  // Steps until pred() holds (checked before each frame), at most maxFrames frames and maxWallMs of wall time.
  bool stepUntil(const std::function<bool()>& pred, int maxFrames, int maxWallMs = 10000);
  uint64_t frame() const { return frame_; }
  double time() const { return time_; }  // clock seconds since reset
  float dt() const { return dt_; }

  // Keep-frame flag, any thread: while set the frame is not cleared before the render hook.
  static void setKeepFrame(bool on) { keepFrame_.store(on); }
  static bool keepFrame() { return keepFrame_.load(); }
  // The render hook runs right after the clear (the library installs emu_Render there).
  void setRenderHook(std::function<void()> fn) { hook_ = std::move(fn); }
  void setClearColor(Color4B c) { clearColor_ = c; }

  Canvas& framebuffer() { return fb_; }
  // Writes the last drawn frame as PNG (path as given). False on failure. With drawing on demand,
  // a frame that was not drawn is drawn first (the tree as it stands).
  bool capture(const std::string& path);

  // Drawing on demand (headless hosts): frames update the tree, motions, timers and touches as
  // always but rasterise only when asked (requestDraw, capture). Off by default.
  void setDrawOnDemand(bool on) { drawOnDemand_ = on; }
  bool drawOnDemand() const { return drawOnDemand_; }
  // The next frame draws even on demand.
  void requestDraw() { drawRequested_ = true; }
  // Frames that rasterised since reset.
  uint64_t drawnFrames() const { return drawnFrames_; }

 private:
  Loop();
  void frameStep();
  void drawFrame();
  void resetState();

  Display display_;
  Canvas fb_;
  Stage* running_ = nullptr;  // retained
  Stage* next_ = nullptr;     // retained
  bool ended_ = false, paused_ = false, animating_ = true;
  double interval_ = 1.0 / 60.0;
  Clock clock_ = Clock::Fixed;
  uint64_t frame_ = 0;
  double time_ = 0;
  float dt_ = 0;
  double dtExact_ = 0;  // timers, motions and the clock sum this, not the float
  int64_t lastWallUs_ = 0, paceStartUs_ = 0;
  uint64_t pacedFrames_ = 0;
  std::function<void()> hook_;
  Color4B clearColor_{0, 0, 0, 255};
  bool drawOnDemand_ = false, drawRequested_ = false;
  uint64_t drawnAt_ = ~uint64_t(0);  // the frame last drawn (all ones: none)
  uint64_t drawnFrames_ = 0;
  static std::atomic<bool> keepFrame_;
};

}  // namespace pf
