// The cheat store: the ROM's cheat file in text and word form, plain or scrambled, the user's own
// cheats in editCheat.json, and what reaches the test core for each kind of core.
#include <android/alog.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "session/EmuCheat.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"

namespace {

const char* kCheats =
    "cheat \"Infinite lives\"\n"
    "default 0\n"
    "vip 3\n"
    "\"Off\" \"\"\n"
    "\"On\" \"0200:09\"\n"
    "\n"
    "cheat \"Nothing\"\n"
    "default 0\n"
    "\n"
    "cheat \"Stage\"\n"
    "default 1\n"
    "\"Off\" \"\"\n"
    "\"One\" \"0201:01\"\n"
    "\"Two\" \"0201:02\"\n"
    "\"Three\" \"0202:03\"\n";

class CheatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    begin("FBA");
  }
  void TearDown() override { st::resetSession(); }
  void begin(const std::string& mode) {
    rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
    st::launch({{"gameMode", mode}, {"ugcPath", dir.file("u/game")}},
               "{\"startMode\":0,\"romPath\":\"" + rom + "\"}");
    mirel_emu_init(1, 1, dir.path().c_str());
    ASSERT_EQ(mirel_emu_loadRom((rom + ".zip").c_str(), ""), 0);
  }
  std::unique_ptr<EmuCheat> load(const std::string& bytes) {
    st::writeFile(dir.file("cheat.ini"), bytes);
    std::unique_ptr<EmuCheat> c(new EmuCheat);
    EXPECT_EQ(c->loadCheat(dir.file("cheat.ini")), 1);
    return c;
  }
  static std::vector<std::string> names(const EmuCheat& c) {
    std::vector<std::string> out;
    for (int i = 0; i < c.getCheatCount(); ++i) out.push_back(c.getCheatText(i));
    return out;
  }
  st::TempDir dir;
  std::string rom;
};

TEST_F(CheatTest, EveryFormOfTheFileGivesTheSameCheats) {
  const std::string words = mt::wordsToBytes(EmuCheat::encodeWordForm(kCheats));
  struct Form {
    const char* what;
    std::string bytes;
  };
  for (const Form& f : std::vector<Form>{{"text", kCheats},
                                         {"text, CR LF", [] {
                                            std::string s;
                                            for (char ch : std::string(kCheats)) s += ch == '\n' ? "\r\n" : std::string(1, ch);
                                            return s;
                                          }()},
                                         {"scrambled text", mt::scramble(kCheats, {3, 1, 4, 0, 2})},
                                         {"words", words},
                                         {"scrambled words", mt::scramble(words, {1, 0})}}) {
    SCOPED_TRACE(f.what);
    auto c = load(f.bytes);
    // The cheat without options is neither kept nor counted.
    EXPECT_EQ(names(*c), (std::vector<std::string>{"Infinite lives", "Stage"}));
    EXPECT_EQ(c->getCheatOptionCount(0), 2);
    EXPECT_EQ(c->getCheatVipType(0), 3);
    EXPECT_EQ(c->getCheatVipType(1), 1);  // no vip line: its first line after default is an option
    EXPECT_EQ(c->getCheatOptionCount(1), 4);
    EXPECT_EQ(c->getCheatOptionName(1, 3), "Three");
    EXPECT_EQ(c->getCheatOptionValue(1, 3), "0202:03");
    EXPECT_EQ(c->getCheatOptionValue(0, 0), "");
    // Out of range, negative included: empty, 0.
    EXPECT_EQ(c->getCheatText(2), "");
    EXPECT_EQ(c->getCheatText(-1), "");
    EXPECT_EQ(c->getCheatOptionName(1, 4), "");
    EXPECT_EQ(c->getCheatOptionName(1, -1), "");
    EXPECT_EQ(c->getCheatOptionCount(-5), 0);
    EXPECT_EQ(c->cheatEnable(-1, 0), 0);
    EXPECT_EQ(c->cheatEnable(0, 2), 0);
    // Loaded once: a second file is not read.
    EXPECT_EQ(c->loadCheat(dir.file("cheat.ini")), 0);
  }
  EXPECT_EQ(EmuCheat().loadCheat(dir.file("missing.ini")), 0);
}

