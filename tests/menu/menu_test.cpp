// The menu hub's dialog slot (replacement, pause and close rules), the prompt codes' texts and buttons,
// toasts, notices and spinners, and the menu's text helpers. Driven through the engine directly.
#include <gtest/gtest.h>

#include <android/alog.h>

#include <algorithm>
#include <functional>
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
#include "session/EmulatorEngine.h"
#include "java/javacall.h"
#include "engine/ui/input.h"
#include "engine/paths.h"
#include "rooms/SettlementDilog.h"
#include <sys/stat.h>
#include <utime.h>
#include <fstream>

namespace {

// Fixture that puts a real hub on a probe stage and steers it from outside: a test calls the hub's
// methods, steps the loop by hand and reads slot, pause flag and child elements back. Time is
// counted in frames, 60 to the second, so nothing here waits on a clock.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loop and the session are reset and the four layout names set before the stage is built,
    // so the hub starts from known state and finds a layout for whichever prompt a test opens.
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
    // The stage goes first, while the loop and session its hub works with are still in place.
    // Clearing the overrides keeps a layout broken by one test from reaching the next, and the UI
    // queue is emptied last.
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
  // Null while the slot is empty. visibleButtons() copes with that and returns an empty list;
  // tap() does not, so a prompt must be open before it is called.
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
    // Hidden buttons do not count, so a tap on a button the player could not see fails here. The
    // ASSERT leaves this helper but not the test that called it.
    pf::Elem* target = nullptr;
    for (pf::Elem* e : panel()->children())
      if (e->name() == name && e->visible()) target = e;
    ASSERT_NE(target, nullptr) << name;
    pf::Touches::shared().tap(target);
  }

  // Owns the stage and, through it, the hub. The pointer below is borrowed and dangles once this
  // is reset.
  std::unique_ptr<probe::MenuStage> menu;
  UIMenuLayer* hub = nullptr;
};

// Names the overload a table row calls: code alone, code with a number, code with an action, code
// with a text, text alone, or show_be_over().
enum Form { kCode, kNumber, kAction, kCodeText, kText, kBeOver };

// Which request replaces the open prompt, and which yields to it.
TEST_F(MenuTest, ReplacementRulesTable) {
  // The overload matters as much as the codes: with 190 open, a request for 60 yields when it
  // brings an action but replaces 190 when it brings a text. The code column is not passed on for
  // kText and kBeOver; a plain text is held as code 0 and the kicked-out notice as 190.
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
    // Empties the slot so the row's opening prompt meets no holder. The ASSERT below matters
    // because a row whose first prompt was refused would test a different pair of codes.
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
    // The cast adds 1 for a prompt and 0 for other children. A replacement that overwrote the
    // slot's pointer but left the old prompt attached would give 2.
    for (pf::Elem* e : hub->children()) prompts += dynamic_cast<PromptLayer*>(e) != nullptr;
    EXPECT_EQ(prompts, 1);
  }
}

TEST_F(MenuTest, HelpPageAndSettlementRefuseEveryRequest) {
  // The flag is set by hand, without a page, so that it is the one reason for refusal. All six
  // request forms are tried; code -1 means that the slot stayed empty, and the pause flag shows
  // that a refused prompt does not stop the game.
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
  // The same request that was refused above is accepted once the flag is down, so the refusals
  // left nothing behind that blocks the slot.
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
  // Prompt 60 opens into a game that is already paused, just like a prompt opened under somebody
  // else's pause further down. What tells the two apart is the mark that a dialog made the pause,
  // which has to pass from 140 to 60.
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
  // Back to running, so that the next prompt pauses the game itself and would normally resume it
  // on closing.
  hub->setPause(0);
  // Leaving: closing keeps the game paused.
  hub->showDialog(3, [] {});
  // Raised after the prompt has paused the game, so the leaving flag alone is what holds back the
  // resume.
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
  // If this mark stayed set, closing prompt 4 below would resume a game it had not paused.
  EXPECT_EQ(hub->m_dialogPaused, 0);
  hub->showDialog(4, [] {});  // the game is paused already: this prompt did not pause it
  hub->closeDialog();
  EXPECT_TRUE(hub->m_isPause);
  // Opening the menu ends the pause whoever made it, which is how the game gets going again after
  // closeModule().
  hub->openMenu();
  EXPECT_FALSE(hub->m_isPause);
}

