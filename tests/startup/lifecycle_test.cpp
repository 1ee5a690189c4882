// The application object: start order and what it configures, the writable path taken from
// "ugcPath", background and foreground with the saved sound flag, and the masked launch logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "android/alog.h"
#include "engine/elem.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/uiqueue.h"
#include "session/AppLifecycle.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session/LaunchNatives.h"
#include "../common/menu_probe.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "voicekit/pump.h"
#include "voicekit/voicekit.h"

namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::Loop::reset();
    pf::Files::reset();
    st::resetSession();
    emu::bridgeResetForTest();
    vk::Kit::instance().shutdown();
    AppLifecycle::resetStateForTest();
    mirel_android_app_init(nullptr, nullptr);
    app = AppLifecycle::instance();
    ASSERT_NE(app, nullptr);
    // The loop reset dropped the pump's queued tick; let the next start arm it again.
    if (app->pump()) app->pump()->StopDispatch();
  }
  void TearDown() override {
    vk::Kit::instance().shutdown();
    st::resetSession();
    pf::Loop::reset();
    pf::Files::reset();
  }
  void values(const std::vector<std::pair<std::string, std::string>>& kv) {
    std::vector<std::string> k, v;
    for (const auto& p : kv) {
      k.push_back(p.first);
      v.push_back(p.second);
    }
    emu::initLaunchConfig(k, v);
  }
  // The sequence number of the first line holding text (under tag, when given); 0 when none.
  static uint64_t seqOf(const pf::LogTap& tap, const std::string& tag, const std::string& text) {
    pf::LogLine line;
    return tap.find(tag, text, &line) ? line.seq : 0;
  }

  AppLifecycle* app = nullptr;
  st::TempDir dir;
};

TEST_F(StartupTest, InitHookLogsAndKeepsOneInstance) {
  pf::LogTap tap;
  mirel_android_app_init(nullptr, nullptr);
  EXPECT_EQ(AppLifecycle::instance(), app);
  pf::LogLine line;
  ASSERT_TRUE(tap.find("main", "mirel_android_app_init", &line));
  EXPECT_EQ(line.prio, 3);
  EXPECT_EQ(line.text, "mirel_android_app_init");
  GLContextAttrs a = app->glContextAttrs();
  EXPECT_EQ((std::vector<int>{a.red, a.green, a.blue, a.alpha, a.depth, a.stencil}),
            (std::vector<int>{8, 8, 8, 8, 24, 8}));
}

TEST_F(StartupTest, StartConfiguresEverythingInOrder) {
  std::string ugc = dir.file("user/game7");
  values({{"gameMode", "FBA"}, {"ugcPath", ugc}, {"cpuNum", "8"}, {"cpuFreq", "1800"},
          {"voiceKitAppId", "7654321"}, {"appPath", dir.file("app/")}});
  // What the engine held before: start logs it first and replaces it later.
  pf::Files::setWritablePath("/before/");
  pf::Files::setResourceRoot(dir.path());
  pf::LogTap tap;
  ASSERT_TRUE(app->start());

  pf::Loop& loop = pf::Loop::get();
  EXPECT_TRUE(loop.display().hasView());
  EXPECT_EQ(loop.display().name(), "psp_mirel");
  EXPECT_EQ(loop.display().frameSize().width, 1280);
  EXPECT_EQ(loop.display().frameSize().height, 720);
  EXPECT_EQ(loop.display().designSize().width, 1280);
  EXPECT_EQ(loop.display().designSize().height, 720);
  EXPECT_EQ(loop.interval(), 0.016666666666666666);

  vk::Kit& kit = vk::Kit::instance();
  EXPECT_EQ(kit.config(0), "7654321");
  EXPECT_EQ(kit.config(2), ugc);
  EXPECT_EQ(kit.config(3), "0");
  EXPECT_EQ(kit.config(5), "1");
  EXPECT_EQ(kit.config(13), "0");
  EXPECT_TRUE(kit.running());
  ASSERT_NE(app->pump(), nullptr);
  EXPECT_TRUE(app->pump()->dispatching());
  // The pump hands kit notices over on the UI thread.
  int ran = 0;
  kit.postNotice([&ran] { ++ran; });
  pf::UiQueue::drain();
  EXPECT_EQ(ran, 1);

  std::vector<std::string> paths = pf::Files::searchPaths();
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[paths.size() - 2], dir.path() + "/res/");
  EXPECT_EQ(paths.back(), dir.path() + "/res/pad_common/");
  EXPECT_EQ(pf::Files::writablePath(), dir.file("user/"));

  // The loading scene is the next stage, and the configuration files were read before it was made.
  ASSERT_NE(loop.next(), nullptr);
  EXPECT_NE(loop.next()->child("LoadingLayer"), nullptr);

  uint64_t kitLog = seqOf(tap, "pf", "writablePath = /before/");
  uint64_t cpu = seqOf(tap, "UIMenuLayer", "8, 1800");
  uint64_t gl = seqOf(tap, "UIMenuLayer", "gl.version: " + loop.info("gl.version"));
  uint64_t path = seqOf(tap, "UIMenuLayer", "writable path: " + dir.file("user/"));
  uint64_t reported = seqOf(tap, "UIMenuLayer", "engine writable path: " + dir.file("user/"));
  uint64_t config = seqOf(tap, "UIMenuLayer", "EmuConfig::loadEmulatorConfig");
  EXPECT_TRUE(kitLog && kitLog < cpu && cpu < gl && gl < path && path < reported && reported < config)
      << kitLog << " " << cpu << " " << gl << " " << path << " " << reported << " " << config;
}

