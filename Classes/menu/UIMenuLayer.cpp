/*
 * Runs the in-game menu hub: on entering the stage it builds the main menu, checks how the ROM
 * loaded, and either starts the engine or puts up an error dialog. It keeps one main menu, one
 * sub-panel (m_module) and one prompt (m_prompt) at a time; closeModule() empties all three, so
 * opening a sub-panel drops the main menu and openMenu() brings it back. Player choices go out as
 * commands through EmuManager::pushCmd and, where they must last, into EmuConfig. Pausing is
 * shared state: m_isPause is the current state, while m_dialogPaused and m_skillerKeepPause record
 * who paused, so that closing a panel does not resume a game it did not pause. Toasts, notices,
 * error panels and spinners live outside these slots. The UTF-8 helpers at the end count and cut
 * text by character instead of by byte.
 */
#include "menu/UIMenuLayer.h"

#include "controller/OperSettingLayer.h"
#include "controller/SkillerSettingLayer.h"
#include "controller/UILayer.h"

#include <android/log.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/pflog.h"
#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "menu/CheatLayer.h"
#include "menu/MenuPanels.h"
#include "menu/MenuText.h"
#include "menu/PromptLayer.h"
#include "rooms/SettlementDilog.h"
#include "rooms/YVLayer.h"
#include "session/EmuCheat.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session/JavaCalls.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

pf::Size windowSize() { return pf::Loop::get().display().windowSize(); }

// May be null, so callers check it or fall back to a default before reading a setting.
EmuConfig* config() { return EmuManager::Instance()->getEmuConfig(); }

// The room is read under the roster's own lock, which is held until the value has been copied out.
int roomSilent() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  return roster->getRoom()->roomSilent;
}

// Prompts with these codes hold the slot against most later ones. 190 is the hidden prompt that
// show_be_over() places; the showDialog overload taking a code and a text has its own, slightly
// different list.
bool protectedCode(int code) { return code == 190 || code == 30 || code == 31 || code == 32; }

// Fades an element and everything under it (opacity does not cascade in the engine).
void fadeTree(pf::Elem* e, float seconds) {
  // The recursion tests each element here, so callers may pass null.
  if (!e) return;
  for (pf::Elem* c : e->children()) fadeTree(c, seconds);
  e->run(pf::act::fadeOut(seconds));
}

pf::Elem* panelOf(pf::Elem* root) { return root ? root->child("Panel") : nullptr; }

// The text box of a layout: sized by the scene file.
void setLayoutText(pf::Elem* panel, const std::string& text) {
  auto* content = panel ? dynamic_cast<pf::ui::Caption*>(panel->child("Text_Content")) : nullptr;
  if (!content) return;
  // The size is read before fitText and put back afterwards, so the box keeps the size from the
  // scene file whatever fitting does to the caption.
  pf::Size box = content->boxSize();
  menu::fitText(content, text, box.width, box.height);
  content->setBoxSize(box);
}

// Reacts only to the end of a touch, so fn runs once per tap and not on press or move. An element
// that is missing or is no widget is skipped without a message.
void onTouchEnd(pf::Elem* e, std::function<void()> fn) {
  auto* w = dynamic_cast<pf::ui::Widget*>(e);
  if (!w) return;
  w->setTouchEnabled(true);
  w->setTouchHandler([fn](pf::ui::Widget*, pf::TouchPhase phase) {
    if (phase == pf::TouchPhase::Ended) fn();
  });
}

}  // namespace

// --- lifecycle -------------------------------------------------------------------------------------------

UIMenuLayer* UIMenuLayer::create() { return pf::make<UIMenuLayer>(); }

// Finds the hub by the name "UIMenu" among the running stage's children; whoever adds the hub must
// give it that name, or this returns null.
UIMenuLayer* UIMenuLayer::running() {
  pf::Stage* stage = pf::Loop::get().running();
  return stage ? dynamic_cast<UIMenuLayer*>(stage->child("UIMenu")) : nullptr;
}

UIMenuLayer::UIMenuLayer() : m_dexterity(new dexterity_t) { LOGD("UIMenuLayer::UIMenuLayer ............."); }

UIMenuLayer::~UIMenuLayer() {
  EmuManager* mgr = EmuManager::Instance();
  // Unregister only if the manager still points here: a newer hub may already have registered
  // itself, and clearing the pointer then would disconnect it.
  if (mgr->menuLayer() == this) mgr->setMenuLayer(nullptr);
  delete m_dexterity;
}

bool UIMenuLayer::init() {
  if (!pf::Elem::init()) return false;
  setContentSize(windowSize());
  if (EmuManager::Instance()->getStartMode() == START_MODE_REPLAY) show_playercord();
  scheduleUpdate();
  return true;
}

void UIMenuLayer::onEnter() {
  pf::Elem::onEnter();
  EmuManager* mgr = EmuManager::Instance();
  const int mode = mgr->getStartMode();
  m_yvLayer = YVLayer::create(this);
  if (m_yvLayer) {
    m_yvLayer->setUiMenuLayer(this);
    if (auto* panel = dynamic_cast<pf::Elem*>(m_yvLayer)) {
      addChild(panel);
      if (mode == START_MODE_REPLAY) panel->setVisible(false);
    }
  }
  // Must come before any dialog below, because openMenu() calls closeModule(), which would take an
  // open prompt away again.
  openMenu();
  // When the menu is only being rebuilt, stop here, so the engine is not started a second time and
  // the stored sound choice is not sent again.
  if (mgr->m_menuRebuilding) return;
  int result = mgr->loadResult();
  if (result == -1 || result == -2 || result == -3) {
    LOGE("ROM did not load (%d)", result);
    // Each load failure has its own prompt code: -1 gives 61, -2 gives 62 and -3 gives 65. The
    // action leaves the emulator, as there is no game to go back to.
    int code = result == -1 ? 61 : result == -2 ? 62 : 65;
    showDialog(code, [] { EmuManager::Instance()->ExitEmu(); });
  } else if (EmulatorEngine* engine = EngineFactory::getFactory()->getCurEngine()) {
    engine->start();
    // The stored sound choice is the runner's first command, also when no quick bar sends it.
    std::string audio = config() ? config()->getString("game", "enableAudio") : std::string("false");
    // The stored value is inverted: "1" means muted and gives setSound(0), while "0" or "false"
    // parses to 0 and gives setSound(1). Passing false for store keeps this start-up call from
    // writing the setting back.
    setSound(atoi(audio.c_str()) == 0 ? 1 : 0, false);
  }
  if (mode != START_MODE_NETCORE && !(mode >= 0 && mode <= 3)) showGuide(1);
  if (mode == START_MODE_LOCAL || roomSilent() == 1) setChangeGraphicType();
}

