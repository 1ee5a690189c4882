// The special-move binding panel: for the character being played, one skill of the game's skill table per
// SP button, and the ROM's switch that shows or hides the pad's SP buttons. The table, the bindings and their
// file belong to the special-move store (EmuSpKey); this panel writes one binding at a time and saves it.
// UI thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/elem.h"
#include "engine/touch.h"

namespace pf {
class Pic;
namespace ui {
class PushButton;
class Scroller;
class Widget;
}  // namespace ui
}  // namespace pf
class EmuSpKey;
class UIMenuLayer;

class SkillerSettingLayer : public pf::Elem {
 public:
  static SkillerSettingLayer* create();
  bool init() override;

  // Showing re-reads the current character and rebuilds the SP rows.
  void setVisible(bool visible) override;
  void onEnter() override;

  // Handlers (touch ended only).
  void onRoleTouchEvent(pf::ui::Widget* w, pf::TouchPhase type);
  void spButtonTouchEvent(pf::ui::Widget* w, pf::TouchPhase type);
  void spItemTouchEvent(pf::ui::Widget* w, pf::TouchPhase type);
  void skillerItemTouchEvent(pf::ui::Widget* w, pf::TouchPhase type);
  void touchEvent(pf::ui::Widget* w, pf::TouchPhase type);
  bool onTouchBegan(pf::Touch* t, pf::TouchEvent* e);
  void onTouchMoved(pf::Touch* t, pf::TouchEvent* e);

  // Steps.
  void initRole();
  void initSpButton();
  void initSpScallView();
  void updateSpScallView();
  void initSkiller();
  void setSkillerItemType();
  void onSpTouch(int tag);
  void setSkill(int skill);
  void setSkillTableVisible(bool visible);
  void resetRoleScallView();
  void resetSkillerScallView();
  void resetSpScallView();
  void onSkillVisibleClicked();
  void applySpVisible();

  UIMenuLayer* m_menuLayer = nullptr;

  // What the tests read.
  pf::Elem* root() const { return m_root; }
  pf::ui::Scroller* roleList() const { return m_roleList; }
  pf::ui::Scroller* skillList() const { return m_skillList; }
  pf::ui::Scroller* spList() const { return m_spList; }
  const std::vector<pf::ui::PushButton*>& skillButtons() const { return m_skillButtons; }
  const std::vector<pf::ui::PushButton*>& roleButtons() const { return m_roleButtons; }
  pf::Elem* spRow(int i) const { return i >= 0 && i < 5 ? m_spRows[i] : nullptr; }
  pf::ui::PushButton* spButton(int i) const { return i >= 0 && i < 5 ? m_spButtons[i] : nullptr; }
  pf::Elem* spMarker() const { return m_spMarker; }
  pf::Elem* switchLayout() const { return m_switch; }
  pf::Pic* switchSprite() const { return m_switchSprite; }
  const std::string& switchPicture() const { return m_switchPicture; }
  uint32_t roleIndex() const { return m_roleIndex; }
  int spIndex() const { return m_spIndex; }
  bool moved() const { return m_moved; }
  // The label an SP row shows for the binding of SP button sp for the current role ("" when none).
  std::string boundLabel(int sp) const;

 private:
  EmuSpKey* store() const;
  size_t roleCount() const;
  size_t skillCount(size_t role) const;
  std::string skillLabel(size_t role, int skill) const;
  void postApplySpVisible();

  bool m_moved = false;
  pf::Elem* m_root = nullptr;
  pf::Elem* m_spMarker = nullptr;
  pf::Elem* m_skillFrame = nullptr;
  pf::ui::Scroller* m_roleList = nullptr;
  pf::ui::Scroller* m_skillList = nullptr;
  pf::ui::Scroller* m_spList = nullptr;
  pf::ui::PushButton* m_spButtons[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  pf::Elem* m_spRows[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  std::vector<pf::ui::PushButton*> m_skillButtons;
  std::vector<pf::ui::PushButton*> m_roleButtons;
  uint32_t m_roleIndex = 0;
  int32_t m_spIndex = 0;
  pf::Elem* m_switch = nullptr;
  pf::Pic* m_switchSprite = nullptr;
  std::string m_switchPicture;
  std::shared_ptr<pf::TouchListener> m_listener;
};
