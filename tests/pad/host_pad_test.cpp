// A touch on a pad key through the whole host: the same run three times (no input, a scripted touch on
// key A, the same key word set directly), compared through the test core's per-frame hash journal. The
// touch reaches the core, no later than one frame after the word set directly.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "host_child.h"

namespace {

std::map<int, std::string> journal(const std::string& path) {
  std::map<int, std::string> frames;
  std::istringstream in(hosttest::readFile(path));
  int frame;
  std::string hash;
  while (in >> frame >> hash) frames[frame] = hash;
  return frames;
}

// The first frame where b differs from a (or is missing); -1 when they agree on every frame of a.
int firstDifference(const std::map<int, std::string>& a, const std::map<int, std::string>& b) {
  for (const auto& kv : a) {
    auto it = b.find(kv.first);
    if (it == b.end() || it->second != kv.second) return kv.first;
  }
  return -1;
}

TEST(PadThroughTheHost, ATouchOnKeyAReachesTheCoreWithTheKeyWord) {
  hosttest::TempDir dir;
  // Key A of the FBA pad's scene file sits at (1048, 120); the stick is elsewhere.
  const std::string head = "until frames 30 within 20000\n";
  const std::pair<const char*, std::string> runs[] = {
      {"none", head + "+5 log press\n+30 log release\n+25 end\n"},
      {"touch", head + "+5 touch down 1 1048 120\n+30 touch up 1 1048 120\n+25 end\n"},
      {"word", head + "+5 pad 0x10\n+30 pad 0\n+25 end\n"},
  };
  std::map<std::string, std::map<int, std::string>> got;
  for (const auto& r : runs) {
    SCOPED_TRACE(r.first);
    std::string script = dir.path + "/" + r.first + ".txt";
    std::string journalPath = dir.path + "/" + r.first + ".journal";
    hosttest::writeFile(script, r.second);
    setenv("TESTCORE_JOURNAL", journalPath.c_str(), 1);
    hosttest::HostRun run = hosttest::runHost({"--script", script, "--out", dir.path + "/" + r.first}, 60000);
    unsetenv("TESTCORE_JOURNAL");
    ASSERT_EQ(run.code, 0) << run.output;
    got[r.first] = journal(journalPath);
    ASSERT_GT(got[r.first].size(), 60u);
  }
  const int byTouch = firstDifference(got["none"], got["touch"]);
  const int byWord = firstDifference(got["none"], got["word"]);
  ASSERT_GE(byWord, 0) << "the key word never reached the core";
  ASSERT_GE(byTouch, 0) << "the touch never reached the core";
  std::printf("[ pad ] key word in the core from frame %d, the touch from frame %d\n", byWord, byTouch);
  EXPECT_GE(byTouch - byWord, 0);
  EXPECT_LE(byTouch - byWord, 1);
}

}  // namespace
