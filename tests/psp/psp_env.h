// What the "PSP" suites share: the test core's settings in the PSP role and readers of their storage.
#pragma once
#include <cstring>
#include <string>

#include "session/core_bridge.h"
#include "session_env.h"

namespace pt {

// The settings the shipped presets name, at values none of the presets uses.
inline const char* kCoreSettings =
    R"({"renderResolution":{"type":2,"value":9},"textureFilter":{"type":2,"value":9},)"
    R"("vsync":{"type":1,"value":false},"skipBufferEffects":{"type":1,"value":false},)"
    R"("fastMemory":{"type":1,"value":false},"frameSkip":{"type":2,"value":9},)"
    R"("audioLatency":{"type":2,"value":9},"audioVolume":{"type":3,"value":0.25}})";

inline int coreInt(const char* name) {
  int v = -12345;
  if (void* p = mirel_emu_getConfigDataPtr(name)) std::memcpy(&v, p, sizeof v);
  return v;
}
inline int coreBool(const char* name) {
  void* p = mirel_emu_getConfigDataPtr(name);
  return p ? *static_cast<unsigned char*>(p) : -1;
}
inline float coreFloat(const char* name) {
  float v = -12345.f;
  if (void* p = mirel_emu_getConfigDataPtr(name)) std::memcpy(&v, p, sizeof v);
  return v;
}
// Arguments of the newest journal entry of that name ("" when none).
inline std::string lastArgs(const char* name) {
  auto fn = reinterpret_cast<int (*)(const char*, char*, int)>(st::coreSymbol("testcore_journal_last"));
  char buf[512] = {0};
  if (!fn || fn(name, buf, sizeof buf) < 0) return std::string();
  return buf;
}
inline std::string shipped(const std::string& name) { return st::readFile(std::string(MIREL_RES_DIR) + "/config/" + name); }

}  // namespace pt
