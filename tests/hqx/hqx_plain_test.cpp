// The portable path of the scaler (what ARM builds run) against the SSE2 path of the library, on
// the same fixed pictures: the two must agree to the bit. The portable path is compiled here from
// the library's own source with its SIMD switched off.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "session/hqx/hqx.h"

#include <gtest/gtest.h>

#include "pictures.h"

#define HQX_PLAIN_C 1
namespace plain {
#include "session/hqx/hqx.cpp"
}  // namespace plain

namespace {

using ScaleFn = void (*)(uint32_t*, uint32_t*, int, int);

TEST(HqxPlain, PortablePathMatchesTheLibraryToTheBit) {
  const struct {
    int n;
    ScaleFn lib, portable;
  } scalers[] = {{2, hq2x_32, plain::hq2x_32}, {3, hq3x_32, plain::hq3x_32}, {4, hq4x_32, plain::hq4x_32}};
  for (const auto& pic : hqxpics::all())
    for (const auto& s : scalers) {
      const size_t size = size_t(pic.w) * pic.h * s.n * s.n;
      std::vector<uint32_t> a(size, 0x01020304), b(size, 0x05060708), src = pic.px;
      s.lib(src.data(), a.data(), pic.w, pic.h);
      s.portable(src.data(), b.data(), pic.w, pic.h);
      size_t firstDiff = 0;
      while (firstDiff < size && a[firstDiff] == b[firstDiff]) ++firstDiff;
      EXPECT_EQ(firstDiff, size) << pic.name << " " << s.n << "x: first difference at output pixel "
                                 << firstDiff % (size_t(pic.w) * s.n) << ","
                                 << firstDiff / (size_t(pic.w) * s.n);
    }
}

}  // namespace
