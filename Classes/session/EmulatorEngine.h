// Core runners: the runner thread with its locked command queue, frame pacing, the picture hand-off,
// state files written by the runner, and the factory that keeps one runner per game mode.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/EmuManager.h"

class EmuSpKey;

enum Emu_type {
  EMU_TYPE_RUN_FRAME = 2,
  EMU_TYPE_PAUSE = 3,
  EMU_TYPE_SOUND = 4,
  EMU_TYPE_FRAME_SKIP = 6,
  EMU_TYPE_RESTART = 7,
  EMU_TYPE_SAVE_STATE = 8,
  EMU_TYPE_STOP = 9,
  EMU_TYPE_SNAPSHOT = 10,
  EMU_TYPE_TOGGLE_HQX = 11,
};

struct _Emu_data {
  int32_t type = 0;
  intptr_t argument = 0;  // port, or the completion callback of a state write
  int32_t value = 0;
};

class UILayer;

namespace emu {

// One picture the runner hands to the screen: RGB565 rows, top row first.
struct Picture {
  std::vector<uint16_t> pixels;
  int width = 0;
  int height = 0;
  uint64_t serial = 0;  // 0: nothing published yet
};

// Two library-owned buffers: the runner fills the back one and publishes it; readers see the newest
// complete one under the lock.
class PictureExchange {
 public:
  Picture& back() { return m_buffers[1 - m_front]; }  // the runner's
  void publish();
  // Calls fn with the newest picture under the lock; false when nothing was published.
  template <typename Fn>
  bool withNewest(Fn&& fn) {
    std::lock_guard<std::mutex> lock(m_mu);
    const Picture& p = m_buffers[m_front];
    if (p.serial == 0) return false;
    fn(p);
    return true;
  }
  void clear();

 private:
  std::mutex m_mu;
  Picture m_buffers[2];
  int m_front = 0;
  uint64_t m_serial = 0;
};

PictureExchange& pictures();

// Copies the core's current picture into dst at the core's own size. False without a picture.
bool copyCorePicture(Picture* dst);

// hq2x of an RGB565 picture through 32-bit scratch buffers kept across frames.
class Hq2xScaler {
 public:
  Hq2xScaler();
  void scale(const Picture& src, Picture* dst);

 private:
  std::vector<uint32_t> m_in;
  std::vector<uint32_t> m_out;
};

// Posts the newest picture to the screen layer (at most one pending post).
void postPresent();
// UI thread: hands the newest picture to the session's screen layer.
void presentNewest();

// The runner's clock: monotonic, in microseconds.
int64_t monotonicMicros();

// What the runner paces its frames by. The default is the monotonic clock with a real sleep; a host
// may supply its own (a headless host runs the runner on its frame clock, free of the wall clock).
class RunnerClock {
 public:
  virtual ~RunnerClock() = default;
  virtual int64_t nowMicros() = 0;
  // Waits up to us of this clock's time; may return early (the runner checks its deadline again).
  virtual void sleepMicros(int64_t us) = 0;
};
// Any thread; null restores the default. The clock must outlive every runner that may read it.
void setRunnerClock(RunnerClock* clock);
int64_t runnerNowMicros();
void runnerSleepMicros(int64_t us);

}  // namespace emu

class EmulatorEngine {
 public:
  EmulatorEngine();
  virtual ~EmulatorEngine();
  EmulatorEngine(const EmulatorEngine&) = delete;
  EmulatorEngine& operator=(const EmulatorEngine&) = delete;

  virtual void start();
  virtual int needRotVideo() { return 0; }
  virtual void reset();
  virtual void init(int mode, int players, const char* biosDir, const char* second) = 0;
  virtual void setAudioCallBack() = 0;
  virtual int loadRom(const char* romPath, const char* second) = 0;
  virtual void unloadRom() = 0;
  virtual int getVideoHeight() = 0;
  virtual int getVideoWidth() = 0;
  virtual int setButton(int port, int keys) = 0;
  virtual int coreloop(int render, int frames) = 0;
  virtual unsigned short* getVideoData() = 0;
  virtual void setFrameSkipping(int level) = 0;
  virtual int savestate(const char* path) = 0;
  virtual int loadstate(const char* path) = 0;
  virtual void restart() = 0;
  virtual void enableSound(int on) = 0;
  virtual void exit() {}
  virtual bool hasOwnRender() const { return false; }
  virtual void render() {}
  virtual bool hasOwnPause() const { return false; }
  virtual void setPause(int paused) {}
  virtual bool hasInitRenderSize() const { return false; }
  virtual void initRenderSize(int width, int height) {}
  virtual int isLoadGameFinished() { return 1; }

