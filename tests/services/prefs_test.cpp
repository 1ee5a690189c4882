#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "android/alog.h"
#include "engine/files.h"
#include "engine/prefs.h"
#include "testdir.h"

using pf::Files;
using pf::Prefs;

namespace {

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Files::setWritablePath(dir.path);
    Prefs::reload();
  }
  void TearDown() override {
    Files::setWritablePath("");
    Prefs::reload();
  }
  TempDir dir;
};

TEST_F(PrefsTest, AbsentKeysReadDefaults) {
  EXPECT_EQ(Prefs::getText("iconUrl"), "");
  EXPECT_EQ(Prefs::getInt("userid"), 0);
  EXPECT_FALSE(Prefs::getBool("hasNewMessageInChatChannel"));
  EXPECT_EQ(Prefs::getFloat("x"), 0.0f);
  EXPECT_EQ(Prefs::getInt("x", 7), 7);
  EXPECT_FALSE(Prefs::has("x"));
  EXPECT_FALSE(Files::exists(dir / "prefs.json"));  // reading creates nothing
}

TEST_F(PrefsTest, ValuesSurviveAReload) {
  const std::string romKey = "/sdcard/roms/kof 97.zip";  // keys are arbitrary text
  ASSERT_TRUE(Prefs::setText("iconUrl", "http://x/y z.png"));
  ASSERT_TRUE(Prefs::setText("thirdUserName", "\xe5\xb0\x8f\xe6\x98\x8e \"q\"\n\\"));
  ASSERT_TRUE(Prefs::setInt("userid", -2147483647 - 1));
  ASSERT_TRUE(Prefs::setBool(romKey, true));
  ASSERT_TRUE(Prefs::setFloat("volume", 0.1f));
  ASSERT_TRUE(Prefs::setFloat("whole", 2.0f));
  ASSERT_TRUE(Prefs::setText("empty", ""));
  EXPECT_TRUE(Files::exists(dir / "prefs.json"));
  Prefs::reload();
  EXPECT_EQ(Prefs::getText("iconUrl"), "http://x/y z.png");
  EXPECT_EQ(Prefs::getText("thirdUserName"), "\xe5\xb0\x8f\xe6\x98\x8e \"q\"\n\\");
  EXPECT_EQ(Prefs::getInt("userid"), -2147483647 - 1);
  EXPECT_TRUE(Prefs::getBool(romKey));
  EXPECT_EQ(Prefs::getFloat("volume"), 0.1f);  // exact
  EXPECT_EQ(Prefs::getFloat("whole"), 2.0f);
  EXPECT_TRUE(Prefs::has("empty"));
  EXPECT_EQ(Prefs::keys().size(), 7u);

  // Overwrite with another type, remove.
  ASSERT_TRUE(Prefs::setInt("iconUrl", 5));
  ASSERT_TRUE(Prefs::remove(romKey));
  Prefs::reload();
  EXPECT_EQ(Prefs::getInt("iconUrl"), 5);
  EXPECT_FALSE(Prefs::has(romKey));
  EXPECT_EQ(Files::list(dir.path), std::vector<std::string>{"prefs.json"});  // no temporaries left
}

TEST_F(PrefsTest, CrossTypeReads) {
  Prefs::setText("t12", "12");
  Prefs::setText("tTrue", "true");
  Prefs::setText("tJunk", "12abc");
  Prefs::setInt("i1", 1);
  Prefs::setBool("b", true);
  Prefs::setFloat("f", 2.75f);
  EXPECT_EQ(Prefs::getInt("t12"), 12);
  EXPECT_EQ(Prefs::getFloat("t12"), 12.0f);
  EXPECT_TRUE(Prefs::getBool("tTrue"));
  EXPECT_EQ(Prefs::getInt("tJunk", -1), -1);
  EXPECT_TRUE(Prefs::getBool("i1"));
  EXPECT_EQ(Prefs::getText("i1"), "1");
  EXPECT_EQ(Prefs::getInt("b"), 1);
  EXPECT_EQ(Prefs::getText("b"), "true");
  EXPECT_EQ(Prefs::getInt("f"), 2);
  EXPECT_EQ(Prefs::getText("f"), "2.75");
  EXPECT_FALSE(Prefs::setFloat("nan", std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(Prefs::has("nan"));
}

TEST_F(PrefsTest, FollowsTheWritablePath) {
  Prefs::setInt("a", 1);
  TempDir other;
  Files::setWritablePath(other.path.substr(0, other.path.size() - 1));  // no trailing slash
  EXPECT_FALSE(Prefs::has("a"));
  Prefs::setInt("b", 2);
  EXPECT_TRUE(Files::exists(other / "prefs.json"));
  Files::setWritablePath(dir.path);
  EXPECT_EQ(Prefs::getInt("a"), 1);
  EXPECT_FALSE(Prefs::has("b"));
}

TEST_F(PrefsTest, BadFileGivesEmptySettingsAndALogLine) {
  ASSERT_TRUE(Prefs::setText("k", "v"));
  ASSERT_TRUE(Prefs::setInt("n", 3));
  const std::string good = Files::readText(dir / "prefs.json");
  std::mt19937 rng(3);
  std::vector<std::string> inputs = {"", "[1,2]", "\"text\"", "{\"k\":", "null", std::string("\0\0\0", 3)};
  for (size_t cut = 1; cut < good.size(); ++cut) inputs.push_back(good.substr(0, cut));
  for (int i = 0; i < 50; ++i) {
    std::string junk(1 + rng() % 200, '\0');
    for (auto& c : junk) c = char(rng());
    inputs.push_back(junk);
  }
  for (const auto& in : inputs) {
    ASSERT_TRUE(Files::writeText(dir / "prefs.json", in));
    pf::LogTap tap;
    Prefs::reload();
    EXPECT_EQ(Prefs::getText("k"), "") << in;
    EXPECT_EQ(Prefs::getInt("n"), 0) << in;
    if (!in.empty()) {
      EXPECT_EQ(tap.count("pf"), 1) << in;
    }
  }
  // Unknown value types are skipped, the rest is kept.
  ASSERT_TRUE(Files::writeText(dir / "prefs.json", "{\"a\":[1],\"b\":null,\"c\":\"ok\",\"d\":{}}"));
  Prefs::reload();
  EXPECT_EQ(Prefs::getText("c"), "ok");
  EXPECT_EQ(Prefs::keys().size(), 1u);
  // The next set writes a good file again.
  ASSERT_TRUE(Prefs::setInt("n", 4));
  Prefs::reload();
  EXPECT_EQ(Prefs::getInt("n"), 4);
}

TEST_F(PrefsTest, ReadersRaceWriters) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        int v = Prefs::getInt("macro");
        if (v < 0 || v > 400) ++bad;
        Prefs::getText("iconUrl");
      }
    });
  std::thread w2([&] {
    for (int i = 0; i < 200; ++i) Prefs::setText("iconUrl", "u" + std::to_string(i));
  });
  for (int i = 1; i <= 200; ++i) Prefs::setInt("macro", i);
  w2.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  Prefs::reload();  // the file holds both writers' last values
  EXPECT_EQ(Prefs::getInt("macro"), 200);
  EXPECT_EQ(Prefs::getText("iconUrl"), "u199");
}

TEST(PrefsNoWritablePath, KeepsValuesInMemoryAndSaysSo) {
  Files::setWritablePath("");
  Prefs::reload();
  EXPECT_FALSE(Prefs::setInt("a", 1));
  EXPECT_EQ(Prefs::getInt("a"), 1);
  Prefs::reload();
}

}  // namespace
