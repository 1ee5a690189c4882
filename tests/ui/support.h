// Shared fixture: a fresh loop with a running stage, torn down after each test.
#pragma once
#include <gtest/gtest.h>

#include "engine/loop.h"
#include "engine/scenefile.h"
#include "engine/touch.h"
#include "engine/ui/button.h"

namespace uitest {

class Ui : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::Loop::reset();
    stage_ = pf::Stage::create();
    pf::Loop::get().run(stage_);
    pf::Loop::get().step(1);
  }
  void TearDown() override {
    pf::ui::PushButton::setGuideProvider(nullptr);
    pf::ui::PushButton::setGuideDismissed(nullptr);
    pf::SceneFile::clearOverrides();
    pf::Loop::reset();
  }
  pf::Stage* stage() { return stage_; }
  pf::Touches& touches() { return pf::Touches::shared(); }
  // A touch that goes down at a and up at b, dispatched at once.
  void press(pf::Vec2 a, pf::Vec2 b, int id = 7) {
    touches().down(id, a);
    touches().up(id, b);
    touches().dispatchNow();
  }
  static pf::Vec2 centre(pf::Elem* e) {
    pf::Rect r = e->worldBox();
    return pf::Vec2(r.midX(), r.midY());
  }

 private:
  pf::Stage* stage_ = nullptr;
};

}  // namespace uitest
