// The menu hub's save, load, net-save and screenshot requests and their completions. Completions may come
// on any thread: they only post a closure carrying the result (and a copied path); the closure finds the
// hub on the UI thread and touches its fields there.
#include <android/log.h>

#include <ctime>

#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/scenefile.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "menu/MenuPanels.h"
#include "menu/SlotFiles.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuLayer.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

// The hub is looked up when the closure runs, not when it is posted. If no hub is running by then,
// fn is dropped and its result goes with it.
void onHub(std::function<void(UIMenuLayer*)> fn) {
  pf::UiQueue::post([fn] {
    if (UIMenuLayer* hub = UIMenuLayer::running()) fn(hub);
  });
}

// Without a config object the answer is the text "false", so a caller has to compare with that
// text rather than test for an empty string, as screenshotPath does.
std::string configValue(const std::string& key) {
  EmuConfig* c = EmuManager::Instance()->getEmuConfig();
  return c ? c->getString(key) : std::string("false");
}

}  // namespace

// Completion for save(). takeSave() comes before any field is written, so a result that arrives
// after the watchdog gave up cannot alter m_saveFailed or close a wait panel a second time.
void gTestFun(bool failed, void*) {
  LOGD("vrtlog callback success status=%d", failed ? 1 : 0);
  onHub([failed](UIMenuLayer* hub) {
    if (!hub->takeSave()) return;
    hub->m_saveFailed = failed ? 1 : 0;
    hub->saveFinish();
  });
}

// Completion for qiuckSave(). The branch on m_isLeaving is taken when the result arrives: a
// leaving hub goes to exitAfterQuickSave(), any other ends like a normal save.
void gQuickFinish(bool failed, void*) {
  onHub([failed](UIMenuLayer* hub) {
    if (!hub->takeSave()) return;
    hub->m_saveFailed = failed ? 1 : 0;
    if (hub->m_isLeaving) hub->exitAfterQuickSave();
    else hub->saveFinish();
  });
}

// Loads keep no pending mark and no watchdog, so each result goes straight to loadFinish().
void gloadCallback(bool failed, void*) {
  LOGD("vrtlog callback success status=%d", failed ? 1 : 0);
  onHub([failed](UIMenuLayer* hub) { hub->loadFinish(failed); });
}

void gSnapFun(bool failed, void* user) {
  LOGD("vrtlog callback success status=%d", failed ? 1 : 0);
  // The text is copied before posting because user may point into a string of the caller; in
  // saveSnap() it belongs to a closure that may be gone when the posted one runs.
  std::string path = user ? static_cast<const char*>(user) : "";
  onHub([failed, path](UIMenuLayer* hub) {
    hub->m_saveFailed = failed ? 1 : 0;
    hub->snapFinish(path);
  });
}

// Completion for the two online saves. Success goes to exitMemu() without passing through
// saveFinish(); a failure goes through saveFinish(), which shows the tip, allows saving again and
// closes the wait panel.
void gnetSaveFinish(bool failed, void*) {
  onHub([failed](UIMenuLayer* hub) {
    if (!hub->takeSave()) return;
    if (!failed) {
      hub->exitMemu();
      return;
    }
    hub->m_saveFailed = 1;
    hub->saveFinish();
  });
}

// --- requests ------------------------------------------------------------------------------------------------

void UIMenuLayer::beginSave() {
  m_savePending = 1;
  // Each save gets a new number, so an old watchdog cannot end a newer save. If save 1 completes
  // and save 2 is pending when the first timer fires, it carries 1 while m_saveTicket is 2, and
  // saveTimedOut() returns.
  const int ticket = ++m_saveTicket;
  delayRun(m_saveWatchdogSeconds, [this, ticket] { saveTimedOut(ticket); });
}

// Completion and watchdog compete for one pending mark: whichever comes first clears it and
// reports the outcome, and the later one finds 0 and does nothing.
bool UIMenuLayer::takeSave() {
  if (!m_savePending) {
    LOGE("a save completion came after its save had given up");
    return false;
  }
  m_savePending = 0;
  return true;
}

void UIMenuLayer::saveTimedOut(int ticket) {
  if (!m_savePending || ticket != m_saveTicket) return;
  LOGE("save %d: no completion after %.0f s", ticket, m_saveWatchdogSeconds);
  m_savePending = 0;
  // A hub that is leaving exits even without a completion, so a save that does not answer cannot
  // hold the game open.
  if (m_isLeaving) {
    EmuManager::Instance()->ExitEmu();
    return;
  }
  m_saveFailed = 1;
  saveFinish();
}

