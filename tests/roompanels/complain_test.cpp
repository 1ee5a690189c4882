// The player complaint panel under a real menu hub: who is listed (seats, spectators, chat senders; never
// the local user; each name once), the grid, selecting, reporting to the Java half and the name cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../common/menu_probe.h"
#include "engine/loop.h"
#include "engine/touch.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "java/javacall.h"
#include "menu/ComplainLayer.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"

namespace {

// SetUp gives this id to the local user. Entries carrying it must be dropped from the list
// whatever their name, and it comes back as "500", the last argument of the report.
const uint64_t kOwn = 500;
// The lambda installed in SetUp copies this vector when it is called, so a test fills it before
// open().
std::vector<__EMU_PLAYER> g_chatSenders;

// State 1 is the default for seated players; the tests pass 2 for spectators and 3 for a closed
// seat.
__EMU_PLAYER player(uint64_t id, const std::string& name, int state = 1) {
  __EMU_PLAYER p;
  p.userID = id;
  p.userName = name;
  p.state = state;
  return p;
}

class ComplainTest : public ::testing::Test {
 protected:
  // Both singletons outlive a test, so they are reset before the own id is written, and the menu
  // is built last, on top of a known roster.
  void SetUp() override {
    EmuManager::Instance()->resetForTest();
    EmuPlayerManager::getInstance()->resetForTest();
    {
      std::lock_guard<std::recursive_mutex> l(roster()->mutex());
      roster()->getOwnPlayer()->userID = kOwn;
    }
    g_chatSenders.clear();
    ComplainLayer::setChatSenders([] { return g_chatSenders; });
    pf::java::Sink::clear();
    menu.reset(new probe::MenuStage);
  }
  // The menu goes first, while the roster and the chat source it was built on are still in place.
  void TearDown() override {
    menu.reset();
    ComplainLayer::setChatSenders(nullptr);
    EmuPlayerManager::getInstance()->resetForTest();
    EmuManager::Instance()->resetForTest();
    pf::UiQueue::clear();
  }
  static EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }
  // Writes straight into the room's seat array, hence the roster mutex is held here.
  static void seat(int s, const __EMU_PLAYER& p) {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->getRoom()->seats[s] = p;
  }
  static void spectator(const __EMU_PLAYER& p) { roster()->addSpectator(new __EMU_PLAYER(p)); }
  // Gives null when the hub's current module is not a ComplainLayer, so each test asserts the
  // result before using it.
  ComplainLayer* open() {
    menu->hub()->openComplainLayer();
    return dynamic_cast<ComplainLayer*>(menu->hub()->m_module);
  }
  static std::vector<std::string> names(const ComplainLayer* c) {
    std::vector<std::string> out;
    for (const auto& p : c->candidates()) out.push_back(p.userName);
    return out;
  }
  // The filled cells of the grid, row by row: the label texts.
  static std::vector<std::vector<std::string>> grid(ComplainLayer* c) {
    // Hidden cells are skipped, so a partly filled last row comes out shorter than three. A
    // missing list gives no rows at all.
    std::vector<std::vector<std::string>> rows;
    auto* list = dynamic_cast<pf::ui::Column*>(c->find("names_list"));
    for (size_t r = 0; list && r < list->itemCount(); ++r) {
      std::vector<std::string> row;
      for (int l = 0; l < 3; ++l) {
        pf::Elem* cell = list->item(r)->find("complain_name_moudle_" + std::to_string(l));
        if (!cell || !cell->visible()) continue;
        row.push_back(dynamic_cast<pf::ui::Caption*>(cell->find("complain_name_label"))->text());
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Unlike grid(), this also returns hidden cells, which lets a test check that an unused one is
  // invisible.
  static pf::Elem* cell(ComplainLayer* c, size_t row, int l) {
    auto* list = dynamic_cast<pf::ui::Column*>(c->find("names_list"));
    return list->item(row)->find("complain_name_moudle_" + std::to_string(l));
  }
  static std::string mark(pf::Elem* cell) {
    return dynamic_cast<pf::ui::Picture*>(cell->find("select_image"))->look().name;
  }
  // Must stay void, because ASSERT_NE returns from the function. A null element ends only this
  // call, and the test goes on with the failure recorded.
  void tap(pf::Elem* e) {
    ASSERT_NE(e, nullptr);
    pf::Touches::shared().tap(e);
  }

  std::unique_ptr<probe::MenuStage> menu;
};

TEST_F(ComplainTest, ListsSeatsSpectatorsAndChatSendersOnceAndNeverTheLocalUser) {
  seat(0, player(kOwn, "me"));
  seat(1, player(11, "Ann"));
  seat(2, player(12, "Bo", 3));  // a closed seat is nobody
  seat(3, player(13, "Cy"));
  spectator(player(21, "Dee", 2));
  spectator(player(22, "Dee", 2));  // same name: listed once
  spectator(player(kOwn, "me again", 2));
  // The second "Ann" has id 31 while the seated one has 11, so duplicates are judged by name and
  // the earlier source wins. Seats come first, then spectators, then chat.
  g_chatSenders = {player(31, "Ann"), player(32, "Eve"), player(kOwn, "me"), player(33, "Fay"), player(34, "Gus")};
  ComplainLayer* c = open();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->name(), "complainlayer");
  EXPECT_EQ(names(c), (std::vector<std::string>{"Ann", "Cy", "Dee", "Eve", "Fay", "Gus"}));
  EXPECT_EQ(grid(c), (std::vector<std::vector<std::string>>{{"Ann", "Cy", "Dee"}, {"Eve", "Fay", "Gus"}}));
  // Row 1, cell 2 is candidate index 1 * 3 + 2 = 5, "Gus", whose tag is 1005.
  EXPECT_EQ(cell(c, 1, 2)->tag(), 1005);
}

TEST_F(ComplainTest, SevenCandidatesMakeThreeRowsAndLongNamesAreCut) {
  const std::vector<std::string> all = {"a1", "a2", "a3", "a4", "a5", "a6", "AVeryLongPlayerName"};
  // Ids 100 to 106 stay clear of kOwn, so none of the seven is filtered out: 3 + 3 + 1 cells.
  for (size_t i = 0; i < all.size(); ++i) spectator(player(100 + i, all[i], 2));
  ComplainLayer* c = open();
  ASSERT_NE(c, nullptr);
  auto rows = grid(c);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], std::vector<std::string>{"AVeryLon.."}) << "only labels wider than 130 points are cut";
  EXPECT_EQ(rows[0][0], "a1");
  EXPECT_FALSE(cell(c, 2, 1)->visible()) << "the empty cells keep the template's state";
}

