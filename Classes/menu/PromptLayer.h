// A modal prompt of the in-game menu: a layout from a scene file, the text of its dialog code from the
// "prompt" section and up to four buttons whose handling depends on the code, the start mode and the own
// seat. Only the menu hub creates prompts and holds them in its dialog slot. UI thread only.
#pragma once
#include <functional>
#include <string>

#include "engine/elem.h"
#include "engine/touch.h"

namespace pf {
namespace ui {
class Widget;
}
}  // namespace pf

class UIMenuLayer;

class PromptLayer : public pf::Elem {
 public:
  using Action = std::function<void()>;

  // Code-only variant ("PromptLayer_1_5_0.csb": only Ok shown).
  PromptLayer() = default;
  static PromptLayer* create(UIMenuLayer* menu, int code);
  // Action variant: the layout named by the "emulator" section for the code, start mode and seat.
  static PromptLayer* create(UIMenuLayer* menu, int code, Action action);
  // Text variant ("PromptLayer_1_5_0.csb" with the text as given).
  static PromptLayer* create(UIMenuLayer* menu, int code, const std::string& text, Action action);

  virtual bool init(UIMenuLayer* menu, int code);
  virtual bool init(UIMenuLayer* menu, int code, Action action);
  bool init(UIMenuLayer* menu, int code, const std::string& text, Action action);
  using pf::Elem::init;

  void setPromptInfo(int code);
  void touchEvent(pf::ui::Widget* widget, pf::TouchPhase phase);

  int code() const { return m_code; }
  int netSaveSlot() const { return m_netSaveSlot; }
  pf::Elem* root() const { return m_root; }
  // The win layout's number label (":" and the number).
  void setWinNumber(int number);

  // The "emulator" key naming the action variant's layout.
  static std::string layoutKey(int code);
  // The "prompt" key of a code's text, as the action variant reads it ("" for the caller's own text).
  static std::string textKey(int code, bool actionVariant);

 private:
  pf::Elem* panelChild(const std::string& name) const;
  bool loadLayout(const std::string& file);
  void bind(const char* name);
  void show(const char* name, bool on);
  void netSaveLine();
  void winLayout();
  void exitPicture();
  void waitingSpinner();

  int m_code = 0;
  UIMenuLayer* m_menu = nullptr;
  pf::Elem* m_root = nullptr;
  Action m_action;
  int m_netSaveSlot = 0;
};
