// Seat actions of the room overlay: which buttons each viewer sees on the empty-seat items, and what the
// seat buttons ask of the session (open or close a seat, stand up, propose a kick, take a seat). Every action
// is only a request; the overlay changes when the server's answer has reached the roster. UI thread only.
#pragma once
#include <cstdint>

#include "engine/touch.h"

namespace pf {
class Elem;
namespace ui {
class Widget;
}  // namespace ui
}  // namespace pf

namespace seats {

// What the button rules read, from one copy of the room record.
struct Viewer {
  bool leader = false;   // the local user is the room leader
  int ownSeat = -1;      // -1: a spectator
  int states[4] = {0, 0, 0, 0};
  int roomMode = 0;      // 1: an elite room
};
Viewer currentViewer();

// The join button of an empty-seat item: shown exactly on an open seat to a spectator (leader or not).
bool joinShown(const Viewer& v, int seat);

// Applies the button rules to the seat items (null entries are skipped).
void resetEmptyPlayerType(pf::Elem* const* seatItems, int seatCount);
void resetEmptyPlayerType(pf::Elem* const* seatItems, int seatCount, const Viewer& v);

// Wires "Button_turnon" and "Button_turnoff" of an empty-seat item to the seat option requests.
void attachSeatOptionButtons(pf::Elem* emptyItem, int seat);

// The handler of "Button_playerToS", "Button_playerVote" and "Button_empty_join": justPlayer is the number of
// player items the overlay shows; the join button's seat goes to *joinSeat.
void onJoinButtonCallBack(pf::ui::Widget* sender, pf::TouchPhase phase, int justPlayer, int* joinSeat);

// The texts of the stand-up question and of the elite room's kick refusal.
extern const char* const kStandUpEliteText;
extern const char* const kStandUpText;
extern const char* const kEliteNoKickText;

}  // namespace seats
