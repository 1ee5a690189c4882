/*
 * Puts a kick vote and a game-reset question on the room overlay and sends the player's answers.
 * startVote builds the panel, updataVote recolours its bars, and endVote removes it, shows the
 * result and clears the vote in the roster. These three work on a snapshot from readVote, so the
 * roster lock is never held while nodes are changed. m_voteBars and m_resetDialog are plain
 * pointers to nodes in the overlay's tree, so they must be emptied whenever those nodes go; forget
 * does this when the overlay itself ends.
 */
#include "rooms/VoteKickPanel.h"

#include <android/log.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/elem.h"
#include "engine/paths.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/ui/text.h"
#include "engine/ui/widget.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

const char* const VoteKickPanel::kPanelName = "voteRoot";

namespace {

// Copy of the vote in the room record. The default 255 lies outside the seats 0 to 3 and, as a
// vote, is neither yes (1) nor no (0).
struct VoteState {
  int proposer = 255, target = 255;
  uint8_t votes[4] = {255, 255, 255, 255};
  int slots = 0;  // at most four, whatever the server said
  int ownSeat = -1;
  bool targetSeated = false;
};

VoteState readVote() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  const _EMU_ROOM_INFO* room = roster->getRoom();
  VoteState v;
  // The cast folds a negative seat into the upper range (-1 becomes 255), so one comparison with 3
  // finds every seat that does not exist.
  v.proposer = uint8_t(room->promoteSeat);
  v.target = uint8_t(room->kickSeat);
  std::copy(room->votes, room->votes + 4, v.votes);
  v.slots = std::min<int>(room->voterCount, 4);
  v.ownSeat = roster->getOwnSeat();
  // The range test must stay first: it keeps a target such as 255 from being used as an index into
  // the four seats.
  v.targetSeated = v.target < 4 && room->seats[v.target].state == 1;
  return v;
}

// The bar pictures by their bare names (the overlay puts its folder on the search path), else from that
// folder.
std::string bar(const char* name) {
  if (!pf::resolvePath(name).empty()) return name;
  return std::string("res/battle/") + name;
}

void setText(pf::Elem* panel, const char* name, const std::string& text) {
  if (auto* c = panel ? dynamic_cast<pf::ui::Caption*>(panel->find(name)) : nullptr) c->setText(text);
}

UIMenuLayer* hub() { return UIMenuLayer::running(); }

}  // namespace

void VoteKickPanel::setVoteSprite(pf::Pic* sprite, int vote) {
  if (!sprite) return;
  pf::Pic* bar = sprite;
  // The global qualifier is needed because the local pointer hides the function of the same name.
  if (vote == 1) bar->setTexture(::bar("vote_progbar_green.png"));
  else if (vote == 0) bar->setTexture(::bar("vote_progbar_red.png"));
}

