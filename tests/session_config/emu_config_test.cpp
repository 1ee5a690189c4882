/*
 * Exercises EmuConfig, a store of named sections of string pairs plus a separate set of guide
 * hints, first in memory and then against the files it loads and saves. The Store fixture builds a
 * temporary tree and sets the launch values gameMode, appPath, ugcPath and romPath; the loaders
 * work out file locations from these, so they must be set before a load. Two further tests cover
 * the text pass that lets digit-leading element names through an XML parser, and the hex scan.
 * Resource search paths are static, shared by all stores, so the fixture sets and clears them
 * around each test.
 */
#include <android/alog.h>
#include <rapidjson/document.h>

#include <tinyxml2.h>

#include <atomic>
#include <thread>

#include "session/EmuConfig.h"
#include "test_util.h"

using testutil::TempDir;

namespace {

const std::string kFixtureRes = std::string(MIREL_TEST_DATA) + "/session_config/fixtures/res";

// Launch values pointing into a temporary tree: <tmp>/data/files/ as the application directory,
// <tmp>/ugc/kof97 as the user-content prefix and <tmp>/roms/kof97.zip as the ROM.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    EmuConfig::setResourceSearchPaths({kFixtureRes});
    // data/config is left out because the core loader makes it, which CoreFileLoadSaveAndOrder
    // checks.
    testutil::makeDir(dir / "data");
    testutil::makeDir(dir / "data/files");
    testutil::makeDir(dir / "ugc");
    testutil::makeDir(dir / "roms");
    cfg.setConfig("gameMode", "FBA");
    // Core and hint files live beside this directory, not in it: data/files/ leads to
    // data/config/game_config.xml and data/guide.json. ugcPath is a prefix whose last part is
    // dropped, so the game file is ugc/game_config.xml.
    cfg.setConfig("appPath", dir / "data/files/");
    cfg.setConfig("ugcPath", dir / "ugc/kof97");
    cfg.setConfig("romPath", dir / "roms/kof97.zip");
  }
  // Without this the static search paths would carry over into tests that do not use the fixture.
  void TearDown() override { EmuConfig::setResourceSearchPaths({}); }
  TempDir dir;
  EmuConfig cfg;
};

}  // namespace

// The two forms differ on a missing key: section and key give "false", the key alone gives "". The
// key-only form searches "default", then "core", then the other sections by ascending name.
TEST(EmuConfigRead, BothGetStringForms) {
  EmuConfig cfg;
  EXPECT_EQ(cfg.getString("game", "SPLOCK"), "false");
  EXPECT_EQ(cfg.getString("screenMode"), "");
  cfg.setConfig("core", "screenMode", "2");
  cfg.setConfig("zeta", "screenMode", "9");
  cfg.setConfig("alpha", "only", "a");
  cfg.setConfig("zeta", "only", "z");
  struct Case {
    std::string section, key, want;
  };
  const Case twoArg[] = {
      {"core", "screenMode", "2"}, {"core", "absent", "false"}, {"nosection", "screenMode", "false"},
      {"default", "screenMode", "false"},
  };
  for (const auto& c : twoArg) EXPECT_EQ(cfg.getString(c.section, c.key), c.want) << c.section << "/" << c.key;
  EXPECT_EQ(cfg.getString("screenMode"), "2");  // "core" before "zeta"
  EXPECT_EQ(cfg.getString("only"), "a");        // ascending section names
  EXPECT_EQ(cfg.getString("nowhere"), "");
  cfg.setConfig("screenMode", "5");  // "default" wins
  EXPECT_EQ(cfg.getString("screenMode"), "5");
  cfg.setConfig("empty", "");
  EXPECT_EQ(cfg.getString("empty"), "");
  // A stored empty value counts as present, so this gives "" and not the "false" of a missing key.
  EXPECT_EQ(cfg.getString("default", "empty"), "");
}

