// No JVM in this process: every call goes to the C++ sink.
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "android/alog.h"
#include "java/javacall.h"

namespace j = pf::java;

namespace {

// Checks the call layer in a process with no JVM, where static Java calls end up in an in-process
// recorder instead of Java. The tests make calls through callStatic and then read back class,
// name, signature, argument texts, bytes and calling thread from the Sink. A Result's found flag
// is true only once an answer has been scripted for that class and name, so an unscripted call is
// recorded yet reports false. The recorder and its scripts are shared by the whole process, so the
// fixture empties both before each test.
class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a JVM present the calls would not reach the recorder, so a fatal assertion ends the
    // test here.
    ASSERT_EQ(j::jvm(), nullptr);
    ASSERT_EQ(j::env(), nullptr);
    j::Sink::clear();
    j::Sink::clearScripts();
  }
};

TEST_F(SinkTest, RecordsCallsAndAnswersMissingByDefault) {
  j::Result r = j::callStatic("com/zelk47/arc/EmuActivity", "StartcomplainMsg",
                              "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
                              {j::textValue("a"), j::textValue(""), j::textValue("\xe4\xb8\xad"), j::textValue("d"),
                               j::textValue("e")});
  EXPECT_FALSE(r.found);
  r = j::callStatic("com/zelk47/arc/EmuActivity", "complainPlayer", "(Ljava/lang/String;II)V",
                    {j::textValue("p"), j::intValue(-1), j::intValue(2)});
  // One value kind serves several Java types: intValue fills the J slot and floatValue the D slot.
  // The recorded texts are "true", "0.5", "3" and "2", so a whole double carries no decimals.
  j::callStatic("x/Y", "f", "(ZFJD)V", {j::boolValue(true), j::floatValue(0.5f), j::intValue(3), j::floatValue(2)});
  auto calls = j::Sink::drain();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "StartcomplainMsg");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"a", "", "\xe4\xb8\xad", "d", "e"}));
  EXPECT_EQ(calls[1].cls, "com/zelk47/arc/EmuActivity");
  EXPECT_EQ(calls[1].sig, "(Ljava/lang/String;II)V");
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"p", "-1", "2"}));
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"true", "0.5", "3", "2"}));
  EXPECT_EQ(calls[0].thread, uint64_t(pthread_self()));
  // drain hands over the recorded calls and empties the list, so a second look finds nothing.
  EXPECT_TRUE(j::Sink::calls().empty());
}

TEST_F(SinkTest, ScriptedValuesPerClassAndName) {
  j::Result v;
  v.s = "/sdcard/ad.png";
  j::Sink::script("com/zelk47/arc/EmuActivity", "getExitAdPath", v);
  // Starting from a fresh Result keeps the path text of the first script out of the second one.
  v = j::Result();
  v.i = 1;
  j::Sink::script("com/zelk47/arc/EmuActivity", "isSettingSystemManage", v);
  j::Result r = j::callStatic("com/zelk47/arc/EmuActivity", "getExitAdPath", "()Ljava/lang/String;", {});
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.s, "/sdcard/ad.png");
  EXPECT_EQ(j::callStatic("com/zelk47/arc/EmuActivity", "isSettingSystemManage", "()I", {}).i, 1);
  EXPECT_FALSE(j::callStatic("com/zelk47/arc/EmuMedia", "isSettingSystemManage", "()I", {}).found);  // other class
  j::Sink::unscript("com/zelk47/arc/EmuActivity", "isSettingSystemManage");
  EXPECT_FALSE(j::callStatic("com/zelk47/arc/EmuActivity", "isSettingSystemManage", "()I", {}).found);
  // Two calls count here: the scripted one and the one after unscript. The EmuMedia call has the
  // same name but belongs to another class.
  EXPECT_EQ(j::Sink::count("com/zelk47/arc/EmuActivity", "isSettingSystemManage"), 2);
}

