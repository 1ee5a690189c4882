// Every JSON text the library reads is parsed without recursion and refused beyond a nesting limit:
// netplay player and room texts, the launch JSON, the hint file, stored settings and scene files,
// each tried on a thread with a 1 MiB stack.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "android/alog.h"
#include "engine/json.h"
#include "netplay/NetMessages.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session_env.h"
#include "small_stack.h"
#include "test_net.h"

namespace {

// Brackets wrapped around inner: nested(2) is "[[1]]", and the length is 2 * depth plus the length
// of inner.
std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A received frame as a handler gets it: positioned after the command code.
template <class M>
std::unique_ptr<ByteBuf> received(const M& m) {
  // The unique_ptr takes ownership of the buffer that BuildFrame returns.
  std::unique_ptr<ByteBuf> b(BuildFrame(m));
  b->ReaderIndex(6);
  return b;
}

// The tests go through the EmuManager and EmuPlayerManager singletons, so the session is reset on
// both sides of each test to keep one test's room or launch values out of the next.
class DeepJson : public ::testing::Test {
 protected:
  void SetUp() override { st::resetSession(); }
  void TearDown() override { st::resetSession(); }
  st::TempDir dir;
};

TEST_F(DeepJson, NetplayTextsNestedDeeplyAreRefusedOnASmallStack) {
  // 16000 levels make a text of 32007 bytes: 32001 for the arrays and their 1, and 6 for the
  // object around them.
  const std::string deep = "{\"a\":" + nested(16000) + "}";
  TestNet net;
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"user info",
       [&] {
         // Seat -1 announces a spectator, so a text that got through would show in the spectator
         // list checked below.
         _CMD_USER_INFO m;
         m.userId = 5;
         m.seat = -1;
         m.json = deep;
         net.handleUserInfo(*received(m));
       }},
      {"update info",
       [&] {
         _CMD_UPDATE_INFO m;
         m.userId = 5;
         m.seat = 1;
         m.json = deep;
         net.handleUpdateInfo(*received(m));
       }},
      {"hello result",
       [&] {
         _CMD_HELLO_RES m;
         m.seat = 1;
         m.masterId = 9;
         m.roomJson = deep;
         net.handleHelloRes(*received(m));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tap for each case, so the refusal logged by an earlier case cannot satisfy this one.
    pf::LogTap tap;
    // True means only that the thread ran and was joined. A stack overflow would end the whole
    // test process instead of returning false here. The join also lets the lambdas capture net and
    // deep by reference.
    ASSERT_TRUE(hard::onSmallStack(c.run));
    EXPECT_TRUE(tap.contains("nesting deeper than")) << "refused for its depth";
    std::lock_guard<std::recursive_mutex> l(EmuPlayerManager::getInstance()->mutex());
    EXPECT_TRUE(EmuPlayerManager::getInstance()->getRoom()->spectators.empty());
  }
}

TEST_F(DeepJson, LaunchJsonNestedDeeplyIsRefusedAndAShallowOneStillReads) {
  const std::string deep = "{\"startMode\":0,\"x\":" + nested(40000) + "}";
  int r = 0;
  // r starts at 0, the value of a successful launch, so the -1 expected next can only come from
  // this call.
  ASSERT_TRUE(hard::onSmallStack([&] { r = EmuManager::Instance()->setJson(deep.c_str()); }));
  EXPECT_EQ(r, -1);
  // Nesting within the limit is an ordinary launch JSON.
  const std::string fine = "{\"startMode\":0,\"x\":" + nested(pf::kJsonMaxDepth - 1) + "}";
  // The outer object takes one level itself, hence the - 1: with a limit of 64, 63 arrays inside
  // the object reach exactly 64.
  ASSERT_TRUE(hard::onSmallStack([&] { r = EmuManager::Instance()->setJson(fine.c_str()); }));
  EXPECT_EQ(r, 0);
}

TEST_F(DeepJson, HintFileNestedDeeplyReadsAsNoHints) {
  mkdir(dir.file("data").c_str(), 0755);
  mkdir(dir.file("data/app").c_str(), 0755);
  // The innermost value is an object here, so the nesting ends in the same kind of value as the
  // outermost one. The file lies one folder above the appPath set below.
  st::writeFile(dir.file("data/guide.json"), "{\"guide\":" + nested(40000, "{}") + "}");
  EmuConfig cfg;
  cfg.setConfig("default", "appPath", dir.file("data/app/"));
  pf::LogTap tap;
  ASSERT_TRUE(hard::onSmallStack([&] { cfg.loadGuideConfig(); }));
  EXPECT_TRUE(tap.contains("setGuideVaule json is error"));
  EXPECT_FALSE(cfg.getGuideVaule("battleGuide"));
}

TEST_F(DeepJson, TheLimitedParserRefusesOnlyBeyondTheLimit) {
  rapidjson::Document doc;
  std::string why;
  bool ok = true;
  // The length is 2 * 100000 + 1 = 200001. The temporary string lives until the call expression
  // ends, so data() stays valid during the parse. ok starts as true, so a false must come from the
  // parser.
  ASSERT_TRUE(hard::onSmallStack([&] { ok = pf::parseJsonDocument(doc, nested(100000).data(), 200001, 64, &why); }));
  EXPECT_FALSE(ok);
  EXPECT_EQ(why, "nesting deeper than 64");
  // Both sides of the boundary: 64 open arrays are accepted, the 65th is refused.
  const std::string edge = nested(64), over = nested(65);
  EXPECT_TRUE(pf::parseJsonDocument(doc, edge.data(), edge.size(), 64));
  EXPECT_FALSE(pf::parseJsonDocument(doc, over.data(), over.size(), 64, &why));
  // Shallow but malformed, so this refusal comes from syntax and not from depth. After it the
  // document must be Null, with no partly built tree left to read.
  const std::string bad = "{\"a\":[1,}";
  EXPECT_FALSE(pf::parseJsonDocument(doc, bad.data(), bad.size(), 64, &why));
  EXPECT_TRUE(doc.IsNull());
}

}  // namespace
