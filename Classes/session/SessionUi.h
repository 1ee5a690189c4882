// What the session asks of the menu hub: toasts, dialogs and result panels. The hub installs these while
// it is on stage and removes them when it leaves; until then (and after) the requests are only logged.
// Used on the UI thread only (posted closures look the hub up when they run).
#pragma once
#include <functional>
#include <string>

namespace emu {

struct MenuHub {
  std::function<void(const std::string& text)> showTipsText;       // text toast
  std::function<void(int code)> showTips;                          // toast by code
  std::function<void(int code, const std::string& text, std::function<void()> action)> showDialog;
  std::function<void(const std::string& text)> showError;          // error panel whose OK leaves
  std::function<void(int code)> showNetworkError;                  // network dialog by code
  std::function<void(int seconds)> showMatchResult;                // challenge result panel
  std::function<int()> replaySpeed;                                // 1, 2 or 3; read by the runner
  std::function<bool()> isPaused;                                  // the hub's own pause state
};

void setMenuHub(const MenuHub& hub);
void clearMenuHub();
bool hasMenuHub();
// Any thread: told of every request below (what: "toast", "dialog", "error", "network error",
// "match result"; detail: the code or text), hub or not. Empty removes it. Hosts count with it.
void setHubWatcher(std::function<void(const std::string& what, const std::string& detail)> fn);
// Each returns false (and logs) when no hub is installed.
bool hubShowTipsText(const std::string& text);
bool hubShowTips(int code);
bool hubShowDialog(int code, const std::string& text, std::function<void()> action);
bool hubShowError(const std::string& text);
bool hubShowNetworkError(int code);
bool hubShowMatchResult(int seconds);
// True only when a hub is installed and reports its own pause state as set.
bool hubIsPaused();
// Any thread: the replay speed the runner divides its period by (1 when no hub).
int hubReplaySpeed();

}  // namespace emu
