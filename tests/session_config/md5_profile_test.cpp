/*
 * Checks the MD5 functions against known digests and the frame profiler against hand-computed
 * totals. The profiler tests share one singleton, which the fixture resets around each test and
 * drives with a fake microsecond clock. Each test names a game, feeds frames, and calls sendData,
 * which writes a JSON summary to the game path plus ".prof"; the numbers are then read back from
 * that file.
 */
#include <rapidjson/document.h>

#include <cstring>

#include "session/EmuAnalytics.h"
#include "session/EmuMd5.h"
#include "test_util.h"

using testutil::TempDir;

TEST(Md5, Rfc1321TestSuiteAndBlockBoundaries) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Padding edges: 55 and 56 bytes straddle the length field, 63/64/65 the block end.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const auto& c : cases) {
    char out[40];
    // The filler exposes a missing terminator, and out[33] is the first byte past the 32 hex
    // digits and their NUL.
    std::memset(out, 'X', sizeof out);
    md5string(c.input.data(), static_cast<int>(c.input.size()), out);
    EXPECT_STREQ(out, c.digest) << c.input.size();
    EXPECT_EQ(out[33], 'X');  // 33 bytes written, no more
  }
  // Three runs of all byte values make 768 bytes, exactly twelve 64-byte blocks. Zero bytes and
  // bytes above 0x7F are included, so stopping at a NUL or sign-extending a char would change the
  // digest.
  std::string bytes;
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  char out[33];
  md5string(bytes.data(), static_cast<int>(bytes.size()), out);
  EXPECT_STREQ(out, "e6899eaaf06fd702f3ed3f988eb19362");
  unsigned char digest[16];
  md5(reinterpret_cast<const unsigned char*>("abc"), 3, digest);
  // The raw form holds the same digest as the hex text for "abc" above, which begins with 90 and
  // ends with 72.
  EXPECT_EQ(digest[0], 0x90);
  EXPECT_EQ(digest[15], 0x72);
  md5string(nullptr, -4, out);  // nothing to hash
  EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
}

namespace {

// Time in microseconds, moved only by the tests; 32 bits wide, so it wraps as the wrap test needs.
uint32_t g_now = 0;
uint32_t fakeClock() { return g_now; }

// The profiler is a process-wide singleton, so counters would leak from one test into the next
// without the resets. The temporary folder is a member and therefore new for every test.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    prof = EmuAnalytics::getInstance();
    prof->reset();
    prof->initialize();
    prof->setClock(fakeClock);
    g_now = 1000;
  }
  void TearDown() override {
    prof->setClock(nullptr);
    prof->reset();
  }
  // The clock moves only between start and end, so a frame lasts exactly the given time and no gap
  // between frames is measured.
  void frame(uint32_t us, bool skipped = false, bool fast = false) {
    prof->onFrameStart();
    g_now += us;
    prof->onFrameEnd(skipped, fast);
  }
  rapidjson::Document written(const std::string& path) {
    rapidjson::Document d;
    // Parse copies the strings it keeps, so the document stays valid after the temporary text is
    // gone.
    d.Parse(testutil::readFile(path).c_str());
    EXPECT_FALSE(d.HasParseError());
    return d;
  }
  EmuAnalytics* prof = nullptr;
  TempDir dir;
};

}  // namespace

