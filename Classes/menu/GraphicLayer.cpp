/*
 * Builds the display panel from a scene and turns touches into screen mode and filter changes. The
 * carousel holds the modes on pages 1 to N, with a copy of the last mode on page 0 and of the
 * first on page N + 1, so a turn past either end can jump to the real page. Arrows, check boxes
 * and page turns meet in turnEvent, which takes the mode from the current page and makes the boxes
 * follow it. The filter switch has its own path: it combines the stored setting with whether that
 * setting is in effect in this game.
 */
#include "menu/GraphicLayer.h"

#include <android/log.h>

#include <cstdlib>

#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

using pf::ui::PushButton;
using pf::ui::Toggle;
using pf::ui::Widget;

namespace {

EmuConfig* config() { return EmuManager::Instance()->getEmuConfig(); }

// A missing configuration reads as "false", the text callers also test for when a key is absent;
// atoi turns it into 0.
std::string value(const std::string& section, const std::string& key) {
  return config() ? config()->getString(section, key) : std::string("false");
}

// The stored filter counts as applied when the hub applied it at menu start (local play, silent rooms) or
// once the panel has switched it in this game.
bool filterApplied(UIMenuLayer* hub) {
  int silent;
  {
    // The room is read under the roster's mutex, which is released before the other conditions are
    // checked.
    EmuPlayerManager* roster = EmuPlayerManager::getInstance();
    std::lock_guard<std::recursive_mutex> lock(roster->mutex());
    silent = roster->getRoom()->roomSilent;
  }
  return EmuManager::Instance()->getStartMode() == START_MODE_LOCAL || silent == 1 || hub->m_filterApplied;
}

bool filterStoredOn() { return atoi(value("game", "GRAPHIC_EMULATOR").c_str()) != 0; }

}  // namespace

GraphicLayer* GraphicLayer::create(UIMenuLayer* hub) { return pf::make<GraphicLayer>(hub); }