TEST_F(CheatTest, MalformedLinesAreSkippedOrEndTheWordForm) {
  // Text form: errors skip lines up to the next cheat line; an option line without quotes ends a cheat;
  // two quotes give a name with an empty value.
  const std::string text =
      "garbage\n"
      "cheat \"A\"\n"
      "default 0\n"
      "\"x\" \"0200:01\"\n"
      "no quotes here\n"
      "\"lost\" \"0200:02\"\n"
      "cheat no quotes\n"
      "cheat \"B\"\n"
      "default 2\n"
      "\"only name\"\n";
  auto c = load(text);
  EXPECT_EQ(names(*c), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(c->getCheatOptionCount(0), 1);
  EXPECT_EQ(c->getCheatOptionName(1, 0), "only name");
  EXPECT_EQ(c->getCheatOptionValue(1, 0), "");
  // Word form: a first line that is no cheat line gives nothing; a break after two cheats keeps them;
  // a last line without its end word is dropped.
  auto w = load(mt::wordsToBytes(EmuCheat::encodeWordForm("default 0\n" + std::string(kCheats))));
  EXPECT_EQ(w->getCheatCount(), 0);
  std::string two = std::string(kCheats) + "\ncheat \"C\"\nbroken\n\"x\" \"1\"\n";
  w = load(mt::wordsToBytes(EmuCheat::encodeWordForm(two)));
  EXPECT_EQ(names(*w), (std::vector<std::string>{"Infinite lives", "Stage"}));
  std::vector<uint32_t> cut = EmuCheat::encodeWordForm("cheat \"A\"\ndefault 0\n\"a\" \"1\"\n\"b\" \"2\"");
  w = load(mt::wordsToBytes(cut));
  EXPECT_EQ(w->getCheatOptionCount(0), 1);
  // A scrambled file that does not descramble yields no cheats.
  w = load(mt::scramble(kCheats, {0, 0}));
  EXPECT_EQ(w->getCheatCount(), 0);
}

TEST_F(CheatTest, LimitsOfTheStoreDropTheExtras) {
  std::string text;
  for (int i = 0; i < 205; ++i) {
    text += "cheat \"c" + std::to_string(i) + "\"\ndefault 0\n";
    int options = i == 0 ? 70 : 1;
    for (int k = 0; k < options; ++k) text += "\"o" + std::to_string(k) + "\" \"0200:01\"\n";
    text += "\n";
  }
  pf::LogTap tap;
  auto c = load(text);
  EXPECT_EQ(c->getCheatCount(), EmuCheat::kMaxCheats);
  EXPECT_EQ(c->getCheatText(199), "c199");
  EXPECT_EQ(c->getCheatOptionCount(0), EmuCheat::kMaxOptions);
  EXPECT_TRUE(tap.contains("more than 200 cheats"));
  EXPECT_TRUE(tap.contains("more than 64 options"));
  // Word form: lines longer than 127 characters are cut (this cheat line loses its second quote and
  // ends the parse), more than 5,000 lines are not read.
  c = load(mt::wordsToBytes(EmuCheat::encodeWordForm("cheat \"" + std::string(300, 'n') +
                                                      "\"\ndefault 0\n\"o\" \"0200:01\"\n")));
  EXPECT_EQ(c->getCheatCount(), 0);
  c = load(mt::wordsToBytes(EmuCheat::encodeWordForm("cheat \"a\"\ndefault 0\n\"" + std::string(120, 'o') +
                                                      "\" \"0200:01\"\n")));
  ASSERT_EQ(c->getCheatCount(), 1);
  EXPECT_EQ(c->getCheatOptionName(0, 0), std::string(120, 'o'));
  EXPECT_EQ(c->getCheatOptionValue(0, 0), "");  // its third quote is the 124th character, the fourth is cut
  std::string words;
  for (int i = 0; i < 6000; ++i) words += "\n";
  words += "cheat \"late\"\ndefault 0\n\"o\" \"1\"\n";
  tap.clear();
  c = load(mt::wordsToBytes(EmuCheat::encodeWordForm(words)));
  EXPECT_EQ(c->getCheatCount(), 0);
  EXPECT_TRUE(tap.contains("more than 5000 lines"));
}

TEST_F(CheatTest, NumberedCoresApplyTheirOwnCheats) {
  auto c = load(kCheats);
  auto last = reinterpret_cast<testcore_journal_last_fn>(st::coreSymbol("testcore_journal_last"));
  char args[64] = {0};
  EXPECT_EQ(c->cheatEnable(1, 2), 1);
  ASSERT_GE(last("emu_CheatEnable", args, sizeof args), 0);
  EXPECT_STREQ(args, "1,2");
  // Without a scripted cheat the test core writes the option at 0x0100 + n every frame.
  mirel_emu_coreLoop(0, 1);
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_CHEAT_AREA + 1, 1), 2u);
  EXPECT_EQ(c->cheatEnable(1, 0), 1);
  ASSERT_GE(last("emu_CheatEnable", args, sizeof args), 0);
  EXPECT_STREQ(args, "1,0");
  EXPECT_EQ(mt::sentCheatCodes().size(), 0u);
}

