// The session's room notices: votes, kicks, settlements, seat and reset answers, server texts, the
// waiting layers and the rich-text confirmation. Callers are the netplay receive and runner threads
// and the UI thread; everything that touches the screen goes out as one posted closure carrying
// copies, and finds its target (menu hub, chat panel, room overlay, settlement dialog) when it runs.
#include <android/log.h>

#include <cstdio>
#include <limits>
#include <mutex>

#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/scenefile.h"
#include "engine/ui/text.h"
#include "engine/ui/widget.h"
#include "engine/uiqueue.h"
#include "menu/UIMenuLayer.h"
#include "netplay/NetLog.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/SettlementDilog.h"
#include "rooms/YVLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

using RosterLock = std::lock_guard<std::recursive_mutex>;

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

bool seatOk(int seat) { return seat >= 0 && seat < 4; }

// The result is null when no chat panel is set or the panel has no overlay, so callers test it.
BattleRoomLayer* roomOverlay() {
  YVLayer* panel = roster()->chatPanel();
  return panel ? panel->getBattleRoomLayer() : nullptr;
}

// The hub is looked up when the closure runs, not when it is posted, because the menu may have
// closed in between; with no running hub the notice is dropped. fn must own its data, since it
// outlives the caller.
void postToHub(std::function<void(UIMenuLayer*)> fn) {
  pf::UiQueue::post([fn] {
    if (UIMenuLayer* hub = UIMenuLayer::running()) fn(hub);
  });
}

void postToPanel(std::function<void(YVLayer*)> fn) {
  pf::UiQueue::post([fn] {
    if (YVLayer* panel = roster()->chatPanel()) fn(panel);
  });
}

void postToOverlay(std::function<void(BattleRoomLayer*)> fn) {
  pf::UiQueue::post([fn] {
    if (BattleRoomLayer* overlay = roomOverlay()) fn(overlay);
  });
}

std::string coins(const char* format, int bonus) {
  char text[64];
  snprintf(text, sizeof text, format, bonus);
  return text;
}

// A waiting layer from its scene file: "Panel_1" holds "Image_wait", which turns for ever.
pf::Elem* makeWaitLayer(const char* file) {
  pf::Elem* layer = pf::SceneFile::load(file);
  if (!layer) {
    LOGE("%s missing: no waiting layer", file);
    return nullptr;
  }
  pf::Elem* panel = layer->child("Panel_1");
  // A scene file without the panel or the image still gives a layer, just without the turning
  // picture.
  if (pf::Elem* image = panel ? panel->child("Image_wait") : nullptr)
    image->run(pf::act::repeat(pf::act::sequence({pf::act::rotateTo(2, 180), pf::act::rotateTo(2, 360)}),
                               std::numeric_limits<uint32_t>::max()));
  return layer;
}

// The scene the waiting layers live in; one is made and run when none runs.
pf::Stage* runningScene() {
  pf::Loop& loop = pf::Loop::get();
  // A scene about to take over comes before the one running now, since a layer added to the
  // outgoing scene would be left behind.
  if (pf::Stage* s = loop.next()) return s;
  if (pf::Stage* s = loop.running()) return s;
  pf::Stage* s = pf::Stage::create();
  loop.run(s);
  return s;
}

// A retained layer shown in the running scene: moved there when a scene change left it behind.
void showIn(pf::Elem* layer, int z) {
  // The caller must hold its own reference: between removeFromParent and addChild no parent keeps
  // the layer alive. z counts only when the layer moves; one already in this scene keeps its
  // order.
  pf::Stage* scene = runningScene();
  if (layer->parent() != scene) {
    if (layer->parent()) layer->removeFromParent(false);
    scene->addChild(layer, z);
  }
  layer->setVisible(true);
}

// The joining waiting layer's panel: centred, or right of the open room panel.
void placeJoinPanel(pf::Elem* layer) {
  pf::Elem* panel = layer->child("Panel_1");
  if (!panel) return;
  const pf::Size size = layer->contentSize();
  // With a layer 1280 wide and a panel 400 wide, x is 640, or 840 while the overlay is expanded.
  float x = size.width / 2;
  BattleRoomLayer* overlay = roomOverlay();
  if (overlay && overlay->isExpanded()) x += panel->contentSize().width / 2;
  panel->setPosition(x, size.height / 2);
}

}  // namespace

