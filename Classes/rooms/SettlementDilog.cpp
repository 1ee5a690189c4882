/*
 * Shows one settlement dialog at a time on a shared node under the hub: a match result, a
 * challenge win or an exit prompt. Each show function lets loadContent clear the previous dialog,
 * then records the new one and wires its buttons. Results and challenge wins also start a
 * countdown that ends in m_defaultAction. Once the exit dialog is up, or setExitShown() was
 * called, those two kinds are refused. m_shown counts loaded dialogs, which tells the countdown
 * whether its action put up another one.
 */
#include "rooms/SettlementDilog.h"

#include <android/log.h>

#include <atomic>
#include <cstdio>

#include "engine/loop.h"
#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "engine/ui/text.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuPlayerManager.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {
SettlementDilog* g_instance = nullptr;
// Process-wide: a rebuilt hub (and with it a new instance) still refuses prompts.
std::atomic<bool> g_exitShown{false};
const char* kCountdownKey = "settlementCountdown";

pf::ui::Widget* widget(pf::Elem* root, const char* name) {
  return root ? dynamic_cast<pf::ui::Widget*>(root->find(name)) : nullptr;
}
pf::ui::Caption* caption(pf::Elem* root, const char* name) {
  return root ? dynamic_cast<pf::ui::Caption*>(root->find(name)) : nullptr;
}

// Runs fn on touch ended only.
void onEnded(pf::ui::Widget* w, std::function<void()> fn) {
  if (!w) return;
  w->setTouchEnabled(true);
  w->setTouchHandler([fn](pf::ui::Widget*, pf::TouchPhase p) {
    if (p == pf::TouchPhase::Ended) fn();
  });
}

bool ownSeatIsSpectator() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  // The seat is read under the roster's mutex; a negative seat means the user is watching.
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  return roster->getOwnSeat() < 0;
}
}  // namespace

SettlementDilog* SettlementDilog::create() { return pf::make<SettlementDilog>(); }

SettlementDilog* SettlementDilog::getInstace(UIMenuLayer* hub) {
  if (g_instance && hub && g_instance->parent() != hub) {
    // The hub was rebuilt while the old instance still lives (its removal is deferred): start over
    // under the new hub.
    g_instance->dismis();
    g_instance = nullptr;
  }
  // Without a hub nothing is created, so a null argument just returns the existing instance, if
  // there is one.
  if (!g_instance && hub) {
    SettlementDilog* d = create();
    if (!d) return nullptr;
    hub->addChild(d, 200, "SettlementDilog");
    g_instance = d;
  }
  return g_instance;
}

SettlementDilog* SettlementDilog::current() { return g_instance; }
bool SettlementDilog::exitShown() { return g_exitShown; }
void SettlementDilog::setExitShown() { g_exitShown = true; }
void SettlementDilog::resetForTest() { g_exitShown = false; }

bool SettlementDilog::init() {
  if (!pf::Elem::init()) return false;
  // The node spans the window, because the show functions take half its width as the centre for a
  // lone button: 640 in a window 1280 wide.
  setContentSize(pf::Loop::get().display().windowSize());
  return true;
}

// The comparison matters when an old instance is destroyed late: it must not clear the pointer to
// its successor.
SettlementDilog::~SettlementDilog() {
  // The next getInstace under a rebuilt hub makes a new one.
  if (g_instance == this) g_instance = nullptr;
}

pf::Elem* SettlementDilog::loadContent(const char* file) {
  // The old dialog goes before the new file is loaded, so a missing file leaves the screen empty
  // rather than showing the previous dialog.
  dismis();
  pf::Elem* root = pf::SceneFile::load(file);
  if (!root) {
    LOGE("SettlementDilog: %s missing, nothing shown", file);
    return nullptr;
  }
  addChild(root);
  ++m_shown;
  return root;
}

bool SettlementDilog::refusedAfterExit(const char* what) {
  // m_showing covers an exit dialog on this instance, while exitShown() also holds after that
  // dialog is gone or the instance was replaced.
  if (m_showing != "exit" && !exitShown()) return false;
  LOGE("SettlementDilog %s dropped: the exit dialog is shown", what);
  return true;
}

void SettlementDilog::startCountdown() {
  schedule(kCountdownKey, [this](float dt) { updateTime(dt); }, kTickSeconds);
}