TEST_F(MenuTest, PromptTextsAndButtonsByCode) {
  // A key left out of this list would read as "false", so a code mapped to an unexpected key shows
  // up in the text comparison.
  keyTexts({"exit_game", "restart_game", "user_error_0", "user_error_23", "user_error_55", "user_error_default",
            "TIPS_ESSR_ROOM_DISMISS", "user_logout", "user_logout2", "user_logout3", "user_logout4", "player_exit",
            "user_outline", "button_logout", "button_back", "button_retry", "button_exit", "save_exit", "WIN",
            "LOST"});
  const std::vector<std::string> both = {"Button_Cancel", "Button_Comfirm"};
  const std::vector<std::string> confirmOnly = {"Button_Comfirm"};
  // Error codes from 10 to 65 map to a key numbered ten lower: 33 gives user_error_23 and 65 gives
  // user_error_55. Code 27 has no key of its own and takes the default text, while 29, 30 and 32
  // lie in the same range but have special texts. 66 is the first code past the range and shows
  // both buttons again. For 142 the seat picks the text, for 143 the buttons.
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
    // The seat is set before the prompt opens because the text of 142 and the buttons of 143
    // depend on it.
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
  // Reads the caption inside a button, whether or not the button is visible. The button itself
  // must exist in the layout; a child that is not a caption gives an empty string.
  auto caption = [this](const char* b) {
    auto* t = dynamic_cast<pf::ui::Caption*>(panel()->child(b)->child("Text"));
    return t ? t->text() : std::string();
  };
  EXPECT_EQ(caption("Button_Comfirm"), "T:button_retry");
  EXPECT_EQ(caption("Button_Cancel"), "T:button_exit");
  hub->closeModule();
  hub->showDialog(143, [] {});
  EXPECT_EQ(caption("Button_Comfirm"), "T:save_exit");
  // Seat 0 does not see this button on 143, as the table above shows, yet its caption is set all
  // the same.
  EXPECT_EQ(caption("Button_Ok"), "T:button_exit");
}

// Every backslash-n pair becomes a line break; a missing key shows "false"; an empty text hides the layout
// while the prompt still holds the slot.
TEST_F(MenuTest, PromptTextForms) {
  // In the source "\\n" is two characters, a backslash and an n. The text holds two such pairs, so
  // replacing just the first one would fail.
  config()->setConfig("prompt", "restart_game", "one\\ntwo\\nthree");
  hub->showDialog(3, [] {});
  EXPECT_EQ(menu->promptText(), "one\ntwo\nthree");
  hub->closeModule();
  hub->showDialog(4, [] {});
  EXPECT_EQ(menu->promptText(), "false");
  hub->closeModule();
  // Code 4 reads this key. Missing, it came back as "false" and was shown; present but empty, it
  // is a different case: the slot is taken and the game has a prompt, but its layout is invisible.
  config()->setConfig("prompt", "delete_record", "");
  hub->showDialog(4, [] {});
  EXPECT_EQ(hub->promptCode(), 4);
  EXPECT_FALSE(hub->m_prompt->root()->visible());
}

// Texts of any length and encoding fit their box: wrapped, cut on a character with an ellipsis.
TEST_F(MenuTest, LongAndBrokenTextsFitTheirBox) {
  std::string text;
  // Eight bytes a round: four letters, one three-byte character and a space, 3200 bytes in total.
  // That is far more than the box holds, and a cut at an arbitrary byte could split the wide
  // character.
  for (int i = 0; i < 400; ++i) text += "word\xE6\x96\x87 ";
  text += "\xFF\xC3";  // a stray byte and a cut sequence
  hub->showDialog(text, nullptr);
  auto* content = dynamic_cast<pf::ui::Caption*>(panel()->child("Text_Content"));
  ASSERT_NE(content, nullptr);
  // Half a unit of slack for rounding in the measured height.
  EXPECT_LE(content->measured().height, content->boxSize().height + 0.5f);
  const std::string& shown = content->text();
  ASSERT_GE(shown.size(), 3u);
  // These three bytes are the UTF-8 form of the single ellipsis character, hence the comparison of
  // the last three bytes.
  EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
  // utf8_len() returns 0 for malformed text as well as for empty text. The text ends in an
  // ellipsis and so is not empty, which makes a positive length a check of validity.
  EXPECT_GT(UIMenuLayer::utf8_len(shown), 0u);  // still valid UTF-8
}

