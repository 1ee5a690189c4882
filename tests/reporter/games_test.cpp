// The per-game reporters over the test core's RAM, written through the bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "netplay/GameReporters.h"
#include "netplay/NetMessages.h"
#include "reporter_env.h"
#include "session/core_bridge.h"

using rtest::Sent;

namespace {

// One row of the versus table, filled by position, so the field order must match the initializers
// in kVersus. The A and B values are the two 16-bit marker words that markers() writes to 0x108500
// and 0x108502; the remaining numbers from gate1 on are byte addresses.
struct VersusGame {
  const char* name;
  std::function<GameData2Server*()> make;
  // markers() skips the mode byte when this is 0, so kof97 and kof98 rows run through the same
  // helpers as kof2k2.
  int modeAddr;  // 0: none
  int startA, startB, resultA, resultB;
  // The chars and order fields are each the first of three consecutive bytes, one set per side.
  int gate1, gate2, chars1, chars2, order1, order2, winner;
};

// Kof97DrawMarker and Kof2k2ModeByteAndRearm pick rows 0 and 2 by index, so a new game belongs at
// the end.
const VersusGame kVersus[] = {
    {"kof97", [] { return new game_kof97_L(nullptr); }, 0, 0x0200, 0xB820, 0x0600, 0xFFD6, 0x108270, 0x108470,
     0x10A84B, 0x10A85C, 0x10A851, 0x10A862, 0x10EC75},
    {"kof98", [] { return new game_kof98_L(nullptr); }, 0, 0x0200, 0xFFE6, 0x0800, 0xFFD2, 0x108270, 0x108470,
     0x10A84E, 0x10A85F, 0x10A854, 0x10A865, 0x10EC35},
    {"kof2k2", [] { return new game_kof2k2_L(nullptr); }, 0x10DB5F, 0x0100, 0x4613, 0x0100, 0x2A1B, 0x108271,
     0x108471, 0x10A7EE, 0x10A814, 0x10A7F8, 0x10A81E, 0x10E2A9},
};

// Fixture that plays the game's part: helpers write marker, gate and winner bytes, and the next
// update() of the reporter sees them. Point g at a row before calling gate(), start() or result(),
// which dereference it without a check.
class Games : public rtest::CoreTest {
 protected:
  // A reporter whose texts leave at once (every frame confirmed).
  std::unique_ptr<GameData2Server> live(GameData2Server* r) {
    // The sender is attached before the confirm. With INT_MAX confirmed no later frame has to
    // wait, so a test can check sent right after update(). The raw pointer passed in is owned by
    // the returned unique_ptr.
    rtest::capture(*r, &sent);
    r->confirm(INT_MAX);
    return std::unique_ptr<GameData2Server>(r);
  }
  // Writes both marker words, and the mode byte only when a mode is given and the current game has
  // one. The default of -1 leaves the mode byte as it was, which suits tests that use neither.
  void markers(int a, int b, int mode = -1) {
    poke16(0x108500, a);
    poke16(0x108502, b);
    if (mode >= 0 && g && g->modeAddr) poke(g->modeAddr, mode);
  }
  // Open means gate1 holds 0 and gate2 holds 1. Closing changes gate1 alone, so the closed cases
  // test that byte and not gate2.
  void gate(bool open) {
    poke(g->gate1, open ? 0 : 1);
    poke(g->gate2, 1);
  }
  void start() { markers(g->startA, g->startB, 1); }
  // Sets the winner byte along with the marker, so the first update() that sees the result marker
  // also sees its winner. The mode byte goes to 0 here, against 1 in start().
  void result(int winner) {
    poke(g->winner, winner);
    markers(g->resultA, g->resultB, 0);
  }
  void quiet() { markers(0, 0, 0); }
  std::vector<Sent> sent;
  const VersusGame* g = nullptr;
};

// Checks that the start text lists one side's characters in play order, as signed bytes, and that
// the seat picks the side: 0, 2 and -1 give the first side, 1 and 3 the second.
TEST_F(Games, VersusStartTextsFollowTheOrderAndTheSeat) {
  for (const VersusGame& game : kVersus) {
    g = &game;
    sent.clear();
    // The seat source captures this variable by reference, so the loop below changes seats without
    // building a new reporter. It is declared before the reporter and so outlives it.
    int seat = 0;
    std::unique_ptr<GameData2Server> r = live(game.make());
    r->setSeatSource([&seat] { return seat; });
    // Position k shows the character indexed by order[k]. For the first side, order 2,0,1 picks
    // 0xFF, 0x11, 0x22, giving -1,17,34. For the second, 0,1,7 gives 51, 68 and the unmoved 0x85,
    // which is -123 as a signed byte.
    const int chars[6] = {0x11, 0x22, 0xFF, 0x33, 0x44, 0x85};
    const int order[6] = {2, 0, 1, 0, 1, 7};  // 7 is out of range: the third character stays third
    for (int k = 0; k < 3; ++k) {
      poke(game.chars1 + k, chars[k]);
      poke(game.chars2 + k, chars[3 + k]);
      poke(game.order1 + k, order[k]);
      poke(game.order2 + k, order[3 + k]);
    }
    gate(true);
    struct {
      int seat;
      const char* text;
    } seats[] = {{0, R"({"player":[-1,17,34]})"}, {1, R"({"player":[51,68,-123]})"},
                 {2, R"({"player":[-1,17,34]})"}, {3, R"({"player":[51,68,-123]})"},
                 {-1, R"({"player":[-1,17,34]})"}};
    for (const auto& s : seats) {
      seat = s.seat;
      sent.clear();
      start();
      for (int f = 0; f < 5; ++f) EXPECT_EQ(r->update(), -1) << game.name;  // held marker: one text
      quiet();
      r->update();
      ASSERT_EQ(sent.size(), 1u) << game.name << " seat " << s.seat;
      EXPECT_EQ(sent[0], (Sent{CMD_BATTLE_START, s.text})) << game.name;
      r->reset();  // the next start marker sends again
    }
  }
}

// Runs each winner byte through each game with a fresh reporter. The returned value is also the
// result in the text, and it is not the winner byte itself: 1 gives 2, 2 gives 1 and 3 gives 0.
// Other values, or a closed gate, give -1 and no text.
TEST_F(Games, VersusResults) {
  struct {
    int winner;
    bool gateOpen;
    int ret;         // of the first frame showing the result marker
    const char* text;  // nullptr: nothing sent
  } cases[] = {
      {1, true, 2, R"({"ID":1,"result":2})"}, {2, true, 1, R"({"ID":1,"result":1})"},
      {3, true, 0, R"({"ID":1,"result":0})"}, {1, false, -1, nullptr},
      {2, false, -1, nullptr},                {0, true, -1, nullptr},
      {9, true, -1, nullptr},                 {0xFF, true, -1, nullptr},
  };
  for (const VersusGame& game : kVersus) {
    g = &game;
    for (const auto& c : cases) {
      sent.clear();
      std::unique_ptr<GameData2Server> r = live(game.make());
      gate(c.gateOpen);
      start();
      r->update();
      // Drops the start text, so that what remains in sent can only come from the result marker.
      sent.clear();
      result(c.winner);
      EXPECT_EQ(r->update(), c.ret) << game.name << " winner " << c.winner;
      for (int f = 0; f < 4; ++f) EXPECT_EQ(r->update(), -1) << game.name;
      quiet();
      r->update();
      if (c.text) {
        ASSERT_EQ(sent.size(), 1u) << game.name;
        EXPECT_EQ(sent[0], (Sent{CMD_BATTLE_RESULT, c.text}));
      } else {
        EXPECT_TRUE(sent.empty()) << game.name << " winner " << c.winner;
      }
      // The battle is over either way: the marker again reports nothing until a new start.
      result(c.winner == 0 || c.winner > 3 ? 1 : c.winner);
      EXPECT_EQ(r->update(), -1);
      if (!c.text) { EXPECT_TRUE(sent.empty()); }
    }
  }
}

// The draw marker of kof97 is recognised by its second word, 0x2C40, alone. Unlike the normal
// result marker it returns 0 on repeated frames, while the text still goes out once per battle.
TEST_F(Games, Kof97DrawMarker) {
  g = &kVersus[0];
  std::unique_ptr<GameData2Server> r = live(new game_kof97_L(nullptr));
  gate(true);
  start();
  r->update();
  sent.clear();
  markers(0x1234, 0x2C40);  // whatever A is
  EXPECT_EQ(r->update(), 0);
  EXPECT_EQ(r->update(), 0);  // every later frame showing it
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Sent{CMD_BATTLE_RESULT, R"({"ID":1,"result":0})"}));
  // After a recorded win the draw marker still returns 0, sending nothing.
  start();
  r->update();
  result(1);
  EXPECT_EQ(r->update(), 2);
  sent.clear();
  markers(0, 0x2C40);
  EXPECT_EQ(r->update(), 0);
  EXPECT_TRUE(sent.empty());
  // A closed gate: recorded, not sent.
  start();
  r->update();
  // Closed only after the start was seen, so the gate affects just the draw. update() then returns
  // -1, yet getResult() holds 0.
  gate(false);
  sent.clear();
  markers(0, 0x2C40);
  EXPECT_EQ(r->update(), -1);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(r->getResult(), 0);
}

