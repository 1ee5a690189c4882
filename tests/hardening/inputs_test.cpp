// Smaller input checks: bad frames log a few lines and a count, out-of-range numbers in the launch
// JSON are clamped or refused, a damaged settings file is kept aside, and a picture may not ask for
// more pixels than a scene can use.
#include <gtest/gtest.h>

#include <climits>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/files.h"
#include "engine/prefs.h"
#include "netplay/NetMessages.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session_env.h"

namespace {

TEST(BadFrameLog, AFloodOfBadFramesLogsAFewLinesAndThenTheCount) {
  pf::LogTap tap;
  for (int i = 0; i < 5000; ++i) {
    ByteBuf empty(4);
    _CMD_HEART m;
    EXPECT_FALSE(ParseBody(empty, m));
  }
  EXPECT_LE(tap.count("NETPLAY", 0, "bad CMD_HEART frame dropped"), 10);
  // Once the burst's second is over, the next bad frame tells how many were left out.
  bool counted = st::waitFor(
      [&] {
        ByteBuf empty(4);
        _CMD_HEART m;
        ParseBody(empty, m);
        return tap.contains("more bad frames not logged)");
      },
      3000);
  EXPECT_TRUE(counted);
}

class LaunchNumbers : public ::testing::Test {
 protected:
  void SetUp() override { st::resetSession(); }
  void TearDown() override { st::resetSession(); }
};

TEST_F(LaunchNumbers, HugeNumbersAreClampedOrRefused) {
  struct Case {
    const char* json;
    int32_t area;
    uint16_t port;
  } cases[] = {
      {R"({"startMode":1,"plugin_area_val":1e30,"serverPort":1e300})", INT32_MAX, 5369},
      {R"({"startMode":1,"plugin_area_val":-1e30,"serverPort":"70000"})", INT32_MIN, 5369},
      {R"({"startMode":1,"plugin_area_val":12,"serverPort":"6000"})", 12, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ASSERT_EQ(EmuManager::Instance()->setJson(c.json), 0);
    EmuPlayerManager* r = EmuPlayerManager::getInstance();
    std::lock_guard<std::recursive_mutex> l(r->mutex());
    EXPECT_EQ(r->getRoom()->pluginAreaVal, c.area);
    EXPECT_EQ(r->getRoom()->serverPort, c.port);
  }
}

TEST(DamagedPrefs, TheDamagedFileIsKeptAsideBeforeTheNextWrite) {
  st::TempDir dir;
  pf::Files::setWritablePath(dir.path() + "/");
  const std::string damaged = "{\"userid\":12,\"name\":\"a\"\x01,}";
  st::writeFile(dir.file("prefs.json"), damaged);
  pf::LogTap tap;
  pf::Prefs::reload();
  EXPECT_EQ(pf::Prefs::getInt("userid"), 0);
  ASSERT_TRUE(pf::Prefs::setInt("volume", 3));
  EXPECT_EQ(st::readFile(dir.file("prefs.json.damaged")), damaged);
  EXPECT_TRUE(tap.contains("the file is kept as"));
  pf::Prefs::reload();
  EXPECT_EQ(pf::Prefs::getInt("volume"), 3);
  pf::Files::setWritablePath("");
  pf::Prefs::reload();
}

TEST(PictureSize, DecodedPicturesStopAt4096OnASide) {
  struct Case {
    int w, h;
    bool ok;
  } cases[] = {{4096, 1, true}, {4097, 1, false}, {1, 4097, false}, {2000, 2000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<uint8_t> png = pf::Bitmap(c.w, c.h).encodePng();
    ASSERT_FALSE(png.empty());
    pf::Bitmap back;
    EXPECT_EQ(back.decode(png), c.ok);
  }
}

}  // namespace
