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
}  // namespace java
}  // namespace emu
