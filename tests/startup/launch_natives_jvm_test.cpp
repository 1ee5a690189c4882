// The exported launch natives, found by the JVM in libmirel and called by the Java half's launcher from
// a Java thread: launch values, launch JSON and core load in that order, odd arrays, null strings and
// characters outside the BMP.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <map>
#include <string>
#include <vector>

#include "android/alog.h"
#include "engine/files.h"
#include "java/javacall.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"
#include "session_env.h"

namespace j = pf::java;

namespace {

// One embedded JVM is started before the tests and serves them all. Each test hands key and value
// arrays plus JSON text to the Java launcher, which calls the natives on its own thread. What
// those calls left behind is then read from C++: stored configuration, the own player, loaded
// libraries, copied files and log lines. That state is shared by the whole process, so the session
// and the core bridge are reset around every test.
class LibraryJvm : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test and skips the tests if it fails fatally. With
  // -Xcheck:jni the JVM also checks how the natives and the helpers here use JNI.
  void SetUp() override {
    // The activity base class System.load()s the library named by this property, so the natives are
    // resolved by the JVM's own lookup of exported symbols.
    ASSERT_TRUE(j::startEmbeddedJvm(MIREL_JAVA_JAR, {"-Xcheck:jni", "-XX:+AllowUserSignalHandlers", "-Xmx256m",
                                                     std::string("-Dmirel.library=") + MIREL_LIBRARY}));
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new LibraryJvm);

// A Java String[]; a null entry is a null element. `null` gives a null array.
struct Strings {
  bool null = false;
  // Borrowed pointers: a string passed through c_str() must outlive the launch call.
  std::vector<const char*> items;
};

// Keeps only the text from each "Launcher.error" to the end of its line. The journal is drained by
// the read, so a second call reports only newer errors.
std::string launcherErrors() {
  std::string journal = j::callStatic("pf/javahalf/Journal", "drain", "()Ljava/lang/String;", {}).s;
  std::string errors;
  size_t pos = 0;
  while ((pos = journal.find("Launcher.error", pos)) != std::string::npos) {
    size_t nl = journal.find('\n', pos);
    errors += journal.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
    // Stopping on the newline still moves past the marker just found. At the journal's end the
    // next find returns npos and the loop ends.
    pos = nl == std::string::npos ? journal.size() : nl;
  }
  return errors;
}

class LaunchNativesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(j::jvm(), nullptr);
    st::resetSession();
    emu::bridgeResetForTest();
    // The result is dropped on purpose: errors left from before must not count against this test's
    // launches.
    launcherErrors();
  }
  void TearDown() override {
    st::resetSession();
    emu::bridgeResetForTest();
  }

  // Returns a local reference that the caller must delete, or nullptr for a null array. Null items
  // are skipped because NewObjectArray already filled every element with null.
  jobjectArray array(JNIEnv* e, const Strings& s) {
    if (s.null) return nullptr;
    jclass cls = e->FindClass("java/lang/String");
    jobjectArray a = e->NewObjectArray(static_cast<jsize>(s.items.size()), cls, nullptr);
    for (size_t i = 0; i < s.items.size(); ++i) {
      if (!s.items[i]) continue;
      jstring str = j::newString(e, s.items[i]);
      e->SetObjectArrayElement(a, static_cast<jsize>(i), str);
      e->DeleteLocalRef(str);
    }
    e->DeleteLocalRef(cls);
    return a;
  }

  // pf.javahalf.Launcher.launch(keys, values, json): the three natives on a new Java thread.
  int launch(const Strings& keys, const Strings& values, const char* json) {
    JNIEnv* e = j::env();
    jclass launcher = j::findClass("pf/javahalf/Launcher");
    EXPECT_NE(launcher, nullptr);
    // Fatal assertions need a void function, so a failed lookup is recorded and -100 returned,
    // which no test accepts.
    if (!launcher) return -100;
    jmethodID m = e->GetStaticMethodID(launcher, "launch",
                                       "([Ljava/lang/String;[Ljava/lang/String;Ljava/lang/String;)I");
    EXPECT_NE(m, nullptr);
    if (!m) return -100;
    jobjectArray k = array(e, keys), v = array(e, values);
    jstring js = json ? j::newString(e, json) : nullptr;
    jint rc = e->CallStaticIntMethod(launcher, m, k, v, js);
    EXPECT_FALSE(e->ExceptionCheck());
    // A pending exception must be cleared before launcherErrors() calls into Java again.
    e->ExceptionClear();
    if (k) e->DeleteLocalRef(k);
    if (v) e->DeleteLocalRef(v);
    if (js) e->DeleteLocalRef(js);
    // An exception on the launcher's thread does not propagate to this caller, so the journal is
    // checked as well.
    EXPECT_EQ(launcherErrors(), "");
    return rc;
  }

  static EmuConfig* config() { return EmuManager::Instance()->getEmuConfig(); }
  // "<absent>" tells a key that was never stored from one stored with an empty value.
  static std::string stored(const std::string& key) {
    return config()->isExist("default", key) ? config()->getString("default", key) : std::string("<absent>");
  }
  // Returns 0 when no line matches, so an ordering check also has to rule out 0.
  static uint64_t seqOf(const pf::LogTap& tap, const std::string& text, pf::LogLine* out = nullptr) {
    pf::LogLine line;
    if (!tap.find("", text, &line)) return 0;
    if (out) *out = line;
    return line.seq;
  }

  st::TempDir dir;
};