void UIMenuLayer::onExit() { pf::Elem::onExit(); }

void UIMenuLayer::update(float) {
  // While paused nothing below runs, so the frame count, the ranking time and the replay time all
  // stand still.
  if (m_isPause) return;
  EmuManager* mgr = EmuManager::Instance();
  const int mode = mgr->getStartMode();
  // m_frameCount grows by one per update, so dividing by 60 gives seconds at 60 updates a second:
  // 3600 frames show as 60. It only counts outside replays and while the player has a seat (own
  // seat not -1).
  if (mode == START_MODE_CHALLENGE) show_time_for_ranking(m_frameCount / 60);
  if (mode == START_MODE_REPLAY) updateReplayTime();
  else if (EmuPlayerManager::getInstance()->getOwnSeat() != -1) ++m_frameCount;
  if (m_delayPanel && m_delayPanel->visible()) showDelay();
}

// --- main menu -------------------------------------------------------------------------------------------

void UIMenuLayer::openMenu() {
  closeModule();
  // closeModule() clears m_dialogPaused without resuming, so the resume has to be sent here;
  // otherwise a game paused by a removed prompt would stay paused.
  setPause(0);
  showBlur(false);
  m_mainMenu = pf::SceneFile::load("UIMainMenu.csb");
  if (!m_mainMenu) {
    LOGE("UIMainMenu.csb missing: the menu has no main node");
    // An empty node takes the layout's place, so the child lookup and the quick bar below still
    // have a parent to work on.
    m_mainMenu = pf::Elem::create();
    m_mainMenu->setContentSize(windowSize());
  }
  m_mainMenu->setName("UIMainMenu");
  addChild(m_mainMenu);
  m_delayPanel = m_mainMenu->child("Image_VS");
  if (m_delayPanel) m_delayPanel->setVisible(false);
  m_quickLayer = QuickLayer::create(this);
  if (m_quickLayer) {
    m_mainMenu->addChild(m_quickLayer);
    if (EmuManager::Instance()->getStartMode() == START_MODE_REPLAY) m_quickLayer->setVisible(false);
  }
  EmuConfig* c = config();
  // Sends the stored display mode to the engine again on each menu build; setMode() also writes
  // the same value back to the settings.
  setMode(c ? c->getString("screenMode") : std::string());
}

// Empties the main menu, sub-panel and prompt slots. No resume is sent, even if the prompt had
// paused the game; a caller that wants the game running must call setPause(0), as openMenu() does.
void UIMenuLayer::closeModule() {
  if (m_mainMenu) {
    m_mainMenu->removeAllChildren();
    // The emptied node goes too, so rebuilding the menu never piles up empty nodes.
    m_mainMenu->removeFromParent();
    m_mainMenu = nullptr;
    // The delay panel is a child of the main menu and goes with it; update() would otherwise use a
    // dangling pointer.
    m_delayPanel = nullptr;
  }
  if (m_module) {
    m_module->removeFromParent();
    m_module = nullptr;
  }
  if (m_prompt) {
    m_prompt->removeFromParent();
    m_prompt = nullptr;
    m_dialogPaused = 0;
  }
  // The quick bar is also a child of the main menu, so only the pointer needs clearing.
  m_quickLayer = nullptr;
}

// Slides the menu up and the quick bar down out of view, or both back to the origin, in half a
// second. Running motions are stopped first, so a quick reversal does not leave two moves pulling
// at the same element.
void UIMenuLayer::menuIn(bool in) {
  const float h = windowSize().height;
  if (m_mainMenu) {
    m_mainMenu->setAnchor(pf::Vec2(0, 0));
    m_mainMenu->stopAllMotions();
    m_mainMenu->run(pf::act::moveTo(0.5f, in ? pf::Vec2(0, 0) : pf::Vec2(0, h)));
  }
  if (m_quickLayer) {
    m_quickLayer->setAnchor(pf::Vec2(0, 0));
    m_quickLayer->stopAllMotions();
    m_quickLayer->run(pf::act::moveTo(0.5f, in ? pf::Vec2(0, 0) : pf::Vec2(0, -1280)));
  }
}

void UIMenuLayer::openQuick() {
  if (!m_quickLayer || m_quickLayer->isUp()) return;
  // With the flag cleared, closing a prompt that is still open no longer resumes the game.
  m_dialogPaused = 0;
  m_quickLayer->move();
}

void UIMenuLayer::exitMemu() {
  // Set before leaving, so that a prompt closing during the exit does not resume the game (see
  // closeDialog()).
  m_isLeaving = 1;
  EmuManager::Instance()->ExitEmu();
}

// Asks first with prompt 3. On confirmation openMenu() removes the prompt and queues the resume,
// and the restart command follows it.
void UIMenuLayer::restart() {
  showDialog(3, [this] {
    openMenu();
    EmuManager::Instance()->pushCmd(EMU_CMD_RESTART, 1);
  });
}

// --- sub-panel slot --------------------------------------------------------------------------------------

