// Byte buffer, payload scrambler and frame reassembler.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "android/alog.h"
#include "netplay/ByteBuf.h"
#include "netplay/CEnDeCode.h"
#include "netplay/Protocal.h"

namespace {

// Checks the byte buffer, the scrambler and the frame reassembler against inputs held as plain
// byte vectors. A vector is copied into a heap buffer of exactly its size, which the test owns,
// and the frames carry counting bytes so that a shifted or mixed-up payload shows in a comparison.
// The scrambler key is static, so tests that change it put the old one back through a guard. The
// reassembler keeps an unfinished frame between calls and hands out one finished frame per call,
// which the test must delete.
ByteBuf* bufOf(const std::vector<uint8_t>& bytes) {
  ByteBuf* b = new ByteBuf(int(bytes.size()));
  b->WriteBytes(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
  return b;
}

// The length goes low byte first and leaves itself out, so the result has 4 + len bytes. For
// example, length 3 and fill 1 give 3 0 0 0 1 2 3; the fill wraps after 255.
std::vector<uint8_t> frameBytes(uint32_t len, uint8_t fill) {
  std::vector<uint8_t> v = {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
  for (uint32_t i = 0; i < len; ++i) v.push_back(uint8_t(fill + i));
  return v;
}

TEST(ByteBuf, LittleEndianReadsAndShortReadsStayPut) {
  std::unique_ptr<ByteBuf> b(bufOf({0x80, 0x01, 0xFF, 0xFF, 1, 2, 3}));
  // The bytes 80 01 make 0x0180, which is 384; the next two, FF FF, are read as a signed -1.
  EXPECT_EQ(b->ReadShort(), 384);
  EXPECT_EQ(b->ReadShort(), -1);
  EXPECT_EQ(b->ReadInt(), 0);  // 3 bytes left
  EXPECT_EQ(b->ReaderIndex(), 4);
  // A read that finds too few bytes gives 0 and consumes none, so the narrower reads below still
  // get 1 and then 0x0302.
  EXPECT_EQ(b->ReadLong(), 0);
  EXPECT_EQ(b->ReadByte(), 1);
  EXPECT_EQ(b->ReadShort(), 0x0302);
  EXPECT_EQ(b->ReadByte(), 0);
  EXPECT_EQ(b->ReaderIndex(), 7);
}

TEST(ByteBuf, WritesGrowExactlyAndRoundTrip) {
  ByteBuf b(0);
  b.WriteByte(char(0xF0));
  EXPECT_EQ(b.Capacity(), 1);
  b.WriteShort(-2);
  b.WriteInt(-123456789);
  b.WriteLong(-1234567890123456789LL);
  // The four writes take 1 + 2 + 4 + 8 bytes, so any spare room added while growing would show
  // here.
  EXPECT_EQ(b.Capacity(), 15);
  EXPECT_EQ(b.ReadByte(), char(0xF0));
  EXPECT_EQ(b.ReadShort(), -2);
  EXPECT_EQ(b.ReadInt(), -123456789);
  EXPECT_EQ(b.ReadLong(), -1234567890123456789LL);
  b.Capacity(4);  // never shrinks
  EXPECT_EQ(b.Capacity(), 15);
}

TEST(ByteBuf, WriteBytesCutsToWhatFits) {
  ByteBuf b(31);
  char src[32];
  memset(src, 7, sizeof src);
  // Unlike the typed writes, this one does not grow the buffer: 31 of the 32 bytes go in, and the
  // full buffer then takes no more.
  b.WriteBytes(src, 32);
  EXPECT_EQ(b.WriterIndex(), 31);
  b.WriteBytes(src, 5);
  EXPECT_EQ(b.WriterIndex(), 31);
  b.WriteBytes(src, -3);
  EXPECT_EQ(b.WriterIndex(), 31);
}

TEST(ByteBuf, IndexSettersRespectTheInvariant) {
  ByteBuf b(8);
  b.WriteInt(5);
  // A value out of range is ignored, not clamped: the writer stands at 4, yet the reader stays at
  // 0.
  b.ReaderIndex(5);  // beyond the writer
  EXPECT_EQ(b.ReaderIndex(), 0);
  b.ReaderIndex(-1);
  EXPECT_EQ(b.ReaderIndex(), 0);
  b.ReaderIndex(2);
  b.WriterIndex(1);  // below the reader
  EXPECT_EQ(b.WriterIndex(), 4);
  b.WriterIndex(9);  // beyond the capacity
  EXPECT_EQ(b.WriterIndex(), 4);
  b.WriterIndex(8);
  EXPECT_EQ(b.WriterIndex(), 8);
}

struct TextCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* text;      // expected result
  // A malformed count moves the reader to the end of the data, so the fields after it cannot be
  // read out of the middle of the text.
  int readerAfter;       // expected reader index
};

TEST(ByteBuf, ReadUTF8WellFormedAndMalformedCounts) {
  // In "ok" the reader stops at 4 + 3 = 7, before the trailing 9. The bytes 00 80 00 00 make
  // 32768, one above the largest count allowed.
  const TextCase cases[] = {
      {"ok", {3, 0, 0, 0, 'a', 'b', 'c', 9}, "abc", 7},
      {"empty", {0, 0, 0, 0, 9}, "", 4},
      {"negative", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 9}, "", 6},
      {"above 32767", {0x00, 0x80, 0, 0, 'a'}, "", 5},
      {"beyond data", {5, 0, 0, 0, 'a', 'b'}, "", 6},
      {"no count", {1, 0}, "", 2},
  };
  for (const TextCase& c : cases) {
    std::unique_ptr<ByteBuf> b(bufOf(c.bytes));
    char* s = b->ReadUTF8();
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_STREQ(s, c.text) << c.name;
    EXPECT_EQ(b->ReaderIndex(), c.readerAfter) << c.name;
    delete[] s;
    if (std::string(c.name) != "ok" && std::string(c.name) != "empty") {
      EXPECT_EQ(b->ReadInt(), 0) << c.name << ": fields after a bad text read as zeros";
    }
  }
}

TEST(ByteBuf, WriteUTF8ThenReadBack) {
  ByteBuf b(0);
  b.WriteUTF8("héllo");
  // The é takes two bytes in UTF-8, so the five characters need 6 bytes after the 4-byte count.
  EXPECT_EQ(b.Capacity(), 4 + 6);
  char* s = b.ReadUTF8();
  EXPECT_STREQ(s, "héllo");
  delete[] s;
}

TEST(ByteBuf, ReadBytesAndViewRefuseBadCounts) {
  std::unique_ptr<ByteBuf> b(bufOf({1, 2, 3}));
  EXPECT_EQ(b->ReadBytes(-1), nullptr);
  EXPECT_EQ(b->ReadBytes(4), nullptr);
  EXPECT_EQ(b->ReadView(-5), nullptr);
  EXPECT_EQ(b->ReaderIndex(), 0);
  // ReadBytes returns a copy that the caller frees with delete[]; the view read further down is
  // not freed.
  char* p = b->ReadBytes(2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[1], 2);
  delete[] p;
  const char* v = b->ReadView(1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, 3);
}

// --- scrambler ---------------------------------------------------------------------------------

class KeyGuard {
 public:
  // The old key is saved in the initialiser, before the body replaces it.
  explicit KeyGuard(int key) : old_(CEnDeCode::GetKey()) { CEnDeCode::SetKey(key); }
  ~KeyGuard() { CEnDeCode::SetKey(old_); }
 private:
  int old_;
};

TEST(CEnDeCode, KnownValuesAndKeyOffsets) {
  struct {
    int key;
    int offset;
  } keys[] = {{0, 0}, {1, 1}, {256, 1}, {-256, 1}, {255, 0}, {-1, 1}, {254, 254}, {INT32_MIN, 128}};
  // The expected offset is the key's magnitude modulo 255: 256 leaves 1, 255 leaves 0. INT32_MIN
  // has the magnitude 2147483648, which does not fit an int, and leaves 128.
  for (auto k : keys) {
    KeyGuard g(k.key);
    EXPECT_EQ(CEnDeCode::Offset(), k.offset) << k.key;
  }
  {
    // With offset 0 each byte is just inverted, so 0x10 becomes 0xEF.
    KeyGuard g(0);
    unsigned char b[3] = {0, 0x10, 0xFF};
    CEnDeCode::EnCode(b, 3);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xEF);
    EXPECT_EQ(b[2], 0x00);
  }
  {
    // With offset 1 the result is the inverted byte less 1, modulo 256: 0xFF inverts to 0 and
    // wraps to 0xFF, and 0 gives 0xFE.
    KeyGuard g(1);
    unsigned char b[2] = {0xFF, 0x00};
    CEnDeCode::EnCode(b, 2);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFE);
    CEnDeCode::DeCode(b, 2);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0x00);
  }
}