TEST_F(LaunchNativesTest, LaunchRunsTheNativesInOrderOnAJavaThread) {
  std::string romDir = dir.file("rom"), ugcDir = dir.file("ugc");
  emu::makeDirs(romDir);
  emu::makeDirs(ugcDir);
  std::string rom = st::writeRom(dir, "rom/kof97");
  st::writeFile(romDir + "/skill_table.json", "{}");
  std::string lib = std::string(MIREL_CORE_DIR) + "/full";
  // These paths differ from the "/launch/..." values below, so the stored paths show which source
  // won.
  std::string json = "{\"startMode\":0,\"romPath\":\"" + rom + "\",\"ugcPath\":\"" + ugcDir +
                     "/kof97\",\"token\":\"tk-123\",\"userName\":\"lea\"}";
  pf::LogTap tap;
  ASSERT_EQ(launch({false, {"gameMode", "libPath", "romPath", "ugcPath"}},
                   {false, {"FBA", lib.c_str(), "/launch/rom", "/launch/ugc"}}, json.c_str()),
            0);

  // initLaunchConfig stored the values, setJson read "gameMode" from them and replaced the paths.
  EXPECT_EQ(stored("gameMode"), "FBA");
  EXPECT_EQ(stored("libPath"), lib);
  EXPECT_EQ(stored("romPath"), rom);
  EXPECT_EQ(stored("ugcPath"), ugcDir + "/kof97");
  EXPECT_EQ(EmuManager::Instance()->getGameMode(), "FBA");
  EXPECT_NE(EngineFactory::getFactory()->getCurEngine(), nullptr);
  EXPECT_EQ(EmuPlayerManager::getInstance()->copyOwnPlayer().token, "tk-123");

  // initEmu loaded the arcade core from "libPath" and copied the side file (not the ROM) to the user folder.
  std::string core = lib + "/libfba.so";
  // RTLD_NOLOAD yields a handle only if the library is already loaded, so the check cannot load
  // the core itself. The handle holds a reference, hence the dlclose.
  void* handle = dlopen(core.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr);
  if (handle) dlclose(handle);
  EXPECT_EQ(st::readFile(ugcDir + "/skill_table.json"), "{}");
  EXPECT_FALSE(emu::fileExists(ugcDir + "/kof97.zip"));

  pf::LogLine setJsonLine;
  uint64_t setJson = seqOf(tap, "setJson {", &setJsonLine);
  uint64_t parsed = seqOf(tap, "m_gameModeFBA");
  uint64_t loaded = seqOf(tap, "emu_so_Init " + core);
  uint64_t copied = seqOf(tap, "-->copyNeedsFile");
  // Only the first number needs a test for 0: a later line that is missing gives 0 and breaks its
  // "less than".
  EXPECT_TRUE(setJson && setJson < parsed && parsed < loaded && loaded < copied)
      << setJson << " " << parsed << " " << loaded << " " << copied;
  // The token must reach the player but not the log.
  EXPECT_EQ(setJsonLine.text.find("tk-123"), std::string::npos);
  EXPECT_EQ(tap.count("", 0, "tk-123"), 0);
  // The natives ran on the launcher's Java thread, not on this one.
  EXPECT_NE(setJsonLine.thread, static_cast<uint64_t>(pthread_self()));
}

