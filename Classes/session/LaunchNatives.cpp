/*
 * Carries the launch data from the Java side into the session and starts the core. The JNI entries
 * at the bottom turn Java strings into UTF-8 and pass them to the plain functions in namespace
 * emu, which fill the session's configuration or hand the JSON to EmuManager. setJson and initEmu
 * both install the bridge callbacks before their main call. initEmu looks up "ugcPath" and
 * "romPath", so the launch values have to be in place by then.
 */
#include "session/LaunchNatives.h"

#include <android/log.h>
#include <jni.h>

#include <algorithm>

#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/FileUtils.h"
#include "session/INICache.h"
#include "session/core_bridge.h"

namespace emu {

// The lambdas capture nothing and ask the singletons on each call, so the bridge sees room and
// player data as it is at that moment, not as it was at installation.
void installBridgeSession() {
  BridgeSession s;
  s.launchValue = [](const std::string& key) { return launchValue(key); };
  s.gameMode = [] { return EmuManager::Instance()->getGameMode(); };
  s.startMode = [] { return EmuManager::Instance()->getStartMode(); };
  s.serverIp = [] { return EmuPlayerManager::getInstance()->copyRoom().serverIP; };
  s.serverPort = [] { return static_cast<int>(EmuPlayerManager::getInstance()->copyRoom().serverPort); };
  s.userName = [] { return EmuPlayerManager::getInstance()->copyOwnPlayer().userName; };
  bridgeSetSession(std::move(s));
}

int initLaunchConfig(const std::vector<std::string>& keys, const std::vector<std::string>& values) {
  EmuConfig* config = EmuManager::Instance()->getEmuConfig();
  size_t n = std::min(keys.size(), values.size());
  for (size_t i = 0; i < n; ++i) config->setConfig(keys[i], values[i]);
  return 0;
}

int setJson(const std::string& json) {
  // The log gets the masked text, while the parser below gets the original.
  __android_log_print(ANDROID_LOG_ERROR, "MIRELTEST", "setJson %s", maskTokens(json).c_str());
  installBridgeSession();
  EmuManager::Instance()->parsePlatformJson(json.c_str());
  __android_log_print(ANDROID_LOG_ERROR, "MIRELTEST", "setJson end");
  return 0;
}

int initEmu() {
  installBridgeSession();
  mirel_emu_Init();
  std::string ugcDir = dirPart(launchValue("ugcPath"));
  std::string romDir = dirPart(launchValue("romPath"));
  // With paths such as /sd/rom/a.zip and /sd/rom/b.sav both folders are the same, and the side
  // files already lie where they are needed.
  if (ugcDir != romDir) {
    __android_log_print(ANDROID_LOG_ERROR, "UIMenuLayer", "ugcpath: %s rompath: %s-->copyNeedsFile",
                        ugcDir.c_str(), romDir.c_str());
    copyNeedsFile(romDir, ugcDir);
  }
  return 0;
}

}  // namespace emu

namespace {

// Java strings as standard UTF-8 (JNI's own form is modified UTF-8).
bool toUtf8(JNIEnv* env, jstring s, std::string* out) {
  // A null string leaves *out untouched; an empty one succeeds with an empty result.
  if (!s) return false;
  jsize len = env->GetStringLength(s);
  std::u16string units(static_cast<size_t>(len), u'\0');
  if (len > 0) env->GetStringRegion(s, 0, len, reinterpret_cast<jchar*>(&units[0]));
  out->clear();
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    // The length test comes first so that a high surrogate at the end does not read past the
    // buffer.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate has no UTF-8 form, so the replacement character stands in for it.
      c = 0xFFFD;
    }
    // Each continuation byte takes six bits and the lead byte the rest: U+00E9 becomes C3 A9.
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += static_cast<char>(0xE0 | (c >> 12));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (c >> 18));
      *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_arc_EmuActivity_initLaunchConfig(JNIEnv* env, jobject,
                                                                                  jobjectArray keys,
                                                                                  jobjectArray values) {
  std::vector<std::string> k, v;
  if (keys && values) {
    jsize n = std::min(env->GetArrayLength(keys), env->GetArrayLength(values));
    for (jsize i = 0; i < n; ++i) {
      auto key = static_cast<jstring>(env->GetObjectArrayElement(keys, i));
      auto value = static_cast<jstring>(env->GetObjectArrayElement(values, i));
      std::string ks, vs;
      // Both halves must convert before either is stored, which keeps k and v aligned; a null on
      // one side drops the pair.
      if (toUtf8(env, key, &ks) && toUtf8(env, value, &vs)) {
        k.push_back(std::move(ks));
        v.push_back(std::move(vs));
      }
      // Local references would otherwise pile up until the method returns, and a long array could
      // exhaust the local reference table.
      if (key) env->DeleteLocalRef(key);
      if (value) env->DeleteLocalRef(value);
    }
  }
  return emu::initLaunchConfig(k, v);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_arc_EmuActivity_setJson(JNIEnv* env, jobject, jstring json) {
  std::string text;
  if (!toUtf8(env, json, &text)) {
    __android_log_print(ANDROID_LOG_ERROR, "MIRELTEST", "setJson: no text");
    return 0;
  }
  return emu::setJson(text);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_arc_EmuActivity_initEmu(JNIEnv*, jobject) {
  return emu::initEmu();
}