  // The session's macro player (not owned): taken at construction and at start; the session clears
  // it before deleting the player.
  void takeKeyMacro(EmuSpKey* macro) { m_keyMacro.store(macro); }
  EmuSpKey* keyMacro() { return m_keyMacro.load(); }
  // The pad (key source) and screen of the game scene; command 9 forgets the pad.
  void setUiLayer(UILayer* pad) { m_uiLayer.store(pad); }
  UILayer* uiLayer() { return m_uiLayer.load(); }

  void pushCmd(const _Emu_data& cmd);
  void pushCmd(Emu_type type, int value);
  void pushCmd(Emu_type type, intptr_t argument, int value);
  // Drops every queued command and marks the queue idle (the factory's stop).
  void dropCommands();
  void processCmd();
  void processState(int slot, StateCallback callback);

  // Frames a second over the last ticks (about one second of them); 0 before two ticks.
  double getFPS();
  uint64_t getGameTime();

  int totalFrames() const { return m_totalFrames.load(); }
  bool isRunning() const { return m_running.load(); }
  bool threadAlive() const { return m_thread.joinable(); }
  int pauseFlag() const { return m_pause.load(); }
  int soundFlag() const { return m_sound.load(); }
  int scale() const { return m_scale.load(); }
  bool snapshotFlag() const { return m_snapshot.load(); }
  size_t queuedCommands();
  // Test support: a stopped runner back to its construction values.
  void resetForTest();
  bool idle();
  // The pacing period in seconds for a game mode and replay speed.
  static double framePeriod(const std::string& roomGameMode, int replaySpeed);

 protected:
  virtual void run();
  void netplayTick();
  void localTick(bool silentFrame);
  // Prepares the picture (scaled when m_scale is 2) and publishes it for the screen.
  void preparePicture();
  void advanceWindow(int64_t t0);
  // The rate measurement: tick times of the last kRateTicks frame ticks.
  void noteTick(int64_t t0);
  void clearTicks();

  std::atomic<uint32_t> m_windowFrames{0};
  std::deque<_Emu_data> m_cmdQueue;
  bool m_idle = true;
  std::atomic<bool> m_snapshot{false};
  std::atomic<bool> m_running{false};
  std::atomic<int> m_pause{0};
  std::atomic<int> m_sound{0};
  std::atomic<int64_t> m_windowStartUs{0};
  std::atomic<int> m_totalFrames{0};
  std::thread m_thread;
  std::recursive_mutex m_mutex;
  std::condition_variable_any m_cv;
  std::atomic<int> m_scale{1};
  std::atomic<UILayer*> m_uiLayer{nullptr};
  std::atomic<EmuSpKey*> m_keyMacro{nullptr};
  static constexpr int kRateTicks = 61;
  std::mutex m_rateMu;
  int64_t m_tickTimes[kRateTicks] = {};
  int m_tickHead = 0;   // next slot to write
  int m_tickCount = 0;  // valid entries
  emu::Picture m_coreCopy;
  emu::Hq2xScaler m_hq2x;
};

class AndroidEngine : public EmulatorEngine {
 public:
  ~AndroidEngine() override;
  void init(int mode, int players, const char* biosDir, const char* second) override;
  void setAudioCallBack() override;
  int loadRom(const char* romPath, const char* second) override;
  void unloadRom() override;
  int getVideoHeight() override;
  int getVideoWidth() override;
  int setButton(int port, int keys) override;
  int coreloop(int render, int frames) override;
  unsigned short* getVideoData() override;
  void setFrameSkipping(int level) override;
  int savestate(const char* path) override;
  int loadstate(const char* path) override;
  void restart() override;
  void enableSound(int on) override;
};

// The "PSP" runner, AndroidPSPEngine, is in session/PSPEngine.h.

class EngineFactory {
 public:
  static EngineFactory* getFactory();
  EmulatorEngine* createEngine(const std::string& mode);
  void destoryEngine();
  EmulatorEngine* getCurEngine();
  std::string getCurMode();
  bool isFCEngine();
  bool isFBAEngine();
  int generation() const { return m_generation.load(); }

 private:
  EngineFactory() = default;
  std::mutex m_mu;
  std::atomic<int> m_generation{0};
  std::map<std::string, EmulatorEngine*> m_engines;
  std::string m_mode;
  EmulatorEngine* m_current = nullptr;
};