void UIMenuLayer::save(int slot) {
  // Stays 0 until saveFinish() sets it back to 1, on success, failure or timeout.
  m_canSave = 0;
  showWait();
  delayRun(0.01f, [this, slot] {
    // The naming is read inside the delayed closure, so the command matches the mode in force when
    // it is sent.
    Emu_Command code = slots::localNaming() ? EMU_CMD_SAVE_STATE : EMU_CMD_NET_SAVE;
    // The pending mark and watchdog are set before the command goes out, so that its completion
    // finds a save to take.
    beginSave();
    EmuManager::Instance()->pushCmd(code, slot, reinterpret_cast<intptr_t>(&gTestFun));
  });
}

void UIMenuLayer::qiuckSave() {
  showWait();
  m_canSave = 0;
  delayRun(0.01f, [this] {
    LOGD("UIMenuLayer::qiuckSave ............................");
    beginSave();
    // A quick save uses slot 0 and the local save command whatever slots::localNaming() says.
    EmuManager::Instance()->pushCmd(EMU_CMD_SAVE_STATE, 0, reinterpret_cast<intptr_t>(&gQuickFinish));
    EmuConfig* c = EmuManager::Instance()->getEmuConfig();
    // atoi gives 0 for text that does not begin with a number, so such a count is also raised to
    // 1. This happens once the command is queued, without waiting for its result.
    if (c && atoi(c->getString("game", "maxrecordcount").c_str()) == 0) saveGameConfig("maxrecordcount", "1");
  });
}

void UIMenuLayer::saveNet() {
  LOGD("saveNet: a free online slot");
  showWait();
  delayRun(0.01f, [this] {
    // Takes the first of slots 1 to 3 that has no file: with 1 and 2 present, n becomes 3. Slot 0
    // is not tried.
    for (int n = 1; n <= 3; ++n) {
      std::string name = slots::netPath(n);
      LOGD("UIMenuLayer::saveNet  fileName == %s", name.c_str());
      if (emu::fileExists(name)) continue;
      m_canSave = 0;
      beginSave();
      EmuManager::Instance()->pushCmd(EMU_CMD_NET_SAVE, n, reinterpret_cast<intptr_t>(&gnetSaveFinish));
      return;
    }
    // All three slots are taken. No save was begun, so no completion will close the wait panel and
    // it has to be closed here; m_canSave was not touched.
    closeWait();
    closeDialog();
    showDialog(156, Action());
  });
}

// Unlike saveNet(), this does not look for an existing file: the command goes to the given slot,
// occupied or not.
void UIMenuLayer::saveNetByIndex(int slot) {
  LOGD("saveNetByIndex(%d)", slot);
  m_canSave = 0;
  showWait();
  delayRun(0.01f, [this, slot] {
    beginSave();
    EmuManager::Instance()->pushCmd(EMU_CMD_NET_SAVE, slot, reinterpret_cast<intptr_t>(&gnetSaveFinish));
  });
}

void UIMenuLayer::load(int slot) {
  LOGD("UIMenuLayer::load( ......................................%d", slot);
  // The load worker reads the local name; a file that is missing or damaged never reaches the core.
  std::string file = slots::localPath(slot);
  // The core's state length is asked for only under local naming; otherwise 0 is passed and
  // check() leaves out the length comparison.
  slots::State s = slots::check(file, slots::localNaming() ? slots::coreStateSize() : 0);
  if (s != slots::State::Good) {
    LOGE("load %s: %s", file.c_str(), s == slots::State::Missing ? "missing" : "damaged");
    showTips(999);
    return;
  }
  EmuManager::Instance()->pushCmd(EMU_CMD_LOAD_STATE, slot, reinterpret_cast<intptr_t>(&gloadCallback));
}

void UIMenuLayer::loadBuffer(unsigned char* data, int size) {
  if (!data || size <= 0) return;
  mirel_emu_loadStateBuff_data(data, size);
}

