// Shared test fixture: a fresh loop per test, drained pool afterwards.
#pragma once
#include <gtest/gtest.h>

#include "engine/elem.h"
#include "engine/loop.h"
#include "engine/ref.h"

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { pf::Loop::reset(); }
  void TearDown() override { pf::Loop::reset(); }
  pf::Loop& loop() { return pf::Loop::get(); }
  // A stage that is running from the next frame on (one frame is stepped).
  pf::Stage* runStage() {
    pf::Stage* s = pf::Stage::create();
    loop().run(s);
    loop().step(1);
    return s;
  }
};

// Element whose hooks are recorded.
struct Probe : pf::Elem {
  std::function<void(float)> onUpdate;
  std::function<void()> enter, exit;
  int updates = 0;
  void update(float dt) override {
    ++updates;
    if (onUpdate) onUpdate(dt);
  }
  void onEnter() override {
    if (enter) enter();
  }
  void onExit() override {
    if (exit) exit();
  }
  static Probe* create() { return pf::make<Probe>(); }
};
