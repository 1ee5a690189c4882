#include "controller/PadHub.h"

#include <atomic>

#include "controller/UILayer.h"
#include "engine/loop.h"
#include "java/javacall.h"
#include "netplay/NetPlay.h"
#include "session/EmuManager.h"
#include "session/SessionUi.h"

namespace emu {
namespace pad {
namespace {
std::atomic<bool> g_testStore{false};
std::atomic<bool> g_testHasSkills{false};
std::atomic<int> g_testType{0};

UILayer* runningPad() {
  pf::Stage* s = pf::Loop::get().running();
  return s ? dynamic_cast<UILayer*>(s->find("UILayer")) : nullptr;
}
}  // namespace

void vibrate() { pf::java::callStatic("com/zelk47/arc/EmuActivity", "playerVibrtor", "()V", {}); }

void hubSetSpVisible(bool show) {
  if (UILayer* pad = runningPad()) pad->setSpVisible(show);
}

void showTips(const std::string& text) { emu::hubShowTipsText(text); }

std::atomic<int> g_coinRequests{0};

int coinRequests() { return g_coinRequests.load(); }

void netSendCoin() {
  g_coinRequests.fetch_add(1);
  if (NetPlay* net = EmuManager::Instance()->netPlay()) net->sendCoin();
}

void netUpdatePlayerInfo() {
  if (NetPlay* net = EmuManager::Instance()->netPlay()) net->sendUserInfo();
}

void menuInAndOut(bool in) {}

SpStore spStore() {
  SpStore s;
  if (g_testStore.load()) {
    s.hasSkills = g_testHasSkills.load();
    s.type = g_testType.load();
  }
  return s;
}

void setSpStoreForTest(SpStore store) {
  g_testHasSkills = store.hasSkills;
  g_testType = store.type;
  g_testStore = true;
}

void spStoreResetForTest() { g_testStore = false; }

}  // namespace pad
}  // namespace emu
