// The social side panel on a running stage: its scene files, the menu buttons per start mode, the drawer,
// the barrage, the talk toast, the record panel, the recording clock, the player list, the roster's
// notices across a rebuilt panel, and pictures of it over a game.
#include <gtest/gtest.h>

#include <android/alog.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../common/menu_probe.h"
#include "../session/session_env.h"
#include "engine/bitmap.h"
#include "engine/http.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/tex.h"
#include "engine/touch.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "menu/UIMenuLayer.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/ChatText.h"
#include "rooms/YVLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/JavaNatives.h"
#include "voicekit/voicekit.h"
#include "httphost.h"

namespace {

using pf::ui::Caption;
using pf::ui::PushButton;

// A game scene stand-in: a picture behind a menu hub (added as a rebuilt hub, so it starts no runner).
class SideStage {
 public:
  explicit SideStage(bool bright = false) {
    pf::Loop::reset();
    pf::Loop::get().display().setFrameSize(1280, 720);
    pf::Loop::get().setDrawOnDemand(true);  // frames rasterise only for the pictures
    stage_ = pf::Stage::create();
    pf::Loop::get().run(stage_);
    pf::Loop::get().step(1);
    stage_->addChild(gamePicture(bright), -1);
    addHub();
  }
  ~SideStage() { pf::Loop::reset(); }
  void addHub() { hub_ = probe::addRebuiltHub(stage_); }
  // The hub and its panel go; a new hub (and panel) takes their place, as the menu rebuild does.
  void rebuildHub() {
    hub_->removeFromParent();
    pf::Loop::get().step(1);  // the old hub and panel are freed at the frame's end
    addHub();
  }
  UIMenuLayer* hub() const { return hub_; }
  YVLayer* panel() const { return hub_->m_yvLayer; }
  pf::Stage* stage() const { return stage_; }

 private:
  // Stripes of colour, bright or dark, so contrast shows over both kinds of game picture.
  static pf::Elem* gamePicture(bool bright) {
    pf::Bitmap b(320, 180);
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 320; ++x) {
        int band = (x / 40 + y / 45) % 4;
        uint32_t dark[4] = {0x203860ff, 0x305030ff, 0x502838ff, 0x283048ff};
        uint32_t light[4] = {0xe8e0c0ff, 0xc0e0f0ff, 0xf0c8a0ff, 0xd8f0c8ff};
        b.setPixel(x, y, bright ? light[band] : dark[band]);
      }
    pf::Tex* tex = pf::Tex::create(b);
    pf::Pic* pic = pf::Pic::create(tex);
    pic->setScale(4);
    pic->setPosition(640, 360);
    return pic;
  }
  pf::Stage* stage_ = nullptr;
  UIMenuLayer* hub_ = nullptr;
};

class SidePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    pf::Files::setResourceRoot(MIREL_RES_ROOT);
    pf::Files::setSearchPaths({"res", "res/pad_common"});
  }
  void TearDown() override {
    scene.reset();
    pf::SceneFile::clearOverrides();
    pf::UiQueue::clear();
    st::resetSession();
  }
  static EmuConfig* config() { return EmuManager::Instance()->getEmuConfig(); }
  // The launch JSON first (it sets the room record up), then the room as the test wants it, then the scene.
  void start(int mode, bool bright = false, const std::function<void()>& room = nullptr) {
    EmuManager::Instance()->parsePlatformJson(("{\"startMode\":" + std::to_string(mode) + ",\"porder\":0}").c_str());
    if (room) room();
    scene.reset();
    scene.reset(new SideStage(bright));
    ASSERT_NE(panel(), nullptr);
  }
  YVLayer* panel() const { return scene->panel(); }
  PushButton* button(const std::string& name) const {
    return dynamic_cast<PushButton*>(panel()->baseNode()->find(name));
  }
  std::vector<std::string> itemNames() const {
    std::vector<std::string> out;
    for (PushButton* b : panel()->menuItems()) out.push_back(b->name() + (b->visible() ? "" : "(hidden)"));
    return out;
  }
  // The barrage lines flying now: text, position, colour.
  struct Line {
    std::string text;
    pf::Vec2 pos;
    pf::Color4B color;
  };
  std::vector<Line> flying() const {
    std::vector<Line> out;
    for (pf::Elem* c : panel()->children()) {
      if (c->name() != "BarrageLayer") continue;
      auto* t = dynamic_cast<Caption*>(c->find("Text_1"));
      out.push_back({t ? t->text() : "", c->position(), t ? t->textColor() : pf::Color4B()});
    }
    return out;
  }
  void seatPlayer(int seat, uint64_t id, const std::string& name, const std::string& icon = "") {
    EmuPlayerManager* r = EmuPlayerManager::getInstance();
    std::lock_guard<std::recursive_mutex> l(r->mutex());
    r->getRoom()->seats[seat].userID = id;
    r->getRoom()->seats[seat].userName = name;
    r->getRoom()->seats[seat].userIcon = icon;
    r->getRoom()->seats[seat].state = 1;
  }
  static std::string outDir() {
    std::string dir = std::string(MIREL_BUILD_DIR) + "/pictures/sidepanel/";
    pf::Files::mkdirs(dir);
    return dir;
  }
  std::unique_ptr<SideStage> scene;
};

