// The room overlay on a running stage: seats and their items, the top bar, the panel and its tabs, the
// spectators, counts, clocks and block boxes, the roster's notices reaching it (also from other threads),
// and its scene files.
#include <android/alog.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/files.h"
#include "engine/loop.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/tex.h"
#include "engine/touch.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "menu/UIMenuLayer.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/YVLayer.h"
#include "session/EmuPlayerManager.h"
#include "../common/menu_probe.h"
#include "session_env.h"

namespace {

using pf::ui::Caption;
using pf::ui::PushButton;
using pf::ui::Toggle;

// The viewer's user id. setRoom writes it into the own player; a test seats the viewer by giving a
// seat this id, and makes the viewer leader by passing it as roomLeader.
constexpr uint64_t kMe = 1001;

// The side panel as the overlay and the roster see it: it forwards the roster's notices to its overlay and
// records what the overlay asks of it.
class RoomPanel : public YVLayer {
 public:
  // Registers with the process-wide roster at construction, so the roster's notices can reach this
  // panel before any overlay is attached; the forwarding methods below therefore check m_roomLayer
  // first.
  RoomPanel() { EmuPlayerManager::getInstance()->setChatPanel(this); }
  ~RoomPanel() override {
    // Clears the registration only while it is still this panel's. With reset(new RoomPanel) the
    // new panel registers before the old one is destroyed, and an unconditional clear would unhook
    // the new one.
    if (EmuPlayerManager::getInstance()->chatPanel() == this) EmuPlayerManager::getInstance()->setChatPanel(nullptr);
  }
  // One direction of the link: it tells the panel which overlay to forward to. The overlay learns
  // of the panel separately, through setYVLayer in build().
  void attach(BattleRoomLayer* overlay) { m_roomLayer = overlay; }
  // A menu button in the left column (tag 0) or the right one (tag 1), shown under parent.
  pf::ui::PushButton* addMenuItem(int tag, pf::Elem* parent) {
    pf::ui::PushButton* b = pf::ui::PushButton::create();
    b->setTag(tag);
    parent->addChild(b);
    // The button goes both into the scene under parent and into the inherited m_menuItems. The
    // slide test relies on this to see a tag 0 button fade under the open panel while a tag 1
    // button keeps opacity 255.
    m_menuItems.push_back(b);
    return b;
  }
  void addPlayer(__EMU_PLAYER* player, int seat) override {
    if (!m_roomLayer) return;
    // A negative seat marks a spectator. Both calls pass the roster's own pointer on, so the
    // player's data isn't copied here.
    if (seat < 0)
      m_roomLayer->addSspectator(player);
    else
      m_roomLayer->addPlayer(player, seat);
  }
  void delPlayerItem(int seat) override {
    if (m_roomLayer) m_roomLayer->delPlayer(seat);
  }
  void delSpectItem(uint64_t userId) override {
    if (m_roomLayer) m_roomLayer->delSpectator(userId);
  }
  // Head counts in order of arrival; the spectator test compares the latest one with seated
  // players plus watchers.
  void setPalyerNum(int count) override { heads.push_back(count); }
  void setBarrage(bool on) override { barrage.push_back(on); }
  void setShieldType(bool block, const std::string& name) override {
    // Records the call, then lets the base class handle it as well. Without the base call
    // getShileldType would not know the blocked name, and a returning user's box could not start
    // checked.
    shields.emplace_back(block, name);
    YVLayer::setShieldType(block, name);
  }
  std::vector<int> heads;
  std::vector<bool> barrage;
  std::vector<std::pair<bool, std::string>> shields;
};

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

// Builds a player with the values most tests don't care about: state 1, as in an occupied seat, a
// title of level 0 and a ping that shows as "40ms". Fields not set here keep the struct's
// defaults.
__EMU_PLAYER player(uint64_t id, const std::string& name, int ping = 40) {
  __EMU_PLAYER p;
  p.userID = id;
  p.userName = name;
  p.ping = ping;
  p.state = 1;
  p.title = "小猴";
  p.proficiency = 2;
  return p;
}

// The room as a test sets it up, written under the roster lock as the netplay handlers would.
void setRoom(int players, int ownSeat, int64_t leader = 0, int mode = 0, int gametype = 1) {
  // The mutex is recursive, so a roster method called below may take it again on this thread
  // without a deadlock. Seats are left as they were: a test that calls setRoom in a loop has to
  // free its seats itself.
  std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
  _EMU_ROOM_INFO* room = roster()->getRoom();
  room->gamePlayers = players;
  room->roomLeader = leader;
  room->RoomMode = mode;
  room->gametype = gametype;
  room->groupId = 4321;
  roster()->getOwnPlayer()->userID = kMe;
  roster()->getOwnPlayer()->userName = "me";
  // -1 stands for a viewer who holds no seat and watches; 0 to 3 is the viewer's own seat.
  roster()->setOwnSeat(ownSeat);
}

// Copies the whole player into the room, then forces state 1, so the seat counts as occupied
// whatever state p carried. It sends no notice: the overlay learns of it from a build, an
// addPlayer call or a tick.
void seat(int n, const __EMU_PLAYER& p) {
  std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
  roster()->getRoom()->seats[n] = p;
  roster()->getRoom()->seats[n].state = 1;
}

void seatState(int n, int state) {
  std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
  roster()->getRoom()->seats[n].state = state;
  // Every state but 1 means nobody sits there, so the id is cleared with it. The old name and ping
  // stay in the struct, which is why emptiness has to be judged by state or id and not by the
  // name.
  if (state != 1) roster()->getRoom()->seats[n].userID = 0;
}

std::string textOf(const pf::Elem* parent, const char* name) {
  auto* c = parent ? dynamic_cast<Caption*>(parent->find(name)) : nullptr;
  return c ? c->text() : std::string("<none>");
}

// A missing widget counts as hidden, so EXPECT_FALSE(shown(...)) alone doesn't prove that the
// widget exists. The scene file test at the end checks those names.
bool shown(const pf::Elem* parent, const char* name) {
  pf::Elem* e = parent ? parent->find(name) : nullptr;
  return e && e->visible();
}

// Fixture for a stage with a menu hub, a recording side panel and, after build(), an overlay.
// Tests first write the room, then build, then call the overlay directly or go through the roster
// and wait for its notices.
class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    st::useAppResources();
    menu.reset(new probe::MenuStage);
    panel.reset(new RoomPanel);
  }
  void TearDown() override {
    // The overlay belongs to the hub's tree, so its pointer is dropped before the stage goes. The
    // panel is destroyed while the roster still holds its registration, and the roster is reset
    // last.
    overlay = nullptr;
    panel.reset();
    menu.reset();
    roster()->resetForTest();
  }
  // Builds the overlay over the room as it stands, as the side panel does.
  BattleRoomLayer* build(bool attach = true) {
    // A test may build several times to see the overlay start from a changed room. The previous
    // overlay leaves the hub first, so one overlay at a time hangs there.
    if (overlay) overlay->removeFromParent();
    overlay = BattleRoomLayer::create();
    if (!overlay) return nullptr;
    menu->hub()->addChild(overlay, 1);
    // The panel gets its overlay even with attach false; then just the overlay's own link to the
    // panel is left out.
    panel->attach(overlay);
    if (attach) overlay->setYVLayer(panel.get());
    return overlay;
  }
  // Counts seats by what their items show, independently of justPlayer(), so the two can be
  // compared. An item without a user is an empty seat and isn't counted.
  int playerItems() const {
    int n = 0;
    for (int i = 0; i < 4; ++i)
      if (overlay->seatItem(i) && overlay->seatUserId(i) != 0) ++n;
    return n;
  }
  int topItems() const {
    int n = 0;
    // The bar also holds fixed children such as its background; a child that contains
    // Text_N_Player is a player's item.
    for (pf::Elem* c : overlay->topPanel()->children())
      if (c->find("Text_N_Player")) ++n;
    return n;
  }
  // Runs one update by hand, with one second as its step, so that pings and the clock move when
  // the test says so. The play time counts up by one per call.
  void tick() { overlay->updateUser(1.0f); }

  std::unique_ptr<probe::MenuStage> menu;
  std::unique_ptr<RoomPanel> panel;
  // Not owned: the hub's tree holds the overlay, and TearDown sets this to null.
  BattleRoomLayer* overlay = nullptr;
  pf::LogTap tap;
};

