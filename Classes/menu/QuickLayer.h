// The quick menu bar: rests below the bottom edge and slides up when its handle is tapped. While it is up
// the game is paused and the pad's keys are faded. Menu buttons open the hub's panels; process buttons act
// at once. Which buttons show depends on the start mode and the "emulator" keys. UI thread only.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/elem.h"
#include "engine/touch.h"

class UIMenuLayer;
namespace pf {
class TouchListener;
namespace ui {
class PushButton;
class Toggle;
class Widget;
enum class ToggleEvent;
}  // namespace ui
}  // namespace pf

class QuickLayer : public pf::Elem {
 public:
  static QuickLayer* create(UIMenuLayer* hub);
  virtual bool init(UIMenuLayer* hub);
  using pf::Elem::init;  // the plain one stays reachable

  // The bar's own touch claiming (handle, "btn_scsys", outside a raised bar).
  bool onTouchBegan(pf::Touch* touch);
  void onTouchEnded(pf::Touch* touch);
  void touchEvent(pf::ui::Widget* widget, pf::TouchPhase type);
  void checkEvent(pf::ui::Toggle* box, pf::ui::ToggleEvent type);

  void move();
  void moveUp();
  void moveDown();
  void setMenuBtnPos();
  void runNodeInAction(pf::Elem* node, bool toRight);
  void openSpeed();
  void openSound();
  void openShake();
  void showFastSave();
  void showFastRead();
  void showRestart();
  void showExit();
  void openFCDisk();
  void setPspNetHelpButtonType(pf::ui::PushButton* button);
  // x of the first of n buttons centred on width w at a pitch of 170.
  static int getOffset(int n, int w);

  bool isUp() const { return m_up; }
  bool soundOn() const { return m_mute; }
  bool speedOn() const { return m_speed; }
  pf::Elem* bar() const { return m_bar; }
  pf::Elem* background() const { return m_bg; }
  // The laid-out menu buttons and the counted process buttons, in display order.
  const std::vector<pf::ui::Widget*>& menuButtons() const { return m_menuList; }
  const std::vector<pf::ui::Widget*>& processButtons() const { return m_counted; }
  int visibleCount() const { return m_visibleCount; }

 protected:
  ~QuickLayer() override;

 private:
  // The key a button's visibility is read from in this start mode.
  std::string keyFor(const std::string& widget, bool menu) const;
  // Tests the buttons in order: shown and counted when their key is not "false".
  void countButtons(const std::vector<std::string>& names, bool menu, std::vector<pf::ui::Widget*>* list);
  void hideButton(const std::string& name, std::vector<pf::ui::Widget*>* list);
  void layoutMenuButtons();
  pf::ui::Widget* widget(const std::string& name) const;

  UIMenuLayer* m_hub = nullptr;
  pf::Elem* m_bar = nullptr;
  pf::Elem* m_bg = nullptr;
  pf::Elem* m_panel = nullptr;
  bool m_mute = true;  // holds "sound on" (see setSound)
  bool m_speed = false;
  bool m_up = false;
  pf::ui::PushButton* m_voice = nullptr;
  pf::ui::PushButton* m_speedButton = nullptr;
  pf::ui::PushButton* m_shake = nullptr;
  pf::ui::PushButton* m_moveButton = nullptr;
  std::vector<pf::ui::Widget*> m_menuList;
  std::vector<pf::ui::Widget*> m_counted;
  int m_visibleCount = 0;
  int m_pageSize = 6;
  pf::ui::PushButton* m_left = nullptr;
  pf::ui::PushButton* m_right = nullptr;
  std::shared_ptr<pf::TouchListener> m_listener;
};
