/*
 * Holds posted functions under a lock until drain runs them in order on the calling thread, and
 * remembers which thread was marked as the UI thread.
 */
#include "engine/uiqueue.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace pf {
namespace {

struct Queue {
  std::mutex mu;
  std::deque<std::function<void()>> items;
};

Queue& queue() {
  static Queue* q = new Queue;  // outlives threads that post during exit
  return *q;
}

// Read from any thread (onUiThread), so atomic.
std::atomic<std::thread::id> g_uiThread{std::thread::id()};

}  // namespace

void UiQueue::post(std::function<void()> fn) {
  if (!fn) return;
  Queue& q = queue();
  std::lock_guard<std::mutex> lock(q.mu);
  q.items.push_back(std::move(fn));
}

int UiQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mu);
    // Swapping the items out lets them run without the lock: a function may post again without
    // deadlock, and its item waits for the next drain.
    batch.swap(q.items);
  }
  int n = 0;
  for (auto& fn : batch) {
    fn();
    ++n;
  }
  return n;
}

void UiQueue::clear() {
  // Declared outside the locked block, so the functions are destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  Queue& q = queue();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    dropped.swap(q.items);
  }
}

size_t UiQueue::pending() {
  Queue& q = queue();
  std::lock_guard<std::mutex> lock(q.mu);
  return q.items.size();
}

void markUiThread() {
  g_uiThread.store(std::this_thread::get_id());
}

bool onUiThread() {
  std::thread::id ui = g_uiThread.load();
  // False until a thread has been marked.
  return ui != std::thread::id() && std::this_thread::get_id() == ui;
}

}  // namespace pf
