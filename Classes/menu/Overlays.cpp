// The hub's overlays: the replay controls of start mode 15, the challenge timer and result of start mode 14,
// and the two-player delay panel.
#include "menu/Overlays.h"

#include <android/log.h>

#include <cstdio>

#include "engine/scenefile.h"
#include "engine/ui/text.h"
#include "engine/ui/widget.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace menu {

// The first match wins: start mode 7 gets 140 whatever the room says. Only the last branch passes
// confirm on; the network dialogs get a code and nothing else, and offline with a null hub nothing
// is asked.
void leaveRouting(UIMenuLayer* hub, std::function<void()> confirm) {
  EmuManager* mgr = EmuManager::Instance();
  const int mode = mgr->getStartMode();
  if (mode == START_MODE_SERVER) {
    mgr->showNetworkErrorDilag(140);
  } else if (EmuPlayerManager::getInstance()->copyRoom().RoomMode == 1) {
    mgr->showNetworkErrorDilag(142);
  } else if (mode == START_MODE_ROOM4 || mode == START_MODE_ROOM4B) {
    mgr->showNetworkErrorDilag(144);
  } else if (hub) {
    hub->showDialog(0, std::move(confirm));
  }
}

// For 3725 seconds and ":" the parts are 1, 62 % 60 = 2 and 5, giving "01:02:05". Hours do not
// wrap at a day, so 360000 seconds read "100:00:00", and a negative time counts as zero.
std::string timeText(long long seconds, const char* sep) {
  if (seconds < 0) seconds = 0;
  char out[64];
  std::snprintf(out, sizeof out, "%02lld%s%02lld%s%02lld", seconds / 3600, sep, (seconds / 60) % 60, sep, seconds % 60);
  return out;
}

// Both bounds are inclusive: 150 is green, 151 yellow, 251 red. Zero and negative values would
// come out green too; showDelay() skips them before it asks.
Rgb delayColor(int ms) {
  if (ms <= 150) return {0, 255, 6};
  if (ms <= 250) return {255, 234, 0};
  return {255, 0, 0};
}

}  // namespace menu

namespace {

// Takes the result of find() unchecked: a null, or an element that is no widget, fails the cast
// and gets no handler. The handler holds its own copy of fn, so it does not depend on the
// caller's.
void onClick(pf::Elem* e, std::function<void()> fn) {
  auto* w = dynamic_cast<pf::ui::Widget*>(e);
  if (!w) return;
  w->setTouchEnabled(true);
  w->setClickHandler([fn](pf::ui::Widget*) { fn(); });
}

void show(pf::Elem* e, bool on) {
  if (e) e->setVisible(on);
}

}  // namespace

// --- replay overlay ------------------------------------------------------------------------------------------

void UIMenuLayer::show_playercord() {
  pf::Elem* layer = pf::SceneFile::load("playercord.csb");
  if (!layer) {
    LOGE("playercord.csb missing: the replay has no controls");
    return;
  }
  layer->setName("playercord");
  // Has to be set before setSpeedLabels(1) below, which returns at once without a layer.
  m_replayLayer = layer;
  addChild(layer, 3);
  pf::Elem* pause = layer->find("Button_1");
  pf::Elem* play = layer->find("Button_2");
  pf::Elem* speeds = layer->find("Panel_2");
  onClick(pause, [this, pause, play] {
    show(pause, false);
    show(play, true);
    setPause(1);
  });
  // Resuming also closes the speed panel; pausing leaves it as it is.
  onClick(play, [this, pause, play, speeds] {
    show(speeds, false);
    show(pause, true);
    show(play, false);
    setPause(0);
  });
  onClick(layer->find("Button_3"), [this] { confirmReplayExit(); });
  onClick(layer->find("Panel_1"), [speeds] {
    if (speeds) speeds->setVisible(!speeds->visible());
  });
  const char* panels[] = {"Panel_3", "Panel_3_0", "Panel_3_1"};
  for (int i = 0; i < 3; ++i) {
    // A constant of its own for each pass, captured by value: Panel_3 sets speed 1, Panel_3_0
    // speed 2 and Panel_3_1 speed 3.
    const int speed = i + 1;
    onClick(layer->find(panels[i]), [this, speed] {
      setSpeedLabels(speed);
      setReplaySpeed(speed);
    });
  }
  m_replayTimeText = dynamic_cast<pf::ui::Caption*>(layer->find("Text_1"));
  setSpeedLabels(1);
}

void UIMenuLayer::setSpeedLabels(int speed) {
  if (!m_replayLayer) return;
  // Rows: speed 1, 2, 3. The plain label of the chosen speed gives way to its marked one.
  static const char* const kLabels[] = {"Text_2", "Text_2_0", "Text_2_1", "Text_2_2", "Text_2_3", "Text_2_4"};
  // Columns follow kLabels, three plain labels and then three marked ones. For speed 2 the row {1,
  // 0, 1, 0, 1, 0} hides the plain Text_2_0 and shows the marked Text_2_3.
  static const bool kRows[3][6] = {{0, 1, 1, 1, 0, 0}, {1, 0, 1, 0, 1, 0}, {1, 1, 0, 0, 0, 1}};
  if (speed < 1 || speed > 3) return;
  for (int i = 0; i < 6; ++i) show(m_replayLayer->find(kLabels[i]), kRows[speed - 1][i]);
}

