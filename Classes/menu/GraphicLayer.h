// The display panel: a wrapping carousel of the screen modes with one check box per mode, arrows, and the
// picture-filter (hq2x) switch. Mode choices go through the hub's setMode, the filter through the stored
// "GRAPHIC_EMULATOR" and the runner's filter toggle. UI thread only.
#pragma once
#include <string>

#include "engine/elem.h"
#include "engine/touch.h"

class UIMenuLayer;
namespace pf {
namespace ui {
class Pager;
class PushButton;
class Toggle;
class Widget;
}  // namespace ui
}  // namespace pf

class GraphicLayer : public pf::Elem {
 public:
  static GraphicLayer* create(UIMenuLayer* hub);
  virtual bool init(UIMenuLayer* hub);
  using pf::Elem::init;  // the plain one stays reachable

  void touchEvent(pf::ui::Widget* sender, pf::TouchPhase phase);
  void move(bool forward);
  // The carousel's page turn: wraps the extra end pages and stores the mode.
  void turnEvent();
  void checkEvent(pf::ui::Toggle* box, bool selected);
  void setEmuGraphic();
  void saveConfig(const std::string& key, const std::string& value);

  int modeCount() const { return m_modeCount; }
  pf::ui::Pager* pageView() const { return m_pageView; }
  pf::ui::Toggle* modeBox(int i) const { return i >= 1 && i <= 3 ? m_modeBoxes[i - 1] : nullptr; }
  pf::ui::PushButton* filterButton() const { return m_filterButton; }
  pf::Elem* root() const { return m_root; }

 private:
  UIMenuLayer* m_menu = nullptr;
  pf::Elem* m_root = nullptr;
  pf::ui::Pager* m_pageView = nullptr;
  pf::ui::Toggle* m_modeBoxes[3] = {nullptr, nullptr, nullptr};
  int m_modeCount = 3;
  pf::ui::PushButton* m_filterButton = nullptr;
};
