// The library's exported natives, found by the JVM in libmirel and called from Java threads (the Java
// half's Launcher), and the static Java calls the library makes, seen in the Java half's journal.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "android/alog.h"
#include "common/menu_probe.h"
#include "controller/UILayer.h"
#include "engine/loop.h"
#include "engine/scenefile.h"
#include "engine/touch.h"
#include "engine/uiqueue.h"
#include "java/javacall.h"
#include "rooms/YVLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/JavaCalls.h"
#include "session/JavaNatives.h"
#include "session/core_bridge.h"
#include "session_env.h"

namespace j = pf::java;

namespace {

class LibraryJvm : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(j::startEmbeddedJvm(MIREL_JAVA_JAR, {"-Xcheck:jni", "-XX:+AllowUserSignalHandlers", "-Xmx256m",
                                                     std::string("-Dmirel.library=") + MIREL_LIBRARY}));
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new LibraryJvm);

std::string journal() { return j::callStatic("pf/javahalf/Journal", "drain", "()Ljava/lang/String;", {}).s; }

// Launcher.command(name, arg): the native on a new Java thread; -1 and a "Launcher.error" line on failure.
int command(const std::string& name, const std::string& arg) {
  return j::callStatic("pf/javahalf/Launcher", "command", "(Ljava/lang/String;Ljava/lang/String;)I",
                       {j::textValue(name), j::textValue(arg)})
      .i;
}

// Calls an activity native directly (null and oversized arguments the Launcher cannot make).
jobject activity(JNIEnv* e) {
  jclass cls = j::findClass("pf/javahalf/Launcher");
  jmethodID m = e->GetStaticMethodID(cls, "activity", "()Lcom/zelk47/arc/EmuActivity;");
  jobject a = e->CallStaticObjectMethod(cls, m);
  EXPECT_FALSE(e->ExceptionCheck());
  return a;
}

// An int native on the activity; an exception is a failure (and cleared).
template <typename... Args>
jint callInt(JNIEnv* e, jobject obj, jmethodID m, Args... args) {
  jint rc = e->CallIntMethod(obj, m, args...);
  EXPECT_FALSE(e->ExceptionCheck());
  e->ExceptionClear();
  return rc;
}

// A chat panel the test owns (the real one comes with the battle-room screens).
struct TestChat : YVLayer {};

class NativesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(j::jvm(), nullptr);
    st::resetSession();
    EmuManager::Instance()->resetForTest();
    config()->setConfig("emulator", "PromptLayer", "PromptLayer_1_5_0.csb");
    journal();
  }
  void TearDown() override {
    menu.reset();
    EmuPlayerManager::getInstance()->setChatPanel(nullptr);
    pf::SceneFile::clearOverrides();
    EmuManager::Instance()->resetForTest();
    pf::UiQueue::clear();
    st::resetSession();
    EXPECT_EQ(errors(), "");
  }
  static EmuConfig* config() { return EmuManager::Instance()->getEmuConfig(); }
  // The Launcher's error lines since the last drain.
  std::string errors() {
    std::string all = journal(), out;
    size_t pos = 0;
    while ((pos = all.find("Launcher.error", pos)) != std::string::npos) {
      size_t nl = all.find('\n', pos);
      out += all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos) + "\n";
      pos = nl == std::string::npos ? all.size() : nl;
    }
    return out;
  }
  void game(const std::string& json) {
    st::launch({}, json);
    menu.reset(new probe::MenuStage);
    EmuManager::Instance()->setStateForTest(EMU_STATE_RUN);
  }
  UIMenuLayer* hub() { return menu ? menu->hub() : nullptr; }
  int promptCode() { return hub() && hub()->m_prompt ? hub()->m_prompt->code() : -1; }

  std::unique_ptr<probe::MenuStage> menu;
};