// Walks kof2k2 through start, a refused re-arm and an accepted one. The text count shows which
// markers took effect, since a start that comes without a re-arm sends nothing.
TEST_F(Games, Kof2k2ModeByteAndRearm) {
  g = &kVersus[2];
  std::unique_ptr<GameData2Server> r = live(new game_kof2k2_L(nullptr));
  gate(true);
  markers(0x0100, 0x4613, 0);  // start needs M = 1
  r->update();
  EXPECT_TRUE(sent.empty());
  markers(0x0100, 0x4613, 1);
  r->update();
  EXPECT_EQ(sent.size(), 1u);
  markers(0x0900, 0xFFDF, 1);  // re-arm needs M = 0
  EXPECT_EQ(r->update(), -1);
  // The re-arm marker before this had the wrong mode byte, so this start still belongs to the
  // battle already reported and the count stays at 1.
  markers(0x0100, 0x4613, 1);
  r->update();
  EXPECT_EQ(sent.size(), 1u);
  markers(0x0900, 0xFFDF, 0);
  EXPECT_EQ(r->update(), -1);
  markers(0x0100, 0x4613, 1);
  r->update();
  EXPECT_EQ(sent.size(), 2u);
  // The result marker holds whatever M is.
  poke(g->winner, 2);
  markers(0x0100, 0x2A1B, 5);
  EXPECT_EQ(r->update(), 1);
}

