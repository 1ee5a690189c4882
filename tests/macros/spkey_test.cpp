// Special-move macros against the test core: the character and facing come from scripted RAM, the
// skill table and bindings from files beside the ROM and in the user folder.
#include <android/alog.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmuSpKey.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"

namespace {

constexpr int SP0 = 0x4000000, SP1 = 0x8000000, SP3 = 0x20000000;
constexpr int kChaAddr = 0x200, kDirAddr = 0x201;

// One character whose skills are the given texts (mount = their number).
std::string tableWith(const std::vector<std::string>& keys, const std::string& header = "") {
  std::string skills;
  for (const std::string& k : keys) skills += std::string(skills.empty() ? "" : ",") + "{\"skill_key\":\"" + k + "\"}";
  return "{\"step\":2,\"press\":5,\"cha_addr_1p\":512,\"dir_addr_1p\":513,\"dir_value_1p\":1" + header +
         ",\"skills_table\":[{\"name\":\"Ryo\",\"cha_value\":3,\"mount\":" + std::to_string(keys.size()) +
         ",\"skill\":[" + skills + "]}]}";
}

class MacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
    st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("u/game")}, {"appPath", dir.file("app/")}},
               "{\"startMode\":0,\"romPath\":\"" + rom + "\"}");
    mirel_emu_init(1, 1, dir.path().c_str());
    ASSERT_EQ(mirel_emu_loadRom((rom + ".zip").c_str(), ""), 0);
    EmuPlayerManager::getInstance()->setOwnSeat(0);
  }
  void TearDown() override { st::resetSession(); }

  void writeTable(const std::string& json) { st::writeFile(dir.file("skill_table.json"), json); }
  std::unique_ptr<EmuSpKey> make() { return std::unique_ptr<EmuSpKey>(new EmuSpKey); }
  // RAM the macro reads: the own character byte and facing byte.
  void setRam(int character, int facing) {
    emu_writeRam8(kChaAddr, static_cast<char>(character));
    emu_writeRam8(kDirAddr, static_cast<char>(facing));
  }
  // Feeds the words one per frame; the results, and whether each player word was taken away.
  std::vector<int> play(EmuSpKey& m, const std::vector<int>& words, std::vector<bool>* taken = nullptr) {
    std::vector<int> out;
    for (int w : words) {
      int key = w;
      out.push_back(m.update(key));
      if (taken) taken->push_back(key == 0 && w != 0);
    }
    return out;
  }
  st::TempDir dir;
  std::string rom;
};

TEST_F(MacroTest, SkillTextsPlayStepByStep) {
  struct Case {
    const char* text;
    int facingByte;  // 1 matches the facing value (facing clear), 0 does not (mirrored)
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"236A", 1, {2, 2, 0xA, 0xA, 8, 8, 0x10, 0x10}},
      {"236A", 0, {2, 2, 6, 6, 4, 4, 0x10, 0x10}},
      {"2-6", 1, {2, 2, 2, 2, 2, 0, 0, 8, 8}},   // press 5, an empty step, then right
      {"A+B", 1, {0x30, 0x30}},                    // a chord
      {"A0B", 1, {0x10, 0x10, 0, 0, 0x20, 0x20}},  // "0" is a step without keys
      {"X5C", 1, {0, 0, 0, 0, 0x40, 0x40}},        // unknown characters still advance
      {"A+", 1, {0x10, 0x10}},                     // a trailing "+" ends the text
      {"", 1, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + std::string(" facing byte ") + std::to_string(c.facingByte));
    writeTable(tableWith({c.text}));
    setRam(3, c.facingByte);
    auto m = make();
    ASSERT_TRUE(m->isEnabled());
    // SP0 held throughout: the macro plays once, then the player's word passes unchanged.
    std::vector<int> words(c.expected.size() + 2, SP0 | 0x1);
    std::vector<bool> taken;
    std::vector<int> got = play(*m, words, &taken);
    std::vector<int> expected = c.expected;
    expected.push_back(SP0 | 0x1);
    expected.push_back(SP0 | 0x1);
    EXPECT_EQ(got, expected);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_TRUE(taken[i]) << "frame " << i;
    EXPECT_FALSE(taken[c.expected.size()]);
    EXPECT_FALSE(m->isRunning());
  }
}