// Cuts two components off appPath and appends "/img": "/a/b/c/d" becomes "/a/b/c", then "/a/b",
// and the result lies in "/a/b/img". A trailing slash uses up one of the cuts. With no slash left,
// the directory is "/img".
std::string UIMenuLayer::screenshotPath() {
  std::string dir = configValue("appPath");
  if (dir == "false") dir.clear();
  size_t cut = dir.rfind('/');
  dir = cut == std::string::npos ? std::string() : dir.substr(0, cut);
  LOGD("filePath ==%s", dir.c_str());
  cut = dir.rfind('/');
  dir = (cut == std::string::npos ? std::string() : dir.substr(0, cut)) + "/img";
  LOGD("filePath ==%s", dir.c_str());
  if (!emu::fileExists(dir)) emu::makeDirs(dir);
  const std::string stem = dir + "/" + std::to_string(static_cast<long long>(time(nullptr)));
  // A second screenshot in the same second (written or still pending) gets its own name.
  std::string path = stem + ".png";
  // A size of 0 or more means the file exists, even when empty. If both "S.png" and "S_1.png" are
  // taken, the loop ends with "S_2.png".
  for (int n = 1; emu::fileSize(path) >= 0 || m_pendingShots.count(path); ++n)
    path = stem + "_" + std::to_string(n) + ".png";
  LOGD("filePath ==%s", path.c_str());
  return path;
}

void UIMenuLayer::saveSnap() {
  std::string path = screenshotPath();
  // Reserved before anything is written, so that a second request in the same second sees the name
  // as used; snapFinish() releases it.
  m_pendingShots.insert(path);
  if (EmulatorEngine* engine = EngineFactory::getFactory()->getCurEngine()) engine->pushCmd(EMU_TYPE_SNAPSHOT, 0);
  delayRun(0.2f, [this, path] {
    LOGD("---->0");
    pf::Stage* stage = pf::Loop::get().running();
    auto* screen = stage ? dynamic_cast<EmuLayer*>(stage->child("Emulator")) : nullptr;
    m_snapPath = path;
    if (!screen) {
      LOGE("saveSnap: no screen layer");
      // The failure takes the normal completion path, so snapFinish() still releases the reserved
      // name and closes the wait panel.
      gSnapFun(true, const_cast<char*>(path.c_str()));
      return;
    }
    screen->savePng(path, 1280, 720, &gSnapFun);
    LOGD("---->1");
  });
  showWait();
}

// --- results (UI thread) ---------------------------------------------------------------------------------

void UIMenuLayer::saveFinish() {
  if (m_saveFailed) {
    showTips(154);
  } else if (m_module && m_module->name() == "record") {
    // With the record panel open, the refreshed list takes the place of the success tip.
    if (auto* record = dynamic_cast<RecordLayer*>(m_module)) record->reloadRecord();
  } else {
    showTips(2);
  }
  m_canSave = 1;
  closeWait();
}

void UIMenuLayer::loadFinish(bool failed) {
  if (failed) {
    LOGE("load failed");
    showTips(999);
  }
  // Runs after a failed load as well as a good one.
  openMenu();
}

void UIMenuLayer::exitAfterQuickSave() {
  // A failed save is shown before the game goes; the previous quick save is still on disk.
  float wait = 0.1f;
  if (m_saveFailed) {
    showTips(154);
    wait = 1.5f;
  }
  // The closure captures nothing of the hub, so it does not depend on the hub still existing when
  // the delay ends.
  delayRun(wait, [] { EmuManager::Instance()->ExitEmu(); });
}

void UIMenuLayer::snapFinish(const std::string& path) {
  // Done before the failure check, so a failed screenshot gives its name back too.
  m_pendingShots.erase(path);
  if (m_saveFailed) {
    showTips(154);
    closeWait();
    return;
  }
  pf::Elem* banner = pf::SceneFile::load("TopTipsLayer.csb");
  // A layout that does not load costs only the message: the screenshot stays and the wait panel is
  // still closed below.
  if (banner) {
    banner->setContentSize(pf::Loop::get().display().windowSize());
    // The screenshot form of the banner: its own image and text in place of the hint's.
    for (const char* hint : {"Image_tips", "Text_tips"})
      if (pf::Elem* e = banner->child(hint)) e->setVisible(false);
    auto* text = dynamic_cast<pf::ui::Caption*>(banner->child("Text_1"));
    pf::Elem* image = banner->child("Image_8");
    if (text) {
      text->setText(path.empty() ? std::string("Screenshot has been saved") : "Screenshot saved to：" + path);
      text->setVisible(true);
    }
    if (image) {
      // Measured after setText(), since the width depends on the new text. A 400 wide caption
      // gives a 600 wide image; without a caption the image is 200 wide.
      float w = text ? text->contentSize().width : 0;
      image->setContentSize(pf::Size(w + 200, image->contentSize().height));
      image->setVisible(true);
    }
    banner->run(pf::act::sequence({pf::act::delay(3.0f), pf::act::removeSelf()}));
    addChild(banner, 10);
  }
  closeWait();
}