// Every widget the panel looks up exists in its scene file with the kind it needs, and every picture the
// panel names by itself resolves.
TEST_F(SidePanelTest, SceneFilesHoldEveryWidgetThePanelLooksUp) {
  pf::Files::addSearchPath("res/yv_img");
  struct Entry {
    const char* file;
    const char* widget;
    const char* kind;
  } table[] = {
      {"YVBaseLayer.csb", "btn_scsys", "button"},       {"YVBaseLayer.csb", "btn_skill", "button"},
      {"YVBaseLayer.csb", "btn_barrage", "button"},     {"YVBaseLayer.csb", "btn_record", "button"},
      {"YVBaseLayer.csb", "btn_sendtext", "button"},    {"YVBaseLayer.csb", "btn_video", "button"},
      {"YVBaseLayer.csb", "Text_player_num", "text"},   {"YVBaseLayer.csb", "Button_drawer", "button"},
      {"YVBaseLayer.csb", "recoder_video_bg", "image"}, {"YVBaseLayer.csb", "Sprite_3", "pic"},
      {"YVBaseLayer.csb", "Text_time", "text"},         {"YVBaseLayer.csb", "sprite_toast_bg_out_0", "image"},
      {"YVBaseLayer.csb", "Sprite_guide", "pic"},       {"YVLayer.csb", "Button_close", "button"},
      {"YVLayer.csb", "btn_send", "button"},            {"YVLayer.csb", "cb_tap", "toggle"},
      {"YVLayer.csb", "input_text", "box"},             {"YVLayer.csb", "lv_text", "list"},
      {"YVLayer.csb", "ScrollView_users", "scroll"},    {"BarrageLayer.csb", "Text_1", "text"},
      {"BarrageLayer.csb", "Sprite_1", "pic"},          {"RecodeState.csb", "Sprite_recode_state", "pic"},
      {"RecodeStateError.csb", "Text_error", "text"},   {"talkeTost.csb", "text_doc", "text"},
      {"yv_user_item.csb", "Sprite_1", "pic"},          {"yv_user_item.csb", "text_user_name", "text"},
      {"yv_user_item.csb", "text_player_type", "text"}, {"yv_user_item.csb", "sp_user_icon", "pic"},
  };
  for (const Entry& e : table) {
    SCOPED_TRACE(std::string(e.file) + " " + e.widget);
    pf::RefPtr<pf::Elem> root(pf::SceneFile::load(e.file));
    ASSERT_TRUE(root) << pf::SceneFile::lastError();
    pf::Elem* w = root->find(e.widget);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(pf::SceneFile::kindOf(w), e.kind);
  }
  for (const char* picture :
       {"yv_menu_0.png", "yv_menu_0_p.png", "yv_menu_1.png", "yv_menu_1_p.png", "yv_menu_complain_normal.png",
        "yv_menu_complain_press.png", "btn_psp_net.png", "btn_psp_net_p.png", "psp_net_help.png",
        "res/yv_img/btn_hide.png", "res/yv_img/btn_hide_p.png", "btn_skill_table.png", "btn_skill_table_p.png",
        "yv_item_bg_myself.png", "user_icon_bg_2.png", "png", "system_1.png", "record_state_1.png",
        "record_state_9.png"})
    EXPECT_FALSE(pf::Files::fullPath(picture).empty()) << picture;
}