// Every native the Java classes declare is exported: none gives UnsatisfiedLinkError. Before the game
// scene, each returns 0 and changes nothing the session shows.
TEST_F(NativesTest, EveryNativeIsExportedAndHarmlessBeforeTheGame) {
  pf::LogTap tap;
  const std::pair<const char*, const char*> calls[] = {
      {"setJson", "{\"startMode\":0}"}, {"showDailog", "5"},           {"setPspAnalog", "0.5,-0.5"},
      {"setPadVisible", "true,false"},  {"setJoyStickKey", "1,2"},     {"setNetIPPort", "127.0.0.1,5000"},
      {"onRecoderVideo", "1"},          {"requestOnsign", "{\"uid\":\"5\"}"}, {"setPasteForCheat", "C0DE"},
      {"exitEmu", ""},
  };
  for (const auto& c : calls) EXPECT_EQ(command(c.first, c.second), 0) << c.first;
  EXPECT_EQ(errors(), "");
  EXPECT_TRUE(tap.find("UIMenuLayer", "showDailog 5: no game scene yet"));
  EXPECT_TRUE(tap.find("UIMenuLayer", "exitEmu: no running session"));
  pf::UiQueue::drain();
  EXPECT_FALSE(EmuManager::Instance()->isExiting());
  EXPECT_EQ(EmuPlayerManager::getInstance()->copyOwnPlayer().userID, 0u);
  EXPECT_EQ(EmuManager::Instance()->state(), EMU_STATE_INIT);
}