TEST(EmuConfigRead, SetConfigCreatesSectionAndLogs) {
  EmuConfig cfg;
  pf::LogTap tap;
  cfg.setConfig("fresh", "k", "v");
  // isExist() can tell a stored "false" from a missing key, which the text returned by getString()
  // cannot.
  EXPECT_TRUE(cfg.isExist("fresh", "k"));
  EXPECT_FALSE(cfg.isExist("fresh", "other"));
  EXPECT_FALSE(cfg.isExist("none", "k"));
  EXPECT_EQ(tap.count("UIMenuLayer", 6, "screenMode fresh,key == k,value  = v"), 1);
  cfg.setConfig("fresh", "k", "w");
  EXPECT_EQ(cfg.getString("fresh", "k"), "w");
}

TEST(EmuConfigRead, SectionCopiesClearAndNames) {
  EmuConfig cfg;
  // A missing section gives an empty optional, not an empty map, so callers must check before
  // dereferencing.
  EXPECT_FALSE(cfg.getConfigMap("game").has_value());
  cfg.setConfig("game", "a", "1");
  auto copy = cfg.getConfigMap("game");
  ASSERT_TRUE(copy.has_value());
  (*copy)["b"] = "2";  // a copy: the store is unchanged
  EXPECT_FALSE(cfg.isExist("game", "b"));
  cfg.setConfig("prompt", "t", "x");
  EXPECT_EQ(cfg.getSectionNames(), (std::vector<std::string>{"game", "prompt"}));
  cfg.setGuideVaule("Complain", true);  // no appPath: kept in memory only
  cfg.clear();
  EXPECT_TRUE(cfg.getSectionNames().empty());
  EXPECT_TRUE(cfg.getGuideVaule("Complain"));  // hints survive clear
}

TEST(EmuConfigRead, TakeContentMovesEverything) {
  struct Derived : EmuConfig {
    int loadConfigFile() override { return 2; }
  };
  EmuConfig plain;
  plain.setConfig("gameMode", "PSP");
  plain.setGuideVaule("battleGuide", true);
  Derived d;
  // Sections and hints both move across, and the source afterwards answers as if gameMode had
  // never been set.
  d.takeContentFrom(plain);
  EXPECT_EQ(d.getString("default", "gameMode"), "PSP");
  EXPECT_TRUE(d.getGuideVaule("battleGuide"));
  EXPECT_EQ(plain.getString("default", "gameMode"), "false");
  // The call goes through a base pointer to prove virtual dispatch: 2 comes from Derived, where
  // EmuConfig itself returns 1.
  EmuConfig* asBase = &d;
  EXPECT_EQ(asBase->loadConfigFile(), 2);
}

// Names that begin with a digit gain an underscore in opening, closing and self-closing tags, at
// any depth inside a top-level keyset. A keyset nested in another element is left alone, and so
// are comments, CDATA and processing instructions. A quoted '>' in an attribute does not end the
// tag.
TEST(KeysetNames, PrefixPass) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"<keyset><10>0x20</10></keyset>", "<keyset><_10>0x20</_10></keyset>"},
      {"<keyset>\n <1/> <2 a='>'>x</2 >\n</keyset>", "<keyset>\n <_1/> <_2 a='>'>x</_2 >\n</keyset>"},
      {"<keyset><a1>1</a1><g><3>x</3></g></keyset>", "<keyset><a1>1</a1><g><_3>x</_3></g></keyset>"},
      {"<keyset><!-- <10> --><![CDATA[<5>]]><?pi <7>?></keyset>",
       "<keyset><!-- <10> --><![CDATA[<5>]]><?pi <7>?></keyset>"},
      {"<emulator><keyset><1>x</1></keyset></emulator>", "<emulator><keyset><1>x</1></keyset></emulator>"},
      {"<keyset/><10>x</10>", "<keyset/><10>x</10>"},
      {"<keyset></keyset><10>x</10><keyset><4>y</4></keyset>", "<keyset></keyset><10>x</10><keyset><_4>y</_4></keyset>"},
      {"<keyset><1", "<keyset><_1"},  // cut short: passed through, never read past the end
      {"<", "<"},
      {"</", "</"},
      {"<keyset><", "<keyset><"},
      {"<!DOCTYPE x [<!ENTITY e \"v\">]><keyset><9>1</9></keyset>",
       "<!DOCTYPE x [<!ENTITY e \"v\">]><keyset><_9>1</_9></keyset>"},
  };
  for (const auto& c : cases) EXPECT_EQ(emu::prefixKeysetNames(c.in), c.out) << c.in;
}

