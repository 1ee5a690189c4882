/*
 * Drives the test core through function pointers looked up in its shared libraries and checks what
 * comes back. A typical test writes a JSON script to a temporary directory, loads it as the ROM,
 * sets inputs, runs frames, and then compares hashes, core RAM, pictures or journal entries.
 * Opened libraries keep their state between tests, so the fixture resets its core before and after
 * a test, and a test that borrows a second copy resets that one itself. Core callbacks are plain
 * function pointers, so they reach a test's local logs through globals or statics that must be set
 * before the core calls back.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core_api.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the length
// equal to the file size, which the state tests compare.
std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces an existing file. The stream closes on return, so the whole text is in the file before
// a caller hands the path to the core.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Gives a test its own temporary directory and the process-wide libfba copy, reset to a known
// start.
class TestCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/testcore_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    c = &openCore(corePath("full", "libfba.so"));
    ASSERT_TRUE(c->ok()) << dlerror();
    c->reset();
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when c can still be null or its library
    // may not have opened.
    if (c && c->ok()) c->reset();
    // With an error code, remove_all reports a failure here instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Calls that keep the default name overwrite the same game.json. A test that needs several
  // scripts side by side has to name them.
  std::string rom(const std::string& json, const std::string& name = "game.json") {
    std::string p = dir + "/" + name;
    writeText(p, json);
    return p;
  }
  // Loads a script into core k (default: this fixture's core) and checks the result.
  void load(const std::string& json, CoreApi* k = nullptr, int expect = 0) {
    // A default argument cannot refer to the member c, so null stands for it.
    k = k ? k : c;
    k->emu_Init(1, 1, dir.c_str(), dir.c_str());
    // A failed ASSERT leaves only this helper; the calling test goes on with whatever the core
    // holds.
    ASSERT_EQ(k->emu_LoadRom(rom(json).c_str(), dir.c_str()), expect);
  }
  // Runs frames with inputs drawn from a generator seeded by the caller and returns the hash after
  // each one. The same seed gives the same input sequence on any core, which is what the
  // determinism and rollback checks compare. The buttons of all four ports are overwritten, so
  // values set before the call do not last.
  std::vector<unsigned long long> run(CoreApi& k, int frames, unsigned seed) {
    std::vector<unsigned long long> hashes;
    std::mt19937 rng(seed);
    for (int i = 0; i < frames; ++i) {
      for (int p = 0; p < 4; ++p) k.emu_setButton(p, static_cast<int>(rng() & 0xFFFF));
      // The draw 0..199 maps to -1.0 up to 0.99: 0 gives -1.0 and 150 gives 0.5.
      k.emu_setLeftAxisButton((rng() % 200) / 100.0f - 1.0f, 0.25f);
      // On steps 0, 7, 14 and so on the touch x is -1 and no random number is drawn. The sequence
      // still repeats, because this depends only on the step.
      k.emu_setTouch(i % 7 == 0 ? -1 : static_cast<int>(rng() % 300), 10);
      k.emu_CoreLoop(1, 1);
      hashes.push_back(k.hash());
    }
    return hashes;
  }

  std::string dir;
  CoreApi* c = nullptr;
};

// --- installation -------------------------------------------------------------

TEST(TestCoreInstall, PictureSizeFollowsTheFileName) {
  // The size comes from the library's file name alone: no ROM is loaded, and the full and bare
  // builds of a name must agree after emu_Init.
  struct Case {
    const char* file;
    int w, h;
  } cases[] = {{"libfba.so", 384, 224}, {"libfba_v2.so", 384, 224}, {"libnes.so", 256, 240},
               {"libgba.so", 240, 160}, {"libvba.so", 240, 160},    {"libgbc.so", 160, 144},
               {"libmd.so", 320, 224},  {"libgenplus.so", 320, 224}, {"libsnes.so", 256, 224}};
  for (const auto& k : cases) {
    for (const char* folder : {"full", "bare"}) {
      CoreApi& core = openCore(corePath(folder, k.file));
      ASSERT_TRUE(core.ok()) << folder << "/" << k.file;
      core.reset();
      core.emu_Init(1, 1, "", "");
      EXPECT_EQ(core.emu_GetVideoWidth(), k.w) << folder << "/" << k.file;
      EXPECT_EQ(core.emu_GetVideoHeight(), k.h) << folder << "/" << k.file;
      EXPECT_NE(core.emu_GetVideoData(), nullptr);
    }
  }
}

// Looks up each name of the shared entry list in both builds. The full build must export them all,
// the bare build exactly those in the set, so an entry added to or dropped from bare has to be
// changed here too.
TEST(TestCoreInstall, BareBuildLacksAllButItsEntries) {
  const std::set<std::string> bare = {"emu_Init",         "emu_LoadRom",       "emu_CoreLoop",      "emu_setButton",
                                      "emu_GetVideoData", "emu_GetVideoWidth", "emu_GetVideoHeight"};
  void* full = dlopen(corePath("full", "libgba.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void* b = dlopen(corePath("bare", "libgba.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(full, nullptr);
  ASSERT_NE(b, nullptr);
  int names = 0;
// #name turns the list's identifier into the string for dlsym, so the test cannot drift from the
// names in the list. The second check compares two booleans and therefore fails both for a missing
// entry and for a surplus one.
#define CHECK_ENTRY(name, ret, params)                                                        \
  ++names;                                                                                    \
  EXPECT_NE(dlsym(full, #name), nullptr) << #name;                                            \
  EXPECT_EQ(dlsym(b, #name) != nullptr, bare.count(#name) == 1) << #name;
  EMU_CORE_ENTRIES(CHECK_ENTRY)
#undef CHECK_ENTRY
  EXPECT_EQ(names, 55);  // the bridge's 59 slots minus the second and third forms of save and load
  // dlopen counts references, so this gives back only the handle taken above; a copy that openCore
  // holds stays loaded.
  dlclose(full);
  dlclose(b);
}

TEST(TestCoreInstall, NoneFolderIsEmpty) {
  DIR* d = opendir((std::string(MIREL_CORE_DIR) + "/none").c_str());
  // The folder has to exist and be empty. Without this check a missing folder could not be told
  // from an empty one.
  ASSERT_NE(d, nullptr);
  int entries = 0;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) ++entries;
  closedir(d);
  EXPECT_EQ(entries, 0);
}

// --- loading ------------------------------------------------------------------

TEST_F(TestCore, LoadResults) {
  // Result and loaded are separate columns because a nonzero result does not by itself mean
  // failure: 1009 and 1010 leave a running game, while -3 does not.
  struct Case {
    const char* what;
    std::string path;
    int result;
    bool loaded;
  };
  // Gives the directory row a path that exists but cannot be read as a script, which must answer
  // -2 and not the -1 of a missing path.
  fs::create_directory(dir + "/adir");
  // Scripts are written while the table is built, before any load. The limit rows sit just past an
  // edge: 524289 is 512 KiB plus one, and 0x1000000 is the first address beyond 24 bits. The last
  // row names a .zip that is not on disk and must fall back to plain.json from an earlier row.
  std::vector<Case> cases = {
      {"missing file", dir + "/nothing.json", -1, false},
      {"empty path", "", -1, false},
      {"a directory", dir + "/adir", -2, false},
      {"empty file", rom("", "empty.json"), -2, false},
      {"bad JSON", rom("{\"loadResult\": ", "bad.json"), -2, false},
      {"not an object", rom("[1,2]", "array.json"), -2, false},
      {"unknown key", rom("{\"laodResult\": 1}", "typo.json"), -2, false},
      {"wrong type", rom("{\"stateSize\": \"big\"}", "type.json"), -2, false},
      {"state too large", rom("{\"stateSize\": 524289}", "large.json"), -2, false},
      {"fault a load cannot have", rom("{\"loadFault\": \"noCallback\"}", "lf.json"), -2, false},
      {"bad RAM write", rom("{\"ram\": [{\"frame\": 1, \"addr\": \"0x1000000\", \"value\": 1}]}", "ram.json"), -2, false},
      {"plain", rom("{}", "plain.json"), 0, true},
      {"comment keys", rom("{\"_note\": [1, {}]}", "comment.json"), 0, true},
      {"scripted -3", rom("{\"loadResult\": -3}", "m3.json"), -3, false},
      {"scripted 1009", rom("{\"loadResult\": 1009}", "t1.json"), 1009, true},
      {"scripted 1010", rom("{\"loadResult\": 1010}", "t2.json"), 1010, true},
      {"library's .zip suffix", dir + "/plain.json.zip", 0, true},
  };
  // Rows share one core, so a failing row after a good one, such as -3 after the comment keys,
  // also checks that the loaded flag reads 0 again and that frames are refused with -1.
  for (const auto& k : cases) {
    c->emu_Init(1, 1, "", "");
    EXPECT_EQ(c->emu_LoadRom(k.path.c_str(), dir.c_str()), k.result) << k.what;
    EXPECT_EQ(c->emu_ReadRam(TESTCORE_RAM_LOADED), k.loaded ? 1 : 0) << k.what;
    EXPECT_EQ(c->emu_CoreLoop(1, 1), k.loaded ? 0 : -1) << k.what;
  }
  EXPECT_EQ(c->emu_LoadRom(nullptr, nullptr), -1);
}

// loadingCalls counts polls, not frames or time: with 3 the answers are 0, 0, 0, 1, 1.
TEST_F(TestCore, LoadingStaysUnfinishedForTheScriptedCalls) {
  EXPECT_EQ(c->emu_isLoadGameFinished(), 0);  // nothing loaded
  load("{\"loadingCalls\": 3}");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->emu_isLoadGameFinished(), 0) << i;
  EXPECT_EQ(c->emu_isLoadGameFinished(), 1);
  EXPECT_EQ(c->emu_isLoadGameFinished(), 1);
  // Setting the key on a loaded game starts the count again, so one more poll answers 0.
  ASSERT_EQ(c->set("loadingCalls", "1"), 0);
  EXPECT_EQ(c->emu_isLoadGameFinished(), 0);
  EXPECT_EQ(c->emu_isLoadGameFinished(), 1);
}

// The expected disk count, start byte and final value belong to demo.rom.json; a change to that
// script needs a change here.
TEST_F(TestCore, DemoRomLoads) {
  c->emu_Init(1, 1, "", "");
  std::string demo = std::string(MIREL_TEST_DATA) + "/../res/roms/demo.rom.json";
  ASSERT_EQ(c->emu_LoadRom(demo.c_str(), ""), 0);
  EXPECT_EQ(c->emu_getDisk(), 2);
  EXPECT_EQ(c->emu_ReadRam(0x0200), 1);
  for (int i = 0; i < 60; ++i) c->emu_CoreLoop(1, 1);
  // Two bytes read low byte first, after 60 frames of the script.
  EXPECT_EQ(c->ram(0x108500, 2), 100u);
}

// --- frames and determinism -----------------------------------------------------

TEST_F(TestCore, SameInputsGiveTheSameHashesInTwoInstancesAndAfterReload) {
  // A library under another file name is loaded separately with its own globals, so this is a
  // second, independent instance.
  CoreApi& other = openCore(corePath("full", "libfba_v2.so"));
  ASSERT_TRUE(other.ok());
  other.reset();
  const std::string script = "{\"ram\": [{\"frame\": 5, \"addr\": 4096, \"value\": 7}]}";
  load(script);
  load(script, &other);
  auto a = run(*c, 300, 42);
  auto b = run(other, 300, 42);
  EXPECT_EQ(a, b);
  // Without this, a hash that stayed constant would pass the equality checks. The set drops
  // duplicates, so 300 distinct hashes keep its size at 300.
  EXPECT_EQ(std::set<unsigned long long>(a.begin(), a.end()).size(), a.size()) << "hashes repeat";
  // Loading the same script again must clear all that 300 frames left behind, or the third run
  // would part from the first.
  load(script);
  EXPECT_EQ(run(*c, 300, 42), a);
  other.reset();
}

// Takes the hash of one frame without input as the baseline, then repeats that frame from a fresh
// load with a single input changed. An input the core left out of its hash would give the baseline
// again.
TEST_F(TestCore, EveryInputChangesTheHash) {
  load("{}");
  const unsigned long long start = c->hash();
  c->emu_CoreLoop(1, 1);
  const unsigned long long plain = c->hash();
  struct Case {
    const char* what;
    std::function<void()> input;
  } cases[] = {
      {"port 0", [&] { c->emu_setButton(0, 0x10); }},
      {"port 3", [&] { c->emu_setButton(3, 0x10); }},
      {"high key bit", [&] { c->emu_setButton(1, 0x40000000); }},
      {"stick", [&] { c->emu_setLeftAxisButton(0.5f, 0); }},
      {"touch", [&] { c->emu_setTouch(10, 20); }},
      {"frame counter", [&] { c->emu_setFrame(77); }},
  };
  for (const auto& k : cases) {
    load("{}");
    // Makes sure the reload is complete; otherwise a leftover of the previous row could cause the
    // difference and hide an ignored input.
    ASSERT_EQ(c->hash(), start);
    k.input();
    c->emu_CoreLoop(1, 1);
    EXPECT_NE(c->hash(), plain) << k.what;
  }
  // A different ROM starts from a different hash.
  load("{\"name\": \"other\"}");
  EXPECT_NE(c->hash(), start);
}

// The second argument is only recorded in core RAM: (1, 5) moves the counter from 0 to 1 and
// stores 5, and (0, 0) still advances it to 2.
TEST_F(TestCore, OneFramePerCallWhateverTheCount) {
  load("{}");
  c->emu_CoreLoop(1, 5);
  EXPECT_EQ(c->frame(), 1);
  EXPECT_EQ(c->ram(TESTCORE_RAM_LOOPARG, 4), 5u);
  c->emu_CoreLoop(0, 0);
  EXPECT_EQ(c->frame(), 2);
  EXPECT_EQ(c->ram(TESTCORE_RAM_LOOPARG, 4), 0u);
  EXPECT_EQ(c->ram(TESTCORE_RAM_FRAME, 4), 2u);
  char args[64];
  EXPECT_GE(c->last("emu_CoreLoop", args, sizeof args), 0);
  EXPECT_STREQ(args, "0,0");
  EXPECT_EQ(c->countOf("emu_CoreLoop"), 2);
  // The counter holds the last finished frame, so after setting 40 the next loop is frame 41.
  EXPECT_EQ(c->emu_setFrame(40), 40);
  c->emu_CoreLoop(1, 1);
  EXPECT_EQ(c->frame(), 41);
}

// --- picture --------------------------------------------------------------------

TEST_F(TestCore, RenderZeroKeepsTheOldPicture) {
  load("{}");
  const int n = c->emu_GetVideoWidth() * c->emu_GetVideoHeight();
  c->emu_CoreLoop(1, 1);
  // Copied, because the core draws later frames into memory of its own that this pointer refers
  // to.
  std::vector<unsigned short> first(c->emu_GetVideoData(), c->emu_GetVideoData() + n);
  // The new keys would change the picture, so an equal buffer after the next call shows that
  // nothing was drawn. The drawn frame that follows proves the keys do matter.
  c->emu_setButton(0, 0xFF);
  c->emu_CoreLoop(0, 1);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), c->emu_GetVideoData()));
  c->emu_CoreLoop(1, 1);
  EXPECT_FALSE(std::equal(first.begin(), first.end(), c->emu_GetVideoData()));
}

// Checks for each port that its marker moves and that its key bar lights the right bit. The sample
// positions repeat the core's layout arithmetic, so a layout change there has to be made here as
// well.
TEST_F(TestCore, PictureShowsEachPortsKeysAndMarker) {
  load("{\"width\": 320, \"height\": 240}");
  ASSERT_EQ(c->emu_GetVideoWidth(), 320);
  const int w = 320, h = 240;
  const unsigned short colours[4] = {0xF800, 0x07E0, 0x3A7F, 0xFFE0};
  // With 320 by 240 the bars are max(3, 6) = 6 pixels high, start at row 240 - 4 * 7 = 212, and a
  // key bit is 10 pixels wide.
  const int barH = std::max(3, h / 40), barsTop = h - 4 * (barH + 1), cell = w / 32;
  for (int port = 0; port < 4; ++port) {
    // Loading again returns the markers to their start and releases the keys of the port tested
    // before.
    load("{\"width\": 320, \"height\": 240}");
    // A marker takes four bytes per port, x in the first two and y in the next two.
    const int x0 = static_cast<int>(c->ram(TESTCORE_RAM_MARKERS + 4 * port, 2));
    const int y0 = static_cast<int>(c->ram(TESTCORE_RAM_MARKERS + 4 * port + 2, 2));
    c->emu_setButton(port, 0x8 | 0x2 | 0x100);  // right, down, and bit 8
    for (int i = 0; i < 5; ++i) c->emu_CoreLoop(1, 1);
    const int x1 = static_cast<int>(c->ram(TESTCORE_RAM_MARKERS + 4 * port, 2));
    const int y1 = static_cast<int>(c->ram(TESTCORE_RAM_MARKERS + 4 * port + 2, 2));
    // Five frames at two pixels each move the marker by 10 on both axes.
    EXPECT_EQ(x1, x0 + 10) << port;
    EXPECT_EQ(y1, y0 + 10) << port;
    const unsigned short* pic = c->emu_GetVideoData();
    // Two pixels in from the marker's corner, so the sample falls inside it.
    EXPECT_EQ(pic[(y1 + 2) * w + x1 + 2], colours[port]) << "marker of port " << port;
    // Port 2 gives 212 + 2 * 7 + 1 = row 227. Bit 8 is sampled at column 81 and bit 9, which is
    // not pressed, at column 91.
    const int barY = barsTop + port * (barH + 1) + 1;
    EXPECT_EQ(pic[barY * w + 8 * cell + 1], colours[port]) << "bit 8 of port " << port;
    EXPECT_NE(pic[barY * w + 9 * cell + 1], colours[port]) << "bit 9 of port " << port;
    EXPECT_EQ(c->ram(TESTCORE_RAM_KEYS + 4 * port, 4), 0x10Au);
  }
}

TEST_F(TestCore, FrameNumberIsDrawn) {
  load("{}");
  const int w = c->emu_GetVideoWidth();
  // Copies the 40 by 12 pixel corner at the top left, where the number is drawn.
  auto band = [&] {
    std::vector<unsigned short> v;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 40; ++x) v.push_back(c->emu_GetVideoData()[y * w + x]);
    return v;
  };
  c->emu_CoreLoop(1, 1);
  auto one = band();
  c->emu_setFrame(7);
  c->emu_CoreLoop(1, 1);  // frame 8
  EXPECT_NE(band(), one);
  // A changed background alone would also make the bands differ; counting 0xFFFF pixels shows that
  // white digits are there.
  int white = 0;
  for (auto px : band()) white += px == 0xFFFF;
  EXPECT_GT(white, 10);
}

// --- RAM ------------------------------------------------------------------------

TEST_F(TestCore, RamMirrorsTheCoreAndKeepsScriptedWrites) {
  // The frame 0 write is already visible after the load. The value -2 in two bytes is stored as
  // 0xFFFE, and 305419896 fills four bytes with 0x12345678. The repeating row writes on frames 3,
  // 5 and 7.
  load(R"({"disks": 3, "rotation": 1, "ram": [
      {"frame": 0, "addr": "0x0300", "value": 9},
      {"frame": 2, "addr": "0x108500", "value": -2, "bytes": 2},
      {"frame": 3, "addr": "0xFF1290", "value": 1, "every": 2, "until": 7},
      {"frame": 4, "addr": 513, "value": 305419896, "bytes": 4}]})");
  EXPECT_EQ(c->emu_ReadRam(0x0300), 9);
  EXPECT_EQ(c->emu_ReadRam(TESTCORE_RAM_DISKS), 3);
  EXPECT_EQ(c->emu_ReadRam(TESTCORE_RAM_ROTATION), 1);
  EXPECT_EQ(c->emu_NeedRotVideo(), 1);
  std::vector<int> cell;
  for (int f = 1; f <= 9; ++f) {
    // Cleared before each frame, so a 1 read afterwards was written by the script during that
    // frame and is not left from an earlier one.
    c->emu_WriteRam(0xFF1290, 0);
    c->emu_setButton(2, 0x1234 + f);
    c->emu_CoreLoop(1, 1);
    cell.push_back(c->emu_ReadRam(0xFF1290));
  }
  // Index 0 is frame 1, so the ones at indexes 2, 4 and 6 are frames 3, 5 and 7; frame 9 is past
  // "until".
  EXPECT_EQ(cell, (std::vector<int>{0, 0, 1, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(c->ram(0x108500, 2), 0xFFFEu);
  EXPECT_EQ(c->ram(513, 4), 305419896u);
  EXPECT_EQ(c->ram(TESTCORE_RAM_FRAME, 4), 9u);
  EXPECT_EQ(c->ram(TESTCORE_RAM_HASH, 8), c->hash());
  // Four bytes per port put port 2 at offset 8. Frame 9 was the last to set its keys.
  EXPECT_EQ(c->ram(TESTCORE_RAM_KEYS + 8, 4), 0x1234u + 9);

  // Writes: scratch and sparse keep them, the mirror and outside addresses ignore them.
  c->emu_WriteRam(0x0400, static_cast<char>(0xAB));
  c->emu_WriteRam(0x800000, 5);
  c->emu_WriteRam(TESTCORE_RAM_FRAME, 99);
  c->emu_WriteRam(-5, 1);
  c->emu_WriteRam(0x7FFFFFFF, 1);
  // The value was passed as a negative char but must read back as 0xAB, without sign extension.
  EXPECT_EQ(c->emu_ReadRam(0x0400), 0xAB);
  EXPECT_EQ(c->emu_ReadRam(0x800000), 5);
  EXPECT_EQ(c->ram(TESTCORE_RAM_FRAME, 4), 9u);
  EXPECT_EQ(c->emu_ReadRam(-5), 0);
  EXPECT_EQ(c->emu_ReadRam(0x7FFFFFFF), 0);
  // CoreApi::ram relies on this range: a negative byte would spread ones over the higher bytes of
  // the value it puts together.
  for (int a = 0; a < 0x1100; ++a) {
    int v = c->emu_ReadRam(a);
    ASSERT_TRUE(v >= 0 && v <= 255) << a;
  }
}

// Sparse cells are saved inside a state of fixed size, so their number is limited by the room left
// over: the fixed parts come off 4096 and each cell takes 5 bytes. A changed state layout changes
// this formula.
TEST_F(TestCore, SparseRamIsBoundedByTheStateSize) {
  load("{\"stateSize\": 4096}");
  const int capacity = (4096 - (TESTCORE_STATE_HEADER + 36 + 3840 + 4)) / 5;
  for (int i = 0; i < capacity + 10; ++i) c->emu_WriteRam(0x100000 + i, 1);
  EXPECT_EQ(c->emu_ReadRam(0x100000 + capacity - 1), 1);
  EXPECT_EQ(c->emu_ReadRam(0x100000 + capacity), 0);
  // Ten writes beyond the capacity are dropped, and each leaves one ram_full entry in the journal.
  EXPECT_EQ(c->countOf("ram_full"), 10);
  int size = 0;
  ASSERT_NE(c->emu_SaveStateBuff(&size), nullptr);
  // Even with the cell table full, the state keeps the scripted size.
  EXPECT_EQ(size, 4096);
}

// Two instances fed from the same seed agree until desync() disturbs one of them; the change must
// show in the hash that core RAM mirrors, without running another frame.
TEST_F(TestCore, DesyncShowsInTheWatchedHashBytes) {
  CoreApi& other = openCore(corePath("full", "libfba_v2.so"));
  other.reset();
  load("{}");
  load("{}", &other);
  run(*c, 20, 3);
  run(other, 20, 3);
  EXPECT_EQ(c->ram(TESTCORE_RAM_HASH, 2), other.ram(TESTCORE_RAM_HASH, 2));
  other.desync();
  // All eight bytes are compared, since two different hashes may share their low two.
  EXPECT_NE(c->ram(TESTCORE_RAM_HASH, 8), other.ram(TESTCORE_RAM_HASH, 8));
  other.reset();
}

// --- states ---------------------------------------------------------------------

TEST_F(TestCore, StateRoundTripsRestoreExactly) {
  // The scripted write at frame 12 lies after the save at frame 10, so it has to happen again in
  // every re-run from the loaded state.
  load("{\"disks\": 2, \"ram\": [{\"frame\": 12, \"addr\": \"0x10A7EE\", \"value\": 3}]}");
  run(*c, 10, 1);
  c->emu_WriteRam(0x0500, 42);
  c->emu_WriteRam(0x200000, 43);
  c->emu_setDisk(1);
  const unsigned long long savedHash = c->hash();
  const int savedFrame = c->frame();

  int size = 0;
  unsigned char* owned = c->emu_SaveStateBuff(&size);
  ASSERT_NE(owned, nullptr);
  ASSERT_GE(size, TESTCORE_STATE_MIN);
  // The bytes are copied because the pointer refers to the core's own buffer.
  std::vector<unsigned char> buf(owned, owned + size);
  EXPECT_EQ(memcmp(buf.data(), TESTCORE_STATE_MAGIC, 4), 0);
  std::vector<unsigned char> slot(EMU_MAX_STATE_SIZE);
  // The _NC save answers with the frame it saved, not with a success code of 0.
  EXPECT_EQ(c->emu_SaveStateBuff_NC(slot.data(), EMU_MAX_STATE_SIZE), savedFrame);
  std::string file = dir + "/s.state";
  std::atomic<int> okCalls{0}, badCalls{0};
  // A lambda converts to a plain function pointer only without captures, so the counters are
  // reached through statics, set again on each run of the test.
  static std::atomic<int>* okp;
  static std::atomic<int>* badp;
  okp = &okCalls;
  badp = &badCalls;
  // A success that arrives with a non-null user pointer is counted as bad as well.
  emu_done_fn done = [](bool ok, void* user) { (ok && !user ? *okp : *badp)++; };
  c->emu_saveState(file.c_str(), done);
  EXPECT_EQ(okCalls.load(), 1);
  EXPECT_EQ(readText(file).size(), static_cast<size_t>(size));

  // The 30 hashes that follow the save point are the reference for the re-run after each way of
  // loading.
  auto after = run(*c, 30, 2);
  struct Way {
    const char* what;
    std::function<int()> load;
  } ways[] = {
      {"LoadStateBuff", [&] { return c->emu_LoadStateBuff(buf.data(), size); }},
      {"LoadStateBuff with a larger size", [&] { return c->emu_LoadStateBuff(slot.data(), EMU_MAX_STATE_SIZE); }},
      {"LoadStateBuff_NC", [&] { return c->emu_LoadStateBuff_NC(slot.data(), savedFrame); }},
      {"LoadStateBuff_FileData", [&] { return c->emu_LoadStateBuff_FileData(buf.data(), size); }},
      {"loadState", [&] {
         // The core calls back before returning here, so the counter has moved by exactly one if
         // the load was reported as good.
         int before = okCalls;
         c->emu_loadState(file.c_str(), done);
         return okCalls == before + 1 ? 0 : -1;
       }},
      {"loadState without completion", [&] {
         // With no completion there is nothing to report; the checks after the call tell whether
         // the state came back.
         c->emu_loadState(file.c_str(), nullptr);
         return 0;
       }},
  };
  // Each round first moves the machine away with 7 other frames, another disk and another byte at
  // 0x0500. A load that did nothing would then fail the comparisons.
  for (const auto& way : ways) {
    run(*c, 7, 99);
    c->emu_setDisk(0);
    c->emu_WriteRam(0x0500, 1);
    ASSERT_EQ(way.load(), 0) << way.what;
    EXPECT_EQ(c->hash(), savedHash) << way.what;
    EXPECT_EQ(c->frame(), savedFrame) << way.what;
    EXPECT_EQ(c->emu_getCurDiskIndex(), 1) << way.what;
    EXPECT_EQ(c->emu_ReadRam(0x0500), 42) << way.what;
    EXPECT_EQ(c->emu_ReadRam(0x200000), 43) << way.what;
    // Re-running the same inputs reproduces the same frames (rollback).
    EXPECT_EQ(run(*c, 30, 2), after) << way.what;
  }
  EXPECT_EQ(badCalls.load(), 0);
}

// The buffer size must reach the scripted state size: 8191 is refused with -1, 8192 is accepted.
// The 0 there is the saved frame number, as no frame has run yet.
TEST_F(TestCore, SaveIntoTooSmallBufferFails) {
  load("{\"stateSize\": 8192}");
  std::vector<unsigned char> small(8191);
  EXPECT_EQ(c->emu_SaveStateBuff_NC(small.data(), 8191), -1);
  EXPECT_EQ(c->emu_SaveStateBuff_NC(nullptr, 100000), -1);
  std::vector<unsigned char> exact(8192);
  EXPECT_EQ(c->emu_SaveStateBuff_NC(exact.data(), 8192), 0);
  c->emu_UnloadRom();
  // Starts at 5 so that the 0 expected below can only come from the failed save.
  int size = 5;
  EXPECT_EQ(c->emu_SaveStateBuff(&size), nullptr);
  EXPECT_EQ(size, 0);
}

TEST_F(TestCore, BadStatesAreRejectedAndChangeNothing) {
  load("{\"stateSize\": 8192}");
  run(*c, 5, 1);
  int size = 0;
  unsigned char* p = c->emu_SaveStateBuff(&size);
  ASSERT_EQ(size, 8192);
  // Copied before the next run; the rejected states are all made from it.
  const std::vector<unsigned char> good(p, p + size);
  // Moves five frames past the saved state, so a load that was wrongly accepted would change the
  // hash and the frame.
  run(*c, 5, 2);
  const unsigned long long hash = c->hash();
  const int frame = c->frame();

  // Stores a number low byte first, as the state header does: the length is at offset 4 and the
  // frame at 8. 0x80000000 at offset 8 reads as a negative frame.
  auto put32 = [](std::vector<unsigned char>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> spoil;
    int size;  // bytes handed over; -1: the whole buffer
  } cases[] = {
      {"magic", [](auto& v) { v[0] = 'X'; }, -1},
      {"length beyond the data", [&](auto& v) { put32(v, 4, 8193); }, -1},
      {"length below the minimum", [&](auto& v) { put32(v, 4, 100); }, -1},
      {"length above the maximum", [&](auto& v) { put32(v, 4, EMU_MAX_STATE_SIZE + 1); }, -1},
      {"checksum", [](auto& v) { v[12] ^= 1; }, -1},
      {"body byte", [](auto& v) { v[500] ^= 0x40; }, -1},
      {"negative frame", [&](auto& v) { put32(v, 8, 0x80000000u); }, -1},
      {"size smaller than the header", [](auto&) {}, 15},
      {"size smaller than the length", [](auto&) {}, 8191},
      {"zero size", [](auto&) {}, 0},
      {"negative size", [](auto&) {}, -7},
  };
  for (const auto& k : cases) {
    // Starts from the intact bytes, so a row tests its own damage only.
    std::vector<unsigned char> v = good;
    k.spoil(v);
    // The size rows leave the bytes intact and give a wrong count instead: 15 is shorter than the
    // header and 8191 one short of the stored length.
    int n = k.size == -1 ? static_cast<int>(v.size()) : k.size;
    EXPECT_NE(c->emu_LoadStateBuff(v.data(), n), 0) << k.what;
    EXPECT_NE(c->emu_LoadStateBuff_FileData(v.data(), n), 0) << k.what;
    EXPECT_EQ(c->hash(), hash) << k.what;
    EXPECT_EQ(c->frame(), frame) << k.what;
  }
  EXPECT_NE(c->emu_LoadStateBuff(nullptr, 8192), 0);
  EXPECT_NE(c->emu_LoadStateBuff_NC(nullptr, 3), 0);
  // A state file that is missing or cut short reports failure.
  std::string cut = dir + "/cut.state";
  // Keeps 4000 of the 8192 bytes, with the header still claiming the full length.
  writeText(cut, std::string(good.begin(), good.begin() + 4000));
  static std::atomic<int> failures;
  // The static is initialised once per process, so it is set back by hand in case the test is
  // repeated.
  failures = 0;
  c->emu_loadState(cut.c_str(), [](bool ok, void*) { failures += !ok; });
  c->emu_loadState((dir + "/none.state").c_str(), [](bool ok, void*) { failures += !ok; });
  EXPECT_EQ(failures.load(), 2);
  EXPECT_EQ(c->hash(), hash);
  // Without a loaded game nothing loads.
  c->emu_UnloadRom();
  EXPECT_NE(c->emu_LoadStateBuff(const_cast<unsigned char*>(good.data()), size), 0);
}

// Feeds 400 damaged inputs, 100 of each kind, to the four ways of loading. The fixed seed makes a
// failure repeatable.
TEST_F(TestCore, RandomAndTruncatedStatesNeverCrash) {
  load("{\"stateSize\": 6000}");
  run(*c, 3, 5);
  int size = 0;
  unsigned char* p = c->emu_SaveStateBuff(&size);
  const std::vector<unsigned char> good(p, p + size);
  std::mt19937 rng(1234);
  std::vector<unsigned char> slot(EMU_MAX_STATE_SIZE);
  int accepted = 0;
  for (int i = 0; i < 400; ++i) {
    std::vector<unsigned char> v;
    switch (i % 4) {
      case 0:  // truncated
        // The remainder is at most one less than the size, so the copy is at least one byte short
        // and can be empty.
        v.assign(good.begin(), good.begin() + rng() % good.size());
        break;
      case 1:  // a few bytes flipped
        v = good;
        // The mask runs from 1 to 255; a mask of 0 would leave the byte as it was.
        for (int k = 0; k < 3; ++k) v[rng() % v.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
        break;
      case 2:  // random bytes behind a valid-looking magic and length
        v.resize(rng() % 9000);
        for (auto& b : v) b = static_cast<unsigned char>(rng());
        if (v.size() >= 8) {
          memcpy(v.data(), TESTCORE_STATE_MAGIC, 4);
          uint32_t len = rng() % 12000;
          memcpy(v.data() + 4, &len, 4);
        }
        break;
      default:  // pure noise
        v.resize(rng() % 300);
        for (auto& b : v) b = static_cast<unsigned char>(rng());
    }
    accepted += c->emu_LoadStateBuff(v.data(), static_cast<int>(v.size())) == 0;
    accepted += c->emu_LoadStateBuff_FileData(v.data(), static_cast<int>(v.size())) == 0;
    // The _NC load is given no length and reads on past the short input. Zeros there could
    // complete a truncated state whose missing end was only padding, and turn it back into a valid
    // one.
    std::fill(slot.begin(), slot.end(), static_cast<unsigned char>(1 + rng() % 255));  // never the zero padding
    std::copy(v.begin(), v.end(), slot.begin());
    accepted += c->emu_LoadStateBuff_NC(slot.data(), i) == 0;
    std::string f = dir + "/fuzz.state";
    writeText(f, std::string(v.begin(), v.end()));
    // The outcome is not counted because no completion is passed; this call only has to survive
    // the file.
    c->emu_loadState(f.c_str(), nullptr);
  }
  EXPECT_EQ(accepted, 0);
  // The undamaged state must still load after all the rejected ones.
  ASSERT_EQ(c->emu_LoadStateBuff(const_cast<unsigned char*>(good.data()), size), 0);
}

// Flips one byte at a time in a saved state and expects each load to be refused. The small state
// is checked byte by byte, the large one at every 61st position to limit the work.
TEST_F(TestCore, EveryCorruptedByteOfTheCoveredRangeIsRejected) {
  // An odd size leaves a partial last word; the large state is mostly zero padding.
  struct Case {
    int stateSize;
    size_t stride;  // every byte, or a sample of them
  } cases[] = {{6001, 1}, {65536, 61}};
  for (const auto& k : cases) {
    c->reset();
    load("{\"stateSize\": " + std::to_string(k.stateSize) + "}");
    run(*c, 4, 3);
    // Forty cells spaced 977 addresses apart put sparse data into the state, so not only the fixed
    // part and padding are covered.
    for (int a = 0; a < 40; ++a) c->emu_WriteRam(0x300000 + 977 * a, static_cast<char>(a + 1));
    c->emu_WriteRam(0x0300, 9);
    int size = 0;
    unsigned char* p = c->emu_SaveStateBuff(&size);
    ASSERT_EQ(size, k.stateSize);
    const std::vector<unsigned char> good(p, p + size);
    run(*c, 2, 4);
    const unsigned long long hash = c->hash();
    std::vector<size_t> at;
    // Starts behind the four magic bytes and leaves out the header bytes from offset 12 on, where
    // the checksum is.
    for (size_t i = 4; i < good.size(); i += k.stride)
      if (i < 12 || i >= TESTCORE_STATE_HEADER) at.push_back(i);
    // A stride of 61 can step over the end of the state, so the last eight bytes are added. With
    // stride 1 they are simply tested twice.
    for (size_t i = good.size() - 8; i < good.size(); ++i) at.push_back(i);
    std::vector<unsigned char> v = good;
    for (size_t i : at) {
      // The result lies between 1 and 255, so the byte does change: offset 4 gives 148 % 255 + 1 =
      // 149.
      const auto flip = static_cast<unsigned char>(i * 37 % 255 + 1);
      v[i] ^= flip;
      ASSERT_NE(c->emu_LoadStateBuff(v.data(), size), 0) << k.stateSize << " byte " << i;
      // The same XOR restores the byte, so one byte at most is wrong at a time and v equals the
      // good state after the loop.
      v[i] ^= flip;
    }
    EXPECT_EQ(c->hash(), hash);
    ASSERT_EQ(c->emu_LoadStateBuff(v.data(), size), 0);
  }
}

// Saving must write all 20000 bytes, padding included. If it skipped some, the buffers filled with
// 0xA5 and with 0 would differ there. Saving again after a load must also give the same bytes.
TEST_F(TestCore, SavesAreTheSameBytesWhateverTheBufferHeld) {
  load("{\"stateSize\": 20000}");
  run(*c, 6, 8);
  // Cells written in no particular order come back from a load.
  std::mt19937 rng(77);
  std::vector<std::pair<int, int>> cells;
  // Addresses run from 0x1000 to 0xFFEFFF and values from 1 to 200. The cell at 0xFFFFF0, written
  // later, is therefore certain not to be in the state.
  for (int i = 0; i < 300; ++i) cells.emplace_back(0x1000 + static_cast<int>(rng() % 0xFFE000), 1 + i % 200);
  for (const auto& cell : cells) c->emu_WriteRam(cell.first, static_cast<char>(cell.second));
  std::vector<unsigned char> dirty(EMU_MAX_STATE_SIZE, 0xA5), clean(EMU_MAX_STATE_SIZE, 0);
  const int frame = c->frame();
  ASSERT_EQ(c->emu_SaveStateBuff_NC(dirty.data(), EMU_MAX_STATE_SIZE), frame);
  ASSERT_EQ(c->emu_SaveStateBuff_NC(clean.data(), EMU_MAX_STATE_SIZE), frame);
  int size = 0;
  unsigned char* owned = c->emu_SaveStateBuff(&size);
  ASSERT_EQ(size, 20000);
  EXPECT_TRUE(std::equal(owned, owned + size, dirty.begin()));
  EXPECT_TRUE(std::equal(owned, owned + size, clean.begin()));

  std::vector<int> expected(cells.size());
  // Read back from the core instead of taken from the list, because an address drawn twice holds
  // the later value.
  for (size_t i = 0; i < cells.size(); ++i) expected[i] = c->emu_ReadRam(cells[i].first);
  for (const auto& cell : cells) c->emu_WriteRam(cell.first, 0);
  c->emu_WriteRam(0xFFFFF0, 1);  // a cell the state does not have
  run(*c, 3, 9);
  ASSERT_EQ(c->emu_LoadStateBuff_NC(dirty.data(), frame), 0);
  for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(c->emu_ReadRam(cells[i].first), expected[i]) << i;
  // A load has to remove cells that the state does not contain, not just write those it does.
  EXPECT_EQ(c->emu_ReadRam(0xFFFFF0), 0);
  std::vector<unsigned char> again(EMU_MAX_STATE_SIZE, 0x5A);
  ASSERT_EQ(c->emu_SaveStateBuff_NC(again.data(), EMU_MAX_STATE_SIZE), frame);
  EXPECT_TRUE(std::equal(again.begin(), again.begin() + size, clean.begin()));
}

// --- completions and faults -------------------------------------------------------

struct Completions {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<bool, long long>> calls;  // ok, thread
  bool userWasNull = true;
  void add(bool ok, void* user) {
    std::lock_guard<std::mutex> l(m);
    calls.emplace_back(ok, static_cast<long long>(syscall(SYS_gettid)));
    // Once a call brings a non-null user pointer, the flag stays false.
    userWasNull = userWasNull && user == nullptr;
    cv.notify_all();
  }
  // The predicate is tested before waiting, so completions that arrived earlier count too. Returns
  // false if n calls have not come within ms.
  bool waitFor(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return calls.size() >= n; });
  }
};
// The callback gets no pointer of the test's own, so a test sets this before passing onDone. The
// object is a local and has to outlive any pending completion.
Completions* gDone = nullptr;
void onDone(bool ok, void* user) { gDone->add(ok, user); }

TEST_F(TestCore, DelayedCompletionsRunOnACoreThread) {
  Completions done;
  gDone = &done;
  load("{\"completionDelayMs\": 30}");
  run(*c, 4, 1);
  const unsigned long long hash = c->hash();
  std::string state = dir + "/slot.0", shot = dir + "/shot.png";
  c->emu_saveState(state.c_str(), onDone);
  c->emu_SaveScreenshot(shot.c_str(), 0, 0, onDone);
  // Both files must be finished before the machine runs on and the saved state is loaded again.
  ASSERT_TRUE(done.waitFor(2));
  run(*c, 4, 2);
  c->emu_loadState(state.c_str(), onDone);
  ASSERT_TRUE(done.waitFor(3));
  // Once the core is idle no callback can still be adding entries, so done.calls is read below
  // without the lock.
  ASSERT_EQ(c->waitIdle(2000), 1);
  const long long me = syscall(SYS_gettid);
  for (const auto& call : done.calls) {
    EXPECT_TRUE(call.first);
    EXPECT_NE(call.second, me);
  }
  EXPECT_TRUE(done.userWasNull);
  EXPECT_EQ(c->hash(), hash);
  // A delayed load leaves its own journal entry when the work really takes place.
  EXPECT_EQ(c->countOf("emu_loadState_async"), 1);
  // Without a completion the work is done before the call returns.
  c->emu_saveState((dir + "/sync").c_str(), nullptr);
  EXPECT_TRUE(fs::exists(dir + "/sync"));
}

// Separates what a save reports from what it wrote: "truncate" and "corrupt" report success but
// leave a file that does not load, while "noCallback" writes a good file and stays silent.
TEST_F(TestCore, SaveFaults) {
  struct Case {
    const char* fault;
    bool fileWritten;
    int callbacks;
    bool reported;
    bool loadsBack;
  } cases[] = {
      {"none", true, 1, true, true},       {"fail", false, 1, false, false},
      {"truncate", true, 1, true, false},  {"corrupt", true, 1, true, false},
      {"noCallback", true, 0, false, true},
  };
  for (const auto& k : cases) {
    Completions done;
    gDone = &done;
    load(std::string("{\"saveFault\": \"") + k.fault + "\", \"saveFaultCount\": 1}");
    run(*c, 3, 1);
    std::string path = dir + "/" + k.fault + ".state";
    c->emu_saveState(path.c_str(), onDone);
    EXPECT_EQ(fs::exists(path), k.fileWritten) << k.fault;
    // No delay is scripted, so the completions have run on this thread by now and the vector can
    // be read directly.
    ASSERT_EQ(static_cast<int>(done.calls.size()), k.callbacks) << k.fault;
    if (k.callbacks) {
      EXPECT_EQ(done.calls[0].first, k.reported) << k.fault;
    }
    if (k.fileWritten) {
      std::string bytes = readText(path);
      EXPECT_EQ(c->emu_LoadStateBuff_FileData(reinterpret_cast<unsigned char*>(&bytes[0]),
                                              static_cast<int>(bytes.size())) == 0,
                k.loadsBack)
          << k.fault;
    }
    // The count is used up: the next save is sound.
    c->emu_saveState(path.c_str(), onDone);
    // One more call than the faulty save made: for "noCallback" that is 0 + 1.
    ASSERT_EQ(static_cast<int>(done.calls.size()), k.callbacks + 1) << k.fault;
    EXPECT_TRUE(done.calls.back().first) << k.fault;
  }
  // Saving to memory obeys the same fault. Without a count here, the test lifts it by setting the
  // key to "none".
  load("{\"saveFault\": \"fail\"}");
  int size = 1;
  EXPECT_EQ(c->emu_SaveStateBuff(&size), nullptr);
  EXPECT_EQ(size, 0);
  // The value is parsed as JSON, so a string needs quotes of its own inside the C string.
  ASSERT_EQ(c->set("saveFault", "\"none\""), 0);
  EXPECT_NE(c->emu_SaveStateBuff(&size), nullptr);
  ASSERT_EQ(c->set("loadFault", "\"fail\""), 0);
  std::vector<unsigned char> slot(EMU_MAX_STATE_SIZE);
  // The saved state is good, so the failure expected below comes from the scripted load fault.
  c->emu_SaveStateBuff_NC(slot.data(), EMU_MAX_STATE_SIZE);
  EXPECT_NE(c->emu_LoadStateBuff_NC(slot.data(), 0), 0);
}

// --- cheats -----------------------------------------------------------------------

TEST_F(TestCore, CheatCodesAreChecked) {
  load("{}");
  // Accepted codes are one to six hex digits, a colon and one or two hex digits, optionally after
  // a known prefix and exactly one space. Thus "a:1" passes, while seven address digits, three
  // value digits and blanks at either end fail.
  struct Case {
    const char* code;
    int ok;
  } cases[] = {
      {"0200:63", 1},           {"FF1290:FF", 1},       {"a:1", 1},           {"gameshark_v3 0200:01", 1},
      {"direct_v1 108500:7F", 1}, {"", 0},              {"0200", 0},          {"0200:", 0},
      {":12", 0},               {"1234567:00", 0},      {"0200:123", 0},      {"02G0:12", 0},
      {"gameshark_v3  0200:01", 0}, {"unknown_v9 0200:01", 0}, {" 0200:01", 0}, {"0200:01 ", 0},
  };
  for (const auto& k : cases) EXPECT_EQ(c->emu_CheckCheatCode(k.code), k.ok) << k.code;
  EXPECT_EQ(c->emu_CheckCheatCode(nullptr), 0);
}

TEST_F(TestCore, EnabledCheatsWriteEveryFrame) {
  // Each inner list is one cheat and its position the option, with an empty option 0. Cheat 0 with
  // option 2 therefore writes 0x22 to 0x0300.
  load(R"({"cheats": [["", "0300:11", "0300:22"], ["", "100000:05"]]})");
  c->emu_enableCheatByValue("gameshark_v3 0210:63", 1);
  c->emu_enableCheatByValue("bogus", 1);
  c->emu_CheatEnable(0, 2);   // scripted table: option 2
  // The table has two rows, so cheat 5 has no entry and its option 3 appears at offset 5 of the
  // cheat area.
  c->emu_CheatEnable(5, 3);   // no table entry: cheat area
  for (int f = 0; f < 3; ++f) {
    // Both cells are cleared first, so the values read after the loop were written again in that
    // frame.
    c->emu_WriteRam(0x0210, 0);
    c->emu_WriteRam(0x0300, 0);
    c->emu_CoreLoop(1, 1);
    EXPECT_EQ(c->emu_ReadRam(0x0210), 0x63);
    EXPECT_EQ(c->emu_ReadRam(0x0300), 0x22);
    EXPECT_EQ(c->emu_ReadRam(TESTCORE_RAM_CHEAT_AREA + 5), 3);
  }
  // Only the accepted code given by value is counted: neither "bogus" nor the two cheats switched
  // on by index add to it.
  EXPECT_EQ(c->emu_ReadRam(TESTCORE_RAM_CHEATS), 1);
  c->emu_enableCheatByValue("gameshark_v3 0210:63", 0);
  // Option 0 switches the cheat off, so the cleared cell stays 0 in the next frame.
  c->emu_CheatEnable(0, 0);
  c->emu_WriteRam(0x0210, 0);
  c->emu_WriteRam(0x0300, 0);
  c->emu_CoreLoop(1, 1);
  EXPECT_EQ(c->emu_ReadRam(0x0210), 0);
  EXPECT_EQ(c->emu_ReadRam(0x0300), 0);
  EXPECT_EQ(c->emu_ReadRam(TESTCORE_RAM_CHEATS), 0);
}

// --- audio and vibration ------------------------------------------------------------

struct AudioLog {
  std::mutex m;
  std::vector<std::string> events;
  std::vector<std::vector<unsigned char>> blocks;
  bool createResult = true;
};
AudioLog* gAudio = nullptr;

TEST_F(TestCore, AudioAndVibrationCallbacks) {
  AudioLog log;
  gAudio = &log;
  auto ev = [](const std::string& e) {
    std::lock_guard<std::mutex> l(gAudio->m);
    gAudio->events.push_back(e);
  };
  // The callbacks may not capture anything, so they reach the logging lambda through this static
  // pointer.
  static void (*evp)(const std::string&);
  evp = ev;
  // Registered before the load, because loading is what makes the core call create and start.
  c->setAudioCallBack(
      [](int rate, int ch, int bits) {
        evp("create " + std::to_string(rate) + "," + std::to_string(ch) + "," + std::to_string(bits));
        return gAudio->createResult;
      },
      [](void* data, int size) {
        evp("play");
        std::lock_guard<std::mutex> l(gAudio->m);
        auto* b = static_cast<unsigned char*>(data);
        gAudio->blocks.emplace_back(b, b + size);
      },
      [] { evp("start"); }, [] { evp("pause"); });
  c->emu_setVibrateCallBack([](int a, int b) { evp("vibrate " + std::to_string(a) + "," + std::to_string(b)); });
  load(R"({"vibrate": [{"frame": 2, "a": 100, "b": 1}, {"frame": 4, "a": 7, "b": 2}]})");
  ASSERT_GE(log.events.size(), 2u);
  EXPECT_EQ(log.events[0], "create 44100,2,16");
  EXPECT_EQ(log.events[1], "start");
  c->emu_setButton(0, 0);
  c->emu_CoreLoop(1, 1);
  c->emu_setButton(0, 0x30);
  for (int i = 0; i < 4; ++i) c->emu_CoreLoop(0, 1);
  std::vector<std::string> tail(log.events.begin() + 2, log.events.end());
  // Five frames give five blocks, also those run with render 0. The vibrations of frames 2 and 4
  // follow the block of their frame.
  EXPECT_EQ(tail, (std::vector<std::string>{"play", "play", "vibrate 100,1", "play", "play", "vibrate 7,2", "play"}));
  ASSERT_EQ(log.blocks.size(), 5u);
  for (const auto& b : log.blocks) {
    EXPECT_LE(b.size(), 8192u);
    // Two channels of 16 bits make 4 bytes per sample pair, so a block must not end in the middle
    // of one.
    EXPECT_EQ(b.size() % 4, 0u);
    EXPECT_GT(b.size(), 0u);
  }
  EXPECT_NE(log.blocks[0], log.blocks[1]) << "the keys change the sound";

  c->emu_setPause(1);
  c->emu_setPause(0);
  EXPECT_EQ(log.events[log.events.size() - 2], "pause");
  EXPECT_EQ(log.events.back(), "start");
  c->emu_SetSoundEnable(0);
  size_t blocks = log.blocks.size();
  c->emu_CoreLoop(1, 1);
  EXPECT_EQ(log.blocks.size(), blocks);
  c->emu_SetSoundEnable(1);
  ASSERT_EQ(c->set("audioBytes", "8192"), 0);
  c->emu_CoreLoop(1, 1);
  EXPECT_EQ(log.blocks.back().size(), 8192u);
  // The list names frame 20 only and the next loop is frame 8, so no block may come.
  ASSERT_EQ(c->set("audioFrames", "[20]"), 0);
  blocks = log.blocks.size();
  c->emu_CoreLoop(1, 1);
  EXPECT_EQ(log.blocks.size(), blocks);

  // A refused create means no blocks.
  log.createResult = false;
  load("{}");
  blocks = log.blocks.size();
  c->emu_CoreLoop(1, 1);
  EXPECT_EQ(log.blocks.size(), blocks);
  gAudio = nullptr;
}

// --- the rest of the surface ----------------------------------------------------------

TEST_F(TestCore, SettingsTableIsTyped) {
  // The type number decides how the storage is read: 1 as a byte, 2 as a 32-bit integer, 3 as a
  // float. Type 4 has no value here but is still reported.
  load(R"({"settings": {"b": {"type": 1, "value": true}, "i": {"type": 2, "value": -5},
                        "f": {"type": 3, "value": 0.5}, "odd": {"type": 4}}})");
  EXPECT_EQ(c->emu_getConfigDataType("b"), 1);
  EXPECT_EQ(c->emu_getConfigDataType("i"), 2);
  EXPECT_EQ(c->emu_getConfigDataType("f"), 3);
  EXPECT_EQ(c->emu_getConfigDataType("odd"), 4);
  EXPECT_EQ(c->emu_getConfigDataType("none"), 0);
  EXPECT_EQ(c->emu_getConfigDataType(nullptr), 0);
  EXPECT_EQ(c->emu_getConfigDataPtr("none"), nullptr);
  auto* b = static_cast<unsigned char*>(c->emu_getConfigDataPtr("b"));
  auto* i = static_cast<int32_t*>(c->emu_getConfigDataPtr("i"));
  auto* f = static_cast<float*>(c->emu_getConfigDataPtr("f"));
  ASSERT_TRUE(b && i && f);
  EXPECT_EQ(*b, 1);
  EXPECT_EQ(*i, -5);
  EXPECT_EQ(*f, 0.5f);
  *i = 77;  // the library writes through the pointer
  // Setting "settings" replaces the whole table: "b" disappears, and "i" takes the value 3 over
  // the 77 written through the pointer. Its address must not change, because callers hold on to
  // it.
  ASSERT_EQ(c->set("settings", R"({"i": {"type": 2, "value": 3}})"), 0);
  EXPECT_EQ(c->emu_getConfigDataPtr("i"), i) << "storage stays put";
  EXPECT_EQ(*i, 3);
  EXPECT_EQ(c->emu_getConfigDataType("b"), 0);
  EXPECT_EQ(c->emu_getConfigDataPtr("b"), nullptr);
}

TEST_F(TestCore, KeepFramePatternCycles) {
  // Each emu_process call returns the next item and starts over after the last, so the seventh
  // call gives the first item again.
  load("{\"keepFrame\": [1, 1, 0]}");
  std::vector<int> got;
  for (int i = 0; i < 7; ++i) got.push_back(c->emu_process());
  EXPECT_EQ(got, (std::vector<int>{1, 1, 0, 1, 1, 0, 1}));
  ASSERT_EQ(c->set("keepFrame", "0"), 0);
  EXPECT_EQ(c->emu_process(), 0);
  // Each of these three calls must be refused: an empty list, an unknown key and broken JSON.
  EXPECT_EQ(c->set("keepFrame", "[]"), -1);
  EXPECT_EQ(c->set("noSuchKey", "1"), -1);
  EXPECT_EQ(c->set("keepFrame", "[1,"), -1);
  // With a null key the text is a whole script object, so one call can change several keys.
  EXPECT_EQ(c->set(nullptr, "{\"keepFrame\": [5], \"rotation\": 3}"), 0);
  EXPECT_EQ(c->emu_process(), 5);
  EXPECT_EQ(c->emu_NeedRotVideo(), 3);
}

TEST_F(TestCore, DisksRestartAndBios) {
  load("{\"disks\": 2}");
  const unsigned long long start = c->hash();
  EXPECT_EQ(c->emu_getDisk(), 2);
  EXPECT_EQ(c->emu_setDisk(1), 1);
  EXPECT_EQ(c->emu_getCurDiskIndex(), 1);
  // Two disks have the indexes 0 and 1. A refused change returns -1 and leaves disk 1 in place.
  EXPECT_EQ(c->emu_setDisk(2), -1);
  EXPECT_EQ(c->emu_setDisk(-1), -1);
  EXPECT_EQ(c->emu_getCurDiskIndex(), 1);
  run(*c, 10, 4);
  c->emu_restart();
  EXPECT_EQ(c->frame(), 0);
  // A restart leads back to the hash seen right after loading, while the restart count in RAM goes
  // on growing.
  EXPECT_EQ(c->hash(), start);
  EXPECT_EQ(c->ram(TESTCORE_RAM_RESTARTS, 2), 1u);
  run(*c, 3, 4);
  c->emu_ResetEnterSonyBIOS();
  EXPECT_EQ(c->frame(), 0);
  EXPECT_EQ(c->ram(TESTCORE_RAM_RESTARTS, 2), 2u);
  // Entering the BIOS counts as a restart too: the restart count is 2 while the BIOS count is 1.
  EXPECT_EQ(c->ram(TESTCORE_RAM_BIOS, 2), 1u);

  c->emu_setDisplayMode(2);
  c->emu_setFrameSkipping(3);
  c->emu_setFireBtnNum(6);
  c->emu_setPause(1);
  c->emu_EnableIpsPatch(1);
  EXPECT_EQ(c->emu_ReadRam(TESTCORE_RAM_DISPLAY), 2);
  EXPECT_EQ(c->emu_ReadRam(TESTCORE_RAM_FRAMESKIP), 3);
  EXPECT_EQ(c->emu_ReadRam(TESTCORE_RAM_FIREBTN), 6);
  EXPECT_EQ(c->emu_ReadRam(TESTCORE_RAM_PAUSED), 1);
  EXPECT_EQ(c->emu_ReadRam(TESTCORE_RAM_IPS), 1);
  c->emu_setNetIp("10.0.0.1", "me", static_cast<short>(7000));
  c->emu_setIPPort("10.0.0.2", 7001);
  char args[128];
  ASSERT_GE(c->last("emu_setNetIp", args, sizeof args), 0);
  // The journal puts strings in quotes and leaves numbers plain.
  EXPECT_STREQ(args, "\"10.0.0.1\",\"me\",7000");
  ASSERT_GE(c->last("emu_setIPPort", args, sizeof args), 0);
  EXPECT_STREQ(args, "\"10.0.0.2\",7001");
}

TEST_F(TestCore, TextOutputsStayInsideTheirBuffers) {
  load("{\"romInfo\": \"a fairly long rom information text\", \"romText\": \"hello\"}");
  char buf[64];
  // The filler shows any write beyond the given size. A limit of 8 allows seven characters and the
  // terminator, so buf[8] must still be 'x'.
  memset(buf, 'x', sizeof buf);
  c->emu_GetRomInfo(buf, 8);
  EXPECT_STREQ(buf, "a fairl");
  EXPECT_EQ(buf[8], 'x');
  c->emu_GetRomInfo(buf, 0);
  c->emu_GetRomInfo(nullptr, 10);
  memset(buf, 'x', sizeof buf);
  c->emu_GetRomText(buf, 3, 0);
  EXPECT_STREQ(buf, "he");
  char path[] = "/p/one.ips";
  c->emu_IpsInit(1);
  c->emu_AddIpsPatch(path);
  memset(buf, 'x', sizeof buf);
  // This entry takes no buffer size, so the description has to stay within 31 characters and a
  // terminator.
  c->emu_GetIpsPatchDesc(buf);
  EXPECT_STREQ(buf, "ips 1");
  EXPECT_LE(strlen(buf), 31u);
}

TEST_F(TestCore, ScreenshotIsAPngOfThePicture) {
  load("{}");
  c->emu_setButton(0, 0xFFFF);
  c->emu_CoreLoop(1, 1);
  const int w = c->emu_GetVideoWidth(), h = c->emu_GetVideoHeight();
  // Kept so that the decoded file can be compared with the frame it was taken from.
  std::vector<unsigned short> pic(c->emu_GetVideoData(), c->emu_GetVideoData() + w * h);
  Completions done;
  gDone = &done;
  struct Shot {
    // A width and height of 0 ask for the picture's own size. The last path lies in a missing
    // directory and must report failure through the completion.
    std::string path;
    int w, h;
    bool ok;
  } shots[] = {{dir + "/a.png", 0, 0, true}, {dir + "/b.png", 160, 90, true}, {dir + "/no/such/c.png", 0, 0, false}};
  for (const auto& s : shots) {
    size_t before = done.calls.size();
    c->emu_SaveScreenshot(s.path.c_str(), s.w, s.h, onDone);
    ASSERT_EQ(done.calls.size(), before + 1);
    EXPECT_EQ(done.calls.back().first, s.ok) << s.path;
    if (!s.ok) continue;
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, s.path.c_str())) << s.path;
    img.format = PNG_FORMAT_RGB;
    // The size macro depends on the pixel format, so the format has to be set before this line.
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(static_cast<int>(img.width), s.w ? s.w : w);
    EXPECT_EQ(static_cast<int>(img.height), s.h ? s.h : h);
    // Only the unscaled shot can be compared pixel by pixel; for the scaled one the size is
    // checked.
    if (s.w == 0) {
      int wrong = 0;
      for (int i = 0; i < w * h; ++i) {
        unsigned short px = pic[i];
        // The 5 and 6 bit channels are stretched to 0..255 by integer division: a red of 31
        // becomes 255 and 16 becomes 131. Mismatches are summed so that a bad picture gives one
        // failure instead of thousands.
        wrong += rgb[3 * i] != ((px >> 11) & 31) * 255 / 31 || rgb[3 * i + 1] != ((px >> 5) & 63) * 255 / 63 ||
                 rgb[3 * i + 2] != (px & 31) * 255 / 31;
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace

// The engine's draw service, as the core finds it through the dynamic loader.
namespace {
std::atomic<int> gDraws{0};
std::atomic<int> gDrawW{0}, gDrawH{0};
// A copy of the pixels, so tests can compare it after the draw call has returned.
std::vector<unsigned short> gDrawn;  // the last picture handed over
}  // namespace
// The core looks this function up by name at run time, so it needs an unmangled name and default
// visibility. A null picture updates the size but does not count as a draw.
extern "C" __attribute__((visibility("default"))) void pf_fb_draw_rgb565(const unsigned short* px, int w, int h) {
  if (px) gDraws++;
  gDrawW = w;
  gDrawH = h;
  if (px && w > 0 && h > 0) gDrawn.assign(px, px + static_cast<size_t>(w) * h);
}

namespace {

TEST_F(TestCore, RenderPathDrawsThroughTheEngine) {
  load("{}");
  // The counter is global and may hold draws from earlier tests.
  gDraws = 0;
  c->emu_render(100, 50);
  c->emu_coreVideoData();
  // emu_render and emu_coreVideoData draw once each, and the picture handed over has the core's
  // 384 by 224 whatever size was asked for.
  EXPECT_EQ(gDraws.load(), 2);
  EXPECT_EQ(gDrawW.load(), 384);
  EXPECT_EQ(gDrawH.load(), 224);
  char args[32];
  ASSERT_GE(c->last("emu_render", args, sizeof args), 0);
  EXPECT_STREQ(args, "100,50");
}

// After a load, the picture must be that of the loaded machine, through whichever path it is
// fetched first.
TEST_F(TestCore, ALoadShowsTheLoadedMachinesPicture) {
  load("{}");
  const int n = c->emu_GetVideoWidth() * c->emu_GetVideoHeight();
  for (int p = 0; p < 4; ++p) c->emu_setButton(p, 0x10 << p);
  run(*c, 3, 5);
  for (int p = 0; p < 4; ++p) c->emu_setButton(p, 0x10 << p);  // the key bars are drawn from the inputs
  c->emu_CoreLoop(1, 1);
  const std::vector<unsigned short> saved(c->emu_GetVideoData(), c->emu_GetVideoData() + n);
  std::vector<unsigned char> slot(EMU_MAX_STATE_SIZE);
  ASSERT_GE(c->emu_SaveStateBuff_NC(slot.data(), EMU_MAX_STATE_SIZE), 0);
  run(*c, 5, 6);
  for (int p = 0; p < 4; ++p) c->emu_setButton(p, 0x10 << p);
  c->emu_CoreLoop(1, 1);
  const std::vector<unsigned short> later(c->emu_GetVideoData(), c->emu_GetVideoData() + n);
  // If both pictures were equal, the comparisons below could not tell a loaded picture from a
  // stale one.
  ASSERT_NE(later, saved);

  struct Way {
    const char* what;
    std::function<std::vector<unsigned short>()> look;
  } ways[] = {
      {"video data", [&] { return std::vector<unsigned short>(c->emu_GetVideoData(), c->emu_GetVideoData() + n); }},
      {"render path", [&] {
         // Emptied first, so the result can only come from this draw and not from an earlier one.
         gDrawn.clear();
         c->emu_render(0, 0);
         return gDrawn;
       }},
      {"render path, then video data", [&] {
         // Drawing twice before reading checks that the render path leaves the loaded picture
         // unchanged for emu_GetVideoData.
         c->emu_coreVideoData();
         c->emu_coreVideoData();
         return std::vector<unsigned short>(c->emu_GetVideoData(), c->emu_GetVideoData() + n);
       }},
  };
  for (const auto& way : ways) {
    // Puts a different picture on screen before each load, so every way starts from a stale one.
    c->emu_CoreLoop(1, 1);
    ASSERT_EQ(c->emu_LoadStateBuff_NC(slot.data(), 0), 0);
    c->emu_CoreLoop(0, 1);  // an undrawn frame keeps the loaded picture
    EXPECT_EQ(way.look(), saved) << way.what;
  }
  // A drawn frame after a load paints its own picture, also on the render path.
  ASSERT_EQ(c->emu_LoadStateBuff_NC(slot.data(), 0), 0);
  c->emu_CoreLoop(1, 1);
  const std::vector<unsigned short> next(c->emu_GetVideoData(), c->emu_GetVideoData() + n);
  EXPECT_NE(next, saved);
  gDrawn.clear();
  c->emu_render(0, 0);
  EXPECT_EQ(gDrawn, next);
}

// --- observation --------------------------------------------------------------------

TEST_F(TestCore, JournalRecordsNameArgumentsThreadAndFrame) {
  load("{}");
  // Loading leaves entries of its own; clearing them makes index 0 the first call below.
  c->journalClear();
  c->emu_setButton(2, 0x81);
  c->emu_CoreLoop(1, 1);
  long long worker = 0;
  std::thread t([&] {
    worker = syscall(SYS_gettid);
    c->emu_setButton(1, 3);
  });
  t.join();
  // Joining the thread first makes its entry the third, after the two calls made here.
  ASSERT_EQ(c->journalCount(), 3);
  char name[64], args[64];
  long long tid = 0;
  int frame = -1;
  ASSERT_EQ(c->journalGet(0, name, sizeof name, args, sizeof args, &tid, &frame), 0);
  EXPECT_STREQ(name, "emu_setButton");
  EXPECT_STREQ(args, "2,0x81");
  EXPECT_EQ(tid, static_cast<long long>(syscall(SYS_gettid)));
  // An entry carries the frame counter at the time of the call: 0 before the loop, 1 for the call
  // made by the worker after it.
  EXPECT_EQ(frame, 0);
  ASSERT_EQ(c->journalGet(2, name, sizeof name, args, sizeof args, &tid, &frame), 0);
  EXPECT_EQ(tid, worker);
  EXPECT_EQ(frame, 1);
  EXPECT_EQ(c->journalGet(3, name, sizeof name, args, sizeof args, &tid, &frame), -1);
  // A bad index must be refused before any of the null outputs is written.
  EXPECT_EQ(c->journalGet(-1, nullptr, 0, nullptr, 0, nullptr, nullptr), -1);
  c->journalClear();
  EXPECT_EQ(c->journalCount(), 0);
}

TEST_F(TestCore, OverlapsAreCountedOnlyWhenCallsMeet) {
  // A large picture keeps the core inside a frame for longer, which makes it likelier that the
  // other thread's call meets it.
  load("{\"width\": 1024, \"height\": 1024}");  // long frames
  std::mutex order;
  // Starts a thread that saves states until stop is set. With serialise it takes the same mutex as
  // the frame loop, so the two calls cannot meet. The flag is held by reference, so the thread
  // must be joined before the flag goes out of scope.
  auto hammer = [&](bool serialise, std::atomic<bool>& stop) {
    std::thread t([&order, &stop, serialise, this] {
      while (!stop) {
        std::unique_lock<std::mutex> l(order, std::defer_lock);
        if (serialise) l.lock();
        int size;
        c->emu_SaveStateBuff(&size);
      }
    });
    return t;
  };
  {
    std::atomic<bool> stop{false};
    std::thread t = hammer(true, stop);
    for (int i = 0; i < 50; ++i) {
      std::lock_guard<std::mutex> l(order);
      c->emu_CoreLoop(1, 1);
    }
    stop = true;
    t.join();
    // The serialised part has to come first: the count is not reset between the two, so overlaps
    // from the second would show up here.
    EXPECT_EQ(c->overlaps(), 0);
  }
  {
    std::atomic<bool> stop{false};
    std::thread t = hammer(false, stop);
    // Whether calls meet is a matter of timing, so frames run until the first overlap is seen, for
    // ten seconds at most.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c->overlaps() == 0 && std::chrono::steady_clock::now() < deadline) c->emu_CoreLoop(1, 1);
    stop = true;
    t.join();
    EXPECT_GT(c->overlaps(), 0);
    EXPECT_GT(c->countOf("overlap"), 0);
  }
}

TEST_F(TestCore, FrameHashesCanBeLookedUpAfterRerun) {
  load("{}");
  run(*c, 10, 8);
  int found = 0;
  const unsigned long long five = c->frameHash(5, &found);
  EXPECT_EQ(found, 1);
  // Ten frames have run, so frame 11 has no hash and found must be set back to 0.
  c->frameHash(11, &found);
  EXPECT_EQ(found, 0);
  // With the counter at 4 the next loop is frame 5 again, this time with other keys.
  c->emu_setFrame(4);
  c->emu_setButton(0, 0x7777);
  c->emu_CoreLoop(0, 0);
  EXPECT_NE(c->frameHash(5, &found), five) << "a re-run frame replaces its hash";
}

}  // namespace
