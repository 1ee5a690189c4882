// The session demo's room part: a room overlay over the running game with four seats and two watchers, then
// its kick-vote
// panel, its chat list, the battle's settlement dialog and the complaint panel, each shot.
#pragma once
#include <string>

class BattleRoomLayer;

namespace host {

class RoomPanelsDemo {
 public:
  static constexpr int kShots = 4;
  // Script lines: the overlay opened, the vote shown and ended, chat lines, a won result, the complaint
  // panel, the overlay gone; four shots.
  static const char* scriptLines();
  // Handles one of its marks; false for marks that are not its own.
  bool mark(const std::string& what);
  bool ok() const { return m_voteBars == 3 && m_chatLines == 4 && m_settled && m_candidates == 6; }
  std::string summaryFields() const;  // no leading or trailing comma

 private:
  BattleRoomLayer* m_overlay = nullptr;
  int m_voteBars = -1;
  int m_chatLines = -1;
  bool m_settled = false;
  int m_candidates = -1;
};

}  // namespace host