TEST(CEnDeCode, EitherRoutineUndoesTheOtherForEveryByteAndKey) {
  for (int key : {CEnDeCode::kDefaultKey, 7, -300, 123456}) {
    KeyGuard g(key);
    unsigned char all[256], copy[256];
    for (int i = 0; i < 256; ++i) all[i] = copy[i] = (unsigned char)i;
    CEnDeCode::EnCode(all, 256);
    CEnDeCode::DeCode(all, 256);
    EXPECT_EQ(memcmp(all, copy, 256), 0);
    // Each routine is its own inverse too, so running DeCode twice must also give the start bytes.
    CEnDeCode::DeCode(all, 256);
    CEnDeCode::DeCode(all, 256);
    EXPECT_EQ(memcmp(all, copy, 256), 0);
  }
}

// --- reassembler -------------------------------------------------------------------------------

TEST(LVProtocal, OneFrameInThreeReads) {
  std::vector<uint8_t> f = frameBytes(10, 0x40);
  LVProtocal p;
  // The first cut falls inside the length field and the second after three payload bytes, so both
  // kinds of unfinished state are carried over.
  std::unique_ptr<ByteBuf> a(bufOf({f.begin(), f.begin() + 2}));
  std::unique_ptr<ByteBuf> b(bufOf({f.begin() + 2, f.begin() + 7}));
  std::unique_ptr<ByteBuf> c(bufOf({f.begin() + 7, f.end()}));
  EXPECT_EQ(p.TranslateFrame(a.get()), nullptr);
  EXPECT_EQ(p.TranslateFrame(b.get()), nullptr);
  std::unique_ptr<ByteBuf> out(p.TranslateFrame(c.get()));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Capacity(), 14);
  EXPECT_EQ(memcmp(out->GetRaw(), f.data(), f.size()), 0);
}