TEST_F(MenuTest, ConfirmRunsTheActionThenClosesUnlessTheActionReplacedIt) {
  int ran = 0;
  hub->showDialog(3, [&] { ++ran; });
  tap("Button_Comfirm");
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(hub->promptCode(), -1);
  // Confirming code 3 leaves exit code 1; confirming the win prompt 31 in a later test leaves 0.
  EXPECT_EQ(EmuPlayerManager::getInstance()->getExitCode(), 1);
  // An action that raises another prompt: the new one stays.
  hub->showDialog(3, [this] { hub->showDialog(60, [] {}); });
  // The action runs during this tap and puts 60 into the slot while the confirm of prompt 3 is
  // still being handled. Closing whatever the slot holds afterwards would take away the prompt the
  // action has just raised.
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
  // On 141 the buttons read retry and exit, so Cancel is the way out of the game here and not a
  // plain close as on code 4.
  tap("Button_Cancel");
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(EmuManager::Instance()->isExiting());
}

TEST_F(MenuTest, WaitingPromptShowsASpinnerAndNoButtons) {
  hub->showDialog(152);
  EXPECT_TRUE(visibleButtons().empty());
  pf::Elem* wait = nullptr;
  // The spinner sits in a layout added beside the prompt's own root, so the children of the prompt
  // are searched for one whose panel has the image.
  for (pf::Elem* e : hub->m_prompt->children())
    if (e->child("Panel") && e->child("Panel")->child("Image_wait")) wait = e->child("Panel")->child("Image_wait");
  ASSERT_NE(wait, nullptr);
  pf::Loop::get().step(15);  // a quarter of a second: 22.5 degrees of a turn every 4 s
  // One frame turns the image by 1.5 degrees, so a tolerance of 1 still notices a spinner that is
  // a whole frame off.
  EXPECT_NEAR(wait->rotation(), 22.5, 1);
}

TEST_F(MenuTest, AMissingLayoutFallsBackAndABrokenOneLeavesTheSlotEmpty) {
  config()->setConfig("emulator", "PromptLostLayer", "NoSuchLayout.csb");
  hub->showDialog(32, [] {});
  EXPECT_EQ(hub->promptCode(), 32);  // the standard layout took its place
  hub->closeModule();
  // closeModule() left the pause of prompt 32 in place. It is cleared by hand so that the last
  // check can show that a prompt which failed to build does not pause the game.
  hub->setPause(0);
  // The standard layout itself is replaced by one whose root has an unknown kind. That is the
  // layout other prompts fall back to, so nothing remains to build the prompt from.
  pf::SceneFile::setOverride("PromptLayer_1_5_0.csb", "{\"scene\": 1, \"root\": {\"kind\": \"nope\"}}");
  hub->showDialog(5);
  EXPECT_EQ(hub->promptCode(), -1);
  EXPECT_FALSE(hub->m_isPause);
}

// --- toasts, notices, spinners

