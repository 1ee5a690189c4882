/*
 * Runs the pad editor bar: opening it normally puts the pad into edit mode, and its buttons and
 * boxes change the pad through the UILayer, while the menu layer supplies tips, dialogs and the
 * way back. Widget events arrive in touchEvent and checkEvent, which dispatch mostly on the
 * widget's name, so the names in the scene files must match the strings here. The stick-style
 * chooser and the combination-key editor are loaded on first use and afterwards only hidden or
 * shown. Ok and Cancel both end edit mode first and then call openMenu, which removes this panel.
 */
#include "controller/OperSettingLayer.h"

#include <android/log.h>

#include <cstdio>
#include <cstdlib>

#include "controller/UILayer.h"
#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

using pf::ui::PushButton;
using pf::ui::Toggle;
using pf::ui::Widget;

namespace {

EmuConfig* config() { return EmuManager::Instance()->getEmuConfig(); }

// Without a config each key reads as "false", the same value that hides a button, so callers need
// no null check of their own.
std::string emulatorValue(const std::string& key) {
  return config() ? config()->getString("emulator", key) : std::string("false");
}

// An empty value or "false" selects the fallback; other text is taken as the scene's file name.
std::string sceneName(const std::string& key, const char* fallback) {
  std::string v = emulatorValue(key);
  return v.empty() || v == "false" ? std::string(fallback) : v;
}

pf::Size windowSize() { return pf::Loop::get().display().windowSize(); }

const char* const kBoxes[] = {"CheckBox_Size", "CheckBox_Alpha", "CheckBox_key", "CheckBox_Rock",
                              "CheckBox_zelk", "CheckBox_mode",  "CheckBox_Visible"};

}  // namespace

OperSettingLayer* OperSettingLayer::create(UIMenuLayer* menuLayer, UILayer* uiLayer) {
  return pf::make<OperSettingLayer>(menuLayer, uiLayer);
}

// The shared touch dispatcher was given this listener and its lambdas hold this, so it has to be
// taken out before the object goes. It is still null when init failed early.
OperSettingLayer::~OperSettingLayer() {
  if (m_listener) pf::Touches::shared().remove(m_listener);
}

Toggle* OperSettingLayer::box(const std::string& name) const {
  auto it = m_boxes.find(name);
  return it == m_boxes.end() ? nullptr : it->second;
}