// --- toasts and texts -------------------------------------------------------------------------------

void EmuManager::showPrompt(PROMPT_DLG_TYPE code) { showTips(int(code)); }

void EmuManager::showTips(const char* text) {
  if (!text) {
    LOGE("showTips: no text");
    return;
  }
  // The text is copied because the caller's buffer may be gone when the closure runs.
  std::string copy(text);
  postToHub([copy](UIMenuLayer* hub) { hub->showNoticeTips(copy, nullptr); });
}

void EmuManager::showLogOutPrompt(int seat) {
  if (!seatOk(seat)) {
    NETLOG("showLogOutPrompt: seat %d out of range; no toast", seat);
    return;
  }
  char text[64];
  snprintf(text, sizeof text, "%dP退出游戏", seat + 1);
  std::string copy(text);
  postToHub([copy](UIMenuLayer* hub) { hub->showTips(copy); });
}

// --- waiting layers ----------------------------------------------------------------------------------

void EmuManager::showNetWait() {
  // Readiness is tested at the time of the call; the posted closure does not test it again.
  if (!m_isNetReady.load()) return;
  pf::UiQueue::post([] { EmuManager::Instance()->showNetWaitNow(); });
}

// The layer is built on first use and then reused, and the retain keeps it alive when the scene
// holding it goes away. A failed load leaves the pointer null, so the next call tries again.
void EmuManager::showNetWaitNow() {
  if (!m_netWaitLayer) {
    m_netWaitLayer = makeWaitLayer("WaitingLayer_0.csb");
    if (!m_netWaitLayer) return;
    m_netWaitLayer->retain();
    if (pf::Elem* panel = m_netWaitLayer->child("Panel_1")) {
      const pf::Size size = m_netWaitLayer->contentSize();
      panel->setPosition(size.width / 2, size.height / 2);
    }
  }
  showIn(m_netWaitLayer, 1);
}

// Unlike showNetWait this has no readiness test. The panel is placed on every call because the
// room overlay may have opened or closed since the last one.
void EmuManager::showNetWaitOnJoing() {
  pf::UiQueue::post([] {
    EmuManager* mgr = EmuManager::Instance();
    if (!mgr->m_joinWaitLayer) {
      mgr->m_joinWaitLayer = makeWaitLayer("WaitingLayer_1.csb");
      if (!mgr->m_joinWaitLayer) return;
      mgr->m_joinWaitLayer->retain();
    }
    placeJoinPanel(mgr->m_joinWaitLayer);
    showIn(mgr->m_joinWaitLayer, 200);
  });
}

void EmuManager::closeNetWait() {
  pf::UiQueue::post([] {
    EmuManager* mgr = EmuManager::Instance();
    if (mgr->m_netWaitLayer) mgr->m_netWaitLayer->setVisible(false);
    if (mgr->m_joinWaitLayer) mgr->m_joinWaitLayer->setVisible(false);
  });
}

void EmuManager::releaseWaitLayers() {
  // The loop works on the addresses of the members so that each can be nulled after its release;
  // the show methods then build a new layer instead of using a dead one. It runs in place rather
  // than posted, so call it on the thread that runs the posted closures.
  for (pf::Elem** layer : {&m_netWaitLayer, &m_joinWaitLayer}) {
    if (!*layer) continue;
    if ((*layer)->parent()) (*layer)->removeFromParent(true);
    (*layer)->release();
    *layer = nullptr;
  }
}

void EmuManager::showLeftMenu() {
  pf::UiQueue::post([] {});
}

// --- votes and kicks ------------------------------------------------------------------------------------

void EmuManager::startVotePlayer() {
  {
    // The lock ends with this block, so the vote is stored before the panel is told and the lock
    // is not held while posting.
    RosterLock lock(roster()->mutex());
    roster()->getRoom()->votes[0] = 1;  // the proposer's own yes
  }
  postToPanel([](YVLayer* p) { p->startVotePlayer(); });
}

void EmuManager::updataVote() {
  postToPanel([](YVLayer* p) { p->updataVote(); });
}