void UIMenuLayer::placeModule(pf::Elem* panel, const char* what) {
  if (!panel) {
    LOGE("%s: panel not available, slot left empty", what);
    return;
  }
  m_module = panel;
  addChild(panel);
  float h = windowSize().height;
  // The panels are laid out for a height of 720 and are centred vertically in taller windows: at
  // 800 the panel moves up by (800 - 720) / 2 = 40.
  if (h > 720) panel->setPosition(panel->position().x, (h - 720) / 2);
}

void UIMenuLayer::openMissionLayer() {
  closeModule();
  placeModule(MissionNewLayer::create(this), "openMissionLayer");
}

void UIMenuLayer::openCheatLayer() {
  closeModule();
  placeModule(CheatLayer::create(this), "openCheatLayer");
}

void UIMenuLayer::openGraphicsLayer() {
  closeModule();
  placeModule(GraphicLayer::create(this), "openGraphicsLayer");
}

void UIMenuLayer::openPowerLayer() {
  closeModule();
  placeModule(PowerLayer::create(this), "openPowerLayer");
}

void UIMenuLayer::openSkinLayer() {
  closeModule();
  placeModule(SkinLayer::create(this), "openSkinLayer");
}

void UIMenuLayer::openRecordLayer() {
  closeModule();
  RecordLayer* panel = RecordLayer::create(this);
  if (panel) panel->setName("record");
  placeModule(panel, "openRecordLayer");
}

void UIMenuLayer::openComplainLayer() {
  closeModule();
  ComplainLayer* panel = ComplainLayer::create(this);
  if (panel) panel->setName("complainlayer");
  placeModule(panel, "openComplainLayer");
}

void UIMenuLayer::openOperLayer() {
  EmuManager* mgr = EmuManager::Instance();
  // Both refusals come before closeModule(), so a refused request leaves the current menu as it
  // was. Editing started from the chat skips them.
  if (!mgr->m_padEditFromChat) {
    if (isBlueToothPad()) {
      showTips(153);
      return;
    }
    if (mgr->loadResult() == 1010) {
      showTips(155);
      return;
    }
  }
  closeModule();
  // The editor works on the pad layer, so without one there is no editor and placeModule() only
  // logs.
  OperSettingLayer* editor = m_uiLayer ? OperSettingLayer::create(this, m_uiLayer) : nullptr;
  if (editor && m_uiLayer) m_uiLayer->setButtonVisible("BUTTON_R1", true);
  placeModule(editor, "openOperLayer");
}

void UIMenuLayer::closeTurboMenu() {
  // The slot can hold any sub-panel, so the cast decides: the call has an effect only while the
  // pad editor is open. The two methods below rely on the same check.
  if (auto* editor = dynamic_cast<OperSettingLayer*>(m_module)) editor->closeTurboSetting();
}

void UIMenuLayer::setOperButtonVisible(bool open, bool a, bool b) {
  auto* editor = dynamic_cast<OperSettingLayer*>(m_module);
  if (!editor) return;
  // a and b matter only when opening; closing ignores them.
  if (open) editor->setVisible(a, b);
  else editor->closeSettingPanel();
}

void UIMenuLayer::setOperTuroButtonVisible(bool open, bool on) {
  auto* editor = dynamic_cast<OperSettingLayer*>(m_module);
  if (!editor) return;
  if (open) editor->setTurboMenuVisible(on);
  else editor->closeSettingPanel();
}

void UIMenuLayer::setCheatLayerCheatVaule(const char* text) {
  // A null text is turned into an empty string, because building a std::string from a null pointer
  // is undefined.
  if (auto* cheats = dynamic_cast<CheatLayer*>(m_module)) cheats->setEditeBoxString(text ? text : "");
}

int UIMenuLayer::getCheatCount() {
  EmuCheat* c = EmuManager::Instance()->cheat();
  // Without a cheat object this and the queries below answer with zero or an empty string, so the
  // cheat panel simply has nothing to list.
  return c ? c->getCheatCount() : 0;
}

std::string UIMenuLayer::getCheatText(int n) {
  EmuCheat* c = EmuManager::Instance()->cheat();
  return c ? c->getCheatText(n) : std::string();
}

int UIMenuLayer::getCheatOptionCount(int n) {
  EmuCheat* c = EmuManager::Instance()->cheat();
  int count = c ? c->getCheatOptionCount(n) : 0;
  LOGD("getCheatOptionCount %d %d", n, count);
  return count;
}

std::string UIMenuLayer::getCheatOptionName(int n, int m) {
  EmuCheat* c = EmuManager::Instance()->cheat();
  return c ? c->getCheatOptionName(n, m) : std::string();
}

int UIMenuLayer::cheatEnable(int n, int m) {
  EmuCheat* c = EmuManager::Instance()->cheat();
  return c ? c->cheatEnable(n, m) : 0;
}

// --- switches ----------------------------------------------------------------------------------------------

void UIMenuLayer::setPause(int p) {
  // Any non-zero p counts as paused for update(), but the command carries p itself. The flag
  // changes at once, while the engine is told through the pushed command.
  m_isPause = p != 0;
  EmuManager::Instance()->pushCmd(EMU_CMD_PAUSE, p);
  LOGD("pushCmd ...................................%d", m_isPause ? 1 : 0);
}

void UIMenuLayer::quickSpeed(int level) {
  m_isFast = level != 0;
  EmuManager::Instance()->pushCmd(EMU_CMD_FRAME_SKIP, level);
}

void UIMenuLayer::setMode(const std::string& mode) {
  saveConfig("screenMode", mode);
  // The mode is stored as text but sent as a number, so "2" becomes 2 and text that does not start
  // with a number becomes 0.
  EmuManager::Instance()->pushCmd(EMU_CMD_DISPLAY_MODE, atoi(mode.c_str()));
}

