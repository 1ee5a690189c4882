// Every generated file under res/ is what its generator writes now: each picture generator and the scene
// writers run into a temporary folder, and what they write must equal the committed file byte for byte (a
// generator changed without its output, or output that depends on the run, shows here).
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../common/procs.h"
#include "engine/files.h"

namespace {

struct Temp {
  std::string path;
  Temp() {
    char tmpl[] = "/tmp/mirelgenXXXXXX";
    const char* p = mkdtemp(tmpl);
    path = p ? p : "";
  }
  ~Temp() {
    if (!path.empty()) pf::Files::removeDir(path + "/");
  }
};

// Every regular file below dir, as paths relative to it.
void listFiles(const std::string& dir, const std::string& rel, std::vector<std::string>* out) {
  DIR* d = opendir((dir + "/" + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (stat((dir + "/" + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) listFiles(dir, r, out);
    else if (S_ISREG(st.st_mode)) out->push_back(r);
  }
  closedir(d);
  std::sort(out->begin(), out->end());
}

// Runs args to its end (at most 120 s); its output when it failed.
std::string run(const std::vector<std::string>& args) {
  tproc::Child c;
  if (!c.start(args)) return "cannot start " + args[0];
  bool ended = tproc::waitAll({&c}, tproc::nowMs() + 120000);
  if (!ended) return args[0] + " did not end:\n" + c.text;
  if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0) return args[0] + " failed:\n" + c.text;
  return "";
}

// The files of written (relative to their folder) that differ from or are missing in the committed res/.
std::vector<std::string> differing(const std::string& written, const std::vector<std::string>& files) {
  std::vector<std::string> bad;
  for (const std::string& f : files) {
    std::string mine = tproc::readFile(written + "/" + f);
    std::string committed = tproc::readFile(std::string(MIREL_RES_DIR) + "/" + f);
    if (committed.empty() || mine != committed) bad.push_back(f);
  }
  return bad;
}

std::string join(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += "\n  " + n;
  return s;
}

struct Generator {
  const char* name;
  const char* path;
};

void PrintTo(const Generator& g, std::ostream* os) { *os << g.name; }

class PictureGenerators : public ::testing::TestWithParam<Generator> {};

TEST_P(PictureGenerators, WriteTheCommittedPictures) {
  Temp out;
  ASSERT_FALSE(out.path.empty());
  ASSERT_EQ(run({GetParam().path, out.path}), "");
  std::vector<std::string> files;
  listFiles(out.path, "", &files);
  ASSERT_FALSE(files.empty());
  std::vector<std::string> bad = differing(out.path, files);
  EXPECT_TRUE(bad.empty()) << bad.size() << " of " << files.size()
                           << " files differ from res/ (run the generator into res/ and commit):" << join(bad);
}

INSTANTIATE_TEST_SUITE_P(All, PictureGenerators,
                         ::testing::Values(Generator{"ui", UI_MKRES}, Generator{"pad", PAD_MKRES},
                                           Generator{"room_overlay", ROOM_OVERLAY_MKRES},
                                           Generator{"roompanels", ROOMPANELS_MKRES}, Generator{"side", SIDE_MKRES}),
                         [](const ::testing::TestParamInfo<Generator>& i) { return std::string(i.param.name); });

// The scene writers edit files in place (keys in the configuration, groups added to another writer's
// scenes), so they run in a copy of scripts/ and res/; run one after another in name order, they must leave
// res/ as it is.
TEST(SceneWriters, WriteTheCommittedSceneFiles) {
  if (system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  Temp tree;
  ASSERT_FALSE(tree.path.empty());
  const std::string src = MIREL_SOURCE_DIR;
  ASSERT_EQ(run({"/bin/cp", "-r", src + "/scripts", src + "/res", tree.path}), "");
  std::vector<std::string> scripts;
  listFiles(tree.path + "/scripts", "", &scripts);
  int ran = 0;
  for (const std::string& s : scripts) {
    if (s.size() < 10 || s.compare(s.size() - 10, 10, "_scenes.py") != 0) continue;
    ASSERT_EQ(run({"/usr/bin/env", "python3", tree.path + "/scripts/" + s}), "");
    ++ran;
  }
  ASSERT_GT(ran, 0);
  std::vector<std::string> files, committed;
  listFiles(tree.path + "/res", "", &files);
  listFiles(MIREL_RES_DIR, "", &committed);
  EXPECT_EQ(files, committed) << "the writers add or remove files";
  std::vector<std::string> bad = differing(tree.path + "/res", files);
  EXPECT_TRUE(bad.empty()) << "files differ from res/ (run the writers and commit):" << join(bad);
}

}  // namespace
