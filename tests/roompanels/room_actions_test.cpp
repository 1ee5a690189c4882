// The room overlay's seat actions, kick-vote panel, reset question and room chat, driven on a real menu hub
// with a netplay service that records what the session asks of it: which buttons each viewer sees, what each
// touch sends, the vote panel's layout, texts and outcome toasts, the chat payload, line breaks and list.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../common/menu_probe.h"
#include "android/alog.h"
#include "engine/loop.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/touch.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "fake_net.h"
#include "menu/PromptLayer.h"
#include "menu/UIMenuLayer.h"
#include "rooms/RoomChat.h"
#include "rooms/SeatActions.h"
#include "rooms/VoteKickPanel.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session_env.h"

namespace {

// Same id as the userID in the launch parameters of SetUp. A test that passes it to setRoom as the
// leader makes the viewer the leader; 77 stands for somebody else.
const uint64_t kOwn = 1001;

// The kick request names the vote's two seats; votes and reset answers are kept too.
struct VoteNet : RecordingNet {
  // The seats are read back out of the shared room record, so the noted text also proves that the
  // caller stored them before asking. Going through uint8_t makes a seat byte of 0xFF print as 255
  // and not as -1.
  void sendKickReq() override {
    _EMU_ROOM_INFO r = EmuPlayerManager::getInstance()->copyRoom();
    note("kick " + std::to_string(int(uint8_t(r.promoteSeat))) + ">" + std::to_string(int(uint8_t(r.kickSeat))));
  }
  // std::to_string promotes the byte to int, so a yes is noted as "vote 1" and not as a control
  // character.
  void sendVoteKick(unsigned char vote) override { note("vote " + std::to_string(vote)); }
  void sendResetReq(unsigned char answer) override { note("reset " + std::to_string(answer)); }
};

// The roster is one shared instance: what a test writes here is what the panels and the session
// read, so writes are made under its mutex.
EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

// An empty-seat item and a player item with the children the seat rules look up.
const char* kEmptyItem = R"({"scene": 1, "root": {"kind": "elem", "name": "empty", "size": [200, 100], "children": [
  {"kind": "pic", "name": "Sprite_palyer_type"},
  {"kind": "button", "name": "Button_empty_join", "size": [88, 88], "pos": [50, 50], "touch": true},
  {"kind": "button", "name": "Button_turnon", "size": [88, 88], "pos": [150, 50], "touch": true},
  {"kind": "button", "name": "Button_turnoff", "size": [88, 88], "pos": [150, 50], "touch": true}]}})";

// Base of the room tests. A test writes the room and vote records with setRoom and setVote, calls
// the code under test, and compares what reached the recording net, the toasts and the prompt.
// net->taken() empties the record as it returns it, so a later check sees just what was sent since
// the one before.
class RoomActionsTest : public ::testing::Test {
 protected:
  // The session is reset before the launch so that nothing of an earlier test remains, and the
  // vote record is cleared because the roster outlives a single test.
  void SetUp() override {
    st::resetSession();
    st::launch({{"gameMode", "FBA"}}, "{\"startMode\":9,\"porder\":1,\"userID\":\"1001\",\"userName\":\"Me\"}");
    EmuManager::Instance()->getEmuConfig()->setConfig("emulator", "PromptLayer", "PromptLayer_1_5_0.csb");
    net = new VoteNet;
    EmuManager::Instance()->setNetPlayForTest(net);
    menu.reset(new probe::MenuStage);
    root = pf::Elem::create();
    root->setContentSize(pf::Size(1280, 720));
    menu->hub()->parent()->addChild(root, 100);
    roster()->clearVoteKick();
  }
  // The menu tree goes first, while the session its parts may still ask is there. The queue is
  // cleared last, so that work posted during the teardown does not run in the next test.
  void TearDown() override {
    menu.reset();
    st::resetSession();
    pf::UiQueue::clear();
  }
  // Writes all four seats, so a row of a table inherits nothing from the row before. States are 0
  // open, 1 taken, 3 closed, and missing ones become open: {1, 0, 3} leaves seat 3 open. A taken
  // seat i gets the user id 2000 + i, the viewer's own seat included; which seat is the viewer's
  // is told by ownSeat alone, -1 for a spectator.
  static void setRoom(int ownSeat, uint64_t leader, std::vector<int> states, int roomMode = 0) {
    // Held for the whole update, so that a reader taking the same lock cannot see a half-filled
    // room. It is recursive, so roster calls made below may lock it again on this thread.
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    _EMU_ROOM_INFO* r = roster()->getRoom();
    roster()->setOwnSeat(ownSeat);
    r->roomLeader = int64_t(leader);
    r->RoomMode = roomMode;
    for (int i = 0; i < 4; ++i) {
      r->seats[i].state = i < int(states.size()) ? states[i] : 0;
      r->seats[i].userID = r->seats[i].state == 1 ? 2000 + i : 0;
    }
  }
  // Writes a running vote. 1 is a yes, 0 a no, and slots without a vote get 255: {1, 0} becomes 1,
  // 0, 255, 255. A target of 255 is stored as the byte 0xFF, meaning that no vote runs. The slot
  // count is stored as given, so a test can also pass one above four.
  static void setVote(int proposer, int target, int slots, std::vector<int> votes = {}) {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    _EMU_ROOM_INFO* r = roster()->getRoom();
    r->promoteSeat = int8_t(proposer);
    r->kickSeat = int8_t(target);
    r->voterCount = uint8_t(slots);
    for (int i = 0; i < 4; ++i) r->votes[i] = i < int(votes.size()) ? uint8_t(votes[i]) : 255;
  }
  // Sends the phases other than Ended, for checks that a handler does nothing until the finger is
  // lifted.
  static void widgetTouch(pf::ui::Widget* w, const std::function<void(pf::ui::Widget*, pf::TouchPhase)>& fn) {
    for (pf::TouchPhase p : {pf::TouchPhase::Began, pf::TouchPhase::Moved, pf::TouchPhase::Cancelled}) fn(w, p);
  }
  // Goes through the real touch path and refuses a hidden button, so a test cannot pass by
  // pressing something the viewer could not see. A failed ASSERT leaves this helper and not the
  // calling test, which runs on.
  void tap(pf::Elem* e) {
    ASSERT_TRUE(e && e->visibleInTree());
    pf::Touches::shared().tap(e);
  }
  std::vector<std::string> toasts() const { return menu->toastTexts(); }

