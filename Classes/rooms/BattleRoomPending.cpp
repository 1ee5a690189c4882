// Placeholders for the overlay's seat actions, kick votes, game resets and chat input, which live in their own
// files; each placeholder goes when its real handler comes. The empty-seat buttons already follow the rules.
#include <android/log.h>

#include "engine/pic.h"
#include "engine/ui/button.h"
#include "rooms/BattleRoomLayer.h"
#include "session/EmuPlayerManager.h"

// Redraws the picture and buttons of the unoccupied seats from one copy of the room record, and
// gives the overlay's other seat, vote, reset and chat entry points bodies that do nothing beyond
// a log line.
#define TAG "UIMenuLayer"

void BattleRoomLayer::resetEmptyPlayerType() {
  _EMU_ROOM_INFO room = EmuPlayerManager::getInstance()->copyRoom();
  const int ownSeat = EmuPlayerManager::getInstance()->getOwnSeat();
  // The leader's id is signed and the user id unsigned, so the cast lets both compare as the same
  // type.
  const bool leader = room.roomLeader == static_cast<int64_t>(EmuPlayerManager::getInstance()->copyOwnPlayer().userID);
  for (int i = 0; i < m_seatCount; ++i) {
    pf::Elem* item = seatItem(i);
    // A nonzero id means the item shows a player, whose buttons must not be touched here.
    if (!item || seatUserId(i) != 0) continue;
    const int state = room.seats[i].state;
    // States other than 0 (open) and 3 (closed) leave the item as it was.
    if (state != 0 && state != 3) continue;
    if (auto* seat = dynamic_cast<pf::Pic*>(item->find("Image_seat")))
      seat->setTexture(state == 3 ? "close_player.png" : "empty_player_on.png");
    if (pf::Elem* join = item->find("Button_empty_join")) join->setVisible(joinButtonShown(state, ownSeat));
    // Closing needs a leader who also holds a seat; opening needs only the leader.
    if (pf::Elem* off = item->find("Button_turnoff")) off->setVisible(leader && ownSeat >= 0 && state == 0);
    if (pf::Elem* on = item->find("Button_turnon")) on->setVisible(leader && state == 3);
  }
}

void BattleRoomLayer::onJoinButtonCallBack(Widget* sender, Phase phase) {
  if (phase == Phase::Ended && sender)
    __android_log_print(ANDROID_LOG_DEBUG, TAG, " BattleRoomLayer onJoinButtonCallBack %s", sender->name().c_str());
}
void BattleRoomLayer::onSeatOptButton(int seat, bool open) {}
void BattleRoomLayer::startVote() {}
void BattleRoomLayer::updataVote() {}
void BattleRoomLayer::endVote(char outcome) {}
void BattleRoomLayer::onResetFcGame(bool request) {}
void BattleRoomLayer::onRecodeButtonTouch(Widget* sender, Phase phase) {}
void BattleRoomLayer::initChatInput() {}
