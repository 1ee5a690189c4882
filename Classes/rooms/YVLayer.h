// Chat and voice side panel. Registered with the roster while it exists; the roster and the session
// post their notices to it on the UI thread. The kit side (login, channel, texts, voice) is YVChat.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "rooms/YVChat.h"

class UIMenuLayer;
namespace pf {
class Pic;
}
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
  // The spectator's full user id.
  virtual void delSpectItem(uint64_t userId);
  virtual void startVotePlayer();
  virtual void updataVote();
  virtual void endVote(char result);
  // Any thread (the Java half's recorder notice).
  virtual void setRecorderState(int state);
  int recorderState() const { return m_recorderState; }

  // --- what the room overlay asks of the panel
  // The room's head count (players and spectators).
  virtual void setPalyerNum(int count) {}
  virtual void setBarrage(bool on) {}
  // Fetches an avatar into the sprite (keyed by the sprite's user text); uses no state of a panel.
  static void loadImageFromUrl(pf::Pic* sprite, const std::string& url);

 protected:
  YVLayer() = default;
  std::atomic<int> m_recorderState{0};
};