TEST_F(MacroTest, TheLatchHoldsUntilReleaseAndTypeOneChoosesByDirection) {
  writeTable(tableWith({"A", "B", "C", "D", "E"}));
  setRam(3, 1);
  {
    auto m = make();
    // SP1 plays binding 1 (skill B); held, it does not repeat; released and pressed again, it does.
    std::vector<int> got = play(*m, {SP1, SP1, SP1, SP1, 0, SP1, SP1});
    EXPECT_EQ(got, (std::vector<int>{0x20, 0x20, SP1, SP1, 0, 0x20, 0x20}));
    // A second SP button while a macro plays changes nothing.
    got = play(*m, {0, SP0, SP3, 0});
    EXPECT_EQ(got, (std::vector<int>{0, 0x10, 0x10, 0}));
  }
  writeTable(tableWith({"A", "B", "C", "D", "E"}, ",\"type\":1"));
  auto m = make();
  struct Dir {
    int held;
    int skill;
  };
  // Down and right: slot 1; down: 2; left: 3; right: 4; none: 0. Only SP0 latches.
  for (Dir d : std::vector<Dir>{{0xA, 0x20}, {0x2, 0x40}, {0x4, 0x80}, {0x8, 0x100}, {0x1, 0x10}}) {
    std::vector<int> got = play(*m, {SP3 | d.held, SP3 | d.held, 0});
    EXPECT_EQ(got[0], d.skill) << "direction " << d.held;
    EXPECT_EQ(got[1], d.skill);
  }
}

TEST_F(MacroTest, TheCharacterAndFacingComeFromTheOwnSeatsBytes) {
  // Kim's value is above 127: the signed byte read still matches it.
  writeTable(R"({"cha_addr_2p":514,"dir_addr_2p":515,"dir_value_2p":64,"cha_addr_1p":512,"skills_table":[
      {"name":"Ryo","cha_value":3,"mount":1,"skill":[{"skill_key":"6A"}]},
      {"name":"Kim","cha_value":200,"mount":1,"skill":[{"skill_key":"6B"}]}]})");
  auto m = make();
  emu_writeRam8(kChaAddr, static_cast<char>(200));
  EXPECT_EQ(m->getCurChar(), 1);
  // Seat 0 has no facing address: facing is set, so "6" plays left.
  EXPECT_EQ(play(*m, {SP0, SP0, SP0, 0})[0], 0x4);
  // A byte that names no character keeps the last one; getCurChar says 0.
  emu_writeRam8(kChaAddr, 99);
  EXPECT_EQ(m->getCurChar(), 0);
  EXPECT_EQ(play(*m, {SP0, SP0, SP0, SP0, 0})[2], 0x20);
  // Seat 1 reads its own addresses; 0xC0 AND 64 matches, so with dir_type 0 the facing is clear.
  EmuPlayerManager::getInstance()->setOwnSeat(1);
  emu_writeRam8(514, 3);
  emu_writeRam8(515, static_cast<char>(0xC0));
  EXPECT_EQ(play(*m, {SP0, SP0, SP0, 0}), (std::vector<int>{0x8, 0x8, 0x10, 0x10}));
  // A spectator has no addresses: character 0, facing set.
  EmuPlayerManager::getInstance()->setOwnSeat(-1);
  emu_writeRam8(kChaAddr, static_cast<char>(200));
  EXPECT_EQ(m->getCurChar(), 0);
  EXPECT_EQ(play(*m, {0, SP0, SP0})[1], 0x4);
}

