// The application object the engine starts: start-up configuration of the engine and the voice kit,
// then the loading scene; the runner paused and muted while the application is in the background.
// Every operation runs on the UI thread.
#pragma once
#include <jni.h>

namespace vk {
class DispatchMsgNode;
}

namespace emu {
// The voice kit's application id when the launch values carry no "voiceKitAppId".
constexpr const char* kDefaultVoiceKitAppId = "1004705";
}  // namespace emu

struct GLContextAttrs {
  int red, green, blue, alpha, depth, stencil;
};

class AppLifecycle {
 public:
  // The one instance (made by mirel_android_app_init; never deleted). Null before that.
  static AppLifecycle* instance();

  AppLifecycle() = default;
  virtual ~AppLifecycle();
  AppLifecycle(const AppLifecycle&) = delete;
  AppLifecycle& operator=(const AppLifecycle&) = delete;

  // Application start; always true.
  virtual bool start();
  virtual void enterBackground();
  virtual void enterForeground();
  virtual GLContextAttrs glContextAttrs() const;

  // The voice kit's pump node, retained for the life of the process (null before start).
  vk::DispatchMsgNode* pump() const { return m_pump; }
  // The runner's sound flag as it was when the application last went to the background.
  static int savedSound();
  // Test support: the saved sound flag back to 0, the application in the foreground.
  static void resetStateForTest();

 private:
  vk::DispatchMsgNode* m_pump = nullptr;
};

// The engine's native start calls this once; later calls keep the existing instance.
extern "C" void mirel_android_app_init(JNIEnv* env, jobject thiz);