void UIMenuLayer::setSound(int on, bool store) {
  // Stored the other way round from on: sound on (1) is saved as "0", sound off as "1". onEnter()
  // reads it back with the same inversion, so both places must change together.
  if (store) saveGameConfig("enableAudio", on == 0 ? "1" : "0");
  EmuManager::Instance()->pushCmd(EMU_CMD_SOUND, on);
}

void UIMenuLayer::setVibrtor(bool on) {
  m_vibrator = on ? 1 : 0;
  saveGameConfig("vibriorMode", on ? "1" : "0");
}

void UIMenuLayer::playerVibrtor() {
  if (m_vibrator) emu::java::playerVibrtor();
}

// The pad layer's fade, special-move switch and external-controller flag: the hub acts on them once the
// session links the pad (m_uiLayer); without a pad there is nothing to fade or switch.
void UIMenuLayer::showBlur(bool b) {
  if (m_uiLayer) m_uiLayer->setKeyFade(!b);
}
void UIMenuLayer::setSpVisible(bool v) {
  if (m_uiLayer) m_uiLayer->setSpVisible(v);
}
bool UIMenuLayer::isBlueToothPad() { return m_uiLayer && m_uiLayer->padDisabled(); }

void UIMenuLayer::changeGraphicStrength() {
  // Goes straight to the current engine instead of through EmuManager, and does nothing when no
  // engine exists.
  if (EmulatorEngine* engine = EngineFactory::getFactory()->getCurEngine()) engine->pushCmd(EMU_TYPE_TOGGLE_HQX, 0);
}

void UIMenuLayer::setChangeGraphicType() {
  std::string value = config() ? config()->getString("game", "GRAPHIC_EMULATOR") : std::string("false");
  // "false" parses to 0 like "0", so the command is sent only for a stored non-zero number.
  int on = atoi(value.c_str());
  LOGE("setChangeGraphicType %d -- %d ", on != 0 ? 1 : 0, EmuManager::Instance()->getStartMode());
  if (on) changeGraphicStrength();
}

void UIMenuLayer::openFCDisk() {
  std::string kind = EngineFactory::getFactory()->getCurMode();
  if (kind == "FC") {
    // There are two sides, so each call flips between 0 and 1, and the new side is passed to the
    // core directly.
    m_diskSide = m_diskSide ? 0 : 1;
    mirel_emu_setDisk(m_diskSide);
  } else if (kind == "PS" || kind == "PS_INTERPRETER") {
    auto* disks = new ChangeDiskLayer();
    if (disks->initDisk()) {
      // The panel is created with new, so this function owns it until autorelease() hands that
      // over; if setup fails, release() below frees it.
      disks->autorelease();
      addChild(disks);
    } else {
      LOGE("openFCDisk: disk panel not available");
      disks->release();
    }
  }
  // Reached for each kind of game, also those without disks. The disk panel is not kept in
  // m_module, so the closeModule() inside openMenu() does not remove it.
  openMenu();
}

void UIMenuLayer::saveConfig(const std::string& key, const std::string& value) {
  // The Java side gets the value even when there is no EmuConfig object; the config file is
  // written only when there is one.
  emu::java::saveConfig(key, value);
  if (EmuConfig* c = config()) {
    c->setConfig("core", key, value);
    // "default" too, so the one-argument reading returns the player's latest choice.
    c->setConfig("default", key, value);
    c->saveCoreConfig();
  }
  LOGD("UIMenuLayer::saveConfig .........................%s", value.c_str());
}

void UIMenuLayer::saveGameConfig(const std::string& key, const std::string& value) {
  if (EmuConfig* c = config()) {
    c->setConfig("game", key, value);
    c->saveGameCOnfig();
  }
}

void UIMenuLayer::openSocial() { emu::java::startForumsActivity(); }
void UIMenuLayer::openAd() { emu::java::startForumsActivityForAd(1, 0); }

void UIMenuLayer::delayRun(float seconds, Action fn) {
  // The wait is a motion run on this element, not a timer of its own, so fn depends on the hub
  // still being there to run it.
  run(pf::act::sequence({pf::act::delay(seconds), pf::act::call([fn] {
                           LOGD("UIMenuLayer::delayRun ......................................................");
                           if (fn) fn();
                         })}));
}

void UIMenuLayer::setReplaySpeed(int speed) {
  // Limits the speed to 1 to 3 before it is stored and sent: 0 becomes 1 and 5 becomes 3.
  if (speed < 1) speed = 1;
  if (speed > 3) speed = 3;
  m_replaySpeed = speed;
  EmuManager::Instance()->setReplaySpeed(speed);
}

// --- special-move panel, PSP help, complaint hint ---------------------------------------------------------

void UIMenuLayer::showSkillerLayer() {
  if (m_skillerLayer && m_skillerLayer->visible()) return;
  // Built only the first time; closing merely hides the panel, so later calls show the same one
  // again.
  SkillerSettingLayer* panel = m_skillerLayer ? nullptr : SkillerSettingLayer::create();
  if (!m_skillerLayer && !panel) {
    // Nothing is shown and the game is not paused.
    LOGE("showSkillerLayer: special-move panel not available");
    return;
  }
  // Remembers a pause that was there before the panel opened. closeSkillerLayer() resumes only
  // when this is 0, so a game the player had paused stays paused.
  m_skillerKeepPause = m_isPause ? 1 : 0;
  if (!m_skillerKeepPause) setPause(1);
  if (m_skillerLayer) {
    m_skillerLayer->setVisible(true);
    return;
  }
  panel->m_menuLayer = this;
  m_skillerLayer = panel;
  addChild(panel);
}

void UIMenuLayer::closeSkillerLayer() {
  if (!m_skillerLayer) return;
  m_skillerLayer->setVisible(false);
  if (!m_skillerKeepPause) setPause(0);
}

