// The session demo's special-move macro and cheat panel part: its data files beside the demo ROM, then an
// SP press played into the core and a cheat switched on from the panel.
#pragma once
#include <string>

namespace pf {
class Caption;
}

namespace host {

// Before the launch: the skill table, the bindings and the cheat file beside the ROM, and the ROM
// script's own cheats (the arcade core applies them by number) matching the file. False on a write error.
bool prepareMacroCheatFiles(const std::string& romDir, const std::string& rom);

// The demo script's part: its lines (appended to the session demo's script) and the marks they set.
class MacroCheatDemo {
 public:
  // Script lines: the SP buttons switched on, SP0 held on the pad, the cheat panel opened, a cheat
  // switched on, the game shown with it; three shots.
  static const char* scriptLines();
  // Handles one of its marks; false for marks that are not its own.
  bool mark(const std::string& what);
  bool ok() const { return m_macroOk && m_credits == 99; }
  // Summary members (no leading or trailing comma).
  std::string summaryFields() const;

 private:
  bool m_macroOk = false;
  std::string m_macroKeys = "[]";  // "word xFRAMES" runs the core received on port 0
  int m_credits = -1;              // the credits byte the switched-on cheat writes
  pf::Caption* m_hud = nullptr;    // the credits byte, shown in the corner of the game
  float m_spX = 0, m_spY = 0;      // where the finger holds SP0
  bool m_spHeld = false;
};

}  // namespace host
