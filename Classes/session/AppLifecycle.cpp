#include "session/AppLifecycle.h"

#include <android/log.h>

#include <atomic>
#include <string>

#include "engine/files.h"
#include "engine/loop.h"
#include "engine/pflog.h"
#include "java/javacall.h"
#include "netplay/NetPlayService.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "menu/UIMenuLayer.h"
#include "voicekit/pump.h"
#include "voicekit/voicekit.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)

namespace {

AppLifecycle* g_app = nullptr;
std::atomic<int> g_savedSound{0};
bool g_inBackground = false;  // UI thread only

constexpr int kDesignWidth = 1280;
constexpr int kDesignHeight = 720;

std::string voiceKitAppId() {
  std::string id = emu::launchValue("voiceKitAppId");
  return id.empty() ? std::string(emu::kDefaultVoiceKitAppId) : id;
}

}  // namespace

AppLifecycle* AppLifecycle::instance() { return g_app; }

AppLifecycle::~AppLifecycle() {
  if (m_pump) m_pump->release();
}

int AppLifecycle::savedSound() { return g_savedSound.load(); }
void AppLifecycle::resetStateForTest() {
  g_savedSound.store(0);
  g_inBackground = false;
}

GLContextAttrs AppLifecycle::glContextAttrs() const { return GLContextAttrs{8, 8, 8, 8, 24, 8}; }

bool AppLifecycle::start() {
  pf::Loop& loop = pf::Loop::get();
  pf::Display& display = loop.display();
  if (!display.hasView()) display.createView("psp_mirel", 0, 0, kDesignWidth, kDesignHeight);

  // The kit keeps its temporary files beside the game's own data.
  std::string ugcPath = emu::launchValue("ugcPath");
  vk::Kit& kit = vk::Kit::instance();
  kit.configure(0, voiceKitAppId());
  kit.configure(2, ugcPath);
  kit.configure(3, "0");
  kit.configure(5, "1");
  kit.configure(13, "0");
  kit.init();
  // One pump for the process: a second start (tests) keeps the node it already holds.
  if (!m_pump) {
    m_pump = vk::DispatchMsgNode::create();
    m_pump->retain();
  }
  m_pump->StartDispatch();
  pf::log("writablePath = %s", pf::Files::writablePath().c_str());

  loop.setShowStats(false);
  display.setDesignSize(kDesignWidth, kDesignHeight);
  LOGD("%s, %s", emu::launchValue("cpuNum").c_str(), emu::launchValue("cpuFreq").c_str());
  loop.setInterval(1.0 / 60.0);
  LOGD("gl.version: %s", loop.info("gl.version").c_str());

  pf::Files::addSearchPath("res");
  pf::Files::addSearchPath("res/pad_common");

  // "ugcPath" is the prefix of the game's files: its directory (slash kept) is the writable path.
  std::string writable = emu::dirPart(ugcPath);
  LOGD("writable path: %s", writable.c_str());
  pf::Files::setWritablePath(writable);
  LOGD("engine writable path: %s", pf::Files::writablePath().c_str());

  EmuManager* mgr = EmuManager::Instance();
  mgr->InitConfig();
  loop.run(mgr->createLoadingScene());
  loop.setProjection2D();
  return true;
}

void AppLifecycle::enterBackground() {
  pf::Loop& loop = pf::Loop::get();
  loop.stopAnimation();
  loop.pause();
  // A repeated background event must not overwrite the saved flag with the muted runner's 0.
  EmulatorEngine* runner = g_inBackground ? nullptr : EngineFactory::getFactory()->getCurEngine();
  g_inBackground = true;
  if (runner) {
    runner->pushCmd(EMU_TYPE_PAUSE, 1);
    int sound = runner->soundFlag();
    g_savedSound.store(sound);
    if (sound) runner->pushCmd(EMU_TYPE_SOUND, 0);
  }
  LOGD("applicationDidEnterBackground");
}

void AppLifecycle::enterForeground() {
  pf::Loop& loop = pf::Loop::get();
  loop.startAnimation();
  loop.resume();
  g_inBackground = false;
  EmulatorEngine* runner = EngineFactory::getFactory()->getCurEngine();
  if (!runner) {
    LOGD("applicationWillEnterForeground: no runner");
    return;
  }
  // A game the player paused from the menu stays paused; every other game resumes, also when the
  // menu does not exist yet (a background during loading must not freeze the game).
  UIMenuLayer* hub = UIMenuLayer::running();
  bool menuPaused = hub && hub->m_isPause;
  if (!menuPaused) runner->pushCmd(EMU_TYPE_PAUSE, 0);
  if (g_savedSound.load()) runner->pushCmd(EMU_TYPE_SOUND, 1);
  LOGD("applicationWillEnterForeground: menu paused %d, sound %d", menuPaused ? 1 : 0, g_savedSound.load());
}

extern "C" void mirel_android_app_init(JNIEnv* env, jobject) {
  __android_log_print(ANDROID_LOG_DEBUG, "main", "mirel_android_app_init");
  // The static-call facility needs the process's VM; the engine's start is the first place that has it.
  if (env && !pf::java::jvm()) {
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) == JNI_OK && vm) pf::java::attachJvm(vm);
  }
  // The netplay services register with the session here, at native start, not from a static initialiser.
  netplay::installNetPlayServices();
  if (!g_app) g_app = new AppLifecycle;
}
