// The pad editor: a bar over the running game that puts the pad into edit mode and offers opacity, size,
// turbo and visibility of the selected element, the stick-style chooser, the combination-key editor, reset,
// save and cancel, and slides out of the way. The chat panel opens it straight into the combination-key
// editor (the session's m_padEditFromChat). UI thread only.
#pragma once
#include <cstdint>
#include <map>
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
class Caption;
class Toggle;
class Widget;
}  // namespace ui
}  // namespace pf
class UIMenuLayer;
class UILayer;

class OperSettingLayer : public pf::Elem {
 public:
  static OperSettingLayer* create(UIMenuLayer* menuLayer, UILayer* uiLayer);
  bool init(UIMenuLayer* menuLayer, UILayer* uiLayer);
  using pf::Elem::init;

  // The hub's forwarders, on behalf of the pad's edit mode.
  void setVisible(bool visible, bool turboOn);
  using pf::Elem::setVisible;
  void closeSettingPanel();
  void closeTurboSetting();
  void setTurboMenuVisible(bool on);

  // Widget handlers.
  void touchEvent(pf::ui::Widget* widget, pf::TouchPhase type);
  void checkEvent(pf::ui::Toggle* box, bool selected);
  void setOnExitCallback(pf::ui::Widget* widget, pf::TouchPhase type);
  void onUDButtonTouch(pf::ui::Widget* widget, pf::TouchPhase type);

  // Steps (public so the hub, the chat path and tests can drive them).
  int getAlpha();
  void setAlpha(int level);
  int getSize();
  void setSize(float delta);
  void openSizeSetting(bool on);
  void openAlphaSetting(bool on);
  void openKeySetting(bool on);
  void openRockSetting(bool on);
  void openVisibleSetting(bool on);
  void selectKeySetting(bool on);
  void reset();
  void moveUp();
  void moveDown();
  void showRockStyle();
  void setRockStyle(int index);
  void closeRockStyle();
  void showCompose();
  void selectComposeKey(int index, bool on);
  void setComposeKey(int tag);
  void setButtonChooseStyle(pf::ui::PushButton* item, bool on);
  void closeCompose();
  void onResetPadConfirmed();

  // What the tests read.
  pf::Elem* root() const { return m_root; }
  pf::Elem* tipsLayer() const { return m_tips; }
  pf::Elem* composeLayer() const { return m_composeLayer; }
  pf::Elem* rockLayer() const { return m_rockLayer; }
  pf::ui::Scroller* composeList() const { return m_composeList; }
  const std::vector<pf::ui::PushButton*>& composeItems() const { return m_composeItems; }
  bool hasMark(const std::string& itemName) const { return m_selectMarks.count(itemName) != 0; }
  int32_t composeKey(int i) const { return i >= 0 && i < 4 ? m_composeKeys[i] : 0; }
  int composeIndex() const { return m_composeIndex; }
  int alphaLevel() const { return m_alphaLevel; }
  int sizeLevel() const { return m_sizeLevel; }
  bool fromChat() const { return m_fromChat; }

 protected:
  ~OperSettingLayer() override;
  void onExit() override;

 private:
  pf::ui::Toggle* box(const std::string& name) const;
  void bindButton(pf::Elem* e);
  void bindBox(pf::Elem* e);
  std::string promptText(const char* format, int level) const;
  float rootHeight() const;

  int32_t m_composeKeys[4] = {0, 0, 0, 0};
  int32_t m_composeIndex = 0;
  UIMenuLayer* m_menuLayer = nullptr;
  pf::Elem* m_root = nullptr;
  pf::Elem* m_sizePanel = nullptr;
  pf::Elem* m_alphaPanel = nullptr;
  pf::Elem* m_visiblePanel = nullptr;
  pf::Elem* m_turboPanel = nullptr;
  pf::Elem* m_tips = nullptr;
  std::map<std::string, pf::ui::Toggle*> m_boxes;
  int32_t m_alphaLevel = 3, m_sizeLevel = 3;
  pf::ui::Caption* m_alphaText = nullptr;
  pf::ui::Caption* m_sizeText = nullptr;
  UILayer* m_uiLayer = nullptr;
  pf::Elem* m_composeLayer = nullptr;
  pf::Elem* m_rockLayer = nullptr;
  pf::ui::Toggle* m_composeBoxes[4] = {nullptr, nullptr, nullptr, nullptr};
  std::vector<pf::ui::PushButton*> m_composeItems;
  pf::Elem* m_rockMarks[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  pf::ui::Scroller* m_rockList = nullptr;
  pf::ui::Scroller* m_composeList = nullptr;
  std::map<std::string, pf::Pic*> m_selectMarks;
  std::shared_ptr<pf::TouchListener> m_listener;
  // The chat path, as it stood when the editor opened (the session's flag may be cleared meanwhile).
  bool m_fromChat = false;
};
