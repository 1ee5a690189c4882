// Room overlay of an online battle room: the top bar with one item per seated player, and the left panel with
// the room number, the seat list (player and empty-seat items, then the spectators) and the chat tab. The chat
// panel creates it, adds it as its child and forwards the roster's notices to it. UI thread only; it reads the
// room only through whole copies of the roster's record, so no pointer into the roster is ever kept.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/elem.h"
#include "engine/geom.h"
#include "engine/touch.h"
#include "rooms/RoomChat.h"
#include "rooms/VoteKickPanel.h"

namespace pf {
class Pic;
class Tex;
namespace ui {
class Caption;
class Picture;
class PushButton;
class Scroller;
class InputLine;
class Toggle;
class Widget;
}  // namespace ui
}  // namespace pf

struct __EMU_PLAYER;
struct _EMU_ROOM_INFO;
class YVLayer;
class UIMenuLayer;

// The number of player items the current overlay shows (0 without an overlay's items). A new overlay starts
// from 0.
int justPlayer();

// Cuts a UTF-8 name for display. Width counts 1 for an ASCII character and 2 for any other; once the running
// width reaches the limit the text is cut after that character and ".." appended. Steps by whole characters
// (a stray or truncated byte counts as one ASCII-wide character) and never reads past the end.
std::string StringForLenght(const std::string& text, int width);
// Bytes of the UTF-8 character at i: 2, 3 or 4 from a valid lead byte with its continuation bytes present,
// else 1. Shared by every display cut of the room texts.
size_t roomUtf8Step(const std::string& text, size_t i);

class BattleRoomLayer : public pf::Panel {
 public:
  using Widget = pf::ui::Widget;
  using Phase = pf::TouchPhase;

  // One spectator item: the spectator is known by its full user id; its name and last ping are copies.
  struct SpectatorEntry {
    uint64_t userId = 0;
    std::string userName;
    pf::Elem* item = nullptr;  // owned by the scene graph (a child of the seat list)
  };

  static BattleRoomLayer* create();
  BattleRoomLayer();
  ~BattleRoomLayer() override;
  bool init() override;
  bool onTouchBegan(pf::Touch* t, pf::TouchEvent* e) override;
  void onTouchMoved(pf::Touch* t, pf::TouchEvent* e) override;

  // --- the chat panel's calls (virtual so that suites of the roster and the room messages can stand in)
  void setYVLayer(YVLayer* panel);
  YVLayer* yvLayer() const { return m_yvLayer; }
  // Seats: the record is read at once (under the roster lock) and never kept.
  virtual void addPlayer(__EMU_PLAYER* player, int seat);
  virtual void delPlayer(int seat);
  virtual void addSspectator(__EMU_PLAYER* player);
  // The spectator's full 64-bit user id.
  virtual void delSpectator(uint64_t userId);
  virtual void clearSpectators();
  void onCloseButtonTouchCallBack(Widget* sender, Phase phase);
  void setMenuTypeButton(const std::string& name);
  // The expanded flag: true while the left panel is slid in (the joining waiting layer sits beside it).
  virtual bool isExpanded() const { return m_panelShown; }

  // --- texts, titles, avatars
  int getLeveFromTitle(const std::string& title) const;
  static const pf::Color3B LevelTitleColourTable[8];
  pf::Tex* getUserIconTexture2d(const char* userName) const;
  int getVipType(const __EMU_PLAYER* player) const;
  void setPingColor(pf::ui::Caption* text, int ping) const;

  // --- counts and timers
  void setPlayerNum() { setSpectatorNum(); }
  void setSpectatorNum();
  void resetSpectatorItemPosition();
  void setTimeOrVsType(const char* text);
  void updateUser(float dt);
  void updateTime(float dt);
  void updatePlayer(float dt);
  void updateSpectator(float dt);

  // --- seat actions, votes, resets and chat (their own files)
  virtual void resetEmptyPlayerType();
  void onJoinButtonCallBack(Widget* sender, Phase phase);
  virtual void startVote();
  virtual void updataVote();
  virtual void endVote(char outcome);
  virtual void onResetFcGame(bool request);
  void onRecodeButtonTouch(Widget* sender, Phase phase);
  // Builds the chat input once the chat panel is known.
  void initChatInput();
  // "Button_turnon" (open) and "Button_turnoff" (close) of an empty-seat item, on touch ended.
  void onSeatOptButton(int seat, bool open);
  // "Button_empty_join" is shown exactly on an open seat (state 0) to a spectator.
  static bool joinButtonShown(int seatState, int ownSeat);
  // The chat panel's calls: the barrage input bar, a text to send, and one received chat text for the chat
  // list (sender's user name, text, sender's title).
  void setInputEditTextVisible();
  void sendTextMesg(const std::string& text);
  virtual void setNewMsg(const std::string& userName, const std::string& content, const std::string& title);
  VoteKickPanel& votePanel() { return m_vote; }
  RoomChat& roomChat() { return m_chat; }