void EmuManager::endVote(char result) {
  // Result 0 is the outcome that removes the player; other values just go to the panel. The seat
  // is freed before the closure is posted, so the panel finds the roster already updated.
  if (result == 0) {
    int seat;
    {
      RosterLock lock(roster()->mutex());
      seat = roster()->getRoom()->kickSeat;
    }
    // With no vote running the stored target is "none": nobody is removed.
    if (!seatOk(seat))
      NETLOG("endVote: kick seat %d out of range; no seat freed", seat);
    else if (roster()->delPlayerPos(seat) != 0)
      NETLOG("endVote error pos = %d\n", seat);
  }
  postToPanel([result](YVLayer* p) { p->endVote(result); });
}

void EmuManager::onKickRes(uint8_t flag, uint32_t cost, uint32_t secondCost) {
  // The target is read when the closure runs, so it is the kick seat stored at that moment, not at
  // the time of the answer.
  pf::UiQueue::post([] {
    EmuManager* mgr = EmuManager::Instance();
    int target;
    {
      RosterLock lock(roster()->mutex());
      target = roster()->getRoom()->kickSeat;
    }
    // The range test comes before the cast, which would turn the -1 for "none" into 255.
    if (seatOk(target))
      mgr->netPromoteKick(uint8_t(target));
    else
      NETLOG("onKickRes: kick seat %d out of range; no promotion", target);
  });
}

// --- seats and resets -----------------------------------------------------------------------------------

void EmuManager::onResetFcGames(bool request) {
  postToOverlay([request](BattleRoomLayer* o) { o->onResetFcGame(request); });
}

void EmuManager::onOptSeatRes() {
  postToOverlay([](BattleRoomLayer* o) { o->resetEmptyPlayerType(); });
}

void EmuManager::setVideoDate() { emu::postPresent(); }

// --- settlement ------------------------------------------------------------------------------------------

void EmuManager::onGameResult(uint8_t type, uint8_t kind, int bonus) {
  NETLOG("onGameResult %d,%d,%d", int(type), int(kind), bonus);
  // kind alone picks the dialog; an unknown kind leaves just the log line.
  switch (kind) {
    case 1:
      pf::UiQueue::post([bonus] {
        // The sign picks the format: 50 gives "+ 50 铜板" with win set, -20 gives " -20 铜板" without
        // it, and 0 is not a win either.
        std::string text = coins(bonus > 0 ? "+ %d 铜板" : " %d 铜板", bonus);
        EmuManager::Instance()->showDialogViaGrapple(text.c_str(), bonus > 0);
      });
      break;
    case 2:
      pf::UiQueue::post([bonus] {
        std::string text = coins("+ %d 铜板", bonus);
        if (SettlementDilog* d = SettlementDilog::getInstace(UIMenuLayer::running()))
          d->showChallengeWinDilog(text.c_str());
      });
      break;
    case 3:
      pf::UiQueue::post([bonus] {
        std::string text = coins("+ %d铜板", bonus);
        EmuManager::Instance()->showDialogVia(text.c_str());
      });
      break;
    default:
      break;
  }
}

// Returns 0 once the dialog is shown, 1 when there is no dialog or no text. The handlers fetch the
// manager when they run instead of capturing this.
int EmuManager::showDialogViaGrapple(const char* text, bool win) {
  SettlementDilog* d = SettlementDilog::getInstace(UIMenuLayer::running());
  if (!d || !text) {
    LOGE("showDialogViaGrapple: no settlement dialog");
    return 1;
  }
  d->showDilog([] { EmuManager::Instance()->netStandUp(); }, [] { EmuManager::Instance()->netSendCoin(); }, text,
               win);
  return 0;
}

SettlementDilog* EmuManager::showDialogVia(const char* text) {
  SettlementDilog* d = SettlementDilog::getInstace(UIMenuLayer::running());
  if (!d || !text) {
    LOGE("showDialogVia: no settlement dialog");
    return nullptr;
  }
  // The dialog is fetched and shown before the exit mark is set, since the mark would make the hub
  // refuse this dialog too.
  d->showDilog([] { EmuManager::Instance()->ExitEmu(); }, text);
  // From now on the hub refuses every further dialog.
  SettlementDilog::setExitShown();
  return d;
}

// --- rich-text confirmation -------------------------------------------------------------------------------

