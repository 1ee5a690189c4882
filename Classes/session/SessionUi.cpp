/*
 * Passes the session's requests for toasts, dialogs and panels to the callbacks of the installed
 * hub. Each show function first tells the watcher, then runs its callback, while the pause and
 * speed queries skip the watcher and fall back to false and 1. Hub and watcher have a mutex each.
 * A callback is copied under its lock and run after release, so it may itself install or clear a
 * hub without deadlock.
 */
#include "session/SessionUi.h"

#include <android/log.h>

#include <atomic>
#include <mutex>

namespace emu {
namespace {
std::mutex g_mu;
MenuHub g_hub;
bool g_installed = false;
std::atomic<int> g_speed{1};
std::mutex g_watchMu;
std::function<void(const std::string&, const std::string&)> g_watcher;

void note(const char* what, const std::string& detail) {
  std::function<void(const std::string&, const std::string&)> fn;
  {
    std::lock_guard<std::mutex> lock(g_watchMu);
    fn = g_watcher;
  }
  if (fn) fn(what, detail);
}

// The member pointer picks the callback. False means that no hub is installed or that the hub left
// this member empty; true means only that the callback ran.
template <typename Fn, typename... A>
bool call(Fn MenuHub::*member, const char* what, A&&... args) {
  Fn fn;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_installed) fn = g_hub.*member;
  }
  if (!fn) {
    __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "no menu hub for %s", what);
    return false;
  }
  fn(std::forward<A>(args)...);
  return true;
}
}  // namespace

void setMenuHub(const MenuHub& hub) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_hub = hub;
  g_installed = true;
}

void clearMenuHub() {
  std::lock_guard<std::mutex> lock(g_mu);
  // The empty hub also releases what the old callbacks captured. A call that has already copied
  // its callback still runs it.
  g_hub = MenuHub();
  g_installed = false;
}

bool hasMenuHub() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_installed;
}

void setHubWatcher(std::function<void(const std::string& what, const std::string& detail)> fn) {
  std::lock_guard<std::mutex> lock(g_watchMu);
  g_watcher = std::move(fn);
}

bool hubShowTipsText(const std::string& text) {
  note("toast", text);
  return call(&MenuHub::showTipsText, "showTips", text);
}
bool hubShowTips(int code) {
  note("toast", std::to_string(code));
  return call(&MenuHub::showTips, "showTips", code);
}
bool hubShowDialog(int code, const std::string& text, std::function<void()> action) {
  note("dialog", std::to_string(code));
  return call(&MenuHub::showDialog, "showDialog", code, text, std::move(action));
}
bool hubShowError(const std::string& text) {
  note("error", text);
  return call(&MenuHub::showError, "showError", text);
}
bool hubShowNetworkError(int code) {
  note("network error", std::to_string(code));
  return call(&MenuHub::showNetworkError, "showNetworkError", code);
}
bool hubShowMatchResult(int seconds) {
  note("match result", std::to_string(seconds));
  return call(&MenuHub::showMatchResult, "showMatchResult", seconds);
}

bool hubIsPaused() {
  std::function<bool()> fn;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_installed) fn = g_hub.isPaused;
  }
  return fn && fn();
}

int hubReplaySpeed() {
  std::function<int()> fn;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_installed) fn = g_hub.replaySpeed;
  }
  int speed = fn ? fn() : 1;
  // The runner divides by this value, so zero must not get through: 0 becomes 1 and 7 becomes 3.
  return speed < 1 ? 1 : (speed > 3 ? 3 : speed);
}

}  // namespace emu
