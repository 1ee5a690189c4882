// Shared set-up of the pad suites: the engine as the application start leaves it with the test's own folder
// writable, a pad layer on a running stage of its own, and touches dispatched at once.
#pragma once
#include <functional>
#include <string>

#include "controller/PadHub.h"
#include "controller/UILayer.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/paths.h"
#include "engine/prefs.h"
#include "engine/touch.h"
#include "session_env.h"

namespace padenv {

// A fresh loop and session, no special-move store, no touches; the folder holding "res" is the resource
// root with "res" and "res/pad_common" searched, and writable (files and stored settings) is the test's.
inline void resetEngine(const std::string& writable) {
  pf::Loop::reset();
  st::resetSession();
  emu::pad::spStoreResetForTest();
  pf::Files::setWritablePath(writable + "/");
  pf::setWritablePath(writable + "/");
  pf::Prefs::reload();
  pf::Touches::shared().clear();
  pf::Files::setSearchPaths({});
  st::useAppResources();
}

// Replaces *stage (kept retained) by a new running stage holding a new pad layer named "UILayer", stepped
// once; before runs between adding the pad and running the stage.
inline UILayer* padOnNewStage(pf::Stage** stage, const std::function<void(pf::Stage*, UILayer*)>& before = {}) {
  if (*stage) (*stage)->release();
  *stage = pf::Stage::create();
  (*stage)->retain();
  UILayer* pad = UILayer::create();
  pad->setName("UILayer");
  (*stage)->addChild(pad);
  if (before) before(*stage, pad);
  pf::Loop::get().run(*stage);
  pf::Loop::get().step(1);
  return pad;
}

inline void releaseStage(pf::Stage** stage) {
  if (*stage) (*stage)->release();
  *stage = nullptr;
}

inline pf::Vec2 centre(pf::Elem* e) {
  pf::Rect r = e->worldBox();
  return pf::Vec2(r.midX(), r.midY());
}
inline void down(int id, pf::Vec2 p) {
  pf::Touches::shared().down(id, p);
  pf::Touches::shared().dispatchNow();
}
inline void move(int id, pf::Vec2 p) {
  pf::Touches::shared().move(id, p);
  pf::Touches::shared().dispatchNow();
}
inline void up(int id, pf::Vec2 p) {
  pf::Touches::shared().up(id, p);
  pf::Touches::shared().dispatchNow();
}

}  // namespace padenv