// --- seats ---------------------------------------------------------------------------------------------------

TEST_F(OverlayTest, SeatCountFollowsTheRoomWithinFourSeats) {
  // Counts from 1 to 4 stand as they are, zero and below fall back to 2 seats, and anything larger
  // is cut to 4: -1 gives 2, 1000 gives 4.
  struct Case {
    int players, seats;
  } cases[] = {{2, 2}, {4, 4}, {1, 1}, {0, 2}, {5, 4}, {-1, 2}, {1000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.players);
    setRoom(c.players, -1);
    ASSERT_TRUE(build());
    EXPECT_EQ(overlay->seatCount(), c.seats);
    for (int i = 0; i < 4; ++i) {
      // Indexes at or past the seat count must give null rather than a leftover or hidden item.
      // For 2 seats, 0 and 1 exist while 2 and 3 don't.
      EXPECT_EQ(overlay->seatItem(i) != nullptr, i < c.seats) << i;
      EXPECT_EQ(overlay->seatBackground(i) != nullptr, i < c.seats) << i;
    }
    // The separator sits 20 below the last seat item.
    ASSERT_TRUE(overlay->separator());
    EXPECT_FLOAT_EQ(overlay->separator()->position().y, overlay->seatItem(c.seats - 1)->position().y - 20);
    // Items stack from the top of the list, 10 apart.
    float H = overlay->seatView()->innerSize().height;
    float h = overlay->seatItem(0)->contentSize().height;
    for (int i = 0; i < c.seats; ++i) {
      EXPECT_FLOAT_EQ(overlay->seatItem(i)->position().x, 40);
      // An item is placed by its bottom edge, so H - h puts seat 0 flush with the top and seat 2
      // lands at H - h - 2 * (h + 10). Backgrounds are placed by their middle, hence the extra h /
      // 2 below.
      EXPECT_FLOAT_EQ(overlay->seatItem(i)->position().y, H - h - (h + 10) * i);
      EXPECT_FLOAT_EQ(overlay->seatBackground(i)->position().y, overlay->seatItem(i)->position().y + h / 2);
    }
  }
}

TEST_F(OverlayTest, APlayerIsShownOnceWhateverTheWidthOfItsId) {
  setRoom(4, -1);
  ASSERT_TRUE(build());
  // The three ids cover a plain one, one past the signed 32-bit range and one whose low 32 bits
  // are all zero. An overlay that compared ids cut to 32 bits would take 1 << 33 for user 0, that
  // is, for an empty seat.
  for (uint64_t id : {uint64_t(77), (uint64_t(1) << 31) + 5, uint64_t(1) << 33}) {
    SCOPED_TRACE(id);
    seat(1, player(id, "p" + std::to_string(id)));
    __EMU_PLAYER* live = &roster()->getRoom()->seats[1];
    overlay->addPlayer(live, 1);
    pf::Elem* first = overlay->seatItem(1);
    EXPECT_EQ(justPlayer(), 1);
    // The same notice again must leave the item in place: same pointer, no second top bar item,
    // count still 1.
    overlay->addPlayer(live, 1);
    EXPECT_EQ(overlay->seatItem(1), first);
    EXPECT_EQ(justPlayer(), 1);
    EXPECT_EQ(topItems(), 1);
    // The tag holds just the low 32 bits: 77 stays 77, (1 << 31) + 5 becomes -2147483643 and 1 <<
    // 33 becomes 0. It can't identify a user; the full id from seatUserId can.
    EXPECT_EQ(first->tag(), static_cast<int>(static_cast<uint32_t>(id)));
    EXPECT_EQ(first->name(), "p" + std::to_string(id));
    // The room is emptied before the overlay is told, so the overlay finds the seat free when it
    // handles the release.
    seatState(1, 0);
    overlay->delPlayer(1);
    EXPECT_EQ(justPlayer(), 0);
    EXPECT_EQ(topItems(), 0);
  }
}

TEST_F(OverlayTest, TheCountFollowsThePlayerItemsOnly) {
  setRoom(4, 0);
  seat(0, player(kMe, "me"));
  ASSERT_TRUE(build());
  // Building the overlay already counted the player in seat 0, without any notice.
  EXPECT_EQ(justPlayer(), 1);
  // A closed seat that never showed a player.
  seatState(3, 3);
  // Releasing a seat whose item showed nobody must not lower the count, or it would drop to 0
  // while seat 0 is still taken.
  overlay->delPlayer(3);
  EXPECT_EQ(justPlayer(), 1);
  // Seat 0 reported again with someone else, without a release in between.
  seat(0, player(55, "other"));
  // The replacement has to take the old player out of the count and the top bar before adding the
  // new one. Adding alone would give 2 for a single occupied seat.
  overlay->addPlayer(&roster()->getRoom()->seats[0], 0);
  EXPECT_EQ(justPlayer(), 1);
  EXPECT_EQ(topItems(), 1);
  EXPECT_EQ(overlay->seatItem(0)->name(), "other");
  // A notice for a seat that emptied before it ran shows nothing.
  seatState(2, 0);
  overlay->addPlayer(&roster()->getRoom()->seats[2], 2);
  // The seat was emptied in the room before the call, so its id is 0 and the overlay refuses it
  // with the log line checked next.
  EXPECT_EQ(overlay->seatUserId(2), 0u);
  EXPECT_TRUE(tap.contains("BattleRoomLayer::addPlayer seat 2 holds no player"));
  // Seats out of range are dropped with a log line.
  overlay->addPlayer(&roster()->getRoom()->seats[0], 7);
  // One step outside either end: the valid seats of this room are 0 to 3. The count must survive
  // both calls.
  overlay->delPlayer(-1);
  overlay->delPlayer(4);
  EXPECT_EQ(justPlayer(), 1);
  EXPECT_TRUE(tap.contains("BattleRoomLayer::delPlayer seat 4"));
  EXPECT_TRUE(tap.contains("BattleRoomLayer::addPlayer bad seat 7"));
  // A new overlay starts from the items it shows itself.
  ASSERT_TRUE(build());
  // The count restarts with each overlay. Carried over from the previous one, it would read 2 here
  // for one seated player.
  EXPECT_EQ(justPlayer(), 1);
  seatState(0, 0);
  ASSERT_TRUE(build());
  EXPECT_EQ(justPlayer(), 0);
}

