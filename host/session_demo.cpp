/*
 * Runs a ROM inside the real application under a frame-driven script and reports the result as a
 * JSON summary and an exit code. Options become launch values and a script first, so a bad path or
 * script line ends the run before the engine starts. After launch, one loop on the UI thread ticks
 * the script, tests the stop conditions and then runs a host frame, which also moves the runner's
 * clock when headless. Script marks call back into this code, which touches the pad, drives the
 * menu and copies the test core's markers into locals. The summary judges those locals at the end,
 * before the session is torn down.
 */
#include "session_demo.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "android/alog.h"
#include "controller/UILayer.h"
#include "engine/loop.h"
#include "engine/touch.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"

#include "frame_clock.h"
#include "launch.h"
#include "macro_cheat_demo.h"
#include "mission_demo.h"
#include "pad_edit_demo.h"
#include "room_panels_demo.h"
#include "side_panel_demo.h"
#include "room_demo.h"
#include "script.h"

namespace host {
namespace {

// Microseconds on the monotonic clock, so a change of the system time cannot stretch or cut a time
// limit. Only differences between two calls mean something.
int64_t wallUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The test core's own markers (RAM cells it writes); only the demo reads them.
int marker(int axis) {
  // Each axis takes two cells, low byte first: axis 0 reads 0x30 and 0x31, axis 1 reads 0x32 and
  // 0x33. Cells 0x90 and 0x01 give 0x0190, or 400. The casts keep a byte of 0x80 or more from
  // being sign-extended into the upper bits.
  return static_cast<unsigned char>(emu_readRam8(0x0030 + axis * 2)) |
         (static_cast<unsigned char>(emu_readRam8(0x0031 + axis * 2)) << 8);
}
// The core's own frame counter, stored in cells 0 to 3 with the lowest byte first.
int coreFrame() {
  int v = 0;
  // Goes from the highest cell down, so each shift makes room for the next lower byte: cells 10 27
  // 00 00 (hex) give 0x2710, or 10000.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(emu_readRam8(i));
  return v;
}

// The demo: a fixed play of the test core's demo ROM, checked through the core's markers.
const char kDemoScript[] =
    "1 shot loading.png\n"
    "until elem Emulator within 20000\n"
    "until frames 1 within 20000\n"
    "+20 shot start.png\n"
    "pad 0x18\n"   // right + A
    "+60 pad 0x12\n"  // down + A
    "+40 shot mid.png\n"
    "pad 0\n"
    // The pad itself: two fingers, the stick pushed up-right and key A held, as a player touches them.
    "+10 mark stick-down\n"
    "+1 mark stick-push\n"
    "+40 shot pad_pressed.png\n"
    "mark stick-release\n"
    "+3 shot pad_released.png\n"
    "+10 mark save\n"
    "save 1\n"
    "until saved within 10000\n"
    "pad 0x5\n"  // left + up
    "+50 pad 0\n"
    "+5 shot before_load.png\n"
    "mark moved\n"
    "load 1\n"
    "until loaded within 10000\n"
    "+10 shot after_load.png\n"
    "mark loaded\n"
    // The in-game menu: pause and sound switched through the hub, the menu rebuilt (which resumes), then its
    // prompts (closed by their own buttons where they have a harmless one), toasts and a notice.
    "mark menu-pause\n"
    "until log runner pause 1 within 5000\n"
    "mark menu-sound-off\n"
    "until log runner sound 0 within 5000\n"
    "mark menu-open\n"
    "until log runner pause 0 within 5000\n"
    "mark menu-sound-on\n"
    "until log runner sound 1 within 5000\n"
    "mark menu-checked\n"
    "mark prompt-exit\n"
    "until elem Button_Cancel within 5000\n"
    "+10 shot menu_exit.png\n"
    "tap Button_Cancel\n"
    "until gone Text_Content within 5000\n"
    "+2 mark prompt-restart\n"
    "+10 shot menu_restart.png\n"
    "tap Button_Cancel\n"
    "until gone Text_Content within 5000\n"
    "+2 mark prompt-error\n"
    "+10 shot menu_error.png\n"
    "mark close\n"
    "+2 mark prompt-reconnect\n"
    "+10 shot menu_reconnect.png\n"
    "mark close\n"
    "+2 mark prompt-win\n"
    "+20 shot menu_win.png\n"
    "mark close\n"
    "+2 mark prompt-lost\n"
    "+10 shot menu_lost.png\n"
    "mark close\n"
    "+2 mark prompt-wait\n"
    "+10 shot menu_wait.png\n"
    "mark close\n"
    "+2 mark prompt-text\n"
    "+10 shot menu_text.png\n"
    "tap Button_Cancel\n"
    "until gone Text_Content within 5000\n"
    "+2 mark toasts\n"
    "+30 shot menu_toast.png\n"
    "mark notice\n"
    "+30 shot menu_notice.png\n"
    "dump menu_tree.json\n"
    "+200 log the menu's toasts and notice are gone\n"
    // A second slot beside the first, the save-slot panel with both thumbnails, then the display panel
    // switching the hq2x filter on and off again.
    "+300 save 2\n"
    "until saved within 10000\n"
    "mark record-open\n"
    "until elem Name_Text within 5000\n"
    "+10 shot record_panel.png\n"
    "mark module-close\n"
    "+2 mark graphics-open\n"
    "until elem Button_strength within 5000\n"
    "+10 shot display_panel.png\n"
    "tap Button_strength\n"
    "+2 mark module-close\n"
    "+30 shot hq2x_on.png\n"
    "mark graphics-open\n"
    "until elem Button_strength within 5000\n"
    "+2 tap Button_strength\n"
    "+2 mark module-close\n"
    "+30 shot hq2x_off.png\n"
    "end\n";

}  // namespace

// Returns 0 when the summary says ok and 1 otherwise. Up to startEngine a failure leaves through
// failEarly; after it, every return goes through finishRun.
int runSessionDemo(const Options& opt) {
  const int64_t t0 = wallUs();
  std::string out = openOut(opt, "out/demo");
  // For failures before the engine starts: there is no session or runner clock to undo yet, so it
  // reports, writes the summary, closes the log file and gives the exit code to return.
  auto failEarly = [&](const std::string& why) {
    std::fprintf(stderr, "mirelhost: %s\n", why.c_str());
    writeSummary(out, false, "  \"mode\": \"session\",\n  \"error\": " + jsonString(why));
    pf::logSetFile("");
    return 1;
  };
  if (out.empty())
    return failEarly("cannot write to the output folder \"" + (opt.out.empty() ? std::string("out/demo") : opt.out) + "\"");

  // The launch values: the test core's demo ROM unless --value says otherwise.
  LaunchValues given = mergedValues({}, opt);
  std::string rom = valueOf(given, "romPath");
  std::string appDir = out + "/app";
  emu::makeDirs(appDir);
  if (rom.empty()) {
    emu::makeDirs(out + "/rom");
    // The launch value carries no extension while the file on disk gets ".zip", so the two names
    // differ on purpose: romPath is out/rom/demo and the copy is out/rom/demo.zip.
    rom = out + "/rom/demo";
    if (!copyFile(std::string(MIREL_RES_DIR) + "/roms/demo.rom.json", rom + ".zip"))
      return failEarly(std::string("the demo ROM is missing under ") + MIREL_RES_DIR + "/roms");
    // Prepared only beside the bundled ROM. A demo run with its own romPath has to bring these
    // files itself.
    if (opt.demo && !prepareMacroCheatFiles(out + "/rom", rom))
      return failEarly("cannot write the special-move and cheat files under " + out + "/rom");
  }
  // The base path of the save states. The summary looks for slot 1 at this path plus ".1", so the
  // value given to the session and the one used there must stay the same.
  std::string ugc = valueOf(given, "ugcPath");
  if (ugc.empty()) {
    emu::makeDirs(out + "/ugc");
    ugc = out + "/ugc/" + emu::baseName(rom);
  }
  // The resolved rom and ugc paths go in as defaults, and the options are merged over them again,
  // so a --value entry still wins for any key.
  LaunchValues values = mergedValues({{"gameMode", "FBA"},
                                      {"romPath", rom},
                                      {"ugcPath", ugc},
                                      {"libPath", std::string(MIREL_CORE_DIR) + "/full"},
                                      {"appPath", appDir + "/"},
                                      {"cpuNum", "4"},
                                      {"cpuFreq", "2000"}},
                                     opt);
  std::string json = "{\"romPath\":" + jsonString(rom) + ",\"ugcPath\":" + jsonString(ugc) +
                     ",\"gameMode\":" + jsonString(valueOf(values, "gameMode")) + ",\"startMode\":0}";
  // A launch file replaces the built JSON as a whole; nothing is merged. The rom and ugc paths
  // used for the summary still come from the launch values.
  if (!opt.json.empty()) {
    json = readText(opt.json);
    if (json.empty()) return failEarly("cannot read the launch JSON " + opt.json);
  }

  Script script;
  std::string err;
  if (opt.demo) {
    // The demo's own play, then an SP press and the cheat panel.
    std::string demo = kDemoScript;
    // The demo text ends in "end\n", so rfind finds that last line each time and every part lands
    // just before it. The parts therefore play in the order of these calls. Lines placed after
    // "end" would not run, because the main loop stops once the script has asked for the end.
    demo.insert(demo.rfind("end\n"), MacroCheatDemo::scriptLines());
    demo.insert(demo.rfind("end\n"), MissionDemo::scriptLines());
    demo.insert(demo.rfind("end\n"), PadEditDemo::scriptLines());
    demo.insert(demo.rfind("end\n"), RoomPanelsDemo::scriptLines());
    demo.insert(demo.rfind("end\n"), SidePanelDemo::scriptLines());
    demo.insert(demo.rfind("end\n"), RoomDemo::scriptLines());
    // Parsed before the launch, so a mistake in any part's lines fails at once instead of in the
    // middle of a run.
    if (!script.parse(demo, "demo", &err)) return failEarly(err);
  } else if (!opt.script.empty() && !script.load(opt.script, &err)) {
    return failEarly(err);
  }
  script.setOut(out);

  // Headless: the runner plays on the UI loop's frame clock, as fast as the machine allows; real
  // time (--seconds): both run paced to the wall clock.
  const bool paced = opt.seconds > 0;
  static FrameClock* frameClock = new FrameClock;  // the runner may read it until the process ends
  pf::Loop& loop = startEngine();
  loop.setClock(paced ? pf::Clock::Paced : pf::Clock::Fixed);
  if (!paced) {
    // Installed before launchApp, so the session starts with the clock already in place. A paced
    // run leaves the runner on its own timing.
    emu::setRunnerClock(frameClock);
    loop.setDrawOnDemand(true);  // pictures only when a screenshot asks for one
  }

  // Toasts and dialogs the session and its menu show are read from their log lines.
  pf::LogTap tap;
  // Walks the collected log lines, counts toasts and dialogs and returns a short text for each. It
  // depends on the exact wording of the menu's log lines: a changed prefix there makes the counts
  // drop without an error here.
  auto notesNow = [&tap](int* toasts, int* dialogs) {
    std::vector<std::string> out;
    *toasts = *dialogs = 0;
    for (const pf::LogLine& l : tap.lines()) {
      if (l.tag != "UIMenuLayer") continue;
      auto starts = [&l](const char* p) { return l.text.compare(0, strlen(p), p) == 0; };
      if (starts("UIMenuLayer::showTips")) {
        ++*toasts;
        out.push_back("toast " + l.text.substr(strlen("UIMenuLayer::showTips ")));
      } else if (starts("network dialog ") || starts("UIMenuLayer::showDialog ")) {
        ++*dialogs;
        // Keeps only the last word of the line, so "network dialog 141" becomes "dialog 141".
        out.push_back("dialog " + l.text.substr(l.text.rfind(' ') + 1));
      }
    }
    return out;
  };

  std::string plugin;
  // The callback stores the plugin path and the reason for a refusal in locals, since the failure
  // branch and the summary need both. It takes the game mode from the manager rather than from the
  // launch values, so the path follows the mode the session really holds.
  bool launched = launchApp(values, opt, json, [&] {
    plugin = emu::coreLibraryPath(EmuManager::Instance()->getGameMode(), valueOf(values, "libPath"));
    err = checkPlugin(plugin);
    return err.empty();
  });
  EmuManager* mgr = EmuManager::Instance();
  // Shared by the failed launch and the normal end. The key feed goes first because it holds a
  // pointer into the local script, which is gone once this function returns. The clock is detached
  // and released before ExitEmu, and one more loop step follows so that the UI side runs once
  // after the exit.
  auto finishRun = [&] {
    mgr->setPadKeyFeed(nullptr);
    emu::setRunnerClock(nullptr);
    frameClock->release();
    mgr->ExitEmu();
    loop.step(1);
    pf::logSetFile("");
  };
  if (!launched) {
    // An empty err means the plugin check raised no objection or was not reached, so the launch
    // itself is named as the cause.
    std::string why = err.empty() ? "the application did not start" : err;
    std::fprintf(stderr, "mirelhost: %s\n", why.c_str());
    writeSummary(out, false,
                 "  \"mode\": \"session\",\n  \"plugin\": " + jsonString(plugin) + ",\n  \"error\": " + jsonString(why));
    finishRun();
    return 1;
  }
  // Scripted words enter as the pad's external-controller keys.
  ScriptPad* padWords = &script.pad();
  // The feed may be called from another thread while the script sets a new word; the atomic inside
  // ScriptPad makes that exchange well defined.
  mgr->setPadKeyFeed([padWords] { return padWords->word(); });

  std::vector<std::string> everyShots;
  long long hostFrames = 0;  // the script's clock: host frames, run or not
  // One host frame: the runner gets the frame's time (headless), then the UI frame runs.
  auto frame = [&] {
    if (!paced) {
      // The runner is given the end of the coming UI frame in microseconds, plus a fixed 1000000.
      // At time 0 with a 1/60 s interval that is 16666 + 1000000 = 1016666. The clock has to move
      // before the wait below, or the runner would have no new time to play.
      frameClock->advanceTo(int64_t((loop.time() + loop.interval()) * 1e6) + 1000000);
      EmulatorEngine* e = mgr->engine();
      // Waits for the runner only while it is really playing. During loading or a pause there is
      // no core frame to wait for, and waiting would slow each menu step. The bound keeps a stuck
      // runner from blocking the UI thread for good.
      if (e && e->isRunning() && !e->pauseFlag() && mgr->state() == EMU_STATE_RUN) frameClock->waitIdle(100);
    }
    // In the background the loop runs no frame; the script's clock still moves.
    if (loop.step(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++hostFrames;
    // Tested after the increment, so an interval of 50 first gives frame_000050.png. Only pictures
    // that were really written get into the summary's list.
    if (opt.shotEvery > 0 && hostFrames % opt.shotEvery == 0) {
      char name[64];
      snprintf(name, sizeof name, "frame_%06lld.png", hostFrames);
      if (loop.capture(out + "/" + name)) everyShots.push_back(name);
    }
  };
  // Gives 0 while there is no engine yet, which the main loop reads as "not started".
  auto runnerFrames = [&] {
    EmulatorEngine* e = mgr->engine();
    return e ? e->totalFrames() : 0;
  };

  // The demo's own checks read the test core's markers when the script marks them.
  int savedFrame = -1, savedX = 0, savedY = 0, movedX = 0, movedY = 0, loadedX = 0, loadedY = 0, loadedFrame = -1;
  // The menu's switches as the runner took them: paused, sound off, resumed by the rebuilt menu, sound on.
  int menuFlags[4] = {-1, -1, -1, -1};
  pf::Touches& touches = pf::Touches::shared();
  // The centre of a named pad element in world coordinates. The pad layer is looked up on each
  // call because it need not exist when this lambda is made; a missing layer or element gives the
  // centre of an empty rectangle.
  auto padAt = [mgr](const char* name) {
    UILayer* pad = mgr->uiLayer();
    pf::Elem* w = pad && pad->padNode() ? pad->padNode()->find(name) : nullptr;
    pf::Rect r = w ? w->worldBox() : pf::Rect();
    return pf::Vec2(r.midX(), r.midY());
  };
  auto stickHome = [mgr] {
    UILayer* pad = mgr->uiLayer();
    return pad ? pad->stickHome() : pf::Vec2();
  };
  MacroCheatDemo special;
  MissionDemo missions;
  PadEditDemo padEdit;
  RoomPanelsDemo roomPanels;
  SidePanelDemo side;
  RoomDemo room;
  // The demo parts are asked first, in this order, and the first one that accepts a name ends the
  // handling. A mark name used below must therefore not be one that a part already takes.
  script.setMark([&](const std::string& what) {
    if (special.mark(what)) return;
    if (missions.mark(what)) return;
    if (padEdit.mark(what)) return;
    if (roomPanels.mark(what)) return;
    if (side.mark(what)) return;
    if (room.mark(what)) return;
    if (what == "stick-down") touches.down(1, stickHome());
    // Finger 1 holds the stick and finger 2 the key. The release further down uses the same ids
    // and the same points, so each "up" ends the touch that its "down" began.
    if (what == "stick-push") {
      touches.move(1, stickHome() + pf::Vec2(70, 70));
      touches.down(2, padAt("BUTTON_A"));
    }
    if (what == "stick-release") {
      touches.up(2, padAt("BUTTON_A"));
      touches.up(1, stickHome() + pf::Vec2(70, 70));
    }
    // Copied just before the script's "save 1". The script lets go of the pad some frames earlier,
    // and does so again before "moved" and the load, because the later comparison expects the
    // markers to stand still while frames pass.
    if (what == "save") savedFrame = coreFrame(), savedX = marker(0), savedY = marker(1);
    if (what == "moved") movedX = marker(0), movedY = marker(1);
    if (what == "loaded") loadedFrame = coreFrame(), loadedX = marker(0), loadedY = marker(1);
    UIMenuLayer* hub = mgr->menuLayer();
    EmulatorEngine* e = mgr->engine();
    // The marks below need both the menu layer and the engine. Without them the mark does nothing,
    // menuFlags keeps its -1 values and the demo's menu check fails.
    if (!hub || !e) return;
    if (what == "menu-pause") hub->setPause(1);
    // Each mark first records what the previous switch left behind and then asks for the next one.
    // The script's "until log runner" lines between them give the runner time to take a switch
    // before it is read. A good run fills menuFlags with 1, 0, 0, 1: paused, sound off, resumed,
    // sound on.
    if (what == "menu-sound-off") menuFlags[0] = e->pauseFlag(), hub->setSound(0, true);
    if (what == "menu-open") menuFlags[1] = e->soundFlag(), hub->openMenu();
    if (what == "menu-sound-on") menuFlags[2] = e->pauseFlag(), hub->setSound(1, true);
    if (what == "menu-checked") menuFlags[3] = e->soundFlag();
    if (what == "prompt-exit") hub->showDialog(0, [] {});
    if (what == "prompt-restart") hub->restart();
    if (what == "prompt-error") hub->showDialog(61, [] {});
    if (what == "prompt-reconnect") hub->showDialog(141, [] {});
    if (what == "prompt-win") hub->showDialog(30, 120, [] {});
    if (what == "prompt-lost") hub->showDialog(32, [] {});
    if (what == "prompt-wait") hub->showDialog(152);
    if (what == "prompt-text")
      hub->showDialog("Player 2 has joined the room and takes seat 2. The match starts when both players are ready.",
                      [] {});
    if (what == "close") hub->closeDialog();
    if (what == "record-open") hub->openRecordLayer();
    if (what == "graphics-open") hub->openGraphicsLayer();
    // Clears the pause as well as closing the panel, so the script's next steps run against a
    // playing core.
    if (what == "module-close") hub->closeModule(), hub->setPause(0);
    if (what == "toasts") {
      hub->showTips(2);
      hub->showTips(std::string("Slot 3 saved. You can load it from the save menu at any time."));
    }
    if (what == "notice")
      hub->showNoticeTips("The server restarts at 04:00 for maintenance. Matches in progress will be saved.", nullptr);
  });

  // A positive value counts core frames. Without --frames, a run with no script stops at 600, and
  // -1 means that the script decides the end.
  const long long wantFrames = opt.frames > 0 ? opt.frames : (script.empty() ? 600 : -1);
  // Headless runs get one second for every 30 wanted frames, but at least 60 s: 600 frames give 60
  // s, 9000 give 300 s, and the -1 of a scripted run gives 60 s.
  const int64_t wallCapUs = paced ? int64_t(opt.seconds * 1e6)
                                  : int64_t(std::max<long long>(60, wantFrames / 30)) * 1000000;
  std::string error;
  int64_t firstFrameUs = 0;
  int framesAtFirst = 0;
  bool timedOut = false;
  // The script ticks before the stop tests, so an "end" that is due takes effect without another
  // frame. Each stop test comes before frame(), so nothing more is played once one holds.
  for (;;) {
    if (!script.empty()) script.tick(hostFrames);
    if (loop.ended()) break;
    if (script.endAsked()) break;
    int n = runnerFrames();
    // firstFrameUs also serves as the "has started" flag. The runner may have played several
    // frames by the time this is noticed, so that number is kept and taken off when the rate is
    // worked out.
    if (n > 0 && !firstFrameUs) {
      firstFrameUs = wallUs();
      framesAtFirst = n;
    }
    // With --frames given, a script that runs out of events does not stop the run; it goes on
    // until the core has played enough frames. An "end" event still stops it.
    if (wantFrames > 0 && n >= wantFrames) break;
    if (wantFrames < 0 && script.finished()) break;
    // The result counts only once loading is over; a negative value is a failure, and no core
    // frame would follow it.
    if (mgr->romLoaded() && mgr->loadResult() < 0) {
      error = "the ROM " + rom + " did not load (result " + std::to_string(mgr->loadResult()) + ")";
      break;
    }
    int64_t now = wallUs();
    // Counted from the start of the function, so preparing the files and launching use up part of
    // the 30 s.
    if (!firstFrameUs && now - t0 > 30000000) {
      error = "no core frame within 30 s";
      break;
    }
    // Real time: S seconds of play, from the first core frame.
    if (paced && firstFrameUs && now - firstFrameUs >= wallCapUs) break;
    // Counted from the start of the run, not from the first core frame, and treated as an error.
    // Reaching the paced limit above is the normal end instead.
    if (!paced && now - t0 > wallCapUs) {
      timedOut = true;
      error = "the run hit its time limit";
      break;
    }
    frame();
  }
  script.finish();
  // Saves and loads still under way complete before the summary (bounded).
  int64_t settle = wallUs() + 10000000;
  // Frames keep running while an operation is pending, for at most 10 s, but the script is no
  // longer ticked, so no new save or load can join the list.
  auto pendingOps = [&] {
    for (const auto& op : script.stateOps())
      if (op->done.load() == 0) return true;
    return false;
  };
  while (pendingOps() && wallUs() < settle && !loop.ended()) frame();

  const int64_t end = wallUs();
  const int played = runnerFrames();
  double rate = 0;
  // Core frames per second since the first one was seen: from 30 to 630 frames in 2 s is 600 * 1e6
  // / 2000000 = 300. The rate stays 0 when no time or no frame lies between, which also avoids a
  // division by zero.
  if (firstFrameUs && end > firstFrameUs && played > framesAtFirst)
    rate = (played - framesAtFirst) * 1e6 / double(end - firstFrameUs);
  EmulatorEngine* engine = mgr->engine();

  std::ostringstream s;
  // Worked out before the next line fills in its message; the test on played already makes ok
  // false in that case.
  bool ok = error.empty() && !script.failed() && played > 0;
  if (error.empty() && played == 0) error = "the core played no frame";
  s << "  \"mode\": \"" << (opt.demo ? "demo" : "session") << "\",\n"
    << "  \"gameMode\": " << jsonString(mgr->getGameMode()) << ",\n"
    << "  \"romPath\": " << jsonString(rom) << ",\n"
    << "  \"plugin\": " << jsonString(plugin) << ",\n"
    << "  \"clock\": \"" << (paced ? "paced" : "headless") << "\",\n"
    << "  \"loadResult\": " << mgr->loadResult() << ",\n"
    << "  \"runnerFrames\": " << played << ",\n"
    << "  \"uiFrames\": " << loop.frame() << ",\n"
    << "  \"wallMs\": " << (end - t0) / 1000 << ",\n"
    << "  \"rate\": " << rate << ",\n"
    << "  \"runnerFps\": " << (engine ? engine->getFPS() : 0) << ",\n"
    << "  \"startupMs\": " << (firstFrameUs ? (firstFrameUs - t0) / 1000 : -1) << ",\n"
    << "  \"states\": [";
  bool opsOk = true;
  for (size_t i = 0; i < script.stateOps().size(); ++i) {
    const StateOp& op = *script.stateOps()[i];
    int done = op.done.load();
    // An operation still pending after the wait counts against the run just like a failed one.
    if (done != 1) opsOk = false;
    // Has to match the names the session writes: the mode suffix comes before the slot, so slot 1
    // is "demo.1" or, in FBA_V2, "demo_v2.1", and the thumbnail adds ".png" to that.
    std::string file = ugc + (mgr->getGameMode() == "FBA_V2" ? "_v2" : "") + "." + std::to_string(op.slot);
    s << (i ? ",\n    " : "\n    ") << "{\"op\": \"" << (op.save ? "save" : "load") << "\", \"slot\": " << op.slot
      << ", \"result\": \"" << (done == 1 ? "ok" : done == 2 ? "failed" : "pending") << "\"";
    if (op.save)
      s << ", \"file\": " << jsonString(file) << ", \"bytes\": " << emu::fileSize(file)
        << ", \"thumbnailBytes\": " << emu::fileSize(file + ".png");
    s << "}";
  }
  s << (script.stateOps().empty() ? "],\n" : "\n  ],\n");
  {
    int toasts = 0, dialogs = 0;
    std::vector<std::string> notes = notesNow(&toasts, &dialogs);
    s << "  \"toasts\": " << toasts << ",\n  \"dialogs\": " << dialogs << ",\n  \"notes\": [";
    for (size_t i = 0; i < notes.size(); ++i) s << (i ? ", " : "") << jsonString(notes[i]);
    s << "],\n";
  }
  s << "  \"shots\": [";
  for (size_t i = 0; i < script.shots().size(); ++i) s << (i ? ", " : "") << jsonString(script.shots()[i]);
  // Continues the list begun by the script's shots, so the first entry needs a comma only when
  // that list was not empty.
  for (size_t i = 0; i < everyShots.size(); ++i)
    s << (i || !script.shots().empty() ? ", " : "") << jsonString(everyShots[i]);
  s << "],\n  \"drawnFrames\": " << loop.drawnFrames() << ",\n  \"scriptFailures\": [";
  for (size_t i = 0; i < script.failures().size(); ++i) s << (i ? ", " : "") << jsonString(script.failures()[i]);
  s << "]";
  if (!opsOk) ok = false;
  if (opt.demo) {
    // The markers must have moved away on at least one axis and then come back. Saved (100, 80),
    // moved (60, 80) and loaded (100, 80) pass. If the marks did not run, all values are 0 and the
    // check fails, as it does when the pad moved nothing.
    bool restored = loadedX == savedX && loadedY == savedY && (movedX != savedX || movedY != savedY);
    s << ",\n  \"coreFrameAtSave\": " << savedFrame << ",\n"
      << "  \"markerAtSave\": [" << savedX << ", " << savedY << "],\n"
      << "  \"markerBeforeLoad\": [" << movedX << ", " << movedY << "],\n"
      << "  \"markerAfterLoad\": [" << loadedX << ", " << loadedY << "],\n"
      << "  \"coreFrameAfterLoad\": " << loadedFrame << ",\n"
      << "  \"restored\": " << (restored ? "true" : "false") << ",\n"
      << "  \"menu\": {\"paused\": " << menuFlags[0] << ", \"soundOff\": " << menuFlags[1]
      << ", \"resumed\": " << menuFlags[2] << ", \"soundOn\": " << menuFlags[3] << "},\n"
      << special.summaryFields() << ",\n"
      << missions.summaryFields() << ",\n"
      << padEdit.summaryFields() << ",\n"
      << roomPanels.summaryFields() << ",\n"
      << side.summaryFields() << ",\n"
      << room.summaryFields();
    bool menuOk = menuFlags[0] == 1 && menuFlags[1] == 0 && menuFlags[2] == 0 && menuFlags[3] == 1;
    // The shot total must match exactly. kDemoScript has 21 shot lines, which leaves three of the
    // 24 for the special-move and cheat part, the only one without a count of its own here. Adding
    // or removing a shot means changing this sum.
    ok = ok && restored && menuOk && special.ok() && missions.ok() && padEdit.ok() && roomPanels.ok() &&
         side.ok() && room.ok() &&
         script.shots().size() == size_t(24 + MissionDemo::kShots + PadEditDemo::shotCount() +
                                         RoomPanelsDemo::kShots + SidePanelDemo::kShots + RoomDemo::kShots);
  }
  if (!error.empty()) s << ",\n  \"error\": " << jsonString(error);
  if (!error.empty() && !timedOut) std::fprintf(stderr, "mirelhost: %s\n", error.c_str());
  if (timedOut) std::fprintf(stderr, "mirelhost: %s\n", error.c_str());
  // Written before the teardown, so a problem while the session closes cannot lose the result.
  writeSummary(out, ok, s.str());
  finishRun();
  return ok ? 0 : 1;
}

}  // namespace host
