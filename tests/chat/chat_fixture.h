// A chat panel on a running stage against a kit of its own (LocalHub unless a test gives another), in a
// start-mode-8 room with the own player "alice" (1001) on seat 1 and "bob" (1002) on seat 2.
#pragma once
#include <android/alog.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/loop.h"
#include "engine/uiqueue.h"
#include "menu/UIMenuLayer.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/YVChat.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session_env.h"
#include "voicekit/voicekit.h"

namespace chattest {

struct Overlay : BattleRoomLayer {
  std::vector<std::array<std::string, 3>> lines;
  void setNewMsg(const std::string& name, const std::string& content, const std::string& title) override {
    lines.push_back({name, content, title});
  }
};

class Panel : public YVChat {
 public:
  bool init(UIMenuLayer* hub, vk::Kit* kit, BattleRoomLayer* overlay) {
    if (!pf::Panel::init()) return false;
    setKitForTest(kit);
    m_roomLayer = overlay;
    return initChat(hub);
  }
  std::vector<MyMsg> barrage;
  int barrageTicks = 0;
  void addTextMsg(MyMsg* m) override { barrage.push_back(*m); }
  void startBarrageTick() override { ++barrageTicks; }
};

inline void setRoom(uint64_t roomId, int silent) {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  _EMU_ROOM_INFO* room = roster->getRoom();
  room->roomID = int64_t(roomId);
  room->roomSilent = silent;
  __EMU_PLAYER* own = roster->getOwnPlayer();
  own->userID = 1001;
  own->userName = "alice";
  room->seats[0].userID = 1001;
  room->seats[0].userName = "alice";
  room->seats[0].state = 1;
  room->seats[0].title = "Lv1";
  room->seats[1].userID = 1002;
  room->seats[1].userName = "bob";
  room->seats[1].state = 1;
  room->seats[1].title = "Lv5";
}

// One kit dispatch and one engine frame per step, as the pump and the loop do.
inline void frames(vk::Kit& kit, int n) {
  for (int i = 0; i < n; ++i) {
    kit.dispatchOne();
    pf::Loop::get().step(1);
  }
}

// A fresh session launched into battle room 77 (start mode 8, seat 0) on a running stage with small frames.
inline pf::Stage* roomStage() {
  st::resetSession();
  pf::Loop::reset();
  pf::Loop::get().display().setFrameSize(320, 180);
  pf::Stage* stage = pf::Stage::create();
  pf::Loop::get().run(stage);
  pf::Loop::get().step(1);
  EmuManager::Instance()->parsePlatformJson(R"({"startMode":8,"porder":0,"roomID":"77"})");
  return stage;
}

class ChatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    stage = roomStage();
    setRoom(77, 0);
    hub = std::make_shared<vk::LocalHub>();
    kit.setBackend(hub);
    ASSERT_TRUE(kit.init());
    menu = UIMenuLayer::create();  // off stage: it only shows the toasts
    menu->retain();
  }
  void TearDown() override {
    if (panel) panel->removeFromParent();
    panel = nullptr;
    pf::Loop::get().step(1);
    kit.shutdown();
    menu->release();
    pf::Loop::reset();
    st::resetSession();
  }
  Panel* open() {
    panel = pf::make<Panel>(menu, &kit, &overlay);
    stage->addChild(panel);
    return panel;
  }
  // Logs in and joins: the answers take one frame each.
  void login() {
    open();
    frames(kit, 6);
    ASSERT_TRUE(panel->isLoggedIn());
  }
  void run(int n) { frames(kit, n); }

  pf::Stage* stage = nullptr;
  vk::Kit kit;
  std::shared_ptr<vk::LocalHub> hub;
  Overlay overlay;
  UIMenuLayer* menu = nullptr;
  Panel* panel = nullptr;
};

}  // namespace chattest
