/*
 * Forwards session requests to static Java methods through pf::java::callStatic, giving the class,
 * the method name, the JNI signature and the arguments. Wrappers without a return value drop the
 * result, so a missing Java method passes unnoticed by their callers. Those that return something
 * read the result only when it is marked found, and otherwise answer false, 0 or an empty string.
 * saveConfig also updates the native configuration, and the last three functions stay on the
 * native side.
 */
#include "session/JavaCalls.h"

#include <android/log.h>
#include <sys/time.h>

#include "java/javacall.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"

namespace emu {
namespace java {
namespace {
const char* kActivity = "com/zelk47/arc/EmuActivity";
}

// JNI finds a method by name and signature together, so a changed Java parameter means changing
// this string and the argument list with it.
void exitActivty(int code) { pf::java::callStatic(kActivity, "exitActivty", "(I)V", {pf::java::intValue(code)}); }

void setBlueTooth() { pf::java::callStatic(kActivity, "setBlueTooth", "()V", {}); }

bool setImageToMEDIA(const std::string& path) {
  pf::java::Result r =
      pf::java::callStatic(kActivity, "setImageToMEDIA", "(Ljava/lang/String;)Z", {pf::java::textValue(path)});
  // r.b counts only when r.found is set; a missing method reads as false, like a refusal.
  return r.found && r.b;
}

void delayStatistics(const std::string& report) {
  pf::java::callStatic(kActivity, "delayStatistics", "(Ljava/lang/String;)V", {pf::java::textValue(report)});
}

// Feeds two stores, Java's and the manager's EmuConfig. While the manager has no config, only the
// Java call is made.
void saveConfig(const std::string& key, const std::string& value) {
  pf::java::callStatic(kActivity, "saveConfig", "(Ljava/lang/String;Ljava/lang/String;)V",
                       {pf::java::textValue(key), pf::java::textValue(value)});
  // Stored whether or not the Java half was reached.
  if (EmuConfig* c = EmuManager::Instance()->getEmuConfig()) c->setConfig(key, value);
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
  // The Java method is getPaste, unlike this wrapper's name; altering the string to match would
  // break the lookup.
  pf::java::Result r = pf::java::callStatic(kActivity, "getPaste", "()Ljava/lang/String;", {});
  return r.found ? r.s : std::string();
}
void startplayTime(int seconds) {
  pf::java::callStatic(kActivity, "startplayTime", "(I)V", {pf::java::intValue(seconds)});
}

void StartcomplainMsg(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                      const std::string& e) {
  using pf::java::textValue;
  pf::java::callStatic(kActivity, "StartcomplainMsg",
                       "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
                       {textValue(a), textValue(b), textValue(c), textValue(d), textValue(e)});
}

void sign() { pf::java::callStatic(kActivity, "sign", "()V", {}); }

void toPrefecture(int v) { pf::java::callStatic(kActivity, "toPrefecture", "(I)V", {pf::java::intValue(v)}); }

void setTQX_VARLOM_sysAPP() { pf::java::callStatic(kActivity, "setTQX_VARLOM_sysAPP", "()V", {}); }

int isSettingSystemManage() {
  pf::java::Result r = pf::java::callStatic(kActivity, "isSettingSystemManage", "()I", {});
  // A caller cannot tell a missing method from a Java answer of 0.
  return r.found ? r.i : 0;
}

std::string getRecordInfo(const std::string& dir) {
  pf::java::Result r =
      pf::java::callStatic(kActivity, "getRecordInfo", "(Ljava/lang/String;)Ljava/lang/String;", {pf::java::textValue(dir)});
  std::string out = r.found ? r.s : std::string();
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "getRecordInfo %s: %zu bytes", dir.c_str(), out.size());
  return out;
}

void startRecoreReq() { pf::java::callStatic(kActivity, "startRecoreReq", "()V", {}); }

void stopRecoreReq() { pf::java::callStatic(kActivity, "stopRecoreReq", "()V", {}); }

void bindService() { pf::java::callStatic(kActivity, "bindService", "()V", {}); }

// Goes to EmuMedia, not to the activity class in kActivity.
void audioStop() { pf::java::callStatic("com/zelk47/arc/EmuMedia", "audioStop", "()V", {}); }

void setRecodeState(int state) {
  pf::java::callStatic(kActivity, "setRecodeState", "(I)V", {pf::java::intValue(state)});
}

void openUrl() { pf::java::callStatic(kActivity, "openUrl", "()V", {}); }

// Java receives name, a, b; the log line prints a, name, b.
void complainPlayer(const std::string& name, int a, int b) {
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "complainPlayer ...........: %d,%s,%d", a, name.c_str(), b);
  pf::java::callStatic(kActivity, "complainPlayer", "(Ljava/lang/String;II)V",
                       {pf::java::textValue(name), pf::java::intValue(a), pf::java::intValue(b)});
}

// tv_sec 10 with tv_usec 250000 gives 10.25. This is wall-clock time, so setting the device clock
// can make a later reading smaller than an earlier one.
double getTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

void setAdVisible(int, int) {}

void loadSndData(const void*, int) {}
}  // namespace java
}  // namespace emu
