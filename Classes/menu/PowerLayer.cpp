/*
 * Shows one preset's settings as rows in a scroll area and carries each edit back to the preset
 * store. updateView() flattens the preset's pages into m_cells and tags each row's controls with
 * the cell's index; checkEvent() and touchEvent() find the cell again by that tag and hand the new
 * value to savePrompty(). The index must therefore run in the same order in m_cells, in the row
 * tags and in the store. Each updateView() rebuilds the scroll area, so pointers to its rows and
 * switches do not outlive the call.
 */
#include "menu/PowerLayer.h"

#include <android/log.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/loop.h"
#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

const pf::Color4B kText(242, 244, 248, 255);  // text on dark

// The text "false" and a missing config both become an empty name, so callers have one case to
// test.
std::string emulatorFile(const char* key) {
  EmuConfig* config = EmuManager::Instance()->getEmuConfig();
  std::string f = config ? config->getString("emulator", key) : std::string("false");
  return f == "false" ? std::string() : f;
}

pf::ui::Caption* caption(pf::Elem* e) { return dynamic_cast<pf::ui::Caption*>(e); }

std::string textOf(pf::Elem* e) {
  pf::ui::Caption* c = caption(e);
  return c ? c->text() : std::string();
}

void setText(pf::Elem* e, const std::string& text) {
  if (pf::ui::Caption* c = caption(e)) c->setText(text);
}

// Only the start of the text has to be a number: "5x" gives 5. Infinity and NaN are refused, and
// on false *out keeps its old value, which lets stepNumber() try a second source.
bool number(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Whole values lose their fraction, so 3.0 reads "3" while 2.5 stays "2.5"; from 1e9 on %g takes
// over.
std::string numberText(double v) {
  char buf[32];
  if (std::fabs(v - std::round(v)) < 1e-9 && std::fabs(v) < 1e9)
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::llround(v)));
  else
    std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The description's value of a cell with choices, with its "attr" prefix.
std::string choiceValue(const std::string& v) { return v.find("attr") == std::string::npos ? "attr" + v : v; }

}  // namespace

PowerLayer* PowerLayer::create(UIMenuLayer* hub) { return pf::make<PowerLayer>(hub); }

