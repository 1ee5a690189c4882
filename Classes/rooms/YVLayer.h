// The social side panel of every game scene: a column of menu buttons with a drawer, the screen-recording
// clock and, in online rooms, the barrage of received chat lines, the talk toast, the record panel, the
// player list and the room overlay. Registered with the roster while it exists; the roster and the session
// post their notices to it on the UI thread and look it up there (never through a kept pointer).
// UI thread only, except loadImageFromUrl's short request threads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/elem.h"
#include "engine/touch.h"
#include "rooms/YVChat.h"

namespace pf {
class Pic;
namespace ui {
class PushButton;
class Caption;
class Widget;
}  // namespace ui
}  // namespace pf

class UIMenuLayer;
class BattleRoomLayer;
struct __EMU_PLAYER;

class YVLayer : public YVChat {
 public:
  // Null when the panel's scene cannot be loaded or the layer cannot be set up.
  static YVLayer* create(UIMenuLayer* hub);
  bool init(UIMenuLayer* hub);
  using YVChat::init;
  ~YVLayer() override;
  void onEnter() override;

  // Removes the skill button unless the pad reports skill keys.
  void setUiMenuLayer(UIMenuLayer* hub);

  // --- roster and vote notices (UI thread). The player record is a copy, valid for the call only.
  // Seat -1 adds a spectator item.
  virtual void addPlayer(__EMU_PLAYER* player, int seat);
  virtual void delPlayerItem(int seat);
  virtual void delSpectItem(uint64_t userId);
  virtual void startVotePlayer();
  virtual void updataVote();
  virtual void endVote(char result);
  // The Java half's recorder notice, already on the UI thread: 0 hides the recording clock.
  virtual void setRecorderState(int state);
  int recorderState() const { return m_recorderState; }
  int recorderSeconds() const { return m_recorderSeconds; }

  // --- overlay side (virtual so that suites of the overlay can stand in)
  // The room's head count (players and spectators), shown on the people button.
  virtual void setPalyerNum(int n);
  virtual void setBarrage(bool on);
  bool barrageOn() const { return m_barrageOn; }

  // --- the barrage (the chat side hands it the received texts and starts its tick)
  // Queues a copy for the barrage while the barrage is on (at most kBarrageQueueMax waiting).
  void addTextMsg(MyMsg* msg) override;
  // One barrage tick: up to three queued lines start flying, one per row.
  void sendBarrage(float dt = 0);
  const std::vector<MyMsg>& barrageQueue() const { return m_barrageQueue; }

  // Fetches an avatar into the sprite; needs no panel (the overlay calls it before one is attached).
  // A failed, slow or undecodable answer leaves the sprite's picture.
  static void loadImageFromUrl(pf::Pic* sprite, std::string url);

  // --- pieces tests and the demo look at
  pf::Elem* baseNode() const { return m_baseNode; }
  pf::Elem* barragePanel() const { return m_barragePanel; }
  const std::vector<pf::ui::PushButton*>& menuItems() const { return m_menuItems; }
  bool menuShown() const { return m_menuShown; }
  int columnAx() const { return m_columnA; }
  int columnBx() const { return m_columnB; }
  // Slides the menu in (true) or out; nothing when it already is there.
  void menuRunAction(bool show);
  void hideMenu();
  void showMenu();

  static constexpr size_t kBarrageQueueMax = 30;
  static constexpr int kBarrageSeconds = 6;


 protected:
  YVLayer() = default;
  void startBarrageTick() override;
  void stopBarrageTick() override;

  void buildBarragePanel();
  void buildMenu();
  void addPspHelpButton();
  void fillUserList();
  void addUserItem(const __EMU_PLAYER& player, int seatNumber);
  void clockTick();
  pf::ui::PushButton* sceneButton(const std::string& name) const;
  pf::ui::PushButton* makeButton(const std::string& normal, const std::string& pressed,
                                 const std::string& disabled, const std::string& name);

  pf::Elem* m_baseNode = nullptr;
  pf::Elem* m_barragePanel = nullptr;
  std::vector<pf::ui::PushButton*> m_menuItems;
  int m_columnA = 0, m_columnB = 0;
  bool m_menuShown = true;
  pf::ui::PushButton* m_drawerButton = nullptr;
  pf::ui::PushButton* m_snapButton = nullptr;
  pf::ui::PushButton* m_skillButton = nullptr;
  pf::ui::PushButton* m_countButton = nullptr;
  pf::ui::PushButton* m_recordButton = nullptr;
  pf::ui::PushButton* m_sendTextButton = nullptr;
  pf::ui::PushButton* m_operButton = nullptr;
  pf::ui::PushButton* m_hideButton = nullptr;
  pf::ui::PushButton* m_pspHelpButton = nullptr;
  pf::ui::Caption* m_playerNumText = nullptr;
  std::string m_missionName = "btn_select";
  std::string m_recordName = "btn_record";
  bool m_barrageOn = true;
  std::vector<MyMsg> m_barrageQueue;
  int m_barrageRows[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  std::vector<pf::Elem*> m_userItems;
  int m_recorderState = 0;
  int m_recorderSeconds = 0;
};
