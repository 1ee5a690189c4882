/*
 * Carries stick, visibility and controller-key input from the activity's JNI exports to the
 * on-screen pad. Stick values and the key word are handed over on the calling thread, while a
 * visibility change is queued and finds its pad only when it runs. The entries return 0 whatever
 * happened, so the Java side cannot tell a delivered call from a dropped one.
 */
#include "controller/PadNatives.h"

#include <jni.h>

#include <cmath>

#include "controller/UILayer.h"
#include "engine/loop.h"
#include "engine/uiqueue.h"
#include "session/EmuManager.h"

namespace emu {

int setPspAnalog(float x, float y) {
  // NaN and infinities count as a centred stick (0); 1.7 becomes 1 and -3 becomes -1.
  auto clamp = [](float v) { return std::isfinite(v) ? (v < -1.f ? -1.f : (v > 1.f ? 1.f : v)) : 0.f; };
  if (UILayer* pad = EmuManager::Instance()->uiLayer()) pad->setAnalog(clamp(x), clamp(y));
  return 0;
}

int setPadVisible(bool padVisible, bool externalAllowed) {
  // The pad is looked up when the call runs on the UI thread; it may be gone by then.
  pf::UiQueue::post([padVisible, externalAllowed] {
    pf::Stage* s = pf::Loop::get().running();
    if (UILayer* pad = s ? dynamic_cast<UILayer*>(s->find("UILayer")) : nullptr)
      pad->setPadVistible(padVisible, externalAllowed);
  });
  return 0;
}

int setJoyStickKey(const std::vector<int>& keys) {
  if (keys.empty()) return 0;
  int first = keys[0];
  EmuManager::Instance()->setUILayerKey(&first);
  return 0;
}

}  // namespace emu

extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_arc_EmuActivity_setPspAnalog(JNIEnv*, jobject, jfloat x, jfloat y) {
  return emu::setPspAnalog(x, y);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_arc_EmuActivity_setPadVisible(JNIEnv*, jobject, jboolean pad,
                                                                               jboolean allowed) {
  return emu::setPadVisible(pad != JNI_FALSE, allowed != JNI_FALSE);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_arc_EmuActivity_setJoyStickKey(JNIEnv* env, jobject, jintArray keys) {
  std::vector<int> v;
  if (keys) {
    jsize n = env->GetArrayLength(keys);
    if (n > 0) {
      jint first = 0;
      env->GetIntArrayRegion(keys, 0, 1, &first);
      // A pending exception would be thrown in the Java caller on return, so it is cleared and the
      // empty vector ends the call.
      if (!env->ExceptionCheck()) v.push_back(first);
      else env->ExceptionClear();
    }
  }
  return emu::setJoyStickKey(v);
}