// ---------------------------------------------------------------------------------------------------
// Score-attack reporters

struct Bytes {
  int addr;
  std::vector<int> values;
};

// Checks how each game turns score bytes into a number, including the fallbacks when the bytes are
// not decimal digits.
TEST_F(Games, ScoreForms) {
  struct {
    const char* name;
    std::function<GameData2Server*()> make;
    int player;
    std::vector<Bytes> ram;
    // Packed bytes hold two decimal digits each: 12 34 56 78 is 12345678, a hex letter ends the
    // number (12 3A gives 123), and 9999999999 is capped at INT32_MAX. In xrxd byte k weighs
    // 10^(k+1) and may exceed 9, so 1, 2 and a last byte of 255 add up to 10 + 200 + 255000000.
    int32_t want;
  } cases[] = {
      {"dino big-endian", [] { return new game_dino(nullptr); }, 0, {{0xFFB374, {0x00, 0x01, 0x86, 0xA0}}}, 100000},
      {"kovsh big-endian negative", [] { return new game_kovsh(nullptr); }, 3, {{0x8123A2, {0xFF, 0xFF, 0xFF, 0xFE}}}, -2},
      {"knights packed 5", [] { return new game_knights(nullptr); }, 0, {{0xFFAC8B, {0x00, 0x01, 0x23, 0x45, 0x60}}}, 1234560},
      {"knights packed 5 saturates", [] { return new game_knights(nullptr); }, 2, {{0xFFAECB, {0x99, 0x99, 0x99, 0x99, 0x99}}}, INT32_MAX},
      {"knights stops at a hex letter", [] { return new game_knights(nullptr); }, 1, {{0xFFADAB, {0x12, 0x3A, 0x00, 0x00, 0x00}}}, 123},
      {"kod packed 4", [] { return new game_kod(nullptr); }, 1, {{0xFF13C2, {0x12, 0x34, 0x56, 0x78}}}, 12345678},
      {"kod no digit: big-endian", [] { return new game_kod(nullptr); }, 0, {{0xFF12C2, {0xAB, 0x00, 0x00, 0x01}}}, int32_t(0xAB000001u)},
      {"captcomm packed from a-1", [] { return new game_captcomm(nullptr); }, 3, {{0xFFAD74, {0x00, 0x98, 0x76, 0x54}}}, 987654},
      {"mla digit bytes", [] { return new game_mla(nullptr); }, 0, {{0x7DE, {0, 0, 1, 2, 3, 4}}}, 1234},
      {"mla no digit: big-endian", [] { return new game_mla(nullptr); }, 0, {{0x7DE, {0x0A, 0, 1, 2, 0, 0}}}, 0x0A000102},
      {"xrxd tens upwards", [] { return new game_xrxd(nullptr); }, 0, {{0x724, {5, 0, 0, 0, 0, 0}}}, 50},
      {"xrxd second player", [] { return new game_xrxd(nullptr); }, 1, {{0x72C, {1, 2, 0, 0, 0, 0xFF}}}, 10 + 200 + 255000000},
      {"mslug3", [] { return new game_mslug3(nullptr); }, 1, {{0x10ED20, {0, 0, 1, 0}}}, 256},
      {"punisher third score", [] { return new game_punisher(nullptr); }, 2, {{0xFF5B3D, {0, 0, 0, 9}}}, 9},
      {"sengoku3", [] { return new game_sengoku3(nullptr); }, 0, {{0x1083E6, {0, 1, 0, 0}}}, 65536},
      {"wofa", [] { return new game_wofa(nullptr); }, 2, {{0xFF7F94, {0, 0, 0, 7}}}, 7},
      {"hdl1", [] { return new game_hdl1(nullptr); }, 2, {{0xFF14C2, {0, 0, 2, 0}}}, 512},
  };
  for (const auto& c : cases) {
    loadRom("{}");
    // A target of 2^40 is above any 32-bit score, so no score text can get in the way. Other tests
    // here use it for the same reason.
    rtest::setRoom(0, 4, int64_t(1) << 40);
    std::unique_ptr<GameData2Server> r(c.make());
    for (const Bytes& b : c.ram)
      for (size_t k = 0; k < b.values.size(); ++k) poke(b.addr + int(k), b.values[k]);
    r->update();
    EXPECT_EQ(r->score[c.player], c.want) << c.name;
  }
}