TEST_F(StartupTest, VoiceKitAppIdFallsBackToTheDefaultSetting) {
  values({{"ugcPath", dir.file("u/x")}});
  ASSERT_TRUE(app->start());
  EXPECT_EQ(vk::Kit::instance().config(0), emu::kDefaultVoiceKitAppId);
  EXPECT_EQ(std::string(emu::kDefaultVoiceKitAppId).size(), 7u);
}

TEST_F(StartupTest, WritablePathIsTheDirectoryOfUgcPath) {
  struct Case {
    bool present;
    std::string ugc, writable;
  } cases[] = {
      {true, "/data/user/0/app/files/game/kof97", "/data/user/0/app/files/game/"},
      {true, "/data/game/", "/data/game/"},
      {true, "relative/slot", "relative/"},
      {true, "kof97", ""},
      {true, "", ""},
      {false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ugc);
    st::resetSession();
    pf::Files::setWritablePath("/stale/");
    if (c.present) values({{"ugcPath", c.ugc}});
    ASSERT_TRUE(app->start());
    EXPECT_EQ(pf::Files::writablePath(), c.writable);
    EXPECT_EQ(vk::Kit::instance().config(2), c.ugc);
  }
}

TEST_F(StartupTest, AnExistingViewIsKept) {
  pf::Loop::get().display().createView("host", 0, 0, 640, 360);
  ASSERT_TRUE(app->start());
  const pf::Display& d = pf::Loop::get().display();
  EXPECT_EQ(d.name(), "host");
  EXPECT_EQ(d.frameSize().width, 640);
  EXPECT_EQ(d.designSize().width, 1280);
  EXPECT_EQ(d.designSize().height, 720);
}

TEST_F(StartupTest, BeforeSetJsonNothingIsQueued) {
  // The factory keeps arcade runners for the process: only a process that has not parsed a launch
  // JSON yet has none (ctest runs every test in a process of its own).
  if (EngineFactory::getFactory()->getCurEngine()) GTEST_SKIP() << "a runner exists from an earlier test";
  values({{"gameMode", "FBA"}});
  app->enterBackground();
  EXPECT_TRUE(pf::Loop::get().paused());
  EXPECT_FALSE(pf::Loop::get().animating());
  app->enterForeground();
  EXPECT_FALSE(pf::Loop::get().paused());
  EXPECT_TRUE(pf::Loop::get().animating());
  EXPECT_EQ(AppLifecycle::savedSound(), 0);
  emu::setJson("{\"startMode\":0}");
  EmulatorEngine* runner = EngineFactory::getFactory()->getCurEngine();
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->queuedCommands(), 0u);
}

// The runner is made by the launch JSON but not started, so the test drains its queue itself and reads
// the flags the commands set.
class RunnerLifecycleTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    st::launch({{"gameMode", "FBA"}}, "{\"startMode\":0}");
    runner = EngineFactory::getFactory()->getCurEngine();
    ASSERT_NE(runner, nullptr);
  }
  void setSound(int on) {
    runner->pushCmd(EMU_TYPE_SOUND, on);
    runner->processCmd();
    ASSERT_EQ(runner->soundFlag(), on);
  }
  // Queued command count, then runs them.
  size_t drain() {
    size_t n = runner->queuedCommands();
    runner->processCmd();
    return n;
  }
  EmulatorEngine* runner = nullptr;
};