TEST_F(MacroTest, BindingsDefaultArePaddedAndStayInsideTheTable) {
  const std::string table = R"({"cha_addr_1p":512,"skills_table":[
      {"name":"a","cha_value":1,"mount":3,"skill":[{"skill_key":"A"},{"skill_key":"B"},{"skill_key":"C"}]},
      {"name":"b","cha_value":2,"mount":1,"skill":[{"skill_key":"D"}]},
      {"name":"c","cha_value":3,"mount":9,"skill":[{"skill_key":"E"},{"skill_key":"F"}]}]})";
  writeTable(table);
  const std::string user = dir.file("u/game/sp_binds.json");
  {
    // No bindings anywhere: SP i gets skill i where the character has more than i skills, else 0;
    // the user folder is created and the file written.
    auto m = make();
    ASSERT_TRUE(emu::fileExists(user));
    EXPECT_EQ(st::readFile(user),
              R"({"sp_binds":[{"sp_key":"sp0","binds":[0,0,0]},{"sp_key":"sp1","binds":[1,0,1]},)"
              R"({"sp_key":"sp2","binds":[2,0,2]},{"sp_key":"sp3","binds":[0,0,3]},{"sp_key":"sp4","binds":[0,0,4]}]})");
    // The panel's writes stay within the table; skill 4 of "c" is beyond its list although its mount is 9.
    EXPECT_TRUE(m->setBind(1, 0, 2));
    EXPECT_FALSE(m->setBind(5, 0, 0));
    EXPECT_FALSE(m->setBind(0, 3, 0));
    EXPECT_FALSE(m->setBind(0, 2, 4));
    EXPECT_EQ(m->getBind(1, 0), 2);
    EXPECT_EQ(m->getBind(0, 7), -1);
    m->saveBindsFile();
  }
  {
    auto m = make();  // the saved file is read back
    EXPECT_EQ(m->getBind(1, 0), 2);
    // Binding 3 of "c" is 3: beyond its two skills (its mount says 9), so skill 0 plays.
    EXPECT_EQ(m->getBind(3, 2), 3);
    emu_writeRam8(kChaAddr, 3);
    EXPECT_EQ(play(*m, {SP3, SP3, 0})[0], 0x100);
  }
  // A short vector, an index written negative (255), a number that is not an integer, a sixth element
  // and a missing fifth: padded by the default rule, nothing out of the table.
  st::writeFile(user, R"({"sp_binds":[{"sp_key":"sp0","binds":[-1]},{"sp_key":"sp1","binds":[1,"x",1,7]},)"
                      R"({"sp_key":"sp2","binds":[]},{"sp_key":"sp3","binds":[0,0,1]}]})");
  {
    auto m = make();
    EXPECT_EQ(m->getBind(0, 0), 255);
    EXPECT_EQ(m->getBind(0, 1), 0);
    EXPECT_EQ(m->getBind(1, 1), 0);
    EXPECT_EQ(m->getBind(1, 2), 1);
    EXPECT_EQ(m->getBind(2, 0), 2);
    EXPECT_EQ(m->getBind(3, 2), 1);
    EXPECT_EQ(m->getBind(4, 2), 4);
    // Index 255 is outside character 0's skills: skill 0 plays.
    EmuPlayerManager::getInstance()->setOwnSeat(-1);
    EXPECT_EQ(play(*m, {SP0, SP0, 0})[0], 0x10);
    // The partial file was completed with defaults and saved.
    EXPECT_NE(st::readFile(user).find(R"({"sp_key":"sp4","binds":[0,0,4]})"), std::string::npos);
  }
  // Bindings beside the ROM are the starting point when the user has none.
  std::remove(user.c_str());
  st::writeFile(dir.file("sp_binds.json"), R"({"sp_binds":[{"sp_key":"sp0","binds":[2,0,1]}]})");
  {
    auto m = make();
    EXPECT_EQ(m->getBind(0, 0), 2);
    EXPECT_EQ(m->getBind(0, 2), 1);
  }
}

