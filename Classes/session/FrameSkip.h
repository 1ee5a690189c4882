// Frame-skip decision: skip drawing while the emulation is behind real time, at most six in a row.
#pragma once
#include <cstdint>

// Once per frame tick: 1 skips the picture, 0 draws it.
int isSkip();
// The same decision at a given microsecond time (tests drive the clock).
int isSkipAt(int64_t nowUs);
void setFrameSkippingFactor(int factor);
int getFrameSkippingFactor();
int getLevel();

namespace emu {
void frameSkipResetForTest();
}
