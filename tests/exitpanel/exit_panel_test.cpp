// The exit panel: level progress, the promotion and notice forms, its buttons and what they ask of the
// Java half; the sign-in answer and the play-state request and reply against the test web host, with
// replies that are refused, malformed, slow or missing.
#include <android/alog.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/menu_probe.h"
#include "engine/http.h"
#include "engine/loop.h"
#include "engine/pic.h"
#include "engine/touch.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "httphost.h"
#include "java/javacall.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/FileUtils.h"
#include "session_env.h"

namespace {

using pf::java::Sink;

class ExitPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::Loop::reset();
    web.reset(new httphost::Server(httphost::Options{}));
    ASSERT_TRUE(web->start()) << web->error();
  }
  void TearDown() override {
    pf::Http::resetLimits();
    menu.reset();
    web->stop();
    st::resetSession();
    pf::UiQueue::clear();
    Sink::clear();
  }
  void begin(bool guest, bool withAddress = true) {
    menu.reset();  // its loop reset would take the new stage with it
    st::resetSession();
    std::vector<std::pair<std::string, std::string>> values = {{"gameMode", "FBA"},
                                                               {"appPath", dir.file("app/")},
                                                               {"version", "3.1.4"}};
    if (withAddress) values.push_back({UIMenuLayer::kWebApiSetting, web->url("")});
    st::launch(values, std::string("{\"startMode\":0,\"tourist\":") + (guest ? "1" : "0") +
                           ",\"device_id\":\"dev-7\",\"gameID\":\"9876543210\",\"userID\":\"5\",\"token\":\"old\"}");
    mgr->InitConfig();
    menu.reset(new probe::MenuStage);
    hub = menu->hub();
    Sink::clear();
  }
  pf::Elem* find(const char* name) { return hub->m_exitLayer ? hub->m_exitLayer->find(name) : nullptr; }
  std::string text(const char* name) {
    auto* t = dynamic_cast<pf::ui::Caption*>(find(name));
    return t ? t->text() : "?";
  }
  float bar() {
    auto* m = dynamic_cast<pf::ui::Meter*>(find("LoadingBar_2"));
    return m ? m->percent() : -1;
  }
  bool shown(const char* name) {
    pf::Elem* e = find(name);
    return e && e->visible();
  }
  std::string picture(const char* name) {
    auto* p = dynamic_cast<pf::ui::Picture*>(find(name));
    return p ? p->look().name : "?";
  }
  void tap(const char* name) {
    pf::Loop::get().step(1);
    pf::Elem* e = find(name);
    ASSERT_NE(e, nullptr) << name;
    pf::Touches::shared().tap(e);
  }
  std::vector<std::string> javaCalls(const std::string& method) {
    std::vector<std::string> out;
    for (const auto& c : Sink::calls()) {
      if (c.name != method) continue;
      std::string s;
      for (const auto& a : c.args) s += (s.empty() ? "" : ",") + a;
      out.push_back(s);
    }
    return out;
  }
  // Drains the UI queue until pred holds (bounded).
  bool until(const std::function<bool()>& pred, int maxMs = 8000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pf::UiQueue::drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // One reply round: a signed-in player's request and its completion (or failure) handled.
  void exchange() {
    size_t before = web->received().size();
    hub->onHttpResponse();
    ASSERT_TRUE(web->waitFor([&] { return web->received().size() > before; }, 8000));
    ASSERT_TRUE(until([&] { return pf::Http::inFlight() == 0; }));
    while (pf::UiQueue::drain() > 0) {
    }  // the completion, then the progress step it posts
  }
  void capture(const std::string& name) {
    EXPECT_TRUE(probe::captureTestShot(name)) << name;
  }

  st::TempDir dir;
  EmuManager* mgr = EmuManager::Instance();
  std::unique_ptr<probe::MenuStage> menu;
  std::unique_ptr<httphost::Server> web;
  UIMenuLayer* hub = nullptr;
};