// Which buttons join the menu in each kind of game, which show, and where the two columns put them.
TEST_F(SidePanelTest, MenuButtonsFollowTheStartMode) {
  st::TempDir dir;
  pf::Files::mkdirs(dir.file("rom"));
  st::writeFile(dir.file("rom/mission.json"), "{}");
  struct Case {
    int mode;
    bool missionFile;
    bool padHidden;
    int cheatEnable;
    std::vector<std::string> items;
  } cases[] = {
      {0, true, true, 1, {"btn_scsys", "btn_select(hidden)", "btn_record", "btn_oper", "btn_hide"}},
      {0, false, false, 1, {"btn_scsys", "btn_record", "btn_oper(hidden)", "btn_hide"}},
      {0, true, false, 0, {"btn_scsys", "btn_select(hidden)", "btn_record(hidden)", "btn_oper(hidden)", "btn_hide"}},
      {14, false, false, 1, {"btn_scsys", "btn_record(hidden)", "btn_oper(hidden)", "btn_hide"}},
      {2, true, false, 1, {"btn_scsys", "btn_oper(hidden)", "btn_hide"}},
      {8, true, false, 1,
       {"btn_scsys", "btn_barrage", "btn_sendtext", "btn_record", "complain_enter_button", "btn_oper(hidden)",
        "btn_hide"}},
      {13, false, false, 1, {"btn_scsys", "btn_oper(hidden)", "psp_net_help", "btn_hide"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.missionFile ? " with" : " without") + " mission file");
    st::resetSession();
    config()->setConfig("default", "romPath", dir.path() + "/rom/kof97");
    config()->setConfig("emulator", "MessionFile", c.missionFile ? "mission.json" : "none.json");
    std::string json = "{\"startMode\":" + std::to_string(c.mode) + ",\"cheatEnable\":" +
                       std::to_string(c.cheatEnable) + "}";
    EmuManager::Instance()->parsePlatformJson(json.c_str());
    EmuManager::Instance()->m_padHidden = c.padHidden;
    scene.reset();
    scene.reset(new SideStage);
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(itemNames(), c.items);
    // Removed from the scene: the video button always, the room buttons offline.
    EXPECT_EQ(button("btn_video"), nullptr);
    const bool online = c.mode == 8;
    EXPECT_EQ(button("btn_barrage") != nullptr, online);
    EXPECT_EQ(button("btn_sendtext") != nullptr, online);
    EXPECT_EQ(panel()->recordPanel() != nullptr, online);
    // Column B left of the middle, column A right of it, 90 apart from y 600; the hide button last in B.
    EXPECT_LT(panel()->columnBx(), 640);
    EXPECT_GT(panel()->columnAx(), 640);
    int a = 0, b = 0;
    for (PushButton* item : panel()->menuItems()) {
      if (!item->visible() && (item->name() == "btn_select" || item->name() == "btn_skill")) continue;
      bool colA = item->tag() == 1;
      EXPECT_EQ(item->position().x, float(colA ? panel()->columnAx() : panel()->columnBx())) << item->name();
      EXPECT_EQ(item->position().y, 600.0f - 90.0f * (colA ? a++ : b++)) << item->name();
    }
    // The operator button went into the session's slot, and leaves it with the panel.
    PushButton* oper = button("btn_oper");
    ASSERT_NE(oper, nullptr);
    EXPECT_EQ(EmuManager::Instance()->m_chatButton, oper);
    scene.reset();
    EXPECT_EQ(EmuManager::Instance()->m_chatButton, nullptr);
  }
}

// Start mode 13's top-right help button follows the "psp_net_type" game setting; both help buttons open
// the hub's help page.
TEST_F(SidePanelTest, PspHelpButtonFollowsItsSetting) {
  for (const char* value : std::vector<const char*>{"true", "false", nullptr}) {
    SCOPED_TRACE(value ? value : "absent");
    st::resetSession();
    if (value) config()->setConfig("game", "psp_net_type", value);
    start(13);
    PushButton* corner = nullptr;
    for (pf::Elem* c : panel()->baseNode()->children())
      if (c->name() == "psp_net_help" && c->tag() != 1) corner = dynamic_cast<PushButton*>(c);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->visible(), value && std::string(value) == "true");
    EXPECT_EQ(corner->position().x, 1280.0f - 70);
    EXPECT_EQ(corner->position().y, 720.0f - 150);
  }
  PushButton* column = nullptr;
  for (PushButton* b : panel()->menuItems())
    if (b->name() == "psp_net_help") column = b;
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->tag(), 1);
  pf::Touches::shared().tap(column);
  EXPECT_EQ(scene->hub()->m_isPspHelpOpen, 1);
}