void UIMenuLayer::setPspNetHelp() {
  if (m_isPspHelpOpen) return;
  pf::Elem* panel = pf::SceneFile::load("PSPNetLayer.csb");
  if (!panel) {
    // Without its page the help stays closed: no pause and no refused dialogs behind an invisible panel.
    LOGE("PSPNetLayer.csb missing: no help page");
    return;
  }
  // While this is set, dialogsRefused() turns away new prompts, which would otherwise compete with
  // the help page for the screen and the pause state.
  m_isPspHelpOpen = 1;
  setPause(1);
  pf::ui::WebPane* web = pf::ui::WebPane::create();
  web->setName("webView");
  // Hidden until the page has finished loading. If loading fails it stays hidden, and the panel
  // with its close button remains usable.
  web->setVisible(false);
  web->setShouldStart([](pf::ui::WebPane*, const std::string&) {
    LOGD("webView->setOnShouldStartLoading");
    return true;
  });
  web->setFinished([](pf::ui::WebPane* view, const std::string&) {
    view->setVisible(true);
    LOGD("webView->setOnDidFinishLoading");
  });
  web->setFailed([](pf::ui::WebPane*, const std::string&) {});
  std::string server = emu::launchValue("pspHelpServer");
  if (server.empty()) server = "https://help.mirel.invalid";
  char path[96];
  // The current time makes the address differ from one opening to the next. The fixed part is 28
  // characters and a long takes at most 20, so 96 bytes are enough.
  snprintf(path, sizeof path, "/psp/posts_list/plug_view?r=%ld", static_cast<long>(time(nullptr)));
  std::string url = server + path;
  LOGD("m_url = %s", url.c_str());
  web->loadUrl(url);
  // content_layout only marks the place: the web view copies its anchor, position and size and is
  // added beside it, one level higher, so that it draws on top.
  if (pf::Elem* content = panel->find("content_layout")) {
    web->setAnchor(content->anchor());
    web->setPosition(content->position());
    web->setContentSize(content->contentSize());
    if (content->parent()) content->parent()->addChild(web, content->localZ() + 1);
    else panel->addChild(web);
  } else {
    panel->addChild(web);
  }
  addChild(panel, 300);
  onTouchEnd(panel->find("Button_Close"), [this, panel] {
    panel->removeAllChildren();
    panel->removeFromParent();
    setPause(0);
    // Lets prompts through again; without this reset every later dialog would be dropped and the
    // help could not be reopened.
    m_isPspHelpOpen = 0;
  });
}

// Shows the complaint hint until the player has confirmed it once. The parameter is not used.
void UIMenuLayer::showGuide(int) {
  EmuConfig* c = config();
  m_complainShown = c && c->getGuideVaule("Complain") ? 1 : 0;
  if (m_complainShown) return;
  m_complainGuide = pf::SceneFile::load("Complain.csb");
  if (!m_complainGuide) {
    LOGE("Complain.csb missing: no complaint hint");
    return;
  }
  if (auto* commit = dynamic_cast<pf::ui::Widget*>(m_complainGuide->find("Button_commit"))) {
    commit->setTouchEnabled(true);
    commit->setTouchHandler([this](pf::ui::Widget* w, pf::TouchPhase phase) { onButtonTouch(w, phase); });
  }
  addChild(m_complainGuide, 10);
}

void UIMenuLayer::onButtonTouch(pf::ui::Widget* sender, pf::TouchPhase phase) {
  if (phase != pf::TouchPhase::Ended || !sender || sender->name() != "Button_commit") return;
  if (m_complainGuide) {
    m_complainGuide->removeFromParent();
    m_complainGuide = nullptr;
  }
  // The hint counts as seen only when its button is pressed, not when it is displayed.
  if (EmuConfig* c = config()) c->setGuideVaule("Complain", true);
}

// --- dialog slot -------------------------------------------------------------------------------------------

int UIMenuLayer::promptCode() const { return m_prompt ? m_prompt->code() : -1; }

// A refused dialog is dropped, not queued, so its action never runs. Callers must not count on the
// action being reached.
bool UIMenuLayer::dialogsRefused(const char* what, int code) {
  if (!SettlementDilog::exitShown() && !m_isPspHelpOpen) return false;
  LOGE("%s %d dropped: %s", what, code, m_isPspHelpOpen ? "help page open" : "settlement shown");
  return true;
}

// Takes over the prompt slot. The showDialog overloads close an old prompt first, and that order
// matters for the pause: in a running game, closing prompt A resumes, so m_isPause is false here
// and prompt B again records that it paused. Without the resume, B would find the game paused and
// never resume it.
void UIMenuLayer::holdPrompt(PromptLayer* prompt, int z) {
  if (!prompt) {
    LOGE("prompt could not be built");
    return;
  }
  m_prompt = prompt;
  addChild(prompt, z);
  // Whether this prompt paused the game: only then does closing it resume.
  m_dialogPaused = m_isPause ? 0 : 1;
  if (m_dialogPaused) setPause(1);
}

void UIMenuLayer::showDialog(int code) {
  if (dialogsRefused("showDialog", code)) return;
  if (m_prompt) {
    int open = m_prompt->code();
    // An open 140 or 142 yields to any code, other unprotected prompts only to codes 10 to 143.
    // With 3 open, 20 replaces it and 5 is dropped; with 31 open, both are dropped.
    bool replace = !protectedCode(open) && (open == 140 || open == 142 || (code >= 10 && code <= 143));
    if (!replace) {
      LOGE("showDialog %d dropped: prompt %d open", code, open);
      return;
    }
    closeDialog();
  }
  holdPrompt(PromptLayer::create(this, code), 1);
}

void UIMenuLayer::showDialog(int code, int number, Action action) {
  if (dialogsRefused("showDialog", code)) return;
  if (m_prompt) {
    // This overload replaces any open prompt except the protected ones, whatever the new code is.
    if (protectedCode(m_prompt->code())) {
      LOGE("showDialog %d dropped: prompt %d open", code, m_prompt->code());
      return;
    }
    closeDialog();
  }
  PromptLayer* prompt = PromptLayer::create(this, code, std::move(action));
  if (prompt) prompt->setWinNumber(number);
  holdPrompt(prompt, 1);
}

