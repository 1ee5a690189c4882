// The "PSP" runner: its own loop at 30 core frames a second against the average since start, the
// game's data folders moved into place before the first frame, the chosen setting preset applied, and
// the picture drawn by the core itself from the render hook (the screen layer stays hidden).
#pragma once
#include <atomic>
#include <string>

#include "session/EmulatorEngine.h"

class AndroidPSPEngine : public AndroidEngine {
 public:
  AndroidPSPEngine();
  ~AndroidPSPEngine() override;

  void start() override;
  void reset() override;
  int loadRom(const char* romPath, const char* second) override;
  bool hasOwnRender() const override { return true; }
  // UI thread, from the render hook: the core draws (or shows its last picture while paused) and says
  // whether the engine keeps the frame buffer uncleared.
  void render() override;
  bool hasOwnPause() const override { return true; }
  void setPause(int paused) override;
  bool hasInitRenderSize() const override { return true; }
  void initRenderSize(int width, int height) override;

  // Saves through the core, which calls the completion; the paused picture is drawn again once.
  int savestate(const char* path, StateCallback callback);
  int loadstate(const char* path, StateCallback callback);
  using AndroidEngine::loadstate;
  using AndroidEngine::savestate;
  // Cheats reach the "PSP" core by value only.
  void cheatEnable(int, int) {}
  int checkCheatCode(const char*) { return 0; }
  void setDisplayMode(int mode);
  void setLeftAxisButton(float x, float y);
  void* getConfigDataPtr(const char* name);
  int getConfigDataType(const char* name);

  bool romLoaded() const { return m_romLoaded.load(); }
  int redrawOnce() const { return m_redrawOnce.load(); }
  uint32_t windowFrames() const { return m_windowFrames.load(); }

  // The folder moves of the loop's start, from the launch values "ugcPath" and "romPath".
  static void moveGameData(const std::string& ugcPath, const std::string& romPath);
  // Where a second disc image of the ROM would be: "<dir>/<name up to its first '.'>.2.iso".
  static std::string secondDiscPath(const std::string& romPath);
  // The pacing period of the loop: two 60 Hz frames.
  static constexpr int64_t kFrameMicros = 33332;

 protected:
  void run() override;

 private:
  void noteVideoSize();

  std::atomic<bool> m_romLoaded{false};
  std::atomic<int> m_redrawOnce{0};
  std::atomic<int> m_videoW{0};
  std::atomic<int> m_videoH{0};
};