void UIMenuLayer::set_time(int position, int length) {
  if (!m_replayTimeText) return;
  m_replayTimeText->setText(menu::timeText(position, ":") + " / " + menu::timeText(length, ":"));
}

void UIMenuLayer::updateReplayTime() {
  EmuManager* mgr = EmuManager::Instance();
  EmuManager::ReplayStatus status;
  if (!mgr->replayStatus(&status)) return;  // the runner holds the recorder: keep what is shown
  if (!status.present) {
    // Without a replay "00:00:00 / 00:00:00" replaces the last time.
    set_time(0, 0);
    return;
  }
  // Cut, not rounded: 1999 ms show as one second.
  set_time(static_cast<int>(status.positionMs / 1000), static_cast<int>(status.lengthMs / 1000));
  // The replay loops until the player leaves.
  if (status.ended) mgr->requestReplayRestart();
}

void UIMenuLayer::confirmReplayExit() {
  menu::leaveRouting(this, [this] { exitMemu(); });
}

// --- challenge timer and result --------------------------------------------------------------------------------

void UIMenuLayer::show_time_for_ranking(int seconds) {
  if (!m_rankingLayer) {
    // A failed load is remembered, so later calls neither read the layout again nor repeat the log
    // line.
    if (m_rankingMissing) return;
    m_rankingLayer = pf::SceneFile::load("time_ranking.csb");
    if (!m_rankingLayer) {
      m_rankingMissing = 1;
      LOGE("time_ranking.csb missing: no challenge timer");
      return;
    }
    m_rankingLayer->setName("time_ranking");
    addChild(m_rankingLayer, 2);
  }
  if (auto* text = dynamic_cast<pf::ui::Caption*>(m_rankingLayer->find("Text_1")))
    text->setText(menu::timeText(seconds, ":"));
}

void UIMenuLayer::showDialog(bool win, int seconds) {
  LOGD("challenge result %d after %d s", win ? 1 : 0, seconds);
  // Both layouts get this one name below, so a win and a loss block each other until
  // confirmResultExit() removes the panel.
  if (child("PvpDialog")) {
    LOGE("challenge result dropped: a result panel is shown");
    return;
  }
  pf::Elem* panel = pf::SceneFile::load(win ? "PvpDialogVia.csb" : "PvpDialogFail.csb");
  if (!panel) {
    LOGE("%s missing: no challenge result panel", win ? "PvpDialogVia.csb" : "PvpDialogFail.csb");
    return;
  }
  panel->setName("PvpDialog");
  addChild(panel, 4);
  // The layouts are the settlement dialog's too: its own widgets give way to the challenge's group.
  for (const char* name : {"Text_title", "Text_doc", "Text_1", "Text_time", "Button_exit", "Button_left", "Button_right"})
    show(panel->child(name), false);
  pf::Elem* group = panel->child("Challenge");
  show(group, true);
  // Layouts without the group are searched from the panel itself.
  pf::Elem* scope = group ? group : panel;
  if (auto* text = dynamic_cast<pf::ui::Caption*>(scope->find("Text_doc_0")))
    text->setText(menu::timeText(seconds, ": "));
  onClick(scope->find("Button_exit_0"), [this, panel] { confirmResultExit(panel); });
}

// The confirmation captures the hub and not the panel, so the panel is removed here whichever
// prompt leaveRouting() chose.
void UIMenuLayer::confirmResultExit(pf::Elem* panel) {
  menu::leaveRouting(this, [this] { exitMemu(); });
  if (panel) panel->removeFromParent();
}

// --- delay panel -----------------------------------------------------------------------------------------------

void UIMenuLayer::showDelay() {
  if (!m_delayPanel) return;
  auto* p1 = dynamic_cast<pf::ui::Caption*>(m_delayPanel->find("p1Delay"));
  auto* p2 = dynamic_cast<pf::ui::Caption*>(m_delayPanel->find("p2Delay"));
  // "p1Delay" always shows the local side.
  const bool first = EmuManager::Instance()->keyIndex() == 0;
  // Indexed by seat: with key index 0, seat 0 writes p1Delay; otherwise seat 1 does, and seat 0
  // writes p2Delay.
  pf::ui::Caption* texts[2] = {first ? p1 : p2, first ? p2 : p1};
  for (int seat = 0; seat < 2; ++seat) {
    int ms = EmuManager::Instance()->getNetworkTimeDelay(seat);
    // Zero or less changes nothing, so the last delay stays on screen; a missing caption skips
    // only its own seat.
    if (ms <= 0 || !texts[seat]) continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%dms", ms);
    texts[seat]->setText(buf);
    menu::Rgb c = menu::delayColor(ms);
    texts[seat]->setTextColor(pf::Color4B(c.r, c.g, c.b, 255));
  }
}
