// Room overlay: seats, spectators, votes and resets, reached through the chat panel.
#pragma once
#include <cstdint>

struct __EMU_PLAYER;

class BattleRoomLayer {
 public:
  virtual ~BattleRoomLayer() = default;
  virtual void clearSpectators() {}
  virtual void onResetFcGame(bool request) {}
  virtual void resetEmptyPlayerType() {}
  // The record is the caller's copy, valid for the call.
  virtual void addPlayer(__EMU_PLAYER* player, int seat) {}
  virtual void delPlayer(int seat) {}
  virtual void addSspectator(__EMU_PLAYER* player) {}
  virtual void delSpectator(uint64_t userId) {}
  virtual void startVote() {}
  virtual void updataVote() {}
  virtual void endVote(char result) {}
  virtual void onCloseButtonTouchCallBack() {}
  virtual void setInputEditTextVisible() {}
  // The expanded flag: the joining waiting layer sits to the right of the open panel while it is set.
  virtual bool isExpanded() const { return false; }
};