TEST_F(SidePanelTest, MenuButtonsCallTheHubAndTheOperatorOpensThePadEditor) {
  start(0);
  pf::LogTap tap;
  PushButton* oper = button("btn_oper");
  ASSERT_NE(oper, nullptr);
  oper->setVisible(true);
  pf::Loop::get().step(1);
  pf::Touches::shared().tap(oper);
  EXPECT_TRUE(EmuManager::Instance()->m_padEditFromChat);
  PushButton* slots = button("btn_record");
  pf::Touches::shared().tap(slots);
  EXPECT_EQ(scene->hub()->m_isPause, 1);
  EXPECT_TRUE(scene->hub()->m_module != nullptr || tap.contains("openRecordLayer"));
}

// A second panel in the same game (a rebuilt menu) finds the slot taken and leaves it alone.
TEST_F(SidePanelTest, OperatorSlotIsStoredOnlyWhenEmpty) {
  start(0);
  pf::Elem* first = EmuManager::Instance()->m_chatButton;
  ASSERT_NE(first, nullptr);
  YVLayer* second = YVLayer::create(scene->hub());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(EmuManager::Instance()->m_chatButton, first);
  pf::ReleasePool::drain();  // the second panel goes, the first one's button stays in the slot
  EXPECT_EQ(EmuManager::Instance()->m_chatButton, first);
}

// Hide slides every button off its side, show brings each back to its own column (whatever side that is).
TEST_F(SidePanelTest, DrawerHidesAndShowsEveryButtonAtItsColumn) {
  start(8);
  std::vector<pf::Vec2> before;
  for (PushButton* b : panel()->menuItems()) before.push_back(b->position());
  PushButton* drawer = button("Button_drawer");
  ASSERT_NE(drawer, nullptr);
  EXPECT_FALSE(drawer->visible());
  pf::Touches::shared().tap(button("btn_hide"));
  EXPECT_FALSE(panel()->menuShown());
  EXPECT_TRUE(drawer->visible());
  pf::Loop::get().step(31);
  for (PushButton* b : panel()->menuItems())
    EXPECT_EQ(b->position().x, b->tag() == 1 ? 1920.0f : -640.0f) << b->name();
  pf::Touches::shared().tap(drawer);
  EXPECT_TRUE(panel()->menuShown());
  EXPECT_FALSE(drawer->visible());
  pf::Loop::get().step(31);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(panel()->menuItems()[i]->position().x, before[i].x) << panel()->menuItems()[i]->name();
    EXPECT_EQ(panel()->menuItems()[i]->position().y, before[i].y);
  }
}

// While the record button is held (a logged-in push-to-talk press) the hide button keeps the menu shown.
TEST_F(SidePanelTest, HidingWhileTheRecordButtonIsHeldKeepsTheMenu) {
  vk::Kit& kit = vk::Kit::instance();
  kit.shutdown();
  kit.setBackend(std::make_shared<vk::LocalHub>());
  ASSERT_TRUE(kit.init());
  start(8, false, [] {
    EmuPlayerManager* r = EmuPlayerManager::getInstance();
    std::lock_guard<std::recursive_mutex> l(r->mutex());
    r->getRoom()->roomID = 77;
    r->getOwnPlayer()->userID = 1001;
    r->getOwnPlayer()->userName = "alice";
  });
  for (int i = 0; i < 20 && !panel()->isLoggedIn(); ++i) {
    kit.dispatchOne();
    pf::Loop::get().step(1);
  }
  ASSERT_TRUE(panel()->isLoggedIn());
  PushButton* rec = button("btn_record");
  ASSERT_NE(rec, nullptr);
  pf::Touches& touches = pf::Touches::shared();
  pf::Rect box = rec->worldBox();
  touches.down(7, pf::Vec2(box.midX(), box.midY()));
  touches.dispatchNow();
  ASSERT_TRUE(panel()->recordButtonHeld());
  panel()->hideMenu();
  EXPECT_TRUE(panel()->menuShown());
  EXPECT_FALSE(button("Button_drawer")->visible());
  touches.up(7, pf::Vec2(box.midX(), box.midY()));
  touches.dispatchNow();
  EXPECT_FALSE(panel()->recordButtonHeld());
  panel()->hideMenu();
  EXPECT_FALSE(panel()->menuShown());
  scene.reset();
  kit.shutdown();
}