  VoteNet* net = nullptr;
  std::unique_ptr<probe::MenuStage> menu;
  // Belongs to the menu's tree and must not be used once menu is reset; a test that rebuilds the
  // menu has to make a new root as well.
  pf::Elem* root = nullptr;
};

// --- seat rules and actions -------------------------------------------------------------------------

TEST_F(RoomActionsTest, EachViewerSeesItsButtonsOnOpenAndClosedSeats) {
  // One viewer and the buttons expected for it. The leader who sits, for example, gets no join
  // button but may close seat 2 and open seat 3; the leader who watches may join seat 2 and open
  // seat 3, but not close seat 2.
  struct Case {
    const char* viewer;
    int ownSeat;
    bool leader;
    // seat 2 open, seat 3 closed: join, turn off, turn on shown
    bool openJoin, openOff, closedOn;
  } cases[] = {
      {"leader watching", -1, true, true, false, true},
      {"leader seated", 0, true, false, true, true},
      {"player watching", -1, false, true, false, false},
      {"player seated", 0, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viewer);
    // Seat 0 is taken just when the viewer sits on it, seat 1 is always taken, seat 2 is open and
    // seat 3 closed. With 77 as leader the viewer is an ordinary player.
    setRoom(c.ownSeat, c.leader ? kOwn : 77, {c.ownSeat == 0 ? 1 : 0, 1, 0, 3});
    // Seats 0 and 1 have no item here. In the watching rows seat 0 is open as well, so the rules
    // must pass over a missing item whatever the state of its seat.
    pf::Elem* items[4] = {nullptr, nullptr, pf::SceneFile::loadText(kEmptyItem), pf::SceneFile::loadText(kEmptyItem)};
    // Starting from every button shown and then from every button hidden: the rules alone decide.
    for (bool start : {true, false}) {
      for (pf::Elem* item : {items[2], items[3]})
        for (const char* b : {"Button_empty_join", "Button_turnon", "Button_turnoff"}) item->find(b)->setVisible(start);
      seats::resetEmptyPlayerType(items, 4);
      EXPECT_EQ(items[2]->find("Button_empty_join")->visible(), c.openJoin);
      EXPECT_EQ(items[2]->find("Button_turnoff")->visible(), c.openOff);
      // Not in the table because it holds for every viewer: an open seat offers no opening, and a
      // closed one neither joining nor closing.
      EXPECT_FALSE(items[2]->find("Button_turnon")->visible());
      EXPECT_FALSE(items[3]->find("Button_empty_join")->visible());
      EXPECT_FALSE(items[3]->find("Button_turnoff")->visible());
      EXPECT_EQ(items[3]->find("Button_turnon")->visible(), c.closedOn);
    }
  }
}