// Building reads the room as it stands, so players seated earlier appear without notices. Their
// notices may still arrive afterwards and must then change nothing.
TEST_F(OverlayTest, ASeatedUsersOverlayShowsEveryOccupiedSeatAndLaterNoticesAddNothing) {
  setRoom(4, 1);
  seat(1, player(kMe, "me"));
  seat(3, player(9, "nine"));
  ASSERT_TRUE(build());
  // Three separate views of the same fact: the seat items, the running count and the top bar.
  EXPECT_EQ(playerItems(), 2);
  EXPECT_EQ(justPlayer(), 2);
  EXPECT_EQ(topItems(), 2);
  overlay->addPlayer(&roster()->getRoom()->seats[1], 1);
  overlay->addPlayer(&roster()->getRoom()->seats[3], 3);
  EXPECT_EQ(justPlayer(), 2);
  EXPECT_EQ(topItems(), 2);
  // Own item: stand up, no vote, no block box; the other's: vote and block box.
  pf::Elem* mine = overlay->seatItem(1);
  pf::Elem* other = overlay->seatItem(3);
  // Fresh items show their pings before the first tick.
  EXPECT_EQ(textOf(other, "text_user_ping"), "40ms");
  EXPECT_TRUE(shown(other, "text_user_ping"));
  // The viewer sits in seat 1, so that item offers standing up, while seat 3 offers a vote. The
  // two frame pictures, Image_mself and Image__others, follow the same split.
  EXPECT_TRUE(shown(mine, "Button_playerToS"));
  EXPECT_FALSE(shown(mine, "Button_playerVote"));
  EXPECT_FALSE(shown(mine, "cb_shield"));
  EXPECT_TRUE(shown(mine, "Image_mself"));
  EXPECT_FALSE(shown(other, "Button_playerToS"));
  EXPECT_TRUE(shown(other, "Button_playerVote"));
  EXPECT_TRUE(shown(other, "Image__others"));
  // A seated user's overlay starts without the panel and without the spectator button.
  EXPECT_FALSE(overlay->isExpanded());
  EXPECT_FALSE(shown(overlay->rootNode(), "Sprite_spectator_icon"));
}

TEST_F(OverlayTest, PingsAreClampedAndColouredAndAFreshTopItemShowsItsPingAtOnce) {
  setRoom(2, 0);
  seat(0, player(kMe, "me", 79));
  ASSERT_TRUE(build());
  pf::Elem* top = overlay->topItem(0);
  ASSERT_TRUE(top);
  auto* ping = dynamic_cast<Caption*>(top->find("Text_top_ping"));
  auto* name = dynamic_cast<Caption*>(top->find("Text_top_name"));
  pf::Elem* device = top->find("Sprite_insert_device");
  ASSERT_TRUE(ping && name && device);
  // Checked before any tick: a new top item would otherwise stay without a ping until the next
  // update.
  EXPECT_EQ(ping->text(), "79ms");
  EXPECT_EQ(ping->textColor(), pf::Color4B(0, 255, 0, 255));
  // The item is laid out from left to right with gaps of 20: name, ping, device icon. Name and
  // ping are placed by their left edge, the icon by its middle, which is why half its width is
  // added.
  EXPECT_FLOAT_EQ(ping->position().x, name->position().x + name->contentSize().width + 20);
  EXPECT_FLOAT_EQ(device->position().x, ping->position().x + ping->contentSize().width + 20 + device->contentSize().width / 2);

  // The cases sit on both sides of each limit: up to 79 is green, 80 to 120 yellow, from 121 red.
  // The value is clamped to 0..9999 first, so INT32_MIN shows "0ms" in green and INT32_MAX
  // "9999ms" in red.
  struct Case {
    int ping;
    const char* text;
    pf::Color4B colour;
  } cases[] = {{79, "79ms", {0, 255, 0, 255}},       {80, "80ms", {255, 255, 0, 255}},
               {120, "120ms", {255, 255, 0, 255}},   {121, "121ms", {255, 0, 0, 255}},
               {-5, "0ms", {0, 255, 0, 255}},        {12000, "9999ms", {255, 0, 0, 255}},
               {INT32_MIN, "0ms", {0, 255, 0, 255}}, {INT32_MAX, "9999ms", {255, 0, 0, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ping);
    {
      std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
      roster()->getRoom()->seats[0].ping = c.ping;
    }
    // Changing the ping in the room sends no notice; the tick is what carries it to the top bar
    // and to the seat list.
    tick();
    EXPECT_EQ(ping->text(), c.text);
    EXPECT_EQ(ping->textColor(), c.colour);
    EXPECT_EQ(textOf(overlay->seatItem(0), "text_user_ping"), c.text);
    // The device icon keeps clear of a ping whose width the tick changed.
    EXPECT_FLOAT_EQ(device->position().x,
                    ping->position().x + ping->contentSize().width + 20 + device->contentSize().width / 2);
  }
}

TEST_F(OverlayTest, TopBarItemsLineUpFromTheRightEdge) {
  // Mode 1 shows the versus text and reserves 210 for it at the right end of the bar; mode 0 has
  // neither.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    setRoom(4, 0, 0, mode);
    seat(0, player(kMe, "me"));
    seat(2, player(3, "third player"));
    seat(3, player(4, "fourth"));
    ASSERT_TRUE(build());
    auto widthOf = [](pf::Elem* item) {
      pf::Elem* back = item->find("Sprite_1p");
      // An item is as wide as its stretched background picture, so the width on screen is the
      // content width times the horizontal scale.
      return back->contentSize().width * back->scaleX();
    };
    const float reserve = mode == 1 ? 210 : 0;
    pf::Elem* t3 = overlay->topItem(3);
    pf::Elem* t2 = overlay->topItem(2);
    pf::Elem* t0 = overlay->topItem(0);
    ASSERT_TRUE(t3 && t2 && t0);
    // Items are placed from the highest seat down, each against the left edge of the one before.
    // Seat 1 is empty and leaves no gap: seat 2 touches seat 3, and seat 0 touches seat 2.
    EXPECT_FLOAT_EQ(t3->position().x, 1280 - widthOf(t3) - reserve);
    EXPECT_FLOAT_EQ(t2->position().x, t3->position().x - widthOf(t2));
    EXPECT_FLOAT_EQ(t0->position().x, t2->position().x - widthOf(t0));
    auto* back = dynamic_cast<pf::ui::Picture*>(overlay->topPanel()->find("Image_1"));
    ASSERT_TRUE(back);
    // The background spans the items shown plus the reserve, so an empty seat adds nothing to it.
    EXPECT_FLOAT_EQ(back->contentSize().width, reserve + widthOf(t3) + widthOf(t2) + widthOf(t0));
    // Labels count from one, so seat index 2 shows "P3".
    EXPECT_EQ(textOf(t2, "Text_N_Player"), "P3");
    // Four seats: names are cut to 8 units.
    EXPECT_EQ(textOf(t2, "Text_top_name"), "third pl..");
    EXPECT_EQ(shown(overlay->topPanel(), "Text_vsdoc"), mode != 0);
    // setRoom doesn't clear seats, so they are freed here for the next mode.
    for (int i = 0; i < 4; ++i) seatState(i, 0);
  }
}

