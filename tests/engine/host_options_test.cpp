/*
 * Feeds command lines to host::parseOptions and checks both outcomes: the fields filled in an
 * Options, or a false return with a message that names the problem.
 */
#include <gtest/gtest.h>

#include "options.h"

using host::Options;

namespace {
bool parse(std::vector<const char*> args, Options* o, std::string* err) {
  // Takes the argv[0] place, so the first real flag lands at index 1.
  args.insert(args.begin(), "mirelhost");
  return host::parseOptions(int(args.size()), args.data(), o, err);
}
}  // namespace

TEST(HostOptionsTest, ParsesEveryOption) {
  Options o;
  std::string err;
  ASSERT_TRUE(parse({"--frames", "300", "--out", "/tmp/x", "--value", "gameMode=FBA", "--value", "romPath=/r/a=b.zip",
                     "--json", "l.json", "--script", "s.txt", "--shot-every", "60", "--jvm", "--demo"},
                    &o, &err))
      << err;
  EXPECT_EQ(o.frames, 300);
  EXPECT_EQ(o.out, "/tmp/x");
  ASSERT_EQ(o.values.size(), 2u);
  // Only the first '=' splits key from value; the later one stays in the path.
  EXPECT_EQ(o.values[1], std::make_pair(std::string("romPath"), std::string("/r/a=b.zip")));
  EXPECT_EQ(o.json, "l.json");
  EXPECT_EQ(o.script, "s.txt");
  EXPECT_EQ(o.shotEvery, 60);
  EXPECT_TRUE(o.jvm);
  EXPECT_TRUE(o.demo);
  // The same Options already holds frames = 300: --frames and --seconds exclude each other within
  // one command line, not across calls.
  ASSERT_TRUE(parse({"--seconds", "2.5"}, &o, &err));
  EXPECT_DOUBLE_EQ(o.seconds, 2.5);
}

TEST(HostOptionsTest, ErrorsTable) {
  // `mentions` is a piece of text the message must contain. "3x" covers trailing junk, "0" a count
  // that must be positive.
  struct Row {
    std::vector<const char*> args;
    const char* mentions;
  } rows[] = {
      {{"--bogus"}, "unknown option"},
      {{"--frames"}, "needs a value"},
      {{"--frames", "ten"}, "--frames"},
      {{"--frames", "0"}, "--frames"},
      {{"--seconds", "-1"}, "--seconds"},
      {{"--value", "novalue"}, "key=value"},
      {{"--value", "=x"}, "key=value"},
      {{"--shot-every", "3x"}, "--shot-every"},
      {{"--frames", "5", "--seconds", "1"}, "exclude"},
  };
  for (auto& r : rows) {
    Options o;
    std::string err;
    EXPECT_FALSE(parse(r.args, &o, &err)) << r.mentions;
    EXPECT_NE(err.find(r.mentions), std::string::npos) << err;
  }
}