void UIMenuLayer::showDialog(int code, Action action) {
  LOGD("UIMenuLayer::showDialog %d", code);
  if (dialogsRefused("showDialog", code)) return;
  if (m_prompt) {
    int open = m_prompt->code();
    // Either side can decide: the open prompt yields by its own code, or the new one is important
    // enough. With 3 open, load error 61 replaces it; with 61 open, a restart question (3) is
    // dropped and its action with it.
    bool openYields = open == 140 || open == 142 || open == 143 || open == 144;
    bool newWins = (code >= 10 && code <= 66) || code == 141 || code == 1000;
    if (protectedCode(open) || !(openYields || newWins)) {
      LOGE("showDialog %d dropped: prompt %d open", code, open);
      return;
    }
    closeDialog();
  }
  holdPrompt(PromptLayer::create(this, code, std::move(action)), 1);
}

void UIMenuLayer::showDialog(int code, const std::string& text, Action action) {
  if (dialogsRefused("showDialog", code)) return;
  if (m_prompt) {
    int open = m_prompt->code();
    LOGD("UIMenuLayer::showDialog11 curCode = %d code =%d", open, code);
    bool openYields = open == 140 || open == 142 || open == 143;
    bool newWins = (code >= 10 && code <= 66) || code == 141 || code == 190;
    // 190 is not in this list, so an open 190 gives way here to codes 10 to 66, 141 and 190, while
    // the other overloads keep it.
    bool guarded = open == 30 || open == 31 || open == 32;
    if (guarded || !(openYields || newWins)) {
      LOGE("showDialog %d dropped: prompt %d open", code, open);
      return;
    }
    closeDialog();
  }
  holdPrompt(PromptLayer::create(this, code, text, std::move(action)), 1);
}

void UIMenuLayer::showDialog(const std::string& text, Action action) {
  if (dialogsRefused("showDialog", 0)) return;
  if (m_prompt) {
    if (protectedCode(m_prompt->code())) {
      LOGE("text prompt dropped: prompt %d open", m_prompt->code());
      return;
    }
    closeDialog();
  }
  // A text prompt has code 0 and sits at 200, above the coded prompts at 1 and below the error
  // panel at 210.
  holdPrompt(PromptLayer::create(this, 0, text, std::move(action)), 200);
}

void UIMenuLayer::closeDialog() {
  if (!m_prompt) return;
  m_prompt->removeFromParent();
  m_prompt = nullptr;
  if (m_dialogPaused) {
    // When leaving, the game must stay paused, but the flag is cleared all the same so that it
    // does not carry over to another prompt.
    if (!m_isLeaving) setPause(0);
    m_dialogPaused = 0;
  }
}

void UIMenuLayer::closeDialog(PromptLayer* prompt) {
  // A prompt may ask to be closed after another has taken the slot; comparing pointers keeps it
  // from closing its successor.
  if (prompt && m_prompt == prompt) closeDialog();
}

void UIMenuLayer::show_be_over() {
  if (dialogsRefused("show_be_over", 190)) return;
  if (m_prompt) {
    int open = m_prompt->code();
    // Prompts 30 to 32 stay, and the notice is then not shown at all.
    if (open == 30 || open == 31 || open == 32) return;
    closeDialog();
  }
  PromptLayer* holder = PromptLayer::create(this, 190, std::string(), nullptr);
  if (!holder) {
    LOGE("show_be_over: no prompt layout");
    return;
  }
  holdPrompt(holder, 1);
  // The hidden prompt with code 190 only occupies the slot: it pauses the game and keeps most
  // other dialogs out. What the player sees is the separate notice at level 2, which closeDialog()
  // does not remove.
  holder->setVisible(false);
  pf::Elem* notice = pf::SceneFile::load("PromptLayer_1_5_0.csb");
  if (!notice) return;
  notice->setName("be_over");
  addChild(notice, 2);
  pf::Elem* panel = panelOf(notice);
  if (!panel) return;
  if (pf::Elem* cancel = panel->child("Button_Cancel")) {
    cancel->setVisible(true);
    menu::setCaption(cancel, menu::prompt("button_exit"));
    onTouchEnd(cancel, [] { EmuManager::Instance()->ExitEmu(); });
  }
  if (pf::Elem* e = panel->child("Button_Comfirm")) e->setVisible(false);
  if (pf::Elem* e = panel->child("Button_Ok")) e->setVisible(false);
  std::string text = menu::prompt("kicked_out");
  // "false" is how a missing text shows up in this code, so a built-in sentence replaces it.
  if (text == "false") text = "You have been removed from this game.";
  setLayoutText(panel, menu::lineBreaks(text));
}

// --- toasts, notices, error panels, spinners ---------------------------------------------------------------

std::string UIMenuLayer::tipsKey(int code) {
  switch (code) {
    case 0: return "exit_game";
    case 1: return "enter_mission";
    case 2: return "quick_save";
    case 3: return "restart_game";
    case 6: return "snap";
    case 150: return "disconnect_prompt";
    case 151: return "connect_prompt";
    case 153: return "blue_tips";
    case 154: return "no_memory";
    case 155: return "touch_tips";
    case 160: return "yv_on_lost_connection";
    case 161: return "yv_on_connection";
    case 162: return "no_read_record";
    case 168: return "visible_tips";
    case 171: return "EPKR_ERROR_VOTING";
    case 172: return "EPKR_ERROR_NOTARGET";
    case 173: return "EPKR_ERROR_ORDER";
    case 174: return "EPKR_ERROR_NOT_RIGHT";
    case 175: return "EPKR_ERROR_KICKED_COLDTIME";
    case 176:
    case 186: return "ESSR_MONEY_NOT_ENOUGH";
    case 181: return "ESSR_EXSIT_USER";
    case 182: return "ESSR_ORDER_ERROR";
    case 183: return "ESSR_ONE_USER";
    case 184: return "ESSR_NOT_RIGHT_SIT";
    case 185: return "ESSR_KICK_STATUS";
    case 187: return "ESSR_SEAT_OFF";
    case 188: return "TIPS_ESSR_NOT_WHITELIST";
    case 210: return "ESOR_SUCCESS";
    case 211: return "ESOR_NOT_LEADER";
    case 212: return "ESOR_SOMEONE";
    case 231: return "ECR_MONEY_NOT_ENOUGH";
    case 999: return "read_false";
    // An unknown code gives an empty key, and showTips() then shows nothing.
    default: return std::string();
  }
}

