// Battle settlement dialog: one instance under the menu hub, found through a process-wide pointer.
#pragma once
#include <functional>

class UIMenuLayer;

class SettlementDilog {
 public:
  using Action = std::function<void()>;
  // Null until the dialog's screens exist.
  static SettlementDilog* getInstace(UIMenuLayer* hub);
  // Set once the exit-only dialog has been shown; never cleared, survives a rebuilt hub.
  static bool exitShown();
  static void setExitShown();
  // Test support: a fresh session in the same process starts with the flag clear.
  static void clearExitShownForTest();
  virtual ~SettlementDilog();

  virtual void showDilog(Action leave, Action stay, const char* text, bool win) {}
  virtual void showDilog(Action exit, const char* text) {}
  virtual void showChallengeWinDilog(const char* text) {}

 protected:
  // The newest dialog is the one getInstace finds.
  SettlementDilog();
};
