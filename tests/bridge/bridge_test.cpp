/*
 * Drives the emulator bridge from choosing a core library by game mode, through opening it, to
 * forwarding calls into the entries it found or answering with fallbacks. A typical run calls
 * emu_so_Init, loads a small JSON rom from writeRom and steps frames with mirel_emu_coreLoop. What
 * arrived is then read on two sides: CoreControl asks the loaded core for its journal, and the
 * Java sink lists the calls made to Java classes. Bridge and sink state outlive a single test, so
 * the fixture resets them.
 */
#include "session/core_bridge.h"

#include <android/alog.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "java/javacall.h"
#include "testcore.h"

namespace {

std::string corePath(const char* build, const char* lib) {
  return std::string(MIREL_CORE_DIR) + "/" + build + "/" + lib;
}

// The same copy the bridge opened, for the core's own control functions.
struct CoreControl {
  void* handle = nullptr;
  // RTLD_NOLOAD yields a handle only for a library that is already loaded, so construct this after
  // the bridge has opened the same path; otherwise handle stays null. A successful call also adds
  // a reference, which the destructor gives back.
  explicit CoreControl(const std::string& path) { handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD); }
  ~CoreControl() {
    if (handle) dlclose(handle);
  }
  // F must match the exported function's real signature, since the cast checks nothing. A name the
  // library lacks gives null, so test the result before calling it.
  template <typename F>
  F fn(const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  std::string last(const char* entry) {
    char args[256] = {0};
    auto f = fn<testcore_journal_last_fn>("testcore_journal_last");
    return f && f(entry, args, sizeof args) >= 0 ? std::string(args) : std::string("<none>");
  }
};

std::string writeRom(const std::string& json) {
  // mkdtemp replaces the X characters in place, which needs a writable array rather than a pointer
  // to a literal. Each call gets a new directory, so roms of different tests cannot collide.
  char dir[] = "/tmp/bridgeXXXXXX";
  std::string path = std::string(mkdtemp(dir)) + "/game.json";
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(path) << json;
  return path;
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::bridgeResetForTest();
    pf::java::Sink::clear();
    pf::java::Sink::clearScripts();
  }
  void TearDown() override { emu::bridgeResetForTest(); }
};

TEST_F(Bridge, CoreFileTableByGameMode) {
  // Matching is case-sensitive: "FBA" gives libfba.so, while "fba" drops to the default libgba.so,
  // as do the empty mode and "WSC".
  struct {
    const char* mode;
    const char* lib;
  } cases[] = {{"FBA", "libfba.so"},   {"FBA_V2", "libfba_v2.so"}, {"FC", "libnes.so"},
               {"VBA", "libvba.so"},   {"GBA", "libgba.so"},       {"GBC", "libgbc.so"},
               {"MD", "libmd.so"},     {"MD_V2", "libgenplus.so"}, {"SFC", "libsnes.so"},
               {"PSP", "libgba.so"},   {"", "libgba.so"},          {"fba", "libgba.so"},
               {"WSC", "libgba.so"},   {"PS_INTERPRETER", "libgba.so"}};
  for (const auto& c : cases) EXPECT_STREQ(emu::coreLibraryFor(c.mode), c.lib) << c.mode;
}

TEST_F(Bridge, SystemFolderIsPreferredOverLibPath) {
  char dir[] = "/tmp/syslibXXXXXX";
  std::string sys = std::string(mkdtemp(dir)) + "/";
  emu::bridgeSetSystemLibDir(sys);
  // The system folder exists but has no libfba.so yet, so the lib path wins.
  EXPECT_EQ(emu::coreLibraryPath("FBA", "/data/app/lib"), "/data/app/lib/libfba.so");
  // One byte is no loadable library, so the choice depends on the file being there and not on
  // whether it opens. Only libfba.so is created, which is why FC still resolves to the lib path.
  std::ofstream(sys + "libfba.so") << "x";
  EXPECT_EQ(emu::coreLibraryPath("FBA", "/data/app/lib"), sys + "libfba.so");
  EXPECT_EQ(emu::coreLibraryPath("FC", "/data/app/lib"), "/data/app/lib/libnes.so");
  // Points the setting away from the temporary folder, so later lookups cannot pick up the fake
  // libfba.so.
  emu::bridgeSetSystemLibDir("/system/lib/");
}

