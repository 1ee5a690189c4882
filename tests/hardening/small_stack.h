// Runs a call on a thread with Android's default 1 MiB stack, as the library's threads get there.
#pragma once
#include <pthread.h>

#include <functional>

namespace hard {

inline bool onSmallStack(const std::function<void()>& fn, size_t bytes = size_t(1) << 20) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  auto* call = new std::function<void()>(fn);
  int r = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return nullptr;
      },
      call);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete call;
    return false;
  }
  return pthread_join(t, nullptr) == 0;
}

}  // namespace hard