TEST_F(ComplainTest, ConfirmReportsTheSelectedPlayerWithLowIdsAndClosesThePanel) {
  struct Case {
    const char* name;
    // The value 10 is no cell index: it means tap cell 0, then cell 1.
    int pick;  // cell of the first row tapped, -1: none
    std::vector<std::string> report;  // the Java call's arguments, empty: none
    bool tip;
  } cases[] = {
      {"second cell", 1, {"Big", "-1294967296", "500"}, false},
      {"first, then second: the second", 10, {"Big", "-1294967296", "500"}, false},
      {"no selection: the tip", -1, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmuPlayerManager::getInstance()->delAllSpectators();
    pf::UiQueue::drain();
    spectator(player(7, "Ann", 2));
    // This id exceeds the signed 32-bit range: 3000000000 - 4294967296 = -1294967296, the value
    // expected in the report.
    spectator(player(3000000000ull, "Big", 2));
    // Emptied after the roster is set up, so the calls read below come from this case's panel
    // alone.
    pf::java::Sink::clear();
    ComplainLayer* panel = open();
    ASSERT_NE(panel, nullptr);
    if (c.pick == 10) {
      tap(cell(panel, 0, 0));
      EXPECT_EQ(mark(cell(panel, 0, 0)), "complain/conplain_circle_select.png");
      tap(cell(panel, 0, 1));
      EXPECT_EQ(mark(cell(panel, 0, 0)), "complain/conplain_circle_unselect.png");
    } else if (c.pick >= 0) {
      tap(cell(panel, 0, c.pick));
    }
    // Every case that picks something ends on cell 1; a new case ending elsewhere would need its
    // own check.
    if (c.pick >= 0) { EXPECT_EQ(mark(cell(panel, 0, 1)), "complain/conplain_circle_select.png"); }
    tap(panel->find("button_confirm_1"));
    // Stays empty when no complainPlayer call was recorded, which is what the case without a
    // selection expects.
    std::vector<std::string> report;
    for (const auto& call : pf::java::Sink::drain())
      if (call.name == "complainPlayer") report = call.args;
    EXPECT_EQ(report, c.report);
    EXPECT_EQ(menu->toastTexts().size(), c.tip ? 1u : 0u);
    EXPECT_EQ(menu->hub()->m_module, nullptr) << "the main menu replaced the panel";
    EXPECT_NE(menu->hub()->m_mainMenu, nullptr);
    // The next case counts all toasts, so one still showing would spoil its result.
    pf::Loop::get().step(200);  // the toast fades
  }
}

TEST_F(ComplainTest, CloseReportsNothing) {
  spectator(player(7, "Ann", 2));
  ComplainLayer* panel = open();
  ASSERT_NE(panel, nullptr);
  // A player is selected first, so the missing report is due to the close button and not to an
  // empty selection.
  tap(cell(panel, 0, 0));
  tap(panel->find("complain_close"));
  for (const auto& call : pf::java::Sink::drain()) EXPECT_NE(call.name, "complainPlayer");
  EXPECT_EQ(menu->hub()->m_module, nullptr);
}

// Copying stops once the width reaches the limit, and ".." is added even if nothing was left to
// drop. ASCII counts 1 and complete multi-byte characters count 2, so four two-byte letters fill 8
// and the fifth is lost, while "ab" plus three four-byte characters gives 2 + 6 = 8. The truncated
// sequence totals 6 + 1 = 7 and stays unchanged.
TEST(ComplainNames, CutToTheDisplayWidthOnWholeCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abcdefg", "abcdefg"},                      // 7 ASCII: unchanged
      {"abcdefgh", "abcdefgh.."},                  // exactly 8: ".." all the same
      {"abcdefghijk", "abcdefgh.."},
      {"\xe5\xbc\xa0\xe4\xb8\x89\xe6\x9d\x8e\xe5\x9b\x9b",
       "\xe5\xbc\xa0\xe4\xb8\x89\xe6\x9d\x8e\xe5\x9b\x9b.."},  // four CJK characters (width 8)
      {"abc\xe5\xbc\xa0\xe4\xb8\x89xyz", "abc\xe5\xbc\xa0\xe4\xb8\x89x.."},  // 3 + 2 + 2, then "x" reaches 8
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.."},  // two-byte characters stay whole
      {"ab\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "ab\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80.."},
      {"abcdef\xe4", "abcdef\xe4"},  // a sequence cut short by the end counts one byte, nothing read past it
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StringForLenght1(c.in, 8), c.out) << c.in;
}

}  // namespace
