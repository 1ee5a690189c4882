/*
 * Exercises the free file helpers that copy side files between folders, copy single files, read
 * and write whole files, and rename or move them. The tests build small trees in their own
 * TempDir, call a helper, then check its result and what is left on disk, so a forgotten temporary
 * file shows up in a directory listing. Where log text matters, a pf::LogTap is created before the
 * calls whose messages are checked.
 */
#include <android/alog.h>

#include <cstdlib>

#include "session/INICache.h"
#include "test_util.h"

using testutil::TempDir;

namespace {
// Spelled as escaped bytes so that the comparison does not depend on the encoding of this source
// file.
const char kMissingGbk[] = "\xb4\xed\xce\xf3\xa3\xba";  // start of the GBK missing-file line
}

// The last extension decides: "a.iso.txt" is copied and "a.iso" is not, while a name without a dot
// such as "README" is copied too. "game.ISO" is refused like "a.iso", yet "cheat.Zip" passes where
// "game.zip" does not, so the match cannot be replaced by a plain lower-case comparison.
TEST(CopyNeedsFile, CopiesSideFilesButNotImagesAndKeepsExistingTargets) {
  TempDir dir;
  const std::string rom = dir / "rom", ugc = dir / "ugc";
  testutil::makeDir(rom);
  testutil::makeDir(ugc);
  testutil::makeDir(rom + "/sub");
  // This file must turn up neither under ugc/sub nor flattened into ugc, because the copy does not
  // descend into folders.
  testutil::writeFile(rom + "/sub/inner.sav", "inner");
  struct Case {
    const char* name;
    bool copied;
  };
  const Case cases[] = {
      {"game.sav", true},  {"README", true},    {"cheat.Zip", true}, {"skill_table.json", true},
      {"game.zip", false}, {"game.ISO", false}, {"game.cue", false}, {"a.bin", false},
      {"a.iso", false},    {"a.wsc", false},    {"a.ws", false},     {"a.pbp", false},
      {"a.mdf", false},    {"a.img", false},    {"a.nds", false},    {"a.iso.txt", true},
  };
  for (const auto& c : cases) testutil::writeFile(rom + "/" + c.name, std::string("data of ") + c.name);
  testutil::writeFile(ugc + "/README", "user edited");
  copyNeedsFile(rom + "/", ugc + "/");  // one trailing slash each is ignored
  for (const auto& c : cases) {
    // README already has other contents in ugc, so the source comparison below would fail; it is
    // checked after the loop.
    if (std::string(c.name) == "README") continue;
    EXPECT_EQ(testutil::exists(ugc + "/" + c.name), c.copied) << c.name;
    if (c.copied) {
      EXPECT_EQ(testutil::readFile(ugc + "/" + c.name), std::string("data of ") + c.name);
    }
  }
  EXPECT_EQ(testutil::readFile(ugc + "/README"), "user edited");  // existing target kept
  EXPECT_FALSE(testutil::exists(ugc + "/sub"));
  EXPECT_FALSE(testutil::exists(ugc + "/inner.sav"));

  // A second run copies nothing: a changed complete target stays as it is.
  testutil::writeFile(ugc + "/game.sav", "newer save of the user, longer than the side file");
  // The changed target is longer than its 16-byte source "data of game.sav", so it cannot pass for
  // a cut-short copy.
  copyNeedsFile(rom, ugc);
  EXPECT_EQ(testutil::readFile(ugc + "/game.sav"), "newer save of the user, longer than the side file");
  for (const auto& n : testutil::listDir(ugc)) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
}

// Three leftovers are told apart by content: a target that is a strict prefix of its source is
// copied again, a stale .part file does not block the copy and is gone afterwards, and a shorter
// target with different bytes stays.
TEST(CopyNeedsFile, RepairsCutShortCopyAndStalePart) {
  TempDir dir;
  const std::string rom = dir / "rom", ugc = dir / "ugc";
  testutil::makeDir(rom);
  testutil::makeDir(ugc);
  std::string big(200000, '\0');
  // The bytes run 3, 10, 17 and so on, and since 7 is odd all 256 values occur before the pattern
  // repeats. NUL bytes are therefore included, and a chunk written at a slightly wrong offset
  // breaks the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  testutil::writeFile(rom + "/cheat.dat", big);
  testutil::writeFile(ugc + "/cheat.dat", big.substr(0, 70000));  // interrupted earlier copy
  testutil::writeFile(rom + "/other.dat", "complete");
  testutil::writeFile(ugc + "/other.dat.part", "compl");  // left by a killed copy
  testutil::writeFile(rom + "/mine.txt", "abcdef");
  testutil::writeFile(ugc + "/mine.txt", "abX");  // shorter but not a prefix: the user's file
  copyNeedsFile(rom, ugc);
  EXPECT_EQ(testutil::readFile(ugc + "/cheat.dat"), big);
  EXPECT_EQ(testutil::readFile(ugc + "/other.dat"), "complete");
  EXPECT_FALSE(testutil::exists(ugc + "/other.dat.part"));
  EXPECT_EQ(testutil::readFile(ugc + "/mine.txt"), "abX");
}

