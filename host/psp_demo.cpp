/*
 * Launches the application with the test core in the PSP role, opens the performance panel, taps a
 * preset, steps one row and checks what reached the core and the disk. The UI loop runs on a fixed
 * clock while the runner keeps its own pace, so waits are counted in runner frames and not in UI
 * steps. Core settings are captured as JSON before the panel opens, after the preset and after the
 * step. Once a check fails the later ones leave the error text alone, so the summary names the
 * first cause.
 */
#include "psp_demo.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "android/alog.h"
#include "engine/loop.h"
#include "engine/touch.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "menu/PowerLayer.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/PSPConfig.h"
#include "session/core_bridge.h"

#include "launch.h"

namespace host {
namespace {

// The settings the shipped presets name, as the core holds them (read from the core's own storage).
const struct {
  // Serves as both the core's lookup name and the JSON key. The type beside it must match how the
  // core stores the value, because the reader interprets raw memory by it.
  const char* name;
  int type;  // 1 bool, 2 int, 3 float
} kSettings[] = {{"renderResolution", 2}, {"textureFilter", 2}, {"vsync", 1},      {"skipBufferEffects", 1},
                 {"fastMemory", 1},       {"frameSkip", 2},     {"audioLatency", 2}, {"audioVolume", 3}};

// Builds one JSON object from the table. A name the core does not know becomes null, which keeps
// the object valid.
std::string coreSettings() {
  std::ostringstream o;
  o << "{";
  bool first = true;
  for (const auto& s : kSettings) {
    void* p = mirel_emu_getConfigDataPtr(s.name);
    o << (first ? "" : ", ") << "\"" << s.name << "\": ";
    first = false;
    if (!p) {
      o << "null";
    } else if (s.type == 1) {
      o << (*static_cast<unsigned char*>(p) ? "true" : "false");
    } else if (s.type == 2) {
      int v;
      // The core hands out an untyped pointer; copying the bytes avoids assuming its alignment.
      std::memcpy(&v, p, sizeof v);
      o << v;
    } else {
      float v;
      std::memcpy(&v, p, sizeof v);
      o << v;
    }
  }
  o << "}";
  return o.str();
}

// For int settings only. An unknown name gives -1, which matches none of the values 1, 2 and 3
// that the final check expects.
int coreInt(const char* name) {
  int v = -1;
  if (void* p = mirel_emu_getConfigDataPtr(name)) std::memcpy(&v, p, sizeof v);
  return v;
}

// Finds a row by its visible caption, since the rows share the same child names. The label must
// equal the shown text exactly, and the first match wins.
pf::Elem* rowNamed(PowerLayer* panel, const std::string& label) {
  if (!panel || !panel->scrollView()) return nullptr;
  for (pf::Elem* e : panel->scrollView()->children())
    if (auto* c = dynamic_cast<pf::ui::Caption*>(e->child("Text_Name")))
      if (c->text() == label) return e;
  return nullptr;
}

}  // namespace

int runPspDemo(const Options& opt) {
  std::string out = openOut(opt, "out/demo-psp");
  // For failures before the session is up. When the output folder is unusable the summary goes to
  // the current folder; the return value lets callers leave in one statement.
  auto failEarly = [&](const std::string& why) {
    std::fprintf(stderr, "mirelhost: %s\n", why.c_str());
    writeSummary(out.empty() ? std::string(".") : out, false, "  \"mode\": \"psp\",\n  \"error\": " + jsonString(why));
    pf::logSetFile("");
    return 1;
  };
  if (out.empty()) return failEarly("cannot write to the output folder");
  const std::string romDir = out + "/rom", ugcDir = out + "/ugc", appDir = out + "/app";
  for (const std::string& d : {romDir, ugcDir, appDir}) emu::makeDirs(d);
  const std::string rom = romDir + "/game";
  // The session adds the room's ".iso" to the ROM path.
  if (!copyFile(std::string(MIREL_RES_DIR) + "/roms/psp.rom.json", rom + ".iso"))
    return failEarly(std::string("the PSP demo ROM is missing under ") + MIREL_RES_DIR + "/roms");
  const std::string ugc = ugcDir + "/game";

  pf::Loop& loop = startEngine();
  loop.setClock(pf::Clock::Fixed);  // the UI loop steps as fast as it can; the runner keeps its own pace
  LaunchValues values = mergedValues({{"gameMode", "PSP"},
                                      {"romPath", rom},
                                      {"ugcPath", ugc},
                                      {"libPath", std::string(MIREL_CORE_DIR) + "/full"},
                                      {"appPath", appDir + "/"},
                                      {"apkPath", appDir + "/base.apk"}},
                                     opt);
  // Carries the same ROM and save paths as the launch values above, so both name one game.
  std::string json = "{\"romPath\":" + jsonString(rom) + ",\"ugcPath\":" + jsonString(ugc) + ",\"startMode\":0}";
  if (!launchApp(values, opt, json)) return failEarly("the application did not start");
  EmuManager* mgr = EmuManager::Instance();

  std::vector<std::string> shots;
  auto shot = [&](const std::string& name) {
    // Lists only captures that succeeded; a failed one does not change the result.
    if (loop.capture(out + "/" + name)) shots.push_back(name);
  };
  // Asks the manager for the engine every time instead of keeping the pointer, and reports 0
  // frames while there is none.
  auto frames = [mgr] {
    EmulatorEngine* e = mgr->engine();
    return e ? e->totalFrames() : 0;
  };
  // The UI loop until the runner has played n more frames (the runner paces itself at 30 a second).
  auto play = [&](int n) {
    // With 30 frames played, play(3) waits for the total to reach 33. The result is false if
    // stepUntil gives up first.
    int until = frames() + n;
    return loop.stepUntil([&] { return frames() >= until; }, 1000000, 20000);
  };

  std::string error;
  // The order matters: frames are counted only once the game runs and has an engine, and a failed
  // first wait skips the second.
  bool ok = loop.stepUntil([mgr] { return mgr->state() == EMU_STATE_RUN && mgr->engine(); }, 100000, 30000) &&
            play(30);
  if (!ok) error = "the game did not start";
  shot("psp_game.png");
  // The baseline, taken before any tap on the panel.
  const std::string atStart = coreSettings();

  UIMenuLayer* hub = UIMenuLayer::running();
  PowerLayer* panel = nullptr;
  if (ok && hub) {
    hub->openPowerLayer();
    panel = dynamic_cast<PowerLayer*>(hub->m_module);
  }
  // Both assignments hang on the one condition through the comma operator, so an earlier error is
  // never overwritten.
  if (ok && !panel) ok = false, error = "the performance panel did not open";
  std::string afterSwitch, afterStep, stepShown;
  if (ok) {
    play(3);
    shot("psp_power.png");
    // The player taps the "Speed" preset: the preset reaches the core at once.
    pf::Touches::shared().tap(panel->presetSwitch(2));
    play(3);
    shot("psp_power_speed.png");
    afterSwitch = coreSettings();
    // One step of a row: the texture filter to its next choice.
    if (pf::Elem* row = rowNamed(panel, "Texture filter")) {
      pf::Touches::shared().tap(row->child("Button_Right"));
      if (auto* c = dynamic_cast<pf::ui::Caption*>(row->child("Text_Content"))) stepShown = c->text();
    }
    play(3);
    shot("psp_power_step.png");
    afterStep = coreSettings();
    // Further down: the switch rows and the second page.
    panel->scrollView()->jumpToPercentVertical(60);
    play(2);
    shot("psp_power_rows.png");
    // The last use of panel; nothing below touches it once it has been told to close.
    pf::Touches::shared().tap(panel->find("Button_Close"));
    play(3);
    shot("psp_menu.png");
  }
  // Switch index 2 is stored as number 3: the file name and pspConfig count from one.
  const std::string presetFile = emu::dirPart(ugc) + "psp_gamesetting3.xml";
  const std::string preset = readText(presetFile);
  const std::string gameFile = readText(emu::dirPart(ugc) + "game_config.xml");
  // Read after both the preset and the row step, so these three values are their combined result.
  const bool received = coreInt("renderResolution") == 1 && coreInt("frameSkip") == 2 && coreInt("textureFilter") == 3;
  // Matching from the closing bracket of the opening tag ignores any attributes and demands the
  // whole value: ">13</textureFilter>" does not contain ">3</textureFilter>".
  const bool saved = preset.find(">3</textureFilter>") != std::string::npos &&
                     gameFile.find("<pspConfig>3</pspConfig>") != std::string::npos;
  if (ok && !received) ok = false, error = "the core did not receive the preset";
  if (ok && !saved) ok = false, error = "the preset or its number was not saved";
  EmulatorEngine* engine = mgr->engine();
  std::ostringstream summary;
  summary << "  \"mode\": \"psp\",\n"
          << "  \"runnerFrames\": " << frames() << ",\n"
          << "  \"runnerFps\": " << (engine ? engine->getFPS() : 0) << ",\n"
          << "  \"coreSettingsAtStart\": " << atStart << ",\n"
          << "  \"coreSettingsAfterSpeedPreset\": " << afterSwitch << ",\n"
          << "  \"textureFilterShown\": " << jsonString(stepShown) << ",\n"
          << "  \"coreSettingsAfterStep\": " << afterStep << ",\n"
          << "  \"presetFile\": " << jsonString(presetFile) << ",\n"
          << "  \"pspConfig\": " << jsonString(mgr->getEmuConfig() ? mgr->getEmuConfig()->getString("game", "pspConfig") : "")
          << ",\n";
  // Each member so far ends with a comma, so the optional error fits in here and the shots list,
  // which has none, must come last.
  if (!error.empty()) summary << "  \"error\": " << jsonString(error) << ",\n";
  summary << "  \"shots\": [";
  for (size_t i = 0; i < shots.size(); ++i) summary << (i ? ", " : "") << jsonString(shots[i]);
  summary << "]";
  writeSummary(out, ok, summary.str());
  // The session ends only after the summary is written, because the summary reads the engine and
  // the configuration.
  mgr->ExitEmu();
  loop.step(1);
  pf::logSetFile("");
  return ok ? 0 : 1;
}

}  // namespace host
