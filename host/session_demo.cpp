#include "session_demo.h"

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "android/alog.h"
#include "controller/UILayer.h"
#include "engine/touch.h"
#include "engine/loop.h"
#include "engine/paths.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"
#include "menu/UIMenuLayer.h"

#include "launch.h"

namespace host {
namespace {

std::atomic<int> g_saveDone{0}, g_saveFailed{0}, g_loadDone{0}, g_loadFailed{0};
void onSaved(bool failed, void*) {
  if (failed) ++g_saveFailed;
  ++g_saveDone;
}
void onLoaded(bool failed, void*) {
  if (failed) ++g_loadFailed;
  ++g_loadDone;
}

int marker(int axis) {
  return static_cast<unsigned char>(emu_readRam8(0x0030 + axis * 2)) |
         (static_cast<unsigned char>(emu_readRam8(0x0031 + axis * 2)) << 8);
}
int coreFrame() {
  int v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(emu_readRam8(i));
  return v;
}

}  // namespace

int runSessionDemo(const Options& opt) {
  std::string out = openOut(opt, "out/demo");
  std::string romDir = out + "/rom", ugcDir = out + "/ugc", appDir = out + "/app";
  emu::makeDirs(romDir);
  emu::makeDirs(ugcDir);
  emu::makeDirs(appDir);
  std::string rom = romDir + "/demo";
  if (!copyFile(std::string(MIREL_RES_DIR) + "/roms/demo.rom.json", rom + ".zip")) {
    std::fprintf(stderr, "mirelhost: demo ROM missing under %s/roms\n", MIREL_RES_DIR);
    return 1;
  }

  // The engine's native start: display clock, resource root (the folder holding "res"), render hook,
  // then the library's init hook.
  pf::Loop& loop = startEngine();

  // The Java half: launch values, launch JSON, core load, in that order.
  std::string json = "{\"romPath\":\"" + rom + "\",\"ugcPath\":\"" + ugcDir + "/demo\",\"startMode\":0}";
  if (!opt.json.empty()) json = readText(opt.json);
  // Then the engine launches the application: configuration files loaded, loading scene run.
  if (!launchApp({{"gameMode", "FBA"},
                  {"romPath", rom},
                  {"ugcPath", ugcDir + "/demo"},
                  {"libPath", std::string(MIREL_CORE_DIR) + "/full"},
                  {"appPath", appDir + "/"},
                  {"cpuNum", "4"},
                  {"cpuFreq", "2000"}},
                 opt, json))
    return 1;

  EmuManager* mgr = EmuManager::Instance();

  // Scripted words enter as the pad's external-controller keys.
  std::atomic<uint32_t> padWord{0};
  mgr->setPadKeyFeed([&padWord] { return padWord.load(); });
  struct FeedGuard {
    ~FeedGuard() { EmuManager::Instance()->setPadKeyFeed(nullptr); }
  } feedGuard;

  std::vector<std::string> shots;
  auto shot = [&](const std::string& name) {
    std::string path = out + "/" + name;
    if (loop.capture(path)) shots.push_back(name);
  };
  auto steps = [&](int n) { loop.step(n); };
  // Keys are held for a number of game frames, whatever the speed of the drawing.
  auto hold = [&](int word, int gameFrames) {
    padWord.store(uint32_t(word));
    EmulatorEngine* e = mgr->engine();
    int until = (e ? e->totalFrames() : 0) + gameFrames;
    loop.stepUntil([e, until] { return !e || e->totalFrames() >= until; }, 100000, 30000);
  };
  // The loading scene's first frame.
  loop.step(1);
  shot("loading.png");
  bool ok = loop.stepUntil([mgr] { return mgr->state() == EMU_STATE_RUN; }, 600, 20000);
  // First pictures shown.
  steps(20);
  shot("start.png");

  hold(0x8 | 0x10, 60);  // right + A
  hold(0x2 | 0x10, 40);  // down + A
  shot("mid.png");
  hold(0, 10);

  // The pad itself: two fingers, the stick pushed up-right and key A held, as a player touches them.
  if (UILayer* pad = mgr->uiLayer()) {
    pf::Touches& touches = pf::Touches::shared();
    auto at = [pad](const char* name) {
      pf::Elem* w = pad->padNode() ? pad->padNode()->find(name) : nullptr;
      pf::Rect r = w ? w->worldBox() : pf::Rect();
      return pf::Vec2(r.midX(), r.midY());
    };
    pf::Vec2 home = pad->stickHome();
    touches.down(1, home);
    steps(1);
    touches.move(1, home + pf::Vec2(70, 70));
    touches.down(2, at("BUTTON_A"));
    EmulatorEngine* e = mgr->engine();
    int until = (e ? e->totalFrames() : 0) + 40;
    loop.stepUntil([e, until] { return !e || e->totalFrames() >= until; }, 100000, 30000);
    shot("pad_pressed.png");
    touches.up(2, at("BUTTON_A"));
    touches.up(1, home + pf::Vec2(70, 70));
    steps(3);
    shot("pad_released.png");
  }

  int savedFrame = coreFrame(), savedX = marker(0), savedY = marker(1);
  mgr->pushCmd(EMU_CMD_SAVE_STATE, 1, reinterpret_cast<intptr_t>(&onSaved));
  ok = loop.stepUntil([] { return g_saveDone.load() > 0; }, 300, 10000) && ok;
  std::string statePath = ugcDir + "/demo.1";
  long long stateBytes = emu::fileSize(statePath);

  hold(0x4 | 0x1, 50);  // left + up
  hold(0, 5);
  shot("before_load.png");
  int movedX = marker(0), movedY = marker(1);

  mgr->pushCmd(EMU_CMD_LOAD_STATE, 1, reinterpret_cast<intptr_t>(&onLoaded));
  ok = loop.stepUntil([] { return g_loadDone.load() > 0; }, 300, 10000) && ok;
  hold(0, 10);
  shot("after_load.png");
  int loadedX = marker(0), loadedY = marker(1), loadedFrame = coreFrame();

  // The in-game menu: pause and sound switched through the hub, then its prompts, toasts and notices.
  EmulatorEngine* engine = mgr->engine();
  UIMenuLayer* hub = mgr->menuLayer();
  int pausedFlag = -1, soundOffFlag = -1, resumedFlag = -1, soundOnFlag = -1;
  size_t gameShots = shots.size();
  if (hub && engine) {
    auto settle = [&](const std::function<bool()>& done) { ok = loop.stepUntil(done, 300, 10000) && ok; };
    hub->setPause(1);
    settle([engine] { return engine->pauseFlag() == 1; });
    pausedFlag = engine->pauseFlag();
    hub->setSound(0, true);
    settle([engine] { return engine->soundFlag() == 0; });
    soundOffFlag = engine->soundFlag();
    hub->openMenu();  // the menu always ends with the game running
    settle([engine] { return engine->pauseFlag() == 0; });
    resumedFlag = engine->pauseFlag();
    hub->setSound(1, true);
    settle([engine] { return engine->soundFlag() == 1; });
    soundOnFlag = engine->soundFlag();
    hold(0, 20);
    struct Prompt {
      const char* shot;
      std::function<void()> show;
    } prompts[] = {
        {"menu_exit.png", [hub] { hub->showDialog(0, [] {}); }},
        {"menu_restart.png", [hub] { hub->restart(); }},
        {"menu_error.png", [hub] { hub->showDialog(61, [] {}); }},
        {"menu_reconnect.png", [hub] { hub->showDialog(141, [] {}); }},
        {"menu_win.png", [hub] { hub->showDialog(30, 120, [] {}); }},
        {"menu_lost.png", [hub] { hub->showDialog(32, [] {}); }},
        {"menu_wait.png", [hub] { hub->showDialog(152); }},
        {"menu_text.png", [hub] { hub->showDialog("Player 2 has joined the room and takes seat 2. The match starts when both players are ready.", [] {}); }},
    };
    for (const Prompt& p : prompts) {
      p.show();
      steps(20);
      shot(p.shot);
      hub->closeDialog();
      steps(2);
    }
    hub->showTips(2);
    hub->showTips(std::string("Slot 3 saved. You can load it from the save menu at any time."));
    steps(30);
    shot("menu_toast.png");
    hub->showNoticeTips("The server restarts at 04:00 for maintenance. Matches in progress will be saved.", nullptr);
    steps(30);
    shot("menu_notice.png");
    steps(200);
  }
  size_t menuShots = shots.size() - gameShots;

  double fps = engine ? engine->getFPS() : 0;
  int runnerFrames = engine ? engine->totalFrames() : 0;
  bool restored = loadedX == savedX && loadedY == savedY && (movedX != savedX || movedY != savedY);
  ok = ok && g_saveFailed == 0 && g_loadFailed == 0 && stateBytes > 0 && restored && gameShots == 7 && menuShots == 10 &&
       pausedFlag == 1 && soundOffFlag == 0 && resumedFlag == 0 && soundOnFlag == 1;

  std::ostringstream summary;
  summary << "  \"uiFrames\": " << loop.frame() << ",\n"
          << "  \"runnerFrames\": " << runnerFrames << ",\n"
          << "  \"runnerFps\": " << fps << ",\n"
          << "  \"save\": {\"slot\": 1, \"file\": \"" << statePath << "\", \"bytes\": " << stateBytes
          << ", \"thumbnail\": \"" << ugcDir << "/demo.1.png\", \"thumbnailBytes\": "
          << emu::fileSize(ugcDir + "/demo.1.png") << ", \"failed\": " << g_saveFailed.load() << "},\n"
          << "  \"coreFrameAtSave\": " << savedFrame << ",\n"
          << "  \"markerAtSave\": [" << savedX << ", " << savedY << "],\n"
          << "  \"markerBeforeLoad\": [" << movedX << ", " << movedY << "],\n"
          << "  \"markerAfterLoad\": [" << loadedX << ", " << loadedY << "],\n"
          << "  \"coreFrameAfterLoad\": " << loadedFrame << ",\n"
          << "  \"loadFailed\": " << g_loadFailed.load() << ",\n"
          << "  \"menu\": {\"paused\": " << pausedFlag << ", \"soundOff\": " << soundOffFlag
          << ", \"resumed\": " << resumedFlag << ", \"soundOn\": " << soundOnFlag << "},\n"
          << "  \"shots\": [";
  for (size_t i = 0; i < shots.size(); ++i) summary << (i ? ", " : "") << "\"" << shots[i] << "\"";
  summary << "]";
  writeSummary(out, ok, summary.str());

  mgr->ExitEmu();
  loop.step(1);
  pf::logSetFile("");
  return ok ? 0 : 1;
}

}  // namespace host
