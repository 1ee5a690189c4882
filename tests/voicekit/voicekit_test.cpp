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
  for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(kit.dispatchOne());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  kit.shutdown();
  EXPECT_FALSE(kit.dispatchOne());
  EXPECT_EQ(kit.pendingNotices(), 0u);
  EXPECT_EQ(seen.size(), 3u);
}

#include "engine/loop.h"
#include "voicekit/pump.h"

TEST(VoiceKit, PumpNodeHandsOneNoticePerFrame) {
  pf::Loop::reset();
  vk::Kit& kit = vk::Kit::instance();
  kit.shutdown();
  ASSERT_TRUE(kit.init());
  std::vector<uint64_t> frames;
  for (int i = 0; i < 4; ++i) kit.postNotice([&frames] { frames.push_back(pf::Loop::get().frame()); });
  vk::DispatchMsgNode* node = vk::DispatchMsgNode::create();
  node->retain();
  node->StartDispatch();
  pf::Loop::get().step(6);
  ASSERT_EQ(frames.size(), 4u);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[i - 1] + 1);
  node->StopDispatch();
  pf::Loop::get().step(2);
  node->release();
  kit.shutdown();
}