TEST_F(ExitPanelTest, ProgressTowardTheFirstThresholdNotPassed) {
  begin(false);
  struct Case {
    int minutes;
    const char* shows;
    float percent;
  } cases[] = {{45, "45/60", 75}, {60, "60/60", 100}, {61, "61/300", 61.0f / 3}, {0, "0/60", 0}};
  for (const auto& c : cases) {
    hub->m_frameCount = c.minutes * 3600 + 59;  // part of a minute does not count
    hub->show_exitLayer(0, nullptr);
    EXPECT_EQ(text("Text_19"), c.shows) << c.minutes;
    EXPECT_NEAR(bar(), c.percent, 0.01) << c.minutes;
    EXPECT_EQ(text("Text_18"), "+" + std::to_string(c.minutes));
  }
  // Above the last threshold both keep what they showed; the level time counts too.
  hub->m_dexterity->currentLvTimes = 3000;
  hub->m_frameCount = 3600;
  hub->show_exitLayer(0, nullptr);
  EXPECT_EQ(text("Text_19"), "0/60");
  EXPECT_EQ(text("Text_18"), "+1");
  // A threshold of 0 shows 0 % rather than dividing by it.
  hub->m_dexterity->currentLvTimes = 0;
  hub->m_dexterity->thresholds[0] = 0;
  hub->m_frameCount = 0;
  hub->show_exitLayer(0, nullptr);
  EXPECT_EQ(text("Text_19"), "0/0");
  EXPECT_EQ(bar(), 0);
  // The panel is made once, above everything of the hub, and showing it does not pause.
  EXPECT_EQ(hub->m_exitLayer->localZ(), 999);
  EXPECT_EQ(hub->m_isPause, 0);
}

TEST_F(ExitPanelTest, PromotionAndNoticeFormsAndTheirPictures) {
  begin(true);
  UIMenuLayer::dexterity_t& d = *hub->m_dexterity;
  d.title = "Weekend cup";
  d.level = 3;
  d.coverImg = 1;
  struct Case {
    std::string sub, shows;
  } subs[] = {
      {std::string(51, 'a'), std::string(51, 'a')},
      {std::string(52, 'b'), std::string(16, 'b') + "..."},
      // 26 two-byte letters (52 bytes): cut after 16 whole characters.
      {[] { std::string s; for (int i = 0; i < 26; ++i) s += "\xC3\xA9"; return s; }(),
       [] { std::string s; for (int i = 0; i < 16; ++i) s += "\xC3\xA9"; return s + "..."; }()},
  };
  for (const auto& c : subs) {
    d.subTitle = c.sub;
    hub->show_exitLayer(7, nullptr);
    EXPECT_EQ(text("Text_6"), c.shows);
  }
  EXPECT_TRUE(shown("Panel_2"));
  EXPECT_FALSE(shown("Text_21"));
  EXPECT_EQ(text("Text_5"), "Weekend cup");
  EXPECT_EQ(picture("Image_20"), "res/Dexterity/jinrikarvo.png");
  EXPECT_EQ(picture("Image_19"), "res/Dexterity/dexterity_icon_3.png");
  EXPECT_TRUE(shown("Button_1"));  // a guest may sign in
  d.coverImg = 0;
  hub->show_exitLayer(7, nullptr);
  EXPECT_EQ(picture("Image_20"), "res/Dexterity/karvojinxuan.png");
  capture("exit_promotion.png");

  d.level = 42;  // no such picture: the icon is not shown
  hub->show_exitLayer("Your progress in this game is kept on this device until you sign in.", nullptr);
  EXPECT_FALSE(shown("Panel_2"));
  EXPECT_FALSE(shown("Text_5"));
  EXPECT_FALSE(shown("Text_6"));
  EXPECT_TRUE(shown("Text_21"));
  EXPECT_EQ(text("Text_21").rfind("Your progress", 0), 0u);
  EXPECT_EQ(picture("Image_20"), "res/Dexterity/wenxintishi.png");
  EXPECT_FALSE(shown("Image_19"));
  d.level = 1;
  hub->show_exitLayer("Your progress in this game is kept on this device until you sign in.", nullptr);
  capture("exit_notice.png");
}