// Knights keeps the previous score where kod and mla fall back to a big-endian read. One reporter
// has to live through both updates, because the kept value is its own score entry.
TEST_F(Games, TextWithoutLeadingDigitKeepsLastFrameValue) {
  rtest::setRoom(0, 3, int64_t(1) << 40);
  game_knights r(nullptr);
  const int a = 0xFFAC8B;
  const int good[5] = {0x00, 0x01, 0x23, 0x45, 0x60};
  for (int k = 0; k < 5; ++k) poke(a + k, good[k]);
  r.update();
  EXPECT_EQ(r.score[0], 1234560);
  // The leading zero of 0x0B is not part of the text, which is why it starts with a letter
  // although the byte's high half is 0.
  poke(a, 0x0B);  // "b..." has no leading digit
  r.update();
  EXPECT_EQ(r.score[0], 1234560);
}

// Covers the different life rules: a signed byte, a signed byte with a correction, a fixed value,
// a plain byte and no rule at all.
TEST_F(Games, LifeRules) {
  rtest::setRoom(0, 3, int64_t(1) << 40);
  {
    game_dino r(nullptr);
    poke(0xFFB277, 0xFE);
    poke(0xFFB577, 0x03);
    r.update();
    EXPECT_EQ(r.life[0], -2);
    EXPECT_EQ(r.life[2], 3);
  }
  {
    game_kod r(nullptr);
    poke(0xFF1290, 0xF5);  // negative through the bridge: plus 16
    poke(0xFF1390, 0x07);
    // The lowest signed byte: -128 + 16 is -112, which is 0x90 as a byte. By the same rule 0xF5 is
    // -11 and becomes 5, while 7 is not negative and stays.
    poke(0xFF1490, 0x80);
    r.update();
    EXPECT_EQ(r.life[0], 5);
    EXPECT_EQ(r.life[1], 7);
    EXPECT_EQ(r.life[2], int8_t(0x90));
  }
  {
    game_punisher r(nullptr);
    // No life byte is poked for punisher; each entry is expected to equal its own player index.
    r.update();
    EXPECT_EQ(r.life[0], 0);
    EXPECT_EQ(r.life[1], 1);
    EXPECT_EQ(r.life[2], 2);
  }
  {
    game_mla r(nullptr);
    poke(0x75A, 0x42);
    r.update();
    EXPECT_EQ(r.life[0], 0x42);
  }
  {
    game_kovsh r(nullptr);
    r.life[1] = 9;
    r.update();
    EXPECT_EQ(r.life[1], 9);  // no life rule: the entry keeps its value
  }
}

