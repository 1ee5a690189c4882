// The Java half's pad calls, as plain entries (the exported JNI methods are thin shims over them).
// Any thread: the stick and hardware keys go straight into the pad's atomic fields; the visibility call is
// posted to the UI thread.
#pragma once
#include <vector>

namespace emu {
int setPspAnalog(float x, float y);
int setPadVisible(bool padVisible, bool externalAllowed);
// The first element is the hardware controller's key word; an empty array is ignored.
int setJoyStickKey(const std::vector<int>& keys);
}  // namespace emu