// An ASCII character takes one unit, a longer UTF-8 character two. Characters are taken whole
// until the width is reached, then ".." is added, even if nothing was left out: "abcdefghij" at 10
// gets it, "abc" doesn't. The last character may overshoot: "a一二三四五" is 11 units and is kept
// entire.
TEST(RoomTextTest, NamesAreCutOnWholeCharacters) {
  // The last three rows are broken UTF-8. A sequence cut short or a stray continuation byte is
  // taken byte by byte and must not read past the end: "\x80\x80\x80" at width 2 keeps two bytes
  // and drops the third.
  struct Case {
    const char* text;
    int width;
    const char* want;
  } cases[] = {
      {"abcdefghijk", 10, "abcdefghij.."},
      {"abcdefghij", 10, "abcdefghij.."},
      {"abc", 10, "abc"},
      {"", 10, ""},
      {"一二三四五", 10, "一二三四五.."},
      {"一二三四五六", 10, "一二三四五.."},
      {"a一二三四五", 10, "a一二三四五.."},
      {"ééééé", 10, "ééééé.."},
      {"éééééé", 10, "ééééé.."},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 10,
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80.."},
      {"abc\xE4", 10, "abc\xE4"},
      {"abcdefghi\xE4\xB8", 10, "abcdefghi\xE4.."},
      {"\x80\x80\x80", 2, "\x80\x80.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringForLenght(c.text, c.width), c.want);
  }
}

TEST_F(OverlayTest, TitlesVipTypesAndAvatars) {
  setRoom(2, -1);
  ASSERT_TRUE(build());
  // Titles map to a level that indexes the colour table. An unknown title gives 0, the same as the
  // lowest title, so the lookup never leaves the table for it.
  EXPECT_EQ(overlay->getLeveFromTitle("巡山将"), 3);
  EXPECT_EQ(overlay->getLeveFromTitle("小猴"), 0);
  EXPECT_EQ(overlay->getLeveFromTitle("nobody"), 0);
  EXPECT_EQ(overlay->getLeveFromTitle("金角大王"), 7);
  const pf::Color3B c3 = BattleRoomLayer::LevelTitleColourTable[3];
  EXPECT_EQ(c3, pf::Color3B(244, 153, 158));

  // A non-zero svip wins and is returned as it is; vip alone gives 100, and neither gives -1. The
  // 255 row shows that the byte is widened without a sign, or it would come out as -1 and read as
  // no membership.
  struct Vip {
    uint8_t vip, svip;
    int want;
  } vips[] = {{1, 3, 3}, {1, 0, 100}, {0, 0, -1}, {0, 255, 255}};
  for (const Vip& v : vips) {
    __EMU_PLAYER p;
    p.vip = v.vip;
    p.svip = v.svip;
    EXPECT_EQ(overlay->getVipType(&p), v.want);
  }

  __EMU_PLAYER p = player(5, "five");
  p.title = "巡山将";
  p.userIcon = "system2";
  seat(0, p);
  overlay->addPlayer(&roster()->getRoom()->seats[0], 0);
  tick();
  auto* title = dynamic_cast<Caption*>(overlay->seatItem(0)->find("Text_title"));
  ASSERT_TRUE(title);
  // The title has level 3, so its text takes entry 3 of the colour table, the value checked above.
  EXPECT_EQ(title->textColor(), pf::Color4B(244, 153, 158, 255));
  // A local avatar fills the item's frame; the chat reads it by the user's name.
  auto* icon = dynamic_cast<pf::Pic*>(overlay->seatItem(0)->find("sp_user_icon"));
  ASSERT_TRUE(icon && icon->texture());
  pf::Tex* frame = pf::TexCache::shared().get("user_icon_bg_2.png");
  ASSERT_TRUE(frame);
  // The avatar is scaled to the frame, whatever its own size. The generated system pictures are
  // 112 wide and the frame 56, which makes a scale of 0.5.
  EXPECT_FLOAT_EQ(icon->contentSize().width * icon->scaleX(), frame->contentSize().width);
  EXPECT_EQ(overlay->getUserIconTexture2d("five"), icon->texture());
  // A name that no item shows gives null, so a caller has to be ready for a missing picture.
  EXPECT_EQ(overlay->getUserIconTexture2d("nobody"), nullptr);
  // A download address is kept on the sprite for the fetch; a path out of the folder is refused.
  p = player(6, "six");
  p.userIcon = "http://127.0.0.1:1/a.png";
  seat(1, p);
  overlay->addPlayer(&roster()->getRoom()->seats[1], 1);
  auto* remote = dynamic_cast<pf::Pic*>(overlay->seatItem(1)->find("sp_user_icon"));
  ASSERT_TRUE(remote);
  // The address stays with the sprite as its user text, so a picture that arrives later can be
  // matched to the sprite that asked for it. The test checks this text and waits for no download.
  EXPECT_EQ(remote->userText(), "http://127.0.0.1:1/a.png");
}

// --- the panel, its tabs and the menu hub ---------------------------------------------------------------------

TEST_F(OverlayTest, ASpectatorsPanelSlidesInAndAStrayTouchClosesItLeavingAPromptAlone) {
  // Own seat -1 makes the viewer a spectator, whose overlay starts with the panel open. A seated
  // viewer's starts closed.
  setRoom(2, -1);
  pf::ui::PushButton* left = panel->addMenuItem(0, menu->hub());
  pf::ui::PushButton* right = panel->addMenuItem(1, menu->hub());
  ASSERT_TRUE(build());
  EXPECT_TRUE(overlay->isExpanded());
  // The panel slides over several frames; 40 steps are enough for it to arrive. Its position and
  // the faded widgets are checked after that.
  pf::Loop::get().step(40);
  EXPECT_FLOAT_EQ(overlay->leftPanel()->position().x, 0);
  EXPECT_TRUE(shown(overlay->rootNode(), "Sprite_spectator_icon"));
  // What the open panel covers fades out, or it would show through: the icon and the side menu's left column.
  EXPECT_EQ(overlay->rootNode()->find("Sprite_spectator_icon")->opacity(), 0);
  EXPECT_EQ(left->opacity(), 0);
  EXPECT_EQ(right->opacity(), 255);
  // While the panel is open the hub has no main menu; the last check of this test sees it come
  // back.
  EXPECT_EQ(menu->hub()->m_mainMenu, nullptr);

  // A prompt on screen (the game paused under it), then a tap beside the panel.
  bool confirmed = false;
  menu->hub()->showDialog(0, "keep me", [&] { confirmed = true; });
  ASSERT_TRUE(menu->hub()->m_prompt);
  menu->hub()->setPause(1);
  PromptLayer* prompt = menu->hub()->m_prompt;
  // The prompt's backdrop takes real touches; the overlay's own listener sees what no widget took.
  overlay->onTouchBegan(nullptr, nullptr);
  pf::Loop::get().step(40);
  EXPECT_FALSE(overlay->isExpanded());
  // A closed panel is parked its full width plus 100 to the left of the screen, so no edge of it
  // stays visible.
  EXPECT_FLOAT_EQ(overlay->leftPanel()->position().x, -100 - overlay->leftPanel()->contentSize().width);
  EXPECT_EQ(overlay->rootNode()->find("Sprite_spectator_icon")->opacity(), 255);
  EXPECT_EQ(left->opacity(), 255);
  // The same pointer shows that the prompt was kept and not closed and rebuilt. The pause must
  // also hold and the prompt's callback must not have run.
  EXPECT_EQ(menu->hub()->m_prompt, prompt);
  EXPECT_EQ(menu->promptText(), "keep me");
  EXPECT_EQ(menu->hub()->m_isPause, 1);
  EXPECT_FALSE(confirmed);
  // Opening again keeps it too.
  overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);
  // The same handler opens and closes, depending on the current state; the panel was closed just
  // before, so this call opens it.
  EXPECT_TRUE(overlay->isExpanded());
  EXPECT_EQ(menu->hub()->m_prompt, prompt);
  // Only touch ended toggles.
  overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Began);
  EXPECT_TRUE(overlay->isExpanded());
  // Without a prompt, a tap beside the panel closes it and brings the main menu back.
  menu->hub()->closeDialog();
  // Lets the reopened panel finish its slide, so the tap at x 1200 lands beside a panel that is
  // fully in place.
  pf::Loop::get().step(40);
  pf::Touches::shared().down(1, pf::Vec2(1200, 300));
  pf::Touches::shared().up(1, pf::Vec2(1200, 300));
  pf::Loop::get().step(2);
  EXPECT_FALSE(overlay->isExpanded());
  EXPECT_NE(menu->hub()->m_mainMenu, nullptr);
}

