// The session's notices to the menu hub and the hub's rebuild: each posts a closure that finds the hub
// when it runs (the running scene's "UIMenu"), so nothing points at a hub that may be gone by then.
#include <android/log.h>

#include <vector>

#include "engine/loop.h"
#include "engine/scenefile.h"
#include "engine/motion.h"
#include "engine/uiqueue.h"
#include "controller/UILayer.h"
#include "menu/UIMenuLayer.h"
#include "netplay/NetPlay.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

// A notice is dropped when no hub is running at the time the closure runs. fn must hold its values
// by copy, because the caller has usually returned by then.
void withHub(std::function<void(UIMenuLayer*)> fn) {
  pf::UiQueue::post([fn] {
    if (UIMenuLayer* hub = UIMenuLayer::running()) fn(hub);
  });
}

}  // namespace

void EmuManager::showTips(int code) {
  LOGD("SHOWTIPS %d", code);
  withHub([code](UIMenuLayer* hub) { hub->showTips(code); });
}

void EmuManager::showNetworkErrorDilag(int code) {
  LOGD("network dialog %d", code);
  withHub([code](UIMenuLayer* hub) { hub->showDialog(code, [] { EmuManager::Instance()->ExitEmu(); }); });
}

void EmuManager::showNetworkReconnect() {
  LOGD("network dialog %d", 141);
  withHub([](UIMenuLayer* hub) { hub->showDialog(141, [] { EmuManager::Instance()->reconnect(); }); });
}

bool EmuManager::reconnect() {
  NetPlay* net = netPlay();
  if (!net) return false;
  // Held until the new thread is stored, so two callers cannot both pass the running check and
  // start a worker.
  std::lock_guard<std::mutex> lock(m_reconnectMutex);
  if (m_reconnecting.load()) {
    LOGE("reconnect: one is still running");
    return false;
  }
  // A finished std::thread stays joinable until joined, and assigning over a joinable one ends the
  // process.
  if (m_reconnectThread.joinable()) m_reconnectThread.join();  // the last one has ended
  m_oldGame = 1;
  showNetWaitNow();
  // The worker gets its own copy of the room, so it reads the addresses without the roster lock
  // while Connect blocks.
  _EMU_ROOM_INFO room = EmuPlayerManager::getInstance()->copyRoom();
  // Set before the thread starts: set afterwards, it could overwrite the false of a Connect that
  // failed at once, and every later reconnect would be refused.
  m_reconnecting.store(true);
  // Connect blocks until the link is up or fails; the outcome comes through the service's callbacks.
  m_reconnectThread = std::thread([this, net, room] {
    // Connect gets writable, NUL-terminated buffers that live on the worker's stack until it
    // returns.
    std::vector<char> host(room.serverIP.begin(), room.serverIP.end());
    host.push_back(0);
    std::vector<char> second(room.secondHost.begin(), room.secondHost.end());
    second.push_back(0);
    net->Connect(host.data(), room.serverPort, second.data(), static_cast<unsigned short>(room.udpport));
    m_reconnecting.store(false);
  });
  return true;
}

// Blocks until the worker's Connect returns. The worker never takes m_reconnectMutex, so joining
// while holding it cannot deadlock; a reconnect call made meanwhile waits here.
void EmuManager::joinReconnect() {
  std::lock_guard<std::mutex> lock(m_reconnectMutex);
  if (m_reconnectThread.joinable()) m_reconnectThread.join();
  m_reconnecting.store(false);
}

void EmuManager::showPlayerExit() {
  LOGD("network dialog %d", 143);
  withHub([](UIMenuLayer* hub) {
    hub->showDialog(143, [] {
      // The hub is looked up again on confirm, since it may have been rebuilt after the dialog was
      // opened.
      if (UIMenuLayer* menu = EmuManager::Instance()->menuLayer()) menu->saveNet();
    });
  });
}

void EmuManager::showNetworkWinDilag(int code, int number) {
  withHub([code, number](UIMenuLayer* hub) {
    hub->showDialog(code, number, [] { EmuManager::Instance()->ExitEmu(); });
  });
}

void EmuManager::menuInAndOut(bool in) {
  if (m_menuLayer) m_menuLayer->menuIn(in);
}

void EmuManager::reLoadUi() {
  pf::UiQueue::post([] {
    EmuManager* mgr = EmuManager::Instance();
    pf::Stage* scene = mgr->m_scene;
    if (!scene) return;
    UIMenuLayer* old = mgr->m_menuLayer;
    if (old) old->setPause(0);
    // The flag covers both the removal of the old hub and the creation of the new one, so code run
    // by either can tell a rebuild from leaving the scene.
    mgr->m_menuRebuilding = true;
    if (old) old->removeFromParent(true);
    UIMenuLayer* hub = UIMenuLayer::create();
    mgr->m_menuLayer = hub;
    if (hub) {
      hub->setName("UIMenu");
      UILayer* pad = mgr->uiLayer();
      // Hub and pad point at each other, so both links are renewed for the new hub.
      hub->m_uiLayer = pad;
      if (pad) pad->m_menuLayer = hub;
      scene->addChild(hub, 250);
    }
    mgr->m_menuRebuilding = false;
    if (!hub) {
      LOGE("reLoadUi: no menu hub");
      return;
    }
    // The tips overlay is decoration for rooms with roomSilent 0; the new hub is already in place,
    // so returning here or on a missing scene file leaves it usable.
    if (EmuPlayerManager::getInstance()->copyRoom().roomSilent != 0) return;
    pf::Elem* tips = pf::SceneFile::load("TopTipsLayer.csb");
    if (!tips) return;
    tips->setContentSize(pf::Loop::get().display().windowSize());
    hub->addChild(tips, 255);
    // The children fade on their own along with the root, whose sequence then removes the whole
    // overlay; the equal durations keep it from vanishing half faded.
    for (pf::Elem* c : tips->children()) c->run(pf::act::fadeOut(10));
    tips->run(pf::act::sequence({pf::act::fadeOut(10), pf::act::removeSelf()}));
  });
}
