// The loader fuzz bodies on their seed corpora (tests/fuzz/corpus/<target>/), plus every prefix and
// a few flipped bytes of each seed: the same checks the libFuzzer targets make, in the plain build.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/loop.h"
#include "loader_bodies.h"
#include "session_env.h"

namespace {

// Reads each seed whole and in binary mode. Names starting with a dot are skipped, which covers
// "." and ".." too. A folder that cannot be opened gives an empty list, which the caller reports
// as a failure.
std::vector<std::string> seeds(const std::string& target) {
  std::vector<std::string> out;
  std::string dir = std::string(MIREL_TEST_DATA) + "/fuzz/corpus/" + target;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    out.push_back(ss.str());
  }
  closedir(d);
  return out;
}

TEST(LoaderCorpus, EveryBodyTakesItsSeedsTheirPrefixesAndFlippedBytes) {
  // The launch_json body writes into the session singleton, so the session is reset before the run
  // and again after it.
  st::resetSession();
  struct Target {
    const char* name;
    int (*body)(const uint8_t*, size_t);
  } targets[] = {{"picture", FuzzPicture},        {"archive", FuzzArchive}, {"descrambler", FuzzDescrambler},
                 {"scene", FuzzScene},            {"launch_json", FuzzLaunchJson}, {"prefs", FuzzPrefs}};
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> in = seeds(t.name);
    ASSERT_FALSE(in.empty()) << "no seed corpus";
    for (const std::string& s : in) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
      t.body(p, s.size());
      // The step grows with the seed to keep the runs near 64 at most: below 64 bytes every prefix
      // is tried, while 640 bytes give a step of 11 and 59 prefixes. The first prefix is empty
      // input.
      for (size_t n = 0; n < s.size(); n += 1 + s.size() / 64) t.body(p, n);
      std::string flipped = s;
      for (size_t i = 0; i < flipped.size(); i += 1 + flipped.size() / 16) {
        // Flips add up, since earlier ones are not undone: a 160-byte seed has 15 changed bytes by
        // its last run. XOR with a nonzero value always changes the byte, as '{' becomes '!'.
        flipped[i] = char(flipped[i] ^ 0x5A);
        t.body(reinterpret_cast<const uint8_t*>(flipped.data()), flipped.size());
      }
    }
  }
  st::resetSession();
}

}  // namespace
