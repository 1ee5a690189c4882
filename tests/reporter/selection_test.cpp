// Which reporter a game id gets: the netplay table per service kind, the LAN modes, the challenge table.
#include <android/alog.h>
#include <gtest/gtest.h>

#include <memory>
#include <typeindex>
#include <typeinfo>

#include "netplay/GameReporters.h"
#include "netplay/NetPlay.h"

namespace {

using emu::NetPlayKind;

// Stands for "no reporter" as a type of its own, so that a null result and a concrete class can be
// compared with the same EXPECT_EQ.
struct None {};
const std::type_index kNone = typeid(None);

// Dereferencing inside typeid gives the concrete class behind the base pointer. Null has to be
// sorted out first, because typeid of a dereferenced null pointer throws std::bad_typeid.
std::type_index typeOf(GameData2Server* r) { return r ? std::type_index(typeid(*r)) : kNone; }

// Each row gives a game id, service kind and start mode with the reporter class expected. Rows
// that expect no reporter carry a null name, which also skips the log check.
TEST(ReporterSelection, NetplayTable) {
  struct {
    uint64_t id;
    NetPlayKind kind;
    int startMode;
    std::type_index want;
    const char* name;
  } cases[] = {
      {0x1E5DF78E, NetPlayKind::TwoPlayer, 7, typeid(game_kof97_L), "game_kof97_L"},
      {0xE5F3A1DB, NetPlayKind::TwoPlayer, 8, typeid(game_kof97_L), "game_kof97_L"},
      {0xDE2DE3AF, NetPlayKind::Multi, 9, typeid(game_kof97_L), "game_kof97_L"},
      {0xF05396A2, NetPlayKind::TwoPlayer, 7, typeid(game_kof98_L), "game_kof98_L"},
      {0xF05396A2, NetPlayKind::Multi, 10, typeid(game_kof98_L), "game_kof98_L"},
      {0x9E4F9775, NetPlayKind::TwoPlayer, 8, typeid(game_kof2k2_L), "game_kof2k2_L"},
      {0x9E4F9775, NetPlayKind::Multi, 9, typeid(game_kof2k2_L), "game_kof2k2_L"},
      {0x01E67103, NetPlayKind::TwoPlayer, 8, typeid(game_kof2k2_L), "game_kof2k2_L"},
      {0x01E67103, NetPlayKind::Multi, 9, kNone, nullptr},  // two-player service only
      {0xE948A7E3, NetPlayKind::TwoPlayer, 7, typeid(game_dino), "game_dino"},
      {0xE948A7E3, NetPlayKind::Multi, 10, typeid(game_dino), "game_dino"},
      {0x67814F2A, NetPlayKind::Multi, 9, typeid(game_kovsh), "game_kovsh"},
      // LAN play: the two-player service watches nothing.
      {0x1E5DF78E, NetPlayKind::TwoPlayer, 1, kNone, nullptr},
      {0xE948A7E3, NetPlayKind::TwoPlayer, 2, kNone, nullptr},
      // Ids of the challenge table only, unknown ids, and the comparison on all 64 bits.
      {0x4CAC1CE9, NetPlayKind::TwoPlayer, 7, kNone, nullptr},
      {0, NetPlayKind::TwoPlayer, 7, kNone, nullptr},
      {0x100000001E5DF78Eull, NetPlayKind::TwoPlayer, 7, kNone, nullptr},
      {0xFFFFFFFFE948A7E3ull, NetPlayKind::Multi, 9, kNone, nullptr},
  };
  // The ids are unsigned 64-bit, so 0xE948A7E3 stays positive when cast to int64_t. Sign-extending
  // the same 32 bits would give 0xFFFFFFFFE948A7E3, which the last row requires to match nothing.
  for (const auto& c : cases) {
    // A new tap for each row, opened before the reporter is created, so the count of one covers
    // this row's creation alone.
    pf::LogTap tap;
    std::unique_ptr<GameData2Server> r(
        createNetplayReporter(static_cast<int64_t>(c.id), c.kind, c.startMode, nullptr));
    EXPECT_EQ(typeOf(r.get()), c.want) << std::hex << c.id << " mode " << std::dec << c.startMode;
    if (c.name) {
      EXPECT_EQ(tap.count("NETPLAY", 6, c.name), 1) << c.name;
    }
  }
}

// Same scheme as the netplay test, without kind or mode. The dino id is in both tables, while
// 0x4CAC1CE9 gets a reporter here and none there. The last row shares its low 32 bits with the
// mslug3 id and must still find nothing.
TEST(ReporterSelection, ChallengeTable) {
  struct {
    uint64_t id;
    std::type_index want;
    const char* name;
  } cases[] = {
      {0x002B02D6, typeid(game_mslug3), "game_mslug3"},     {0x1AF6BB6F, typeid(game_hdl1), "game_hdl1"},
      {0x2B065115, typeid(game_sengoku3), "game_sengoku3"}, {0x3BAB2C7F, typeid(game_punisher), "game_punisher"},
      {0x427794DB, typeid(game_kod), "game_kod"},           {0x4CAC1CE9, typeid(game_knights), "game_knights"},
      {0x632A03CB, typeid(game_mla), "game_mla"},           {0x7041F659, typeid(game_wofa), "game_wofa"},
      {0x8EFBED1E, typeid(game_captcomm), "game_captcomm"}, {0xD1E9B99F, typeid(game_xrxd), "game_xrxd"},
      {0xE948A7E3, typeid(game_dino), "game_dino"},
      {0x67814F2A, kNone, nullptr},  // kovsh is a netplay reporter only
      {0x1E5DF78E, kNone, nullptr},
      {0x10000000002B02D6ull, kNone, nullptr},
  };
  for (const auto& c : cases) {
    pf::LogTap tap;
    std::unique_ptr<GameData2Server> r(createChallengeReporter(static_cast<int64_t>(c.id), nullptr));
    EXPECT_EQ(typeOf(r.get()), c.want) << std::hex << c.id;
    if (c.name) {
      EXPECT_EQ(tap.count("UIMenuLayer", 3, c.name), 1) << c.name;
    }
    // Rows without a reporter have no object to ask. For the others, the null passed to the
    // factory must come back as the session.
    if (r) {
      EXPECT_EQ(r->session(), nullptr);
    }
  }
}

// A fresh reporter: score and life zero, result 0, nothing held, empty texts.
TEST(ReporterSelection, FreshReporterStartsClear) {
  // One id for each of three reporter classes, all created for the multi-player service, which has
  // a reporter for each of them.
  for (uint64_t id : {0x1E5DF78Eull, 0xE948A7E3ull, 0x67814F2Aull}) {
    std::unique_ptr<GameData2Server> r(createNetplayReporter(static_cast<int64_t>(id), NetPlayKind::Multi, 9, nullptr));
    // Stops the test here on null, since the checks below dereference the pointer.
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r->score[i], 0);
      EXPECT_EQ(r->life[i], 0);
    }
    EXPECT_EQ(r->getResult(), 0);
    EXPECT_EQ(r->pendingCount(), 0);
    EXPECT_STREQ(r->getStartJson(), "");
  }
}

// Pins both growth rules. 300 characters exceed 256, and doubling to 512 is enough. Adding 2000
// makes 2300, more than the doubled 1024, so the capacity becomes exactly what is needed.
TEST(ReportText, GrowsByDoublingOrToTheNeed) {
  ReportText t;
  EXPECT_EQ(t.capacity(), 256u);
  std::string big(300, 'a');
  t.append(big.c_str());
  EXPECT_EQ(t.capacity(), 512u);
  std::string huge(2000, 'b');
  t.append(huge.c_str());
  EXPECT_EQ(t.capacity(), 2300u);
  // Size equals capacity here, yet c_str() must still end properly, so the capacity does not count
  // the terminating null.
  EXPECT_EQ(t.size(), 2300u);
  // The first 300 characters have to survive the second growth, in front of the new ones.
  EXPECT_EQ(std::string(t.c_str()), big + huge);
  t.clear();
  EXPECT_STREQ(t.c_str(), "");
}

}  // namespace