void UIMenuLayer::showTips(int code) {
  LOGD("UIMenuLayer::showTips %d", code);
  std::string key = tipsKey(code);
  std::string text = key.empty() ? std::string() : menu::prompt(key);
  if (text.empty() || text == "false") return;
  toast(menu::lineBreaks(text), true);
}

void UIMenuLayer::showTips(const std::string& text) {
  LOGD("UIMenuLayer::showTips text %s", text.c_str());
  if (text == "false") return;
  // An empty text still shows the bare background, without a caption; only "false" suppresses the
  // toast.
  toast(text, !text.empty());
}

void UIMenuLayer::toast(const std::string& text, bool withText) {
  const pf::Size win = windowSize();
  auto* bg = pf::ui::Picture::create("bg_tips.png");
  if (!bg) {
    LOGE("bg_tips.png missing");
    bg = pf::ui::Picture::create();
  }
  bg->setName("tips_bg");
  bg->setAnchor(pf::Vec2(0.5f, 0.5f));
  pf::Size pic = bg->pictureSize();
  // Used when the picture is missing or has no size; the sizes below are divided by these values,
  // so they must not be zero.
  if (pic.width <= 0 || pic.height <= 0) pic = pf::Size(400, 56);
  // Long texts wrap to two lines at most; the background frames the text.
  pf::ui::Caption* caption = pf::ui::Caption::create("", 22, pf::Color4B(0xF2, 0xF4, 0xF8, 255));
  caption->setName("tips_text");
  caption->setAnchor(pf::Vec2(0.5f, 0.5f));
  caption->setAlign(pf::HAlign::Center);
  // At most 800 wide, less in narrow windows: with a picture 400 wide, a window of 800 leaves 800
  // - 64 - 80 = 656 for the text.
  float maxW = std::min(800.0f, win.width - 2 * 32 - pic.width * 0.2f);
  float lineH = pf::Caption::measure("Ag", 22).height;
  menu::fitText(caption, text, maxW, 2 * lineH);
  pf::Size measured = withText ? caption->measured() : pf::Size(0, 0);
  if (withText) caption->setBoxSize(pf::Size(std::min(maxW, measured.width + 2), 0));
  // Works out as the text size plus a border of 20% of the picture's width and 80% of its height:
  // a 400 x 56 picture around a 300 x 26 text gives 380 x 70.8.
  pf::Size size(pic.width * (measured.width / pic.width + 0.2f), pic.height * (measured.height / pic.height + 0.8f));
  if (!withText) size = pic;
  bg->setContentSize(size);
  // At the middle of the window, clear of the pad's keys along the bottom and at the sides. Toasts still on
  // screen stay where they are; a new one goes above them (towards the notice banner), so none covers another.
  float bottom = win.height / 2 - 64;
  for (pf::Elem* c : children())
    if (c->name() == "tips_bg") bottom = std::max(bottom, c->position().y + c->contentSize().height / 2 + 8);
  // The anchor is the centre, hence the half heights. In a window 720 high a first toast of 70 has
  // its lower edge at 296 and its centre at 331; the next starts at 331 + 35 + 8 = 374.
  bg->setPosition(win.width / 2, bottom + size.height / 2);
  addChild(bg, 1);
  bg->run(pf::act::sequence({pf::act::fadeOut(3), pf::act::removeSelf()}));
  if (!withText) return;
  caption->setPosition(size.width / 2, size.height / 2);
  bg->addChild(caption);
  // The caption needs its own fade, since fading the background does not reach its children.
  caption->run(pf::act::sequence({pf::act::fadeOut(3), pf::act::removeSelf()}));
}

void UIMenuLayer::showNoticeTips(const std::string& text, Action action) {
  LOGD("UIMenuLayer::showTips(string doc)%s", text.c_str());
  if (text == "false") return;
  if (m_noticeLayer) {
    m_noticeLayer->removeFromParent();
    m_noticeLayer = nullptr;
  }
  pf::Elem* banner = pf::SceneFile::load("noticeLayer.csb");
  if (!banner) {
    LOGE("noticeLayer.csb missing: the notice shows as a toast");
    showTips(text);
    // The same ten seconds the banner would have taken, so the action comes at the usual time.
    if (action) delayRun(10, action);
    return;
  }
  const pf::Size win = windowSize();
  m_noticeLayer = banner;
  banner->setAnchor(pf::Vec2(0.5f, 0.5f));
  banner->setPosition(win.width / 2, win.height * 2 / 3);
  // Under every panel and dialog of the hub (they sit at 0 and above): a notice fading out never covers one.
  addChild(banner, -1);
  auto* content = dynamic_cast<pf::ui::Caption*>(banner->find("Text_content"));
  pf::Elem* image = banner->find("Image_1");
  float textW = 0;
  if (content) {
    // The 200 is the room the image keeps around the text and must match the value added to the
    // image width below: a window of 1280 leaves 1016 for the text.
    float maxW = win.width - 2 * 32 - 200;
    menu::fitText(content, text, maxW, 0);
    textW = content->measured().width;
    content->setBoxSize(pf::Size(textW + 2, 0));
  }
  if (image) image->setContentSize(pf::Size(textW + 200, image->contentSize().height));
  fadeTree(banner, 10);
  banner->run(pf::act::sequence({pf::act::delay(10), pf::act::call([this, banner, action] {
                                   // Clear the pointer only if it still means this banner. The
                                   // action comes last, so it can show another notice without
                                   // finding the old one in the slot.
                                   if (m_noticeLayer == banner) m_noticeLayer = nullptr;
                                   banner->removeFromParent();
                                   if (action) action();
                                 })}));
}

