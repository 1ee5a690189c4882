#include <gtest/gtest.h>

#include <random>

#include "android/alog.h"
#include "engine/json.h"
#include "engine/pflog.h"
#include "engine/text.h"

namespace {

TEST(Json, ReadsWithDefaultsAndConversions) {
  pf::Json j;
  ASSERT_TRUE(j.parse(R"({"gameMode":"3","port":8080,"rate":0.5,"on":true,"name":"a\u0000b",
                          "room":{"players":[{"id":7},{"id":"8"}]},"big":1e300,"neg":-2147483649})"));
  pf::JsonValue r = j.root();
  EXPECT_TRUE(r.isObject());
  EXPECT_EQ(r.getInt("gameMode"), 3);       // number in text
  EXPECT_EQ(r.getText("port"), "8080");     // text of a number
  EXPECT_EQ(r.getDouble("rate"), 0.5);
  EXPECT_EQ(r.getText("rate"), "0.5");
  EXPECT_TRUE(r.getBool("on"));
  EXPECT_EQ(r.getText("name"), std::string("a\0b", 3));
  EXPECT_EQ(r["room"]["players"].size(), 2u);
  EXPECT_EQ(r["room"]["players"].at(0).getInt("id"), 7);
  EXPECT_EQ(r["room"]["players"].at(1).getInt("id"), 8);
  // Missing or mistyped: the default, through any chain.
  EXPECT_EQ(r["room"]["players"].at(5).getInt("id", -1), -1);
  EXPECT_EQ(r["nope"]["deeper"].getText("x", "d"), "d");
  EXPECT_EQ(r.getInt("room", 4), 4);
  EXPECT_EQ(r.getInt("big", 4), 4);   // out of range
  EXPECT_EQ(r.getInt("neg", 4), 4);   // below int
  EXPECT_EQ(r.getInt64("neg"), -2147483649LL);
  EXPECT_EQ(r.getInt("rate", 4), 4);  // not whole
  EXPECT_TRUE(r.has("on"));
  EXPECT_FALSE(r.has("off"));
  EXPECT_FALSE(r["nope"].valid());
  EXPECT_EQ(r.keys().front(), "gameMode");
}

TEST(Json, ErrorsGiveOffsetAndNoRoot) {
  struct Case {
    std::string in;
    size_t offset;
  } cases[] = {{"{\"a\":1,}", 7}, {"", 0}, {"{\"a\":1} x", 8}, {"[1,2", 4}, {std::string("{\"a\"\0:1}", 8), 4}};
  for (const auto& c : cases) {
    pf::Json j;
    EXPECT_FALSE(j.parse(c.in)) << c.in;
    EXPECT_EQ(j.errorOffset(), c.offset) << c.in;
    EXPECT_FALSE(j.error().empty());
    EXPECT_FALSE(j.root().valid());
    EXPECT_EQ(j.root().getInt("a", 9), 9);
  }
}

TEST(Json, DeepNestingAndRandomBytesDoNotCrash) {
  pf::Json j;
  std::string deep(200000, '[');
  EXPECT_FALSE(j.parse(deep));
  EXPECT_TRUE(j.parse(deep + std::string(200000, ']')));
  std::mt19937 rng(5);
  const std::string good = R"({"a":[1,2,{"b":"c\u00e9"}],"d":-1.5e3})";
  for (int i = 0; i < 2000; ++i) {
    std::string s = good;
    s[rng() % s.size()] = char(rng());
    if (rng() % 2) s.resize(rng() % s.size());
    if (j.parse(s)) j.root()["a"].at(2).getText("b");
  }
  EXPECT_EQ(pf::Json::quote("a\"b\\\n"), "\"a\\\"b\\\\\\n\"");
}

TEST(Text, Utf8Utf16RoundTripAndLengths) {
  const std::string s = "A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";  // A é 中 😀
  std::u16string u = pf::text::utf8ToUtf16(s);
  EXPECT_EQ(u, (std::u16string{u'A', u'\u00e9', u'\u4e2d', char16_t(0xD83D), char16_t(0xDE00)}));
  EXPECT_EQ(pf::text::utf16ToUtf8(u), s);
  EXPECT_EQ(pf::text::utf8Length(s), 4u);
  EXPECT_EQ(pf::text::utf16Length(s), 5u);
  EXPECT_TRUE(pf::text::isValidUtf8(s));
  for (size_t n = 0; n <= 5; ++n) {
    std::string p = pf::text::utf8Prefix(s, n);
    EXPECT_TRUE(pf::text::isValidUtf8(p)) << n;
    EXPECT_EQ(pf::text::utf8Length(p), std::min<size_t>(n, 4));
  }
  EXPECT_EQ(pf::text::utf8Ellipsize(s, 3, "."), "A\xc3\xa9.");
  EXPECT_EQ(pf::text::utf8Ellipsize(s, 4, "."), s);
}

TEST(Text, BadInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string want;
  } cases[] = {
      {"\xff", u"\uFFFD"},
      {"\xc3", u"\uFFFD"},                         // cut sequence
      {"\xe4\xb8", u"\uFFFD\uFFFD"},
      {"\xc0\xaf", u"\uFFFD\uFFFD"},               // overlong '/'
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},     // encoded surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"a\xffz", u"a\uFFFDz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pf::text::utf8ToUtf16(c.in), c.want);
    EXPECT_FALSE(pf::text::isValidUtf8(c.in));
  }
  EXPECT_EQ(pf::text::utf16ToUtf8(std::u16string{char16_t(0xD800), u'x'}), "\xef\xbf\xbdx");  // lone high
  EXPECT_EQ(pf::text::utf16ToUtf8(std::u16string{char16_t(0xDC00)}), "\xef\xbf\xbd");
  EXPECT_TRUE(pf::text::isValidUtf8("\xef\xbf\xbd"));  // a real U+FFFD is fine
}

TEST(EngineLog, TagPfAndLongLinesKept) {
  pf::LogTap tap;
  std::string big(10000, 'y');
  pf::log("binding %d %s|", 3, big.c_str());
  pf::LogLine line;
  ASSERT_TRUE(tap.find("pf", "binding 3", &line));
  EXPECT_EQ(line.text.size(), 10 + big.size() + 1);
  EXPECT_EQ(line.prio, 3);
}

}  // namespace