// Takes the unchecked result of find: a null or a non-widget element fails the cast and is
// skipped, so a scene that lacks a button simply goes without it.
void OperSettingLayer::bindButton(pf::Elem* e) {
  auto* w = dynamic_cast<Widget*>(e);
  if (!w) return;
  w->setTouchEnabled(true);
  w->setTouchHandler([this](Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
}

void OperSettingLayer::bindBox(pf::Elem* e) {
  auto* t = dynamic_cast<Toggle*>(e);
  if (!t) return;
  t->setTouchEnabled(true);
  t->setToggleHandler([this](Toggle* s, pf::ui::ToggleEvent ev) { checkEvent(s, ev == pf::ui::ToggleEvent::Selected); });
}

// The format carries one %d for the level: "alpha_%d" with level 3 looks up "alpha_3" in the
// prompt section. Without a config the text is empty.
std::string OperSettingLayer::promptText(const char* format, int level) const {
  char key[32];
  std::snprintf(key, sizeof key, format, level);
  return config() ? config()->getString("prompt", key) : std::string();
}

float OperSettingLayer::rootHeight() const { return m_root ? m_root->contentSize().height : 0.f; }

bool OperSettingLayer::init(UIMenuLayer* menuLayer, UILayer* uiLayer) {
  // Both layers are used without a check in the rest of the class, so init refuses to go on unless
  // it has them.
  if (!pf::Elem::init() || !menuLayer || !uiLayer) return false;
  m_menuLayer = menuLayer;
  m_uiLayer = uiLayer;
  EmuManager* mgr = EmuManager::Instance();
  m_fromChat = mgr->m_padEditFromChat;
  // The scene comes first: a panel that cannot be built leaves the pad as it was.
  const std::string scene = sceneName("OperSettingLayer", "OperSettingLayer.csb");
  m_root = pf::SceneFile::load(scene);
  if (!m_root) {
    LOGE("OperSettingLayer: scene %s missing", scene.c_str());
    return false;
  }
  // On the chat path edit mode is not started here, which is why onExit has none to end in that
  // case.
  if (!m_fromChat) m_uiLayer->setKeyPad(true, false);
  addChild(m_root);
  setContentSize(windowSize());
  const pf::Size win = windowSize();
  const int h = int(rootHeight());
  // A window 854 high has its own placement: a root 100 high goes to 740 - 50 = 690. Otherwise the
  // root sits its own height below the window's top, plus 1: 720 and 100 give 621.
  if (int(win.height) == 854) {
    m_root->setPosition(m_root->position().x, float(740 - h / 2));
  } else {
    m_root->setPosition(m_root->position().x, win.height - float(h) + 1);
  }

  for (const char* n : {"Button_Ok", "Button_Cancel", "Button_Recover", "Button_Compose", "Button_Rock", "Button_Up",
                        "Button_Down", "Button_Alpha_Add", "Button_Alpha_Sub", "Button_Size_Add", "Button_Size_Sub",
                        "Button_Size_Show", "Button_Size_Hidden", "Button_turbo_on", "Button_turbo_off"})
    bindButton(m_root->find(n));
  // Only boxes the scene really holds enter the map, so box() returns null for the others and its
  // callers test for that.
  for (const char* n : kBoxes) {
    auto* t = dynamic_cast<Toggle*>(m_root->find(n));
    if (!t) continue;
    m_boxes[n] = t;
    bindBox(t);
  }
  m_sizePanel = m_root->find("Image_Size_Bg");
  m_alphaPanel = m_root->find("Image_Alpha_Bg");
  m_visiblePanel = m_root->find("Image_Visible_Bg");
  // The turbo panel is searched for inside CheckBox_key, under a name taken from the
  // configuration. If that is unset the pointer stays null and the steps that show or hide the
  // panel skip it.
  if (Toggle* key = box("CheckBox_key")) {
    const std::string turboName = emulatorValue("OperKeySetting");
    if (turboName != "false" && !turboName.empty()) m_turboPanel = key->find(turboName);
  }
  m_alphaText = dynamic_cast<pf::ui::Caption*>(m_root->find("Text_alpha"));
  m_sizeText = dynamic_cast<pf::ui::Caption*>(m_root->find("Text_size"));

  // Buttons hidden or moved by the configuration.
  pf::Vec2 spare(0, 0);
  // spare is the slot a hidden button leaves free, with (0, 0) meaning none. If the key box is
  // hidden, a visible compose button moves into its place and passes its own old place on to the
  // rock button. If compose is hidden too, spare still holds the key box's place and the rock
  // button goes there.
  pf::Elem* keyBox = box("CheckBox_key");
  pf::Elem* compose = m_root->find("Button_Compose");
  pf::Elem* rock = m_root->find("Button_Rock");
  if (keyBox && (emulatorValue("OperKey") == "false" || !m_uiLayer->isSetAuto())) {
    keyBox->setVisible(false);
    spare = keyBox->position();
  }
  if (compose) {
    if (emulatorValue("Button_Compose") == "false") {
      compose->setVisible(false);
      if (spare == pf::Vec2(0, 0)) spare = compose->position();
    } else {
      compose->setVisible(true);
      if (!(spare == pf::Vec2(0, 0))) {
        pf::Vec2 old = compose->position();
        compose->setPosition(spare);
        spare = old;
      }
    }
  }
  if (rock) {
    if (emulatorValue("Button_Rock") == "false") {
      rock->setVisible(false);
    } else {
      rock->setVisible(true);
      if (!(spare == pf::Vec2(0, 0))) rock->setPosition(spare);
    }
  }
  // From this panel the combination keys are reached only through the chat panel's pad button.
  if (compose) compose->setVisible(false);

  for (pf::Elem* p : {m_sizePanel, m_alphaPanel, m_visiblePanel})
    if (p) p->setVisible(false);
  if (keyBox)
    if (pf::Elem* t = keyBox->find("Image_Visible_Bg_trubo")) t->setVisible(false);

  m_menuLayer->showBlur(false);
  // The level is read from the pad before setAlpha writes it back, so the caption starts out
  // right. The write also brings the opacity to the exact value of a level: 230 reads as level 5
  // and is set to 255.
  m_alphaLevel = getAlpha();
  setAlpha(m_alphaLevel);
  m_sizeLevel = getSize();

  // This listener claims only touches that start inside the visible stick-style list and passes
  // their moves and ends on to it. m_rockList is null until the chooser is first built, so before
  // that no touch is claimed.
  m_listener = pf::TouchListener::oneByOne();
  m_listener->swallow = true;
  m_listener->onBegan = [this](pf::Touch* t, pf::TouchEvent*) {
    return m_rockList && m_rockList->visibleInTree() && m_rockList->worldBox().contains(t->location);
  };
  m_listener->onMoved = [this](pf::Touch* t, pf::TouchEvent*) {
    if (m_rockList) m_rockList->touchMoved(t);
  };
  m_listener->onEnded = m_listener->onCancelled = [this](pf::Touch* t, pf::TouchEvent*) {
    if (m_rockList) m_rockList->touchEnded(t);
  };
  pf::Touches::shared().addFixed(m_listener, 1, this);

  m_tips = pf::SceneFile::load("OperTipsLayer.csb");
  if (m_tips) {
    addChild(m_tips, 1);
    if (pf::Elem* close = m_tips->find("Button_tip_close")) bindButton(close);
  } else {
    LOGE("OperSettingLayer: OperTipsLayer.csb missing; no tips");
  }

  // From chat only the combination-key editor is shown. The pause command pushed with 1 here is
  // matched by the one closeCompose pushes with 0.
  if (m_fromChat) {
    m_root->setVisible(false);
    if (m_tips) m_tips->setVisible(false);
    mgr->pushCmd(EMU_CMD_PAUSE, 1);
    showCompose();
  }
  return true;
}

// The isEditing test keeps this from following a save or cancel that has already ended edit mode,
// and onStage keeps it from reaching a pad layer that has left the stage.
void OperSettingLayer::onExit() {
  // Closed some other way than save or cancel (the menu rebuilt under it): the edit mode ends unsaved.
  if (!m_fromChat && m_uiLayer && m_uiLayer->onStage() && m_uiLayer->isEditing()) m_uiLayer->setKeyPad(false, false);
  pf::Elem::onExit();
}

// ---------------------------------------------------------------- main widgets

void OperSettingLayer::touchEvent(Widget* w, pf::TouchPhase type) {
  // Only the end of a touch counts, so a press acts once, on release.
  if (type != pf::TouchPhase::Ended || !w) return;
  const std::string n = w->name();
  const bool external = m_menuLayer->isBlueToothPad();
  if (n == "Button_Ok") {
    // Edit mode has to end before openMenu, because that call removes this panel. The second
    // argument is what separates saving here from cancelling below.
    m_uiLayer->setKeyPad(false, true);
    m_menuLayer->openMenu();  // removes this panel: nothing below may touch it
  } else if (n == "Button_Cancel") {
    m_uiLayer->setKeyPad(false, false);
    m_menuLayer->openMenu();
  } else if (n == "Button_Recover") {
    if (external) {
      m_menuLayer->showTips(153);
    } else {
      // The dialog's action finds the panel again: it may be gone by the time the player answers.
      m_menuLayer->showDialog(7, [] {
        UIMenuLayer* hub = UIMenuLayer::running();
        if (auto* self = hub ? dynamic_cast<OperSettingLayer*>(hub->m_module) : nullptr) self->onResetPadConfirmed();
      });
    }
  } else if (n == "Button_Compose") {
    if (external) m_menuLayer->showTips(153);
    else showCompose();
  } else if (n == "Button_Rock") {
    if (external) m_menuLayer->showTips(153);
    else showRockStyle();
  } else if (n == "Button_Up") {
    moveUp();
  } else if (n == "Button_Down") {
    moveDown();
  } else if (n == "Button_Alpha_Add") {
    if (m_alphaLevel < 5) ++m_alphaLevel;
    setAlpha(m_alphaLevel);
  } else if (n == "Button_Alpha_Sub") {
    if (m_alphaLevel > 1) --m_alphaLevel;
    setAlpha(m_alphaLevel);
  } else if (n == "Button_Size_Add") {
    // m_sizeLevel stays within 1 to 5 and serves the caption; the pad is handed the signed step
    // rather than the level.
    if (m_sizeLevel < 5) ++m_sizeLevel;
    setSize(0.1f);
  } else if (n == "Button_Size_Sub") {
    if (m_sizeLevel > 1) --m_sizeLevel;
    setSize(-0.1f);
  } else if (n == "Button_Size_Show") {
    setVisible(true, false);
  } else if (n == "Button_Size_Hidden") {
    setVisible(false, false);
  } else if (n == "Button_turbo_on") {
    selectKeySetting(true);
  } else if (n == "Button_turbo_off") {
    selectKeySetting(false);
  } else if (n == "Button_tip_close") {
    if (m_tips) m_tips->setVisible(false);
  } else if (n == "Button_Close_1") {
    closeRockStyle();
  } else if (n == "Button_Save_1") {
    // closeRockStyle hides the layer and leaves the marks alone, so the loop can still find the
    // chosen one afterwards.
    closeRockStyle();
    for (int i = 1; i <= 5; ++i) {
      if (m_rockMarks[i - 1] && m_rockMarks[i - 1]->visible()) {
        m_uiLayer->setRockerStyle(i);
        break;
      }
    }
  } else if (n.size() == 7 && n.compare(0, 6, "Image_") == 0 && n[6] >= '1' && n[6] <= '5') {
    // Image_1 to Image_5 carry the tags 0 to 4 given in showRockStyle, so Image_3 arrives as index
    // 2 and reaches the pad as style 3.
    setRockStyle(w->tag());
  } else if (n == "Button_save") {
    // The masks are handed over before closing, since on the chat path closeCompose ends in
    // openMenu and this panel is gone after it.
    m_uiLayer->setCombinationKey(m_composeKeys);
    closeCompose();
  } else if (n == "Button_close") {
    closeCompose();
  }
}

void OperSettingLayer::checkEvent(Toggle* t, bool on) {
  if (!t) return;
  const std::string n = t->name();
  // The four combination boxes are recognised by pointer and act as radio buttons: whichever way
  // the tapped box switched, selectComposeKey selects it again, so one of them stays chosen.
  for (int i = 0; i < 4; ++i)
    if (t == m_composeBoxes[i]) {
      selectComposeKey(t->tag(), true);
      return;
    }
  // A box that was just switched on is switched off again, so that it does not look as if its
  // sub-panel were open.
  if (m_menuLayer->isBlueToothPad()) {
    m_menuLayer->showTips(153);
    if (on) t->setSelected(false);
    return;
  }
  // The hint sits where the sub-panels open: it goes once the player uses them.
  if (m_tips) m_tips->setVisible(false);
  if (n == "CheckBox_Size") openSizeSetting(on);
  else if (n == "CheckBox_Alpha") openAlphaSetting(on);
  else if (n == "CheckBox_key") openKeySetting(on);
  else if (n == "CheckBox_Rock") openRockSetting(on);
  else if (n == "CheckBox_Visible") openVisibleSetting(on);
}

// ---------------------------------------------------------------- sub-panels

void OperSettingLayer::closeSettingPanel() {
  // Hiding all the sub-panels and clearing their boxes is what makes them exclusive. The open
  // methods call this first and select their own box afterwards; the other order would clear the
  // new selection.
  for (pf::Elem* p : {m_sizePanel, m_alphaPanel, m_turboPanel, m_visiblePanel})
    if (p) p->setVisible(false);
  for (const char* n : {"CheckBox_Size", "CheckBox_Alpha", "CheckBox_key", "CheckBox_Visible"})
    if (Toggle* t = box(n)) t->setSelected(false);
}

void OperSettingLayer::openSizeSetting(bool on) {
  if (on) {
    closeSettingPanel();
    if (Toggle* t = box("CheckBox_Size")) t->setSelected(true);
  }
  if (m_sizePanel) m_sizePanel->setVisible(on);
}

void OperSettingLayer::openAlphaSetting(bool on) {
  if (on) {
    closeSettingPanel();
    if (Toggle* t = box("CheckBox_Alpha")) t->setSelected(true);
  }
  if (m_alphaPanel) m_alphaPanel->setVisible(on);
  // Opacity applies to the whole pad.
  m_uiLayer->setEditButtonCheeks();
  m_uiLayer->removeEditButton();
}

void OperSettingLayer::openKeySetting(bool on) {
  if (on) {
    // Turbo needs a chosen element other than the rocker. Without one the box is cleared and the
    // method leaves before anything else changes; with one, the on and off buttons are set from
    // that element's state before the panel appears.
    if (!m_uiLayer->hasChooseNode() || m_uiLayer->getChooseNodeName() == "rocker_bg") {
      m_menuLayer->showTips(168);
      if (Toggle* t = box("CheckBox_key")) t->setSelected(false);
      return;
    }
    setTurboMenuVisible(m_uiLayer->getTurbo(m_uiLayer->getChooseNodeName()));
    closeSettingPanel();
    if (Toggle* t = box("CheckBox_key")) t->setSelected(true);
  }
  if (m_turboPanel) m_turboPanel->setVisible(on);
}

void OperSettingLayer::openVisibleSetting(bool on) {
  if (on) {
    if (!m_uiLayer->hasChooseNode()) {
      m_menuLayer->showTips(168);
      if (Toggle* t = box("CheckBox_Visible")) t->setSelected(false);
      return;
    }
    closeSettingPanel();
    if (Toggle* t = box("CheckBox_Visible")) t->setSelected(true);
    // Runs the element's present visibility through setVisible so that the show and hide buttons
    // match it; the pad just gets its own value back.
    setVisible(m_uiLayer->getButtonVisibleType(), false);
  }
  if (m_visiblePanel) m_visiblePanel->setVisible(on);
}

void OperSettingLayer::openRockSetting(bool on) {
  if (!on) return;
  closeSettingPanel();
  if (Toggle* t = box("CheckBox_Rock")) t->setSelected(true);
}

void OperSettingLayer::closeTurboSetting() {
  if (Toggle* t = box("CheckBox_key")) t->setSelected(false);
  if (m_turboPanel) m_turboPanel->setVisible(false);
}

// Sets only which of the two buttons looks selected, one being the opposite of the other. It
// neither shows the panel nor changes the pad's turbo; selectKeySetting does the latter.
void OperSettingLayer::setTurboMenuVisible(bool on) {
  if (auto* b = dynamic_cast<PushButton*>(m_root->find("Button_turbo_on"))) b->setSelected(on);
  if (auto* b = dynamic_cast<PushButton*>(m_root->find("Button_turbo_off"))) b->setSelected(!on);
}

// This two-argument form acts on the pad element being edited, not on this panel, whose own
// visibility is the one-argument setVisible from pf::Elem.
void OperSettingLayer::setVisible(bool visible, bool turboOn) {
  if (auto* b = dynamic_cast<PushButton*>(m_root->find("Button_Size_Show"))) b->setSelected(visible);
  if (auto* b = dynamic_cast<PushButton*>(m_root->find("Button_Size_Hidden"))) b->setSelected(!visible);
  m_uiLayer->setButtonVisibleType(visible);
  setTurboMenuVisible(turboOn);
}

void OperSettingLayer::selectKeySetting(bool on) {
  setTurboMenuVisible(on);
  if (m_uiLayer->hasChooseNode()) {
    m_uiLayer->setTurbo(on);
  } else {
    m_menuLayer->showTips(168);
    if (Toggle* t = box("CheckBox_key")) t->setSelected(false);
  }
}

// ---------------------------------------------------------------- levels

int OperSettingLayer::getAlpha() {
  // Reverses setAlpha's level * 50 + 5: level 3 sets 155, and 5 - 100 / 50 gives 3 back. Integer
  // division lifts values in between to the next level, so 156 gives 5 - 99 / 50 = 4. An opacity
  // of 0 works out as level 0 and is raised to 1.
  int level = 5 - (255 - m_uiLayer->getButtonAlpha()) / 50;
  return level < 1 ? 1 : level > 5 ? 5 : level;
}

void OperSettingLayer::setAlpha(int level) {
  // The caption comes from m_alphaLevel, so callers update that first. The pad receives 55 at
  // level 1 and 255 at level 5.
  if (m_alphaText) m_alphaText->setText(promptText("alpha_%d", m_alphaLevel));
  m_uiLayer->setButtonAlpha(level * 50 + 5);
}

int OperSettingLayer::getSize() {
  float s = m_uiLayer->getButtonScale();
  if (s < 0.8f) s = 0.8f;
  if (s > 1.2f) s = 1.2f;
  char text[16];
  // Rounding to one decimal removes float noise before steps are counted. Measuring from 0.95 then
  // puts each result half a step away from a whole number, so the cut to int is stable: 0.8 gives
  // 1.5 and level 1, 1.0 gives 3.5 and level 3, 1.2 gives 5.5 and level 5.
  std::snprintf(text, sizeof text, "%0.1f", double(s));
  const double d = std::atof(text);
  int level = d > 1 ? int((d - 0.95) / 0.1 + 3) : int(3 - (0.95 - d) / 0.1);
  return level < 1 ? 1 : level > 5 ? 5 : level;
}

void OperSettingLayer::setSize(float delta) {
  // The caption reads m_sizeLevel, which the caller has already changed. Unlike setAlpha, which
  // sends an absolute value, this sends the pad a relative step.
  if (m_sizeText) {
    m_sizeText->setText(promptText("size_%d", m_sizeLevel));
    m_sizeText->setVisible(false);
  }
  m_uiLayer->setButtonScale(delta);
}

// Reads both levels back from the pad and clears the four masks held here; it writes nothing to
// the pad.
void OperSettingLayer::reset() {
  m_sizeLevel = getSize();
  if (m_sizeText) m_sizeText->setText(promptText("size_%d", m_sizeLevel));
  m_alphaLevel = getAlpha();
  if (m_alphaText) m_alphaText->setText(promptText("alpha_%d", m_alphaLevel));
  for (int32_t& k : m_composeKeys) k = 0;
}

// reset comes last because it reads size and opacity from the pad, which must have its settings
// restored by then.
void OperSettingLayer::onResetPadConfirmed() {
  m_uiLayer->resetPadSetting();
  m_uiLayer->setKeyPad(true, false);
  reset();
}

// ---------------------------------------------------------------- sliding

void OperSettingLayer::moveUp() {
  closeSettingPanel();
  const pf::Size win = windowSize();
  const float h = rootHeight();
  // With a window 720 high and a root 100 high, the root goes to y = 720 here and to 620 in
  // moveDown. A window 854 high has its own figures: 720 + 50 + 5 = 775 here and 720 - 50 + 30 =
  // 700 there.
  const float y = int(win.height) == 854 ? 720 + h * 0.5f + 5 : win.height;
  // Stopping the current motion first keeps two moves from pulling the root to different places
  // when Up and Down are tapped in quick succession.
  m_root->stopAllMotions();
  m_root->run(pf::act::moveTo(0.1f, pf::Vec2(m_root->position().x, y)));
  if (pf::Elem* d = m_root->find("Button_Down")) d->setVisible(true);
  if (pf::Elem* u = m_root->find("Button_Up")) u->setVisible(false);
}

void OperSettingLayer::moveDown() {
  const pf::Size win = windowSize();
  const float h = rootHeight();
  const float y = int(win.height) == 854 ? 720 - h * 0.5f + 30 : win.height - h;
  m_root->stopAllMotions();
  m_root->run(pf::act::moveTo(0.1f, pf::Vec2(m_root->position().x, y)));
  if (pf::Elem* d = m_root->find("Button_Down")) d->setVisible(false);
  if (pf::Elem* u = m_root->find("Button_Up")) u->setVisible(true);
}

// ---------------------------------------------------------------- stick style

void OperSettingLayer::showRockStyle() {
  if (m_rockLayer) {
    m_rockLayer->setVisible(true);
  } else {
    m_rockLayer = pf::SceneFile::load("OperRockLayer.csb");
    if (!m_rockLayer) {
      LOGE("OperSettingLayer: OperRockLayer.csb missing; no stick styles");
      return;
    }
    addChild(m_rockLayer, 1);
    pf::Elem* panel = m_rockLayer->find("Panel");
    if (panel) {
      bindButton(panel->find("Button_Close_1"));
      bindButton(panel->find("Button_Save_1"));
      m_rockList = dynamic_cast<pf::ui::Scroller*>(panel->find("ScrollView"));
    }
    if (m_rockList) {
      m_rockList->setClipChildren(true);
      const std::string name = sceneName("RockContainer", "OperRockContainer.csb");
      if (pf::Elem* content = pf::SceneFile::load(name)) {
        m_rockList->addChild(content);
        m_rockList->setInnerSize(content->contentSize());
        // Names count from 1 while the array and the tags count from 0; the tag is what touchEvent
        // passes to setRockStyle.
        for (int i = 1; i <= 5; ++i) {
          m_rockMarks[i - 1] = content->find("Image_choose_" + std::to_string(i));
          if (m_rockMarks[i - 1]) m_rockMarks[i - 1]->setVisible(false);
          if (pf::Elem* image = content->find("Image_" + std::to_string(i))) {
            image->setTag(i - 1);
            bindButton(image);
          }
        }
      } else {
        LOGE("OperSettingLayer: stick-style list %s missing", name.c_str());
      }
    }
  }
  // Opening the chooser only shows the current style; nothing is applied or saved until a style is chosen.
  for (pf::Elem* m : m_rockMarks) {
    if (!m) break;
    m->setVisible(false);
  }
  const int style = m_uiLayer->getRockStyle();
  // The range test guards the array index: a style of 0, for one, selects no mark.
  if (style >= 1 && style <= 5 && m_rockMarks[style - 1]) m_rockMarks[style - 1]->setVisible(true);
}

// Takes an index from 0 to 4 and applies the style to the pad at once, as index + 1. Button_Save_1
// later passes the marked style on again.
void OperSettingLayer::setRockStyle(int index) {
  if (index < 0 || index > 4) return;
  for (pf::Elem* m : m_rockMarks) {
    if (!m) break;
    m->setVisible(false);
  }
  if (m_rockMarks[index]) m_rockMarks[index]->setVisible(true);
  m_uiLayer->setRockerStyle(index + 1);
}

void OperSettingLayer::closeRockStyle() {
  if (m_rockLayer) m_rockLayer->setVisible(false);
}

// ---------------------------------------------------------------- combination keys

void OperSettingLayer::showCompose() {
  // Later openings reuse the built layer and put the selection back on the first of the four keys.
  if (m_composeLayer) {
    m_composeLayer->setVisible(true);
    selectComposeKey(0, true);
    return;
  }
  uint32_t keys[4] = {0, 0, 0, 0};
  m_uiLayer->getCombinationKey(keys);
  for (int i = 0; i < 4; ++i) m_composeKeys[i] = int32_t(keys[i]);
  m_composeLayer = pf::SceneFile::load("ComposeKeySettingLayer.csb");
  if (!m_composeLayer) {
    LOGE("OperSettingLayer: ComposeKeySettingLayer.csb missing; no combination keys");
    return;
  }
  addChild(m_composeLayer, 1);
  for (const char* n : {"Button_close", "Button_reset", "Button_save"}) bindButton(m_composeLayer->find(n));
  for (int i = 0; i < 4; ++i) {
    auto* t = dynamic_cast<Toggle*>(m_composeLayer->find("CheckBox_F" + std::to_string(i + 1)));
    m_composeBoxes[i] = t;
    if (!t) continue;
    t->setTag(i);
    bindBox(t);
  }
  m_composeList = dynamic_cast<pf::ui::Scroller*>(m_composeLayer->find("scrollView_btn"));
  pf::Elem* tmpl = m_composeLayer->find("CheckBox_1");
  const int n = m_uiLayer->getButtonCount();
  if (m_composeList) {
    m_composeList->setClipChildren(true);
    for (int i = 0; i < n; ++i) {
      buttonAttr* rec = m_uiLayer->getButtonByIndex(i);
      if (!rec) continue;
      std::string normal, pressed;
      // A record without an imageName falls back on its own name: a record named "X" would use
      // X.png and, for the pressed state, X_P.png.
      if (!rec->imageName.empty()) {
        normal = rec->imageName + ".png";
        pressed = rec->imageName_2 + ".png";
      } else {
        normal = rec->name + ".png";
        pressed = rec->name + "_P.png";
      }
      PushButton* item = PushButton::create(normal, pressed, normal);
      if (!item) continue;
      item->setAnchor(pf::Vec2(0.5f, 0.5f));
      m_composeList->addChild(item, 10);
      item->setVisible(true);
      item->setTouchEnabled(true);
      item->setBright(true);
      // Brings each item to the width of the scene's CheckBox_1: a template 60 wide and an item
      // 120 wide give a scale of 0.5. The width test prevents a division by zero.
      if (tmpl && item->contentSize().width > 0) item->setScale(tmpl->contentSize().width / item->contentSize().width);
      item->setName("Button_" + std::to_string(i + 1));
      // The tag keeps the record's index. Missing records and failed images are skipped above, so
      // an item's position in m_composeItems can differ from it, and later lookups must go by the
      // tag.
      item->setTag(i);
      item->setOpacity(255);
      item->setTouchHandler([this](Widget* s, pf::TouchPhase p) { setOnExitCallback(s, p); });
      m_composeItems.push_back(item);
    }
    const int count = int(m_composeItems.size());
    if (count > 0) {
      const pf::Size first = m_composeItems[0]->contentSize();
      const int h0 = int(first.height), w0 = int(first.width);
      const float listW = m_composeList->contentSize().width;
      // More than six items scroll: seven items 80 high get an inner height of (7 / 3 + 1) * 82 =
      // 246. For six or fewer the list itself is resized to two rows, 2 * 85 = 170, and six items
      // get an inner height of 170 as well.
      if (count > 6) {
        m_composeList->setInnerSize(pf::Size(listW, float((count / 3 + 1) * (h0 + 2))));
      } else {
        m_composeList->setContentSize(pf::Size(listW, float((h0 + 5) * 2)));
        m_composeList->setInnerSize(pf::Size(listW, float((count / 3) * (h0 + 5))));
      }
      const int H = int(m_composeList->innerSize().height);
      for (int i = 0; i < count; ++i) {
        // Items fill three columns from the top. With items 80 by 80 and H = 246, index 4 is in
        // the second column and second row: x = 85 * 2 = 170 and y = 246 - 40 - 80 = 126. Three
        // items or fewer form one row at half the height.
        const float x = float((w0 + 5) * (i % 3 + 1));
        const float y = count <= 3 ? float(H / 2) : float(H) - h0 * 0.5f - float((i / 3) * h0);
        m_composeItems[size_t(i)]->setPosition(x, y);
      }
    }
  }
  for (const char* name : {"Button_up", "Button_down"}) {
    pf::Elem* b = m_composeLayer->find(name);
    if (!b) continue;
    // Fewer than seven pad buttons need no scrolling, so the scene's two scroll buttons are
    // removed.
    if (n < 7) {
      b->removeFromParent(true);
    } else if (auto* w = dynamic_cast<Widget*>(b)) {
      w->setTouchEnabled(true);
      w->setTouchHandler([this](Widget* s, pf::TouchPhase p) { onUDButtonTouch(s, p); });
    }
  }
  // Has to follow the building of boxes and items, because it selects the first box and marks the
  // items from the first mask.
  selectComposeKey(0, true);
}

void OperSettingLayer::onUDButtonTouch(Widget* w, pf::TouchPhase type) {
  if (type != pf::TouchPhase::Ended || !w || !m_composeList) return;
  if (w->name() == "Button_up") m_composeList->scrollToBottom(0.5f, true);
  else if (w->name() == "Button_down") m_composeList->scrollToTop(0.5f, false);
}

// Makes one of the four masks current and redraws the marks from it: an item is marked when its
// record's mask shares a bit with that mask. A missing record counts as 0 and stays unmarked.
void OperSettingLayer::selectComposeKey(int index, bool) {
  if (index < 0 || index > 3) return;
  m_composeIndex = index;
  for (Toggle* t : m_composeBoxes)
    if (t) t->setSelected(false);
  if (m_composeBoxes[index]) m_composeBoxes[index]->setSelected(true);
  for (size_t i = 0; i < m_composeItems.size(); ++i) {
    buttonAttr* rec = m_uiLayer->getButtonByIndex(m_composeItems[i]->tag());
    const int32_t mask = rec ? rec->mask : 0;
    setButtonChooseStyle(m_composeItems[i], (m_composeKeys[index] & mask) != 0);
  }
}

// Despite its name this is the touch handler of the items in the combination list; a finished
// touch toggles that item's key.
void OperSettingLayer::setOnExitCallback(Widget* w, pf::TouchPhase type) {
  if (type != pf::TouchPhase::Ended || !w) return;
  setComposeKey(w->tag());
}

void OperSettingLayer::setComposeKey(int tag) {
  buttonAttr* rec = m_uiLayer->getButtonByIndex(tag);
  if (!rec) return;
  const int32_t mask = rec->mask;
  LOGE("setComposekey index == %d,vaule = %d", tag, int(mask));
  PushButton* item = nullptr;
  for (PushButton* b : m_composeItems)
    if (b->tag() == tag) item = b;
  int32_t& keys = m_composeKeys[m_composeIndex];
  // Toggles the button's bits in the current mask: 5 with a button mask of 4 becomes 1, and a
  // second tap makes it 5 again. The change stays in m_composeKeys until Button_save hands it to
  // the pad.
  if (keys & mask) {
    if (item) setButtonChooseStyle(item, false);
    keys &= ~mask;
  } else {
    if (item) setButtonChooseStyle(item, true);
    keys |= mask;
  }
}

void OperSettingLayer::setButtonChooseStyle(PushButton* item, bool on) {
  if (!item || !m_composeList) return;
  // Marks are found by item name, so the names must be unique, as the numbering in showCompose
  // makes them. Asking for a state the item already has changes nothing, so no second mark is
  // stacked on the first.
  auto it = m_selectMarks.find(item->name());
  if (on && it == m_selectMarks.end()) {
    pf::Pic* mark = pf::Pic::create("btn_select_ture.png");
    if (!mark) return;
    mark->setName("selecter");
    m_composeList->addChild(mark, item->localZ() + 1);
    const pf::Size c = item->contentSize();
    // The mark is a sibling of the item, not its child, so its place is worked out from the
    // item's: an item 80 by 90 gets it 20 to the right of its position and 30 below.
    mark->setPosition(item->position().x + c.width * 0.25f, item->position().y - c.height / 3);
    m_selectMarks[item->name()] = mark;
  } else if (!on && it != m_selectMarks.end()) {
    it->second->removeFromParent(true);
    // The entry goes together with the mark, so the map keeps no pointer to a removed element and
    // the next selection creates a new one.
    m_selectMarks.erase(it);
  }
}

void OperSettingLayer::closeCompose() {
  if (m_composeLayer) m_composeLayer->setVisible(false);
  // Opened from the bar, the editor is only hidden. On the chat path closing it ends the whole
  // panel, so the pause is lifted and the session's flag cleared before openMenu removes this
  // object.
  if (!m_fromChat) return;
  EmuManager* mgr = EmuManager::Instance();
  mgr->pushCmd(EMU_CMD_PAUSE, 0);
  mgr->m_padEditFromChat = false;
  m_uiLayer->setKeyPad(false, true);
  m_menuLayer->openMenu();  // removes this panel
}