  // Read by tests and by the seat actions.
  pf::Elem* rootNode() const { return m_rootNode; }
  pf::Elem* seatItem(int seat) const { return validSeat(seat) ? m_seatItems[seat] : nullptr; }
  pf::Elem* topItem(int seat) const { return validSeat(seat) ? m_topItems[seat] : nullptr; }
  uint64_t seatUserId(int seat) const { return validSeat(seat) ? m_seatUsers[seat] : 0; }
  const std::vector<SpectatorEntry>& spectators() const { return m_spectators; }
  int seatCount() const { return m_seatCount; }
  int playSeconds() const { return m_playSeconds; }
  pf::ui::Scroller* seatView() const { return m_seatView; }
  pf::ui::Scroller* chatView() const { return m_chatView; }
  pf::Elem* leftPanel() const { return m_leftPanel; }
  pf::Elem* topPanel() const { return m_topPanel; }
  pf::ui::Caption* vsText() const { return m_vsText; }
  pf::ui::Caption* spectatorNumText() const { return m_spectatorNumText; }
  pf::Pic* separator() const { return m_separator; }
  pf::Pic* seatBackground(int seat) const { return validSeat(seat) ? m_seatBackgrounds[seat] : nullptr; }

  pf::Elem* m_topPanel = nullptr;
  pf::ui::Picture* m_topBackground = nullptr;
  pf::ui::Caption* m_vsText = nullptr;
  int m_joinSeat = 0;
  int m_pingGood = 80;
  int m_pingBad = 120;
  pf::Elem* m_seatItems[4] = {};
  pf::Pic* m_seatBackgrounds[4] = {};
  pf::Elem* m_topItems[4] = {};
  pf::Pic* m_separator = nullptr;
  std::vector<SpectatorEntry> m_spectators;
  std::vector<pf::ui::PushButton*> m_tabButtons;
  pf::ui::Scroller* m_chatView = nullptr;
  pf::Elem* m_rootNode = nullptr;
  pf::Elem* m_leftPanel = nullptr;
  pf::ui::InputLine* m_chatField = nullptr;
  pf::ui::Caption* m_spectatorNumText = nullptr;
  int m_seatCount = 2;
  YVLayer* m_yvLayer = nullptr;
  int m_winHeight = 0;
  int m_winWidth = 0;
  int m_pingMax = 9999;
  int m_spectatorCapacity = 10;
  int m_playSeconds = 0;
  bool m_panelShown = false;
  pf::ui::Scroller* m_seatView = nullptr;

 private:
  static bool validSeat(int seat) { return seat >= 0 && seat < 4; }
  bool shownSeat(int seat) const { return seat >= 0 && seat < m_seatCount; }
  void initPlayer();
  void addEmptyPlayer(int seat);
  // A player item from a copy of its record.
  void showPlayer(const __EMU_PLAYER& player, int seat);
  void addPlayerTopItems(int seat);
  void setTopPlayerType(const __EMU_PLAYER& player, int ping, int seat);
  void delPlayerTopItems(int seat);
  void resetPlayerTopItemsPosition();
  void resetPlayerItemPosition();
  void menuIn();
  std::vector<pf::Elem*> underPanel() const;
  void fadeUnderPanel(bool open);
  // Closes the hub's main menu and sub-panel; a prompt on screen stays with its pause.
  static void closeModuleKeepingPrompt(UIMenuLayer* hub);
  void onButtonTouchCallBack(Widget* sender, Phase phase);
  void setSectatorView(bool shown);
  void onUserJonin(bool watching);
  // Ping, pad, device and title of a seat's items from a copy of its record.
  void refreshSeat(const __EMU_PLAYER& player, int seat);
  // The score or the play time as they stand, without counting.
  void showTopText(const _EMU_ROOM_INFO& room);
  void setAvatar(pf::Elem* item, const std::string& icon, bool keepOwnPicture);
  void setShieldBox(pf::Elem* item, const std::string& userName, uint64_t userId);
  void onShieldToggled(pf::ui::Toggle* box, const std::string& userName, Phase phase);
  void setTitle(pf::Elem* item, const std::string& title);

  // The kick-vote panel with the reset question, and the room chat (the chat colour, the barrage bar).
  VoteKickPanel m_vote;
  RoomChat m_chat;
  // Full user ids of the shown players (the node tags keep only the low 32 bits).
  uint64_t m_seatUsers[4] = {};
};
