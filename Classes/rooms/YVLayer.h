// Chat and voice side panel. Registered with the roster while it exists; the roster and the session
// post their notices to it on the UI thread. The kit side (login, channel, texts, voice) is YVChat.
#pragma once
#include <atomic>
#include <string>

#include "rooms/YVChat.h"

class UIMenuLayer;
class BattleRoomLayer;
struct __EMU_PLAYER;

class YVLayer : public YVChat {
 public:
  static YVLayer* create(UIMenuLayer* hub);
  ~YVLayer() override;

  void setUiMenuLayer(UIMenuLayer* hub) { m_hub = hub; }

  // Seat -1 adds a spectator item.
  virtual void addPlayer(__EMU_PLAYER* player, int seat);
  virtual void delPlayerItem(int seat);
  // The spectator's user id, low 32 bits.
  virtual void delSpectItem(int userIdLow);
  virtual void startVotePlayer();
  virtual void updataVote();
  virtual void endVote(char result);
  // Any thread (the Java half's recorder notice).
  virtual void setRecorderState(int state);
  int recorderState() const { return m_recorderState; }

 protected:
  YVLayer() = default;
  std::atomic<int> m_recorderState{0};
};
