// Stand-in for the engine scheduler's perform-on-UI-thread queue: one FIFO of closures, drained once a frame.
#pragma once
#include <functional>

namespace pf {

class UiQueue {
 public:
  // Any thread. A closure posted while a drain runs waits for the next drain.
  static void post(std::function<void()> fn);
  // UI thread: runs what was queued before the call, in order. Returns how many ran.
  static int drain();
  // Destroys what is left, unrun (shutdown).
  static void clear();
  static size_t pending();
};

// The UI thread is the one that made the loop (or called markUiThread).
void markUiThread();
bool onUiThread();

}  // namespace pf