TEST_F(RoomActionsTest, SeatOptionButtonsAskToOpenAndCloseOnTouchEndedOnly) {
  setRoom(0, kOwn, {1, 0, 3});
  pf::Elem* open = pf::SceneFile::loadText(kEmptyItem);
  pf::Elem* closed = pf::SceneFile::loadText(kEmptyItem);
  root->addChild(open);
  root->addChild(closed);
  // Both items come from the same scene text, so at the same place their buttons would lie on top
  // of each other and a tap could reach the wrong item. 400 clears the item width of 200.
  closed->setPosition(400, 0);
  seats::attachSeatOptionButtons(open, 1);
  seats::attachSeatOptionButtons(closed, 2);
  pf::Elem* items[4] = {nullptr, open, closed, nullptr};
  // Needed before the taps: turn-on and turn-off share one position inside an item, and the rules
  // hide the one that does not fit the seat's state.
  seats::resetEmptyPlayerType(items, 4);
  tap(open->find("Button_turnoff"));
  tap(closed->find("Button_turnon"));
  // The first number is the seat given to attachSeatOptionButtons, the second the wish: 0 closes,
  // 1 opens.
  EXPECT_EQ(net->taken(), (std::vector<std::string>{"seat 1 0", "seat 2 1"}));
}

TEST_F(RoomActionsTest, StandUpAsksFirstUnlessTheOnlySeatedPlayer) {
  struct Case {
    const char* name;
    int justPlayer, roomMode;
    const char* text;  // null: no question, sent at once
  } cases[] = {
      {"only player", 1, 0, nullptr},
      {"two players", 2, 0, seats::kStandUpText},
      {"elite room", 3, 1, seats::kStandUpEliteText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a question left by the row before, so that the prompt code speaks for this row
    // alone.
    menu->hub()->closeDialog();
    setRoom(1, 77, {1, 1}, c.roomMode);
    auto* stand = pf::ui::PushButton::create();
    // The button is never added to the tree: the callback goes by its name for the action and its
    // tag for the seat, and is called directly.
    stand->setName("Button_playerToS");
    stand->setTag(1);
    widgetTouch(stand, [&](pf::ui::Widget* w, pf::TouchPhase p) { seats::onJoinButtonCallBack(w, p, c.justPlayer, nullptr); });
    EXPECT_TRUE(net->taken().empty()) << "only touch ended acts";
    seats::onJoinButtonCallBack(stand, pf::TouchPhase::Ended, c.justPlayer, nullptr);
    if (!c.text) {
      EXPECT_EQ(net->taken(), std::vector<std::string>{"standup"});
      // -1 means that no prompt is open; the stand-up question has code 0.
      EXPECT_EQ(menu->hub()->promptCode(), -1);
      continue;
    }
    EXPECT_TRUE(net->taken().empty());
    EXPECT_EQ(menu->hub()->promptCode(), 0);
    EXPECT_EQ(menu->promptText(), c.text);
    // Cancel sends nothing; confirm sends the stand-up request.
    tap(menu->hub()->m_prompt->root()->find("Button_Cancel"));
    EXPECT_TRUE(net->taken().empty());
    // Cancel used up the first question, so it has to be asked again before Confirm can be tried.
    seats::onJoinButtonCallBack(stand, pf::TouchPhase::Ended, c.justPlayer, nullptr);
    tap(menu->hub()->m_prompt->root()->find("Button_Comfirm"));
    EXPECT_EQ(net->taken(), std::vector<std::string>{"standup"});
  }
}

TEST_F(RoomActionsTest, KickAndJoinButtonsSendTheirRequests) {
  auto* kick = pf::ui::PushButton::create();
  kick->setName("Button_playerVote");
  // For a kick the tag is the target seat, for a join the wanted one.
  kick->setTag(3);
  auto* join = pf::ui::PushButton::create();
  join->setName("Button_empty_join");
  join->setTag(2);
  // Starts at a value no seat has, so the check after the early touch phases shows that neither
  // those phases nor the kicks before them wrote it.
  int joinSeat = -1;
  // Elite room: a toast and nothing sent.
  setRoom(1, 77, {1, 1, 0, 1}, 1);
  seats::onJoinButtonCallBack(kick, pf::TouchPhase::Ended, 3, &joinSeat);
  EXPECT_TRUE(net->taken().empty());
  EXPECT_EQ(toasts(), std::vector<std::string>{seats::kEliteNoKickText});
  // Otherwise the proposer (own seat) and target go into the vote state before the request.
  setRoom(1, 77, {1, 1, 0, 1}, 0);
  seats::onJoinButtonCallBack(kick, pf::TouchPhase::Ended, 3, &joinSeat);
  // 1 is the viewer's own seat from setRoom and 3 the button's tag, both read out of the room
  // record by VoteNet at the moment of the request.
  EXPECT_EQ(net->taken(), std::vector<std::string>{"kick 1>3"});
  // Join: the seat is kept and asked for (the service itself sends only for a spectator).
  setRoom(-1, 77, {1, 1, 0, 1});
  widgetTouch(join, [&](pf::ui::Widget* w, pf::TouchPhase p) { seats::onJoinButtonCallBack(w, p, 3, &joinSeat); });
  EXPECT_EQ(joinSeat, -1);
  seats::onJoinButtonCallBack(join, pf::TouchPhase::Ended, 3, &joinSeat);
  EXPECT_EQ(joinSeat, 2);
  EXPECT_EQ(net->taken(), std::vector<std::string>{"sitdown 2"});
}

// --- kick vote -------------------------------------------------------------------------------------------

pf::Elem* panelOf(pf::Elem* root) { return root->child(VoteKickPanel::kPanelName); }
std::string textOf(pf::Elem* panel, const char* name) {
  auto* c = dynamic_cast<pf::ui::Caption*>(panel->find(name));
  return c ? c->text() : "<none>";
}

TEST_F(RoomActionsTest, TheVotePanelFitsTheViewerAndTheSlotCount) {
  // Seats count from 0 in the record and from 1 in the texts: proposer 3 and target 1 read as 4P
  // and 2P. The viewer is addressed directly when it is one of the two, and in both cases gets no
  // buttons.
  struct Case {
    const char* name;
    int ownSeat, proposer, target, slots;
    bool buttons;
    size_t bars;
    const char* title;
    const char* content;
  } cases[] = {
      {"spectator, two slots", -1, 0, 1, 2, true, 2, "1P玩家发起将2P踢出游戏的投票", "票数达到50%，该玩家将被踢出游戏"},
      {"proposer, three slots", 0, 0, 1, 3, false, 3, "您发起将2P玩家踢出游戏的投票", "票数达到50%，该玩家将被踢出游戏"},
      {"target, one slot", 1, 0, 1, 1, false, 1, "1P玩家发起将您踢出游戏的投票", "票数达到50%，您将被踢出游戏"},
      {"bystander, four slots", 2, 3, 1, 4, true, 4, "4P玩家发起将2P踢出游戏的投票", "票数达到50%，该玩家将被踢出游戏"},
      {"a voter count of 7 counts as four", 2, 0, 1, 7, true, 4, "1P玩家发起将2P踢出游戏的投票", "票数达到50%，该玩家将被踢出游戏"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setRoom(c.ownSeat, 77, {1, 1, 1, 1});
    setVote(c.proposer, c.target, c.slots, {1});
    VoteKickPanel vote;
    vote.startVote(root, 1280, 720);
    pf::Elem* panel = panelOf(root);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->anchor(), pf::Vec2(1, 1));
    // The anchor is the top right corner, so the panel ends 10 left of the right edge (1280 - 10)
    // and 48 below the top (720 - 48).
    EXPECT_EQ(panel->position(), pf::Vec2(1270, 672));
    // The buttons must be absent for the proposer and the target, not just hidden, as find would
    // still return a hidden one.
    EXPECT_EQ(panel->find("Button_vote_Y") != nullptr, c.buttons);
    EXPECT_EQ(panel->find("Button_vote_N") != nullptr, c.buttons);
    ASSERT_EQ(vote.voteBars().size(), c.bars);
    EXPECT_EQ(textOf(panel, "Text_title"), c.title);
    EXPECT_EQ(textOf(panel, "Text_content"), c.content);
    const auto& bars = vote.voteBars();
    const float w = bars[0]->contentSize().width;
    if (c.bars == 2) {  // centred pair
      // Whole-number division, so half of an odd panel width is rounded down (385 gives 192). The
      // pair lies half a bar to each side of it: a panel 384 wide with bars 80 wide would have
      // them at 152 and 232.
      const int half = int(panel->contentSize().width) / 2;
      EXPECT_EQ(bars[0]->position().x, half - w * 0.5f);
      EXPECT_EQ(bars[1]->position().x, half + w * 0.5f);
    }
    // Covers three and four bars. The row is measured from the first bar, whose own place is not
    // checked here.
    for (size_t i = 1; c.bars > 2 && i < bars.size(); ++i)
      EXPECT_EQ(bars[i]->position().x, bars[0]->position().x + i * w);  // a row from the first bar's place
    // The next row looks its panel up by name under the same root and must not find this one.
    root->removeAllChildren();
  }
}

TEST_F(RoomActionsTest, BarsFillInOrderOfArrivalAndTheOwnVoteRemovesTheButtons) {
  setRoom(-1, 77, {1, 1, 1, 1});
  setVote(0, 1, 4, {1});
  VoteKickPanel vote;
  vote.startVote(root, 1280, 720);
  ASSERT_EQ(vote.voteBars().size(), 4u);
  // Writes the bars as a string, G for yes, R for no and - for any other picture. Comparing
  // texture pointers works as long as loading the same path again gives the same texture object.
  auto look = [&] {
    std::string s;
    for (pf::Pic* b : vote.voteBars()) {
      pf::Tex* t = b->texture();
      s += t == pf::Pic::create("res/battle/vote_progbar_green.png")->texture() ? 'G'
           : t == pf::Pic::create("res/battle/vote_progbar_red.png")->texture() ? 'R' : '-';
    }
    return s;
  };
  // startVote already colours the votes found in the record, here the single yes in slot 0.
  EXPECT_EQ(look(), "G---");
  // The record is rewritten first and updataVote then reads it afresh. Bar i shows votes[i], the
  // i-th vote to arrive, not the vote of seat i.
  setVote(0, 1, 4, {1, 0});
  vote.updataVote();
  EXPECT_EQ(look(), "GR--");
  setVote(0, 1, 4, {1, 0, 1});
  vote.updataVote();
  EXPECT_EQ(look(), "GRG-");
  // The local vote goes to the server and takes the buttons away; it colours nothing by itself.
  pf::Elem* panel = panelOf(root);
  // Calls the handler directly with the early phases; the tap further down goes through the button
  // itself and so tests its wiring too.
  widgetTouch(dynamic_cast<pf::ui::Widget*>(panel->find("Button_vote_Y")),
              [&](pf::ui::Widget* w, pf::TouchPhase p) { vote.onVoteButtonTouch(root, w, p); });
  EXPECT_TRUE(net->taken().empty());
  tap(panel->find("Button_vote_Y"));
  EXPECT_EQ(net->taken(), std::vector<std::string>{"vote 1"});
  EXPECT_EQ(panel->find("Button_vote_Y"), nullptr);
  EXPECT_EQ(panel->find("Button_vote_N"), nullptr);
  // The bars follow the room record, which the local press leaves alone; the fourth one would take
  // its colour from a later updataVote.
  EXPECT_EQ(look(), "GRG-");
}

TEST_F(RoomActionsTest, TheOutcomeRemovesThePanelAndTellsTheResult) {
  // Outcome 0 means kicked and 1 means staying; it is handed to endVote and not worked out from
  // the votes. The toast counts yes against the other slots: {1, 1} in three slots reads 2:1, {1,
  // 0, 0} reads 1:2.
  struct Case {
    const char* name;
    int ownSeat, target, slots;
    std::vector<int> votes;
    int outcome;
    std::vector<std::string> toasts;
    bool kickedNotice;
  } cases[] = {
      {"bystander, kicked; an uncast slot counts as no", 2, 1, 3, {1, 1}, 0, {"投票结果2:1， 2 P玩家已被踢出游戏"}, false},
      {"bystander, stays", -1, 1, 2, {1, 0}, 1, {"投票结果1:1， 2 P玩家没有被踢出游戏"}, false},
      {"one slot: no toast", 2, 1, 1, {1}, 0, {}, false},
      {"target stays", 1, 1, 3, {1, 0, 0}, 1, {"投票结果1:2，您没有被踢出游戏"}, false},
      {"target kicked: the kicked notice", 1, 1, 2, {1, 1}, 0, {}, true},
      {"no vote runs (target 0xFF): nothing", 2, 255, 0, {}, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Toasts and prompts live in the stage, so each row gets a fresh one. The separate reset
    // destroys the old stage before the new one is built; a single reset(new ...) would have both
    // alive for a moment. The old root goes with its stage.
    menu.reset();
    menu.reset(new probe::MenuStage);
    root = pf::Elem::create();
    menu->hub()->parent()->addChild(root, 100);
    setRoom(c.ownSeat, 77, {1, 1, 1, 1});
    setVote(0, c.target, c.slots, c.votes);
    VoteKickPanel vote;
    vote.startVote(root, 1280, 720);
    vote.endVote(root, int8_t(c.outcome));
    EXPECT_EQ(panelOf(root), nullptr);
    EXPECT_TRUE(vote.voteBars().empty());
    EXPECT_EQ(toasts(), c.toasts);
    // The kicked target gets a prompt in place of a toast, so in that row the toast list is empty
    // while a prompt is open.
    EXPECT_EQ(menu->hub()->promptCode() != -1, c.kickedNotice);
    // Copied after endVote: target 0xFF and no slots is the state in which no vote runs, and the
    // end of a vote has to restore it.
    _EMU_ROOM_INFO r = roster()->copyRoom();
    EXPECT_EQ(uint8_t(r.kickSeat), 255);
    EXPECT_EQ(r.voterCount, 0);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(r.seats[s].state, 1) << "the overlay frees no seat";
  }
}

TEST_F(RoomActionsTest, AVoteForASeatThatEmptiedIsDroppedWithALogLine) {
  // Seat 1 is open although the vote names it as the target, as when the player leaves before the
  // vote notice is handled.
  setRoom(-1, 77, {1, 0, 1, 1});
  setVote(0, 1, 3, {1});
  // Must exist before startVote to catch its line. Within this test the name hides the fixture's
  // tap method.
  pf::LogTap tap;
  VoteKickPanel vote;
  vote.startVote(root, 1280, 720);
  EXPECT_EQ(panelOf(root), nullptr);
  EXPECT_TRUE(tap.contains("startVote dropped: target seat 1"));
  vote.updataVote();  // nothing to colour
  EXPECT_TRUE(vote.voteBars().empty());
}

// --- reset question ----------------------------------------------------------------------------------------

TEST_F(RoomActionsTest, TheResetQuestionShowsOnceAndSendsTheAnswer) {
  struct Case {
    const char* button;
    std::string sent;
  } cases[] = {{"Button_Y", "reset 1"}, {"Button_N", "reset 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    VoteKickPanel reset;
    reset.onResetFcGame(root, true, 1280, 720);
    pf::Elem* d = reset.resetDialog();
    ASSERT_NE(d, nullptr);
    reset.onResetFcGame(root, true, 1280, 720);
    EXPECT_EQ(reset.resetDialog(), d) << "one question at a time";
    EXPECT_EQ(d->localZ(), 255);
    // The position is the lower left corner: centred across, with the upper edge on the screen's
    // top. A dialog of 480 by 208 would stand at (400, 512).
    EXPECT_EQ(d->position(), pf::Vec2((1280 - d->contentSize().width) * 0.5f, 720 - d->contentSize().height));
    auto* b = dynamic_cast<pf::ui::Widget*>(d->find(c.button));
    // Press and release are sent apart, where tap would do both, so that the net can be checked in
    // between. dispatchNow delivers the queued touch at once, without a step of the loop.
    pf::Touches::shared().down(1, b->worldBox().origin + pf::Vec2(10, 10));
    pf::Touches::shared().dispatchNow();
    EXPECT_TRUE(net->taken().empty()) << "touch began answers nothing";
    pf::Touches::shared().up(1, b->worldBox().origin + pf::Vec2(10, 10));
    pf::Touches::shared().dispatchNow();
    EXPECT_EQ(net->taken(), std::vector<std::string>{c.sent});
    EXPECT_EQ(reset.resetDialog(), nullptr);
    EXPECT_EQ(d->parent(), nullptr);
  }
  // Taken away unanswered: nothing sent; without a question nothing happens.
  VoteKickPanel reset;
  reset.onResetFcGame(root, false, 1280, 720);
  reset.onResetFcGame(root, true, 1280, 720);
  reset.onResetFcGame(root, false, 1280, 720);
  EXPECT_EQ(reset.resetDialog(), nullptr);
  EXPECT_TRUE(net->taken().empty());
}

// --- room chat -----------------------------------------------------------------------------------------------

TEST_F(RoomActionsTest, ThePayloadCarriesTheChosenColourTitleVipTypeAndLowId) {
  // The payload carries the low 32 bits of the id as a signed number: 4294967297 is 2^32 + 1 and
  // gives 1, while 3000000000 - 4294967296 gives -1294967296. The VIP type is -1 without vip, 100
  // for vip with svip 0, and otherwise the svip level, here 3.
  struct Case {
    uint64_t id;
    uint8_t vip, svip;
    const char* idText;
    int vipType;
  } cases[] = {
      {123456, 0, 0, "123456", -1},
      {4294967297ull, 1, 0, "1", 100},
      {3000000000ull, 1, 3, "-1294967296", 3},
  };
  RoomChat chat;
  chat.buildInputLayer(root, 1280, 720);
  ASSERT_NE(chat.inputLayer(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idText);
    {
      std::lock_guard<std::recursive_mutex> l(roster()->mutex());
      __EMU_PLAYER* own = roster()->getOwnPlayer();
      own->userID = c.id;
      own->vip = c.vip;
      own->svip = c.svip;
      own->title = "小猴";
    }
    // Compared as a whole string, which also fixes the field order and that userId is quoted while
    // color and vipType are plain numbers. Colour 6 is the one in force before a colour button is
    // pressed.
    EXPECT_EQ(chat.payload("abc"), std::string("{\"content\":\"abc\",\"color\":6,\"titlename\":\"小猴\",\"vipType\":") +
                                       std::to_string(c.vipType) + ",\"userId\":\"" + c.idText + "\"}");
  }
  // Colour button 3 holds until another is pressed; the marker sits on the chosen button.
  chat.setInputEditTextVisible();
  // The bar starts hidden, so it has to be shown before tap accepts one of its buttons.
  pf::Elem* three = chat.inputLayer()->find("Button_3");
  tap(three);
  EXPECT_EQ(chat.chatColour(), 3);
  EXPECT_EQ(chat.colourMarker()->position(), three->position());
  rapidjson::Document d;
  d.Parse(chat.payload("x").c_str());
  EXPECT_EQ(d["color"].GetInt(), 3);
  // A second message still has colour 3: sending does not put the choice back to 6.
  d.Parse(chat.payload("y").c_str());
  EXPECT_EQ(d["color"].GetInt(), 3);
}

TEST_F(RoomActionsTest, TheBarrageBarSendsTypedTextAndKeepsEmptyTextBack) {
  RoomChat chat;
  std::vector<std::string> sent;
  // Stands in for the channel: what the chat would send lands in sent as the finished JSON
  // payload.
  chat.sendToChannel = [&](const std::string& p) { sent.push_back(p); };
  chat.buildInputLayer(root, 1280, 720);
  pf::Elem* layer = chat.inputLayer();
  ASSERT_NE(layer, nullptr);
  EXPECT_FALSE(layer->visible());
  EXPECT_EQ(layer->position().y, 720 - layer->contentSize().height) << "hangs from the top edge";
  chat.setInputEditTextVisible();
  EXPECT_TRUE(layer->visible());
  auto* field = dynamic_cast<pf::ui::InputLine*>(layer->find("TextField_1"));
  // Opening the bar also gives its field the input focus, so the user can type at once.
  EXPECT_TRUE(field->attached());
  tap(layer->find("Button_Text_Send"));
  EXPECT_TRUE(sent.empty()) << "an empty text is never sent";
  field->insertText("gg");
  tap(layer->find("Button_Text_Send"));
  ASSERT_EQ(sent.size(), 1u);
  rapidjson::Document d;
  d.Parse(sent[0].c_str());
  EXPECT_STREQ(d["content"].GetString(), "gg");
  // Cleared by the send, so pressing again at once would meet the empty-text rule and send
  // nothing.
  EXPECT_EQ(field->text(), "");
  EXPECT_TRUE(layer->visible()) << "the bar stays open";
  tap(layer->find("Button_closTextField"));
  EXPECT_FALSE(layer->visible());
  // The chat tab's field and send button; the talk button passes every phase on.
  auto* tabField = pf::ui::InputLine::create();
  // The chat tab's field lies outside the input bar, so the owner hands it over, together with the
  // hooks for showing the tab and for talking.
  chat.chatField = tabField;
  int tabs = 0;
  std::vector<pf::TouchPhase> talk;
  chat.showChatTab = [&] { ++tabs; };
  chat.pushToTalk = [&](pf::ui::Widget*, pf::TouchPhase p) { talk.push_back(p); };
  auto* sendButton = pf::ui::PushButton::create();
  sendButton->setName("btn_send");
  tabField->setText("hello");
  // Neither button is in the tree: onRecodeButtonTouch tells sending from talking by the widget's
  // name. A send waits for Ended, so the count stays at 1 here.
  chat.onRecodeButtonTouch(sendButton, pf::TouchPhase::Began);
  EXPECT_EQ(sent.size(), 1u);
  chat.onRecodeButtonTouch(sendButton, pf::TouchPhase::Ended);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(tabs, 1);
  EXPECT_EQ(tabField->text(), "");
  auto* record = pf::ui::PushButton::create();
  record->setName("Button_battle_recode");
  for (pf::TouchPhase p : {pf::TouchPhase::Began, pf::TouchPhase::Ended}) chat.onRecodeButtonTouch(record, p);
  EXPECT_EQ(talk, (std::vector<pf::TouchPhase>{pf::TouchPhase::Began, pf::TouchPhase::Ended}));
}

TEST(RoomChatText, OneBreakAfterTheCharacterThatPassesTheLimit) {
  const std::string cjk = "\xe5\xad\x97";  // one three-byte character
  auto times = [](const std::string& s, int n) {
    std::string o;
    for (int i = 0; i < n; ++i) o += s;
    return o;
  };
  // An ASCII character counts 1 and a longer one 2, whatever its byte length. With the limit 22,
  // eleven CJK characters make exactly 22 and stay; the twelfth makes 24 and the break follows it.
  // The break comes even when no text is left after it, and just once: 30 letters split into 23
  // and 7.
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string(22, 'a'), std::string(22, 'a')},
      {std::string(23, 'a'), std::string(23, 'a') + "\n"},
      {std::string(30, 'a'), std::string(23, 'a') + "\n" + std::string(7, 'a')},
      {times(cjk, 11), times(cjk, 11)},
      {times(cjk, 15), times(cjk, 12) + "\n" + times(cjk, 3)},
      {times("\xc3\xa9", 12), times("\xc3\xa9", 12) + "\n"},  // two-byte characters stay whole
      {std::string(20, 'a') + "\xf0\x9f\x98\x80\xf0\x9f\x98\x80", std::string(20, 'a') + "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\n"},
      {std::string(22, 'a') + "\xe4", std::string(22, 'a') + "\xe4\n"},  // a cut-short sequence: one byte, no read past the end
  };
  for (const Case& c : cases) EXPECT_EQ(StringForLenght2(c.in, 22), c.out) << c.in;
}

class RoomChatList : public RoomActionsTest {
 protected:
  // The base SetUp has to run first, since it creates the root the list is added to.
  void SetUp() override {
    RoomActionsTest::SetUp();
    view = pf::ui::Scroller::create();
    view->setContentSize(pf::Size(400, 100));
    root->addChild(view);
  }
  // Texts in child order, which is the order of arrival. The cast is used unchecked, so each item
  // in the list must have the content caption.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (pf::Elem* e : view->children())
      out.push_back(dynamic_cast<pf::ui::Caption*>(e->find("Text_chat_content"))->text());
    return out;
  }
  pf::ui::Scroller* view = nullptr;
  RoomChat chat;
};