// Any player count from the room: entries beyond a game's tables are 0 and no memory beyond them is read.
TEST_F(Games, PlayerCountsBeyondTablesReadNothingMore) {
  struct {
    const char* name;
    std::function<GameData2Server*()> make;
    // Number of players the game has score addresses for. The loops below expect zeros from this
    // index up to the decoded count.
    int table;
  } games[] = {
      {"dino", [] { return new game_dino(nullptr); }, 3},         {"kovsh", [] { return new game_kovsh(nullptr); }, 4},
      {"hdl1", [] { return new game_hdl1(nullptr); }, 3},         {"knights", [] { return new game_knights(nullptr); }, 3},
      {"kod", [] { return new game_kod(nullptr); }, 3},           {"mslug3", [] { return new game_mslug3(nullptr); }, 2},
      {"punisher", [] { return new game_punisher(nullptr); }, 3}, {"sengoku3", [] { return new game_sengoku3(nullptr); }, 2},
      {"xrxd", [] { return new game_xrxd(nullptr); }, 2},         {"wofa", [] { return new game_wofa(nullptr); }, 3},
      {"mla", [] { return new game_mla(nullptr); }, 1},           {"captcomm", [] { return new game_captcomm(nullptr); }, 4},
  };
  for (const auto& game : games) {
    std::vector<size_t> reads;
    // The order matters: the checks after the loop compare reads[] by position, with 0 and 1 for
    // no players, 2 for the table size, 3 to 5 for larger counts and 6 for INT_MIN.
    for (int players : {0, -5, game.table, 4, 100, INT_MAX, INT_MIN}) {
      rtest::setRoom(0, players, int64_t(1) << 40);
      std::unique_ptr<GameData2Server> r(game.make());
      for (int i = 0; i < 4; ++i) {
        // 77 marks entries the update did not touch, which tells them apart from entries it set to
        // 0.
        r->score[i] = 77;
        r->life[i] = 77;
      }
      clearJournal();
      r->update();
      reads.push_back(readsSinceClear().size());
      // The room's count is clamped to 0..4, the size of the score and life arrays. For dino, with
      // a table of 3, a count of 100 decodes 4 entries: entry 3 becomes 0. With a count of 3 it
      // keeps 77.
      const int decoded = std::min(std::max(players, 0), 4);
      for (int i = game.table; i < decoded; ++i) {
        EXPECT_EQ(r->score[i], 0) << game.name << " players " << players << " entry " << i;
        EXPECT_EQ(r->life[i], 0) << game.name << " players " << players << " entry " << i;
      }
      for (int i = decoded; i < 4; ++i) EXPECT_EQ(r->score[i], 77) << game.name << " not decoded";
    }
    EXPECT_EQ(reads[0], reads[1]) << game.name;  // 0 and negative players
    EXPECT_EQ(reads[2], reads[3]) << game.name;  // table size and 4
    EXPECT_EQ(reads[2], reads[4]) << game.name;  // 100
    EXPECT_EQ(reads[2], reads[5]) << game.name;
    EXPECT_EQ(reads[0], reads[6]) << game.name;
    // Guards the equalities above, which would also hold if the reporter read nothing for any
    // count.
    EXPECT_GT(reads[2], reads[0]) << game.name;
  }
}

