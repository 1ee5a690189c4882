#include <gtest/gtest.h>

#include "session/FrameSkip.h"

namespace {

class FrameSkipTest : public ::testing::Test {
 protected:
  void SetUp() override { emu::frameSkipResetForTest(); }
  void TearDown() override { emu::frameSkipResetForTest(); }
  // Brings the decision into an open window that began at t.
  void openWindowAt(int64_t t) {
    for (int i = 0; i < 7 && isSkipAt(t) != 0; ++i) {
    }
  }
};

TEST_F(FrameSkipTest, FirstDecisionsAfterLoadSkipSixThenDraw) {
  int64_t t = 100000000;  // far from the initial window start of 0
  std::vector<int> got;
  for (int i = 0; i < 7; ++i) got.push_back(isSkipAt(t));
  EXPECT_EQ(got, (std::vector<int>{1, 1, 1, 1, 1, 1, 0}));
}

TEST_F(FrameSkipTest, OnTimeFramesAlwaysDraw) {
  int64_t t = 5000000;
  openWindowAt(t);
  for (int i = 0; i < 120; ++i) {
    t += 16667;
    EXPECT_EQ(isSkipAt(t), 0) << i;
  }
}

TEST_F(FrameSkipTest, FallingBehindGivesSixSkipsThenOneDraw) {
  int64_t t = 5000000;
  openWindowAt(t);
  std::vector<int> got;
  for (int i = 0; i < 14; ++i) {
    t += 40000;  // far slower than 61 a second
    got.push_back(isSkipAt(t));
  }
  EXPECT_EQ(got, (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0}));
}

TEST_F(FrameSkipTest, AheadWhileRunOpenKeepsSkipping) {
  int64_t t = 5000000;
  openWindowAt(t);
  EXPECT_EQ(isSkipAt(t + 50000), 1);  // behind: a run opens
  EXPECT_EQ(isSkipAt(t + 1000), 1);   // ahead of schedule, run still open
  emu::frameSkipResetForTest();
  openWindowAt(t);
  EXPECT_EQ(isSkipAt(t + 1000), 0);  // ahead with no run: draw
}

TEST_F(FrameSkipTest, FactorIsStored) {
  for (int f : {0, 1, 2, 4, 8}) {
    setFrameSkippingFactor(f);
    EXPECT_EQ(getFrameSkippingFactor(), f);
  }
  EXPECT_EQ(getLevel(), 0);
}

}  // namespace
