// The runner's clock in headless runs: the UI loop's frame clock. Each UI frame hands the runner the
// next frame period, so the runner plays as fast as the machine allows, in step with the UI frames.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "session/EmulatorEngine.h"

namespace host {

class FrameClock : public emu::RunnerClock {
 public:
  int64_t nowMicros() override {
    std::lock_guard<std::mutex> l(m_mu);
    m_read = true;
    return m_now;
  }
  void sleepMicros(int64_t us) override {
    std::unique_lock<std::mutex> l(m_mu);
    if (m_released) return;
    const int64_t target = m_now + us;
    m_waitingFor = target;
    m_cv.notify_all();
    // Bounded in real time, so that a released or replaced clock is seen again.
    m_cv.wait_for(l, std::chrono::milliseconds(20), [&] { return m_now >= target || m_released; });
    m_waitingFor = 0;
  }
  // UI thread: the loop's clock moved on to t.
  void advanceTo(int64_t t) {
    std::lock_guard<std::mutex> l(m_mu);
    if (t > m_now) m_now = t;
    m_cv.notify_all();
  }
  // Waits (at most maxMs) until the runner sleeps again, i.e. it has played the time it was given.
  // A runner that paces itself by another clock never reads this one: no wait for it.
  bool waitIdle(int maxMs) {
    std::unique_lock<std::mutex> l(m_mu);
    if (!m_read) return false;
    return m_cv.wait_for(l, std::chrono::milliseconds(maxMs), [&] { return m_waitingFor > m_now || m_released; });
  }
  // No more waiting (after the runner clock was set back to the default).
  void release() {
    std::lock_guard<std::mutex> l(m_mu);
    m_released = true;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  int64_t m_now = 1000000;
  int64_t m_waitingFor = 0;  // the runner sleeps until then (0: it does not sleep)
  bool m_released = false;
  bool m_read = false;  // a runner paces itself by this clock
};

}  // namespace host
