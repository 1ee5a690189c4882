#include "session/FrameSkip.h"

#include <atomic>
#include <mutex>

#include "session/EmulatorEngine.h"

namespace {
// Only the runner thread decides; the factor is set from the UI thread.
std::mutex g_mu;
const int32_t maxSkips = 6;
int64_t initialTicks = 0;
uint32_t virtualFrameCount = 0;
uint32_t realFrameCount = 0;
int32_t skipCounter = 0;
std::atomic<int32_t> frameSkippingFactor{0};
}  // namespace

int isSkipAt(int64_t t) {
  std::lock_guard<std::mutex> lock(g_mu);
  uint64_t v = ++virtualFrameCount;
  uint64_t r = static_cast<uint64_t>(t - initialTicks) * 61u / 1000000u;
  realFrameCount = static_cast<uint32_t>(r);
  if (v > r) return skipCounter != 0 ? 1 : 0;
  if (v < r && skipCounter < maxSkips) {
    ++skipCounter;
    return 1;
  }
  realFrameCount = 0;
  initialTicks = t;
  virtualFrameCount = 0;
  skipCounter = 0;
  return 0;
}

int isSkip() { return isSkipAt(emu::monotonicMicros()); }

void setFrameSkippingFactor(int factor) { frameSkippingFactor.store(factor); }
int getFrameSkippingFactor() { return frameSkippingFactor.load(); }
int getLevel() { return 0; }

namespace emu {
void frameSkipResetForTest() {
  std::lock_guard<std::mutex> lock(g_mu);
  initialTicks = 0;
  virtualFrameCount = 0;
  realFrameCount = 0;
  skipCounter = 0;
  frameSkippingFactor = 0;
}
}  // namespace emu