TEST(LVProtocal, SeveralFramesInOneReadOnePerCall) {
  std::vector<uint8_t> all = frameBytes(3, 1);
  std::vector<uint8_t> second = frameBytes(0, 0);
  std::vector<uint8_t> third = frameBytes(5, 9);
  all.insert(all.end(), second.begin(), second.end());
  all.insert(all.end(), third.begin(), third.end());
  std::unique_ptr<ByteBuf> in(bufOf(all));
  LVProtocal p;
  std::unique_ptr<ByteBuf> f1(p.TranslateFrame(in.get()));
  std::unique_ptr<ByteBuf> f2(p.TranslateFrame(in.get()));
  std::unique_ptr<ByteBuf> f3(p.TranslateFrame(in.get()));
  ASSERT_TRUE(f1 && f2 && f3);
  EXPECT_EQ(f1->Capacity(), 7);
  EXPECT_EQ(f2->Capacity(), 4);  // zero length: a bare length field
  EXPECT_EQ(f3->Capacity(), 9);
  EXPECT_EQ(p.TranslateFrame(in.get()), nullptr);
}

// No byte follows the length field here, so a reassembler that waited for payload before handing
// out a frame would hold this one back.
TEST(LVProtocal, ZeroLengthFrameAtTheEndOfAReadIsHandedOutAtOnce) {
  std::unique_ptr<ByteBuf> in(bufOf(frameBytes(0, 0)));
  LVProtocal p;
  std::unique_ptr<ByteBuf> f(p.TranslateFrame(in.get()));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Capacity(), 4);
}