// Four queued lines: three fly at the next tick on the three rows from the top down, in queue order, the
// fourth at the tick after; each crosses the screen in 6 s and is gone. Colours come from the shared
// table, also with no room overlay, and an index outside it takes entry 6.
TEST_F(SidePanelTest, BarrageFliesThreeLinesATickInQueueOrder) {
  // No room overlay: its scene is made unloadable, so the panel goes on without one.
  pf::SceneFile::setOverride("BettleRoomLayer.csb", "{");
  start(8);
  ASSERT_EQ(panel()->getBattleRoomLayer(), nullptr);
  struct In {
    const char* name;
    const char* content;
    int color;
  } in[] = {{"ann", "hello", 0}, {"", "no name", 8}, {"bob", "hi", 12}, {"cy", "fourth", -1}};
  for (const In& m : in) {
    MyMsg msg;
    msg.name = m.name;
    msg.content = m.content;
    msg.color = m.color;
    panel()->addTextMsg(&msg);
  }
  panel()->setRecordState(22);  // the channel login starts the tick
  pf::Loop::get().step(240);    // 4 s
  std::vector<Line> lines = flying();
  ASSERT_EQ(lines.size(), 3u);
  const char* texts[] = {"ann:hello", "no name", "bob:hi"};
  const pf::Color4B colors[] = {{104, 58, 123, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(lines[k].text, texts[k]);
    EXPECT_EQ(lines[k].pos.y, float(720 - 60 * (k + 1)));
    EXPECT_NEAR(lines[k].pos.x, 1280 + 200 + 200 * k, 20);  // just started moving left
    EXPECT_EQ(lines[k].color, colors[k]);
  }
  EXPECT_EQ(panel()->barrageQueue().size(), 1u);
  pf::Loop::get().step(240);
  lines = flying();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3].text, "cy:fourth");
  EXPECT_EQ(lines[3].pos.y, 660.0f);
  EXPECT_EQ(lines[3].color, pf::Color4B(255, 255, 255, 255));
  pf::Loop::get().step(360);  // 6 s after the second tick every line has crossed and removed itself
  EXPECT_TRUE(flying().empty());
  // The tick stops on code 21.
  MyMsg late;
  late.content = "late";
  panel()->addTextMsg(&late);
  panel()->setRecordState(21);
  pf::Loop::get().step(300);
  EXPECT_TRUE(flying().empty());
  EXPECT_EQ(panel()->barrageQueue().size(), 1u);
}

// A flood of lines is bounded, the barrage off queues nothing (and keeps what waits), and names and
// texts from other users are shown valid and cut.
TEST_F(SidePanelTest, BarrageQueueIsBoundedAndTextsAreShownSafely) {
  start(8);
  for (int i = 0; i < 50; ++i) {
    MyMsg m;
    m.content = "line " + std::to_string(i);
    panel()->addTextMsg(&m);
  }
  ASSERT_EQ(panel()->barrageQueue().size(), YVLayer::kBarrageQueueMax);
  EXPECT_EQ(panel()->barrageQueue().back().content, "line 29");
  panel()->setBarrage(false);
  MyMsg off;
  panel()->addTextMsg(&off);
  EXPECT_EQ(panel()->barrageQueue().size(), YVLayer::kBarrageQueueMax);
  panel()->setBarrage(true);
  while (!panel()->barrageQueue().empty()) panel()->sendBarrage();
  for (pf::Elem* c : std::vector<pf::Elem*>(panel()->children()))
    if (c->name() == "BarrageLayer") c->removeFromParent();

  MyMsg bad;
  bad.name = std::string("na\xff\xfeme") + std::string(40, 'n');
  bad.content = std::string(500, 'x') + "\xe4\xb8";
  panel()->addTextMsg(&bad);
  panel()->sendBarrage();
  std::vector<Line> lines = flying();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& shown = lines[0].text;
  EXPECT_EQ(emu::chat::validUtf8(shown), shown);
  EXPECT_LT(shown.size(), 200u);
  EXPECT_EQ(shown.compare(0, 2, "na"), 0);
  EXPECT_NE(shown.find("\xEF\xBF\xBD"), std::string::npos);  // the bad bytes show as replacement marks
}

