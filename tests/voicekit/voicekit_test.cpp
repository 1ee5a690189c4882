/*
 * Takes the shared voice kit from shut down through init and back, posting notices on one thread
 * and running them on another.
 */
#include "voicekit/voicekit.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(VoiceKit, OneNoticePerDispatchInKitOrderAndSilenceAfterShutdown) {
  vk::Kit& kit = vk::Kit::instance();
  kit.shutdown();
  kit.postNotice([] { FAIL() << "nothing answers before init"; });
  ASSERT_TRUE(kit.init());
  EXPECT_FALSE(kit.init());
  kit.configure(0, "1000001");
  EXPECT_EQ(kit.config(0), "1000001");
  EXPECT_EQ(kit.config(3), "");

  std::vector<int> seen;
  std::thread producer([&] {
    for (int i = 0; i < 5; ++i) kit.postNotice([&seen, i] { seen.push_back(i); });
  });
  producer.join();
  // Three of the five notices run here, so 3 and 4 are still queued when shutdown() discards them.
  for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(kit.dispatchOne());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  kit.shutdown();
  EXPECT_FALSE(kit.dispatchOne());
  EXPECT_EQ(kit.pendingNotices(), 0u);
  EXPECT_EQ(seen.size(), 3u);
}
