#include "macro_cheat_demo.h"

#include <dlfcn.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/caption.h"
#include "engine/loop.h"
#include "engine/prefs.h"
#include "engine/touch.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "controller/UILayer.h"
#include "launch.h"
#include "menu/CheatLayer.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/core_bridge.h"

namespace host {
namespace {


// Fixed cheats: the file the panel lists and, in the same order, the codes the arcade core applies.
struct DemoCheat {
  const char* name;
  std::vector<std::pair<const char*, const char*>> options;  // name, code ("" for off)
};
const std::vector<DemoCheat>& demoCheats() {
  static const std::vector<DemoCheat> cheats = {
      {"Ninety-nine credits", {{"Off", ""}, {"On", "0210:63"}}},
      {"Start at stage", {{"Off", ""}, {"Stage 2", "0212:02"}, {"Stage 3", "0212:03"}}},
      {"Endless time", {{"Off", ""}, {"On", "0211:63"}}},
  };
  return cheats;
}

bool writeText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

typedef int (*CountFn)();
typedef int (*GetFn)(int, char*, int, char*, int, long long*, int*);
typedef void (*ClearFn)();

void* coreHandle() {
  std::string path = emu::coreLibraryPath("FBA", emu::launchValue("libPath"));
  return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

// The words the core got on port 0 since the journal was cleared, as runs.
std::vector<std::pair<unsigned, int>> portZeroRuns(void* core) {
  std::vector<std::pair<unsigned, int>> runs;
  auto count = reinterpret_cast<CountFn>(core ? dlsym(core, "testcore_journal_count") : nullptr);
  auto get = reinterpret_cast<GetFn>(core ? dlsym(core, "testcore_journal_get") : nullptr);
  if (!count || !get) return runs;
  for (int i = 0, n = count(); i < n; ++i) {
    char name[64], args[64];
    long long tid = 0;
    int frame = 0;
    if (get(i, name, sizeof name, args, sizeof args, &tid, &frame) != 0 || std::strcmp(name, "emu_setButton") != 0)
      continue;
    unsigned port = 0, word = 0;
    if (std::sscanf(args, "%u,0x%X", &port, &word) != 2 || port != 0) continue;
    if (!runs.empty() && runs.back().first == word) {
      ++runs.back().second;
    } else {
      runs.emplace_back(word, 1);
    }
  }
  return runs;
}

constexpr int kCreditsAddr = 0x0210;
int credits() { return static_cast<unsigned char>(emu_readRam8(kCreditsAddr)); }

// The test core draws no RAM: the demo shows the credits byte in the corner of the game, as a game
// would show its credits.
pf::Caption* creditsHud() {
  pf::Stage* stage = pf::Loop::get().running();
  if (!stage) return nullptr;
  pf::Caption* hud = pf::Caption::create("", 22, pf::Color4B(0xF2, 0xF4, 0xF8, 255));
  hud->setOutline(pf::Color4B(0, 0, 0, 220), 2);
  hud->setAnchor(pf::Vec2(1, 0.5f));
  hud->setPosition(1248, 688);
  stage->addChild(hud, 100);
  return hud;
}

}  // namespace

bool prepareMacroCheatFiles(const std::string& romDir, const std::string& rom) {
  // Character 1 is the one the demo ROM writes at 0x0200 on its first frame; its skill 0 is a
  // quarter-circle forward and A, six frames a step.
  bool ok = writeText(romDir + "/skill_table.json",
                      R"({"type":0,"step":6,"cha_addr_1p":512,"dir_addr_1p":512,"dir_value_1p":1,"skills_table":[)"
                      R"({"name":"Rin","alias":"rin","cha_value":0,"mount":1,"skill":[{"skill_name":"Spark","skill_set":"6 A","skill_key":"6A"}]},)"
                      R"({"name":"Kai","alias":"kai","cha_value":1,"mount":2,"skill":[)"
                      R"({"skill_name":"Fireball","skill_type":"special","skill_set":"236 A","skill_key":"236A"},)"
                      R"({"skill_name":"Uppercut","skill_type":"special","skill_set":"623 B","skill_key":"623B"}]}]})");
  ok = writeText(romDir + "/sp_binds.json",
                 R"({"sp_binds":[{"sp_key":"sp0","binds":[0,0]},{"sp_key":"sp1","binds":[0,1]},)"
                 R"({"sp_key":"sp2","binds":[0,0]},{"sp_key":"sp3","binds":[0,0]},{"sp_key":"sp4","binds":[0,0]}]})") &&
       ok;
  // The ROM's pad layout (the pad reads SP buttons with a layout file): the usual keys where the pad
  // scene has them, so the SP buttons of the SP layout join them.
  std::string buttons;
  const struct {
    const char* name;
    int x, y;
  } keys[] = {{"BUTTON_A", 1048, 120}, {"BUTTON_B", 1184, 120}, {"BUTTON_C", 1048, 248}, {"BUTTON_D", 1184, 248},
              {"BUTTON_COIN", 568, 72}, {"BUTTON_START", 712, 72}};
  for (const auto& k : keys) {
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "%s{\"name\":\"%s\",\"x\":%d,\"y\":%d,\"scale\":1.0,\"visible\":true,\"netFlag\":true,"
                  "\"vaule\":0,\"alpha\":200,\"imageName\":\"%s\",\"imageName_2\":\"%s_P\",\"actionImagePath\":\"\","
                  "\"hasAction\":false,\"auto\":false}",
                  buttons.empty() ? "" : ",", k.name, k.x, k.y, k.name, k.name);
    buttons += buf;
  }
  ok = writeText(romDir + "/pad_setting.json",
                 "{\"version\":\"1.6\",\"rockStyle\":1,\"ANALOG\":{\"x\":208,\"y\":208,\"scale\":1.0,\"alpha\":120},"
                 "\"BUTTONS\":[" + buttons + "]}") && ok;
  std::string ini;
  for (const DemoCheat& c : demoCheats()) {
    ini += "cheat \"" + std::string(c.name) + "\"\ndefault 0\n";
    for (const auto& o : c.options) ini += "\"" + std::string(o.first) + "\" \"" + o.second + "\"\n";
    ini += "\n";
  }
  ok = writeText(rom + ".ini", ini) && ok;
  // The ROM script's cheats: cheat n, option m -> code.
  rapidjson::Document doc;
  std::string script = readText(rom + ".zip");
  doc.Parse(script.c_str(), script.size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  rapidjson::Value list(rapidjson::kArrayType);
  auto& a = doc.GetAllocator();
  for (const DemoCheat& c : demoCheats()) {
    rapidjson::Value codes(rapidjson::kArrayType);
    for (const auto& o : c.options) codes.PushBack(rapidjson::Value(o.second, a), a);
    list.PushBack(codes, a);
  }
  doc.RemoveMember("cheats");
  doc.AddMember("cheats", list, a);
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  doc.Accept(w);
  return writeText(rom + ".zip", out.GetString()) && ok;
}

const char* MacroCheatDemo::scriptLines() {
  return "mark sp-on\n"
         "+5 mark sp-down\n"
         "+9 mark hud\n"
         "shot macro.png\n"  // the SP button held, the key bar shows the macro's step
         "+24 mark sp-up\n"
         "+4 mark macro-read\n"
         "mark cheats-open\n"
         "+2 mark cheat-tap\n"
         "+6 mark hud\n"
         "shot cheat_panel.png\n"
         "mark cheats-close\n"
         "+20 mark hud\n"
         "shot cheat_game.png\n"
         "mark cheat-read\n";
}

bool MacroCheatDemo::mark(const std::string& what) {
  EmuManager* mgr = EmuManager::Instance();
  if (what == "sp-on") {
    // The SP buttons count once the player has switched them on for this ROM (the binding panel's
    // setting); the pad then shows them.
    pf::Prefs::setText(mgr->romPath(), "true");
    m_hud = creditsHud();
  } else if (what == "sp-down") {
    void* core = coreHandle();
    if (auto clear = reinterpret_cast<ClearFn>(core ? dlsym(core, "testcore_journal_clear") : nullptr)) clear();
    UILayer* pad = mgr->uiLayer();
    pf::Elem* sp0 = pad && pad->padNode() ? pad->padNode()->find("BUTTON_SP0") : nullptr;
    if (sp0 && sp0->visibleInTree()) {
      pf::Rect box = sp0->worldBox();
      m_spX = box.midX();
      m_spY = box.midY();
      pf::Touches::shared().down(3, pf::Vec2(m_spX, m_spY));
      m_spHeld = true;
    }
  } else if (what == "sp-up") {
    if (m_spHeld) pf::Touches::shared().up(3, pf::Vec2(m_spX, m_spY));
    m_spHeld = false;
  } else if (what == "macro-read") {
    // SP0 held: down, down-forward, forward and A, six frames each, one after the other.
    std::vector<std::pair<unsigned, int>> runs = portZeroRuns(coreHandle());
    m_macroKeys = "[";
    for (size_t i = 0; i < runs.size(); ++i) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%s\"0x%X x%d\"", i ? ", " : "", runs[i].first, runs[i].second);
      m_macroKeys += buf;
    }
    m_macroKeys += "]";
    const std::vector<std::pair<unsigned, int>> steps = {{0x2u, 6}, {0xAu, 6}, {0x8u, 6}, {0x10u, 6}};
    m_macroOk = false;
    for (size_t i = 0; i + steps.size() <= runs.size() && !m_macroOk; ++i)
      m_macroOk = std::equal(steps.begin(), steps.end(), runs.begin() + i);
  } else if (what == "cheats-open") {
    if (UIMenuLayer* hub = UIMenuLayer::running()) hub->openCheatLayer();
  } else if (what == "cheat-tap") {
    // The panel's first cheat: 99 credits, written every frame while it is on.
    UIMenuLayer* hub = UIMenuLayer::running();
    auto* panel = hub ? dynamic_cast<CheatLayer*>(hub->m_module) : nullptr;
    pf::Elem* button = nullptr;
    if (panel && panel->fixedList()) {
      for (pf::Elem* row : panel->fixedList()->children()) {
        auto* text = dynamic_cast<pf::ui::Caption*>(row->find("Text"));
        if (text && text->text() == demoCheats()[0].name) button = row->find("Button_1");
      }
    }
    // Tapped outside the walk: the panel lays its rows out anew.
    if (button) pf::Touches::shared().tap(button);
  } else if (what == "cheats-close") {
    if (UIMenuLayer* hub = UIMenuLayer::running()) hub->closeModule();
  } else if (what == "hud") {
    if (m_hud) m_hud->setText("CREDITS " + std::to_string(credits()));
  } else if (what == "cheat-read") {
    m_credits = credits();
  } else {
    return false;
  }
  return true;
}

std::string MacroCheatDemo::summaryFields() const {
  return "  \"macroKeys\": " + m_macroKeys + ",\n  \"macroPlayed\": " + (m_macroOk ? "true" : "false") +
         ",\n  \"creditsWithCheat\": " + std::to_string(m_credits);
}

}  // namespace host