bool GraphicLayer::init(UIMenuLayer* hub) {
  if (!pf::Elem::init()) return false;
  m_menu = hub;
  std::string scene = value("emulator", "GraphicLayer");
  if (scene.empty() || scene == "false") scene = "GraphicLayer.csb";
  m_root = pf::SceneFile::load(scene);
  if (!m_root) {
    LOGE("GraphicLayer: scene %s missing", scene.c_str());
    return false;
  }
  addChild(m_root);
  setContentSize(m_root->contentSize());
  // 0 or an absent key ("false") means three modes; only two or three have pictures and boxes.
  m_modeCount = atoi(value("emulator", "ModeSize").c_str());
  // The clamp also keeps every index legal: m_modeBoxes has three places, and the picture lists
  // below hold 5 and 4 names for 3 and 2 modes. A stored 1 gives 2, a stored 7 gives 3.
  if (m_modeCount == 0) m_modeCount = 3;
  if (m_modeCount < 2) m_modeCount = 2;
  if (m_modeCount > 3) m_modeCount = 3;
  // Accepts null: the cast then fails and nothing is bound, so a layout may leave out any of these
  // buttons.
  auto bind = [this](pf::Elem* e) {
    auto* w = dynamic_cast<Widget*>(e);
    if (!w) return;
    w->setTouchEnabled(true);
    w->setTouchHandler([this](Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
  };
  bind(m_root->find("Button_close"));
  bind(m_root->find("Button_graphic"));
  m_filterButton = dynamic_cast<PushButton*>(m_root->find("Button_graphic"));
  m_pageView = dynamic_cast<pf::ui::Pager*>(m_root->find("PageView"));
  if (m_pageView) {
    const char* three[] = {"3", "1", "2", "3", "1"};
    const char* two[] = {"3", "1", "3", "1"};
    const char** pics = m_modeCount == 3 ? three : two;
    // Two extra pages for the wrap. With three modes the pictures run 3, 1, 2, 3, 1, so page 0
    // looks like page 3 and page 4 like page 1.
    const int pages = m_modeCount + 2;
    m_pageView->removeAllPages();
    for (int i = 0; i < pages; ++i) {
      pf::ui::Box* page = pf::ui::Box::create(m_pageView->contentSize());
      page->setBackPicture(std::string("res1_5_0/graphic/emu_screen_reveal_") + pics[i] + ".png");
      m_pageView->addPage(page);
    }
    std::string mode = value("default", "screenMode");
    // Stored modes count from 0 and real pages from 1: "2" opens page 3. An absent key gives page
    // 1, and so does a mode beyond the count, such as "2" with two modes.
    int start = atoi(mode.c_str()) + 1;
    if (start < 1 || start > m_modeCount) start = 1;
    m_pageView->setCurrentIndex(static_cast<size_t>(start));
    m_pageView->setTurnHandler([this](pf::ui::Pager*) { turnEvent(); });
  }
  bind(m_root->find("Button_left"));
  bind(m_root->find("Button_right"));
  for (int i = 1; i <= 3; ++i) {
    auto* box = dynamic_cast<Toggle*>(m_root->find("CheckBox_" + std::to_string(i)));
    m_modeBoxes[i - 1] = box;
    if (!box) continue;
    box->setTag(i);
    box->setToggleHandler([this](Toggle* t, pf::ui::ToggleEvent e) { checkEvent(t, e == pf::ui::ToggleEvent::Selected); });
    box->setVisible(i <= m_modeCount);
  }
  if (m_modeBoxes[0]) m_modeBoxes[0]->setEnabled(false);
  if (m_pageView) {
    // The boxes follow the opening page.
    const int page = static_cast<int>(m_pageView->currentIndex());
    for (int i = 1; i <= m_modeCount; ++i)
      if (Toggle* b = m_modeBoxes[i - 1]) {
        // The box of the current page is disabled as well as ticked, so a tap cannot untick it and
        // leave no mode chosen.
        b->setSelected(i == page);
        b->setEnabled(i != page);
      }
  }
  if (pf::Elem* group = m_root->find("graphic_strength")) {
    std::string kind = EngineFactory::getFactory()->getCurMode();
    // For these two kinds the strength group is hidden and Button_graphic stays the filter button.
    // For other kinds Button_strength takes over that role, if the layout has it, and the plain
    // button is hidden.
    if (kind != "GBA" && kind != "VBA") {
      if (auto* strength = dynamic_cast<PushButton*>(group->find("Button_strength"))) {
        bind(strength);
        m_filterButton = strength;
        if (pf::Elem* plain = m_root->find("Button_graphic")) plain->setVisible(false);
      }
      group->setVisible(true);
    } else {
      group->setVisible(false);
    }
  }
  if (m_filterButton) m_filterButton->setSelected(filterStoredOn() && filterApplied(m_menu));
  return true;
}

void GraphicLayer::touchEvent(Widget* sender, pf::TouchPhase phase) {
  if (phase != pf::TouchPhase::Ended || !sender) return;
  const std::string& n = sender->name();
  // Only one branch runs, so neither the name reference nor a member is used again once openMenu
  // returns.
  if (n == "Button_close") m_menu->openMenu();
  else if (n == "Button_right") move(true);
  else if (n == "Button_left") move(false);
  else if (n == "Button_graphic" || n == "Button_strength") setEmuGraphic();
}

void GraphicLayer::move(bool forward) {
  if (!m_pageView) return;
  int page = static_cast<int>(m_pageView->currentIndex());
  // Clamped to the copy pages, not to the real ones: forward from page 3 of three goes to page 4,
  // which shows the first mode.
  int target = forward ? std::min(page + 1, m_modeCount + 1) : std::max(page - 1, 0);
  m_pageView->scrollToPage(static_cast<size_t>(target));
  // The wrapped mode at once: the end pages are copies of the other end.
  const int N = m_modeCount;
  // Adding N before the second remainder keeps the result from going negative. With N = 3, target
  // 0 gives 2 and target 4 gives 0.
  saveConfig("screenMode", std::to_string(((target - 1) % N + N) % N));
  turnEvent();
}

void GraphicLayer::turnEvent() {
  if (!m_pageView) return;
  int page = static_cast<int>(m_pageView->currentIndex());
  if (page == 0) {
    // From a copy the view jumps to the real page with the same picture, so page is within 1..N
    // from here on and the stored mode within 0..N-1.
    page = m_modeCount;
    m_pageView->setCurrentIndex(static_cast<size_t>(page));
  } else if (page == m_modeCount + 1) {
    page = 1;
    m_pageView->setCurrentIndex(1);
  }
  saveConfig("screenMode", std::to_string(page - 1));
  for (int i = 1; i <= m_modeCount; ++i) {
    if (Toggle* b = m_modeBoxes[i - 1]) {
      b->setSelected(i == page);
      b->setEnabled(i != page);
    }
  }
}

void GraphicLayer::checkEvent(Toggle* box, bool selected) {
  // Deselect events stop here, so clearing the other boxes below cannot start another page change.
  if (!selected || !box) return;
  for (int i = 1; i <= m_modeCount; ++i) {
    Toggle* b = m_modeBoxes[i - 1];
    if (!b) continue;
    if (b == box) {
      if (m_pageView) m_pageView->scrollToPage(static_cast<size_t>(i));
      b->setEnabled(false);
    } else {
      b->setSelected(false);
      b->setEnabled(true);
    }
  }
  turnEvent();
}

void GraphicLayer::setEmuGraphic() {
  const bool on = filterStoredOn();
  // Outside local play and silent rooms the stored choice is not applied at start: the first press applies it.
  const int now = (!filterApplied(m_menu) && on) ? 1 : (on ? 0 : 1);
  m_menu->m_filterApplied = 1;
  m_menu->saveGameConfig("GRAPHIC_EMULATOR", std::to_string(now));
  if (m_filterButton) {
    m_filterButton->setSelected(now == 1);
    m_menu->changeGraphicStrength();
  }
}

// The key is ignored: both calls above pass "screenMode", and the hub's setMode takes only the
// value.
void GraphicLayer::saveConfig(const std::string&, const std::string& v) { m_menu->setMode(v); }