void UIMenuLayer::showError(const std::string& text, Action action) {
  pf::Elem* layer = pf::SceneFile::load("PromptLayer_1_5_0.csb");
  if (!layer) {
    // The panel's only way on is its action: without the layout, run it after the toast has been read.
    LOGE("PromptLayer_1_5_0.csb missing: error \"%s\" shown as a toast", text.c_str());
    showTips(text);
    if (action) delayRun(3, action);
    return;
  }
  layer->setName("error_panel");
  // Sits above all prompts and uses neither the prompt slot nor dialogsRefused(), so it also
  // appears while the settlement or help page is open. It does not pause the game.
  addChild(layer, 210);
  pf::Elem* panel = panelOf(layer);
  if (!panel) return;
  if (pf::Elem* e = panel->child("Button_Cancel")) e->setVisible(false);
  if (pf::Elem* e = panel->child("Button_Comfirm")) e->setVisible(false);
  if (pf::Elem* ok = panel->child("Button_Ok")) {
    ok->setVisible(true);
    // The button only runs the action; the panel itself is not removed here.
    onTouchEnd(ok, [action] {
      if (action) action();
    });
  }
  setLayoutText(panel, text);
}

namespace {

pf::Elem* makeSpinner(const char* file, const char* panelName) {
  pf::Elem* layer = pf::SceneFile::load(file);
  if (!layer) {
    LOGE("%s missing: no spinner", file);
    return nullptr;
  }
  pf::Elem* panel = layer->child(panelName);
  // A full turn is made of two half turns of two seconds each, repeated so often that it never
  // ends in practice. Without the image the layer is still returned, just without motion.
  if (pf::Elem* image = panel ? panel->child("Image_wait") : nullptr)
    image->run(pf::act::repeat(pf::act::sequence({pf::act::rotateTo(2, 180), pf::act::rotateTo(2, 360)}),
                               std::numeric_limits<uint32_t>::max()));
  return layer;
}

}  // namespace

void UIMenuLayer::showWait() {
  // The spinner is kept after closeWait() and only shown again. If its layout was missing, the
  // pointer is still null and the next call tries to load it again.
  if (m_waitLayer) {
    m_waitLayer->setVisible(true);
    return;
  }
  m_waitLayer = makeSpinner("WaitingLayer.csb", "Panel");
  if (m_waitLayer) addChild(m_waitLayer, 1);
}

void UIMenuLayer::closeWait() {
  if (m_waitLayer) m_waitLayer->setVisible(false);
}

void UIMenuLayer::showNetWait() {
  if (m_netWaitLayer) {
    m_netWaitLayer->setVisible(true);
    return;
  }
  // Has its own layer and pointer, so it can be shown and hidden independently of the spinner from
  // showWait().
  m_netWaitLayer = makeSpinner("WaitingLayer_0.csb", "Panel_1");
  if (m_netWaitLayer) addChild(m_netWaitLayer, 1);
}

void UIMenuLayer::closeNetWait() {
  if (m_netWaitLayer) m_netWaitLayer->setVisible(false);
}

// Save slots and screenshots: SaveSlots.cpp.

// --- UTF-8 -------------------------------------------------------------------------------------------------

namespace {
// Bytes of the character led by c; 0 for a byte that cannot lead one.
int leadBytes(unsigned char c) {
  if (c <= 0x7F) return 1;
  if (c >= 0xC0 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF7) return 4;
  // Reached for 0x80 to 0xBF, which only continue a character, and for 0xF8 and above.
  return 0;
}
}  // namespace

// Counts characters by their first bytes and skips the rest unchecked: the bytes 61 C3 A9 give 2.
// A byte that cannot lead a character makes the whole result 0, the same as for an empty text.
uint64_t UIMenuLayer::utf8_len(const std::string& text) {
  uint64_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    int n = leadBytes(static_cast<unsigned char>(text[i]));
    if (n == 0) return 0;
    ++count;
    i += static_cast<size_t>(n);  // a sequence cut off by the end still counts once
  }
  return count;
}

// Cuts length characters from character start on. For the bytes 61 C3 A9 62 with start 1 and
// length 1, begin is byte 1 and stop is byte 3, so C3 A9 is returned.
std::string UIMenuLayer::utf8_substr(const std::string& text, uint64_t start, uint64_t length) {
  if (length == 0 || text.empty()) return std::string();
  // The sum would wrap for a very large length, so it is capped at the maximum, which means "to
  // the end of the text".
  const uint64_t end = start > std::numeric_limits<uint64_t>::max() - length ? std::numeric_limits<uint64_t>::max()
                                                                              : start + length;
  size_t begin = std::string::npos, stop = text.size();
  uint64_t index = 0;
  size_t i = 0;
  while (i < text.size()) {
    int n = leadBytes(static_cast<unsigned char>(text[i]));
    // A bad byte before the end of the range empties the result; one after it is never seen,
    // because the loop stops at end.
    if (n == 0) return std::string();
    if (index == start) begin = i;
    if (index == end) {
      stop = i;
      break;
    }
    ++index;
    // Capped at the text size, so a character cut off at the end finishes the loop.
    i = std::min(text.size(), i + static_cast<size_t>(n));
  }
  // start lies at or beyond the number of characters, so there is nothing to return.
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, stop - begin);
}
