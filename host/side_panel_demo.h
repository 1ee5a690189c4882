// The session demo's side panel part: the menu column with the recording clock, the drawer hiding and
// showing it, and chat lines flying over the game.
#pragma once
#include <string>

namespace host {

class SidePanelDemo {
 public:
  // Script lines (appended to the session demo's script); their shots.
  static const char* scriptLines();
  static constexpr int kShots = 3;
  // Handles one of its marks; false for marks that are not its own.
  bool mark(const std::string& what);
  bool ok() const { return m_panel && m_hidden && m_shownAgain && m_lines == 3; }
  // Summary members (no leading or trailing comma).
  std::string summaryFields() const;

 private:
  bool m_panel = false;       // the game scene has its side panel
  bool m_hidden = false;      // the drawer took every button off the screen
  bool m_shownAgain = false;  // and brought them back to their columns
  int m_lines = 0;            // barrage lines flying
  std::string m_clock;        // the recording clock when the menu was shot
};

}  // namespace host
