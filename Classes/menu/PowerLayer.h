// The PSP performance panel: five preset switches and, for the chosen preset, one row per core setting
// (a switch, or a stepper through its choices or numbers). Each change reaches the core at once and is
// written into the preset; closing the panel or switching presets saves the preset file and remembers
// which one is in use. Without a preset store (any mode but "PSP") it is the empty frame. UI thread only.
#pragma once
#include <string>
#include <vector>

#include "engine/elem.h"
#include "engine/touch.h"
#include "session/PSPConfig.h"

class UIMenuLayer;
namespace pf {
namespace ui {
class Scroller;
class Toggle;
class Widget;
enum class ToggleEvent;
}  // namespace ui
}  // namespace pf

class PowerLayer : public pf::Elem {
 public:
  static PowerLayer* create(UIMenuLayer* hub);
  virtual bool init(UIMenuLayer* hub);
  using pf::Elem::init;  // the plain one stays reachable

  // Shows preset p (0 means 2) and applies it to the core.
  void updateView(int preset);
  // Writes preset N's file and remembers N in "game"/"pspConfig"; 0 without a preset store.
  int saveConfig(int preset);
  // Back to the shipped copy of the current preset.
  void resetConfig();
  // Applies one value of cell k to the core and records it in the panel, the description and the section.
  void savePrompty(int cell, const std::string& value);
  void setSystemData(int cell);
  void checkEvent(pf::ui::Toggle* sender, pf::ui::ToggleEvent event);
  void touchEvent(pf::ui::Widget* sender, pf::TouchPhase phase);
  // Lays out a row's stepper: the right button stays, the text and the left button follow it.
  static void set3Nodepositon(pf::Elem* left, pf::Elem* text, pf::Elem* right);

  int currentPreset() const { return m_preset; }
  const std::vector<_SettingCell>& cells() const { return m_cells; }
  pf::ui::Scroller* scrollView() const { return m_scroll; }
  // Preset switch i (0 to 4) of the shown header; null before one is shown.
  pf::ui::Toggle* presetSwitch(int i) const;

 protected:
  ~PowerLayer() override = default;

 private:
  void clearView();
  void stepNumber(int k, pf::Elem* text, bool up);
  void stepChoice(int k, pf::Elem* text, bool up);

  UIMenuLayer* m_hub = nullptr;
  pf::Elem* m_root = nullptr;
  pf::ui::Scroller* m_scroll = nullptr;
  pf::ui::Toggle* m_switches[PSPConfig::kPresets] = {};
  std::vector<_SettingCell> m_cells;
  int m_preset = 2;
};
