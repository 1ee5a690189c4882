// The fuzz bodies on a fixed-seed corpus, so every ordinary test run exercises them: valid frames
// of the set, the same frames with random bytes changed, cut short or run together, and noise.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz_bodies.h"
#include "netplay/NetMessages.h"

namespace {

std::vector<std::vector<uint8_t>> corpus() {
  std::mt19937 rng(20240601);
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> v;
    unsigned short cmd = AllCommands()[rng() % AllCommands().size()];
    v.push_back(uint8_t(cmd));
    v.push_back(uint8_t(cmd >> 8));
    size_t n = rng() % 4 == 0 ? rng() % 600 : rng() % 48;
    for (size_t k = 0; k < n; ++k) {
      // Mostly small values: counts and seats near their edges are where the checks live.
      uint32_t r = rng();
      v.push_back(r % 3 == 0 ? uint8_t(r >> 8) : r % 3 == 1 ? uint8_t(r % 6) : uint8_t(0xFF - r % 3));
    }
    out.push_back(v);
  }
  return out;
}

TEST(FuzzCorpus, MessageParsersHoldTheirInvariants) {
  for (const auto& v : corpus()) FuzzMessages(v.data(), v.size());
}

TEST(FuzzCorpus, ReassemblerHoldsItsInvariants) {
  std::mt19937 rng(77);
  for (const auto& v : corpus()) {
    // Turn the body into a stream of plausible frames with random splits in front.
    std::vector<uint8_t> in = {uint8_t(rng() % 8)};
    for (int s = 0; s < 7; ++s) in.push_back(uint8_t(rng() % 40));
    for (int k = 0; k < 3; ++k) {
      uint32_t len = rng() % 5 == 0 ? rng() : uint32_t(v.size());
      for (int b = 0; b < 4; ++b) in.push_back(uint8_t(len >> (8 * b)));
      in.insert(in.end(), v.begin(), v.end());
    }
    if (rng() % 3 == 0) in.resize(in.size() - rng() % in.size());
    FuzzReassembler(in.data(), in.size());
  }
}

}  // namespace