TEST_F(Bridge, InitLoadsTheModesCoreFromLibPathAndPassesTheRom) {
  emu::BridgeSession s;
  // The bridge pulls the mode and launch values through these callbacks: "FC" with this libPath
  // must lead to full/libnes.so, the file CoreControl looks for below.
  s.gameMode = [] { return std::string("FC"); };
  s.launchValue = [](const std::string& key) {
    if (key == "libPath") return std::string(MIREL_CORE_DIR) + "/full";
    if (key == "romPath") return std::string("/roms/mario.nes");
    return std::string();
  };
  emu::bridgeSetSession(s);
  mirel_emu_Init();
  ASSERT_NE(emu::coreEntries().coreLoop, nullptr);
  CoreControl core(corePath("full", "libnes.so"));
  ASSERT_TRUE(core.handle);
  EXPECT_NE(core.last("emu_setRomPath").find("/roms/mario.nes"), std::string::npos);
  emu::bridgeSetSession({});
}

TEST_F(Bridge, MissingLibraryLeavesEveryForwarderOnItsFallback) {
  pf::LogTap tap;
  emu_so_Init("/nonexistent/libfba.so");
  EXPECT_TRUE(tap.contains("dlopen error"));
  EXPECT_EQ(emu::coreEntries().coreLoop, nullptr);
  EXPECT_EQ(mirel_emu_isLoadGameFinished(), 1);
  EXPECT_EQ(mirel_emu_loadRom("/x", "/y"), 0);
  // Without a core, setFrame and setDisk hand back their argument, while the getters return 0 or
  // null.
  EXPECT_EQ(mirel_emu_setFrame(77), 77);
  EXPECT_EQ(mirel_emu_setDisk(3), 3);
  EXPECT_EQ(mirel_emu_getDisk(), 0);
  EXPECT_EQ(mirel_emu_process(), 0);
  EXPECT_EQ(mirel_emu_getVideoData(), nullptr);
  EXPECT_EQ(mirel_emu_getVideoWidth(), 0);
  EXPECT_EQ(emu_readRam8(0x200), 0);
  EXPECT_EQ(emu_readRam16(0x200), 0);
  // Starts at a nonzero value so that the 0 below proves the bridge wrote the size itself.
  int size = 123;
  EXPECT_EQ(mirel_emu_saveStateBuff(&size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(mirel_emu_getConfigDataPtr("x"), nullptr);
  EXPECT_EQ(mirel_emu_setAudioCallBack(), 0);
  // These calls return nothing to compare; the check is that they come back with no core loaded.
  mirel_emu_coreLoop(1, 1);
  mirel_emu_setButton(0, 1);
  mirel_emu_saveState2("/tmp/none");
  emu_Render();
}

TEST_F(Bridge, BareCoreFallsBackPerEntry) {
  emu_so_Init(corePath("bare", "libfba.so").c_str());
  const emu::CoreEntryTable& t = emu::coreEntries();
  ASSERT_NE(t.coreLoop, nullptr);
  EXPECT_NE(t.loadRom, nullptr);
  EXPECT_EQ(t.isLoadGameFinished, nullptr);
  EXPECT_EQ(t.saveStateBuff, nullptr);
  EXPECT_EQ(mirel_emu_isLoadGameFinished(), 1);
  EXPECT_EQ(mirel_emu_setFrame(5), 5);
  EXPECT_EQ(mirel_emu_checkCheatCode("0100:01"), 0);
  std::string rom = writeRom("{}");
  EXPECT_EQ(mirel_emu_loadRom(rom.c_str(), "/tmp/"), 0);  // the core's own load result
  // loadRom also answers 0 when no core is loaded, so the width is the real evidence that the core
  // ran: the fallback would be 0, not 384.
  mirel_emu_coreLoop(1, 1);
  EXPECT_EQ(mirel_emu_getVideoWidth(), 384);
}

TEST_F(Bridge, FullCoreEntriesAndPictureScale) {
  std::string lib = corePath("full", "libfba.so");
  emu_so_Init(lib.c_str());
  const emu::CoreEntryTable& t = emu::coreEntries();
  // Save and load fill three slots each from one name.
  EXPECT_EQ(reinterpret_cast<void*>(t.saveStateSlot), reinterpret_cast<void*>(t.saveStatePath));
  EXPECT_EQ(reinterpret_cast<void*>(t.saveStatePathOnly), reinterpret_cast<void*>(t.saveStatePath));
  EXPECT_EQ(reinterpret_cast<void*>(t.loadStatePathOnly), reinterpret_cast<void*>(t.loadStatePath));
  std::string rom = writeRom("{}");
  ASSERT_EQ(mirel_emu_loadRom(rom.c_str(), "/tmp/"), 0);
  mirel_emu_coreLoop(1, 1);
  EXPECT_EQ(mirel_emu_getVideoWidth(), 384);
  EXPECT_EQ(mirel_emu_getVideoHeight(), 224);

  CoreControl core(lib);
  // The scale works in both directions: reported sizes are multiplied (384 * 2 = 768) and incoming
  // touch positions are divided.
  emu::bridgeSetPictureScale(2);
  EXPECT_EQ(mirel_emu_getVideoWidth(), 768);
  struct {
    int x, y;
    const char* seen;
  } touches[] = {{100, 51, "50,25"}, {-1, -1, "-1,-1"}, {7, -1, "3,-1"}};
  // Halves are truncated, so 51 becomes 25 and 7 becomes 3. A coordinate of -1 must pass through
  // undivided, because -1 / 2 in integers is 0, a real position; x and y are treated separately,
  // as {7, -1} shows.
  for (const auto& c : touches) {
    mirel_emu_setTouch(c.x, c.y);
    EXPECT_NE(core.last("emu_setTouch").find(c.seen), std::string::npos)
        << c.x << "," << c.y << " -> " << core.last("emu_setTouch");
  }
  emu::bridgeSetPictureScale(1);
  mirel_emu_setTouch(100, 51);
  EXPECT_NE(core.last("emu_setTouch").find("100,51"), std::string::npos);
}

TEST_F(Bridge, RamHelpersMaskTheLowByte) {
  emu_so_Init(corePath("full", "libfba.so").c_str());
  std::string rom = writeRom("{}");
  ASSERT_EQ(mirel_emu_loadRom(rom.c_str(), "/tmp/"), 0);
  const int a = TESTCORE_RAM_SCRATCH;
  // The low byte sits at the lower address. The case 0x80, 0x12 needs the mask: as a signed char
  // 0x80 widens to 0xFF80, and or-ing that with 0x1200 would give 0xFF80 instead of 0x1280.
  struct {
    unsigned char lo, hi;
    int16_t word;
  } cases[] = {{0x34, 0x92, int16_t(0x9234)}, {0x80, 0x12, 0x1280}, {0xFF, 0x00, 0x00FF}, {0x00, 0x80, int16_t(0x8000)}};
  for (const auto& c : cases) {
    emu_writeRam8(a, char(c.lo));
    emu_writeRam8(a + 1, char(c.hi));
    EXPECT_EQ(emu_readRam16(a), c.word);
    EXPECT_EQ(emu_readRam16_fix(a), c.word);
    EXPECT_EQ(emu_readRam8(a), static_cast<signed char>(c.lo));
  }
  // The last case left 0x8000 in place, which must read as -32768 and not as 32768.
  EXPECT_LT(emu_readRam16(a), 0);
  // The value is a single char that is widened to 16 bits: -5 is stored as 0xFFFB, so the upper
  // byte becomes 0xFF, while 5 clears it to 0.
  emu_writeRam16(a, char(-5));
  EXPECT_EQ(emu_readRam8(a + 1) & 0xFF, 0xFF);
  emu_writeRam16(a, 5);
  EXPECT_EQ(emu_readRam8(a + 1), 0);
}

TEST_F(Bridge, AudioAndVibrationReachTheJavaHalf) {
  emu_so_Init(corePath("full", "libfba.so").c_str());
  audioPlay(nullptr, 10);
  char early[16] = {0};
  audioPlay(early, 16);  // before audioCreate there is no array
  EXPECT_EQ(pf::java::Sink::count("com/zelk47/arc/EmuMedia", "audioPlay"), 0);

  // The scripted success and both callbacks are in place before the rom is loaded, so the core's
  // audio and vibration calls find them ready.
  pf::java::Result created;
  created.b = true;
  pf::java::Sink::script("com/zelk47/arc/EmuMedia", "audioCreate", created);
  mirel_emu_setAudioCallBack();
  mirel_emu_setVibrateCallBack();
  std::string rom = writeRom(R"({"vibrate": [{"frame": 2, "a": 7, "b": 9}]})");
  ASSERT_EQ(mirel_emu_loadRom(rom.c_str(), "/tmp/"), 0);
  // Four steps carry the game past frame 2, where the rom asks for its one vibration.
  for (int i = 0; i < 4; ++i) mirel_emu_coreLoop(1, 1);
  EXPECT_EQ(pf::java::Sink::count("com/zelk47/arc/EmuMedia", "audioCreate"), 1);
  EXPECT_EQ(pf::java::Sink::count("com/zelk47/arc/EmuMedia", "audioStart"), 1);
  EXPECT_GE(pf::java::Sink::count("com/zelk47/arc/EmuMedia", "audioPlay"), 1);
  EXPECT_EQ(pf::java::Sink::count("com/zelk47/arc/EmuActivity", "setVibrate"), 1);
  for (const auto& call : pf::java::Sink::calls())
    if (call.name == "setVibrate") { EXPECT_EQ(call.args, (std::vector<std::string>{"7", "9"})); }

  // A second create replaces the array instead of leaking a global reference.
  audioCreate(44100, 2, 16);
  EXPECT_EQ(pf::java::liveGlobals(), 1);

  // A block larger than the array goes over in array-sized pieces.
  pf::java::Sink::clear();
  std::vector<unsigned char> block(20000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7);
  audioPlay(block.data(), int(block.size()));
  std::vector<pf::java::Call> calls = pf::java::Sink::drain();
  ASSERT_EQ(calls.size(), 3u);
  // 20000 bytes split as 8192 + 8192 + 3616.
  const char* sizes[] = {"8192", "8192", "3616"};
  size_t offset = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].args.back(), sizes[i]);
    int n = atoi(sizes[i]);
    // A call may carry more bytes than its length argument, so only the first n are compared.
    ASSERT_GE(calls[i].bytes.size(), size_t(n));
    EXPECT_TRUE(std::equal(block.begin() + offset, block.begin() + offset + n, calls[i].bytes.begin()));
    offset += n;
  }
  // drain() already took the earlier calls, so an empty sink means that a zero length sends
  // nothing.
  audioPlay(block.data(), 0);
  EXPECT_TRUE(pf::java::Sink::calls().empty());
}

