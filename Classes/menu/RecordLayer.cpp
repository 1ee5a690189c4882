/*
 * Shows the save slots as a scrolling list and saves, loads, deletes or overwrites them.
 * reloadRecord is the centre: it reads the slots anew, rebuilds the rows and recounts m_count,
 * which saveRecord then uses as its limit. Each row's buttons carry the slot number as their tag,
 * and touchEvent reads it back to choose the slot. Deleting and overwriting run as dialog actions
 * that end in another reload, so the list follows the files.
 */
#include "menu/RecordLayer.h"

#include <android/log.h>

#include <cmath>

#include "engine/files.h"
#include "engine/pflog.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/tex.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "java/javacall.h"
#include "menu/MenuText.h"
#include "menu/SlotFiles.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/FileUtils.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

using pf::ui::PushButton;
using pf::ui::Widget;

namespace {

// The scene file named by the "emulator" key, or its usual name when the game's configuration has none.
std::string emulatorValue(const std::string& key) {
  EmuConfig* c = EmuManager::Instance()->getEmuConfig();
  std::string v = c ? c->getString("emulator", key) : std::string("false");
  // Empty and "false" both count as unset; "RecordItem" then becomes "RecordItem.csb".
  return v.empty() || v == "false" ? key + ".csb" : v;
}

// The shown list's base: the state path without "." + slot.
std::string shownBase() {
  std::string p = slots::path(0);
  // Cutting two characters fits the one-digit slot 0 and its dot; a two-digit slot would leave the
  // dot behind.
  return p.substr(0, p.size() - 2);
}

void setText(pf::Elem* parent, const char* name, const std::string& text, pf::Color4B color) {
  if (auto* c = dynamic_cast<pf::ui::Caption*>(parent ? parent->find(name) : nullptr)) {
    c->setText(text);
    c->setTextColor(color);
  }
}

}  // namespace

RecordLayer* RecordLayer::create(UIMenuLayer* hub) { return pf::make<RecordLayer>(hub); }

bool RecordLayer::init(UIMenuLayer* hub) {
  if (!pf::Elem::init()) return false;
  m_menu = hub;
  // Read before reloadRecord, which builds the net play file names with it.
  m_netSaveSuffix = EmuManager::Instance()->netSaveSuffix();
  m_root = pf::SceneFile::load(emulatorValue("RecordLayer"));
  if (!m_root) {
    LOGE("RecordLayer: scene %s missing", emulatorValue("RecordLayer").c_str());
    // An empty element stands in for the scene, so m_root is not null in later calls; reloadRecord
    // then finds no scroll view and returns.
    m_root = pf::Elem::create();
  }
  addChild(m_root);
  setContentSize(m_root->contentSize());
  bind(m_root->child("Button_close"));
  if (pf::Elem* save = m_root->child("Save_Button")) {
    bind(save);
    // The scene's button stays hidden and serves as a measure: reloadRecord takes its height for
    // the top row and puts a new button of the same name into the list.
    save->setVisible(false);
  }
  reloadRecord();
  return true;
}