TEST_F(RoomChatList, LinesStackFromTheTopOfTheGrownList) {
  // A small item of fixed height 40 takes the place of the real scene, so that the positions below
  // can be given as plain numbers.
  pf::SceneFile::setOverride("BattleChatItem.csb", R"({"scene": 1, "root": {"kind": "elem", "size": [400, 40],
    "children": [{"kind": "pic", "name": "sp_user_icon"}, {"kind": "text", "name": "Text_Chat_usetName"},
    {"kind": "text", "name": "Text_chat_content"}, {"kind": "pic", "name": "Image_chat_bg_r"},
    {"kind": "text", "name": "Text_title"}]}})");
  for (const char* t : {"one", "two", "three"}) chat.setNewMsg(view, "Ann", t, "", pf::Color3B(1, 2, 3), nullptr);
  pf::SceneFile::clearOverrides();
  // Three items of 40 plus 10 give 130. Each line then takes 130 / 3 = 43 in whole numbers,
  // counted down from the top: 130 - 43 = 87, 130 - 86 = 44, 130 - 129 = 1. The oldest line is the
  // highest.
  EXPECT_EQ(view->innerSize().height, 130);
  std::vector<float> ys;
  for (pf::Elem* e : view->children()) ys.push_back(e->position().y);
  EXPECT_EQ(ys, (std::vector<float>{87, 44, 1}));
  EXPECT_EQ(lines(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(RoomChatList, TheListKeepsTheNewestHundredLinesAndSkipsEmptyOnes) {
  for (int i = 0; i < 150; ++i) chat.setNewMsg(view, "Ann", "line " + std::to_string(i), "", pf::Color3B(), nullptr);
  chat.setNewMsg(view, "Ann", "", "", pf::Color3B(), nullptr);
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), kRoomChatMaxLines);
  EXPECT_EQ(got.front(), "line 50");
  EXPECT_EQ(got.back(), "line 149");
  // The height comes from an item as built, so this test holds for any item scene. The newest line
  // ends at the remainder of the whole-number division: with a height of 40 the total is 4010, a
  // line takes 40, and the last one stands at 10.
  const int h = int(view->children().front()->contentSize().height);
  const int total = 100 * h + 10;
  EXPECT_EQ(view->innerSize().height, total);
  EXPECT_EQ(view->children().back()->position().y, total - 100 * (total / 100));
}

