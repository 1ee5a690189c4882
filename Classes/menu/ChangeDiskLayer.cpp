/*
 * Builds a panel with one row per disc the core reports and passes the chosen row's index back to
 * the core. init loads the scene, then creatItem fills the scroll list and initNode wires the
 * close button. Each row's button carries its disc index as its tag, which is all
 * onButtonTouchEvent reads from it. Choosing a disc and closing the panel both queue the same
 * pause command with 0 and then remove the panel.
 */
#include "menu/ChangeDiskLayer.h"

#include <android/log.h>

#include <algorithm>

#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

std::string ChangeDiskLayer::baseName(const std::string& romPath) {
  size_t slash = romPath.rfind('/');
  std::string name = slash == std::string::npos ? romPath : romPath.substr(slash + 1);
  // The folder is cut first, so a dot in a folder name is not taken for the extension:
  // "/a.b/game.v1.cue" gives "game.v1".
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  return name;
}

bool ChangeDiskLayer::init() {
  if (!pf::Elem::init()) return false;
  pf::Elem* root = pf::SceneFile::load("ChangeDiskLayer.csb");
  if (!root) {
    LOGE("ChangeDiskLayer.csb missing");
    root = pf::Elem::create();
  }
  // creatItem and initNode find the scene by this name, so it must be set before they run. With
  // the empty fallback element both return early.
  root->setName("root");
  addChild(root);
  setContentSize(root->contentSize());
  creatItem();
  initNode();
  return true;
}

void ChangeDiskLayer::creatItem() {
  pf::Elem* root = child("root");
  auto* view = root ? dynamic_cast<pf::ui::Scroller*>(root->child("ChangeScrollView")) : nullptr;
  if (!view) return;
  view->setClipChildren(true);
  EmuConfig* c = EmuManager::Instance()->getEmuConfig();
  std::string rom = c ? c->getString("romPath") : std::string();
  // The text "false" counts as no path; the rows are then labelled by index alone, "0", "1" and so
  // on.
  if (rom == "false") rom.clear();
  const std::string base = baseName(rom);
  const int count = mirel_emu_getDisk();
  const int current = mirel_emu_geCurDiskIndex();
  if (count <= 0) return;
  pf::Elem* probe = pf::SceneFile::load("ChangeDiskItem.csb");
  const float h = probe ? probe->contentSize().height : 88;
  // Sized before placing, so many discs still sit inside the list.
  const float inner = std::max(view->contentSize().height, (h + 5) * (count + 1));
  view->setInnerSize(pf::Size(view->contentSize().width, inner));
  int placed = 0;
  for (int i = 0; i < count; ++i) {
    pf::Elem* item = pf::SceneFile::load("ChangeDiskItem.csb");
    if (!item) break;
    if (auto* name = dynamic_cast<pf::ui::Caption*>(item->find("ChangeDiskName"))) name->setText(base + std::to_string(i));
    if (auto* b = dynamic_cast<pf::ui::PushButton*>(item->find("Button_commit"))) {
      b->setTag(i);
      b->setTouchEnabled(true);
      b->setTouchHandler([this](pf::ui::Widget* s, pf::TouchPhase p) { onButtonTouchEvent(s, p); });
      if (i == current) {
        b->loadNormal("res1_5_0/changdisk/change_btn_using.png");
        b->loadDisabled("res1_5_0/changdisk/change_btn_using.png");
      }
    }
    view->addChild(item);
    // placed already counts this row. With h at 88 and three discs, inner is at least 372 and the
    // rows lie 93, 186 and 279 below its top.
    ++placed;
    // The first entry on top: the inner container's top minus one row per entry.
    item->setPosition(10, static_cast<int>(inner) - (h + 5) * (placed + 1) + h + 5);
  }
}

void ChangeDiskLayer::initNode() {
  pf::Elem* root = child("root");
  pf::Elem* bg = root ? root->child("img_menu_bg") : nullptr;
  auto* close = bg ? dynamic_cast<pf::ui::Widget*>(bg->child("Button_close")) : nullptr;
  if (!close) return;
  close->setTouchEnabled(true);
  close->setTouchHandler([this](pf::ui::Widget* s, pf::TouchPhase p) { onMenuTouch(s, p); });
}

void ChangeDiskLayer::onButtonTouchEvent(pf::ui::Widget* sender, pf::TouchPhase phase) {
  if (phase != pf::TouchPhase::Ended || !sender) return;
  // The disc is set before the command is queued, and the panel is removed last because nothing
  // may use it afterwards.
  mirel_emu_setDisk(sender->tag());
  EmuManager::Instance()->pushCmd(EMU_CMD_PAUSE, 0);
  removeFromParent();
}

void ChangeDiskLayer::onMenuTouch(pf::ui::Widget*, pf::TouchPhase phase) {
  if (phase != pf::TouchPhase::Ended) return;
  EmuManager::Instance()->pushCmd(EMU_CMD_PAUSE, 0);
  removeFromParent();
}
