// The room overlay's kick-vote panel and its game-reset question. The vote panel hangs in the top right
// corner of the overlay's root node: proposer and target, one bar per vote slot (filled in order of arrival)
// and, for everybody but proposer and target, yes and no buttons; the outcome removes it with a toast. The
// reset question asks a seated player of an FC game whether to restart when somebody sat down. The vote
// state is read afresh from the room record at every step. UI thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/touch.h"

namespace pf {
class Elem;
class Pic;
namespace ui {
class Widget;
}  // namespace ui
}  // namespace pf

class VoteKickPanel {
 public:
  // root: the overlay's root node (the panel's parent); win: the window size in whole points.
  void startVote(pf::Elem* root, int winWidth, int winHeight);
  void updataVote();
  void endVote(pf::Elem* root, int8_t outcome);
  void removeVoteButton(pf::Elem* root);
  void onVoteButtonTouch(pf::Elem* root, pf::ui::Widget* sender, pf::TouchPhase phase);
  // 1 green, 0 red, anything else leaves the bar.
  static void setVoteSprite(pf::Pic* bar, int vote);

  // overlay: the parent of the question (z 255). request false takes an open question away unanswered.
  void onResetFcGame(pf::Elem* overlay, bool request, int winWidth, int winHeight);
  pf::Elem* resetDialog() const { return m_resetDialog; }
  const std::vector<pf::Pic*>& voteBars() const { return m_voteBars; }
  // Drops the pointers to nodes the overlay is about to lose (its own end).
  void forget();

  static const char* const kPanelName;  // "voteRoot"

 private:
  void closeResetDialog();
  std::vector<pf::Pic*> m_voteBars;
  pf::Elem* m_resetDialog = nullptr;
};
