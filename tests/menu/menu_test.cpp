// The menu hub's dialog slot (replacement, pause and close rules), the prompt codes' texts and buttons,
// toasts, notices and spinners, and the menu's text helpers. Driven through the engine directly.
#include <gtest/gtest.h>

#include <android/alog.h>

#include <string>
#include <vector>

#include "../common/menu_probe.h"
#include "engine/loop.h"
#include "engine/scenefile.h"
#include "engine/touch.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "menu/PromptLayer.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"

namespace {

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::Loop::reset();
    EmuManager::Instance()->resetForTest();
    config()->setConfig("emulator", "PromptLayer", "PromptLayer_1_5_0.csb");
    config()->setConfig("emulator", "PromptSaveLayer", "PromptSaveLayer.csb");
    config()->setConfig("emulator", "PromptWinLayer", "PromptWinLayer.csb");
    config()->setConfig("emulator", "PromptLostLayer", "PromptLostLayer.csb");
    menu.reset(new probe::MenuStage);
    hub = menu->hub();
  }
  void TearDown() override {
    menu.reset();
    pf::SceneFile::clearOverrides();
    EmuManager::Instance()->resetForTest();
    pf::UiQueue::clear();
  }
  static EmuConfig* config() { return EmuManager::Instance()->getEmuConfig(); }
  // Every "prompt" key reads as "T:" and its name, so a text shows which key it came from.
  static void keyTexts(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) config()->setConfig("prompt", k, "T:" + k);
  }
  pf::Elem* panel() const { return hub->m_prompt ? hub->m_prompt->root()->child("Panel") : nullptr; }
  // The visible buttons of the open prompt, by name, in layout order.
  std::vector<std::string> visibleButtons() const {
    std::vector<std::string> out;
    if (!panel()) return out;
    for (pf::Elem* e : panel()->children())
      if (e->name().compare(0, 7, "Button_") == 0 && e->visible()) out.push_back(e->name());
    return out;
  }
  void tap(const std::string& name) {
    pf::Elem* target = nullptr;
    for (pf::Elem* e : panel()->children())
      if (e->name() == name && e->visible()) target = e;
    ASSERT_NE(target, nullptr) << name;
    pf::Touches::shared().tap(target);
  }

  std::unique_ptr<probe::MenuStage> menu;
  UIMenuLayer* hub = nullptr;
};

enum Form { kCode, kNumber, kAction, kCodeText, kText, kBeOver };

// Which request replaces the open prompt, and which yields to it.
TEST_F(MenuTest, ReplacementRulesTable) {
  struct Case {
    Form form;
    int open;     // code of the prompt already shown
    int code;     // the new request's code
    int expected; // code held by the slot afterwards
  } cases[] = {
      {kCode, 140, 5, 5},      {kCode, 0, 5, 0},       {kCode, 0, 12, 12},     {kCode, 30, 12, 30},
      {kCode, 190, 12, 190},   {kCode, 142, 200, 200}, {kAction, 143, 0, 0},   {kAction, 3, 0, 3},
      {kAction, 3, 1000, 1000}, {kAction, 31, 1000, 31}, {kAction, 190, 60, 190}, {kAction, 4, 66, 66},
      {kCodeText, 190, 60, 60}, {kCodeText, 190, 5, 190}, {kCodeText, 32, 141, 32}, {kCodeText, 143, 5, 5},
      {kCodeText, 3, 190, 190}, {kText, 5, 0, 0},        {kText, 190, 0, 190},   {kText, 30, 0, 30},
      {kNumber, 3, 31, 31},    {kNumber, 30, 31, 30},  {kBeOver, 30, 190, 30}, {kBeOver, 5, 190, 190},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("form " + std::to_string(c.form) + " open " + std::to_string(c.open) + " new " +
                 std::to_string(c.code));
    hub->closeModule();
    hub->showDialog(c.open, "open", nullptr);
    ASSERT_EQ(hub->promptCode(), c.open);
    switch (c.form) {
      case kCode: hub->showDialog(c.code); break;
      case kNumber: hub->showDialog(c.code, 7, nullptr); break;
      case kAction: hub->showDialog(c.code, [] {}); break;
      case kCodeText: hub->showDialog(c.code, std::string("new"), nullptr); break;
      case kText: hub->showDialog(std::string("new"), nullptr); break;
      case kBeOver: hub->show_be_over(); break;
    }
    EXPECT_EQ(hub->promptCode(), c.expected);
    // One prompt at most is ever a child of the hub.
    int prompts = 0;
    for (pf::Elem* e : hub->children()) prompts += dynamic_cast<PromptLayer*>(e) != nullptr;
    EXPECT_EQ(prompts, 1);
  }
}

