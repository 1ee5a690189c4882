// The launch calls of the Java half, as plain entries (the exported JNI methods are thin shims over them).
#pragma once
#include <string>
#include <vector>

namespace emu {
// Stores values[i] under keys[i] in the "default" section, for i below both lengths.
int initLaunchConfig(const std::vector<std::string>& keys, const std::vector<std::string>& values);
int setJson(const std::string& json);
// Loads the core for the room's game mode and copies the ROM's side files to the user folder.
int initEmu();
// Hands the session's launch values and room to the core bridge (done by the entries above).
void installBridgeSession();
}  // namespace emu
