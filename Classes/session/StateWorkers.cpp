// Save and load workers: one short thread per command, each with its own copy of the command.
#include <android/log.h>

#include <cstdio>
#include <thread>

#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/PSPEngine.h"
#include "session/Screen.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

std::string kindSuffix(const std::string& roomMode) {
  if (roomMode == "VBA") return "vba";
  if (roomMode == "FBA_V2" || roomMode == "MD_V2") return "_v2";
  return std::string();
}

struct WorkerArgs {
  int slot = 0;
  StateCallback callback = nullptr;
};

WorkerArgs argsOf(const EmuCmdData& cmd) {
  WorkerArgs a;
  a.slot = cmd.args.size() > 0 ? static_cast<int>(cmd.args[0]) : 0;
  a.callback = cmd.args.size() > 1 ? reinterpret_cast<StateCallback>(cmd.args[1]) : nullptr;
  return a;
}

void done(StateCallback cb, bool flag) {
  if (cb) cb(flag, nullptr);
}

}  // namespace

void saveState_thread(WorkerArgs args) {
  EmuManager* mgr = EmuManager::Instance();
  std::string base = mgr->getStatePath();
  std::string slot = std::to_string(args.slot);
  if (EngineFactory::getFactory()->getCurMode() == "PSP") {
    std::string path = base + "." + slot;
    if (auto* psp = dynamic_cast<AndroidPSPEngine*>(EngineFactory::getFactory()->getCurEngine()))
      psp->savestate(path.c_str(), args.callback);
    else
      mirel_emu_saveState(path.c_str(), args.callback);
    return;
  }
  std::string kind = kindSuffix(mgr->getGameMode());
  std::string path = base + kind + "." + slot;
  LOGE("saveRecord %s", path.c_str());
  LOGE("path %s, netString %s, %d", base.c_str(), "", args.slot);
  // The old state stays until the new one is complete.
  std::string tmp = path + ".tmp";
  std::remove(tmp.c_str());
  mirel_emu_saveState2(tmp.c_str());
  long long size = emu::fileSize(tmp);
  bool ok = size > 0 && std::rename(tmp.c_str(), path.c_str()) == 0;
  LOGE("saveRecord 1  111%s  rec = %d", path.c_str(), ok ? 1 : 0);
  if (!ok) {
    std::remove(tmp.c_str());
    LOGE("save_fail");
    done(args.callback, true);
    return;
  }
  std::string name = emu::baseName(base) + kind + "." + slot + ".png";
  LOGE("Png path %s", name.c_str());
  if (emu::Screen* screen = mgr->screen()) {
    screen->savePngNextFrame(name, args.callback);
  } else {
    LOGE("no screen for the thumbnail %s", name.c_str());
    done(args.callback, false);
  }
  LOGE("vrtlog saveState_thread doing end");
}

void loadState_thread(WorkerArgs args) {
  LOGE("vrtlog loadState_thread doing start");
  EmuManager* mgr = EmuManager::Instance();
  std::string base = mgr->getStatePath();
  std::string slot = std::to_string(args.slot);
  if (EngineFactory::getFactory()->getCurMode() == "PSP") {
    std::string path = base + "." + slot;
    if (auto* psp = dynamic_cast<AndroidPSPEngine*>(EngineFactory::getFactory()->getCurEngine()))
      psp->loadstate(path.c_str(), args.callback);
    else
      mirel_emu_loadState(path.c_str(), args.callback);
    LOGE("loadState_thread ..................................%s", path.c_str());
    return;
  }
  std::string path = base + kindSuffix(mgr->getGameMode()) + "." + slot;
  if (emu::fileSize(path) <= 0) {
    // Nothing to load: say so instead of reporting a load that never happened.
    LOGE("load_fail %s", path.c_str());
    done(args.callback, true);
    return;
  }
  mirel_emu_loadState2(path.c_str());
  done(args.callback, false);
  LOGE("vrtlog loadState_thread doing end");
}

void EmuManager::startWorker(const EmuCmdData& cmd, bool save) {
  WorkerArgs args = argsOf(cmd);
  const char* name = save ? "saveState_thread" : "loadState_thread";
  LOGE("vrtlog %s START", name);
  std::thread worker(save ? saveState_thread : loadState_thread, args);
  worker.detach();
  LOGE("vrtlog %s END", name);
}
