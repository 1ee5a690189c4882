// One log call for the whole netplay layer: Android log, error priority, tag "NETPLAY".
#pragma once
#include <android/log.h>

#include <chrono>
#include <cstdint>
#include <mutex>

#define NETLOG(...) __android_log_print(6, "NETPLAY", __VA_ARGS__)

// Limits a line that outside input can repeat at will: at most perWindow of them in each window;
// the rest are counted, and the next line let through tells how many were left out.
class LogBurst {
 public:
  explicit LogBurst(int perWindow = 5, int windowMs = 1000) : m_per(perWindow), m_windowMs(windowMs) {}
  // True when this occurrence is to be logged; *skipped then gets the occurrences left out before it.
  bool allow(long long* skipped) {
    std::lock_guard<std::mutex> lock(m_mu);
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    if (now - m_start >= m_windowMs) {
      m_start = now;
      m_used = 0;
    }
    if (m_used >= m_per) {
      ++m_skipped;
      return false;
    }
    ++m_used;
    *skipped = m_skipped;
    m_skipped = 0;
    return true;
  }

 private:
  std::mutex m_mu;
  const int m_per;
  const int m_windowMs;
  int64_t m_start = INT64_MIN / 2;
  int m_used = 0;
  long long m_skipped = 0;
};