void VoteKickPanel::startVote(pf::Elem* root, int winWidth, int winHeight) {
  const VoteState v = readVote();
  LOGD("BattleRoomLayer::startVote  %d", v.slots);
  if (!root) return;
  if (!v.targetSeated || v.proposer > 3) {
    // The seat emptied before the vote reached the screen (or the server named none).
    LOGE("BattleRoomLayer::startVote dropped: target seat %d, proposer seat %d", v.target, v.proposer);
    return;
  }
  // A new vote replaces a panel still on screen. The bar pointers go with it, as their nodes
  // belong to the old panel.
  if (root->child(kPanelName)) {
    root->removeChildByName(kPanelName);
    m_voteBars.clear();
  }
  // Proposer and target get the narrow scene, and no button handlers are set for them.
  const bool involved = v.ownSeat == v.proposer || v.ownSeat == v.target;
  pf::Elem* panel = pf::SceneFile::load(involved ? "VoteLayerNarrow.csb" : "VoteLayer.csb");
  if (!panel) {
    LOGE("BattleRoomLayer::startVote: vote panel scene missing");
    return;
  }
  if (!involved) {
    for (const char* name : {"Button_vote_N", "Button_vote_Y"}) {
      auto* b = dynamic_cast<pf::ui::Widget*>(panel->find(name));
      if (!b) continue;
      b->setTouchEnabled(true);
      // The handler keeps this object and root as plain pointers, so both must outlive the panel.
      b->setTouchHandler([this, root](pf::ui::Widget* s, pf::TouchPhase p) { onVoteButtonTouch(root, s, p); });
    }
  }
  // Anchored at its top right corner: in a window of 1280 by 720 that corner lies at 1270, 672.
  panel->setAnchor(pf::Vec2(1, 1));
  panel->setPosition(float(winWidth - 10), float(winHeight - 48));
  panel->setName(kPanelName);
  root->addChild(panel, 10);
  m_voteBars.clear();
  auto* first = dynamic_cast<pf::Pic*>(panel->find("Sprite_vote_progBar_bg"));
  if (first) {
    // The first bar is always shown as a yes; votes[0] is not consulted, and updataVote starts at
    // slot 1 as well.
    setVoteSprite(first, 1);
    m_voteBars.push_back(first);
    pf::Elem* parent = first->parent();
    const pf::Vec2 at = first->position();
    const float w = first->contentSize().width;
    // Two bars are centred; three and four run on from the first bar's place.
    for (int i = 1; v.slots >= 2 && i < v.slots; ++i) {
      pf::Pic* next = pf::Pic::create(bar("vote_progbar_bg.png"));
      if (!next) break;
      setVoteSprite(next, v.votes[i]);
      next->setAnchor(first->anchor());
      next->setPosition(at.x + i * w, at.y);
      parent->addChild(next);
      m_voteBars.push_back(next);
    }
    if (v.slots == 2 && m_voteBars.size() == 2) {
      // For two bars the middle of the panel is the joint. With a panel 400 wide and bars of 60,
      // the centres move to 170 and 230.
      const int half = int(panel->contentSize().width) / 2;
      m_voteBars[1]->setPosition(half + m_voteBars[1]->contentSize().width * 0.5f, at.y);
      first->setPosition(half - w * 0.5f, at.y);
    }
  }
  LOGD("BattleRoomLayer::startVote %d  --  %d", v.target, v.proposer);
  // Seats count from 0 in the record and from 1 on screen, so seat 2 is shown as 3P.
  const std::string p = std::to_string(v.proposer + 1), t = std::to_string(v.target + 1);
  if (v.ownSeat == v.target) {
    setText(panel, "Text_title", p + "P" + "玩家发起将您踢出游戏的投票");
    setText(panel, "Text_content", "票数达到50%，您将被踢出游戏");
  } else if (v.ownSeat == v.proposer) {
    setText(panel, "Text_title", "您发起将" + t + "P" + "玩家踢出游戏的投票");
    setText(panel, "Text_content", "票数达到50%，该玩家将被踢出游戏");
  } else {
    setText(panel, "Text_title", p + "P" + "玩家发起将" + t + "P踢出游戏的投票");
    setText(panel, "Text_content", "票数达到50%，该玩家将被踢出游戏");
  }
}

void VoteKickPanel::updataVote() {
  LOGD("BattleRoomLayer::updataVote  ");
  const VoteState v = readVote();
  // Bar i belongs to vote slot i. Both limits are needed, as the record may by now hold more slots
  // than startVote made bars, and without a panel the list is empty.
  for (int i = 1; i < v.slots && size_t(i) < m_voteBars.size(); ++i) setVoteSprite(m_voteBars[i], v.votes[i]);
}

