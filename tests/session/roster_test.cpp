/*
 * Checks the room roster: who sits in a seat, who watches, and how a user moves between the two.
 * The roster changes its records at call time, while panel calls and toasts wait in the UI queue,
 * so the tests look at the records first, drain the queue, then look at what the fake panel and
 * the menu stage received. The roster is one shared instance, which is why the fixture resets the
 * session before and after each test. Calls that succeed return 0, and the nonzero results tell
 * why a request was refused.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/uiqueue.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/YVLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "../common/menu_probe.h"
#include "session_env.h"

namespace {

struct FakeOverlay : BattleRoomLayer {
  int cleared = 0;
  void clearSpectators() override { ++cleared; }
};

struct FakePanel : YVLayer {
  // Only the address of a member is stored, so the panel must stay where it was built: a copy or
  // move would leave m_roomLayer pointing into the old object.
  FakePanel() { m_roomLayer = &overlay; }
  // The panel is a local of the test body and dies before TearDown runs, so it has to unregister
  // here or the shared roster would keep a pointer to a dead panel.
  ~FakePanel() override { EmuPlayerManager::getInstance()->setChatPanel(nullptr); }
  std::vector<std::pair<std::string, int>> added;
  std::vector<const __EMU_PLAYER*> handed;  // the records as handed over (compared, never read later)
  std::vector<__EMU_PLAYER> shown;           // the panel keeps its own copies of the spectators
  std::vector<int> removedSeats;
  std::vector<uint64_t> removedSpectators;
  std::vector<std::string> removedNames;
  // Seat -1 marks a spectator. Only those are copied into shown, because delSpectItem later looks
  // them up there by id; seated players are recorded by name and seat alone.
  void addPlayer(__EMU_PLAYER* p, int seat) override {
    added.emplace_back(p->userName, seat);
    handed.push_back(p);
    if (seat == -1) shown.push_back(*p);
  }
  void delPlayerItem(int seat) override { removedSeats.push_back(seat); }
  // The id is logged even if no item matches, so a wrong id shows up in removedSpectators while
  // removedNames stays empty. The name is read before erase destroys the item, and the loop must
  // stop there because erase invalidates the iterator.
  void delSpectItem(uint64_t id) override {
    removedSpectators.push_back(id);
    for (auto it = shown.begin(); it != shown.end(); ++it)
      if (it->userID == id) {
        removedNames.push_back(it->userName);
        shown.erase(it);
        break;
      }
  }
  FakeOverlay overlay;
};

class RosterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    roster = EmuPlayerManager::getInstance();
    EmuConfig* c = EmuManager::Instance()->getEmuConfig();
    // Each prompt has its own wording, so a toast's text tells which move raised it. The two seat
    // prompts take name and number in opposite order, which would expose swapped arguments.
    c->setConfig("prompt", "SpectJoin", "%s joined");
    c->setConfig("prompt", "Player2Spect", "seat %d: %s watches");
    c->setConfig("prompt", "Spect2Player", "%s took seat %d");
    c->setConfig("prompt", "Spect2Player_myself", "you sit at %d");
    menu.reset(new probe::MenuStage);
  }
  void TearDown() override {
    // Torn down in the reverse order of SetUp: the menu stage goes first, then the session it was
    // created on.
    menu.reset();
    st::resetSession();
  }
  std::vector<std::string> tips() const { return menu->toastTexts(); }

  // The record comes from new and the tests never delete it: addSpectator takes it over, and the
  // roster frees it once the spectator has left.
  __EMU_PLAYER* spectator(uint64_t id, const char* name) {
    auto* p = new __EMU_PLAYER;
    p->userID = id;
    p->userName = name;
    return p;
  }
  // The record must be filled before addPlayer, since the panel notice copies it at that moment.
  // Seats count from 0 here, while the prompts show them from 1.
  void seat(int s, uint64_t id, const char* name) {
    roster->getRoom()->seats[s].userID = id;
    roster->getRoom()->seats[s].userName = name;
    roster->addPlayer(s);
  }

  EmuPlayerManager* roster = nullptr;
  std::unique_ptr<probe::MenuStage> menu;
};

TEST_F(RosterTest, LookupFindsSpectatorBeforeSeatAndCountsOnlySeated) {
  seat(0, 7, "seated");
  roster->getRoom()->seats[2].state = 3;  // closed seats do not count
  // Id 7 now exists twice, in seat 0 and as a spectator. The lookup returns the spectator, and the
  // count stays 1 because neither the spectator nor the closed seat adds to it.
  roster->addSpectator(spectator(7, "watching"));
  EXPECT_EQ(roster->get_player(7)->userName, "watching");
  EXPECT_EQ(roster->get_player(99), nullptr);
  EXPECT_EQ(roster->getPlayerMount(), 1);
}

TEST_F(RosterTest, SeatResultsAndRangeChecks) {
  seat(1, 5, "a");
  // delPlayer takes a user id, delPlayerPos a seat index. Valid indexes run from 0 to 3, so -1 and
  // 4 are refused for their range and 3 only because nobody sits there; all give the same result
  // 1.
  EXPECT_EQ(roster->delPlayer(1234), 1);
  EXPECT_EQ(roster->delPlayerPos(3), 1);  // free seat
  EXPECT_EQ(roster->delPlayerPos(-1), 1);
  EXPECT_EQ(roster->delPlayerPos(4), 1);
  EXPECT_EQ(roster->addPlayer(7), 1);
  EXPECT_EQ(roster->delPlayer(5), 0);
  // Freeing a seat resets only part of the record, so state and userID tell whether it is taken; a
  // name left behind does not.
  EXPECT_EQ(roster->getRoom()->seats[1].state, 0);
  EXPECT_EQ(roster->getRoom()->seats[1].userID, 0u);
  EXPECT_EQ(roster->getRoom()->seats[1].userName, "a");  // the rest of the record stays
}

TEST_F(RosterTest, CopyPlayerKeepsTouristAndProficiency) {
  __EMU_PLAYER from, to;
  from.userID = 9;
  from.userName = "x";
  // Both kept fields differ between the two records (0 against 1, 50 against 7), so copying either
  // by mistake would show. The destination is the first argument.
  from.tourist = 0;
  from.proficiency = 50;
  from.money = 3;
  to.tourist = 1;
  to.proficiency = 7;
  roster->copyPlayer(&to, &from);
  EXPECT_EQ(to.userID, 9u);
  EXPECT_EQ(to.money, 3);
  EXPECT_EQ(to.tourist, 1);
  EXPECT_EQ(to.proficiency, 7);
}

TEST_F(RosterTest, Spect2PlayerOntoSeatedSeatChangesNothing) {
  seat(0, 1, "p");
  roster->addSpectator(spectator(2, "s"));
  // Result 2 means the seat is taken, 1 that no spectator has this id. Either way the seat and the
  // spectator list must stay as they were.
  EXPECT_EQ(roster->Spect2Player(0, 2), 2);
  EXPECT_EQ(roster->Spect2Player(1, 77), 1);
  EXPECT_EQ(roster->getRoom()->seats[0].userID, 1u);
  EXPECT_EQ(roster->getRoom()->spectators.size(), 1u);
}

TEST_F(RosterTest, SpectatorTakesSeatThenRecordIsFreedOnUiThread) {
  FakePanel panel;
  roster->setChatPanel(&panel);
  roster->getRoom()->gameMode = "FC";
  // The low 32 bits of this id are just 2, so an id cut to 32 bits anywhere on the way to the
  // panel would arrive as 2 and fail the check below.
  roster->addSpectator(spectator(0x100000002ull, "bob"));
  pf::UiQueue::drain();  // the panel shows the spectator
  ASSERT_EQ(roster->Spect2Player(2, 0x100000002ull), 0);
  EXPECT_EQ(roster->getRoom()->seats[2].state, 1);
  EXPECT_EQ(roster->getRoom()->seats[2].userName, "bob");
  EXPECT_TRUE(roster->getRoom()->spectators.empty());  // unlinked at once, freed on the UI thread
  pf::UiQueue::drain();
  ASSERT_EQ(panel.removedSpectators.size(), 1u);
  EXPECT_EQ(panel.removedSpectators[0], 0x100000002ull);  // the whole 64-bit id
  EXPECT_EQ(panel.removedNames, (std::vector<std::string>{"bob"}));
  EXPECT_EQ(tips(), (std::vector<std::string>{"bob joined", "bob took seat 3"}));
  // The same user is added twice: first as a spectator with seat -1, then in seat 2, which the
  // toast calls seat 3.
  ASSERT_EQ(panel.added.size(), 2u);
  EXPECT_EQ(panel.added[1], std::make_pair(std::string("bob"), 2));
}

// The panel is handed copies taken when the notice was posted: a record that changes (or goes) before the
// UI thread runs the notice does not change what the notice shows, and the roster's own records never
// leave the roster.
TEST_F(RosterTest, PanelNoticesCarryCopiesTakenAtPostTime) {
  FakePanel panel;
  roster->setChatPanel(&panel);
  seat(0, 1, "first");
  roster->addSpectator(spectator(0x80000007ull, "watcher"));
  // Seat 0 changes hands before the queue has run. A notice that read the seat only when it ran
  // would show "second" for both joins.
  ASSERT_EQ(roster->delPlayerPos(0), 0);
  seat(0, 2, "second");
  {
    // The spectator list is changed from outside the roster here, so the roster's own mutex is
    // held. It is recursive, so roster calls on the same thread can lock it again.
    std::lock_guard<std::recursive_mutex> l(roster->mutex());
    roster->getRoom()->spectators[0]->userName = "renamed";
  }
  pf::UiQueue::drain();
  EXPECT_EQ(panel.added, (std::vector<std::pair<std::string, int>>{{"first", 0}, {"watcher", -1}, {"second", 0}}));
  std::lock_guard<std::recursive_mutex> l(roster->mutex());
  for (const __EMU_PLAYER* p : panel.handed) {
    EXPECT_NE(p, &roster->getRoom()->seats[0]);
    EXPECT_NE(p, roster->getRoom()->spectators[0]);
  }
}

// A spectator with an id of 2^31 or more leaves: the panel is told the whole id and drops the right item.
TEST_F(RosterTest, SpectatorWithALargeIdIsRemovedByItsWholeId) {
  // The first id does not fit a signed 32-bit integer, and the second has only zeros in its low 32
  // bits, so the two break in different ways when narrowed.
  for (uint64_t id : {(1ull << 31) + 7, 1ull << 40}) {
    SCOPED_TRACE(id);
    st::resetSession();
    FakePanel panel;
    roster->setChatPanel(&panel);
    // The twin is added first, so a search that compared only the low 32 bits would meet it before
    // the right record.
    roster->addSpectator(spectator(id | (1ull << 35), "low twin"));  // the same low 32 bits
    roster->addSpectator(spectator(id, "big"));
    pf::UiQueue::drain();
    ASSERT_EQ(roster->delSpectator(id), 0);
    pf::UiQueue::drain();
    EXPECT_EQ(panel.removedSpectators, (std::vector<uint64_t>{id}));
    EXPECT_EQ(panel.removedNames, (std::vector<std::string>{"big"}));
    ASSERT_EQ(panel.shown.size(), 1u);
    EXPECT_EQ(panel.shown[0].userName, "low twin");
  }
}

TEST_F(RosterTest, OwnArcadeSeatShowsDialog190) {
  roster->getOwnPlayer()->userID = 42;
  roster->getRoom()->gameMode = "FBA";
  roster->addSpectator(spectator(42, "me"));
  // The id equals the own player's, so the move is told by the prompt for oneself in a dialog;
  // seat 1 is shown as 2.
  ASSERT_EQ(roster->Spect2Player(1, 42), 0);
  pf::UiQueue::drain();
  EXPECT_EQ(menu->hub()->promptCode(), 190);
  EXPECT_EQ(menu->promptText(), "you sit at 2");
  // The game scene's side panel is there, so the join shows; taking the seat adds no toast.
  EXPECT_EQ(tips(), (std::vector<std::string>{"me joined"}));
}

TEST_F(RosterTest, PlayerToSpectatorMovesRecordAndToasts) {
  seat(1, 11, "ann");
  // Seat and id must match: seat 1 holds 11, so asking for 12 is refused and nothing moves.
  EXPECT_EQ(roster->Player2Spect(1, 12), 1);
  ASSERT_EQ(roster->Player2Spect(1, 11), 0);
  EXPECT_EQ(roster->getRoom()->seats[1].state, 0);
  ASSERT_EQ(roster->getRoom()->spectators.size(), 1u);
  // The record now counts as a spectator with state 2, while the seat it left goes back to 0. The
  // join toast comes before the one about the move.
  EXPECT_EQ(roster->getRoom()->spectators[0]->state, 2);
  EXPECT_EQ(roster->getRoom()->spectators[0]->userName, "ann");
  pf::UiQueue::drain();
  EXPECT_EQ(tips(), (std::vector<std::string>{"ann joined", "seat 2: ann watches"}));
}

TEST_F(RosterTest, DelSpectatorErrorsAndRemoval) {
  // An empty list and an unknown id give the same result, 1.
  EXPECT_EQ(roster->delSpectator(1), 1);
  roster->addSpectator(spectator(1, "a"));
  EXPECT_EQ(roster->delSpectator(2), 1);
  EXPECT_EQ(roster->delSpectator(1), 0);
  EXPECT_TRUE(roster->getRoom()->spectators.empty());
  pf::UiQueue::drain();  // freed even without a chat panel (the leak check sees it)
}

// A second request for a spectator already on its way out fails at call time: the record is never
// seated twice nor freed twice, and the panel lets go of it before it is freed.
TEST_F(RosterTest, SpectatorLeavingTwiceIsRefusedTheSecondTime) {
  struct Case {
    const char* name;
    // Both requests run with no drain between them, so the second meets a record already unlinked
    // whose removal notice is still queued.
    std::function<int(EmuPlayerManager*)> first, second;
    int secondResult;
  } cases[] = {
      {"leave, leave", [](EmuPlayerManager* r) { return r->delSpectator(9); },
       [](EmuPlayerManager* r) { return r->delSpectator(9); }, 1},
      {"sit, sit elsewhere", [](EmuPlayerManager* r) { return r->Spect2Player(1, 9); },
       [](EmuPlayerManager* r) { return r->Spect2Player(2, 9); }, 1},
      {"sit, leave", [](EmuPlayerManager* r) { return r->Spect2Player(1, 9); },
       [](EmuPlayerManager* r) { return r->delSpectator(9); }, 1},
      {"leave, sit", [](EmuPlayerManager* r) { return r->delSpectator(9); },
       [](EmuPlayerManager* r) { return r->Spect2Player(3, 9); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    st::resetSession();
    FakePanel panel;
    roster->setChatPanel(&panel);
    roster->addSpectator(spectator(7, "stays"));
    roster->addSpectator(spectator(9, "goes"));
    pf::UiQueue::drain();  // the panel now holds both records
    ASSERT_EQ(panel.shown.size(), 2u);
    EXPECT_EQ(c.first(roster), 0);
    EXPECT_EQ(c.second(roster), c.secondResult);
    ASSERT_EQ(roster->getRoom()->spectators.size(), 1u);
    EXPECT_EQ(roster->getRoom()->spectators[0]->userID, 7u);
    pf::UiQueue::drain();
    EXPECT_EQ(panel.removedNames, (std::vector<std::string>{"goes"}));
    int seated = 0;
    for (const auto& s : roster->getRoom()->seats) seated += s.userID == 9 ? 1 : 0;
    // The two cases that begin with leaving seat nobody, those that begin with sitting seat one; 2
    // would mean the same record was seated twice.
    EXPECT_LE(seated, 1);
  }
}

// Notices posted before the removal still find the record alive when they run.
TEST_F(RosterTest, JoinNoticeQueuedBeforeRemovalStillRunsSafely) {
  FakePanel panel;
  roster->setChatPanel(&panel);
  roster->addSpectator(spectator(5, "quick"));
  EXPECT_EQ(roster->delSpectator(5), 0);
  roster->addSpectator(spectator(6, "a"));
  roster->addSpectator(spectator(8, "b"));
  roster->delAllSpectators();
  pf::UiQueue::drain();
  EXPECT_TRUE(roster->getRoom()->spectators.empty());
  // delSpectator leaves the overlay alone; the single clear comes from delAllSpectators, however
  // many spectators it removed.
  EXPECT_EQ(panel.overlay.cleared, 1);
}

TEST_F(RosterTest, DelAllSpectatorsEmptiesAtOnceAndClearsOverlay) {
  FakePanel panel;
  roster->setChatPanel(&panel);
  roster->addSpectator(spectator(1, "a"));
  roster->addSpectator(spectator(2, "b"));
  roster->delAllSpectators();
  // The list is checked before the drain, since callers may rely on it being empty as soon as the
  // call returns.
  EXPECT_TRUE(roster->getRoom()->spectators.empty());
  pf::UiQueue::drain();
  EXPECT_EQ(panel.overlay.cleared, 1);
}

TEST_F(RosterTest, VoteKickClearAndDeepCopy) {
  _EMU_ROOM_INFO* room = roster->getRoom();
  room->promoteSeat = 1;
  room->votes[2] = 1;
  room->voterCount = 3;
  roster->clearVoteKick();
  // The cast makes the check hold whether the field is signed and stores -1 or unsigned and stores
  // 255. The voter count is cleared to 0 instead, as it is a number and not a seat.
  EXPECT_EQ(static_cast<uint8_t>(room->promoteSeat), 255);
  EXPECT_EQ(static_cast<uint8_t>(room->kickSeat), 255);
  EXPECT_EQ(room->votes[2], 255);
  EXPECT_EQ(room->voterCount, 0);

  roster->addSpectator(spectator(3, "c"));
  _EMU_ROOM_INFO copy = roster->copyRoom();
  ASSERT_EQ(copy.spectators.size(), 1u);
  // The pointers must differ: the copy has spectator records of its own, so later changes to the
  // room do not reach it.
  EXPECT_NE(copy.spectators[0], room->spectators[0]);
  EXPECT_EQ(copy.spectators[0]->userName, "c");
}

// Values are used up from left to right, and %s and %d are filled alike. In "%llu left %d" the
// unknown %llu is copied as it stands and uses no value, so "5" goes to %d. In "%n%n%s%s%s" the
// first %s takes "a" and the other two become empty.
TEST(FormatPrompt, PlaceholdersAreFilledNeverInterpreted) {
  struct Case {
    const char* pattern;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"%s joined", {"bob"}, "bob joined"},
      {"seat %d: %s", {"2", "ann"}, "seat 2: ann"},
      {"100%% %s", {"x"}, "100%% x"},   // only %s and %d are placeholders
      {"%n%n%s%s%s", {"a"}, "%n%na"},   // no writes, missing args stay empty
      {"%llu left %d", {"5"}, "%llu left 5"},
      {"%5s|%-d|%x", {"a"}, "%5s|%-d|%x"},
      {"%d%s", {"1", "2", "3"}, "12"},  // extra values are ignored
      {"trailing %", {}, "trailing %"},
      {"%", {"a"}, "%"},
  };
  for (const Case& c : cases) EXPECT_EQ(emu::formatPrompt(c.pattern, c.args), c.expected) << c.pattern;
}

}  // namespace