TEST_F(OverlayTest, TabsSwitchTheListsAndTheBarrageBoxTurnsTheBarrageOff) {
  setRoom(2, -1);
  ASSERT_TRUE(build());
  // Taps go by where a widget is on screen, so the panel has to be fully in before its tabs can be
  // hit.
  pf::Loop::get().step(40);
  pf::Elem* left = overlay->leftPanel();
  auto* seats = dynamic_cast<PushButton*>(left->find("Button_spectator"));
  auto* chat = dynamic_cast<PushButton*>(left->find("Button_chat"));
  auto* barrage = dynamic_cast<Toggle*>(left->find("cb_tap"));
  ASSERT_TRUE(seats && chat && barrage);
  EXPECT_TRUE(seats->selected());
  EXPECT_TRUE(overlay->seatView()->visible());
  EXPECT_FALSE(overlay->chatView()->visible());
  pf::Touches::shared().tap(chat);
  EXPECT_TRUE(chat->selected());
  EXPECT_FALSE(seats->selected());
  EXPECT_FALSE(overlay->seatView()->visible());
  EXPECT_TRUE(overlay->chatView()->visible());
  // The same switch as a tap on the tab, made by widget name. An unknown name, as in the next
  // call, leaves the current list showing.
  overlay->setMenuTypeButton("Button_spectator");
  EXPECT_TRUE(seats->selected());
  EXPECT_TRUE(overlay->seatView()->visible());
  overlay->setMenuTypeButton("nothing");
  EXPECT_TRUE(overlay->seatView()->visible());
  // Checking the box turns the barrage off, unchecking turns it on.
  pf::Touches::shared().tap(barrage);
  // The first tap checks the box and the second unchecks it. The panel is given the opposite of
  // the box's state, hence false and then true below.
  pf::Touches::shared().tap(barrage);
  EXPECT_EQ(panel->barrage, (std::vector<bool>{false, true}));
  // Tapping the open panel's own background does not close it.
  pf::Touches::shared().tap(left);
  EXPECT_TRUE(overlay->isExpanded());
}

// Goes through four kinds of viewer, each once on a fresh overlay and once after a release. The
// buttons depend on seat state, own seat and leadership together, so no refresh may undo what
// another one decided.
TEST_F(OverlayTest, JoinButtonsShowOnOpenSeatsToSpectatorsOnly) {
  // seat states: 0 open, 1 someone else, 3 closed; viewers: leader or not, seated (own seat 1) or watching.
  struct Viewer {
    const char* what;
    int ownSeat;
    bool leader;
  } viewers[] = {{"watching", -1, false}, {"watching leader", -1, true}, {"seated", 1, false}, {"seated leader", 1, true}};
  for (const Viewer& v : viewers) {
    for (int order = 0; order < 2; ++order) {
      SCOPED_TRACE(std::string(v.what) + (order ? " after a release" : " at start"));
      // Leader id 0 matches nobody, so the viewer is not the leader in that case.
      setRoom(4, v.ownSeat, v.leader ? int64_t(kMe) : 0);
      seatState(0, 0);
      seatState(2, 3);
      seat(3, player(77, "seven"));
      // Seat 1 is the viewer's own or explicitly empty, so that no player from the previous round
      // is left in it.
      if (v.ownSeat == 1) seat(1, player(kMe, "me"));
      else seatState(1, 0);
      ASSERT_TRUE(build());
      if (order == 1) {
        // A release runs both refreshes again, in the other order.
        overlay->delPlayer(0);
        overlay->resetEmptyPlayerType();
      }
      const bool watching = v.ownSeat < 0;
      // Joining needs an open seat and a viewer without one. The closed seat 2 refuses even a
      // watching leader until it is opened again.
      EXPECT_EQ(shown(overlay->seatItem(0), "Button_empty_join"), watching);
      EXPECT_FALSE(shown(overlay->seatItem(2), "Button_empty_join"));
      // Closing an open seat is for a seated leader: a watching leader gets the join button there
      // instead. Opening a closed seat is for any leader, seated or not, since nothing competes
      // for that place.
      EXPECT_EQ(shown(overlay->seatItem(0), "Button_turnoff"), v.leader && !watching);
      EXPECT_EQ(shown(overlay->seatItem(2), "Button_turnon"), v.leader);
      EXPECT_FALSE(shown(overlay->seatItem(0), "Button_turnon"));
      // Vote buttons: hidden for a spectator who is not the leader, and such a user has no pad.
      EXPECT_EQ(shown(overlay->seatItem(3), "Button_playerVote"), !watching || v.leader);
      EXPECT_EQ(shown(overlay->rootNode(), "Sprite_spectator_icon"), watching && !v.leader);
      for (int i = 0; i < 4; ++i) seatState(i, 0);
    }
  }
}

// --- spectators, counts, clocks ------------------------------------------------------------------------------