TEST(CopyNeedsFile, LongPathsAndMissingDirectories) {
  TempDir dir;
  std::string deep = dir.path();
  // Each round adds a slash and 100 letters, so six rounds give 606 characters on top of the
  // temporary path. Folders are made level by level because mkdir creates only the last component.
  for (int i = 0; i < 6; ++i) {
    deep += "/" + std::string(100, static_cast<char>('a' + i));
    testutil::makeDir(deep);
  }
  ASSERT_GT(deep.size(), 600u);
  testutil::makeDir(deep + "/rom");
  testutil::makeDir(deep + "/ugc");
  const std::string name(200, 'n');
  testutil::writeFile(deep + "/rom/" + name, "long");
  copyNeedsFile(deep + "/rom", deep + "/ugc");
  EXPECT_EQ(testutil::readFile(deep + "/ugc/" + name), "long");

  pf::LogTap tap;
  copyNeedsFile(dir / "nope", deep + "/ugc");
  copyNeedsFile(deep + "/rom", dir / "nope");
  // The missing folder is first the source and then the target, so the same message must appear
  // once for each call.
  EXPECT_EQ(tap.count("UIMenuLayer", 6, "cannot open directory: " + (dir / "nope")), 2);
}

TEST(CopyFile, CopiesOrFailsWithoutLeavingParts) {
  TempDir dir;
  testutil::writeFile(dir / "src", "payload");
  EXPECT_EQ(copyFile(dir / "src", dir / "dst"), 1);
  EXPECT_EQ(testutil::readFile(dir / "dst"), "payload");
  // dst still holds the first copy here, which lets the next check show that a missing source
  // leaves it untouched.
  EXPECT_EQ(copyFile(dir / "absent", dir / "dst"), 0);
  EXPECT_EQ(testutil::readFile(dir / "dst"), "payload");  // a failed copy never truncates the target
  EXPECT_EQ(copyFile(dir / "src", dir / "no/dst"), 0);
  EXPECT_EQ(copyFile(dir.path(), dir / "dir_copy"), 0);  // a directory is no source
  // The exact listing proves that no failed call left dir_copy or a temporary file behind.
  EXPECT_EQ(testutil::listDir(dir.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(ReadWriteMem, RoundTripsAndFailsCleanly) {
  TempDir dir;
  // The explicit length 15 is needed because the first byte is a NUL, which would otherwise end
  // the string at once.
  std::string bytes("\x00\x01\xff zero\x00inside", 15);
  EXPECT_EQ(writeMemToFile(bytes.data(), bytes.size(), dir / "blob"), 1);
  // A wrong starting value shows that the call itself sets the length.
  size_t len = 99;
  unsigned char* buf = readFileToMem(dir / "blob", len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), bytes);
  // The buffer belongs to the caller and is released with free, also when the file was empty.
  std::free(buf);

  EXPECT_EQ(writeMemToFile("", 0, dir / "empty"), 1);
  buf = readFileToMem(dir / "empty", len);
  ASSERT_NE(buf, nullptr);  // an empty file is not a failure
  EXPECT_EQ(len, 0u);
  std::free(buf);

  pf::LogTap tap;
  len = 5;
  EXPECT_EQ(readFileToMem(dir / "absent", len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(tap.find("UIMenuLayer", std::string(kMissingGbk) + (dir / "absent")));
  len = 5;
  EXPECT_EQ(readFileToMem(dir.path(), len), nullptr);  // size of a directory is unknown
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(writeMemToFile("x", 1, dir / "blob/inside"), 0);  // parent is a file
  EXPECT_EQ(testutil::listDir(dir.path()), (std::vector<std::string>{"blob", "empty"}));
}

TEST(RenameFiles, RenameAndMoveSubdirectories) {
  TempDir dir;
  testutil::writeFile(dir / "a", "1");
  EXPECT_EQ(renameFile(dir / "a", dir / "b"), 0);
  EXPECT_EQ(testutil::readFile(dir / "b"), "1");
  pf::LogTap tap;
  // The first rename moved "a" away, so this source no longer exists.
  EXPECT_NE(renameFile(dir / "a", dir / "c"), 0);
  EXPECT_TRUE(tap.find("UIMenuLayer", "Fail to rename file " + (dir / "a") + " to " + (dir / "c") +
                                          " !Error code is -1"));

  testutil::makeDir(dir / "from");
  testutil::makeDir(dir / "to");
  testutil::makeDir(dir / "from/SAVEDATA");
  testutil::makeDir(dir / "from/GAME");
  testutil::writeFile(dir / "from/SAVEDATA/x.bin", "s");
  testutil::writeFile(dir / "from/loose.txt", "l");
  // Only folders move: loose.txt stays in the source. Both paths are given with a trailing slash,
  // and the error below repeats the path with it.
  renamePSPFile(dir / "from/", dir / "to/");
  EXPECT_EQ(testutil::listDir(dir / "from"), (std::vector<std::string>{"loose.txt"}));
  EXPECT_EQ(testutil::listDir(dir / "to"), (std::vector<std::string>{"GAME", "SAVEDATA"}));
  EXPECT_EQ(testutil::readFile(dir / "to/SAVEDATA/x.bin"), "s");
  renamePSPFile(dir / "missing/", dir / "to/");
  EXPECT_TRUE(tap.find("UIMenuLayer", "cannot open directory: " + (dir / "missing/")));
}
