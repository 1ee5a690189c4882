// Static Java methods the session calls on the activity class.
#pragma once
#include <string>

namespace emu {
namespace java {
void exitActivty(int code);
void setBlueTooth();
bool setImageToMEDIA(const std::string& path);
}  // namespace java
}  // namespace emu
