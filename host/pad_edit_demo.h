// The session demo's pad editing part: the editor opened over the game, a key dragged and made bigger and
// the layout saved, a skill bound to an SP button in the binding panel, and the menu pinched back in.
#pragma once
#include <string>

namespace host {

class PadEditDemo {
 public:
  // Script lines (appended to the session demo's script); their shots are counted by shotCount().
  static const char* scriptLines();
  static int shotCount() { return 8; }
  // Handles one of its marks; false for marks that are not its own.
  bool mark(const std::string& what);
  bool ok() const;
  // Summary members (no leading or trailing comma).
  std::string summaryFields() const;

 private:
  float m_fromX = 0, m_fromY = 0, m_toX = 0, m_toY = 0;
  float m_savedX = -1, m_savedY = -1, m_savedScale = 0;
  bool m_layoutSaved = false;
  int m_boundSkill = -1;
  std::string m_boundLabel;
  bool m_menuOut = false, m_menuIn = false;
};

}  // namespace host