pf::Elem* EmuManager::get_child_by_name(pf::Elem* node, const std::string& name) {
  if (!node) return nullptr;
  if (pf::Elem* c = node->child(name)) return c;
  return node->find(name);
}

pf::Elem* EmuManager::showDialogs(std::vector<str_t> runs, std::function<void()> confirm) {
  return richDialog(std::move(runs), std::move(confirm), false);
}

pf::Elem* EmuManager::showDialogSure(std::vector<str_t> runs, std::function<void()> confirm) {
  return richDialog(std::move(runs), std::move(confirm), true);
}

// This touches the scene directly without posting, so it belongs on the UI thread. Null is
// returned only when the scene file cannot be loaded; missing buttons are skipped.
pf::Elem* EmuManager::richDialog(std::vector<str_t> runs, std::function<void()> confirm, bool okOnly) {
  pf::Elem* dialog = pf::SceneFile::load("PromptLayer_1_5_0.csb");
  if (!dialog) {
    LOGE("PromptLayer_1_5_0.csb missing: no dialog");
    return nullptr;
  }
  runningScene()->addChild(dialog, 999);
  auto button = [dialog](const char* name) { return dynamic_cast<pf::ui::Widget*>(get_child_by_name(dialog, name)); };
  // The handlers live in buttons the dialog owns: the confirm is copied out before the node goes.
  auto close = [dialog](pf::ui::Widget*) { dialog->removeFromParent(true); };
  auto confirmThenClose = [dialog, confirm](pf::ui::Widget*) {
    std::function<void()> fn = confirm;
    dialog->removeFromParent(true);
    if (fn) fn();
  };
  if (pf::ui::Widget* b = button("Button_Cancel")) {
    b->setVisible(!okOnly);
    b->setClickHandler(close);
  }
  if (pf::ui::Widget* b = button("Button_Comfirm")) {
    b->setVisible(!okOnly);
    b->setClickHandler(confirmThenClose);
  }
  if (pf::ui::Widget* b = button("Button_Ok")) {
    b->setVisible(okOnly);
    b->setClickHandler(confirmThenClose);
  }
  if (pf::Elem* exitButton = get_child_by_name(dialog, "Button_exit")) exitButton->setVisible(false);
  auto* content = dynamic_cast<pf::ui::Caption*>(get_child_by_name(dialog, "Text_Content"));
  // Without the caption there is no font, colour or position to copy, so the dialog goes back with
  // its buttons wired but without the runs.
  if (!content || !content->parent()) return dialog;
  content->setVisible(false);
  auto* rich = pf::ui::RichCaption::create();
  // The box is taken before setText below, which could change the measured size. A caption with no
  // box width counts with its content size.
  const pf::Size box = content->boxSize().width > 0 ? content->boxSize() : content->contentSize();
  rich->setName("RichText_Content");
  const pf::Color4B textColor = content->textColor();
  std::string all;
  int tag = 1;
  for (const str_t& r : runs) {
    pf::ui::RichRun run;
    run.tag = tag++;
    // Pure white means the run has no colour of its own and takes the caption's; {255, 0, 0} stays
    // red.
    bool white = r.color[0] == 255 && r.color[1] == 255 && r.color[2] == 255;
    run.color = white ? pf::Color3B(textColor.r, textColor.g, textColor.b) : pf::Color3B(r.color[0], r.color[1], r.color[2]);
    run.opacity = 255;
    run.text = r.text;
    run.font = "Marker Felt";
    run.size = content->fontSize();
    rich->pushBack(run);
    all += r.text;
  }
  content->setText(all);
  // Centred where the text box is centred: one line at its own width, or wrapped at the box's.
  if (rich->measured().width > box.width) rich->setWrapWidth(box.width);
  rich->setAnchor(pf::Vec2(0.5f, 0.5f));
  rich->setContentSize(rich->measured());
  // The caption's position refers to its anchor, so the way to the box centre is added: x 100 with
  // anchor 0 and width 400 gives 300, while anchor 0.5 leaves x as it is.
  const pf::Vec2 a = content->anchor();
  rich->setPosition(content->position().x + (0.5f - a.x) * box.width, content->position().y + (0.5f - a.y) * box.height);
  content->parent()->addChild(rich, 10);
  return dialog;
}