TEST_F(MenuTest, HelpPageAndSettlementRefuseEveryRequest) {
  hub->m_isPspHelpOpen = 1;
  hub->showDialog(5);
  hub->showDialog(3, [] {});
  hub->showDialog(60, std::string("x"), nullptr);
  hub->showDialog(std::string("x"), nullptr);
  hub->showDialog(30, 5, nullptr);
  hub->show_be_over();
  EXPECT_EQ(hub->promptCode(), -1);
  EXPECT_FALSE(hub->m_isPause);
  hub->m_isPspHelpOpen = 0;
  hub->showDialog(3, [] {});
  EXPECT_EQ(hub->promptCode(), 3);
}

TEST_F(MenuTest, PauseBookkeeping) {
  // Shown while running: pauses; closing resumes.
  hub->showDialog(3, [] {});
  EXPECT_TRUE(hub->m_isPause);
  hub->closeDialog();
  EXPECT_FALSE(hub->m_isPause);
  // Replacing one that paused: the game stays paused, and the new one resumes it.
  hub->showDialog(140, [] {});
  hub->showDialog(60, [] {});
  EXPECT_EQ(hub->promptCode(), 60);
  EXPECT_TRUE(hub->m_isPause);
  hub->closeDialog();
  EXPECT_FALSE(hub->m_isPause);
  // Shown while someone else holds the pause: closing leaves it paused.
  hub->setPause(1);
  hub->showDialog(3, [] {});
  hub->closeDialog();
  EXPECT_TRUE(hub->m_isPause);
  hub->setPause(0);
  // Leaving: closing keeps the game paused.
  hub->showDialog(3, [] {});
  hub->m_isLeaving = 1;
  hub->closeDialog();
  EXPECT_TRUE(hub->m_isPause);
}

// closeModule removes the prompt without resuming, and the prompt after it does not inherit its mark.
TEST_F(MenuTest, CloseModuleLeavesThePauseToItsOwner) {
  hub->showDialog(3, [] {});
  hub->closeModule();
  EXPECT_EQ(hub->promptCode(), -1);
  EXPECT_TRUE(hub->m_isPause);
  EXPECT_EQ(hub->m_dialogPaused, 0);
  hub->showDialog(4, [] {});  // the game is paused already: this prompt did not pause it
  hub->closeDialog();
  EXPECT_TRUE(hub->m_isPause);
  hub->openMenu();
  EXPECT_FALSE(hub->m_isPause);
}

TEST_F(MenuTest, PromptTextsAndButtonsByCode) {
  keyTexts({"exit_game", "restart_game", "user_error_0", "user_error_23", "user_error_55", "user_error_default",
            "TIPS_ESSR_ROOM_DISMISS", "user_logout", "user_logout2", "user_logout3", "user_logout4", "player_exit",
            "user_outline", "button_logout", "button_back", "button_retry", "button_exit", "save_exit", "WIN",
            "LOST"});
  const std::vector<std::string> both = {"Button_Cancel", "Button_Comfirm"};
  const std::vector<std::string> confirmOnly = {"Button_Comfirm"};
  struct Case {
    int code;
    int seat;
    const char* text;
    std::vector<std::string> buttons;
  } cases[] = {
      {0, 0, "T:exit_game", both},
      {3, 0, "T:restart_game", both},
      {10, 0, "T:user_error_0", confirmOnly},  // Ok, renamed
      {33, 0, "T:user_error_23", confirmOnly},
      {65, 0, "T:user_error_55", confirmOnly},
      {27, 0, "T:user_error_default", confirmOnly},  // 10 to 65 show one button
      {1000, 0, "T:user_error_default", both},
      {29, 0, "T:TIPS_ESSR_ROOM_DISMISS", confirmOnly},
      {66, 0, "T:user_error_default", both},
      {140, 0, "T:user_logout", both},
      {142, -1, "T:user_logout2", both},
      {142, 0, "T:user_logout3", both},
      {143, 0, "T:player_exit", both},
      {143, 1, "T:player_exit", {"Button_Ok"}},
      {30, 0, "T:WIN", confirmOnly},
      {32, 0, "T:LOST", confirmOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EmuPlayerManager::getInstance()->setOwnSeat(c.seat);
    hub->closeModule();
    hub->showDialog(c.code, [] {});
    ASSERT_EQ(hub->promptCode(), c.code);
    EXPECT_EQ(menu->promptText(), c.text);
    EXPECT_EQ(visibleButtons(), c.buttons);
  }
  // Captions of the network codes.
  EmuPlayerManager::getInstance()->setOwnSeat(0);
  hub->closeModule();
  hub->showDialog(141, [] {});
  auto caption = [this](const char* b) {
    auto* t = dynamic_cast<pf::ui::Caption*>(panel()->child(b)->child("Text"));
    return t ? t->text() : std::string();
  };
  EXPECT_EQ(caption("Button_Comfirm"), "T:button_retry");
  EXPECT_EQ(caption("Button_Cancel"), "T:button_exit");
  hub->closeModule();
  hub->showDialog(143, [] {});
  EXPECT_EQ(caption("Button_Comfirm"), "T:save_exit");
  EXPECT_EQ(caption("Button_Ok"), "T:button_exit");
}

// Every backslash-n pair becomes a line break; a missing key shows "false"; an empty text hides the layout
// while the prompt still holds the slot.
TEST_F(MenuTest, PromptTextForms) {
  config()->setConfig("prompt", "restart_game", "one\\ntwo\\nthree");
  hub->showDialog(3, [] {});
  EXPECT_EQ(menu->promptText(), "one\ntwo\nthree");
  hub->closeModule();
  hub->showDialog(4, [] {});
  EXPECT_EQ(menu->promptText(), "false");
  hub->closeModule();
  config()->setConfig("prompt", "delete_record", "");
  hub->showDialog(4, [] {});
  EXPECT_EQ(hub->promptCode(), 4);
  EXPECT_FALSE(hub->m_prompt->root()->visible());
}

// Texts of any length and encoding fit their box: wrapped, cut on a character with an ellipsis.
TEST_F(MenuTest, LongAndBrokenTextsFitTheirBox) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "word\xE6\x96\x87 ";
  text += "\xFF\xC3";  // a stray byte and a cut sequence
  hub->showDialog(text, nullptr);
  auto* content = dynamic_cast<pf::ui::Caption*>(panel()->child("Text_Content"));
  ASSERT_NE(content, nullptr);
  EXPECT_LE(content->measured().height, content->boxSize().height + 0.5f);
  const std::string& shown = content->text();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
  EXPECT_GT(UIMenuLayer::utf8_len(shown), 0u);  // still valid UTF-8
}

