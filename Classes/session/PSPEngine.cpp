#include "session/PSPEngine.h"

#include <android/log.h>

#include <chrono>
#include <thread>

#include "engine/elem.h"
#include "engine/loop.h"
#include "engine/uiqueue.h"
#include "session/EmuManager.h"
#include "session/FileUtils.h"
#include "session/INICache.h"
#include "controller/UILayer.h"
#include "session/PSPConfig.h"
#include "session/Screen.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

// The render hook's "PSP" branch: whichever runner is current when the engine draws.
void renderCurrentRunner() {
  EmulatorEngine* engine = EngineFactory::getFactory()->getCurEngine();
  if (engine && engine->hasOwnRender()) engine->render();
}

// The text before its last "/" (the whole text without one).
std::string cutLast(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

}  // namespace

AndroidPSPEngine::AndroidPSPEngine() { emu::bridgeSetPspRender(renderCurrentRunner); }

AndroidPSPEngine::~AndroidPSPEngine() {
  // The base destructor would stop a thread that still runs this class's loop.
  EmulatorEngine::reset();
}

void AndroidPSPEngine::start() {
  if (m_thread.joinable()) {
    if (m_running.load()) return;
    if (m_thread.get_id() == std::this_thread::get_id()) return;
    m_thread.join();
  }
  emu::bridgeSetPspRender(renderCurrentRunner);
  m_running.store(true);
  m_windowFrames.store(0);
  clearTicks();
  m_thread = std::thread([this] { run(); });
}

void AndroidPSPEngine::reset() {
  EmulatorEngine::reset();
  pf::Loop::setKeepFrame(false);
  unloadRom();
}

int AndroidPSPEngine::loadRom(const char* romPath, const char*) {
  std::string apk = emu::launchValue("apkPath");
  int result = mirel_emu_loadRom(romPath, apk.c_str());
  noteVideoSize();
  m_romLoaded.store(true);
  std::string disc = secondDiscPath(romPath ? romPath : "");
  if (!disc.empty() && emu::fileExists(disc)) {
    LOGD("AndroidPSPEngine::loadRom second disc %s", disc.c_str());
    return 1011;
  }
  return result;
}

std::string AndroidPSPEngine::secondDiscPath(const std::string& romPath) {
  if (romPath.empty()) return std::string();
  size_t slash = romPath.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : romPath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? romPath : romPath.substr(slash + 1);
  return dir + name.substr(0, name.find('.')) + ".2.iso";
}

void AndroidPSPEngine::noteVideoSize() {
  m_videoW.store(mirel_emu_getVideoWidth());
  m_videoH.store(mirel_emu_getVideoHeight());
}

void AndroidPSPEngine::render() {
  if (m_romLoaded.load()) {
    if (m_pause.load() && m_redrawOnce.load() != 1) {
      mirel_emu_coreVideoData();
    } else {
      // The size the runner noted: the hook does not wait for a frame to ask the core.
      int w = m_videoW.load(), h = m_videoH.load();
      if (w <= 0 || h <= 0) {
        noteVideoSize();
        w = m_videoW.load();
        h = m_videoH.load();
      }
      mirel_emu_render(w, h);
      int one = 1;
      m_redrawOnce.compare_exchange_strong(one, 0);
    }
  }
  if (m_running.load()) pf::Loop::setKeepFrame(mirel_emu_process() != 0);
}

void AndroidPSPEngine::setPause(int paused) {
  if (paused >= 1) {
    m_redrawOnce.store(paused);
  } else {
    // The core draws the picture; the screen layer stays out of the way.
    pf::UiQueue::post([] {
      if (auto* layer = dynamic_cast<pf::Elem*>(EmuManager::Instance()->screen())) layer->setVisible(false);
    });
  }
  LOGD("AndroidPSPEngine::setPause .......%d.................%d", paused, m_redrawOnce.load());
}

void AndroidPSPEngine::initRenderSize(int width, int height) { mirel_emu_initRender_Size(width, height); }

