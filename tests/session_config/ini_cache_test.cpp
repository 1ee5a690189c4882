/*
 * Exercises the INI store and the splitString helper. Settings enter through a file, a stream or
 * the setters, and come back through typed getters whose last argument is the default for a
 * missing value. The defaults are chosen to differ from the expected result wherever a stored
 * value has to be told from a fallback. Flushed text is compared byte for byte and then loaded
 * again, which ties the writer to the parser.
 */
#include <sstream>

#include "session/INICache.h"
#include "test_util.h"

using emu::INICache;
using testutil::TempDir;

namespace {

// createFromFile returns a raw pointer that the caller owns; wrapping it here lets every test drop
// it automatically.
std::unique_ptr<INICache> load(const TempDir& dir, const std::string& text) {
  testutil::writeFile(dir / "pad_setting.ini", text);
  return std::unique_ptr<INICache>(INICache::createFromFile(dir / "pad_setting.ini"));
}

}  // namespace

TEST(INICache, ParsesSectionsKeysCommentsAndLineEnds) {
  TempDir dir;
  auto ini = load(dir,
                  "orphan=1\n"
                  "[pad]\r\n"
                  "x = 12 \r\n"
                  "#x=3\n"
                  "%also a comment\n"
                  "y=\n"
                  "z\n"
                  "  a=b=c\n"
                  "url=http://h/#frag\n"
                  "[ a ]\n"
                  "k=\tv\t\n"
                  "[broken\n"
                  "still=a\n"
                  "[empty]\n"
                  "[last]\n"
                  "end=yes");  // no final line end
  // The carriage return and the spaces around key and value are gone, and the later "#x=3" line
  // did not overwrite the value.
  EXPECT_EQ(ini->getString("pad", "x", "?"), "12");
  // A key with an empty value is stored, so the default is not used; "z" without an equals sign is
  // not stored at all.
  EXPECT_EQ(ini->getString("pad", "y", "?"), "");
  EXPECT_EQ(ini->getString("pad", "z", "?"), "?");
  // Only the first equals sign separates key from value, and a "#" starts a comment only at the
  // start of a line, as the url shows.
  EXPECT_EQ(ini->getString("pad", "a", "?"), "b=c");
  EXPECT_EQ(ini->getString("pad", "url", "?"), "http://h/#frag");
  EXPECT_EQ(ini->getString("a", "k", "?"), "\tv\t");  // only spaces are trimmed
  EXPECT_EQ(ini->getString("a", "still", "?"), "a");  // "[broken" kept the current section
  EXPECT_EQ(ini->getString("last", "end", "?"), "yes");
  EXPECT_EQ(ini->getString("", "orphan", "?"), "?");
  // The old entry must vanish, since getSectionNames replaces the contents of the vector. Names
  // come back sorted, not in file order.
  std::vector<std::string> names{"stale"};
  ini->getSectionNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "last", "pad"}));
  EXPECT_FALSE(ini->isSectionExist("empty"));
  // Unlike getString, the numeric getter treats the stored empty value as missing and returns the
  // default.
  EXPECT_EQ(ini->getInteger("pad", "y", 7), 7);
  EXPECT_EQ(ini->getInteger("pad", "x", 7), 12);
  EXPECT_EQ(ini->path(), dir / "pad_setting.ini");
}

// A file that cannot be opened still yields a usable object, so callers get their defaults without
// a separate error path.
TEST(INICache, MissingFileIsEmpty) {
  std::unique_ptr<INICache> ini(INICache::createFromFile("/nonexistent/dir/pad_setting.ini"));
  std::vector<std::string> names;
  ini->getSectionNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(ini->getInteger("pad", "x", 5), 5);
  EXPECT_TRUE(ini->getBoolean("pad", "x", true));
}

// Loading from a stream keeps the "\r" in values, while loading from a file drops it. The section
// header is still recognised with "\r" behind it.
TEST(INICache, StreamKeepsCarriageReturns) {
  std::istringstream in("[s]\r\nk=v\r\n[t]\nk=v\r\n");
  std::unique_ptr<INICache> ini(INICache::createFromStream(in));
  EXPECT_EQ(ini->getString("s", "k", "?"), "v\r");
  EXPECT_EQ(ini->getString("t", "k", "?"), "v\r");
}

struct TypedCase {
  std::string value;
  int asInt;
  double asDouble;
  bool asBool;
};

