// Save and load workers: one short thread per command, each with its own copy of the command.
#include <android/log.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileIO.h"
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

// The core and the screen report through plain function pointers without a context, so one state
// operation runs at a time and its completion lands in the one waiting record.
const int kCoreWaitMs = 30000;    // a core may write a large state slowly
const int kThumbWaitMs = 10000;   // the screen takes the thumbnail on its next drawn frame

std::mutex g_opMu;  // one save or load at a time
std::mutex g_waitMu;
std::condition_variable g_waitCv;
struct Waiting {
  bool done = false;
  bool ok = false;
};
Waiting* g_waiting = nullptr;

void finishWith(bool ok) {
  std::lock_guard<std::mutex> lock(g_waitMu);
  if (!g_waiting) return;  // too late: the worker gave up
  g_waiting->done = true;
  g_waiting->ok = ok;
  g_waitCv.notify_all();
}
// The core's completion: true means done.
void onCoreDone(bool ok, void*) { finishWith(ok); }
// The screen's completion: true means failed.
void onThumbDone(bool failed, void*) { finishWith(!failed); }

// Starts the call with the completion above and waits for it (bounded). False when it failed or
// never came.
bool callAndWait(const std::function<void(StateCallback)>& call, StateCallback completion, int timeoutMs,
                 const char* what) {
  Waiting w;
  {
    std::lock_guard<std::mutex> lock(g_waitMu);
    g_waiting = &w;
  }
  call(completion);
  std::unique_lock<std::mutex> lock(g_waitMu);
  bool came = g_waitCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return w.done; });
  g_waiting = nullptr;
  if (!came) LOGE("%s: no completion within %d ms", what, timeoutMs);
  return came && w.ok;
}

// Size of the state the core holds now (its own report), -1 when it gives none.
long long coreStateSize() {
  std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
  int len = 0;
  return mirel_emu_saveStateBuff(&len) && len > 0 ? len : -1;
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
  std::lock_guard<std::mutex> op(g_opMu);
  std::string kind = kindSuffix(mgr->getGameMode());
  std::string path = base + kind + "." + slot;
  LOGE("saveRecord %s", path.c_str());
  LOGE("path %s, netString %s, %d", base.c_str(), "", args.slot);
  // The old state and its thumbnail stay until the new state is whole on disk and its own
  // thumbnail was written.
  std::string tmp = path + ".tmp";
  std::remove(tmp.c_str());
  bool ok = callAndWait([&](StateCallback cb) { mirel_emu_saveState(tmp.c_str(), cb); }, onCoreDone, kCoreWaitMs,
                        "saveRecord");
  // The size of the core's state, asked for after the save: what the file must hold at least.
  long long want = ok ? coreStateSize() : -1;
  long long size = emu::fileSize(tmp);
  if (ok && (size <= 0 || (want > 0 && size < want))) {
    LOGE("saveRecord %s holds %lld of the %lld bytes the core reported", tmp.c_str(), size, want);
    ok = false;
  }
  if (ok) ok = emu::fio::syncFile(tmp);
  std::string name = emu::baseName(base) + kind + "." + slot + ".png";
  if (ok) {
    LOGE("Png path %s", name.c_str());
    emu::Screen* screen = mgr->screen();
    if (!screen) {
      LOGE("no screen for the thumbnail %s", name.c_str());
      ok = false;
    } else {
      ok = callAndWait([&](StateCallback cb) { screen->savePngNextFrame(name, cb); }, onThumbDone, kThumbWaitMs,
                       "thumbnail");
      if (!ok) LOGE("thumbnail %s was not written", name.c_str());
    }
  }
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0 && emu::fio::syncDirOf(path);
  LOGE("saveRecord 1  111%s  rec = %d", path.c_str(), ok ? 1 : 0);
  if (!ok) {
    std::remove(tmp.c_str());
    LOGE("save_fail");
  }
  done(args.callback, !ok);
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
  std::lock_guard<std::mutex> op(g_opMu);
  std::string path = base + kindSuffix(mgr->getGameMode()) + "." + slot;
  if (emu::fileSize(path) <= 0) {
    // Nothing to load: say so instead of reporting a load that never happened.
    LOGE("load_fail %s", path.c_str());
    done(args.callback, true);
    return;
  }
  bool ok = callAndWait([&](StateCallback cb) { mirel_emu_loadState(path.c_str(), cb); }, onCoreDone, kCoreWaitMs,
                        "loadState");
  if (!ok) LOGE("load_fail %s: the core refused it", path.c_str());
  done(args.callback, !ok);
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
