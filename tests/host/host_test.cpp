// The desktop host as a user runs it: a ROM and a core plug-in of their own (the test core copied
// under another folder and file name), scripted events, and the bad inputs a user meets (no plug-in,
// a plug-in without the entry points, a ROM that does not load, an output folder that cannot be
// written). Every child is bounded by a deadline and killed past it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_child.h"

namespace {

using hosttest::HostRun;
using hosttest::field;
using hosttest::readFile;
using hosttest::runHost;
using hosttest::TempDir;

// A user's set-up: the FC core as "libnes.so" in a folder of their own, and a ROM named after a game.
struct UserFiles {
  TempDir dir;
  std::string libDir, rom;
  UserFiles() {
    libDir = dir.path + "/my cores";
    mkdir(libDir.c_str(), 0755);
    mkdir((dir.path + "/games").c_str(), 0755);
    EXPECT_TRUE(hosttest::copy(std::string(MIREL_CORE_DIR) + "/full/libnes.so", libDir + "/libnes.so"));
    rom = dir.path + "/games/Contra";
    EXPECT_TRUE(hosttest::copy(std::string(MIREL_RES_DIR) + "/roms/demo.rom.json", rom + ".zip"));
  }
  std::vector<std::string> values() const {
    return {"--value", "gameMode=FC", "--value", "romPath=" + rom, "--value", "libPath=" + libDir};
  }
};

TEST(HostSession, PlaysTheGivenRomOnTheGivenPlugInWithAScript) {
  UserFiles u;
  std::string out = u.dir.path + "/out";
  std::string script = u.dir.path + "/play.txt";
  hosttest::writeFile(script,
                      "until elem Emulator within 20000\n"
                      "pad 0x8\n"
                      "+30 pad 0\n"
                      "save 1\n"
                      "until saved within 10000\n"
                      "+5 load 1\n"
                      "until loaded within 10000\n"
                      "touch down 1 200 200 2 900 300\n"
                      "+1 touch move 1 210 200 2 890 300\n"
                      "+1 touch up 1 210 200 2 890 300\n"
                      "tap Emulator\n"
                      "dialog 2\n"
                      "cheat 0030:05\n"
                      "+2 shot play.png\n"
                      "dump\n"
                      "# the dialog pauses the game until it is closed\n"
                      "tap Button_Cancel\n");
  std::vector<std::string> args = u.values();
  for (const char* a : {"--frames", "400", "--script"}) args.push_back(a);
  args.push_back(script);
  args.push_back("--out");
  args.push_back(out);
  HostRun r = runHost(args, 60000);
  ASSERT_EQ(r.code, 0) << r.output;
  std::string sum = readFile(out + "/summary.json");
  EXPECT_EQ(field(sum, "result"), "ok");
  EXPECT_EQ(field(sum, "gameMode"), "FC");
  EXPECT_EQ(field(sum, "plugin"), u.libDir + "/libnes.so");
  EXPECT_GE(atoi(field(sum, "runnerFrames").c_str()), 400);
  EXPECT_GT(atof(field(sum, "rate").c_str()), 0);
  EXPECT_GE(atoi(field(sum, "startupMs").c_str()), 0);
  // The save is named after the ROM, with its thumbnail.
  EXPECT_NE(sum.find("\"op\": \"save\", \"slot\": 1, \"result\": \"ok\""), std::string::npos) << sum;
  EXPECT_NE(sum.find("\"op\": \"load\", \"slot\": 1, \"result\": \"ok\""), std::string::npos) << sum;
  EXPECT_GT(hosttest::fileSize(out + "/ugc/Contra.1"), 0);
  EXPECT_GT(hosttest::fileSize(out + "/ugc/Contra.1.png"), 0);
  EXPECT_EQ(hosttest::fileSize(out + "/ugc/demo.1"), -1);
  // Headless: one picture drawn, for the screenshot; the tree dump names the game scene's screen.
  EXPECT_EQ(field(sum, "drawnFrames"), "1");
  EXPECT_GT(hosttest::fileSize(out + "/play.png"), 1000);
  EXPECT_NE(readFile(out + "/tree.json").find("\"name\": \"Emulator\""), std::string::npos);
  // The core really ran on the FC plug-in: its log names the copied file.
  EXPECT_NE(readFile(out + "/log.txt").find(u.libDir + "/libnes.so"), std::string::npos);
}

TEST(HostSession, RealTimeRunIsPacedToTheWallClock) {
  UserFiles u;
  std::string out = u.dir.path + "/out";
  std::vector<std::string> args = u.values();
  for (const char* a : {"--seconds", "2", "--shot-every", "5", "--out"}) args.push_back(a);
  args.push_back(out);
  HostRun r = runHost(args, 60000);
  ASSERT_EQ(r.code, 0) << r.output;
  std::string sum = readFile(out + "/summary.json");
  EXPECT_EQ(field(sum, "clock"), "paced");
  // Played at 60 frames a second of wall time (a free-running runner plays hundreds or thousands); the
  // frame count depends on how late a slow sanitizer-built UI frame sees the two seconds end.
  EXPECT_GT(atoi(field(sum, "runnerFrames").c_str()), 0);
  double rate = atof(field(sum, "rate").c_str());
  EXPECT_GT(rate, 0);
  EXPECT_LE(rate, 66);
  EXPECT_GT(hosttest::fileSize(out + "/frame_000005.png"), 0);
}

// Each bad input: its message on stderr, the summary's reason, a non-zero exit code.
TEST(HostSession, BadInputsSayWhyAndFail) {
  UserFiles u;
  TempDir d;
  std::string empty = d.path + "/no cores";
  mkdir(empty.c_str(), 0755);
  std::string broken = d.path + "/broken";
  mkdir(broken.c_str(), 0755);
  // A shared library that is not a core.
  std::string notCore;
  for (const char* c : {"/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1"})
    if (hosttest::fileSize(c) > 0) notCore = c;
  ASSERT_FALSE(notCore.empty());
  ASSERT_TRUE(hosttest::copy(notCore, broken + "/libnes.so"));
  std::string blocker = d.path + "/a file";
  hosttest::writeFile(blocker, "x");
  // A ROM whose saves fail, and a script that waits for one.
  std::string romText = readFile(std::string(MIREL_RES_DIR) + "/roms/demo.rom.json");
  romText.insert(romText.find('{') + 1, "\"saveFault\": \"fail\",");
  mkdir((d.path + "/games").c_str(), 0755);
  hosttest::writeFile(d.path + "/games/NoSave.zip", romText);
  std::string saveScript = d.path + "/save.txt";
  hosttest::writeFile(saveScript, "until elem Emulator within 20000\nsave 1\nuntil saved within 20000\n");
  std::string badScript = d.path + "/bad.txt";
  hosttest::writeFile(badScript, "until elem NoSuchPanel within 300\n+1 shot never.png\n");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string message;  // on stderr and in the summary's reason
  } cases[] = {
      {"missing plug-in",
       {"--value", "gameMode=FC", "--value", "romPath=" + u.rom, "--value", "libPath=" + empty},
       d.path + "/o1",
       "no core plug-in at " + empty + "/libnes.so"},
      {"plug-in without entry points",
       {"--value", "gameMode=FC", "--value", "romPath=" + u.rom, "--value", "libPath=" + broken},
       d.path + "/o2",
       "lacks emu_Init, emu_LoadRom, emu_CoreLoop"},
      {"ROM that does not load",
       {"--value", "gameMode=FC", "--value", "romPath=" + d.path + "/games/Missing", "--value",
        "libPath=" + u.libDir},
       d.path + "/o3",
       "did not load (result -1)"},
      {"unwritable output folder", u.values(), blocker + "/out", "cannot write to the output folder"},
      {"failed until", u.values(), d.path + "/o5", "\\\"elem NoSuchPanel\\\" not met"},
      {"failed save",
       {"--value", "gameMode=FC", "--value", "romPath=" + d.path + "/games/NoSave", "--value", "libPath=" + u.libDir,
        "--script", saveScript},
       d.path + "/o6",
       "script line 3 (until): the save failed"},
  };
  cases[4].args.push_back("--script");
  cases[4].args.push_back(badScript);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    for (const char* a : {"--frames", "300", "--out"}) args.push_back(a);
    args.push_back(c.out);
    HostRun r = runHost(args, 60000);
    EXPECT_EQ(r.code, 1) << r.output;
    std::string unescaped = c.message;
    for (size_t at; (at = unescaped.find("\\\"")) != std::string::npos;) unescaped.replace(at, 2, "\"");
    EXPECT_NE(r.err.find(unescaped), std::string::npos) << r.err;
    // Without a folder the summary comes on stdout.
    std::string sum = hosttest::fileSize(c.out + "/summary.json") > 0 ? readFile(c.out + "/summary.json") : r.out;
    EXPECT_EQ(field(sum, "result"), "failed") << sum;
    EXPECT_NE(sum.find(c.message), std::string::npos) << sum;
  }
}

TEST(HostScript, LinesThatDoNotParseStopTheRunBeforeItStarts) {
  TempDir d;
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"10 jump\n", "bad.txt:1: unknown command \"jump\""},
      {"# fine\n5 pad 0x10\ntouch down 1 2\n", "bad.txt:3: touch down needs ID X Y for each finger"},
      {"until elem\n", "bad.txt:1: until needs"},
      {"until log x within soon\n", "bad.txt:1: bad bound \"soon\""},
      {"-4 pad 1\n", "bad.txt:1: negative frame"},
      {"shot ../../etc/x.png\n", "bad.txt:1: shot names a file inside --out"},
      {"save\n", "bad.txt:1: save needs a slot number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string path = d.path + "/bad.txt";
    hosttest::writeFile(path, c.text);
    HostRun r = runHost({"--frames", "10", "--script", path, "--out", d.path + "/o"}, 30000);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
}

}  // namespace
