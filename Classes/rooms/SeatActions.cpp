/*
 * Decides which buttons the empty-seat items show and turns seat button touches into requests on
 * EmuManager. The display rules work on a Viewer, a small snapshot of room and roster, so they can
 * be applied to given values as well as to the live room. The touch handlers leave the buttons as
 * they are; a changed seat shows once resetEmptyPlayerType runs again with new data.
 */
#include "rooms/SeatActions.h"

#include <android/log.h>

#include <string>

#include "engine/elem.h"
#include "engine/pic.h"
#include "engine/ui/containers.h"
#include "engine/ui/widget.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)

namespace seats {

const char* const kStandUpEliteText = "观战后,你将输掉这场比赛和铜板";
const char* const kStandUpText = "成为观众后您将失去人物控制权";
const char* const kEliteNoKickText = "精英场不能踢人!";

namespace {

void show(pf::Elem* item, const char* name, bool on) {
  if (pf::Elem* e = item->find(name)) e->setVisible(on);
}

void picture(pf::Elem* item, const char* file) {
  pf::Elem* e = item->find("Sprite_palyer_type");
  // The node may be a plain picture or a UI picture, and each type loads its file through a
  // different call; another type is left alone.
  if (auto* p = dynamic_cast<pf::Pic*>(e)) p->setTexture(file);
  else if (auto* img = dynamic_cast<pf::ui::Picture*>(e)) img->load(file);
}

void onEnded(pf::ui::Widget* w, void (*fn)(int), int seat) {
  if (!w) return;
  w->setTag(seat);
  w->setTouchEnabled(true);
  // The seat is captured by value, so a later change of the tag does not redirect the request.
  w->setTouchHandler([fn, seat](pf::ui::Widget*, pf::TouchPhase p) {
    if (p == pf::TouchPhase::Ended) fn(seat);
  });
}

void onSeatOpenClicked(int seat) { EmuManager::Instance()->netOptSeat(uint8_t(seat), 1); }
void onSeatCloseClicked(int seat) { EmuManager::Instance()->netOptSeat(uint8_t(seat), 0); }
void onStandUpConfirmed() { EmuManager::Instance()->netStandUp(); }

}  // namespace

Viewer currentViewer() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  _EMU_ROOM_INFO room = roster->copyRoom();
  Viewer v;
  {
    // Own seat and own user are read under one lock, so they belong together. The room above is
    // already a copy and needs no lock.
    std::lock_guard<std::recursive_mutex> lock(roster->mutex());
    v.ownSeat = roster->getOwnSeat();
    v.leader = uint64_t(room.roomLeader) == roster->getOwnPlayer()->userID;
  }
  for (int i = 0; i < 4; ++i) v.states[i] = room.seats[i].state;
  v.roomMode = room.RoomMode;
  return v;
}

bool joinShown(const Viewer& v, int seat) {
  // The range test comes first, so states is not indexed outside its four entries.
  return seat >= 0 && seat < 4 && v.states[seat] == 0 && v.ownSeat < 0;
}

void resetEmptyPlayerType(pf::Elem* const* seatItems, int seatCount) {
  resetEmptyPlayerType(seatItems, seatCount, currentViewer());
}

void resetEmptyPlayerType(pf::Elem* const* seatItems, int seatCount, const Viewer& v) {
  LOGD("resetEmptyPlayerType 1 111");
  // Viewer holds four seat states, so a larger count would read past them.
  if (seatCount > 4) seatCount = 4;
  for (int i = 0; i < seatCount; ++i) {
    const int state = v.states[i];
    if (v.leader) LOGD("resetEmptyPlayerType 2222 i i == %d    type == %d", i, state);
    pf::Elem* item = seatItems ? seatItems[i] : nullptr;
    if (!item || (state != 0 && state != 3)) continue;  // player items are the overlay's own
    const bool open = state == 0;
    picture(item, open ? "empty_player_on.png" : "close_player.png");
    show(item, "Button_empty_join", joinShown(v, i));
    // Closing needs a seated leader. On an open seat, a leader without a seat gets the join button
    // instead, so the two do not appear together.
    show(item, "Button_turnoff", v.leader && open && v.ownSeat >= 0);
    // Reopening a closed seat is offered to the leader whether seated or not.
    show(item, "Button_turnon", v.leader && !open);
    if (v.leader && open) LOGD("resetEmptyPlayerType 4444");
  }
}

void attachSeatOptionButtons(pf::Elem* emptyItem, int seat) {
  if (!emptyItem) return;
  onEnded(dynamic_cast<pf::ui::Widget*>(emptyItem->find("Button_turnon")), onSeatOpenClicked, seat);
  onEnded(dynamic_cast<pf::ui::Widget*>(emptyItem->find("Button_turnoff")), onSeatCloseClicked, seat);
}

void onJoinButtonCallBack(pf::ui::Widget* sender, pf::TouchPhase phase, int justPlayer, int* joinSeat) {
  if (phase != pf::TouchPhase::Ended || !sender) return;
  const std::string& name = sender->name();
  LOGD(" BattleRoomLayer onJoinButtonCallBack %s", name.c_str());
  EmuManager* mgr = EmuManager::Instance();
  if (name == "Button_playerToS") {
    // With a single player item shown, the request goes out at once, without the confirmation
    // dialog.
    if (justPlayer == 1) {
      mgr->netStandUp();
      return;
    }
    UIMenuLayer* hub = UIMenuLayer::running();
    if (!hub) return;
    const bool elite = currentViewer().roomMode == 1;
    hub->showDialog(0, std::string(elite ? kStandUpEliteText : kStandUpText), onStandUpConfirmed);
  } else if (name == "Button_playerVote") {
    // An elite room refuses the kick locally with a tip, and no request is sent.
    if (currentViewer().roomMode == 1) {
      if (UIMenuLayer* hub = UIMenuLayer::running()) hub->showTips(std::string(kEliteNoKickText));
      return;
    }
    mgr->netKickReq(uint8_t(sender->tag()));
  } else if (name == "Button_empty_join") {
    int seat = sender->tag();
    // Stored before the request goes out, so the caller already knows the seat when the answer
    // arrives.
    if (joinSeat) *joinSeat = seat;
    LOGD(" BattleRoomLayer onJoinButtonCallBack %d", seat);
    mgr->netSitDown(uint8_t(seat & 0xFF));
  }
}

}  // namespace seats