// The scan skips blanks, accepts an optional sign and 0x, and stops at the first character that is
// not a hex digit, so "12xyz" gives 0x12. Nine digits exceed 32 bits and saturate to all ones,
// while "-1" wraps to the same value. A bare "0x" succeeds with 0; text with no leading hex digit
// fails.
TEST(KeysetNames, HexScan) {
  struct Case {
    std::string text;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {
      {"10", true, 0x10},         {"0x20", true, 0x20},       {"0X20", true, 0x20},
      {"FFFFFFFF", true, ~0u},    {"ffffffff", true, ~0u},    {"80000000", true, 0x80000000u},
      {"123456789", true, ~0u},   {" 1f ", true, 0x1f},       {"-1", true, ~0u},
      {"12xyz", true, 0x12},      {"0x", true, 0},            {"xyz", false, 0},
      {"", false, 0},             {"  ", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t v = 12345;
    EXPECT_EQ(emu::scanHex32(c.text, v), c.ok) << c.text;
    // After a failure the output value is not checked, so callers should go by the return value
    // alone.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST_F(Store, EmulatorFileWithDigitLeadingKeysetNames) {
  {  // the file really is one a strict reader refuses
    tinyxml2::XMLDocument raw;
    EXPECT_NE(raw.LoadFile((kFixtureRes + "/config/FBA_config.xml").c_str()), tinyxml2::XML_SUCCESS);
  }
  pf::LogTap tap;
  cfg.loadEmulatorConfig();
  // Keys and values are both expected as signed 32-bit decimal text, so the bit pattern 0x80000000
  // reads as -2147483648 on either side and 0xFFFFFFFF as -1.
  const std::pair<const char*, const char*> keys[] = {
      {"1", "1"},       {"2", "2"},     {"16", "32"},         {"32", "64"},  {"64", "128"},
      {"1024", "-1"},   {"2048", "-2147483648"}, {"-2147483648", "65536"}, {"160", "256"},
  };
  for (const auto& k : keys) EXPECT_EQ(cfg.getString("keyset", k.first), k.second) << k.first;
  EXPECT_EQ(cfg.getConfigMap("keyset")->size(), 9u);  // "not hex", the empty one and the comment are not keys
  EXPECT_EQ(cfg.getString("emulator", "LoadingLayer"), "LoadingLayer_1_5_0.csb");
  EXPECT_EQ(cfg.getString("emulator", "MessionFile"), "fba_mission.zip");
  EXPECT_EQ(cfg.getString("emulator", "Button_social_0"), "false");
  // The key is present with an empty value; if it were absent, this form would return "false".
  EXPECT_EQ(cfg.getString("emulator", "cheatNameError"), "");
  EXPECT_TRUE(tap.find("UIMenuLayer", "loadEmulatorConfig .........1..........................FBA"));
  EXPECT_TRUE(tap.find("UIMenuLayer", kFixtureRes + "/config/FBA_config.xml"));
  EXPECT_FALSE(tap.contains("keyset is empty"));
}

TEST_F(Store, EmptyOrMissingKeysetIsLogged) {
  // The mode name selects the file, so the first mode reads a fixture without usable keys and the
  // second finds no file. Both must leave the section absent, not empty.
  for (const char* mode : {"empty_keyset", "NOSUCHMODE"}) {
    // A new store per mode keeps a section or log state from the first pass out of the second.
    EmuConfig c;
    c.setConfig("gameMode", mode);
    pf::LogTap tap;
    c.loadEmulatorConfig();
    EXPECT_EQ(tap.count("UIMenuLayer", 6, "keyset is empty"), 1) << mode;
    EXPECT_FALSE(c.getConfigMap("keyset").has_value());
  }
}

// The file beside the ROM is used only if it parses and its version is current: 1.5.0 is taken,
// while 1.4.0, no version or broken text falls back to the bundled resource.
TEST_F(Store, PromptFileBesideRomOrResource) {
  struct Case {
    const char* what;
    const char* beside;  // nullptr: no file
    const char* source;  // value of "source" afterwards
  };
  const Case cases[] = {
      {"current version", "<version>1.5.0</version><prompt><source>rom</source></prompt>", "rom"},
      {"old version", "<version>1.4.0</version><prompt><source>rom</source></prompt>", "resource"},
      {"no version", "<prompt><source>rom</source></prompt>", "resource"},
      {"not xml", "this is not xml <", "resource"},
      {"missing", nullptr, "resource"},
  };
  for (const auto& c : cases) {
    ::remove((dir / "roms/prompt_config.xml").c_str());
    if (c.beside) testutil::writeFile(dir / "roms/prompt_config.xml", c.beside);
    cfg.clear();
    // clear() drops the launch values together with the loaded sections, so the ROM path has to be
    // set again before the loader can look beside it.
    cfg.setConfig("romPath", dir / "roms/kof97.zip");
    cfg.loadPromptConfig();
    EXPECT_EQ(cfg.getString("prompt", "source"), c.source) << c.what;
  }
  EXPECT_EQ(cfg.getString("prompt", "save_ok"), "Saved to slot %d");
  // The ROM path is cleared as well below, so neither source exists and no prompt section may
  // appear.
  EmuConfig::setResourceSearchPaths({dir / "nothing"});
  cfg.clear();
  cfg.loadPromptConfig();
  EXPECT_FALSE(cfg.getConfigMap("prompt").has_value());
}

TEST_F(Store, CoreFileLoadSaveAndOrder) {
  const std::string coreFile = dir / "data/config/game_config.xml";
  cfg.loadCoreConfig();
  EXPECT_TRUE(testutil::exists(dir / "data/config"));  // directory made on load
  EXPECT_EQ(cfg.getString("core", "screenMode"), "false");
  // These are set in a different order from the one expected in the file, which is version,
  // screenMode, START_GUIDE, INVITE_GUIDE. That is neither insertion order nor alphabetical order.
  cfg.setConfig("core", "INVITE_GUIDE", "1");
  cfg.setConfig("core", "START_GUIDE", "1");
  cfg.setConfig("core", "screenMode", "2");
  // The markup characters must be escaped on saving and restored on loading, or the file would not
  // read back.
  cfg.setConfig("core", "version", "3.1 <beta> & co");
  ASSERT_TRUE(cfg.saveCoreConfig());
  const std::string text = testutil::readFile(coreFile);
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
  const size_t v = text.find("<version>"), s = text.find("<screenMode>"), st = text.find("<START_GUIDE>"),
               i = text.find("<INVITE_GUIDE>");
  // Checking the last position is enough: npos is the largest value, so the chain below can hold
  // only if the earlier three were found too.
  ASSERT_NE(i, std::string::npos);
  EXPECT_TRUE(v < s && s < st && st < i) << text;
  EXPECT_NE(text.find("\n    <"), std::string::npos) << text;  // indented form
  // The saved file must be the only entry, with no temporary file left beside it.
  EXPECT_EQ(testutil::listDir(dir / "data/config"), (std::vector<std::string>{"game_config.xml"}));

  // A separate store, so the values below can only have come from the file.
  EmuConfig back;
  back.setConfig("appPath", dir / "data/files/");
  back.loadCoreConfig();
  EXPECT_EQ(back.getString("core", "version"), "3.1 <beta> & co");
  EXPECT_EQ(back.getString("version"), "3.1 <beta> & co");  // one-argument form finds "core"
  EXPECT_EQ(back.getString("core", "INVITE_GUIDE"), "1");

  testutil::writeFile(coreFile, "<core><empty/><kept>7</kept></core>");
  back.loadCoreConfig();  // merges
  // An element without text is stored as "0" by this loader, not as an empty string.
  EXPECT_EQ(back.getString("core", "empty"), "0");
  EXPECT_EQ(back.getString("core", "kept"), "7");
  // The rewritten file no longer has this key; its value remains from the earlier load because
  // loading merges and does not replace.
  EXPECT_EQ(back.getString("core", "screenMode"), "2");
  testutil::writeFile(coreFile, "<other><x>1</x></other>");
  // The root element is not "core", so nothing is taken from the file. A new store is needed
  // because the previous one already has that section.
  EmuConfig none;
  none.setConfig("appPath", dir / "data/files/");
  none.loadCoreConfig();
  EXPECT_FALSE(none.getConfigMap("core").has_value());
}

TEST_F(Store, GameFileNeedsItsDirectory) {
  cfg.loadGameConfig();
  EXPECT_EQ(cfg.getString("game", "SPLOCK"), "false");
  cfg.setConfig("game", "enableAudio", "1");
  cfg.setConfig("game", "maxrecordcount", "20");
  cfg.setConfig("game", "9bad", "x");  // no XML name: skipped so the file stays readable
  ASSERT_TRUE(cfg.saveGameCOnfig());
  EmuConfig back;
  // A different game name in the same directory reads the same file, since only the directory part
  // of ugcPath counts.
  back.setConfig("ugcPath", dir / "ugc/other");
  back.loadGameConfig();
  EXPECT_EQ(back.getString("game", "enableAudio"), "1");
  EXPECT_EQ(back.getString("game", "maxrecordcount"), "20");
  EXPECT_EQ(back.getString("game", "9bad"), "false");
  back.setConfig("ugcPath", dir / "missing/dir/kof");
  back.setConfig("game", "x", "1");
  EXPECT_FALSE(back.saveGameCOnfig());  // the game file's directory is not created
  EXPECT_FALSE(testutil::exists(dir / "missing"));
}

TEST_F(Store, UnusableAppPathSkipsCoreAndHintFilesOnce) {
  // With a trailing slash dropped, none of these values has a parent directory in which to place
  // the core and hint files.
  for (const char* app : {"", "files", "files/"}) {
    EmuConfig c;
    c.setConfig("appPath", app);
    c.setConfig("core", "screenMode", "1");
    pf::LogTap tap;
    EXPECT_EQ(c.loadConfigFile(), 1);
    EXPECT_FALSE(c.saveCoreConfig());
    c.setGuideVaule("Complain", true);
    c.loadCoreConfig();
    // Four calls above would touch those files, yet each store logs the skip once.
    EXPECT_EQ(tap.count("UIMenuLayer", 6, "core and hint files skipped"), 1) << app;
    EXPECT_EQ(c.getGuidePath(), "");
    EXPECT_EQ(c.getString("core", "screenMode"), "1");  // sections stay as they are
  }
  EmuConfig noApp;  // no appPath at all
  pf::LogTap tap;
  noApp.loadConfigFile();
  EXPECT_EQ(tap.count("UIMenuLayer", 6, "core and hint files skipped"), 1);
  // Joining an empty parent with the relative name would give this path at the file system root,
  // so nothing may be created there.
  EXPECT_FALSE(testutil::exists("/config/game_config.xml"));
}

TEST_F(Store, GuideHintsReadCaseRuleAndWrite) {
  const std::string guide = dir / "data/guide.json";
  EXPECT_EQ(cfg.getGuidePath(), guide);
  testutil::writeFile(guide,
                      "{\"guide\":["
                      "{\"name\":\"Complain\",\"isguide\":true,\"x\":100.7,\"y\":-20,\"_case\":[]},"
                      "{\"name\":\"numeric\",\"isguide\":1,\"x\":5,\"y\":6},"
                      "{\"name\":\"battleGuide\",\"isguide\":true,\"_case\":[\"GBA\",\"FBA\"]},"
                      "{\"name\":\"many\",\"isguide\":true,\"_case\":[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\","
                      "\"8\",\"9\",\"10\",\"FBA\",\"12\"]},"
                      "{\"name\":\"huge\",\"isguide\":true,\"x\":1e300},"
                      "{\"isguide\":true},"
                      "{\"name\":\"noflag\"},"
                      "42]}");
  // A loaded hint reads as true only if isguide is the boolean true and none of its first ten
  // cases equals the current mode, which the fixture sets to FBA.
  cfg.loadGuideConfig();
  EXPECT_TRUE(cfg.getGuideVaule("Complain"));
  EXPECT_FALSE(cfg.getGuideVaule("numeric"));      // 1 is not true
  EXPECT_FALSE(cfg.getGuideVaule("battleGuide"));  // its cases name the current mode
  EXPECT_TRUE(cfg.getGuideVaule("many"));          // "FBA" is the 11th case: ignored
  EXPECT_FALSE(cfg.getGuideVaule("noflag"));
  EXPECT_FALSE(cfg.getGuideVaule("unknown"));
  // Coordinates are cut to whole numbers, so 100.7 becomes 100, and 1e300 is clamped to the
  // largest 32-bit integer.
  EXPECT_EQ(cfg.getGuidePositon("Complain").x, 100.f);
  EXPECT_EQ(cfg.getGuidePositon("Complain").y, -20.f);
  EXPECT_EQ(cfg.getGuidePositon("huge").x, 2147483647.f);

  // A value set at run time is returned as given, although FBA is among this hint's cases.
  cfg.setGuideVaule("battleGuide", true);
  EXPECT_TRUE(cfg.getGuideVaule("battleGuide"));
  cfg.setGuideVaule("newHint", false);
  rapidjson::Document d;
  d.Parse(testutil::readFile(guide).c_str());
  ASSERT_TRUE(d.IsObject() && d["guide"].IsArray());
  // The map points into d, so d must stay alive and must not be parsed again while the map is in
  // use.
  std::map<std::string, const rapidjson::Value*> byName;
  std::vector<std::string> order;
  for (const auto& h : d["guide"].GetArray()) {
    byName[h["name"].GetString()] = &h;
    order.push_back(h["name"].GetString());
    std::vector<std::string> members;
    for (auto m = h.MemberBegin(); m != h.MemberEnd(); ++m) members.push_back(m->name.GetString());
    // Each hint is written with all five members in this order, including those its source entry
    // lacked.
    EXPECT_EQ(members, (std::vector<std::string>{"name", "isguide", "x", "y", "_case"}));
  }
  // Hints are written by ascending name. The nameless entry, the bare number and "noflag", which
  // has no isguide, were not kept as hints and so are missing here.
  EXPECT_EQ(order, (std::vector<std::string>{"Complain", "battleGuide", "huge", "many", "newHint", "numeric"}));
  EXPECT_TRUE((*byName["battleGuide"])["isguide"].IsTrue());
  EXPECT_EQ((*byName["battleGuide"])["_case"].Size(), 2u);
  // The source listed twelve cases; the two beyond the limit are lost for good once the file is
  // rewritten.
  EXPECT_EQ((*byName["many"])["_case"].Size(), 10u);
  EXPECT_DOUBLE_EQ((*byName["Complain"])["x"].GetDouble(), 100.0);
  EXPECT_TRUE((*byName["newHint"])["isguide"].IsFalse());
  EXPECT_TRUE((*byName["newHint"])["x"].IsDouble());
  EXPECT_EQ((*byName["newHint"])["_case"].Size(), 0u);
  const std::string text = testutil::readFile(guide);
  EXPECT_NE(text.find("\"name\":\"newHint\",\"isguide\":false,\"x\":0.0,\"y\":0.0,\"_case\":[]"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);  // compact

  // Read back: the stored flag is what was written; the case rule applies again.
  EmuConfig back;
  back.setConfig("appPath", dir / "data/files/");
  // A different mode from the first store's, so the rule is tested against the other name in the
  // case list.
  back.setConfig("gameMode", "GBA");
  back.loadGuideConfig();
  EXPECT_FALSE(back.getGuideVaule("battleGuide"));  // "GBA" is one of its cases
  EXPECT_EQ(back.getGuidePositon("Complain").x, 100.f);
  EXPECT_TRUE(back.getGuideVaule("Complain"));
}

TEST_F(Store, BrokenOrMissingGuideFile) {
  pf::LogTap tap;
  cfg.loadGuideConfig();  // no file yet
  testutil::writeFile(dir / "data/guide.json", "{\"guide\":[");
  cfg.loadGuideConfig();
  // One message for the absent file and one for the text that breaks off.
  EXPECT_EQ(tap.count("UIMenuLayer", 0, "setGuideVaule json is error "), 2);
  // This parses, but "guide" is an object instead of an array, so it yields no hints.
  testutil::writeFile(dir / "data/guide.json", "{\"guide\":{}}");
  cfg.loadGuideConfig();
  EXPECT_FALSE(cfg.getGuideVaule("Complain"));
  cfg.setGuideVaule("Complain", true);  // creates the file's content
  EXPECT_TRUE(cfg.getGuideVaule("Complain"));
  EXPECT_NE(testutil::readFile(dir / "data/guide.json").find("Complain"), std::string::npos);
}

// Each loader leaves a value that only its own file supplies: prompt and keyset come from the
// bundled resources, while core, game and hints come from the files written here. No prompt file
// lies beside the ROM, hence "resource".
TEST_F(Store, LoadConfigFileRunsEveryLoader) {
  testutil::makeDir(dir / "data/config");
  testutil::writeFile(dir / "data/config/game_config.xml", "<core><screenMode>3</screenMode></core>");
  testutil::writeFile(dir / "ugc/game_config.xml", "<game><enableAudio>0</enableAudio></game>");
  testutil::writeFile(dir / "data/guide.json", "{\"guide\":[{\"name\":\"Complain\",\"isguide\":true}]}");
  EXPECT_EQ(cfg.loadConfigFile(), 1);
  EXPECT_EQ(cfg.getString("prompt", "source"), "resource");
  EXPECT_EQ(cfg.getString("keyset", "16"), "32");
  EXPECT_EQ(cfg.getString("screenMode"), "3");
  EXPECT_EQ(cfg.getString("game", "enableAudio"), "0");
  EXPECT_TRUE(cfg.getGuideVaule("Complain"));
}

TEST_F(Store, CustomResourceResolver) {
  EmuConfig::setResourceResolver([](const std::string& name) {
    // An empty string tells the store that the resource was not found.
    return name == "config/FBA_config.xml" ? kFixtureRes + "/config/empty_keyset_config.xml" : std::string();
  });
  cfg.loadEmulatorConfig();
  // The resolver is static too. Passing null brings back the search paths, which the next checks
  // use, and keeps this lambda out of later tests.
  EmuConfig::setResourceResolver(nullptr);
  EXPECT_EQ(cfg.getString("emulator", "LoadingLayer"), "L.csb");
  EXPECT_EQ(EmuConfig::resolveResource("config/FBA_config.xml"), kFixtureRes + "/config/FBA_config.xml");
  EXPECT_EQ(EmuConfig::resolveResource("config/none.xml"), "");
}

TEST_F(Store, ReadersRunBesideWritersAndLoads) {
  // Loaded before the threads start, otherwise the first reads would find no keyset and count as
  // bad.
  cfg.loadEmulatorConfig();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        // This must hold during a reload as well, so a loader may not empty the section and refill
        // it in view of readers.
        if (cfg.getString("keyset", "16") != "32") ++bad;
        auto copy = cfg.getConfigMap("keyset");
        // Nine is the full key count of the fixture, so a smaller copy would be a half-loaded
        // section.
        if (!copy || copy->size() < 9) ++bad;
        cfg.getString("screenMode");
      }
    });
  // The 300 writes are mixed with six reloads, at 0, 50 and so on up to 250, and three saves, at
  // 0, 100 and 200.
  for (int i = 0; i < 300; ++i) {
    cfg.setConfig("game", "k" + std::to_string(i), std::to_string(i));
    if (i % 50 == 0) cfg.loadEmulatorConfig();
    if (i % 100 == 0) {
      EXPECT_TRUE(cfg.saveGameCOnfig());
    }
  }
  // The flag has to be set before joining, since the readers loop until they see it.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  // Keys k0 to k299 are distinct, so a smaller count would mean that a write was lost.
  EXPECT_EQ(cfg.getConfigMap("game")->size(), 300u);
}
