/*
 * Exercises the store of "PSP" setting presets from XML file to core and back. A preset is loaded
 * from the player's folder, or from the shipped copy when the player has none, then one preset is
 * chosen and its values go into the test core's typed storage. Most tests plant or damage a file
 * first, load, and then compare the store, the page description, the core and the log. Loading has
 * to come before the choice, because the choice depends on which presets are loaded. Destroying a
 * store also writes presets, so files are planted with that save in mind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "android/alog.h"
#include "session/EmuManager.h"
#include "session/FileUtils.h"
#include "session/PSPConfig.h"
#include "psp_env.h"

namespace {

class PSPConfigTest : public ::testing::Test {
 protected:
  // The core is loaded before its settings are set, and the folder exists before a store is
  // pointed at it. A failed ASSERT here ends the set-up and the test body is skipped.
  void SetUp() override {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore("libgba.so"));
    ASSERT_EQ(st::coreSet("settings", pt::kCoreSettings), 0);
    emu::makeDirs(dir.file("u"));
    fresh();
  }
  void TearDown() override {
    // The store's destructor saves presets, so it goes first, while the session and the temporary
    // folder still exist.
    store.reset();
    st::resetSession();
  }
  void fresh() {
    // The new store is constructed first and the old one destroyed after it, so the old store's
    // presets are written to the folder on this line, before the new store loads anything.
    store.reset(new PSPConfig);
    // The last path part is the game's own name. The presets lie beside it, in "u/", which is
    // where user() looks.
    store->setConfig("default", "ugcPath", dir.file("u/game"));
  }
  std::string user(int n) { return dir.file("u/" + PSPConfig::presetName(n)); }
  st::TempDir dir;
  std::unique_ptr<PSPConfig> store;
};

TEST_F(PSPConfigTest, FirstLoadCopiesTheShippedPresetsAndDescribesThem) {
  // Presets 1 to 4 have a shipped copy. With no file in the player's folder, the load has to put a
  // byte-for-byte copy there as well as fill the store.
  for (int n = 1; n <= 4; ++n) {
    EXPECT_TRUE(store->loadGameSettingConfig(PSPConfig::presetName(n)));
    EXPECT_EQ(st::readFile(user(n)), pt::shipped(PSPConfig::presetName(n)));
  }
  EXPECT_FALSE(store->loadGameSettingConfig(PSPConfig::presetName(5)));  // none shipped
  EXPECT_FALSE(store->hasPreset(PSPConfig::presetName(5)));
  EXPECT_FALSE(emu::fileExists(user(5)));

  auto pages = store->getPreset("psp_gamesetting2.xml");
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].name, "Display");
  EXPECT_EQ((*pages)[0].image, "page_display.png");
  ASSERT_EQ((*pages)[0].groups.size(), 2u);
  EXPECT_EQ((*pages)[0].groups[0].type, "choice");
  const _SettingCell& res = (*pages)[0].groups[0].cells[0];
  EXPECT_EQ(res.key, "renderResolution");
  EXPECT_EQ(res.label, "Rendering resolution");
  EXPECT_EQ(res.value, "attr2");  // text 2 with options
  ASSERT_EQ(res.options.size(), 3u);
  // An option pairs the attribute's name with its text, so the third one is attr3 with "3x PSP".
  EXPECT_EQ(res.options[2], std::make_pair(std::string("attr3"), std::string("3x PSP")));
  const _SettingCell& skip = (*pages)[1].groups[1].cells[0];
  EXPECT_EQ(skip.key, "frameSkip");
  // A limit is looked up by attribute name, and the second part of its entry holds the text, not a
  // number.
  EXPECT_EQ(skip.limits.at("min").second, "0");
  EXPECT_EQ(skip.limits.at("max").second, "8");
  // The store holds the bare "2" while the cell above shows "attr2" for the same setting.
  EXPECT_EQ(store->getString("psp_gamesetting2.xml", "renderResolution"), "2");
  EXPECT_EQ(store->getString("psp_gamesetting2.xml", "vsync"), "true");
  EXPECT_EQ(store->getString("psp_gamesetting3.xml", "frameSkip"), "2");
}

TEST_F(PSPConfigTest, OptionValuesKeepTheirPrefixInTheCellOnly) {
  // A choice may be written as "attr3" or as plain "2". Both end up prefixed in the cell and bare
  // in the store: a gives attr3 and 3, b gives attr2 and 2. The c node has no attr attributes, so
  // it is a range and its 3 stays as it is.
  st::writeFile(user(1), R"(<root><pspgamesetting><node type="t">
      <a name="A" attr1="one" attr2="two" attr3="three" true="x">attr3</a>
      <b name="B" attr1="one" attr2="two">2</b>
      <c name="C" min="0" max="4" other="y">3</c>
    </node></pspgamesetting></root>)");
  ASSERT_TRUE(store->loadGameSettingConfig("psp_gamesetting1.xml"));
  auto pages = store->getPreset("psp_gamesetting1.xml");
  ASSERT_TRUE(pages);
  EXPECT_EQ((*pages)[0].name, "");
  // The element names no page and no picture: the name stays empty, while the picture falls back
  // to this file name, whose spelling has to match exactly.
  EXPECT_EQ((*pages)[0].image, "iamge_sysytem_setting.png");
  const auto& cells = (*pages)[0].groups[0].cells;
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].value, "attr3");
  EXPECT_EQ(cells[0].options.size(), 3u);  // "true" is not an option
  EXPECT_EQ(cells[1].value, "attr2");
  EXPECT_TRUE(cells[2].options.empty());
  // Just min and max count as limits; "name" and "other" are passed over.
  EXPECT_EQ(cells[2].limits.size(), 2u);
  EXPECT_EQ(store->getString("psp_gamesetting1.xml", "a"), "3");
  EXPECT_EQ(store->getString("psp_gamesetting1.xml", "b"), "2");
  EXPECT_EQ(store->getString("psp_gamesetting1.xml", "c"), "3");
}

TEST_F(PSPConfigTest, ThePresetInUseIsChosenAndReachesTheCore) {
  // Preset 5 has no shipped copy, so its file is made from the text of preset 3.
  std::string five = pt::shipped("psp_gamesetting3.xml");
  // A stored number from 1 to 5 is kept, as "3" is even with preset 5 present. When it is absent
  // or out of range ("0", "9", "-1"), preset 5 is taken if it is loaded, otherwise preset 2.
  struct Case {
    const char* stored;  // nullptr: absent
    bool withFive;
    int chosen;
  } cases[] = {{nullptr, false, 2}, {nullptr, true, 5}, {"0", false, 2}, {"3", true, 3}, {"9", false, 2}, {"-1", true, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "absent") + (c.withFive ? " with 5" : ""));
    // The core goes back to values that no preset uses, so a match below cannot be left over from
    // the case before.
    ASSERT_EQ(st::coreSet("settings", pt::kCoreSettings), 0);
    // The store that fresh() destroys saves presets 1 to 4 and leaves the fifth alone, so what is
    // removed or written here is still true when the new store loads.
    std::remove(user(5).c_str());
    if (c.withFive) st::writeFile(user(5), five);
    fresh();
    if (c.stored) store->setConfig("game", "pspConfig", c.stored);
    // The result is not checked, since preset 5 fails to load in the cases without its file.
    for (int n = 1; n <= 5; ++n) store->loadGameSettingConfig(PSPConfig::presetName(n));
    store->loadPSPConfigFile();
    // The choice is written back, so a stored "9" reads "2" afterwards.
    EXPECT_EQ(store->getString("game", "pspConfig"), std::to_string(c.chosen));
    std::string name = PSPConfig::presetName(c.chosen);
    EXPECT_EQ(pt::coreInt("renderResolution"), atoi(store->getString(name, "renderResolution").c_str()));
    EXPECT_EQ(pt::coreInt("frameSkip"), atoi(store->getString(name, "frameSkip").c_str()));
    EXPECT_EQ(pt::coreBool("vsync"), store->getString(name, "vsync") == "true" ? 1 : 0);
    EXPECT_FLOAT_EQ(pt::coreFloat("audioVolume"), 10.f);
  }
}

TEST_F(PSPConfigTest, TypedWritesFollowTheCoresType) {
  // Types 1, 2 and 3 are read back as bool, int and float. The "odd" entry has a type outside
  // these and no value, which drives the warning path.
  ASSERT_EQ(st::coreSet("settings", R"({"b":{"type":1,"value":false},"i":{"type":2,"value":0},)"
                                    R"("f":{"type":3,"value":0},"odd":{"type":4}})"),
            0);
  struct Case {
    const char* name;
    const char* text;
    // The first letter picks the reader and the rest is the number: "i-3" means the int reads -3.
    // An empty text means there is no storage to compare.
    const char* expect;  // what the storage reads afterwards
    bool warned;
  } cases[] = {
      {"b", "TRUE", "b1", false},  {"b", "false", "b0", false}, {"b", "True", "b1", false},
      {"b", "FALSE", "b0", false}, {"b", "true", "b1", false},  {"b", "yes", "b1", true},
      {"i", "7", "i7", false},     {"i", "-3", "i-3", false},   {"i", "99999999999", "i2147483647", false},
      {"f", "1.5", "f1.5", false}, {"f", "2.25x", "f2.25", false}, {"odd", "1", "", true},
      {"missing", "1", "", true},
  };
  // The conversions are lenient: 99999999999 stops at the largest int, 2147483647, and "2.25x"
  // gives its leading 2.25. An unknown word for a bool still gives true, but with a warning.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    pf::LogTap tap;
    store->setGameSettingConfig("psp_gamesetting2.xml", c.name, std::string(c.text));
    EXPECT_EQ(tap.count("UIMenuLayer", 0, "vrtlog warning setGameSettingConfig") == 1, c.warned);
    std::string e = c.expect;
    if (e.empty()) continue;
    if (e[0] == 'b') {
      EXPECT_EQ(pt::coreBool("b"), atoi(e.c_str() + 1));
    } else if (e[0] == 'i') {
      EXPECT_EQ(pt::coreInt("i"), atoi(e.c_str() + 1));
    } else {
      EXPECT_FLOAT_EQ(pt::coreFloat("f"), static_cast<float>(atof(e.c_str() + 1)));
    }
  }
}

TEST_F(PSPConfigTest, DamagedOrWrongPresetsGiveTheDefaults) {
  std::string good = pt::shipped("psp_gamesetting2.xml");
  std::string wrong = good;
  // Replaces the first match, and fails when the text is not found, so a change in the shipped
  // preset cannot quietly turn the "wrong values" case into an undamaged one.
  auto swap = [&wrong](const std::string& from, const std::string& to) {
    size_t at = wrong.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    wrong.replace(at, from.size(), to);
  };
  // Each swap breaks a different rule: 7 is none of the three options, the filter is empty,
  // "maybe" is no bool, 12 is above the limit of 8, and "abc" is no number.
  swap(">2</renderResolution>", ">7</renderResolution>");
  swap(">1</textureFilter>", "></textureFilter>");
  swap(">true</vsync>", ">maybe</vsync>");
  swap(">0</frameSkip>", ">12</frameSkip>");
  swap(">10</audioVolume>", ">abc</audioVolume>");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"truncated", good.substr(0, good.size() / 2)}, {"no root", "<settings><x/></settings>"},
               {"empty", ""},
               {"not XML", std::string("\x01\x02garbage<<", 11)},
               {"wrong values", wrong}};
  fresh();
  ASSERT_TRUE(store->loadGameSettingConfig("psp_gamesetting2.xml"));
  // Copied by value, because the store it comes from is replaced in the loop.
  const ConfigData defaults = *store->getConfigMap("psp_gamesetting2.xml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();  // the store before saves its presets as it goes
    st::writeFile(user(2), c.bytes);
    pf::LogTap tap;
    ASSERT_TRUE(store->loadGameSettingConfig("psp_gamesetting2.xml"));
    EXPECT_GE(tap.count("UIMenuLayer", 6, "vrtlog preset"), 1);
    EXPECT_EQ(*store->getConfigMap("psp_gamesetting2.xml"), defaults);
    auto pages = store->getPreset("psp_gamesetting2.xml");
    ASSERT_TRUE(pages);
    // The default has to reach the cell too, not just the store, or the panel would show another
    // value than the core gets.
    EXPECT_EQ((*pages)[0].groups[0].cells[0].value, "attr2");
    EXPECT_EQ(st::readFile(user(2)), c.bytes);  // reading never rewrites the player's file
    // The next save writes a whole file again, built from the shipped copy where needed.
    store->setConfig("psp_gamesetting2.xml", "frameSkip", "4");
    // Saving has to work even where the file on disk cannot be parsed. The reload below proves it:
    // no preset message is logged, the new frameSkip is there and vsync is back at its default.
    ASSERT_TRUE(store->saveGameSettingConfig("psp_gamesetting2.xml"));
    fresh();
    pf::LogTap again;
    ASSERT_TRUE(store->loadGameSettingConfig("psp_gamesetting2.xml"));
    EXPECT_EQ(again.count("UIMenuLayer", 6, "vrtlog preset"), 0);
    EXPECT_EQ(store->getString("psp_gamesetting2.xml", "frameSkip"), "4");
    EXPECT_EQ(store->getString("psp_gamesetting2.xml", "vsync"), "true");
  }
}

TEST_F(PSPConfigTest, AWrongValueWithoutADefaultIsLeftOut) {
  // The value 5 matches neither attr1 nor attr2, and the shipped preset has no "own" to take a
  // default from. The cell and the key are both dropped, while the valid vsync beside it stays.
  st::writeFile(user(1), R"(<root><pspgamesetting name="P"><node>
      <own name="Own" attr1="a" attr2="b">5</own><vsync name="V">true</vsync></node></pspgamesetting></root>)");
  ASSERT_TRUE(store->loadGameSettingConfig("psp_gamesetting1.xml"));
  auto pages = store->getPreset("psp_gamesetting1.xml");
  ASSERT_TRUE(pages);
  ASSERT_EQ((*pages)[0].groups[0].cells.size(), 1u);
  EXPECT_EQ((*pages)[0].groups[0].cells[0].key, "vsync");
  EXPECT_FALSE(store->isExist("psp_gamesetting1.xml", "own"));
}

TEST_F(PSPConfigTest, SavingWritesOnlyTheKeysTheSectionHolds) {
  ASSERT_TRUE(store->loadGameSettingConfig("psp_gamesetting2.xml"));
  std::string before = st::readFile(user(2));
  store->clear();  // as the session's reset does before the store goes
  // clear() removed "ugcPath" along with the preset's section. The save has to refuse and leave
  // the file alone, not write an empty preset over it.
  EXPECT_FALSE(store->saveGameSettingConfig("psp_gamesetting2.xml"));
  EXPECT_EQ(st::readFile(user(2)), before);
  store->setConfig("default", "ugcPath", dir.file("u/game"));
  // The section now holds this single key; the other settings have to keep the text already in the
  // file.
  store->setConfig("psp_gamesetting2.xml", "frameSkip", "5");
  ASSERT_TRUE(store->saveGameSettingConfig("psp_gamesetting2.xml"));
  fresh();
  ASSERT_TRUE(store->loadGameSettingConfig("psp_gamesetting2.xml"));
  EXPECT_EQ(store->getString("psp_gamesetting2.xml", "frameSkip"), "5");
  EXPECT_EQ(store->getString("psp_gamesetting2.xml", "renderResolution"), "2");  // kept its text
  EXPECT_EQ(store->getString("psp_gamesetting2.xml", "vsync"), "true");
  // Written through a temporary file: nothing else is left in the folder.
  int entries = 0;
  for (int n = 1; n <= 5; ++n) entries += emu::fileExists(user(n)) ? 1 : 0;
  EXPECT_EQ(entries, 1);
  // Listing with -A counts hidden names too, so a leftover temporary file would show whatever it
  // was called.
  EXPECT_EQ(system(("test $(ls -A '" + dir.file("u") + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(PSPConfigTest, MissingOrUnreadableSaveFolderGivesTheDefaults) {
  struct Case {
    const char* what;
    // Runs after fresh(), so it can override the good path set there.
    std::function<void()> prepare;
  } cases[] = {
      {"folder missing", [this] { store->setConfig("default", "ugcPath", dir.file("none/game")); }},
      {"no ugcPath", [this] {
         // A store made without the setConfig call of fresh() has no "ugcPath" at all.
         store.reset(new PSPConfig);
       }},
      {"preset is a folder", [this] { emu::makeDirs(user(2)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    c.prepare();
    pf::LogTap tap;
    ASSERT_TRUE(store->loadGameSettingConfig("psp_gamesetting2.xml"));
    EXPECT_GE(tap.count("UIMenuLayer", 6, "vrtlog preset"), 1);
    EXPECT_EQ(store->getString("psp_gamesetting2.xml", "renderResolution"), "2");
    // The defaults are usable without any file: preset 2 is chosen and its resolution 2 reaches
    // the core, although saving fails.
    store->loadPSPConfigFile();
    EXPECT_EQ(pt::coreInt("renderResolution"), 2);
    EXPECT_FALSE(store->saveGameSettingConfig("psp_gamesetting2.xml"));
  }
  // A failed load or save must not create the missing folder.
  EXPECT_FALSE(emu::fileExists(dir.file("none")));
}

TEST_F(PSPConfigTest, AReloadWithoutTheFileForgetsThePreset) {
  st::writeFile(user(5), pt::shipped("psp_gamesetting3.xml"));
  ASSERT_TRUE(store->loadGameSettingConfig("psp_gamesetting5.xml"));
  std::remove(user(5).c_str());
  // As a later session in the same process loads its presets: the fifth is gone, so is its description.
  EXPECT_FALSE(store->loadGameSettingConfig("psp_gamesetting5.xml"));
  EXPECT_FALSE(store->hasPreset("psp_gamesetting5.xml"));
  EXPECT_FALSE(store->getConfigMap("psp_gamesetting5.xml"));
  // A loaded preset 5 would win here because no number is stored. Getting 2 shows that the choice
  // no longer sees it.
  store->loadPSPConfigFile();
  EXPECT_EQ(store->getString("game", "pspConfig"), "2");
}

TEST_F(PSPConfigTest, DestroyingTheStoreSavesTheFirstFourPresets) {
  st::writeFile(user(5), pt::shipped("psp_gamesetting3.xml"));
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(store->loadGameSettingConfig(PSPConfig::presetName(n)));
  // Preset 2 is left unedited as a control, and preset 5 is edited to show that its change is not
  // written.
  for (int n : {1, 4, 5}) store->setConfig(PSPConfig::presetName(n), "frameSkip", "6");
  std::string fifth = st::readFile(user(5));
  store.reset();
  fresh();
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(store->loadGameSettingConfig(PSPConfig::presetName(n)));
  EXPECT_EQ(store->getString("psp_gamesetting1.xml", "frameSkip"), "6");
  EXPECT_EQ(store->getString("psp_gamesetting4.xml", "frameSkip"), "6");
  EXPECT_EQ(store->getString("psp_gamesetting2.xml", "frameSkip"), "0");
  // The bytes on disk are compared, so even a rewrite with equal values but another layout would
  // fail.
  EXPECT_EQ(st::readFile(user(5)), fifth);
}

// Leading blanks and trailing text are accepted, so " -0.25rest" gives -0.25. Text without a
// number and a number too large for a float both give 0, not infinity.
TEST(PSPConfigFloat, ReadInTheCLocale) {
  EXPECT_FLOAT_EQ(emu::parseFloatC("1.5"), 1.5f);
  EXPECT_FLOAT_EQ(emu::parseFloatC(" -0.25rest"), -0.25f);
  EXPECT_FLOAT_EQ(emu::parseFloatC("abc"), 0.f);
  EXPECT_FLOAT_EQ(emu::parseFloatC("1e999"), 0.f);
}

// The session's store becomes a preset store for "PSP" only, keeping what it held.
TEST(PSPConfigSession, InitConfigSwapsTheStoreByGameMode) {
  st::resetSession();
  st::TempDir dir;
  EmuManager* mgr = EmuManager::Instance();
  // The launch pairs land in the "default" section. "extra" means nothing to the presets and is
  // there to show that the swap carries every pair over.
  st::launch({{"gameMode", "PSP"}, {"ugcPath", dir.file("game")}, {"extra", "kept"}}, "{\"startMode\":0}");
  mgr->InitConfig();
  PSPConfig* psp = emu::pspConfig();
  ASSERT_NE(psp, nullptr);
  EXPECT_EQ(mgr->getEmuConfig()->getString("default", "extra"), "kept");
  EXPECT_TRUE(psp->hasPreset("psp_gamesetting2.xml"));
  EXPECT_EQ(mgr->getEmuConfig()->getString("game", "pspConfig"), "2");
  EXPECT_EQ(mgr->getEmuConfig()->getString("emulator", "LoadingLayer"), "LoadingLayer_1_5_0.csb");  // plain files too
  // A second call must not build another store, because pointers such as psp would then dangle.
  mgr->InitConfig();  // again: the same store
  EXPECT_EQ(emu::pspConfig(), psp);
  st::resetSession();
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("game")}}, "{\"startMode\":0}");
  mgr->InitConfig();
  EXPECT_EQ(emu::pspConfig(), nullptr);
  ASSERT_NE(mgr->getEmuConfig(), nullptr);
  EXPECT_EQ(mgr->getEmuConfig()->getString("default", "gameMode"), "FBA");
  st::resetSession();
}

}  // namespace