TEST_F(MenuTest, ConfirmRunsTheActionThenClosesUnlessTheActionReplacedIt) {
  int ran = 0;
  hub->showDialog(3, [&] { ++ran; });
  tap("Button_Comfirm");
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(hub->promptCode(), -1);
  EXPECT_EQ(EmuPlayerManager::getInstance()->getExitCode(), 1);
  // An action that raises another prompt: the new one stays.
  hub->showDialog(3, [this] { hub->showDialog(60, [] {}); });
  tap("Button_Comfirm");
  EXPECT_EQ(hub->promptCode(), 60);
  // Cancel closes; the action does not run.
  hub->closeModule();
  ran = 0;
  hub->showDialog(4, [&] { ++ran; });
  tap("Button_Cancel");
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(hub->promptCode(), -1);
}

TEST_F(MenuTest, CancelOnTheReconnectOfferLeavesTheGame) {
  int ran = 0;
  hub->showDialog(141, [&] { ++ran; });
  tap("Button_Cancel");
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(EmuManager::Instance()->isExiting());
}

TEST_F(MenuTest, WaitingPromptShowsASpinnerAndNoButtons) {
  hub->showDialog(152);
  EXPECT_TRUE(visibleButtons().empty());
  pf::Elem* wait = nullptr;
  for (pf::Elem* e : hub->m_prompt->children())
    if (e->child("Panel") && e->child("Panel")->child("Image_wait")) wait = e->child("Panel")->child("Image_wait");
  ASSERT_NE(wait, nullptr);
  pf::Loop::get().step(15);  // a quarter of a second: 22.5 degrees of a turn every 4 s
  EXPECT_NEAR(wait->rotation(), 22.5, 1);
}

TEST_F(MenuTest, AMissingLayoutFallsBackAndABrokenOneLeavesTheSlotEmpty) {
  config()->setConfig("emulator", "PromptLostLayer", "NoSuchLayout.csb");
  hub->showDialog(32, [] {});
  EXPECT_EQ(hub->promptCode(), 32);  // the standard layout took its place
  hub->closeModule();
  hub->setPause(0);
  pf::SceneFile::setOverride("PromptLayer_1_5_0.csb", "{\"scene\": 1, \"root\": {\"kind\": \"nope\"}}");
  hub->showDialog(5);
  EXPECT_EQ(hub->promptCode(), -1);
  EXPECT_FALSE(hub->m_isPause);
}

// --- toasts, notices, spinners

