#include "voicekit/voicekit.h"

namespace vk {

Kit& Kit::instance() {
  static Kit* kit = new Kit;  // the kit's thread may post during exit
  return *kit;
}

void Kit::configure(int type, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  config_[type] = value;
}

std::string Kit::config(int type) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = config_.find(type);
  return it == config_.end() ? std::string() : it->second;
}

bool Kit::init() {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_) return false;
  running_ = true;
  return true;
}

void Kit::shutdown() {
  std::deque<std::function<void()>> dropped;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
  dropped.swap(queue_);
}

bool Kit::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

void Kit::postNotice(std::function<void()> notice) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_ || !notice) return;
  queue_.push_back(std::move(notice));
}

bool Kit::dispatchOne() {
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_ || queue_.empty()) return false;
    next = std::move(queue_.front());
    queue_.pop_front();
  }
  next();
  return true;
}

size_t Kit::pendingNotices() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

}  // namespace vk