TEST_F(OverlayTest, SpectatorsStackBelowTheSeatsAndTheCountFollows) {
  setRoom(2, 0);
  seat(0, player(kMe, "me"));
  ASSERT_TRUE(build());
  auto* count = overlay->spectatorNumText();
  ASSERT_TRUE(count);
  EXPECT_EQ(count->text(), "(0/10人)");
  const float H0 = overlay->seatView()->innerSize().height;
  std::vector<__EMU_PLAYER> watchers;
  // The vector is filled completely before an element's address is passed on, since growing it
  // later could move the players.
  for (int i = 0; i < 11; ++i) watchers.push_back(player(500 + i, "w" + std::to_string(i)));
  for (int i = 0; i < 10; ++i) overlay->addSspectator(&watchers[i]);
  EXPECT_EQ(count->text(), "(10/10人)");
  // The capacity in the text is for display and doesn't limit the list: an eleventh watcher is
  // added and the text reads 11/10.
  overlay->addSspectator(&watchers[10]);
  EXPECT_EQ(count->text(), "(11/10人)");
  overlay->addSspectator(&watchers[3]);
  // Watcher 3 was added twice and is listed once: a spectator is recognised by its id.
  EXPECT_EQ(overlay->spectators().size(), 11u);
  // Layout: the list grows to fit; spectator i's top at B - (h + 10) * (seats + i) - 30.
  const float h = overlay->spectators()[0].item->contentSize().height;
  // Room for 2 seats and 11 watchers at h + 10 each, plus 40. The list takes the larger of this
  // and its starting height, so a short list keeps the size it had.
  const float need = 40 + (h + 10) * (2 + 11);
  const float B = std::max(H0, need);
  EXPECT_FLOAT_EQ(overlay->seatView()->innerSize().height, B);
  for (size_t i = 0; i < overlay->spectators().size(); ++i) {
    pf::Elem* item = overlay->spectators()[i].item;
    // Spectators are placed by their top edge. With two seats, seat 1 ends 2h + 10 below the top,
    // the separator lies at 2h + 30 and the first watcher starts at 2h + 50, which leaves 20 on
    // either side of the separator.
    EXPECT_FLOAT_EQ(item->position().y, B - (h + 10) * (2 + i) - 30) << i;
    EXPECT_FLOAT_EQ(item->position().x, 40);
  }
  // The panel's head count covers everyone in the room: the one seated player and the eleven
  // watchers.
  EXPECT_EQ(panel->heads.back(), 1 + 11);
  // Leaving: the item goes, the list keeps its height, the count follows.
  overlay->delSpectator(503);
  EXPECT_EQ(overlay->spectators().size(), 10u);
  EXPECT_EQ(count->text(), "(10/10人)");
  EXPECT_FLOAT_EQ(overlay->seatView()->innerSize().height, B);
  overlay->delSpectator(999);  // nobody: nothing changes
  EXPECT_EQ(overlay->spectators().size(), 10u);
  // Clearing refreshes the count and the panel's head count.
  overlay->clearSpectators();
  EXPECT_EQ(overlay->spectators().size(), 0u);
  EXPECT_EQ(count->text(), "(0/10人)");
  // With the watchers gone, just the seated player is left in the head count.
  EXPECT_EQ(panel->heads.back(), justPlayer());
  // Rooms of mode 2 and 3 show no capacity.
  setRoom(2, 0, 0, 2);
  ASSERT_TRUE(build());
  // The new overlay starts with an empty list; the three added here show as a bare number in this
  // mode.
  for (int i = 0; i < 3; ++i) overlay->addSspectator(&watchers[i]);
  EXPECT_EQ(overlay->spectatorNumText()->text(), "(3人)");
}

TEST_F(OverlayTest, WideIdsLeaveThroughTheRoster) {
  setRoom(2, 0);
  seat(0, player(kMe, "me"));
  ASSERT_TRUE(build());
  // The second id has zero in its low 32 bits, so a removal that compared shortened ids would miss
  // it or hit the wrong user.
  for (uint64_t id : {(uint64_t(1) << 31) + 7, uint64_t(1) << 40}) {
    SCOPED_TRACE(id);
    // The roster takes over the allocated player; the test doesn't delete it.
    auto* w = new __EMU_PLAYER(player(id, "wide"));
    ASSERT_TRUE(roster()->addSpectator(w));
    // The roster's notice is run later by the UI loop, so the test waits for the overlay to change
    // instead of checking right after the call.
    ASSERT_TRUE(st::waitFor([&] { return overlay->spectators().size() == 1; }));
    EXPECT_EQ(overlay->spectatorNumText()->text(), "(1/10人)");
    EXPECT_EQ(roster()->delSpectator(id), 0);
    ASSERT_TRUE(st::waitFor([&] { return overlay->spectators().empty(); }));
    EXPECT_EQ(overlay->spectatorNumText()->text(), "(0/10人)");
  }
}