TEST(LVProtocal, AnySplitOfAStreamGivesTheSameFrames) {
  std::mt19937 rng(1234);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> stream;
  for (int i = 0; i < 200; ++i) {
    // About a third of the frames carry 0 to 3 bytes, which makes empty and tiny frames common;
    // the fixed seed repeats the same stream.
    uint32_t len = rng() % 3 == 0 ? rng() % 4 : rng() % 3000;
    frames.push_back(frameBytes(len, uint8_t(i)));
    stream.insert(stream.end(), frames.back().begin(), frames.back().end());
  }
  for (int mode = 0; mode < 3; ++mode) {  // byte by byte, random pieces, one read
    LVProtocal p;
    size_t pos = 0, got = 0;
    while (pos < stream.size()) {
      size_t n = mode == 0 ? 1 : mode == 1 ? 1 + rng() % 7000 : stream.size();
      n = std::min(n, stream.size() - pos);
      std::unique_ptr<ByteBuf> in(bufOf({stream.begin() + long(pos), stream.begin() + long(pos + n)}));
      pos += n;
      // One read can finish several frames, so the buffer is drained until null, which here means
      // the rest is kept inside p.
      while (ByteBuf* f = p.TranslateFrame(in.get())) {
        ASSERT_LT(got, frames.size());
        ASSERT_EQ(size_t(f->Capacity()), frames[got].size()) << "mode " << mode << " frame " << got;
        EXPECT_EQ(memcmp(f->GetRaw(), frames[got].data(), frames[got].size()), 0);
        delete f;
        ++got;
      }
      EXPECT_EQ(in->ReadableBytes(), 0);
    }
    EXPECT_EQ(got, frames.size()) << "mode " << mode;
  }
}

TEST(LVProtocal, LengthBeyondTheLimitIsRefusedWithoutAllocating) {
  pf::LogTap tap;
  // One above the limit, the largest signed value, and a value that is -1 when read as signed.
  for (uint32_t len : {uint32_t(LVProtocal::kMaxFrameLength) + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    LVProtocal p;
    std::unique_ptr<ByteBuf> in(bufOf(frameBytes(0, 0)));
    in->GetRaw()[0] = char(len);
    in->GetRaw()[1] = char(len >> 8);
    in->GetRaw()[2] = char(len >> 16);
    in->GetRaw()[3] = char(len >> 24);
    EXPECT_EQ(p.TranslateFrame(in.get()), nullptr);
    EXPECT_TRUE(p.Failed());
    std::unique_ptr<ByteBuf> more(bufOf(frameBytes(2, 0)));
    EXPECT_EQ(p.TranslateFrame(more.get()), nullptr) << "a refused stream stays refused";
  }
  // One line per length: the second call on a failed reassembler logs nothing more.
  EXPECT_EQ(tap.count("NETPLAY", 6, "above the limit"), 3);
  // The largest frame of the protocol, a saved state, passes.
  LVProtocal p;
  // 524298 is 2 bytes of command, 4 of frame and 4 of length plus 524288 bytes of state; the
  // length field adds the last 4.
  std::unique_ptr<ByteBuf> big(bufOf(frameBytes(524298, 0)));
  std::unique_ptr<ByteBuf> f(p.TranslateFrame(big.get()));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Capacity(), 524302);
}

}  // namespace
