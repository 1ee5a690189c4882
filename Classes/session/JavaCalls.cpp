#include "session/JavaCalls.h"

#include "java/javacall.h"

namespace emu {
namespace java {
namespace {
const char* kActivity = "com/zelk47/arc/EmuActivity";
}

void exitActivty(int code) { pf::java::callStatic(kActivity, "exitActivty", "(I)V", {pf::java::Value::ofInt(code)}); }

void setBlueTooth() { pf::java::callStatic(kActivity, "setBlueTooth", "()V", {}); }

bool setImageToMEDIA(const std::string& path) {
  pf::java::Result r =
      pf::java::callStatic(kActivity, "setImageToMEDIA", "(Ljava/lang/String;)Z", {pf::java::Value::ofText(path)});
  return r.found;
}
}  // namespace java
}  // namespace emu