TEST_F(MenuTest, ToastCodesShowTheirTextOrNothing) {
  keyTexts({"quick_save", "snap", "ESSR_MONEY_NOT_ENOUGH", "read_false", "blue_tips"});
  config()->setConfig("prompt", "no_memory", "");
  struct Case {
    int code;
    const char* text;  // null: nothing shown
  } cases[] = {{2, "T:quick_save"}, {6, "T:snap"}, {176, "T:ESSR_MONEY_NOT_ENOUGH"}, {186, "T:ESSR_MONEY_NOT_ENOUGH"},
               {999, "T:read_false"}, {153, "T:blue_tips"}, {154, nullptr}, {155, nullptr},  // empty, missing
               {177, nullptr}, {163, nullptr}, {500, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    pf::Loop::get().step(181);  // earlier toasts are gone
    ASSERT_TRUE(menu->toastTexts().empty());
    hub->showTips(c.code);
    if (c.text) EXPECT_EQ(menu->toastTexts(), std::vector<std::string>{c.text});
    else EXPECT_TRUE(menu->toastTexts().empty());
  }
  EXPECT_FALSE(hub->m_isPause);  // toasts never pause
}

TEST_F(MenuTest, TextToastsOverlapAndEachGoesAfterThreeSeconds) {
  hub->showTips(std::string("first"));
  pf::Loop::get().step(60);
  hub->showTips(std::string(""));  // the background without a text
  hub->showTips(std::string("false"));
  EXPECT_EQ(menu->toastTexts(), (std::vector<std::string>{"first", ""}));
  pf::Loop::get().step(120);  // 180 frames after the first
  EXPECT_EQ(menu->toastTexts(), (std::vector<std::string>{""}));
  pf::Loop::get().step(60);
  EXPECT_TRUE(menu->toastTexts().empty());
}

TEST_F(MenuTest, ANewNoticeReplacesTheOldOneWhoseActionNeverRuns) {
  int first = 0, second = 0;
  hub->showNoticeTips("one", [&] { ++first; });
  pf::Loop::get().step(30);
  hub->showNoticeTips("two", [&] { ++second; });
  auto* text = dynamic_cast<pf::ui::Caption*>(hub->m_noticeLayer->find("Text_content"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "two");
  pf::Loop::get().step(620);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(hub->m_noticeLayer, nullptr);
}

TEST_F(MenuTest, SpinnersAreMadeOnceAndShownAgain) {
  hub->closeWait();  // never made: nothing
  hub->showWait();
  pf::Elem* wait = hub->m_waitLayer;
  ASSERT_NE(wait, nullptr);
  hub->showWait();
  EXPECT_EQ(hub->m_waitLayer, wait);
  hub->closeWait();
  EXPECT_FALSE(wait->visible());
  hub->showWait();
  EXPECT_TRUE(wait->visible());
  hub->showNetWait();
  ASSERT_NE(hub->m_netWaitLayer, nullptr);
  EXPECT_NE(hub->m_netWaitLayer->child("Panel_1"), nullptr);
}

TEST_F(MenuTest, ErrorPanelRunsItsActionAndStaysOutsideTheSlot) {
  int ran = 0;
  hub->showError("cannot play", [&] { ++ran; });
  EXPECT_EQ(hub->promptCode(), -1);
  EXPECT_FALSE(hub->m_isPause);
  pf::Elem* layer = hub->child("error_panel");
  ASSERT_NE(layer, nullptr);
  pf::Elem* panel = layer->child("Panel");
  EXPECT_FALSE(panel->child("Button_Cancel")->visible());
  pf::Touches::shared().tap(panel->child("Button_Ok"));
  EXPECT_EQ(ran, 1);
  EXPECT_NE(hub->child("error_panel"), nullptr);
}

TEST(MenuText, Utf8LengthAndSubstring) {
  EXPECT_EQ(UIMenuLayer::utf8_len("abc"), 3u);
  EXPECT_EQ(UIMenuLayer::utf8_len(""), 0u);
  EXPECT_EQ(UIMenuLayer::utf8_len("a\x80" "b"), 0u);
  EXPECT_EQ(UIMenuLayer::utf8_len("\xE6\x96\x87x"), 2u);
  EXPECT_EQ(UIMenuLayer::utf8_len("x\xE6\x96"), 2u);  // cut off by the end: still one
  struct Case {
    const char* text;
    uint64_t start, length;
    const char* expected;
  } cases[] = {
      {"abcdef", 2, 3, "cde"},
      {"abcdef", 2, 0, ""},
      {"abcdef", 4, 4294967295ull, "ef"},
      {"abcdef", 1, ~0ull, "bcdef"},  // no overflow past the end
      {"abcdef", 6, 1, ""},
      {"\xE6\x96\x87\xE5\xAD\x97z", 1, 1, "\xE5\xAD\x97"},
      {"a\xFF" "b", 0, 3, ""},
      {"x\xE6\x96", 1, 5, "\xE6\x96"},  // never reads past the end
  };
  for (const Case& c : cases)
    EXPECT_EQ(UIMenuLayer::utf8_substr(c.text, c.start, c.length), c.expected) << c.text << " " << c.start;
}

}  // namespace
