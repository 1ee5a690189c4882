// Scrambled data files: a 28-byte marker, block size N, a permutation of N byte positions, then the content
// in whole blocks of N permuted bytes and a plain tail.
#pragma once
#include <cstddef>
#include <string>

// The marker every scrambled data file of the system starts with (28 ASCII characters, no NUL counted).
extern const char* const headKey;
constexpr size_t kScrambleMarkerSize = 28;
constexpr size_t kScrambleHeaderSize = 32;  // marker + N

// 1 when the file starts with the marker; 0 otherwise, for files under 28 bytes and unreadable files.
int isDeCode(const std::string& path);
// 1 decoded into outPath; 0 plain file or malformed header (nothing written); 2 output not written; 3 unreadable.
int deCode(const std::string& inPath, const std::string& outPath);
// Buffer form. Null data gives null (flag untouched). Scrambled data gives a new malloc'd buffer (free() it) of
// the plain content plus a NUL, flag 1. Plain or malformed data comes back as data itself, flag 0.
char* deCodeJson(char* data, int length, int* scrambled);

namespace emu {
enum class DescrambleResult { Plain, Malformed, Decoded };
// Checks every field before use; on Decoded, out holds the plain bytes followed by one NUL (size L + 1).
DescrambleResult descramble(const unsigned char* data, size_t size, std::string& out);
}  // namespace emu
