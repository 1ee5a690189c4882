/*
 * Computes an MD5 digest of a buffer held whole in memory and can render it as hex text. Full
 * 64-byte blocks are hashed straight from the input, then the remainder goes through a padded
 * local copy of one or two blocks, and four state words carry the result from block to block.
 * Nothing is kept between calls, so calls on different threads do not affect each other.
 */
#include "session/EmuMd5.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const uint32_t kK[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int kS[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// c must stay within 1..31, because a shift by 32 is undefined; the table kS holds only 4 to 23.
inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void block(uint32_t st[4], const unsigned char* p) {
  uint32_t m[16];
  // The words are built byte by byte, low byte first, so neither the alignment of p nor the host
  // byte order matters: 01 02 03 04 becomes 0x04030201.
  for (int i = 0; i < 16; ++i)
    m[i] = static_cast<uint32_t>(p[4 * i]) | static_cast<uint32_t>(p[4 * i + 1]) << 8 |
           static_cast<uint32_t>(p[4 * i + 2]) << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each later round visits the 16 words in another order; for i = 17 this is 86 % 16 = 6.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kK[i] + m[g], kS[i]);
    a = t;
  }
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
}

}  // namespace

void md5(const unsigned char* data, int size, unsigned char digest[16]) {
  uint32_t st[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  // A null pointer or a negative size is hashed as the empty message.
  size_t n = (data && size > 0) ? static_cast<size_t>(size) : 0;
  size_t off = 0;
  for (; n - off >= 64; off += 64) block(st, data + off);
  unsigned char tail[128] = {0};
  size_t rest = n - off;
  if (rest) std::memcpy(tail, data + off, rest);
  tail[rest] = 0x80;
  // The tail needs the 0x80 byte and an 8-byte length: a rest of 55 fills exactly 64 bytes, while
  // 56 needs 65 and so takes a second block.
  size_t tailLen = rest + 1 + 8 <= 64 ? 64 : 128;
  // Widened before the multiplication, since a size of 256 MB or more times 8 would overflow an
  // int.
  uint64_t bits = static_cast<uint64_t>(n) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLen - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  block(st, tail);
  if (tailLen == 128) block(st, tail + 64);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(st[i] >> (8 * j));
}

void md5string(const char* data, int size, char* out) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char d[16];
  md5(reinterpret_cast<const unsigned char*>(data), size, d);
  for (int i = 0; i < 16; ++i) {
    // The high half of the byte comes first, so 0x3a is written as "3a".
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  out[32] = '\0';
}
