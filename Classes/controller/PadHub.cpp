/*
 * Gives the pad code free functions for reaching the running menu and the emulator session without
 * holding either object. The calls to the menu do nothing while no UIMenuLayer is running; the
 * others go through EmuManager::Instance(). spStore builds a new snapshot on each call, from the
 * values a test has set or else from the session's store, and keeps the defaults if there is
 * neither.
 */
#include "controller/PadHub.h"

#include <atomic>

#include "controller/UILayer.h"
#include "engine/loop.h"
#include "netplay/NetPlay.h"
#include "session/EmuManager.h"
#include "session/EmuSpKey.h"
#include "menu/UIMenuLayer.h"

namespace emu {
namespace pad {
namespace {
std::atomic<bool> g_testStore{false};
std::atomic<bool> g_testHasSkills{false};
std::atomic<int> g_testType{0};

}  // namespace

void vibrate() {
  if (UIMenuLayer* hub = UIMenuLayer::running()) hub->playerVibrtor();
}

void hubSetSpVisible(bool show) {
  if (UIMenuLayer* hub = UIMenuLayer::running()) hub->setSpVisible(show);
}

void showTips(const std::string& text) { EmuManager::Instance()->showTips(text.c_str()); }

std::atomic<int> g_coinRequests{0};

int coinRequests() { return g_coinRequests.load(); }

void netSendCoin() {
  g_coinRequests.fetch_add(1);
  EmuManager::Instance()->netSendCoin();
}

void netUpdatePlayerInfo() { EmuManager::Instance()->netUpdatePlayerInfo(); }

void menuInAndOut(bool in) { EmuManager::Instance()->menuInAndOut(in); }

SpStore spStore() {
  SpStore s;
  if (g_testStore.load()) {
    s.hasSkills = g_testHasSkills.load();
    s.type = g_testType.load();
  } else if (EmuSpKey* store = EmuManager::Instance()->spKey()) {
    s.hasSkills = !store->table().empty();
    s.type = store->getType();
  }
  return s;
}

void setSpStoreForTest(SpStore store) {
  // The flag is set after both values, so the first time a reader sees it true, the values are
  // already in place.
  g_testHasSkills = store.hasSkills;
  g_testType = store.type;
  g_testStore = true;
}

void spStoreResetForTest() { g_testStore = false; }

}  // namespace pad
}  // namespace emu
