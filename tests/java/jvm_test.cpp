/*
 * Tests calls from C++ into static Java methods of an embedded JVM, and calls from Java back into
 * natives registered here. The Java methods write one journal line per call: class and method, the
 * arguments, then the thread, separated by tabs. The tests make calls through j::callStatic, read
 * the journal back with journalDrain() and compare the text. The global environment starts the JVM
 * once, and the JvmTest fixture clears the journal before each test, so lines left by an earlier
 * one do not count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "android/alog.h"
#include "java/javacall.h"
#include "jvm_env.h"

namespace j = pf::java;

namespace {

// Class names use slashes, the form JNI lookups take; a dotted name would not be found.
const char* const kA = "com/zelk47/arc/EmuActivity";
const char* const kM = "com/zelk47/arc/EmuMedia";
const char* const kJournal = "pf/javahalf/Journal";

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new JvmEnvironment(MIREL_JAVA_JAR));

// The test's own native: Java calls it, it calls a static Java method back through the facility.
jint JNICALL nativePing(JNIEnv*, jclass, jint v) {
  // Runs on whichever thread Java called from, so the journal line carries that thread's name.
  j::callStatic(kA, "startplayTime", "(I)V", {j::intValue(v)});
  return v + 1;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines and an empty text gives none. An
// empty line in the middle is kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then passes the size and the
    // loop stops.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

class JvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running without a JVM.
    ASSERT_NE(j::jvm(), nullptr);
    journalClear();
  }
};

TEST_F(JvmTest, JavaCallsOurNativeWhichCallsJavaBack) {
  JNIEnv* e = j::env();
  ASSERT_NE(e, nullptr);
  jclass self = j::findClass("pf/javahalf/SelfTest");
  ASSERT_NE(self, nullptr);
  // JNINativeMethod has non-const char pointers, hence the casts. The registration must come
  // before the first ping, or Java has no native to link the method to.
  JNINativeMethod m = {const_cast<char*>("ping"), const_cast<char*>("(I)I"), reinterpret_cast<void*>(nativePing)};
  ASSERT_EQ(e->RegisterNatives(self, &m, 1), 0);

  // 41 goes in and 42 comes back, which shows that both the argument and the native's return value
  // made the trip.
  j::Result r = j::callStatic("pf/javahalf/SelfTest", "pingHere", "(I)I", {j::intValue(41)});
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.i, 42);
  r = j::callStatic("pf/javahalf/SelfTest", "pingFromThread", "(I)I", {j::intValue(7)});
  EXPECT_EQ(r.i, 8);
  // The second call came from a Java thread: the facility used that thread's own environment.
  EXPECT_EQ(lines(journalDrain()), (std::vector<std::string>{"EmuActivity.startplayTime\t41\t@main",
                                                             "EmuActivity.startplayTime\t7\t@selftest-java"}));
}

// Every static method the library calls, with its signature, arguments and default return.
TEST_F(JvmTest, EveryStaticMethodRecordsAndReturnsDefaults) {
  using V = std::vector<j::Value>;
  auto T = j::textValue;
  auto I = j::intValue;
  // journal holds just the arguments part; the loop adds the method in front and the thread
  // behind, as in "EmuActivity.exitActivty\t-5\t@main". An empty argument still has its tab, and a
  // tab inside an argument is written as a backslash and t, so the fields stay separable.
  struct Case {
    const char* cls;
    const char* name;
    const char* sig;
    V args;
    std::string journal;
  } cases[] = {
      {kA, "saveConfig", "(Ljava/lang/String;Ljava/lang/String;)V", {T("k"), T("v")}, "\tk\tv"},
      {kA, "playerVibrtor", "()V", {}, ""},
      {kA, "setBlueTooth", "()V", {}, ""},
      {kA, "startForumsActivity", "()V", {}, ""},
      {kA, "sign", "()V", {}, ""},
      {kA, "openUrl", "()V", {}, ""},
      {kA, "startForumsActivityForAd", "(II)V", {I(1), I(2)}, "\t1\t2"},
      {kA, "startplayTime", "(I)V", {I(3)}, "\t3"},
      {kA, "setRecodeState", "(I)V", {I(4)}, "\t4"},
      {kA, "exitActivty", "(I)V", {I(-5)}, "\t-5"},
      {kA, "StartcomplainMsg", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
       {T("a"), T("b"), T(""), T("d\te"), T("f")}, "\ta\tb\t\td\\te\tf"},
      {kA, "isSettingSystemManage", "()I", {}, ""},
      {kA, "getExitAdPath", "()Ljava/lang/String;", {}, ""},
      {kA, "getPaste", "()Ljava/lang/String;", {}, ""},
      {kA, "getRecordInfo", "(Ljava/lang/String;)Ljava/lang/String;", {T("slot")}, "\tslot"},
      {kA, "setImageToMEDIA", "(Ljava/lang/String;)Z", {T("/x.png")}, "\t/x.png"},
      {kA, "delayStatistics", "(Ljava/lang/String;)V", {T("{}")}, "\t{}"},
      {kA, "complainPlayer", "(Ljava/lang/String;II)V", {T("p"), I(1), I(0)}, "\tp\t1\t0"},
      {kA, "setVibrate", "(II)V", {I(9), I(10)}, "\t9\t10"},
      {kM, "audioStart", "()V", {}, ""},
      {kM, "audioPause", "()V", {}, ""},
  };
  for (const auto& c : cases) {
    j::Result r = j::callStatic(c.cls, c.name, c.sig, c.args);
    EXPECT_TRUE(r.found) << c.name;
    // found and threw are separate: a method that exists but throws also has found set.
    EXPECT_FALSE(r.threw) << c.name;
    EXPECT_EQ(r.i, 0);
    EXPECT_FALSE(r.b);
    EXPECT_EQ(r.s, "");  // null strings read as ""
    // Keeps what follows the last slash: "com/zelk47/arc/EmuMedia" becomes "EmuMedia", the form
    // the journal uses.
    std::string cls = std::string(c.cls).substr(std::string(c.cls).rfind('/') + 1);
    // Draining after each call leaves one line to compare, and a method that recorded twice would
    // fail.
    EXPECT_EQ(journalDrain(), cls + "." + c.name + c.journal + "\t@main") << c.name;
  }
  // audioCreate answers true unless scripted.
  EXPECT_TRUE(j::callStatic(kM, "audioCreate", "(III)Z", {I(44100), I(16), I(2)}).b);
}

TEST_F(JvmTest, ScriptedReturnValues) {
  // Scripts are keyed by "Class.method". The values set here differ from the defaults 0, false and
  // empty, so a script that had no effect would show.
  j::callStatic(kJournal, "scriptInt", "(Ljava/lang/String;I)V",
                {j::textValue("EmuActivity.isSettingSystemManage"), j::intValue(1)});
  j::callStatic(kJournal, "scriptBool", "(Ljava/lang/String;Z)V",
                {j::textValue("EmuActivity.setImageToMEDIA"), j::boolValue(true)});
  // The three bytes after the space are one Chinese character in UTF-8, so the text must survive
  // conversion both into Java and out of it.
  j::callStatic(kJournal, "scriptText", "(Ljava/lang/String;Ljava/lang/String;)V",
                {j::textValue("EmuActivity.getPaste"), j::textValue("cheat \xe4\xb8\xad")});
  EXPECT_EQ(j::callStatic(kA, "isSettingSystemManage", "()I", {}).i, 1);
  EXPECT_TRUE(j::callStatic(kA, "setImageToMEDIA", "(Ljava/lang/String;)Z", {j::textValue("p")}).b);
  EXPECT_EQ(j::callStatic(kA, "getPaste", "()Ljava/lang/String;", {}).s, "cheat \xe4\xb8\xad");
}

TEST_F(JvmTest, TextsCrossAsRealUtf16) {
  const std::string s = "a\xf0\x9f\x98\x80\xc3\xa9";  // a 😀 é: non-BMP needs a surrogate pair in Java
  // Seven UTF-8 bytes become four UTF-16 units: one for a, two for the emoji, one for the accented
  // e. As code points they are three.
  EXPECT_EQ(j::callStatic(kJournal, "utf16Length", "(Ljava/lang/String;)I", {j::textValue(s)}).i, 4);
  EXPECT_EQ(j::callStatic(kJournal, "codePoints", "(Ljava/lang/String;)I", {j::textValue(s)}).i, 3);
  EXPECT_EQ(j::callStatic(kJournal, "echo", "(Ljava/lang/String;)Ljava/lang/String;", {j::textValue(s)}).s, s);
  // The explicit length keeps the embedded NUL; without it the string would end after x. JNI's own
  // modified UTF-8 writes NUL as two bytes, so an exact echo needs a true UTF-8 conversion.
  std::string withNul("x\0y", 3);
  EXPECT_EQ(j::callStatic(kJournal, "echo", "(Ljava/lang/String;)Ljava/lang/String;", {j::textValue(withNul)}).s,
            withNul);
  // Bad UTF-8 arrives as replacement characters, not as a JNI error.
  EXPECT_EQ(j::callStatic(kJournal, "echo", "(Ljava/lang/String;)Ljava/lang/String;", {j::textValue("\xff")}).s,
            "\xef\xbf\xbd");
}

// These threads start unknown to the JVM and must be attached before they can call Java. Daemon
// threads do not hold up JVM shutdown.
TEST_F(JvmTest, CallsFromNativeThreadsAttachAsDaemonsAndDetach) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) j::callStatic(kA, "delayStatistics", "(Ljava/lang/String;)V", {j::textValue(std::to_string(t))});
    });
  // Joining first makes sure all 4 * 50 = 200 lines are written. Detaching must also be done by
  // then, or the thread count at the end would not be 0.
  for (auto& th : threads) th.join();
  auto got = lines(journalDrain());
  ASSERT_EQ(got.size(), 200u);
  for (const auto& line : got) {
    EXPECT_NE(line.find("\t@pf-native-"), std::string::npos) << line;
    EXPECT_NE(line.find("/daemon"), std::string::npos) << line;
  }
  // Joined threads are detached again (the JVM no longer lists them).
  EXPECT_EQ(j::callStatic(kJournal, "threadsNamed", "(Ljava/lang/String;)I", {j::textValue("pf-native-")}).i, 0);
}

// A Java exception must end up in the result and the log, never stay pending, since most JNI calls
// are not allowed while one is.
TEST_F(JvmTest, ExceptionsAreClearedAndLogged) {
  pf::LogTap tap;
  j::Result r = j::callStatic(kJournal, "fail", "(Ljava/lang/String;)V", {j::textValue("boom-1")});
  // found stays true: the method exists and ran, which sets this case apart from a missing one.
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.threw);
  EXPECT_TRUE(tap.find("pf", "boom-1"));
  j::callStatic(kJournal, "scriptThrow", "(Ljava/lang/String;Ljava/lang/String;)V",
                {j::textValue("EmuActivity.isSettingSystemManage"), j::textValue("boom-2")});
  r = j::callStatic(kA, "isSettingSystemManage", "()I", {});
  EXPECT_TRUE(r.threw);
  // JNI gives no usable return value after a throw, so the result has to fall back to 0.
  EXPECT_EQ(r.i, 0);
  EXPECT_TRUE(tap.find("pf", "boom-2"));
  // The environment is usable straight after (no exception left pending).
  EXPECT_EQ(j::callStatic(kJournal, "utf16Length", "(Ljava/lang/String;)I", {j::textValue("ab")}).i, 2);
  // From an attached native thread too.
  std::thread([&] {
    EXPECT_TRUE(j::callStatic(kJournal, "fail", "(Ljava/lang/String;)V", {j::textValue("boom-3")}).threw);
    EXPECT_EQ(j::callStatic(kJournal, "utf16Length", "(Ljava/lang/String;)I", {j::textValue("abc")}).i, 3);
  }).join();
  // Read after the join, so the line logged by the other thread is already there.
  EXPECT_TRUE(tap.find("pf", "boom-3"));
}

TEST_F(JvmTest, MissingAndMismatchedCallsFailCleanly) {
  pf::LogTap tap;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(j::callStatic(kA, "noSuchMethod", "()V", {}).found);
    EXPECT_FALSE(j::callStatic("com/zelk47/arc/NoSuchClass", "x", "()V", {}).found);
    // JNI matches signatures exactly: J is a long, and the existing (I)V method does not stand in
    // for it.
    EXPECT_FALSE(j::callStatic(kA, "startplayTime", "(J)V", {j::intValue(1)}).found);  // wrong signature
  }
  // Three rounds looked this name up, yet one line is expected.
  EXPECT_EQ(tap.count("pf", 0, "noSuchMethod"), 1);  // logged once, not on every call
  EXPECT_EQ(tap.count("pf", 0, "NoSuchClass"), 1);
  // Arguments that do not fit the signature never reach JNI.
  EXPECT_FALSE(j::callStatic(kA, "startplayTime", "(I)V", {j::textValue("1")}).found);
  // One parameter in the signature and no argument given.
  EXPECT_FALSE(j::callStatic(kA, "startplayTime", "(I)V", {}).found);
  // This signature lacks its closing parenthesis and return type.
  EXPECT_FALSE(j::callStatic(kA, "startplayTime", "(I", {j::intValue(1)}).found);
  // startplayTime does exist, so the empty journal shows that none of the refused calls reached
  // it.
  EXPECT_EQ(journalDrain(), "");
}

TEST_F(JvmTest, GlobalAudioArray) {
  // Compared with the starting count rather than with 0, as other globals may already be alive.
  int before = j::liveGlobals();
  // The array is known by an integer handle, and 0 means it could not be made.
  int h = j::newGlobalBytes(8192);
  ASSERT_NE(h, 0);
  EXPECT_EQ(j::liveGlobals(), before + 1);
  std::vector<uint8_t> pcm(8192);
  long sum = 0;
  // i * 7 is cut to one byte, so i = 37 stores 259 - 256 = 3. The sum counts bytes as 0 to 255
  // while Java's are signed, so the journal's sum matches only if Java adds them as unsigned.
  for (size_t i = 0; i < pcm.size(); ++i) sum += (pcm[i] = uint8_t(i * 7));
  ASSERT_TRUE(j::setGlobalBytes(h, pcm.data(), int(pcm.size())));
  // One byte more than the array holds is refused.
  EXPECT_FALSE(j::setGlobalBytes(h, pcm.data(), 8193));
  // From the core's thread, as audio arrives.
  std::thread([&] {
    // A JNI local reference is valid only on the thread that created it; the global one lets an
    // array made on the main thread be passed from here.
    EXPECT_TRUE(j::callStatic(kM, "audioPlay", "([BI)V", {j::globalRef(h), j::intValue(4096)}).found);
  }).join();
  std::string line = journalDrain();
  // Compared up to the thread field, because the native thread's name is not fixed. The journal
  // shows the full 8192-byte array although the length argument is 4096.
  EXPECT_EQ(line.substr(0, line.find("\t@")), "EmuMedia.audioPlay\tbytes[8192] sum=" + std::to_string(sum) + "\t4096");
  j::callStatic(kM, "audioPlay", "([BI)V", {j::bytesValue("\x01\x02", 2), j::intValue(2)});
  EXPECT_EQ(journalDrain(), "EmuMedia.audioPlay\tbytes[2] sum=3\t2\t@main");
  j::deleteGlobal(h);
  // Also shows that the temporary array passed through bytesValue left no global behind.
  EXPECT_EQ(j::liveGlobals(), before);
  // The method exists, but a deleted handle makes the call fail before it reaches Java.
  EXPECT_FALSE(j::callStatic(kM, "audioPlay", "([BI)V", {j::globalRef(h), j::intValue(1)}).found);
  EXPECT_FALSE(j::setGlobalBytes(h, pcm.data(), 1));
  EXPECT_EQ(j::newGlobalBytes(0), 0);
  EXPECT_EQ(j::newGlobalBytes(-1), 0);
}

// Natives the test registers on the activity, to check the Launcher's order and threads.
std::vector<std::string>* g_order = nullptr;
// Asks Java for the current thread's name, because the fake natives run on a thread the Launcher
// made. The exception checks come before the results are used, as a pending exception makes
// further JNI calls invalid.
std::string threadName(JNIEnv* e) {
  jclass t = e->FindClass("java/lang/Thread");
  jmethodID cur = e->GetStaticMethodID(t, "currentThread", "()Ljava/lang/Thread;");
  jobject th = e->CallStaticObjectMethod(t, cur);
  if (e->ExceptionCheck()) return "?";
  jmethodID getName = e->GetMethodID(t, "getName", "()Ljava/lang/String;");
  auto s = static_cast<jstring>(e->CallObjectMethod(th, getName));
  if (e->ExceptionCheck()) return "?";
  std::string out = j::toUtf8(e, s);
  e->DeleteLocalRef(s);
  e->DeleteLocalRef(th);
  e->DeleteLocalRef(t);
  return out;
}
// Records the key and value pairs as one entry. A null array counts as empty, and a key beyond the
// end of values is written as "(none)".
jint JNICALL fakeInitLaunchConfig(JNIEnv* e, jobject, jobjectArray keys, jobjectArray values) {
  std::string entry = "initLaunchConfig";
  jsize n = keys ? e->GetArrayLength(keys) : 0;
  jsize m = values ? e->GetArrayLength(values) : 0;
  for (jsize i = 0; i < n; ++i) {
    auto k = static_cast<jstring>(e->GetObjectArrayElement(keys, i));
    // The bound check avoids an out-of-range access, which would raise a Java exception.
    auto v = i < m ? static_cast<jstring>(e->GetObjectArrayElement(values, i)) : nullptr;
    // Returning with the exception pending lets it surface in the Java caller.
    if (e->ExceptionCheck()) return -1;
    entry += " " + j::toUtf8(e, k) + "=" + (v ? j::toUtf8(e, v) : std::string("(none)"));
    // Released on each pass, so the number of live local references does not grow with the array.
    if (k) e->DeleteLocalRef(k);
    if (v) e->DeleteLocalRef(v);
  }
  // No lock is used: the entries come from the launch thread, and the test reads them after launch
  // has returned.
  g_order->push_back(entry + " @" + threadName(e));
  return 0;
}
jint JNICALL fakeSetJson(JNIEnv* e, jobject, jstring json) {
  g_order->push_back("setJson " + j::toUtf8(e, json));
  return 0;
}
jint JNICALL fakeInitEmu(JNIEnv*, jobject) {
  g_order->push_back("initEmu");
  // An otherwise unused value, so finding it as launch's result proves it came from here.
  return 3;
}

TEST_F(JvmTest, LauncherCallsNativesInLaunchOrderFromAJavaThread) {
  std::vector<std::string> order;
  // The natives have fixed signatures and no room for a context argument, so they reach this
  // test's vector through the global.
  g_order = &order;
  JNIEnv* e = j::env();
  jclass act = j::findClass(kA);
  ASSERT_NE(act, nullptr);
  JNINativeMethod ms[] = {
      {const_cast<char*>("initLaunchConfig"), const_cast<char*>("([Ljava/lang/String;[Ljava/lang/String;)I"),
       reinterpret_cast<void*>(fakeInitLaunchConfig)},
      {const_cast<char*>("setJson"), const_cast<char*>("(Ljava/lang/String;)I"), reinterpret_cast<void*>(fakeSetJson)},
      {const_cast<char*>("initEmu"), const_cast<char*>("()I"), reinterpret_cast<void*>(fakeInitEmu)},
  };
  ASSERT_EQ(e->RegisterNatives(act, ms, 3), 0);

  jclass strCls = e->FindClass("java/lang/String");
  jobjectArray keys = e->NewObjectArray(2, strCls, nullptr);
  // One value for two keys, so romPath has none and must appear as "(none)".
  jobjectArray values = e->NewObjectArray(1, strCls, nullptr);  // shorter than keys
  e->SetObjectArrayElement(keys, 0, j::newString(e, "gameMode"));
  e->SetObjectArrayElement(keys, 1, j::newString(e, "romPath"));
  e->SetObjectArrayElement(values, 0, j::newString(e, "3"));
  jclass launcher = j::findClass("pf/javahalf/Launcher");
  jmethodID launch = e->GetStaticMethodID(launcher, "launch", "([Ljava/lang/String;[Ljava/lang/String;Ljava/lang/String;)I");
  ASSERT_NE(launch, nullptr);
  jint rc = e->CallStaticIntMethod(launcher, launch, keys, values, j::newString(e, "{\"a\":1}"));
  EXPECT_FALSE(e->ExceptionCheck());
  EXPECT_EQ(rc, 3);
  // The exact list checks the order and that each native ran once; the thread name shows that
  // launch did not run them on the calling thread.
  EXPECT_EQ(order, (std::vector<std::string>{"initLaunchConfig gameMode=3 romPath=(none) @mirel-launch",
                                             "setJson {\"a\":1}", "initEmu"}));
  // A native nobody registered: the Launcher records the error instead of dying.
  jmethodID command = e->GetStaticMethodID(launcher, "command", "(Ljava/lang/String;Ljava/lang/String;)I");
  rc = e->CallStaticIntMethod(launcher, command, j::newString(e, "exitEmu"), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
  // The Java side must catch the link error and turn it into -1, with no exception left for the
  // caller.
  EXPECT_EQ(rc, -1);
  EXPECT_NE(journalDrain().find("Launcher.error\tjava.lang.UnsatisfiedLinkError"), std::string::npos);
  // The natives stay registered after this test, so the pointer is dropped before the local vector
  // goes away.
  g_order = nullptr;
}

}  // namespace
