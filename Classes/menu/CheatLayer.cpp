/*
 * Shows two pages of cheats: those the menu hub reports and those the user typed in. The first
 * page is drawn from the shared list behind cheatItems, whose flags outlive the panel; a tap
 * changes flags there, passes a switch on to the hub and redraws through updateView. The second
 * page mirrors userCheats in the EmuCheat store, row i standing for entry i, so additions and
 * deletions must reach both. Widgets wired by bind report to touchEvent, which picks the action by
 * widget name and the entry by tag. A single dialog, held in m_dialog, serves both adding and
 * editing.
 */
#include "menu/CheatLayer.h"

#include <android/log.h>
#include <jni.h>

#include <algorithm>
#include <cmath>

#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuCheat.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/JavaCalls.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

using pf::ui::PushButton;
using pf::ui::Widget;

namespace {

// Which engine generation the list was built under: another game starts from a fresh list.
int g_itemsGeneration = -1;

// Without a config this yields the text "false", the same text a switched-off setting compares as,
// so callers need no separate null case.
std::string emulatorValue(const std::string& key) {
  EmuConfig* config = EmuManager::Instance()->getEmuConfig();
  return config ? config->getString("emulator", key) : std::string("false");
}

EmuCheat* store() { return EmuManager::Instance()->cheat(); }

bool arcadeMode() { return EngineFactory::getFactory()->isFBAEngine(); }

bool gbaMode() {
  std::string mode = EngineFactory::getFactory()->getCurMode();
  return mode == "GBA" || mode == "VBA";
}

void setText(pf::Elem* parent, const std::string& name, const std::string& text) {
  if (!parent) return;
  if (auto* c = dynamic_cast<pf::ui::Caption*>(parent->find(name))) c->setText(text);
}

// The inputs are direct children of Image_1. The result is null when the dialog, the holder or the
// input is absent, so callers check it before use.
pf::ui::InputLine* field(pf::Elem* dialog, const std::string& name) {
  pf::Elem* holder = dialog ? dialog->find("Image_1") : nullptr;
  return holder ? dynamic_cast<pf::ui::InputLine*>(holder->child(name)) : nullptr;
}

// The code text the core checks: GBA cores take the type as a prefix.
std::string checkedForm(const std::string& code, bool gameShark) {
  // Outside the GBA modes the code is checked exactly as typed, and gameShark has no effect on it.
  if (!gbaMode()) return code;
  return (gameShark ? "gameshark_v3 " : "direct_v1 ") + code;
}

}  // namespace

std::vector<_CHEATINFO>& CheatLayer::cheatItems() {
  // Allocated once and never freed, so the switches set in one panel are still marked when the
  // next one opens.
  static std::vector<_CHEATINFO>* items = new std::vector<_CHEATINFO>;
  return *items;
}

std::string CheatLayer::getStringForLength(const std::string& name, int n) {
  // This test counts bytes, while the loop below counts UTF-16 units. With n at 15, a 15-letter
  // ASCII name stays whole and a 16-letter one is cut to 14; six three-byte characters make 18
  // bytes but only 6 units, so they stay whole too.
  if (static_cast<int>(name.size()) <= n) return name;
  // Whole characters while they fit in n - 1 UTF-16 units; a pair is never split.
  size_t i = 0;
  int units = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The lead byte gives the length of the UTF-8 sequence: 0xE4 shifted right by 4 is 0xE, so
    // three bytes. A byte that fits no pattern counts as one, which keeps the loop moving forward.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence broken off at the end of the name is shortened to the bytes that are there, so i
    // never passes the end.
    if (i + len > name.size()) len = name.size() - i;
    // Four-byte sequences lie beyond the basic plane and take a surrogate pair in UTF-16, hence
    // two units.
    int u = len == 4 ? 2 : 1;
    if (units + u > n - 1) return name.substr(0, i);
    units += u;
    i += len;
  }
  return name;
}

CheatLayer* CheatLayer::create(UIMenuLayer* hub) { return pf::make<CheatLayer>(hub); }

