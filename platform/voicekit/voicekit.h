// Stand-in for the vendor's voice and instant-messaging kit: configuration, start-up and a notice queue
// that a pump hands to listeners on the UI thread, one notice per frame.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vk {

// Configuration types the application sets at start-up: 0 application id, 2 temporary folder, 3, 5, 13.
class Kit {
 public:
  static Kit& instance();
  void configure(int type, const std::string& value);
  std::string config(int type) const;  // "" when never set
  bool init();                         // false when already running
  void shutdown();                     // after it nothing answers and queued notices are dropped
  bool running() const;

  // A notice is a closure the pump runs on the UI thread; kit work queues them in kit order.
  void postNotice(std::function<void()> notice);
  // UI thread: runs the oldest queued notice, if any. Returns whether one ran.
  bool dispatchOne();
  size_t pendingNotices() const;

 private:
  Kit() = default;
  mutable std::mutex mu_;
  std::map<int, std::string> config_;
  bool running_ = false;
  std::deque<std::function<void()>> queue_;
};

}  // namespace vk
