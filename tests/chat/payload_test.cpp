/*
 * Checks the plain-value helpers behind chat messages: payload parsing, toast names, level codes,
 * text repair and channel keys. The tests share no state and can run in any order. Most walk a
 * table of inputs and expected results with non-fatal checks, so one bad row does not hide the
 * rows after it.
 */
#include <gtest/gtest.h>

#include "rooms/YVChat.h"

namespace {

TEST(ChatPayload, ReadsObjectsOnlyAndGivesDefaultsForWrongTypes) {
  struct Case {
    const char* text;
    bool json;
    // When the text is not a complete JSON object, the raw text itself is the content; in an
    // object, a missing or non-string content gives an empty string.
    const char* content;
    // The defaults are 6, -1 and 0, and each field falls back on its own. userId counts only as a
    // string holding a whole decimal that fits 32 signed bits: "-2147483648" is read, while
    // "2147483648", "12a" and the bare number 123 give 0.
    int color, vipType, userId;
  } cases[] = {
      {"123", false, "123", 6, -1, 0},
      {"[1]", false, "[1]", 6, -1, 0},
      {"\"abc\"", false, "\"abc\"", 6, -1, 0},
      {"hello there", false, "hello there", 6, -1, 0},
      {"{\"content\":5}", true, "", 6, -1, 0},
      {"{\"userId\":\"99999999999\"}", true, "", 6, -1, 0},
      {"{\"color\":\"x\"}", true, "", 6, -1, 0},
      {"{\"color\":3.5,\"vipType\":true}", true, "", 6, -1, 0},
      {"{\"color\":99999999999}", true, "", 6, -1, 0},
      {"{\"content\":\"abc\",\"color\":2,\"vipType\":0,\"userId\":\"123456\"}", true, "abc", 2, 0, 123456},
      {"{\"content\":\"x\",\"userId\":\"-2147483648\"}", true, "x", 6, -1, INT32_MIN},
      {"{\"userId\":\"2147483648\"}", true, "", 6, -1, 0},
      {"{\"userId\":123}", true, "", 6, -1, 0},
      {"{\"userId\":\"12a\"}", true, "", 6, -1, 0},
      {"{\"userId\":\"\"}", true, "", 6, -1, 0},
      {"{\"userId\":\"-\"}", true, "", 6, -1, 0},
      {"{\"content\":{\"deep\":1},\"color\":[1]}", true, "", 6, -1, 0},
      {"{\"content\":\"a\"", false, "{\"content\":\"a\"", 6, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    chat::Payload p = chat::parsePayload(c.text);
    EXPECT_EQ(p.json, c.json);
    EXPECT_EQ(p.content, c.content);
    EXPECT_EQ(p.color, c.color);
    EXPECT_EQ(p.vipType, c.vipType);
    EXPECT_EQ(p.userId, c.userId);
  }
}

// A name is shortened only when it has more than 6 bytes and more than 5 UTF-16 units. In "abcd",
// emoji, "x" the pair would be units 5 and 6, so the cut falls back to 4 units.
TEST(ChatPayload, ToastNameCutsAtFiveUnitsWithoutSplittingPairs) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"一二三四五六七八", "一二三四五..."},
      {"abcdefg", "abcde..."},
      {"abcdef", "abcdef"},
      {"abcd\xF0\x9F\x98\x80x", "abcd..."},
      {"ab\xF0\x9F\x98\x80xyz", "ab\xF0\x9F\x98\x80x..."},  // the pair is units 3 and 4: kept whole
      {"abc\xF0\x9F\x98\x80x", "abc\xF0\x9F\x98\x80..."},  // unit 5 closes the pair
      {"ab\xF0\x9F\x98\x80x", "ab\xF0\x9F\x98\x80x"},      // five units: unchanged
      {"一二", "一二"},                                  // 6 bytes: never cut
      {"一二三四五", "一二三四五"},                      // 15 bytes but 5 units
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat::toastName(c.name), c.shown);
  }
}

TEST(ChatPayload, LevelCodesStayWithinTheNinePictures) {
  // The rows fit level / 5 + 1 held within 1 to 9: 39 gives 7 + 1 = 8, and 1000 stops at 9.
  const int table[][2] = {{-10, 1}, {-5, 1}, {0, 1}, {4, 1}, {5, 2}, {39, 8}, {40, 9}, {1000, 9}};
  for (const auto& row : table) EXPECT_EQ(chat::levelCode(row[0]), row[1]) << row[0];
}

TEST(ChatPayload, SafeTextRepairsBadBytesAndCutsAtCharacterBoundaries) {
  struct Case {
    std::string in;
    // Limit in bytes of the result, not characters: "ab" plus a 4-byte emoji needs 6, so a limit
    // of 5 leaves "ab".
    size_t max;
    std::string out;
    bool changed;
  } cases[] = {
      {"plain", 10, "plain", false},
      {"abc\xFFz", 10, "abc\xEF\xBF\xBDz", true},        // a bad byte becomes U+FFFD
      {"\xE4\xB8\x80\xE4\xB8\x80", 4, "\xE4\xB8\x80", true},  // never half of a CJK character
      {"\xE4\xB8", 10, "\xEF\xBF\xBD\xEF\xBF\xBD", true},    // a truncated character
      {"abcdef", 3, "abc", true},
      {"ab\xF0\x9F\x98\x80", 5, "ab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // check.
    bool changed = !c.changed;
    std::string out = chat::safeText(c.in, c.max, &changed);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(changed, c.changed);
    EXPECT_LE(out.size(), c.max);
  }
}

TEST(ChatPayload, ChannelKeyIsTheUnsignedRoomIdAndV) {
  EXPECT_EQ(chat::channelKey(12), "12v");
  EXPECT_EQ(chat::channelKey(0), "0v");
  // All 64 bits set: signed formatting would give "-1v" here.
  EXPECT_EQ(chat::channelKey(uint64_t(-1)), "18446744073709551615v");
}

}  // namespace