void CheatLayer::bind(pf::Elem* parent, const std::string& name) {
  auto* w = parent ? dynamic_cast<Widget*>(parent->find(name)) : nullptr;
  if (!w) {
    LOGE("CheatLayer: widget %s missing", name.c_str());
    return;
  }
  w->setTouchEnabled(true);
  w->setTouchHandler([this](Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
}

bool CheatLayer::init(UIMenuLayer* hub) {
  // Stored first because loadCheat, called further down, reads the cheats through the hub.
  m_menuLayer = hub;
  m_root = pf::SceneFile::load(emulatorValue("CheatLayer"));
  if (!m_root) {
    LOGE("CheatLayer: scene %s missing", emulatorValue("CheatLayer").c_str());
    return false;
  }
  addChild(m_root);
  setContentSize(m_root->contentSize());
  bind(m_root, "Button_close");

  const int generation = EngineFactory::getFactory()->generation();
  std::vector<_CHEATINFO>& items = cheatItems();
  // A changed generation means another game, whose cheats must not mix with the old entries.
  // Within one generation the list is kept along with its flags, and only the row count is worked
  // out again.
  if (g_itemsGeneration != generation) {
    items.clear();
    g_itemsGeneration = generation;
  }
  int rows = 0;
  if (items.empty()) {
    rows = loadCheat();
  } else {
    // Counts as loadCheat does, one row per cheat plus one per option, whether or not the options
    // are unfolded now.
    for (const _CHEATINFO& item : items) rows += 1 + static_cast<int>(item.options.size());
  }

  m_fixedList = dynamic_cast<pf::ui::Scroller*>(m_root->find("ScrollView"));
  m_userList = dynamic_cast<pf::ui::Scroller*>(m_root->find("ScrollView_2"));
  pf::Elem* tabs = m_root->find("Image_2");
  m_fixedTab = tabs ? dynamic_cast<PushButton*>(tabs->find("Button_fixed")) : nullptr;
  m_editTab = tabs ? dynamic_cast<PushButton*>(tabs->find("Button_edit")) : nullptr;
  // The panel can't work without these. Button_add matters beyond its tap, since its height sets
  // the row pitch of the user page.
  if (!m_fixedList || !m_userList || !m_fixedTab || !m_editTab || !m_userList->child("Button_add")) {
    LOGE("CheatLayer: the panel scene lacks its lists or tabs");
    return false;
  }
  m_emptyNote = m_root->find("Text_zuibi");
  if (m_emptyNote) {
    if (!items.empty()) {
      m_emptyNote->removeFromParent();
      // Cleared because changeCheats shows or hides the note whenever the pointer is set, and a
      // removed element must not be touched.
      m_emptyNote = nullptr;
    } else {
      m_emptyNote->setVisible(false);
    }
  }
  // Arcade games have only the first page: the edit tab is hidden and the fixed tab takes no
  // touches. Button_fixed is therefore bound only in the other modes, as bind would turn its touch
  // on again.
  if (arcadeMode()) {
    m_editTab->setVisible(false);
    m_fixedTab->setTouchEnabled(false);
  } else {
    bind(tabs, "Button_edit");
  }
  bind(m_userList, "Button_add");
  if (!arcadeMode()) bind(tabs, "Button_fixed");

  pf::Elem* probe = pf::SceneFile::load(emulatorValue("CheatItem"));
  const float h = probe ? probe->contentSize().height : 80.f;
  const pf::Size list = m_fixedList->contentSize();
  // Room for all options unfolded, so unfolding never needs a resize. With h at 80, two cheats and
  // three options under one of them make 5 rows and 435 points; a shorter result is raised to the
  // list's own height.
  m_fixedList->setInnerSize(pf::Size(list.width, std::max(std::floor((h + 7) * rows), list.height)));
  updateView();
  changeCheats(false);
  return true;
}

int CheatLayer::loadCheat() {
  std::vector<_CHEATINFO>& items = cheatItems();
  int made = 0;
  const int count = m_menuLayer->getCheatCount();
  EmuCheat* cheats = store();
  for (int n = 0; n < count; ++n) {
    _CHEATINFO item;
    item.index = n;
    item.text = m_menuLayer->getCheatText(n);
    item.vipType = cheats ? cheats->getCheatVipType(n) : 0;
    const int options = m_menuLayer->getCheatOptionCount(n);
    // Up to two options make a plain on and off switch, so no option rows are kept. A cheat with
    // three or more gets one row per option, option 0 included.
    if (options > 2) {
      for (int k = 0; k < options; ++k) {
        _CHEATINFO o;
        o.index = k;
        o.text = m_menuLayer->getCheatOptionName(n, k);
        o.vipType = 1;
        item.options.push_back(o);
        ++made;
      }
    }
    items.push_back(item);
    ++made;
  }
  return made;
}

void CheatLayer::updateView() {
  if (!m_fixedList) return;
  m_fixedList->removeAllChildren();
  // The keys are pointers to buttons just removed with their rows. Left in place, they could match
  // a new button at the same address.
  m_optionButtons.clear();
  const float H = m_fixedList->innerSize().height;
  const float width = m_fixedList->contentSize().width;
  int r = 1;
  std::vector<_CHEATINFO>& items = cheatItems();
  for (size_t n = 0; n < items.size(); ++n) {
    _CHEATINFO& item = items[n];
    pf::Elem* row = pf::SceneFile::load(emulatorValue("CheatItem"));
    if (!row) {
      LOGE("CheatLayer: row scene %s missing", emulatorValue("CheatItem").c_str());
      return;
    }
    setText(row, "Text", item.text);
    auto* b1 = dynamic_cast<PushButton*>(row->find("Button_1"));
    auto* b2 = dynamic_cast<PushButton*>(row->find("Button_2"));
    for (PushButton* b : {b1, b2}) {
      if (!b) continue;
      b->setTouchEnabled(true);
      b->setTouchHandler([this](Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
      b->setTag(static_cast<int>(n));
    }
    if (b1) b1->setEnabled(true);
    // flag has two meanings: for a plain cheat it says switched on, for one with options it says
    // unfolded. Button_1 shows the first and Button_2 the second, and the other button is hidden.
    const bool expandable = !item.options.empty();
    if (!expandable) {
      if (b1) b1->setSelected(item.flag);
      if (b2) b2->setVisible(false);
    } else {
      if (b1) b1->setVisible(false);
      if (b2) b2->setSelected(item.flag);
    }
    row->setAnchor(pf::Vec2(0, 0));
    // The anchor is the lower left corner, so r starts at 1 to leave the first row its full height
    // below the top. With H at 435 and rows 80 high, the first two sit at 348 and 261.
    row->setPosition(4, H - (row->contentSize().height + 7) * r);
    m_fixedList->addChild(row);
    ++r;
    if (!expandable || !item.flag) continue;
    for (size_t k = 0; k < item.options.size(); ++k) {
      pf::Elem* sub = pf::SceneFile::load(emulatorValue("CheatSubItem"));
      if (!sub) {
        LOGE("CheatLayer: option scene %s missing", emulatorValue("CheatSubItem").c_str());
        return;
      }
      setText(sub, "Text", item.options[k].text);
      if (auto* b = dynamic_cast<PushButton*>(sub->find("Button_1"))) {
        b->setTouchEnabled(true);
        b->setEnabled(true);
        b->setTouchHandler([this](Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
        // Option 3 of cheat 2 gets 303. touchEvent doesn't decode this; it recognises option
        // buttons by looking them up in m_optionButtons.
        b->setTag(static_cast<int>((n + 1) * 100 + k));
        b->setSelected(item.options[k].flag);
        m_optionButtons[b] = std::make_pair(static_cast<int>(n), static_cast<int>(k));
      }
      // As wide as the list inside the rows' 4-point margins.
      sub->setContentSize(pf::Size(width - 8, sub->contentSize().height));
      sub->setAnchor(pf::Vec2(0, 0));
      sub->setPosition(4, H - (sub->contentSize().height + 7) * r);
      m_fixedList->addChild(sub);
      ++r;
    }
  }
}

PushButton* CheatLayer::optionButton(int n, int k) const {
  for (const auto& kv : m_optionButtons)
    if (kv.second == std::make_pair(n, k)) return dynamic_cast<PushButton*>(kv.first);
  return nullptr;
}

void CheatLayer::changeCheats(bool userPage) {
  if (m_fixedList) m_fixedList->setVisible(!userPage);
  if (m_userList) m_userList->setVisible(userPage);
  if (m_fixedTab) m_fixedTab->setSelected(!userPage);
  if (m_editTab) m_editTab->setSelected(userPage);
  if (m_emptyNote) m_emptyNote->setVisible(!userPage);
  // The user rows are made on the first call, which init triggers, even though their page is
  // hidden then. With an empty store this adds nothing and is tried again at the next switch.
  if (m_userRows.empty()) loadEditCheat();
}

void CheatLayer::loadEditCheat() {
  EmuCheat* cheats = store();
  if (!cheats) return;
  for (EditCheatInfo* info : cheats->userCheats) creatEditeCheatItem(info);
}

void CheatLayer::creatEditeCheatItem(EditCheatInfo* cheat) {
  pf::Elem* row = pf::SceneFile::load("CheatEditItem.csb");
  if (!row || !m_userList) {
    LOGE("CheatLayer: CheatEditItem.csb missing");
    return;
  }
  // The row joins m_userRows before the layout call, which places the rows and gives their buttons
  // the tags that name the store entry.
  m_userRows.push_back(row);
  for (const char* name : {"Button_CheatEnable", "Button_CheatAlter", "Button_CheatDelete"}) bind(row, name);
  if (auto* enable = dynamic_cast<PushButton*>(row->find("Button_CheatEnable"))) enable->setSelected(cheat->enabled);
  setText(row, "Text_CheatName", cheat->name);
  row->setAnchor(pf::Vec2(0, 0));
  m_userList->addChild(row);
  resetEditeCheatsItemPositon();
  // Adding a cheat ends here, so this closes the dialog the cheat was typed into. While saved
  // cheats are loaded without a dialog, it has no visible effect.
  removeCheatDilog();
}

void CheatLayer::resetEditeCheatsItemPositon() {
  if (!m_userList) return;
  pf::Elem* add = m_userList->child("Button_add");
  if (!add) return;
  const float a = add->contentSize().height;
  float H = m_userList->innerSize().height;
  // childCount covers the add button as well as the rows. With a at 80 and two rows that is 3 * 87
  // = 261; row 0 then sits at 87 and row 1 at 0. The inner height grows when needed but is never
  // reduced after a deletion.
  const float needed = (a + 7) * static_cast<float>(m_userList->childCount());
  if (needed > H) {
    H = needed;
    m_userList->setInnerSize(pf::Size(m_userList->innerSize().width, H));
  }
  add->setPosition(add->position().x, H - a / 2);
  for (size_t i = 0; i < m_userRows.size(); ++i) {
    pf::Elem* row = m_userRows[i];
    row->setPosition(0, H - (a + 7) * static_cast<float>(i + 2));
    // Tags are set anew on each layout because a deletion moves the later entries down by one, and
    // a stale tag would act on the wrong cheat.
    for (const char* name : {"Button_CheatEnable", "Button_CheatAlter", "Button_CheatDelete"})
      if (pf::Elem* b = row->find(name)) b->setTag(static_cast<int>(i));
  }
}

void CheatLayer::deleteCheatItem(int i) {
  if (i < 0 || i >= static_cast<int>(m_userRows.size())) return;
  pf::Elem* row = m_userRows[i];
  // The row and the store entry must go under the same index before the rows are laid out again,
  // or the two lists fall out of step.
  m_userRows.erase(m_userRows.begin() + i);
  row->removeFromParent();
  // The store switches an enabled cheat off in the core before it forgets it.
  if (EmuCheat* cheats = store()) cheats->deleteEditCheatInfo(i);
  resetEditeCheatsItemPositon();
  saveEditCheatToFile();
}

void CheatLayer::enableEdidCheat(int i) {
  EmuCheat* cheats = store();
  if (!cheats || i < 0 || i >= static_cast<int>(m_userRows.size())) return;
  int on = cheats->enableCheat(i);
  // The button shows what the store returned, not a state flipped here, so it follows the store's
  // result.
  if (auto* b = dynamic_cast<PushButton*>(m_userRows[i]->find("Button_CheatEnable"))) b->setSelected(on != 0);
}

bool CheatLayer::buildDialog() {
  m_dialog = pf::SceneFile::load("InsertCheat_1.csb");
  if (!m_dialog) {
    LOGE("CheatLayer: InsertCheat_1.csb missing");
    return false;
  }
  addChild(m_dialog, 10);
  return true;
}

void CheatLayer::showAddCheatDilog() {
  // A set m_dialog means a dialog is open; a second one is not stacked on it.
  if (m_dialog) return;
  if (!buildDialog()) return;
  for (const char* name : {"Button_save", "Button_change", "Button_paste"}) bind(m_dialog, name);
  m_isGameShark = false;
  initCheatTypeButton();
}

void CheatLayer::alterCheatItem(int i) {
  if (m_dialog) return;
  EmuCheat* cheats = store();
  EditCheatInfo* info = cheats ? cheats->getEditCheatInfo(i) : nullptr;
  if (!info) return;
  m_editIndex = i;
  if (!buildDialog()) return;
  bind(m_dialog, "Button_paste");
  bind(m_dialog, "Button_change");
  // Save needs its own handler here. Through bind it would reach touchEvent, which takes
  // "Button_save" as adding a new cheat instead of changing entry m_editIndex.
  if (auto* save = dynamic_cast<Widget*>(m_dialog->find("Button_save"))) {
    save->setTouchEnabled(true);
    save->setTouchHandler([this](Widget* s, pf::TouchPhase p) { onAlterCheatTouch(s, p); });
  }
  setText(m_dialog, "Text_title", "Edit the cheat");
  if (auto* f = field(m_dialog, "TextField_1")) f->setText(info->name);
  if (auto* f = field(m_dialog, "TextField_2")) f->setText(info->value);
  initCheatTypeButton();
  // Set after initCheatTypeButton, which selects the first type; the entry's own type has to come
  // last to win.
  m_isGameShark = info->isGS;
  setCheatTypeButton(m_isGameShark ? 1 : 0);
}

void CheatLayer::initCheatTypeButton() {
  static const char* kDocKeys[3] = {"CheatCheatDoc", "CheatGGDoc", "CheatGSDoc"};
  m_typeButtons.clear();
  m_typeDocKeys.clear();
  for (int i = 0; i < 3; ++i) {
    const std::string name = "Button_cheat_" + std::to_string(i + 1);
    auto* b = dynamic_cast<PushButton*>(m_dialog->find(name));
    if (!b) continue;
    // Positions are recorded before any button is moved or removed, so the remaining ones can
    // close up. If the second type is off, the third button takes the second's place.
    m_typeHome[i] = b->position();
    if (emulatorValue(name) == "true") {
      m_typeButtons.push_back(b);
      // Kept in step with m_typeButtons: position k in one belongs to position k in the other,
      // also when a type in between is left out.
      m_typeDocKeys.push_back(kDocKeys[i]);
      b->setTouchEnabled(true);
      b->setTouchHandler([this](Widget* s, pf::TouchPhase p) { onCheatTypeButtonCallBack(s, p); });
    } else {
      b->removeFromParent();
    }
  }
  for (size_t k = 0; k < m_typeButtons.size(); ++k) m_typeButtons[k]->setPosition(m_typeHome[k]);
  setCheatTypeButton(0);
}

void CheatLayer::setCheatTypeButton(int k) {
  if (m_typeButtons.empty()) return;
  // A position beyond the shown buttons selects the last one shown.
  if (k < 0) k = 0;
  if (k >= static_cast<int>(m_typeButtons.size())) k = static_cast<int>(m_typeButtons.size()) - 1;
  for (size_t i = 0; i < m_typeButtons.size(); ++i) m_typeButtons[i]->setSelected(static_cast<int>(i) == k);
  setCheatType(m_typeDocKeys[k]);
}

void CheatLayer::setCheatType(const std::string& key) { setText(m_dialog, "Text_2", emulatorValue(key)); }

void CheatLayer::onCheatTypeButtonCallBack(Widget* sender, pf::TouchPhase phase) {
  if (phase != pf::TouchPhase::Ended) return;
  for (size_t k = 0; k < m_typeButtons.size(); ++k) {
    if (m_typeButtons[k]->name() != sender->name()) continue;
    // Only the first shown type counts as not GameShark; any later position sets the flag.
    m_isGameShark = k != 0;
    setCheatTypeButton(static_cast<int>(k));
    return;
  }
}

// Both save paths start here. A failed check shows a tip and returns false, which leaves the
// dialog open with the typed text for another try.
bool CheatLayer::readDialog(std::string* name, std::string* code) {
  pf::ui::InputLine* nameField = field(m_dialog, "TextField_1");
  pf::ui::InputLine* codeField = field(m_dialog, "TextField_2");
  *name = getStringForLength(nameField ? nameField->text() : std::string(), 15);
  if (name->empty()) {
    m_menuLayer->showTips(emulatorValue("cheatNameError"));
    return false;
  }
  *code = codeField ? codeField->text() : std::string();
  // The prefix is used for the check alone; the code handed back to the caller, and so the one
  // stored, is the text as typed.
  if (mirel_emu_checkCheatCode(checkedForm(*code, m_isGameShark).c_str()) == 0) {
    m_menuLayer->showTips(emulatorValue("cheatInsertError"));
    return false;
  }
  return true;
}

void CheatLayer::saveCheat() {
  std::string name, code;
  if (!m_dialog || !readDialog(&name, &code)) return;
  EmuCheat* cheats = store();
  if (!cheats) return;
  auto* info = new EditCheatInfo;
  info->name = name;
  info->value = code;
  info->enabled = false;
  info->isGS = m_isGameShark;
  // The store gets the entry before the row is made, so both take the same last index. The pointer
  // stays in userCheats, and the row only reads from it.
  cheats->userCheats.push_back(info);
  creatEditeCheatItem(info);
  saveEditCheatToFile();
}

void CheatLayer::saveCheat(int i) {
  std::string name, code;
  if (!m_dialog || !readDialog(&name, &code)) return;
  EmuCheat* cheats = store();
  // The entry must exist in the store and have a row. If either is gone, the dialog closes and
  // nothing is saved.
  if (!cheats || !cheats->getEditCheatInfo(i) || i >= static_cast<int>(m_userRows.size())) {
    removeCheatDilog();
    return;
  }
  // The store switches the old code off in the core first; the row then shows off.
  EditCheatInfo changed{name, code, false, m_isGameShark};
  cheats->setEditCheatInfo(i, changed);
  setText(m_userRows[i], "Text_CheatName", name);
  if (auto* b = dynamic_cast<PushButton*>(m_userRows[i]->find("Button_CheatEnable"))) b->setSelected(false);
  removeCheatDilog();
  saveEditCheatToFile();
}

void CheatLayer::onAlterCheatTouch(Widget* sender, pf::TouchPhase phase) {
  if (phase == pf::TouchPhase::Ended) saveCheat(m_editIndex);
}

void CheatLayer::removeCheatDilog() {
  if (m_dialog) m_dialog->removeFromParent();
  m_dialog = nullptr;
  // These point at buttons inside the dialog, so they are dropped together with it.
  m_typeButtons.clear();
  m_typeDocKeys.clear();
}

void CheatLayer::saveEditCheatToFile() {
  if (EmuCheat* cheats = store()) cheats->saveEditCheatInfos();
}

void CheatLayer::onSwitch(int n, PushButton* button) {
  std::vector<_CHEATINFO>& items = cheatItems();
  if (n < 0 || n >= static_cast<int>(items.size())) return;
  _CHEATINFO& item = items[n];
  // A cheat with options is switched through onOption; here its flag only means unfolded and must
  // not be sent as on or off.
  if (!item.options.empty()) {
    updateView();
    return;
  }
  const bool on = !item.flag;
  // A cheat without an option 1 has nothing to switch on: it stays off.
  if (on && m_menuLayer->getCheatOptionCount(item.index) < 2) {
    LOGE("cheat %d has no option to switch on", item.index);
    updateView();
    return;
  }
  item.flag = on;
  // Done before updateView, which discards the row this button belongs to.
  if (button) button->setSelected(on);
  m_menuLayer->cheatEnable(item.index, on ? 1 : 0);
  updateView();
}

void CheatLayer::onOption(int n, int k, PushButton* button) {
  std::vector<_CHEATINFO>& items = cheatItems();
  if (n < 0 || n >= static_cast<int>(items.size())) return;
  _CHEATINFO& item = items[n];
  if (k < 0 || k >= static_cast<int>(item.options.size())) {
    updateView();
    return;
  }
  // At most one option is marked. Tapping option 2 clears the rest and sends 2; tapping it again
  // leaves none marked and sends 0, the same value that choosing option 0 sends.
  const bool mark = !item.options[k].flag;
  for (size_t i = 0; i < item.options.size(); ++i) item.options[i].flag = false;
  item.options[k].flag = mark;
  if (button) button->setSelected(mark);
  m_menuLayer->cheatEnable(item.index, mark ? item.options[k].index : 0);
  updateView();
}

void CheatLayer::touchEvent(Widget* sender, pf::TouchPhase phase) {
  if (phase != pf::TouchPhase::Ended || !sender) return;
  const std::string& name = sender->name();
  const int tag = sender->tag();
  if (name == "Button_paste") {
    emu::java::getPause();
  } else if (name == "Button_CheatEnable") {
    enableEdidCheat(tag);
  } else if (name == "Button_CheatAlter") {
    alterCheatItem(tag);
  } else if (name == "Button_CheatDelete") {
    deleteCheatItem(tag);
  } else if (name == "Button_save") {
    saveCheat();
  } else if (name == "Button_change") {
    removeCheatDilog();
  } else if (name == "Button_fixed") {
    changeCheats(false);
  } else if (name == "Button_edit") {
    onEditCheat();
  } else if (name == "Button_add") {
    showAddCheatDilog();
  } else if (name == "Button_close") {
    m_menuLayer->openMenu();  // removes this panel: nothing below may touch it
  } else if (name == "Button_1") {
    // Cheat rows and option rows both name their button Button_1, so the map decides: a button
    // found there is an option, any other carries its cheat index as tag.
    auto it = m_optionButtons.find(sender);
    auto* button = dynamic_cast<PushButton*>(sender);
    if (it != m_optionButtons.end()) {
      onOption(it->second.first, it->second.second, button);
    } else {
      onSwitch(tag, button);
    }
  } else if (name == "Button_2") {
    std::vector<_CHEATINFO>& items = cheatItems();
    if (tag < 0 || tag >= static_cast<int>(items.size())) return;
    // This folds or unfolds the options and sends nothing to the core.
    items[tag].flag = !items[tag].flag;
    if (auto* b = dynamic_cast<PushButton*>(sender)) b->setSelected(items[tag].flag);
    updateView();
  }
}

void CheatLayer::setEditeBoxString(const char* text) {
  if (!m_dialog) return;
  std::string copy = text ? text : "";
  // The text is copied since the caller's pointer need not outlive this call. The queued step
  // doesn't capture the panel, which may be gone by the time it runs.
  pf::UiQueue::post([copy] { pasteIntoCheatCode(copy); });
}

void CheatLayer::pasteIntoCheatCode(const std::string& text) {
  // The panel is looked up again through the running hub; if it has been replaced or its dialog
  // closed in the meantime, the text is dropped.
  UIMenuLayer* hub = UIMenuLayer::running();
  auto* panel = hub ? dynamic_cast<CheatLayer*>(hub->m_module) : nullptr;
  if (!panel || !panel->m_dialog) return;
  if (auto* f = field(panel->m_dialog, "TextField_2")) f->setText(text);
}