// The dialog request goes to the UI thread and is routed by start mode and room.
TEST_F(NativesTest, DialogRequestIsRoutedByStartModeAndRoom) {
  struct Case {
    const char* json;
    int asked, shown;
  } cases[] = {
      {"{\"startMode\":0}", 3, 3},
      {"{\"startMode\":7,\"serverIP\":\"127.0.0.1\"}", 3, 140},
      {"{\"startMode\":8,\"RoomMode\":1}", 3, 142},
      {"{\"startMode\":9}", 3, 144},
      {"{\"startMode\":9,\"roomSilent\":1}", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    game(c.json);
    ASSERT_EQ(command("showDailog", std::to_string(c.asked)), 0);
    EXPECT_EQ(promptCode(), -1);  // posted, not shown on the Java thread
    EXPECT_TRUE(st::waitFor([&] { return promptCode() == c.shown; }));
    menu.reset();
    EmuManager::Instance()->resetForTest();
    config()->setConfig("emulator", "PromptLayer", "PromptLayer_1_5_0.csb");
  }
}

// Confirming the Java half's dialog: a local game queues the quick save and only marks the leave (the
// save's completion leaves); any other start mode pauses and leaves at once.
TEST_F(NativesTest, DialogConfirmLeavesAfterTheQuickSaveInLocalGames) {
  game("{\"startMode\":0}");
  ASSERT_EQ(command("showDailog", "3"), 0);
  ASSERT_TRUE(st::waitFor([&] { return promptCode() == 3; }));
  emu::onJavaDialogConfirmed();
  EXPECT_EQ(hub()->m_isLeaving.load(), 1);
  EXPECT_FALSE(EmuManager::Instance()->isExiting());

  menu.reset();
  EmuManager::Instance()->resetForTest();
  game("{\"startMode\":3}");
  emu::onJavaDialogConfirmed();
  EXPECT_TRUE(EmuManager::Instance()->isExiting());
}

TEST_F(NativesTest, SignInAnswerBecomesTheOwnPlayerOnTheUiThread) {
  game("{\"startMode\":0,\"tourist\":1}");
  pf::LogTap tap;
  ASSERT_EQ(command("requestOnsign", "{\"token\":\"secret-77\",\"uid\":\"4294967308\"}"), 0);
  EXPECT_TRUE(st::waitFor([] { return EmuPlayerManager::getInstance()->copyOwnPlayer().tourist == 0; }));
  __EMU_PLAYER own = EmuPlayerManager::getInstance()->copyOwnPlayer();
  EXPECT_EQ(own.token, "secret-77");
  EXPECT_EQ(own.userID, 4294967308ull);   // the whole 64-bit id
  EXPECT_FALSE(tap.find("", "secret-77"));  // the token never reaches the log
  // Answers that do not parse or carry no usable id change nothing.
  for (const char* bad : {"{", "[1]", "{\"token\":\"t\"}", "{\"token\":\"t\",\"uid\":\"-12\"}",
                          "{\"token\":\"t\",\"uid\":\"12x\"}", "{\"token\":\"t\",\"uid\":12}",
                          "{\"token\":7,\"uid\":\"12\"}", "{\"token\":\"t\",\"uid\":\"99999999999999999999\"}"}) {
    ASSERT_EQ(command("requestOnsign", bad), 0);
    pf::UiQueue::drain();
    EXPECT_EQ(EmuPlayerManager::getInstance()->copyOwnPlayer().token, "secret-77") << bad;
  }
}

TEST_F(NativesTest, RecorderStateReachesTheChatPanel) {
  game("{\"startMode\":0}");
  YVLayer* chat = new TestChat;
  EmuPlayerManager::getInstance()->setChatPanel(chat);
  ASSERT_EQ(command("onRecoderVideo", "2"), 0);
  EXPECT_TRUE(st::waitFor([&] { return chat->recorderState() == 2; }));
  EmuPlayerManager::getInstance()->setChatPanel(nullptr);
  delete chat;
  // Without a chat panel the notice finds nothing and does nothing.
  ASSERT_EQ(command("onRecoderVideo", "3"), 0);
  EXPECT_EQ(pf::UiQueue::drain(), 1);
}

TEST_F(NativesTest, NetAddressReachesTheCoreAndBadOnesAreRefused) {
  ASSERT_TRUE(st::loadTestCore());
  ASSERT_EQ(command("setNetIPPort", "10.0.0.7,7000"), 0);
  EXPECT_EQ(st::coreCount("emu_setIPPort"), 1);
  pf::LogTap tap;
  ASSERT_EQ(command("setNetIPPort", "10.0.0.7,70000"), 0);
  ASSERT_EQ(command("setNetIPPort", "10.0.0.7,-1"), 0);
  JNIEnv* e = j::env();
  jobject a = activity(e);
  jclass cls = e->GetObjectClass(a);
  EXPECT_EQ(callInt(e, a, e->GetMethodID(cls, "setNetIPPort", "(Ljava/lang/String;I)I"), nullptr, 5000), 0);
  EXPECT_EQ(st::coreCount("emu_setIPPort"), 1);
  EXPECT_TRUE(tap.find("UIMenuLayer", "setNetIPPort: null text"));
  e->DeleteLocalRef(cls);
  e->DeleteLocalRef(a);
  emu::bridgeResetForTest();
}

// Null and oversized Java texts and arrays are logged and dropped before anything is posted.
TEST_F(NativesTest, NullAndOversizedArgumentsAreDropped) {
  game("{\"startMode\":0}");
  pf::UiQueue::drain();
  JNIEnv* e = j::env();
  jobject a = activity(e);
  jclass base = j::findClass("com/zelk47/activity/EmuBaseActivity");
  jmethodID sign = e->GetMethodID(base, "requestOnsign", "(Ljava/lang/String;)I");
  jmethodID paste = e->GetMethodID(base, "setPasteForCheat", "(Ljava/lang/String;)I");
  jclass act = j::findClass("com/zelk47/arc/EmuActivity");
  jmethodID keys = e->GetMethodID(act, "setJoyStickKey", "([I)I");
  pf::LogTap tap;
  EXPECT_EQ(callInt(e, a, sign, nullptr), 0);
  EXPECT_EQ(callInt(e, a, paste, nullptr), 0);
  EXPECT_EQ(callInt(e, a, keys, nullptr), 0);
  std::string big(emu::kJavaTextMax / 3 + 1, 'x');
  jstring huge = j::newString(e, big);
  EXPECT_EQ(callInt(e, a, sign, huge), 0);
  EXPECT_EQ(callInt(e, a, paste, huge), 0);
  EXPECT_EQ(pf::UiQueue::pending(), 0u);
  EXPECT_TRUE(tap.find("UIMenuLayer", "requestOnsign: null text"));
  EXPECT_TRUE(tap.find("UIMenuLayer", "setPasteForCheat: text of"));
  e->DeleteLocalRef(huge);
  e->DeleteLocalRef(a);
}

// Several Java threads at once during play: the stick and hardware keys land in the pad's fields, the
// scene calls are posted and run on the UI thread, and nothing is lost or torn.
TEST_F(NativesTest, ManyJavaThreadsAtOnceDuringPlay) {
  game("{\"startMode\":0}");
  st::PadKeys pad;
  EmuManager::Instance()->setUILayer(pad.layer());
  YVLayer* chat = new TestChat;
  EmuPlayerManager::getInstance()->setChatPanel(chat);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  const char* names[] = {"setPspAnalog", "setJoyStickKey", "setPadVisible", "onRecoderVideo", "setPasteForCheat",
                         "showDailog"};
  const char* args[] = {"0.25,-0.75", "16", "true,true", "4", "ABCD", "3"};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        if (command(names[t], args[t]) != 0) ++failures;
    });
  // The UI thread keeps running its frames meanwhile.
  std::atomic<bool> done{false};
  std::thread joiner([&] {
    for (auto& th : threads) th.join();
    done = true;
  });
  while (!done) pf::UiQueue::drain();
  joiner.join();
  pf::UiQueue::drain();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(errors(), "");
  EXPECT_EQ(chat->recorderState(), 4);
  EXPECT_EQ(promptCode(), 3);
  EXPECT_EQ(pad.layer()->getKey(0) & 16, 16);
  EmuManager::Instance()->setUILayer(nullptr);
  EmuPlayerManager::getInstance()->setChatPanel(nullptr);
  delete chat;
}