TEST_F(CheatTest, ValueCoresGetCodesAndOneOptionAtATime) {
  st::resetSession();
  ASSERT_TRUE(st::loadTestCore("libgba.so"));
  begin("GBA");
  auto c = load(kCheats);
  // Option 2 of "Stage": the other options are switched off first, then option 2 on.
  mt::journalClear();
  EXPECT_EQ(c->cheatEnable(1, 1), 1);
  EXPECT_EQ(c->cheatEnable(1, 2), 1);
  std::vector<std::string> sent = mt::sentCheatCodes();
  EXPECT_EQ(sent, (std::vector<std::string>{"0201:02,0", "0202:03,0", "0201:01,1", "0201:01,0", "0202:03,0",
                                            "0201:02,1"}));
  mirel_emu_coreLoop(0, 1);
  EXPECT_EQ(st::coreRam(0x201, 1), 2u);
  // Option 0: every option off.
  mt::journalClear();
  EXPECT_EQ(c->cheatEnable(1, 0), 1);
  sent = mt::sentCheatCodes();
  EXPECT_EQ(sent, (std::vector<std::string>{"0201:01,0", "0201:02,0", "0202:03,0"}));
  EXPECT_EQ(mt::journalArgs("emu_CheatEnable").size(), 0u);
}

TEST_F(CheatTest, UserCheatsPersistToggleAndAreSwitchedOffBeforeTheyChange) {
  st::resetSession();
  ASSERT_TRUE(st::loadTestCore("libgba.so"));
  begin("GBA");
  const std::string path = dir.file("u/editCheat.json");
  {
    EmuCheat c;
    EXPECT_EQ(c.editCheatPath(), path);
    EXPECT_TRUE(c.userCheats.empty());
    for (int i = 0; i < 3; ++i) {
      auto* info = new EditCheatInfo;
      info->name = "n" + std::to_string(i);
      info->value = "020" + std::to_string(i) + ":0" + std::to_string(i + 1);
      info->isGS = i == 1;
      c.userCheats.push_back(info);
    }
    ASSERT_TRUE(c.saveEditCheatInfos());
  }
  EXPECT_EQ(st::readFile(path), R"({"cheats":[{"name":"n0","vaule":"0200:01","isGS":false},)"
                                R"({"name":"n1","vaule":"0201:02","isGS":true},{"name":"n2","vaule":"0202:03","isGS":false}]})");
  EmuCheat c;
  ASSERT_EQ(c.userCheats.size(), 3u);
  EXPECT_TRUE(c.getEditCheatInfo(1)->isGS);
  EXPECT_EQ(c.getEditCheatInfo(3), nullptr);
  EXPECT_EQ(c.getEditCheatInfo(-1), nullptr);
  // Twice on a GameShark cheat: on, then off, with the prefix; the code itself is stored bare.
  mt::journalClear();
  EXPECT_EQ(c.enableCheat(1), 1);
  EXPECT_EQ(c.enableCheat(1), 0);
  EXPECT_EQ(c.enableCheat(0), 1);
  EXPECT_EQ(mt::sentCheatCodes(),
            (std::vector<std::string>{"gameshark_v3 0201:02,1", "gameshark_v3 0201:02,0", "direct_v1 0200:01,1"}));
  // Altering and deleting an enabled cheat switch its old code off first.
  mt::journalClear();
  EditCheatInfo changed{"m0", "0203:07", false, false};
  c.setEditCheatInfo(0, changed);
  c.setEditCheatInfo(9, changed);
  EXPECT_EQ(mt::sentCheatCodes(), std::vector<std::string>{"direct_v1 0200:01,0"});
  EXPECT_EQ(c.getEditCheatInfo(0)->value, "0203:07");
  c.enableCheat(2);
  mt::journalClear();
  c.deleteEditCheatInfo(2);
  c.deleteEditCheatInfo(0);  // not enabled: the core is not told
  c.deleteEditCheatInfo(5);
  EXPECT_EQ(mt::sentCheatCodes(), std::vector<std::string>{"direct_v1 0202:03,0"});
  ASSERT_EQ(c.userCheats.size(), 1u);
  EXPECT_EQ(c.getEditCheatInfo(0)->name, "n1");
  EXPECT_EQ(c.enableCheat(4), 0);
}