TEST_F(SinkTest, BadSignaturesAndArgumentsAreRefusedAndNotRecorded) {
  pf::LogTap tap;
  struct Case {
    const char* sig;
    std::vector<j::Value> args;
  } cases[] = {
      {"(I)V", {}},
      {"(I)V", {j::textValue("1")}},
      {"(Ljava/lang/String;)V", {j::intValue(1)}},
      {"([BI)V", {j::intValue(1), j::intValue(1)}},
      {"(Ljava/lang/Object;)V", {j::textValue("x")}},  // no value kind for other objects
      {"I)V", {j::intValue(1)}},
      {"(I", {j::intValue(1)}},
      {"(V)V", {}},
      {"(I)VV", {j::intValue(1)}},
      {"(Ljava/lang/String)V", {j::textValue("x")}},
      {"", {}},
  };
  // found is also false for a valid call without a script, so this check alone cannot prove a
  // refusal. The empty call list below does that.
  for (const auto& c : cases) EXPECT_FALSE(j::callStatic("a/B", "m", c.sig, c.args).found) << c.sig;
  EXPECT_FALSE(j::callStatic(nullptr, "m", "()V", {}).found);
  EXPECT_FALSE(j::callStatic("a/B", nullptr, "()V", {}).found);
  EXPECT_FALSE(j::callStatic("a/B", "m", nullptr, {}).found);
  EXPECT_TRUE(j::Sink::calls().empty());
  // Each of the 11 table entries must log at least one line under "pf". The bound is a minimum
  // because the three null calls may log too.
  EXPECT_GE(tap.count("pf"), int(sizeof(cases) / sizeof(cases[0])));
}

TEST_F(SinkTest, GlobalBytesAreHeldInCppAndRecordedAtCallTime) {
  // The count is compared with this starting value, so handles that were live before the test do
  // not matter.
  int before = j::liveGlobals();
  int h = j::newGlobalBytes(8192);
  ASSERT_NE(h, 0);
  EXPECT_EQ(j::globalBytesSize(h), 8192);
  uint8_t a[4] = {1, 2, 3, 4};
  ASSERT_TRUE(j::setGlobalBytes(h, a, 4));
  // The array holds 8192 bytes, so a length of 8193 is one too many. The size check has to come
  // before the copy, since the source has only 4 bytes.
  EXPECT_FALSE(j::setGlobalBytes(h, a, 8193));
  EXPECT_FALSE(j::setGlobalBytes(h, nullptr, 4));
  EXPECT_FALSE(j::setGlobalBytes(h, a, -1));
  j::callStatic("com/zelk47/arc/EmuMedia", "audioPlay", "([BI)V", {j::globalRef(h), j::intValue(4)});
  uint8_t b[2] = {9, 9};
  // Overwriting the start with 9, 9 after the first call shows that its record is a snapshot: it
  // must still begin 1, 2, 3, 4. It also holds the whole 8192 bytes, although the call's length
  // argument was 4.
  j::setGlobalBytes(h, b, 2);
  j::callStatic("com/zelk47/arc/EmuMedia", "audioPlay", "([BI)V", {j::bytesValue(b, 2), j::intValue(2)});
  auto calls = j::Sink::drain();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args[0], "global#" + std::to_string(h));
  ASSERT_EQ(calls[0].bytes.size(), 8192u);
  EXPECT_EQ(std::vector<uint8_t>(calls[0].bytes.begin(), calls[0].bytes.begin() + 4), std::vector<uint8_t>(a, a + 4));
  EXPECT_EQ(calls[1].args[0], "bytes[2]");
  EXPECT_EQ(calls[1].bytes, std::vector<uint8_t>(b, b + 2));
  int h2 = j::newGlobalBytes(16);
  // The first handle is still live, so the new array must get a different one.
  EXPECT_NE(h2, h);
  j::deleteGlobal(h);
  j::deleteGlobal(h);  // twice: harmless
  EXPECT_EQ(j::globalBytesSize(h), -1);
  EXPECT_FALSE(j::setGlobalBytes(h, a, 1));
  j::deleteGlobal(h2);
  EXPECT_EQ(j::liveGlobals(), before);
  // Zero is the failure handle, returned both for an empty array and for the 1 GiB request.
  EXPECT_EQ(j::newGlobalBytes(0), 0);
  EXPECT_EQ(j::newGlobalBytes(1 << 30), 0);
}

TEST_F(SinkTest, ManyThreadsRecordEveryCallOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i)
        j::callStatic("com/zelk47/arc/EmuActivity", "setVibrate", "(II)V", {j::intValue(t), j::intValue(i)});
    });
  for (auto& th : threads) th.join();
  auto calls = j::Sink::drain();
  ASSERT_EQ(calls.size(), 4000u);
  std::vector<int> next(8, 0);
  for (const auto& c : calls) {
    int t = std::stoi(c.args[0]);
    // Each thread's second argument must run 0, 1, 2 and so on. Together with the total of 8 * 500
    // = 4000 this rules out lost and doubled calls, while the interleaving between threads stays
    // free.
    EXPECT_EQ(std::stoi(c.args[1]), next[t]++);  // per-thread order kept
  }
}

TEST_F(SinkTest, AttachingNothingKeepsTheSink) {
  EXPECT_FALSE(j::attachJvm(nullptr));
  EXPECT_EQ(j::findClass("pf/javahalf/Journal"), nullptr);
  EXPECT_EQ(j::toUtf8(nullptr, nullptr), "");
}

}  // namespace
