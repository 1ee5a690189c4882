// The host's "PSP" demo as a user runs it (a child process): the game plays, the performance panel opens,
// a preset is switched and a row stepped, and the core's own setting storage shows what it received.
#include <gtest/gtest.h>

#include <string>

#include "host_child.h"

namespace {

TEST(PSPDemo, ThePanelSwitchesAPresetAndTheCoreReceivesIt) {
  hosttest::TempDir dir;
  std::string out = dir.path + "/out";
  hosttest::HostRun r = hosttest::runHost({"--psp-demo", "--out", out}, 90000);
  ASSERT_EQ(r.code, 0) << r.output;
  std::string sum = hosttest::readFile(out + "/summary.json");
  EXPECT_NE(sum.find("\"coreSettingsAfterSpeedPreset\": {\"renderResolution\": 1, \"textureFilter\": 2"),
            std::string::npos) << sum;
  EXPECT_NE(sum.find("\"coreSettingsAfterStep\": {\"renderResolution\": 1, \"textureFilter\": 3"), std::string::npos)
      << sum;
  EXPECT_EQ(hosttest::field(sum, "pspConfig"), "3");
  for (const char* png : {"psp_game.png", "psp_power.png", "psp_power_speed.png", "psp_power_rows.png"})
    EXPECT_GT(hosttest::fileSize(out + "/" + png), 0) << png;
}

}  // namespace
