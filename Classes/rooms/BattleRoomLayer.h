// Room overlay: seats, spectators, votes and resets, reached through the chat panel.
#pragma once

struct __EMU_PLAYER;

class BattleRoomLayer {
 public:
  virtual ~BattleRoomLayer() = default;
  virtual void clearSpectators() {}
  virtual void onResetFcGame(bool request) {}
  virtual void resetEmptyPlayerType() {}
  virtual void addPlayer(__EMU_PLAYER* player, int seat) {}
  virtual void delPlayer(int seat) {}
  virtual void addSspectator(__EMU_PLAYER* player) {}
  virtual void delSpectator(int userIdLow) {}
  // The expanded flag: the joining waiting layer sits to the right of the open panel while it is set.
  virtual bool isExpanded() const { return false; }
};
