#include "session/JavaCalls.h"

#include "java/javacall.h"

namespace emu {
namespace java {
namespace {
const char* kActivity = "com/zelk47/arc/EmuActivity";
}

void exitActivty(int code) { pf::java::callStatic(kActivity, "exitActivty", "(I)V", {pf::java::intValue(code)}); }

void setBlueTooth() { pf::java::callStatic(kActivity, "setBlueTooth", "()V", {}); }

bool setImageToMEDIA(const std::string& path) {
  pf::java::Result r =
      pf::java::callStatic(kActivity, "setImageToMEDIA", "(Ljava/lang/String;)Z", {pf::java::textValue(path)});
  return r.found && r.b;
}

void delayStatistics(const std::string& report) {
  pf::java::callStatic(kActivity, "delayStatistics", "(Ljava/lang/String;)V", {pf::java::textValue(report)});
}
}  // namespace java
}  // namespace emu