TEST_F(OverlayTest, TheTopTextShowsTheScoreOrTheRunningPlayTime) {
  // The last argument, game type 0, makes the text show the score; type 1, used further down,
  // makes it show the play time.
  setRoom(2, 0, 0, 1, 0);
  {
    std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
    roster()->getRoom()->seats[0].wincount = 3;
    roster()->getRoom()->seats[1].wincount = 12;
  }
  ASSERT_TRUE(build());
  tick();
  // Wins of seat 0, a colon, then wins of seat 1, with no padding.
  EXPECT_EQ(overlay->vsText()->text(), "3:12");

  // The first tick shows the game time plus one second, so the cases start just before a carry:
  // 3599 gives 01:00:00, and 3724 gives 3725 s, which is 1 h, 2 min and 5 s. Zero or a negative
  // time means the clock isn't running, and the tick leaves the text alone.
  struct Case {
    int gameTime;
    std::vector<std::string> ticks;
  } cases[] = {{3599, {"01:00:00", "01:00:01"}},
               {59 - 1, {"00:00:59", "00:01:00"}},
               {36000 - 1, {"10:00:00", "10:00:01"}},
               {3724, {"01:02:05"}},
               {0, {"start", "start"}},
               {-5, {"start", "start"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gameTime);
    setRoom(2, 0, 0, 1, 1);
    {
      std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
      roster()->getRoom()->gameTime = c.gameTime;
    }
    ASSERT_TRUE(build());
    // The overlay opens on the room's game time; the first tick counts from there.
    if (c.gameTime == 3599) { EXPECT_EQ(overlay->vsText()->text(), "00:59:59"); }
    // A marker text: if it is still there after a tick, the tick wrote nothing.
    overlay->setTimeOrVsType("start");
    for (const std::string& want : c.ticks) {
      tick();
      EXPECT_EQ(overlay->vsText()->text(), want);
    }
  }
  // The counter never goes back when the game time drops.
  {
    std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
    roster()->getRoom()->gameTime = 10;
  }
  ASSERT_TRUE(build());
  // From 10 the two ticks bring the counter to 11 and 12. After the drop to 5 the next tick must
  // go on to 13; restarting from the room's value would show 00:00:06.
  tick();
  tick();
  {
    std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
    roster()->getRoom()->gameTime = 5;
  }
  tick();
  EXPECT_EQ(overlay->vsText()->text(), "00:00:13");
}

TEST_F(OverlayTest, BlockBoxesBlockChatAndRememberTheUser) {
  setRoom(2, 0);
  seat(0, player(kMe, "me"));
  seat(1, player(2, "Ann"));
  ASSERT_TRUE(build());
  pf::Loop::get().step(2);
  // A seated viewer's panel starts closed, so it is opened, and given time to slide in, before the
  // box can be tapped.
  overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);
  pf::Loop::get().step(40);
  auto* box = dynamic_cast<Toggle*>(overlay->seatItem(1)->find("cb_shield"));
  ASSERT_TRUE(box && box->visible());
  EXPECT_FALSE(box->selected());
  pf::Touches::shared().tap(box);
  EXPECT_TRUE(box->selected());
  ASSERT_EQ(panel->shields.size(), 1u);
  // The block is passed to the panel by user name, not by id or seat. That is why it outlives the
  // item and finds Ann again wherever she appears.
  EXPECT_EQ(panel->shields[0], std::make_pair(true, std::string("Ann")));
  EXPECT_EQ(panel->getShileldType("Ann"), 1);
  EXPECT_EQ(menu->toastTexts(), std::vector<std::string>{"已屏蔽对用户的消息"});
  // Ann stands up and comes back as a spectator: her new item starts checked.
  seatState(1, 0);
  overlay->delPlayer(1);
  __EMU_PLAYER ann = player(2, "Ann");
  // The new item is built from scratch and takes its checked state from what the panel remembers
  // for "Ann".
  overlay->addSspectator(&ann);
  pf::Elem* item = overlay->spectators().back().item;
  auto* again = dynamic_cast<Toggle*>(item->find("cb_shield"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->selected());
  // A spectator's item uses the same scene as a seated player's, with the ping and the stand-up
  // button hidden.
  EXPECT_FALSE(shown(item, "text_user_ping"));
  EXPECT_FALSE(shown(item, "Button_playerToS"));
  pf::Loop::get().step(2);
  pf::Touches::shared().tap(again);
  EXPECT_FALSE(again->selected());
  EXPECT_EQ(panel->shields.back(), std::make_pair(false, std::string("Ann")));
  EXPECT_EQ(panel->getShileldType("Ann"), 0);
  // Unblocking shows no message, so the toast from the block is still the only one.
  EXPECT_EQ(menu->toastTexts().size(), 1u);
}

// --- the roster's notices ------------------------------------------------------------------------------------

TEST_F(OverlayTest, RosterNoticesKeepTheOverlayInStepWithTheRoom) {
  setRoom(4, -1);
  ASSERT_TRUE(build());
  for (int s = 0; s < 4; ++s) {
    {
      std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
      roster()->getRoom()->seats[s] = player(10 + s, "p" + std::to_string(s));
    }
    // The seat is written under the lock and the notice sent after the lock is released. The
    // notice carries only the seat number, so the room must already hold the player by then.
    roster()->addPlayer(s);
  }
  ASSERT_TRUE(st::waitFor([&] { return justPlayer() == 4; }));
  EXPECT_EQ(topItems(), 4);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(overlay->seatItem(s)->name(), "p" + std::to_string(s));
  // A seated player stands up and watches; a spectator takes the free seat.
  ASSERT_EQ(roster()->Player2Spect(2, 12), 0);
  // Seat 2 holds user 12, from 10 + s. Standing up takes two changes in the overlay, an item gone
  // from the seats and one added below, so the wait asks for both at once.
  ASSERT_TRUE(st::waitFor([&] { return overlay->spectators().size() == 1 && justPlayer() == 3; }));
  EXPECT_EQ(overlay->seatUserId(2), 0u);
  EXPECT_EQ(overlay->topItem(2), nullptr);
  ASSERT_EQ(roster()->Spect2Player(2, 12), 0);
  // The move back in one wait: the watcher's item goes and the seat's returns, with the same user
  // id as before.
  ASSERT_TRUE(st::waitFor([&] { return overlay->spectators().empty() && justPlayer() == 4; }));
  EXPECT_EQ(overlay->seatUserId(2), 12u);
  // Everybody watching leaves at once.
  for (int i = 0; i < 3; ++i) roster()->addSpectator(new __EMU_PLAYER(player(900 + i, "w")));
  ASSERT_TRUE(st::waitFor([&] { return overlay->spectators().size() == 3; }));
  roster()->delAllSpectators();
  ASSERT_TRUE(st::waitFor([&] { return overlay->spectators().empty(); }));
  EXPECT_EQ(overlay->spectatorNumText()->text(), "(0/10人)");
  // Freeing every seat: four empty items, nothing counted.
  roster()->delAllPlayers();
  // The seat items themselves stay, now empty; what disappears is the players they showed and
  // their top bar items.
  ASSERT_TRUE(st::waitFor([&] { return justPlayer() == 0; }));
  EXPECT_EQ(topItems(), 0);
  EXPECT_EQ(playerItems(), 0);
}

// One thread changes the room and sends notices while this one ticks and runs them. It checks that
// the overlay doesn't depend on roster pointers that may be gone by then, and that it ends up
// equal to the roster.
TEST_F(OverlayTest, TheTickReadsCopiesWhileOtherThreadsChangeTheRoom) {
  setRoom(4, 0);
  seat(0, player(kMe, "me"));
  seat(1, player(2, "two"));
  ASSERT_TRUE(build());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
        roster()->getRoom()->seats[1].ping = i;
        // Pings of listed spectators are written under the same lock, since the roster may free
        // those players once it is released.
        for (__EMU_PLAYER* p : roster()->getRoom()->spectators) p->ping = i;
      }
      // Five ids in rotation, so adds may repeat an id that is still listed and removals may miss.
      // At i = 1 the removal aims at 7003, not yet added; at i = 3 it takes out 7000, added at i =
      // 0.
      roster()->addSpectator(new __EMU_PLAYER(player(7000 + i % 5, "w")));
      if (i % 2) roster()->delSpectator(7000 + (i + 2) % 5);
    }
    done = true;
  });
  // The UI thread ticks and drains the notices meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    tick();
    pf::Loop::get().step(1);
  }
  // The thread is joined before the assertion: an ASSERT that returned with the thread still
  // joinable would end the whole process.
  writer.join();
  ASSERT_TRUE(done);
  // Runs the notices still queued when the writer stopped; the tick after it picks up the last
  // ping.
  pf::Loop::get().step(2);
  tick();
  // The overlay shows exactly the spectators the roster lists.
  _EMU_ROOM_INFO room = roster()->copyRoom();
  std::vector<uint64_t> listed, items;
  for (const __EMU_PLAYER* p : room.spectators) listed.push_back(p->userID);
  for (const auto& e : overlay->spectators()) items.push_back(e.userId);
  // The order of the two lists is not part of the check, so both are sorted before they are
  // compared.
  std::sort(listed.begin(), listed.end());
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, listed);
  // The writer's last round was i = 299, and that value must be the one left on screen.
  EXPECT_EQ(textOf(overlay->seatItem(1), "text_user_ping"), "299ms");
}

// --- scene files -----------------------------------------------------------------------------------------------

