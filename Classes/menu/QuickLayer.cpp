/*
 * Builds the quick bar from a scene file, decides which buttons it shows and turns taps into calls
 * on the hub. init loads and wires the scene, takes over the stored settings, then filters the two
 * button lists before laying each of them out, because the layouts work on what the filters leave.
 * After that, touches arrive in two ways: the panel listener toggles the bar through move, while
 * the widgets report to touchEvent or checkEvent. m_up changes as soon as a slide starts; raising
 * pauses the game at once, but lowering resumes it when the slide has ended.
 */
#include "menu/QuickLayer.h"

#include <android/log.h>

#include <algorithm>
#include <cstdlib>

#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "engine/ui/widget.h"
#include "menu/Overlays.h"
#include "menu/SlotFiles.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"

// The hub's tag, so the bar's log lines appear among those of the hub.
#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

using pf::ui::PushButton;
using pf::ui::Toggle;
using pf::ui::Widget;

namespace {

// A missing configuration reads as "false", the text callers also test for as unset or switched
// off; atoi turns it into 0.
std::string value(const char* section, const std::string& key) {
  EmuConfig* c = EmuManager::Instance()->getEmuConfig();
  return c ? c->getString(section, key) : std::string("false");
}

// The order here is the order on screen, since countButtons appends in list order.
// layoutMenuButtons reckons with at most seven entries.
const std::vector<std::string> kMenuButtons = {"Button_social",   "Button_record", "Button_select",  "Button_zuobi",
                                               "Button_graphics", "Button_power",  "Button_operator"};
// The order also decides the paging: the first six buttons that stay visible fill the first page,
// the rest the second. Eleven names therefore need no more than two pages.
const std::vector<std::string> kPlainProcess = {
    "Button_Fast_Read", "Button_Exit",  "Button_Restart", "Button_change",    "Button_Voice",         "Button_Speed",
    "Button_shots",     "Button_bios",  "Button_Fast_Save", "Button_Shake", "Button_Psp_NetVisible"};
const std::vector<std::string> kOnlineProcess = {
    "Button_Fast_Read", "Button_Exit",  "Button_Restart", "Button_Fast_Save", "Button_Voice", "Button_Shake",
    "Button_Speed",     "Button_shots", "Button_bios",    "Button_change",    "Button_Psp_NetVisible"};

// The remaining widgets keep their order, and a widget that is not in the list changes nothing.
void remove(std::vector<Widget*>* list, Widget* w) { list->erase(std::remove(list->begin(), list->end(), w), list->end()); }

}  // namespace

QuickLayer* QuickLayer::create(UIMenuLayer* hub) { return pf::make<QuickLayer>(hub); }

QuickLayer::~QuickLayer() {
  // The listener's callbacks hold this, so it has to be taken out before the layer goes. It is
  // null when init stopped early or the scene has no "Panel".
  if (m_listener) pf::Touches::shared().remove(m_listener);
}

// Null when there is no bar yet, the name is not found or the element is not a Widget, so callers
// test the result.
Widget* QuickLayer::widget(const std::string& name) const {
  if (!m_bar) return nullptr;
  pf::Elem* e = m_bg ? m_bg->find(name) : nullptr;
  if (!e) e = m_bar->find(name);
  return dynamic_cast<Widget*>(e);
}

