// Battle settlement dialog: one instance, a child of the menu hub, found through a process-wide pointer.
// It shows the result of a battle (won or lost, with a countdown and a default action), a challenge win
// (countdown that only closes it) or the exit-only dialog whose button leaves the game. UI thread only.
#pragma once
#include <functional>
#include <string>

#include "engine/elem.h"
#include "engine/touch.h"

class UIMenuLayer;

namespace pf {
namespace ui {
class Caption;
}  // namespace ui
}  // namespace pf

class SettlementDilog : public pf::Elem {
 public:
  using Action = std::function<void()>;
  static SettlementDilog* create();
  // The instance; made under hub when there is none (or the one there is sits under another hub).
  // Null without an instance and without a hub.
  static SettlementDilog* getInstace(UIMenuLayer* hub);
  // The instance, if any, without making one.
  static SettlementDilog* current();
  // Set once the exit-only dialog has been shown; never cleared, survives a rebuilt hub.
  static bool exitShown();
  static void setExitShown();
  // Test support: a fresh process's state.
  static void resetForTest();

  bool init() override;
  ~SettlementDilog() override;

  // Result dialog: won plays on (right) by default, lost stands up (left).
  void showDilog(Action left, Action right, const std::string& text, bool won);
  // Exit-only dialog: its one button runs exit.
  void showDilog(Action exit, const std::string& text);
  void showChallengeWinDilog(const std::string& text);
  // Stops the countdown and removes the dialog content; the instance stays.
  void dismis();
  // The countdown step, every kTickSeconds.
  void updateTime(float interval);

  static constexpr float kTickSeconds = 2.0f;
  // The dialog on screen ("" without one): "win", "fail", "challenge" or "exit".
  const std::string& showing() const { return m_showing; }
  int tickCount() const { return m_tickCount; }

  Action m_defaultAction;
  pf::ui::Caption* m_countdownText = nullptr;
  int m_countdownTicks = 5;
  int m_tickCount = 0;

 private:
  // Loads a dialog's scene file as the content; null (logged) when it cannot.
  pf::Elem* loadContent(const char* file);
  // Result and challenge dialogs never replace or remove the exit-only one.
  bool refusedAfterExit(const char* what);
  void startCountdown();
  std::string m_showing;
  int m_shown = 0;  // counts the dialogs loaded
};
