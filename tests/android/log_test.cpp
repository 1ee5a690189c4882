/*
 * A pf::LogTap collects the lines logged after its construction, and these tests use it to check
 * filtering, long lines and writes from several threads.
 */
#include <android/alog.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(AndroidLog, TapSeesOnlyLaterLinesWithTagAndPriority) {
  __android_log_print(ANDROID_LOG_ERROR, "NETPLAY", "before tap");
  pf::LogTap tap;
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "value %d", 42);
  __android_log_write(ANDROID_LOG_ERROR, "NETPLAY", "plain");
  EXPECT_EQ(tap.count("NETPLAY"), 1);
  EXPECT_EQ(tap.count("UIMenuLayer", ANDROID_LOG_DEBUG, "value 42"), 1);
  EXPECT_EQ(tap.count("UIMenuLayer", ANDROID_LOG_ERROR), 0);
  EXPECT_FALSE(tap.contains("before tap"));
}

TEST(AndroidLog, LongLinesAreNotCut) {
  pf::LogTap tap;
  std::string big(5000, 'x');
  __android_log_print(ANDROID_LOG_ERROR, "main", "%s|end", big.c_str());
  pf::LogLine line;
  ASSERT_TRUE(tap.find("main", "|end", &line));
  // The tail "|end" adds 4 characters, so the stored text must hold 5004; finding the tail alone
  // would not rule out a gap in the middle.
  EXPECT_EQ(line.text.size(), big.size() + 4);
}

TEST(AndroidLog, ManyThreadsEveryLineOnce) {
  pf::LogTap tap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) pf::alog(3, "mt", "t%d i%d", t, i);
    });
  for (auto& th : threads) th.join();
  // Counting waits for the joins, so all 4000 lines have been written by then.
  EXPECT_EQ(tap.count("mt"), 8 * 500);
}