TEST_F(Profile, SummaryMembersInOrder) {
  // The last path component becomes game_name. The folder is made only afterwards, which is early
  // enough because the file is written by sendData.
  prof->setGame(dir / "ugc/kof97");
  testutil::makeDir(dir / "ugc");
  for (int i = 0; i < 540; ++i) frame(16000);
  for (int i = 0; i < 60; ++i) frame(16000, true);
  frame(50000);           // capped at 30000
  frame(16000, false, true);  // speed above 1: not counted
  prof->sendData();
  const std::string text = testutil::readFile(dir / "ugc/kof97.prof");
  // The 540 normal and 60 skipped frames all count in full, and the 50000 frame adds its cap of
  // 30000. That is 9630000 over 601 frames, an integer average of 16023.
  const int64_t total = 600 * 16000 + 30000;
  const std::string expect = "{\"game_name\":\"kof97\",\"total_frame_time\":" + std::to_string(total) +
                             ",\"total_frame_count\":601,\"avg_frame_time\":" + std::to_string(total / 601) +
                             ",\"max_frame_time\":30000,\"max_avg_frame_time\":" + std::to_string(total / 601) +
                             ",\"frame_skipped\":60,\"frame_skipped_per_sec\":";
  // Comparing the text as a prefix fixes the order of the members; the last value is a fraction,
  // so it is compared as a number below.
  ASSERT_EQ(text.substr(0, expect.size()), expect);
  rapidjson::Document d = written(dir / "ugc/kof97.prof");
  // The rate is the skipped share scaled to 60 frames per second: 60 of 601 frames give about
  // 5.99.
  EXPECT_NEAR(d["frame_skipped_per_sec"].GetDouble(), 60 * 60.0 / 601, 1e-9);
  EXPECT_EQ(prof->getJsonString(), text);
  prof->sendData();  // a second summary replaces the first, it does not repeat members
  EXPECT_EQ(testutil::readFile(dir / "ugc/kof97.prof"), text);
  EXPECT_EQ(testutil::listDir(dir / "ugc"), (std::vector<std::string>{"kof97.prof"}));
}

TEST_F(Profile, EqualFramesAndSkipRate) {
  prof->setGame(dir / "game");
  for (int i = 0; i < 540; ++i) frame(12345);
  for (int i = 0; i < 60; ++i) frame(12345, true);
  prof->sendData();
  rapidjson::Document d = written(dir / "game.prof");
  EXPECT_EQ(d["avg_frame_time"].GetInt64(), 12345);
  EXPECT_EQ(d["max_avg_frame_time"].GetInt64(), 12345);
  EXPECT_DOUBLE_EQ(d["frame_skipped_per_sec"].GetDouble(), 6.0);
}

// max_avg_frame_time is the highest average over a window of 1000 frames. The middle block fills
// the window with 20000, and the faster block after it must not lower that peak, while the overall
// average comes to 11666.
TEST_F(Profile, RingAverageAfterThousandFrames) {
  prof->setGame(dir / "ring");
  for (int i = 0; i < 1000; ++i) frame(10000);
  for (int i = 0; i < 1000; ++i) frame(20000);
  for (int i = 0; i < 1000; ++i) frame(5000);
  prof->sendData();
  rapidjson::Document d = written(dir / "ring.prof");
  EXPECT_EQ(d["max_avg_frame_time"].GetInt64(), 20000);
  EXPECT_EQ(d["avg_frame_time"].GetInt64(), (10000 + 20000 + 5000) / 3);
}

TEST_F(Profile, TotalsPastTwoToThe31Microseconds) {
  prof->setGame(dir / "long");
  const int frames = 80000;  // 80000 x 30 ms = 2.4e9 us, beyond a 32-bit total
  // The fake clock ends at 2400001000, still below its own 32-bit wrap, so only the width of the
  // total is tested here.
  for (int i = 0; i < frames; ++i) frame(30000);
  prof->sendData();
  rapidjson::Document d = written(dir / "long.prof");
  EXPECT_EQ(d["total_frame_time"].GetInt64(), 2400000000LL);
  EXPECT_EQ(d["avg_frame_time"].GetInt64(), 30000);
  EXPECT_EQ(d["total_frame_count"].GetInt64(), frames);
}

TEST_F(Profile, ClockWrapAndNoFrames) {
  prof->setGame(dir / "none");
  prof->sendData();
  EXPECT_FALSE(testutil::exists(dir / "none.prof"));  // nothing counted: no file
  // Adding 0x200 wraps the clock to 0x100; unsigned subtraction of the start still gives 0x200, or
  // 512 microseconds.
  g_now = 0xFFFFFF00u;
  frame(0x200);  // crosses the 32-bit wrap
  prof->sendData();
  rapidjson::Document d = written(dir / "none.prof");
  EXPECT_EQ(d["max_frame_time"].GetInt64(), 0x200);
}
