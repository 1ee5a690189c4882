// The overlay's seat actions, kick votes, game resets and room chat: each goes to its own part (seats::,
// VoteKickPanel, RoomChat) with the overlay's nodes and sizes.
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/SeatActions.h"
#include "rooms/YVChat.h"
#include "session/EmuManager.h"

void BattleRoomLayer::resetEmptyPlayerType() { seats::resetEmptyPlayerType(m_seatItems, m_seatCount); }

void BattleRoomLayer::onJoinButtonCallBack(Widget* sender, Phase phase) {
  seats::onJoinButtonCallBack(sender, phase, justPlayer(), &m_joinSeat);
}

void BattleRoomLayer::onSeatOptButton(int seat, bool open) {
  EmuManager::Instance()->netOptSeat(uint8_t(seat), open ? 1 : 0);
}

void BattleRoomLayer::startVote() { m_vote.startVote(m_rootNode, m_winWidth, m_winHeight); }
void BattleRoomLayer::updataVote() { m_vote.updataVote(); }
void BattleRoomLayer::endVote(char outcome) { m_vote.endVote(m_rootNode, int8_t(outcome)); }
void BattleRoomLayer::onResetFcGame(bool request) { m_vote.onResetFcGame(this, request, m_winWidth, m_winHeight); }

void BattleRoomLayer::initChatInput() {
  m_chat.chatField = m_chatField;
  m_chat.showChatTab = [this] { setMenuTypeButton("Button_chat"); };
  // The chat panel is looked up when a text goes out or the talk button is touched.
  m_chat.sendToChannel = [](const std::string& payload) {
    if (YVChat* chat = YVChat::current()) chat->sendTextToYv(payload.c_str());
  };
  m_chat.pushToTalk = [](Widget* sender, Phase phase) {
    if (YVChat* chat = YVChat::current()) chat->onBTN_RECORDCallBack(sender, phase);
  };
  m_chat.buildInputLayer(this, m_winWidth, m_winHeight);
}

void BattleRoomLayer::onRecodeButtonTouch(Widget* sender, Phase phase) { m_chat.onRecodeButtonTouch(sender, phase); }
void BattleRoomLayer::setInputEditTextVisible() { m_chat.setInputEditTextVisible(); }
void BattleRoomLayer::sendTextMesg(const std::string& text) { m_chat.sendTextMesg(text); }

void BattleRoomLayer::setNewMsg(const std::string& userName, const std::string& content, const std::string& title) {
  pf::Color3B colour = LevelTitleColourTable[getLeveFromTitle(title)];
  m_chat.setNewMsg(m_chatView, userName, content, title, colour, getUserIconTexture2d(userName.c_str()));
}