TEST_F(ExitPanelTest, ButtonsAskTheJavaHalfAndLeaveOrStay) {
  for (bool guest : {true, false}) {
    begin(guest);
    UIMenuLayer::dexterity_t& d = *hub->m_dexterity;
    d.rulerUrl = "http://rules.example/dexterity";
    d.linkType = 2;
    d.jumpType = 1;
    d.linkTypeVal = "1001";
    d.crcLinkTypeVal = "c1001";
    d.tplType = 3;
    hub->m_frameCount = 125 * 60;  // 125 s
    int left = 0;
    hub->show_exitLayer(0, [&] { ++left; });
    EXPECT_EQ(shown("Button_1"), guest);
    tap("Button_32");
    tap("Panel_2");
    if (guest) tap("Button_1");
    EXPECT_EQ(javaCalls("StartcomplainMsg"),
              (std::vector<std::string>{"4,0,http://rules.example/dexterity,,", "2,1,1001,c1001,3"}));
    EXPECT_EQ(javaCalls("sign").size(), guest ? 1u : 0u);
    tap("Button_33_0");
    EXPECT_EQ(left, 1);
    // Only a signed-in player's seconds are reported.
    EXPECT_EQ(javaCalls("startplayTime"), guest ? std::vector<std::string>{} : std::vector<std::string>{"125"});
    // Stay: hidden, the game resumes; shown again later, it is the same panel.
    hub->setPause(1);
    tap("Button_33");
    EXPECT_FALSE(hub->m_exitLayer->visible());
    EXPECT_EQ(hub->m_isPause, 0);
    pf::Elem* first = hub->m_exitLayer;
    hub->show_exitLayer(0, nullptr);
    EXPECT_EQ(hub->m_exitLayer, first);
    EXPECT_TRUE(first->visible());
  }
}

TEST_F(ExitPanelTest, SignInPostsThePlayStateAndTheReplyFillsTheLevel) {
  begin(true);
  hub->m_frameCount = 10 * 3600;
  hub->show_exitLayer(0, nullptr);
  ASSERT_TRUE(shown("Button_1"));
  pf::LogTap log;
  EXPECT_TRUE(hub->callback_sign("{\"token\":\"tok-secret-1\",\"uid\":\"2147483648\"}"));
  ASSERT_TRUE(until([&] { return !web->received().empty(); }));  // the posted request step runs
  httphost::Received r = web->received()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, httphost::kPlayPath);  // the trailing blank arrives encoded
  EXPECT_EQ(r.members, (std::vector<std::string>{"version", "deviceid", "sign", "messages"}));
  EXPECT_EQ(r.argsMembers, (std::vector<std::string>{"uid", "game_id", "token"}));
  EXPECT_TRUE(r.wrongTypes.empty());
  EXPECT_EQ(r.version, "3.1.4");
  EXPECT_EQ(r.deviceId, "dev-7");
  EXPECT_TRUE(r.signMatches) << r.sign;
  EXPECT_EQ(r.uid, -2147483648LL);  // the low 32 bits, signed
  EXPECT_EQ(r.gameId, "9876543210");
  EXPECT_EQ(r.token, "tok-secret-1");
  __EMU_PLAYER own = EmuPlayerManager::getInstance()->copyOwnPlayer();
  EXPECT_EQ(own.userID, 2147483648ull);
  EXPECT_EQ(own.tourist, 0);
  EXPECT_FALSE(shown("Button_1"));
  // The default reply: level 2, next level at 120 minutes, 30 already there.
  ASSERT_TRUE(until([&] { return hub->m_dexterity->level == 2 && text("Text_19") == "40/120"; })) << text("Text_19");
  EXPECT_NEAR(bar(), 40.0f / 120 * 100, 0.01);
  EXPECT_EQ(hub->m_dexterity->thresholds[4], 3000);
  EXPECT_EQ(hub->m_dexterity->title, "Weekend cup");
  EXPECT_EQ(hub->m_dexterity->crcLinkTypeVal, "c1001");
  EXPECT_EQ(hub->m_dexterity->gameIco, web->url("/avatar/game_icon.png"));
  EXPECT_FALSE(log.contains("tok-secret-1"));
  // From now on leaving reports the played seconds.
  tap("Button_33_0");
  EXPECT_EQ(javaCalls("startplayTime"), std::vector<std::string>{"600"});
}