TEST_F(MacroTest, BadTablesAndBindingsAreLoggedNeverPlayed) {
  std::string many = "{\"skills_table\":[";
  for (int i = 0; i < 300; ++i) many += std::string(i ? "," : "") + "{\"cha_value\":" + std::to_string(i) + "}";
  many += "]}";
  const std::string good = tableWith({"A"});
  struct Case {
    const char* what;
    std::string bytes;
    bool enabled;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2), false, "sp key file parse error"},
      {"root array", "[1,2]", false, "sp key file parse error"},
      {"table not an array", R"({"skills_table":{"a":1}})", false, "sp key file parse error"},
      {"scrambled", mt::scramble(good), true, ""},
      {"scrambled with a bad permutation", mt::scramble(good, {0, 0, 1, 2}), false, "sp key file parse error"},
      {"scrambled, cut inside the permutation", mt::scramble(good).substr(0, 38), false, "sp key file parse error"},
      {"wrong types", R"({"step":"2","mount":1,"skills_table":[3,{"name":5,"skill":{"x":1}}]})", true,
       "is not a 32-bit integer"},
      {"too many characters", many, true, "more than 256 characters"},
      {"empty", "", false, "no sp key file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeTable(c.bytes);
    pf::LogTap tap;
    auto m = make();
    EXPECT_EQ(m->isEnabled(), c.enabled);
    if (*c.log) { EXPECT_TRUE(tap.contains(c.log)); }
    // No table or no skill to play: the SP word passes untouched.
    if (!c.enabled || m->table().empty() || m->table()[0].skills.empty()) {
      int key = SP0;
      EXPECT_EQ(m->update(key), SP0);
      EXPECT_EQ(key, SP0);
    }
    if (std::string(c.what) == "too many characters") { EXPECT_EQ(m->table().size(), EmuSpKey::kMaxCharacters); }
  }
  // The decoded copy is not left in the temporary folder.
  EXPECT_FALSE(emu::fileExists(dir.file("app/tmp/skill_table.json")));
  // Overlong texts are cut on a character boundary; steps of 0 count as 1, so the macro ends.
  std::string longKey(400, 'A');
  writeTable("{\"step\":0,\"press\":-3,\"skills_table\":[{\"name\":\"" + std::string(300, 'n') +
             "\",\"mount\":1,\"skill\":[{\"skill_key\":\"" + longKey + "\"}]}]}");
  auto m = make();
  ASSERT_TRUE(m->isEnabled());
  EXPECT_EQ(m->table()[0].name.size(), EmuSpKey::kMaxText);
  EXPECT_EQ(m->getStep(), 1);
  EXPECT_EQ(m->getPress(), 1);
  std::vector<int> held(EmuSpKey::kMaxText + 1, SP0);
  std::vector<int> got = play(*m, held);
  EXPECT_EQ(got[EmuSpKey::kMaxText - 1], 0x10);
  EXPECT_EQ(got[EmuSpKey::kMaxText], SP0);
  // Bindings that are not JSON: defaults, saved over the bad file.
  writeTable(tableWith({"A", "B"}));
  st::writeFile(dir.file("u/game/sp_binds.json"), "{\"sp_binds\":[{\"sp_key\":");
  pf::LogTap tap;
  auto n = make();
  EXPECT_TRUE(tap.contains("binds file parse error"));
  EXPECT_EQ(n->getBind(1, 0), 1);
  EXPECT_NE(st::readFile(dir.file("u/game/sp_binds.json")).find("\"sp1\",\"binds\":[1]"), std::string::npos);
}

// The local runner passes the pad word through the macro player: the core's journal shows the
// skill's words on the own seat, translated by the "keyset" section.
TEST_F(MacroTest, TheLocalRunnerPlaysTheMacroIntoTheCore) {
  st::resetSession();
  ASSERT_TRUE(st::loadTestCore());
  writeTable(tableWith({"236A"}));
  st::writeRom(dir, "game", R"({"stateSize":8192,"ram":[{"frame":0,"addr":512,"value":3},{"frame":0,"addr":513,"value":1}]})");
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("u/game")}, {"appPath", dir.file("app/")}},
             "{\"startMode\":4,\"romPath\":\"" + rom + "\"}");
  EmuManager* mgr = EmuManager::Instance();
  for (int bit : {1, 2, 4, 8, 16}) mgr->getEmuConfig()->setConfig("keyset", std::to_string(bit), std::to_string(bit * 256));
  mgr->update();  // Init: the session's macro player, then the loading thread
  ASSERT_NE(mgr->spKey(), nullptr);
  ASSERT_TRUE(mgr->spKey()->isEnabled());
  ASSERT_TRUE(st::waitForRun());
  EmulatorEngine* engine = mgr->engine();
  st::PadKeys keys;
  keys.switchSpOn();
  engine->setUiLayer(keys.layer());
  mt::journalClear();
  keys.setKey(SP0);
  engine->start();
  EXPECT_EQ(engine->keyMacro(), mgr->spKey());
  engine->pushCmd(EMU_TYPE_SOUND, 1);
  ASSERT_TRUE(st::waitFor([] { return mt::journalArgs("emu_setButton").size() >= 12; }));
  engine->reset();
  std::vector<std::string> got = mt::journalArgs("emu_setButton");
  got.resize(10);
  const std::vector<std::string> expected = {"0,0x200", "0,0x200", "0,0xA00", "0,0xA00", "0,0x800",
                                             "0,0x800", "0,0x1000", "0,0x1000", "0,0x0", "0,0x0"};
  EXPECT_EQ(got, expected);
  // A new session gets a new player; leaving deletes it and the runner forgets it.
  mgr->reset();
  EXPECT_EQ(mgr->spKey(), nullptr);
  EXPECT_EQ(mgr->cheat(), nullptr);
}

}  // namespace
