/*
 * Takes calls arriving from Java, checks them and passes them to the session. The exported JNI
 * functions turn Java strings into std::string through javaText and call the plain emu entries.
 * Those either post a lambda to the UI queue or, for leaving the game and the network address,
 * call on directly. Posted lambdas hold copies of their arguments and look up the menu hub or chat
 * panel when they run, because it may be gone by then. The result is 0 on every path, so Java does
 * not learn of a refusal.
 */
#include "session/JavaNatives.h"

#include <android/log.h>
#include <jni.h>

#include "engine/uiqueue.h"
#include "java/javacall.h"
#include "menu/UIMenuLayer.h"
#include "rooms/YVLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace emu {

// A local game leaves in two steps: the quick save starts here and m_isLeaving marks that the exit
// is to follow it. Other modes pause and exit at once. The hub is looked up again because it can
// vanish while the dialog is open.
void onJavaDialogConfirmed() {
  UIMenuLayer* hub = UIMenuLayer::running();
  if (!hub) return;
  if (EmuManager::Instance()->getStartMode() == START_MODE_LOCAL) {
    // The quick save's completion leaves; leaving here would end the session before the save is queued.
    hub->qiuckSave();
    hub->m_isLeaving = 1;
    return;
  }
  hub->setPause(1);
  hub->exitMemu();
}

// The order of the tests decides: a ROOM4 session with roomSilent 0 gets 144, but with RoomMode 1
// it gets 142, since that test comes first. Only the last branch uses the code sent by Java and
// leads to onJavaDialogConfirmed.
void showJavaRequestedDialog(int code) {
  UIMenuLayer* hub = UIMenuLayer::running();
  if (!hub) return;
  EmuManager* mgr = EmuManager::Instance();
  int mode = mgr->getStartMode();
  _EMU_ROOM_INFO room = EmuPlayerManager::getInstance()->copyRoom();
  if (mode == START_MODE_SERVER) {
    mgr->showNetworkErrorDilag(140);
  } else if (room.RoomMode == 1) {
    mgr->showNetworkErrorDilag(142);
  } else if ((mode == START_MODE_ROOM4 || mode == START_MODE_ROOM4B) && room.roomSilent == 0) {
    mgr->showNetworkErrorDilag(144);
  } else {
    hub->showDialog(code, [] { onJavaDialogConfirmed(); });
  }
}

int showDailog(int code) {
  int state = EmuManager::Instance()->state();
  // Compares states by order, so new states must be numbered with this test in mind.
  if (state < EMU_STATE_START) {
    LOGE("showDailog %d: no game scene yet (state %d), ignored", code, state);
    return 0;
  }
  pf::UiQueue::post([code] { showJavaRequestedDialog(code); });
  return 0;
}

int exitEmu() {
  EmuManager* mgr = EmuManager::Instance();
  LOGD("Java_com_zelk47_arc_EmuActivity_exitEmu");
  // While isExiting() holds, a repeated request stops here and does not reach ExitEmu again.
  if (mgr->state() == EMU_STATE_INIT || mgr->isExiting()) {
    LOGE("exitEmu: no running session, ignored");
    return 0;
  }
  mgr->ExitEmu();
  return 0;
}

int setNetIPPort(const std::string& ip, int port) {
  LOGD("Java_com_zelk47_arc_EmuActivity_setNetIPPort ip%s port  %d", ip.c_str(), port);
  // Ports 0 and 65535 both pass, as does an address of exactly kRoomTextMax bytes.
  if (port < 0 || port > 65535 || ip.size() > kRoomTextMax) {
    LOGE("setNetIPPort: address refused (%zu bytes, port %d)", ip.size(), port);
    return 0;
  }
  mirel_emu_setNetIpPort(ip.c_str(), port);
  return 0;
}

int onRecoderVideo(int state) {
  // The chat panel is deleted on the UI thread: it is looked up there.
  pf::UiQueue::post([state] {
    if (YVLayer* chat = EmuPlayerManager::getInstance()->chatPanel()) chat->setRecorderState(state);
  });
  return 0;
}

int requestOnsign(const std::string& json) {
  // Masking applies to the logged copy only; the hub receives json unchanged.
  LOGD("requestOnsign %s", maskTokens(json).c_str());
  pf::UiQueue::post([json] {
    if (UIMenuLayer* hub = UIMenuLayer::running()) hub->callback_sign(json);
    else LOGE("requestOnsign: no menu hub, sign-in answer dropped");
  });
  return 0;
}

int setPasteForCheat(const std::string& text) {
  // Captured by value, because the caller's string is gone once the JNI call returns.
  pf::UiQueue::post([text] {
    if (UIMenuLayer* hub = UIMenuLayer::running()) hub->setCheatLayerCheatVaule(text.c_str());
  });
  LOGD("setPasteForCheat");
  return 0;
}

}  // namespace emu

namespace {

// A Java text within the size limit; false (logged) for null or oversized.
bool javaText(JNIEnv* env, jstring s, const char* what, std::string* out) {
  if (!s) {
    LOGE("%s: null text, ignored", what);
    return false;
  }
  // UTF-16 length first: a UTF-8 form is at most three bytes a unit.
  jsize units = env->GetStringLength(s);
  // kJavaTextMax is 1048576, so up to 349525 units pass, which make at most 1048575 bytes. Testing
  // before the conversion avoids building an oversized copy.
  if (units < 0 || static_cast<size_t>(units) > emu::kJavaTextMax / 3) {
    LOGE("%s: text of %d units refused", what, static_cast<int>(units));
    return false;
  }
  *out = pf::java::toUtf8(env, s);
  return true;
}

}  // namespace

// JNI links a native method by its exported name, made of package, class and method. Renaming or
// moving the Java class requires the same change here.
extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_arc_EmuActivity_showDailog(JNIEnv*, jobject, jint code) {
  return emu::showDailog(code);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_arc_EmuActivity_exitEmu(JNIEnv*, jobject) { return emu::exitEmu(); }

extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_arc_EmuActivity_setNetIPPort(JNIEnv* env, jobject, jstring ip,
                                                                              jint port) {
  std::string text;
  if (!javaText(env, ip, "setNetIPPort", &text)) return 0;
  return emu::setNetIPPort(text, port);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_activity_EmuBaseActivity_onRecoderVideo(JNIEnv*, jobject,
                                                                                         jint state) {
  return emu::onRecoderVideo(state);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_activity_EmuBaseActivity_requestOnsign(JNIEnv* env, jobject,
                                                                                        jstring json) {
  std::string text;
  if (!javaText(env, json, "requestOnsign", &text)) return 0;
  return emu::requestOnsign(text);
}

// The Java half hands the clipboard text on its own thread: the whole call runs on the UI thread.
extern "C" JNIEXPORT jint JNICALL Java_com_zelk47_activity_EmuBaseActivity_setPasteForCheat(JNIEnv* env, jobject,
                                                                                           jstring text) {
  std::string copy;
  if (!javaText(env, text, "setPasteForCheat", &copy)) return 0;
  return emu::setPasteForCheat(copy);
}