TEST_F(CheatTest, BadUserCheatFilesLoadWhatIsSound) {
  const std::string path = dir.file("u/editCheat.json");
  emu::makeDirs(dir.file("u"));
  std::string many = "{\"cheats\":[";
  for (int i = 0; i < 250; ++i) many += std::string(i ? "," : "") + "{\"name\":\"c\",\"vaule\":\"1\"}";
  many += "]}";
  struct Case {
    const char* what;
    std::string text;
    size_t loaded;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"cheats\":[{\"name\":", 0},
      {"cheats not an array", "{\"cheats\":{}}", 0},
      {"members missing or of the wrong type",
       R"({"cheats":[{"name":"a"},{"vaule":"1"},{"name":1,"vaule":"2"},{"name":"b","vaule":"3","isGS":1},7]})", 1},
      {"too many", many, EmuCheat::kMaxUserCheats},
      {"an overlong code", "{\"cheats\":[{\"name\":\"a\",\"vaule\":\"" + std::string(2000, '1') + "\"}]}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st::writeFile(path, c.text);
    EmuCheat store;
    EXPECT_EQ(store.userCheats.size(), c.loaded);
    for (EditCheatInfo* info : store.userCheats) {
      EXPECT_FALSE(info->isGS);
      EXPECT_FALSE(info->enabled);
    }
  }
}

// The session's initialisation makes the store and reads "_new.ini" before ".ini".
TEST_F(CheatTest, TheSessionLoadsTheNewCheatFileFirst) {
  st::resetSession();
  ASSERT_TRUE(st::loadTestCore());
  rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
  st::writeFile(rom + ".ini", "cheat \"old\"\ndefault 0\n\"a\" \"1\"\n");
  st::writeFile(rom + "_new.ini", "cheat \"new\"\ndefault 0\n\"a\" \"1\"\n");
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("u/game")}}, "{\"startMode\":4,\"romPath\":\"" + rom + "\"}");
  EmuManager* mgr = EmuManager::Instance();
  mgr->update();
  ASSERT_NE(mgr->cheat(), nullptr);
  EXPECT_EQ(mgr->cheat()->getCheatText(0), "new");
  ASSERT_TRUE(st::waitFor([&] { return mgr->romLoaded(); }));
  std::remove((rom + "_new.ini").c_str());
  st::resetSession();
  ASSERT_TRUE(st::loadTestCore());
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("u/game")}}, "{\"startMode\":4,\"romPath\":\"" + rom + "\"}");
  mgr->update();
  EXPECT_EQ(mgr->cheat()->getCheatText(0), "old");
  ASSERT_TRUE(st::waitFor([&] { return mgr->romLoaded(); }));
}

}  // namespace
