/*
 * Checks the descrambler in both its forms, deCode on files and deCodeJson on a buffer, against a
 * small encoder for the same format: marker, little-endian block size N, N table entries, then the
 * body. scramble() builds valid input, while header() and putLe32() assemble malformed input. The
 * file form returns a code and writes an output file. The buffer form sets a flag and returns
 * either its input pointer or a new NUL-terminated block that the caller must free, a contract
 * decodeBuffer() checks on each call.
 */
#include <android/alog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <algorithm>

#include "session/DataDecode.h"
#include "test_util.h"

using testutil::TempDir;

namespace {

void putLe32(std::string& s, int32_t v) {
  // Shifting an unsigned copy fixes the byte order on any host and writes negative values as two's
  // complement: -1 becomes four 0xFF bytes.
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(u >> (8 * i)));
}

// Encoder written from the file format: plain byte at position P[j] of a block is stored at j.
std::string scramble(const std::string& plain, const std::vector<int32_t>& perm) {
  std::string out(headKey, kScrambleMarkerSize);
  putLe32(out, static_cast<int32_t>(perm.size()));
  for (int32_t p : perm) putLe32(out, p);
  const size_t n = perm.size();
  std::string body = plain;
  // Stops before a partial block, whose bytes stay as copied: with table {1, 0}, "abc" becomes
  // "bac". The table must not be empty, since a step of zero would never end this loop.
  for (size_t k = 0; k + n <= plain.size(); k += n)
    for (size_t j = 0; j < n; ++j) body[k + j] = plain[k + static_cast<size_t>(perm[j])];
  return out + body;
}

// Leaves the table to the caller, so a test can append one that does not match N.
std::string header(int32_t n) {
  std::string s(headKey, kScrambleMarkerSize);
  putLe32(s, n);
  return s;
}

std::vector<int32_t> randomPerm(std::mt19937& rng, int n) {
  std::vector<int32_t> p(static_cast<size_t>(n));
  std::iota(p.begin(), p.end(), 0);
  std::shuffle(p.begin(), p.end(), rng);
  return p;
}

// Runs deCodeJson on an exactly sized heap copy, so any read past the end is caught.
std::pair<int, std::string> decodeBuffer(const std::string& bytes) {
  std::unique_ptr<char[]> copy(new char[bytes.size() ? bytes.size() : 1]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  // Neither result uses -1, so getting it back would show that the decoder never set the flag.
  int flag = -1;
  char* out = deCodeJson(copy.get(), static_cast<int>(bytes.size()), &flag);
  std::string text;
  if (flag == 1) {
    EXPECT_NE(out, copy.get());
    // The copy ends at the first zero byte, so content holding zeros comes back shortened here.
    text = out;  // NUL-terminated
    std::free(out);
  } else {
    EXPECT_EQ(out, copy.get());
  }
  return {flag, text};
}

}  // namespace

TEST(Descrambler, MarkerIs28Ascii) {
  // The length is asserted first because the loop would index past the terminator of a shorter
  // marker.
  ASSERT_EQ(std::strlen(headKey), kScrambleMarkerSize);
  for (size_t i = 0; i < kScrambleMarkerSize; ++i) EXPECT_TRUE(headKey[i] > 32 && headKey[i] < 127);
}

TEST(Descrambler, DecodesFilesWrittenByTheEncoder) {
  TempDir dir;
  std::mt19937 rng(1234);
  struct Case {
    std::string plain;
    std::vector<int32_t> perm;
  };
  std::vector<Case> cases = {
      {"{\"skill\":[1,2,3]}", {0}},                         // N = 1, identity
      {"abcdefgh", {1, 0}},                                  // whole blocks only
      {"abcdefghij-tail", {3, 1, 0, 2}},                     // 15 = 3 blocks + 3 tail bytes
      {"xy", {4, 2, 0, 1, 3}},                               // shorter than one block: all tail
      {"", {2, 0, 1}},                                       // no content
  };
  // 5000 bytes make 135 blocks of 37 and a tail of 5. The bytes are random and may include zeros,
  // so only the file form is compared over the full length.
  std::string big(5000, 0);
  for (auto& c : big) c = static_cast<char>(rng());
  cases.push_back({big, randomPerm(rng, 37)});
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string in = dir / ("in" + std::to_string(i)), out = dir / ("out" + std::to_string(i));
    testutil::writeFile(in, scramble(c.plain, c.perm));
    EXPECT_EQ(isDeCode(in), 1);
    EXPECT_EQ(deCode(in, out), 1) << i;
    EXPECT_EQ(testutil::readFile(out), c.plain) << i;
    auto r = decodeBuffer(scramble(c.plain, c.perm));
    EXPECT_EQ(r.first, 1);
    // Without a zero byte find() gives npos, and substr() then takes the whole string.
    EXPECT_EQ(r.second, c.plain.substr(0, c.plain.find('\0')));
  }
  // The tail of a partial block is stored plain, and N = 1 leaves the content as stored.
  EXPECT_EQ(scramble("abcdefghij-tail", {3, 1, 0, 2}).substr(kScrambleHeaderSize + 16), "dbachfegtji-ail");
  // The content starts four bytes per table entry after the fixed header: 4 for this single entry,
  // 16 for the four entries above.
  EXPECT_EQ(scramble("hello", {0}).substr(kScrambleHeaderSize + 4), "hello");
}