// The score text goes out once, when the score at the player's own seat reaches the target. It
// carries the target, not the score: 1200 against 1000 still prints 1000.
TEST_F(Games, ScoreTarget) {
  struct {
    const char* name;
    int seat;
    int64_t target;
    uint32_t score0, score1;
    const char* text;  // nullptr: no score text
    // The low byte of the target, read as signed: 1000 is 0x3E8, so 0xE8 gives -24. It stays 0
    // when the target was not reached, and also for 0x80000000, whose low byte is 0.
    int8_t result;
  } cases[] = {
      {"target 0: first update", 0, 0, 0, 0, R"({"ID":2,"pos":0,"score":"0"})", 0},
      {"below target", 0, 1000, 999, 5000, nullptr, 0},
      {"target reached", 0, 1000, 1000, 0, R"({"ID":2,"pos":0,"score":"1000"})", int8_t(1000 & 0xFF)},
      {"seat 1 reads its own score", 1, 1000, 0, 1200, R"({"ID":2,"pos":1,"score":"1000"})", int8_t(1000 & 0xFF)},
      {"spectator never", -1, 0, 5, 5, nullptr, 0},
      {"score compared unsigned", 0, 0x80000000ll, 0x80000001u, 0, R"({"ID":2,"pos":0,"score":"-2147483648"})", 0},
      {"negative target is never reached", 0, -1, 0xFFFFFFFFu, 0, nullptr, 0},
      {"low 32 bits of a wide target", 0, 0x100000005ll, 0xFFFFFFFFu, 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    loadRom("{}");
    rtest::setRoom(c.seat, 2, c.target);
    sent.clear();
    std::unique_ptr<GameData2Server> r = live(new game_dino(nullptr));
    // Unsigned, so that 0x80000001 counts as above 0x80000000. The wide target 0x100000005 must
    // stay unreached by 0xFFFFFFFF; cut to 32 bits it would be 5 and would match.
    const uint32_t s[2] = {c.score0, c.score1};
    const int addr[2] = {0xFFB374, 0xFFB4F4};
    for (int p = 0; p < 2; ++p)
      for (int k = 0; k < 4; ++k) poke(addr[p] + k, (s[p] >> (24 - 8 * k)) & 0xFF);
    // Reaching the target does not end the run, so update() keeps returning -1. The extra frames
    // show that the text is not repeated.
    for (int f = 0; f < 3; ++f) EXPECT_EQ(r->update(), -1) << c.name;
    if (c.text) {
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0], (Sent{CMD_BATTLE_RESULT, c.text})) << c.name;
    } else {
      EXPECT_TRUE(sent.empty()) << c.name;
    }
    EXPECT_EQ(r->getResult(), c.result) << c.name;
  }
}