TEST(ChatTextTest, TalkNamesAndShownTextsAreCutAtWholeCharacters) {
  struct Case {
    std::string in, talk;
  } cases[] = {
      {"\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89\xe5\x9b\x9b\xe4\xba\x94\xe5\x85\xad\xe4\xb8\x83\xe5\x85\xab",
       "\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89\xe5\x9b\x9b\xe4\xba\x94..."},  // 8 CJK characters
      {"abcdefg", "abcde..."},
      {"abcdef", "abcdef"},
      {"abcd\xf0\x9f\x98\x80x", "abcd..."},  // unit 5 would split the emoji's pair
      {"\xe4\xb8\x80\xe4\xba\x8c", "\xe4\xb8\x80\xe4\xba\x8c"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(chat::toastName(c.in), c.talk) << c.in;
  EXPECT_EQ(emu::chat::shownText("abcdef", 4), "abc\xE2\x80\xA6");
  EXPECT_EQ(emu::chat::shownText("abcd", 4), "abcd");
  EXPECT_EQ(emu::chat::shownText("\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89", 2), "\xe4\xb8\x80\xE2\x80\xA6");
  // Overlong forms, surrogates and control bytes never pass through.
  EXPECT_EQ(emu::chat::validUtf8("\xc0\xaf\xed\xa0\x80\x01ok"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD ok");
}

TEST_F(SidePanelTest, TalkToastShowsTheCutNameAtTheUpperMiddle) {
  start(8);
  panel()->showTalke("abcdefghij", true);
  pf::Elem* toast = panel()->talkToast();
  ASSERT_NE(toast, nullptr);
  EXPECT_TRUE(toast->visible());
  EXPECT_EQ(toast->position().x, 640.0f);
  EXPECT_EQ(toast->position().y, 540.0f);
  EXPECT_EQ(dynamic_cast<Caption*>(toast->find("text_doc"))->text(), "abcde...");
  panel()->showTalke("", false);
  EXPECT_FALSE(toast->visible());
  EXPECT_EQ(panel()->talkToast(), toast);  // made once
}

// The record panel's codes, the too-short tip fading out and removing itself, and nothing offline.
TEST_F(SidePanelTest, RecordPanelCodesAndTheErrorTip) {
  start(8);
  pf::Elem* rec = panel()->recordPanel();
  ASSERT_NE(rec, nullptr);
  EXPECT_FALSE(rec->visible());
  EXPECT_EQ(rec->position().x, 640.0f);
  EXPECT_EQ(rec->position().y, 360.0f);
  panel()->setRecordState(-2);
  EXPECT_TRUE(rec->visible());
  auto* level = dynamic_cast<pf::Pic*>(rec->find("Sprite_recode_state"));
  ASSERT_NE(level, nullptr);
  panel()->setRecordState(9);
  pf::Tex* nine = level->texture();
  panel()->setRecordState(3);
  EXPECT_NE(level->texture(), nine);
  panel()->setRecordState(-1);
  EXPECT_FALSE(rec->visible());
  panel()->setRecordState(-2);
  panel()->setRecordState(0);
  EXPECT_FALSE(rec->visible());
  pf::Elem* tip = nullptr;
  for (pf::Elem* c : panel()->children())
    if (c->name() == "RecodeStateError") tip = c;
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(dynamic_cast<Caption*>(tip->find("Text_error"))->text(), "录音时间太短");
  EXPECT_EQ(tip->position().x, 640.0f);
  pf::Loop::get().step(62);
  for (pf::Elem* c : panel()->children()) EXPECT_NE(c->name(), "RecodeStateError");

  start(0);
  EXPECT_EQ(panel()->recordPanel(), nullptr);
  size_t children = panel()->childCount();
  for (int code : {-2, -1, 0, 5, 22}) panel()->setRecordState(code);
  EXPECT_EQ(panel()->childCount(), children);
}

// The recorder notice from a Java thread reaches the panel on the UI thread: the clock shows from 00:01,
// counts each second, and hides and resets on 0. Without a panel nothing happens.
TEST_F(SidePanelTest, RecordingClockFollowsTheRecorderNotice) {
  start(0);
  pf::Elem* clock = panel()->baseNode()->find("recoder_video_bg");
  auto* time = dynamic_cast<Caption*>(panel()->baseNode()->find("Text_time"));
  ASSERT_NE(clock, nullptr);
  ASSERT_NE(time, nullptr);
  EXPECT_FALSE(clock->visible());
  std::thread java([] { emu::onRecoderVideo(1); });
  java.join();
  EXPECT_FALSE(clock->visible());  // posted, not done on the Java thread
  ASSERT_TRUE(pf::Loop::get().stepUntil([&] { return clock->visible(); }, 5));
  EXPECT_EQ(time->text(), "00:01");
  pf::Loop::get().step(60);
  EXPECT_EQ(time->text(), "00:02");
  pf::Loop::get().step(60 * 59);
  EXPECT_EQ(time->text(), "01:01");
  EXPECT_EQ(panel()->recorderState(), 1);
  std::thread stop([] { emu::onRecoderVideo(0); });
  stop.join();
  pf::Loop::get().step(2);
  EXPECT_FALSE(clock->visible());
  EXPECT_EQ(panel()->recorderSeconds(), 0);
  pf::Loop::get().step(120);
  EXPECT_EQ(time->text(), "01:01");  // no more updates
  // 1 then 0 then 1 starts again from 00:01.
  panel()->setRecorderState(1);
  EXPECT_EQ(time->text(), "00:01");

  scene->hub()->removeFromParent();
  pf::Loop::get().step(1);
  EXPECT_EQ(EmuPlayerManager::getInstance()->chatPanel(), nullptr);
  emu::onRecoderVideo(1);
  EXPECT_EQ(pf::UiQueue::drain(), 1);
}

// The player list: occupied seats in order, the own seat's row highlighted by its seat (also with an empty
// seat before it), built-in avatars by name, overlong names cut.
TEST_F(SidePanelTest, PlayerListShowsOccupiedSeatsAndHighlightsTheOwnSeat) {
  start(8, false, [this] {
    seatPlayer(1, 11, "second seat", "system_2");
    seatPlayer(2, 12, std::string(40, 'w') + "\xff");
    EmuPlayerManager::getInstance()->setOwnSeat(2);
  });
  auto* list = dynamic_cast<pf::ui::Scroller*>(panel()->barragePanel()->find("ScrollView_users"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->childCount(), 2u);
  pf::Elem* first = list->children()[0];
  pf::Elem* second = list->children()[1];
  EXPECT_EQ(first->name(), "second seat");
  EXPECT_EQ(dynamic_cast<Caption*>(first->find("text_player_type"))->text(), "2 p");
  EXPECT_EQ(dynamic_cast<Caption*>(second->find("text_player_type"))->text(), "3 p");
  auto bg = [](pf::Elem* item) { return dynamic_cast<pf::Pic*>(item->find("Sprite_1"))->texture(); };
  EXPECT_EQ(bg(second), pf::TexCache::shared().add("yv_item_bg_myself.png"));
  EXPECT_NE(bg(first), bg(second));
  std::string name = dynamic_cast<Caption*>(second->find("text_user_name"))->text();
  EXPECT_EQ(emu::chat::validUtf8(name), name);
  EXPECT_LE(name.size(), 20u);
  EXPECT_EQ(first->position().y, 344.0f - 85.0f);
  EXPECT_EQ(second->position().y, 344.0f - 170.0f);
  EXPECT_EQ(dynamic_cast<pf::Pic*>(first->find("sp_user_icon"))->texture(),
            pf::TexCache::shared().add("system_2.png"));
  // The edit box took the text field's place.
  auto* box = dynamic_cast<pf::ui::InputBox*>(panel()->barragePanel()->find("input_text"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->maxLength(), 20u);
}

// Avatars come over HTTP from the players' records: a picture shows in every sprite that asked for its
// address (two players with one avatar), while a 404, a body that is not a picture and a reply slower than
// the client waits each leave the default picture. An item gone before its answer is safe.
TEST_F(SidePanelTest, AvatarsLoadOverHttpAndFailuresKeepTheDefaultPicture) {
  httphost::Options o;
  o.slowMs = 1500;
  o.rules = {"/avatar/late.png delay 200"};
  httphost::Server host(o);
  ASSERT_TRUE(host.start()) << host.error();
  pf::Http::setLimits(1000, 600);
  const std::string shared = host.url("/avatar/shared.png");
  struct Seat {
    const char* name;
    std::string url;
    bool shows;
  } seats[] = {{"ann", shared, true},
               {"bob", shared, true},
               {"cy", host.url("/avatar/missing.png"), false},
               {"dee", host.url("/avatar/notimage.png"), false}};
  start(8, false, [&] {
    for (int i = 0; i < 4; ++i) seatPlayer(i, uint64_t(i + 1), seats[i].name, seats[i].url);
  });
  pf::LogTap tap;
  auto* list = dynamic_cast<pf::ui::Scroller*>(panel()->barragePanel()->find("ScrollView_users"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->childCount(), 4u);
  auto icon = [&](int i) { return dynamic_cast<pf::Pic*>(list->children()[size_t(i)]->find("sp_user_icon")); };
  pf::Tex* fallback = icon(2)->texture();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(icon(0)->tag(), 1);
  EXPECT_EQ(icon(3)->tag(), 4);
  EXPECT_EQ(icon(1)->userText(), shared);
  // A slow reply and one whose item is gone before it comes, on sprites of their own.
  pf::RefPtr<pf::Pic> slow(pf::Pic::create("yv_user_icon.png"));
  pf::Tex* slowBefore = slow->texture();
  YVLayer::loadImageFromUrl(slow.get(), host.url("/avatar/slow.png"));
  {
    pf::Pic* orphan = pf::Pic::create("yv_user_icon.png");
    panel()->addChild(orphan);
    YVLayer::loadImageFromUrl(orphan, host.url("/avatar/late.png"));
    orphan->removeFromParent();
  }
  // The room overlay of the online game asks for its seats' avatars too: wait for the slow reply as well.
  ASSERT_TRUE(pf::Loop::get().stepUntil(
      [&] {
        return tap.count("UIMenuLayer", 0, "onHttpRequestCompleted 1111111111") >= 6 && slow->refCount() == 1;
      },
      100000, 8000));
  pf::Tex* avatar = pf::TexCache::shared().get(shared);
  ASSERT_NE(avatar, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(icon(i)->texture(), seats[i].shows ? avatar : fallback) << seats[i].name;
  EXPECT_EQ(slow->texture(), slowBefore);
  EXPECT_EQ(pf::TexCache::shared().get(host.url("/avatar/missing.png")), nullptr);
  EXPECT_EQ(pf::TexCache::shared().get(host.url("/avatar/notimage.png")), nullptr);
  // The request lets go of the sprite (on the UI thread).
  EXPECT_TRUE(pf::Loop::get().stepUntil([&] { return slow->refCount() == 1; }, 600, 5000));
  EXPECT_GE(tap.count("UIMenuLayer", 0, "response failed"), 2);
  pf::Http::resetLimits();
  host.stop();
}

// A notice posted for the panel that is then rebuilt reaches the new panel when it runs (or nothing):
// closures look the panel up when they run.
TEST_F(SidePanelTest, NoticesPostedBeforeARebuildReachTheNewPanel) {
  start(8);
  pf::LogTap tap;
  seatPlayer(0, 5, "before rebuild");
  EmuPlayerManager::getInstance()->addPlayer(0);
  panel()->delPlayerItem(0);
  scene->rebuildHub();  // the old panel is freed here, its notices still queued
  ASSERT_NE(panel(), nullptr);
  EXPECT_EQ(EmuPlayerManager::getInstance()->chatPanel(), panel());
  pf::UiQueue::drain();
  pf::UiQueue::drain();
  EXPECT_EQ(tap.count("UIMenuLayer", 0, "YVLayer addPlayer before rebuild"), 1);
}

// Pictures of the panel over a game: the menu and the clock offline; online the barrage, the talk toast
// and the record panel over a bright picture; the chat and player panel opened.
TEST_F(SidePanelTest, PicturesOfThePanelOverTheGame) {
  std::string dir = outDir();
  start(0);
  panel()->setRecorderState(1);
  pf::Loop::get().step(6 * 60 + 30);  // the start hint has faded; the clock's dot is lit
  ASSERT_TRUE(pf::Loop::get().capture(dir + "side_offline.png"));

  start(8, true, [this] {
    seatPlayer(0, 1, "Ann", "system_1");
    seatPlayer(1, 2, "Bob the Brave", "system_2");
    seatPlayer(3, 4, "\xe7\x8e\xa9\xe5\xae\xb6\xe5\x9b\x9b\xe5\x8f\xb7", "system_4");
    EmuPlayerManager::getInstance()->setOwnSeat(0);
  });
  panel()->setPalyerNum(3);
  const char* texts[][2] = {{"Bob the Brave", "nice combo!"}, {"Ann", "gg, one more?"}, {"", "Cy joined the room"}};
  int colors[] = {4, 6, 8};
  for (int i = 0; i < 3; ++i) {
    MyMsg m;
    m.name = texts[i][0];
    m.content = texts[i][1];
    m.color = colors[i];
    panel()->addTextMsg(&m);
  }
  panel()->setRecordState(22);
  pf::Loop::get().step(240 + 150);
  panel()->showTalke("Bob the Brave", true);
  panel()->setRecordState(-2);
  panel()->setRecordState(6);
  pf::Loop::get().step(1);
  ASSERT_TRUE(pf::Loop::get().capture(dir + "side_barrage.png"));

  panel()->setRecordState(-1);
  panel()->showTalke("", false);
  panel()->barragePanel()->setVisible(true);
  pf::Loop::get().step(1);
  ASSERT_TRUE(pf::Loop::get().capture(dir + "side_panel_open.png"));
  for (const char* f : {"side_offline.png", "side_barrage.png", "side_panel_open.png"}) {
    pf::Bitmap b;
    ASSERT_TRUE(b.load(dir + f)) << f;
    EXPECT_EQ(b.width(), 1280);
  }
}

}  // namespace
