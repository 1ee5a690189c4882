// The reduced class set: EmuActivity with two static methods, no EmuMedia.
#include <gtest/gtest.h>

#include "android/alog.h"
#include "java/javacall.h"
#include "jvm_env.h"

namespace j = pf::java;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new JvmEnvironment(MIREL_JAVA_JAR));

// A call to something the jar lacks must return an ordinary result with found false and zero,
// false or empty values.
TEST(JvmMin, MissingMethodsAndClassesReadAsMissing) {
  journalClear();
  // Opened before the first call, because a missing name is logged on its first lookup and not
  // again.
  pf::LogTap tap;
  struct Case {
    const char* cls;
    const char* name;
    const char* sig;
    std::vector<j::Value> args;
  } missing[] = {
      {"com/zelk47/arc/EmuActivity", "startplayTime", "(I)V", {j::intValue(1)}},
      {"com/zelk47/arc/EmuActivity", "isSettingSystemManage", "()I", {}},
      {"com/zelk47/arc/EmuActivity", "getPaste", "()Ljava/lang/String;", {}},
      {"com/zelk47/arc/EmuMedia", "audioCreate", "(III)Z", {j::intValue(1), j::intValue(2), j::intValue(3)}},
  };
  // The second round repeats the same lookups; the log counts below must still be 1.
  for (int round = 0; round < 2; ++round)
    for (const auto& c : missing) {
      j::Result r = j::callStatic(c.cls, c.name, c.sig, c.args);
      EXPECT_FALSE(r.found) << c.name;
      EXPECT_EQ(r.i, 0);
      EXPECT_FALSE(r.b);
      EXPECT_EQ(r.s, "");
    }
  EXPECT_EQ(tap.count("pf", 0, "startplayTime"), 1);
  EXPECT_EQ(tap.count("pf", 0, "EmuMedia"), 1);
  // What the reduced class has still works, and nothing was left pending.
  EXPECT_TRUE(j::callStatic("com/zelk47/arc/EmuActivity", "exitActivty", "(I)V", {j::intValue(2)}).found);
  // The journal was cleared at the start, so this single line also shows that the missing calls
  // recorded nothing.
  EXPECT_EQ(journalDrain(), "EmuActivity.exitActivty\t2\t@main");
}

}  // namespace
