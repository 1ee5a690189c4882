// Static Java methods the session calls on the activity class.
#pragma once
#include <string>

namespace emu {
namespace java {
void exitActivty(int code);
void setBlueTooth();
bool setImageToMEDIA(const std::string& path);
// The netplay delay report (JSON text) at the end of a server match.
void delayStatistics(const std::string& report);
// The menu's calls.
void saveConfig(const std::string& key, const std::string& value);
void playerVibrtor();
void startForumsActivity();
void startForumsActivityForAd(int a, int b);
// The exit prompt's picture ("" when there is none).
std::string getExitAdPath();
// Asks for the clipboard text (the cheat panel's paste); the text arrives later through
// setPasteForCheat. Returns what the activity answers ("1"), "" when the method is missing.
std::string getPause();
}  // namespace java
}  // namespace emu
