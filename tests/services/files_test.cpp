#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "android/alog.h"
#include "engine/files.h"
#include "testdir.h"

using pf::Files;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { Files::reset(); }
  void TearDown() override { Files::reset(); }
  void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(Files::writeText(path, text)) << path;
  }
  TempDir dir;
};

TEST_F(FilesTest, FullPathOrder) {
  // root/: a.txt b.txt ; root/res/: a.txt c.txt ; root/hd/: c.txt ; /abs elsewhere
  ASSERT_TRUE(Files::mkdirs(dir / "res"));
  ASSERT_TRUE(Files::mkdirs(dir / "hd/sub"));
  put(dir / "a.txt", "root-a");
  put(dir / "b.txt", "root-b");
  put(dir / "res/a.txt", "res-a");
  put(dir / "res/c.txt", "res-c");
  put(dir / "hd/c.txt", "hd-c");
  put(dir / "hd/sub/d.txt", "hd-d");
  Files::setResourceRoot(dir.path);
  Files::addSearchPath("res");        // relative: under the root
  Files::addSearchPath("hd", true);   // in front
  EXPECT_EQ(Files::searchPaths(), (std::vector<std::string>{dir / "hd/", dir / "res/"}));

  struct Case {
    std::string name, want;
  } cases[] = {
      {"a.txt", dir / "res/a.txt"},         // search path beats the root
      {"b.txt", dir / "b.txt"},             // only at the root
      {"c.txt", dir / "hd/c.txt"},          // front search path first
      {"sub/d.txt", dir / "hd/sub/d.txt"},  // names with folders
      {"sub", dir / "hd/sub"},              // folders resolve too
      {"missing.txt", ""},
      {"", ""},
      {"/no/such/abs.txt", "/no/such/abs.txt"},  // absolute: as given, even when missing
  };
  for (const auto& c : cases) EXPECT_EQ(Files::fullPath(c.name), c.want) << c.name;

  // Re-adding moves a path instead of doubling it; an absolute search path stays absolute.
  Files::addSearchPath("res", true);
  Files::addSearchPath(dir / "hd/sub");
  EXPECT_EQ(Files::searchPaths(), (std::vector<std::string>{dir / "res/", dir / "hd/", dir / "hd/sub/"}));
  EXPECT_EQ(Files::fullPath("c.txt"), dir / "res/c.txt");
  EXPECT_EQ(Files::fullPath("d.txt"), dir / "hd/sub/d.txt");
  EXPECT_EQ(Files::readText("c.txt"), "res-c");  // reads resolve relative names
  EXPECT_TRUE(Files::exists("d.txt"));
  EXPECT_FALSE(Files::exists("sub"));  // a folder is not a file
  EXPECT_TRUE(Files::isDir("sub"));
}

TEST_F(FilesTest, WritablePathAndSystemLibDirAreKeptAsGiven) {
  Files::setWritablePath("/data/user/x");
  EXPECT_EQ(Files::writablePath(), "/data/user/x");
  EXPECT_EQ(Files::systemLibDir(), "/system/lib/");
  Files::setSystemLibDir(dir.path);
  EXPECT_EQ(Files::systemLibDir(), dir.path);
  Files::reset();
  EXPECT_EQ(Files::systemLibDir(), "/system/lib/");
  EXPECT_EQ(Files::writablePath(), "");
}

TEST_F(FilesTest, ReadMissingAndEmpty) {
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_FALSE(Files::readBytes(dir / "nope", &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(Files::readText(dir / "nope"), "");
  EXPECT_FALSE(Files::readBytes(dir.path, &bytes));  // a folder reads as missing
  put(dir / "empty", "");
  EXPECT_TRUE(Files::readBytes(dir / "empty", &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(Files::fileSize(dir / "empty"), 0);
  EXPECT_EQ(Files::fileSize(dir / "nope"), -1);
}

TEST_F(FilesTest, WriteIsAtomicAndLeavesNoTemporaries) {
  std::string binary("a\0b\xff", 4);
  put(dir / "f.bin", binary);
  EXPECT_EQ(Files::readText(dir / "f.bin"), binary);
  put(dir / "f.bin", "second");
  EXPECT_EQ(Files::readText(dir / "f.bin"), "second");
  EXPECT_EQ(Files::list(dir.path), std::vector<std::string>{"f.bin"});
  // Missing folder: clean failure, a log line, nothing created.
  pf::LogTap tap;
  EXPECT_FALSE(Files::writeText(dir / "no/such/f.bin", "x"));
  EXPECT_EQ(tap.count("pf"), 1);
  EXPECT_FALSE(Files::writeText(dir.path, "x"));  // a folder name is not a file name
}

TEST_F(FilesTest, ReadersNeverSeeATornFile) {
  const std::string a(200000, 'a'), b(300000, 'b');
  put(dir / "t", a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) Files::writeText(dir / "t", (i % 2) ? a : b);
    stop = true;
  });
  int reads = 0;
  while (!stop || reads == 0) {
    std::string got = Files::readText(dir / "t");
    ASSERT_TRUE(got == a || got == b) << "size " << got.size();
    ++reads;
  }
  writer.join();
}

TEST_F(FilesTest, MkdirsRemoveRename) {
  EXPECT_TRUE(Files::mkdirs(dir / "x/y/z"));
  EXPECT_TRUE(Files::mkdirs(dir / "x/y/z/"));  // exists already: still true
  EXPECT_TRUE(Files::isDir(dir / "x/y/z"));
  put(dir / "x/y/z/f", "1");
  put(dir / "x/g", "2");
  EXPECT_FALSE(Files::mkdirs(dir / "x/g/h"));  // a file in the way

  EXPECT_TRUE(Files::rename(dir / "x/g", dir / "x/y/g2"));
  EXPECT_FALSE(Files::exists(dir / "x/g"));
  EXPECT_EQ(Files::readText(dir / "x/y/g2"), "2");
  EXPECT_FALSE(Files::rename(dir / "x/none", dir / "x/other"));

  EXPECT_FALSE(Files::remove(dir / "x/y"));  // remove takes files only
  EXPECT_TRUE(Files::remove(dir / "x/y/g2"));
  EXPECT_FALSE(Files::remove(dir / "x/y/g2"));

  pf::LogTap tap;
  EXPECT_FALSE(Files::removeDir(dir / "x"));  // refused: no trailing '/'
  EXPECT_TRUE(tap.find("pf", "trailing"));
  EXPECT_TRUE(Files::isDir(dir / "x"));
  EXPECT_FALSE(Files::removeDir("/"));
  EXPECT_TRUE(Files::removeDir(dir / "x/"));
  EXPECT_FALSE(Files::isDir(dir / "x"));
  EXPECT_FALSE(Files::removeDir(dir / "x/"));  // already gone
}

TEST_F(FilesTest, RemoveDirDoesNotFollowSymlinks) {
  ASSERT_TRUE(Files::mkdirs(dir / "keep"));
  put(dir / "keep/precious", "p");
  ASSERT_TRUE(Files::mkdirs(dir / "gone"));
  ASSERT_EQ(symlink((dir / "keep").c_str(), (dir / "gone/link").c_str()), 0);
  EXPECT_TRUE(Files::removeDir(dir / "gone/"));
  EXPECT_EQ(Files::readText(dir / "keep/precious"), "p");
}

}  // namespace