TEST_F(Bridge, ConcurrentCallersNeverOverlapInsideTheCore) {
  std::string lib = corePath("full", "libfba.so");
  emu_so_Init(lib.c_str());
  std::string rom = writeRom("{}");
  ASSERT_EQ(mirel_emu_loadRom(rom.c_str(), "/tmp/"), 0);
  CoreControl core(lib);
  // This thread takes no lock of its own, so zero overlaps depends on the forwarders serialising
  // their calls.
  std::thread runner([] {
    for (int i = 0; i < 400; ++i) {
      mirel_emu_setButton(0, i & 0xF);
      mirel_emu_coreLoop(1, 1);
    }
  });
  std::thread worker([] {
    for (int i = 0; i < 200; ++i) {
      // Held across the save and the compare, so the runner cannot step the core while the
      // returned buffer is being read. The mutex is recursive, so a forwarder can lock it again on
      // this thread.
      std::lock_guard<std::recursive_mutex> hold(emu::coreMutex());
      int size = 0;
      unsigned char* buf = mirel_emu_saveStateBuff(&size);
      if (buf && size > 0) { EXPECT_EQ(memcmp(buf, TESTCORE_STATE_MAGIC, 4), 0); }
      mirel_emu_setDisplayMode(i & 3);
    }
  });
  runner.join();
  worker.join();
  auto overlaps = core.fn<testcore_overlaps_fn>("testcore_overlaps");
  ASSERT_TRUE(overlaps);
  EXPECT_EQ(overlaps(), 0);
}

}  // namespace