void RecordLayer::bind(pf::Elem* e) {
  auto* w = dynamic_cast<Widget*>(e);
  if (!w) return;
  w->setTouchEnabled(true);
  w->setTouchHandler([this](Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
}

std::string RecordLayer::slotFile(int slot) const { return slots::path(slot); }

int RecordLayer::getStateIndex(const std::string& dir, const std::string& base) {
  LOGE("entry %s", dir.c_str());
  int result = 21;
  for (int i = 1; i <= 20; ++i) {
    std::string path = dir + "/" + base + "." + std::to_string(i);
    LOGE("EmulatorEngine::processState22 %s", path.c_str());
    if (!emu::fileExists(path)) {
      result = i;
      break;
    }
  }
  LOGE("return: %d\n", result);
  return result;
}

std::string RecordLayer::getNetPlayRecordInfo() {
  EmuManager* mgr = EmuManager::Instance();
  // For "FBA_V2" the name is the state path, "_v2", the suffix and then the slot, as in ".0".
  std::string base = mgr->getStatePath() + (mgr->getGameMode() == "FBA_V2" ? "_v2" : "") + m_netSaveSuffix;
  for (int n = 0; n <= 3; ++n) LOGE("strCmpName ==%s", (base + "." + std::to_string(n)).c_str());
  std::string text = slots::listOnDisk(base, 0, 3, true);
  pf::log("RecordLayer::getRecordInfo %s", text.c_str());
  return text;
}

void RecordLayer::reloadRecord() {
  const bool local = slots::localNaming();
  std::string text;
  if (local) {
    std::string ugc = EmuManager::Instance()->getStatePath();
    pf::java::Result r = pf::java::callStatic("com/zelk47/arc/EmuActivity", "getRecordInfo",
                                              "(Ljava/lang/String;)Ljava/lang/String;", {pf::java::textValue(ugc)});
    // Without a Java half to ask, the slots on disk are the list.
    text = r.found ? r.s : slots::listOnDisk(shownBase(), 0, 20, false);
  } else {
    text = getNetPlayRecordInfo();
  }
  std::vector<slots::Entry> entries = slots::parseList(text);
  const int n = static_cast<int>(entries.size());
  auto* view = dynamic_cast<pf::ui::Scroller*>(m_root->child("Record_ScrollView"));
  pf::Elem* saveTemplate = m_root->child("Save_Button");
  pf::Elem* empty = m_root->child("Panel_empty");
  if (!view) {
    LOGE("RecordLayer: no Record_ScrollView");
    return;
  }
  bool full = false;
  if (n == 0) {
    if (empty) {
      empty->setVisible(true);
      bind(empty->child("Button_create"));
    }
  } else {
    if (empty) empty->setVisible(false);
    // The local limit is 20 numbered slots besides the quick save, which has to come first in the
    // list to be recognised. Twenty entries starting with slot 0 are 19 numbered ones and leave
    // room for one more; twenty without it are full.
    full = local ? (n >= 21 || (n == 20 && entries[0].slot != 0)) : n >= 3;
  }
  // Loaded just to measure the row height, and not added to the view.
  pf::Elem* probe = pf::SceneFile::load(emulatorValue("RecordItem"));
  const float h = probe ? probe->contentSize().height : 120;
  const float b = saveTemplate ? saveTemplate->contentSize().height : 88;
  view->setClipChildren(true);
  view->removeAllChildren();
  // Room for n rows and the top button, with gaps of 16. With h = 120, b = 88 and n = 3 this gives
  // 408 + 88 + 16 = 512; a smaller result is raised to the view's height so that the rows start at
  // the top.
  float H = std::floor(std::floor((h + 16) * n) + b + 16);
  if (H < view->contentSize().height) H = std::floor(view->contentSize().height);
  const float W = view->contentSize().width;
  view->setInnerSize(pf::Size(W, H));
  m_count = 0;
  if (n > 0) {
    if (full) {
      pf::Pic* note = pf::Pic::create(local ? "res/res1_5_0/record/text_full.png" : "res/res1_5_0/record/text_full_3.png");
      if (note) {
        note->setPosition(W * 0.5f, H - b * 0.5f - 16);
        view->addChild(note);
      }
    } else {
      PushButton* add = PushButton::create("res/res1_5_0/record/btn_new_record_01.png",
                                           "res/res1_5_0/record/btn_new_record_02.png",
                                           "res/res1_5_0/record/btn_new_record_02.png");
      // The name makes touchEvent treat it as the scene's own save button.
      if (add) {
        add->setAnchor(pf::Vec2(0, 0.5f));
        add->setName("Save_Button");
        bind(add);
        add->setPosition(4, H - b * 0.5f - 16);
        view->addChild(add);
      }
    }
  }
  // Damaged files are told apart by the running core's state length in the local modes.
  const int coreSize = local ? slots::coreStateSize() : 0;
  int k = 0;
  for (int i = 0; i < n; ++i) {
    const slots::Entry& e = entries[i];
    pf::Elem* item = pf::SceneFile::load(emulatorValue("RecordItem"));
    if (!item) break;
    view->addChild(item, 1);
    const bool damaged = slots::check(e.path, coreSize) != slots::State::Good;
    auto* nameText = dynamic_cast<pf::ui::Caption*>(item->find("Name_Text"));
    if (nameText) nameText->setTextColor(pf::Color4B(242, 244, 248, 255));
    std::string dateLine = e.date;
    pf::Color4B dateColour(154, 164, 184, 255);
    if (damaged) {
      std::string t = menu::prompt("record_damaged");
      dateLine = t == "false" ? "Damaged save" : t;
      dateColour = pf::Color4B(229, 72, 77, 255);
    }
    setText(item, "Text_Date", dateLine, dateColour);
    auto* readRecord = dynamic_cast<PushButton*>(item->find("Button_readRecord"));
    if (readRecord) {
      bind(readRecord);
      readRecord->setTag(e.slot);
    }
    if (i == 0 && e.slot == 0) {
      std::string q = menu::prompt("quick_item");
      if (nameText) nameText->setText(q == "false" ? "Quick save" : q);
      // The topmost row, directly below the button: 272 in the example of three rows.
      item->setPosition(5, H - h - b - 32);
      pf::TexCache::shared().remove(e.picture);
      if (readRecord && damaged) readRecord->setEnabled(false);
    } else {
      ++k;
      if (nameText) nameText->setText(nameText->text() + std::to_string(e.slot));
      // Rows grow upwards with k, so later entries stand higher. In the same example with a quick
      // save, k = 1 gives 0 and k = 2 gives 136, leaving 272 to the quick save; without one, k = 3
      // takes that place.
      item->setPosition(5, H - (h + 16) * (n + 1 - k) - b - 16);
      if (readRecord) readRecord->setVisible(false);
      if (local) {
        if (auto* read = dynamic_cast<PushButton*>(item->find("Button_read"))) {
          bind(read);
          read->setTag(e.slot);
          read->setVisible(true);
          // A damaged save cannot be read, but its delete and cover buttons remain usable.
          read->setEnabled(!damaged);
        }
      }
      for (const char* name : {"Button_delete", "Button_cover"}) {
        if (auto* w = dynamic_cast<PushButton*>(item->find(name))) {
          bind(w);
          w->setTag(e.slot);
          w->setVisible(true);
        }
      }
      ++m_count;
    }
    if (auto* pic = dynamic_cast<pf::ui::Picture*>(item->find("Save_Image"))) {
      // An overwritten slot keeps its picture's file name, so without this the cache could still
      // deliver the old image.
      pf::TexCache::shared().remove(e.picture);
      if (pf::Files::exists(e.picture)) pic->load(e.picture);
    }
    if (pf::Elem* loading = m_root->child("Panel_2")) loading->setVisible(false);
  }
  // The loop above hides the loading panel row by row and does not run for an empty list.
  if (n == 0)
    if (pf::Elem* loading = m_root->child("Panel_2")) loading->setVisible(false);
}

void RecordLayer::saveRecord(int slot) {
  // m_count leaves out the quick save. Stopping at 20 also keeps the 21 that getStateIndex returns
  // for a full set from being used as a slot.
  if (m_count >= 20) {
    m_menu->showDialog(5);
    return;
  }
  if (!m_menu->m_canSave) return;
  m_menu->save(slot);
  m_menu->saveGameConfig("maxrecordcount", "20");
  reloadRecord();
}

void RecordLayer::loadRecord(int slot) { m_menu->load(slot); }

void RecordLayer::deleteRecord(int slot) {
  // Nothing is deleted yet; the work is in the action given to the dialog. It captures this, so
  // the layer has to be alive when the action runs.
  m_menu->showDialog(4, [this, slot] {
    deleteItem(slot);
    reloadRecord();
  });
}

void RecordLayer::coverRecord(int slot) {
  m_menu->showDialog(9, [this, slot] {
    // The old files go first, so no picture of the former state is left beside the new save.
    deleteItem(slot);
    m_menu->save(slot);
    reloadRecord();
  });
}

void RecordLayer::deleteItem(int slot) {
  std::string file = slotFile(slot);
  // The picture may exist in either format, so both names are tried along with the state file
  // itself.
  for (const std::string& f : {file, file + ".png", file + ".jpg"}) {
    if (emu::fileExists(f)) std::remove(f.c_str());
  }
  pf::TexCache::shared().remove(file + ".png");
  pf::TexCache::shared().remove(file + ".jpg");
}

void RecordLayer::touchEvent(Widget* sender, pf::TouchPhase phase) {
  std::string base = shownBase();
  size_t cut = base.rfind('/');
  // Splits the base at its last slash, so "/a/b/game" gives "/a/b" and "game"; getStateIndex joins
  // them again. A base without a slash is looked up in ".".
  std::string dir = cut == std::string::npos ? std::string(".") : base.substr(0, cut);
  std::string name = cut == std::string::npos ? base : base.substr(cut + 1);
  LOGE("strUgcPath: %s, strRomName: %s, gameMode: %s", dir.c_str(), name.c_str(),
       EmuManager::Instance()->getGameMode().c_str());
  if (phase != pf::TouchPhase::Ended || !sender) return;
  const std::string& w = sender->name();
  const int tag = sender->tag();
  if (w == "Button_close") {
    m_menu->openMenu();
  } else if (w == "Save_Button") {
    // Saving rebuilds the list and removes the button that sent this touch, so sender and w must
    // not be used after a branch has run.
    saveRecord(getStateIndex(dir, name));
  } else if (w == "Button_readRecord") {
    loadRecord(tag);
  } else if (w == "Button_read") {
    m_menu->showDialog(8, [this, tag] { loadRecord(tag); });
  } else if (w == "Button_delete") {
    deleteRecord(tag);
  } else if (w == "Button_create") {
    saveRecord(1);
  } else if (w == "Button_cover") {
    coverRecord(tag);
  }
}