TEST_F(RunnerLifecycleTest, BackgroundAndForegroundTable) {
  enum Hub { kNone, kRunning, kPaused };
  struct Case {
    int sound;
    Hub hub;
    size_t bgQueued;
    size_t fgQueued;
    int pauseAfter, soundAfter;
  } cases[] = {
      {1, kNone, 2, 2, 0, 1},     // no menu yet (loading): the game resumes
      {0, kNone, 1, 1, 0, 0},     // sound off: only pause, then only resume
      {1, kRunning, 2, 2, 0, 1},
      {0, kRunning, 1, 1, 0, 0},
      {1, kPaused, 2, 1, 1, 1},   // the player's pause holds; the sound still comes back
      {0, kPaused, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sound " + std::to_string(c.sound) + " hub " + std::to_string(c.hub));
    std::unique_ptr<probe::MenuStage> menu;
    if (c.hub != kNone) {
      menu.reset(new probe::MenuStage);
      menu->hub()->m_isPause = c.hub == kPaused;
    }
    setSound(c.sound);
    runner->pushCmd(EMU_TYPE_PAUSE, 0);
    runner->processCmd();

    app->enterBackground();
    EXPECT_EQ(AppLifecycle::savedSound(), c.sound);
    EXPECT_EQ(drain(), c.bgQueued);
    EXPECT_EQ(runner->pauseFlag(), 1);
    EXPECT_EQ(runner->soundFlag(), 0);

    app->enterForeground();
    EXPECT_EQ(drain(), c.fgQueued);
    EXPECT_EQ(runner->pauseFlag(), c.pauseAfter);
    EXPECT_EQ(runner->soundFlag(), c.soundAfter);
  }
}

TEST_F(RunnerLifecycleTest, BackgroundLogsAndPausesTheEngine) {
  pf::LogTap tap;
  app->enterBackground();
  EXPECT_EQ(tap.count("UIMenuLayer", 3, "applicationDidEnterBackground"), 1);
  EXPECT_TRUE(pf::Loop::get().paused());
  EXPECT_FALSE(pf::Loop::get().animating());
}

TEST_F(RunnerLifecycleTest, ARepeatedBackgroundKeepsTheSavedSound) {
  setSound(1);
  app->enterBackground();
  drain();  // the runner is muted now
  app->enterBackground();
  EXPECT_EQ(drain(), 0u);
  app->enterForeground();
  drain();
  EXPECT_EQ(runner->soundFlag(), 1);
  EXPECT_EQ(runner->pauseFlag(), 0);
}

// Token values never reach the log; the parsed launch JSON keeps them.
TEST_F(StartupTest, LaunchLogsMaskTokens) {
  values({{"gameMode", "FBA"}});
  pf::LogTap tap;
  emu::setJson("{\"startMode\":0,\"token\":\"s3cr\\\"et\",\"userName\":\"ann\",\"more\":{\"token\" : 987654}}");
  for (const pf::LogLine& l : tap.lines()) {
    EXPECT_EQ(l.text.find("s3cr"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("987654"), std::string::npos) << l.text;
  }
  pf::LogLine line;
  ASSERT_TRUE(tap.find("MIRELTEST", "setJson {", &line));
  EXPECT_EQ(line.prio, 6);
  EXPECT_EQ(line.text, "setJson {\"startMode\":0,\"token\":\"***\",\"userName\":\"ann\",\"more\":{\"token\" : \"***\"}}");
  ASSERT_TRUE(tap.find("UIMenuLayer", "parsePlatformJson  {", &line));
  EXPECT_NE(line.text.find("\"token\":\"***\""), std::string::npos);
  EXPECT_EQ(EmuPlayerManager::getInstance()->copyOwnPlayer().token, "s3cr\"et");
  EXPECT_EQ(EmuPlayerManager::getInstance()->copyOwnPlayer().userName, "ann");

  // A text that does not parse is still masked.
  tap.clear();
  emu::setJson("{\"token\":\"half-open");
  for (const pf::LogLine& l : tap.lines()) EXPECT_EQ(l.text.find("half-open"), std::string::npos) << l.text;
}

}  // namespace
