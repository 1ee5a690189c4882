// Test data helpers of the macro and cheat suites: the project's scrambled file format and the test
// core's journal.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "session/DataDecode.h"
#include "session_env.h"
#include "testcore.h"

namespace mt {

inline void putLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// Scrambled form: marker, block size, permutation, blocks with plain byte perm[j] stored at j, plain tail.
inline std::string scramble(const std::string& plain, const std::vector<int32_t>& perm = {2, 0, 3, 1}) {
  std::string out(headKey, kScrambleMarkerSize);
  putLe32(out, static_cast<uint32_t>(perm.size()));
  for (int32_t p : perm) putLe32(out, static_cast<uint32_t>(p));
  const size_t n = perm.size();
  std::string body = plain;
  for (size_t k = 0; k + n <= plain.size(); k += n)
    for (size_t j = 0; j < n; ++j) body[k + j] = plain[k + static_cast<size_t>(perm[j])];
  return out + body;
}

inline std::string wordsToBytes(const std::vector<uint32_t>& words) {
  std::string out;
  for (uint32_t w : words) putLe32(out, w);
  return out;
}

// Arguments of every journal entry with this name, oldest first.
inline std::vector<std::string> journalArgs(const char* name) {
  auto count = reinterpret_cast<testcore_journal_count_fn>(st::coreSymbol("testcore_journal_count"));
  auto get = reinterpret_cast<testcore_journal_get_fn>(st::coreSymbol("testcore_journal_get"));
  std::vector<std::string> out;
  if (!count || !get) return out;
  int n = count();
  for (int i = 0; i < n; ++i) {
    char entry[64], args[256];
    long long tid = 0;
    int frame = 0;
    if (get(i, entry, sizeof entry, args, sizeof args, &tid, &frame) != 0) continue;
    if (std::string(entry) == name) out.push_back(args);
  }
  return out;
}

// The codes the core was handed, "code,on" without the journal's quotes.
inline std::vector<std::string> sentCheatCodes() {
  std::vector<std::string> out;
  for (std::string a : journalArgs("emu_enableCheatByValue")) {
    a.erase(std::remove(a.begin(), a.end(), '"'), a.end());
    out.push_back(a);
  }
  return out;
}

inline void journalClear() {
  if (auto fn = reinterpret_cast<testcore_journal_clear_fn>(st::coreSymbol("testcore_journal_clear"))) fn();
}

}  // namespace mt