// deCode tells four outcomes apart: 1 decoded, 0 not in the format, 2 output not writable, 3 input
// absent. isDeCode answers 0 for an absent file just as for a plain one.
TEST(Descrambler, ResultCodes) {
  TempDir dir;
  testutil::writeFile(dir / "plain.json", "{\"not\":\"scrambled\"}");
  testutil::writeFile(dir / "ok", scramble("content", {1, 0}));
  // A regular file in the directory's place makes the open fail even for a user whom permissions
  // would not stop.
  testutil::writeFile(dir / "blocker", "a file where a directory is needed");
  pf::LogTap tap;
  EXPECT_EQ(deCode(dir / "plain.json", dir / "plain.out"), 0);
  EXPECT_FALSE(testutil::exists(dir / "plain.out"));
  EXPECT_TRUE(tap.find("UIMenuLayer", "vrtlog " + (dir / "plain.json") + " data format error"));
  EXPECT_EQ(isDeCode(dir / "plain.json"), 0);
  EXPECT_EQ(deCode(dir / "absent", dir / "absent.out"), 3);
  EXPECT_EQ(isDeCode(dir / "absent"), 0);
  EXPECT_GE(tap.count("UIMenuLayer", 6, "vrtlog15 read_inBuf==NULL"), 2);
  EXPECT_EQ(deCode(dir / "ok", dir / "blocker/out"), 2);  // output location not writable
  EXPECT_EQ(deCode(dir / "ok", dir / "ok.out"), 1);
  EXPECT_EQ(testutil::readFile(dir / "ok.out"), "content");
  EXPECT_TRUE(tap.find("UIMenuLayer", "vrtlog15 deCode inFileName=" + (dir / "ok")));
}

// isDeCode looks no further than the marker, so it answers 1 for each case that carries it whole.
// deCode and deCodeJson also check N and the table, and must refuse before any output appears.
TEST(Descrambler, MalformedHeadersAreFormatErrors) {
  TempDir dir;
  const std::string marker(headKey, kScrambleMarkerSize);
  std::string badTable = header(3);
  putLe32(badTable, 0);
  putLe32(badTable, 3);  // out of range
  putLe32(badTable, 1);
  std::string dupTable = header(3);
  // All three entries are in range, but position 2 of a block would never be filled.
  for (int32_t p : {0, 1, 1}) putLe32(dupTable, p);
  std::string negTable = header(2);
  for (int32_t p : {-1, 0}) putLe32(negTable, p);
  std::string shortTable = header(4);
  for (int32_t p : {0, 1, 2}) putLe32(shortTable, p);  // one entry missing
  std::string wrapTable = header(0x40000001);  // 4 * N is 4 in 32 bits
  // Eight table bytes follow, so a length check done in 32 bits would see enough data; the product
  // has to be computed wider.
  for (int32_t p : {0, 1}) putLe32(wrapTable, p);
  struct Case {
    const char* what;
    std::string bytes;
    int isDecode;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"marker cut", marker.substr(0, 20), 0},
      {"marker only", marker, 1},
      {"marker and half of N", marker + "\x01\x00", 1},
      {"N zero", header(0) + "data", 1},
      {"N negative", header(-5) + "data", 1},
      {"N huge", header(0x7fffffff) + "data", 1},
      {"N wraps 32 bits", wrapTable, 1},
      {"table beyond file", shortTable, 1},
      {"P out of range", badTable + "abcdef", 1},
      {"P repeats", dupTable + "abcdef", 1},
      {"P negative", negTable + "abcdef", 1},
  };
  for (const auto& c : cases) {
    const std::string in = dir / "bad", out = dir / "bad.out";
    testutil::writeFile(in, c.bytes);
    EXPECT_EQ(isDeCode(in), c.isDecode) << c.what;
    EXPECT_EQ(deCode(in, out), 0) << c.what;
    EXPECT_FALSE(testutil::exists(out)) << c.what;
    auto r = decodeBuffer(c.bytes);
    EXPECT_EQ(r.first, 0) << c.what;
  }
}