TEST(RoomScenesTest, EveryWidgetTheOverlayLooksUpIsThereWithItsKind) {
  pf::Loop::reset();
  pf::Files::setResourceRoot(std::string(MIREL_RES_DIR) + "/..");
  // Names are tried below both folders as well as from the root. "icon_vs.png" is found in
  // res/battle, while "res/Dexterity/icon_1.png" is found through the first path, in
  // res/res/Dexterity.
  pf::Files::addSearchPath("res");
  pf::Files::addSearchPath("res/battle");
  struct Lookup {
    const char* file;
    const char* name;
    const char* kind;
  } lookups[] = {
      {"BettleRoomLayer.csb", "Panel_top_bg", "box"},
      {"BettleRoomLayer.csb", "Image_1", "image"},
      {"BettleRoomLayer.csb", "Sprite_type_icon", "pic"},
      {"BettleRoomLayer.csb", "Text_vsdoc", "text"},
      {"BettleRoomLayer.csb", "Sprite_left_bg", "box"},
      {"BettleRoomLayer.csb", "Sprite_spectator_icon", "button"},
      {"BettleRoomLayer.csb", "Text_playerNum", "text"},
      {"BettleRoomLayer.csb", "Sprite_title_spectator", "pic"},
      {"BettleRoomLayer.csb", "ScrollView_spectator", "scroll"},
      {"BettleRoomLayer.csb", "ScrollView_chat", "scroll"},
      {"BettleRoomLayer.csb", "Button_spectator", "button"},
      {"BettleRoomLayer.csb", "Button_chat", "button"},
      {"BettleRoomLayer.csb", "Button_battle_close", "button"},
      {"BettleRoomLayer.csb", "cb_tap", "toggle"},
      {"BettleRoomLayer.csb", "Text_room_id", "text"},
      {"BettleRoomLayer.csb", "Button_battle_recode", "button"},
      {"BettleRoomLayer.csb", "btn_send", "button"},
      {"BettleRoomLayer.csb", "TextField_chat", "input"},
      {"MattleUserItem.csb", "sp_user_icon", "pic"},
      {"MattleUserItem.csb", "text_user_name", "text"},
      {"MattleUserItem.csb", "text_user_device", "pic"},
      {"MattleUserItem.csb", "text_user_ping", "text"},
      {"MattleUserItem.csb", "sp_user_gamepad", "pic"},
      {"MattleUserItem.csb", "Text_title", "text"},
      {"MattleUserItem.csb", "Image_2", "image"},
      {"MattleUserItem.csb", "cb_shield", "toggle"},
      {"MattleUserItem.csb", "Button_playerToS", "button"},
      {"MattleUserItem.csb", "Button_playerVote", "button"},
      {"MattleUserItem.csb", "Image_mself", "image"},
      {"MattleUserItem.csb", "Image__others", "image"},
      {"MattleEmptyUserItem.csb", "Button_empty_join", "button"},
      {"MattleEmptyUserItem.csb", "Button_turnon", "button"},
      {"MattleEmptyUserItem.csb", "Button_turnoff", "button"},
      {"MattleEmptyUserItem.csb", "Sprite_palyer_type", "pic"},
      {"BattleLayerTopItem.csb", "Text_N_Player", "text"},
      {"BattleLayerTopItem.csb", "Text_top_name", "text"},
      {"BattleLayerTopItem.csb", "Text_top_ping", "text"},
      {"BattleLayerTopItem.csb", "Sprite_insert_device", "pic"},
      {"BattleLayerTopItem.csb", "Sprite_1p", "pic"},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(std::string(l.file) + " " + l.name);
    // Held by a RefPtr, because nothing else keeps the loaded tree alive while the widget found in
    // it is used.
    pf::RefPtr<pf::Elem> root(pf::SceneFile::load(l.file));
    ASSERT_TRUE(root.get()) << pf::SceneFile::lastError();
    pf::Elem* e = root->find(l.name);
    ASSERT_TRUE(e);
    EXPECT_EQ(pf::SceneFile::kindOf(e), l.kind);
  }
  // Pictures the overlay names in code.
  for (const char* name : {"icon_vs.png", "bettle_1p.png", "bettle_2p.png", "bettle_3p.png", "bettle_4p.png",
                           "palyerAndSpector38.png", "res/Dexterity/icon_1.png", "res/battle/is_android.png",
                           "res/battle/is_pc.png", "battle_gamepad_icon.png", "battle_iocn_phone.png",
                           "battle_iocn_pc.png", "default_icon.png", "user_icon_bg_2.png", "empty_player_on.png",
                           "close_player.png"}) {
    // An empty path means that no search folder has the picture. The file's content is not
    // examined.
    EXPECT_FALSE(pf::Files::fullPath(name).empty()) << name;
  }
  pf::Loop::reset();
}

}  // namespace

namespace {

// The overlay with four seats and two spectators over a bright game picture, seen by a seated leader, with
// the panel open: written for a look (not compared).
TEST_F(OverlayTest, CapturesFourSeatsAndTwoSpectators) {
  pf::Loop::get().display().setFrameSize(1280, 720);
  setRoom(4, 0, int64_t(kMe), 1, 1);
  {
    std::lock_guard<std::recursive_mutex> lock(roster()->mutex());
    // 754 seconds is 12 min 34 s, so the clock in the captures runs on from 00:12:34.
    roster()->getRoom()->gameTime = 754;
  }
  const char* names[4] = {"me", "Kazuya", "Lin Mei", "Ravenclaw_99"};
  const char* titles[4] = {"金角大王", "巡山将", "小猴", "首领"};
  for (int i = 0; i < 4; ++i) {
    // Pings of 35, 80, 125 and 170 bring all three ping colours into one picture: green, yellow,
    // then red twice.
    __EMU_PLAYER p = player(i == 0 ? kMe : 20 + i, names[i], 35 + 45 * i);
    p.title = titles[i];
    p.userIcon = "system" + std::to_string(i + 1);
    p.phonetype = i % 2 ? 1 : 0;
    // Levels 2, 4, 6 and 8, which cover all three colours of the generated badges.
    p.proficiency = 2 + 2 * i;
    if (i == 1) p.joyStick = "pad";
    seat(i, p);
  }
  ASSERT_TRUE(build());
  __EMU_PLAYER w1 = player(31, "watcher_one"), w2 = player(32, "Noor");
  w1.userIcon = "system2";
  w2.title = "山大王";
  overlay->addSspectator(&w1);
  overlay->addSspectator(&w2);
  pf::ColorBox* game = pf::ColorBox::create(pf::Color4B(236, 214, 150, 255), pf::Size(1280, 720));
  // Added to the hub's parent at a low order, so it lies behind the hub and everything on it, as
  // the game picture would.
  menu->hub()->parent()->addChild(game, -10);
  // The viewer is seated, so the panel starts closed and this call opens it; the steps after it
  // let the slide finish before the capture.
  overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);
  pf::Loop::get().step(61);
  const std::string dir = std::string(MIREL_BUILD_DIR) + "/rooms";
  pf::Files::mkdirs(dir);
  EXPECT_TRUE(pf::Loop::get().capture(dir + "/overlay_seats.png"));
  // Brings the watchers at the end of the list into view; one more step draws the list at its new
  // position before the capture.
  overlay->seatView()->jumpToBottom();
  pf::Loop::get().step(1);
  EXPECT_TRUE(pf::Loop::get().capture(dir + "/overlay_spectators.png"));
  // The panel closed: only the top bar stays over the game.
  overlay->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);
  pf::Loop::get().step(40);
  EXPECT_TRUE(pf::Loop::get().capture(dir + "/overlay_topbar.png"));
}

}  // namespace