// Pairs go by index up to the shorter array, and a null on either side drops the pair. In "null
// elements", a=1 is stored, "2" has no key, c has no value, and d is stored as an empty string.
TEST_F(LaunchNativesTest, LaunchValuesTakeThePairsBothArraysHold) {
  struct Case {
    const char* name;
    Strings keys, values;
    std::map<std::string, std::string> expected;  // "<absent>" for keys not stored
  } cases[] = {
      {"values shorter", {false, {"gameMode", "romPath", "ugcPath"}}, {false, {"NES"}},
       {{"gameMode", "NES"}, {"romPath", "<absent>"}, {"ugcPath", "<absent>"}}},
      {"values longer", {false, {"gameMode"}}, {false, {"GBA", "extra", "more"}}, {{"gameMode", "GBA"}}},
      {"null elements", {false, {"a", nullptr, "c", "d"}}, {false, {"1", "2", nullptr, ""}},
       {{"a", "1"}, {"c", "<absent>"}, {"d", ""}}},
      {"null values", {false, {"a"}}, {true, {}}, {{"a", "<absent>"}}},
      {"null keys", {true, {}}, {false, {"1"}}, {{"a", "<absent>"}}},
      {"empty arrays", {false, {}}, {false, {}}, {{"a", "<absent>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases reuse keys: without this reset, a=1 from "null elements" would still be there when
    // "null values" expects it absent.
    st::resetSession();
    EXPECT_EQ(launch(c.keys, c.values, "{\"startMode\":0}"), 0);
    for (const auto& kv : c.expected) EXPECT_EQ(stored(kv.first), kv.second) << kv.first;
  }
}

// JNI's modified UTF-8 writes such characters as two three-byte surrogates. U+1F600 would arrive
// as ED A0 BD ED B8 80 instead of the four bytes F0 9F 98 80, and the comparisons would fail.
TEST_F(LaunchNativesTest, CharactersOutsideTheBmpArriveAsUtf8) {
  // A hex escape runs on through following hex digits, so the character after it must not be one;
  // "z" and "-" are fine.
  const char* face = "a\xF0\x9F\x98\x80z";          // U+1F600
  const char* clef = "\xF0\x9D\x84\x9E-\xE4\xB8\xAD";  // U+1D11E, U+4E2D
  std::string json = std::string("{\"startMode\":0,\"userName\":\"") + clef + "\"}";
  ASSERT_EQ(launch({false, {"gameMode", face}}, {false, {"FBA", clef}}, json.c_str()), 0);
  EXPECT_EQ(stored(face), clef);
  EXPECT_EQ(EmuPlayerManager::getInstance()->copyOwnPlayer().userName, clef);
}

TEST_F(LaunchNativesTest, NullJsonIsIgnored) {
  pf::LogTap tap;
  // Taken before the launch, so an unchanged number afterwards shows that setJson stopped early.
  int runners = EngineFactory::getFactory()->generation();
  EXPECT_EQ(launch({false, {"gameMode"}}, {false, {"FBA"}}, nullptr), 0);
  EXPECT_EQ(stored("gameMode"), "FBA");
  EXPECT_EQ(EngineFactory::getFactory()->generation(), runners);  // no runner was made
  EXPECT_EQ(tap.count("UIMenuLayer", 0, "parsePlatformJson  "), 0);
  // Proves the native was reached, so the missing parse line is not just a call that never
  // happened.
  EXPECT_GE(tap.count("MIRELTEST", 0, "setJson: no text"), 1);
}

TEST_F(LaunchNativesTest, SameDirectoryCopiesNothing) {
  emu::makeDirs(dir.file("both"));
  std::string rom = st::writeRom(dir, "both/kof97");
  st::writeFile(dir.file("both/skill_table.json"), "{}");
  // Shares its parent folder with the ROM, which makes source and target the same directory.
  std::string ugc = dir.file("both/kof97");
  std::string lib = std::string(MIREL_CORE_DIR) + "/full";
  pf::LogTap tap;
  ASSERT_EQ(launch({false, {"gameMode", "libPath", "romPath", "ugcPath"}},
                   {false, {"FBA", lib.c_str(), rom.c_str(), ugc.c_str()}}, "{\"startMode\":0}"),
            0);
  EXPECT_EQ(tap.count("", 0, "copyNeedsFile"), 0);
  // The core load still has to be logged, otherwise an initEmu that ended early would also show no
  // copying.
  EXPECT_EQ(tap.count("", 0, "emu_so_Init " + lib + "/libfba.so"), 1);
}

}  // namespace
