/*
 * Recognises data that begins with a fixed text marker and restores its content by undoing a byte
 * permutation applied block by block. After the marker come a little-endian block size n, a table
 * of n 32-bit positions, then the content. descramble does this purely in memory; deCode wraps it
 * for files and deCodeJson for a caller's buffer, while isDeCode tests the marker alone.
 */
#include "session/DataDecode.h"

#include <android/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "session/INICache.h"

const char* const headKey = "MIREL-SCRAMBLED-DATA-FILE-V1";
static_assert(sizeof("MIREL-SCRAMBLED-DATA-FILE-V1") - 1 == kScrambleMarkerSize, "marker is 28 characters");

namespace {

const char* kTag = "UIMenuLayer";
// "%s 已解密为 %s\n" in GBK.
const char kDecodedGbk[] = "%s \xd2\xd1\xbd\xe2\xc3\xdc\xce\xaa %s\n";

int32_t readLe32(const unsigned char* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

bool hasMarker(const unsigned char* data, size_t size) {
  return data && size >= kScrambleMarkerSize && std::memcmp(data, headKey, kScrambleMarkerSize) == 0;
}

}  // namespace

namespace emu {

DescrambleResult descramble(const unsigned char* data, size_t size, std::string& out) {
  out.clear();
  if (!hasMarker(data, size)) return DescrambleResult::Plain;
  if (size < kScrambleHeaderSize) return DescrambleResult::Malformed;
  const int32_t n = readLe32(data + kScrambleMarkerSize);
  if (n < 1) return DescrambleResult::Malformed;
  // Computed in 64 bits because n can be near 2^31, where 4 * n would wrap a 32-bit size and slip
  // past the bounds check.
  const uint64_t contentStart = kScrambleHeaderSize + 4ull * static_cast<uint64_t>(n);
  if (contentStart > size) return DescrambleResult::Malformed;
  const size_t blockSize = static_cast<size_t>(n);
  // The table fits in the file, so this allocation is bounded by the input size.
  std::vector<uint32_t> perm(blockSize);
  std::vector<bool> seen(blockSize, false);
  for (size_t j = 0; j < blockSize; ++j) {
    const int32_t p = readLe32(data + kScrambleHeaderSize + 4 * j);
    // With n entries, all in range and none repeated, the table is a true permutation, so the loop
    // below writes each byte of a block exactly once and never outside it.
    if (p < 0 || static_cast<size_t>(p) >= blockSize || seen[static_cast<size_t>(p)])
      return DescrambleResult::Malformed;
    seen[static_cast<size_t>(p)] = true;
    perm[j] = static_cast<uint32_t>(p);
  }
  const unsigned char* content = data + contentStart;
  const size_t length = size - static_cast<size_t>(contentStart);
  out.assign(reinterpret_cast<const char*>(content), length);  // the tail stays as stored
  const size_t blocks = length / blockSize;
  for (size_t k = 0; k < blocks; ++k) {
    const size_t base = k * blockSize;
    // With n = 3 and table 2, 0, 1, stored "abc" becomes "bca". Reading from content rather than
    // out keeps already moved bytes from being picked up again.
    for (size_t j = 0; j < blockSize; ++j) out[base + perm[j]] = static_cast<char>(content[base + j]);
  }
  // The terminator counts in out.size(): deCode subtracts it before writing, deCodeJson copies it
  // along.
  out.push_back('\0');
  return DescrambleResult::Decoded;
}

}  // namespace emu

// Returns 1 on the marker alone, so a file with a broken table passes here yet makes deCode return
// 0. An unreadable file gives 0.
int isDeCode(const std::string& path) {
  size_t size = 0;
  unsigned char* data = readFileToMem(path, size);
  if (!data) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "vrtlog15 read_inBuf==NULL\n");
    return 0;
  }
  int marked = hasMarker(data, size) ? 1 : 0;
  std::free(data);
  return marked;
}

// Returns 1 when written, 0 when the input is unmarked or malformed, 2 when writing fails, 3 when
// the input cannot be read.
int deCode(const std::string& inPath, const std::string& outPath) {
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "vrtlog15 deCode inFileName=%s outFileName=%s", inPath.c_str(),
                      outPath.c_str());
  size_t size = 0;
  unsigned char* data = readFileToMem(inPath, size);
  if (!data) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "vrtlog15 read_inBuf==NULL\n");
    return 3;
  }
  std::string plain;
  emu::DescrambleResult r = emu::descramble(data, size, plain);
  std::free(data);
  if (r != emu::DescrambleResult::Decoded) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "vrtlog %s data format error\n", inPath.c_str());
    return 0;
  }
  if (!writeMemToFile(plain.data(), plain.size() - 1, outPath)) return 2;
  __android_log_print(ANDROID_LOG_DEBUG, kTag, kDecodedGbk, inPath.c_str(), outPath.c_str());
  return 1;
}

// The result is either data itself or a new malloc block the caller must free; *scrambled = 1
// marks the latter. The input is never freed here, and null data leaves *scrambled untouched.
char* deCodeJson(char* data, int length, int* scrambled) {
  if (!data) return nullptr;
  size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  std::string plain;
  if (emu::descramble(reinterpret_cast<const unsigned char*>(data), size, plain) != emu::DescrambleResult::Decoded) {
    if (scrambled) *scrambled = 0;
    return data;
  }
  char* copy = static_cast<char*>(std::malloc(plain.size()));
  if (!copy) {  // no memory: hand the input back as if plain
    if (scrambled) *scrambled = 0;
    return data;
  }
  std::memcpy(copy, plain.data(), plain.size());
  if (scrambled) *scrambled = 1;
  return copy;
}