TEST_F(RoomChatList, OwnNameIsGoldTitleTakesItsColourAndTheBubbleFitsTheText) {
  {
    std::lock_guard<std::recursive_mutex> l(roster()->mutex());
    roster()->getOwnPlayer()->userName = "Me";
  }
  // 32 characters, long enough to be broken. The sender counts as the viewer because the names are
  // equal; no id is passed along.
  chat.setNewMsg(view, "Me", "from me, or someone with my name", "Master", pf::Color3B(244, 117, 0), nullptr);
  chat.setNewMsg(view, "Ann", "hi", "", pf::Color3B(), nullptr);
  pf::Elem* mine = view->children()[0];
  pf::Elem* other = view->children()[1];
  auto color = [](pf::Elem* item, const char* name) {
    return dynamic_cast<pf::ui::Caption*>(item->find(name))->textColor();
  };
  EXPECT_EQ(color(mine, "Text_Chat_usetName"), pf::Color4B(255, 187, 3, 255));
  EXPECT_EQ(color(mine, "Text_chat_content"), pf::Color4B(255, 187, 3, 255));
  EXPECT_NE(color(other, "Text_chat_content"), pf::Color4B(255, 187, 3, 255));
  EXPECT_EQ(color(mine, "Text_title"), pf::Color4B(244, 117, 0, 255));
  auto* content = dynamic_cast<pf::ui::Caption*>(mine->find("Text_chat_content"));
  EXPECT_NE(content->text().find('\n'), std::string::npos) << "a long line breaks once";
  pf::Elem* bubble = mine->find("Image_chat_bg_r");
  // The bubble picture is scaled to the measured text with a margin on top: a tenth of its own
  // width across and half its height down. For a picture of 120 by 32, a text of 96 by 48 gives
  // 0.8 + 0.1 and 1.5 + 0.5. The text is measured with its line break in, so a second line makes
  // the bubble taller.
  EXPECT_FLOAT_EQ(bubble->scaleX(), content->measured().width / bubble->contentSize().width + 0.1f);
  EXPECT_FLOAT_EQ(bubble->scaleY(), content->measured().height / bubble->contentSize().height + 0.5f);
}

}  // namespace