void VoteKickPanel::endVote(pf::Elem* root, int8_t outcome) {
  const VoteState v = readVote();
  int yes = 0;
  for (uint8_t vote : v.votes) yes += vote == 1;
  // A slot without a vote counts as a no: four slots with the votes 1, 1, 0 and 255 give 2:2.
  const int no = v.slots - yes;
  LOGD("BattleRoomLayer::endVote  %d", int(outcome));
  if (root && root->child(kPanelName)) root->removeChildByName(kPanelName);
  m_voteBars.clear();
  // Without a valid target no text can be made. The panel is gone by now all the same, and the
  // record is still cleared below.
  if (v.target > 3) {
    LOGE("BattleRoomLayer::endVote: no vote runs (target seat %d); nothing shown", v.target);
  } else if (UIMenuLayer* h = hub()) {
    char text[160];
    if (v.ownSeat == v.target) {
      // Outcome 0 means that the target is removed from the game; any other value means that the
      // player stays.
      if (outcome != 0) {
        snprintf(text, sizeof text, "投票结果%d:%d，您没有被踢出游戏", yes, no);
        h->showTips(std::string(text));
      } else {
        h->show_be_over();
      }
    } else if (v.slots != 1) {
      // Not reached with a single vote slot; the other players then see no toast.
      snprintf(text, sizeof text,
               outcome != 0 ? "投票结果%d:%d， %d P玩家没有被踢出游戏" : "投票结果%d:%d， %d P玩家已被踢出游戏", yes,
               no, v.target + 1);
      h->showTips(std::string(text));
    }
  }
  // Comes last, because the texts above need the counts and seats of the vote that ends here.
  EmuPlayerManager::getInstance()->clearVoteKick();
}

void VoteKickPanel::removeVoteButton(pf::Elem* root) {
  pf::Elem* panel = root ? root->child(kPanelName) : nullptr;
  if (!panel) return;
  for (const char* name : {"Button_vote_N", "Button_vote_Y"})
    if (pf::Elem* b = panel->find(name)) b->removeFromParent();
}

void VoteKickPanel::onVoteButtonTouch(pf::Elem* root, pf::ui::Widget* sender, pf::TouchPhase phase) {
  // Only a completed press counts; the start of a touch, moves and a cancelled touch send nothing.
  if (phase != pf::TouchPhase::Ended || !sender) return;
  LOGD("BattleRoomLayer::onVoteButtonTouch  %s", sender->name().c_str());
  if (sender->name() == "Button_vote_N") EmuManager::Instance()->netVoteKick(0);
  else if (sender->name() == "Button_vote_Y") EmuManager::Instance()->netVoteKick(1);
  else return;
  // Both buttons go once an answer has been sent, so a player votes once per panel.
  removeVoteButton(root);
}

void VoteKickPanel::onResetFcGame(pf::Elem* overlay, bool request, int winWidth, int winHeight) {
  if (!request) {
    closeResetDialog();
    return;
  }
  // While a question is open, further requests leave it as it is; they do not stack a second
  // dialog.
  if (m_resetDialog || !overlay) return;
  pf::Elem* dialog = pf::SceneFile::load("FcRestLayer.csb");
  if (!dialog) {
    LOGE("BattleRoomLayer::onResetFcGame: FcRestLayer.csb missing");
    return;
  }
  m_resetDialog = dialog;
  overlay->addChild(dialog, 255);
  const pf::Size s = dialog->contentSize();
  // With a lower left origin this centres the dialog along the top edge: 400 by 200 in a window of
  // 1280 by 720 goes to 440, 520.
  dialog->setPosition((float(winWidth) - s.width) * 0.5f, float(winHeight) - s.height);
  struct Answer {
    const char* name;
    uint8_t value;
  };
  for (Answer a : {Answer{"Button_Y", 1}, Answer{"Button_N", 0}}) {
    auto* b = dynamic_cast<pf::ui::Widget*>(dialog->find(a.name));
    if (!b) continue;
    b->setTouchEnabled(true);
    // Copied for the handler, which runs long after the loop variable is gone.
    const uint8_t value = a.value;
    b->setTouchHandler([this, value](pf::ui::Widget*, pf::TouchPhase p) {
      if (p != pf::TouchPhase::Ended) return;
      EmuManager::Instance()->netSendReset(value);
      closeResetDialog();
    });
  }
}

void VoteKickPanel::closeResetDialog() {
  if (!m_resetDialog) return;
  m_resetDialog->removeFromParent();
  // Without this reset, onResetFcGame would take the question for an open one and show no other.
  m_resetDialog = nullptr;
}

// Removes no nodes: the overlay does that itself. After this call, updataVote finds no bars and
// closeResetDialog does nothing.
void VoteKickPanel::forget() {
  m_voteBars.clear();
  m_resetDialog = nullptr;
}