void SettlementDilog::showDilog(Action left, Action right, const std::string& text, bool won) {
  // Has to come before loadContent, which would already have removed the exit dialog.
  if (refusedAfterExit("showDilog")) return;
  pf::Elem* root = loadContent(won ? "PvpDialogWin.csb" : "PvpDialogFail.csb");
  if (!root) return;
  m_showing = won ? "win" : "fail";
  m_tickCount = 0;
  if (auto* doc = caption(root, "Text_doc")) doc->setText(text);
  m_countdownText = caption(root, "Text_time");
  startCountdown();
  pf::ui::Widget* leftButton = widget(root, "Button_left");
  pf::ui::Widget* rightButton = widget(root, "Button_right");
  onEnded(rightButton, [this, right] {
    removeAllChildren();
    if (right) right();
    dismis();
  });
  const float half = contentSize().width / 2;
  if (won) {
    // A win offers the right button alone, so the countdown ends in the same action as that
    // button.
    m_defaultAction = right;
    if (leftButton) leftButton->setVisible(false);
    if (rightButton) rightButton->setPosition(half, rightButton->position().y);
    if (m_countdownText) m_countdownText->setPosition(705, m_countdownText->position().y);
    return;
  }
  // After a loss the countdown runs the left action, as if the left button had been touched.
  m_defaultAction = left;
  if (ownSeatIsSpectator()) {
    if (rightButton) rightButton->setVisible(false);
    // Hiding the text does not stop the countdown: updateTime tests the pointer, not the
    // visibility, so a spectator's dialog still ends in the left action.
    if (m_countdownText) m_countdownText->setVisible(false);
    if (leftButton) leftButton->setPosition(half, leftButton->position().y);
  }
  onEnded(leftButton, [this, left] {
    if (left) left();
    dismis();
  });
}

void SettlementDilog::showChallengeWinDilog(const std::string& text) {
  if (refusedAfterExit("showChallengeWinDilog")) return;
  pf::Elem* root = loadContent("PvpDialogWin.csb");
  if (!root) return;
  m_showing = "challenge";
  m_tickCount = 0;
  if (auto* doc = caption(root, "Text_doc")) doc->setText(text);
  if (pf::ui::Widget* t1 = widget(root, "Text_1")) t1->setVisible(false);
  m_countdownText = caption(root, "Text_time");
  if (m_countdownText) m_countdownText->setPosition(705, m_countdownText->position().y);
  startCountdown();
  // There is no caller's action here; running out of time closes the dialog just as the button
  // does.
  m_defaultAction = [this] { dismis(); };
  if (pf::ui::Widget* l = widget(root, "Button_left")) l->setVisible(false);
  pf::ui::Widget* rightButton = widget(root, "Button_right");
  if (rightButton) rightButton->setPosition(contentSize().width / 2, rightButton->position().y);
  onEnded(rightButton, [this] { dismis(); });
}

// Skips the refusal check, so it replaces whatever is on screen. It starts no countdown and stays
// until its button is touched or other code closes it.
void SettlementDilog::showDilog(Action exit, const std::string& text) {
  pf::Elem* root = loadContent("PvpDialogVia.csb");
  if (!root) return;
  m_showing = "exit";
  m_tickCount = 0;
  // Nothing replaces this dialog, so no earlier default action may run under it.
  m_defaultAction = nullptr;
  if (auto* doc = caption(root, "Text_doc")) doc->setText(text);
  onEnded(widget(root, "Button_exit"), [this, exit] {
    if (exit) exit();
    dismis();
  });
}

void SettlementDilog::dismis() {
  // The timer stops before the nodes go, and m_countdownText is cleared because it pointed at one
  // of them. m_defaultAction is left as it is; the show functions set it anew.
  unschedule(kCountdownKey);
  removeAllChildren();
  m_countdownText = nullptr;
  m_showing.clear();
}

void SettlementDilog::updateTime(float) {
  if (!m_countdownText) return;
  ++m_tickCount;
  char text[32];
  // The tick is counted before the text is written: with m_countdownTicks at 10 the first tick
  // shows (9S) and the tenth shows (0S), then the action runs.
  snprintf(text, sizeof text, "(%dS)", m_countdownTicks - m_tickCount);
  m_countdownText->setText(text);
  if (m_tickCount < m_countdownTicks) return;
  // Unscheduled before the action runs, because a dialog shown by the action schedules its own
  // countdown under the same key, and a later unschedule would stop that one.
  unschedule(kCountdownKey);
  // A copy is called, since the action may show another dialog and so overwrite m_defaultAction
  // while it is still running.
  Action action = m_defaultAction;
  const int shown = m_shown;
  if (action) action();
  // An action that showed another dialog leaves it on screen.
  if (m_shown == shown) dismis();
}