bool PowerLayer::init(UIMenuLayer* hub) {
  if (!pf::Elem::init()) return false;
  m_hub = hub;
  pf::Size win = pf::Loop::get().display().windowSize();
  setContentSize(pf::Size(win.width, 720));
  std::string file = emulatorFile("PowerLayer");
  m_root = file.empty() ? nullptr : pf::SceneFile::load(file);
  // A missing layout does not fail init(): an empty element stands in, so m_root is never null
  // below and the lookups in it find nothing.
  if (!m_root) {
    LOGE("PowerLayer: layout \"%s\" not found", file.c_str());
    m_root = pf::Elem::create();
    m_root->setContentSize(contentSize());
  }
  addChild(m_root);
  for (const char* name : {"Button_Close", "Button_recover"})
    if (auto* b = dynamic_cast<pf::ui::Widget*>(m_root->find(name)))
      b->setTouchHandler([this](pf::ui::Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
  m_scroll = dynamic_cast<pf::ui::Scroller*>(m_root->find("ScrollView"));
  if (m_scroll) m_scroll->setClipChildren(true);
  EmuConfig* config = EmuManager::Instance()->getEmuConfig();
  // An entry that is no number gives 0, which updateView() turns into preset 2.
  updateView(config ? atoi(config->getString("game", "pspConfig").c_str()) : 0);
  return true;
}

pf::ui::Toggle* PowerLayer::presetSwitch(int i) const {
  return i >= 0 && i < PSPConfig::kPresets ? m_switches[i] : nullptr;
}

// The switches live in the header clone inside the scroll area, so their pointers have to be
// dropped along with it.
void PowerLayer::clearView() {
  if (m_scroll) m_scroll->removeAllChildren();
  for (auto& s : m_switches) s = nullptr;
}

void PowerLayer::updateView(int preset) {
  m_preset = preset == 0 ? 2 : preset;
  PSPConfig* store = emu::pspConfig();
  if (!store) return;
  // Emptied before the lookup: if the preset is missing, no index passes the range checks in
  // touchEvent() and savePrompty().
  m_cells.clear();
  const std::string name = PSPConfig::presetName(m_preset);
  std::optional<PresetPages> pages = store->getPreset(name);
  if (!pages) {
    // Rows of another preset would point at cells that are gone.
    LOGE("PowerLayer: preset %s is not there", name.c_str());
    clearView();
    return;
  }
  store->applyGameSettingConfig(name);
  // One slot for each group's gap and one for each cell: two groups of 3 and 4 cells take 9.
  int slots = 0;
  for (const auto& page : *pages)
    for (const auto& group : page.groups) {
      ++slots;
      for (const auto& cell : group.cells) {
        m_cells.push_back(cell);
        ++slots;
      }
    }
  if (!m_scroll) return;
  clearView();
  pf::Elem* header = m_root->find("Panel_Container");
  const int o = header ? static_cast<int>(header->contentSize().height) : 0;
  std::string cellFile = emulatorFile("PowerCell");
  pf::Elem* cellLayout = cellFile.empty() ? nullptr : pf::SceneFile::load(cellFile);
  pf::Elem* rowTemplate = cellLayout ? cellLayout->find("Image_bg") : nullptr;
  if (!rowTemplate) LOGE("PowerLayer: row layout \"%s\" not found", cellFile.c_str());
  const float r = cellLayout ? cellLayout->contentSize().height : 0;
  const pf::Size view = m_scroll->contentSize();
  // Every row slot counts, the groups' gaps included, so the last row stays inside the scroll area.
  int H = static_cast<int>(2 * o + (r + 12) * slots);
  // A header of 100, rows of 60 and 9 slots give 200 + 72 * 9 = 848. A taller view raises H,
  // because everything is placed downwards from it and would otherwise start below the top.
  if (view.height > H) H = static_cast<int>(view.height);
  m_scroll->setInnerSize(pf::Size(view.width, static_cast<float>(H)));
  m_scroll->jumpToTop();

  if (header) {
    // The layout's own header stays untouched as the pattern, since clearView() removes the shown
    // copy each time.
    pf::Elem* shown = pf::ui::cloneElem(header);
    shown->setPosition(0, static_cast<float>(H - o));
    shown->setVisible(true);
    m_scroll->addChild(shown);
    for (int i = 1; i <= PSPConfig::kPresets; ++i) {
      auto* t = dynamic_cast<pf::ui::Toggle*>(shown->find("CheckBox_" + std::to_string(i)));
      if (!t) continue;
      t->setTag(i - 1);
      t->setToggleHandler([this](pf::ui::Toggle* s, pf::ui::ToggleEvent e) { checkEvent(s, e); });
      t->setSelected(false);
      m_switches[i - 1] = t;
    }
    if (pf::ui::Toggle* chosen = presetSwitch(m_preset - 1)) chosen->setSelected(true);
    if (m_switches[4] && store->hasPreset(PSPConfig::presetName(5))) m_switches[4]->setVisible(true);
  }

  // B counts slots from the top and k counts cells. Each group raises B once more than k, which
  // leaves its gap, while k keeps matching m_cells.
  int B = 1, k = 0;
  for (const auto& page : *pages) {
    auto* title = pf::ui::Picture::create();
    // The title uses no slot of its own; it stands in the gap before the page's first group.
    if (title->load("res1_5_0/power/" + page.image)) {
      title->setAnchor(pf::Vec2(0, 0));
      title->setPosition(10, H - B * (r + 12) - o + title->contentSize().width * 0.25f);
      m_scroll->addChild(title);
    }
    for (const auto& group : page.groups) {
      ++B;
      for (const auto& cell : group.cells) {
        // Without a row layout the counters still advance, so later titles keep their places.
        if (!rowTemplate) {
          ++B;
          ++k;
          continue;
        }
        pf::Elem* row = pf::ui::cloneElem(rowTemplate);
        pf::Elem* nameText = row->find("Text_Name");
        setText(nameText, cell.label);
        if (pf::ui::Caption* c = caption(nameText)) c->setTextColor(kText);
        auto* check = dynamic_cast<pf::ui::Toggle*>(row->find("CheckBox"));
        if (check) {
          check->setTag(k);
          check->setToggleHandler([this](pf::ui::Toggle* s, pf::ui::ToggleEvent e) { checkEvent(s, e); });
        }
        pf::Elem* left = row->find("Button_Left");
        pf::Elem* right = row->find("Button_Right");
        for (pf::Elem* b : {left, right})
          if (auto* w = dynamic_cast<pf::ui::Widget*>(b)) {
            w->setTag(k);
            w->setTouchHandler([this](pf::ui::Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
          }
        pf::Elem* content = row->find("Text_Content");
        const bool isSwitch = cell.options.empty() && cell.limits.empty();
        if (!cell.options.empty()) {
          // A stored "2" is looked up as "attr2" and shown by that option's label; without a match
          // the bare "2" is shown.
          std::string v = choiceValue(cell.value);
          std::string shownText = v.compare(0, 4, "attr") == 0 ? v.substr(4) : v;
          for (const auto& option : cell.options)
            if (option.first == v) {
              shownText = option.second;
              break;
            }
          setText(content, shownText);
        }
        if (!cell.limits.empty()) setText(content, cell.value);
        for (pf::Elem* e : {left, right, content})
          if (e) e->setVisible(!isSwitch);
        if (check) {
          check->setVisible(isSwitch);
          // Only a value starting with f or F is off; an empty one counts as on.
          check->setSelected(isSwitch && !(cell.value.size() && (cell.value[0] == 'f' || cell.value[0] == 'F')));
        }
        if (left && content && right) set3Nodepositon(left, content, right);
        const pf::Size s = row->contentSize();
        // With H = 848, o = 100, a row height of 60 and B = 2, y is 848 - 144 + 30 - 100 = 634,
        // and the next row lies 72 lower.
        row->setPosition(view.width - s.width * 0.5f - 20, H - B * (s.height + 12) + s.height * 0.5f - o);
        m_scroll->addChild(row);
        ++B;
        ++k;
      }
    }
  }
}

// Works leftwards from the right button. With that button at x 300 and 40 wide and a text 60 wide,
// the text goes to 300 - 30 - 20 - 10 = 240 and the left button to 300 - 60 - 40 - 20 = 180. The
// text is measured first because its width decides both.
void PowerLayer::set3Nodepositon(pf::Elem* left, pf::Elem* text, pf::Elem* right) {
  if (pf::ui::Caption* c = caption(text)) c->measured();
  const float rx = right->position().x, rw = right->contentSize().width, tw = text->contentSize().width;
  text->setPosition(std::floor(rx - tw * 0.5f - rw * 0.5f - 10), text->position().y);
  left->setPosition(std::floor(rx - tw - rw - 20), left->position().y);
}

// Serves two kinds of toggle, told apart by name: for a row's "CheckBox" the tag is a cell index,
// for the header's "CheckBox_1" and its siblings it is the preset number less one.
void PowerLayer::checkEvent(pf::ui::Toggle* sender, pf::ui::ToggleEvent event) {
  if (!sender) return;
  const int tag = sender->tag();
  const bool selected = event == pf::ui::ToggleEvent::Selected;
  if (sender->name() == "CheckBox") {
    savePrompty(tag, selected ? "true" : "false");
    return;
  }
  if (tag < 0 || tag >= PSPConfig::kPresets) return;
  for (int i = 0; i < PSPConfig::kPresets; ++i)
    if (m_switches[i]) m_switches[i]->setSelected(i == tag);
  // The preset left behind is saved with its edits before the new one is shown and remembered.
  if (selected) saveConfig(m_preset);
  // This removes the header that holds sender, so only the copied tag and selected may be used
  // from here on.
  updateView(tag + 1);
  if (selected) saveConfig(tag + 1);
}

void PowerLayer::touchEvent(pf::ui::Widget* sender, pf::TouchPhase phase) {
  if (!sender || phase != pf::TouchPhase::Ended) return;
  const std::string& name = sender->name();
  if (name == "Button_Close") {
    saveConfig(m_preset);
    if (m_hub) m_hub->openMenu();  // removes this panel
    return;
  }
  if (name == "Button_recover") {
    resetConfig();
    return;
  }
  const bool isLeft = name == "Button_Left";
  if (!isLeft && name != "Button_Right") return;
  const int k = sender->tag();
  pf::Elem* row = sender->parent();
  if (k < 0 || k >= static_cast<int>(m_cells.size()) || !row) return;
  pf::Elem* text = row->child("Text_Content");
  if (!text) return;
  if (m_cells[k].options.empty())
    stepNumber(k, text, !isLeft);
  else
    stepChoice(k, text, !isLeft);
  // The new text may be wider or narrower, as from 9 to 10, so the row is laid out again.
  pf::Elem* left = row->child("Button_Left");
  pf::Elem* right = row->child("Button_Right");
  if (left && right) set3Nodepositon(left, text, right);
}

// Moves by 1 from the shown number, or from the stored value if the text is no number, and stops
// at the limit: with a maximum of 10, 9.5 goes to 10 and 10 stays. A missing or unreadable limit
// leaves that direction open.
void PowerLayer::stepNumber(int k, pf::Elem* text, bool up) {
  const _SettingCell& cell = m_cells[k];
  double v = 0, bound = 0;
  if (!number(textOf(text), &v) && !number(cell.value, &v)) return;
  double next = v;
  auto lo = cell.limits.find("min"), hi = cell.limits.find("max");
  if (up) {
    bool hasMax = hi != cell.limits.end() && number(hi->second.second, &bound);
    if (!hasMax || v < bound) next = hasMax ? std::min(v + 1, bound) : v + 1;
  } else {
    bool hasMin = lo != cell.limits.end() && number(lo->second.second, &bound);
    if (!hasMin || v > bound) next = hasMin ? std::max(v - 1, bound) : v - 1;
  }
  if (next == v) return;
  std::string shown = numberText(next);
  setText(text, shown);
  savePrompty(k, shown);
}

// Finds the current place by the shown label. There is no wrap at either end, and a label that is
// not among the options changes nothing.
void PowerLayer::stepChoice(int k, pf::Elem* text, bool up) {
  const auto& options = m_cells[k].options;
  const std::string shown = textOf(text);
  const int n = static_cast<int>(options.size());
  int at = -1;
  if (up) {
    for (int i = 0; i < n && at < 0; ++i)
      if (options[i].second == shown) at = i;
    if (at < 0 || at >= n - 1) return;
    ++at;
  } else {
    for (int i = n - 1; i >= 0 && at < 0; --i)
      if (options[i].second == shown) at = i;
    if (at <= 0) return;
    --at;
  }
  setText(text, options[at].second);
  savePrompty(k, options[at].first);
}

// An option's "attr2" is stored as "2". m_cells[k].value must be set before setSystemData(), which
// reads the value from there; it is updated even without a store.
void PowerLayer::savePrompty(int k, const std::string& value) {
  if (k < 0 || k >= static_cast<int>(m_cells.size())) return;
  std::string v = value.compare(0, 4, "attr") == 0 ? value.substr(4) : value;
  PSPConfig* store = emu::pspConfig();
  if (store) store->setGameSettingConfig(std::string(), m_cells[k].key, v);
  m_cells[k].value = v;
  setSystemData(k);
  if (store) store->setConfig(PSPConfig::presetName(m_preset), m_cells[k].key, v);
}

void PowerLayer::setSystemData(int k) {
  PSPConfig* store = emu::pspConfig();
  if (!store || k < 0 || k >= static_cast<int>(m_cells.size())) return;
  store->setPresetCellValue(PSPConfig::presetName(m_preset), k, m_cells[k].value);
}

int PowerLayer::saveConfig(int preset) {
  PSPConfig* store = emu::pspConfig();
  if (!store) return 0;
  store->saveGameSettingConfig(PSPConfig::presetName(preset));
  store->setConfig("game", "pspConfig", std::to_string(preset));
  store->saveGameCOnfig();
  return 1;
}

void PowerLayer::resetConfig() {
  PSPConfig* store = emu::pspConfig();
  if (store) {
    const std::string name = PSPConfig::presetName(m_preset);
    // Only a preset that ships with the game goes back to its first copy; the player's only copy of
    // another stays.
    if (!EmuConfig::resolveResource("config/" + name).empty()) {
      // The result is ignored, since there may be no such file to remove.
      std::string path = store->presetPath(name);
      if (!path.empty()) std::remove(path.c_str());
    } else {
      LOGE("PowerLayer: %s has no shipped copy, reloaded as it is", name.c_str());
    }
    // The store has to reload before updateView() below, which takes its pages from the store.
    store->loadGameSettingConfig(name);
  }
  updateView(m_preset);
}