int AndroidPSPEngine::savestate(const char* path, StateCallback callback) {
  // Asked before the save: the core's completion may be the last thing before the runner goes.
  m_redrawOnce.store(1);
  mirel_emu_saveState(path, callback);
  return 0;
}

int AndroidPSPEngine::loadstate(const char* path, StateCallback callback) {
  mirel_emu_loadState(path, callback);
  return 0;
}

void AndroidPSPEngine::setDisplayMode(int mode) { mirel_emu_setDisplayMode(mode); }
void AndroidPSPEngine::setLeftAxisButton(float x, float y) { mirel_emu_setLeftAxisButton(x, y); }
void* AndroidPSPEngine::getConfigDataPtr(const char* name) { return mirel_emu_getConfigDataPtr(name); }
int AndroidPSPEngine::getConfigDataType(const char* name) { return mirel_emu_getConfigDataType(name); }

void AndroidPSPEngine::moveGameData(const std::string& ugcPath, const std::string& romPath) {
  if (ugcPath.empty()) {
    LOGE("AndroidPSPEngine: no ugcPath, save data and game folders left where they are");
    return;
  }
  // Saves left by the old layout, under the storage root, move beside the user's content.
  std::string u = cutLast(cutLast(ugcPath));
  if (u.empty() || u[0] != '/') {
    LOGE("AndroidPSPEngine: ugcPath \"%s\" has no user folder, save data and game folders left where they are",
         ugcPath.c_str());
    return;
  }
  size_t mark = u.find("zelk47");
  std::string root = mark == std::string::npos ? u : u.substr(0, mark);
  std::string saves = u + "/PSP/SAVEDATA/";
  std::string oldSaves = root + "/zelk/34/roms/gwlr3/";
  if (!emu::makeDirs(saves)) LOGE("AndroidPSPEngine: cannot create %s", saves.c_str());
  renamePSPFile(oldSaves, saves);
  // Game folders that came with the ROM move into the user's game folder.
  std::string games = u + "/PSP/GAME/";
  if (!emu::makeDirs(games)) LOGE("AndroidPSPEngine: cannot create %s", games.c_str());
  if (!romPath.empty()) renamePSPFile(cutLast(romPath) + "/PSP/GAME/", games);
}

void AndroidPSPEngine::run() {
  moveGameData(emu::launchValue("ugcPath"), emu::launchValue("romPath"));
  if (PSPConfig* presets = emu::pspConfig()) presets->loadPSPConfigFile();
  emu::runnerSleepMicros(10000);
  {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_idle; });  // no frame before the first command
  }
  EmuManager* mgr = EmuManager::Instance();
  int64_t elapsed = 0;  // microseconds run, paused passes left out
  while (m_running.load()) {
    int64_t t0 = emu::runnerNowMicros();
    int64_t due = static_cast<int64_t>(m_windowFrames.load()) * kFrameMicros;
    if (elapsed <= due) {
      emu::runnerSleepMicros(due - elapsed + 1);
      elapsed += emu::runnerNowMicros() - t0;
      continue;
    }
    processCmd();
    if (!m_running.load()) break;
    if (m_pause.load()) {
      // Paused: no frame and no time; wait for the next command.
      clearTicks();
      std::unique_lock<std::recursive_mutex> lock(m_mutex);
      m_cv.wait(lock, [this] { return !m_idle; });
      continue;
    }
    UILayer* keys = m_uiLayer.load();
    int word = keys ? keys->getKey(mgr->keyIndex()) : 0;
    // The "PSP" core's port is the session's key index, not the roster seat.
    setButton(mgr->keyIndex(), mgr->translateKey(word));
    if (keys) setLeftAxisButton(keys->analogX(), keys->analogY());
    coreloop(1, 1);
    noteVideoSize();
    m_windowFrames.fetch_add(1);
    m_totalFrames.fetch_add(1);
    noteTick(t0);
    elapsed += emu::runnerNowMicros() - t0;
  }
}