TEST(INICache, TypedReads) {
  // Numbers are read from the front and trailing text is ignored: "1e3" is 1 as an integer but
  // 1000 as a double. Integers clamp to the 32-bit range. A boolean is true for exactly "true" or
  // for a leading integer above zero, so "0.75f" is false because its integer part is 0.
  const TypedCase cases[] = {
      {"12", 12, 12, true},          {"12px", 12, 12, true},        {"px", 0, 0, false},
      {"  -3", -3, -3, false},       {"+4", 4, 4, true},            {"0", 0, 0, false},
      {"2", 2, 2, true},             {"true", 0, 0, true},          {"True", 0, 0, false},
      {"TRUE", 0, 0, false},         {"0.75f", 0, 0.75, false},     {"1.5", 1, 1.5, true},
      {"99999999999", 2147483647, 99999999999.0, true},           {"-99999999999", -2147483647 - 1, -99999999999.0, false},
      {"1e3", 1, 1000, true},        {"f", 0, 0, false},
  };
  INICache ini;
  for (const auto& c : cases) {
    ini.setString("t", "k", c.value);
    // No case expects -77, and the boolean read below gets the opposite of its expected result as
    // default, so a fallback cannot pass for a parsed value.
    EXPECT_EQ(ini.getInteger("t", "k", -77), c.asInt) << c.value;
    EXPECT_DOUBLE_EQ(ini.getDouble("t", "k", -77), c.asDouble) << c.value;
    EXPECT_EQ(ini.getBoolean("t", "k", !c.asBool), c.asBool) << c.value;
  }
  ini.setString("t", "k", "");
  EXPECT_EQ(ini.getInteger("t", "k", -77), -77);
  EXPECT_DOUBLE_EQ(ini.getDouble("t", "k", 2.5), 2.5);
  EXPECT_TRUE(ini.getBoolean("t", "k", true));
}

TEST(INICache, WritersAndFlushRoundTrip) {
  TempDir dir;
  INICache ini;
  ini.setString("", "k", "v");  // empty names store nothing
  ini.setString("s", "", "v");
  ini.setInteger("b", "n", -42);
  ini.setBoolean("b", "on", true);
  ini.setBoolean("b", "off", false);
  // The last argument counts significant digits: 3 gives "3.14", not "3.142". A 0 selects six
  // digits, hence "2.71828".
  ini.setDouble("a", "pi", 3.14159265, 3);
  ini.setDouble("a", "e", 2.718281828, 0);
  ini.setString("a", "text", "x = y");
  std::vector<std::string> names;
  ini.getSectionNames(names);
  // Section "s" is absent because a rejected empty key does not create its section either.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ini.getString("a", "pi", ""), "3.14");
  EXPECT_EQ(ini.getString("a", "e", ""), "2.71828");
  ASSERT_TRUE(ini.flush(dir / "out.ini"));
  // Sections and keys are written in sorted order, so "e" precedes "pi" although it was set later.
  // Each section starts with a blank line, and booleans become 1 or 0.
  EXPECT_EQ(testutil::readFile(dir / "out.ini"),
            "\n[a]\ne=2.71828\npi=3.14\ntext=x = y\n\n[b]\nn=-42\noff=0\non=1\n");
  std::unique_ptr<INICache> back(INICache::createFromFile(dir / "out.ini"));
  EXPECT_EQ(back->getInteger("b", "n", 0), -42);
  EXPECT_EQ(back->getString("a", "text", ""), "x = y");
  EXPECT_TRUE(ini.deleteSection("b"));
  EXPECT_FALSE(ini.deleteSection("b"));
  EXPECT_FALSE(ini.deleteSection(""));
  // flush does not create missing folders, whereas saveFile in the next test does.
  EXPECT_FALSE(ini.flush(dir / "missing/out.ini"));
  EXPECT_EQ(testutil::listDir(dir.path()), (std::vector<std::string>{"out.ini"}));  // no temporary left
}

TEST(INICache, SaveFileCreatesDirectoriesAndReplaces) {
  TempDir dir;
  const std::string path = dir / "a/b/c/layout.json";
  EXPECT_EQ(INICache::saveFile("{\"v\":1}", path), 1);
  EXPECT_EQ(testutil::readFile(path), "{\"v\":1}");
  // The length 10 covers "short", the NUL and "tail", so the NUL really reaches saveFile.
  EXPECT_EQ(INICache::saveFile(std::string("short\0tail", 10), path), 1);
  EXPECT_EQ(testutil::readFile(path), "short");  // text ends at its NUL
  EXPECT_EQ(testutil::listDir(dir / "a/b/c"), (std::vector<std::string>{"layout.json"}));
  testutil::writeFile(dir / "file", "x");
  EXPECT_EQ(INICache::saveFile("t", dir / "file/inside.json"), 0);  // parent is a file
}

struct SplitCase {
  std::string text, delims;
  bool skip;
  std::vector<std::string> want;
};

// Each character of delims separates on its own, and an empty delims leaves the text whole. Empty
// text gives one empty piece, or none when empty pieces are skipped.
TEST(SplitString, Table) {
  const SplitCase cases[] = {
      {"1,,2", ",", false, {"1", "", "2"}},
      {"1,,2", ",", true, {"1", "2"}},
      {"a;b,c", ",;", false, {"a", "b", "c"}},
      {"", ",", false, {""}},
      {"", ",", true, {}},
      {"a,", ",", false, {"a", ""}},
      {",a", ",", true, {"a"}},
      {"0x10,0x20", ",", true, {"0x10", "0x20"}},
      {"abc", "", false, {"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitString(c.text, c.delims, c.skip), c.want) << c.text << " / " << c.delims;
}
