// The session demo's room part: the room overlay as a battle room shows it (four seats, two spectators,
// the panel open), over the running game, then taken away with the room put back as it was.
#pragma once
#include <string>

namespace host {

class RoomDemo {
 public:
  static constexpr int kShots = 2;
  // Script lines: the overlay opened and shot with its seats, scrolled to its spectators and shot, closed.
  static const char* scriptLines();
  // Handles one of its marks; false for marks that are not its own.
  bool mark(const std::string& what);
  bool ok() const { return m_players == 4 && m_spectators == 2 && m_closed; }
  std::string summaryFields() const;  // no leading or trailing comma

 private:
  int m_players = -1;
  int m_spectators = -1;
  std::string m_count;
  bool m_closed = false;
};

}  // namespace host