// Every static Java call of the library reaches the Java half with its arguments, from any thread.
TEST_F(NativesTest, EveryStaticCallReachesJavaWithItsArguments) {
  namespace jc = emu::java;
  j::callStatic("pf/javahalf/Journal", "scriptText", "(Ljava/lang/String;Ljava/lang/String;)V",
                {j::textValue("EmuActivity.getRecordInfo"), j::textValue("slot-list")});
  j::callStatic("pf/javahalf/Journal", "scriptInt", "(Ljava/lang/String;I)V",
                {j::textValue("EmuActivity.isSettingSystemManage"), j::intValue(7)});
  std::string got;
  std::thread runner([&] {
    jc::saveConfig("screenMode", "2");
    jc::playerVibrtor();
    jc::setBlueTooth();
    jc::startForumsActivity();
    jc::startForumsActivityForAd(1, 0);
    jc::startplayTime(95);
    jc::StartcomplainMsg("4", "0", "http://r", "", "e");
    jc::sign();
    jc::toPrefecture(3);
    jc::setTQX_VARLOM_sysAPP();
    got += std::to_string(jc::isSettingSystemManage()) + ",";
    got += jc::getExitAdPath() + ",";
    got += jc::getRecordInfo("/ugc/kof") + ",";
    jc::setImageToMEDIA("/shots/a.png");
    jc::startRecoreReq();
    jc::stopRecoreReq();
    jc::delayStatistics("{\"d\":1}");
    jc::bindService();
    jc::audioStop();
    jc::setRecodeState(2);
    jc::openUrl();
    jc::complainPlayer("\xe5\xbc\xa0", 1, 0);
    jc::exitActivty(-3);
  });
  runner.join();
  EXPECT_EQ(got, "7,,slot-list,");
  std::string all = journal();
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < all.size();) {
    size_t nl = all.find('\n', pos);
    if (nl == std::string::npos) nl = all.size();
    std::string line = all.substr(pos, nl - pos);
    lines.push_back(line.substr(0, line.find("\t@")));
    EXPECT_NE(line.find("\t@pf-native-"), std::string::npos) << line;
    pos = nl + 1;
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "EmuActivity.saveConfig\tscreenMode\t2", "EmuActivity.playerVibrtor", "EmuActivity.setBlueTooth",
                       "EmuActivity.startForumsActivity", "EmuActivity.startForumsActivityForAd\t1\t0",
                       "EmuActivity.startplayTime\t95", "EmuActivity.StartcomplainMsg\t4\t0\thttp://r\t\te",
                       "EmuActivity.sign", "EmuActivity.toPrefecture\t3", "EmuActivity.setTQX_VARLOM_sysAPP",
                       "EmuActivity.isSettingSystemManage", "EmuActivity.getExitAdPath",
                       "EmuActivity.getRecordInfo\t/ugc/kof", "EmuActivity.setImageToMEDIA\t/shots/a.png",
                       "EmuActivity.startRecoreReq", "EmuActivity.stopRecoreReq", "EmuActivity.delayStatistics\t{\"d\":1}",
                       "EmuActivity.bindService", "EmuMedia.audioStop", "EmuActivity.setRecodeState\t2",
                       "EmuActivity.openUrl", "EmuActivity.complainPlayer\t\xe5\xbc\xa0\t1\t0",
                       "EmuActivity.exitActivty\t-3"}));
  // saveConfig stores the pair as well.
  EXPECT_EQ(config()->getString("default", "screenMode"), "2");
  // getPause asks for the clipboard and answers what the activity says; the text comes later.
  j::callStatic("pf/javahalf/Journal", "scriptText", "(Ljava/lang/String;Ljava/lang/String;)V",
                {j::textValue("EmuActivity.getPaste"), j::textValue("1")});
  EXPECT_EQ(jc::getPause(), "1");
  double t = jc::getTime();
  EXPECT_GT(t, 1.0e9);
}

}  // namespace