TEST_F(ExitPanelTest, RepliesThatAreRefusedOrBrokenLeaveTheLevelAsItWas) {
  begin(false);
  hub->show_exitLayer(0, nullptr);
  pf::Http::setLimits(1000, 600);
  struct Case {
    const char* rule;
    const char* log;  // "" = applied
    int level;        // level afterwards (starts at 0)
  } cases[] = {
      {"play flag 0", "simulator_play_game_state json is error 2", 0},
      {"play malformed", "setGuideVaule json is error 1", 0},
      {"play body [1,2]", "setGuideVaule json is error 1", 0},
      {"play status 503", "status 503", 0},
      {"play silent", "simulator_play_game_state failed: status 0", 0},
      {"play close", "simulator_play_game_state failed: status 0", 0},
      {"play flag 1 data {\"lv_cfg\":{\"level\":\"3\",\"next_lv_times\":0},\"jump_info\":[]}", "", 0},
      {"play flag absent data {\"lv_cfg\":{\"level\":4}}", "", 4},
      // A "flag" that is no text counts as absent, like every member of the wrong type.
      {"play body {\"flag\":0,\"messages\":{\"data\":{\"lv_cfg\":{\"level\":5}}}}", "", 5},
  };
  for (const auto& c : cases) {
    web->clearRules();
    ASSERT_TRUE(web->addRule(c.rule)) << c.rule;
    hub->m_dexterity->level = 0;
    hub->m_dexterity->title = "kept";
    pf::LogTap log;
    exchange();
    EXPECT_EQ(hub->m_dexterity->level, c.level) << c.rule;
    EXPECT_EQ(hub->m_dexterity->title, "kept") << c.rule;  // no reply here sets a promotion
    if (*c.log) {
      EXPECT_TRUE(log.find("UIMenuLayer", c.log)) << c.rule;
    }
  }
  // The applied reply with a next-level time of 0 shows the bar at 0 %.
  web->clearRules();
  ASSERT_TRUE(web->addRule("play data {\"lv_cfg\":{\"current_lv_times\":5,\"next_lv_times\":0}}"));
  exchange();
  EXPECT_EQ(text("Text_19"), "5/0");
  EXPECT_EQ(bar(), 0);
  // No response at all changes nothing.
  hub->onHttpRequestCompleted(nullptr);
  EXPECT_EQ(text("Text_19"), "5/0");
}

TEST_F(ExitPanelTest, SignInAnswersWithoutTokenOrIdOrWithoutAddressSendNothing) {
  begin(true);
  pf::LogTap log;
  for (const char* bad : {"{", "[]", "{\"uid\":\"5\"}", "{\"token\":\"t\"}", "{\"token\":\"t\",\"uid\":\"-5\"}",
                          "{\"token\":\"t\",\"uid\":5}", "{\"token\":null,\"uid\":\"5\"}"}) {
    EXPECT_FALSE(hub->callback_sign(bad)) << bad;
    pf::UiQueue::drain();
    EXPECT_EQ(pf::Http::inFlight(), 0) << bad;
  }
  EXPECT_EQ(EmuPlayerManager::getInstance()->copyOwnPlayer().tourist, 1);
  EXPECT_EQ(EmuPlayerManager::getInstance()->copyOwnPlayer().token, "old");
  EXPECT_TRUE(log.find("UIMenuLayer", "no text token or digit uid"));
  // A sign-in with no web address set changes the player but sends nothing, with a log line.
  begin(true, false);
  EXPECT_TRUE(hub->callback_sign("{\"token\":\"t2\",\"uid\":\"77\"}"));
  pf::UiQueue::drain();
  EXPECT_EQ(pf::Http::inFlight(), 0);
  EXPECT_TRUE(log.find("UIMenuLayer", "no web address set"));
  EXPECT_EQ(EmuPlayerManager::getInstance()->copyOwnPlayer().userID, 77u);
}

TEST(ExitPanelText, ShortenedByUtf16Units) {
  struct Case {
    std::string in;
    int n;
    std::string out;
  } cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde..."},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80..."},  // a pair is never split
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9\xC3\xA9\xC3\xA9..."},    // 6 bytes, 3 units: all fit in 3
  };
  for (const auto& c : cases) EXPECT_EQ(UIMenuLayer::getStringForLenght(c.in, c.n), c.out) << c.in;
}

}  // namespace
