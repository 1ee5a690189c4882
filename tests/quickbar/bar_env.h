// Shared set-up of the quick bar and overlay tests: a launched session (start mode, room values), the bar's
// keys, and a running stage with a hub (added as a rebuilt hub: no runner, no start-up dialog).
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../common/menu_probe.h"
#include "engine/loop.h"
#include "engine/scenefile.h"
#include "engine/touch.h"
#include "engine/uiqueue.h"
#include "menu/QuickLayer.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session_env.h"

namespace bar {

inline const std::vector<std::string>& menuNames() {
  static const std::vector<std::string> n = {"Button_social",   "Button_record", "Button_select",  "Button_zuobi",
                                             "Button_graphics", "Button_power",  "Button_operator"};
  return n;
}
inline const std::vector<std::string>& processNames() {
  static const std::vector<std::string> n = {"Button_Fast_Read", "Button_Exit",  "Button_Restart",  "Button_change",
                                             "Button_Voice",     "Button_Speed", "Button_shots",    "Button_bios",
                                             "Button_Fast_Save", "Button_Shake", "Button_Psp_NetVisible"};
  return n;
}

class BarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::Loop::reset();
    st::resetSession();
  }
  void TearDown() override {
    stage.reset();
    pf::SceneFile::clearOverrides();
    st::resetSession();
    pf::Loop::reset();
    pf::UiQueue::clear();
  }
  static EmuConfig* config() { return EmuManager::Instance()->getEmuConfig(); }
  // A session in a start mode; json adds launch members (",\"RoomMode\":1"). Every bar key reads "true"
  // unless keys say otherwise.
  void begin(int startMode, const std::string& json = "", const std::map<std::string, std::string>& keys = {},
             const std::string& gameMode = "FBA") {
    stage.reset();
    st::resetSession();
    st::launch({{"gameMode", gameMode}, {"ugcPath", dir.file("game")}, {"appPath", dir.file("app/files/")}},
               "{\"startMode\":" + std::to_string(startMode) + ",\"romPath\":\"" + dir.file("rom") + "\"" + json + "}");
    for (const char* k : {"PromptLayer", "PromptWinLayer", "PromptLostLayer", "PromptSaveLayer"})
      config()->setConfig("emulator", k, std::string(k == std::string("PromptLayer") ? "PromptLayer_1_5_0" : k) + ".csb");
    config()->setConfig("emulator", "QuickLayer", "QuickLayer.csb");
    for (const auto* names : {&menuNames(), &processNames()})
      for (const std::string& n : *names)
        for (const char* sfx : {"", "_0", "_1"}) config()->setConfig("emulator", n + sfx, "true");
    for (const auto& k : keys) config()->setConfig("emulator", k.first, k.second);
    stage.reset(new probe::MenuStage);
    hub = stage->hub();
  }
  QuickLayer* quick() const { return hub ? hub->m_quickLayer : nullptr; }
  static std::vector<std::string> names(const std::vector<pf::ui::Widget*>& list) {
    std::vector<std::string> out;
    for (pf::ui::Widget* w : list) out.push_back(w->name());
    return out;
  }
  // Steps the engine until the bar's motions are done.
  void settle(int frames = 30) { pf::Loop::get().step(frames); }
  void tapAt(pf::Vec2 p) {
    pf::Touches::shared().down(7, p);
    pf::Touches::shared().up(7, p);
    pf::Loop::get().step(1);
  }

  st::TempDir dir;
  std::unique_ptr<probe::MenuStage> stage;
  UIMenuLayer* hub = nullptr;
  EmuManager* mgr = EmuManager::Instance();
};

}  // namespace bar
