// What the session asked of the menu hub. Toast and network-dialog codes are read from the session's own
// log lines ("SHOWTIPS n", "network dialog n"), so suites that do not build the game scene still see them;
// MenuStage puts a real hub on a running stage for the notices that need one (texts, prompts).
#pragma once
#include <android/alog.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/loop.h"
#include "engine/touch.h"
#include "engine/ui/text.h"
#include "menu/PromptLayer.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuManager.h"
#include "session/FileUtils.h"

namespace probe {

inline std::vector<int> codes(const pf::LogTap& tap, const std::string& prefix) {
  std::vector<int> out;
  for (const pf::LogLine& l : tap.lines()) {
    if (l.tag != "UIMenuLayer" || l.text.compare(0, prefix.size(), prefix) != 0) continue;
    out.push_back(std::atoi(l.text.c_str() + prefix.size()));
  }
  return out;
}
inline std::vector<int> toasts(const pf::LogTap& tap) { return codes(tap, "SHOWTIPS "); }
inline std::vector<int> netDialogs(const pf::LogTap& tap) { return codes(tap, "network dialog "); }

// A full-size picture of the running stage as dir/name (the folder made); the frames go back to the
// probes' small size afterwards.
inline bool captureShot(const std::string& dir, const std::string& name) {
  pf::Loop::get().display().setFrameSize(1280, 720);
  pf::Loop::get().step(1);
  emu::makeDirs(dir);
  bool ok = pf::Loop::get().capture(dir + "/" + name);
  pf::Loop::get().display().setFrameSize(320, 180);
  return ok;
}

// The same into the build's "shots" folder, where the suites leave their pictures for a look.
inline bool captureTestShot(const std::string& name) {
  return captureShot(std::string(MIREL_BUILD_DIR) + "/shots", name);
}

// Taps as a finger does: on what the last frame drew.
inline void tapDrawn(pf::Elem* e) {
  pf::Loop::get().step(1);
  pf::Touches::shared().tap(e);
}

// A menu hub made as the menu rebuild makes one (it starts no runner and shows no start-up dialog), added to
// parent as "UIMenu" at z 250.
inline UIMenuLayer* addRebuiltHub(pf::Elem* parent) {
  EmuManager* mgr = EmuManager::Instance();
  const bool was = mgr->m_menuRebuilding;
  mgr->m_menuRebuilding = true;
  UIMenuLayer* hub = UIMenuLayer::create();
  hub->setName("UIMenu");
  parent->addChild(hub, 250);
  mgr->m_menuRebuilding = was;
  return hub;
}

// A running stage with a menu hub named "UIMenu" (added as a rebuilt hub: it starts no runner and shows no
// start-up dialog). The loop is reset when it goes.
class MenuStage {
 public:
  MenuStage() {
    pf::Loop::reset();
    pf::Loop::get().display().setFrameSize(320, 180);  // small frames: probes look at no pixels
    stage_ = pf::Stage::create();
    pf::Loop::get().run(stage_);
    pf::Loop::get().step(1);
    hub_ = addRebuiltHub(stage_);
  }
  ~MenuStage() { pf::Loop::reset(); }
  UIMenuLayer* hub() const { return hub_; }
  // The texts of the toasts on screen, oldest first.
  std::vector<std::string> toastTexts() const {
    std::vector<std::string> out;
    for (pf::Elem* c : hub_->children()) {
      if (c->name() != "tips_bg") continue;
      auto* text = dynamic_cast<pf::ui::Caption*>(c->child("tips_text"));
      out.push_back(text ? text->text() : std::string());
    }
    return out;
  }
  // The notice banner's text ("" without one).
  std::string noticeText() const {
    pf::Elem* banner = hub_->m_noticeLayer;
    auto* text = banner ? dynamic_cast<pf::ui::Caption*>(banner->find("Text_content")) : nullptr;
    return text ? text->text() : std::string();
  }
  // The open prompt's text ("" without one).
  std::string promptText() const {
    PromptLayer* p = hub_->m_prompt;
    pf::Elem* panel = p && p->root() ? p->root()->child("Panel") : nullptr;
    auto* text = panel ? dynamic_cast<pf::ui::Caption*>(panel->child("Text_Content")) : nullptr;
    return text ? text->text() : std::string();
  }

 private:
  pf::Stage* stage_ = nullptr;
  UIMenuLayer* hub_ = nullptr;
};

}  // namespace probe
