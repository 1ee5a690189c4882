// The session demo's special-move macro and cheat panel part: its data files beside the demo ROM, then an
// SP press played into the core and a cheat switched on from the panel.
#pragma once
#include <functional>
#include <string>

namespace pf {
class Loop;
}

namespace host {

// Before the launch: the skill table, the bindings and the cheat file beside the ROM, and the ROM
// script's own cheats (the arcade core applies them by number) matching the file. False on a write error.
bool prepareMacroCheatFiles(const std::string& romDir, const std::string& rom);

struct MacroCheatResult {
  bool ok = false;
  std::string macroKeys;  // JSON array of "word xFRAMES" runs the core received for the SP press
  int credits = -1;       // the credits byte the switched-on cheat writes
};

// hold(word, frames) keeps the pad word for that many game frames; shot(name) captures a PNG.
MacroCheatResult runMacroCheatDemo(pf::Loop& loop, const std::function<void(int, int)>& hold,
                                   const std::function<void(const std::string&)>& shot);

}  // namespace host
