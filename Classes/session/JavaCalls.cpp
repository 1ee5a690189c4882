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

void saveConfig(const std::string& key, const std::string& value) {
  pf::java::callStatic(kActivity, "saveConfig", "(Ljava/lang/String;Ljava/lang/String;)V",
                       {pf::java::textValue(key), pf::java::textValue(value)});
}

void playerVibrtor() { pf::java::callStatic(kActivity, "playerVibrtor", "()V", {}); }

void startForumsActivity() { pf::java::callStatic(kActivity, "startForumsActivity", "()V", {}); }

void startForumsActivityForAd(int a, int b) {
  pf::java::callStatic(kActivity, "startForumsActivityForAd", "(II)V", {pf::java::intValue(a), pf::java::intValue(b)});
}

std::string getExitAdPath() {
  pf::java::Result r = pf::java::callStatic(kActivity, "getExitAdPath", "()Ljava/lang/String;", {});
  return r.found ? r.s : std::string();
}

std::string getPause() {
  pf::java::Result r = pf::java::callStatic(kActivity, "getPaste", "()Ljava/lang/String;", {});
  return r.found ? r.s : std::string();
}
}  // namespace java
}  // namespace emu
