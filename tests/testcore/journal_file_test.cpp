// TESTCORE_JOURNAL is read when a copy of the core is loaded, so this test loads a copy of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core_api.h"

namespace fs = std::filesystem;

namespace {

// Reads a decimal frame number and a hexadecimal hash from each line, in file order with repeats
// kept: "6 1f" becomes {6, 31}. Lines without both fields are skipped.
std::vector<std::pair<int, unsigned long long>> readLines(const std::string& path) {
  std::vector<std::pair<int, unsigned long long>> lines;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    int frame;
    std::string hex;
    if (s >> frame >> hex) lines.emplace_back(frame, std::stoull(hex, nullptr, 16));
  }
  return lines;
}

TEST(TestCoreJournalFile, LastLineForAFrameWinsAndExitCompacts) {
  char tmpl[] = "/tmp/testcore_jf_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string copy = dir + "/libgbc.so", journal = dir + "/frames.txt", rom = dir + "/r.json";
  fs::copy_file(corePath("full", "libgbc.so"), copy);
  std::ofstream(rom) << "{}";
  // The variable has to be set while openCore loads the copy, and is removed right after so that
  // later loads in this process do not write to the same file.
  setenv("TESTCORE_JOURNAL", journal.c_str(), 1);
  CoreApi& c = openCore(copy);
  unsetenv("TESTCORE_JOURNAL");
  ASSERT_TRUE(c.ok());
  c.emu_Init(1, 1, "", "");
  ASSERT_EQ(c.emu_LoadRom(rom.c_str(), ""), 0);
  EXPECT_EQ(c.emu_GetVideoWidth(), 160);

  for (int i = 0; i < 10; ++i) {
    c.emu_setButton(0, i);
    c.emu_CoreLoop(1, 1);
  }
  // The next loop is frame 6 again, so frames 6 to 10 run twice and the file should hold 10 + 5 =
  // 15 lines.
  c.emu_setFrame(5);
  for (int i = 0; i < 5; ++i) {
    c.emu_setButton(0, 100 + i);  // the re-run takes other inputs
    c.emu_CoreLoop(0, 0);
  }
  std::map<int, unsigned long long> expect;
  for (int f = 1; f <= 10; ++f) {
    int found = 0;
    expect[f] = c.frameHash(f, &found);
    ASSERT_EQ(found, 1);
  }

  // Read before emu_Exit, so it also checks that lines reach the file while the core is running.
  auto live = readLines(journal);
  ASSERT_EQ(live.size(), 15u);
  std::map<int, unsigned long long> lastWins;
  for (const auto& l : live) lastWins[l.first] = l.second;
  EXPECT_EQ(lastWins, expect);
  // Index 5 is the sixth line, frame 6 of the first run with key value 5; the re-run used 100.
  EXPECT_NE(live[5].second, expect[6]) << "the first run of frame 6 differs from its re-run";

  // Exit rewrites the file to one line per frame in ascending order, holding the hash of the last
  // run.
  c.emu_Exit();
  auto compact = readLines(journal);
  ASSERT_EQ(compact.size(), 10u);
  for (int f = 1; f <= 10; ++f) {
    EXPECT_EQ(compact[f - 1].first, f);
    EXPECT_EQ(compact[f - 1].second, expect[f]);
  }
  c.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