TEST_F(MenuTest, ToastCodesShowTheirTextOrNothing) {
  keyTexts({"quick_save", "snap", "ESSR_MONEY_NOT_ENOUGH", "read_false", "blue_tips"});
  // A key that is present but empty shows no toast, and neither does a missing one, which reads as
  // "false".
  config()->setConfig("prompt", "no_memory", "");
  struct Case {
    int code;
    const char* text;  // null: nothing shown
  } cases[] = {{2, "T:quick_save"}, {6, "T:snap"}, {176, "T:ESSR_MONEY_NOT_ENOUGH"}, {186, "T:ESSR_MONEY_NOT_ENOUGH"},
               {999, "T:read_false"}, {153, "T:blue_tips"}, {154, nullptr}, {155, nullptr},  // empty, missing
               {177, nullptr}, {163, nullptr}, {500, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A toast lives for 180 frames, so one more frame clears the previous row's toast before the
    // next code is tried.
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
  // Three calls but two toasts: "false" is what a missing key reads as and is dropped, while an
  // empty text still gets its background. The second toast appears at frame 60, so it is still
  // there at frame 180, when the first goes, and is gone at frame 240.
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
  // Long enough for the second banner to run its course, so its action has run once and the
  // pointer is null again. The first banner would have ended within this time too, so a count of 0
  // means its action was dropped and not merely late.
  pf::Loop::get().step(620);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(hub->m_noticeLayer, nullptr);
}

// The renderer draws the hub's children in this order: a fading notice banner must come before every
// dialog and panel, whichever was shown first.
TEST_F(MenuTest, TheNoticeBannerFadesBelowDialogsAndPanels) {
  struct Case {
    const char* what;
    std::function<pf::Elem*(UIMenuLayer*)> open;
  };
  const Case cases[] = {
      {"code prompt", [](UIMenuLayer* h) -> pf::Elem* { h->showDialog(3, [] {}); return h->m_prompt; }},
      {"text prompt", [](UIMenuLayer* h) -> pf::Elem* { h->showDialog(std::string("text"), [] {}); return h->m_prompt; }},
      {"error panel", [](UIMenuLayer* h) { h->showError("cannot play", [] {}); return h->child("error_panel"); }},
      {"module panel", [](UIMenuLayer* h) { h->openRecordLayer(); return h->m_module; }},
  };
  // Position of an element in the hub's drawing order; a smaller index is drawn earlier and so
  // lies underneath. An element that is not a direct child gets the length of the list.
  auto drawIndex = [&](pf::Elem* e) {
    std::vector<pf::Elem*> order = hub->sortedChildren();
    return std::find(order.begin(), order.end(), e) - order.begin();
  };
  for (const Case& c : cases) {
    // Both orders are needed: if the latest element were simply drawn on top, the case with the
    // banner first would pass and the other would fail.
    for (bool bannerFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (bannerFirst ? ", banner first" : ", panel first"));
      hub->closeDialog();
      hub->closeModule();
      // The error panel belongs neither to the dialog slot nor to the module slot, so the two
      // closes above do not remove it.
      if (pf::Elem* e = hub->child("error_panel")) e->removeFromParent();
      pf::Elem* panel = nullptr;
      if (!bannerFirst) panel = c.open(hub);
      hub->showNoticeTips("The server restarts at 04:00.", nullptr);
      if (bannerFirst) panel = c.open(hub);
      pf::Loop::get().step(60);  // half-way through its fade
      pf::Elem* banner = hub->m_noticeLayer;
      ASSERT_NE(banner, nullptr);
      ASSERT_NE(panel, nullptr);
      EXPECT_LT(drawIndex(banner), drawIndex(panel));
    }
  }
}

TEST_F(MenuTest, SpinnersAreMadeOnceAndShownAgain) {
  hub->closeWait();  // never made: nothing
  hub->showWait();
  pf::Elem* wait = hub->m_waitLayer;
  ASSERT_NE(wait, nullptr);
  hub->showWait();
  EXPECT_EQ(hub->m_waitLayer, wait);
  // Two calls to showWait() are undone by one closeWait(): the spinner is shown or hidden and the
  // calls are not counted. Closing hides the layer and keeps it for the next show.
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
  // The tap runs the action and leaves the panel in place.
  EXPECT_NE(hub->child("error_panel"), nullptr);
}

// --- the hub's lifecycle, main menu and switches

TEST_F(MenuTest, OpenMenuResumesAndStoresTheDisplayModeWhereItIsReadBack) {
  hub->setPause(1);
  hub->openMenu();
  EXPECT_FALSE(hub->m_isPause);
  ASSERT_NE(hub->m_mainMenu, nullptr);
  EXPECT_EQ(hub->m_delayPanel, hub->m_mainMenu->child("Image_VS"));
  EXPECT_FALSE(hub->m_delayPanel->visible());
  // A missing key gives an empty string in this section, unlike a missing text in "prompt", which
  // reads as "false".
  EXPECT_EQ(config()->getString("core", "screenMode"), "");  // never stored: the empty text, mode 0
  hub->setMode("2");
  // setMode() writes the value to two places, because the getter without a section and the one for
  // "core" read separate entries.
  EXPECT_EQ(config()->getString("screenMode"), "2");  // "default" holds the player's latest choice
  EXPECT_EQ(config()->getString("core", "screenMode"), "2");
  // Rebuilding the menu leaves one main menu node.
  hub->openMenu();
  hub->openMenu();
  int nodes = 0;
  for (pf::Elem* e : hub->children()) nodes += e->name() == "UIMainMenu";
  EXPECT_EQ(nodes, 1);
}

TEST_F(MenuTest, MenuSlidesOutAndBackEvenMidSlide) {
  hub->menuIn(false);
  pf::Loop::get().step(10);
  EXPECT_GT(hub->m_mainMenu->position().y, 0);
  // The slide back starts while the slide out is still moving. If the first one kept running, the
  // two would pull against each other and the menu would not come to rest at 0, 0.
  hub->menuIn(true);
  pf::Loop::get().step(31);
  EXPECT_EQ(hub->m_mainMenu->position().x, 0);
  EXPECT_EQ(hub->m_mainMenu->position().y, 0);
  hub->menuIn(false);
  pf::Loop::get().step(31);
  EXPECT_EQ(hub->m_mainMenu->position().y, 720);
}

TEST_F(MenuTest, EachDelayRunRunsItsOwnAction) {
  std::vector<char> ran;
  // Both calls use the same delay, shorter than one frame, so they fall due together. Delayed runs
  // filed under one shared name would lose the first action; here both run, in the order they were
  // asked for.
  hub->delayRun(0.01f, [&] { ran.push_back('a'); });
  hub->delayRun(0.01f, [&] { ran.push_back('b'); });
  pf::Loop::get().step(3);
  EXPECT_EQ(ran, (std::vector<char>{'a', 'b'}));
}

TEST_F(MenuTest, PanelsThatCannotBeMadeLeaveTheSlotEmpty) {
  pf::LogTap tap;
  hub->showDialog(3, [] {});
  hub->openSkinLayer();
  EXPECT_EQ(hub->m_module, nullptr);
  EXPECT_EQ(hub->promptCode(), -1);  // opening a panel closes the dialog first
  EXPECT_TRUE(hub->m_isPause);       // without undoing its pause
  EXPECT_TRUE(tap.contains("openSkinLayer: panel not available"));
  // A panel that can be made fills the slot, under its name.
  hub->openRecordLayer();
  ASSERT_NE(hub->m_module, nullptr);
  EXPECT_EQ(hub->m_module->name(), "record");
  // The slot holds the record panel when this open fails and is empty afterwards, so the old panel
  // is closed before the new one is tried.
  hub->openSkinLayer();
  EXPECT_EQ(hub->m_module, nullptr);
}

TEST_F(MenuTest, FcDiskSideAlternatesAndReopensTheMenu) {
  // The test makes its own FC engine and destroys it at the end, so it does not outlive the test.
  EngineFactory::getFactory()->createEngine("FC");
  std::vector<int> sides;
  for (int i = 0; i < 3; ++i) {
    // Paused anew in each round, so that the running state checked below is the work of
    // openFCDisk() reopening the menu.
    hub->setPause(1);
    hub->openFCDisk();
    sides.push_back(hub->m_diskSide);
    EXPECT_FALSE(hub->m_isPause);
  }
  EXPECT_EQ(sides, (std::vector<int>{1, 0, 1}));
  EngineFactory::getFactory()->destoryEngine();
}

TEST_F(MenuTest, SoundVibrationAndSpeedSwitches) {
  EmuManager* mgr = EmuManager::Instance();
  // Only the difference is checked later, since commands may be pending already.
  size_t before = mgr->pendingCmds();
  hub->setSound(0, true);
  EXPECT_EQ(config()->getString("game", "enableAudio"), "1");  // "1" is muted
  hub->setSound(1, true);
  EXPECT_EQ(config()->getString("game", "enableAudio"), "0");
  hub->setSound(0, false);
  // With false as second argument the choice is not stored: sound 0 would have written "1", but
  // the "0" from the call before stays. The command is queued in any case, which is why three
  // calls add three.
  EXPECT_EQ(config()->getString("game", "enableAudio"), "0");
  EXPECT_EQ(mgr->pendingCmds(), before + 3);
  hub->setVibrtor(false);
  EXPECT_EQ(config()->getString("game", "vibriorMode"), "0");
  pf::java::Sink::clear();
  hub->playerVibrtor();
  EXPECT_EQ(pf::java::Sink::count("com/zelk47/arc/EmuActivity", "playerVibrtor"), 0);
  hub->setVibrtor(true);
  hub->playerVibrtor();
  EXPECT_EQ(pf::java::Sink::count("com/zelk47/arc/EmuActivity", "playerVibrtor"), 1);
  hub->quickSpeed(2);
  EXPECT_TRUE(hub->m_isFast);
  hub->setReplaySpeed(9);
  // A speed of 9 is limited to 3.
  EXPECT_EQ(mgr->replaySpeed(), 3);
}

TEST_F(MenuTest, FramesCountOnlyForASeatedRunningPlayer) {
  EmuPlayerManager::getInstance()->setOwnSeat(0);
  pf::Loop::get().step(10);
  int seated = hub->m_frameCount;
  // Ten frames were stepped; one frame of slack is allowed for the counter to start.
  EXPECT_GE(seated, 9);
  hub->setPause(1);
  pf::Loop::get().step(10);
  EXPECT_EQ(hub->m_frameCount, seated);
  // The pause is lifted before the seat is taken away, so the spectator seat is the one reason
  // left for the counter to stand still.
  hub->setPause(0);
  EmuPlayerManager::getInstance()->setOwnSeat(-1);
  pf::Loop::get().step(10);
  EXPECT_EQ(hub->m_frameCount, seated);
}

TEST_F(MenuTest, PspHelpPageHoldsThePauseAndRefusesDialogsUntilClosed) {
  hub->setPspNetHelp();
  ASSERT_TRUE(hub->m_isPspHelpOpen);
  EXPECT_TRUE(hub->m_isPause);
  auto* web = dynamic_cast<pf::ui::WebPane*>(hub->find("webView"));
  ASSERT_NE(web, nullptr);
  EXPECT_NE(web->url().find("/psp/posts_list/plug_view?r="), std::string::npos);
  EXPECT_FALSE(web->visible());
  // Stands in for the web view's report that loading has ended; until then the page stays hidden.
  web->raiseFinished();
  EXPECT_TRUE(web->visible());
  hub->setPspNetHelp();  // once only
  int pages = 0;
  for (pf::Elem* e : hub->children()) pages += e->name() == "PSPNetLayer";
  EXPECT_EQ(pages, 1);
  hub->showDialog(3, [] {});
  EXPECT_EQ(hub->promptCode(), -1);
  pf::Touches::shared().tap(hub->find("Button_Close"));
  pf::Loop::get().step(1);
  EXPECT_FALSE(hub->m_isPspHelpOpen);
  EXPECT_FALSE(hub->m_isPause);
  EXPECT_EQ(hub->find("webView"), nullptr);
}

TEST_F(MenuTest, ComplaintHintShowsOnceUntilCommitted) {
  hub->showGuide(1);
  ASSERT_NE(hub->m_complainGuide, nullptr);
  pf::Touches::shared().tap(hub->m_complainGuide->find("Button_commit"));
  EXPECT_EQ(hub->m_complainGuide, nullptr);
  // The stored flag is what keeps the next showGuide() from building the hint again.
  EXPECT_TRUE(config()->getGuideVaule("Complain"));
  hub->showGuide(1);
  EXPECT_EQ(hub->m_complainGuide, nullptr);
}

TEST_F(MenuTest, KickedOutNoticeHoldsTheSlotAndOnlyLeaves) {
  hub->show_be_over();
  EXPECT_EQ(hub->promptCode(), 190);
  // The slot is held by a prompt with code 190 that is itself invisible, while the player sees a
  // separate child named "be_over". Holding the slot is what makes later requests such as 5 yield.
  EXPECT_FALSE(hub->m_prompt->visible());
  EXPECT_TRUE(hub->m_isPause);
  pf::Elem* notice = hub->child("be_over");
  ASSERT_NE(notice, nullptr);
  pf::Elem* panel = notice->child("Panel");
  EXPECT_TRUE(panel->child("Button_Cancel")->visible());
  EXPECT_FALSE(panel->child("Button_Comfirm")->visible());
  EXPECT_FALSE(panel->child("Button_Ok")->visible());
  auto* text = dynamic_cast<pf::ui::Caption*>(panel->child("Text_Content"));
  EXPECT_FALSE(text->text().empty());
  hub->showDialog(5);  // yields to the holder
  EXPECT_EQ(hub->promptCode(), 190);
  pf::Touches::shared().tap(panel->child("Button_Cancel"));
  EXPECT_TRUE(EmuManager::Instance()->isExiting());
}

TEST_F(MenuTest, WinLayoutShowsItsNumberAndBanner) {
  hub->showDialog(30, [] {});
  auto* label = dynamic_cast<pf::ui::DigitStrip*>(panel()->child("WinNumber"));
  ASSERT_NE(label, nullptr);
  // Without a number the win layout shows 10; the second prompt passes 7 and shows that. The colon
  // in front is part of the strip's text in both cases.
  EXPECT_EQ(label->text(), ":10");
  EXPECT_TRUE(panel()->child("Image_text")->visible());
  EXPECT_FALSE(panel()->child("Image_text_01")->visible());
  // The two pictures turn against each other: the small one's angle grows while the big one's goes
  // below zero.
  float turned = panel()->child("Image_small")->rotation();
  pf::Loop::get().step(10);
  EXPECT_GT(panel()->child("Image_small")->rotation(), turned);
  EXPECT_LT(panel()->child("Image_big")->rotation(), 0);
  hub->closeModule();
  hub->showDialog(31, 7, [] {});
  label = dynamic_cast<pf::ui::DigitStrip*>(panel()->child("WinNumber"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), ":7");
  EXPECT_TRUE(panel()->child("Image_text_01")->visible());
  tap("Button_Comfirm");
  EXPECT_EQ(EmuPlayerManager::getInstance()->getExitCode(), 0);
}

TEST_F(MenuTest, ExitPromptShowsTheJavaHalfsPictureOrTheSocialImage) {
  const char* activity = "com/zelk47/arc/EmuActivity";
  pf::java::Result r;
  r.s = pf::resolvePath("res1_5_0/prompt/social.png");
  pf::java::Sink::script(activity, "getExitAdPath", r);
  hub->showDialog(0, [] {});
  EXPECT_FALSE(panel()->child("Text_Content")->visible());
  pf::Elem* ad = panel()->child("Image_ad");
  ASSERT_NE(ad, nullptr);
  EXPECT_TRUE(ad->visible());
  pf::Touches::shared().tap(ad);
  EXPECT_EQ(pf::java::Sink::count(activity, "startForumsActivityForAd"), 1);
  EXPECT_EQ(hub->promptCode(), 0);  // the prompt stays
  // A picture that cannot be read: the text stays.
  hub->closeModule();
  // A path is given but nothing can be loaded from it. The prompt then falls back to its text, and
  // the social image stays hidden too.
  r.s = "/no/such/picture.png";
  pf::java::Sink::script(activity, "getExitAdPath", r);
  hub->showDialog(0, [] {});
  EXPECT_TRUE(panel()->child("Text_Content")->visible());
  EXPECT_FALSE(panel()->child("Image_social")->visible());
  // Without this the scripted answer would still be there for exit prompts in later tests.
  pf::java::Sink::clearScripts();
}

// The oldest of three online slots is offered (by the access time the slot list shows), and confirming
// saves to it before the action runs.
TEST_F(MenuTest, NetSavePromptOffersTheOldestSlot) {
  // The result is ignored on purpose of use: an existing folder makes mkdir fail and is just as
  // good.
  mkdir((std::string(MIREL_BUILD_DIR) + "/tmp").c_str(), 0755);
  const std::string base = std::string(MIREL_BUILD_DIR) + "/tmp/menu-netsave";
  // Start mode and player order are set before the suffix is read, so the files below get the
  // names this session looks for.
  EmuManager::Instance()->parsePlatformJson(R"({"startMode":8,"porder":0})");
  config()->setConfig("default", "ugcPath", base);
  config()->setConfig("prompt", "record_item", "Slot ");
  const std::string suffix = EmuManager::Instance()->netSaveSuffix();
  const time_t now = time(nullptr);
  // Slots 1, 2 and 3 were last used 100, 300 and 200 seconds ago, so slot 2 is the oldest. It is
  // neither first nor last, so picking an end of the list would fail.
  const time_t times[3] = {now - 100, now - 300, now - 200};
  for (int n = 1; n <= 3; ++n) {
    std::string file = base + suffix + "." + std::to_string(n);
    std::ofstream(file) << "state";
    // Sets access and modification time to the same moment.
    struct utimbuf t {times[n - 1], times[n - 1]};
    ASSERT_EQ(utime(file.c_str(), &t), 0);
  }
  pf::LogTap log;
  std::vector<std::string> order;
  hub->showDialog(156, [&] { order.push_back("action"); });
  ASSERT_EQ(hub->promptCode(), 156);
  EXPECT_EQ(hub->m_prompt->netSaveSlot(), 2);
  pf::Elem* row = panel()->child("Image_bg");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(dynamic_cast<pf::ui::Caption*>(row->child("Text_Name"))->text(), "Slot 2");
  EXPECT_FALSE(dynamic_cast<pf::ui::Caption*>(row->child("Text_time"))->text().empty());
  tap("Button_Comfirm");
  EXPECT_TRUE(log.contains("saveNetByIndex(2)"));
  EXPECT_EQ(order, std::vector<std::string>{"action"});
  for (int n = 1; n <= 3; ++n) std::remove((base + suffix + "." + std::to_string(n)).c_str());
}

// A room's seat 0 confirms a network error by saving online, but only when its ROM loaded: for a ROM that
// failed, confirming leaves the game.
TEST_F(MenuTest, RoomErrorsConfirmByTheSaveOnlyWhenTheRomLoaded) {
  EmuManager::Instance()->parsePlatformJson(R"({"startMode":8,"porder":0})");
  pf::LogTap log;
  int ran = 0;
  hub->showDialog(60, [&] { ++ran; });
  tap("Button_Comfirm");
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(log.contains("saveNet: "));
  EXPECT_EQ(hub->promptCode(), -1);
  // The first half has logged a save; without clearing, the check that no save was logged below
  // would find that entry.
  log.clear();
  // Marks the ROM as failed, the one change of session state between the halves: confirming now
  // runs the action and saves nothing.
  EmuManager::Instance()->setLoadResultForTest(-1);
  hub->showDialog(61, [&] { ++ran; });
  tap("Button_Comfirm");
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(log.contains("saveNet: "));
}

// The session rebuilds the hub when the players change: the new one is the scene's "UIMenu" and the
// session's hub, shows no start-up dialog and brings the hint layer; the pinch gesture slides it.
TEST_F(MenuTest, ReLoadUiStoresAndLinksTheNewHub) {
  // The session builds its own scene and hub here, so the fixture's stage is taken down first. The
  // fixture's hub pointer is invalid from this line on.
  menu.reset();
  pf::Loop::reset();
  pf::Loop::get().display().setFrameSize(320, 180);
  EmuManager* mgr = EmuManager::Instance();
  mgr->setLoadResultForTest(-1);  // the first hub shows dialog 61; a rebuilt one does not
  pf::Stage* scene = mgr->createEmuScene();
  pf::Loop::get().run(scene);
  pf::Loop::get().step(1);
  UIMenuLayer* first = mgr->menuLayer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(scene->child("UIMenu"), first);
  EXPECT_EQ(first->promptCode(), 61);
  mgr->reLoadUi();
  // The rebuild is finished by the loop, so frames have to pass before the new hub is looked up.
  pf::Loop::get().step(2);
  UIMenuLayer* second = mgr->menuLayer();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(scene->child("UIMenu"), second);
  EXPECT_EQ(second->promptCode(), -1);
  EXPECT_FALSE(mgr->m_menuRebuilding);
  EXPECT_NE(second->child("TopTipsLayer"), nullptr);
  mgr->menuInAndOut(false);
  pf::Loop::get().step(31);
  EXPECT_EQ(second->m_mainMenu->position().y, 720);
  pf::Loop::get().step(600);
  EXPECT_EQ(second->child("TopTipsLayer"), nullptr);  // faded out and gone
}

// The resource prompt file holds every key the menu, the roster and the loading scene read; the loading
// pictures it names exist.
TEST_F(MenuTest, ThePromptFileHoldsEveryKeyRead) {
  // Drops the values the fixture set, so that a key can come only from the resource file.
  config()->clear();
  EmuConfig::setResourceSearchPaths({MIREL_RES_DIR});
  config()->loadPromptConfig();
  EmuConfig::setResourceSearchPaths({});
  std::vector<std::string> keys = {"button_logout", "button_back", "button_retry", "button_exit", "save_exit",
                                   "record_item", "quick_item", "kicked_out", "SpectJoin", "Player2Spect",
                                   "Spect2Player", "Spect2Player_myself", "TIPS_ESSR_ROOM_DISMISS"};
  // Walks the codes through the same two mappings the menu uses, so a new code with a new key is
  // covered without a list here. Many codes share a key; checking one twice does no harm.
  for (int code = 0; code <= 1000; ++code) {
    if (!UIMenuLayer::tipsKey(code).empty()) keys.push_back(UIMenuLayer::tipsKey(code));
    keys.push_back(PromptLayer::textKey(code, true));
  }
  for (int level = 1; level <= 5; ++level) {
    keys.push_back("alpha_" + std::to_string(level));
    keys.push_back("size_" + std::to_string(level));
  }
  for (const std::string& k : keys) EXPECT_NE(config()->getString("prompt", k), "false") << k;
  for (const char* picture : {"load_resource", "load_resource1", "wait_prompt"})
    EXPECT_NE(pf::resolvePath(config()->getString("prompt", picture)), "") << picture;
}

TEST(MenuText, Utf8LengthAndSubstring) {
  EXPECT_EQ(UIMenuLayer::utf8_len("abc"), 3u);
  EXPECT_EQ(UIMenuLayer::utf8_len(""), 0u);
  // The literal is split because a hex escape takes in as many hex digits as follow, and b is one.
  // A stray continuation byte makes the whole text count as 0.
  EXPECT_EQ(UIMenuLayer::utf8_len("a\x80" "b"), 0u);
  EXPECT_EQ(UIMenuLayer::utf8_len("\xE6\x96\x87x"), 2u);
  EXPECT_EQ(UIMenuLayer::utf8_len("x\xE6\x96"), 2u);  // cut off by the end: still one
  // Start and length count characters, not bytes: in the row with two wide characters, start 1
  // skips three bytes. With start 1 and the largest length their sum wraps round to 0, so an end
  // computed by plain addition would give an empty result where "bcdef" is due.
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