bool QuickLayer::init(UIMenuLayer* hub) {
  if (!pf::Elem::init()) return false;
  m_mute = true;
  m_hub = hub;
  m_speed = false;
  std::string scene = value("emulator", "QuickLayer");
  if (scene.empty() || scene == "false") {
    LOGE("QuickLayer: no \"QuickLayer\" scene for this game mode");
    return false;
  }
  m_bar = pf::SceneFile::load(scene);
  if (!m_bar) {
    LOGE("QuickLayer: scene %s missing", scene.c_str());
    return false;
  }
  m_bar->setName("QuickBar");
  addChild(m_bar);
  const pf::Size barSize = m_bar->contentSize();
  m_bar->setAnchor(pf::Vec2(0, 0));
  // With the anchor at the lower left, y = -height puts the bar just below the edge and y = 0 is
  // the raised position; moveUp and moveDown slide between these two.
  m_bar->setPosition(m_bar->position().x, -barSize.height);
  m_bg = m_bar->find("Image_bg_01");

  auto bind = [this](pf::Elem* e) {
    // The cast of a null element gives null, so a scene may leave out any of the buttons bound
    // below.
    auto* w = dynamic_cast<Widget*>(e);
    if (!w) return;
    w->setTouchEnabled(true);
    w->setTouchHandler([this](Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
  };
  for (const char* name : {"Button_Up", "Button_Down", "Button_move"}) bind(m_bar->find(name));
  if (m_bg) {
    for (const char* name :
         {"Button_Speed", "Button_Voice", "Button_Shake", "Button_Exit", "Button_Restart", "Button_Fast_Read",
          "Button_Fast_Save", "Button_shots", "Button_change", "Button_bios", "Button_Psp_NetVisible", "Button_left",
          "Button_right"})
      bind(m_bg->find(name));
    for (const std::string& name : kMenuButtons) bind(m_bg->find(name));
    for (const char* name : {"CheckBox_Speed", "CheckBox_Voice", "CheckBox_Shake"}) {
      auto* box = dynamic_cast<Toggle*>(m_bg->find(name));
      if (!box) continue;
      box->setTouchEnabled(true);
      // The check boxes report through their own handler, which brings a toggle event and no touch
      // phase.
      box->setToggleHandler([this](Toggle* t, pf::ui::ToggleEvent ev) { checkEvent(t, ev); });
    }
  }
  m_voice = dynamic_cast<PushButton*>(widget("Button_Voice"));
  m_speedButton = dynamic_cast<PushButton*>(widget("Button_Speed"));
  m_shake = dynamic_cast<PushButton*>(widget("Button_Shake"));
  m_moveButton = dynamic_cast<PushButton*>(m_bar->find("Button_move"));
  m_left = dynamic_cast<PushButton*>(widget("Button_left"));
  m_right = dynamic_cast<PushButton*>(widget("Button_right"));

  // Speed from the hub; sound and vibration from the game settings (stored again as they are).
  m_speed = hub && hub->m_isFast;
  if (m_speedButton) m_speedButton->setSelected(m_speed);
  if (auto* box = dynamic_cast<Toggle*>(widget("CheckBox_Speed"))) box->setSelected(m_speed);
  m_mute = atoi(value("game", "enableAudio").c_str()) == 0;
  if (auto* box = dynamic_cast<Toggle*>(widget("CheckBox_Voice"))) box->setSelected(!m_mute);
  if (m_voice) m_voice->setSelected(!m_mute);
  if (hub) hub->setSound(m_mute ? 1 : 0, true);
  // Never stored: vibration stays on, as the hub starts.
  std::string stored = value("game", "vibriorMode");
  // A stored "0" gives 0 and "1" gives 1. The box and the button show opposite things: the box is
  // selected while vibration is on, the button while it is off.
  int v = stored == "false" ? 1 : atoi(stored.c_str());
  if (auto* box = dynamic_cast<Toggle*>(widget("CheckBox_Shake"))) box->setSelected(v != 0);
  if (m_shake) m_shake->setSelected(v == 0);
  if (hub) hub->setVibrtor(v != 0);
  // Selected means that the help is hidden, matching setPspNetHelpButtonType, which stores "false"
  // when it hides it.
  if (auto* help = dynamic_cast<PushButton*>(widget("Button_Psp_NetVisible")))
    help->setSelected(value("game", "psp_net_type") == "false");

  // Menu buttons, then the process buttons.
  countButtons(kMenuButtons, true, &m_menuList);
  EmuManager* mgr = EmuManager::Instance();
  const int mode = mgr->getStartMode();
  _EMU_ROOM_INFO room = EmuPlayerManager::getInstance()->copyRoom();
  // A silent room counts as plain in whatever mode: mode 9 with roomSilent 1 gets the plain lists.
  // keyFor makes the same test, and the two have to agree or buttons would be read from the wrong
  // keys.
  const bool plain = mode == 0 || mode == 13 || mode == 14 || room.roomSilent == 1;
  const bool online1 = !plain && (mode == 8 || mode == 9 || mode == 10);
  const bool noCheats = mgr->cheatEnable() == 0;
  if (plain) {
    if (room.pluginAreaVal == 0 || mode == START_MODE_CHALLENGE) {
      hideButton("Button_social", &m_menuList);
    } else if (Widget* social = widget("Button_social")) {
      // Shown whatever its key says, and laid out with the others (first).
      social->setVisible(true);
      // countButtons has already added the button if its key allowed it; a second entry would take
      // up two places in the row.
      if (std::find(m_menuList.begin(), m_menuList.end(), social) == m_menuList.end())
        m_menuList.insert(m_menuList.begin(), social);
    }
    if (mode == START_MODE_NETCORE || noCheats) hideButton("Button_record", &m_menuList);
  } else if (!online1) {
    if (noCheats) {
      hideButton("Button_social", &m_menuList);
      hideButton("Button_record", &m_menuList);
    }
  } else if (room.RoomMode == 1 || noCheats) {
    hideButton("Button_record", &m_menuList);
  }
  // These two go whatever their keys say, which leaves at most five menu buttons to lay out.
  hideButton("Button_select", &m_menuList);
  hideButton("Button_zuobi", &m_menuList);
  layoutMenuButtons();

  m_visibleCount = 0;
  std::vector<std::string> process = plain ? kPlainProcess : kOnlineProcess;
  const std::string engineMode = EngineFactory::getFactory()->getCurMode();
  const bool secondDisc = mgr->loadResult() == 1011 || engineMode == "PS" || engineMode == "PS_INTERPRETER";
  // Both process lists contain "Button_change", so find does not return end here; erasing end
  // would be undefined. Keep the name in any list used here.
  if (!secondDisc) process.erase(std::find(process.begin(), process.end(), "Button_change"));
  countButtons(process, false, &m_counted);
  if (plain && mode == START_MODE_CHALLENGE) {
    hideButton("Button_Fast_Read", &m_counted);
    hideButton("Button_Restart", &m_counted);
    hideButton("Button_bios", &m_counted);
  }
  if (plain && (mode == START_MODE_NETCORE || mode == START_MODE_CHALLENGE)) hideButton("Button_Fast_Save", &m_counted);
  // Taken after the last hideButton, because setMenuBtnPos indexes m_counted up to this count and
  // a larger, older one would run past the end.
  m_visibleCount = static_cast<int>(m_counted.size());
  setMenuBtnPos();

  m_panel = m_bar->find("Panel");
  if (m_panel) {
    m_listener = pf::TouchListener::oneByOne();
    m_listener->swallow = true;
    m_listener->onBegan = [this](pf::Touch* t, pf::TouchEvent*) { return onTouchBegan(t); };
    m_listener->onMoved = [](pf::Touch*, pf::TouchEvent*) {};
    m_listener->onEnded = [this](pf::Touch* t, pf::TouchEvent*) { onTouchEnded(t); };
    m_listener->setPriorityElem(m_panel);
    addTouchListener(m_listener);
  }
  m_up = false;
  // The bar starts lowered, so its background takes no touches until moveUp enables it.
  if (auto* bg = dynamic_cast<Widget*>(m_bg)) bg->setTouchEnabled(false);
  return true;
}

// Plain modes use the bare name, the others add "_1" or "_0". Mode 8 is split: its menu buttons
// read "_1" keys, as in "Button_power_1", but its process buttons read "_0" keys, as in
// "Button_Exit_0".
std::string QuickLayer::keyFor(const std::string& name, bool menu) const {
  if (name == "Button_change" || name == "Button_Psp_NetVisible") return name;
  const int mode = EmuManager::Instance()->getStartMode();
  int silent = EmuPlayerManager::getInstance()->copyRoom().roomSilent;
  if (mode == 0 || mode == 13 || mode == 14 || silent == 1) return name;
  bool one = menu ? (mode == 8 || mode == 9 || mode == 10) : (mode == 9 || mode == 10);
  return name + (one ? "_1" : "_0");
}

void QuickLayer::countButtons(const std::vector<std::string>& names, bool menu, std::vector<Widget*>* list) {
  for (const std::string& name : names) {
    Widget* w = widget(name);
    if (!w) continue;
    // Just the text "false" hides a button; an empty value leaves it shown.
    if (value("emulator", keyFor(name, menu)) != "false") {
      w->setVisible(true);
      list->push_back(w);
    } else {
      w->setVisible(false);
    }
  }
}

void QuickLayer::hideButton(const std::string& name, std::vector<Widget*>* list) {
  Widget* w = widget(name);
  if (!w) return;
  w->setVisible(false);
  // Dropping the widget from the list as well lets the layout close the gap, so this has to happen
  // before the buttons are placed.
  remove(list, w);
}

void QuickLayer::layoutMenuButtons() {
  const int n = static_cast<int>(m_menuList.size());
  if (n <= 0) return;
  // Shares the room of the absent buttons among those present, on a row of seven places of 160.
  // With n = 5, extra is 2 * 160 / 5 = 64, so the pitch is 224 and the centres lie at 192, 416 and
  // so on up to 1088.
  const int extra = (7 - n) * 160 / n;
  const float y = m_menuList[0]->position().y;
  const float scale = (150.0f + extra) / 150.0f;
  for (int i = 0; i < n; ++i) {
    Widget* w = m_menuList[i];
    w->setPosition(160 + extra / 2.0f + i * (160.0f + extra), y);
    pf::Size s = w->contentSize();
    // The width is multiplied in place, so running the layout twice on the same bar would stretch
    // the buttons twice.
    w->setContentSize(pf::Size(s.width * scale, s.height));
    if (pf::Elem* text = w->child("Text")) text->setPosition((150.0f + extra) / 2, text->position().y);
    if (auto* b = dynamic_cast<PushButton*>(w)) b->showGuide();
  }
}

// 85 is half the pitch. For n = 6 and w = 1280 the result is 640 - 425 = 215, and the last button
// lands at 215 + 850 = 1065, equally far from the middle.
int QuickLayer::getOffset(int n, int w) { return static_cast<int>(w / 2 - (n - 1) * 85); }

void QuickLayer::setMenuBtnPos() {
  const int n = m_visibleCount;
  const int w = static_cast<int>(m_bar ? m_bar->contentSize().width : 0);
  const float window = pf::Loop::get().display().windowSize().width;
  if (n > 0) {
    const float y = m_counted[0]->position().y;
    // The second page is centred by its own count and placed one window width further right. With
    // eight buttons, six are centred on the first page and two wait off screen.
    const int first = std::min(n, m_pageSize);
    for (int i = 0; i < first; ++i) m_counted[i]->setPosition(getOffset(first, w) + 170.0f * i, y);
    for (int i = m_pageSize; i < n; ++i)
      m_counted[i]->setPosition(getOffset(n - m_pageSize, w) + 170.0f * (i - m_pageSize) + window, y);
  }
  if (m_left) m_left->setVisible(n > m_pageSize);
  if (m_right) m_right->setVisible(false);
}

void QuickLayer::runNodeInAction(pf::Elem* node, bool toRight) {
  const float window = pf::Loop::get().display().windowSize().width;
  // The move is relative, so buttons keep their spacing as long as all of them are moved together.
  node->run(pf::act::moveBy(0.3f, pf::Vec2(toRight ? window : -window, 0)));
}

// The order of the tests matters: the handle claims the touch first, then the chat button gets its
// touches left alone even while the bar is up, and last a raised bar claims whatever falls outside
// it.
bool QuickLayer::onTouchBegan(pf::Touch* touch) {
  const pf::Vec2 p = touch->location;
  if (m_panel && m_panel->visibleInTree() && m_panel->worldBox().contains(p)) return true;
  if (pf::Stage* stage = pf::Loop::get().running()) {
    pf::Elem* chat = stage->find("btn_scsys");
    if (chat && chat->worldBox().contains(p)) return false;
  }
  return m_up && m_bar && !m_bar->worldBox().contains(p);
}

// The touch was claimed in onTouchBegan, so the bar toggles wherever the finger is lifted.
void QuickLayer::onTouchEnded(pf::Touch*) { move(); }

void QuickLayer::moveUp() {
  m_up = true;
  m_bar->run(pf::act::moveTo(0.1f, pf::Vec2(m_bar->position().x, 0)));
  if (m_hub) m_hub->setPause(1);
  if (auto* bg = dynamic_cast<Widget*>(m_bg)) bg->setTouchEnabled(true);
}

// Resuming and unfading sit in the sequence behind the slide, so the game stays paused until the
// bar is down.
void QuickLayer::moveDown() {
  m_up = false;
  const float h = m_bar->contentSize().height;
  UIMenuLayer* hub = m_hub;
  Widget* bg = dynamic_cast<Widget*>(m_bg);
  m_bar->run(pf::act::sequence({pf::act::moveTo(0.1f, pf::Vec2(m_bar->position().x, -h)), pf::act::call([hub, bg] {
                                  if (hub) {
                                    hub->setPause(0);
                                    hub->showBlur(false);
                                  }
                                  if (bg) bg->setTouchEnabled(false);
                                })}));
}

void QuickLayer::move() {
  if (!m_bar) return;
  // Stopping a downward slide also drops its final callback, so a quick second tap does not resume
  // the game under a bar that is rising again.
  m_bar->stopAllMotions();
  if (m_up) {
    moveDown();
  } else {
    moveUp();
    if (m_hub) m_hub->showBlur(true);
  }
  if (m_moveButton) m_moveButton->setSelected(m_up);
}

void QuickLayer::touchEvent(Widget* w, pf::TouchPhase type) {
  // The hub is tested here once for all branches; showRestart, showFastRead and openFCDisk use
  // m_hub without a test of their own and need it set.
  if (type != pf::TouchPhase::Ended || !w || !m_hub) return;
  const std::string& name = w->name();
  LOGD("QuickLayer::touchEvent %s", name.c_str());
  UIMenuLayer* hub = m_hub;
  if (name == "Button_Up") moveUp();
  else if (name == "Button_Down") moveDown();
  else if (name == "Button_move") move();
  else if (name == "Button_Exit") showExit();
  else if (name == "Button_bios") {
    EmuManager::Instance()->Bios();
    move();
  } else if (name == "Button_Restart") showRestart();
  else if (name == "Button_Fast_Save") showFastSave();
  else if (name == "Button_Fast_Read") showFastRead();
  else if (name == "Button_social") hub->openSocial();
  else if (name == "Button_record") hub->openRecordLayer();
  else if (name == "Button_select") hub->openMissionLayer();
  else if (name == "Button_zuobi") hub->openCheatLayer();
  else if (name == "Button_graphics") hub->openGraphicsLayer();
  else if (name == "Button_power") hub->openPowerLayer();
  else if (name == "Button_operator") hub->openOperLayer();
  else if (name == "Button_Speed") openSpeed();
  else if (name == "Button_Voice") openSound();
  else if (name == "Button_Shake") openShake();
  else if (name == "Button_change") openFCDisk();
  else if (name == "Button_shots") hub->saveSnap();
  else if (name == "Button_left" || name == "Button_right") {
    // Button_left shifts the row one window to the left and brings in the second page. Only the
    // opposite arrow is then visible, which keeps the row within its two pages.
    const bool toRight = name == "Button_right";
    for (Widget* b : m_counted) runNodeInAction(b, toRight);
    if (m_right) m_right->setVisible(!toRight);
    if (m_left) m_left->setVisible(toRight);
  } else if (name == "Button_Psp_NetVisible") {
    setPspNetHelpButtonType(dynamic_cast<PushButton*>(w));
  }
}

void QuickLayer::checkEvent(Toggle* box, pf::ui::ToggleEvent) {
  if (!box) return;
  const std::string& name = box->name();
  if (name == "CheckBox_Speed") openSpeed();
  else if (name == "CheckBox_Voice") openSound();
  else if (name == "CheckBox_Shake") openShake();
}

void QuickLayer::openSpeed() {
  m_speed = !m_speed;
  if (m_hub) m_hub->quickSpeed(m_speed ? 1 : 0);
  if (m_speedButton) m_speedButton->setSelected(m_speed);
}

void QuickLayer::openSound() {
  m_mute = !m_mute;
  if (m_hub) m_hub->setSound(m_mute ? 1 : 0, true);
  // Selected exactly when the sound is off.
  if (m_voice) m_voice->setSelected(!m_mute);
}

// The old value comes from the settings, not from a member, so the next tap flips back only once
// setVibrtor has stored the new one. As in init, the button is selected when vibration goes off.
void QuickLayer::openShake() {
  std::string stored = value("game", "vibriorMode");
  int v = stored == "false" ? 1 : atoi(stored.c_str());
  if (m_hub) m_hub->setVibrtor(v == 0);
  if (m_shake) m_shake->setSelected(v != 0);
}

void QuickLayer::showFastSave() {
  // While the hub does not allow saving, the tap has no effect and gives no message.
  if (m_hub && m_hub->m_canSave) m_hub->qiuckSave();
}

void QuickLayer::showFastRead() {
  // Slot 0 as the quick save names it.
  std::string path = slots::localPath(0);
  if (emu::fileExists(path)) {
    m_hub->load(0);
  } else {
    LOGD("quick load: no %s", path.c_str());
    m_hub->showTips(162);
  }
}

void QuickLayer::showRestart() { m_hub->restart(); }

void QuickLayer::showExit() {
  UIMenuLayer* hub = m_hub;
  // The exit is handed over as a callback that captures the hub pointer and not this layer.
  menu::leaveRouting(hub, [hub] { hub->exitMemu(); });
}

void QuickLayer::openFCDisk() { m_hub->openFCDisk(); }

void QuickLayer::setPspNetHelpButtonType(PushButton* button) {
  // The stored value is the state before the tap: anything but "false" means visible, so this tap
  // hides the help and stores "false". The setting is flipped even if the running stage has no
  // "psp_net_help".
  const bool hide = value("game", "psp_net_type") != "false";
  pf::Elem* help = nullptr;
  if (pf::Stage* stage = pf::Loop::get().running()) help = stage->find("psp_net_help");
  if (help) help->setVisible(!hide);
  if (button) button->setSelected(hide);
  if (m_hub) m_hub->saveGameConfig("psp_net_type", hide ? "false" : "true");
}