TEST(Descrambler, BufferFormEdgeCases) {
  int flag = 7;
  EXPECT_EQ(deCodeJson(nullptr, 10, &flag), nullptr);
  EXPECT_EQ(flag, 7);  // untouched
  char plain[] = "{\"check_point\":[]}";
  EXPECT_EQ(deCodeJson(plain, static_cast<int>(sizeof plain - 1), &flag), plain);
  EXPECT_EQ(flag, 0);
  std::string s = scramble("{}", {1, 0});
  // Set back to 7 so that the 0 expected below can only come from the call.
  flag = 7;
  EXPECT_EQ(deCodeJson(&s[0], -1, &flag), &s[0]);  // a negative length is no data
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(deCodeJson(&s[0], static_cast<int>(kScrambleMarkerSize) - 1, &flag), &s[0]);
  EXPECT_EQ(flag, 0);
  char* out = deCodeJson(&s[0], static_cast<int>(s.size()), nullptr);  // no flag wanted
  EXPECT_STREQ(out, "{}");
  // With no flag passed, only a pointer different from the input shows that the result is a new
  // block to free.
  std::free(out);
}

TEST(Descrambler, FuzzRandomAndTruncatedInputs) {
  // A fixed seed makes a failing iteration come back on the next run.
  std::mt19937 rng(20240611);
  TempDir dir;
  int decoded = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    const int n = 1 + static_cast<int>(rng() % 9);
    std::string plain(rng() % 64, 0);
    for (auto& c : plain) c = static_cast<char>('a' + rng() % 26);
    std::vector<int32_t> perm = randomPerm(rng, n);
    std::string bytes = scramble(plain, perm);
    const int mode = static_cast<int>(rng() % 4);
    switch (mode) {
      case 0:  // truncated anywhere
        // The added 1 lets the new length equal the old one, so this mode can also leave the input
        // whole.
        bytes.resize(rng() % (bytes.size() + 1));
        break;
      case 1: {  // random bytes changed in N or the table
        const size_t tableEnd = kScrambleHeaderSize + 4 * static_cast<size_t>(n);
        for (int k = 0; k < 3; ++k)
          bytes[kScrambleMarkerSize + rng() % (tableEnd - kScrambleMarkerSize)] = static_cast<char>(rng());
        break;
      }
      case 2: {  // random garbage after the marker
        bytes.resize(kScrambleMarkerSize);
        for (size_t k = 0, len = rng() % 80; k < len; ++k) bytes.push_back(static_cast<char>(rng()));
        break;
      }
      default:
        break;  // intact
    }
    auto r = decodeBuffer(bytes);
    if (mode == 3) {
      EXPECT_EQ(r.first, 1);
      EXPECT_EQ(r.second, plain);
    }
    // Mode 2 is left out because its random content may hold zero bytes, which would cut the text
    // short of the stored content.
    if (r.first == 1 && mode != 2) {
      ++decoded;
      // Content is letters only, so the text is the whole output: the stored bytes, reordered.
      uint32_t gotN = 0;
      // memcpy has no alignment demand on the source. It reads N in host order, which matches the
      // file on a little-endian machine.
      std::memcpy(&gotN, bytes.data() + kScrambleMarkerSize, 4);
      std::string content = bytes.substr(kScrambleHeaderSize + 4 * static_cast<size_t>(gotN));
      std::string a = r.second, b = content;
      // Sorting both sides compares them as collections, so a lost or doubled byte shows without
      // knowing the table.
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b);
    }
    if (iter % 100 == 0) {  // the file path too, on the same input
      testutil::writeFile(dir / "f", bytes);
      int code = deCode(dir / "f", dir / "f.out");
      EXPECT_TRUE(code == 0 || code == 1);
      // Both forms must reach the same verdict on the same bytes.
      EXPECT_EQ(code == 1, r.first == 1);
      ::remove((dir / "f.out").c_str());
    }
  }
  // About 750 of the 3000 iterations draw the intact mode, so 500 leaves room for chance.
  EXPECT_GT(decoded, 500);  // the intact quarter at least
}