// Each game's end condition must return 3 on one update and send one end text, even though the
// bytes that caused it stay set.
TEST_F(Games, EndRules) {
  using Pokes = std::vector<std::pair<int, int>>;
  struct {
    const char* name;
    std::function<GameData2Server*()> make;
    Pokes arm;   // empty: a one-step rule
    Pokes fire;
  } cases[] = {
      {"kovsh", [] { return new game_kovsh(nullptr); }, {}, {{0x81B1D9, 7}}},
      {"mslug3", [] { return new game_mslug3(nullptr); }, {}, {{0x10ED7B, 5}, {0x10ED7A, 4}}},
      {"punisher", [] { return new game_punisher(nullptr); }, {}, {{0xFF5BB9, 5}, {0xFF5BDA, 1}}},
      {"sengoku3", [] { return new game_sengoku3(nullptr); }, {}, {{0x10838F, 6}}},
      {"wofa", [] { return new game_wofa(nullptr); }, {}, {{0xFF01EB, 0x0B}}},
      {"mla", [] { return new game_mla(nullptr); }, {}, {{0x75F, 7}, {0x75C, 3}, {0x772, 4}}},
      {"captcomm", [] { return new game_captcomm(nullptr); }, {}, {{0xFFA8CE, 8}, {0xFFA8D1, 1}}},
      {"knights", [] { return new game_knights(nullptr); }, {{0xFFA4C4, 6}}, {{0xFFA4C6, 1}}},
      {"kod", [] { return new game_kod(nullptr); }, {{0xFF0E49, 0x0F}}, {{0xFF0E4B, 1}}},
  };
  for (const auto& c : cases) {
    loadRom("{}");
    rtest::setRoom(0, 2, int64_t(1) << 40);
    sent.clear();
    std::unique_ptr<GameData2Server> r = live(c.make());
    EXPECT_EQ(r->update(), -1) << c.name;
    if (!c.arm.empty()) {
      // Armed only while the done byte is not yet 1.
      for (const auto& p : c.fire) poke(p.first, p.second);
      // The done byte is already 1 when the arm byte appears, so this update must not arm the
      // rule.
      for (const auto& p : c.arm) poke(p.first, p.second);
      EXPECT_EQ(r->update(), -1) << c.name;
      for (const auto& p : c.fire) poke(p.first, 0);
      // With the done byte back at 0 and the arm byte still set, this update arms the rule.
      EXPECT_EQ(r->update(), -1) << c.name;
      // The arm byte is cleared before the done byte is set again, so the 3 expected below shows
      // that the reporter remembers having been armed.
      for (const auto& p : c.arm) poke(p.first, 0);
    }
    EXPECT_TRUE(sent.empty()) << c.name;
    for (const auto& p : c.fire) poke(p.first, p.second);
    EXPECT_EQ(r->update(), 3) << c.name;
    for (int f = 0; f < 3; ++f) EXPECT_EQ(r->update(), -1) << c.name;
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0], (Sent{CMD_BATTLE_RESULT_END, R"({"ID":3,"pos":0})"})) << c.name;
  }
}

// Counterpart to the two-step cases in EndRules: the done byte alone, held over several frames,
// never ends the run.
TEST_F(Games, TwoStepRuleNeedsTheArmFirst) {
  rtest::setRoom(0, 2, int64_t(1) << 40);
  game_knights r(nullptr);
  poke(0xFFA4C6, 1);
  for (int f = 0; f < 3; ++f) EXPECT_EQ(r.update(), -1);  // done byte without the arm
}

// Once a boss word has been seen as 0x8000, the next update returns 3 in both rounds. Only the
// text depends on the word having gone back to 0. Seat 1 shows up as pos 1 in that text.
TEST_F(Games, DinoBossWords) {
  rtest::setRoom(1, 3, int64_t(1) << 40);
  for (bool cleared : {false, true}) {
    sent.clear();
    std::unique_ptr<GameData2Server> r = live(new game_dino(nullptr));
    poke16(0xFFD4C1, 0x8000);
    EXPECT_EQ(r->update(), -1);  // armed
    if (cleared) poke16(0xFFD4C1, 0);
    EXPECT_EQ(r->update(), 3);
    EXPECT_EQ(r->update(), -1);
    if (cleared) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], (Sent{CMD_BATTLE_RESULT_END, R"({"ID":3,"pos":1})"}));
    } else {
      EXPECT_TRUE(sent.empty());  // a boss word still set: the end without a text
    }
    poke16(0xFFD4C1, 0);
  }
}

// xrxd's three writes reach the core on every update (journalled by the test core).
TEST_F(Games, XrxdWritesEveryUpdate) {
  game_xrxd r(nullptr);
  // Empties the journal after construction, so the count covers the updates alone.
  clearJournal();
  for (int f = 0; f < 4; ++f) r.update();
  // The counter is looked up in the loaded core by name, so the cast must match the signature of
  // the exported function; the compiler cannot check it.
  auto countOf = reinterpret_cast<int (*)(const char*)>(dlsymCore("testcore_journal_count_of"));
  ASSERT_NE(countOf, nullptr);
  // Three writes in each of four updates make 12.
  EXPECT_EQ(countOf("emu_WriteRam"), 12);
}

}  // namespace
